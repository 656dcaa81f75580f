#pragma once

#include "next/store/analysis/PinnedReportEvidence.h"
#include "next/store/analysis/ReportSnapshotRecord.h"

class WorkflowService;

// Pinned report evidence for the report tab and the reports page: only a signed-in account
// (never the setup bypass) holding admin, examiner, reviewer or supervisor reads it, and access
// is checked again after every read.

bool hasPinnedReportEvidenceAccess(WorkflowService &service);

// Reads and verifies the evidence with the plot in one read transaction on a connection of
// its own. On any failure the output is a new evidence record.
bool loadPinnedReportEvidence(WorkflowService &service, int incidentId, int examId, int findingId,
                              int findingRevision, PinnedReportEvidence &evidence);

// One saved report of the incident; a pinned one only when its HTML, binding and row still
// belong together. On any failure the output is a new record.
bool loadPinnedReportSnapshot(WorkflowService &service, int incidentId, int reportSnapshotId,
                              ReportSnapshotRecord &record);
