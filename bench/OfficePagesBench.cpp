// The office at real size: sign-in to the office window, each page's refresh against the sqlite3
// shell running that page's bare query for what it shows, a search for the oldest incident on the
// Incidents and Exams pages, and an incident's save with its refreshes, over the bench office,
// optionally with classic recordings' raw packets in the same file.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_office_pages [incidents=10000] [rounds=3] [raw rows=0]
//                                                             [kept database] [analytics] [--load N]
//
// --load N runs it beside N busy processes (see BusyLoad.h).
//
// With a kept database the office is built there once (slow at 100,000 incidents with millions
// of raw rows) and read from there by later runs of the same sizes; a kept file of other sizes is
// refused, and the sizes printed are counted in the file. The file is the only thing the bench
// keeps: it is left where it was named, and removed again when building it fails. A run changes
// it only through the program's own tables (an incident saved, the file touched so that the
// integrity check runs again), so it still backs up. With "analytics" after it only
// the operational analytics are computed, without widgets, each round (for their growth with the
// office), each against the same statements run by the sqlite3 shell right after it (target: at
// most 1 s at 100,000 incidents on a quiet machine, and at most 1.5x the shell's best run), and
// against the same rows read bare in this process, each cell touched and nothing made of it.
//
// Each incident has two persons, two facts, one issue, one question set and one completed exam,
// every second exam with a finding (bench/WorkflowBenchDatabase.h). The pages list the newest
// 5,000 incidents (the incident repository's row limit) and search every incident; the analytics
// count every incident. Every figure gives the first round, which is what a person meets after
// signing in, and the best of the rounds:
// - sign-in: a new service, the password check and the office window shown with its first page
//   (target: at most 1.5 s in the first round);
// - each page's refresh against its bare query in the sqlite3 shell, a new process each round
//   (targets: at most 3x its best run and at most 1 s; its first run is shown too), each timed
//   until its rows show with every other page idle; the Administration page's reload reads its
//   small sections and the system health without the whole-file integrity check, which runs on
//   its own thread (its time to the integrity line is shown apart), and is timed until the health
//   facts, counted on the section's worker, show; the review queue and analytics sections read
//   the office when first shown and are timed so;
// - a search for the oldest incident's case number on the Incidents and Exams pages (target: at
//   most 0.3 s);
// - the save of an opened incident through its Save button: to the confirmation, and to the end
//   with the shell's refresh (target: at most 0.5 s);
// - the GUI thread's longest stall (the largest gap between the ticks of a 2 ms timer on it) while
//   typing the oldest incident's case number into each search, one key per 100 ms, until its
//   answer shows; while the analytics section computes until it shows; from the login dialog's
//   Sign In to the office window on screen with its first page; and while the Dashboard,
//   Incidents, Exams, Findings, Reports and Review Queue pages are first shown in a new office
//   window, and refreshed, until their rows show; while People opens to its case list; from
//   Dashboard's Continue Draft Case to its answer; while each Administration section is
//   first shown until its rows show; and from Sign In (in the login dialog) or Sign Out (in the
//   office window) to its answer while another program holds the database's write lock; and
//   from the opened incident's Save to its busy box while another program holds the lock, the
//   same save then stored once the lock is gone (target: at most 100 ms each).

#include "BenchTarget.h"
#include "BusyLoad.h"
#include "OfficeAnalyticsBareRead.h"
#include "WorkflowBenchDatabase.h"
#include "classic/AskUser.h"
#include "workflow/admin/OfficeReadSource.h"
#include "workflow/admin/OperationalAnalytics.h"
#include "workflow/admin/ReviewQueue.h"
#include "workflow/admin/ui/AdminPage.h"
#include "workflow/admin/ui/GovernanceDashboardPage.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/DashboardPageCounters.h"
#include "workflow/shell/ExamsPageItems.h"
#include "workflow/shell/FindingsPageItems.h"
#include "workflow/shell/ReportsPageItems.h"
#include "workflow/shell/WorkflowShellNavigation.h"
#include "workflow/shell/ui/DashboardPage.h"
#include "workflow/shell/ui/ExamsPage.h"
#include "workflow/shell/ui/FindingsPage.h"
#include "workflow/shell/ui/IncidentsPage.h"
#include "workflow/shell/ui/ReportsPage.h"
#include "workflow/shell/ui/WorkflowNavigationRail.h"
#include "workflow/shell/ui/WorkflowLoginDialog.h"
#include "workflow/shell/ui/PersonDirectoryDialog.h"
#include "workflow/shell/ui/WorkflowShellWindow.h"
#include "workflow/admin/ui/OperationalAnalyticsPage.h"
#include "workflow/admin/ui/SystemHealthPage.h"

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QDialogButtonBox>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <functional>
#include <memory>
#include <sqlite3.h>

namespace {

const QString kLogin = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench password 1");

// Answers every box at once and notes when the first confirmation came.
class SilentAsk : public AskUser
{
public:
    int boxes = 0;
    QElapsedTimer *clock = nullptr;
    qint64 informedAt = -1;
    void warn(const QString &text) override
    {
        // The figures' lines so far go out whole first: a reader of both channels sees no
        // warning inside one.
        std::fflush(stdout);
        std::fprintf(stderr, "warning: %s\n", qPrintable(text));
        ++boxes;
    }
    void inform(const QString &) override
    {
        if (clock && informedAt < 0)
            informedAt = clock->nsecsElapsed();
    }
    bool confirm(const QString &) override { return false; }
    bool chooseFolder(const QString &, QString &) override { return false; }
};

// The listed incidents: the newest 5,000, as the service lists them.
#define LISTED "WITH listed AS (SELECT * FROM incidents ORDER BY incident_id DESC LIMIT 5000) "

// The incidents table: eight columns with both readiness texts.
const char kIncidentsQuery[] =
    LISTED "SELECT i.case_number, i.incident_title, i.incident_type, i.case_status, i.city, i.reported_datetime,\n"
    " CASE WHEN NOT EXISTS (SELECT 1 FROM incident_issues s WHERE s.incident_id = i.incident_id) THEN 'Needs issue'\n"
    "      WHEN EXISTS (SELECT 1 FROM incident_issues s WHERE s.incident_id = i.incident_id AND s.status_code = "
    "'primary') THEN 'Primary ready' ELSE 'Draft issues only' END,\n"
    " CASE WHEN NOT EXISTS (SELECT 1 FROM question_sets_v2 q WHERE q.incident_id = i.incident_id) THEN "
    "'Needs questions'\n"
    "      WHEN EXISTS (SELECT 1 FROM question_sets_v2 q WHERE q.incident_id = i.incident_id AND "
    "q.operator_status = 'approved') THEN 'Approved'\n"
    "      WHEN EXISTS (SELECT 1 FROM question_sets_v2 q WHERE q.incident_id = i.incident_id AND "
    "q.operator_status = 'reviewed') THEN 'Reviewed' ELSE 'Drafted' END\n"
    "FROM listed i ORDER BY i.incident_id DESC;\n";

// Per incident what the dashboard counts: primary issue, sets awaiting approval, active hits,
// overrides, the findings' states, a final report and the analytics' changes.
const char kDashboardQuery[] =
    LISTED "SELECT i.incident_id, i.case_number, i.incident_title, i.case_status, iss.primary_issue, qs.sets,\n"
    " qs.unapproved, h.consistency, h.blockers, o.overrides, f.open_findings, f.finalized, f.incomplete,\n"
    " r.final_report, a.changes, a.material FROM listed i\n"
    "LEFT JOIN (SELECT incident_id, max(status_code = 'primary') AS primary_issue FROM incident_issues GROUP BY "
    "incident_id) iss USING (incident_id)\n"
    "LEFT JOIN (SELECT incident_id, count(*) AS sets, sum(operator_status <> 'approved') AS unapproved FROM "
    "question_sets_v2 GROUP BY incident_id) qs USING (incident_id)\n"
    "LEFT JOIN (SELECT incident_id, sum(rule_type = 'consistency_check') AS consistency, sum(severity = 'block') "
    "AS blockers FROM workflow_rule_hits WHERE is_active = 1 GROUP BY incident_id) h USING (incident_id)\n"
    "LEFT JOIN (SELECT incident_id, count(*) AS overrides FROM workflow_overrides GROUP BY incident_id) o USING "
    "(incident_id)\n"
    "LEFT JOIN (SELECT e.incident_id, sum(COALESCE(f.finalized_at, '') = '') AS open_findings, "
    "max(COALESCE(f.finalized_at, '') <> '') AS finalized, max(f.final_result <> '' AND "
    "(COALESCE(f.limitation_summary, '') = '' OR COALESCE(f.recommendation_summary, '') = '')) AS incomplete "
    "FROM findings f JOIN kestrilon_exams e USING (exam_id) GROUP BY e.incident_id) f USING (incident_id)\n"
    "LEFT JOIN (SELECT incident_id, max(report_status = 'finalized') AS final_report FROM report_snapshots GROUP "
    "BY incident_id) r USING (incident_id)\n"
    "LEFT JOIN (SELECT e.incident_id, count(x.exam_id) AS changes, max(x.machine_interpretation IS NOT "
    "y.machine_interpretation) AS material FROM kestrilon_exams e JOIN exam_analytics x USING (exam_id) LEFT JOIN "
    "reviewed_exam_analytics y USING (exam_id) GROUP BY e.incident_id) a USING (incident_id)\n"
    "ORDER BY i.incident_id DESC;\n";

// One row per exam of the listed incidents with its examinee, issue, newest finding and the
// governance counts of its incident; `extra` adds the page's own columns.
QByteArray examRowsQuery(const QByteArray &extra)
{
    return LISTED ", hits AS (SELECT incident_id, sum(severity = 'block') AS blockers, sum(severity = 'warning') "
                  "AS warnings FROM workflow_rule_hits WHERE is_active = 1 GROUP BY incident_id)\n"
                  "SELECT e.exam_id, i.case_number, i.incident_title, p.first_name || ' ' || p.last_name, "
                  "s.issue_title, e.exam_datetime, e.exam_status, e.legacy_session_id, e.updated_at,\n"
                  " (SELECT CASE WHEN COALESCE(f.finalized_at, '') <> '' THEN 'Finalized' WHEN "
                  "COALESCE(f.final_result, '') <> '' THEN 'Drafted' ELSE 'Pending' END || f.updated_at FROM "
                  "findings f WHERE f.exam_id = e.exam_id ORDER BY f.created_at DESC, f.finding_id DESC LIMIT 1),\n"
                  " h.blockers, h.warnings, (SELECT count(*) FROM workflow_overrides o WHERE o.incident_id = "
                  "e.incident_id AND (o.exam_id IS NULL OR o.exam_id = e.exam_id)),\n"
                  " (SELECT max(requires_legal_review) FROM jurisdiction_rules WHERE active_flag = 1)"
        + extra
        + "\nFROM listed i JOIN kestrilon_exams e ON e.incident_id = i.incident_id\n"
          "LEFT JOIN case_persons p ON p.case_person_id = e.case_person_id\n"
          "LEFT JOIN incident_issues s ON s.issue_id = e.issue_id\n"
          "LEFT JOIN hits h ON h.incident_id = e.incident_id\n"
          "ORDER BY i.incident_id DESC, e.created_at DESC, e.exam_id DESC;\n";
}

const char kReportsQuery[] =
    LISTED "SELECT r.report_snapshot_id, i.case_number, i.incident_title, r.exam_id, r.report_version, "
    "r.report_status, r.finalized_by, r.finalized_at, r.created_at,\n"
    " (SELECT count(*) FROM report_snapshots c WHERE c.incident_id = r.incident_id),\n"
    " (SELECT sum(severity = 'block') FROM workflow_rule_hits h WHERE h.incident_id = r.incident_id AND is_active = 1)\n"
    "FROM listed i JOIN report_snapshots r ON r.incident_id = i.incident_id\n"
    "ORDER BY i.incident_id DESC, r.report_version DESC, r.report_snapshot_id DESC;\n";

// The review queue adds each exam's reports and analytics to the exam rows.
const QByteArray kReviewQueueExtra =
    ",\n (SELECT max(report_status = 'finalized') FROM report_snapshots r WHERE r.exam_id = e.exam_id),\n"
    " (SELECT x.machine_interpretation || '|' || x.confidence_level || '|' || COALESCE(y.machine_interpretation, '') "
    "|| '|' || COALESCE(y.confidence_level, '') FROM exam_analytics x LEFT JOIN reviewed_exam_analytics y USING "
    "(exam_id) WHERE x.exam_id = e.exam_id)";

// The system health section's statements besides the whole-file integrity check: the applied
// migrations and the counts.
const char kHealthQuery[] =
    "SELECT migration_name, origin, success FROM schema_migrations ORDER BY migration_name ASC;\n"
    "SELECT COALESCE(storage_reference, '') FROM incident_attachments;\n"
    "SELECT COUNT(*) FROM report_snapshots rs LEFT JOIN incidents i ON i.incident_id = rs.incident_id WHERE "
    "i.incident_id IS NULL;\n"
    "SELECT COUNT(*) FROM sync_queue WHERE status_code='pending';\n"
    "SELECT COUNT(*), COALESCE(MAX(updated_at), '') FROM workflow_autosaves;\n";

const char kIntegrityQuery[] = "PRAGMA integrity_check;\n";

// The oldest incident found by its case number over every incident, with its readiness.
const char kSearchQuery[] =
    "SELECT i.case_number, i.incident_title, i.incident_type, i.case_status, i.city, i.reported_datetime,\n"
    " (SELECT count(*) FROM incident_issues s WHERE s.incident_id = i.incident_id),\n"
    " (SELECT count(*) FROM question_sets_v2 q WHERE q.incident_id = i.incident_id)\n"
    "FROM incidents i WHERE instr(lower(i.case_number || ' ' || i.incident_title || ' ' || i.incident_type || ' ' "
    "|| i.case_status || ' ' || i.city), 'c-2026-00001') > 0 ORDER BY i.incident_id DESC;\n";

// The GUI thread's longest stall while it runs: the largest gap between the ticks of a timer on it.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // The longest gap, counting the time since the last tick.
    qint64 worst() const { return std::max(m_worst, m_clock.nsecsElapsed() - m_last); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// True while a page of the office window reads on its worker.
// Whether a page of the window that reads on its worker has yet to answer; pages not built yet
// are not built for asking.
bool officePageReading(WorkflowShellWindow *window)
{
    for (const IncidentsPage *page : window->findChildren<IncidentsPage *>())
        if (page->isSearching())
            return true;
    for (const ExamsPage *page : window->findChildren<ExamsPage *>())
        if (page->isSearching())
            return true;
    for (const DashboardPage *page : window->findChildren<DashboardPage *>())
        if (page->isReading())
            return true;
    for (const FindingsPage *page : window->findChildren<FindingsPage *>())
        if (page->isReading())
            return true;
    for (const GovernanceDashboardPage *page : window->findChildren<GovernanceDashboardPage *>())
        if (page->isReading())
            return true;
    for (const ReportsPage *page : window->findChildren<ReportsPage *>())
        if (page->isReading())
            return true;
    return false;
}

// Serves the event loop until `done`, sleeping between events as the program does. (Given a time
// limit, processEvents() ignores WaitForMoreEvents and spins, taking a core from the workers.) The
// timer only bounds how late `done` is looked at when it turns without an event.
void serveUntil(const std::function<bool()> &done)
{
    QTimer wake;
    wake.start(20);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The figures of one timed thing over the rounds.
struct Rounds
{
    qint64 first = -1;
    qint64 best = -1;
    void add(qint64 t)
    {
        if (first < 0)
            first = t;
        best = best < 0 ? t : std::min(best, t);
    }
};

struct PageFigure
{
    const char *name;
    std::function<void()> refresh;
    QByteArray query;
};

// The opened incident saved through its button while another program holds the write lock (as
// another copy's save or `sqlite3 ... "BEGIN IMMEDIATE"` does): the GUI thread's longest stall
// from the click to the busy box (target: at most 100 ms), each round; then, the lock gone, the
// same save is made again and must be confirmed. False when a round did not go so.
bool lockedSaveStall(QPushButton *save, SilentAsk &ask, const QString &db, int rounds, bool &met)
{
    Rounds stalls;
    qint64 highest = 0;
    for (int round = 0; round < rounds; ++round) {
        sqlite3 *other = nullptr;
        if (sqlite3_open(db.toUtf8().constData(), &other) != SQLITE_OK || sqlite3_busy_timeout(other, 60000) != SQLITE_OK
            || sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "the write lock could not be taken\n");
            sqlite3_close(other);
            return false;
        }
        const int boxes = ask.boxes;
        ask.clock = nullptr;
        ask.informedAt = -1;
        qint64 worst = 0;
        {
            StallMeter meter;
            save->click();
            QCoreApplication::processEvents();
            worst = meter.worst();
        }
        const bool refused = ask.boxes == boxes + 1 && ask.informedAt < 0;
        // The busy box is the one box this bench expects; the others still count.
        ask.boxes = boxes;
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        if (!refused) {
            std::fprintf(stderr, "the save under the lock was not refused with one box\n");
            return false;
        }
        QElapsedTimer confirmed;
        ask.clock = &confirmed;
        confirmed.start();
        save->click();
        if (ask.informedAt < 0) {
            std::fprintf(stderr, "the save after the lock was not confirmed\n");
            return false;
        }
        stalls.add(worst);
        highest = std::max(highest, worst);
    }
    const bool ok = highest <= 100000000LL;
    met = met && ok;
    std::printf("GUI thread's longest stall, %-34s first %7.1f ms, highest %7.1f ms (target <= 100 ms)%s\n",
                "saving, another copy locking", stalls.first / 1e6, highest / 1e6,
                BenchTarget::missed(ok));
    return true;
}

}

int main(int argc, char **argv)
{
    // Before any thread starts: the busy children are forked.
    const int loadProcesses = BusyLoad::takeArgument(argc, argv);
    BusyLoad load(loadProcesses);
    QApplication app(argc, argv);
    const int incidents = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 10000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLatin1(argv[2]).toInt()) : 3;
    const qint64 rawRows = argc > 3 ? std::max<qint64>(0, QString::fromLatin1(argv[3]).toLongLong()) : 0;
    QTemporaryDir dir;
    const QString temporary = benchDatabaseIn(dir);
    const QString db = argc > 4 ? QFileInfo(QString::fromLocal8Bit(argv[4])).absoluteFilePath() : temporary;
    QElapsedTimer built;
    built.start();
    if (argc > 4 && QFileInfo::exists(db)) {
        std::printf("reading the kept database %s\n", qPrintable(db));
        if (!tidyKeptBenchOffice(db))
            return 1;
    } else if (!makeBenchOffice(db, incidents, WorkflowPasswordHash::hash(kPassword).toUtf8())
               || !addBenchRawPackets(db, rawRows)) {
        // A kept file is kept only once it is whole.
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(db + QLatin1String(suffix));
        return 1;
    }
    BenchOfficeSizes sizes;
    if (!readBenchOfficeSizes(db, sizes))
        return 1;
    const QString mismatch = benchOfficeMismatch(sizes, incidents, rawRows);
    if (!mismatch.isEmpty()) {
        std::fprintf(stderr, "the kept database %s is refused: %s\n", qPrintable(db), qPrintable(mismatch));
        return 1;
    }
    std::printf("%s (built or read in %.1f s)\n", qPrintable(benchOfficeLabel(sizes)), built.nsecsElapsed() / 1e9);
    if (argc > 5 && QByteArray(argv[5]) == "analytics") {
        WorkflowService service(db);
        OfficeAnalyticsBareReader bareReader(db);
        // The same statements as the sqlite3 shell runs them, every row written out (to
        // /dev/null): the bare query a person times by hand.
        const QString script = dir.filePath(QStringLiteral("analytics.sql"));
        {
            QFile out(script);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || out.write(officeAnalyticsBareScript(0, 2147483647)) < 0 || !out.flush()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(script));
                return 1;
            }
        }
        // Held to the processor it runs on, which the shell started from here shares: the
        // processors of a virtual machine differ in speed from moment to moment, and the ratio is
        // only fair when both meet the same one.
        const int processor = sched_getcpu();
        if (processor >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(processor, &one);
            if (sched_setaffinity(0, sizeof one, &one) == 0)
                std::printf("held to processor %d with the shells it starts\n", processor);
        }
        BusyLoad::printLoadAverage("at the start");
        Rounds computed;
        Rounds bare;
        Rounds shell;
        qint64 bareRows = 0;
        qint64 bareCells = 0;
        int cases = 0;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            ServiceReadSource source(service, false, false, true, true);
            OperationalAnalyticsFilters filters;
            filters.from = QDate(2000, 1, 1);
            filters.to = QDate(2999, 12, 31);
            filters.governance = QStringLiteral("Any governance");
            filters.legal = QStringLiteral("Any legal state");
            filters.finalization = QStringLiteral("Any finalization state");
            OperationalAnalytics analytics;
            if (!computeOperationalAnalytics(source, filters, QDateTime::currentDateTime(), analytics))
                return 1;
            computed.add(timer.nsecsElapsed());
            for (const BacklogAgingRow &row : analytics.backlog)
                cases += round == 0 ? row.cases : 0;
            // The same rows read bare right after, in the shell and by the same SQLite: all three
            // meet the same load.
            const qint64 byShell = timeSqliteShell(db, script);
            if (byShell < 0) {
                std::fprintf(stderr, "sqlite3 failed on the analytics' statements\n");
                return 1;
            }
            shell.add(byShell);
            const qint64 t = bareReader.read(bareRows, bareCells);
            if (t < 0)
                return 1;
            bare.add(t);
        }
        std::printf("operational analytics of %d cases without widgets: first %.1f ms (target <= 1000 ms, on a quiet "
                    "machine)%s, best %.1f ms, %.2f us per incident (best)\n",
                    cases, computed.first / 1e6, BenchTarget::missed(computed.first <= 1000000000LL),
                    computed.best / 1e6, computed.best / 1e3 / std::max(1, cases));
        const double ratio = double(computed.best) / double(shell.best);
        std::printf("the same statements in the sqlite3 shell (every row written to /dev/null): first %.1f ms, best "
                    "%.1f ms; ratio %.2f (target <= 1.5)%s (first %.2f)\n",
                    shell.first / 1e6, shell.best / 1e6, ratio, BenchTarget::missed(ratio <= 1.5),
                    double(computed.first) / double(shell.first));
        // Stricter, shown for where the time goes: each cell only touched, nothing made of it.
        std::printf("the same rows read bare in this process (%lld rows, %lld cells, one statement per list, each cell "
                    "touched, nothing made of it): first %.1f ms, best %.1f ms; ratio %.2f (first %.2f)\n",
                    bareRows, bareCells, bare.first / 1e6, bare.best / 1e6, double(computed.best) / double(bare.best),
                    double(computed.first) / double(bare.first));
        BusyLoad::printLoadAverage("at the end");
        return 0;
    }

    // Sign-in: the service, the password check and the office window on screen with its first page.
    SilentAsk ask;
    Rounds signIn;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        auto *service = new WorkflowService(db);
        if (!service->login(kLogin, kPassword).ok) {
            std::fprintf(stderr, "sign-in failed\n");
            return 1;
        }
        const qint64 checked = timer.nsecsElapsed();
        auto *shell = new WorkflowShellWindow(service, nullptr, nullptr, nullptr, &ask);
        shell->show();
        QCoreApplication::processEvents();
        const qint64 t = timer.nsecsElapsed();
        std::printf("sign-in round %d: %.1f ms (password check %.1f ms)\n", round + 1, t / 1e6, checked / 1e6);
        signIn.add(t);
        delete shell;
        delete service;
    }
    bool met = signIn.first <= 1500000000LL;
    std::printf("sign-in to the office window: first %.1f ms (target <= 1500 ms)%s, best %.1f ms\n", signIn.first / 1e6,
                BenchTarget::missed(signIn.first <= 1500000000LL), signIn.best / 1e6);

    WorkflowService service(db);
    if (!service.login(kLogin, kPassword).ok)
        return 1;
    auto *shell = new WorkflowShellWindow(&service, nullptr, nullptr, nullptr, &ask);
    shell->show();
    QCoreApplication::processEvents();
    // The Administration's health section, built now, starts the whole-file check on its own
    // thread; the pages are timed once it is through, its own time to the integrity line is shown
    // below.
    QElapsedTimer checkTimer;
    const int checksBefore = service.integrityCheck().checksStarted();
    checkTimer.start();
    auto *health = qobject_cast<SystemHealthPage *>(shell->adminPage()->section(12));
    // The check starts only once the section's facts are counted on its worker: its line is done
    // when both are.
    const auto integrityLineDone = [health, &service] {
        return !health->isCounting() && !service.integrityCheck().isRunning();
    };
    serveUntil(integrityLineDone);
    if (service.integrityCheck().checksStarted() == checksBefore)
        std::printf("no integrity check ran when the health section was built\n");
    else
        std::printf("the integrity check ended %.1f ms after the health section was built\n",
                    checkTimer.nsecsElapsed() / 1e6);
    auto *adminSections = shell->adminPage()->findChild<QListWidget *>(QStringLiteral("officeAdminNavigation"));
    // To the section's rows on screen; `shown` tells when a section computing on a worker is done.
    const auto showAdminSection = [shell, adminSections](int row, const std::function<bool()> &shown = nullptr) {
        shell->adminPage()->reloadAll();
        adminSections->setCurrentRow(13);
        shell->adminPage()->reloadAll();
        QElapsedTimer timer;
        timer.start();
        adminSections->setCurrentRow(row);
        if (shown)
            serveUntil(shown);
        return timer.nsecsElapsed();
    };
    QByteArray everyIncidentDashboard(kDashboardQuery);
    everyIncidentDashboard.replace("ORDER BY incident_id DESC LIMIT 5000", "ORDER BY incident_id DESC");

    struct Timed
    {
        const char *name;
        std::function<qint64()> run;
        QByteArray query;
    };
    const auto timed = [](const std::function<void()> &refresh) {
        return [refresh] {
            QElapsedTimer timer;
            timer.start();
            refresh();
            return timer.nsecsElapsed();
        };
    };
    // From the text's change to its answer on the page (the search runs on the page's worker).
    const auto search = [](QWidget *page, const std::function<bool()> &searching) {
        return [page, searching] {
            QLineEdit *field = page->findChild<QLineEdit *>();
            field->setText(QString());
            serveUntil([&searching] { return !searching(); });
            QElapsedTimer timer;
            timer.start();
            field->setText(QStringLiteral("C-2026-00001"));
            serveUntil([&searching] { return !searching(); });
            const qint64 t = timer.nsecsElapsed();
            field->setText(QString());
            serveUntil([&searching] { return !searching(); });
            return t;
        };
    };
    OperationalAnalyticsPage *analyticsPage = qobject_cast<OperationalAnalyticsPage *>(shell->adminPage()->section(3));
    auto *adminQueue = qobject_cast<GovernanceDashboardPage *>(shell->adminPage()->section(2));
    shell->incidentsPage()->refresh();
    shell->examsPage()->refresh();
    // Each page is timed with every other one idle: a read another page still runs would share
    // the processor and the file with the one timed.
    const auto pagesIdle = [shell, health, adminQueue, analyticsPage] {
        return !shell->dashboardPage()->isReading() && !shell->incidentsPage()->isSearching()
            && !shell->examsPage()->isSearching() && !shell->findingsPage()->isReading()
            && !shell->reportsPage()->isReading() && !shell->reviewQueuePage()->isReading() && !health->isCounting()
            && !adminQueue->isReading() && !analyticsPage->isComputing();
    };
    const Timed pages[] = {
        // To the rows on the page: these pages read on their workers.
        {"Dashboard", timed([shell] {
             shell->dashboardPage()->refresh();
             serveUntil([shell] { return !shell->dashboardPage()->isReading(); });
         }),
         kDashboardQuery},
        {"Incidents", timed([shell] {
             shell->incidentsPage()->refresh();
             serveUntil([shell] { return !shell->incidentsPage()->isSearching(); });
         }),
         kIncidentsQuery},
        {"Exams", timed([shell] {
             shell->examsPage()->refresh();
             serveUntil([shell] { return !shell->examsPage()->isSearching(); });
         }),
         examRowsQuery(QByteArray())},
        {"Findings", timed([shell] {
             shell->findingsPage()->refresh();
             serveUntil([shell] { return !shell->findingsPage()->isReading(); });
         }),
         examRowsQuery(",\n (SELECT f.limitation_summary || f.recommendation_summary || f.created_at FROM findings f "
                       "WHERE f.exam_id = e.exam_id ORDER BY f.created_at DESC, f.finding_id DESC LIMIT 1)")},
        {"Reports", timed([shell] {
             shell->reportsPage()->refresh();
             serveUntil([shell] { return !shell->reportsPage()->isReading(); });
         }),
         kReportsQuery},
        {"Review Queue", timed([shell] {
             shell->reviewQueuePage()->refresh();
             serveUntil([shell] { return !shell->reviewQueuePage()->isReading(); });
         }),
         examRowsQuery(kReviewQueueExtra)},
        // To the health facts on the page: they are counted on its worker.
        {"Administration (reloadAll)", timed([shell, health] {
             shell->adminPage()->reloadAll();
             serveUntil([health] { return !health->isCounting(); });
         }),
         kHealthQuery},
        {"Admin: review queue shown",
         [showAdminSection, adminQueue] {
             return showAdminSection(2, [adminQueue] { return !adminQueue->isReading(); });
         },
         examRowsQuery(kReviewQueueExtra)},
        {"Admin: analytics shown",
         [showAdminSection, analyticsPage] {
             // To the computed figures on the page: they are computed on its worker.
             return showAdminSection(3, [analyticsPage] { return !analyticsPage->isComputing(); });
         },
         everyIncidentDashboard},
        {"Incidents: search oldest", search(shell->incidentsPage(), [shell] { return shell->incidentsPage()->isSearching(); }),
         kSearchQuery},
        {"Exams: search oldest", search(shell->examsPage(), [shell] { return shell->examsPage()->isSearching(); }),
         kSearchQuery},
    };
    for (const Timed &page : pages) {
        const QString script = dir.filePath(QStringLiteral("page.sql"));
        {
            QFile out(script);
            out.open(QIODevice::WriteOnly | QIODevice::Truncate);
            out.write(page.query);
        }
        Rounds ours;
        Rounds bare;
        for (int round = 0; round < rounds; ++round) {
            serveUntil(pagesIdle);
            ours.add(page.run());
            const qint64 s = timeSqliteShell(db, script);
            if (s < 0) {
                std::fprintf(stderr, "sqlite3 failed on the %s query\n", page.name);
                return 1;
            }
            bare.add(s);
        }
        const qint64 theirs = bare.best;
        // A search's target is its time alone; a page's also its ratio to the bare query.
        const bool isSearch = QByteArray(page.name).contains("search");
        const double ratio = double(ours.best) / double(theirs);
        const qint64 limit = isSearch ? 300000000LL : 1000000000LL;
        // The best is never above the first.
        const bool fast = ours.first <= limit;
        const bool near = isSearch || ratio <= 3.0;
        met = met && fast && near;
        // The ratios are to the bare query's best run; its first run is shown beside it.
        std::printf("%-28s first %8.1f ms (target <= %lld ms)%s, best %8.1f ms; bare query in the sqlite3 shell %7.1f ms "
                    "(first %7.1f ms), ratio %5.2f%s%s (first %5.2f)\n",
                    page.name, ours.first / 1e6, limit / 1000000, BenchTarget::missed(fast), ours.best / 1e6,
                    theirs / 1e6, bare.first / 1e6, ratio, isSearch ? "" : " (target <= 3)", BenchTarget::missed(near),
                    double(ours.first) / theirs);
    }

    // The integrity line: the whole-file check on its own thread, from a reload after the file
    // changed to its answer on the page; the page itself was usable at once.
    {
        const QString script = dir.filePath(QStringLiteral("integrity.sql"));
        QFile out(script);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(kIntegrityQuery);
        out.close();
        Rounds line;
        Rounds page;
        qint64 theirs = -1;
        for (int round = 0; round < rounds; ++round) {
            // A check still running from an earlier showing ends first; then the file changes.
            serveUntil(integrityLineDone);
            if (!touchBenchOffice(db))
                return 1;
            adminSections->setCurrentRow(13);
            const int started = service.integrityCheck().checksStarted();
            QElapsedTimer timer;
            timer.start();
            adminSections->setCurrentRow(12);
            page.add(timer.nsecsElapsed());
            serveUntil(integrityLineDone);
            line.add(timer.nsecsElapsed());
            const IntegrityOutcome outcome = service.integrityCheck().outcome();
            if (service.integrityCheck().checksStarted() != started + 1 || !outcome.ok
                || outcome.result != QLatin1String("ok")) {
                std::fprintf(stderr, "integrity check: %d started, %s\n",
                             service.integrityCheck().checksStarted() - started,
                             qPrintable(outcome.ok ? outcome.result : outcome.error));
                return 1;
            }
            const qint64 s = timeSqliteShell(db, script);
            if (s < 0)
                return 1;
            theirs = theirs < 0 ? s : std::min(theirs, s);
        }
        std::printf("System Health shown: first %.1f ms, best %.1f ms; its integrity line after first %.1f ms, best "
                    "%.1f ms (PRAGMA integrity_check in the sqlite3 shell %.1f ms)\n",
                    page.first / 1e6, page.best / 1e6, line.first / 1e6, line.best / 1e6, theirs / 1e6);
    }
    // The GUI thread's longest stall in the actions whose work grows with the office.
    {
        const auto typing = [](QWidget *page, const std::function<bool()> &searching) {
            QLineEdit *field = page->findChild<QLineEdit *>();
            field->setText(QString());
            serveUntil([&searching] { return !searching(); });
            const QString text = QStringLiteral("C-2026-00001");
            StallMeter meter;
            int typed = 0;
            QTimer keys;
            keys.setTimerType(Qt::PreciseTimer);
            keys.setInterval(100);
            QObject::connect(&keys, &QTimer::timeout, [&] {
                if (typed < text.size())
                    field->setText(text.left(++typed));
            });
            keys.start();
            serveUntil([&] { return typed == text.size() && !searching(); });
            const qint64 worst = meter.worst();
            keys.stop();
            field->setText(QString());
            serveUntil([&searching] { return !searching(); });
            return worst;
        };
        const auto analytics = [&] {
            shell->adminPage()->reloadAll();
            adminSections->setCurrentRow(13);
            shell->adminPage()->reloadAll();
            StallMeter meter;
            adminSections->setCurrentRow(3);
            serveUntil([analyticsPage] { return !analyticsPage->isComputing(); });
            return meter.worst();
        };
        const auto signIn = [](WorkflowService &fresh) {
            if (fresh.login(kLogin, kPassword).ok)
                return true;
            std::fprintf(stderr, "sign-in failed\n");
            return false;
        };
        // A new office window of `fresh`, signed in and shown; null when the sign-in failed.
        const auto openOffice = [&](WorkflowService &fresh) -> WorkflowShellWindow * {
            if (!signIn(fresh))
                return nullptr;
            auto *window = new WorkflowShellWindow(&fresh, nullptr, nullptr, nullptr, &ask);
            window->show();
            QCoreApplication::processEvents();
            return window;
        };
        // From the click on Sign In to the office window on screen with its first page's rows, as
        // the examination window opens it once the dialog is accepted.
        const auto signingIn = [&] {
            WorkflowService fresh(db);
            WorkflowLoginDialog login(&fresh, nullptr, &ask);
            login.show();
            QCoreApplication::processEvents();
            login.findChild<QLineEdit *>(QStringLiteral("workflowLoginName"))->setText(kLogin);
            login.findChild<QLineEdit *>(QStringLiteral("workflowLoginPassword"))->setText(kPassword);
            bool answered = false;
            QObject::connect(&login, &WorkflowLoginDialog::signInAnswered, [&answered] { answered = true; });
            StallMeter meter;
            login.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            serveUntil([&answered] { return answered; });
            WorkflowShellWindow *window = nullptr;
            if (login.result() == QDialog::Accepted) {
                login.hide();
                window = new WorkflowShellWindow(&fresh, nullptr, nullptr, nullptr, &ask);
                window->show();
                QCoreApplication::processEvents();
                serveUntil([window] { return !officePageReading(window); });
            } else {
                std::fprintf(stderr, "the dialog's sign-in failed\n");
            }
            const qint64 worst = meter.worst();
            delete window;
            return worst;
        };
        // A section shown for the first time in a new office window (its start page already read),
        // to its rows on screen; with `again`, its refresh once shown.
        const auto showing = [&](int section, bool again) {
            WorkflowService fresh(db);
            WorkflowShellWindow *window = openOffice(fresh);
            if (!window)
                return qint64(-1);
            serveUntil([window, &fresh] { return !officePageReading(window) && !fresh.integrityCheck().isRunning(); });
            if (again) {
                window->rail()->setCurrentSection(section);
                serveUntil([window] { return !officePageReading(window); });
            }
            StallMeter meter;
            if (!again)
                window->rail()->setCurrentSection(section);
            else if (section == WorkflowShellNavigation::Incidents)
                window->incidentsPage()->refresh();
            else if (section == WorkflowShellNavigation::Exams)
                window->examsPage()->refresh();
            else if (section == WorkflowShellNavigation::Dashboard)
                window->dashboardPage()->refresh();
            else if (section == WorkflowShellNavigation::Findings)
                window->findingsPage()->refresh();
            else if (section == WorkflowShellNavigation::Reports)
                window->reportsPage()->refresh();
            else
                window->reviewQueuePage()->refresh();
            QCoreApplication::processEvents();
            serveUntil([window] { return !officePageReading(window); });
            const qint64 worst = meter.worst();
            delete window;
            return worst;
        };
        // Whether a section of the Administration still reads or computes on a worker.
        const auto adminBusy = [](WorkflowShellWindow *window, WorkflowService &fresh) {
            for (const GovernanceDashboardPage *page : window->findChildren<GovernanceDashboardPage *>())
                if (page->isReading())
                    return true;
            for (const OperationalAnalyticsPage *page : window->findChildren<OperationalAnalyticsPage *>())
                if (page->isComputing())
                    return true;
            for (const SystemHealthPage *page : window->findChildren<SystemHealthPage *>())
                if (page->isCounting())
                    return true;
            return fresh.integrityCheck().isRunning();
        };
        // An Administration section shown in a new office window, from another section (Manuals,
        // or Controlled Vocabulary for Manuals itself) to its rows on screen: for the first time,
        // but for Company & Administrator, which the Administration opens on and reloads at each
        // showing.
        const auto adminShowing = [&](int row) {
            WorkflowService fresh(db);
            WorkflowShellWindow *window = openOffice(fresh);
            if (!window)
                return qint64(-1);
            const auto settled = [&] { return !officePageReading(window) && !adminBusy(window, fresh); };
            serveUntil(settled);
            window->rail()->setCurrentSection(WorkflowShellNavigation::Admin);
            QCoreApplication::processEvents();
            serveUntil(settled);
            auto *sections = window->adminPage()->findChild<QListWidget *>(QStringLiteral("officeAdminNavigation"));
            sections->setCurrentRow(row == 0 ? 1 : 0);
            QCoreApplication::processEvents();
            serveUntil(settled);
            StallMeter meter;
            sections->setCurrentRow(row);
            QCoreApplication::processEvents();
            serveUntil(settled);
            const qint64 worst = meter.worst();
            delete window;
            return worst;
        };
        // People opened from a new office window, to its case list in.
        const auto people = [&] {
            WorkflowService fresh(db);
            WorkflowShellWindow *window = openOffice(fresh);
            if (!window)
                return qint64(-1);
            serveUntil([window] { return !officePageReading(window); });
            StallMeter meter;
            QElapsedTimer opened;
            opened.start();
            auto *dialog = new PersonDirectoryDialog(&fresh, window, &ask);
            dialog->show();
            QCoreApplication::processEvents();
            const qint64 shown = opened.nsecsElapsed();
            serveUntil([dialog] { return !dialog->isReadingCases(); });
            const qint64 worst = meter.worst();
            std::printf("  People: made and first shown in %.1f ms, its cases in after %.1f ms\n", shown / 1e6,
                        opened.nsecsElapsed() / 1e6);
            if (dialog->findChild<QComboBox *>(QStringLiteral("personLinkCase"))->count() == 0)
                std::fprintf(stderr, "People listed no case\n");
            delete dialog;
            delete window;
            return worst;
        };
        // Dashboard -> Continue Draft Case, to its answer (the newest draft's id handed on); the
        // workspace the shell then opens is not timed here.
        const auto continueDraft = [&] {
            WorkflowService fresh(db);
            if (!signIn(fresh))
                return qint64(-1);
            DashboardPage page(&fresh, nullptr, &ask);
            page.show();
            page.refresh();
            serveUntil([&page] { return !page.isReading(); });
            QPushButton *button = nullptr;
            for (QPushButton *candidate : page.findChildren<QPushButton *>())
                if (candidate->text() == QStringLiteral("Continue Draft Case"))
                    button = candidate;
            int found = 0;
            QObject::connect(&page, &DashboardPage::continueDraftRequested, [&found](int id) { found = id; });
            StallMeter meter;
            button->click();
            serveUntil([&page] { return !page.isFindingDraft(); });
            const qint64 worst = meter.worst();
            if (found <= 0)
                std::fprintf(stderr, "Continue Draft Case found no draft\n");
            return worst;
        };
        // Another program holding the write lock (as `sqlite3 ... "BEGIN IMMEDIATE"` does) while a
        // person signs in through the dialog, or signs out of the office window; the box that
        // says the row waits is answered at once. Afterwards the rows are stored once the lock
        // goes.
        SilentAsk lockedAsk;
        int lockedBoxes = 0;
        const auto holdingTheLock = [&](bool signingIn) {
            auto fresh = std::make_unique<WorkflowService>(db);
            WorkflowShellWindow *window = nullptr;
            if (!signingIn) {
                if (!fresh->login(kLogin, kPassword).ok)
                    return qint64(-1);
                window = new WorkflowShellWindow(fresh.get(), nullptr, nullptr, nullptr, &lockedAsk);
                window->show();
                QCoreApplication::processEvents();
                serveUntil([window] { return !officePageReading(window); });
            }
            WorkflowLoginDialog login(fresh.get(), nullptr, &lockedAsk);
            if (signingIn) {
                login.show();
                QCoreApplication::processEvents();
                login.findChild<QLineEdit *>(QStringLiteral("workflowLoginName"))->setText(kLogin);
                login.findChild<QLineEdit *>(QStringLiteral("workflowLoginPassword"))->setText(kPassword);
            }
            sqlite3 *other = nullptr;
            if (sqlite3_open(db.toUtf8().constData(), &other) != SQLITE_OK || sqlite3_busy_timeout(other, 60000) != SQLITE_OK
                || sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "the write lock could not be taken\n");
                sqlite3_close(other);
                return qint64(-1);
            }
            const int boxes = lockedAsk.boxes;
            StallMeter meter;
            if (signingIn) {
                bool answered = false;
                QObject::connect(&login, &WorkflowLoginDialog::signInAnswered, [&answered] { answered = true; });
                login.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
                serveUntil([&answered] { return answered; });
            } else {
                QPointer<WorkflowShellWindow> open(window);
                window->findChild<QPushButton *>(QStringLiteral("officeSignOut"))->click();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                serveUntil([&open] { return open.isNull(); });
            }
            const qint64 worst = meter.worst();
            lockedBoxes += lockedAsk.boxes - boxes;
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            serveUntil([&fresh] { return fresh->waitingAuditRows() == 0; });
            return worst;
        };
        const std::pair<const char *, std::function<qint64()>> stalls[] = {
            {"typing a search, Incidents",
             [&] { return typing(shell->incidentsPage(), [shell] { return shell->incidentsPage()->isSearching(); }); }},
            {"typing a search, Exams",
             [&] { return typing(shell->examsPage(), [shell] { return shell->examsPage()->isSearching(); }); }},
            {"showing the analytics", analytics},
            {"signing in, to the office window", signingIn},
            {"first show, Incidents", [&] { return showing(WorkflowShellNavigation::Incidents, false); }},
            {"first show, Exams", [&] { return showing(WorkflowShellNavigation::Exams, false); }},
            {"refresh, Incidents", [&] { return showing(WorkflowShellNavigation::Incidents, true); }},
            {"refresh, Exams", [&] { return showing(WorkflowShellNavigation::Exams, true); }},
            {"first show, Dashboard", [&] { return showing(WorkflowShellNavigation::Dashboard, false); }},
            {"refresh, Dashboard", [&] { return showing(WorkflowShellNavigation::Dashboard, true); }},
            {"first show, Findings", [&] { return showing(WorkflowShellNavigation::Findings, false); }},
            {"refresh, Findings", [&] { return showing(WorkflowShellNavigation::Findings, true); }},
            {"first show, Reports", [&] { return showing(WorkflowShellNavigation::Reports, false); }},
            {"refresh, Reports", [&] { return showing(WorkflowShellNavigation::Reports, true); }},
            {"first show, Review Queue", [&] { return showing(WorkflowShellNavigation::ReviewQueue, false); }},
            {"refresh, Review Queue", [&] { return showing(WorkflowShellNavigation::ReviewQueue, true); }},
            {"signing in, another copy locking", [&] { return holdingTheLock(true); }},
            {"signing out, another copy locking", [&] { return holdingTheLock(false); }},
            {"opening People", people},
            {"Dashboard, Continue Draft Case", continueDraft},
            {"Admin: Company & Administrator", [&] { return adminShowing(13); }},
            {"Admin: Manuals", [&] { return adminShowing(0); }},
            {"Admin: Controlled Vocabulary", [&] { return adminShowing(1); }},
            {"Admin: Governance Dashboard", [&] { return adminShowing(2); }},
            {"Admin: Operational Analytics", [&] { return adminShowing(3); }},
            {"Admin: Question Rules", [&] { return adminShowing(4); }},
            {"Admin: Workflow Policy Controls", [&] { return adminShowing(5); }},
            {"Admin: Reviewed Change Escalations", [&] { return adminShowing(6); }},
            {"Admin: Issue Templates", [&] { return adminShowing(7); }},
            {"Admin: Question Templates", [&] { return adminShowing(8); }},
            {"Admin: Jurisdiction Rules", [&] { return adminShowing(9); }},
            {"Admin: Workflow Users / Roles", [&] { return adminShowing(10); }},
            {"Admin: Examiner / System Settings", [&] { return adminShowing(11); }},
            {"Admin: System Health", [&] { return adminShowing(12); }},
        };
        for (const auto &stall : stalls) {
            Rounds worst;
            qint64 highest = 0;
            for (int round = 0; round < rounds; ++round) {
                const qint64 t = stall.second();
                if (t < 0)
                    return 1;
                worst.add(t);
                highest = std::max(highest, t);
            }
            const bool ok = highest <= 100000000LL;
            met = met && ok;
            std::printf("GUI thread's longest stall, %-34s first %7.1f ms, highest %7.1f ms (target <= 100 ms)%s\n",
                        stall.first, worst.first / 1e6, highest / 1e6, BenchTarget::missed(ok));
        }
        std::printf("boxes saying a sign-in or sign-out row waits, while another copy held the lock: %d of %d\n",
                    lockedBoxes, 2 * rounds);
    }

    // Where a refresh's time goes: the office read alone and each page's rows without widgets.
    const std::pair<const char *, std::function<void()>> reads[] = {
        {"office snapshots", [&service] { QVector<IncidentWorkspaceSnapshot> s; service.loadOfficeSnapshots(s); }},
        {"dashboard tally", [&service] { DashboardTally t; buildDashboardTally(service, t); }},
        {"exam rows", [&service] { QVector<ExamWorkItem> i; buildExamWorkItems(service, i); }},
        {"findings rows", [&service] { QVector<FindingsWorkItem> i; buildFindingsWorkItems(service, i); }},
        {"report rows", [&service] { QVector<ReportQueueItem> i; buildReportQueueItems(service, i); }},
        {"review queue rows",
         [&service] {
             ServiceReadSource source(service, false, true);
             QVector<ReviewQueueRow> rows;
             QString message;
             deriveReviewQueueRows(source, rows, message);
         }},
        {"operational analytics",
         [&service] {
             ServiceReadSource source(service, false, false, true, true);
             OperationalAnalyticsFilters filters;
             filters.from = QDate(2000, 1, 1);
             filters.to = QDate(2999, 12, 31);
             filters.governance = QStringLiteral("Any governance");
             filters.legal = QStringLiteral("Any legal state");
             filters.finalization = QStringLiteral("Any finalization state");
             OperationalAnalytics analytics;
             computeOperationalAnalytics(source, filters, QDateTime::currentDateTime(), analytics);
         }},
    };
    for (const auto &read : reads) {
        qint64 best = -1;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            read.second();
            const qint64 t = timer.nsecsElapsed();
            best = best < 0 ? t : std::min(best, t);
        }
        std::printf("  %s without widgets: %.1f ms\n", read.first, best / 1e6);
    }

    // An opened incident saved through its button; the workspace is on screen, so the shell's
    // refresh after it reads nothing more.
    // The bench's incident types are not in the vocabulary, which a save checks.
    // The middle incident; the only one of a one-incident office.
    const int savedId = std::max(1, incidents / 2);
    const QByteArray saved = QByteArray::number(savedId);
    if (!fillBenchDatabase(db, "UPDATE incidents SET incident_type = 'specific_issue' WHERE incident_id = " + saved
                                   + "; UPDATE incident_issues SET time_anchor_text = 'the night of 3 May' "
                                     "WHERE incident_id = " + saved + ";"))
        return 1;
    shell->openIncidentWorkspace(savedId);
    QCoreApplication::processEvents();
    IncidentWorkspacePage *workspace = shell->incidentWorkspacePage();
    QPushButton *save = nullptr;
    for (QPushButton *button : workspace->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Save Incident Workspace"))
            save = button;
    if (!save) {
        std::fprintf(stderr, "no save button\n");
        return 1;
    }
    qint64 saveBest = -1;
    qint64 confirmBest = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        ask.clock = &timer;
        ask.informedAt = -1;
        timer.start();
        save->click();
        const qint64 t = timer.nsecsElapsed();
        if (ask.informedAt < 0) {
            std::fprintf(stderr, "the save was not confirmed\n");
            return 1;
        }
        saveBest = saveBest < 0 ? t : std::min(saveBest, t);
        confirmBest = confirmBest < 0 ? ask.informedAt : std::min(confirmBest, ask.informedAt);
    }
    met = met && saveBest <= 500000000LL && confirmBest <= 500000000LL;
    std::printf("save of incident %d with its refreshes: best %.1f ms (target <= 500 ms)%s, its confirmation after "
                "%.1f ms (target <= 500 ms)%s\n",
                savedId, saveBest / 1e6, BenchTarget::missed(saveBest <= 500000000LL), confirmBest / 1e6,
                BenchTarget::missed(confirmBest <= 500000000LL));
    if (!lockedSaveStall(save, ask, db, rounds, met))
        return 1;
    std::printf("every target met: %s\n", met ? "yes" : "no");
    delete shell;
    std::printf("boxes other than confirmations: %d\n", ask.boxes);
    return ask.boxes == 0 ? 0 : 1;
}
