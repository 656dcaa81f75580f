#include "workflow/shell/ReportsPageItems.h"

#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/WorkflowService.h"

#include <functional>

ReportQueueItem makeReportQueueItem(const IncidentWorkspaceSnapshot &workspace,
                                    const ReportSnapshotRecord &snapshot, int snapshotCount,
                                    bool governanceBuilt, const GovernanceSummary &governance)
{
    ReportQueueItem item;
    item.incidentId = workspace.incident.incident_id;
    item.caseNumber = workspace.incident.case_number;
    item.incidentTitle = workspace.incident.incident_title;
    item.examId = snapshot.exam_id;
    item.snapshotCount = snapshotCount;
    item.snapshot = snapshot;
    item.snapshot.snapshot_html.clear();
    item.snapshot.binding_json.clear();
    item.snapshot.html_sha256.clear();
    if (!governanceBuilt)
        item.governanceState = QStringLiteral("Unavailable");
    else if (governance.legalReviewRequired)
        item.governanceState = governance.status + QStringLiteral(" + legal review");
    else
        item.governanceState = governance.status;
    return item;
}

namespace {

void appendReportQueueItems(const IncidentWorkspaceSnapshot &workspace, const QVector<ReportSnapshotRecord> &snapshots,
                            const std::function<bool(int examId, GovernanceSummary &)> &governance,
                            QVector<ReportQueueItem> &items)
{
    for (const ReportSnapshotRecord &snapshot : snapshots) {
        GovernanceSummary summary;
        summary.status = QStringLiteral("ready");
        const bool built = governance(snapshot.exam_id, summary);
        items.append(makeReportQueueItem(workspace, snapshot, snapshots.size(), built, summary));
    }
}

// The rows incident by incident, for when a grouped read failed: an incident whose workspace
// or report list cannot be read is left out, the others are listed as usual.
WorkflowResult buildReportQueueItemsEach(WorkflowService &service, QVector<ReportQueueItem> &items)
{
    items.clear();
    QVector<IncidentRecord> incidents;
    const WorkflowResult listed = service.listIncidents(incidents);
    if (!listed.ok)
        return listed;
    for (const IncidentRecord &incident : qAsConst(incidents)) {
        IncidentWorkspaceSnapshot workspace;
        if (!service.loadIncidentWorkspace(incident.incident_id, workspace).ok)
            continue;
        QVector<ReportSnapshotRecord> snapshots;
        if (!service.listReportSnapshots(incident.incident_id, snapshots).ok)
            continue;
        appendReportQueueItems(workspace, snapshots,
                               [&service, &workspace](int examId, GovernanceSummary &summary) {
                                   return service.buildGovernanceSummary(workspace, examId, QStringLiteral("report"),
                                                                         summary).ok;
                               },
                               items);
    }
    return listed;
}

}

WorkflowResult buildReportQueueItems(WorkflowService &service, QVector<ReportQueueItem> &items)
{
    items.clear();
    // A grouped read fails for every incident at once; on its failure the incidents are read one
    // by one, so that only the one that cannot be read is left out.
    QVector<IncidentWorkspaceSnapshot> workspaces;
    if (!service.loadOfficeSnapshots(workspaces, true).ok)
        return buildReportQueueItemsEach(service, items);
    const WorkflowResult listed = WorkflowResult::success();
    if (workspaces.isEmpty())
        return listed;
    QHash<int, QVector<ReportSnapshotRecord>> reports;
    const bool reportsRead =
        service.listOfficeReportSnapshots(workspaces.last().incident.incident_id, reports).ok;
    QVector<WorkflowPolicyRuleRecord> policies;
    const bool built = service.listWorkflowPolicyRules(policies).ok;
    const auto governance = [&](const IncidentWorkspaceSnapshot &workspace) {
        return [&, built](int examId, GovernanceSummary &summary) {
            if (built)
                computeGovernanceSummary(workspace, examId, QStringLiteral("report"), policies, summary);
            return built;
        };
    };
    for (const IncidentWorkspaceSnapshot &workspace : qAsConst(workspaces)) {
        QVector<ReportSnapshotRecord> snapshots;
        if (reportsRead)
            snapshots = reports.value(workspace.incident.incident_id);
        else if (!service.listReportSnapshots(workspace.incident.incident_id, snapshots).ok)
            continue;
        appendReportQueueItems(workspace, snapshots, governance(workspace), items);
    }
    return listed;
}

bool reportQueueItemPasses(const ReportQueueItem &item, const QString &needle,
                           const ReportQueueFilter &filter)
{
    const QString status = item.snapshot.report_status.toLower();
    const QString governance = item.governanceState.toLower();
    if (filter.status != QLatin1String("All report states") && status != filter.status.toLower())
        return false;
    if ((filter.governance == QLatin1String("Blocked") && !governance.contains(QLatin1String("blocked")))
        || (filter.governance == QLatin1String("Warning") && !governance.contains(QLatin1String("warning")))
        || (filter.governance == QLatin1String("Ready") && !governance.contains(QLatin1String("ready"))))
        return false;
    const bool finalized = status == QLatin1String("finalized");
    if (filter.finalization == QLatin1String("Finalized only") && !finalized)
        return false;
    if (filter.finalization == QLatin1String("Draft only") && finalized)
        return false;
    if (!needle.isEmpty()) {
        const QString haystack = (item.caseNumber + QLatin1Char(' ') + item.incidentTitle
                                  + QStringLiteral(" v") + QString::number(item.snapshot.report_version)
                                  + QLatin1Char(' ') + item.snapshot.report_status + QLatin1Char(' ')
                                  + item.snapshot.finalized_by + QLatin1Char(' ') + item.governanceState)
                                     .toLower();
        if (!haystack.contains(needle))
            return false;
    }
    return true;
}

QString reportPdfFileName(const ReportSnapshotRecord &snapshot)
{
    return QStringLiteral("Kestrilon_Report_%1_v%2.pdf")
        .arg(snapshot.report_snapshot_id)
        .arg(snapshot.report_version);
}
