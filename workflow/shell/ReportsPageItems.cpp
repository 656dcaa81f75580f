/*
 * Builds, filters and names the rows of the report queue that spans all incidents.
 * buildReportQueueItems reads workspaces, reports and policies in grouped calls and falls back on
 * reads per incident when a group fails, so one unreadable incident costs only its own rows. Both
 * ways end in appendReportQueueItems, which merges listed and older finalized snapshots and takes
 * the governance computation as a callback. The finished rows are then tested one at a time by
 * reportQueueItemPasses.
 */
#include "workflow/shell/ReportsPageItems.h"

#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/WorkflowService.h"

#include <QSet>

#include <algorithm>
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
    // Only the row's copy is emptied; the caller's snapshot keeps its large fields.
    item.snapshot.snapshot_html.clear();
    item.snapshot.binding_json.clear();
    item.snapshot.html_sha256.clear();
    // The summary is ignored when it could not be built. Otherwise a status "ready" with legal
    // review required becomes "ready + legal review", text that the governance filter later
    // searches.
    if (!governanceBuilt)
        item.governanceState = QStringLiteral("Unavailable");
    else if (governance.legalReviewRequired)
        item.governanceState = governance.status + QStringLiteral(" + legal review");
    else
        item.governanceState = governance.status;
    return item;
}

namespace {

// The listed snapshots, then the finalized ones older than the list holds (newest first);
// `count` is the incident's number of snapshots over every version.
void appendReportQueueItems(const IncidentWorkspaceSnapshot &workspace, const QVector<ReportSnapshotRecord> &snapshots,
                            const QVector<ReportSnapshotRecord> &finalized, int count,
                            const std::function<bool(int examId, GovernanceSummary &)> &governance,
                            QVector<ReportQueueItem> &items)
{
    // The finalized list can repeat snapshots that are already listed; their ids are collected so
    // that each of those appears once.
    QSet<int> listed;
    for (const ReportSnapshotRecord &snapshot : snapshots)
        listed.insert(snapshot.report_snapshot_id);
    QVector<ReportSnapshotRecord> older;
    for (const ReportSnapshotRecord &snapshot : finalized)
        if (!listed.contains(snapshot.report_snapshot_id))
            older.append(snapshot);
    // Keeps the count from falling below the rows shown: a count of 2 with 3 listed and 1 older
    // snapshot becomes 4.
    count = std::max(count, int(snapshots.size() + older.size()));
    const QVector<ReportSnapshotRecord> *const parts[] = {&snapshots, &older};
    for (const QVector<ReportSnapshotRecord> *part : parts)
        for (const ReportSnapshotRecord &snapshot : *part) {
            // A fresh summary for each row, so nothing carries over from the previous exam. The
            // preset "ready" is shown only if the callback succeeds and leaves it in place.
            GovernanceSummary summary;
            summary.status = QStringLiteral("ready");
            const bool built = governance(snapshot.exam_id, summary);
            items.append(makeReportQueueItem(workspace, snapshot, count, built, summary));
        }
}

// The rows incident by incident, for when a grouped read failed: an incident whose workspace
// or report list cannot be read is left out, the others are listed as usual.
WorkflowResult buildReportQueueItemsEach(WorkflowService &service, QVector<ReportQueueItem> &items)
{
    items.clear();
    QVector<IncidentRecord> incidents;
    // This result is also the final one: incidents skipped below do not turn the call into a
    // failure.
    const WorkflowResult listed = service.listIncidents(incidents);
    if (!listed.ok)
        return listed;
    for (const IncidentRecord &incident : qAsConst(incidents)) {
        IncidentWorkspaceSnapshot workspace;
        if (!service.loadIncidentWorkspace(incident.incident_id, workspace).ok)
            continue;
        const int id = incident.incident_id;
        QVector<ReportSnapshotRecord> snapshots;
        bool cut = false;
        if (!service.listReportSnapshots(id, snapshots, &cut).ok)
            continue;
        // Past the list's cut: the count and the finalized snapshots from every version.
        QHash<int, int> counts;
        QHash<int, QVector<ReportSnapshotRecord>> finalized;
        // The extra reads are made only for a shortened list. If either fails, the incident is
        // left out rather than shown with an incomplete count.
        if (cut && (!service.countReportSnapshots(id, counts, id).ok
                    || !service.listFinalizedReportSnapshots(id, finalized, id).ok))
            continue;
        // Without a cut both maps are still empty, so there are no older snapshots and the list's
        // own size is the count.
        appendReportQueueItems(workspace, snapshots, finalized.value(id), counts.value(id, snapshots.size()),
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
    // The last loaded workspace's id is passed to the grouped report reads as their starting id.
    // last() needs a non-empty list, which the return above ensures.
    const int from = workspaces.last().incident.incident_id;
    QHash<int, QVector<ReportSnapshotRecord>> reports;
    // Each list is cut; the counts and the finalized snapshots are read over every version.
    QHash<int, int> counts;
    QHash<int, QVector<ReportSnapshotRecord>> finalized;
    // The three reads count as one: if any fails, the loop below ignores all their maps and reads
    // each incident separately.
    const bool reportsRead = service.listOfficeReportSnapshots(from, reports).ok
                             && service.countReportSnapshots(from, counts).ok
                             && service.listFinalizedReportSnapshots(from, finalized).ok;
    QVector<WorkflowPolicyRuleRecord> policies;
    // Policies are read once for all rows. A failure does not drop rows; it makes each governance
    // state "Unavailable".
    const bool built = service.listWorkflowPolicyRules(policies).ok;
    // Makes the callback for one workspace. It refers to the workspace and policies without
    // copying them, so it must not outlive this function's data.
    const auto governance = [&](const IncidentWorkspaceSnapshot &workspace) {
        return [&, built](int examId, GovernanceSummary &summary) {
            if (built)
                computeGovernanceSummary(workspace, examId, QStringLiteral("report"), policies, summary);
            return built;
        };
    };
    for (const IncidentWorkspaceSnapshot &workspace : qAsConst(workspaces)) {
        const int id = workspace.incident.incident_id;
        QVector<ReportSnapshotRecord> snapshots;
        QVector<ReportSnapshotRecord> finalizedOf;
        int count = 0;
        if (reportsRead) {
            // An incident absent from the maps gets empty lists and a count of 0, and so adds no
            // rows.
            snapshots = reports.value(id);
            finalizedOf = finalized.value(id);
            count = counts.value(id);
        } else {
            bool cut = false;
            if (!service.listReportSnapshots(id, snapshots, &cut).ok)
                continue;
            QHash<int, int> one;
            QHash<int, QVector<ReportSnapshotRecord>> finalizedOne;
            if (cut && (!service.countReportSnapshots(id, one, id).ok
                        || !service.listFinalizedReportSnapshots(id, finalizedOne, id).ok))
                continue;
            finalizedOf = finalizedOne.value(id);
            count = one.value(id, snapshots.size());
        }
        appendReportQueueItems(workspace, snapshots, finalizedOf, count, governance(workspace), items);
    }
    return listed;
}

// A row must pass every filter. The needle is searched in lower-cased text but is not lower-cased
// here, so the caller must pass it in lower case.
bool reportQueueItemPasses(const ReportQueueItem &item, const QString &needle,
                           const ReportQueueFilter &filter)
{
    const QString status = item.snapshot.report_status.toLower();
    const QString governance = item.governanceState.toLower();
    if (filter.status != QLatin1String("All report states") && status != filter.status.toLower())
        return false;
    // Searches within the state, so "ready + legal review" passes "Ready", while "Unavailable"
    // passes none of the three. Any other filter text lets every row through.
    if ((filter.governance == QLatin1String("Blocked") && !governance.contains(QLatin1String("blocked")))
        || (filter.governance == QLatin1String("Warning") && !governance.contains(QLatin1String("warning")))
        || (filter.governance == QLatin1String("Ready") && !governance.contains(QLatin1String("ready"))))
        return false;
    const bool finalized = status == QLatin1String("finalized");
    if (filter.finalization == QLatin1String("Finalized only") && !finalized)
        return false;
    // "Draft only" means every status except finalized.
    if (filter.finalization == QLatin1String("Draft only") && finalized)
        return false;
    if (!needle.isEmpty()) {
        // Joined with spaces so that words of neighbouring fields do not run together; the version
        // is searchable as "v3".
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
