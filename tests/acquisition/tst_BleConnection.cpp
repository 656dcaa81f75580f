/*
 * Exercises subscribing, holding, closing and resetting a device through the transport's flat
 * functions, with the fake platform on the other side. A typical test installs a fresh fake, adds
 * devices, subscribes, and then compares the fake's counters and handlers with what the transport
 * reports. The transport is reached through free functions and keeps its state between tests, so
 * each test has to begin from freshTransport(). Blocking calls run on a second thread wherever the
 * test has to act while they wait.
 */
#include "BleTestSupport.h"

#include "acquisition/BleTransportState.h"

#include <QRegularExpression>
#include <QtTest>

#include <future>

class tst_BleConnection : public QObject {
    Q_OBJECT

private slots:
    void init();
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once for
    // each row it added.
    void addresses_data();
    void addresses();
    void uuidTexts_data();
    void uuidTexts();
    void subscribeByAddress();
    void subscribeById();
    void indicationsArePreferred();
    void secondSubscriptionReusesHeldObjects();
    void anotherDeviceClosesTheHeldOne();
    void notificationsReachTheDataQueueInOrder();
    void longValueIsCutTo512Bytes();
    void notificationWhileQuittingIsDropped();
    void failures_data();
    void failures();
    void missingServiceIsTriedFiveTimes();
    void platformErrorDuringSubscribe();
    void resetWithAnotherIdentifierKeepsTheHeldDevice();
    void resetForTheHeldDeviceInAnotherCaseClosesIt();
    void resetWithoutIdentifierClosesEverything();
    void connectionState();
    void quitDuringABlockingSubscribe();
    void nonBlockingSubscribeGoesOnInTheBackground();
};

namespace {

const QString kServiceBleConnection = QStringLiteral("{0000ffa0-0000-1000-8000-00805f9b34fb}");
const QString kCharacteristicBleConnection = QStringLiteral("{0000ffa1-0000-1000-8000-00805f9b34fb}");

bool subscribe(const QString& id, const QString& service = kServiceBleConnection, const QString& characteristic = kCharacteristicBleConnection)
{
    // The UTF-16 temporaries live until the end of this full expression, so the pointers are valid
    // for the length of the call, which here is a blocking one.
    return SubscribeCharacteristic(u16(id).c_str(), u16(service).c_str(), u16(characteristic).c_str(), true);
}

QRegularExpression errorPatternBleConnection(const QString& file, const QString& tail)
{
    // The line number after the file name is matched as any digits, so moving code does not break
    // the tests. Names and messages are escaped because they contain dots, braces and brackets.
    // "BleConnection.cpp:120 Failed to connect to device." would match, for example.
    return QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(file) + QStringLiteral(":\\d+ ")
                              + QRegularExpression::escape(tail) + QLatin1Char('$'));
}

}

void tst_BleConnection::init()
{
    // Runs before each test function and each data row, so nothing held or queued by one reaches
    // the next. Tests that need the fake itself call freshTransport() again to get hold of it.
    freshTransport();
}

void tst_BleConnection::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isAddress");
    QTest::addColumn<quint64>("address");
    QTest::newRow("plain") << "A4C138F00B12" << true << quint64(0xA4C138F00B12ULL);
    QTest::newRow("colons") << "A4:C1:38:F0:0B:12" << true << quint64(0xA4C138F00B12ULL);
    QTest::newRow("lower case") << "a4c138f00b12" << true << quint64(0xA4C138F00B12ULL);
    // One digit below and one above the twelve that make an address; both must be turned down
    // rather than padded or cut.
    QTest::newRow("11 digits") << "A4C138F00B1" << false << quint64(0);
    QTest::newRow("13 digits") << "A4C138F00B123" << false << quint64(0);
    QTest::newRow("platform id") << "BluetoothLE#BluetoothLE00:11" << false << quint64(0);
}

void tst_BleConnection::addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, isAddress);
    QFETCH(quint64, address);
    const auto parsed = BleTransport::detail::parseBluetoothAddress(text);
    QCOMPARE(parsed.has_value(), isAddress);
    // The optional may be read only when it holds a value, so the address column does not matter
    // in the rows that expect none.
    if (isAddress)
        QCOMPARE(quint64(*parsed), address);
}

void tst_BleConnection::uuidTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("service") << kServiceBleConnection << kServiceBleConnection;
    QTest::newRow("capitals, no braces") << "0000FFA1-0000-1000-8000-00805F9B34FB" << kCharacteristicBleConnection;
    // A text that breaks off is still accepted, with zeros for the digits it lacks.
    QTest::newRow("missing trailing digits") << "{12345678-9abc" << "{12345678-9abc-0000-0000-000000000000}";
}

void tst_BleConnection::uuidTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    // Goes through parsing and back to text, so capitals and missing braces must both end in the
    // one lower-case form with braces.
    QCOMPARE(BleTransport::detail::uuidText(BleTransport::detail::parseUuid(text)), canonical);
}

void tst_BleConnection::subscribeByAddress()
{
    auto fake = freshTransport();
    fake->addDevice(0xA4C138F00B12ULL);
    // Written with colons, while the fake knows the device by number only; the subscription
    // succeeds only if the text was parsed as an address.
    QVERIFY(subscribe(QStringLiteral("A4:C1:38:F0:0B:12")));
    auto characteristic = fake->dataCharacteristic(0xA4C138F00B12ULL);
    QCOMPARE(characteristic->lastConfiguration.load(), int(BleAdapter::ConfigureNotify));
    QCOMPARE(characteristic->handlerCount(), 1);
    QCOMPARE(transportError(), QStringLiteral("Ok"));
}

void tst_BleConnection::subscribeById()
{
    auto fake = freshTransport();
    auto device = fake->addDeviceWithId(QStringLiteral("A4C138F00B1")); // 11 digits: an identifier
    // The fake keeps this device in its id map alone, so success shows that the look-up went by
    // identifier.
    QVERIFY(subscribe(QStringLiteral("A4C138F00B1")));
    QCOMPARE(device->serviceLookups.load(), 1);
}

void tst_BleConnection::indicationsArePreferred()
{
    auto fake = freshTransport();
    fake->addDevice(0x10, BleAdapter::PropertyNotify | BleAdapter::PropertyIndicate);
    QVERIFY(subscribe(QStringLiteral("000000000010")));
    // With both properties on offer a single configuration value is written, and it has to be the
    // one for indications.
    QCOMPARE(fake->dataCharacteristic(0x10)->lastConfiguration.load(), int(BleAdapter::ConfigureIndicate));
}

void tst_BleConnection::secondSubscriptionReusesHeldObjects()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(0x20);
    QVERIFY(subscribe(QStringLiteral("000000000020")));
    // The service is given in capitals this time: the held objects must be recognised whatever the
    // case of the UUID text.
    QVERIFY(subscribe(QStringLiteral("000000000020"), kServiceBleConnection.toUpper(), kCharacteristicBleConnection));
    auto characteristic = fake->dataCharacteristic(0x20);
    // Device and service are looked up once for two subscriptions, yet the configuration is
    // written both times. The handler must not pile up, or each value would be queued twice.
    QCOMPARE(fake->deviceLookups.load(), 1);
    QCOMPARE(device->serviceLookups.load(), 1);
    QCOMPARE(characteristic->configurationWrites.load(), 2);
    QCOMPARE(characteristic->handlerCount(), 1);
    characteristic->notify(QByteArray("x"));
    BleDataRecord record{};
    QVERIFY(PollData(&record, false));
    QVERIFY(!PollData(&record, false)); // one handler, one record
}

void tst_BleConnection::anotherDeviceClosesTheHeldOne()
{
    auto fake = freshTransport();
    auto first = fake->addDevice(0x30);
    auto second = fake->addDevice(0x31);
    QVERIFY(subscribe(QStringLiteral("000000000030")));
    QVERIFY(subscribe(QStringLiteral("000000000031")));
    // Subscribing to the second device has to release the first completely: device and service
    // closed once, handler removed, and no longer reported as connected.
    QCOMPARE(first->closeCalls.load(), 1);
    QCOMPARE(first->services.front()->closeCalls.load(), 1);
    QCOMPARE(fake->dataCharacteristic(0x30)->handlerCount(), 0);
    QCOMPARE(second->closeCalls.load(), 0);
    QCOMPARE(fake->dataCharacteristic(0x31)->handlerCount(), 1);
    QVERIFY(!IsDeviceConnected(u16(QStringLiteral("000000000030")).c_str()));
    QVERIFY(IsDeviceConnected(u16(QStringLiteral("000000000031")).c_str()));
}

void tst_BleConnection::notificationsReachTheDataQueueInOrder()
{
    auto fake = freshTransport();
    fake->addDevice(0x40);
    // Removing the space leaves the twelve digits "000000000040".
    QVERIFY(subscribe(QStringLiteral("0000000000 40").remove(QLatin1Char(' '))));
    auto characteristic = fake->dataCharacteristic(0x40);
    characteristic->notify(QByteArray("first"));
    // Differs from the first value in length and content, so a swapped order or a stale size would
    // show.
    characteristic->notify(QByteArray(40, 'z'));
    BleDataRecord record{};
    QVERIFY(PollData(&record, false));
    QCOMPARE(bytesOf(record), QByteArray("first"));
    QCOMPARE(BleTransport::text(record.deviceId), QStringLiteral("000000000040"));
    QCOMPARE(BleTransport::text(record.serviceUuid), kServiceBleConnection);
    QCOMPARE(BleTransport::text(record.characteristicUuid), kCharacteristicBleConnection);
    QVERIFY(PollData(&record, false));
    QCOMPARE(bytesOf(record), QByteArray(40, 'z'));
    QVERIFY(!PollData(&record, false));
}

void tst_BleConnection::longValueIsCutTo512Bytes()
{
    auto fake = freshTransport();
    fake->addDevice(0x41);
    QVERIFY(subscribe(QStringLiteral("000000000041")));
    QByteArray value(600, 'a');
    // Index 511 is the last byte that fits into 512. Putting a different letter there shows a cut
    // that comes one byte too early.
    value[511] = 'b';
    fake->dataCharacteristic(0x41)->notify(value);
    BleDataRecord record{};
    QVERIFY(PollData(&record, false));
    QCOMPARE(int(record.size), 512);
    QCOMPARE(bytesOf(record), value.left(512));
}

void tst_BleConnection::notificationWhileQuittingIsDropped()
{
    auto fake = freshTransport();
    fake->addDevice(0x42);
    QVERIFY(subscribe(QStringLiteral("000000000042")));
    auto characteristic = fake->dataCharacteristic(0x42);
    Quit();
    // A notification already on its way when the transport quits.
    BleTransport::detail::characteristicValueChanged(*characteristic, QByteArray("late"));
    ResetDevice(u"someone-else");
    BleDataRecord record{};
    QVERIFY(!PollData(&record, false));
}

void tst_BleConnection::failures_data()
{
    QTest::addColumn<int>("properties");
    QTest::addColumn<int>("configurationStatus");
    QTest::addColumn<bool>("device");
    QTest::addColumn<QString>("message");
    QTest::newRow("no device") << int(BleAdapter::PropertyNotify) << 0 << false << "Failed to connect to device.";
    QTest::newRow("neither notify nor indicate")
        << 2 << 0 << true << QStringLiteral("Characteristic %1 does not support notifications.").arg(kCharacteristicBleConnection);
    // The status set on the fake must come back in the message, which shows that the platform's
    // answer is passed on.
    QTest::newRow("descriptor refused") << int(BleAdapter::PropertyNotify) << 3 << true
                                        << QStringLiteral("Error subscribing to characteristic with uuid %1 and status 3")
                                               .arg(kCharacteristicBleConnection);
}

void tst_BleConnection::failures()
{
    QFETCH(int, properties);
    QFETCH(int, configurationStatus);
    QFETCH(bool, device);
    QFETCH(QString, message);
    auto fake = freshTransport();
    if (device) {
        fake->addDevice(0x50, properties);
        // Only possible with a device: for the "no device" row dataCharacteristic() would return
        // null.
        fake->dataCharacteristic(0x50)->configurationStatus = configurationStatus;
    }
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!subscribe(QStringLiteral("000000000050")));
    QVERIFY(timer.elapsed() < kPromptMs); // a failure is not waited for
    QVERIFY2(errorPatternBleConnection(QStringLiteral("BleConnection.cpp"), message).match(transportError()).hasMatch(),
             qPrintable(transportError()));
    // A failed subscription must not leave a handler behind on the characteristic, whether it was
    // never added or taken off again.
    if (device)
        QCOMPARE(fake->dataCharacteristic(0x50)->handlerCount(), 0);
}

void tst_BleConnection::missingServiceIsTriedFiveTimes()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(0x60);
    // Far more than the attempts expected, so each look-up in this part fails.
    device->failServiceLookups = 100;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!subscribe(QStringLiteral("000000000060")));
    // Five attempts with 50 ms each make 250 ms; the 10 ms taken off allow for timer rounding, so
    // at least 240 ms must pass.
    QVERIFY(timer.elapsed() >= 5 * 50 - 10);
    QCOMPARE(device->serviceLookups.load(), 5);
    QVERIFY2(errorPatternBleConnection(QStringLiteral("BleConnection.cpp"), QStringLiteral("Failed retrieving service %1.").arg(kServiceBleConnection))
                 .match(transportError())
                 .hasMatch(),
             qPrintable(transportError()));
    QCOMPARE(device->closeCalls.load(), 0); // the device stays held

    // Found on the fourth attempt.
    auto second = fake->addDevice(0x61);
    // Look-ups 1 to 3 answer Unreachable and the fourth finds the service, which is still within
    // the five attempts.
    second->failServiceLookups = 3;
    QVERIFY(subscribe(QStringLiteral("000000000061")));
    QCOMPARE(second->serviceLookups.load(), 4);

    // A service without the characteristic: five characteristic look-ups.
    auto third = fake->addDevice(0x62);
    // The service is still found, but its characteristic look-up now answers Success with an empty
    // list, so an empty result has to be retried like a failed one.
    third->services.front()->characteristics.clear();
    QVERIFY(!subscribe(QStringLiteral("000000000062")));
    QCOMPARE(third->services.front()->characteristicLookups.load(), 5);
    QVERIFY(errorPatternBleConnection(QStringLiteral("BleConnection.cpp"), QStringLiteral("Failed retrieving characteristic %1.").arg(kCharacteristicBleConnection))
                .match(transportError())
                .hasMatch());
}

void tst_BleConnection::platformErrorDuringSubscribe()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(0x70);
    // The fake throws this from the service look-up. The transport must catch it and report its
    // text together with the code as eight lower-case hex digits.
    device->serviceError = BlePlatformError{0x8007048Fu, QStringLiteral("The device is not connected.")};
    QVERIFY(!subscribe(QStringLiteral("000000000070")));
    QVERIFY2(errorPatternBleConnection(QStringLiteral("BleConnection.cpp"),
                          QStringLiteral("SubscribeCharacteristicAsync catch: The device is not connected. [HRESULT: 0x8007048f]"))
                 .match(transportError())
                 .hasMatch(),
             qPrintable(transportError()));
}

void tst_BleConnection::resetWithAnotherIdentifierKeepsTheHeldDevice()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(0x80);
    QVERIFY(subscribe(QStringLiteral("000000000080")));
    // Queued before the reset so that the poll further down can show that the queue was emptied
    // although the device stayed held.
    fake->dataCharacteristic(0x80)->notify(QByteArray("queued"));
    ResetDevice(u"000000000081");
    QCOMPARE(device->closeCalls.load(), 0);
    QVERIFY(IsDeviceConnected(u"000000000080"));
    BleDataRecord record{};
    QVERIFY(!PollData(&record, false));
    BleServiceRecord service{};
    QCOMPARE(PollService(&service, true), 2); // the service scan is marked finished

    // Reset clears the quitting state: a blocking poll waits again.
    Quit();
    ResetDevice(u"000000000081");
    // Polled on another thread because the call is expected to block; the test thread stays free
    // to end it with Quit().
    auto poll = std::async(std::launch::async, [] {
        BleDataRecord r{};
        return PollData(&r, true);
    });
    // No answer within 150 ms is taken as waiting. If the reset had left the quitting state on,
    // the poll would have returned at once.
    QVERIFY(poll.wait_for(std::chrono::milliseconds(150)) == std::future_status::timeout);
    Quit();
    QVERIFY(poll.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready);
    QCOMPARE(poll.get(), false);
}

void tst_BleConnection::resetForTheHeldDeviceInAnotherCaseClosesIt()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(0xAB);
    QVERIFY(subscribe(QStringLiteral("0000000000AB")));
    // The device was subscribed in capitals; if the comparison minded the case, this would count
    // as another identifier and keep it open.
    ResetDevice(u"0000000000ab");
    QCOMPARE(device->closeCalls.load(), 1);
    QVERIFY(!IsDeviceConnected(u"0000000000AB"));
}

void tst_BleConnection::resetWithoutIdentifierClosesEverything()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(0x90);
    QVERIFY(subscribe(QStringLiteral("000000000090")));
    // An empty identifier means no particular device, so whatever is held is closed and its
    // handler removed.
    ResetDevice(u"");
    QCOMPARE(device->closeCalls.load(), 1);
    QCOMPARE(fake->dataCharacteristic(0x90)->handlerCount(), 0);
    CloseDevice(nullptr);
    QCOMPARE(device->closeCalls.load(), 1); // nothing held any more
}

void tst_BleConnection::connectionState()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(0xABCDEF012345ULL);
    // The fake's own flag is already true here; a device counts as connected only once the
    // transport holds it.
    QVERIFY(!IsDeviceConnected(u"ABCDEF012345"));
    QVERIFY(subscribe(QStringLiteral("ABCDEF012345")));
    QVERIFY(IsDeviceConnected(u"abcdef012345"));
    QVERIFY(!IsDeviceConnected(u"ABCDEF012346"));
    QVERIFY(!IsDeviceConnected(nullptr));
    // Still held, but the platform reports the link as down, and that has to be enough for false.
    device->connected = false;
    QVERIFY(!IsDeviceConnected(u"ABCDEF012345"));
    // Switched back on so that the last check can fail only through closing, not through this
    // flag.
    device->connected = true;
    CloseDevice(u"ABCDEF012345");
    QVERIFY(!IsDeviceConnected(u"ABCDEF012345"));
}

void tst_BleConnection::quitDuringABlockingSubscribe()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(0xA0);
    // Set before the second thread starts, since the look-up reads this pointer without a lock.
    device->lookupGate = std::make_shared<Gate>();
    auto result = std::async(std::launch::async, [] { return subscribe(QStringLiteral("0000000000A0")); });
    // Quitting must come while the look-up is held in the gate; without this wait Quit() could run
    // before the subscription had begun.
    QVERIFY(waitFor([&] { return device->lookupGate->waiting(); }));
    QVERIFY(result.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout);
    Quit();
    // The gate is still closed at this point, so the blocked caller has to be let go by Quit()
    // alone.
    QVERIFY(result.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready);
    QCOMPARE(result.get(), false);
    // The operation finishes later on its own thread; its notifications are dropped while quitting.
    device->lookupGate->open();
    // The handler appears even though the caller has already got false: the operation behind it
    // was not cancelled, only no longer waited for.
    QVERIFY(waitFor([&] { return fake->dataCharacteristic(0xA0)->handlerCount() == 1; }));
    fake->dataCharacteristic(0xA0)->notify(QByteArray("dropped"));
    BleDataRecord record{};
    QVERIFY(!PollData(&record, false));
}

void tst_BleConnection::nonBlockingSubscribeGoesOnInTheBackground()
{
    auto fake = freshTransport();
    fake->addDevice(0xB0);
    // False means here that the call did not wait for the result, not that subscribing failed; the
    // handler turning up afterwards is the proof of success.
    QVERIFY(!SubscribeCharacteristic(u"0000000000B0", BleTransport::serviceUuid, BleTransport::characteristicUuid, false));
    QVERIFY(waitFor([&] { return fake->dataCharacteristic(0xB0)->handlerCount() == 1; }));
}

// Makes a main() with a core application only, so no display is needed. The moc file has to be
// included because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_BleConnection)
#include "tst_BleConnection.moc"
