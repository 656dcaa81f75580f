// The Qt Bluetooth adapter asks the system bus whether BlueZ is there before it makes any Qt
// Bluetooth object: those warn on standard error when it is not. The system bus here is a
// private dbus-daemon, or none at all.
#include "platform/BleAdapter.h"
#include "tests/QtWarnings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

class tst_QtBleAdapter : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_bus;
    QByteArray m_busAddress;
    QByteArray m_saved;

    void useSystemBus(const QByteArray& address) { qputenv("DBUS_SYSTEM_BUS_ADDRESS", address); }
    QByteArray noBus() const { return "unix:path=" + m_dir.filePath(QStringLiteral("no-bus")).toUtf8(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        // A bus of the test's own, on which nothing is registered unless the test does it.
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nosyslog"),
                            QStringLiteral("--address=unix:path=") + m_dir.filePath(QStringLiteral("bus")),
                            QStringLiteral("--print-address=1")});
        m_bus.start();
        QVERIFY2(m_bus.waitForStarted(120000), qPrintable(m_bus.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine() || m_bus.state() != QProcess::Running, 120000);
        m_busAddress = m_bus.readLine().trimmed();
        QVERIFY2(m_busAddress.startsWith("unix:"), m_busAddress.constData());
    }

    void cleanupTestCase()
    {
        if (m_saved.isNull())
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_saved);
        m_bus.terminate();
        QVERIFY(m_bus.waitForFinished(120000));
    }

    // The service counts as there only when its name is on the bus; each question asks the bus
    // afresh, so a service started (or a bus come up) later is seen.
    void serviceOnTheBus()
    {
        QtWarnings warnings;
        useSystemBus(noBus());
        QVERIFY(!bluetoothServiceRunning());
        useSystemBus(m_busAddress);
        QVERIFY(!bluetoothServiceRunning());
        {
            QDBusConnection owner = QDBusConnection::connectToBus(QString::fromUtf8(m_busAddress),
                                                                  QStringLiteral("bluez-stand-in"));
            QVERIFY2(owner.isConnected(), qPrintable(owner.lastError().message()));
            QVERIFY(owner.registerService(QStringLiteral("org.bluez")));
            QVERIFY(bluetoothServiceRunning());
            QVERIFY(owner.unregisterService(QStringLiteral("org.bluez")));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("bluez-stand-in"));
        QTRY_VERIFY_WITH_TIMEOUT(!bluetoothServiceRunning(), 120000);
        useSystemBus(noBus());
        QVERIFY(!bluetoothServiceRunning());
        QVERIFY2(warnings.texts().isEmpty(), qPrintable(warnings.texts().join(QLatin1Char('|'))));
    }

    // Without the service every road of the adapter answers "none" and Qt says nothing: a scan
    // that cannot start, a device that cannot be reached, a pairing that fails.
    void everyRoadWithoutTheService_data()
    {
        QTest::addColumn<bool>("anyBus");
        QTest::newRow("no system bus") << false;
        QTest::newRow("a bus without BlueZ") << true;
    }

    void everyRoadWithoutTheService()
    {
        QFETCH(bool, anyBus);
        useSystemBus(anyBus ? m_busAddress : noBus());
        QtWarnings warnings;
        const std::shared_ptr<BleAdapter> adapter = createQtBleAdapter();
        const std::shared_ptr<BleAdapter::Watcher> watcher = adapter->createWatcher();
        watcher->setActiveScanning();
        const std::uint64_t token = watcher->addReceived([](const BleAdapter::Advertisement&) {});
        bool thrown = false;
        try {
            watcher->start();
        } catch (const BlePlatformError& error) {
            thrown = true;
            QCOMPARE(error.message, QStringLiteral("No Bluetooth adapter is present"));
            QVERIFY(error.code != 0);
        }
        QVERIFY(thrown);
        // A second start after the first refusal is refused the same way.
        QVERIFY_EXCEPTION_THROWN(watcher->start(), BlePlatformError);
        watcher->removeReceived(token);
        watcher->stop();

        const std::shared_ptr<BleAdapter::Device> device = adapter->deviceFromAddress(0xA4C138F00B12ULL);
        const BleAdapter::Device::ServicesResult services =
            device->servicesForUuid(QUuid(QStringLiteral("{0000180d-0000-1000-8000-00805f9b34fb}")));
        QCOMPARE(services.status, int(BleAdapter::Unreachable));
        QVERIFY(services.services.empty());
        QVERIFY(!device->isConnected());
        device->close();

        const auto information = createQtBleDeviceInformation(QStringLiteral("A4:C1:38:F0:0B:12"));
        bool requested = false;
        QCOMPARE(information->pair(BleAdapter::ConfirmOnly | BleAdapter::ConfirmPinMatch, 0,
                                   [&](int, const QString&) { return requested = true; }),
                 int(BleAdapter::PairingFailed));
        QVERIFY(!requested);
        QVERIFY2(warnings.texts().isEmpty(), qPrintable(warnings.texts().join(QLatin1Char('|'))));
    }
};

QTEST_GUILESS_MAIN(tst_QtBleAdapter)
#include "tst_QtBleAdapter.moc"
