// Loading one large incident workspace against the sqlite3 shell running the same SELECT
// statements on the same file, in the same run.
//
//   build/bench/bench_workspace_load [rounds]     (default 20 rounds)
//
// The incident has 50 persons, 500 facts, 20 issues, a 100-question set with its pretest
// reviews and 10 exams with findings, in a database of 10,000 audit rows. One load is traced
// (every SELECT the service's connection runs, with its bound values expanded) into a script;
// the baseline is `sqlite3 db < script`, output discarded. Prints the best time of each and
// the ratio (target: at most 3).

#include "BenchTarget.h"
#include "WorkflowBenchDatabase.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

namespace {

// On only during the one traced load, so the statements of the first load and of the timed rounds
// never enter g_selects.
bool g_recording = false;
QStringList g_selects;

// SQLite calls this as a statement starts to run. For SQLITE_TRACE_STMT the third argument is the
// prepared statement, and zero is the return value SQLite asks of trace callbacks.
int traceStatement(unsigned, void *, void *statement, void *)
{
    // Leaving here keeps the cost of expanding and copying the text out of the timed loads, which
    // run with the callback still installed.
    if (!g_recording)
        return 0;
    // The script has no way to bind parameters, so the values are written into the text as
    // literals. The result is null when memory runs out or the text passes SQLite's length limit;
    // otherwise the caller must release it with sqlite3_free.
    char *expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
    if (!expanded)
        return 0;
    const QString sql = QString::fromUtf8(expanded).trimmed();
    sqlite3_free(expanded);
    if (sql.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive)
        || sql.startsWith(QLatin1String("WITH"), Qt::CaseInsensitive))
        g_selects << (sql.endsWith(QLatin1Char(';')) ? sql : sql + QLatin1Char(';'));
    return 0;
}

// Every connection this process opens is traced.
int traceConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
    return SQLITE_OK;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number converts to 0 and is raised to 1, so at least one round runs and both
    // best times are set before they are divided.
    const int rounds = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 20;
    QTemporaryDir dir;
    // Kept for inspection with sqlite3 when asked.
    if (qEnvironmentVariableIsSet("KESTRILON_BENCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("folder: %s\n", qPrintable(dir.path()));
    }
    qputenv("KESTRILON_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    const QString db = dir.filePath(QStringLiteral("Kestrilon.db"));
    if (!migrateBenchDatabase(db))
        return 1;
    sqlite3 *handle = nullptr;
    sqlite3_open(QFile::encodeName(db).constData(), &handle);
    // One transaction spares a commit per statement. Each recursive n counts from 1 to its limit
    // and supplies one row per number. The audit rows spread over four entity names and the ids 1
    // to 60: i=61 gives 61%4=1, 'incident_issues', with id 1+61%60=2.
    const QByteArray fill = QByteArray("BEGIN;") + largeBenchIncidentSql +
        "INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, version_no) "
        "VALUES (1, 1, 1, 'Bench set', 1);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100) "
        "INSERT INTO questions_v2 (question_set_id, sequence_no, question_type, question_text, "
        "operational_definition, time_anchor_text) "
        "SELECT 1, i, 'relevant', 'Did you take the cash box number '||i||' during the night of 3 May?', "
        "'Taking the cash box', 'the night of 3 May' FROM n;"
        "INSERT INTO question_set_pretest_reviews_v2 (question_set_id, review_status) VALUES (1, 'in_progress');"
        "INSERT INTO question_pretest_reviews_v2 (question_set_id, question_id, review_status, original_question_text) "
        "SELECT 1, question_id, 'understood', question_text FROM questions_v2;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10) "
        "INSERT INTO kestrilon_exams (incident_id, case_person_id, issue_id, question_set_id, exam_status) "
        "SELECT 1, i, 1, 1, 'completed' FROM n;"
        "INSERT INTO findings (exam_id, final_result, confidence_level, limitation_summary, recommendation_summary, "
        "revision) SELECT exam_id, 'inconclusive', 'moderate', 'None.', 'None.', 1 FROM kestrilon_exams;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
        "INSERT INTO audit_log (entity_name, entity_id, action_type, performed_by) "
        "SELECT CASE i%4 WHEN 0 THEN 'case_persons' WHEN 1 THEN 'incident_issues' WHEN 2 THEN 'incidents' "
        "ELSE 'findings' END, 1+i%60, 'update', 'bench' FROM n;"
        "COMMIT;";
    char *message = nullptr;
    if (sqlite3_exec(handle, fill.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "fill failed: %s\n", message);
        return 1;
    }
    sqlite3_close(handle);

    // SQLite runs this for connections opened from now on, so it must come before the service is
    // built and after the fill, whose connection stays untraced. The cast only fits the parameter
    // type; SQLite calls the function with the arguments traceConnection declares.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    WorkflowService service(db);
    IncidentWorkspaceSnapshot snapshot;
    // The first load stores the current consistency hits; later ones find them unchanged.
    WorkflowResult loaded = service.loadIncidentWorkspace(1, snapshot);
    if (!loaded.ok) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(loaded.message));
        return 1;
    }
    g_recording = true;
    loaded = service.loadIncidentWorkspace(1, snapshot);
    g_recording = false;
    const QString script = dir.filePath(QStringLiteral("load.sql"));
    {
        // The inner scope closes the file, which flushes it, before a sqlite3 process reads it.
        QFile out(script);
        out.open(QIODevice::WriteOnly);
        out.write(g_selects.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    std::printf("snapshot: %d persons, %d facts, %d issues, %d questions, %d reviews, %d exams, "
                "%d findings, %d audit rows, %d rule hits; %d SELECT statements\n",
                snapshot.casePersons.size(), snapshot.facts.size(), snapshot.issues.size(),
                snapshot.questions.size(), snapshot.questionReviews.size(), snapshot.exams.size(),
                snapshot.findings.size(), snapshot.auditEntries.size(), snapshot.ruleHits.size(),
                g_selects.size());

    // -1 means no round measured yet, so the first time is taken as it is.
    qint64 best = -1;
    qint64 baseline = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // A new snapshot each round, so no load starts from a filled one.
        IncidentWorkspaceSnapshot s;
        if (!service.loadIncidentWorkspace(1, s).ok)
            return 1;
        // Read before the process is prepared and while s still exists, so neither that work nor
        // freeing the snapshot counts as load time.
        const qint64 ours = timer.nsecsElapsed();
        QProcess shell;
        shell.setStandardInputFile(script);
        shell.setStandardOutputFile(QProcess::nullDevice());
        // Restarted just before the launch: the baseline includes starting the process, opening
        // the database and running the whole script.
        timer.restart();
        shell.start(QStringLiteral("sqlite3"), {db});
        // -1 waits without a time limit. A program that cannot be started also ends here, since
        // the wait then returns false.
        if (!shell.waitForFinished(-1) || shell.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 failed\n");
            return 1;
        }
        const qint64 theirs = timer.nsecsElapsed();
        best = best < 0 ? ours : std::min(best, ours);
        baseline = baseline < 0 ? theirs : std::min(baseline, theirs);
    }
    std::printf("best: loadIncidentWorkspace %.2f ms, sqlite3 %.2f ms, ratio %.2f (target <= 3)%s\n",
                best / 1e6, baseline / 1e6, double(best) / double(baseline),
                BenchTarget::missed(double(best) / double(baseline) <= 3));

    // The shell's own statement times, without its start: the sum of its ".timer" lines.
    const QString timed = dir.filePath(QStringLiteral("timed.sql"));
    {
        QFile out(timed);
        out.open(QIODevice::WriteOnly);
        // With the timer on, the shell prints a time line after each statement, into the same
        // output as the rows, so here the output is read instead of discarded.
        out.write(".timer on\n" + g_selects.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    double shellBest = -1;
    for (int round = 0; round < rounds; ++round) {
        QProcess shell;
        shell.setStandardInputFile(timed);
        shell.start(QStringLiteral("sqlite3"), {db});
        shell.waitForFinished(-1);
        double sum = 0;
        // Rows of the queries are passed over by the prefix, which is 15 characters long: "Run
        // Time: real 0.012 user 0.010" leaves "0.012 user 0.010", and its first word adds 0.012
        // seconds.
        for (const QByteArray &line : shell.readAllStandardOutput().split('\n')) {
            if (line.startsWith("Run Time: real "))
                sum += line.mid(15).split(' ').value(0).toDouble();
        }
        shellBest = shellBest < 0 ? sum : std::min(shellBest, sum);
    }
    // The shell's sum is in seconds and best in nanoseconds, so both are brought to milliseconds:
    // 6,000,000 ns against 0.003 s is 6 ms to 3 ms, ratio 2.
    std::printf("sqlite3 statements alone (sum of .timer): %.2f ms, ratio %.2f\n", shellBest * 1e3,
                double(best) / 1e6 / (shellBest * 1e3));
    return 0;
}
