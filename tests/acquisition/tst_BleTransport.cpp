/*
 * Drives the transport's polling functions against a fake adapter, so no radio is needed. The
 * fake's watcher, characteristics and gates play the platform's part, and the results come back
 * through the poll calls and the error text. The transport is process-wide state, so each test
 * starts on a fresh one. Checks that a call did not block compare the elapsed time with kPromptMs.
 */
#include "BleTestSupport.h"

#include <QtTest>

#include <future>

// Qt Test runs the private slots in the order they are declared, with init() before each one. The
// first slot depends on that order, because a later scan start sets the error text.
class tst_BleTransport : public QObject {
    Q_OBJECT

private slots:
    // Runs first: the error text of a transport that has done nothing.
    void errorTextIsEmptyBeforeAnyOperation();
    void init();
    void pollDeviceDuringAndAfterAScan();
    void blockingPollAfterTheScanEndsDoesNotWait();
    void blockingPollsReturnWhenTheTransportQuits();
    void afterQuitPollDataReturnsAtOnceUntilReset();
    void clearDataQueue();
    void pollDataForWaitsAtMostItsTime();
    void pollDataForWakesOnANotification();
    void errorTextIsOkAfterASuccessfulScanStart();
    void getErrorCutsLongTexts();
    void textHelpers();
};

namespace {

// Makes the address known to the fake and subscribes to its data characteristic, so that a later
// notify() reaches the data queue. A failing QVERIFY returns from this helper only; the calling
// test carries on, already marked as failed.
void subscribeDataDevice(FakeBleAdapter& fake, std::uint64_t address)
{
    fake.addDevice(address);
    // The id is the address as twelve upper-case hex digits, padded with zeros: 0xB2 becomes
    // "0000000000B2".
    const std::u16string id = u16(QString::asprintf("%012llX", static_cast<unsigned long long>(address)));
    QVERIFY(SubscribeCharacteristic(id.c_str(), BleTransport::serviceUuid, BleTransport::characteristicUuid, true));
}

}

void tst_BleTransport::errorTextIsEmptyBeforeAnyOperation()
{
    QCOMPARE(transportError(), QString());
}

void tst_BleTransport::init()
{
    freshTransport();
}

// PollDevice answers 0 while the scan runs with nothing queued, 1 with a record and 2 once the
// scan has ended and the queue is drained. Stopping keeps records already queued, so the polls
// afterwards give 1, 1, 2, 2.
void tst_BleTransport::pollDeviceDuringAndAfterAScan()
{
    auto fake = freshTransport();
    StartDeviceScan();
    BleDeviceUpdate update{};
    QCOMPARE(PollDevice(&update, false), 0);
    fake->lastWatcher()->advertise(QStringLiteral("Tarnovelle-1"), 0x1, -40);
    fake->lastWatcher()->advertise(QStringLiteral("Tarnovelle-2"), 0x2, -41);
    StopDeviceScan();
    QCOMPARE(PollDevice(&update, false), 1);
    QCOMPARE(BleTransport::text(update.name), QStringLiteral("Tarnovelle-1"));
    QCOMPARE(PollDevice(&update, false), 1);
    QCOMPARE(BleTransport::text(update.name), QStringLiteral("Tarnovelle-2"));
    QCOMPARE(PollDevice(&update, false), 2);
    QCOMPARE(PollDevice(&update, false), 2);
}

void tst_BleTransport::blockingPollAfterTheScanEndsDoesNotWait()
{
    freshTransport();
    StartDeviceScan();
    StopDeviceScan();
    QElapsedTimer timer;
    timer.start();
    BleDeviceUpdate update{};
    QCOMPARE(PollDevice(&update, true), 2);
    QVERIFY(timer.elapsed() < kPromptMs); // a blocking poll that waited would wait for ever
}

void tst_BleTransport::blockingPollsReturnWhenTheTransportQuits()
{
    auto fake = freshTransport();
    // Unfinished scans with empty queues: a device scan running, and service and characteristic
    // scans held inside the platform.
    StartDeviceScan();
    auto device = fake->addDevice(0xA1);
    // The gate holds the lookup, so neither scan can finish by itself and give the 2 that must
    // come from Quit().
    device->lookupGate = std::make_shared<Gate>();
    const std::u16string id = u16(QStringLiteral("0000000000A1"));
    ScanServices(id.c_str());
    ScanCharacteristics(id.c_str(), BleTransport::serviceUuid);
    // Without this wait Quit() could come before a lookup has reached the gate.
    QVERIFY(waitFor([&] { return device->lookupGate->waiting(); }));

    // Each poll blocks on a thread of its own. Destroying a future from std::async waits for its
    // thread, so the test cannot end while a poll is still blocked.
    auto devicePoll = std::async(std::launch::async, [] {
        BleDeviceUpdate u{};
        return PollDevice(&u, true);
    });
    auto servicePoll = std::async(std::launch::async, [] {
        BleServiceRecord r{};
        return PollService(&r, true);
    });
    auto characteristicPoll = std::async(std::launch::async, [] {
        BleCharacteristicRecord r{};
        return PollCharacteristic(&r, true);
    });
    auto dataPoll = std::async(std::launch::async, [] {
        BleDataRecord r{};
        return PollData(&r, true);
    });
    // Gives the polls time to reach their wait; the zero-length waits below then show that they
    // are blocked and have not returned early.
    QThread::msleep(150);
    QVERIFY(devicePoll.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout);
    QVERIFY(dataPoll.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout);
    Quit();
    QVERIFY(devicePoll.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready);
    QVERIFY(servicePoll.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready);
    QVERIFY(characteristicPoll.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready);
    QVERIFY(dataPoll.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready);
    QCOMPARE(devicePoll.get(), 2);
    QCOMPARE(servicePoll.get(), 2);
    QCOMPARE(characteristicPoll.get(), 2);
    QCOMPARE(dataPoll.get(), false);
    // Opened only after the results are checked, because an open gate would let the scans finish
    // without Quit().
    device->lookupGate->open();
}

void tst_BleTransport::afterQuitPollDataReturnsAtOnceUntilReset()
{
    auto fake = freshTransport();
    subscribeDataDevice(*fake, 0xB2);
    Quit();
    QElapsedTimer timer;
    timer.start();
    BleDataRecord record{};
    QCOMPARE(PollData(&record, true), false);
    QVERIFY(timer.elapsed() < kPromptMs); // a blocking poll that waited would wait for ever

    // The reset ends the quit state: the next blocking poll is still waiting after 200 ms and
    // returns only for the notification.
    ResetDevice(nullptr);
    auto poll = std::async(std::launch::async, [] {
        BleDataRecord r{};
        return PollData(&r, true) ? bytesOf(r) : QByteArray("none");
    });
    QVERIFY(poll.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout);
    subscribeDataDevice(*fake, 0xB3);
    fake->dataCharacteristic(0xB3)->notify(QByteArray("abc"));
    QVERIFY(poll.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready);
    QCOMPARE(poll.get(), QByteArray("abc"));
}

// Clearing an empty queue does nothing, and clearing a filled one drops its records but keeps the
// subscription, so "three" still arrives.
void tst_BleTransport::clearDataQueue()
{
    auto fake = freshTransport();
    ClearDataQueue();
    BleDataRecord record{};
    QCOMPARE(PollData(&record, false), false);
    subscribeDataDevice(*fake, 0xC3);
    fake->dataCharacteristic(0xC3)->notify(QByteArray("one"));
    fake->dataCharacteristic(0xC3)->notify(QByteArray("two"));
    ClearDataQueue();
    QCOMPARE(PollData(&record, false), false);
    fake->dataCharacteristic(0xC3)->notify(QByteArray("three"));
    QCOMPARE(PollData(&record, false), true);
    QCOMPARE(bytesOf(record), QByteArray("three"));
}

void tst_BleTransport::pollDataForWaitsAtMostItsTime()
{
    freshTransport();
    QElapsedTimer timer;
    timer.start();
    BleDataRecord record{};
    // The lower bound below is 110 rather than 120 to allow for timer granularity.
    QCOMPARE(PollDataFor(&record, 120), false);
    const qint64 elapsed = timer.elapsed();
    // Nothing is sent: a poll that overran its time would wait for ever.
    QVERIFY2(elapsed >= 110 && elapsed < kPromptMs, QByteArray::number(elapsed));

    // Unlike a blocking PollData, PollDataFor still waits out its time after Quit().
    Quit();
    timer.restart();
    QCOMPARE(PollDataFor(&record, 120), false);
    QVERIFY(timer.elapsed() >= 110);
    ResetDevice(nullptr);
}

void tst_BleTransport::pollDataForWakesOnANotification()
{
    auto fake = freshTransport();
    subscribeDataDevice(*fake, 0xD4);
    auto characteristic = fake->dataCharacteristic(0xD4);
    std::thread producer([characteristic] {
        QThread::msleep(40);
        characteristic->notify(QByteArray("late"));
    });
    QElapsedTimer timer;
    timer.start();
    BleDataRecord record{};
    const bool got = PollDataFor(&record, kLongWaitMs);
    const qint64 elapsed = timer.elapsed();
    // Joined before the first check, because a failing check returns and destroying a joinable
    // std::thread ends the process.
    producer.join();
    QVERIFY(got);
    QCOMPARE(bytesOf(record), QByteArray("late"));
    QVERIFY2(elapsed < kPromptMs, QByteArray::number(elapsed));
}

void tst_BleTransport::errorTextIsOkAfterASuccessfulScanStart()
{
    freshTransport();
    StartDeviceScan();
    QCOMPARE(transportError(), QStringLiteral("Ok"));
    StopDeviceScan();
}

void tst_BleTransport::getErrorCutsLongTexts()
{
    auto fake = freshTransport();
    // A platform message far longer than the error buffer.
    struct LongFailure : FakeBleAdapter {
        std::shared_ptr<Watcher> createWatcher() override
        {
            throw BlePlatformError{0x1, QString(3000, QLatin1Char('x'))};
        }
    };
    BleTransport::setPlatform(std::make_shared<LongFailure>());
    StartDeviceScan();
    // The 3000 characters are cut to 2047, which leaves one unit of a 2048-unit buffer for the
    // terminator.
    QCOMPARE(BleTransport::errorText().size(), 2047);
    char16_t buffer[1024];
    // A non-zero mark in the last slot, so that the zero found there later must have been written
    // by GetError.
    buffer[1023] = 0x1234;
    GetError(buffer);
    QCOMPARE(buffer[1023], char16_t(0));
    QCOMPARE(QString::fromUtf16(buffer).size(), 1023);
    QVERIFY(QString::fromUtf16(buffer).contains(QStringLiteral(" StartDeviceScan catch: xxx")));
}

void tst_BleTransport::textHelpers()
{
    char16_t small[4];
    // The size counts the terminator: four units hold "abc" and the closing zero.
    BleTransport::copyText(small, 4, QStringLiteral("abcdef"));
    QCOMPARE(QString::fromUtf16(small), QStringLiteral("abc"));
    QCOMPARE(BleTransport::text(nullptr), QString());
    QCOMPARE(BleTransport::text(u"x"), QStringLiteral("x"));
}

QTEST_GUILESS_MAIN(tst_BleTransport)
#include "tst_BleTransport.moc"
