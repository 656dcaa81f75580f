/*
 * Checks that the digest of a JSON object is the lower-case SHA-256 hex of its compact UTF-8 text.
 * Expected digests come from the sha256sum program run over text written out by hand, so a change
 * in how Qt writes JSON would show. Further tests make sure that the order of insertion and the
 * locale have no influence, while a changed value does.
 */
#include "evidence/JsonDigest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <clocale>

namespace {

// SHA-256 by the system's own tool, apart from the code under test.
QString sha256sumOfJsonDigest(const QByteArray &bytes)
{
    // Returns an empty string on failure, which the caller catches by checking for 64 characters.
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {QStringLiteral("-")});
    if (!process.waitForStarted())
        return QString();
    process.write(bytes);
    // sha256sum reads until its input ends, so it would not finish while this channel stays open.
    process.closeWriteChannel();
    if (!process.waitForFinished() || process.exitCode() != 0)
        return QString();
    // The program prints the digest, then spaces and the name, so the part before the first space
    // is the digest.
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// A text that does not parse becomes an empty object without a word, so the literals given here
// must be valid JSON.
QJsonObject parsedJsonDigest(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

}

class tst_JsonDigest : public QObject
{
    Q_OBJECT

private slots:
    void digestOfCompactText_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QByteArray>("compactText");

        QTest::newRow("empty object") << QJsonObject() << QByteArray("{}");
        // Keys sort by character code, which puts the upper-case B before a and b.
        QTest::newRow("members in ascending key order")
            << parsedJsonDigest("{ \"b\": 1, \"a\": \"x\", \"B\": 2 }") << QByteArray("{\"B\":2,\"a\":\"x\",\"b\":1}");
        QTest::newRow("nested, UTF-8 text kept raw")
            << parsedJsonDigest("{\"z\": [true, false, null, {\"y\": \"\\u00e9\\u05d0\"}], \"a\": {\"k\": 2.5}}")
            << QByteArray("{\"a\":{\"k\":2.5},\"z\":[true,false,null,{\"y\":\"\xc3\xa9\xd7\x90\"}]}");
        // The escaped slash comes back as a plain one, while line feed, quote, backslash and tab
        // stay escaped.
        QTest::newRow("escapes")
            << parsedJsonDigest("{\"t\": \"l\\nq\\\"b\\\\t\\t\\/\"}")
            << QByteArray("{\"t\":\"l\\nq\\\"b\\\\t\\t/\"}");
        QTest::newRow("a digest field")
            << QJsonObject{{QStringLiteral("contract"), QStringLiteral("c-1")},
                           {QStringLiteral("size"), 1234567},
                           {QStringLiteral("x_digest"), QString(64, QLatin1Char('0'))}}
            << QByteArray("{\"contract\":\"c-1\",\"size\":1234567,\"x_digest\":\"" + QByteArray(64, '0') + "\"}");
    }

    void digestOfCompactText()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QByteArray, compactText);
        const QString expected = sha256sumOfJsonDigest(compactText);
        // Stops here if the program failed, before its empty result is taken for a digest.
        QCOMPARE(expected.size(), 64);
        QCOMPARE(KestrilonNext::jsonDigest(object), expected);
    }

    void emptyObjectIsTheDigestOfTwoBraces()
    {
        QCOMPARE(jsonDigest(QJsonObject()),
                 QStringLiteral("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
    }

    void insertionOrderDoesNotMatter()
    {
        QJsonObject first;
        first.insert(QStringLiteral("kind"), QStringLiteral("k"));
        first.insert(QStringLiteral("record"), QJsonObject{{QStringLiteral("n"), 1}});
        first.insert(QStringLiteral("contract"), QStringLiteral("c"));
        QJsonObject second;
        second.insert(QStringLiteral("contract"), QStringLiteral("c"));
        second.insert(QStringLiteral("record"), QJsonObject{{QStringLiteral("n"), 1}});
        second.insert(QStringLiteral("kind"), QStringLiteral("k"));
        QCOMPARE(jsonDigest(first), jsonDigest(second));

        // Inserting an existing key replaces its value, so the two objects now differ in one
        // letter's case.
        second.insert(QStringLiteral("kind"), QStringLiteral("K"));
        QVERIFY(jsonDigest(first) != jsonDigest(second));
    }

    void lowerCaseHexOfSixtyFourCharacters()
    {
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        for (const QJsonObject &object : {QJsonObject(), parsedJsonDigest("{\"a\":[1,2,3]}"), parsedJsonDigest("{\"\":\"\"}")})
            QVERIFY(hex.match(jsonDigest(object)).hasMatch());
    }

    void numbersDoNotFollowTheLocale()
    {
        const QJsonObject object = parsedJsonDigest("{\"v\": 2.5, \"w\": -0.125}");
        const QString before = jsonDigest(object);
        QCOMPARE(before, sha256sumOfJsonDigest("{\"v\":2.5,\"w\":-0.125}"));
        // setlocale returns null when the locale is not installed. Without this check the test
        // would pass without having changed anything.
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "scripts/deps generates the fr_FR.UTF-8 locale");
        QCOMPARE(*std::localeconv()->decimal_point, ',');
        // Qt keeps its default locale apart from the C library's, so both are switched to a
        // decimal comma.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        QCOMPARE(QLocale().decimalPoint(), QLatin1Char(','));
        // The digest is taken now but compared after both locales are back, because a failing
        // QCOMPARE returns at once and would leave the French locale to later tests.
        const QString under = jsonDigest(object);
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, "C");
        QCOMPARE(under, before);
    }
};

QTEST_GUILESS_MAIN(tst_JsonDigest)
#include "tst_JsonDigest.moc"
