/*
 * Exercises four repositories that keep per-exam question results in SQLite: signal features,
 * reviewed features, question analytics and repeat groups. The usual path is to build records with
 * the helper functions, store them with replaceForExam, then check them through listByExam and
 * through separate SQL access that bypasses the repositories. Later tests cover list limits,
 * rollback under a caller's transaction, statements that cannot be prepared, a locked file and the
 * parsing of raw rows. Repositories opened by path handle the plain storage tests, while those
 * given a connection let a test control the transaction, the schema or the lock. The test slots
 * share no member state, so what a test needs is set up in its own body.
 */
#include "app/SqliteConnection.h"
#include "AnalyticsFixture.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "next/store/AnalysisSaveTransaction.h"
#include "workflow/repositories/QuestionAnalyticsRepository.h"
#include "workflow/repositories/QuestionRepeatGroupRepository.h"
#include "workflow/repositories/QuestionSignalFeatureRepository.h"
#include "workflow/repositories/ReviewedQuestionSignalFeatureRepository.h"

#include <QDir>
#include <QtTest>

#include <limits>

namespace {

// Builds a feature record whose texts all derive from the tag: "a" gives "a-resp", "a-cardio" and
// so on. Because each summary has its own suffix, a reader or writer that swaps two columns fails
// a comparison instead of passing unnoticed. The event id matters when foreign keys are enforced,
// since an event without a parent row makes the insert fail.
QuestionSignalFeatureRecord feature(int eventId, const QString &tag = QStringLiteral("f"))
{
    QuestionSignalFeatureRecord r;
    r.exam_id = 99; // ignored by the replacement
    r.event_id = eventId;
    r.question_id = 7;
    r.issue_id = 2;
    r.feature_version = QStringLiteral("v2");
    r.feature_json = QStringLiteral("{\"tag\":\"%1\"}").arg(tag);
    r.respiration_summary = tag + QStringLiteral("-resp");
    r.cardio_summary = tag + QStringLiteral("-cardio");
    r.electrodermal_summary = tag + QStringLiteral("-eda");
    r.movement_summary = tag + QStringLiteral("-move");
    r.baseline_summary = tag + QStringLiteral("-base");
    r.data_quality_summary = tag + QStringLiteral("-quality");
    return r;
}

// The score is a parameter so that tests can pass negative, fractional or NaN values. The JSON
// text carries the event id, so analytics(1) holds {"e":1} and a record can be matched to its
// event. As with the other builders, exam 99 must not reach the table: the exam passed to
// replaceForExam is the one stored.
QuestionAnalyticsRecord analytics(int eventId, double score = 0.25)
{
    QuestionAnalyticsRecord r;
    r.exam_id = 99;
    r.event_id = eventId;
    r.question_id = 3;
    r.issue_id = 1;
    r.quality_state = QStringLiteral("good");
    r.reaction_strength = QStringLiteral("strong");
    r.consistency_score = score;
    r.interpretation_state = QStringLiteral("significant");
    r.confidence_level = QStringLiteral("medium");
    r.explanation_text = QStringLiteral("explained");
    r.limitations_text = QStringLiteral("limited");
    r.analytics_json = QStringLiteral("{\"e\":%1}").arg(eventId);
    return r;
}

// Repeat groups have no event id; they are told apart by key and ordered by repeat count. The
// issue id is 0 on purpose, which the repository stores as NULL and reads back as 0.
RepeatGroupAnalyticsRecord repeatGroup(const QString &key, int count, double score = 0.5)
{
    RepeatGroupAnalyticsRecord r;
    r.exam_id = 99;
    r.question_id = 4;
    r.issue_id = 0;
    r.canonical_key = key;
    r.repeat_count = count;
    r.consistency_state = QStringLiteral("consistent");
    r.consistency_score = score;
    r.summary_text = QStringLiteral("summary ") + key;
    r.summary_json = QStringLiteral("{}");
    return r;
}

// Drives one member of the family over a connection: "list" lists exam 1, "replace" replaces
// exam 1 with one valid record.
bool runOperationQuestionAnalyticsRepositories(const QString &repository, const QString &operation,
                  SqliteConnection &connection, QString &error)
{
    // Any operation text other than "list" means replace, so a misspelled row in a data table
    // would run a replacement. The outcome goes back as a bool plus the error text because QVERIFY
    // expands to a plain return, which does not compile in a function returning a value.
    const bool list = operation == QLatin1String("list");
    if (repository == QLatin1String("features")) {
        QuestionSignalFeatureRepository repo(connection);
        QVector<QuestionSignalFeatureRecord> rows;
        // The listed rows are dropped when the function returns; callers of this helper look only
        // at success and the error text.
        if (list)
            return repo.listByExam(1, rows, error);
        return repo.replaceForExam(1, {feature(1)}, error);
    }
    if (repository == QLatin1String("reviewed features")) {
        ReviewedQuestionSignalFeatureRepository repo(connection);
        QVector<QuestionSignalFeatureRecord> rows;
        if (list)
            return repo.listByExam(1, rows, error);
        return repo.replaceForExam(1, {feature(1)}, error);
    }
    if (repository == QLatin1String("analytics")) {
        QuestionAnalyticsRepository repo(connection);
        QVector<QuestionAnalyticsRecord> rows;
        if (list)
            return repo.listByExam(1, rows, error);
        return repo.replaceForExam(1, {analytics(1)}, error);
    }
    // Repeat groups are the fallback: a repository name that matches none of the branches above
    // also ends up here.
    QuestionRepeatGroupRepository repo(connection);
    QVector<RepeatGroupAnalyticsRecord> rows;
    if (list)
        return repo.listByExam(1, rows, error);
    return repo.replaceForExam(1, {repeatGroup(QStringLiteral("k"), 1)}, error);
}

}

// Slots ending in _data fill the table for the slot of the same name, which Qt Test then runs once
// per row. Column names given to addColumn must match the QFETCH variable names, and so must the
// types.
class tst_QuestionAnalyticsRepositories : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others and skips them when it fails, so a broken database
    // setup is reported once with its own message rather than as a string of unrelated failures.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // Full round trip for the feature table: what is stored, how missing values are represented,
    // and the order in which rows come back.
    void featuresReplaceAndList()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QuestionSignalFeatureRepository repo(db.path());
        // This record collects the edge cases: a zero id, a negative id, a null text and a JSON
        // text with an embedded NUL character. Both non-positive ids are stored as NULL and read
        // back as 0, so the original -3 does not survive.
        QuestionSignalFeatureRecord noIds = feature(1, QStringLiteral("b"));
        noIds.question_id = 0;
        noIds.issue_id = -3;
        noIds.respiration_summary.clear();
        noIds.feature_json = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        // A marker text shows that a successful replacement leaves the error argument alone.
        // Callers therefore have to test the returned bool, not whether the text is empty.
        QString error = QStringLiteral("untouched");
        // The input order differs from the list order deliberately. Rows go in as event 3 (a),
        // event 1 (b), event 1 (c) and must list as b, c, a: by event first, with the two rows of
        // event 1 kept in insertion order by their row ids.
        QVERIFY2(repo.replaceForExam(1, {feature(3, QStringLiteral("a")), noIds,
                                         feature(1, QStringLiteral("c"))},
                                     error),
                 qPrintable(error));
        QCOMPARE(error, QStringLiteral("untouched"));

        // Stored under the exam argument, missing ids as NULL, empty texts as ''.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(exam_id||':'||event_id||':'||typeof(question_id)||':'"
                     "||typeof(issue_id)||':'||typeof(respiration_summary), ' ') FROM "
                     "(SELECT * FROM question_signal_features ORDER BY question_signal_feature_id);")),
                 QStringLiteral("1:3:integer:integer:text 1:1:null:null:text 1:1:integer:integer:text"));
        // SQLite's length() on text stops at the first NUL, so the value is cast to a blob to
        // count the stored bytes. The three characters a, NUL, b give 6, two bytes per character,
        // which shows that nothing after the NUL was cut off.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT length(CAST(feature_json AS BLOB)) FROM question_signal_features "
                     "WHERE question_id IS NULL;")),
                 QStringLiteral("6"));

        // The vector starts with a stale record, so a size of 3 rather than 4 proves that listing
        // replaces the vector's contents instead of appending to them.
        QVector<QuestionSignalFeatureRecord> rows{feature(9)};
        QVERIFY2(repo.listByExam(1, rows, error), qPrintable(error));
        QCOMPARE(rows.size(), 3);
        // By event, then by row id.
        QCOMPARE(rows.at(0).event_id, 1);
        QCOMPARE(rows.at(0).respiration_summary, QString());
        QCOMPARE(rows.at(0).feature_json, noIds.feature_json);
        QCOMPARE(rows.at(0).question_id, 0);
        QCOMPARE(rows.at(0).issue_id, 0);
        QCOMPARE(rows.at(1).event_id, 1);
        QCOMPARE(rows.at(1).cardio_summary, QStringLiteral("c-cardio"));
        QCOMPARE(rows.at(2).event_id, 3);
        // Both rows belong to event 1, so the row id is the tie-breaker that makes their order
        // predictable.
        QVERIFY(rows.at(0).question_signal_feature_id < rows.at(1).question_signal_feature_id);
        const QuestionSignalFeatureRecord &a = rows.at(2);
        QCOMPARE(a.exam_id, 1);
        QCOMPARE(a.question_id, 7);
        QCOMPARE(a.issue_id, 2);
        QCOMPARE(a.feature_version, QStringLiteral("v2"));
        QCOMPARE(a.feature_json, QStringLiteral("{\"tag\":\"a\"}"));
        QCOMPARE(a.respiration_summary, QStringLiteral("a-resp"));
        QCOMPARE(a.electrodermal_summary, QStringLiteral("a-eda"));
        QCOMPARE(a.movement_summary, QStringLiteral("a-move"));
        QCOMPARE(a.baseline_summary, QStringLiteral("a-base"));
        QCOMPARE(a.data_quality_summary, QStringLiteral("a-quality"));
        QVERIFY(!a.created_at.isEmpty());
        QVERIFY(!a.updated_at.isEmpty());

        // An exam without rows is a success with an empty result, not an error, and the three rows
        // from the previous call must be gone from the vector.
        QVERIFY(repo.listByExam(2, rows, error));
        QVERIFY(rows.isEmpty());
    }

    // Replacement deletes and rewrites one exam only. Exam 1 goes from events 1 and 2 to event 4
    // alone, while event 5 of exam 2 has to survive both later replacements of exam 1.
    void replacementTouchesOnlyItsExam()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QuestionAnalyticsRepository repo(db.path());
        QString error;
        QVERIFY2(repo.replaceForExam(1, {analytics(1), analytics(2)}, error), qPrintable(error));
        QVERIFY2(repo.replaceForExam(2, {analytics(5)}, error), qPrintable(error));
        QVERIFY2(repo.replaceForExam(1, {analytics(4)}, error), qPrintable(error));
        QVector<QuestionAnalyticsRecord> rows;
        QVERIFY(repo.listByExam(1, rows, error));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().event_id, 4);
        QVERIFY(repo.listByExam(2, rows, error));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().event_id, 5);

        // An empty replacement clears the exam and succeeds.
        QVERIFY(repo.replaceForExam(1, {}, error));
        QVERIFY(repo.listByExam(1, rows, error));
        QVERIFY(rows.isEmpty());
        // The total over the whole table is 1, the row of exam 2. Counting without a filter also
        // catches rows that might have been left under another exam id, such as the 99 carried by
        // the records.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_analytics;")),
                 QStringLiteral("1"));
    }

    // Covers scores that are easy to lose on the way through the database: a plain fraction, a
    // missing value and a small negative number.
    void analyticsScores()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QuestionAnalyticsRepository repo(db.path());
        // NaN stands for "no score". SQLite has no NaN and stores it as NULL, which this table
        // accepts, and the reader turns that NULL into 0.0. After a round trip, a missing score
        // can therefore not be told from a real score of zero.
        QuestionAnalyticsRecord none = analytics(2, std::numeric_limits<double>::quiet_NaN());
        none.question_id = 0;
        none.issue_id = 0;
        none.explanation_text.clear();
        QString error;
        QVERIFY2(repo.replaceForExam(1, {analytics(1, 0.25), none, analytics(3, -1.5e-3)}, error),
                 qPrintable(error));
        // Looks at the storage type rather than the value, because the list result of 0.0 alone
        // would not show whether NULL or 0 had been written.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(typeof(consistency_score), ',') FROM question_analytics;")),
                 QStringLiteral("real,null,real"));
        QVector<QuestionAnalyticsRecord> rows;
        QVERIFY(repo.listByExam(1, rows, error));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).consistency_score, 0.25);
        QCOMPARE(rows.at(1).consistency_score, 0.0);
        QCOMPARE(rows.at(1).question_id, 0);
        QCOMPARE(rows.at(1).explanation_text, QString());
        QCOMPARE(rows.at(2).consistency_score, -1.5e-3);
        const QuestionAnalyticsRecord &r = rows.at(0);
        QCOMPARE(r.exam_id, 1);
        QCOMPARE(r.question_id, 3);
        QCOMPARE(r.issue_id, 1);
        QCOMPARE(r.quality_state, QStringLiteral("good"));
        QCOMPARE(r.reaction_strength, QStringLiteral("strong"));
        QCOMPARE(r.interpretation_state, QStringLiteral("significant"));
        QCOMPARE(r.confidence_level, QStringLiteral("medium"));
        QCOMPARE(r.explanation_text, QStringLiteral("explained"));
        QCOMPARE(r.limitations_text, QStringLiteral("limited"));
        QCOMPARE(r.analytics_json, QStringLiteral("{\"e\":1}"));

        // A row written elsewhere with NULL texts and score lists with empty texts and 0.
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO question_analytics (exam_id, event_id, consistency_score, "
            "explanation_text) VALUES (3, 1, NULL, NULL);")));
        QVERIFY(repo.listByExam(3, rows, error));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().consistency_score, 0.0);
        QCOMPARE(rows.first().quality_state, QStringLiteral("unknown"));
    }

    // Groups list by descending repeat count and then by ascending row id, unlike the other three
    // repositories, which list by event.
    void repeatGroupsLargestFirst()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QuestionRepeatGroupRepository repo(db.path());
        QVector<RepeatGroupAnalyticsRecord> rows;
        QString error;
        // These three groups come from the seeding helper, not from this test, so the ids expected
        // below depend on its rows. Changing the seed data means changing the expected order 2, 1,
        // 3.
        QVERIFY2(repo.listByExam(1, rows, error), qPrintable(error));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).question_repeat_group_id, 2);
        QCOMPARE(rows.at(1).question_repeat_group_id, 1);
        QCOMPARE(rows.at(2).question_repeat_group_id, 3);
        QCOMPARE(rows.at(0).consistency_state, QStringLiteral("single"));

        // Counts 2, 5, 2 for a, b, c must list as b, a, c: b has the largest count, and the tie
        // between a and c is settled by insertion order.
        QVERIFY2(repo.replaceForExam(3, {repeatGroup(QStringLiteral("a"), 2, 0.75),
                                         repeatGroup(QStringLiteral("b"), 5),
                                         repeatGroup(QStringLiteral("c"), 2)},
                                     error),
                 qPrintable(error));
        QVERIFY(repo.listByExam(3, rows, error));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).canonical_key, QStringLiteral("b"));
        QCOMPARE(rows.at(1).canonical_key, QStringLiteral("a"));
        QCOMPARE(rows.at(2).canonical_key, QStringLiteral("c"));
        QVERIFY(rows.at(1).question_repeat_group_id < rows.at(2).question_repeat_group_id);
        const RepeatGroupAnalyticsRecord &a = rows.at(1);
        QCOMPARE(a.exam_id, 3);
        QCOMPARE(a.question_id, 4);
        QCOMPARE(a.issue_id, 0);
        QCOMPARE(a.repeat_count, 2);
        QCOMPARE(a.consistency_state, QStringLiteral("consistent"));
        QCOMPARE(a.consistency_score, 0.75);
        QCOMPARE(a.summary_text, QStringLiteral("summary a"));
        QCOMPARE(a.summary_json, QStringLiteral("{}"));
        // The list result shows issue id 0, so SQL is needed to confirm that the three rows hold
        // NULL in the table and not a literal 0.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT count(*) FROM question_repeat_groups WHERE exam_id=3 AND issue_id IS NULL;")),
                 QStringLiteral("3"));
        // The other exams' groups stay.
        QVERIFY(repo.listByExam(1, rows, error));
        QCOMPARE(rows.size(), 3);
    }

    // The reviewed table uses the same record type as the plain feature table but has its own
    // repository. Rows with NULL JSON must still be listed, with an empty text in that field,
    // instead of failing the whole list.
    void reviewedFeaturesReadNullJsonAsEmpty()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ReviewedQuestionSignalFeatureRepository repo(db.path());
        QString error;
        // Event 6 is inserted before 5, and the raw row for event 4 comes last. Listing 4, 5, 6 is
        // the exact reverse of insertion order, so a list sorted by row id would fail here.
        QVERIFY2(repo.replaceForExam(2, {feature(6, QStringLiteral("x")), feature(5)}, error),
                 qPrintable(error));
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO reviewed_question_signal_features (exam_id, event_id, feature_json) "
            "VALUES (2, 4, NULL);")));
        QVector<QuestionSignalFeatureRecord> rows;
        QVERIFY2(repo.listByExam(2, rows, error), qPrintable(error));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).event_id, 4);
        QCOMPARE(rows.at(0).feature_json, QString());
        QCOMPARE(rows.at(0).feature_version, QString());
        QCOMPARE(rows.at(1).event_id, 5);
        QCOMPARE(rows.at(2).event_id, 6);
        QCOMPARE(rows.at(2).feature_json, QStringLiteral("{\"tag\":\"x\"}"));
        QCOMPARE(rows.at(2).exam_id, 2);
        // The shared record has no separate id field for reviewed rows; the row id of the reviewed
        // table arrives in question_signal_feature_id.
        QVERIFY(rows.at(2).question_signal_feature_id > 0);
    }

    // The limits are repeated here as literals, so changing a limit in a repository makes this
    // test fail until the table is updated as well.
    void listsStopAtTheirLimit_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<int>("limit");
        QTest::newRow("features") << "features" << 10000;
        QTest::newRow("reviewed features") << "reviewed features" << 10000;
        QTest::newRow("analytics") << "analytics" << 10000;
        QTest::newRow("repeat groups") << "repeat groups" << 5000;
    }

    // Fills one table with two rows more than the limit and checks both how many rows are returned
    // and which ones. The ends matter because a list that cuts before sorting would have the right
    // size but the wrong rows.
    void listsStopAtTheirLimit()
    {
        QFETCH(QString, repository);
        QFETCH(int, limit);
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // A recursive query counts i from 1 to limit + 2 inside SQLite, so thousands of rows go in
        // with one statement instead of one insert each.
        const QString rows = QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1) ").arg(limit + 2);
        // Event ids are written in descending order as limit + 3 - i. For a limit of 10000, i runs
        // from 1 to 10002 and the events from 10002 down to 1, so insertion order is opposite to
        // list order. Repeat groups use i itself as the count, since they list largest first.
        QString insert;
        if (repository == QLatin1String("features"))
            insert = QStringLiteral("INSERT INTO question_signal_features (exam_id, event_id, feature_json) "
                                    "SELECT 1, %1-i, 'j' FROM n;").arg(limit + 3);
        else if (repository == QLatin1String("reviewed features"))
            insert = QStringLiteral("INSERT INTO reviewed_question_signal_features (exam_id, event_id) "
                                    "SELECT 1, %1-i FROM n;").arg(limit + 3);
        else if (repository == QLatin1String("analytics"))
            insert = QStringLiteral("INSERT INTO question_analytics (exam_id, event_id) "
                                    "SELECT 1, %1-i FROM n;").arg(limit + 3);
        else
            insert = QStringLiteral("INSERT INTO question_repeat_groups (exam_id, canonical_key, repeat_count) "
                                    "SELECT 1, 'k', i FROM n;");
        QVERIFY2(raw.exec(rows + insert), qPrintable(raw.lastError()));

        ForeignKeyConnection connection(db.path(), false);
        QString error;
        int size = 0;
        int first = 0;
        int last = 0;
        if (repository == QLatin1String("repeat groups")) {
            QuestionRepeatGroupRepository repo(connection);
            QVector<RepeatGroupAnalyticsRecord> list;
            QVERIFY2(repo.listByExam(1, list, error), qPrintable(error));
            size = list.size();
            first = list.first().repeat_count;
            last = list.last().repeat_count;
            // With a limit of 5000 the counts run from 1 to 5002. Sorted downwards, the first is
            // 5002 and the 5000th is 3, so the two smallest groups are the ones dropped.
            QCOMPARE(first, limit + 2);
            QCOMPARE(last, 3);
            QCOMPARE(size, limit);
            return;
        }
        if (repository == QLatin1String("analytics")) {
            QuestionAnalyticsRepository repo(connection);
            QVector<QuestionAnalyticsRecord> list;
            QVERIFY2(repo.listByExam(1, list, error), qPrintable(error));
            size = list.size();
            first = list.first().event_id;
            last = list.last().event_id;
        } else {
            QVector<QuestionSignalFeatureRecord> list;
            if (repository == QLatin1String("features")) {
                QuestionSignalFeatureRepository repo(connection);
                QVERIFY2(repo.listByExam(1, list, error), qPrintable(error));
            } else {
                ReviewedQuestionSignalFeatureRepository repo(connection);
                QVERIFY2(repo.listByExam(1, list, error), qPrintable(error));
            }
            size = list.size();
            first = list.first().event_id;
            last = list.last().event_id;
        }
        // Of events 1 to limit + 2, the lowest ones are kept, so the list runs from 1 to the limit
        // and the two highest events fall away.
        QCOMPARE(size, limit);
        QCOMPARE(first, 1);
        QCOMPARE(last, limit);
    }

    // The expected texts join the repository's own prefix to SQLite's message. A foreign key error
    // names no column, whereas the NOT NULL error names table and column.
    void failingRowRollsBackWithCaller_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("expected");
        QTest::newRow("features, unknown event")
            << "features" << "Failed to insert question signal feature: FOREIGN KEY constraint failed";
        QTest::newRow("features, unknown exam")
            << "features exam" << "Failed to insert question signal feature: FOREIGN KEY constraint failed";
        QTest::newRow("reviewed features, unknown event")
            << "reviewed features" << "Failed to insert reviewed feature: FOREIGN KEY constraint failed";
        QTest::newRow("analytics, unknown event")
            << "analytics" << "Failed to insert question analytics: FOREIGN KEY constraint failed";
        QTest::newRow("repeat group, score not a number")
            << "repeat groups"
            << "Failed to insert question repeat group: NOT NULL constraint failed: "
               "question_repeat_groups.consistency_score";
    }

    // A replacement that fails partway must report the failure and leave the undoing to whoever
    // opened the transaction. The check is that the database dump is identical before and after.
    void failingRowRollsBackWithCaller()
    {
        QFETCH(QString, repository);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        // The unknown-exam case puts its earlier rows under exam 3 and then replaces exam 9, which
        // has no parent row. The other cases fill and replace exam 1.
        const int exam = repository == QLatin1String("features exam") ? 3 : 1;
        QString error;
        {
            // Earlier rows of the exam, committed on the workflow service's own connection.
            QuestionSignalFeatureRepository features(db.path());
            QVERIFY(features.replaceForExam(exam, {feature(1), feature(2)}, error));
            ReviewedQuestionSignalFeatureRepository reviewed(db.path());
            QVERIFY(reviewed.replaceForExam(exam, {feature(2)}, error));
            QuestionAnalyticsRepository questions(db.path());
            QVERIFY(questions.replaceForExam(exam, {analytics(3)}, error));
        }
        // The dump is taken once the repositories above have gone out of scope and before the
        // transaction begins, so it holds the committed state that the rollback has to restore.
        const QString before = cliDump(db.path());

        ForeignKeyConnection connection(db.path());
        // SQLite enforces foreign keys per connection. Without this check, a connection with
        // enforcement off would accept event 42, and the cause of the failing test would be hard
        // to see.
        QVERIFY(connection.foreignKeysOn());
        {
            AnalysisSaveTransaction caller(connection);
            QVERIFY(caller.begin());
            bool ok = true;
            if (repository == QLatin1String("features")) {
                QuestionSignalFeatureRepository repo(connection);
                // The valid record comes first so that there is something to undo. The old rows
                // for events 1 and 2 are deleted, event 3 is inserted, and event 42 then fails for
                // lack of a parent; after the rollback, events 1 and 2 must be back and event 3
                // gone.
                ok = repo.replaceForExam(exam, {feature(3), feature(42)}, error);
            } else if (repository == QLatin1String("features exam")) {
                QuestionSignalFeatureRepository repo(connection);
                ok = repo.replaceForExam(9, {feature(3)}, error);
            } else if (repository == QLatin1String("reviewed features")) {
                ReviewedQuestionSignalFeatureRepository repo(connection);
                ok = repo.replaceForExam(exam, {feature(3), feature(42)}, error);
            } else if (repository == QLatin1String("analytics")) {
                QuestionAnalyticsRepository repo(connection);
                ok = repo.replaceForExam(exam, {analytics(1), analytics(42)}, error);
            } else {
                QuestionRepeatGroupRepository repo(connection);
                // This failure needs no missing parent: the NaN score becomes NULL, which the
                // score column of this table rejects, unlike the one in question_analytics. By
                // then the seeded groups of exam 1 have been deleted and group "n" inserted, so
                // both changes have to be rolled back.
                ok = repo.replaceForExam(exam, {repeatGroup(QStringLiteral("n"), 1),
                                                repeatGroup(QStringLiteral("m"), 1,
                                                            std::numeric_limits<double>::quiet_NaN())},
                                         error);
            }
            QVERIFY(!ok);
            QCOMPARE(error, expected);
            // The caller gives up: its rollback takes the delete and the earlier inserts.
        }
        // The dump must come after the inner block, because leaving that block without a commit is
        // what triggers the rollback. The connection itself has to stay open, as it belongs to the
        // caller and not to the transaction object.
        QVERIFY(connection.isOpen());
        QCOMPARE(cliDump(db.path()), before);
    }

    // SQLite refuses a BEGIN inside an open transaction, so a replacement on a caller's connection
    // has to work within the one already running and must not commit it.
    void replacementJoinsCallersTransaction()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ForeignKeyConnection connection(db.path());
        QString error;
        {
            AnalysisSaveTransaction caller(connection);
            QVERIFY(caller.begin());
            QuestionSignalFeatureRepository repo(connection);
            QVERIFY2(repo.replaceForExam(1, {feature(1)}, error), qPrintable(error));
            QVector<QuestionSignalFeatureRecord> rows;
            // The same connection sees its own uncommitted row, which shows that the insert did
            // happen and that the count of 0 further down comes from the rollback.
            QVERIFY(repo.listByExam(1, rows, error));
            QCOMPARE(rows.size(), 1);
        }
        // The block ended without a commit, so the row is gone. Had the repository committed on
        // its own, this count would be 1.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_signal_features;")),
                 QStringLiteral("0"));
        {
            AnalysisSaveTransaction caller(connection);
            QVERIFY(caller.begin());
            QuestionSignalFeatureRepository repo(connection);
            QVERIFY2(repo.replaceForExam(1, {feature(1), feature(2)}, error), qPrintable(error));
            // Only the caller's commit makes the two rows visible to the separate command line
            // access below.
            QVERIFY(caller.commit());
        }
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_signal_features;")),
                 QStringLiteral("2"));
    }

    // An empty stubTable leaves the database without tables, so the first statement, list or
    // delete, cannot be prepared. Naming a table lets the delete be prepared and moves the failure
    // on to the insert.
    void prepareFailures_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("stubTable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("features list") << "features" << "list" << ""
            << "Failed to prepare question signal feature list: no such table: question_signal_features";
        QTest::newRow("features delete") << "features" << "replace" << ""
            << "Failed to prepare question signal feature delete: no such table: question_signal_features";
        QTest::newRow("features insert") << "features" << "replace" << "question_signal_features"
            << "Failed to prepare question signal feature insert: table question_signal_features has no column named event_id";
        QTest::newRow("reviewed features list") << "reviewed features" << "list" << ""
            << "Failed to prepare reviewed feature list: no such table: reviewed_question_signal_features";
        QTest::newRow("reviewed features delete") << "reviewed features" << "replace" << ""
            << "Failed to prepare reviewed feature delete: no such table: reviewed_question_signal_features";
        QTest::newRow("reviewed features insert") << "reviewed features" << "replace" << "reviewed_question_signal_features"
            << "Failed to prepare reviewed feature insert: table reviewed_question_signal_features has no column named event_id";
        QTest::newRow("analytics list") << "analytics" << "list" << ""
            << "Failed to prepare question analytics list: no such table: question_analytics";
        QTest::newRow("analytics delete") << "analytics" << "replace" << ""
            << "Failed to prepare question analytics delete: no such table: question_analytics";
        QTest::newRow("analytics insert") << "analytics" << "replace" << "question_analytics"
            << "Failed to prepare question analytics insert: table question_analytics has no column named event_id";
        QTest::newRow("repeat groups list") << "repeat groups" << "list" << ""
            << "Failed to prepare question repeat group list: no such table: question_repeat_groups";
        QTest::newRow("repeat groups delete") << "repeat groups" << "replace" << ""
            << "Failed to prepare question repeat group delete: no such table: question_repeat_groups";
        QTest::newRow("repeat groups insert") << "repeat groups" << "replace" << "question_repeat_groups"
            << "Failed to prepare question repeat group insert: table question_repeat_groups has no column named question_id";
    }

    void prepareFailures()
    {
        QFETCH(QString, repository);
        QFETCH(QString, operation);
        QFETCH(QString, stubTable);
        QFETCH(QString, expected);
        // The directory is declared before the connection, so the connection is destroyed first
        // and the database file is no longer held by it when the directory is removed.
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("bare.db"));
        ForeignKeyConnection connection(path, false);
        if (!stubTable.isEmpty())
            QVERIFY(connection.execute(QStringLiteral("CREATE TABLE %1 (exam_id INTEGER);").arg(stubTable)));
        QString error;
        QVERIFY(!runOperationQuestionAnalyticsRepositories(repository, operation, connection, error));
        QCOMPARE(error, expected);
    }

    // Lists report the lock with their own prefix, while the replacements of all four repositories
    // return the shared busy text without one. The text is taken from SqliteConnection so that
    // rewording it does not break these rows.
    void lockedDatabase_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("features list") << "features" << "list"
            << "Failed to list question signal features: database is locked";
        QTest::newRow("features delete") << "features" << "replace"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
        QTest::newRow("reviewed features list") << "reviewed features" << "list"
            << "Failed to list reviewed features: database is locked";
        QTest::newRow("reviewed features delete") << "reviewed features" << "replace"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
        QTest::newRow("analytics list") << "analytics" << "list"
            << "Failed to list question analytics: database is locked";
        QTest::newRow("analytics delete") << "analytics" << "replace"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
        QTest::newRow("repeat groups list") << "repeat groups" << "list"
            << "Failed to list question repeat groups: database is locked";
        QTest::newRow("repeat groups delete") << "repeat groups" << "replace"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
    }

    void lockedDatabase()
    {
        QFETCH(QString, repository);
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        RawConnection other(db.path());
        // Rollback journal mode is needed because in write-ahead logging mode a writer does not
        // block readers, and the list cases could then not fail with a lock.
        QVERIFY(other.holdInRollbackJournalMode());
        ForeignKeyConnection connection(db.path(), false);
        QString error;
        // Loads the schema before another connection locks the file.
        QVERIFY2(runOperationQuestionAnalyticsRepositories(repository, QStringLiteral("list"), connection, error), qPrintable(error));
        QVERIFY(other.lockAgainstReaders());
        // With the schema already loaded, a list gets past preparation and fails while running,
        // which is why the expected texts say "Failed to list" and not "Failed to prepare".
        QVERIFY(!runOperationQuestionAnalyticsRepositories(repository, operation, connection, error));
        QCOMPARE(error, expected);
        QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
    }

    // The row readers are static and work on a plain list of texts, so they can be tested without
    // a database. A row that is too short yields a default record instead of reading past its end.
    void readersNeedEveryColumn()
    {
        SqliteRow row;
        // Fourteen columns are one short for features and analytics. Each column holds "5", so an
        // id of 0 shows that the row was refused as a whole and not read in part.
        for (int i = 0; i < 14; ++i)
            row << QStringLiteral("5");
        QCOMPARE(QuestionSignalFeatureRepository::readRow(row).question_signal_feature_id, 0);
        QCOMPARE(QuestionAnalyticsRepository::readRow(row).event_id, 0);
        // The fifteenth column completes the row, and both readers now accept it. It is the last
        // column, updated_at, in the analytics layout.
        row << QStringLiteral("u");
        QCOMPARE(QuestionSignalFeatureRepository::readRow(row).issue_id, 5);
        QCOMPARE(QuestionAnalyticsRepository::readRow(row).updated_at, QStringLiteral("u"));
        // Scores are parsed from text by their leading number: "2.5e1 tail" gives 25.0 with the
        // rest ignored, and a text with no leading number, such as "none", gives 0.0. Neither case
        // is reported as an error.
        row[7] = QStringLiteral("2.5e1 tail");
        QCOMPARE(QuestionAnalyticsRepository::readRow(row).consistency_score, 25.0);
        row[7] = QStringLiteral("none");
        QCOMPARE(QuestionAnalyticsRepository::readRow(row).consistency_score, 0.0);
        // Group rows are narrower: eleven columns are refused and twelve accepted. Column 7 was
        // copied while it held "none" and gets a number below; the repeat count still comes from a
        // "5" that was left untouched.
        SqliteRow group = row.mid(0, 11);
        QCOMPARE(QuestionRepeatGroupRepository::readRow(group).repeat_count, 0);
        group << QStringLiteral("u");
        group[7] = QStringLiteral("-0.125");
        QCOMPARE(QuestionRepeatGroupRepository::readRow(group).consistency_score, -0.125);
        QCOMPARE(QuestionRepeatGroupRepository::readRow(group).repeat_count, 5);
    }
};

// The guiless main sets up a core application only, so the tests run without a display. The moc
// include after it is required because the Q_OBJECT class is defined in a source file rather than
// a header.
QTEST_GUILESS_MAIN(tst_QuestionAnalyticsRepositories)
#include "tst_QuestionAnalyticsRepositories.moc"
