/*
 * Exercises device scanning with a fake watcher whose advertise() stands in for the radio. An
 * advertisement passes the name filter and a check for changes, then waits in a queue that
 * PollDevice empties: 1 hands out an update, 0 means the scan runs but nothing is queued, and 2
 * means it has finished. The watcher is created by StartDeviceScan, so lastWatcher() is asked for
 * only after a start. The failure tests inject errors into start, stop or watcher creation and
 * check both the error text and that polling still comes to an end.
 */
#include "BleTestSupport.h"

#include "acquisition/BleTransportState.h"

#include <QRegularExpression>
#include <QtTest>

class tst_BleScanning : public QObject {
    Q_OBJECT

private slots:
    void nameFilter_data();
    void nameFilter();
    void addressText_data();
    void addressText();
    void reportedUpdateCarriesEveryField();
    void onlyChangesAreQueued();
    void longNameIsCut();
    void secondStartForgetsTheFirstScan();
    void stopWithoutScanTouchesNoPlatform();
    void startAfterQuitWorksAgain();
    void failedStartIsReportedAndEndsTheScan();
    void failedStopIsReportedAndStillFinishes();
};

namespace {

// Leaves only the line number open, so "BleScanning.cpp:88 StartDeviceScan catch: unknown
// exception" would match. Escaping keeps the brackets and dots of the message literal.
const QRegularExpression errorPatternBleScanning(const QString& tail)
{
    return QRegularExpression(QStringLiteral("^BleScanning\\.cpp:\\d+ ") + QRegularExpression::escape(tail) + QLatin1Char('$'));
}

}

// The filter looks for the word anywhere in the name and ignores case, but the word must be whole:
// a blank inside it or a missing last letter is enough to reject the name.
void tst_BleScanning::nameFilter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reported");
    QTest::newRow("inside a name") << "MyTarnovelle-07" << true;
    QTest::newRow("capitals") << "TARNOVELLE" << true;
    QTest::newRow("exact") << "tarnovelle" << true;
    QTest::newRow("blank inside") << "tarno velle" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("shorter") << "tarnovell" << false;
    QTest::newRow("other device") << "Polar H10" << false;
}

// Checks the filter by itself and then its effect on a real scan, so a filter that is right but
// not applied would also be noticed.
void tst_BleScanning::nameFilter()
{
    QFETCH(QString, name);
    QFETCH(bool, reported);
    QCOMPARE(BleTransport::detail::matchesDeviceNameFilter(name), reported);
    auto fake = freshTransport();
    StartDeviceScan();
    fake->lastWatcher()->advertise(name, 0xA4C138F00B12ULL, -50);
    StopDeviceScan();
    BleDeviceUpdate update{};
    // The scan is stopped before the poll, so a rejected name gives 2 and not 0. An accepted one
    // still gives 1, because stopping doesn't discard what is queued.
    QCOMPARE(PollDevice(&update, false), reported ? 1 : 2);
}

// Twelve upper-case digits are the least width, not a limit: 1 is padded with eleven zeros, while
// the wider value keeps all thirteen digits.
void tst_BleScanning::addressText_data()
{
    QTest::addColumn<quint64>("address");
    QTest::addColumn<QString>("text");
    QTest::newRow("device") << quint64(0xA4C138F00B12ULL) << "A4C138F00B12";
    QTest::newRow("one") << quint64(1) << "000000000001";
    QTest::newRow("wider than 48 bits") << quint64(0x1A4C138F00B12ULL) << "1A4C138F00B12";
}

void tst_BleScanning::addressText()
{
    QFETCH(quint64, address);
    QFETCH(QString, text);
    QCOMPARE(BleTransport::detail::formatBluetoothAddress(address), text);
}

void tst_BleScanning::reportedUpdateCarriesEveryField()
{
    auto fake = freshTransport();
    StartDeviceScan();
    fake->lastWatcher()->advertise(QStringLiteral("Tarnovelle A"), 0xA4C138F00B12ULL, -67);
    BleDeviceUpdate update{};
    QCOMPARE(PollDevice(&update, false), 1);
    QCOMPARE(BleTransport::text(update.id), QStringLiteral("A4C138F00B12"));
    QCOMPARE(BleTransport::text(update.name), QStringLiteral("Tarnovelle A"));
    QVERIFY(update.connectable);
    QVERIFY(update.connectableUpdated);
    // For a device not seen before, name and signal strength both count as changed.
    QVERIFY(update.nameUpdated);
    QVERIFY(update.signalStrengthUpdated);
    QCOMPARE(update.signalStrength, -67);
    QVERIFY(fake->lastWatcher()->activeScanning);
    StopDeviceScan();
}

void tst_BleScanning::onlyChangesAreQueued()
{
    auto fake = freshTransport();
    StartDeviceScan();
    auto watcher = fake->lastWatcher();
    watcher->advertise(QStringLiteral("Tarnovelle"), 7, -50);
    watcher->advertise(QStringLiteral("Tarnovelle"), 7, -50); // identical: nothing
    watcher->advertise(QStringLiteral("TARNOVELLE"), 7, -50); // same name without regard to case: nothing
    watcher->advertise(QStringLiteral("Tarnovelle"), 7, -48); // strength changed
    watcher->advertise(QStringLiteral("Tarnovelle 2"), 7, -48); // name changed
    StopDeviceScan();
    BleDeviceUpdate update{};
    QList<int> strengths;
    QStringList names;
    while (PollDevice(&update, false) == 1) {
        strengths << update.signalStrength;
        names << BleTransport::text(update.name);
    }
    // Five advertisements leave three updates: the first sighting, the change to -48 and the new
    // name. The last repeats -48 because an update carries the current strength even when only the
    // name changed.
    QCOMPARE(strengths, (QList<int>{-50, -48, -48}));
    QCOMPARE(names, (QStringList{"Tarnovelle", "Tarnovelle", "Tarnovelle 2"}));
}

void tst_BleScanning::longNameIsCut()
{
    auto fake = freshTransport();
    StartDeviceScan();
    // The name begins with the filter word so that it gets through, and its 10 + 50 = 60
    // characters exceed the 49 that are kept.
    const QString name = QStringLiteral("Tarnovelle") + QString(50, QLatin1Char('x'));
    QCOMPARE(name.size(), 60);
    fake->lastWatcher()->advertise(name, 9, -30);
    BleDeviceUpdate update{};
    QCOMPARE(PollDevice(&update, false), 1);
    QCOMPARE(BleTransport::text(update.name), name.left(49));
    StopDeviceScan();
}

// A start during a running scan stops the old watcher, empties the queue and forgets the devices
// already seen. The old watcher is kept here so that it can advertise after its replacement.
void tst_BleScanning::secondStartForgetsTheFirstScan()
{
    auto fake = freshTransport();
    StartDeviceScan();
    auto first = fake->lastWatcher();
    first->advertise(QStringLiteral("Tarnovelle"), 1, -10);
    StartDeviceScan();
    auto second = fake->lastWatcher();
    QVERIFY(first != second);
    QCOMPARE(first->stopCalls.load(), 1);
    QVERIFY(second->started);
    BleDeviceUpdate update{};
    QCOMPARE(PollDevice(&update, false), 0); // the first scan's update is gone
    first->advertise(QStringLiteral("Tarnovelle"), 2, -10); // the old watcher no longer reports
    QCOMPARE(PollDevice(&update, false), 0);
    second->advertise(QStringLiteral("Tarnovelle"), 1, -10); // the cache was emptied: reported again
    QCOMPARE(PollDevice(&update, false), 1);
    StopDeviceScan();
}

void tst_BleScanning::stopWithoutScanTouchesNoPlatform()
{
    auto fake = freshTransport();
    StopDeviceScan();
    QCOMPARE(fake->watchersCreated.load(), 0);
    BleDeviceUpdate update{};
    // The poll may block because a stop with no scan running still leaves the state finished, so 2
    // comes back at once.
    QCOMPARE(PollDevice(&update, true), 2);
}

// Quit must not be final: the next start gets a working watcher from the same fake, and the error
// text reads "Ok".
void tst_BleScanning::startAfterQuitWorksAgain()
{
    auto fake = freshTransport();
    Quit();
    StartDeviceScan();
    fake->lastWatcher()->advertise(QStringLiteral("tarnovelle"), 3, -20);
    BleDeviceUpdate update{};
    QCOMPARE(PollDevice(&update, false), 1);
    QCOMPARE(transportError(), QStringLiteral("Ok"));
    StopDeviceScan();
}

void tst_BleScanning::failedStartIsReportedAndEndsTheScan()
{
    struct FailingStart : FakeBleAdapter {
        std::shared_ptr<Watcher> createWatcher() override
        {
            auto w = std::make_shared<FakeWatcher>();
            w->startError = BlePlatformError{0x80070005u, QStringLiteral("Access is denied.")};
            return w;
        }
    };
    freshTransport();
    // Has to follow freshTransport(), whose own fake would otherwise be the platform in use.
    BleTransport::setPlatform(std::make_shared<FailingStart>());
    StartDeviceScan();
    QVERIFY2(errorPatternBleScanning(QStringLiteral("StartDeviceScan catch: Access is denied. [HRESULT: 0x80070005]"))
                 .match(transportError())
                 .hasMatch(),
             qPrintable(transportError()));
    QElapsedTimer timer;
    timer.start();
    BleDeviceUpdate update{};
    QCOMPARE(PollDevice(&update, true), 2);
    QVERIFY(timer.elapsed() < kPromptMs); // a blocking poll that waited would wait for ever

    struct ThrowingCreate : FakeBleAdapter {
        // This exception is not a platform error, so its text "no" is dropped and the message says
        // only "unknown exception".
        std::shared_ptr<Watcher> createWatcher() override { throw std::runtime_error("no"); }
    };
    BleTransport::setPlatform(std::make_shared<ThrowingCreate>());
    StartDeviceScan();
    QVERIFY2(errorPatternBleScanning(QStringLiteral("StartDeviceScan catch: unknown exception")).match(transportError()).hasMatch(),
             qPrintable(transportError()));
    QCOMPARE(PollDevice(&update, true), 2);
}

// An error while stopping is reported, but the scan counts as finished all the same, so a blocking
// poll returns 2 and doesn't hang.
void tst_BleScanning::failedStopIsReportedAndStillFinishes()
{
    auto fake = freshTransport();
    StartDeviceScan();
    auto watcher = fake->lastWatcher();
    watcher->stopError = BlePlatformError{0x8000000Eu, QStringLiteral("A method was called at an unexpected time.")};
    StopDeviceScan();
    QVERIFY2(errorPatternBleScanning(QStringLiteral(
                              "StopDeviceScan catch: A method was called at an unexpected time. [HRESULT: 0x8000000e]"))
                 .match(transportError())
                 .hasMatch(),
             qPrintable(transportError()));
    BleDeviceUpdate update{};
    QCOMPARE(PollDevice(&update, true), 2);
    // The watcher is still held: the next stop tries again.
    watcher->stopError.reset();
    StopDeviceScan();
    // The failed stop counts as one call and the repeated one as the second.
    QCOMPARE(watcher->stopCalls.load(), 2);
}

QTEST_GUILESS_MAIN(tst_BleScanning)
#include "tst_BleScanning.moc"
