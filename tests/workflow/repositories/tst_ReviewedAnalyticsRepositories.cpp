/*
 * Exercises three SQLite repositories: two replace and list an exam's reviewed analytics rows, and
 * the third saves and lists repeat group reviews. Tests write through a repository, then check the
 * result from a second side, such as raw SQL output, a database dump or a fresh list call. The
 * failure tests first bring the database into a known state (missing table, cut-down table, lock,
 * unknown parent id), then compare the exact error text and check what was left behind. The row
 * builders at the top supply valid records, so a test changes just the field it is about.
 */
#include "app/SqliteConnection.h"
#include "AnalyticsFixture.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "next/store/AnalysisSaveTransaction.h"
#include "workflow/repositories/RepeatGroupReviewRepository.h"
#include "workflow/repositories/ReviewedQuestionAnalyticsRepository.h"
#include "workflow/repositories/ReviewedRepeatGroupAnalyticsRepository.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <limits>

namespace {

// Builds a question row that can be stored once the event exists. The score is a parameter so that
// a test can tell rows apart or pass a value that the table refuses.
QuestionAnalyticsRecord questionRow(int eventId, double score = 0.5)
{
    QuestionAnalyticsRecord r;
    r.question_analytics_id = 500; // never written
    // Differs on purpose from the exams used in the tests. replaceForExam stores the exam given as
    // its argument, so a 99 in the output would mean that the record's own field had been written.
    r.exam_id = 99;
    r.event_id = eventId;
    // Zero stands for no question: it is stored as NULL and comes back from the list as 0. The
    // issue id of 2 is the counterpart that is stored as a number.
    r.question_id = 0;
    r.issue_id = 2;
    r.quality_state = QStringLiteral("good");
    r.reaction_strength = QStringLiteral("weak");
    r.consistency_score = score;
    r.interpretation_state = QStringLiteral("inconclusive");
    r.confidence_level = QStringLiteral("low");
    r.explanation_text = QStringLiteral("why");
    r.limitations_text = QStringLiteral("but");
    r.analytics_json = QStringLiteral("{}");
    return r;
}

// Builds a group row whose question_repeat_group_id names the machine group it refers to. Key and
// JSON contain that id (group 1 gives key-1), so the origin of a listed row stays visible even
// though listing puts a different id into that field.
RepeatGroupAnalyticsRecord groupRow(int machineGroupId, double score = 0.75)
{
    RepeatGroupAnalyticsRecord r;
    r.question_repeat_group_id = machineGroupId;
    r.exam_id = 99;
    r.question_id = 5;
    // Zero is stored as NULL here too, and reads back as 0.
    r.issue_id = 0;
    r.canonical_key = QStringLiteral("key-%1").arg(machineGroupId);
    r.repeat_count = 3;
    r.consistency_state = QStringLiteral("mixed");
    r.consistency_score = score;
    r.summary_text = QStringLiteral("summary");
    r.summary_json = QStringLiteral("{\"g\":%1}").arg(machineGroupId);
    return r;
}

// Builds an unsaved review: the review id and the times stay at their defaults, which lets the
// tests see what save fills in. The machine and reviewed states differ, so mixing up the two
// columns would show.
RepeatGroupReviewRecord groupReview(int examId, int groupId)
{
    RepeatGroupReviewRecord r;
    r.exam_id = examId;
    r.repeat_group_id = groupId;
    r.machine_consistency_state = QStringLiteral("mixed");
    r.reviewed_consistency_state = QStringLiteral("consistent");
    r.review_note = QStringLiteral("looked again");
    r.reviewed_by = QStringLiteral("analyst");
    r.reviewed_by_role_code = QStringLiteral("qa");
    r.override_reason = QStringLiteral("artifact");
    return r;
}

}

// QtTest runs the private slots as tests and calls a slot ending in _data first to get the rows
// for the slot of the same name. Tests that need the workflow schema create their own database, so
// none depends on rows left by another.
class tst_ReviewedAnalyticsRepositories : public QObject
{
    Q_OBJECT

private slots:
    // QtTest skips the test functions when this slot fails, so a broken database setup is reported
    // once with its own text rather than as a series of unrelated failures.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void reviewedQuestionsReplaceAndList()
    {
        // Event 3 is passed before event 1 so that storage order and list order differ: event 3
        // gets reviewed id 1 and event 1 gets id 2, while listing returns event 1 first.
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ReviewedQuestionAnalyticsRepository repo(db.path());
        // A successful replace leaves the error text as it was, so callers must go by the returned
        // bool and not by whether the text is empty.
        QString error = QStringLiteral("untouched");
        QVERIFY2(repo.replaceForExam(1, {questionRow(3, 0.25), questionRow(1)}, error), qPrintable(error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(repo.replaceForExam(2, {questionRow(5)}, error));
        // Reads in rowid order, which shows insertion order. The first entry, 1:3:null:2, is exam
        // 1 from the argument, event 3, question id 0 stored as NULL, and issue 2.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(exam_id||':'||event_id||':'||typeof(question_id)||':'||issue_id, ' ') "
                     "FROM (SELECT * FROM reviewed_question_analytics ORDER BY rowid);")),
                 QStringLiteral("1:3:null:2 1:1:null:2 2:5:null:2"));
        QVector<QuestionAnalyticsRecord> rows;
        QVERIFY2(repo.listByExam(1, rows, error), qPrintable(error));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).event_id, 1);
        QCOMPARE(rows.at(1).event_id, 3);
        QCOMPARE(rows.at(1).consistency_score, 0.25);
        // The id is the reviewed row's own.
        QCOMPARE(rows.at(1).question_analytics_id, 1);
        QCOMPARE(rows.at(0).question_analytics_id, 2);
        const QuestionAnalyticsRecord &r = rows.at(0);
        QCOMPARE(r.exam_id, 1);
        QCOMPARE(r.question_id, 0);
        QCOMPARE(r.issue_id, 2);
        QCOMPARE(r.quality_state, QStringLiteral("good"));
        QCOMPARE(r.reaction_strength, QStringLiteral("weak"));
        QCOMPARE(r.interpretation_state, QStringLiteral("inconclusive"));
        QCOMPARE(r.confidence_level, QStringLiteral("low"));
        QCOMPARE(r.explanation_text, QStringLiteral("why"));
        QCOMPARE(r.limitations_text, QStringLiteral("but"));
        QCOMPARE(r.analytics_json, QStringLiteral("{}"));
        QVERIFY(!r.updated_at.isEmpty());

        // An empty list is a valid replacement: it removes the rows of exam 1 and inserts nothing.
        // The row of exam 2 must survive, which shows that the delete is limited to one exam.
        QVERIFY(repo.replaceForExam(1, {}, error));
        QVERIFY(repo.listByExam(1, rows, error));
        QVERIFY(rows.isEmpty());
        QVERIFY(repo.listByExam(2, rows, error));
        QCOMPARE(rows.size(), 1);
    }

    // The id field changes meaning between writing and reading. On replace,
    // question_repeat_group_id is the machine group; on list it is the id of the reviewed row, so
    // a listed record can't be passed back to replaceForExam unchanged.
    void reviewedGroupsKeepTheirMachineGroup()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ReviewedRepeatGroupAnalyticsRepository repo(db.path());
        QString error;
        QVERIFY2(repo.replaceForExam(1, {groupRow(3), groupRow(1, 0.125), groupRow(2)}, error),
                 qPrintable(error));
        // Each entry reads reviewed id > machine group : exam : type of the issue id. Groups 3, 1
        // and 2 are stored in that order and receive the ids 1, 2 and 3.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(reviewed_repeat_group_analytics_id||'>'||question_repeat_group_id"
                     "||':'||exam_id||':'||typeof(issue_id), ' ') FROM "
                     "(SELECT * FROM reviewed_repeat_group_analytics ORDER BY rowid);")),
                 QStringLiteral("1>3:1:null 2>1:1:null 3>2:1:null"));
        QVector<RepeatGroupAnalyticsRecord> rows;
        QVERIFY2(repo.listByExam(1, rows, error), qPrintable(error));
        QCOMPARE(rows.size(), 3);
        // Ordered by the machine group, carrying the reviewed row's own id.
        QCOMPARE(rows.at(0).question_repeat_group_id, 2);
        QCOMPARE(rows.at(1).question_repeat_group_id, 3);
        QCOMPARE(rows.at(2).question_repeat_group_id, 1);
        // Machine group 1 sorts first and was stored second, so its listed id is 2 while its key
        // is still key-1.
        const RepeatGroupAnalyticsRecord &r = rows.at(0);
        QCOMPARE(r.exam_id, 1);
        QCOMPARE(r.question_id, 5);
        QCOMPARE(r.issue_id, 0);
        QCOMPARE(r.canonical_key, QStringLiteral("key-1"));
        QCOMPARE(r.repeat_count, 3);
        QCOMPARE(r.consistency_state, QStringLiteral("mixed"));
        QCOMPARE(r.consistency_score, 0.125);
        QCOMPARE(r.summary_text, QStringLiteral("summary"));
        QCOMPARE(r.summary_json, QStringLiteral("{\"g\":1}"));

        // Inserts a row with just its two ids, bypassing the repository. The columns left out must
        // be read as empty text and zero rather than make the list fail.
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO reviewed_repeat_group_analytics (exam_id, question_repeat_group_id) VALUES (3, 4);")));
        QVERIFY(repo.listByExam(3, rows, error));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().canonical_key, QString());
        QCOMPARE(rows.first().repeat_count, 0);
        QCOMPARE(rows.first().consistency_state, QString());
    }

    // The question and group inserts are each failed in two ways. The situation's prefix picks the
    // repository, and its ending picks the bad value.
    void failingRowRollsBackWithCaller_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("question, unknown event") << "question event"
            << "Failed to insert reviewed analytics: FOREIGN KEY constraint failed";
        // SQLite turns a NaN bound as a double into NULL, so a score that is not a number shows up
        // as a NOT NULL failure and not as a type error.
        QTest::newRow("question, score not a number") << "question nan"
            << "Failed to insert reviewed analytics: NOT NULL constraint failed: "
               "reviewed_question_analytics.consistency_score";
        QTest::newRow("group, unknown machine group") << "group id"
            << "Failed to insert reviewed repeat-group: FOREIGN KEY constraint failed";
        QTest::newRow("group, score not a number") << "group nan"
            << "Failed to insert reviewed repeat-group: NOT NULL constraint failed: "
               "reviewed_repeat_group_analytics.consistency_score";
    }

    // Each replace gets a good row followed by a bad one, so by the time it fails the old row has
    // been deleted and a new one inserted. The caller's transaction has to undo both.
    void failingRowRollsBackWithCaller()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QString error;
        {
            ReviewedQuestionAnalyticsRepository questions(db.path());
            QVERIFY(questions.replaceForExam(1, {questionRow(2)}, error));
            ReviewedRepeatGroupAnalyticsRepository groups(db.path());
            QVERIFY(groups.replaceForExam(1, {groupRow(1)}, error));
        }
        // Taken after the first rows are stored, so the later comparison also proves that the
        // deleted row of exam 1 is back.
        const QString before = cliDump(db.path());
        ForeignKeyConnection saver(db.path());
        QVERIFY(saver.foreignKeysOn());
        const double nan = std::numeric_limits<double>::quiet_NaN();
        {
            // The repositories below work on the saver's connection, so their statements belong to
            // this transaction. It is never committed; leaving the block ends it and discards the
            // partial replace, which is why the dump is compared after the brace.
            AnalysisSaveTransaction caller(saver);
            QVERIFY(caller.begin());
            bool ok = true;
            if (situation.startsWith(QLatin1String("question"))) {
                ReviewedQuestionAnalyticsRepository repo(saver);
                // Id 42 has no parent row and breaks the foreign key. The NaN case uses event 4,
                // which does exist, so that the score is the one thing wrong with the row.
                ok = repo.replaceForExam(1, {questionRow(3), situation.endsWith(QLatin1String("nan"))
                                                                 ? questionRow(4, nan) : questionRow(42)},
                                         error);
            } else {
                ReviewedRepeatGroupAnalyticsRepository repo(saver);
                ok = repo.replaceForExam(1, {groupRow(2), situation.endsWith(QLatin1String("nan"))
                                                              ? groupRow(3, nan) : groupRow(42)},
                                         error);
            }
            QVERIFY(!ok);
            QCOMPARE(error, expected);
        }
        QCOMPARE(cliDump(db.path()), before);
    }

    // Stores 10002 rows per table, two more than a list returns, and checks that the limit cuts
    // off the end of the sorted result without reporting an error.
    void listsStopAtTheirLimit()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // The counter i runs from 1 to 10002 and the stored parent id is 10003-i, so ids fall as
        // rowids rise. Listing in storage order would then start at 10002 instead of 1. SQLite
        // checks foreign keys only on connections that enable it, so these ids need no parents.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10002) "
            "INSERT INTO reviewed_question_analytics (exam_id, event_id) SELECT 1, 10003-i FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10002) "
            "INSERT INTO reviewed_repeat_group_analytics (exam_id, question_repeat_group_id) "
            "SELECT 1, 10003-i FROM n;")));
        ForeignKeyConnection connection(db.path(), false);
        QString error;
        ReviewedQuestionAnalyticsRepository questions(connection);
        QVector<QuestionAnalyticsRecord> q;
        QVERIFY2(questions.listByExam(1, q, error), qPrintable(error));
        QCOMPARE(q.size(), 10000);
        QCOMPARE(q.first().event_id, 1);
        QCOMPARE(q.last().event_id, 10000);
        ReviewedRepeatGroupAnalyticsRepository groups(connection);
        QVector<RepeatGroupAnalyticsRecord> g;
        QVERIFY2(groups.listByExam(1, g, error), qPrintable(error));
        QCOMPARE(g.size(), 10000);
        // The first listed row is the one stored last (machine group 1).
        QCOMPARE(g.first().question_repeat_group_id, 10002);
        // The 10000th row in machine group order is group 10000. It was inserted at i = 3, because
        // 10003-3 = 10000, and therefore has the reviewed id 3.
        QCOMPARE(g.last().question_repeat_group_id, 3);
    }

    // The situation is read in two halves: the start sets the state of the database (no table,
    // stub or locked) and the end selects list or replace.
    void replaceStatementFailures_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("question list prepare") << "question" << "no table list"
            << "Failed to prepare reviewed analytics list: no such table: reviewed_question_analytics";
        QTest::newRow("question delete prepare") << "question" << "no table replace"
            << "Failed to prepare reviewed analytics delete: no such table: reviewed_question_analytics";
        // The stub table has exam_id alone. That is enough for the delete to be prepared, so the
        // replace gets as far as the insert and fails on the first column it can't find.
        QTest::newRow("question insert prepare") << "question" << "stub replace"
            << "Failed to prepare reviewed analytics insert: table reviewed_question_analytics has no column named event_id";
        QTest::newRow("question list locked") << "question" << "locked list"
            << "Failed to list reviewed analytics: database is locked";
        // A blocked write reports the shared busy text of SqliteConnection, whereas a blocked list
        // keeps its own prefix followed by SQLite's message.
        QTest::newRow("question delete locked") << "question" << "locked replace"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
        QTest::newRow("group list prepare") << "group" << "no table list"
            << "Failed to prepare reviewed repeat-group list: no such table: reviewed_repeat_group_analytics";
        QTest::newRow("group delete prepare") << "group" << "no table replace"
            << "Failed to prepare reviewed repeat-group delete: no such table: reviewed_repeat_group_analytics";
        QTest::newRow("group insert prepare") << "group" << "stub replace"
            << "Failed to prepare reviewed repeat-group insert: table reviewed_repeat_group_analytics has no column named question_repeat_group_id";
        QTest::newRow("group list locked") << "group" << "locked list"
            << "Failed to list reviewed repeat groups: database is locked";
        QTest::newRow("group delete locked") << "group" << "locked replace"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
    }

    void replaceStatementFailures()
    {
        QFETCH(QString, repository);
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QTemporaryDir dir;
        const bool locked = situation.startsWith(QLatin1String("locked"));
        const bool list = situation.endsWith(QLatin1String("list"));
        // The locked cases need the real tables, so they use the workflow database. The others use
        // an empty database file in which a table exists only if the test creates it.
        const QString path = locked ? db.path() : QDir(dir.path()).filePath(QStringLiteral("bare.db"));
        RawConnection other(path);
        // The lock test depends on rollback journal mode, because in WAL mode a writer does not
        // normally block readers.
        if (locked)
            QVERIFY(other.holdInRollbackJournalMode());
        ForeignKeyConnection connection(path, false);
        const bool question = repository == QLatin1String("question");
        if (situation.startsWith(QLatin1String("stub")))
            QVERIFY(connection.execute(QStringLiteral("CREATE TABLE %1 (exam_id INTEGER);")
                                           .arg(question ? QStringLiteral("reviewed_question_analytics")
                                                         : QStringLiteral("reviewed_repeat_group_analytics"))));
        ReviewedQuestionAnalyticsRepository questions(connection);
        ReviewedRepeatGroupAnalyticsRepository groups(connection);
        // Filled in advance so that an empty vector after a failed list is the work of the call
        // and not just the starting state.
        QVector<QuestionAnalyticsRecord> q{questionRow(1)};
        QVector<RepeatGroupAnalyticsRecord> g{groupRow(1)};
        QString error;
        // The first list runs before the lock so that this connection has already read the schema.
        // Without it, the lock could be met while preparing the statement, and the error would be
        // the prepare text instead of the expected one.
        if (locked) {
            QVERIFY(question ? questions.listByExam(1, q, error) : groups.listByExam(1, g, error));
            QVERIFY(other.lockAgainstReaders());
        }
        bool ok = true;
        if (question)
            ok = list ? questions.listByExam(1, q, error) : questions.replaceForExam(1, {questionRow(1)}, error);
        else
            ok = list ? groups.listByExam(1, g, error) : groups.replaceForExam(1, {groupRow(1)}, error);
        QVERIFY(!ok);
        QCOMPARE(error, expected);
        if (list)
            QVERIFY(question ? q.isEmpty() : g.isEmpty());
        if (locked)
            QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
    }

    // Save works as insert or update, keyed by exam and repeat group, and writes the stored id and
    // times back into the record passed in.
    void groupReviewInsertThenUpdate()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        RepeatGroupReviewRepository repo(db.path());
        RepeatGroupReviewRecord record = groupReview(1, 2);
        // Unlike the analytics replace, a successful save clears the error text.
        QString error = QStringLiteral("stale");
        QVERIFY2(repo.save(record, error), qPrintable(error));
        QCOMPARE(error, QString());
        const int id = record.repeat_group_review_id;
        QVERIFY(id > 0);
        // Matches the form of SQLite's own timestamps, such as 2001-01-01 00:00:00, with a space
        // between date and time and no zone or fraction.
        const QRegularExpression databaseTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
        QVERIFY(databaseTime.match(record.reviewed_at).hasMatch());
        QVERIFY(databaseTime.match(record.created_at).hasMatch());
        QCOMPARE(record.reviewed_by_user_id, 0);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(reviewed_by_user_id)||','||reviewed_at FROM repeat_group_reviews;")),
                 QStringLiteral("null,") + record.reviewed_at);

        // A stored review time is replaced by now again when the next save leaves it empty.
        RawConnection raw(db.path());
        // Sets an old time directly so that the following save can be seen to change it; two saves
        // within the same second would otherwise give equal times.
        QVERIFY(raw.exec(QStringLiteral("UPDATE repeat_group_reviews SET reviewed_at='2001-01-01 00:00:00';")));
        RepeatGroupReviewRecord again = groupReview(1, 2);
        again.reviewed_by_user_id = 7;
        again.reviewed_consistency_state = QStringLiteral("inconsistent");
        QVERIFY2(repo.save(again, error), qPrintable(error));
        QCOMPARE(again.repeat_group_review_id, id);
        QVERIFY(again.reviewed_at != QLatin1String("2001-01-01 00:00:00"));
        QVERIFY(databaseTime.match(again.reviewed_at).hasMatch());
        QCOMPARE(again.reviewed_by_user_id, 7);

        RepeatGroupReviewRecord given = groupReview(1, 1);
        // A review time supplied by the caller is stored as it is; the current time is used only
        // when the field is empty.
        given.reviewed_at = QStringLiteral("2026-05-06 07:08:09");
        QVERIFY(repo.save(given, error));
        QCOMPARE(given.reviewed_at, QStringLiteral("2026-05-06 07:08:09"));

        QVector<RepeatGroupReviewRecord> rows;
        QVERIFY(repo.listByExam(1, rows, error));
        QCOMPARE(rows.size(), 2);
        // Group 1 is listed first although it was saved after group 2, so the list does not follow
        // insertion order.
        QCOMPARE(rows.at(0).repeat_group_id, 1);
        const RepeatGroupReviewRecord &r = rows.at(1);
        QCOMPARE(r.repeat_group_review_id, id);
        QCOMPARE(r.exam_id, 1);
        QCOMPARE(r.repeat_group_id, 2);
        QCOMPARE(r.machine_consistency_state, QStringLiteral("mixed"));
        QCOMPARE(r.reviewed_consistency_state, QStringLiteral("inconsistent"));
        QCOMPARE(r.review_note, QStringLiteral("looked again"));
        QCOMPARE(r.reviewed_by, QStringLiteral("analyst"));
        QCOMPARE(r.reviewed_by_user_id, 7);
        QCOMPARE(r.reviewed_by_role_code, QStringLiteral("qa"));
        QCOMPARE(r.override_reason, QStringLiteral("artifact"));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM repeat_group_reviews;")),
                 QStringLiteral("2"));
        QVERIFY(repo.listByExam(2, rows, error));
        QVERIFY(rows.isEmpty());
    }

    // A repeat group has at most one review across exams. Saving group 3 under exam 2 does not
    // match the row of exam 1 as an update, so it runs into the unique constraint, and both the
    // stored review and the caller's record stay as they were.
    void groupReviewNeverMovesToAnotherExam()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        RepeatGroupReviewRepository repo(db.path());
        RepeatGroupReviewRecord record = groupReview(1, 3);
        QString error;
        QVERIFY2(repo.save(record, error), qPrintable(error));
        const QString before = cliDump(db.path());
        RepeatGroupReviewRecord moved = groupReview(2, 3);
        moved.review_note = QStringLiteral("moved");
        QVERIFY(!repo.save(moved, error));
        QCOMPARE(error, QStringLiteral("Failed to save repeat group review: UNIQUE constraint failed: "
                                       "repeat_group_reviews.repeat_group_id"));
        QCOMPARE(moved.repeat_group_review_id, 0);
        QCOMPARE(moved.review_note, QStringLiteral("moved"));
        QVERIFY(moved.reviewed_at.isEmpty());
        QCOMPARE(cliDump(db.path()), before);
    }

    void groupReviewFailures_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("list, no table") << "list" << "no table"
            << "Failed to prepare repeat group review list: no such table: repeat_group_reviews";
        QTest::newRow("list, locked") << "list" << "exclusive"
            << "Failed to read repeat group reviews: database is locked";
        QTest::newRow("save, begin") << "save" << "writer"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
        QTest::newRow("save, no table") << "save" << "no table"
            << "Failed to save repeat group review: no such table: repeat_group_reviews";
        // The write itself succeeds without created_at; the failure comes when save reads the row
        // back. The case therefore shows that a late error still undoes the write.
        QTest::newRow("save, readback prepare") << "save" << "no created_at"
            << "Failed to prepare repeat group review readback: no such column: created_at";
        QTest::newRow("save, identity") << "save" << "no identity"
            << "Saved repeat group review identity is unavailable.";
    }

    void groupReviewFailures()
    {
        QFETCH(QString, operation);
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QTemporaryDir dir;
        const QString path = situation == QLatin1String("no table")
            ? QDir(dir.path()).filePath(QStringLiteral("bare.db")) : db.path();
        RawConnection other(path);
        if (situation == QLatin1String("exclusive"))
            QVERIFY(other.holdInRollbackJournalMode());
        RepeatGroupReviewRepository repo(path);
        QVector<RepeatGroupReviewRecord> rows;
        QString error;
        const bool locking = situation == QLatin1String("exclusive") || situation == QLatin1String("writer");
        // Listing once before locking gets the repository past opening and reading the schema.
        // BEGIN IMMEDIATE then blocks other writers, which stops save at its begin, while the
        // exclusive case also shuts out readers.
        if (locking) {
            QVERIFY(repo.listByExam(1, rows, error));
            QVERIFY(situation == QLatin1String("writer") ? other.exec(QStringLiteral("BEGIN IMMEDIATE;"))
                                                         : other.lockAgainstReaders());
        } else if (situation == QLatin1String("no created_at")) {
            QVERIFY(other.exec(QStringLiteral("ALTER TABLE repeat_group_reviews DROP COLUMN created_at;")));
        } else if (situation == QLatin1String("no identity")) {
            // Plants a review with id 0 for the same exam and group that is saved below. Save
            // updates that row, reads back 0, treats it as no identity and must leave the planted
            // row unchanged.
            QVERIFY(other.exec(QStringLiteral(
                "INSERT INTO repeat_group_reviews (repeat_group_review_id, exam_id, repeat_group_id) "
                "VALUES (0, 1, 1);")));
        }
        // Taken after the table has been altered or the row planted, so a difference can only come
        // from the call under test. No dump is made while a lock is held or when there is no table
        // to compare.
        const QString before = locking || situation == QLatin1String("no table") ? QString() : cliDump(path);
        RepeatGroupReviewRecord record = groupReview(1, 1);
        const bool ok = operation == QLatin1String("list") ? repo.listByExam(1, rows, error)
                                                           : repo.save(record, error);
        QVERIFY(!ok);
        QCOMPARE(error, expected);
        // A failed save must not leave a half-filled record: the id and review time are still
        // those of an unsaved one.
        QCOMPARE(record.repeat_group_review_id, 0);
        QVERIFY(record.reviewed_at.isEmpty());
        if (locking)
            QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
        else if (!before.isEmpty())
            QCOMPARE(cliDump(path), before);
    }

    // The row reader is all or nothing: with 12 columns it returns a default record, even though
    // the group id is present in the third.
    void reviewReaderNeedsThirteenColumns()
    {
        SqliteRow row;
        for (int i = 0; i < 12; ++i)
            row << QString::number(i + 1);
        QCOMPARE(RepeatGroupReviewRepository::readRow(row).repeat_group_id, 0);
        row << QStringLiteral("u");
        // Column i holds the text i+1, so each number names its position: the group id 3 comes
        // from index 2, the user id 8 from index 7 and the override reason 11 from index 10. The
        // thirteenth column is the update time.
        const RepeatGroupReviewRecord r = RepeatGroupReviewRepository::readRow(row);
        QCOMPARE(r.repeat_group_review_id, 1);
        QCOMPARE(r.repeat_group_id, 3);
        QCOMPARE(r.reviewed_by_user_id, 8);
        QCOMPARE(r.override_reason, QStringLiteral("11"));
        QCOMPARE(r.updated_at, QStringLiteral("u"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_ReviewedAnalyticsRepositories)
#include "tst_ReviewedAnalyticsRepositories.moc"
