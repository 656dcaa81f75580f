/*
 * Turns each packet callback into a Delivery holding the packet, the receipt current at that
 * moment and the thread it came on. Entries are appended under a lock, and readers get copies, so
 * a test may look on while packets arrive.
 */
#include "RecordingListener.h"

void RecordingListener::record(bool kind4, const DevicePacket& payload, const CameraRow* row)
{
    Delivery d;
    d.kind4 = kind4;
    d.payload = payload;
    const HostReceipt* receipt = currentReceipt();
    d.receiptInSlot = receipt != nullptr;
    if (receipt)
        d.receipt = *receipt;
    d.cameraRow = row != nullptr;
    d.thread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.append(d);
    }
    // Called after the lock is released, so the hook can use count() or deliveries().
    if (onPacket)
        onPacket(d);
}

QVector<RecordingListener::Delivery> RecordingListener::deliveries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deliveries;
}

int RecordingListener::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deliveries.size();
}

QString RecordingListener::describe(const Delivery& d)
{
    const HostReceipt& r = d.receipt;
    const QString delta = r.deltaAvailable ? QStringLiteral("+%1").arg(r.counterDelta) : QStringLiteral("--");
    // Index 1, gap 3, delta 1 and continuity 5 give "i1/3 +1 c5".
    if (r.origin == HostReceipt::Interpolated)
        return QStringLiteral("i%1/%2 %3 c%4").arg(r.interpolationIndex).arg(r.interpolationGap).arg(delta).arg(r.continuitySeen);
    return QStringLiteral("d%1 %2 c%3").arg(r.counter).arg(delta).arg(r.continuitySeen);
}
