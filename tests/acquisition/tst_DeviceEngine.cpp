/*
 * Drives a DeviceEngine from outside and checks what comes out of it. Frames go in through a
 * FrameGenerator's serial path or a fake Bluetooth LE characteristic; the engine reads them on a
 * thread of its own, hands decoded and interpolated packets to a RecordingListener and writes its
 * state changes to a log sink, while the test thread polls with waitFor and compares the results.
 * Two rules shape nearly every expected value: the first frame of a connection completes it and is
 * not delivered, and input that waited before the link settled is dropped. Test bytes are
 * therefore held back until g_inputDrops shows that the drop is over, or are sent as a running
 * stream.
 */
#include "BleTestSupport.h"
#include "acquisition/tools/FrameGenerator.h"
#include "RecordingListener.h"
#include "RecordingLogSink.h"

#include "acquisition/DeviceEngine.h"
#include "app/LogFile.h"
#include "platform/MonotonicClock.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data fills
// the table for the slot of the same name without the suffix, which then runs once per row. The
// tests build their own engines and share only g_inputDrops and the run generation counter.
class tst_DeviceEngine : public QObject {
    Q_OBJECT

private slots:
    void counterGapsAreFilled_data();
    void counterGapsAreFilled();
    void receiptsCarryProvenance();
    void kind4InterpolationKeepsThePreviousTail();
    void logLinesOfAConnectionAndAStop();
    void reconnectionStartsANewRun();
    void framesWaitingAtAReconnectionAreNotDelivered_data();
    void framesWaitingAtAReconnectionAreNotDelivered();
    void withoutDeviceTheEngineDoesNotSpin();
    void missingPortIsLoggedOnce();
    void silentPortThenFramesConnects();
    void chatterWithoutFramesIsNotAConnection();
    void listenerExceptionIsCaughtAndLogged();
    void listenerSwapWaitsForTheDispatchUnderWay();
    void listenerSwapFromAHandlerDoesNotWait();
    void packetsWithoutListenerAreDropped();
    void stopFromTheEngineThreadIsRefused();
    void refusedStopChangesNothing();
    void destroyingFromTheListener_data();
    void destroyingFromTheListener();
    void stopReturnsPromptly_data();
    void stopReturnsPromptly();
    void lostBleDeviceIsNoticedAndReconnected_data();
    void lostBleDeviceIsNoticedAndReconnected();
    void bleDeviceDeliversNotifiedFrames();
    void faultyLineAtTheDeviceRate_data();
    void faultyLineAtTheDeviceRate();
    void runGenerationsNeverRepeat();
    void deviceLogThroughTheLogFile();
    void lostDeviceIsTakenUpOnAnotherPort();
    void anotherDeviceOnAnotherPortIsNotTaken();
    void beforeAFirstConnectionOnlyTheChosenPortIsTried();
    void aRecordingTakesUpOnlyItsOwnDevice_data();
    void aRecordingTakesUpOnlyItsOwnDevice();
    void aRecordingsDeviceIsItsKindAndSerial_data();
    void aRecordingsDeviceIsItsKindAndSerial();
    void aLostDeviceIsTakenUpOnItsOwnPortAtOnce_data();
    void aLostDeviceIsTakenUpOnItsOwnPortAtOnce();
};

namespace {

// Links of the engine made with the timing below that have dropped their waiting input: what a
// test writes after that is read as live.
std::atomic<int> g_inputDrops{0};

// Take the timing before building the engine that uses it: the call sets the drop count back to
// zero, so a drop by an earlier engine cannot satisfy a wait meant for the next one. A call made
// while an engine is being waited for would erase the drop it has already reported.
DeviceEngine::Timing fastTimingDeviceEngine()
{
    g_inputDrops = 0;
    DeviceEngine::Timing t;
    t.inputDropped = [] { ++g_inputDrops; };
    t.serialSettleMs = 50;
    t.bleSettleMs = 20;
    t.firstPacketWaitMs = 3000;
    return t;
}

DeviceDescriptor serialDeviceEngine(const QString& path)
{
    DeviceDescriptor d;
    d.comPort = path;
    return d;
}

// The serial 0x1234 is the 4660 that the log lines and serialNumberText() show in decimal. The
// counter is also used as the payload's value, so a filled packet can be checked against the mean
// of its neighbours.
QByteArray frameDeviceEngine(std::uint8_t kind, int counter)
{
    return FrameGenerator::frame(kind, 0x1234,
                                 FrameGenerator::payload(kind, static_cast<std::uint8_t>(counter), static_cast<std::uint16_t>(counter)));
}

// The counters are sent exactly as listed, so a test makes a gap by leaving a value out and a
// repeat by naming one twice.
QByteArray frames(std::uint8_t kind, const QList<int>& counters)
{
    QByteArray out;
    for (int c : counters)
        out += frameDeviceEngine(kind, c);
    return out;
}

// Writes once the engine has opened the port and dropped what waited in it.
void writeWhenOpen(const DeviceEngine& engine, FrameGenerator& generator, const QByteArray& bytes)
{
    // The number of attempts alone does not show that the drop is over. Bytes written before it
    // would be thrown away, and the test would then wait for packets that cannot come.
    QVERIFY(waitFor([&] { return engine.connectionAttempts() >= 1 && g_inputDrops.load() >= 1; }));
    QVERIFY(generator.write(bytes));
}

// The same address as the hexadecimal text in the descriptor below; the two must agree, or the
// engine would look for a device that the fake adapter does not have.
constexpr std::uint64_t kBleAddress = 0xA4C138F00B12ULL;

DeviceDescriptor bleDeviceDeviceEngine()
{
    DeviceDescriptor d;
    d.bleDeviceId = QStringLiteral("A4C138F00B12");
    return d;
}

// Plays a Bluetooth LE device that notifies one frameDeviceEngine every 20 ms while it is sending.
class BleSender {
public:
    // The thread starts inside the initializer list and uses the other members at once. This works
    // because members are initialized in declaration order and m_thread is declared last; keep it
    // last.
    explicit BleSender(std::shared_ptr<FakeBleAdapter::FakeCharacteristic> characteristic)
        : m_characteristic(std::move(characteristic)), m_thread([this] { run(); })
    {
    }
    // Setting the flag before the join is what lets the loop end. The join then takes about one 20
    // ms sleep at most, and the characteristic is not released while the thread can still notify
    // on it.
    ~BleSender()
    {
        m_quit = true;
        m_thread.join();
    }
    std::atomic<bool> sending{true};

private:
    void run()
    {
        int counter = 0;
        while (!m_quit) {
            // The counter advances only when a frame goes out, so a pause in sending leaves no
            // counter gap behind, and the mask takes it from 255 back to 0. Both keep gap filling
            // out of the tests that use this sender.
            if (sending)
                m_characteristic->notify(frameDeviceEngine(5, counter++ & 0xFF));
            QThread::msleep(20);
        }
    }

    std::shared_ptr<FakeBleAdapter::FakeCharacteristic> m_characteristic;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// Turns the deliveries into short strings in order of arrival, so that a whole sequence is
// compared at once and a failure shows readable text.
QStringList describeAll(const RecordingListener& listener)
{
    QStringList out;
    for (const auto& d : listener.deliveries())
        out << RecordingListener::describe(d);
    return out;
}

}

// In the expected strings, d10 is a decoded packet with counter 10 and i1/4 is the first filled
// packet of a step of four. The signed number is the counter step from the previous decoded
// packet, with -- where there is none. c1 means that a step of one had been seen before this
// packet, so the packet that makes the first such step still shows c0.
void tst_DeviceEngine::counterGapsAreFilled_data()
{
    QTest::addColumn<QList<int>>("counters");
    QTest::addColumn<QStringList>("expected");
    // The first frameDeviceEngine completes the connection and is never delivered.
    QTest::newRow("gap of two after a step of one")
        << QList<int>{9, 10, 11, 13} << QStringList{"d10 -- c0", "d11 +1 c0", "i1/2 +2 c1", "d13 +2 c1"};
    // From 10 to 12 nothing is filled, since no step of one has been seen. After 12 to 13 the step
    // of four to 17 gets three filled packets, while the step of five to 22 is too long and is
    // left as it is.
    QTest::newRow("no fill before the first step of one")
        << QList<int>{9, 10, 12, 13, 17, 22}
        << QStringList{"d10 -- c0", "d12 +2 c0", "d13 +1 c0", "i1/4 +4 c1", "i2/4 +4 c1", "i3/4 +4 c1", "d17 +4 c1", "d22 +5 c1"};
    // The step is taken modulo 256: from 255 to 1 is 2, so one packet is filled in for the missing
    // counter 0.
    QTest::newRow("wrap from 255 to 1") << QList<int>{253, 254, 255, 1}
                                       << QStringList{"d254 -- c0", "d255 +1 c0", "i1/2 +2 c1", "d1 +2 c1"};
    // A step of zero is delivered like any other packet: the repeat is neither dropped nor taken
    // for a full turn of 256, and continuity stays set.
    QTest::newRow("repeated counter") << QList<int>{4, 5, 6, 6, 7}
                                      << QStringList{"d5 -- c0", "d6 +1 c0", "d6 +0 c1", "d7 +1 c1"};
    QTest::newRow("gap of three") << QList<int>{0, 1, 2, 5}
                                  << QStringList{"d1 -- c0", "d2 +1 c0", "i1/3 +3 c1", "i2/3 +3 c1", "d5 +3 c1"};
}

void tst_DeviceEngine::counterGapsAreFilled()
{
    QFETCH(QList<int>, counters);
    QFETCH(QStringList, expected);
    FrameGenerator generator;
    RecordingListener listener;
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), nullptr, fastTimingDeviceEngine());
    engine.setListener(&listener);
    writeWhenOpen(engine, generator, frames(5, counters));
    QVERIFY(waitFor([&] { return listener.count() >= expected.size(); }));
    // Waiting for the expected count alone would miss surplus packets; the short sleep gives them
    // time to arrive and spoil the comparison.
    QThread::msleep(50);
    QCOMPARE(describeAll(listener), expected);
    engine.stop();
}

// Checks the receipt that goes with each packet: where the packet came from, when it was received
// and which of the counter fields mean something.
void tst_DeviceEngine::receiptsCarryProvenance()
{
    FrameGenerator generator;
    RecordingListener listener;
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), nullptr, fastTimingDeviceEngine());
    engine.setListener(&listener);
    // 10 completes the connection, 11 and 12 make the step of one that allows filling, and 14
    // leaves a gap of one value.
    writeWhenOpen(engine, generator, frames(5, {10, 11, 12, 14}));
    QVERIFY(waitFor([&] { return listener.count() >= 4; }));
    QVERIFY(engine.isConnected());
    QCOMPARE(engine.serialNumberText(), QStringLiteral("4660"));
    QCOMPARE(engine.deviceKindName(), DeviceFrame::kindName(5));
    const auto d = listener.deliveries();
    QCOMPARE(d.size(), 4); // 11, 12, interpolated 13, 14
    std::uint64_t lastTicks = 0;
    for (const auto& delivery : d) {
        QVERIFY(delivery.receiptInSlot);
        QVERIFY(!delivery.cameraRow);
        QVERIFY(!delivery.kind4);
        QVERIFY(delivery.receipt.hostTicks > 0);
        // Equal times are allowed because a filled packet carries the time of the decoded packet
        // that closed its gap, here the time of 14 for both 13 and 14.
        QVERIFY(delivery.receipt.hostTicks >= lastTicks);
        lastTicks = delivery.receipt.hostTicks;
        QCOMPARE(delivery.receipt.runGeneration, d.front().receipt.runGeneration);
        QVERIFY(delivery.receipt.runGeneration > 0);
        QCOMPARE(int(delivery.receipt.simulated), 0);
        QCOMPARE(int(delivery.receipt.kind4), 0);
        // Deliveries come on the engine's thread, not on the one that called setListener, so a
        // listener has to guard whatever it shares with other threads.
        QVERIFY(delivery.thread != std::this_thread::get_id());
    }
    const auto& filled = d.at(2);
    // A filled packet was never on the line, so it has no counter of its own: the field stays 0
    // and is marked as not available. The step to the packet after the gap is still given.
    QCOMPARE(int(filled.receipt.origin), int(HostReceipt::Interpolated));
    QCOMPARE(int(filled.receipt.counter), 0);
    QCOMPARE(int(filled.receipt.counterAvailable), 0);
    QCOMPARE(int(filled.receipt.deltaAvailable), 1);
    QCOMPARE(filled.receipt.hostTicks, d.at(3).receipt.hostTicks); // the time of the packet that follows
    const DevicePacket previous = FrameGenerator::payload(5, 12, 12);
    const DevicePacket current = FrameGenerator::payload(5, 14, 14);
    // Position 1 of a step of 2 is halfway between the neighbours, which the next check confirms
    // as a plain mean of the first 16-bit value.
    QCOMPARE(filled.payload, DeviceFrame::interpolateKind5Packet(previous, current, 1, 2));
    QCOMPARE(int(filled.payload.u16At(0)), (previous.u16At(0) + current.u16At(0)) / 2);
    QCOMPARE(int(d.at(3).receipt.origin), int(HostReceipt::Decoded));
    QCOMPARE(int(d.at(3).receipt.counterAvailable), 1);
    QCOMPARE(d.at(3).payload, current);
    QCOMPARE(int(d.at(3).receipt.interpolationGap), 0);
    engine.stop();
}

// In a filled kind 4 packet, bytes 24 to 31 are copied from the packet before the gap instead of
// being interpolated. With the counters 1, 2, 3 and 5 the filled packet is the third delivery.
void tst_DeviceEngine::kind4InterpolationKeepsThePreviousTail()
{
    FrameGenerator generator;
    RecordingListener listener;
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), nullptr, fastTimingDeviceEngine());
    engine.setListener(&listener);
    writeWhenOpen(engine, generator, frames(4, {1, 2, 3, 5}));
    QVERIFY(waitFor([&] { return listener.count() >= 4; }));
    const auto d = listener.deliveries();
    const auto& filled = d.at(2);
    QVERIFY(filled.kind4);
    QCOMPARE(int(filled.receipt.kind4), 1);
    const DevicePacket previous = FrameGenerator::payload(4, 3, 3);
    for (int i = 24; i < 32; ++i)
        QCOMPARE(int(filled.payload.u8At(i)), int(previous.u8At(i)));
    // The payload of the filled packet still holds counter 3 from the packet before it, not the
    // missing 4, so this counter must not be used to place a filled packet in the sequence.
    QCOMPARE(int(filled.payload.counter()), 3);
    engine.stop();
}

// Fixes the exact log of a plain session. The log and the path are declared outside the inner
// scope so that the comparison can include what the engine writes while it is being destroyed.
void tst_DeviceEngine::logLinesOfAConnectionAndAStop()
{
    FrameGenerator generator;
    RecordingLogSink log;
    RecordingListener listener;
    const QString path = generator.devicePath();
    {
        DeviceEngine engine(serialDeviceEngine(path), &log, fastTimingDeviceEngine());
        engine.setListener(&listener);
        generator.startStream(FrameGenerator::Stream());
        QVERIFY(waitFor([&] { return listener.count() >= 3; }));
        engine.stop(); // while acquiring, the link still open
        engine.stop(); // nothing more to do
    }
    generator.stopStream();
    // One stop line is expected although stop() ran twice and the destructor after it. Stopping
    // while connected adds no line about a lost device; that line belongs to a loss.
    const QStringList expected{
        QStringLiteral("Mendoray is started, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Connecting to the device, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Device is connected, COM port - %1, serial - 4660, time - <ts>").arg(path),
        QStringLiteral("Mendoray is stopped - <ts>"),
    };
    QCOMPARE(log.lines().join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
}

namespace {

// A device behind a path that a returning device takes over, and an engine on that path.
struct DeviceBehindALink {
    // The member order below matters. The path and its link have to exist before the engine starts
    // trying them, and the engine comes last so that it is destroyed first, while the log and the
    // listener it uses are still alive.
    explicit DeviceBehindALink(const DeviceEngine::Timing& timing = fastTimingDeviceEngine())
        : engine(serialDeviceEngine(link), &log, timing)
    {
    }

    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("ttyDEVICE"));
    // Held by pointer so that a test can hang this device up while the rest of the set goes on.
    std::unique_ptr<FrameGenerator> first = std::make_unique<FrameGenerator>();
    // The link is made in an initializer, before the engine is built; connectFirst checks the
    // result, because a constructor cannot use QVERIFY.
    bool linked = QFile::link(first->devicePath(), link);
    RecordingLogSink log;
    RecordingListener listener;
    DeviceEngine engine;

    // The device comes back on a new line behind the same path.
    bool relink(const FrameGenerator& next) { return QFile::remove(link) && QFile::link(next.devicePath(), link); }
};

// Tries the one path only, again every 50 ms, so that a device put behind it is met soon.
DeviceEngine::Timing onePathTiming()
{
    DeviceEngine::Timing timing = fastTimingDeviceEngine();
    timing.minAttemptIntervalMs = 50;
    timing.firstPacketWaitMs = 1500;
    // Success with an empty list leaves the engine nothing but its own port to try after a loss.
    timing.portLister = [](QStringList& ports) {
        ports.clear();
        return true;
    };
    return timing;
}

// The first device sends three frames; the engine delivers the last two.
void connectFirst(DeviceBehindALink& device)
{
    QVERIFY(device.linked);
    device.engine.setListener(&device.listener);
    // 1 completes the connection, so the deliveries are 2 and 3. Tests that look at a later run
    // rely on this: its first packet is at index 2.
    writeWhenOpen(device.engine, *device.first, frames(5, {1, 2, 3}));
    QVERIFY(waitFor([&] { return device.listener.count() >= 2; }));
}

}

// A new connection must not carry on the counter history of the old one, or the outage would look
// like a counter gap and be filled.
void tst_DeviceEngine::reconnectionStartsANewRun()
{
    DeviceBehindALink device;
    connectFirst(device);
    RecordingLogSink& log = device.log;
    RecordingListener& listener = device.listener;
    DeviceEngine& engine = device.engine;
    const QString& link = device.link;
    const std::uint64_t firstRun = listener.deliveries().front().receipt.runGeneration;

    // The device is unplugged, and comes back on a new line behind the same path.
    device.first->hangUp();
    // The loss has to be noticed before the path is moved, so that what follows is a reconnection.
    // The text has to match the engine's line letter for letter.
    QVERIFY(waitFor([&] { return log.count(QStringLiteral("Device is dissconnected, COM port - %1, time - <ts>").arg(link)) == 1; }));
    FrameGenerator second;
    // The old link is removed before the new one is made, because QFile::link does not replace an
    // existing name.
    QVERIFY(device.relink(second));
    second.startStream(FrameGenerator::Stream());
    // Two packets of the first run and at least four of the second.
    QVERIFY(waitFor([&] { return listener.count() >= 6; }, 20000));
    QVERIFY(engine.isConnected());
    second.stopStream();
    engine.stop();
    QVERIFY(!engine.isConnected()); // acquisition ended with the stop
    const auto d = listener.deliveries();
    const auto& firstOfSecondRun = d.at(2);
    // Exactly one more: a connection takes one run number, and the next connection takes the one
    // after it.
    QCOMPARE(firstOfSecondRun.receipt.runGeneration, firstRun + 1);
    // The first packet of the run has neither a step nor seen continuity, like the first packet
    // after start-up.
    QCOMPARE(int(firstOfSecondRun.receipt.deltaAvailable), 0);
    QCOMPARE(int(firstOfSecondRun.receipt.continuitySeen), 0);
    QCOMPARE(log.count(QStringLiteral("Device is connected, COM port - %1, serial - 4660, time - <ts>").arg(link)), 2);
}

// A device that comes back after an outage has been sending into the port while nobody read it:
// those frames are hours of nothing as far as the recording knows, and must not be taken as live.
void tst_DeviceEngine::framesWaitingAtAReconnectionAreNotDelivered_data()
{
    QTest::addColumn<int>("waiting");
    QTest::newRow("a few frames") << 5;
    QTest::newRow("a full second of frames") << 60;
}

void tst_DeviceEngine::framesWaitingAtAReconnectionAreNotDelivered()
{
    QFETCH(int, waiting);
    // The two values mark where a packet came from: 1111 for frames sent during the outage, 2222
    // for frames sent live. They are read back from the first 16-bit value of the payload.
    constexpr std::uint16_t staleBvp = 1111;
    constexpr std::uint16_t liveBvp = 2222;
    DeviceBehindALink device;
    connectFirst(device);
    RecordingListener& listener = device.listener;
    DeviceEngine& engine = device.engine;

    // The device restarts behind the same path and sends before the program has reconnected.
    FrameGenerator second;
    // The frames are written to the second line before the path leads to it, so they are already
    // waiting there when the engine opens the port.
    QByteArray stale;
    for (int i = 0; i < waiting; ++i)
        stale += FrameGenerator::frame(5, 0x1234,
                                       FrameGenerator::withBvp(FrameGenerator::payload(5, std::uint8_t(100 + i), 7),
                                                               staleBvp));
    QVERIFY(second.write(stale));
    device.first->hangUp();
    QVERIFY(waitFor([&] { return !engine.isConnected(); }));
    // Taken once the engine is disconnected, so the count is also the index of the first packet of
    // the next run.
    const int beforeOutage = listener.count();
    QVERIFY(device.relink(second));
    FrameGenerator::Stream live;
    live.bvp = {liveBvp};
    // The stale counters start at 100 and reach 159 at most, so the live ones, starting at 200,
    // are also apart from them.
    live.firstCounter = 200;
    second.startStream(live);
    QVERIFY(waitFor([&] { return listener.count() >= beforeOutage + 10; }, 20000));
    second.stopStream();
    engine.stop();

    const auto d = listener.deliveries();
    // The index before the outage exists because connectFirst saw at least two deliveries. A
    // higher run number shows that the loop below really looks at the new connection.
    QVERIFY(d.at(beforeOutage).receipt.runGeneration > d.at(beforeOutage - 1).receipt.runGeneration);
    for (int i = beforeOutage; i < d.size(); ++i)
        QCOMPARE(int(d.at(i).payload.u16At(0)), int(liveBvp));
}

// An engine without a device must pause between attempts, must log a lasting failure once and must
// still stop quickly.
void tst_DeviceEngine::withoutDeviceTheEngineDoesNotSpin()
{
    RecordingLogSink log;
    QElapsedTimer timer;
    timer.start();
    auto engine = std::make_unique<DeviceEngine>(DeviceDescriptor(), &log);
    // Default timing is used here. An engine that retried without a pause would make far more than
    // four attempts in this time.
    QThread::msleep(2600);
    const int attempts = engine->connectionAttempts();
    QVERIFY2(attempts <= 4, QByteArray::number(attempts));
    // It does try again, however late a loaded machine lets it.
    QVERIFY(waitFor([&] { return engine->connectionAttempts() >= 2; }, kPromptMs));
    QElapsedTimer stopping;
    stopping.start();
    // The destructor stops the engine, so this times a stop that may land in the pause between
    // attempts.
    engine.reset();
    QVERIFY2(stopping.elapsed() < kPromptMs, QByteArray::number(stopping.elapsed()));
    // At least two attempts were made, yet the lines about connecting and failing stand here once:
    // repeats of the same failure are not logged again.
    const QStringList expected{
        QStringLiteral("Mendoray is started, no device, time - <ts>"),
        QStringLiteral("Connecting to the device, no device, time - <ts>"),
        QStringLiteral("Wrong device status - 1, no device, time - <ts>"),
        QStringLiteral("Device isn't connected, no device, time - <ts>"),
        QStringLiteral("Mendoray is stopped - <ts>"),
    };
    QCOMPARE(log.lines().join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));

    // The stop cuts the pause between attempts short: a pause of minutes is not sat out.
    DeviceEngine::Timing patient;
    // The pause is far longer than the bound on the stop, so the stop can be prompt only if it
    // wakes the engine's thread.
    patient.minAttemptIntervalMs = kLongWaitMs;
    engine = std::make_unique<DeviceEngine>(DeviceDescriptor(), nullptr, patient);
    QVERIFY(waitFor([&] { return engine->connectionAttempts() >= 1; }, kPromptMs));
    stopping.restart();
    engine.reset();
    QVERIFY2(stopping.elapsed() < kPromptMs, QByteArray::number(stopping.elapsed()));
}

void tst_DeviceEngine::missingPortIsLoggedOnce()
{
    QTemporaryDir dir;
    // Nothing is ever created at this path, so opening it fails on each attempt, however many
    // there are.
    const QString path = dir.filePath(QStringLiteral("ttyGONE0"));
    RecordingLogSink log;
    DeviceEngine::Timing timing = fastTimingDeviceEngine();
    timing.serialSettleMs = 100;
    DeviceEngine engine(serialDeviceEngine(path), &log, timing);
    QVERIFY(waitFor([&] { return engine.connectionAttempts() >= 3; }, 15000));
    engine.stop();
    const QStringList expected{
        QStringLiteral("Mendoray is started, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Connecting to the device, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Wrong device status - 1, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Device isn't connected, COM port - %1, time - <ts>").arg(path),
    };
    qInfo().noquote() << log.lines().join(QLatin1Char('\n'));
    QVERIFY(!engine.isConnected());
}

// A port that opens but stays silent gives a failed attempt, and the engine has to try it again by
// itself. The stream starts only after the failure is in the log, so the first attempt cannot
// succeed.
void tst_DeviceEngine::silentPortThenFramesConnects()
{
    FrameGenerator generator;
    RecordingLogSink log;
    RecordingListener listener;
    const QString path = generator.devicePath();
    DeviceEngine engine(serialDeviceEngine(path), &log, fastTimingDeviceEngine());
    engine.setListener(&listener);
    // The first attempt's read times out after a second and closes the link.
    QVERIFY(waitFor([&] { return log.count(QStringLiteral("Device isn't connected, COM port - %1, time - <ts>").arg(path)) == 1; }));
    generator.startStream(FrameGenerator::Stream());
    QVERIFY(waitFor([&] { return listener.count() >= 2; }, 20000));
    engine.stop();
    generator.stopStream();
    // The list is compared after stop() but before the engine is destroyed, and it holds no stop
    // line; the tests that do expect that line compare after destruction.
    const QStringList expected{
        QStringLiteral("Mendoray is started, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Connecting to the device, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Wrong device status - 1, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Device isn't connected, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Connecting to the device, COM port - %1, time - <ts>").arg(path),
        QStringLiteral("Device is connected, COM port - %1, serial - 4660, time - <ts>").arg(path),
    };
    QCOMPARE(log.lines().join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
}

// Bytes that never form a frame must not count as a device. Unlike on a silent port, the reads
// succeed here, so what ends the attempt is the wait for a first packet, cut to 1.5 seconds.
void tst_DeviceEngine::chatterWithoutFramesIsNotAConnection()
{
    FrameGenerator generator;
    RecordingLogSink log;
    DeviceEngine::Timing timing = fastTimingDeviceEngine();
    timing.firstPacketWaitMs = 1500;
    const QString path = generator.devicePath();
    std::atomic<bool> chatting{true};
    std::thread chatter([&] {
        while (chatting) {
            generator.write(QByteArray(8, 'A'));
            QThread::msleep(10);
        }
    });
    DeviceEngine engine(serialDeviceEngine(path), &log, timing);
    // The result is kept and checked further down. A failing QVERIFY returns at once, and
    // destroying a std::thread that has not been joined ends the whole program.
    const bool noted = waitFor([&] { return log.count(QStringLiteral("Device isn't connected, COM port - %1, time - <ts>").arg(path)) == 1; }, 15000);
    QElapsedTimer stopping;
    stopping.start();
    engine.stop();
    const qint64 stopTime = stopping.elapsed();
    // The chatter goes on until the stop has been timed, so the stop is measured while bytes are
    // still coming in.
    chatting = false;
    chatter.join();
    QVERIFY(noted);
    QVERIFY2(stopTime < kPromptMs, QByteArray::number(stopTime));
    // The status line stands for a failed read. Here bytes were read, so only the line about not
    // being connected is expected.
    QCOMPARE(log.count(QStringLiteral("Wrong device status - 1, COM port - %1, time - <ts>").arg(path)), 0);
}

// An exception from a listener must neither end the engine's thread nor stop the packets after it,
// and the log must not get a line for each one.
void tst_DeviceEngine::listenerExceptionIsCaughtAndLogged()
{
    FrameGenerator generator;
    RecordingLogSink log;
    RecordingListener listener;
    // Throws on every packet. The listener still counts them, so the count below shows that
    // delivery went on after the first exception.
    listener.onPacket = [](const RecordingListener::Delivery&) { throw std::runtime_error("chart buffer full"); };
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), &log, fastTimingDeviceEngine());
    engine.setListener(&listener);
    generator.startStream(FrameGenerator::Stream());
    QVERIFY(waitFor([&] { return listener.count() >= 90; }, 20000)); // well over one second of packets
    generator.stopStream();
    engine.stop();
    const QStringList lines = log.lines().filter(QStringLiteral("Packet listener threw an exception - chart buffer full"));
    QVERIFY(!lines.isEmpty());
    // At least 90 exceptions were thrown, but three lines at most are accepted: the message is
    // limited by time, not written per packet.
    QVERIFY2(lines.size() <= 3, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(lines.front().endsWith(QStringLiteral(", time - <ts>")));
    // The handler is cleared only after the engine has stopped and can no longer call it.
    listener.onPacket = nullptr;
}

// Once setListener returns, the old listener may be destroyed. For that to hold, the call has to
// wait until a handler that is already running has finished.
void tst_DeviceEngine::listenerSwapWaitsForTheDispatchUnderWay()
{
    FrameGenerator generator;
    RecordingListener listener;
    Gate gate;
    std::atomic<bool> inHandler{false};
    std::atomic<bool> handlerDone{false};
    listener.onPacket = [&](const RecordingListener::Delivery&) {
        // Only the first packet is held at the gate; later ones return at once, or the engine
        // could be blocked again after the gate has opened.
        if (inHandler.exchange(true))
            return;
        gate.wait();
        // Leaves time between the opening of the gate and the end of the handler. A swap that
        // returned as soon as the gate opened would read handlerDone as false.
        QThread::msleep(20);
        handlerDone = true;
    };
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), nullptr, fastTimingDeviceEngine());
    engine.setListener(&listener);
    writeWhenOpen(engine, generator, frames(5, {1, 2, 3, 4}));
    QVERIFY(waitFor([&] { return gate.waiting(); }));
    auto swap = std::async(std::launch::async, [&] {
        engine.setListener(nullptr);
        return handlerDone.load();
    });
    // The timeout is the wanted result: the swap is still blocked by the handler standing at the
    // gate.
    QVERIFY(swap.wait_for(std::chrono::milliseconds(150)) == std::future_status::timeout);
    gate.open();
    QVERIFY(swap.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready);
    QVERIFY(swap.get()); // returned only after the handler had finished
    const int count = listener.count();
    QThread::msleep(100);
    QCOMPARE(listener.count(), count); // nothing reaches the removed listener
    engine.stop();
}

// On the engine's own thread a wait for the running dispatch would be a wait for itself. Here the
// swap must return at once, even while the handler holds a lock of its own.
void tst_DeviceEngine::listenerSwapFromAHandlerDoesNotWait()
{
    FrameGenerator generator;
    RecordingListener first;
    RecordingListener second;
    std::mutex firstsOwnLock;
    // The handler is written before the engine exists, so it reaches the engine through this
    // pointer. It is set before setListener, so no packet can arrive while it is null.
    DeviceEngine* enginePtr = nullptr;
    first.onPacket = [&](const RecordingListener::Delivery&) {
        std::lock_guard<std::mutex> lock(firstsOwnLock); // the listener holds its own lock while swapping
        enginePtr->setListener(&second);
    };
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), nullptr, fastTimingDeviceEngine());
    enginePtr = &engine;
    engine.setListener(&first);
    writeWhenOpen(engine, generator, frames(5, {1, 2, 3, 4}));
    QVERIFY(waitFor([&] { return second.count() >= 2; }));
    // 1 completes the connection, 2 goes to the first listener, which then hands over, and 3 and 4
    // go to the second. The swap takes effect with the very next packet.
    QCOMPARE(first.count(), 1);
    QCOMPARE(engine.listener(), static_cast<PackageNotify*>(&second));
    engine.stop();
}

void tst_DeviceEngine::packetsWithoutListenerAreDropped()
{
    FrameGenerator generator;
    RecordingListener listener;
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), nullptr, fastTimingDeviceEngine());
    writeWhenOpen(engine, generator, frames(5, {1, 2, 3}));
    QVERIFY(waitFor([&] { return engine.isConnected(); }));
    // Gives the engine time to read 2 and 3 while no listener is set, so that they are dropped and
    // not handed to the one set next.
    QThread::msleep(100);
    engine.setListener(&listener);
    // 3 was dropped and left no gap state: 5 is the first delivered packet of the run.
    generator.write(frames(5, {5, 6, 8}));
    QVERIFY(waitFor([&] { return listener.count() >= 3; }));
    QThread::msleep(50);
    // The wait asks for three packets and the fourth may still be on its way, so the expected list
    // is cut to the number that has arrived.
    QCOMPARE(describeAll(listener), (QStringList{"d5 -- c0", "d6 +1 c0", "i1/2 +2 c1", "d8 +2 c1"}).mid(0, listener.count()));
    engine.stop();
}

// stop() waits for the engine's thread to end, so a call from that thread could never return. It
// has to throw instead, and a later stop from outside must still work.
void tst_DeviceEngine::stopFromTheEngineThreadIsRefused()
{
    FrameGenerator generator;
    RecordingListener listener;
    DeviceEngine* enginePtr = nullptr;
    // 0 means not tried yet, 1 the expected error, -1 a stop that returned normally and -2 some
    // other system error, so a failure shows which case occurred.
    std::atomic<int> code{0};
    listener.onPacket = [&](const RecordingListener::Delivery&) {
        if (code.load() != 0)
            return;
        try {
            enginePtr->stop();
            code = -1;
        } catch (const std::system_error& e) {
            code = e.code() == std::errc::resource_deadlock_would_occur ? 1 : -2;
        }
    };
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), nullptr, fastTimingDeviceEngine());
    enginePtr = &engine;
    engine.setListener(&listener);
    writeWhenOpen(engine, generator, frames(5, {1, 2, 3}));
    QVERIFY(waitFor([&] { return code.load() != 0; }));
    QCOMPARE(code.load(), 1);
    engine.stop();
}

// The refusal has to come before anything is shut down: an engine that set its stop flag first and
// threw afterwards would end a little later by itself.
void tst_DeviceEngine::refusedStopChangesNothing()
{
    FrameGenerator generator;
    RecordingListener listener;
    DeviceEngine* enginePtr = nullptr;
    std::atomic<int> refusedAt{0};
    listener.onPacket = [&](const RecordingListener::Delivery&) {
        // The tenth packet is the first to try, so acquisition is well under way, and a nonzero
        // refusedAt keeps the later packets from trying again.
        if (refusedAt.load() != 0 || listener.count() < 10)
            return;
        try {
            enginePtr->stop();
        } catch (const std::system_error&) {
            refusedAt = listener.count();
        }
    };
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), nullptr, fastTimingDeviceEngine());
    enginePtr = &engine;
    engine.setListener(&listener);
    generator.startStream(FrameGenerator::Stream());
    QVERIFY(waitFor([&] { return refusedAt.load() != 0; }, 20000));
    // A second of packets after the refusal: acquisition went on.
    QVERIFY2(waitFor([&] { return listener.count() >= refusedAt.load() + 60; }, 5000),
             qPrintable(QStringLiteral("%1 packets, refused at %2").arg(listener.count()).arg(refusedAt.load())));
    QVERIFY(engine.isConnected());
    engine.stop();
    generator.stopStream();
    QVERIFY(!engine.isConnected()); // acquisition has ended
    listener.onPacket = nullptr;
}

void tst_DeviceEngine::destroyingFromTheListener_data()
{
    QTest::addColumn<bool>("ble");
    QTest::newRow("serial port") << false;
    QTest::newRow("Bluetooth LE") << true;
}

// A listener may delete the engine that is calling it. The destructor then runs on the engine's
// thread and cannot wait for that thread, so the thread has to finish alone without touching the
// destroyed object, the listener or the log again.
void tst_DeviceEngine::destroyingFromTheListener()
{
    QFETCH(bool, ble);
    std::shared_ptr<FakeBleAdapter> fake;
    std::shared_ptr<FakeBleAdapter::FakeCharacteristic> characteristic;
    std::unique_ptr<FrameGenerator> generator;
    DeviceDescriptor descriptor;
    if (ble) {
        fake = freshTransport();
        fake->addDevice(kBleAddress);
        characteristic = fake->dataCharacteristic(kBleAddress);
        descriptor = bleDeviceDeviceEngine();
    } else {
        generator = std::make_unique<FrameGenerator>();
        descriptor = serialDeviceEngine(generator->devicePath());
    }
    RecordingLogSink log;
    RecordingListener listener;
    // A plain pointer, because the handler deletes the engine; this function must not use it once
    // destroyed is set.
    DeviceEngine* engine = new DeviceEngine(descriptor, &log, fastTimingDeviceEngine());
    std::atomic<bool> destroyed{false};
    std::atomic<int> callsAfter{0};
    listener.onPacket = [&](const RecordingListener::Delivery& d) {
        // Calls after the deletion are counted and not checked here, since this runs on another
        // thread; the test thread compares the count later.
        if (destroyed) {
            ++callsAfter;
            return;
        }
        // In the middle of a filled gap: the engine has more packets of this frameDeviceEngine to hand out.
        if (d.receipt.origin == HostReceipt::Interpolated) {
            delete engine;
            destroyed = true;
        }
    };
    engine->setListener(&listener);
    // From 3 to 7 is a step of four, so three packets are due to be filled in. The engine is
    // deleted at the first of them, with two more and 7, 8 and 9 still to come.
    const QByteArray bytes = frames(5, {1, 2, 3, 7, 8, 9});
    if (ble) {
        QVERIFY(waitFor([&] { return characteristic->handlerCount() == 1 && g_inputDrops.load() >= 1; }));
        characteristic->notify(bytes);
    } else {
        writeWhenOpen(*engine, *generator, bytes);
    }
    QVERIFY(waitFor([&] { return destroyed.load(); }));
    // Leaves the remaining thread time to make a wrong call, if it were to make one.
    QTest::qWait(300);
    QCOMPARE(callsAfter.load(), 0);
    // The list ends at the packet in which the engine was deleted: neither the rest of the gap nor
    // the decoded frames after it came through.
    QCOMPARE(describeAll(listener), (QStringList{"d2 -- c0", "d3 +1 c0", "i1/4 +4 c1"}));
    const QStringList lines = log.lines();
    QCOMPARE(lines.last(), QStringLiteral("Mendoray is stopped - <ts>"));
    QCOMPARE(log.count(QStringLiteral("Mendoray is stopped - <ts>")), 1);

    // The thread ended by itself and released the device.
    if (ble) {
        QVERIFY(waitFor([&] { return characteristic->handlerCount() == 0; }));
    } else {
        RecordingListener next;
        // A second engine that connects on the same port shows that the first one has let go of
        // it.
        DeviceEngine second(descriptor, nullptr, fastTimingDeviceEngine());
        second.setListener(&next);
        // A streaming device: on a loaded machine a single write can land before the new engine has
        // opened and purged the line, and would be lost to the purge.
        QVERIFY(waitFor([&] { return second.connectionAttempts() >= 1; }));
        FrameGenerator::Stream stream;
        stream.firstCounter = 20;
        generator->startStream(stream);
        QVERIFY(waitFor([&] { return next.count() >= 2; }));
        generator->stopStream();
        second.stop();
    }
    // The same lines as right after the deletion, so the thread wrote nothing while it ended.
    QCOMPARE(log.lines(), lines);
    QCOMPARE(callsAfter.load(), 0);
    listener.onPacket = nullptr;
}

// With realTiming the settles and the pause between attempts are stretched to minutes, otherwise
// the waits for data are. Each row then stops the engine stopAfterMs after the point it waits for,
// so that the stop lands inside the chosen wait.
void tst_DeviceEngine::stopReturnsPromptly_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("realTiming");
    QTest::addColumn<int>("stopAfterMs");
    QTest::newRow("serial port: during the settle") << "serial-silent" << true << 300;
    QTest::newRow("serial port: bytes without markers") << "serial-chatter" << false << 1500;
    QTest::newRow("serial port: silent line") << "serial-silent" << false << 500;
    QTest::newRow("serial port: acquiring") << "serial-stream" << false << 0;
    QTest::newRow("Bluetooth LE: during the settle") << "ble-silent" << true << 300;
    QTest::newRow("Bluetooth LE: silent device") << "ble-silent" << false << 600;
    QTest::newRow("Bluetooth LE: platform does not answer") << "ble-late" << false << 100;
    QTest::newRow("Bluetooth LE: acquiring") << "ble-stream" << false << 0;
    QTest::newRow("no device: between attempts") << "none" << true << 300;
}

void tst_DeviceEngine::stopReturnsPromptly()
{
    QFETCH(QString, setup);
    QFETCH(bool, realTiming);
    QFETCH(int, stopAfterMs);
    const bool ble = setup.startsWith(QLatin1String("ble"));
    auto fake = freshTransport();
    auto device = fake->addDevice(kBleAddress);
    auto characteristic = fake->dataCharacteristic(kBleAddress);
    // Shared ownership, because the fake device, the helper thread and this function all use the
    // gate, and none of them is certain to be the last.
    auto gate = std::make_shared<Gate>();
    if (setup == QLatin1String("ble-late"))
        device->lookupGate = gate;
    std::unique_ptr<BleSender> sender;
    if (setup == QLatin1String("ble-stream"))
        sender = std::make_unique<BleSender>(characteristic);
    FrameGenerator generator;
    // For the other setups this starts out false, so the thread ends at once and the join below
    // needs no special case.
    std::atomic<bool> chatting{setup == QLatin1String("serial-chatter")};
    std::thread chatter([&] {
        while (chatting) {
            generator.write(QByteArray(8, 'A'));
            QThread::msleep(5);
        }
    });
    if (setup == QLatin1String("serial-stream"))
        generator.startStream(FrameGenerator::Stream());
    // Without the mend a stop would wait for the platform for ever: it answers after minutes at the
    // latest, or once the stop has been timed.
    std::promise<void> stopTimed;
    std::thread latePlatform([gate, timed = stopTimed.get_future()] {
        timed.wait_for(std::chrono::milliseconds(kLongWaitMs));
        gate->open();
    });

    DeviceDescriptor descriptor = ble ? bleDeviceDeviceEngine() : setup == QLatin1String("none") ? DeviceDescriptor()
                                                                                      : serialDeviceEngine(generator.devicePath());
    RecordingListener listener;
    // Every wait that the stop must cut short lasts minutes, far past the bound on the stop below.
    DeviceEngine::Timing timing = realTiming ? DeviceEngine::Timing() : fastTimingDeviceEngine();
    // Stretching the settles holds the engine in the settle. Stretching the pause does the same
    // for the row without a device, whose attempts fail straight away.
    if (realTiming) {
        timing.serialSettleMs = kLongWaitMs;
        timing.bleSettleMs = kLongWaitMs;
        timing.minAttemptIntervalMs = kLongWaitMs;
    } else {
        timing.firstPacketWaitMs = kLongWaitMs;
        timing.bleReadWaitMs = kLongWaitMs;
    }
    DeviceEngine engine(descriptor, nullptr, timing);
    engine.setListener(&listener);
    // The waits below bring the engine to the state that the row names: acquiring, held by the
    // platform, subscribed to a silent device, or in its first attempt. Stopping earlier would
    // measure something else.
    if (setup.endsWith(QLatin1String("stream")))
        QVERIFY(waitFor([&] { return listener.count() >= 30; }, 20000));
    else if (setup == QLatin1String("ble-late"))
        QVERIFY(waitFor([&] { return gate->waiting(); }));
    else if (setup == QLatin1String("ble-silent"))
        QVERIFY(waitFor([&] { return characteristic->handlerCount() == 1; }));
    else
        QVERIFY(waitFor([&] { return engine.connectionAttempts() >= 1; }));
    QThread::msleep(static_cast<unsigned long>(stopAfterMs));

    const std::uint64_t before = MonotonicClock::ticks();
    engine.stop();
    const std::uint64_t after = MonotonicClock::ticks();
    const double ms = double(after - before) * 1000.0 / double(MonotonicClock::frequency);
    qInfo("stop() took %.1f ms", ms);

    // The helper threads are released and joined before the first check on the measured time, so
    // that a failing check cannot return while one of them is still running.
    chatting = false;
    chatter.join();
    generator.stopStream();
    sender.reset();
    stopTimed.set_value();
    gate->open();
    latePlatform.join();
    QVERIFY2(ms < kPromptMs, qPrintable(QString::number(ms, 'f', 1)));
    QVERIFY(!engine.isConnected());
    if (setup == QLatin1String("ble-late")) {
        // The platform answered after the stop: the abandoned subscription was not put in force.
        QVERIFY(waitFor([&] { return characteristic->configurationWrites.load() == 1; }));
        QThread::msleep(100);
        // The sleep before this gives a late answer time to install a handler, so that a count of
        // 0 means more than that it was not there yet.
        QCOMPARE(characteristic->handlerCount(), 0);
    }
}

void tst_DeviceEngine::lostBleDeviceIsNoticedAndReconnected_data()
{
    QTest::addColumn<bool>("reportedByTheTransport");
    QTest::newRow("the transport reports the disconnect") << true;
    QTest::newRow("the device falls silent") << false;
}

// Both rows must end in the same way. In one the transport says that the device is gone; in the
// other the link stays up and only the missing data gives the loss away.
void tst_DeviceEngine::lostBleDeviceIsNoticedAndReconnected()
{
    QFETCH(bool, reportedByTheTransport);
    auto fake = freshTransport();
    auto device = fake->addDevice(kBleAddress);
    BleSender sender(fake->dataCharacteristic(kBleAddress));
    RecordingLogSink log;
    RecordingListener listener;
    DeviceEngine engine(bleDeviceDeviceEngine(), &log, fastTimingDeviceEngine());
    engine.setListener(&listener);
    QVERIFY(waitFor([&] { return listener.count() >= 20; }));
    QVERIFY(engine.isConnected());
    // The first attempt succeeded, so the three attempts waited for further down include at least
    // two that failed after the loss.
    QCOMPARE(engine.connectionAttempts(), 1);
    const std::uint64_t firstRun = listener.deliveries().front().receipt.runGeneration;

    // The device goes away.
    sender.sending = false;
    if (reportedByTheTransport)
        device->connected = false;
    // Covers both ways of noticing, so the silence limit in use has to be shorter than this bound
    // as well.
    QVERIFY(waitFor([&] { return !engine.isConnected(); }, kPromptMs));
    QCOMPARE(log.count(QStringLiteral("Device is dissconnected, BLE device, time - <ts>")), 1);
    QVERIFY2(waitFor([&] { return engine.connectionAttempts() >= 3; }, kPromptMs),
             qPrintable(QString::number(engine.connectionAttempts())));
    QVERIFY(!engine.isConnected());
    const int delivered = listener.count();

    // And comes back.
    device->connected = true;
    sender.sending = true;
    // Being connected is not enough: twenty more packets show that the new subscription really
    // delivers. The run number then has to be higher than the first one.
    QVERIFY(waitFor([&] { return engine.isConnected() && listener.count() >= delivered + 20; }, 10000));
    QVERIFY(listener.deliveries().last().receipt.runGeneration > firstRun);
    QCOMPARE(log.count(QStringLiteral("Device is connected, BLE device, serial - 4660, time - <ts>")), 2);
    engine.stop();
}

// Notifications need not line up with frames: the engine has to join the pieces and split what
// arrives together, with the same deliveries as on a serial line.
void tst_DeviceEngine::bleDeviceDeliversNotifiedFrames()
{
    auto fake = freshTransport();
    fake->addDevice(0xA4C138F00B12ULL);
    auto characteristic = fake->dataCharacteristic(0xA4C138F00B12ULL);
    RecordingLogSink log;
    RecordingListener listener;
    DeviceDescriptor descriptor;
    descriptor.bleDeviceId = QStringLiteral("A4C138F00B12");
    DeviceEngine engine(descriptor, &log, fastTimingDeviceEngine());
    engine.setListener(&listener);
    QVERIFY(waitFor([&] { return characteristic->handlerCount() == 1 && g_inputDrops.load() >= 1; }));
    const QByteArray bytes = frames(4, {20, 21, 22, 24});
    // A kind 4 payload alone reaches 32 bytes, so 30 bytes cannot hold a whole frame and the first
    // one has to be completed from the next notification. That one ends wherever byte 90 happens
    // to fall.
    characteristic->notify(bytes.left(30)); // the first frameDeviceEngine in pieces
    characteristic->notify(bytes.mid(30, 60));
    characteristic->notify(bytes.mid(90));
    QVERIFY(waitFor([&] { return listener.count() >= 4; }));
    QCOMPARE(describeAll(listener), (QStringList{"d21 -- c0", "d22 +1 c0", "i1/2 +2 c1", "d24 +2 c1"}));
    QVERIFY(listener.deliveries().front().kind4);
    engine.stop();
    QCOMPARE(log.lines().at(1), QStringLiteral("Connecting to the device, BLE device, time - <ts>"));
    QCOMPARE(log.lines().at(2), QStringLiteral("Device is connected, BLE device, serial - 4660, time - <ts>"));
    QCOMPARE(characteristic->handlerCount(), 0); // the link reset the device when it ended
}

void tst_DeviceEngine::faultyLineAtTheDeviceRate_data()
{
    QTest::addColumn<bool>("startAfterOpen");
    QTest::addColumn<int>("gapEvery");
    // A frame of a bad length takes the next one down with it: beside a skip at every second
    // frame that makes a step longer than the engine fills.
    QTest::addColumn<int>("badLengthEvery");
    // Gaps the engine may leave unfilled: it fills none before it has seen a step of one; -1 is any.
    QTest::addColumn<int>("unfilledGaps");
    // Where the engine starts reading in a running stream depends on how the machine runs it.
    QTest::newRow("stream running before the port opens") << false << 10 << 13 << -1;
    QTest::newRow("first gap after a step of one") << true << 10 << 13 << 0;
    QTest::newRow("first gap before any step of one") << true << 2 << 0 << 1;
}

// Runs a long stream with split, skipped, rejected and delayed frames, then checks the deliveries
// twice: first each receipt against the decoded packet before it, then the sequence with the
// filled packets included.
void tst_DeviceEngine::faultyLineAtTheDeviceRate()
{
    QFETCH(bool, startAfterOpen);
    QFETCH(int, gapEvery);
    QFETCH(int, badLengthEvery);
    QFETCH(int, unfilledGaps);
    FrameGenerator generator;
    RecordingListener listener;
    DeviceEngine::Timing timing = fastTimingDeviceEngine();
    // The stalls stay short of the silence limit however a loaded machine stretches them.
    timing.linkSilenceLimitMs = 600000;
    // A stream started after the port opened is the first thing the engine reads, however late.
    timing.firstPacketWaitMs = 600000;
    DeviceEngine engine(serialDeviceEngine(generator.devicePath()), nullptr, timing);
    engine.setListener(&listener);
    FrameGenerator::Stream stream;
    stream.splitAt = 17;
    stream.gapEvery = gapEvery; // counter skips one value every gapEvery-th frame
    stream.badLengthEvery = badLengthEvery;
    stream.unknownKindEvery = 17;
    stream.stallEvery = 40;
    stream.stallMs = 1500;  // silent for longer than the default limit, less than the one set: the link stays
    if (startAfterOpen)
        QVERIFY(waitFor([&] { return engine.connectionAttempts() >= 1 && g_inputDrops.load() >= 1; }, 120000));
    generator.startStream(stream);
    QVERIFY(waitFor([&] { return generator.framesSent() >= 150; }, 120000));
    generator.stopStream();
    // Lets the engine read what is still on the line before it is stopped.
    QThread::msleep(200);
    engine.stop();

    const auto d = listener.deliveries();
    QVERIFY(d.size() > 100);
    int decoded = 0;
    int previous = -1;
    for (const auto& delivery : d) {
        const HostReceipt& r = delivery.receipt;
        QCOMPARE(r.runGeneration, d.front().receipt.runGeneration); // never disconnected
        if (r.origin == HostReceipt::Interpolated) {
            // A step of 2 to 4 can be filled. The index runs from 1 to one less than the step, so
            // a step of 4 has the indices 1, 2 and 3.
            QVERIFY(r.interpolationGap >= 2 && r.interpolationGap <= 4);
            QVERIFY(r.interpolationIndex >= 1 && r.interpolationIndex < r.interpolationGap);
            continue;
        }
        ++decoded;
        QCOMPARE(int(delivery.payload.counter()), int(r.counter));
        // Filled packets were skipped above, so previous is the last decoded counter. The sum
        // wraps at 256: 255 with a step of 2 gives 257, which the mask turns into 1.
        if (previous >= 0) {
            // Every missing counter value, whether skipped or lost with a rejected frame, is counted.
            QCOMPARE(int(r.counter), (previous + r.counterDelta) & 0xFF);
            QVERIFY(r.counterDelta >= 1 && r.counterDelta <= 4);
        }
        previous = r.counter;
    }
    // Fewer decoded packets than deliveries means that at least one was filled in; without that
    // the checks on filling would have tested nothing.
    QVERIFY(decoded < d.size());
    // Once a step of one was seen, counters of consecutive deliveries, filled ones included,
    // advance by one; before it a gap stays as the line left it and nothing is filled.
    int expectedNext = -1;
    bool stepOfOneSeen = false;
    int unfilled = 0;
    int continuous = 0;
    for (const auto& delivery : d) {
        const HostReceipt& r = delivery.receipt;
        // Compared before the flag is updated: the packet that makes the first step of one still
        // reports that none had been seen.
        QCOMPARE(bool(r.continuitySeen), stepOfOneSeen);
        if (r.origin == HostReceipt::Interpolated) {
            QVERIFY(stepOfOneSeen);
            QVERIFY(expectedNext >= 0);
            expectedNext = (expectedNext + 1) & 0xFF;
            continue;
        }
        if (expectedNext >= 0) {
            if (stepOfOneSeen) {
                QCOMPARE(int(r.counter), expectedNext);
                ++continuous;
            } else if (int(r.counter) != expectedNext) {
                QVERIFY(r.counterDelta >= 2);
                ++unfilled;
            }
            stepOfOneSeen = stepOfOneSeen || r.counterDelta == 1;
        }
        expectedNext = (r.counter + 1) & 0xFF;
    }
    // Two decoded packets are never counted as continuous, the first one and the one that makes
    // the step of one. An unfilled gap before that step adds another, which leaves a small margin
    // below the limit of 4.
    QVERIFY(stepOfOneSeen);
    // The engine takes up continuity at its first step of one, a few frames in.
    QVERIFY(decoded - continuous <= 4);
    if (unfilledGaps >= 0)
        QCOMPARE(unfilled, unfilledGaps);
}

// The counter belongs to the class and not to one engine, so runs of different engines can be told
// apart. It starts above 0. No engine of this test is running that could take a number between the
// two calls.
void tst_DeviceEngine::runGenerationsNeverRepeat()
{
    const std::uint64_t a = DeviceEngine::nextRunGeneration();
    const std::uint64_t b = DeviceEngine::nextRunGeneration();
    QVERIFY(a > 0);
    QCOMPARE(b, a + 1);
}

void tst_DeviceEngine::deviceLogThroughTheLogFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Mendoray.log"));
    {
        // Declared in the order file, sink, engine and so destroyed in reverse: the engine writes
        // its stop line through a sink and a file that are still there, and the file is read only
        // after the scope has ended.
        LogFile file;
        QVERIFY(file.open(path));
        LogFileSink<LogFile> sink(file);
        DeviceEngine engine(DeviceDescriptor(), &sink);
        QVERIFY(waitFor([&] { return engine.connectionAttempts() >= 1; }));
        // The attempt is counted before its result is certain to be in the log; the pause lets the
        // two failure lines get there before the engine is destroyed.
        QThread::msleep(100);
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The time stamp ends in a space, so the lines do too. The patterns are anchored at both ends
    // and would reject a line without it.
    const QString stamp = QStringLiteral("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d ");
    const QStringList patterns{
        QStringLiteral("^Mendoray is started, no device, time - ") + stamp + QLatin1Char('$'),
        QStringLiteral("^Connecting to the device, no device, time - ") + stamp + QLatin1Char('$'),
        QStringLiteral("^Wrong device status - 1, no device, time - ") + stamp + QLatin1Char('$'),
        QStringLiteral("^Device isn't connected, no device, time - ") + stamp + QLatin1Char('$'),
        QStringLiteral("^Mendoray is stopped - ") + stamp + QLatin1Char('$'),
        QStringLiteral("^$"),
    };
    // Five lines and an empty last piece, because the text ends in a line break and split keeps
    // what follows it.
    QCOMPARE(lines.size(), patterns.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(QRegularExpression(patterns.at(i)).match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
}

// A device lost during acquisition that comes back on another port (a USB adapter re-enumerated
// as another tty) is taken up there: the engine tries the listed ports in turn with the old one.
void tst_DeviceEngine::lostDeviceIsTakenUpOnAnotherPort()
{
    auto first = std::make_unique<FrameGenerator>();
    FrameGenerator second;
    const QString firstPath = first->devicePath();
    const QString secondPath = second.devicePath();
    RecordingLogSink log;
    RecordingListener listener;
    DeviceEngine::Timing timing = fastTimingDeviceEngine();
    timing.minAttemptIntervalMs = 50;
    // Counts how often the engine asks for the port list: not at all while the device is there, at
    // least once after it is lost.
    std::atomic<int> listings{0};
    timing.portLister = [&](QStringList& ports) {
        ++listings;
        ports = QStringList{secondPath, firstPath};
        return true;
    };
    DeviceEngine engine(serialDeviceEngine(firstPath), &log, timing);
    engine.setListener(&listener);
    writeWhenOpen(engine, *first, frames(5, {1, 2, 3}));
    QVERIFY(waitFor([&] { return listener.count() >= 2; }));
    QCOMPARE(engine.connectedPort(), firstPath);
    QCOMPARE(listings.load(), 0); // nothing else is looked at while the device is there

    first->hangUp();
    QVERIFY(waitFor([&] { return !engine.isConnected(); }));
    second.startStream(FrameGenerator::Stream());
    // The second generator sends with the default serial, the same 4660, so the engine takes it
    // for the lost device on a new port.
    QVERIFY(waitFor([&] { return listener.count() >= 8; }, 30000));
    QVERIFY(engine.isConnected());
    QCOMPARE(engine.connectedPort(), secondPath);
    QVERIFY(listings.load() >= 1);
    second.stopStream();
    engine.stop();
    QCOMPARE(log.count(QStringLiteral("Device is connected, COM port - %1, serial - 4660, time - <ts>").arg(secondPath)), 1);
    QCOMPARE(log.count(QStringLiteral("Device is dissconnected, COM port - %1, time - <ts>").arg(firstPath)), 1);
    // The chosen descriptor stays what start-up chose.
    QCOMPARE(engine.descriptor().comPort, firstPath);
}

// Another port that carries a device with another serialDeviceEngine number is never taken: a recording must
// not continue with somebody else's sensor.
void tst_DeviceEngine::anotherDeviceOnAnotherPortIsNotTaken()
{
    auto first = std::make_unique<FrameGenerator>();
    FrameGenerator other;
    const QString firstPath = first->devicePath();
    const QString otherPath = other.devicePath();
    RecordingLogSink log;
    RecordingListener listener;
    DeviceEngine::Timing timing = fastTimingDeviceEngine();
    timing.minAttemptIntervalMs = 50;
    timing.firstPacketWaitMs = 1500;
    // Lists only the other device's port, so that a reconnection could come from nowhere but the
    // wrong device.
    timing.portLister = [otherPath](QStringList& ports) {
        ports = QStringList{otherPath};
        return true;
    };
    DeviceEngine engine(serialDeviceEngine(firstPath), &log, timing);
    engine.setListener(&listener);
    writeWhenOpen(engine, *first, frames(5, {1, 2, 3}));
    QVERIFY(waitFor([&] { return listener.count() >= 2; }));
    const int before = listener.count();

    first->hangUp();
    FrameGenerator::Stream stream;
    // 1911 in decimal, as the last check of this test spells it; the first device had 4660.
    stream.serial = 0x0777;
    other.startStream(stream);
    QVERIFY(waitFor([&] { return log.count(QStringLiteral("Another device answered, COM port - %1, time - <ts>").arg(otherPath)) >= 1; },
                    30000));
    // After the first refusal the engine gets time for more attempts, so that taking the device on
    // a later one would show as well.
    QThread::msleep(300);
    other.stopStream();
    engine.stop();
    QCOMPARE(listener.count(), before);
    // A refused device leaves connectedPort() as it was: it still names the port of the last real
    // connection.
    QCOMPARE(engine.connectedPort(), firstPath);
    QCOMPARE(log.count(QStringLiteral("Device is connected, COM port - %1, serial - 1911, time - <ts>").arg(otherPath)), 0);
}

// Until a first connection only the chosen port is tried, whatever else is listed.
void tst_DeviceEngine::beforeAFirstConnectionOnlyTheChosenPortIsTried()
{
    QTemporaryDir dir;
    // Nothing exists at this path, so no attempt can succeed, while a good device is streaming on
    // the listed port all the time.
    const QString chosen = dir.filePath(QStringLiteral("ttyCHOSEN"));
    FrameGenerator elsewhere;
    const QString elsewherePath = elsewhere.devicePath();
    elsewhere.startStream(FrameGenerator::Stream());
    RecordingLogSink log;
    RecordingListener listener;
    DeviceEngine::Timing timing = fastTimingDeviceEngine();
    timing.minAttemptIntervalMs = 50;
    std::atomic<int> listings{0};
    timing.portLister = [&](QStringList& ports) {
        ++listings;
        ports = QStringList{elsewherePath};
        return true;
    };
    DeviceEngine engine(serialDeviceEngine(chosen), &log, timing);
    engine.setListener(&listener);
    // Several failed attempts, because the engine could turn to other ports after the first
    // failure and not before it.
    QVERIFY(waitFor([&] { return engine.connectionAttempts() >= 4; }, 15000));
    engine.stop();
    elsewhere.stopStream();
    QCOMPARE(listener.count(), 0);
    // The list was not even asked for, which is stronger than the listed port not having been
    // opened.
    QCOMPARE(listings.load(), 0);
    QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(elsewherePath));
}

// Behind the same port name another device answers after a loss. During a recording only the
// device the session started with is taken up again; outside one the chosen port takes whatever
// answers on it.
void tst_DeviceEngine::aRecordingTakesUpOnlyItsOwnDevice_data()
{
    QTest::addColumn<bool>("recording");
    QTest::newRow("recording") << true;
    QTest::newRow("no recording") << false;
}

void tst_DeviceEngine::aRecordingTakesUpOnlyItsOwnDevice()
{
    QFETCH(bool, recording);
    DeviceBehindALink device(onePathTiming());
    connectFirst(device);
    // A failing QVERIFY inside connectFirst leaves only that function, so the failure has to be
    // looked up here before the test goes on without a connection.
    if (QTest::currentTestFailed())
        return;
    RecordingLogSink& log = device.log;
    RecordingListener& listener = device.listener;
    DeviceEngine& engine = device.engine;
    const QString& link = device.link;
    FrameGenerator* first = device.first.get();
    QCOMPARE(engine.serialNumberText(), QStringLiteral("4660"));
    // Setting the session device is all that separates the two rows: it ties the engine to the
    // serial and kind connected at this moment.
    if (recording)
        engine.setSessionDevice(engine.connectedDevice());
    const int before = listener.count();

    first->hangUp();
    QVERIFY(waitFor([&] { return !engine.isConnected(); }));
    FrameGenerator other;
    QVERIFY(device.relink(other));
    FrameGenerator::Stream stream;
    stream.serial = 7;
    other.startStream(stream);
    if (!recording) {
        // Without a session device the new serial is accepted on the chosen port, although the
        // engine had been connected to 4660 before.
        QVERIFY(waitFor([&] { return engine.isConnected() && listener.count() > before; }, 30000));
        QCOMPARE(engine.serialNumberText(), QStringLiteral("7"));
        QVERIFY(engine.refusedSerialNumberText().isEmpty());
        other.stopStream();
        engine.stop();
        return;
    }
    QVERIFY(waitFor([&] { return log.count(QStringLiteral("Another device answered, COM port - %1, time - <ts>").arg(link)) >= 1; },
                    30000));
    QCOMPARE(engine.refusedSerialNumberText(), QStringLiteral("7"));
    QCOMPARE(engine.refusedPort(), link);
    // The engine keeps trying after a refusal; the checks that follow show that the repeated
    // attempts did not let the device in.
    QVERIFY(waitFor([&] { return engine.connectionAttempts() >= 4; }, 30000));
    QVERIFY(!engine.isConnected());
    QCOMPARE(listener.count(), before);
    QCOMPARE(log.count(QStringLiteral("Device is connected, COM port - %1, serial - 7, time - <ts>").arg(link)), 0);

    // The session's own device comes back behind the name: taken up, the refusal forgotten.
    other.stopStream();
    FrameGenerator own;
    QVERIFY(device.relink(own));
    own.startStream(FrameGenerator::Stream());
    QVERIFY(waitFor([&] { return engine.isConnected() && listener.count() > before; }, 30000));
    QCOMPARE(engine.serialNumberText(), QStringLiteral("4660"));
    // The refusal describes the present state and is not a history: a good connection clears both
    // the serial and the port.
    QVERIFY(engine.refusedSerialNumberText().isEmpty());
    QVERIFY(engine.refusedPort().isEmpty());
    own.stopStream();
    engine.stop();
}

// A recording's device is its kind and serial together. After a loss, a device answering behind
// the same port name is taken up only when it shows both; any other is refused and reported, and
// none of its packets reaches the listener.
void tst_DeviceEngine::aRecordingsDeviceIsItsKindAndSerial_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("serial");
    QTest::addColumn<bool>("taken");
    QTest::newRow("same kind, other serial") << 5 << 7 << false;
    // The serial alone matches here, which would be enough if the kind were not compared as well.
    QTest::newRow("other kind, same serial") << 4 << 0x1234 << false;
    QTest::newRow("same kind, same serial") << 5 << 0x1234 << true;
}

void tst_DeviceEngine::aRecordingsDeviceIsItsKindAndSerial()
{
    QFETCH(int, kind);
    QFETCH(int, serial);
    QFETCH(bool, taken);
    DeviceBehindALink device(onePathTiming());
    connectFirst(device);
    if (QTest::currentTestFailed())
        return;
    RecordingLogSink& log = device.log;
    RecordingListener& listener = device.listener;
    DeviceEngine& engine = device.engine;
    const QString& link = device.link;
    FrameGenerator* first = device.first.get();
    // Read while the device is connected: this is the identity that the session is then held to.
    const DeviceEngine::DeviceIdentity own = engine.connectedDevice();
    QCOMPARE(own.kind, 5);
    QCOMPARE(own.serialNumberText, QStringLiteral("4660"));
    engine.setSessionDevice(own);
    QCOMPARE(engine.sessionDevice().kind, 5);
    const int before = listener.count();

    first->hangUp();
    QVERIFY(waitFor([&] { return !engine.isConnected(); }));
    FrameGenerator other;
    QVERIFY(device.relink(other));
    FrameGenerator::Stream stream;
    stream.kind = std::uint8_t(kind);
    stream.serial = std::uint16_t(serial);
    other.startStream(stream);
    if (taken) {
        QVERIFY(waitFor([&] { return engine.isConnected() && listener.count() > before; }, 30000));
        QVERIFY(engine.refusedSerialNumberText().isEmpty());
        // -1 stands for no refused device.
        QCOMPARE(engine.refusedDeviceKind(), -1);
    } else {
        QVERIFY(waitFor([&] { return log.count(QStringLiteral("Another device answered, COM port - %1, time - <ts>").arg(link)) >= 1; },
                        30000));
        QCOMPARE(engine.refusedSerialNumberText(), QString::number(serial));
        QCOMPARE(engine.refusedDeviceKind(), kind);
        QCOMPARE(engine.refusedPort(), link);
        // Three more attempts after the refusal was seen, so the device was turned away repeatedly
        // and not just once.
        const int attempts = engine.connectionAttempts();
        QVERIFY(waitFor([&] { return engine.connectionAttempts() >= attempts + 3; }, 30000));
        QVERIFY(!engine.isConnected());
        QCOMPARE(listener.count(), before);
    }
    other.stopStream();
    engine.stop();
    // The first device is of kind 5, so a kind 4 packet could only come from the refused one.
    for (const RecordingListener::Delivery& d : listener.deliveries())
        QVERIFY2(!d.kind4, "a packet of the other kind reached the listener");
    // Neither the refusal nor the stop changes the remembered identity.
    QCOMPARE(engine.connectedDevice().kind, 5);
    QCOMPARE(engine.connectedDevice().serialNumberText, QStringLiteral("4660"));
}

// A device lost because its port went away (the simulator ended, the adapter was pulled) comes
// back on the same path. Each round of attempts begins with that port; a port that does not open
// is never settled on; the other ports follow only while it is missing, and any wait among them
// (a settle, a first-packet wait, the pause between rounds) ends as soon as the port is back, so
// that the device is taken up after one settle of its own. The steps are recorded through the
// engine's seam; where the return lands is chosen by the step that makes it.
void tst_DeviceEngine::aLostDeviceIsTakenUpOnItsOwnPortAtOnce_data()
{
    QTest::addColumn<QString>("returnAt");
    QTest::newRow("back while another port settles") << "settle";
    QTest::newRow("back while another port waits for a frame") << "wait";
    QTest::newRow("back in the pause between rounds") << "pause";
}

void tst_DeviceEngine::aLostDeviceIsTakenUpOnItsOwnPortAtOnce()
{
    QFETCH(QString, returnAt);
    const bool withChatter = returnAt != QLatin1String("pause");
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("ttyOWN"));
    // A second port that cannot be opened, because nothing is ever made at this path. In the pause
    // row it is the one other port listed, so the round soon reaches its pause.
    const QString missing = dir.filePath(QStringLiteral("ttyS0"));
    auto first = std::make_unique<FrameGenerator>();
    QVERIFY(QFile::link(first->devicePath(), own));
    // A port that opens and carries bytes but never a frame: it holds an attempt for its whole
    // first-packet wait.
    FrameGenerator chatterPort;
    const QString chatterPath = chatterPort.devicePath();
    std::atomic<bool> chatting{true};
    std::thread chatter([&] {
        while (chatting) {
            chatterPort.write(QByteArray(8, 'A'));
            QThread::msleep(10);
        }
    });
    FrameGenerator second;

    std::mutex stepsMutex;
    QStringList steps;
    bool lost = false;
    bool returned = false;
    // inputDropped is called without a port, so the port of the last recorded step tells whose
    // input it was.
    QString lastPort;
    const auto name = [&](const QString& port) {
        return port == own ? QStringLiteral("own")
            : port == missing ? QStringLiteral("missing")
            : port == chatterPath ? QStringLiteral("chatter") : port;
    };
    // Called with stepsMutex held: the device comes back on its own path.
    const auto comeBack = [&] {
        // Set first, so that the steps which follow cannot bring the device back a second time.
        // The caller is a step of the engine, which is held here until the new link and stream are
        // in place.
        returned = true;
        QFile::remove(own);
        QFile::link(second.devicePath(), own);
        second.startStream(FrameGenerator::Stream());
        steps << QStringLiteral("returned");
    };
    DeviceEngine::Timing timing = fastTimingDeviceEngine();
    // Any pause, and any first-packet wait on the chattering port, outlasts the test unless the
    // return cuts it short.
    timing.minAttemptIntervalMs = kLongWaitMs;
    timing.firstPacketWaitMs = kLongWaitMs;
    timing.portLister = [&](QStringList& ports) {
        // The own port is in the list too, but the expected steps name it once per round: it comes
        // first and is not tried again among the others.
        ports = withChatter ? QStringList{missing, chatterPath, own} : QStringList{missing};
        return true;
    };
    timing.attemptStep = [&](DeviceEngine::AttemptStep step, const QString& port) {
        // The steps are written on the engine's thread and read on the test's. The mutex is not
        // recursive, so comeBack relies on this lock and takes none itself.
        std::lock_guard<std::mutex> lock(stepsMutex);
        if (!lost)
            return;
        // Indexed by the numeric value of the step, so the texts have to stay in the order of the
        // AttemptStep enumerators.
        static const char* const names[] = {"opened", "not opened", "settling", "connected", "pausing"};
        steps << QStringLiteral("%1 %2").arg(QLatin1String(names[int(step)]), name(port));
        lastPort = port;
        if (returned)
            return;
        if ((returnAt == QLatin1String("settle") && step == DeviceEngine::AttemptStep::Settling && port == chatterPath)
            || (returnAt == QLatin1String("pause") && step == DeviceEngine::AttemptStep::Pausing))
            comeBack();
    };
    timing.inputDropped = [&] {
        ++g_inputDrops;
        std::lock_guard<std::mutex> lock(stepsMutex);
        if (!lost)
            return;
        steps << QStringLiteral("input dropped");
        // The input is dropped after the settle, so a return at this point meets the engine as it
        // goes on to wait for the chattering port's first frame.
        if (!returned && returnAt == QLatin1String("wait") && lastPort == chatterPath)
            comeBack();
    };
    RecordingLogSink log;
    RecordingListener listener;
    DeviceEngine engine(serialDeviceEngine(own), &log, timing);
    engine.setListener(&listener);
    first->startStream(FrameGenerator::Stream());
    QVERIFY(waitFor([&] { return listener.count() >= 2; }));
    engine.setSessionDevice(engine.connectedDevice());

    {
        std::lock_guard<std::mutex> lock(stepsMutex);
        // Recording starts before the device is hung up, so the list holds the whole round after
        // the loss and nothing of the first connection.
        lost = true;
        steps << QStringLiteral("lost");
    }
    first->stopStream();
    first->hangUp();
    QVERIFY(waitFor([&] { return !engine.isConnected(); }));
    const int before = listener.count();
    // Kept in a variable because the chatter thread has to be joined before any check may return.
    const bool back = waitFor([&] { return engine.isConnected() && listener.count() > before; }, 30000);
    engine.stop();
    second.stopStream();
    chatting = false;
    chatter.join();
    QStringList seen;
    {
        std::lock_guard<std::mutex> lock(stepsMutex);
        seen = steps;
    }
    QVERIFY2(back, qPrintable(seen.join(QLatin1String("; "))));

    // The round after the loss: the own port, then the others in the engine's (sorted) order up
    // to the one the return cut short; then the own port, settled on once, and taken up.
    QStringList expected{QStringLiteral("lost"), QStringLiteral("not opened own")};
    QStringList others = withChatter ? QStringList{missing, chatterPath} : QStringList{missing};
    // Sorted as the engine does it, since the paths differ between machines. Were the chattering
    // port under /dev and the missing one under /tmp, the chattering one would come first, and the
    // missing one would not be reached before the return.
    others.sort(Qt::CaseSensitive);
    for (const QString& port : qAsConst(others)) {
        if (port == missing) {
            expected << QStringLiteral("not opened missing");
            continue;
        }
        expected << QStringLiteral("opened chatter") << QStringLiteral("settling chatter");
        // With "settle" the return cuts the settle short, before any input is dropped; with "wait"
        // the drop on the chattering port has already taken place.
        if (returnAt == QLatin1String("wait"))
            expected << QStringLiteral("input dropped");
        break;
    }
    if (returnAt == QLatin1String("pause"))
        expected << QStringLiteral("pausing own");
    expected << QStringLiteral("returned") << QStringLiteral("opened own") << QStringLiteral("settling own")
             << QStringLiteral("input dropped") << QStringLiteral("connected own");
    QCOMPARE(seen.join(QLatin1String("; ")), expected.join(QLatin1String("; ")));
    QCOMPARE(engine.connectedPort(), own);
    // A port cut short learnt nothing: it is not logged as failed.
    QCOMPARE(log.count(QStringLiteral("Device isn't connected, COM port - %1, time - <ts>").arg(chatterPath)), 0);
    // One line for the first connection and one for the return, both under the same path.
    QCOMPARE(log.count(QStringLiteral("Device is connected, COM port - %1, serial - 4660, time - <ts>").arg(own)), 2);
}

// No GUI application object is needed. The include after this line is, because a class with
// Q_OBJECT defined in a .cpp file needs its moc output compiled in the same unit.
QTEST_GUILESS_MAIN(tst_DeviceEngine)
#include "tst_DeviceEngine.moc"
