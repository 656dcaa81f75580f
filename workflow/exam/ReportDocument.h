#pragma once

#include "workflow/repositories/ChartScoreRepository.h"
#include "workflow/repositories/FindingRepository.h"
#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QString>
#include <QVector>

class WorkflowService;

// The examination report document without widgets: context sections read at render time, then
// the sections of one preserved finding revision with its pinned analysis evidence and signal
// overview. The report tab shows, saves, exports and prints what this produces.

struct ReportRendering
{
    QString html;
    // Compact JSON text of the evidence's binding; empty unless the whole document was produced.
    QString bindingText;
    bool reviewedMismatch = false;
    // True only when the complete pinned document was produced.
    bool ready = false;
};

// The one paragraph a report shows when its pinned evidence cannot be used.
QString unavailableReportHtml();

// Renders the report of one exam of the workspace from the exam's newest finding (its id and
// revision name the preserved revision to pin) and its chart scores.
ReportRendering buildExamReportHtml(WorkflowService &service, const IncidentWorkspaceSnapshot &workspace,
                                    int examId, const FindingRecord &finding,
                                    const QVector<ChartScoreRecord> &scores);

// The plain-text governance summary of the exam at the report stage, or its unavailable line;
// the computed summary is copied into `summary` when given.
QString reportGovernanceSummaryText(WorkflowService &service, const IncidentWorkspaceSnapshot &workspace,
                                    int examId, GovernanceSummary *summary = nullptr);

// "data:image/png;base64,..." of the logo resource; empty when it cannot be read.
QString logoDataUrl();

// A save's failure message as the user sees it: the two pinned-evidence refusals and every
// other text with a row translated, anything else unchanged.
QString reportSaveMessage(const QString &serviceMessage);

// The proposed PDF file name: "Kestrilon_Report_<case number>.pdf", "Report" for an empty one.
QString reportPdfProposedName(const QString &caseNumber);
