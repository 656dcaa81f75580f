#pragma once

#include "workflow/exam/PostExamAnalyticsData.h"

#include <QString>
#include <QStringList>

// The analyst's judgments as the tab hands them to the service: one record per save, built
// from the selection and the editors' contents. Texts pass as typed (never trimmed); the
// service checks roles, reasons and bounds.

// A decimal integer, optionally signed; an empty field or "12a" is not one.
bool parsePackageNumber(const QString &text, int &value);

// The editors' contents of the event review and window correction groups.
struct EventReviewInput
{
    QString reviewedTiming;
    QString reviewedQuality;
    QString artifactReview;
    QString note;
    QString overrideReason;
};
// False without a valid row or without machine analytics for the event.
bool buildEventReview(const PostExamAnalyticsData &data, int row, const EventReviewInput &input,
                      AnalyticsEventReviewRecord &record);

struct RepeatReviewInput
{
    QString reviewedConsistency;
    QString note;
    QString overrideReason;
};
bool buildRepeatReview(const PostExamAnalyticsData &data, int row, const RepeatReviewInput &input,
                       RepeatGroupReviewRecord &record);

// The six boundary texts in the order baseline start, baseline end, response start, response
// end, recovery start, recovery end. False with the first bad field's message in `error`
// (later fields unread); `error` stays empty when the row is not valid.
bool buildWindowCorrection(const PostExamAnalyticsData &data, int row, const QStringList &boundaries,
                           const QString &reason, AnalyticsWindowCorrectionRecord &record, QString &error);

bool buildSegmentExclusion(const PostExamAnalyticsData &data, int row, const QString &type,
                           const QString &startText, const QString &endText, const QString &note,
                           AnalyticsSegmentExclusionRecord &record, QString &error);

// The six fields as drawn on the panel: a field that is not a number shows the machine value.
AnalyticsWindows reviewedWindowsFromFields(const QStringList &boundaries, const AnalyticsWindows &machine);
