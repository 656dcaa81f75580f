#pragma once

#include "acquisition/CameraRow.h"
#include "acquisition/DevicePacket.h"
#include "acquisition/HostReceipt.h"

// Receiver of decoded device packets. The dispatchers publish the packet's receipt in a
// thread-local slot for the duration of the handler, so that code called from the handler
// (the recording writer) finds the receipt of the packet it is handed.
class PackageNotify {
public:
    virtual ~PackageNotify();
    virtual void onKind5Packet(const DevicePacket& payload, const CameraRow* cameraRow) = 0;
    virtual void onKind4Packet(const DevicePacket& payload, const CameraRow* cameraRow) = 0;
    virtual void notifyKind5Packet(const DevicePacket& payload, const CameraRow* cameraRow, const HostReceipt* receipt);
    virtual void notifyKind4Packet(const DevicePacket& payload, const CameraRow* cameraRow, const HostReceipt* receipt);

    // The receipt of the packet being dispatched on this thread; null outside a dispatch.
    static const HostReceipt* currentReceipt();
};
