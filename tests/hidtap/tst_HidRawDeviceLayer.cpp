// The hidraw layer's own reading of report descriptors (the rest of it is hidapi, run end to end
// by tst_UhidDevice where /dev/uhid exists).
#include "platform/HidRawDeviceLayer.h"
#include "platform/HidReportDescriptor.h"

#include <QtTest>

#include <unistd.h>

// Qt Test runs each slot once per row of the _data slot that shares its name; slots without one
// run once.
class tst_HidRawDeviceLayer : public QObject
{
    Q_OBJECT

private slots:
    void descriptorFile_data();
    void descriptorFile();
    void descriptorFileMissingOrLinked();
    void nodeThatIsNoHidDevice_data();
    void nodeThatIsNoHidDevice();
    void enumerationOnThisMachine();
};

// The rows mark both ends of the accepted size: 1 and 65536 bytes pass, 0 and 65537 do not. The
// content plays no part, as a block of zeros is accepted.
void tst_HidRawDeviceLayer::descriptorFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("accepted");

    // The length is given because the second byte is zero, where a plain C string would end.
    const QByteArray numbered("\x06\x00\xFF\x09\x01\xA1\x01\x85\x01\x75\x08\x95\x05\x81\x02\xC0", 16);
    QTest::newRow("descriptor") << numbered << true;
    QTest::newRow("one byte") << QByteArray("\xC0", 1) << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("64 KiB") << QByteArray(65536, '\x00') << true;
    QTest::newRow("longer than 64 KiB") << QByteArray(65537, '\x00') << false;
}

void tst_HidRawDeviceLayer::descriptorFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report_descriptor"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(contents), qint64(contents.size()));
    f.close();
    // Starts with a stray byte, so the test sees that a refusal empties the vector and that a
    // success replaces its content rather than adding to it.
    std::vector<std::uint8_t> read{0x55};
    QCOMPARE(Hid::readReportDescriptorFile(QFile::encodeName(path).toStdString(), read), accepted);
    if (accepted)
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(read.data()), int(read.size())), contents);
    else
        QVERIFY(read.empty());
}

// The link points to a readable two-byte file, a size that is accepted when read directly, so the
// refusal can only come from its being a link. A missing name and a directory are refused as well.
void tst_HidRawDeviceLayer::descriptorFileMissingOrLinked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString real = dir.filePath(QStringLiteral("real"));
    QFile f(real);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("\x85\x01", 2);
    f.close();
    const QString link = dir.filePath(QStringLiteral("report_descriptor"));
    QVERIFY(QFile::link(real, link));
    std::vector<std::uint8_t> read;
    QVERIFY(!Hid::readReportDescriptorFile(QFile::encodeName(link).toStdString(), read));
    QVERIFY(!Hid::readReportDescriptorFile(QFile::encodeName(dir.filePath(QStringLiteral("none"))).toStdString(), read));
    QVERIFY(!Hid::readReportDescriptorFile(QFile::encodeName(dir.path()).toStdString(), read));
}

void tst_HidRawDeviceLayer::nodeThatIsNoHidDevice_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("character device that is not hidraw") << QStringLiteral("/dev/null");
    QTest::newRow("not there") << QStringLiteral("/dev/hidraw-not-there");
    // The macro is a string literal that the compiler joins to the file name, so the row names a
    // file of the source tree.
    QTest::newRow("regular file") << QStringLiteral(KESTRILON_SOURCE_DIR "/CMakeLists.txt");
    QTest::newRow("empty") << QString();
}

void tst_HidRawDeviceLayer::nodeThatIsNoHidDevice()
{
    QFETCH(QString, path);
    Hid::HidRawDeviceLayer layer;
    // Filled beforehand, so that the check below shows a failed call clears it.
    std::vector<std::uint8_t> descriptor{1};
    QVERIFY(!layer.reportDescriptor(QFile::encodeName(path).toStdString(), descriptor));
    QVERIFY(descriptor.empty());
    QVERIFY(!layer.open(QFile::encodeName(path).toStdString()));
}

void tst_HidRawDeviceLayer::enumerationOnThisMachine()
{
    // Whatever is attached: the list is had, and each entry's node reads its descriptor or not
    // without harm.
    Hid::HidRawDeviceLayer layer;
    std::vector<Hid::DeviceEntry> devices;
    // Success is asked for even when nothing is attached; an empty list passes, so the test does
    // not depend on the machine's hardware.
    QVERIFY(layer.enumerate(devices));
    for (const Hid::DeviceEntry& d : devices) {
        QVERIFY(!d.path.empty());
        std::vector<std::uint8_t> descriptor;
        // A node may refuse to be read, for instance for lack of permission, and that is no
        // failure; a read that reports success must bring at least one byte.
        if (layer.reportDescriptor(d.path, descriptor))
            QVERIFY(!descriptor.empty());
    }
    qInfo("%d HID devices here", int(devices.size()));
}

// The guiless main sets up a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_HidRawDeviceLayer)
#include "tst_HidRawDeviceLayer.moc"
