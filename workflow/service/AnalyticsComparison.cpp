/*
 * Compares the machine and reviewed results of an exam at three levels: question event, issue and
 * whole exam. The question diffs have to be built first, because the issue and exam builders take
 * them as input and read their material_change flags. One classifier picks the change level for
 * all three, and each builder then chooses its explanation text from that level. The issue and
 * exam builders also make sure that a material question diff shows up as at least a moderate
 * change. The functions keep no state between calls; results go out through return values and
 * reference parameters.
 */
#include "workflow/service/AnalyticsComparison.h"

#include <QHash>

#include <cstdlib>

namespace {

// The classifier returns these strings and the builders compare against them to choose a text, so
// both sides have to use the same constants.
const QString kInterpretationChange = QStringLiteral("interpretation_state_change");
const QString kMajor = QStringLiteral("major_change");
const QString kModerate = QStringLiteral("moderate_change");
const QString kNone = QStringLiteral("no_meaningful_change");

}

// The ranks exist so that two levels can be subtracted. An empty or unknown level ranks 0, one
// step below "low", and so takes part in the distance as well.
int confidenceOrdinal(const QString &level)
{
    if (level == QLatin1String("low"))
        return 1;
    if (level == QLatin1String("low_to_moderate"))
        return 2;
    if (level == QLatin1String("moderate"))
        return 3;
    if (level == QLatin1String("moderate_to_high"))
        return 4;
    if (level == QLatin1String("high"))
        return 5;
    return 0;
}

// The tests run from heaviest to lightest and the first hit returns, so a changed interpretation
// hides any change of quality, confidence or windows. Reordering them changes the results.
QString classifyReviewedChange(const QString &machineInterpretation,
                               const QString &reviewedInterpretation,
                               const QString &machineConfidence, const QString &reviewedConfidence,
                               const QString &machineQuality, const QString &reviewedQuality,
                               bool windowCorrected, bool excluded, bool &material)
{
    // Set before the tests so that each early return reports a material change; only falling
    // through to the end clears it.
    material = true;
    // An empty reviewed value means there is nothing to compare, so it does not count as a changed
    // interpretation. The quality test below follows the same rule.
    if (!reviewedInterpretation.isEmpty() && reviewedInterpretation != machineInterpretation)
        return kInterpretationChange;
    if (!reviewedQuality.isEmpty() && reviewedQuality != machineQuality)
        return kMajor;
    // Two ranks or more make a major change: "low" (1) to "moderate" (3) differs by 2 and
    // qualifies, while "low" to "low_to_moderate" differs by 1 and is left to the next test. An
    // empty level counts as 0 here, so empty against "moderate" is a distance of 3.
    if (std::abs(confidenceOrdinal(machineConfidence) - confidenceOrdinal(reviewedConfidence)) >= 2)
        return kMajor;
    // Catches the one-step confidence shifts that the distance test let pass, and also two
    // different unknown levels, which both rank 0.
    if ((!reviewedConfidence.isEmpty() && reviewedConfidence != machineConfidence)
        || windowCorrected || excluded)
        return kModerate;
    material = false;
    return kNone;
}

// The parts come out as baseline, response, recovery whatever the order of the segments, and a
// missing window is left out. Segments 41-200 (response) and 1-40 (baseline) give "baseline 1-40,
// response 41-200"; an event without such segments gives an empty string. If a type occurs twice
// for the event, the last one wins.
QString machineWindowSummaryText(const QVector<ExamAlignmentSegmentRecord> &segments, int eventId)
{
    QString baseline, response, recovery;
    for (const ExamAlignmentSegmentRecord &s : segments) {
        if (s.event_id != eventId)
            continue;
        const QString bounds = QString::number(s.start_package_no) + QLatin1Char('-')
            + QString::number(s.end_package_no);
        if (s.segment_type == QLatin1String("baseline_window"))
            baseline = QStringLiteral("baseline ") + bounds;
        else if (s.segment_type == QLatin1String("response_window"))
            response = QStringLiteral("response ") + bounds;
        else if (s.segment_type == QLatin1String("recovery_window"))
            recovery = QStringLiteral("recovery ") + bounds;
    }
    QStringList parts;
    for (const QString &part : {baseline, response, recovery})
        if (!part.isEmpty())
            parts << part;
    return parts.join(QStringLiteral(", "));
}

// Unlike the machine text, this one names all three windows each time, since a correction record
// carries all six bounds.
QString reviewedWindowSummaryText(const AnalyticsWindowCorrectionRecord &c)
{
    return QStringLiteral("baseline %1-%2, response %3-%4, recovery %5-%6")
        .arg(c.reviewed_baseline_start)
        .arg(c.reviewed_baseline_end)
        .arg(c.reviewed_response_start)
        .arg(c.reviewed_response_end)
        .arg(c.reviewed_recovery_start)
        .arg(c.reviewed_recovery_end);
}

QString exclusionSummaryText(int exclusionCount)
{
    if (exclusionCount > 0)
        return QString::number(exclusionCount) + QStringLiteral(" reviewed exclusion interval(s)");
    return QStringLiteral("No exclusions");
}

// Output follows the order of the events. The cost is a scan of each list per event, and the first
// match counts for analytics and corrections.
void buildQuestionAnalyticsDiffs(const QVector<ExamQuestionEventRecord> &events,
                                 const QVector<ExamAlignmentSegmentRecord> &segments,
                                 const QVector<QuestionAnalyticsRecord> &machine,
                                 const QVector<QuestionAnalyticsRecord> &reviewed,
                                 const QVector<AnalyticsWindowCorrectionRecord> &corrections,
                                 const QVector<AnalyticsSegmentExclusionRecord> &exclusions,
                                 QVector<QuestionAnalyticsDiff> &diffs)
{
    diffs.clear();
    // Returns a pointer into the caller's list, which stays valid because the lists are const
    // here. The cast on the null return gives both returns the same type, as the lambda's deduced
    // return type requires.
    auto firstOf = [](const QVector<QuestionAnalyticsRecord> &list, int eventId) {
        for (const QuestionAnalyticsRecord &r : list)
            if (r.event_id == eventId)
                return &r;
        return static_cast<const QuestionAnalyticsRecord *>(nullptr);
    };
    for (const ExamQuestionEventRecord &event : events) {
        const QuestionAnalyticsRecord *m = firstOf(machine, event.event_id);
        const QuestionAnalyticsRecord *r = firstOf(reviewed, event.event_id);
        // An event that neither layer analysed gets no diff, and so is missing from the question
        // counts of its issue too. With one layer present, the fields of the other stay empty.
        if (!m && !r)
            continue;
        QuestionAnalyticsDiff d;
        d.event_id = event.event_id;
        d.question_id = event.question_id;
        d.issue_id = event.issue_id;
        if (m) {
            d.machine_interpretation_state = m->interpretation_state;
            d.machine_confidence_level = m->confidence_level;
            d.machine_quality_state = m->quality_state;
        }
        if (r) {
            d.reviewed_interpretation_state = r->interpretation_state;
            d.reviewed_confidence_level = r->confidence_level;
            d.reviewed_quality_state = r->quality_state;
        }
        d.machine_window_summary = machineWindowSummaryText(segments, event.event_id);
        // The pointer serves twice: it supplies the reviewed window text, and being non-null it
        // tells the classifier that the windows were corrected. A correction therefore counts even
        // when its bounds equal the machine ones.
        const AnalyticsWindowCorrectionRecord *correction = nullptr;
        for (const AnalyticsWindowCorrectionRecord &c : corrections)
            if (c.event_id == event.event_id) {
                correction = &c;
                break;
            }
        // Without a correction the reviewed pass is shown with the machine windows, so both texts
        // are equal.
        d.reviewed_window_summary =
            correction ? reviewedWindowSummaryText(*correction) : d.machine_window_summary;
        int excluded = 0;
        for (const AnalyticsSegmentExclusionRecord &x : exclusions)
            if (x.event_id == event.event_id)
                ++excluded;
        d.exclusion_summary = exclusionSummaryText(excluded);
        // material_change is passed by reference and filled by this call along with the level, so
        // the two agree.
        d.change_level = classifyReviewedChange(
            d.machine_interpretation_state, d.reviewed_interpretation_state,
            d.machine_confidence_level, d.reviewed_confidence_level, d.machine_quality_state,
            d.reviewed_quality_state, correction != nullptr, excluded > 0, d.material_change);
        if (d.change_level == kInterpretationChange)
            d.explanation_text = QStringLiteral("Reviewed pass changed the interpretation state.");
        else if (d.change_level == kMajor)
            d.explanation_text = QStringLiteral("Reviewed pass materially changed quality or confidence.");
        else if (d.change_level == kModerate)
            d.explanation_text = QStringLiteral("Reviewed pass changed windows, exclusions, or "
                                                "confidence without flipping the core interpretation.");
        else
            d.explanation_text =
                QStringLiteral("Reviewed pass did not materially change the machine conclusion.");
        diffs.append(d);
    }
}

// The machine list drives the output: an issue found only in the reviewed list gets no diff, and
// one found only in the machine list gets a diff with empty reviewed fields.
void buildIssueAnalyticsDiffs(const QVector<IssueAnalyticsRecord> &machine,
                              const QVector<IssueAnalyticsRecord> &reviewed,
                              const QVector<QuestionAnalyticsDiff> &questionDiffs,
                              QVector<IssueAnalyticsDiff> &diffs)
{
    diffs.clear();
    // Counts the question diffs per issue. Indexing starts a new issue at 0, and value() further
    // down gives 0 for an issue without question diffs.
    QHash<int, int> changed, unchanged;
    for (const QuestionAnalyticsDiff &q : questionDiffs)
        ++(q.material_change ? changed : unchanged)[q.issue_id];
    for (const IssueAnalyticsRecord &m : machine) {
        const IssueAnalyticsRecord *r = nullptr;
        for (const IssueAnalyticsRecord &candidate : reviewed)
            if (candidate.issue_id == m.issue_id) {
                r = &candidate;
                break;
            }
        IssueAnalyticsDiff d;
        d.issue_id = m.issue_id;
        d.machine_interpretation_state = m.interpretation_state;
        d.machine_confidence_level = m.confidence_level;
        if (r) {
            d.reviewed_interpretation_state = r->interpretation_state;
            d.reviewed_confidence_level = r->confidence_level;
        }
        d.unchanged_question_count = unchanged.value(m.issue_id);
        d.changed_question_count = changed.value(m.issue_id);
        d.reviewed_availability_text =
            r ? QStringLiteral("Reviewed issue explanation is available alongside the machine issue "
                               "summary.")
              : QStringLiteral("No reviewed issue recalculation is available yet.");
        // Empty quality strings and false flags switch those tests off, so only interpretation and
        // confidence can set the level here. The question changes are brought in below.
        d.change_level = classifyReviewedChange(
            d.machine_interpretation_state, d.reviewed_interpretation_state,
            d.machine_confidence_level, d.reviewed_confidence_level, QString(), QString(), false,
            false, d.material_change);
        if (d.change_level == kInterpretationChange) {
            d.explanation_text =
                QStringLiteral("Reviewed issue result changed from the machine issue result.");
        } else if (d.change_level == kMajor) {
            d.explanation_text = QStringLiteral("Reviewed issue confidence shifted materially.");
        } else if (d.changed_question_count < 1) {
            d.explanation_text =
                QStringLiteral("Reviewed issue summary remained aligned with the machine issue result.");
        } else {
            // Raises the level when the issue's own values may agree but its questions do not.
            // With equal interpretation and confidence and one material question out of four, the
            // classifier says "no_meaningful_change" and this makes it "moderate_change", with the
            // flag set to match.
            d.change_level = kModerate;
            d.material_change = true;
            d.explanation_text = QStringLiteral(
                "One or more reviewed question diffs conflict with the machine issue support pattern.");
        }
        diffs.append(d);
    }
}

void buildExamAnalyticsDiff(const ExamAnalyticsRecord &machine, const ExamAnalyticsRecord &reviewed,
                            const QVector<QuestionAnalyticsDiff> &questionDiffs,
                            ExamAnalyticsDiff &diff)
{
    // Starts from a fresh record so that nothing is left over from an earlier use of the caller's
    // object.
    diff = ExamAnalyticsDiff();
    // An id below 1 means the machine record names no exam, so the reviewed record's id is used.
    diff.exam_id = machine.exam_id >= 1 ? machine.exam_id : reviewed.exam_id;
    diff.machine_interpretation = machine.machine_interpretation;
    // Both layers use the same record type, so the reviewed conclusion also sits in the field
    // named machine_interpretation.
    diff.reviewed_interpretation = reviewed.machine_interpretation;
    diff.machine_confidence_level = machine.confidence_level;
    diff.reviewed_confidence_level = reviewed.confidence_level;
    // The three summaries are compared as exact text, so a difference in wording is enough. They
    // only fill their own texts and have no part in the change level.
    diff.physiological_change_text = machine.physiological_summary == reviewed.physiological_summary
        ? QStringLiteral("No physiological summary change.")
        : QStringLiteral("Reviewed physiological summary differs from machine summary.");
    diff.data_quality_change_text = machine.data_quality_summary == reviewed.data_quality_summary
        ? QStringLiteral("No data-quality summary change.")
        : QStringLiteral("Reviewed data-quality summary differs from machine summary.");
    diff.procedural_quality_change_text =
        machine.procedural_quality_summary == reviewed.procedural_quality_summary
        ? QStringLiteral("No procedural-quality summary change.")
        : QStringLiteral("Reviewed procedural-quality summary differs from machine summary.");
    int material = 0;
    for (const QuestionAnalyticsDiff &q : questionDiffs)
        if (q.material_change)
            ++material;
    // The excluded argument carries "at least one question changed materially" here. That lifts an
    // exam with otherwise equal results to "moderate_change", while interpretation and confidence
    // are still tested first.
    diff.change_level = classifyReviewedChange(
        diff.machine_interpretation, diff.reviewed_interpretation, diff.machine_confidence_level,
        diff.reviewed_confidence_level, QString(), QString(), false, material > 0,
        diff.material_change);
    if (diff.change_level == kInterpretationChange) {
        diff.explanation_text = QStringLiteral("Reviewed pass changed the overall exam interpretation.");
    } else if (diff.change_level == kMajor) {
        diff.explanation_text =
            QStringLiteral("Reviewed pass materially changed confidence or quality context.");
    } else if (material < 1) {
        diff.explanation_text =
            QStringLiteral("Reviewed exam output remained aligned with the machine exam result.");
    } else {
        // Reached only with material above 0, for which the classifier has already returned this
        // level and flag; the two assignments restate that result.
        diff.change_level = kModerate;
        diff.material_change = true;
        diff.explanation_text = QStringLiteral(
            "Reviewed pass changed one or more question-level outcomes without fully reversing the "
            "overall exam interpretation.");
    }
}
