/*
 * Pins down, byte for byte, the one-line JSON report built by legacyMediaRuntimeCheckLine. The
 * data function supplies the full expected line for both values of the flag, and the test compares
 * it as text before parsing it back.
 */
#include "app/LegacyMediaRuntimeCheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>


class tst_LegacyMediaRuntimeCheck : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    // Runs before the first test, so code that reads either variable is led into the temporary
    // folder, which goes away with m_dir.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    void lineIsCompactSortedAndEndsWithALineFeed_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("available") << true
            << QByteArray("{\"av_synchronization_verified\":false,\"contract\":\"legacy-media-runtime-check-1\","
                          "\"customer_release_approved\":false,\"decode_verified\":false,"
                          "\"device_capture_requested\":false,\"initialization_available\":true,"
                          "\"media_opened\":false,\"network_requested\":false}\n");
        QTest::newRow("unavailable") << false
            << QByteArray("{\"av_synchronization_verified\":false,\"contract\":\"legacy-media-runtime-check-1\","
                          "\"customer_release_approved\":false,\"decode_verified\":false,"
                          "\"device_capture_requested\":false,\"initialization_available\":false,"
                          "\"media_opened\":false,\"network_requested\":false}\n");
    }

    void lineIsCompactSortedAndEndsWithALineFeed()
    {
        QFETCH(bool, available);
        QFETCH(QByteArray, expected);
        const QByteArray line = legacyMediaRuntimeCheckLine(available);
        QCOMPARE(line, expected);
        QCOMPARE(line.count('\n'), 1);
        // Holds because no key or value in the report contains a space; an indented form would
        // fail here.
        QVERIFY(!line.contains(' '));
        // The parser accepts the closing line feed as white space. Text that is not JSON would
        // give an empty object and fail the size check below.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QCOMPARE(object.size(), 8);
        QCOMPARE(object.value(QStringLiteral("initialization_available")).toBool(), available);
    }
};

QTEST_GUILESS_MAIN(tst_LegacyMediaRuntimeCheck)
#include "tst_LegacyMediaRuntimeCheck.moc"
