#pragma once

#include "next/store/analysis/ReportSnapshotRecord.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"
#include "workflow/service/ReportVersionTally.h"

#include <QSet>
#include <QVector>

// One incident of the office-wide analytics pass as the service hands it on. The pass fills one
// of these and reuses it from incident to incident, so that nothing grows with the office.
struct OfficeAnalyticsIncident
{
    // The incident's id, case number, title and creation time in `snapshot.incident`; the rest
    // holds only what the analytics count and the governance rules read.
    IncidentWorkspaceSnapshot snapshot;
    // As listReportSnapshots orders and cuts them, with only what the analytics read (see
    // WorkflowService::visitOfficeAnalyticsWindow).
    QVector<ReportSnapshotRecord> reports;
    // The exams (0 for none) holding a finalized snapshot, over every version, past the cut too.
    QSet<int> finalizedReportExams;
    // The drafts by finalizer and the finalized snapshots, over every version, past the cut too.
    ReportVersionTally reportVersions;
    // The exams of the incident's window that hold a row a reviewed-versus-machine comparison
    // reads; unknown when `analysedRead` is false.
    QSet<int> analysedExams;
    bool analysedRead = false;
};
