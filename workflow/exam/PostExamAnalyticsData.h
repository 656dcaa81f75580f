#pragma once

#include "app/ClassicDatabase.h"
#include "app/PulseRecord.h"
#include "workflow/service/AnalyticsComparison.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"
#include "workflow/service/WorkflowService.h"

#include <QString>
#include <QVector>

// Everything the post-exam analytics tab shows of one exam, in the order the service returns
// it. Replaced whole on every load.
struct PostExamAnalyticsData
{
    int examId = 0;
    // Machine layer.
    QVector<ExamQuestionEventRecord> events;
    QVector<QuestionSignalFeatureRecord> features;
    QVector<QuestionAnalyticsRecord> questionAnalytics;
    QVector<IssueAnalyticsRecord> issueAnalytics;
    ExamAnalyticsRecord examAnalytics;
    QVector<ExamAlignmentSegmentRecord> segments;
    QVector<RepeatGroupAnalyticsRecord> repeatGroups;
    // Analysts' judgments and reviewer corrections.
    QVector<AnalyticsEventReviewRecord> eventReviews;
    QVector<RepeatGroupReviewRecord> repeatReviews;
    QVector<AnalyticsWindowCorrectionRecord> corrections;
    QVector<AnalyticsSegmentExclusionRecord> exclusions;
    // Reviewed layer.
    QVector<QuestionSignalFeatureRecord> reviewedFeatures;
    QVector<QuestionAnalyticsRecord> reviewedQuestionAnalytics;
    QVector<RepeatGroupAnalyticsRecord> reviewedRepeatGroups;
    QVector<IssueAnalyticsRecord> reviewedIssueAnalytics;
    ExamAnalyticsRecord reviewedExamAnalytics;
    // Differences.
    QVector<QuestionAnalyticsDiff> questionDiffs;
    QVector<IssueAnalyticsDiff> issueDiffs;
    ExamAnalyticsDiff examDiff;
    // The recorded signal of the linked classic session.
    QVector<int> packageNumbers;
    QVector<ClassicDatabase::ChartRow> rawRows;
    QVector<PulseRecord> pulseRows;
    // Why a layer was not read (the service's texts), in reading order; empty when all were.
    QStringList unread;
};

// Empties `data`, then, for a positive exam id, reads every layer through the service in a
// fixed order. A read that fails does not stop the others: whatever each leaves in its outputs
// is shown, and why a layer was not read is kept in `unread`.
void loadPostExamAnalytics(WorkflowService &service, int examId, PostExamAnalyticsData &data);

// Machine windows of an event from its alignment segments; a later segment of a type replaces
// an earlier one, and a window without a segment keeps the value it came with.
struct AnalyticsWindows
{
    int baselineStart = 0;
    int baselineEnd = 0;
    int responseStart = 0;
    int responseEnd = 0;
    int recoveryStart = 0;
    int recoveryEnd = 0;

    int at(int index) const;
    void set(int index, int value);
};
AnalyticsWindows machineWindows(const QVector<ExamAlignmentSegmentRecord> &segments, int eventId,
                                AnalyticsWindows start = AnalyticsWindows());
