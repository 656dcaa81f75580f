/*
 * Turns the loaded analytics of one exam into the texts and table cells of the post-exam analytics
 * views. A table row number picks a record from the machine lists; its event id, issue id or group
 * key then finds the matching reviewed record, difference, correction and review. Any of these may
 * be missing, and each function has a wording for that case. Where a difference record exists it
 * takes precedence over a comparison worked out here. Nothing is modified or loaded, so the texts
 * are as current as the data passed in.
 */
#include "workflow/exam/PostExamAnalyticsTexts.h"

#include "evidence/InterfaceText.h"
#include "workflow/exam/AnalyticsLabels.h"
#include "evidence/SentenceIsolates.h"

#include <QLocale>

namespace {

QString numberPostExamAnalyticsTexts(int value)
{
    // Plain digits without grouping separators, so 12000 reads "12000" in every interface
    // language.
    return QString::number(value);
}

// "%1 -> %2"; a literal pattern.
QString arrow(const QString &from, const QString &to)
{
    return fillPlaceholders(QStringLiteral("%1 -> %2"), {from, to});
}

// "%1 | %2"; a literal pattern.
QString piped(const QString &left, const QString &right)
{
    return fillPlaceholders(QStringLiteral("%1 | %2"), {left, right});
}

QString qualityLabel(const QString &code)
{
    return optionLabel(analyticsQualityCodes(), code);
}

// Row numbers are positions in data.events, so the table must list the events in that order. The
// result is null for -1 or a row past the end; otherwise it points into the list and holds until
// that list changes.
const ExamQuestionEventRecord *eventAtPostExamAnalyticsTexts(const PostExamAnalyticsData &data, int row)
{
    if (row < 0 || row >= data.events.size())
        return nullptr;
    return &data.events.at(row);
}

// Runs through the whole list, so the last record of an issue wins when there are several. The
// pointer refers into the caller's list.
const IssueAnalyticsRecord *lastIssue(const QVector<IssueAnalyticsRecord> &list, int issueId)
{
    const IssueAnalyticsRecord *found = nullptr;
    for (const IssueAnalyticsRecord &r : list)
        if (r.issue_id == issueId)
            found = &r;
    return found;
}

// Stops at the first match, unlike lastIssue above, so the order of duplicates matters differently
// for the two.
const IssueAnalyticsDiff *firstIssueDiff(const QVector<IssueAnalyticsDiff> &list, int issueId)
{
    for (const IssueAnalyticsDiff &d : list)
        if (d.issue_id == issueId)
            return &d;
    return nullptr;
}

QString questionDiffText(const QuestionAnalyticsDiff &diff)
{
    // An empty reviewed state means the machine state still applies, so both quality lines then
    // show the same label.
    const QString reviewedQuality =
        diff.reviewed_quality_state.isEmpty() ? diff.machine_quality_state : diff.reviewed_quality_state;
    return interfaceTextArgs(
        "%1\nChange level: %2\nMachine quality: %3\nReviewed quality: %4\nMachine windows: %5\n"
        "Reviewed windows: %6\nExclusions: %7",
        {trInterfaceText(diff.explanation_text), reviewedChangeLabel(diff.change_level),
         qualityLabel(diff.machine_quality_state), qualityLabel(reviewedQuality),
         diff.machine_window_summary, diff.reviewed_window_summary, diff.exclusion_summary});
}

} // namespace

// Returns four texts on each path, so the caller can fill four cards without checking the size.
// The cases are tested from least to most data: no exam, no machine result, and then a machine
// result with or without a reviewed rerun.
QStringList summaryCardTexts(const PostExamAnalyticsData &data, const QString &machineInputSummary,
                             const QString &reviewedInputSummary)
{
    if (data.examId <= 0)
        return {trInterface("Empty state: select an exam before reviewing post-exam analytics."),
                trInterface("This page preserves three layers: immutable machine analytics, analyst review "
                            "judgments, and reviewer-corrected recalculation output."),
                trInterface("The reviewed layer never overwrites the machine baseline. Corrections remain "
                            "auditable and limitation-aware."),
                trInterface("Supervisor diff: choose an exam to compare the machine pass and the reviewed "
                            "pass.")};
    // An exam is selected here but has no machine record. Later cards build on that record, so
    // this case must be settled before they are composed.
    if (data.examAnalytics.exam_id <= 0)
        return {trInterface("No machine analytics are saved for this exam yet. Run machine analytics first, "
                            "then review timing/artifact quality, then rerun reviewed analytics if "
                            "corrections are needed."),
                trInterface("Machine analytics reconstruct question events, extract features, and generate "
                            "the baseline interpretation."),
                trInterface("Reviewed recalculation becomes available only after there is a machine baseline "
                            "plus saved reviewer corrections or exclusions."),
                trInterface("Supervisor diff is unavailable until there is a machine baseline to compare "
                            "against.")};
    const ExamAnalyticsRecord &machine = data.examAnalytics;
    const ExamAnalyticsRecord &reviewed = data.reviewedExamAnalytics;
    // A positive exam id marks the reviewed record as present. It controls the first and third
    // cards, while the fourth depends on the comparison record.
    const bool hasReviewed = reviewed.exam_id > 0;

    // The stored interpretation is concatenated, not passed through a pattern, so any
    // placeholder-like text in it stays as written.
    QString card1 = machine.machine_interpretation + QStringLiteral("\n\n");
    if (hasReviewed)
        card1 += interfaceTextArgs("Reviewed rerun:\n%1\nConfidence: %2\nLimitations: %3",
                                   {reviewed.machine_interpretation,
                                    confidenceLevelLabel(reviewed.confidence_level),
                                    reviewed.limitations_text});
    else
        card1 += trInterface("Reviewed rerun: not recalculated yet.");

    const QString card2 = interfaceTextArgs(
        "Machine physiology: %1\nMachine data quality: %2\nMachine procedural quality: %3\n"
        "Machine confidence: %4",
        {machine.physiological_summary, machine.data_quality_summary, machine.procedural_quality_summary,
         confidenceLevelLabel(machine.confidence_level)});

    // Lines go machine governance, reviewed governance, machine input, reviewed input. The two
    // reviewed lines appear together or not at all, even if the caller passes a reviewed input
    // summary.
    QString card3 = machine.governance_snapshot;
    if (hasReviewed)
        card3 += QLatin1Char('\n')
            + interfaceTextArgs("Reviewed governance / lineage: %1", {reviewed.governance_snapshot});
    card3 += QLatin1Char('\n') + machineInputSummary;
    if (hasReviewed)
        card3 += QLatin1Char('\n') + reviewedInputSummary;

    QString card4;
    const ExamAnalyticsDiff &diff = data.examDiff;
    // The comparison has its own presence test, so a reviewed record without a comparison still
    // ends in the "not available" sentence.
    if (diff.exam_id > 0) {
        // Interpretation and confidence fall back to the machine value separately. A comparison
        // with only a reviewed confidence shows the machine interpretation on both interpretation
        // lines.
        const QString reviewedInterpretation =
            diff.reviewed_interpretation.isEmpty() ? diff.machine_interpretation : diff.reviewed_interpretation;
        const QString reviewedConfidence =
            diff.reviewed_confidence_level.isEmpty() ? diff.machine_confidence_level : diff.reviewed_confidence_level;
        card4 = interfaceTextArgs(
            "Supervisor diff: %1\nChange level: %2\nMachine interpretation: %3\nReviewed interpretation: %4\n"
            "Machine confidence: %5\nReviewed confidence: %6\nPhysiology delta: %7\nData-quality delta: %8\n"
            "Procedural delta: %9",
            {trInterfaceText(diff.explanation_text), reviewedChangeLabel(diff.change_level), diff.machine_interpretation,
             reviewedInterpretation, confidenceLevelLabel(diff.machine_confidence_level),
             confidenceLevelLabel(reviewedConfidence), diff.physiological_change_text,
             diff.data_quality_change_text, diff.procedural_quality_change_text});
    } else {
        card4 = trInterface("Supervisor diff: no reviewed comparison is available yet.");
    }
    return {card1, card2, card3, card4};
}

// Looks for the wording in three steps: the question in the snapshot, the wording recorded with an
// event of that question, and finally the number, as in "Question 7". The snapshot text wins even
// when the event was worded differently.
QString analyticsQuestionLabel(const IncidentWorkspaceSnapshot &snapshot,
                               const QVector<ExamQuestionEventRecord> &events, int questionId)
{
    for (const QuestionRecord &q : snapshot.questions)
        if (q.question_id == questionId)
            return q.question_text;
    // Events without a recorded wording are passed over, so a later event of the same question can
    // still supply one.
    for (const ExamQuestionEventRecord &e : events)
        if (e.question_id == questionId && !e.actual_wording_used.isEmpty())
            return e.actual_wording_used;
    return interfaceTextArgs("Question %1", {numberPostExamAnalyticsTexts(questionId)});
}

// The comparison is exact, so "YES" is not recognised as a code and comes back unchanged and
// untranslated.
QString answerLabel(const QString &answer)
{
    // The recorded answer codes by their labels; an answer typed otherwise as stored.
    if (answer == QLatin1String("yes"))
        return trInterface("Yes");
    if (answer == QLatin1String("no"))
        return trInterface("No");
    return answer;
}

// Builds the twelve cells of one event in column order, or an empty list when the row does not
// exist. Quality, interpretation and confidence have two forms: "machine -> reviewed" when a
// difference record exists, and the machine label alone otherwise.
QStringList questionRowCells(const PostExamAnalyticsData &data,
                             const IncidentWorkspaceSnapshot &snapshot, int row)
{
    const ExamQuestionEventRecord *event = eventAtPostExamAnalyticsTexts(data, row);
    if (!event)
        return QStringList();
    // Looked up by event id, not question id, because a question asked more than once has an event
    // for each presentation.
    const QuestionAnalyticsRecord *machine = findQuestionAnalytics(data.questionAnalytics, event->event_id);
    const QuestionAnalyticsDiff *diff = findQuestionDiff(data.questionDiffs, event->event_id);
    const QString unavailable = trInterface("Unavailable");
    const QString na = QStringLiteral("n/a");

    QString quality;
    QString interpretation;
    QString confidence;
    // An empty reviewed value repeats the machine one, so an unchanged state shows the same label
    // on both sides of the arrow. An empty machine value shows "n/a" on the left.
    if (diff) {
        const QString machineQuality = diff->machine_quality_state;
        const QString reviewedQuality =
            diff->reviewed_quality_state.isEmpty() ? machineQuality : diff->reviewed_quality_state;
        quality = arrow(machineQuality.isEmpty() ? na : qualityLabel(machineQuality), qualityLabel(reviewedQuality));
        const QString mi = diff->machine_interpretation_state;
        const QString ri = diff->reviewed_interpretation_state.isEmpty() ? mi : diff->reviewed_interpretation_state;
        interpretation = arrow(mi.isEmpty() ? na : interpretationStateLabel(mi), interpretationStateLabel(ri));
        const QString mc = diff->machine_confidence_level;
        const QString rc = diff->reviewed_confidence_level.isEmpty() ? mc : diff->reviewed_confidence_level;
        confidence = arrow(mc.isEmpty() ? na : confidenceLevelLabel(mc), confidenceLevelLabel(rc));
    } else {
        // Without a difference the machine record supplies all three cells, and without that
        // record they read "Unavailable".
        quality = machine ? qualityLabel(machine->quality_state) : unavailable;
        interpretation = machine ? interpretationStateLabel(machine->interpretation_state) : unavailable;
        confidence = machine ? confidenceLevelLabel(machine->confidence_level) : unavailable;
    }
    // The flag is read out of the composed segmentation text, ignoring case. Changing what that
    // text contains can therefore change this cell.
    const bool artifact =
        segmentationText(data, event->event_id).contains(QLatin1String("artifact"), Qt::CaseInsensitive);
    // The order must match the table's columns. The consistency score uses the C locale with two
    // decimals, so 0.756 reads "0.76" whatever the interface language.
    return {numberPostExamAnalyticsTexts(event->sequence_no),
            analyticsQuestionLabel(snapshot, data.events, event->question_id),
            answerLabel(event->answer_text),
            quality,
            optionLabel(timingConfidenceOptions(), event->capture_state),
            artifact ? trInterface("overlap") : trInterface("clear"),
            machine ? reactionStrengthLabel(machine->reaction_strength) : unavailable,
            machine ? QLocale::c().toString(machine->consistency_score, 'f', 2) : unavailable,
            interpretation,
            confidence,
            eventReviewStatusText(findEventReview(data.eventReviews, event->event_id)),
            diff ? piped(reviewedChangeLabel(diff->change_level), trInterfaceText(diff->explanation_text))
                 : reviewedDeltaText(data, event->event_id)};
}

// Builds the six cells of a repeat group, or an empty list for a row outside the list. The machine
// group is the base; the rerun result and the analyst's judgment are added where they exist.
QStringList repeatRowCells(const PostExamAnalyticsData &data, int row)
{
    if (row < 0 || row >= data.repeatGroups.size())
        return QStringList();
    const RepeatGroupAnalyticsRecord &group = data.repeatGroups.at(row);
    // The rerun's group is matched by canonical key, whereas the analyst's review below is matched
    // by the machine group's id.
    const RepeatGroupAnalyticsRecord *reviewed = findRepeatGroup(data.reviewedRepeatGroups, group.canonical_key);
    return {group.canonical_key,
            numberPostExamAnalyticsTexts(group.repeat_count),
            optionLabel(repeatConsistencyOptions(), group.consistency_state),
            reviewed ? optionLabel(repeatConsistencyOptions(), reviewed->consistency_state)
                     : trInterface("not recalculated"),
            group.summary_text,
            repeatReviewStateText(findRepeatGroupReview(data.repeatReviews, group.question_repeat_group_id))};
}

// Builds the eight cells of one issue from three sources: the machine record, the reviewed record
// and the difference. Only the machine record must exist; an invalid row gives an empty list.
QStringList issueRowCells(const PostExamAnalyticsData &data, const IncidentWorkspaceSnapshot &snapshot,
                          int row)
{
    if (row < 0 || row >= data.issueAnalytics.size())
        return QStringList();
    const IssueAnalyticsRecord &machine = data.issueAnalytics.at(row);
    const IssueAnalyticsRecord *reviewed = lastIssue(data.reviewedIssueAnalytics, machine.issue_id);
    const IssueAnalyticsDiff *diff = firstIssueDiff(data.issueDiffs, machine.issue_id);
    const QString notRecalculated = trInterface("not recalculated");
    QString reviewedConfidence = notRecalculated;
    // The reviewed confidence comes from the difference, while the reviewed interpretation comes
    // from the reviewed record. Each therefore falls back to "not recalculated" on its own.
    if (diff)
        reviewedConfidence = confidenceLevelLabel(diff->reviewed_confidence_level.isEmpty()
                                                      ? diff->machine_confidence_level
                                                      : diff->reviewed_confidence_level);
    // Without a difference both question counts read 0 and the last cell says "machine only", so
    // these zeros mean that no comparison exists, not that it found no questions.
    return {analyticsIssueLabel(snapshot, machine.issue_id),
            interpretationStateLabel(machine.interpretation_state),
            reviewed ? interpretationStateLabel(reviewed->interpretation_state) : notRecalculated,
            confidenceLevelLabel(machine.confidence_level),
            reviewedConfidence,
            diff ? numberPostExamAnalyticsTexts(diff->unchanged_question_count) : QStringLiteral("0"),
            diff ? numberPostExamAnalyticsTexts(diff->changed_question_count) : QStringLiteral("0"),
            diff ? piped(reviewedChangeLabel(diff->change_level), trInterfaceText(diff->explanation_text))
                 : trInterface("machine only")};
}

// Joins six summaries in a fixed order. Empty ones are kept as blank lines, so each summary stays
// on its own line number.
QString featureSummaryLines(const QuestionSignalFeatureRecord &f)
{
    return QStringList{f.respiration_summary, f.cardio_summary, f.electrodermal_summary,
                       f.movement_summary,    f.baseline_summary, f.data_quality_summary}
        .join(QLatin1Char('\n'));
}

QString featureSummaryText(const PostExamAnalyticsData &data, int eventId)
{
    const QuestionSignalFeatureRecord *f = findSignalFeatures(data.features, eventId);
    return f ? featureSummaryLines(*f) : trInterface("No saved feature summary exists for this event yet.");
}

// Lists the machine segments of an event in stored order and then any reviewer correction. A
// segment from 120 to 180 starts as "response_window: 120-180". The question table also searches
// this text for artifacts.
QString segmentationText(const PostExamAnalyticsData &data, int eventId)
{
    QStringList lines;
    for (const ExamAlignmentSegmentRecord &s : data.segments)
        if (s.event_id == eventId)
            lines << interfaceTextArgs("%1: %2-%3 | confidence=%4 | source=%5",
                                       {s.segment_type, numberPostExamAnalyticsTexts(s.start_package_no), numberPostExamAnalyticsTexts(s.end_package_no),
                                        s.timing_confidence, s.source_type});
    // The corrected windows are added below the machine segments and do not replace them. An event
    // with a correction but no segments therefore still gets a text.
    if (const AnalyticsWindowCorrectionRecord *c = findWindowCorrection(data.corrections, eventId)) {
        lines << trInterface("Reviewed windows:")
              << windowRangeText(trInterface("Baseline"), c->reviewed_baseline_start, c->reviewed_baseline_end)
              << windowRangeText(trInterface("Response"), c->reviewed_response_start, c->reviewed_response_end)
              << windowRangeText(trInterface("Recovery"), c->reviewed_recovery_start, c->reviewed_recovery_end)
              << interfaceTextArgs("Correction reason: %1", {c->correction_reason});
    }
    if (lines.isEmpty())
        return trInterface("No saved segmentation metadata exists for this event yet.");
    return lines.join(QLatin1Char('\n'));
}

// Describes in one line how the review changed an event. A stored difference settles it; without
// one the line is put together from corrections, exclusions and the rerun, for example "windows
// corrected, 2 exclusion(s)".
QString reviewedDeltaText(const PostExamAnalyticsData &data, int eventId)
{
    if (const QuestionAnalyticsDiff *diff = findQuestionDiff(data.questionDiffs, eventId))
        return piped(reviewedChangeLabel(diff->change_level), trInterfaceText(diff->explanation_text));
    QStringList parts;
    if (findWindowCorrection(data.corrections, eventId))
        parts << trInterface("windows corrected");
    const int excluded = eventExclusions(data, eventId).size();
    if (excluded > 0)
        parts << interfaceTextArgs("%1 exclusion(s)", {numberPostExamAnalyticsTexts(excluded)});
    // A rerun without a machine result has nothing to be compared with, so only its existence is
    // reported.
    if (const QuestionAnalyticsRecord *r = findQuestionAnalytics(data.reviewedQuestionAnalytics, eventId)) {
        const QuestionAnalyticsRecord *m = findQuestionAnalytics(data.questionAnalytics, eventId);
        if (!m)
            parts << trInterface("reviewed rerun saved");
        else if (m->interpretation_state == r->interpretation_state && m->quality_state == r->quality_state
                 && m->confidence_level == r->confidence_level)
            parts << trInterface("reviewed rerun matched machine result");
        else
            parts << trInterface("interpretation changed");
    }
    if (parts.isEmpty())
        return trInterface("machine only");
    return parts.join(QStringLiteral(", "));
}

QString noQuestionSelectedDetailText()
{
    return trInterface("Select a question event to review machine analytics, reviewed corrections, excluded "
                       "intervals, and recalculated reviewed output.");
}

// Composes the full detail text of an event. Machine and reviewed records are looked up
// separately, as are their signal features, so each section can be missing without affecting the
// others. A row without an event gives the selection hint.
QString questionDetailText(const PostExamAnalyticsData &data, int row)
{
    const ExamQuestionEventRecord *event = eventAtPostExamAnalyticsTexts(data, row);
    if (!event)
        return noQuestionSelectedDetailText();
    const int id = event->event_id;
    const QuestionAnalyticsRecord *m = findQuestionAnalytics(data.questionAnalytics, id);
    const QuestionAnalyticsRecord *r = findQuestionAnalytics(data.reviewedQuestionAnalytics, id);
    const QuestionSignalFeatureRecord *mf = findSignalFeatures(data.features, id);
    const QuestionSignalFeatureRecord *rf = findSignalFeatures(data.reviewedFeatures, id);
    const QString notAvailable = trInterface("not available");
    const QString notRecalculated = trInterface("not recalculated yet");

    // Each exclusion takes one line: type, interval and note, so an interval from 40 to 55
    // contains "40-55". The pattern holds no words and therefore skips translation.
    QStringList exclusionLines;
    for (const AnalyticsSegmentExclusionRecord &x : eventExclusions(data, id))
        exclusionLines << fillPlaceholders(QStringLiteral("%1: %2-%3 | %4"),
                                           {x.exclusion_type, numberPostExamAnalyticsTexts(x.exclusion_start),
                                            numberPostExamAnalyticsTexts(x.exclusion_end), x.note});
    const QuestionAnalyticsDiff *diff = findQuestionDiff(data.questionDiffs, id);

    // Fourteen values fill %1 to %14 by position. A new section needs its placeholder and its
    // value at the same place, or every later value moves under the wrong heading.
    return interfaceTextArgs(
        "Machine interpretation: %1\nMachine confidence: %2\nReviewed interpretation: %3\nReviewed confidence: "
        "%4\n\nMachine explanation:\n%5\n\nReviewed explanation:\n%6\n\nMachine limitations:\n%7\n\nReviewed "
        "limitations:\n%8\n\nMachine features:\n%9\n\nReviewed features:\n%10\n\nSegmentation / Alignment:\n%11"
        "\n\nReviewed delta:\n%12\n\nExcluded intervals:\n%13\n\nSupervisor diff:\n%14",
        {m ? interpretationStateLabel(m->interpretation_state) : notAvailable,
         m ? confidenceLevelLabel(m->confidence_level) : notAvailable,
         r ? interpretationStateLabel(r->interpretation_state) : notRecalculated,
         r ? confidenceLevelLabel(r->confidence_level) : notRecalculated,
         m ? m->explanation_text : trInterface("No machine explanation saved yet."),
         r ? r->explanation_text : trInterface("No reviewed recalculation saved yet."),
         m ? m->limitations_text : trInterface("No machine limitations saved yet."),
         r ? r->limitations_text : trInterface("No reviewed limitations saved yet."),
         mf ? featureSummaryLines(*mf) : trInterface("No machine feature summary exists for this event yet."),
         rf ? featureSummaryLines(*rf) : trInterface("No reviewed feature summary exists for this event yet."),
         segmentationText(data, id),
         reviewedDeltaText(data, id),
         exclusionLines.isEmpty() ? trInterface("No reviewed exclusions saved for this event.")
                                  : exclusionLines.join(QLatin1Char('\n')),
         diff ? questionDiffText(*diff) : trInterface("No reviewed diff summary is available for this event yet.")});
}

// Builds the state lines of an event: the machine line, the rerun line if there is one, and then
// the analyst's review or a note that it is missing.
QString eventReviewStateText(const PostExamAnalyticsData &data, int row)
{
    const ExamQuestionEventRecord *event = eventAtPostExamAnalyticsTexts(data, row);
    if (!event)
        return trInterface("No event selected yet. Select a question event to review timing confidence, quality "
                           "state, artifacts, corrections, and recalculated output.");
    const int id = event->event_id;
    const QuestionAnalyticsRecord *m = findQuestionAnalytics(data.questionAnalytics, id);
    const QuestionAnalyticsRecord *r = findQuestionAnalytics(data.reviewedQuestionAnalytics, id);
    const AnalyticsEventReviewRecord *review = findEventReview(data.eventReviews, id);
    QString text = interfaceTextArgs("Machine timing: %1 | Machine quality: %2",
                                     {optionLabel(timingConfidenceOptions(), event->capture_state),
                                      m ? qualityLabel(m->quality_state) : trInterface("not available")});
    // The rerun and the analyst's review are independent. An event can show a recalculated result
    // and still be called unreviewed below.
    if (r)
        text += QLatin1Char('\n')
            + interfaceTextArgs("Reviewed rerun quality=%1 | interpretation=%2 | confidence=%3",
                                {qualityLabel(r->quality_state), interpretationStateLabel(r->interpretation_state),
                                 confidenceLevelLabel(r->confidence_level)});
    if (review) {
        text += QLatin1Char('\n')
            + interfaceTextArgs("Reviewed by %1 at %2", {review->reviewed_by, leftToRightValue(review->reviewed_at)});
        text += QLatin1Char('\n')
            + interfaceTextArgs("Reviewed timing=%1 | Reviewed quality=%2 | Artifact review=%3",
                                {optionLabel(timingConfidenceOptions(), review->reviewed_timing_confidence),
                                 qualityLabel(review->reviewed_quality_state),
                                 optionLabel(artifactReviewOptions(), review->artifact_review_state)});
    } else {
        text += QLatin1Char('\n') + trInterface("This event is still unreviewed.");
    }
    return text;
}

// The counterpart of eventReviewStateText for repeat groups, with the same sequence of machine,
// rerun and review lines.
QString repeatReviewStateLineText(const PostExamAnalyticsData &data, int row)
{
    if (row < 0 || row >= data.repeatGroups.size())
        return trInterface("No repeat group selected yet. Select a repeat group to review grouping consistency and "
                           "compared reviewed output.");
    const RepeatGroupAnalyticsRecord &group = data.repeatGroups.at(row);
    QString text = interfaceTextArgs("Machine consistency: %1 | Group summary: %2",
                                     {optionLabel(repeatConsistencyOptions(), group.consistency_state),
                                      group.summary_text});
    // The rerun is found by canonical key and the review below by group id, the same pairing as in
    // the repeat table, so both views agree.
    if (const RepeatGroupAnalyticsRecord *reviewed = findRepeatGroup(data.reviewedRepeatGroups, group.canonical_key))
        text += QLatin1Char('\n')
            + interfaceTextArgs("Reviewed consistency: %1 | Reviewed summary: %2",
                                {optionLabel(repeatConsistencyOptions(), reviewed->consistency_state),
                                 reviewed->summary_text});
    if (const RepeatGroupReviewRecord *review =
            findRepeatGroupReview(data.repeatReviews, group.question_repeat_group_id)) {
        text += QLatin1Char('\n')
            + interfaceTextArgs("Reviewed by %1 at %2", {review->reviewed_by, leftToRightValue(review->reviewed_at)});
        text += QLatin1Char('\n')
            + interfaceTextArgs("Reviewed consistency=%1",
                                {optionLabel(repeatConsistencyOptions(), review->reviewed_consistency_state)});
    } else {
        text += QLatin1Char('\n') + trInterface("This repeat group is still unreviewed.");
    }
    return text;
}

// Chooses the rows to draw: 80 before the baseline and 120 after the recovery, kept between 0 and
// rowCount - 1. A baseline start of 100 and a recovery end of 300 give 20 to 420 of 1000 rows, or
// 20 to 399 of 400.
void signalVisibleRange(const AnalyticsWindows &w, int rowCount, int &first, int &last)
{
    first = qMax(0, w.baselineStart - 80);
    last = qMin(w.recoveryEnd + 120, rowCount - 1);
    // Falls back to the response window when the first range is empty or reversed. A baseline
    // start of 500 with no recovery end gives 420 to 120; a response of 520 to 560 then gives 480
    // to 640. With no rows, last stays below first, so the caller must expect an empty range.
    if (last <= first) {
        first = qMax(0, w.responseStart - 40);
        last = qMin(w.responseEnd + 80, rowCount - 1);
    }
}

// Returns copies in stored order, so the result does not depend on the data staying alive. An
// event without exclusions gives an empty list.
QVector<AnalyticsSegmentExclusionRecord> eventExclusions(const PostExamAnalyticsData &data, int eventId)
{
    QVector<AnalyticsSegmentExclusionRecord> out;
    for (const AnalyticsSegmentExclusionRecord &x : data.exclusions)
        if (x.event_id == eventId)
            out << x;
    return out;
}

namespace {

QString hoverValue(int hoverPackage)
{
    // A negative number means that the pointer is over no package; 0 is shown as a real package
    // number.
    return hoverPackage < 0 ? trInterface("Unavailable") : numberPostExamAnalyticsTexts(hoverPackage);
}

} // namespace

// Describes the hovered package, the repeat context and the exclusions of an event. Without an
// event the line is still complete: it reads "single presentation" and reports no exclusions.
QString visualReviewStateText(const PostExamAnalyticsData &data, int row, int hoverPackage)
{
    const ExamQuestionEventRecord *event = eventAtPostExamAnalyticsTexts(data, row);
    QString repeat = trInterface("single presentation");
    if (event) {
        // Groups are matched by question id, because repeated presentations are separate events of
        // one question. The first matching group decides, and its machine consistency is shown.
        for (const RepeatGroupAnalyticsRecord &g : data.repeatGroups)
            if (g.question_id == event->question_id) {
                repeat = interfaceTextArgs("%1 | machine repeat=%2",
                                           {g.canonical_key, optionLabel(repeatConsistencyOptions(), g.consistency_state)});
                break;
            }
    }
    // Counts saved exclusions through eventExclusions, so this number agrees with the intervals
    // listed in the detail text.
    const int excluded = event ? eventExclusions(data, event->event_id).size() : 0;
    const QString contamination = excluded == 0
        ? trInterface("No reviewed exclusions saved.")
        : interfaceTextArgs("%1 reviewed exclusion interval(s).", {numberPostExamAnalyticsTexts(excluded)});
    return interfaceTextArgs("Hover package: %1 | Repeat context: %2 | Contamination: %3",
                             {hoverValue(hoverPackage), repeat, contamination});
}

QString visualReviewHoverText(int hoverPackage, int selectionStart, int selectionEnd)
{
    // One negative end is enough to mean that no range is selected; the text then explains what
    // clicking and dragging do. The ends are shown in the order given, without sorting.
    if (selectionStart < 0 || selectionEnd < 0)
        return interfaceTextArgs("Hover package: %1. Click to set the selected boundary target, or drag to mark an "
                                 "exclusion interval.",
                                 {hoverValue(hoverPackage)});
    return interfaceTextArgs("Hover package: %1 | Selected range: %2-%3",
                             {hoverValue(hoverPackage), numberPostExamAnalyticsTexts(selectionStart), numberPostExamAnalyticsTexts(selectionEnd)});
}

QString visualReviewSelectionText(int hoverPackage, int selectionStart, int selectionEnd)
{
    // Uses the same test as the hover text, but without a selection it returns the general
    // instructions and leaves out the hovered package.
    if (selectionStart < 0 || selectionEnd < 0)
        return visualReviewInitialText();
    return interfaceTextArgs("Hover package: %1 | Selected range: %2-%3",
                             {hoverValue(hoverPackage), numberPostExamAnalyticsTexts(selectionStart), numberPostExamAnalyticsTexts(selectionEnd)});
}

// Serves both as the starting text and as the text after a selection is cleared, so the two states
// read alike.
QString visualReviewInitialText()
{
    return trInterface("Visual review uses the graph below. Hover to inspect a package, click to set a boundary "
                       "target, and drag to mark an exclusion range.");
}
