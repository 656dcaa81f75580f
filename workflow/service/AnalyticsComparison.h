/*
 * Declares the diff records for three levels of an exam and the functions that fill them.
 * buildQuestionAnalyticsDiffs comes first; its output goes to the issue and exam builders, which
 * use it to count materially changed questions. The builders discard what the output argument held
 * before. They return no error: a layer without a matching record shows up as empty fields in the
 * diff.
 */
#pragma once

#include "workflow/repositories/AnalyticsSegmentExclusionRepository.h"
#include "workflow/repositories/AnalyticsWindowCorrectionRepository.h"
#include "workflow/repositories/ExamAlignmentSegmentRepository.h"
#include "workflow/repositories/ExamAnalyticsRepository.h"
#include "workflow/repositories/ExamQuestionEventRepository.h"
#include "workflow/repositories/IssueAnalyticsRepository.h"
#include "workflow/repositories/QuestionAnalyticsRepository.h"

#include <QString>
#include <QVector>

// How much the reviewed layer of an exam departs from its machine layer, per question event,
// per issue and for the exam. Change levels, heaviest first: "interpretation_state_change",
// "major_change", "moderate_change", "no_meaningful_change".

struct QuestionAnalyticsDiff
{
    int event_id = 0;
    int question_id = 0;
    int issue_id = 0;
    // The machine and reviewed fields are copies from each layer's record for the event, and stay
    // empty when that layer has none.
    QString machine_interpretation_state;
    QString reviewed_interpretation_state;
    QString machine_confidence_level;
    QString reviewed_confidence_level;
    QString machine_quality_state;
    QString reviewed_quality_state;
    QString machine_window_summary;
    // Equals the machine summary when the event has no window correction.
    QString reviewed_window_summary;
    QString exclusion_summary;
    QString change_level;
    QString explanation_text;
    // True for each change_level except "no_meaningful_change"; the issue and exam builders count
    // on this flag, not on the level.
    bool material_change = false;
};

// One row per machine issue record, whether or not a reviewed record exists.
struct IssueAnalyticsDiff
{
    int issue_id = 0;
    QString machine_interpretation_state;
    QString reviewed_interpretation_state;
    QString machine_confidence_level;
    QString reviewed_confidence_level;
    // The two counts cover the question diffs with this issue_id, split by their material_change,
    // so their sum is the number of those diffs and not necessarily of the issue's events.
    int unchanged_question_count = 0;
    int changed_question_count = 0;
    QString reviewed_availability_text;
    QString change_level;
    QString explanation_text;
    bool material_change = false;
};

// A single record for the exam. The three change texts only say whether the summaries differ, and
// do not affect change_level.
struct ExamAnalyticsDiff
{
    int exam_id = 0;
    QString machine_interpretation;
    QString reviewed_interpretation;
    QString machine_confidence_level;
    QString reviewed_confidence_level;
    QString physiological_change_text;
    QString data_quality_change_text;
    QString procedural_quality_change_text;
    QString change_level;
    QString explanation_text;
    bool material_change = false;
};

// "low" 1 .. "high" 5; anything else 0 (exact, case-sensitive).
int confidenceOrdinal(const QString &level);
// The first level whose condition holds; material for every level but the last.
QString classifyReviewedChange(const QString &machineInterpretation,
                               const QString &reviewedInterpretation,
                               const QString &machineConfidence, const QString &reviewedConfidence,
                               const QString &machineQuality, const QString &reviewedQuality,
                               bool windowCorrected, bool excluded, bool &material);
// Joins the event's machine windows as "baseline a-b, response c-d, recovery e-f", in package
// numbers; absent windows are skipped.
QString machineWindowSummaryText(const QVector<ExamAlignmentSegmentRecord> &segments, int eventId);
QString reviewedWindowSummaryText(const AnalyticsWindowCorrectionRecord &correction);
// A count of zero or less gives "No exclusions".
QString exclusionSummaryText(int exclusionCount);

// Events decide which rows exist and in what order; analytics records whose event_id is not among
// them are ignored.
void buildQuestionAnalyticsDiffs(const QVector<ExamQuestionEventRecord> &events,
                                 const QVector<ExamAlignmentSegmentRecord> &segments,
                                 const QVector<QuestionAnalyticsRecord> &machine,
                                 const QVector<QuestionAnalyticsRecord> &reviewed,
                                 const QVector<AnalyticsWindowCorrectionRecord> &corrections,
                                 const QVector<AnalyticsSegmentExclusionRecord> &exclusions,
                                 QVector<QuestionAnalyticsDiff> &diffs);
// questionDiffs should cover the same exam, since issues are matched by issue_id alone.
void buildIssueAnalyticsDiffs(const QVector<IssueAnalyticsRecord> &machine,
                              const QVector<IssueAnalyticsRecord> &reviewed,
                              const QVector<QuestionAnalyticsDiff> &questionDiffs,
                              QVector<IssueAnalyticsDiff> &diffs);
// With no question diffs given, only interpretation and confidence decide the level.
void buildExamAnalyticsDiff(const ExamAnalyticsRecord &machine, const ExamAnalyticsRecord &reviewed,
                            const QVector<QuestionAnalyticsDiff> &questionDiffs,
                            ExamAnalyticsDiff &diff);
