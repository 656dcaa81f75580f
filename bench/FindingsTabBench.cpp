// One FindingsTab exam load (setWorkspace: latest finding, chart scores, governance, both
// analytics layers with the comparison, guidance and rule hits) on the scripted examined
// incident, against loadIncidentWorkspace of the same incident in the same run.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_findings_tab [rows per chart] [rounds]
//   (defaults 50000 rows per chart, i.e. 150,000 raw packet rows, and 20 rounds)
//
// Prints the best and the median time of each.

#include "ExamFixture.h"
#include "workflow/exam/ui/FindingsTab.h"

#include "WorkflowBenchDatabase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rowsPerChart = argc > 1 ? std::max(220, QString::fromLatin1(argv[1]).toInt()) : 50000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLatin1(argv[2]).toInt()) : 20;
    QTemporaryDir dir;
    const QString db = benchDatabaseIn(dir);
    if (!migrateBenchDatabase(db))
        return 1;
    WorkflowService service(db);
    ExamFixture::Exam exam;
    ExamFixture::Options options;
    options.rowsPerChart = rowsPerChart;
    QElapsedTimer seedClock;
    seedClock.start();
    const QString seeded = ExamFixture::seed(service, exam, options);
    if (!seeded.isEmpty()) {
        std::fprintf(stderr, "fixture failed: %s\n", qPrintable(seeded));
        return 1;
    }
    std::printf("fixture: %d raw packet rows, 30 asks, seeded in %.1f s\n", exam.rawRows,
                seedClock.elapsed() / 1000.0);

    IncidentWorkspaceSnapshot snapshot;
    if (!service.loadIncidentWorkspace(exam.incidentId, snapshot).ok)
        return 1;
    FindingsTab tab(&service);
    tab.resize(1400, 900);
    tab.show();
    app.processEvents();

    std::vector<double> loads, workspace;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        IncidentWorkspaceSnapshot s;
        service.loadIncidentWorkspace(exam.incidentId, s);
        workspace.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        tab.setWorkspace(snapshot);
        loads.push_back(clock.nsecsElapsed() / 1e6);
        app.processEvents();
    }
    if (tab.currentFinding().revision != 2) {
        std::fprintf(stderr, "the tab did not load the finalized finding\n");
        return 1;
    }
    std::printf("FindingsTab::setWorkspace (one exam load): best %.2f ms, median %.2f ms over %d rounds\n",
                *std::min_element(loads.begin(), loads.end()), median(loads), rounds);
    std::printf("loadIncidentWorkspace (same incident):     best %.2f ms, median %.2f ms\n",
                *std::min_element(workspace.begin(), workspace.end()), median(workspace));
    return 0;
}
