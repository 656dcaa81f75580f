/*
 * Turns what a reviewer typed or chose into records ready to be saved, without saving them. The
 * build functions resolve a row to its event or repeat group, start from an existing review or
 * correction where there is one, and overwrite the fields the input covers. Package numbers all
 * pass through parsePackageNumber. When a build function returns false, the caller's record is
 * unchanged.
 */
#include "workflow/exam/AnalyticsReviewInput.h"

#include "evidence/InterfaceText.h"
#include "workflow/exam/AnalyticsLabels.h"

namespace {

// The row is an index into data.events, so it has to be counted in that order. The pointer is
// valid only while data.events is unchanged.
const ExamQuestionEventRecord *eventAt(const PostExamAnalyticsData &data, int row)
{
    if (row < 0 || row >= data.events.size())
        return nullptr;
    return &data.events.at(row);
}

// Indexed by boundary position in buildWindowCorrection, so the order must stay baseline,
// response, recovery, each start before end.
const char *const kBoundaryErrors[6] = {
    "Enter a valid reviewed baseline start package number.",
    "Enter a valid reviewed baseline end package number.",
    "Enter a valid reviewed response start package number.",
    "Enter a valid reviewed response end package number.",
    "Enter a valid reviewed recovery start package number.",
    "Enter a valid reviewed recovery end package number.",
};

} // namespace

// Stricter than QString::toInt alone, which accepts surrounding spaces: "+12" gives 12 and "-3"
// gives -3, but " 12", "1 2" and a lone "-" are refused. 2147483648 passes the digit test and is
// refused by toInt as too large for an int. `value` is written only on success.
bool parsePackageNumber(const QString &text, int &value)
{
    if (text.isEmpty())
        return false;
    int i = (text.at(0) == QLatin1Char('-') || text.at(0) == QLatin1Char('+')) ? 1 : 0;
    if (i == text.size())
        return false;
    for (int k = i; k < text.size(); ++k)
        if (text.at(k) < QLatin1Char('0') || text.at(k) > QLatin1Char('9'))
            return false;
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    if (!ok)
        return false;
    value = parsed;
    return true;
}

bool buildEventReview(const PostExamAnalyticsData &data, int row, const EventReviewInput &input,
                      AnalyticsEventReviewRecord &record)
{
    const ExamQuestionEventRecord *event = eventAt(data, row);
    if (!event)
        return false;
    const QuestionAnalyticsRecord *machine = findQuestionAnalytics(data.questionAnalytics, event->event_id);
    if (!machine)
        return false;
    // The caller's record may hold an earlier review, so it is reset first. Copying an existing
    // review then keeps the fields not set below, so that they are not lost when it is edited.
    record = AnalyticsEventReviewRecord();
    if (const AnalyticsEventReviewRecord *existing = findEventReview(data.eventReviews, event->event_id))
        record = *existing;
    record.exam_id = data.examId;
    record.chart_id = event->chart_id;
    record.event_id = event->event_id;
    // The machine's timing comes from the event's capture state, its quality from the analytics
    // record. eventReviewStatusText later compares both with the reviewed values.
    record.machine_timing_confidence = event->capture_state;
    record.reviewed_timing_confidence = input.reviewedTiming;
    record.machine_quality_state = machine->quality_state;
    record.reviewed_quality_state = input.reviewedQuality;
    record.artifact_review_state = input.artifactReview;
    record.review_note = input.note;
    record.override_reason = input.overrideReason;
    return true;
}

bool buildRepeatReview(const PostExamAnalyticsData &data, int row, const RepeatReviewInput &input,
                       RepeatGroupReviewRecord &record)
{
    if (row < 0 || row >= data.repeatGroups.size())
        return false;
    const RepeatGroupAnalyticsRecord &group = data.repeatGroups.at(row);
    record = RepeatGroupReviewRecord();
    if (const RepeatGroupReviewRecord *existing =
            findRepeatGroupReview(data.repeatReviews, group.question_repeat_group_id))
        record = *existing;
    record.exam_id = data.examId;
    record.repeat_group_id = group.question_repeat_group_id;
    record.machine_consistency_state = group.consistency_state;
    record.reviewed_consistency_state = input.reviewedConsistency;
    record.review_note = input.note;
    record.override_reason = input.overrideReason;
    return true;
}

// Works on a local copy, so a bad boundary leaves the caller's record as it was. False with an
// empty error means that the row has no event; a bad boundary sets its message.
bool buildWindowCorrection(const PostExamAnalyticsData &data, int row, const QStringList &boundaries,
                           const QString &reason, AnalyticsWindowCorrectionRecord &record, QString &error)
{
    error.clear();
    const ExamQuestionEventRecord *event = eventAt(data, row);
    if (!event)
        return false;
    AnalyticsWindowCorrectionRecord out;
    if (const AnalyticsWindowCorrectionRecord *existing = findWindowCorrection(data.corrections, event->event_id))
        out = *existing;
    out.exam_id = data.examId;
    out.chart_id = event->chart_id;
    out.event_id = event->event_id;
    int values[6] = {};
    for (int i = 0; i < 6; ++i) {
        // value(i) gives an empty string past the end of the list, so a list of four entries fails
        // at index 4 with the recovery start message.
        if (!parsePackageNumber(boundaries.value(i), values[i])) {
            error = trInterface(kBoundaryErrors[i]);
            return false;
        }
    }
    out.reviewed_baseline_start = values[0];
    out.reviewed_baseline_end = values[1];
    out.reviewed_response_start = values[2];
    out.reviewed_response_end = values[3];
    out.reviewed_recovery_start = values[4];
    out.reviewed_recovery_end = values[5];
    out.correction_reason = reason;
    // The machine bounds already in the record, from an existing correction or a new record's
    // defaults, go to machineWindows together with the segments. What it returns replaces them, so
    // this has to follow the copy of the existing correction.
    AnalyticsWindows kept;
    kept.baselineStart = out.machine_baseline_start;
    kept.baselineEnd = out.machine_baseline_end;
    kept.responseStart = out.machine_response_start;
    kept.responseEnd = out.machine_response_end;
    kept.recoveryStart = out.machine_recovery_start;
    kept.recoveryEnd = out.machine_recovery_end;
    const AnalyticsWindows machine = machineWindows(data.segments, event->event_id, kept);
    out.machine_baseline_start = machine.baselineStart;
    out.machine_baseline_end = machine.baselineEnd;
    out.machine_response_start = machine.responseStart;
    out.machine_response_end = machine.responseEnd;
    out.machine_recovery_start = machine.recoveryStart;
    out.machine_recovery_end = machine.recoveryEnd;
    record = out;
    return true;
}

// Unlike the reviews, this looks up no existing record: each call builds a new exclusion. The
// start is checked first, so with two bad numbers only the start is reported.
bool buildSegmentExclusion(const PostExamAnalyticsData &data, int row, const QString &type,
                           const QString &startText, const QString &endText, const QString &note,
                           AnalyticsSegmentExclusionRecord &record, QString &error)
{
    error.clear();
    const ExamQuestionEventRecord *event = eventAt(data, row);
    if (!event)
        return false;
    AnalyticsSegmentExclusionRecord out;
    out.exam_id = data.examId;
    out.chart_id = event->chart_id;
    out.event_id = event->event_id;
    out.exclusion_type = type;
    if (!parsePackageNumber(startText, out.exclusion_start)) {
        error = trInterface("Enter a valid exclusion start package number.");
        return false;
    }
    if (!parsePackageNumber(endText, out.exclusion_end)) {
        error = trInterface("Enter a valid exclusion end package number.");
        return false;
    }
    out.note = note;
    record = out;
    return true;
}

// Unlike buildWindowCorrection, this accepts incomplete input: a field that does not parse keeps
// the machine's value. With "10", "" and "x" only the baseline start becomes 10, and the other
// five bounds stay as the machine set them.
AnalyticsWindows reviewedWindowsFromFields(const QStringList &boundaries, const AnalyticsWindows &machine)
{
    AnalyticsWindows w = machine;
    for (int i = 0; i < 6; ++i) {
        int value = 0;
        if (parsePackageNumber(boundaries.value(i), value))
            w.set(i, value);
    }
    return w;
}
