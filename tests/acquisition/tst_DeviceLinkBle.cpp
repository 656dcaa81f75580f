/*
 * Runs DeviceLink over Bluetooth Low Energy against a fake transport from the test support code. A
 * test adds a fake device, opens a link to its identifier and calls notify on the data
 * characteristic; the records wait in a queue until readPacket collects them and cuts frames out
 * of the bytes. Unlike the serial link, readPacket answers 0 for nothing yet, for a rejected frame
 * and for a closed link, so the loss of a device shows only in isOpen or state. Tests with a
 * second thread join it before their first check after the wait.
 */
#include "BleTestSupport.h"
#include "acquisition/tools/FrameGenerator.h"

#include "acquisition/DeviceLink.h"

#include <QtTest>

#include <memory>
#include <thread>

class tst_DeviceLinkBle : public QObject {
    Q_OBJECT

private slots:
    void init();
    void openingSubscribesToTheDataCharacteristic();
    void recordOfOneFrameIsOnePacket();
    void recordOfTwoFramesNeedsNoSecondPoll();
    void partialFrameWaitsForTheRest_data();
    void partialFrameWaitsForTheRest();
    void rejectedFrameThenValidFrame();
    void failedSubscriptionLeavesTheLinkClosed();
    void readWaitsAtMostItsTime();
    void readWakesWhenARecordArrives();
    void closingReleasesTheDevice();
    void drainDiscardsBufferedAndQueuedBytes();
    void lostDeviceClosesTheLink_data();
    void lostDeviceClosesTheLink();
    void abortCutsTheSubscriptionShort();
    void abortCutsTheDataWaitShort();
};

namespace {

// The same address as the text in the descriptor below, as a number. The two must agree, or the
// link looks for a device that the fake does not have.
constexpr std::uint64_t kAddress = 0xA4C138F00B12ULL;

DeviceDescriptor bleDeviceDeviceLinkBle()
{
    DeviceDescriptor d;
    d.bleDeviceId = QStringLiteral("A4C138F00B12");
    return d;
}

QByteArray frameDeviceLinkBle(std::uint8_t kind, std::uint8_t counter)
{
    return FrameGenerator::frame(kind, 0x1234, FrameGenerator::payload(kind, counter, counter));
}

}

// Qt Test calls this before each test and each data row, so no device or queued record carries
// over. Tests that need the fake itself replace it with another fresh one.
void tst_DeviceLinkBle::init()
{
    freshTransport()->addDevice(kAddress);
}

void tst_DeviceLinkBle::openingSubscribesToTheDataCharacteristic()
{
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    DeviceLink link(bleDeviceDeviceLinkBle());
    QVERIFY(link.isOpen());
    // One handler means that opening the link has already subscribed; a notification sent right
    // after the constructor is therefore not lost.
    QCOMPARE(fake->dataCharacteristic(kAddress)->handlerCount(), 1);
    QCOMPARE(fake->dataCharacteristic(kAddress)->lastConfiguration.load(), int(BleAdapter::ConfigureNotify));
}

void tst_DeviceLinkBle::recordOfOneFrameIsOnePacket()
{
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    DeviceLink link(bleDeviceDeviceLinkBle());
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), 0); // nothing queued: at once
    fake->dataCharacteristic(kAddress)->notify(frameDeviceLinkBle(5, 8));
    // The link is polled on the test's own thread, and the record was queued before the call, so
    // no waiting is needed.
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QCOMPARE(kind5, FrameGenerator::payload(5, 8, 8));
    QCOMPARE(link.deviceTypeCode(), 1);
    QCOMPARE(link.serialNumberText(), QStringLiteral("4660"));
    QCOMPARE(link.readPacket(kind5, kind4), 0);
}

void tst_DeviceLinkBle::recordOfTwoFramesNeedsNoSecondPoll()
{
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    DeviceLink link(bleDeviceDeviceLinkBle());
    // One record of 80 bytes: the first read takes 40 and the link keeps the other 40 in its own
    // buffer.
    fake->dataCharacteristic(kAddress)->notify(frameDeviceLinkBle(4, 1) + frameDeviceLinkBle(4, 2));
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind4.counter()), 1);
    // This third frame goes into the transport's queue and is thrown away there. Counter 2 can
    // then only come from the link's buffer, and the final 0 shows that counter 9 is really gone.
    fake->dataCharacteristic(kAddress)->notify(frameDeviceLinkBle(4, 9));
    ClearDataQueue(); // the second frameDeviceLinkBle is already in the link: no poll is needed for it
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind4.counter()), 2);
    QCOMPARE(link.readPacket(kind5, kind4), 0);
}

void tst_DeviceLinkBle::partialFrameWaitsForTheRest_data()
{
    // Cuts are positions within the 40-byte frame and must rise, since each record starts where
    // the last one ended.
    QTest::addColumn<QList<int>>("cuts");
    QTest::newRow("payload in two records") << QList<int>{20};
    QTest::newRow("inside the marker") << QList<int>{2};
    QTest::newRow("inside the header") << QList<int>{5};
    QTest::newRow("one byte short") << QList<int>{39};
    QTest::newRow("many small records") << QList<int>{1, 3, 8, 9, 21, 30, 38};
}

void tst_DeviceLinkBle::partialFrameWaitsForTheRest()
{
    QFETCH(QList<int>, cuts);
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    DeviceLink link(bleDeviceDeviceLinkBle());
    auto characteristic = fake->dataCharacteristic(kAddress);
    // The stray Q is followed by the Q of the real marker. After the false start the link has to
    // try again from that second Q, or it would miss the frame.
    const QByteArray bytes = QByteArray("\x00\x51", 2) + frameDeviceLinkBle(5, 33); // a stray byte and a stray Q first
    DevicePacket kind5;
    DevicePacket kind4;
    int from = 0;
    for (int cut : cuts) {
        // The 2 accounts for the stray bytes. With a cut of 20 the first record is bytes 0 to 21,
        // and the remaining 20 bytes follow after the loop.
        characteristic->notify(bytes.mid(from, cut + 2 - from));
        from = cut + 2;
        QCOMPARE(link.readPacket(kind5, kind4), 0);
        // Even with 39 of 40 bytes present nothing may be taken over from the frame, so the
        // counter stays unread until the frame is whole.
        QVERIFY(!link.counterRead());
    }
    characteristic->notify(bytes.mid(from));
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QCOMPARE(kind5, FrameGenerator::payload(5, 33, 33));
}

void tst_DeviceLinkBle::rejectedFrameThenValidFrame()
{
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    DeviceLink link(bleDeviceDeviceLinkBle());
    // All three frames come in one record, but a read stops at each frame it turns down. Three
    // calls are needed to reach counter 3, and a 0 therefore does not mean that the buffer is
    // empty.
    fake->dataCharacteristic(kAddress)->notify(FrameGenerator::frame(5, 1, FrameGenerator::payload(5, 1, 1), 41)
                                               + FrameGenerator::frame(3, 1, FrameGenerator::payload(3, 2, 2)) + frameDeviceLinkBle(5, 3));
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), 0); // bad length
    QCOMPARE(link.readPacket(kind5, kind4), 0); // kind 3
    QCOMPARE(link.lastKind(), 3);
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind5.counter()), 3);
}

void tst_DeviceLinkBle::failedSubscriptionLeavesTheLinkClosed()
{
    // Replaces the transport prepared by init, which does have the device.
    freshTransport(); // no device at the address
    DeviceLink link(bleDeviceDeviceLinkBle());
    QCOMPARE(link.state(), int(DeviceLink::Closed));
    DevicePacket kind5;
    DevicePacket kind4;
    // A closed link also answers 0 here, where a serial link would answer -1, so a polling caller
    // has to ask for the state to notice it.
    QCOMPARE(link.readPacket(kind5, kind4), 0);
    // Only the end of the message is compared, because other text stands before it.
    QVERIFY2(transportError().endsWith(QStringLiteral(" Failed to connect to device.")), qPrintable(transportError()));
}

void tst_DeviceLinkBle::readWaitsAtMostItsTime()
{
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    // The second argument is the longest time in milliseconds that a read may wait for data.
    DeviceLink link(bleDeviceDeviceLinkBle(), 100);
    // With 30 of 40 bytes the read has something to work on but no frame, so it must go on waiting
    // until its time is up. The lower bound of 90 leaves 10 ms for the coarseness of the clocks.
    fake->dataCharacteristic(kAddress)->notify(frameDeviceLinkBle(5, 1).left(30));
    QElapsedTimer timer;
    timer.start();
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), 0);
    const qint64 elapsed = timer.elapsed();
    // A read that ignored its limit would wait for the frame's rest, which never comes; the upper
    // bound only tells that apart from a loaded machine.
    QVERIFY2(elapsed >= 90 && elapsed < kPromptMs, QByteArray::number(elapsed));
}

void tst_DeviceLinkBle::readWakesWhenARecordArrives()
{
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    DeviceLink link(bleDeviceDeviceLinkBle(), kLongWaitMs);
    auto characteristic = fake->dataCharacteristic(kAddress);
    std::thread producer([characteristic] {
        // The pause gives the main thread time to enter readPacket, so that the record arrives
        // during the wait and not before it.
        QThread::msleep(30);
        characteristic->notify(frameDeviceLinkBle(4, 7));
    });
    QElapsedTimer timer;
    timer.start();
    DevicePacket kind5;
    DevicePacket kind4;
    const int result = link.readPacket(kind5, kind4);
    const qint64 elapsed = timer.elapsed();
    // Joined before any check: a failing check returns from the test, and destroying a thread that
    // is still joinable ends the whole program.
    producer.join();
    QCOMPARE(result, 1);
    QCOMPARE(int(kind4.counter()), 7);
    QVERIFY2(elapsed < kPromptMs, QByteArray::number(elapsed));
}

void tst_DeviceLinkBle::closingReleasesTheDevice()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(kAddress);
    {
        DeviceLink link(bleDeviceDeviceLinkBle());
        QVERIFY(link.isOpen());
        QVERIFY(IsDeviceConnected(u"A4C138F00B12"));
    }
    // The end of the scope destroyed the link, which must close the device exactly once and remove
    // its handler.
    QCOMPARE(device->closeCalls.load(), 1);
    QCOMPARE(fake->dataCharacteristic(kAddress)->handlerCount(), 0);
    QVERIFY(!IsDeviceConnected(u"A4C138F00B12"));
}

void tst_DeviceLinkBle::drainDiscardsBufferedAndQueuedBytes()
{
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    DeviceLink link(bleDeviceDeviceLinkBle());
    auto characteristic = fake->dataCharacteristic(kAddress);
    // Leaves bytes in two places: the first 10 bytes of frame 2 stay in the link's buffer after
    // the read, and the other 30 are queued in the transport further down.
    characteristic->notify(frameDeviceLinkBle(5, 1) + frameDeviceLinkBle(5, 2).left(10));
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    characteristic->notify(frameDeviceLinkBle(5, 2).mid(10));
    // Both places have to be emptied. If only the queue were, the 10 old bytes would stay in front
    // of frame 3 and be taken for the start of a frame.
    link.drainInput();
    QCOMPARE(link.readPacket(kind5, kind4), 0);
    characteristic->notify(frameDeviceLinkBle(5, 3));
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind5.counter()), 3);
}

void tst_DeviceLinkBle::lostDeviceClosesTheLink_data()
{
    QTest::addColumn<bool>("reportedByTheTransport");
    QTest::addColumn<int>("minimumMs");
    QTest::addColumn<int>("limitMs");
    QTest::newRow("the transport reports the disconnect") << true << 0 << 0;
    // The minimum is 100 ms below the limit because the link's silence starts a little before the
    // test's clock does.
    QTest::newRow("silence of a second") << false << 900 << 1000;
}

void tst_DeviceLinkBle::lostDeviceClosesTheLink()
{
    QFETCH(bool, reportedByTheTransport);
    QFETCH(int, minimumMs);
    QFETCH(int, limitMs);
    auto fake = freshTransport();
    auto device = fake->addDevice(kAddress);
    DeviceLink link(bleDeviceDeviceLinkBle(), 50);
    auto characteristic = fake->dataCharacteristic(kAddress);
    DevicePacket kind5;
    DevicePacket kind4;
    // A device that sends keeps the link, pauses below the limit included.
    for (int i = 0; i < 4; ++i) {
        characteristic->notify(frameDeviceLinkBle(5, std::uint8_t(i)));
        QCOMPARE(link.readPacket(kind5, kind4), 1);
        QCOMPARE(link.readPacket(kind5, kind4), 0);
        QThread::msleep(300);
        QVERIFY(link.isOpen());
    }
    characteristic->notify(frameDeviceLinkBle(5, 9));
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QElapsedTimer lost;
    lost.start();
    if (reportedByTheTransport)
        device->connected = false;
    // The link's silence began before this clock did, so every read begun past the limit on this
    // clock must close the link: the first such read closes it, however slowly the machine runs.
    bool readPastTheLimit = false;
    while (link.isOpen() && !readPastTheLimit && lost.elapsed() < kPromptMs) {
        // Taken before the read, so it tells when the read began. In the first row the limit is 0
        // and the very first read has to close the link; in the second, reads of about 50 ms
        // repeat until one begins at 1000 ms or later.
        readPastTheLimit = lost.elapsed() >= limitMs;
        QCOMPARE(link.readPacket(kind5, kind4), 0);
    }
    const qint64 elapsed = lost.elapsed();
    QVERIFY2(!link.isOpen(), QByteArray::number(elapsed));
    QVERIFY2(elapsed >= minimumMs, QByteArray::number(elapsed));
    QCOMPARE(link.state(), int(DeviceLink::Closed));
    // The link object still exists here, so the release comes from noticing the loss and not from
    // the destructor.
    QCOMPARE(characteristic->handlerCount(), 0); // the device was released
    QCOMPARE(device->closeCalls.load(), 1);
}

void tst_DeviceLinkBle::abortCutsTheSubscriptionShort()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(kAddress);
    auto gate = std::make_shared<Gate>();
    device->lookupGate = gate; // the platform does not answer
    // Declared before the link that gets its address, so it is destroyed after it.
    BleTransport::WaitAbort abort;
    std::thread stopper([&] {
        // Waits until the lookup is held at the gate, so the abort hits a subscription in progress
        // and not one that has yet to start.
        waitFor([&] { return gate->waiting(); });
        abort.abort();
    });
    QElapsedTimer timer;
    timer.start();
    // Held by pointer so that the link can be destroyed below while the lookup is still stuck at
    // the gate.
    std::unique_ptr<DeviceLink> link(new DeviceLink(bleDeviceDeviceLinkBle(), 250, &abort));
    const qint64 elapsed = timer.elapsed();
    stopper.join();
    QVERIFY(!link->isOpen());
    // Without the abort the opening would wait for the platform for ever.
    QVERIFY2(elapsed < kPromptMs, QByteArray::number(elapsed));
    link.reset();
    // The platform answers after all: the abandoned subscription is not put in force.
    gate->open();
    QVERIFY(waitFor([&] { return fake->dataCharacteristic(kAddress)->configurationWrites.load() == 1; }));
    // A handler added by mistake would come without any signal to wait for, so the test allows it
    // 100 ms to show up before counting.
    QThread::msleep(100);
    QCOMPARE(fake->dataCharacteristic(kAddress)->handlerCount(), 0);
}

void tst_DeviceLinkBle::abortCutsTheDataWaitShort()
{
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    BleTransport::WaitAbort abort;
    // The abort given at opening also applies to later reads. The long wait makes sure that the
    // read ends through the abort and not because its time ran out.
    DeviceLink link(bleDeviceDeviceLinkBle(), kLongWaitMs, &abort);
    QVERIFY(link.isOpen());
    std::thread stopper([&] {
        QThread::msleep(100);
        abort.abort();
    });
    QElapsedTimer timer;
    timer.start();
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), 0);
    const qint64 elapsed = timer.elapsed();
    stopper.join();
    // The lower bound shows that the read was really waiting when the abort came at 100 ms, and
    // the upper one that it did not wait out its full time.
    QVERIFY2(elapsed >= 90 && elapsed < kPromptMs, QByteArray::number(elapsed));
    QVERIFY(link.isOpen()); // an aborted read is not a lost device
}

QTEST_GUILESS_MAIN(tst_DeviceLinkBle)
#include "tst_DeviceLinkBle.moc"
