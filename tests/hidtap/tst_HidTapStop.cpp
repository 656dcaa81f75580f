// StopRead's flag is process-wide and never reset, so these run in a process of their own and in
// this order: the stop, then reads after it.
#include "StderrCapture.h"

#include "hidtap/HidTapLayer.h"
#include "hidtap/hidtap.h"
#include "platform/HidFakeDeviceLayer.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using Hid::HidFakeDeviceLayer;

class tst_HidTapStop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stopEndsAWaitingReadFromAnotherThread();
    void laterWaitingReadEndsAtOnce();
    void laterCompleteReadStillReads();
    void stopAgainStillSucceeds();

private:
    std::unique_ptr<HidFakeDeviceLayer> fake;
    std::size_t device = 0;
    void* handle = nullptr;
};

void tst_HidTapStop::init()
{
    fake = std::make_unique<HidFakeDeviceLayer>();
    HidFakeDeviceLayer::Device d;
    d.entry = {"/dev/hidraw0", 0x1234, 0x5678, 0x0100};
    device = fake->addDevice(d);
    HidTap::useDeviceLayer(fake.get());
    handle = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(handle);
    qputenv("KESTRILON_HIDTAP_DEBUG", "1");
}

void tst_HidTapStop::cleanup()
{
    qunsetenv("KESTRILON_HIDTAP_DEBUG");
    if (handle)
        QCOMPARE(CloseHID(handle), 1);
    handle = nullptr;
    HidTap::useDeviceLayer(nullptr);
    QCOMPARE(fake->openDevices(), 0);
    fake.reset();
}

void tst_HidTapStop::stopEndsAWaitingReadFromAnotherThread()
{
    std::atomic<int> stopResult{-1};
    std::atomic<bool> stopCalled{false};
    std::thread stopper([&] {
        // Stop only once the read has waited a few polls.
        while (fake->reads() < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopCalled = true;
        stopResult = StopRead();
    });
    HidReadRecord record{};
    StderrCapture capture;
    const int read = ReadHID(handle, &record);
    const QByteArray text = capture.finish();
    stopper.join();
    QCOMPARE(read, 0);
    QVERIFY(stopCalled);
    // It waited (one pending text per wait) until the stop.
    QVERIFY(fake->reads() >= 5);
    QCOMPARE(text.count(QByteArray(HidTap::pendingReadText)), fake->reads() - 1);
    QVERIFY(stopResult.load() != 0);
    QCOMPARE(fake->readsInProgress(), 0);
    // A report that comes after the stop is still there for a read that completes at once.
    fake->queueReport(device, {1, 2, 3, 4, 5});
    QCOMPARE(ReadHID(handle, &record), 1);
    QCOMPARE(record.reportBytes1To4, 0x04030201u);
}

void tst_HidTapStop::laterWaitingReadEndsAtOnce()
{
    StderrCapture capture;
    HidReadRecord record{};
    QCOMPARE(ReadHID(handle, &record), 0);
    // Ended at its first poll: only the read that does not wait, and no pending text.
    QCOMPARE(fake->reads(), 1);
    QCOMPARE(fake->immediateReads(), 1);
    QCOMPARE(capture.finish(), QByteArray());
    // A new search is not affected by the flag.
    void* again = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(again);
    QCOMPARE(ReadHID(again, &record), 0);
    QCOMPARE(CloseHID(again), 1);
}

void tst_HidTapStop::laterCompleteReadStillReads()
{
    fake->queueReport(device, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
    StderrCapture capture;
    HidReadRecord record{};
    QCOMPARE(ReadHID(handle, &record), 1);
    QCOMPARE(record.reportBytes1To4, 0xDDCCBBAAu);
    QCOMPARE(record.reportByte5, quint8(0xEE));
    QCOMPARE(capture.finish(), QByteArray());
    QCOMPARE(ReadHID(handle, &record), 0);
}

void tst_HidTapStop::stopAgainStillSucceeds()
{
    QVERIFY(StopRead() != 0);
    HidReadRecord record{};
    QCOMPARE(ReadHID(handle, &record), 0);
}

QTEST_GUILESS_MAIN(tst_HidTapStop)
#include "tst_HidTapStop.moc"
