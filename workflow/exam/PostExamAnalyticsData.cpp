/*
 * Collects the analytics of one exam into a single structure and derives the machine windows of an
 * event from its alignment segments. Loading is a fixed series of independent service reads that
 * write straight into the structure. The window type offers its six bounds both by name and by
 * index.
 */
#include "workflow/exam/PostExamAnalyticsData.h"

void loadPostExamAnalytics(WorkflowService &service, int examId, PostExamAnalyticsData &data)
{
    // Reset before the id is checked, so an id of 0 or below leaves an empty structure that still
    // records the id asked for.
    data = PostExamAnalyticsData();
    data.examId = examId;
    if (examId <= 0)
        return;
    // The read has already run, as the argument, when this is entered; the lambda only collects
    // the message of a failure and lets the next read proceed.
    const auto note = [&data](const WorkflowResult &read) {
        if (!read.ok)
            data.unread << read.message;
    };
    note(service.loadExamAnalytics(examId, data.events, data.features, data.questionAnalytics,
                                   data.issueAnalytics, data.examAnalytics));
    note(service.listAlignmentSegments(examId, data.segments));
    note(service.loadAnalystReviews(examId, data.eventReviews, data.repeatReviews));
    note(service.listRepeatGroups(examId, data.repeatGroups));
    note(service.loadAnalyticsCorrections(examId, data.corrections, data.exclusions));
    note(service.loadReviewedAnalytics(examId, data.reviewedFeatures, data.reviewedQuestionAnalytics,
                                   data.reviewedRepeatGroups, data.reviewedIssueAnalytics,
                                   data.reviewedExamAnalytics));
    note(service.loadExamSignalPackets(examId, data.packageNumbers, data.rawRows, data.pulseRows));
    note(service.compareReviewedAnalytics(examId, data.questionDiffs, data.issueDiffs, data.examDiff));
}

int AnalyticsWindows::at(int index) const
{
    // Indexes run in pairs through baseline, response and recovery: even ones are starts, odd ones
    // ends, so 3 is the response end. Any other index reads as 0. set() must keep the same
    // mapping.
    switch (index) {
    case 0: return baselineStart;
    case 1: return baselineEnd;
    case 2: return responseStart;
    case 3: return responseEnd;
    case 4: return recoveryStart;
    case 5: return recoveryEnd;
    default: return 0;
    }
}

void AnalyticsWindows::set(int index, int value)
{
    switch (index) {
    case 0: baselineStart = value; break;
    case 1: baselineEnd = value; break;
    case 2: responseStart = value; break;
    case 3: responseEnd = value; break;
    case 4: recoveryStart = value; break;
    case 5: recoveryEnd = value; break;
    // An index outside 0 to 5 changes nothing.
    default: break;
    }
}

AnalyticsWindows machineWindows(const QVector<ExamAlignmentSegmentRecord> &segments, int eventId,
                                AnalyticsWindows start)
{
    AnalyticsWindows w = start;
    for (const ExamAlignmentSegmentRecord &s : segments) {
        // Segments of all events share one list, so those of other events are skipped first.
        if (s.event_id != eventId)
            continue;
        // Start and end are replaced together. Baseline segments 10-20 and then 12-22 leave 12-22,
        // not a merged 10-22. Other segment types leave the windows alone.
        if (s.segment_type == QLatin1String("baseline_window")) {
            w.baselineStart = s.start_package_no;
            w.baselineEnd = s.end_package_no;
        } else if (s.segment_type == QLatin1String("response_window")) {
            w.responseStart = s.start_package_no;
            w.responseEnd = s.end_package_no;
        } else if (s.segment_type == QLatin1String("recovery_window")) {
            w.recoveryStart = s.start_package_no;
            w.recoveryEnd = s.end_package_no;
        }
    }
    return w;
}
