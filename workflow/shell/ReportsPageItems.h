#pragma once

#include "next/store/analysis/ReportSnapshotRecord.h"
#include "workflow/service/WorkflowService.h"

#include <QString>
#include <QVector>

// One saved report snapshot of the cross-case report queue. The snapshot is kept without its
// HTML, retained binding and HTML digest: those are read only when the report is shown.
struct ReportQueueItem
{
    int incidentId = 0;
    int examId = 0;
    int snapshotCount = 0;
    QString caseNumber;
    QString incidentTitle;
    ReportSnapshotRecord snapshot;
    QString governanceState; // a status code, that code + " + legal review", or "Unavailable"
};

struct ReportQueueFilter
{
    QString status = QStringLiteral("All report states");
    QString governance = QStringLiteral("Any governance");
    QString finalization = QStringLiteral("Any finalization state");
};

ReportQueueItem makeReportQueueItem(const IncidentWorkspaceSnapshot &workspace,
                                    const ReportSnapshotRecord &snapshot, int snapshotCount,
                                    bool governanceBuilt, const GovernanceSummary &governance);
// Incidents newest first, each incident's snapshots as listed, then its finalized ones older than
// the list holds; each row's snapshot count is over every version. From the office's grouped reads.
// Fails when the incident list or one of those reads fails.
WorkflowResult buildReportQueueItems(WorkflowService &service, QVector<ReportQueueItem> &items);
bool reportQueueItemPasses(const ReportQueueItem &item, const QString &needle,
                           const ReportQueueFilter &filter);
// "Kestrilon_Report_<id>_v<version>.pdf"
QString reportPdfFileName(const ReportSnapshotRecord &snapshot);
