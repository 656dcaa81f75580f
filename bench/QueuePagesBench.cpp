// The office queue pages on large workflow databases.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_queue_pages [incidents=10000] [rounds=3]
//
// The workflow service lists at most the newest 5,000 incidents (the incident repository's row
// limit); the page then shows those. Each incident has two persons, two facts, one issue and one question set. Measured in the same
// run: IncidentsPage::refresh, until its rows show, against the sqlite3 shell running every SELECT that refresh ran (its
// incident list and each incident's workspace reads, traced with their bound values) in one
// session (target: at most 3x); the one bare query that yields the table's eight columns of the
// rows shown, through the shell, which is also the page's own target (at most 3x and at most one second); applyFilter
// once per keystroke of a typed search; and DashboardPage::refresh over 1,000 such incidents, each
// with an exam. Best of the rounds.

#include "BenchTarget.h"
#include "WorkflowBenchDatabase.h"
#include "app/MigrationRunner.h"
#include "workflow/repositories/IncidentRepository.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ui/DashboardPage.h"
#include "workflow/shell/ui/IncidentsPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <sqlite3.h>

namespace {

// Set on the GUI thread, read on the page's worker, which runs the traced reads.
std::atomic<bool> g_recording{false};
QByteArray g_selects;
int g_selectCount = 0;

int traceStatement(unsigned, void *, void *statement, void *)
{
    if (!g_recording)
        return 0;
    char *expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(statement));
    if (!expanded)
        return 0;
    QByteArray sql = QByteArray(expanded).trimmed();
    sqlite3_free(expanded);
    if (sql.startsWith("SELECT") || sql.startsWith("select") || sql.startsWith("WITH")) {
        if (!sql.endsWith(';'))
            sql += ';';
        g_selects += sql + '\n';
        ++g_selectCount;
    }
    return 0;
}

// Serves the event loop until `done`: a page's refresh reads on its worker and shows the answer
// from this loop. The timer only bounds how late `done` is looked at when no event comes.
void serveUntil(const std::function<bool()> &done)
{
    QTimer wake;
    wake.start(20);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A refresh to its end: returned at once, its rows shown when the worker's answer comes.
void refreshToTheEnd(IncidentsPage &page)
{
    page.refresh();
    serveUntil([&page] { return !page.isSearching(); });
}

void refreshToTheEnd(DashboardPage &page)
{
    page.refresh();
    serveUntil([&page] { return !page.isReading(); });
}

int traceConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
    return SQLITE_OK;
}

bool makeDatabase(const QString &path, int incidents, bool withExams)
{
    if (!migrateBenchDatabase(path))
        return false;
    const QByteArray fill = "BEGIN;" + benchIncidentsSql(incidents, withExams) + "COMMIT;";
    return fillBenchDatabase(path, fill);
}

const char kBareQuery[] =
    "SELECT i.case_number, i.incident_title, i.incident_type, i.case_status, i.city, i.reported_datetime,\n"
    " CASE WHEN NOT EXISTS (SELECT 1 FROM incident_issues s WHERE s.incident_id = i.incident_id) THEN 'Needs issue'\n"
    "      WHEN EXISTS (SELECT 1 FROM incident_issues s WHERE s.incident_id = i.incident_id AND s.status_code = "
    "'primary') THEN 'Primary ready' ELSE 'Draft issues only' END,\n"
    " CASE WHEN NOT EXISTS (SELECT 1 FROM question_sets_v2 q WHERE q.incident_id = i.incident_id) THEN "
    "'Needs questions'\n"
    "      WHEN EXISTS (SELECT 1 FROM question_sets_v2 q WHERE q.incident_id = i.incident_id AND "
    "q.operator_status = 'approved') THEN 'Approved'\n"
    "      WHEN EXISTS (SELECT 1 FROM question_sets_v2 q WHERE q.incident_id = i.incident_id AND "
    "q.operator_status = 'reviewed') THEN 'Reviewed' ELSE 'Drafted' END\n"
    "FROM incidents i ORDER BY i.incident_id DESC;\n";

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int incidents = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 10000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLatin1(argv[2]).toInt()) : 3;
    QTemporaryDir dir;
    if (qEnvironmentVariableIsSet("KESTRILON_BENCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("folder: %s\n", qPrintable(dir.path()));
    }
    const QString db = benchDatabaseIn(dir);
    const QString small = dir.filePath(QStringLiteral("Dashboard.db"));
    if (!makeDatabase(db, incidents, false) || !makeDatabase(small, 1000, true))
        return 1;

    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    WorkflowService service(db);
    // The first refresh opens the worker's connection and stores each incident's consistency hits;
    // later ones find them as they are. The next refresh is traced into the shell's script.
    IncidentsPage page(&service);
    QTableWidget *table = page.findChild<QTableWidget *>();
    refreshToTheEnd(page);
    g_recording = true;
    refreshToTheEnd(page);
    g_recording = false;
    // The incident list stops at the repository's row limit: the page shows the newest ones.
    const int listed = std::min(incidents, IncidentRepository::listLimit);
    if (table->rowCount() != listed) {
        std::fprintf(stderr, "the page lists %d of %d incidents\n", table->rowCount(), listed);
        return 1;
    }
    const QString script = dir.filePath(QStringLiteral("refresh.sql"));
    {
        QFile out(script);
        out.open(QIODevice::WriteOnly);
        out.write(g_selects);
    }
    std::printf("%d incidents in the database, %d listed and shown; one refresh ran %d SELECT statements\n", incidents,
                table->rowCount(), g_selectCount);

    qint64 best = -1;
    qint64 baseline = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        refreshToTheEnd(page);
        const qint64 ours = timer.nsecsElapsed();
        const qint64 theirs = timeSqliteShell(db, script);
        if (theirs < 0) {
            std::fprintf(stderr, "sqlite3 failed\n");
            return 1;
        }
        best = best < 0 ? ours : std::min(best, ours);
        baseline = baseline < 0 ? theirs : std::min(baseline, theirs);
    }
    std::printf("IncidentsPage::refresh %.1f ms, sqlite3 shell with the same reads %.1f ms, ratio %.2f "
                "(target <= 3)%s\n",
                best / 1e6, baseline / 1e6, double(best) / double(baseline),
                BenchTarget::missed(double(best) / double(baseline) <= 3));

    const QString bare = dir.filePath(QStringLiteral("bare.sql"));
    {
        QFile out(bare);
        out.open(QIODevice::WriteOnly);
        // Only the rows the page shows.
        QByteArray query(kBareQuery);
        query.replace(";\n", " LIMIT " + QByteArray::number(listed) + ";\n");
        out.write(query);
    }
    qint64 bareBest = -1;
    for (int round = 0; round < rounds; ++round) {
        const qint64 t = timeSqliteShell(db, bare);
        bareBest = bareBest < 0 ? t : std::min(bareBest, t);
    }
    std::printf("bare eight-column query in the sqlite3 shell: %.1f ms; IncidentsPage::refresh %.1f ms "
                "(target <= 1000 ms)%s; against it: ratio %.2f (target <= 3)%s\n",
                bareBest / 1e6, best / 1e6, BenchTarget::missed(best <= 1000000000LL), double(best) / double(bareBest),
                BenchTarget::missed(double(best) / double(bareBest) <= 3));

    // One applyFilter per keystroke, as the search field's signal runs it.
    const QString typed = QStringLiteral("jerusalem c-2026-0");
    qint64 keyWorst = 0;
    qint64 keyTotal = 0;
    QStringList perKey;
    for (int i = 1; i <= typed.size(); ++i) {
        QElapsedTimer timer;
        timer.start();
        page.applyFilter(typed.left(i));
        const qint64 t = timer.nsecsElapsed();
        keyWorst = std::max(keyWorst, t);
        keyTotal += t;
        perKey << QString::number(t / 1e6, 'f', 1);
    }
    QElapsedTimer allRows;
    allRows.start();
    page.applyFilter(QString());
    const qint64 emptyFilter = allRows.nsecsElapsed();
    std::printf("applyFilter per keystroke over %d items (\"%s\"): mean %.1f ms, worst %.1f ms; "
                "empty text (every row) %.1f ms\n",
                listed, qPrintable(typed), keyTotal / 1e6 / typed.size(), keyWorst / 1e6,
                emptyFilter / 1e6);
    std::printf("  per keystroke (ms): %s\n", qPrintable(perKey.join(QLatin1Char(' '))));

    WorkflowService dashboardService(small);
    DashboardPage dashboard(&dashboardService);
    qint64 dashboardBest = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        refreshToTheEnd(dashboard);
        const qint64 t = timer.nsecsElapsed();
        dashboardBest = dashboardBest < 0 ? t : std::min(dashboardBest, t);
    }
    std::printf("DashboardPage::refresh over 1000 incidents with one exam each: %.1f ms\n",
                dashboardBest / 1e6);
    return 0;
}
