/*
 * Checks how WindowSettings reads, corrects and saves an INI file. Most tests write a small file
 * into a temporary directory, call WindowSettings on its path, then compare both the returned
 * values and the bytes left on disk. The data functions supply rows that Qt Test feeds one by one
 * to the test of the same name. A shared counter gives each written file its own name, so no row
 * sees another's settings.
 */
#include "classic/window/WindowSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_WindowSettings : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    QString writeIni(const QByteArray& body)
    {
        // The counter is incremented first, so the first file is Kestrilon-1.ini.
        const QString path = m_dir.filePath(QStringLiteral("Kestrilon-%1.ini").arg(++m_files));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(body);
        // Leaving the function destroys the QFile, which flushes and closes it, so the code under
        // test sees the full body.
        return path;
    }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        // A file that can't be opened reads as empty, which makes the positive contains() checks
        // fail.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int m_files = 0;

private slots:
    void lineThickness_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<double>("width");
        QTest::newRow("zero") << QByteArray("0") << 1.0;
        QTest::newRow("negative") << QByteArray("-3") << 1.0;
        QTest::newRow("text") << QByteArray("abc") << 1.0;
        // With 2.4 below, this fixes rounding to the nearest whole number, halves upwards: 2.5
        // gives 3, not the even neighbour 2.
        QTest::newRow("half rounds up") << QByteArray("2.5") << 3.0;
        QTest::newRow("2.4 rounds down") << QByteArray("2.4") << 2.0;
        QTest::newRow("above five") << QByteArray("7") << 5.0;
        QTest::newRow("nine") << QByteArray("9") << 5.0;
        QTest::newRow("four") << QByteArray("4") << 4.0;
    }
    void lineThickness()
    {
        QFETCH(QByteArray, stored);
        QFETCH(double, width);
        const QString path = writeIni("[General]\nLineThickness=" + stored + "\nDeviceModel=Arvo-3\n");
        // Results stay within 1 to 5, and unparsable text counts as the minimum.
        QCOMPARE(WindowSettings::readAndNormalize(path).lineThickness, width);
        // The corrected value is in the file at once.
        QVERIFY2(read(path).contains("LineThickness=" + QByteArray::number(int(width)) + "\n"), read(path).constData());
    }

    void missingFileGetsDefaults()
    {
        const QString path = m_dir.filePath(QStringLiteral("absent.ini"));
        const auto values = WindowSettings::readAndNormalize(path);
        QCOMPARE(values.deviceModel, QStringLiteral("Arvo-2"));
        QCOMPARE(values.lineThickness, 1.0);
        QVERIFY(read(path).contains("DeviceModel=Arvo-2"));
        QVERIFY(read(path).contains("LineThickness=1"));
    }

    void deviceModel_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("model");
        QTest::newRow("kept") << QByteArray("DeviceModel=Arvo-7B\n") << "Arvo-7B";
        QTest::newRow("empty falls back to old key") << QByteArray("DeviceModel=\nDeviceMode=Arvo-4\n") << "Arvo-4";
        QTest::newRow("only old key") << QByteArray("DeviceMode=Arvo-4\n") << "Arvo-4";
        QTest::newRow("both empty") << QByteArray("DeviceModel=\nDeviceMode=\n") << "Arvo-2";
        QTest::newRow("lower case") << QByteArray("DeviceModel=arvo-4\n") << "Arvo-2";
        QTest::newRow("unknown") << QByteArray("DeviceModel=Arvo-9\n") << "Arvo-2";
        QTest::newRow("unknown old key") << QByteArray("DeviceMode=Foo\n") << "Arvo-2";
        // The spaces sit inside the quotes, so they are part of the stored value.
        QTest::newRow("trimmed") << QByteArray("DeviceModel=\" Arvo-5 \"\n") << "Arvo-5";
    }
    void deviceModel()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, model);
        // Each body must end in a newline, or LineThickness would join its last line.
        const QString path = writeIni("[General]\n" + body + "LineThickness=2\n");
        QCOMPARE(WindowSettings::readAndNormalize(path).deviceModel, model);
        const QByteArray after = read(path);
        QVERIFY2(after.contains("DeviceModel=" + model.toLatin1() + "\n"), after.constData());
        // The equals sign matters: "DeviceMode" alone would also match inside "DeviceModel".
        QVERIFY2(!after.contains("DeviceMode="), after.constData());
        QVERIFY(after.contains("LineThickness=2\n"));
    }

    void savingTheModelDropsTheOldKey()
    {
        const QString path = writeIni("[General]\nDeviceMode=Arvo-4\nOther=kept\n");
        WindowSettings::saveDeviceModel(path, QStringLiteral("Arvo-6"));
        const QByteArray after = read(path);
        QVERIFY(after.contains("DeviceModel=Arvo-6"));
        QVERIFY(!after.contains("DeviceMode="));
        // Saving must leave unrelated keys in place.
        QVERIFY(after.contains("Other=kept"));
    }
};

// No application object is created, so the tested calls must work without one.
QTEST_APPLESS_MAIN(tst_WindowSettings)
#include "tst_WindowSettings.moc"
