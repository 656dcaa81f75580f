/*
 * Checks the office guide, a JSON array of topics in which each topic has an id, a route and texts
 * by language. The tests load the shipped topics, look single ones up by id and read their texts
 * through officeGuideText. They also feed handmade documents to the parser and compare the
 * embedded resource with its source file. An unknown id, a missing language and a document that
 * cannot be parsed are all expected to give an empty result rather than an error.
 */
#include "workflow/shell/OfficeGuide.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

class tst_OfficeGuide : public QObject
{
    Q_OBJECT

private slots:
    // The shipped guide: nine topics in order, id equal to route, a title and a body in every
    // one of the six languages, and the English titles as the office knows them.
    void shippedGuide()
    {
        const QJsonArray topics = loadOfficeGuideTopics();
        const QStringList ids = {"company", "users", "people", "cases", "exams",
                                 "review", "reports", "settings", "backup"};
        const QStringList titles = {"1. Company and administrator",
                                    "2. Examiners and user accounts",
                                    "3. People and examinee details",
                                    "4. Cases, participants, facts and questions",
                                    "5. Preparation and examination assignment",
                                    "6. Review, findings and examiner opinion",
                                    "7. Reports, snapshots and export",
                                    "8. Templates, settings and audit",
                                    "9. Backup, recovery and privacy limits"};
        // Has to come before the loop: QCOMPARE leaves the test on a mismatch, so ids[i] and
        // titles[i] are not read past their end when there are too many topics.
        QCOMPARE(topics.size(), ids.size());
        for (int i = 0; i < topics.size(); ++i) {
            const QJsonObject topic = topics[i].toObject();
            QCOMPARE(topic.value("id").toString(), ids[i]);
            QCOMPARE(topic.value("route").toString(), ids[i]);
            // Ties the guide to the route check, so a topic cannot point to a route the program
            // does not accept.
            QVERIFY(isKnownManagementRoute(topic.value("route").toString()));
            QCOMPARE(officeGuideText(topic, "title", "en"), titles[i]);
            for (const QString language : {"en", "he", "ar", "ru", "fr", "es"}) {
                const QString title = officeGuideText(topic, "title", language);
                const QString body = officeGuideText(topic, "body", language);
                QVERIFY2(!title.trimmed().isEmpty() && !body.trimmed().isEmpty(),
                         qPrintable(ids[i] + "/" + language));
                // One plain paragraph: no markup, no line breaks.
                QVERIFY2(!body.contains('\n') && !body.contains('<'), qPrintable(ids[i] + "/" + language));
                // Each translation is numbered like the English title.
                QVERIFY2(title.startsWith(QString::number(i + 1) + ". "), qPrintable(title));
            }
        }
    }

    // The backup topic says what holds on this system: protected payloads need this account's
    // user key, which backups do not carry.
    void backupTopicNamesTheKeyLimit()
    {
        // Only the English wording is pinned down; the other languages are checked for form in
        // shippedGuide.
        const QString body = officeGuideText(findOfficeGuideTopic("backup"), "body", "en");
        QVERIFY(body.contains("user key"));
        QVERIFY(body.contains("backups do not carry that key"));
    }

    void findTopic_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("englishTitle");
        QTest::newRow("people") << "people" << "3. People and examinee details";
        QTest::newRow("last") << "backup" << "9. Backup, recovery and privacy limits";
        // Ids are matched by exact case, so "People" finds nothing although "people" exists.
        QTest::newRow("case differs") << "People" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("management is a route, not a topic") << "management" << "";
    }

    void findTopic()
    {
        QFETCH(QString, id);
        QFETCH(QString, englishTitle);
        const QJsonObject topic = findOfficeGuideTopic(id);
        // An empty expected title stands for a topic that is not found. The lookup then gives an
        // empty object, and reading a title from it gives an empty string, so the same row serves
        // both checks.
        QCOMPARE(topic.isEmpty(), englishTitle.isEmpty());
        QCOMPARE(officeGuideText(topic, "title", "en"), englishTitle);
    }

    void routes_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("known");
        // The nine topic ids plus "management", which is accepted as a route but has no topic of
        // its own.
        for (const char *route : {"company", "users", "people", "cases", "exams", "review", "reports",
                                  "settings", "backup", "management"})
            QTest::newRow(route) << QString::fromLatin1(route) << true;
        // Routes are compared as they stand: neither case nor surrounding blanks are evened out
        // first.
        QTest::newRow("capitalised") << "Users" << false;
        QTest::newRow("blank around") << " users" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("admin") << "admin" << false;
        QTest::newRow("dashboard") << "dashboard" << false;
    }

    void routes()
    {
        QFETCH(QString, route);
        QFETCH(bool, known);
        QCOMPARE(isKnownManagementRoute(route), known);
    }

    void malformedDocuments_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << QByteArray() << 0;
        // Valid JSON is not enough. The top level has to be an array, so a single topic object
        // gives no topics.
        QTest::newRow("object") << QByteArray("{\"id\":\"company\"}") << 0;
        // A document cut off in the middle gives nothing at all, not the part that came before the
        // cut.
        QTest::newRow("truncated") << QByteArray("[{\"id\":\"company\"") << 0;
        QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage") << 0;
        // The parser does not check the topics themselves: two objects holding only an id count as
        // two.
        QTest::newRow("array") << QByteArray("[{\"id\":\"x\"},{\"id\":\"y\"}]") << 2;
    }

    void malformedDocuments()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        QCOMPARE(parseOfficeGuideTopics(json).size(), count);
    }

    void missingLanguageGivesEmptyText()
    {
        // Texts sit one level down, under the language code. This topic has an English title only,
        // and asking for the Hebrew one gives an empty string instead of falling back to English.
        const QJsonObject topic{{"id", "x"}, {"en", QJsonObject{{"title", "T"}}}};
        QCOMPARE(officeGuideText(topic, "title", "en"), QString("T"));
        QCOMPARE(officeGuideText(topic, "body", "en"), QString());
        QCOMPARE(officeGuideText(topic, "title", "he"), QString());
    }

    // The resource is the file in resources/, byte for byte.
    void resourceIsTheShippedFile()
    {
        QFile resource(":/workflow/office-guide.json");
        // The path is put together from a macro holding the source directory as a string literal,
        // so this test needs the source tree to be present when it runs.
        QFile source(QStringLiteral(KESTRILON_SOURCE_DIR) + "/resources/office-guide.json");
        // Both files are opened without text mode, so line endings are not converted and the
        // comparison is on the raw bytes.
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QCOMPARE(resource.readAll(), source.readAll());
    }
};

// The guide needs no widgets, so a core application is enough to run these tests.
QTEST_GUILESS_MAIN(tst_OfficeGuide)
#include "tst_OfficeGuide.moc"
