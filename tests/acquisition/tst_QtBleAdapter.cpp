#include "BleTestSupport.h"

#include "acquisition/DeviceLink.h"

#include <QBluetoothLocalDevice>
#include <QRegularExpression>
#include <QtTest>

// The Qt Bluetooth adapter on a machine without a Bluetooth adapter: every road must end, and end
// in the transport's own failure texts. Where an adapter exists these roads would touch real radios.
class tst_QtBleAdapter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void scanWithoutAdapterEndsAtOnce();
    void subscriptionWithoutAdapterFails();
    void pairingWithoutAdapterAsksNothing();
};

void tst_QtBleAdapter::initTestCase()
{
    // Qt Bluetooth is asked only where the service runs: without it Qt warns on standard error.
    if (bluetoothServiceRunning() && !QBluetoothLocalDevice::allDevices().isEmpty())
        QSKIP("A Bluetooth adapter is present; these checks are for machines without one.");
    BleTransport::setPlatform(createQtBleAdapter());
}

void tst_QtBleAdapter::scanWithoutAdapterEndsAtOnce()
{
    StartDeviceScan();
    const QRegularExpression pattern(QStringLiteral("^BleScanning\\.cpp:\\d+ StartDeviceScan catch: .+ \\[HRESULT: 0x[0-9a-f]+\\]$"));
    QVERIFY2(pattern.match(transportError()).hasMatch(), qPrintable(transportError()));
    QElapsedTimer timer;
    timer.start();
    BleDeviceUpdate update{};
    QCOMPARE(PollDevice(&update, true), 2);
    QVERIFY(timer.elapsed() < kPromptMs); // a blocking poll that waited would wait for ever
}

void tst_QtBleAdapter::subscriptionWithoutAdapterFails()
{
    DeviceDescriptor d;
    d.bleDeviceId = QStringLiteral("A4C138F00B12");
    QElapsedTimer timer;
    timer.start();
    DeviceLink link(d);
    QVERIFY2(timer.elapsed() < 60000, QByteArray::number(timer.elapsed()));
    QVERIFY(!link.isOpen());
    QVERIFY2(transportError().endsWith(QStringLiteral(" Failed retrieving service {0000ffa0-0000-1000-8000-00805f9b34fb}.")),
             qPrintable(transportError()));
    QVERIFY(!IsDeviceConnected(u"A4C138F00B12"));
}

void tst_QtBleAdapter::pairingWithoutAdapterAsksNothing()
{
    auto info = createQtBleDeviceInformation(QStringLiteral("A4C138F00B12"));
    QCOMPARE(info->id(), QStringLiteral("A4C138F00B12"));
    QVERIFY(!info->isPaired());
    bool asked = false;
    const int status = info->pair(31, 0, [&](int, const QString&) {
        asked = true;
        return true;
    });
    QCOMPARE(status, int(BleAdapter::PairingFailed));
    QVERIFY(!asked);
}

QTEST_GUILESS_MAIN(tst_QtBleAdapter)
#include "tst_QtBleAdapter.moc"
