/*
 * Maps stored analytics codes to display labels, words review states and run messages, and finds
 * records by key. The code tables are function-local statics, built on first use and handed out by
 * const reference, so callers share one copy. The two review state functions take the pointer that
 * the matching find function returns, null included, and the find functions all go through the
 * findFirst template. Nothing here changes the records it is given.
 */
#include "workflow/exam/AnalyticsLabels.h"

#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowResultText.h"

namespace {

// Walks the list from the start and compares the member that `field` points to, so with event ids
// 4, 7, 7 and key 7 the second record is returned and the third is never reached. The result
// points into the caller's list: it must not outlive that list or be kept across a change to it,
// and a temporary list must not be passed.
template <typename Record, typename Key, typename Field>
const Record *findFirst(const QVector<Record> &list, const Key &key, Field field)
{
    for (const Record &record : list)
        if (record.*field == key)
            return &record;
    return nullptr;
}

// Kept inside this file because it only serves interpretationStateLabel; the public tables are the
// ones offered in selectors. The code is what records hold, so a label can be reworded freely
// while a changed code would no longer match stored records.
const CodeTable &interpretationStates()
{
    static const CodeTable table = {
        {QStringLiteral("poor_data_quality"), "Poor data quality"},
        {QStringLiteral("significant_response_pattern"), "Significant Response Pattern"},
        {QStringLiteral("no_significant_response_pattern"), "No Significant Response Pattern"},
        {QStringLiteral("inconclusive"), "Inconclusive"},
    };
    return table;
}

// Like the table above, reached only through its label function.
const CodeTable &reactionStrengths()
{
    static const CodeTable table = {
        {QStringLiteral("not_assessable"), "Not assessable"},
        {QStringLiteral("strong"), "Strong response"},
        {QStringLiteral("moderate"), "Moderate"},
        {QStringLiteral("mild"), "Mild response"},
        {QStringLiteral("minimal"), "Minimal response"},
    };
    return table;
}

} // namespace

const CodeTable &reviewedTimingOptions()
{
    static const CodeTable table = {
        {QStringLiteral("exact"), "Exact timing"},
        {QStringLiteral("partial"), "Partial timing"},
        {QStringLiteral("reconstructed"), "Reconstructed timing"},
    };
    return table;
}

// "poor_data_quality" is also an interpretation state. The two tables are separate, so a new
// wording has to be made in both to stay the same.
const CodeTable &analyticsQualityCodes()
{
    static const CodeTable table = {
        {QStringLiteral("fully_usable"), "Fully usable"},
        {QStringLiteral("partially_contaminated"), "Partially contaminated"},
        {QStringLiteral("low_confidence_alignment"), "Low-confidence alignment"},
        {QStringLiteral("poor_data_quality"), "Poor data quality"},
    };
    return table;
}

const CodeTable &artifactReviewOptions()
{
    static const CodeTable table = {
        {QStringLiteral("confirmed_clear"), "Confirmed clear"},
        {QStringLiteral("confirmed_partial_artifact"), "Confirmed partial artifact"},
        {QStringLiteral("false_artifact"), "False artifact"},
        {QStringLiteral("material_artifact"), "Material artifact"},
        {QStringLiteral("needs_manual_review"), "Needs manual review"},
    };
    return table;
}

const CodeTable &repeatConsistencyOptions()
{
    static const CodeTable table = {
        {QStringLiteral("single"), "Single presentation"},
        {QStringLiteral("strong_repeat_consistency"), "Strong repeat consistency"},
        {QStringLiteral("mixed_repeat_consistency"), "Mixed repeat consistency"},
        {QStringLiteral("weak_repeat_consistency"), "Weak repeat consistency"},
        {QStringLiteral("repeat_grouping_concern"), "Repeat grouping concern"},
    };
    return table;
}

const CodeTable &exclusionTypeOptions()
{
    static const CodeTable table = {
        {QStringLiteral("artifact_interval"), "Artifact interval"},
        {QStringLiteral("movement_contamination"), "Movement contamination"},
        {QStringLiteral("baseline_exclusion"), "Baseline exclusion"},
        {QStringLiteral("response_exclusion"), "Response exclusion"},
        {QStringLiteral("recovery_exclusion"), "Recovery exclusion"},
        {QStringLiteral("manual_exclusion"), "Manual exclusion"},
    };
    return table;
}

// The order is that of the six boundaries read by buildWindowCorrection, start before end for
// baseline, response and recovery: index 2 is the response start in both.
const CodeTable &boundaryTargetOptions()
{
    static const CodeTable table = {
        {QStringLiteral("baseline_start"), "Baseline Start"},
        {QStringLiteral("baseline_end"), "Baseline End"},
        {QStringLiteral("response_start"), "Response Start"},
        {QStringLiteral("response_end"), "Response End"},
        {QStringLiteral("recovery_start"), "Recovery Start"},
        {QStringLiteral("recovery_end"), "Recovery End"},
    };
    return table;
}

// The first three entries repeat reviewedTimingOptions by hand, so a change to a code or label
// there has to be made here as well.
const CodeTable &timingConfidenceOptions()
{
    static const CodeTable table = {
        {QStringLiteral("exact"), "Exact timing"},
        {QStringLiteral("partial"), "Partial timing"},
        {QStringLiteral("reconstructed"), "Reconstructed timing"},
        {QStringLiteral("captured"), "Captured"},
        {QStringLiteral("exact_runtime_marker"), "Exact runtime marker"},
        {QStringLiteral("partial_capture"), "Partial capture"},
        {QStringLiteral("backfilled"), "Backfilled"},
    };
    return table;
}

QString interpretationStateLabel(const QString &code)
{
    return optionLabel(interpretationStates(), code);
}

QString reactionStrengthLabel(const QString &code)
{
    return optionLabel(reactionStrengths(), code);
}

// For the label "Baseline" with packages 120 and 180 this gives "Baseline: 120-180".
QString windowRangeText(const QString &label, int startPackage, int endPackage)
{
    return fillPlaceholders(QStringLiteral("%1: %2-%3"),
                            {label, QString::number(startPackage), QString::number(endPackage)});
}

QString analyticsIssueLabel(const IncidentWorkspaceSnapshot &snapshot, int issueId)
{
    for (const IncidentIssueRecord &issue : snapshot.issues)
        if (issue.issue_id == issueId)
            return issue.issue_title;
    // Reached only when no issue in the snapshot has this id; id 12 then reads "Issue 12" in
    // English.
    return interfaceTextArgs("Issue %1", {QString::number(issueId)});
}

QString eventReviewStatusText(const AnalyticsEventReviewRecord *review)
{
    if (!review)
        return trInterface("Machine only");
    // An empty reviewed value means that the machine's value stands, so it does not count as a
    // correction. Machine "exact" with reviewed "partial" is corrected; "exact" with "exact" or
    // with an empty value is confirmed. An override reason makes it corrected even when the values
    // agree, while the review note and the artifact state have no influence.
    const bool corrected =
        (!review->reviewed_timing_confidence.isEmpty()
         && review->reviewed_timing_confidence != review->machine_timing_confidence)
        || (!review->reviewed_quality_state.isEmpty()
            && review->reviewed_quality_state != review->machine_quality_state)
        || !review->override_reason.isEmpty();
    return corrected ? trInterface("Corrected") : trInterface("Confirmed");
}

QString repeatReviewStateText(const RepeatGroupReviewRecord *review)
{
    if (!review)
        return trInterface("Machine only");
    // Same rule as in eventReviewStatusText, with consistency as the only reviewed value.
    const bool corrected = (!review->reviewed_consistency_state.isEmpty()
                            && review->reviewed_consistency_state != review->machine_consistency_state)
        || !review->override_reason.isEmpty();
    return corrected ? trInterface("Corrected") : trInterface("Confirmed");
}

// The comparison is exact, so these literals have to match the saver's wording character for
// character. A message that differs, even by a full stop, takes the general path through
// trInterfaceText.
QString analysisRunFailureText(const QString &message)
{
    static const char *const known[] = {
        "Analysis run could not be saved; no partial analysis was retained.",
        "Failed to retain machine analysis input receipt; summary save rolled back.",
        "Failed to retain reviewed analysis input receipt; summary save rolled back.",
    };
    for (const char *text : known)
        if (message == QLatin1String(text))
            return trInterface(text);
    return trInterfaceText(message);
}

QString machineRunDoneText(const QStringList &warnings)
{
    QString text = trInterface("Machine analytics refreshed.");
    if (warnings.isEmpty())
        return text;
    // The two line breaks leave a blank line before the heading. Each warning is worded by
    // workflowResultText and ends with its own line break, so the text with warnings ends in one
    // too.
    text += QStringLiteral("\n\n") + trInterface("Limitations / warnings:") + QLatin1Char('\n');
    for (const QString &warning : warnings)
        text += workflowResultText(warning) + QLatin1Char('\n');
    return text;
}

const AnalyticsWindowCorrectionRecord *findWindowCorrection(
    const QVector<AnalyticsWindowCorrectionRecord> &list, int eventId)
{
    return findFirst(list, eventId, &AnalyticsWindowCorrectionRecord::event_id);
}

// Null means that the machine has no analytics for the event; buildEventReview then refuses to
// build a review.
const QuestionAnalyticsRecord *findQuestionAnalytics(const QVector<QuestionAnalyticsRecord> &list,
                                                     int eventId)
{
    return findFirst(list, eventId, &QuestionAnalyticsRecord::event_id);
}

const QuestionSignalFeatureRecord *findSignalFeatures(
    const QVector<QuestionSignalFeatureRecord> &list, int eventId)
{
    return findFirst(list, eventId, &QuestionSignalFeatureRecord::event_id);
}

// Null is an ordinary result for an event nobody has reviewed: eventReviewStatusText shows it as
// machine only, and buildEventReview starts from a blank record.
const AnalyticsEventReviewRecord *findEventReview(const QVector<AnalyticsEventReviewRecord> &list,
                                                  int eventId)
{
    return findFirst(list, eventId, &AnalyticsEventReviewRecord::event_id);
}

const QuestionAnalyticsDiff *findQuestionDiff(const QVector<QuestionAnalyticsDiff> &list, int eventId)
{
    return findFirst(list, eventId, &QuestionAnalyticsDiff::event_id);
}

// Groups are matched here by their text key, which is case-sensitive, whereas their reviews are
// matched by numeric id.
const RepeatGroupAnalyticsRecord *findRepeatGroup(const QVector<RepeatGroupAnalyticsRecord> &list,
                                                  const QString &canonicalKey)
{
    return findFirst(list, canonicalKey, &RepeatGroupAnalyticsRecord::canonical_key);
}

// The id to pass is the group's question_repeat_group_id, which buildRepeatReview stores as
// repeat_group_id.
const RepeatGroupReviewRecord *findRepeatGroupReview(const QVector<RepeatGroupReviewRecord> &list,
                                                     int repeatGroupId)
{
    return findFirst(list, repeatGroupId, &RepeatGroupReviewRecord::repeat_group_id);
}
