// End to end through the kernel: a virtual device made through /dev/uhid, read by the built
// library in a child program (uhid_device.py drives both).
#include <QtTest>

#include <unistd.h>

class tst_UhidDevice : public QObject
{
    Q_OBJECT

private slots:
    void readsAndStopsAVirtualDevice();
};

void tst_UhidDevice::readsAndStopsAVirtualDevice()
{
    if (::access("/dev/uhid", W_OK) != 0) {
        QSKIP(::access("/dev/uhid", F_OK) != 0
                  ? "/dev/uhid does not exist here (no uhid module in this kernel or container)"
                  : "/dev/uhid is not writable by this user (uhid needs root or a udev rule)");
    }
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(KESTRILON_SOURCE_DIR "/tests/hidtap/uhid_device.py"), QStringLiteral(HIDTAP_READ_PROGRAM)});
    QVERIFY(p.waitForFinished(-1));
    const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    if (p.exitCode() == 77)
        QSKIP(out.trimmed().constData());
    QVERIFY2(p.exitCode() == 0, out.constData());
    QVERIFY2(out.startsWith("PASS:"), out.constData());
}

QTEST_GUILESS_MAIN(tst_UhidDevice)
#include "tst_UhidDevice.moc"
