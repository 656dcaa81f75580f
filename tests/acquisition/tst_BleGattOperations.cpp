/*
 * Exercises the GATT half of the transport against a fake adapter: service and characteristic
 * scans, writes and reads, pairing, and the list of known device informations. A test takes a
 * fresh fake from freshTransport(), adds devices by number, and then names them to the transport
 * by the same number as twelve hex digits, so 0x11 becomes "000000000011". A scan is started by
 * one call and drained by polling, where 1 means a record was filled in and 2 means the scan has
 * finished. Pairing tests register a fake device information first, because pairing looks the
 * device up in that list.
 */
#include "BleTestSupport.h"

#include "acquisition/BleTransportState.h"

#include <QRegularExpression>
#include <QtTest>

#include <cstring>

// Qt Test runs the private slots in declared order and pairs a test with its table by the suffix
// _data. Renaming one of the two without the other leaves QFETCH with no column to read.
class tst_BleGattOperations : public QObject {
    Q_OBJECT

private slots:
    void init();
    void serviceScanYieldsTheDataService();
    void characteristicScanYieldsTheDataCharacteristic();
    void characteristicScanWithoutTheCharacteristicFinishesEmpty();
    void staleScanResultIsDropped_data();
    void staleScanResultIsDropped();
    void writeOfAnEmptyValue();
    void nonBlockingWriteGoesOnInTheBackground();
    void failedWriteAndRead_data();
    void failedWriteAndRead();
    void readLeavesTheCallersRecordUnchanged();
    void pairingWithoutKnownDeviceFailsAtOnce();
    void alreadyPairedDeviceNeedsNoPairing();
    void pairingIsRefusedWithoutConfirmation();
    void pairingAsksTheConfirmation_data();
    void pairingAsksTheConfirmation();
    void retrievingByIdentifierCanPairFirst();
    void pairingStatusNames_data();
    void pairingStatusNames();
    void deviceInformationList();
};

namespace {

// Compared as text with the uuid in a polled record, so the braces and the lower-case digits are
// part of the expectation.
const QString kServiceBleGattOperations = QStringLiteral("{0000ffa0-0000-1000-8000-00805f9b34fb}");
const QString kCharacteristicBleGattOperations = QStringLiteral("{0000ffa1-0000-1000-8000-00805f9b34fb}");

// Builds the record that both SendData and ReadData take. The copy has no bound of its own: bytes
// must fit into record.data, and its length into the 16 bits of size.
BleDataRecord valueRecord(const QString& id, const QByteArray& bytes)
{
    BleDataRecord record{};
    BleTransport::copyText(record.deviceId, 256, id);
    BleTransport::copyText(record.serviceUuid, 256, kServiceBleGattOperations);
    BleTransport::copyText(record.characteristicUuid, 256, kCharacteristicBleGattOperations);
    std::memcpy(record.data, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    record.size = static_cast<std::uint16_t>(bytes.size());
    return record;
}

// Compares the whole current error text but leaves the source line number open, so edits that move
// the reporting line don't break the tests. The tail is escaped because uuids and "[2]" contain
// characters with a meaning in a pattern.
bool matches(const QString& tail)
{
    const QRegularExpression pattern(QStringLiteral("^BleGattOperations\\.cpp:\\d+ ") + QRegularExpression::escape(tail)
                                     + QLatin1Char('$'));
    return pattern.match(transportError()).hasMatch();
}

}

// Qt Test calls this before every test function and before every row of a table, so no row
// inherits state from the one before. Tests that need the fake itself call freshTransport() again
// to get hold of it.
void tst_BleGattOperations::init()
{
    freshTransport();
}

void tst_BleGattOperations::serviceScanYieldsTheDataService()
{
    auto fake = freshTransport();
    fake->addDevice(0x11);
    ScanServices(u"000000000011");
    BleServiceRecord record{};
    QCOMPARE(PollService(&record, true), 1);
    QCOMPARE(BleTransport::text(record.uuid), kServiceBleGattOperations);
    // A second blocking poll must report the end, which shows that exactly one service was
    // delivered.
    QCOMPARE(PollService(&record, true), 2);
}

void tst_BleGattOperations::characteristicScanYieldsTheDataCharacteristic()
{
    auto fake = freshTransport();
    fake->addDevice(0x12);
    ScanCharacteristics(u"000000000012", BleTransport::serviceUuid);
    BleCharacteristicRecord record{};
    QCOMPARE(PollCharacteristic(&record, true), 1);
    QCOMPARE(BleTransport::text(record.uuid), kCharacteristicBleGattOperations);
    QCOMPARE(BleTransport::text(record.userDescription), QStringLiteral("Tarnovelle data"));
    QCOMPARE(PollCharacteristic(&record, true), 2);
}

void tst_BleGattOperations::characteristicScanWithoutTheCharacteristicFinishesEmpty()
{
    auto fake = freshTransport();
    auto device = fake->addDevice(0x13);
    // The service stays and only its content goes, so the service is still found and the scan
    // fails at the characteristic step.
    device->services.front()->characteristics.clear();
    ScanCharacteristics(u"000000000013", BleTransport::serviceUuid);
    BleCharacteristicRecord record{};
    QCOMPARE(PollCharacteristic(&record, true), 2);
    // An empty answer is not taken as final: the look-up is made five times before the scan
    // finishes with 2 and leaves its error text.
    QCOMPARE(device->services.front()->characteristicLookups.load(), 5);
    QVERIFY2(transportError().endsWith(QStringLiteral(" Failed retrieving characteristic %1.").arg(kCharacteristicBleGattOperations)),
             qPrintable(transportError()));
}

void tst_BleGattOperations::staleScanResultIsDropped_data()
{
    QTest::addColumn<bool>("characteristics");
    QTest::addColumn<bool>("reset"); // the stale scan is followed by a reset instead of a new scan
    QTest::newRow("services, then another device") << false << false;
    QTest::newRow("characteristics, then another device") << true << false;
    QTest::newRow("services, then a reset") << false << true;
    QTest::newRow("characteristics, then a reset") << true << true;
}

// Holds device A's look-up at a gate, supersedes that scan by a new one or by a reset, and only
// then lets A answer. The late record must not show up in a later poll.
void tst_BleGattOperations::staleScanResultIsDropped()
{
    QFETCH(bool, characteristics);
    QFETCH(bool, reset);
    auto fake = freshTransport();
    auto a = fake->addDevice(0x21);
    auto gate = std::make_shared<Gate>();
    a->lookupGate = gate; // device A answers late
    auto b = fake->addDevice(0x22);
    b->services.clear(); // device B offers no data service
    BleServiceRecord service{};
    BleCharacteristicRecord characteristic{};
    // The two lambdas pick the matching scan and poll functions, so one sequence serves both kinds
    // of scan.
    const auto scan = [&](const char16_t* id) {
        if (characteristics)
            ScanCharacteristics(id, BleTransport::serviceUuid);
        else
            ScanServices(id);
    };
    const auto poll = [&](bool block) {
        return characteristics ? PollCharacteristic(&characteristic, block) : PollService(&service, block);
    };

    scan(u"000000000021");
    // A must already be inside its look-up before it is superseded. Otherwise the newer scan could
    // overtake it and no stale result would ever arise.
    QVERIFY(waitFor([&] { return gate->waiting(); }));
    if (reset) {
        ResetDevice(nullptr);
    } else {
        scan(u"000000000022");
        int result = 0;
        // A result of 0 means nothing has arrived yet, so the poll is repeated until it gives a
        // record or the end.
        QVERIFY(waitFor([&] { return (result = poll(true)) != 0; }));
        QCOMPARE(result, 2); // B: nothing found, finished
    }
    gate->open();
    // A's look-up now succeeds and would deliver its record into the newer scan's queue.
    QVERIFY(waitFor([&] { return characteristics ? a->services.front()->characteristicLookups.load() > 0
                                                 : IsDeviceConnected(u"000000000021"); }));
    // The condition above can turn true before a record would reach the queue. The pause gives a
    // wrongly kept record time to arrive, since the test would otherwise pass too early.
    QThread::msleep(200);
    QCOMPARE(poll(false), 2);
    // Whichever record this row polls into must still be blank; the other one is never handed to a
    // poll.
    QCOMPARE(BleTransport::text(service.uuid), QString());
    QCOMPARE(BleTransport::text(characteristic.uuid), QString());
}

void tst_BleGattOperations::writeOfAnEmptyValue()
{
    auto fake = freshTransport();
    fake->addDevice(0x14);
    const BleDataRecord record = valueRecord(QStringLiteral("000000000014"), QByteArray());
    QVERIFY(SendData(&record, true));
    auto characteristic = fake->dataCharacteristic(0x14);
    // A value of no bytes is still a write: it must arrive once at the characteristic instead of
    // being skipped as nothing to do.
    QCOMPARE(characteristic->written.size(), 1);
    QCOMPARE(characteristic->written.front(), QByteArray());
}

void tst_BleGattOperations::nonBlockingWriteGoesOnInTheBackground()
{
    auto fake = freshTransport();
    fake->addDevice(0x15);
    const BleDataRecord record = valueRecord(QStringLiteral("000000000015"), QByteArray("\x01\x02", 2));
    // Without blocking, the call returns false although the write goes on, so false is no sign of
    // failure here. Only the stored value, awaited below, shows the outcome.
    QVERIFY(!SendData(&record, false));
    auto characteristic = fake->dataCharacteristic(0x15);
    QVERIFY(waitFor([&] { return characteristic->storedValue == QByteArray("\x01\x02", 2); }));
}

void tst_BleGattOperations::failedWriteAndRead_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("message");
    QTest::newRow("write") << true << QStringLiteral("Error writing value to characteristic with uuid %1").arg(kCharacteristicBleGattOperations);
    QTest::newRow("read") << false << QStringLiteral("Error read value from characteristic with uuid %1 [2]").arg(kCharacteristicBleGattOperations);
}

void tst_BleGattOperations::failedWriteAndRead()
{
    QFETCH(bool, write);
    QFETCH(QString, message);
    auto fake = freshTransport();
    fake->addDevice(0x16);
    auto characteristic = fake->dataCharacteristic(0x16);
    // Both directions are set to fail, so the row's flag alone decides which error text appears.
    characteristic->writeStatus = BleAdapter::ProtocolError;
    characteristic->readStatus = BleAdapter::ProtocolError;
    const BleDataRecord record = valueRecord(QStringLiteral("000000000016"), QByteArray("v"));
    QVERIFY(!(write ? SendData(&record, true) : ReadData(&record, true)));
    QVERIFY2(matches(message), qPrintable(transportError()));
}

// A successful read reports true but doesn't hand the value back through the record. The device
// holds "device value" and the record "mine", so any copying back would show in the byte
// comparison. A null record is refused with false.
void tst_BleGattOperations::readLeavesTheCallersRecordUnchanged()
{
    auto fake = freshTransport();
    fake->addDevice(0x17);
    fake->dataCharacteristic(0x17)->storedValue = QByteArray("device value");
    const BleDataRecord record = valueRecord(QStringLiteral("000000000017"), QByteArray("mine"));
    BleDataRecord copy = record;
    QVERIFY(ReadData(&record, true));
    QCOMPARE(std::memcmp(&copy, &record, sizeof record), 0);
    QVERIFY(!ReadData(nullptr, true));
}

void tst_BleGattOperations::pairingWithoutKnownDeviceFailsAtOnce()
{
    freshTransport();
    QElapsedTimer timer;
    timer.start();
    // No information with the id "dev-1" was registered, so the look-up fails before a first
    // attempt is made.
    QVERIFY(!BleTransport::detail::pairDevice(QStringLiteral("dev-1")));
    // A pairing that retried without a device would sit out every pause between its attempts.
    QVERIFY(timer.elapsed() < BleTransport::detail::pairingAttempts * BleTransport::detail::pairingPauseMs);
}

void tst_BleGattOperations::alreadyPairedDeviceNeedsNoPairing()
{
    freshTransport();
    auto info = std::make_shared<FakeBleAdapter::FakeDeviceInformation>(QStringLiteral("dev-2"));
    info->paired = true;
    BleTransport::addDeviceInformation(info);
    QVERIFY(BleTransport::detail::pairDevice(QStringLiteral("dev-2")));
    // The paired flag is checked first: the result is true without a single pairing call.
    QCOMPARE(info->pairCalls, 0);
}

// With no confirmation callback installed, each pairing request is answered with false. The
// transport then tries again until three attempts are used up.
void tst_BleGattOperations::pairingIsRefusedWithoutConfirmation()
{
    freshTransport();
    auto info = std::make_shared<FakeBleAdapter::FakeDeviceInformation>(QStringLiteral("dev-3"));
    info->requestedKind = BleAdapter::ConfirmPinMatch;
    BleTransport::addDeviceInformation(info);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!BleTransport::detail::pairDevice(QStringLiteral("dev-3")));
    QCOMPARE(info->pairCalls, 3);
    QCOMPARE(info->answers, (QList<bool>{false, false, false}));
    QCOMPARE(info->lastKinds, 31);
    // The floor is 290 ms, three pauses of 100 ms less 10 ms of leeway. Two such pauses, 200 ms,
    // would not be enough.
    QVERIFY(timer.elapsed() >= 3 * 100 - 10);
    QVERIFY(!info->paired);
}

// The column asked tells whether the callback is consulted at all. The last two rows would answer
// yes, yet they expect no question and no pairing.
void tst_BleGattOperations::pairingAsksTheConfirmation_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("paired");
    QTest::newRow("confirm only, accepted") << int(BleAdapter::ConfirmOnly) << true << true << true;
    QTest::newRow("display pin, accepted") << int(BleAdapter::DisplayPin) << true << true << true;
    QTest::newRow("confirm pin match, accepted") << int(BleAdapter::ConfirmPinMatch) << true << true << true;
    QTest::newRow("confirm pin match, refused") << int(BleAdapter::ConfirmPinMatch) << false << true << false;
    QTest::newRow("provide pin") << int(BleAdapter::ProvidePin) << true << false << false;
    QTest::newRow("password credential") << int(BleAdapter::ProvidePasswordCredential) << true << false << false;
}

void tst_BleGattOperations::pairingAsksTheConfirmation()
{
    QFETCH(int, kind);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, paired);
    freshTransport();
    auto info = std::make_shared<FakeBleAdapter::FakeDeviceInformation>(QStringLiteral("dev-4"));
    info->requestedKind = kind;
    info->pin = QStringLiteral("482913");
    BleTransport::addDeviceInformation(info);
    QList<QPair<int, QString>> questions;
    // The callback captures locals by reference, so it may run only while this row is running.
    BleTransport::setPairingConfirmation([&](int k, const QString& pin) {
        questions.append({k, pin});
        return answer;
    });
    QCOMPARE(BleTransport::detail::pairDevice(QStringLiteral("dev-4")), paired);
    if (asked) {
        QVERIFY(!questions.isEmpty());
        // Only the first question is checked, since a refused pairing is tried again and can ask
        // more than once.
        QCOMPARE(questions.front().first, kind);
        QCOMPARE(questions.front().second, QStringLiteral("482913"));
    } else {
        QVERIFY(questions.isEmpty());
    }
    // An accepted pairing stops after its first call, while a refused or unsupported one uses all
    // three.
    QCOMPARE(info->pairCalls, paired ? 1 : 3);
}

void tst_BleGattOperations::retrievingByIdentifierCanPairFirst()
{
    auto fake = freshTransport();
    fake->addDeviceWithId(QStringLiteral("dev-5"));
    auto info = std::make_shared<FakeBleAdapter::FakeDeviceInformation>(QStringLiteral("dev-5"));
    BleTransport::addDeviceInformation(info);
    QVERIFY(!BleTransport::detail::retrieveDevice(QStringLiteral("dev-5"), true));
    QVERIFY2(transportError().endsWith(QStringLiteral(" Failed to pair with device.")), qPrintable(transportError()));
    // Pairing comes before opening: when it fails, the adapter is never asked for the device.
    QCOMPARE(fake->deviceLookups.load(), 0);

    BleTransport::setPairingConfirmation([](int, const QString&) { return true; });
    QVERIFY(BleTransport::detail::retrieveDevice(QStringLiteral("dev-5"), true));
    QCOMPARE(fake->deviceLookups.load(), 1);
    // An address is opened by address; pairing is not asked for on that road.
    fake->addDevice(0x18);
    QVERIFY(BleTransport::detail::retrieveDevice(QStringLiteral("000000000018"), true));
    // Three refused attempts, one accepted and none for the address make 3 + 1 + 0 = 4.
    QCOMPARE(info->pairCalls, 4);
}

// 19 still has a name and 20 has none, so these rows pin the upper end of the names; -1 checks
// below the lower end. Numbers outside are shown as "Code" and the number.
void tst_BleGattOperations::pairingStatusNames_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Paired";
    QTest::newRow("3") << 3 << "AlreadyPaired";
    QTest::newRow("16") << 16 << "RequiredHandlerNotRegistered";
    QTest::newRow("19") << 19 << "Failed";
    QTest::newRow("20") << 20 << "Code 20";
    QTest::newRow("-1") << -1 << "Code -1";
}

void tst_BleGattOperations::pairingStatusNames()
{
    QFETCH(int, status);
    QFETCH(QString, name);
    QCOMPARE(BleTransport::detail::pairingStatusName(status), name);
}

void tst_BleGattOperations::deviceInformationList()
{
    freshTransport();
    auto a = std::make_shared<FakeBleAdapter::FakeDeviceInformation>(QStringLiteral("a"));
    auto a2 = std::make_shared<FakeBleAdapter::FakeDeviceInformation>(QStringLiteral("a"));
    auto b = std::make_shared<FakeBleAdapter::FakeDeviceInformation>(QStringLiteral("b"));
    BleTransport::addDeviceInformation(a);
    BleTransport::addDeviceInformation(b);
    BleTransport::addDeviceInformation(a2); // replaces the entry with the same id
    // Compares the pointers, not the ids: a and a2 share the id "a", so only identity proves that
    // the later entry took the place of the earlier one.
    QCOMPARE(BleTransport::findDeviceInformation(QStringLiteral("a")), std::shared_ptr<BleAdapter::DeviceInformation>(a2));
    BleTransport::updateDeviceInformation({QStringLiteral("b"), QVariantMap{{QStringLiteral("k"), 1}}});
    // The update is found by its id and its properties are passed on to that entry.
    QCOMPARE(b->lastUpdate.value(QStringLiteral("k")).toInt(), 1);
    BleTransport::removeDeviceInformation(QStringLiteral("b"));
    QVERIFY(!BleTransport::findDeviceInformation(QStringLiteral("b")));
    BleTransport::clearDeviceInformation();
    QVERIFY(!BleTransport::findDeviceInformation(QStringLiteral("a")));
}

// Supplies a main() without a GUI. The moc file has to be included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_BleGattOperations)
#include "tst_BleGattOperations.moc"
