// The review queue and the operational analytics over an office of many incidents.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_review_queue_analytics [incidents=200] [rounds=3]
//
// Each incident has two persons, two facts, one issue, a question set, three exams (one with a
// finalized finding, one with a draft finding), machine and reviewed exam analytics on the first
// exam, two overrides, two rule hits (one a consistency check) and two report snapshots (one
// finalized). Measured in the same run, best of the rounds: GovernanceDashboardPage::refresh and
// OperationalAnalyticsPage::reload, each against the bare SQLite C API reading the same rows (the
// incidents, then per incident its persons, issues, exams, findings, overrides, rule hits and
// report snapshots, per exam the policies and its machine and reviewed analytics rows), every
// column of every row stepped and read. Target: at most 50x each.

#include "BenchTarget.h"
#include "WorkflowBenchDatabase.h"
#include "app/MigrationRunner.h"
#include "workflow/admin/ui/GovernanceDashboardPage.h"
#include "workflow/admin/ui/OperationalAnalyticsPage.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

namespace {

// Fills a temporary database with an office of incidents, then compares how long two workflow
// pages take to refresh with how long the plain SQLite C API takes to step through the matching
// rows. The SQL text is built here, makeDatabase runs it on a migrated schema, and bareReads later
// queries the same tables through its own connection. Each figure is the fastest of several
// rounds, and both pages run once untimed beforehand so that first-time work stays out of it.
QByteArray officeSql(int incidents)
{
    // The order matters, as later inserts select from earlier ones. Exams copy the question sets
    // in three passes, so an incident's lowest exam id is the completed exam and its highest the
    // one in progress. Findings use this: MIN(exam_id) gets the finalized one, MAX(exam_id) the
    // draft. Reports join finalized findings only; each of those gets a draft version 1, and even
    // incident ids also a finalized version 2. Remainders spread the values: incident 5 has its
    // completed exam on 2026-11-15, and every fourth incident gets the blocker hit.
    return benchIncidentsSql(incidents, false)
           + "INSERT INTO kestrilon_exams (incident_id, case_person_id, issue_id, question_set_id, exam_status, "
             "exam_datetime, examiner_name) SELECT incident_id, case_person_id, issue_id, question_set_id, "
             "'completed', '2026-11-1' || (incident_id % 9) || ' 10:00:00', 'Examiner ' || (incident_id % 3) "
             "FROM question_sets_v2;"
             "INSERT INTO kestrilon_exams (incident_id, case_person_id, issue_id, question_set_id, exam_status, "
             "exam_datetime, examiner_name) SELECT incident_id, case_person_id, issue_id, question_set_id, "
             "'prepared', '2026-11-2' || (incident_id % 9) || ' 10:00:00', 'Examiner ' || (incident_id % 7) "
             "FROM question_sets_v2;"
             "INSERT INTO kestrilon_exams (incident_id, case_person_id, issue_id, question_set_id, exam_status, "
             "exam_datetime, examiner_name) SELECT incident_id, case_person_id, issue_id, question_set_id, "
             "'in_progress', '2026-12-0' || (incident_id % 9 + 1) || ' 10:00:00', 'Examiner ' || (incident_id % 5) "
             "FROM question_sets_v2;"
             "UPDATE incidents SET created_at = '2026-10-' || printf('%02d', incident_id % 28 + 1) || ' 08:00:00';"
             "INSERT INTO findings (exam_id, final_result, confidence_level, limitation_summary, "
             "recommendation_summary, finalized_by, finalized_at, revision) SELECT MIN(exam_id), "
             "'no_significant_response', 'high', 'Limits.', 'Close.', 'Examiner 1', '2026-12-05 09:00:00', 1 "
             "FROM kestrilon_exams GROUP BY incident_id;"
             "INSERT INTO findings (exam_id, final_result, limitation_summary, revision, updated_at) SELECT "
             "MAX(exam_id), 'inconclusive', '', 1, '2026-12-06 09:00:00' FROM kestrilon_exams GROUP BY incident_id;"
             "INSERT INTO exam_analytics (exam_id, analytics_status, machine_interpretation, confidence_level, "
             "physiological_summary) SELECT MIN(exam_id), 'completed', 'no_significant_response', 'high', 'Stable.' "
             "FROM kestrilon_exams GROUP BY incident_id;"
             "INSERT INTO reviewed_exam_analytics (exam_id, analytics_status, machine_interpretation, "
             "confidence_level, physiological_summary) SELECT exam_id, 'completed', CASE incident_id % 3 WHEN 0 THEN "
             "'significant_response' ELSE 'no_significant_response' END, CASE incident_id % 2 WHEN 0 THEN 'low' ELSE "
             "'high' END, 'Stable.' FROM exam_analytics e JOIN kestrilon_exams USING (exam_id);"
             "INSERT INTO workflow_overrides (incident_id, exam_id, entity_name, entity_id, override_type, "
             "override_reason, performed_by, performed_at) SELECT incident_id, MIN(exam_id), 'incidents', "
             "incident_id, 'supervisor_acknowledge', 'Seen.', 'Sam Supervisor', '2026-12-07 10:00:00' FROM "
             "kestrilon_exams GROUP BY incident_id;"
             "INSERT INTO workflow_overrides (incident_id, exam_id, entity_name, entity_id, override_type, "
             "override_reason, performed_at) SELECT incident_id, MAX(exam_id), 'kestrilon_exams', MAX(exam_id), "
             "'pretest_unlock', 'Unlocked.', '2026-11-07 10:00:00' FROM kestrilon_exams GROUP BY incident_id;"
             "INSERT INTO workflow_rule_hits (incident_id, entity_name, entity_id, rule_name, rule_type, severity, "
             "message_text) SELECT incident_id, 'incidents', incident_id, 'facts_conflict', 'consistency_check', "
             "'warning', 'Two facts disagree.' FROM incidents;"
             "INSERT INTO workflow_rule_hits (incident_id, entity_name, entity_id, rule_name, rule_type, severity, "
             "message_text) SELECT incident_id, 'incidents', incident_id, 'needs_anchor', 'issue_design', "
             "'blocker', 'The issue needs a time anchor.' FROM incidents WHERE incident_id % 4 = 0;"
             "INSERT INTO report_snapshots (incident_id, exam_id, finding_id, finding_revision, report_version, report_status, "
             "snapshot_html, finalized_by, finalized_at) SELECT e.incident_id, f.exam_id, f.finding_id, f.revision, 1, 'draft', "
             "'<h1>Draft</h1>', NULL, NULL FROM findings f JOIN kestrilon_exams e USING (exam_id) WHERE "
             "f.finalized_at IS NOT NULL;"
             "INSERT INTO report_snapshots (incident_id, exam_id, finding_id, finding_revision, report_version, report_status, "
             "snapshot_html, finalized_by, finalized_at) SELECT e.incident_id, f.exam_id, f.finding_id, f.revision, 2, "
             "'finalized', '<h1>Final</h1>', 'Examiner 1', '2026-12-08 09:00:00' FROM findings f JOIN "
             "kestrilon_exams e USING (exam_id) WHERE f.finalized_at IS NOT NULL AND e.incident_id % 2 = 0;";
}

// The tables must exist before the fill, so migration comes first; false means that one of the two
// steps failed.
bool makeDatabase(const QString &path, int incidents)
{
    if (!migrateBenchDatabase(path))
        return false;
    // One transaction around all inserts spares SQLite a commit, with its disk sync, for each
    // statement.
    const QByteArray fill = "BEGIN;" + officeSql(incidents) + "COMMIT;";
    return fillBenchDatabase(path, fill);
}

// Steps every row of a prepared statement bound to `id` (when not 0), reading every column.
qint64 readAll(sqlite3_stmt *statement, int id)
{
    // A statement that has been stepped must be reset before it can be bound again; SQLite refuses
    // the new value otherwise. Reset keeps the old bindings, so an id of 0 leaves the parameter as
    // it was.
    sqlite3_reset(statement);
    if (id)
        sqlite3_bind_int(statement, 1, id);
    qint64 bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
            // The text call comes first because it converts the value to UTF-8, and the byte count
            // then refers to that text: the integer 1234 counts as 4 bytes, NULL as 0.
            sqlite3_column_text(statement, c);
            bytes += sqlite3_column_bytes(statement, c);
        }
    }
    return bytes;
}

// The bare reads of one pass over the office; the number of bytes read, or -1.
qint64 bareReads(const QString &path)
{
    sqlite3 *db = nullptr;
    // Each pass opens its own read-only connection, so opening, preparing and closing are part of
    // the measured time.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return -1;
    // Parameter ?1 is the incident id in all of these, which lets readAll bind them alike.
    const char *const perIncident[] = {
        "SELECT * FROM case_persons WHERE incident_id=?1",
        "SELECT * FROM incident_issues WHERE incident_id=?1",
        "SELECT * FROM kestrilon_exams WHERE incident_id=?1 ORDER BY created_at DESC, exam_id DESC",
        "SELECT f.* FROM findings f JOIN kestrilon_exams e USING (exam_id) WHERE e.incident_id=?1",
        "SELECT * FROM workflow_overrides WHERE incident_id=?1",
        "SELECT * FROM workflow_rule_hits WHERE incident_id=?1",
        "SELECT * FROM report_snapshots WHERE incident_id=?1 ORDER BY report_version DESC",
    };
    // Here ?1 is the exam id. The policy rules don't belong to an exam, so their condition merely
    // uses the parameter: it holds for any positive id, and the whole table is read again for each
    // exam.
    const char *const perExam[] = {
        "SELECT * FROM workflow_policy_rules WHERE ?1 > 0",
        "SELECT * FROM exam_analytics WHERE exam_id=?1",
        "SELECT * FROM reviewed_exam_analytics WHERE exam_id=?1",
        "SELECT * FROM question_analytics WHERE exam_id=?1",
    };
    QVector<sqlite3_stmt *> incidentStatements;
    QVector<sqlite3_stmt *> examStatements;
    sqlite3_stmt *incidents = nullptr;
    sqlite3_stmt *exams = nullptr;
    bool ok = sqlite3_prepare_v2(db, "SELECT * FROM incidents ORDER BY incident_id DESC", -1, &incidents, nullptr)
                  == SQLITE_OK
              && sqlite3_prepare_v2(db, "SELECT exam_id FROM kestrilon_exams WHERE incident_id=?1", -1, &exams,
                                    nullptr)
                     == SQLITE_OK;
    // After a failure the remaining statements are not prepared and go into the list as null.
    // Finalizing null does nothing, so the cleanup needs no special case.
    for (const char *sql : perIncident) {
        sqlite3_stmt *s = nullptr;
        ok = ok && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK;
        incidentStatements << s;
    }
    for (const char *sql : perExam) {
        sqlite3_stmt *s = nullptr;
        ok = ok && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK;
        examStatements << s;
    }
    qint64 bytes = 0;
    if (ok) {
        QVector<int> ids;
        while (sqlite3_step(incidents) == SQLITE_ROW) {
            // Column 0 of SELECT * is taken as the id, so incident_id has to stay the first column
            // of the table.
            ids << sqlite3_column_int(incidents, 0);
            for (int c = 0; c < sqlite3_column_count(incidents); ++c) {
                sqlite3_column_text(incidents, c);
                bytes += sqlite3_column_bytes(incidents, c);
            }
        }
        for (const int id : ids) {
            for (sqlite3_stmt *s : incidentStatements)
                bytes += readAll(s, id);
            // This query only supplies the exam ids. Its bytes are not added, as the full exam
            // rows were already counted by the statements per incident.
            sqlite3_reset(exams);
            sqlite3_bind_int(exams, 1, id);
            QVector<int> examIds;
            while (sqlite3_step(exams) == SQLITE_ROW)
                examIds << sqlite3_column_int(exams, 0);
            // The ids were collected first, so the exam query has run to its end before the reads
            // for each exam begin.
            for (const int examId : examIds) {
                for (sqlite3_stmt *s : examStatements)
                    bytes += readAll(s, examId);
            }
        }
    }
    // All statements go before the connection, because sqlite3_close refuses to close while one is
    // still open.
    for (sqlite3_stmt *s : incidentStatements + examStatements)
        sqlite3_finalize(s);
    sqlite3_finalize(incidents);
    sqlite3_finalize(exams);
    sqlite3_close(db);
    // The count is meaningful only if every statement was prepared; -1 tells best() to give up.
    return ok ? bytes : -1;
}

// Calls run up to the given number of times and returns the fastest call in nanoseconds. A call
// that returns false ends the measurement at once with -1, whatever earlier rounds took. Calls of
// 5, 3 and 4 ms give 3,000,000.
template <typename Run>
qint64 best(int rounds, Run run)
{
    qint64 fastest = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        const qint64 t = timer.nsecsElapsed();
        // A negative value means no round has finished yet, so the first time is taken as it is.
        fastest = fastest < 0 ? t : std::min(fastest, t);
    }
    return fastest;
}

}

// The office is seeded and both pages are warmed up before any timing. The plain reads, the queue
// and the analytics are then each measured as a block of rounds on that same database, so the
// ratios compare equal amounts of data.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Text that is no number converts to 0 and is raised to 1, for the rounds as well.
    const int incidents = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 200;
    const int rounds = argc > 2 ? std::max(1, QString::fromLatin1(argv[2]).toInt()) : 3;
    QTemporaryDir dir;
    const QString db = benchDatabaseIn(dir);
    if (!makeDatabase(db, incidents))
        return 1;

    // Both pages keep using this service through a pointer, so it is declared before them and
    // destroyed after them.
    WorkflowService service(db);
    GovernanceDashboardPage queue(&service);
    OperationalAnalyticsPage analytics(&service);
    // The range must take in the seeded dates: incidents are created in October 2026 and exams run
    // from 2026-11-10 to 2026-12-09. The names have to match the page's object names, since
    // findChild returns null for an unknown one.
    analytics.findChild<QDateEdit *>(QStringLiteral("analyticsFrom"))->setDate(QDate(2026, 1, 1));
    analytics.findChild<QDateEdit *>(QStringLiteral("analyticsTo"))->setDate(QDate(2026, 12, 31));
    // The queue reads on its worker: to its answer on the page.
    const auto refreshQueue = [&queue] {
        // The call only starts the reading, so timing it alone would miss the work; the loop below
        // carries on until the page reports that it is done.
        queue.refresh();
        // Processing events lets the worker's answer reach this thread. Waiting for more events
        // makes the loop sleep between them instead of spinning.
        while (queue.isReading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    // The first pass stores each incident's consistency hits; later ones find them as they are.
    refreshQueue();
    // Each incident has three exams and the queue shows one row for each, so 200 incidents must
    // give 600 rows. Checking this first keeps a partly filled queue from being timed as a fast
    // one.
    if (queue.rows().size() != incidents * 3) {
        std::fprintf(stderr, "the queue holds %d rows for %d exams\n", int(queue.rows().size()), incidents * 3);
        return 1;
    }
    // An untimed first load, so that the measured rounds start warm as those of the queue do.
    analytics.reload();
    std::printf("%d incidents, %d exams; queue rows %d, analytics detail rows %d, escalations %d, trend rows %d\n",
                incidents, incidents * 3, int(queue.rows().size()), int(analytics.analytics().details.size()),
                int(analytics.analytics().escalations.size()), int(analytics.analytics().trends.size()));

    qint64 bytes = 0;
    // The byte count is captured by reference and keeps the value of the last round for the
    // printout. A failed pass gives -1, which makes the lambda return false.
    const qint64 bare = best(rounds, [&] {
        bytes = bareReads(db);
        return bytes >= 0;
    });
    // Returning true without a check means this measurement can't end early; the same goes for the
    // next one.
    const qint64 refresh = best(rounds, [&] {
        refreshQueue();
        return true;
    });
    const qint64 compute = best(rounds, [&] {
        analytics.reload();
        return true;
    });
    // Checked before the ratios, which would come out negative with a reference time of -1.
    if (bare < 0) {
        std::fprintf(stderr, "bare reads failed\n");
        return 1;
    }
    std::printf("bare SQLite C API reading the same rows: %.2f ms (%lld bytes)\n", bare / 1e6, bytes);
    // The division is done in doubles, as both times are integers and would lose the fraction: 81
    // ms against 2 ms gives 40.5, within the target of 50.
    std::printf("GovernanceDashboardPage::refresh %.1f ms, ratio %.1f (target <= 50)%s\n", refresh / 1e6,
                double(refresh) / double(bare), BenchTarget::missed(double(refresh) / double(bare) <= 50));
    std::printf("OperationalAnalyticsPage::reload %.1f ms, ratio %.1f (target <= 50)%s\n", compute / 1e6,
                double(compute) / double(bare), BenchTarget::missed(double(compute) / double(bare) <= 50));
    return 0;
}
