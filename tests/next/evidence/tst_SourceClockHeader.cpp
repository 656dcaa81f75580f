/*
 * Checks the bytes that buildSourceClockHeader produces and the inputs it refuses. One valid
 * binding and one known digest feed both tests. layout() compares the result with a header written
 * out by hand, while refusals() takes rows that start from the same valid values, spoil one or
 * more of them, and compares the text of the thrown error.
 */
#include "next/evidence/SourceClockHeader.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QtEndian>
#include <QtTest>

#include <stdexcept>

namespace {

QJsonObject sourceClockSourceClockHeader()
{
    // Integers travel as decimal strings. The origin is above 2^53 and odd, so a JSON double could
    // not hold it exactly. Its eight bytes all differ, so a swapped or lost byte shows up in
    // layout().
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("clock_id"), QStringLiteral("2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f")},
        {QStringLiteral("origin_ticks"), QStringLiteral("81985529216486895")},
        {QStringLiteral("frequency"), QStringLiteral("1000000000")},
    };
}

QString digest()
{
    return QString::fromLatin1(
        QCryptographicHash::hash("receipt", QCryptographicHash::Sha256).toHex());
}

}

class tst_SourceClockHeader : public QObject
{
    Q_OBJECT

private slots:
    void layout()
    {
        const QByteArray header = buildSourceClockHeader(4242, sourceClockSourceClockHeader(), digest());
        QCOMPARE(header.size(), 72);
        // Written out by hand, independently of the builder.
        QByteArray expected("KSCLK01\n", 8);
        // Integers are little-endian: 4242 is 0x1092, so its bytes start 92 10. The digest goes in
        // as 32 raw bytes, not as hex text, which gives 8 + 8 + 8 + 8 + 8 + 32 = 72.
        expected += QByteArray::fromHex("01000000" "00000000");
        expected += QByteArray::fromHex("9210000000000000");          // 4242
        expected += QByteArray::fromHex("efcdab8967452301");          // 0x0123456789abcdef
        expected += QByteArray::fromHex("00ca9a3b00000000");          // 1e9
        expected += QCryptographicHash::hash("receipt", QCryptographicHash::Sha256);
        QCOMPARE(header.toHex(), expected.toHex());
    }

    void refusals_data()
    {
        QTest::addColumn<qint64>("sessionId");
        QTest::addColumn<QJsonObject>("binding");
        QTest::addColumn<QString>("sessionDigest");
        QTest::addColumn<QString>("message");
        const QString binding = QStringLiteral("Invalid source clock binding");
        QTest::newRow("session 0") << qint64(0) << sourceClockSourceClockHeader() << digest() << binding;
        QTest::newRow("negative session") << qint64(-3) << sourceClockSourceClockHeader() << digest() << binding;
        QTest::newRow("upper-case digest") << qint64(1) << sourceClockSourceClockHeader() << digest().toUpper() << binding;
        QTest::newRow("short digest") << qint64(1) << sourceClockSourceClockHeader() << digest().left(62) << binding;
        QTest::newRow("long digest") << qint64(1) << sourceClockSourceClockHeader() << digest() + QStringLiteral("00") << binding;
        // The length of 64 is right here, so only the characters can cause the refusal.
        QTest::newRow("not hex") << qint64(1) << sourceClockSourceClockHeader() << QString(64, QLatin1Char('g')) << binding;
        QTest::newRow("empty digest") << qint64(1) << sourceClockSourceClockHeader() << QString() << binding;
        // Contract, session and digest are all bad in this row, yet the contract text is expected.
        // That pins the contract check ahead of the other two.
        QJsonObject wrong = sourceClockSourceClockHeader();
        wrong.insert(QStringLiteral("contract"), QStringLiteral("native-source-clock-0"));
        QTest::newRow("contract first") << qint64(0) << wrong << QString()
                                        << QStringLiteral("Invalid source clock contract");
        QJsonObject ticks = sourceClockSourceClockHeader();
        // Only the leading zero is wrong: 01 must not be read as 1, and the text differs from that
        // of the binding rows.
        ticks.insert(QStringLiteral("frequency"), QStringLiteral("01"));
        QTest::newRow("ticks") << qint64(1) << ticks << digest()
                               << QStringLiteral("Invalid source-clock integer encoding");
    }

    void refusals()
    {
        QFETCH(qint64, sessionId);
        QFETCH(QJsonObject, binding);
        QFETCH(QString, sessionDigest);
        QFETCH(QString, message);
        try {
            buildSourceClockHeader(sessionId, binding, sessionDigest);
            QFAIL("accepted");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }
};

QTEST_GUILESS_MAIN(tst_SourceClockHeader)
#include "tst_SourceClockHeader.moc"
