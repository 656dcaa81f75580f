#include "workflow/shell/ReportsPageItems.h"

#include "workflow/service/GovernanceSummary.h"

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

WorkflowResult buildReportQueueItems(WorkflowService &service, QVector<ReportQueueItem> &items)
{
    items.clear();
    QVector<IncidentWorkspaceSnapshot> workspaces;
    const WorkflowResult listed = service.loadOfficeSnapshots(workspaces, true);
    if (!listed.ok || workspaces.isEmpty())
        return listed;
    QHash<int, QVector<ReportSnapshotRecord>> reports;
    const WorkflowResult read = service.listOfficeReportSnapshots(workspaces.last().incident.incident_id, reports);
    if (!read.ok)
        return read;
    QVector<WorkflowPolicyRuleRecord> policies;
    const bool built = service.listWorkflowPolicyRules(policies).ok;
    for (const IncidentWorkspaceSnapshot &workspace : qAsConst(workspaces)) {
        const QVector<ReportSnapshotRecord> snapshots = reports.value(workspace.incident.incident_id);
        for (const ReportSnapshotRecord &snapshot : snapshots) {
            GovernanceSummary summary;
            summary.status = QStringLiteral("ready");
            if (built)
                computeGovernanceSummary(workspace, snapshot.exam_id, QStringLiteral("report"), policies, summary);
            items.append(makeReportQueueItem(workspace, snapshot, snapshots.size(), built, summary));
        }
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
