#pragma once

#include "acquisition/PackageNotify.h"

#include <QString>
#include <QVector>

#include <functional>
#include <mutex>
#include <thread>

// Keeps every packet it is handed, with the receipt found in the dispatcher's slot.
class RecordingListener : public PackageNotify {
public:
    struct Delivery {
        bool kind4 = false;
        DevicePacket payload;
        HostReceipt receipt;
        bool receiptInSlot = false;
        bool cameraRow = false;
        std::thread::id thread;
    };

    void onKind5Packet(const DevicePacket& payload, const CameraRow* row) override { record(false, payload, row); }
    void onKind4Packet(const DevicePacket& payload, const CameraRow* row) override { record(true, payload, row); }

    QVector<Delivery> deliveries() const;
    int count() const;
    // Called inside the handler after the packet was recorded.
    std::function<void(const Delivery&)> onPacket;

    // "d<counter> <+delta|--> c<continuity>" or "i<index>/<gap> +<delta> c<continuity>".
    static QString describe(const Delivery& d);

private:
    void record(bool kind4, const DevicePacket& payload, const CameraRow* row);

    mutable std::mutex m_mutex;
    QVector<Delivery> m_deliveries;
};
