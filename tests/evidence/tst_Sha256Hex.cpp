/*
 * Checks which JSON values count as a SHA-256 digest in hexadecimal: a string of exactly 64
 * characters, each a digit or a lower-case letter from a to f.
 */
#include "evidence/Sha256Hex.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTest>

class tst_Sha256Hex : public QObject
{
    Q_OBJECT

private slots:
    void values_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");
        // toHex writes lower-case letters, so the digest is in the accepted form as it stands;
        // several refused rows change it in one respect.
        const QString digest = QString::fromLatin1(QCryptographicHash::hash("", QCryptographicHash::Sha256).toHex());
        QTest::newRow("digest") << QJsonValue(digest) << true;
        QTest::newRow("all digits") << QJsonValue(QString(64, '9')) << true;
        QTest::newRow("upper case") << QJsonValue(digest.toUpper()) << false;
        QTest::newRow("one upper-case letter") << QJsonValue(QString(63, 'a') + 'A') << false;
        QTest::newRow("63 characters") << QJsonValue(digest.left(63)) << false;
        QTest::newRow("65 characters") << QJsonValue(digest + '0') << false;
        QTest::newRow("g") << QJsonValue(QString(63, 'a') + 'g') << false;
        QTest::newRow("space") << QJsonValue(QString(63, 'a') + ' ') << false;
        // U+FF10 is a digit to Unicode but not to ASCII, so a check by QChar::isDigit would let it
        // through.
        QTest::newRow("full-width digit") << QJsonValue(QString(63, 'a') + QChar(0xFF10)) << false;
        QTest::newRow("empty") << QJsonValue(QString()) << false;
        // Values of another type are refused, not converted to text first.
        QTest::newRow("number") << QJsonValue(1.0) << false;
        QTest::newRow("null") << QJsonValue() << false;
        QTest::newRow("array") << QJsonValue(QJsonArray{digest}) << false;
    }

    void values()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        QCOMPARE(isSha256HexValue(value), accepted);
    }
};

QTEST_GUILESS_MAIN(tst_Sha256Hex)
#include "tst_Sha256Hex.moc"
