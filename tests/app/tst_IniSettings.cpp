/*
 * Pins down how IniSettings turns INI text into integers, booleans, floats and strings, and what
 * it writes for them. Reading tests put raw bytes into a fresh file, so their input does not
 * depend on the writers; the writing tests look at the bytes on disk and read some of them back. A
 * missing file, section or key gives the caller's default, while a malformed value is converted as
 * far as it goes. Numbers must look the same in every C locale, which one test changes and cleanup
 * puts back.
 */
#include "app/IniSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <locale.h>

namespace {

// True only if every byte was taken; a failed open ends the check before the write. Truncating
// removes whatever an earlier file at that path held.
bool writeFileIniSettings(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray contentsIniSettings(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}

class tst_IniSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    // The counter gives each call its own file (Kestrilon1.ini, then Kestrilon2.ini), so no data
    // row sees another's text. A failed write returns a null path, since QVERIFY returns without a
    // value and cannot be used in a function that returns a QString.
    QString iniWith(const QByteArray& text)
    {
        const QString path = m_dir.filePath(QStringLiteral("Kestrilon%1.ini").arg(++m_counter));
        if (!writeFileIniSettings(path, text))
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    // The locale belongs to the whole process, so it is reset here, where a test that failed
    // halfway is covered as well.
    void cleanup() { std::setlocale(LC_ALL, "C"); }

    void readsStartupKeys()
    {
        const IniSettings ini(iniWith("[Setting]\nlogs=1\nLocal_Port=9090\n"));
        QCOMPARE(ini.readInt(QStringLiteral("Setting"), QStringLiteral("logs"), 0), 1);
        QCOMPARE(ini.readInt(QStringLiteral("Setting"), QStringLiteral("Local_Port"), 8080), 9090);
        // A key missing from a present section and a section missing altogether both give the
        // default.
        QCOMPARE(ini.readInt(QStringLiteral("Setting"), QStringLiteral("absent"), 8080), 8080);
        QCOMPARE(ini.readInt(QStringLiteral("Other"), QStringLiteral("logs"), 7), 7);
    }

    void malformedIntegersReadAsTheirLeadingDigits_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("digits then text") << QByteArray("12abc") << 12;
        QTest::newRow("text only") << QByteArray("abc") << 0;
        // Both the quotes and the blank are in the file; neither may hide the number.
        QTest::newRow("blank then digits") << QByteArray("\" 42\"") << 42;
        QTest::newRow("negative") << QByteArray("-5") << -5;
        QTest::newRow("plus sign") << QByteArray("+6") << 6;
        QTest::newRow("decimal") << QByteArray("3.9") << 3;
        QTest::newRow("sign only") << QByteArray("-") << 0;
        // 4294967297 is 2^32 + 1, so its low 32 bits leave 1.
        QTest::newRow("wraps at 32 bits") << QByteArray("4294967297") << 1;
        // No value at all differs from a value without digits: this row keeps the default 77,
        // while "-" and "abc" give 0.
        QTest::newRow("empty value keeps the default") << QByteArray("") << 77;
    }

    void malformedIntegersReadAsTheirLeadingDigits()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        const IniSettings ini(iniWith("[Setting]\nlogs=" + value + "\n"));
        QCOMPARE(ini.readInt(QStringLiteral("Setting"), QStringLiteral("logs"), 77), expected);
    }

    // readInt hands back the number without limiting it to the port range; the cast to 16 bits
    // then drops 65536, and 70000 - 65536 = 4464.
    void portUsesItsLowSixteenBits()
    {
        const IniSettings ini(iniWith("[Setting]\nLocal_Port=70000\n"));
        const int value = ini.readInt(QStringLiteral("Setting"), QStringLiteral("Local_Port"), 8080);
        QCOMPARE(static_cast<quint16>(value), quint16(4464));
    }

    void missingFileGivesEveryDefault()
    {
        const IniSettings ini(m_dir.filePath(QStringLiteral("absent.ini")));
        QCOMPARE(ini.readInt(QStringLiteral("Setting"), QStringLiteral("logs"), 3), 3);
        QCOMPARE(ini.readString(QStringLiteral("Setting"), QStringLiteral("name"), QStringLiteral("d")),
                 QStringLiteral("d"));
        QCOMPARE(ini.readBool(QStringLiteral("Setting"), QStringLiteral("flag"), true), true);
        QCOMPARE(ini.readDouble(QStringLiteral("Setting"), QStringLiteral("gain"), 1.25f), 1.25f);
        // Reading must not create the file as a side effect.
        QVERIFY(!QFile::exists(ini.path()));
        // An object built without a path behaves like one whose file is missing.
        QCOMPARE(IniSettings().readInt(QStringLiteral("Setting"), QStringLiteral("logs"), 5), 5);
    }

    void readsTextAsStored()
    {
        const IniSettings ini(iniWith("[Setting]\nname=Room 3\nempty=\nlist=a,b\nutf=\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\n"));
        QCOMPARE(ini.readString(QStringLiteral("Setting"), QStringLiteral("name"), QString()),
                 QStringLiteral("Room 3"));
        // A key that is present but empty counts as found for text, so the default "d" is not
        // used. An integer read of an empty value does use its default.
        QCOMPARE(ini.readString(QStringLiteral("Setting"), QStringLiteral("empty"), QStringLiteral("d")),
                 QString());
        // QSettings would split an unquoted comma into a list; here the text has to come back in
        // one piece.
        QCOMPARE(ini.readString(QStringLiteral("Setting"), QStringLiteral("list"), QString()),
                 QStringLiteral("a,b"));
        QCOMPARE(ini.readString(QStringLiteral("Setting"), QStringLiteral("utf"), QString()),
                 QString::fromUtf8("שלום"));
    }

    void booleansAcceptOnlyTwoSpellings_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("True") << QByteArray("True") << true;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("TRUE") << QByteArray("TRUE") << false;
        QTest::newRow("1") << QByteArray("1") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }

    void booleansAcceptOnlyTwoSpellings()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        const IniSettings ini(iniWith("[Setting]\nflag=" + value + "\n"));
        // The default is the opposite of the expected value, so a reader that fell back to it
        // would fail every row. The empty value, for instance, must give false although the
        // default is true.
        QCOMPARE(ini.readBool(QStringLiteral("Setting"), QStringLiteral("flag"), !expected), expected);
    }

    void decimalsReadTheirLeadingNumber_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<float>("expected");
        QTest::newRow("plain") << QByteArray("2.25") << 2.25f;
        QTest::newRow("trailing text") << QByteArray("1.5volts") << 1.5f;
        // Parsing stops at the comma, so "1,5" gives 1 and not 1.5.
        QTest::newRow("comma is no decimal point") << QByteArray("\"1,5\"") << 1.0f;
        QTest::newRow("no number") << QByteArray("volts") << 0.0f;
        QTest::newRow("exponent") << QByteArray("2e2") << 200.0f;
    }

    void decimalsReadTheirLeadingNumber()
    {
        QFETCH(QByteArray, value);
        QFETCH(float, expected);
        const IniSettings ini(iniWith("[Setting]\ngain=" + value + "\n"));
        // No row expects -1, so the 0 for "volts" is shown to come from the conversion and not
        // from the default.
        QCOMPARE(ini.readDouble(QStringLiteral("Setting"), QStringLiteral("gain"), -1.0f), expected);
    }

    void writesWhatTheProfileCallsWrite()
    {
        const QString path = m_dir.filePath(QStringLiteral("written.ini"));
        const IniSettings ini(path);
        QVERIFY(ini.writeInt(QStringLiteral("Setting"), QStringLiteral("logs"), -3));
        QVERIFY(ini.writeBool(QStringLiteral("Setting"), QStringLiteral("flag"), true));
        QVERIFY(ini.writeBool(QStringLiteral("Setting"), QStringLiteral("off"), false));
        QVERIFY(ini.writeDouble(QStringLiteral("Setting"), QStringLiteral("gain"), 0.5f));
        QVERIFY(ini.writeString(QStringLiteral("Setting"), QStringLiteral("name"), QStringLiteral("Room 3")));
        // Read once after all five writes, so a write that lost the earlier keys would show up
        // here.
        const QByteArray text = contentsIniSettings(path);
        QVERIFY2(text.contains("logs=-3\n"), text.constData());
        QVERIFY2(text.contains("flag=True\n"), text.constData());
        QVERIFY2(text.contains("off=False\n"), text.constData());
        // Six decimals are written whatever the value, so 0.5 is stored as 0.500000.
        QVERIFY2(text.contains("gain=0.500000\n"), text.constData());
        QVERIFY2(text.contains("name=Room 3\n"), text.constData());
        QCOMPARE(ini.readInt(QStringLiteral("Setting"), QStringLiteral("logs"), 0), -3);
        QCOMPARE(ini.readBool(QStringLiteral("Setting"), QStringLiteral("flag"), false), true);
        QCOMPARE(ini.readDouble(QStringLiteral("Setting"), QStringLiteral("gain"), 0.0f), 0.5f);
    }

    void writeToAnUnwritablePathFails()
    {
        // A folder cannot be opened as a file for writing, so the write has to report failure, and
        // the read after it falls back to its default.
        const QString folder = m_dir.filePath(QStringLiteral("folder.ini"));
        QVERIFY(QDir().mkpath(folder));
        const IniSettings ini(folder);
        QVERIFY(!ini.writeInt(QStringLiteral("Setting"), QStringLiteral("logs"), 1));
        QCOMPARE(ini.readInt(QStringLiteral("Setting"), QStringLiteral("logs"), 9), 9);
        QVERIFY(!IniSettings().writeInt(QStringLiteral("Setting"), QStringLiteral("logs"), 1));
    }

    void numbersIgnoreAFrenchLocale()
    {
        // Needs the fr_FR.UTF-8 locale on the machine; without it the test fails instead of
        // passing unproven.
        QVERIFY(std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr);
        // The locale must really be in force, or the test proves nothing.
        QCOMPARE(QByteArray(localeconv()->decimal_point), QByteArray(","));
        char probe[32];
        // Shows that the printf family itself now writes a comma, which is what the writer has to
        // avoid.
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        QCOMPARE(QByteArray(probe), QByteArray("1,5"));

        const QString path = m_dir.filePath(QStringLiteral("french.ini"));
        const IniSettings ini(path);
        QVERIFY(ini.writeDouble(QStringLiteral("Setting"), QStringLiteral("gain"), 1.5f));
        // Formatting that followed the locale would have stored 1,500000.
        QVERIFY2(contentsIniSettings(path).contains("gain=1.500000\n"), contentsIniSettings(path).constData());
        QCOMPARE(ini.readDouble(QStringLiteral("Setting"), QStringLiteral("gain"), 0.0f), 1.5f);
        // This text does not come from the writer, so two matching mistakes cannot cancel out. A
        // parser that followed the locale would stop at the point and give 2 instead of 2.75.
        const IniSettings other(iniWith("[Setting]\nscale=2.75\n"));
        QCOMPARE(other.readDouble(QStringLiteral("Setting"), QStringLiteral("scale"), 0.0f), 2.75f);
        QCOMPARE(other.readDouble(QStringLiteral("Setting"), QStringLiteral("absent"), 0.125f), 0.125f);
    }
};

QTEST_GUILESS_MAIN(tst_IniSettings)
#include "tst_IniSettings.moc"
