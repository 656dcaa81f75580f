#pragma once

#include "workflow/exam/PostExamAnalyticsData.h"

#include <QString>
#include <QStringList>

// The texts of the post-exam analytics tab: summary cards, table cells, the selected question's
// detail, the review editors' state lines and the signal review's state line. All translated
// in the interface context; stored values are inserted as stored, never scanned again.

// The four summary cards. The two input summaries are those of the machine and the reviewed
// exam analytics documents (the reviewed one is used only when that layer exists).
QStringList summaryCardTexts(const PostExamAnalyticsData &data, const QString &machineInputSummary,
                             const QString &reviewedInputSummary);

// The snapshot's question text, else the first non-empty wording of an event of that question,
// else "Question %1".
QString analyticsQuestionLabel(const IncidentWorkspaceSnapshot &snapshot,
                               const QVector<ExamQuestionEventRecord> &events, int questionId);

// A recorded answer: "yes" and "no" by their labels, anything else as stored.
QString answerLabel(const QString &answer);

// One row of each table (12, 6 and 8 cells).
QStringList questionRowCells(const PostExamAnalyticsData &data,
                             const IncidentWorkspaceSnapshot &snapshot, int row);
QStringList repeatRowCells(const PostExamAnalyticsData &data, int row);
QStringList issueRowCells(const PostExamAnalyticsData &data, const IncidentWorkspaceSnapshot &snapshot,
                          int row);

// The six feature summaries of a record joined by line breaks.
QString featureSummaryLines(const QuestionSignalFeatureRecord &features);
// The event's machine feature summaries, or "No saved feature summary exists for this event yet."
QString featureSummaryText(const PostExamAnalyticsData &data, int eventId);
QString segmentationText(const PostExamAnalyticsData &data, int eventId);
QString reviewedDeltaText(const PostExamAnalyticsData &data, int eventId);
QString questionDetailText(const PostExamAnalyticsData &data, int row);
QString noQuestionSelectedDetailText();

// The state lines above the review editors; row -1 is no selection.
QString eventReviewStateText(const PostExamAnalyticsData &data, int row);
QString repeatReviewStateLineText(const PostExamAnalyticsData &data, int row);

// The signal review panel's visible package range for an event with these windows over n rows.
void signalVisibleRange(const AnalyticsWindows &machine, int rowCount, int &first, int &last);
// The event's exclusions in list order.
QVector<AnalyticsSegmentExclusionRecord> eventExclusions(const PostExamAnalyticsData &data, int eventId);
// "Hover package: ... | Repeat context: ... | Contamination: ...".
QString visualReviewStateText(const PostExamAnalyticsData &data, int row, int hoverPackage);
QString visualReviewHoverText(int hoverPackage, int selectionStart, int selectionEnd);
QString visualReviewSelectionText(int hoverPackage, int selectionStart, int selectionEnd);
QString visualReviewInitialText();
