/*
 * Checks that a dispatcher publishes a packet's receipt through currentReceipt() while the handler
 * runs and puts the former value back afterwards. Probe and a local Wrapper override the two
 * handlers and copy what currentReceipt() answers into fields, which the tests compare by address
 * once the dispatch has returned. The cases are a plain dispatch, a read from a second thread, a
 * dispatch inside a handler, and a handler that throws.
 */
#include "acquisition/PackageNotify.h"

#include <QtTest>

#include <stdexcept>
#include <thread>

namespace {

// Keeps bare pointers to receipts and rows, so the objects a test passes in must live until its
// last check.
class Probe : public PackageNotify {
public:
    void onKind5Packet(const DevicePacket& payload, const CameraRow* row) override
    {
        seen5 = currentReceipt();
        lastPayload = payload;
        lastRow = row;
        // The inner dispatch runs between the two reads, so seen5 holds the receipt before it and
        // seenAfterNested the one after it.
        if (nested)
            nested->notifyKind4Packet(payload, nullptr, nestedReceipt);
        seenAfterNested = currentReceipt();
        // Thrown last, so that seen5 is already recorded when the exception leaves the dispatcher.
        if (throwIt)
            throw std::runtime_error("handler failed");
    }
    void onKind4Packet(const DevicePacket&, const CameraRow*) override
    {
        seen4 = currentReceipt();
        // Joined before the handler returns: the second thread reads while this thread's receipt
        // is still published.
        std::thread other([this] { seenOnOtherThread = currentReceipt(); });
        other.join();
    }

    const HostReceipt* seen5 = nullptr;
    const HostReceipt* seen4 = nullptr;
    const HostReceipt* seenAfterNested = nullptr;
    // Starts as a non-null address that is never dereferenced, so a null found later can only have
    // been written by the second thread.
    const HostReceipt* seenOnOtherThread = reinterpret_cast<const HostReceipt*>(1);
    DevicePacket lastPayload;
    const CameraRow* lastRow = nullptr;
    PackageNotify* nested = nullptr;
    const HostReceipt* nestedReceipt = nullptr;
    bool throwIt = false;
};

}

class tst_PackageNotify : public QObject {
    Q_OBJECT

private slots:
    void receiptIsPublishedOnlyDuringTheHandler();
    void slotIsPerThread();
    void nestedDispatchRestoresTheOuterReceipt();
    void slotIsRestoredWhenTheHandlerThrows();
};

void tst_PackageNotify::receiptIsPublishedOnlyDuringTheHandler()
{
    Probe probe;
    HostReceipt receipt;
    receipt.hostTicks = 42;
    DevicePacket payload;
    payload.setU16At(0, 777);
    CameraRow row;
    QVERIFY(PackageNotify::currentReceipt() == nullptr);
    probe.notifyKind5Packet(payload, &row, &receipt);
    QCOMPARE(probe.seen5, &receipt);
    QCOMPARE(probe.lastPayload, payload);
    QCOMPARE(probe.lastRow, &row);
    QVERIFY(PackageNotify::currentReceipt() == nullptr);
    // A handler called directly, not through a dispatcher, finds no receipt.
    probe.onKind5Packet(payload, nullptr);
    // The dispatch above left seen5 pointing at the receipt, so null here shows that the direct
    // call overwrote it.
    QVERIFY(probe.seen5 == nullptr);
}

void tst_PackageNotify::slotIsPerThread()
{
    Probe probe;
    HostReceipt receipt;
    probe.notifyKind4Packet(DevicePacket(), nullptr, &receipt);
    QCOMPARE(probe.seen4, &receipt);
    QVERIFY(probe.seenOnOtherThread == nullptr);
}

void tst_PackageNotify::nestedDispatchRestoresTheOuterReceipt()
{
    Probe outer;
    Probe inner;
    HostReceipt outerReceipt;
    HostReceipt innerReceipt;
    outer.nested = &inner;
    outer.nestedReceipt = &innerReceipt;
    outer.notifyKind5Packet(DevicePacket(), nullptr, &outerReceipt);
    QCOMPARE(inner.seen4, &innerReceipt);
    QCOMPARE(outer.seenAfterNested, &outerReceipt);
    QVERIFY(PackageNotify::currentReceipt() == nullptr);
}

void tst_PackageNotify::slotIsRestoredWhenTheHandlerThrows()
{
    Probe outer;
    Probe thrower;
    thrower.throwIt = true;
    HostReceipt outerReceipt;
    HostReceipt innerReceipt;
    struct Wrapper : PackageNotify {
        Probe* thrower = nullptr;
        const HostReceipt* inner = nullptr;
        const HostReceipt* afterCatch = nullptr;
        void onKind5Packet(const DevicePacket& p, const CameraRow*) override
        {
            try {
                thrower->notifyKind5Packet(p, nullptr, inner);
            } catch (const std::runtime_error&) {
            }
            // Read after the catch but still inside the outer dispatch, where the outer receipt
            // must be current again.
            afterCatch = currentReceipt();
        }
        void onKind4Packet(const DevicePacket&, const CameraRow*) override {}
    } wrapper;
    wrapper.thrower = &thrower;
    wrapper.inner = &innerReceipt;
    wrapper.notifyKind5Packet(DevicePacket(), nullptr, &outerReceipt);
    QCOMPARE(thrower.seen5, &innerReceipt);
    QCOMPARE(wrapper.afterCatch, &outerReceipt);
    // With no outer dispatch around it, the throwing handler must leave the slot null.
    QVERIFY_EXCEPTION_THROWN(thrower.notifyKind5Packet(DevicePacket(), nullptr, &innerReceipt), std::runtime_error);
    QVERIFY(PackageNotify::currentReceipt() == nullptr);
}

QTEST_GUILESS_MAIN(tst_PackageNotify)
#include "tst_PackageNotify.moc"
