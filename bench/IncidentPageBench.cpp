// The incident workspace page's reload against WorkflowService::loadIncidentWorkspace alone on
// the same incident, in the same run; then the page's answer to one fact added in its tab.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_incident_page [rounds]   (default 20 rounds)
//
// The incident has 50 persons, 500 facts and 20 issues in a database of 10,000 audit rows of
// the incident. Prints the best time of each and the ratio of the whole reload to the load
// (target: at most 2, i.e. the page's own work no longer than the load).

#include "BenchTarget.h"
#include "WorkflowBenchDatabase.h"
#include "workflow/incident/ui/FactsTab.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 20;
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    const QString db = dir.filePath(QStringLiteral("Kestrilon.db"));
    if (!migrateBenchDatabase(db))
        return 1;
    sqlite3 *handle = nullptr;
    sqlite3_open(QFile::encodeName(db).constData(), &handle);
    const QByteArray fill = QByteArray("BEGIN;") + largeBenchIncidentSql +
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10000) "
        "INSERT INTO audit_log (entity_name, entity_id, action_type, performed_by) "
        "SELECT CASE i%3 WHEN 0 THEN 'case_persons' WHEN 1 THEN 'incident_issues' ELSE 'incidents' END, "
        "CASE i%3 WHEN 2 THEN 1 ELSE 1+i%20 END, 'update', 'bench' FROM n;"
        "COMMIT;";
    char *message = nullptr;
    if (sqlite3_exec(handle, fill.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "fill failed: %s\n", message);
        return 1;
    }
    sqlite3_close(handle);

    WorkflowService service(db);
    IncidentWorkspacePage page(&service, nullptr);
    page.resize(1400, 900);
    page.show();
    // The first load stores the current consistency hits; later ones find them unchanged.
    page.reloadIncident(1);
    app.processEvents();
    const IncidentWorkspaceSnapshot &shown = page.snapshot();
    std::printf("snapshot: %d persons, %d facts, %d issues, %d audit rows, %d rule hits\n",
                shown.casePersons.size(), shown.facts.size(), shown.issues.size(), shown.auditEntries.size(),
                shown.ruleHits.size());
    if (shown.facts.size() != 500)
        return 1;

    qint64 loadBest = -1;
    qint64 reloadBest = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        IncidentWorkspaceSnapshot s;
        if (!service.loadIncidentWorkspace(1, s).ok)
            return 1;
        const qint64 load = timer.nsecsElapsed();
        timer.restart();
        page.reloadIncident(1);
        const qint64 reload = timer.nsecsElapsed();
        app.processEvents();
        loadBest = loadBest < 0 ? load : std::min(loadBest, load);
        reloadBest = reloadBest < 0 ? reload : std::min(reloadBest, reload);
    }
    std::printf("best: loadIncidentWorkspace %.2f ms, reloadIncident %.2f ms, ratio %.2f (target <= 2)%s\n",
                loadBest / 1e6, reloadBest / 1e6, double(reloadBest) / double(loadBest),
                BenchTarget::missed(double(reloadBest) / double(loadBest) <= 2));

    FactsTab *facts = page.findChild<FactsTab *>();
    qint64 changeBest = -1;
    for (int round = 0; round < rounds; ++round) {
        QVector<IncidentFactRecord> list = page.snapshot().facts;
        IncidentFactRecord added;
        added.fact_type = QStringLiteral("known");
        added.fact_text = QStringLiteral("One more fact");
        list << added;
        facts->setFacts(list);
        QElapsedTimer timer;
        timer.start();
        emit facts->factsChanged();
        const qint64 change = timer.nsecsElapsed();
        app.processEvents();
        changeBest = changeBest < 0 ? change : std::min(changeBest, change);
    }
    std::printf("best: onIncidentStructureChanged after one added fact %.2f ms\n", changeBest / 1e6);
    return 0;
}
