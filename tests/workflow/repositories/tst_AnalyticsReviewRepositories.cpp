/*
 * Tests three analytics review repositories against real migrated databases: event reviews and
 * window corrections, which hold one row per event and are updated by a second save, and segment
 * exclusions, which pile up. Each test takes a fresh database copy, seeds the parent rows, calls a
 * repository and then checks the result through the record, a listing or a separate SQLite reader.
 * Failure cases share one table-driven test in which a second connection locks or alters the
 * database before the repository call. Expected error texts are compared whole, so changing a
 * message in a repository means changing it here too.
 */
#include "app/SqliteConnection.h"
#include "AnalyticsFixture.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/AnalyticsEventReviewRepository.h"
#include "workflow/repositories/AnalyticsSegmentExclusionRepository.h"
#include "workflow/repositories/AnalyticsWindowCorrectionRepository.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

namespace {

// The shape of SQLite's CURRENT_TIMESTAMP text, such as 2026-03-04 05:06:07. Tests match the shape
// because the actual time differs on every run.
const QRegularExpression kDatabaseTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));

// Builds a complete review whose chart and reviewer ids are 0, which the repository stores as
// NULL. The review time is left unset so that the database supplies it.
AnalyticsEventReviewRecord eventReview(int examId, int eventId)
{
    AnalyticsEventReviewRecord r;
    r.exam_id = examId;
    r.chart_id = 0;
    r.event_id = eventId;
    r.machine_timing_confidence = QStringLiteral("reconstructed");
    r.reviewed_timing_confidence = QStringLiteral("confirmed");
    r.machine_quality_state = QStringLiteral("usable");
    r.reviewed_quality_state = QStringLiteral("good");
    r.artifact_review_state = QStringLiteral("none");
    r.review_note = QStringLiteral("checked");
    r.reviewed_by = QStringLiteral("analyst");
    r.reviewed_by_user_id = 0;
    r.reviewed_by_role_code = QStringLiteral("qa");
    r.override_reason = QStringLiteral("timing");
    return r;
}

AnalyticsWindowCorrectionRecord correction(int examId, int eventId)
{
    AnalyticsWindowCorrectionRecord r;
    r.exam_id = examId;
    r.event_id = eventId;
    int packet = 100;
    // Numbers the twelve window bounds in sequence, so that a swapped column shows up as a wrong
    // value: the machine bounds get 100 to 105 and the reviewed bounds 106 to 111.
    for (int *window : {&r.machine_baseline_start, &r.machine_baseline_end,
                        &r.machine_response_start, &r.machine_response_end,
                        &r.machine_recovery_start, &r.machine_recovery_end,
                        &r.reviewed_baseline_start, &r.reviewed_baseline_end,
                        &r.reviewed_response_start, &r.reviewed_response_end,
                        &r.reviewed_recovery_start, &r.reviewed_recovery_end})
        *window = packet++;
    r.correction_reason = QStringLiteral("movement");
    r.reviewed_by = QStringLiteral("analyst");
    r.reviewed_by_role_code = QStringLiteral("qa");
    return r;
}

// Exam 1 is fixed here; callers vary only the event and the range, which are what the listing
// order is checked against.
AnalyticsSegmentExclusionRecord exclusion(int eventId, int start, int end)
{
    AnalyticsSegmentExclusionRecord r;
    r.exam_id = 1;
    r.event_id = eventId;
    r.exclusion_type = QStringLiteral("artifact");
    r.exclusion_start = start;
    r.exclusion_end = end;
    r.note = QStringLiteral("cough");
    r.reviewed_by = QStringLiteral("analyst");
    r.reviewed_by_role_code = QStringLiteral("qa");
    return r;
}

// "review", "correction" or "exclusion" over a database path: list exam 1, or save one row.
// beforeRun, when given, runs after a first list has loaded the schema on the connection.
bool runOperationAnalyticsReviewRepositories(const QString &repository, const QString &operation, const QString &path,
                  QString &error, const std::function<void()> &beforeRun = {})
{
    const bool list = operation == QLatin1String("list");
    // Takes the error of the warm-up listing, so that only the operation under test can write to
    // the caller's error text.
    QString ignored;
    if (repository == QLatin1String("review")) {
        AnalyticsEventReviewRepository repo(path);
        QVector<AnalyticsEventReviewRecord> rows;
        AnalyticsEventReviewRecord record = eventReview(1, 1);
        // The warm-up and the real call share one repository object. With the schema already
        // loaded, a lock taken by beforeRun is met while reading rows rather than while preparing
        // the statement, and the expected messages depend on that difference.
        if (beforeRun) {
            repo.listByExam(1, rows, ignored);
            beforeRun();
        }
        return list ? repo.listByExam(1, rows, error) : repo.save(record, error);
    }
    if (repository == QLatin1String("correction")) {
        AnalyticsWindowCorrectionRepository repo(path);
        QVector<AnalyticsWindowCorrectionRecord> rows;
        AnalyticsWindowCorrectionRecord record = correction(1, 1);
        if (beforeRun) {
            repo.listByExam(1, rows, ignored);
            beforeRun();
        }
        return list ? repo.listByExam(1, rows, error) : repo.save(record, error);
    }
    AnalyticsSegmentExclusionRepository repo(path);
    QVector<AnalyticsSegmentExclusionRecord> rows;
    if (beforeRun) {
        repo.listByExam(1, rows, ignored);
        beforeRun();
    }
    AnalyticsSegmentExclusionRecord record = exclusion(1, 5, 9);
    // An id the insert did not assign. If a failed insert overwrites it, the text added below
    // makes the caller's exact error comparison fail, so the check needs no extra output
    // parameter.
    record.analytics_segment_exclusion_id = 33;
    const bool ok = list ? repo.listByExam(1, rows, error) : repo.insert(record, error);
    if (!ok && !list && record.analytics_segment_exclusion_id != 33)
        error += QStringLiteral(" (id changed)");
    return ok;
}

// Maps the short names used in the data tables to the real tables. Any name other than review or
// correction falls through to the exclusions table.
QString tableOf(const QString &repository)
{
    if (repository == QLatin1String("review"))
        return QStringLiteral("analytics_event_reviews");
    if (repository == QLatin1String("correction"))
        return QStringLiteral("analytics_window_corrections");
    return QStringLiteral("analytics_segment_exclusions");
}

}

// Qt Test runs each private slot as a test and pairs a slot with the one of the same name ending
// in _data, which supplies its rows.
class tst_AnalyticsReviewRepositories : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other tests and builds the shared template. A failure here stops the run
    // with the migration's own message instead of a string of failures about empty database paths.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void eventReviewInsertThenUpdate()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        AnalyticsEventReviewRepository repo(db.path());
        AnalyticsEventReviewRecord record = eventReview(1, 2);
        // Starts with old text to prove that a successful save clears the error instead of leaving
        // it alone.
        QString error = QStringLiteral("stale");
        QVERIFY2(repo.save(record, error), qPrintable(error));
        QCOMPARE(error, QString());
        QVERIFY(record.analytics_event_review_id > 0);
        // The record went in without any times, so these values show that save reads the stored
        // row back into the caller's record.
        QVERIFY2(kDatabaseTime.match(record.reviewed_at).hasMatch(), qPrintable(record.reviewed_at));
        QVERIFY(kDatabaseTime.match(record.created_at).hasMatch());
        QVERIFY(kDatabaseTime.match(record.updated_at).hasMatch());
        QCOMPARE(record.chart_id, 0);
        QCOMPARE(record.reviewed_by_user_id, 0);
        QCOMPARE(record.override_reason, QStringLiteral("timing"));
        // Read outside the repository, because its own mapping turns NULL into 0 and could not
        // show which of the two was stored. The time is compared as well, so the record must hold
        // exactly what the table holds.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(chart_id)||','||typeof(reviewed_by_user_id)||','||reviewed_at "
                     "FROM analytics_event_reviews;")),
                 QStringLiteral("null,null,") + record.reviewed_at);

        const int id = record.analytics_event_review_id;
        // A new record without an id but with the same exam and event. Save must find the existing
        // row by those and update it, which the unchanged id confirms.
        AnalyticsEventReviewRecord again = eventReview(1, 2);
        again.chart_id = 3;
        again.reviewed_by_user_id = 8;
        again.review_note = QStringLiteral("second look");
        // A review time given by the caller is kept; the database clock is used only when the
        // field is empty, as in the first save.
        again.reviewed_at = QStringLiteral("2026-03-04 05:06:07");
        QVERIFY2(repo.save(again, error), qPrintable(error));
        QCOMPARE(again.analytics_event_review_id, id);
        QCOMPARE(again.reviewed_at, QStringLiteral("2026-03-04 05:06:07"));
        QCOMPARE(again.chart_id, 3);
        QCOMPARE(again.reviewed_by_user_id, 8);

        // Event 1 is saved after event 2 but must be listed first, so the order follows the event
        // and not the insertion.
        QVERIFY(repo.save(record = eventReview(1, 1), error));
        QVector<AnalyticsEventReviewRecord> rows;
        QVERIFY(repo.listByExam(1, rows, error));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).event_id, 1);
        // Every field but the creation and update times is compared here, so a column read from
        // the wrong position is caught. The note, chart, reviewer and review time come from the
        // second save.
        const AnalyticsEventReviewRecord &r = rows.at(1);
        QCOMPARE(r.analytics_event_review_id, id);
        QCOMPARE(r.exam_id, 1);
        QCOMPARE(r.chart_id, 3);
        QCOMPARE(r.machine_timing_confidence, QStringLiteral("reconstructed"));
        QCOMPARE(r.reviewed_timing_confidence, QStringLiteral("confirmed"));
        QCOMPARE(r.machine_quality_state, QStringLiteral("usable"));
        QCOMPARE(r.reviewed_quality_state, QStringLiteral("good"));
        QCOMPARE(r.artifact_review_state, QStringLiteral("none"));
        QCOMPARE(r.review_note, QStringLiteral("second look"));
        QCOMPARE(r.reviewed_by, QStringLiteral("analyst"));
        QCOMPARE(r.reviewed_by_user_id, 8);
        QCOMPARE(r.reviewed_by_role_code, QStringLiteral("qa"));
        QCOMPARE(r.reviewed_at, QStringLiteral("2026-03-04 05:06:07"));
        QCOMPARE(r.override_reason, QStringLiteral("timing"));
        // The vector still holds two rows from the call above; listing an exam without reviews
        // must empty it and still succeed.
        QVERIFY(repo.listByExam(2, rows, error));
        QVERIFY(rows.isEmpty());
    }

    // The same insert and update path for corrections, using event 6, which belongs to exam 2.
    void windowCorrectionInsertThenUpdate()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        AnalyticsWindowCorrectionRepository repo(db.path());
        AnalyticsWindowCorrectionRecord record = correction(2, 6);
        QString error;
        QVERIFY2(repo.save(record, error), qPrintable(error));
        const int id = record.analytics_window_correction_id;
        QVERIFY(id > 0);
        QVERIFY(kDatabaseTime.match(record.reviewed_at).hasMatch());
        QCOMPARE(record.machine_baseline_start, 100);
        QCOMPARE(record.reviewed_recovery_end, 111);
        // Checks the first and last bound of each half in the table itself: 100 and 105 for the
        // machine, 106 and 111 for the reviewer.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(chart_id)||','||typeof(reviewed_by_user_id)||','||machine_baseline_start"
                     "||','||machine_recovery_end||','||reviewed_baseline_start||','||reviewed_recovery_end "
                     "FROM analytics_window_corrections;")),
                 QStringLiteral("null,null,100,105,106,111"));

        AnalyticsWindowCorrectionRecord again = correction(2, 6);
        // A negative bound is stored as given, neither refused nor clamped. The default here would
        // have been 108.
        again.reviewed_response_start = -5;
        again.chart_id = 2;
        again.reviewed_by_user_id = 4;
        again.correction_reason = QStringLiteral("late marker");
        QVERIFY2(repo.save(again, error), qPrintable(error));
        QCOMPARE(again.analytics_window_correction_id, id);
        QVector<AnalyticsWindowCorrectionRecord> rows;
        QVERIFY(repo.listByExam(2, rows, error));
        // One row after two saves shows that the second replaced the first.
        QCOMPARE(rows.size(), 1);
        const AnalyticsWindowCorrectionRecord &r = rows.first();
        QCOMPARE(r.exam_id, 2);
        QCOMPARE(r.chart_id, 2);
        QCOMPARE(r.event_id, 6);
        // These bounds, together with those read directly from the table above, cover the windows
        // one by one in their numbered order.
        QCOMPARE(r.machine_baseline_end, 101);
        QCOMPARE(r.machine_response_start, 102);
        QCOMPARE(r.machine_response_end, 103);
        QCOMPARE(r.machine_recovery_start, 104);
        QCOMPARE(r.reviewed_baseline_end, 107);
        QCOMPARE(r.reviewed_response_start, -5);
        QCOMPARE(r.reviewed_response_end, 109);
        QCOMPARE(r.reviewed_recovery_start, 110);
        QCOMPARE(r.correction_reason, QStringLiteral("late marker"));
        QCOMPARE(r.reviewed_by, QStringLiteral("analyst"));
        QCOMPARE(r.reviewed_by_user_id, 4);
        QCOMPARE(r.reviewed_by_role_code, QStringLiteral("qa"));
        QVERIFY(!r.created_at.isEmpty());
    }

    // Both repositories must report the unique constraint on the event id alone. That constraint
    // is what stops a save under another exam from taking over an existing row.
    void reviewNeverMovesToAnotherExam_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("expected");
        QTest::newRow("event review") << "review"
            << "Failed to save analytics event review: UNIQUE constraint failed: analytics_event_reviews.event_id";
        QTest::newRow("window correction") << "correction"
            << "Failed to save analytics window correction: UNIQUE constraint failed: analytics_window_corrections.event_id";
    }

    void reviewNeverMovesToAnotherExam()
    {
        QFETCH(QString, repository);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QString error;
        // Creates the row for exam 1 and event 1 that the second save will collide with.
        QVERIFY2(runOperationAnalyticsReviewRepositories(repository, QStringLiteral("save"), db.path(), error), qPrintable(error));
        // A full dump taken before the refused save, so that a change in any table is noticed, not
        // just one in the review row.
        const QString before = cliDump(db.path());
        if (repository == QLatin1String("review")) {
            AnalyticsEventReviewRepository repo(db.path());
            // Event 1 is already reviewed under exam 1. Saving it under exam 2 must fail instead
            // of updating that row.
            AnalyticsEventReviewRecord moved = eventReview(2, 1);
            moved.review_note = QStringLiteral("moved");
            const AnalyticsEventReviewRecord copy = moved;
            QVERIFY(!repo.save(moved, error));
            QCOMPARE(moved.review_note, copy.review_note);
            // Save takes the record by reference and fills it in on success. After a refusal the
            // id must still be 0 and the time still empty, so the caller does not mistake the
            // record for a saved one.
            QCOMPARE(moved.analytics_event_review_id, 0);
            QCOMPARE(moved.reviewed_at, QString());
        } else {
            AnalyticsWindowCorrectionRepository repo(db.path());
            AnalyticsWindowCorrectionRecord moved = correction(2, 1);
            moved.correction_reason = QStringLiteral("moved");
            QVERIFY(!repo.save(moved, error));
            QCOMPARE(moved.correction_reason, QStringLiteral("moved"));
            QCOMPARE(moved.analytics_window_correction_id, 0);
        }
        QCOMPARE(error, expected);
        QCOMPARE(cliDump(db.path()), before);
        // Names the rule directly: there is still a single row and it still belongs to exam 1.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT exam_id FROM %1;").arg(tableOf(repository))),
                 QStringLiteral("1"));
    }

    // Exclusions have no unique key on the event, so repeated inserts add rows where reviews and
    // corrections would update one.
    void exclusionsAccumulate()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        AnalyticsSegmentExclusionRepository repo(db.path());
        QString error;
        // Inserted out of order on purpose: event 3 comes first, and within event 1 the range
        // starting at 70 comes before those starting at 20.
        AnalyticsSegmentExclusionRecord a = exclusion(3, 50, 60);
        AnalyticsSegmentExclusionRecord b = exclusion(1, 70, 80);
        AnalyticsSegmentExclusionRecord c = exclusion(1, 20, 30);
        // Same event and same range as c, but with a time, chart and reviewer of its own, so the
        // two rows can be told apart later.
        AnalyticsSegmentExclusionRecord twin = exclusion(1, 20, 30);
        twin.reviewed_at = QStringLiteral("2026-01-02 03:04:05");
        twin.chart_id = 2;
        twin.reviewed_by_user_id = 6;
        for (AnalyticsSegmentExclusionRecord *r : {&a, &b, &c, &twin}) {
            QVERIFY2(repo.insert(*r, error), qPrintable(error));
            QVERIFY(r->analytics_segment_exclusion_id > 0);
        }
        // Two ids prove that the duplicate became a row of its own and was not merged with the
        // first.
        QVERIFY(c.analytics_segment_exclusion_id != twin.analytics_segment_exclusion_id);
        // Nothing but the id is written back.
        QVERIFY(a.reviewed_at.isEmpty());
        // Joins the two column types of each row in insertion order. The first three rows give
        // null for both because their ids are 0; only the twin, with chart 2 and reviewer 6,
        // stores integers.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(typeof(chart_id)||typeof(reviewed_by_user_id), ',') FROM "
                     "(SELECT * FROM analytics_segment_exclusions ORDER BY rowid);")),
                 QStringLiteral("nullnull,nullnull,nullnull,integerinteger"));
        QVector<AnalyticsSegmentExclusionRecord> rows;
        QVERIFY(repo.listByExam(1, rows, error));
        QCOMPARE(rows.size(), 4);
        // The listing sorts by event and then by start, giving starts 20, 20 and 70 for event 1,
        // followed by event 3.
        QCOMPARE(rows.at(0).event_id, 1);
        QCOMPARE(rows.at(0).exclusion_start, 20);
        QCOMPARE(rows.at(1).exclusion_start, 20);
        QCOMPARE(rows.at(2).exclusion_start, 70);
        QCOMPARE(rows.at(3).event_id, 3);
        // Row 3 is the record a, whose empty review time was filled in by the database although
        // the record itself was not updated.
        QVERIFY(kDatabaseTime.match(rows.at(3).reviewed_at).hasMatch());
        // Which of the two rows starting at 20 comes first is not something this test relies on,
        // so the twin is recognised by its chart.
        const AnalyticsSegmentExclusionRecord &t = rows.at(0).chart_id == 2 ? rows.at(0) : rows.at(1);
        QCOMPARE(t.analytics_segment_exclusion_id, twin.analytics_segment_exclusion_id);
        QCOMPARE(t.exam_id, 1);
        QCOMPARE(t.exclusion_type, QStringLiteral("artifact"));
        QCOMPARE(t.exclusion_end, 30);
        QCOMPARE(t.note, QStringLiteral("cough"));
        QCOMPARE(t.reviewed_by, QStringLiteral("analyst"));
        QCOMPARE(t.reviewed_by_user_id, 6);
        QCOMPARE(t.reviewed_by_role_code, QStringLiteral("qa"));
        QCOMPARE(t.reviewed_at, QStringLiteral("2026-01-02 03:04:05"));
        QVERIFY(!t.created_at.isEmpty());
        QVERIFY(repo.listByExam(3, rows, error));
        QVERIFY(rows.isEmpty());
    }

    // Each row names a repository, an operation, the situation to set up and the complete error
    // text. The situation strings are matched literally in the test below, so a misspelt one would
    // set up nothing.
    void failures_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("review list, no table") << "review" << "list" << "no table"
            << "Failed to prepare analytics event review list: no such table: analytics_event_reviews";
        // The message speaks of reading, not preparing, because the schema was loaded before the
        // lock was taken.
        QTest::newRow("review list, locked") << "review" << "list" << "exclusive"
            << "Failed to read analytics event reviews: database is locked";
        // Another connection already holds the write lock, so the save cannot begin its
        // transaction and returns the shared busy text without a repository prefix.
        QTest::newRow("review save, begin") << "review" << "save" << "writer"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
        QTest::newRow("review save, no table") << "review" << "save" << "no table"
            << "Failed to save analytics event review: no such table: analytics_event_reviews";
        // The trigger's own message must reach the caller behind the repository's prefix.
        QTest::newRow("review save, insert refused by a trigger") << "review" << "save" << "bad row"
            << "Failed to save analytics event review: Review refused";
        // The insert itself passes without the column, and only reading the row back fails. As the
        // test also compares dumps, the inserted row must be rolled back.
        QTest::newRow("review save, readback prepare") << "review" << "save" << "no created_at"
            << "Failed to prepare analytics event review readback: no such column: created_at";
        // A row with id -1 already exists for the event, so the save lands on it, and an id that
        // is not positive is refused as an identity.
        QTest::newRow("review save, identity") << "review" << "save" << "no identity"
            << "Saved analytics event review identity is unavailable.";
        QTest::newRow("correction list, no table") << "correction" << "list" << "no table"
            << "Failed to prepare analytics window correction list: no such table: analytics_window_corrections";
        QTest::newRow("correction list, locked") << "correction" << "list" << "exclusive"
            << "Failed to list analytics window corrections: database is locked";
        QTest::newRow("correction save, begin") << "correction" << "save" << "writer"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
        QTest::newRow("correction save, no table") << "correction" << "save" << "no table"
            << "Failed to save analytics window correction: no such table: analytics_window_corrections";
        QTest::newRow("correction save, readback prepare") << "correction" << "save" << "no created_at"
            << "Failed to prepare analytics window correction readback: no such column: created_at";
        QTest::newRow("correction save, identity") << "correction" << "save" << "no identity"
            << "Saved analytics window correction identity is unavailable.";
        QTest::newRow("exclusion list, no table") << "exclusion" << "list" << "no table"
            << "Failed to prepare analytics segment exclusion list: no such table: analytics_segment_exclusions";
        QTest::newRow("exclusion list, locked") << "exclusion" << "list" << "exclusive"
            << "Failed to list analytics segment exclusions: database is locked";
        // Exclusions report a prepare failure here, whereas the other two repositories report the
        // same cause as a failed save.
        QTest::newRow("exclusion insert, no table") << "exclusion" << "save" << "no table"
            << "Failed to prepare analytics segment exclusion insert: no such table: analytics_segment_exclusions";
        QTest::newRow("exclusion insert, locked") << "exclusion" << "save" << "writer"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
    }

    // Sets up one situation through a second connection, runs the operation, and then checks the
    // exact error and that the database was left as it was.
    void failures()
    {
        QFETCH(QString, repository);
        QFETCH(QString, operation);
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QTemporaryDir dir;
        // The bare file sits in a new folder and receives no migrations, so every analytics table
        // is absent from it. All other situations use the seeded database.
        const QString path = situation == QLatin1String("no table")
            ? QDir(dir.path()).filePath(QStringLiteral("bare.db")) : db.path();
        RawConnection other(path);
        // For the identity case the name also forms the key column: analytics_event_reviews gives
        // analytics_event_reviews_id, which the replacement below turns into
        // analytics_event_review_id.
        const QString table = tableOf(repository);
        bool locked = false;
        std::function<void()> lockFirst;
        if (situation == QLatin1String("exclusive")) {
            // In write-ahead logging mode readers carry on beside a writer, so the database is
            // moved to a rollback journal, where an exclusive lock does keep them out.
            QVERIFY(other.holdInRollbackJournalMode());
            // Deferred, not run here: the lock has to come after the repository's warm-up listing,
            // which it would otherwise block. The result is kept because a QVERIFY inside the
            // lambda would return only from the lambda.
            lockFirst = [&] { locked = other.lockAgainstReaders(); };
        }
        else if (situation == QLatin1String("writer"))
            QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE;")));
        else if (situation == QLatin1String("no created_at"))
            QVERIFY2(other.exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN created_at;").arg(table)),
                     qPrintable(other.lastError()));
        else if (situation == QLatin1String("no identity"))
            QVERIFY(other.exec(QStringLiteral("INSERT INTO %1 (%1_id, exam_id, event_id) VALUES (-1, 1, 1);")
                                   .arg(table)
                                   .replace(QStringLiteral("reviews_id"), QStringLiteral("review_id"))
                                   .replace(QStringLiteral("corrections_id"), QStringLiteral("correction_id"))));
        else if (situation == QLatin1String("bad row"))
            QVERIFY(other.exec(QStringLiteral(
                "CREATE TRIGGER t_refuse BEFORE INSERT ON analytics_event_reviews BEGIN "
                "SELECT RAISE(ABORT, 'Review refused'); END;")));
        // Left empty for the bare file and the two lock situations, which also switches off the
        // dump comparison at the end. The other situations are dumped after their setup, so the
        // column drop, extra row or trigger counts as the starting state.
        const QString before = situation == QLatin1String("no table") || situation == QLatin1String("exclusive")
                                   || situation == QLatin1String("writer")
                               ? QString() : cliDump(path);
        // Old text again, this time to show that a failure replaces the message and does not
        // append to it.
        QString error = QStringLiteral("stale");
        QVERIFY(!runOperationAnalyticsReviewRepositories(repository, operation, path, error, lockFirst));
        QCOMPARE(error, expected);
        // Confirms that the lock was really obtained, so the listing failed for the intended
        // reason.
        if (lockFirst)
            QVERIFY(locked);
        // SQLite refuses ROLLBACK when no transaction is open, so success also shows that the
        // other connection kept its lock throughout the call.
        if (situation == QLatin1String("exclusive") || situation == QLatin1String("writer"))
            QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
        else if (!before.isEmpty())
            QCOMPARE(cliDump(path), before);
    }

    // Pins the column count and positions each row reader expects. Too few columns must give a
    // default record, not one filled in part.
    void readersNeedEveryColumn()
    {
        SqliteRow row;
        // Each cell holds its position counted from 1, so a field's value tells which column it
        // was read from.
        for (int i = 0; i < 22; ++i)
            row << QString::number(i + 1);
        // Each reader gets one column less than it needs: 22 of 23 for corrections, 16 of 17 for
        // event reviews and 13 of 14 for exclusions. An event id of 0 marks the default record.
        QCOMPARE(AnalyticsWindowCorrectionRepository::readRow(row).event_id, 0);
        QCOMPARE(AnalyticsEventReviewRepository::readRow(row.mid(0, 16)).event_id, 0);
        QCOMPARE(AnalyticsSegmentExclusionRepository::readRow(row.mid(0, 13)).event_id, 0);
        // Adds the 23rd cell, which completes a correction row. It is a letter, so the last field
        // cannot be confused with a numbered cell.
        row << QStringLiteral("u");
        // The last reviewed bound is the 16th column and the reviewer id the 19th. Adding a column
        // to the query before either one shifts these numbers.
        QCOMPARE(AnalyticsWindowCorrectionRepository::readRow(row).reviewed_recovery_end, 16);
        QCOMPARE(AnalyticsWindowCorrectionRepository::readRow(row).reviewed_by_user_id, 19);
        QCOMPARE(AnalyticsWindowCorrectionRepository::readRow(row).updated_at, QStringLiteral("u"));
        // The first 17 cells form a complete review row, so the update time is the text 17 and the
        // reviewer id comes from the 12th column.
        QCOMPARE(AnalyticsEventReviewRepository::readRow(row.mid(0, 17)).reviewed_by_user_id, 12);
        QCOMPARE(AnalyticsEventReviewRepository::readRow(row.mid(0, 17)).updated_at, QStringLiteral("17"));
        // With 14 cells the exclusion reader accepts the row, taking the end of the range from
        // column 7 and the reviewer id from column 10.
        QCOMPARE(AnalyticsSegmentExclusionRepository::readRow(row.mid(0, 14)).exclusion_end, 7);
        QCOMPARE(AnalyticsSegmentExclusionRepository::readRow(row.mid(0, 14)).reviewed_by_user_id, 10);
    }
};

// Runs the tests with a core application only, so no display is needed. The moc include after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_AnalyticsReviewRepositories)
#include "tst_AnalyticsReviewRepositories.moc"
