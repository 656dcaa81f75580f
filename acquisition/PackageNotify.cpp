#include "acquisition/PackageNotify.h"

namespace {

thread_local const HostReceipt* t_receipt = nullptr;

// Restores the slot also when a handler throws, so that a nested or later dispatch never sees a stale receipt.
class ReceiptScope {
public:
    explicit ReceiptScope(const HostReceipt* receipt) : m_saved(t_receipt) { t_receipt = receipt; }
    ~ReceiptScope() { t_receipt = m_saved; }
    ReceiptScope(const ReceiptScope&) = delete;
    ReceiptScope& operator=(const ReceiptScope&) = delete;

private:
    const HostReceipt* m_saved;
};

}

PackageNotify::~PackageNotify() = default;

void PackageNotify::notifyKind5Packet(const DevicePacket& payload, const CameraRow* cameraRow, const HostReceipt* receipt)
{
    ReceiptScope scope(receipt);
    onKind5Packet(payload, cameraRow);
}

void PackageNotify::notifyKind4Packet(const DevicePacket& payload, const CameraRow* cameraRow, const HostReceipt* receipt)
{
    ReceiptScope scope(receipt);
    onKind4Packet(payload, cameraRow);
}

const HostReceipt* PackageNotify::currentReceipt()
{
    return t_receipt;
}
