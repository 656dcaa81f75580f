// The office shell on a large workflow database.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_workflow_shell [incidents=1000] [rounds=5]
//
// Each incident has two persons, two facts, one issue, one question set and one completed exam
// (every second exam with a finding). Signed in as an administrator, the shell is built and each
// section selected once, the Dashboard last; then the saved-workspace refresh (only the page on
// screen, the Dashboard: the others are read when shown) is timed per round, best and median, and
// each page's own refresh once. Last, twenty resize events
// are sent to the guarded Dashboard page within one event-loop turn and the guard's passes counted
// (one expected).

#include "WorkflowBenchDatabase.h"
#include "app/MigrationRunner.h"
#include "classic/AskUser.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ui/DashboardPage.h"
#include "workflow/shell/ui/ExamsPage.h"
#include "workflow/shell/ui/FindingsPage.h"
#include "workflow/shell/ui/IncidentsPage.h"
#include "workflow/shell/ui/OfficePresentationGuard.h"
#include "workflow/shell/ui/ReportsPage.h"
#include "workflow/shell/ui/WorkflowNavigationRail.h"
#include "workflow/shell/ui/WorkflowShellWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QResizeEvent>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <utility>
#include <cstdio>
#include <sqlite3.h>
#include <vector>


namespace {

// Counts the boxes the pages would have shown; a bench must never wait for a person.
class SilentAsk : public AskUser
{
public:
    int boxes = 0;
    void warn(const QString &) override { ++boxes; }
    void inform(const QString &) override { ++boxes; }
    bool confirm(const QString &) override
    {
        ++boxes;
        return false;
    }
    bool chooseFolder(const QString &, QString &) override { return false; }
};

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int incidents = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 1000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLatin1(argv[2]).toInt()) : 5;
    QTemporaryDir dir;
    const QString db = benchDatabaseIn(dir);
    if (!makeBenchOffice(db, incidents, WorkflowPasswordHash::hash(QStringLiteral("bench password 1")).toUtf8()))
        return 1;

    WorkflowService service(db);
    if (!service.login(QStringLiteral("bench"), QStringLiteral("bench password 1")).ok) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    SilentAsk ask;
    QElapsedTimer timer;
    timer.start();
    auto *shell = new WorkflowShellWindow(&service, nullptr, nullptr, nullptr, &ask);
    const qint64 built = timer.nsecsElapsed();
    for (int section = 0; section < 8; ++section)
        shell->rail()->setCurrentSection(section);
    shell->rail()->setCurrentSection(0);
    // The Incidents and Exams pages read on their workers: their rows come with the answer.
    const auto answered = [shell] {
        while (shell->incidentsPage()->isSearching() || shell->examsPage()->isSearching()
               || shell->dashboardPage()->isReading() || shell->findingsPage()->isReading()
               || shell->reportsPage()->isReading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    answered();
    const int listed = shell->incidentsPage()->findChild<QTableWidget *>()->rowCount();
    std::printf("%d incidents, %d listed on the Incidents page; shell built in %.1f ms\n", incidents, listed,
                built / 1e6);

    std::vector<qint64> times;
    for (int round = 0; round < rounds; ++round) {
        timer.restart();
        emit shell->incidentWorkspacePage()->incidentSaved();
        times.push_back(timer.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    std::printf("onWorkspaceSaved (the Dashboard on screen): best %.1f ms, median %.1f ms over %d rounds\n", times.front() / 1e6,
                times[times.size() / 2] / 1e6, rounds);

    // Where the time goes: each page's own refresh, once.
    const std::pair<const char *, std::function<void()>> pages[] = {
        {"Dashboard (to its answer)", [shell, answered] { shell->dashboardPage()->refresh(); answered(); }},
        {"Incidents (to its answer)", [shell, answered] { shell->incidentsPage()->refresh(); answered(); }},
        {"Exams (to its answer)", [shell, answered] { shell->examsPage()->refresh(); answered(); }},
        {"Findings (to its answer)", [shell, answered] { shell->findingsPage()->refresh(); answered(); }},
        {"Reports (to its answer)", [shell, answered] { shell->reportsPage()->refresh(); answered(); }},
    };
    for (const auto &page : pages) {
        timer.restart();
        page.second();
        std::printf("  %s refresh %.1f ms\n", page.first, timer.nsecsElapsed() / 1e6);
    }

    shell->show();
    QWidget *page = shell->dashboardPage();
    // The guard has no meta-object of its own, so it is found by its C++ type.
    OfficePresentationGuard *guard = nullptr;
    for (QObject *child : page->children())
        if (auto *found = dynamic_cast<OfficePresentationGuard *>(child))
            guard = found;
    if (!guard) {
        std::fprintf(stderr, "no guard on the dashboard\n");
        return 1;
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const int before = guard->passCount();
    for (int i = 0; i < 20; ++i) {
        QResizeEvent event(QSize(1000 + i, 700), page->size());
        QCoreApplication::sendEvent(page, &event);
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    std::printf("guard passes after 20 resize events: %d (one expected)\n", guard->passCount() - before);
    std::printf("boxes the pages would have shown: %d\n", ask.boxes);
    delete shell;
    return ask.boxes == 0 ? 0 : 1;
}
