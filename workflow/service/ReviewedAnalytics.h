#pragma once

#include "app/ClassicDatabase.h"
#include "app/PulseRecord.h"
#include "workflow/repositories/AnalyticsSegmentExclusionRepository.h"
#include "workflow/repositories/AnalyticsWindowCorrectionRepository.h"
#include "workflow/repositories/ExamRepository.h"
#include "workflow/service/AnalyticsComputation.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// The reviewed post-exam analytics ("native-reviewed-heuristic-v1"): the machine pass's windows,
// replaced by the reviewer's corrections, with the reviewer's exclusions left out of every
// statistic. Pure computation over rows already read.

// SHA-256 of the "native-review-window-inputs-1" stream of the three lists, in loader order.
QString buildReviewWindowInputs(const QVector<AnalyticsWindowCorrectionRecord> &corrections,
                                const QVector<AnalyticsSegmentExclusionRecord> &exclusions,
                                const QVector<ExamAlignmentSegmentRecord> &segments);

// Channel selectors of the reviewed statistics.
enum ReviewedChannel { ReviewedResp = 0, ReviewedResp2 = 1, ReviewedGsr = 2, ReviewedBvp = 3,
                       ReviewedPressure = 4 };

// Over positions [max(start,0), min(end,N)) outside every exclusion (closed bounds); 0 when none.
double meanChannelExcluding(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end,
                            int selector, const QVector<AnalyticsSegmentExclusionRecord> &exclusions);
double minChannelExcluding(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end,
                           int selector, const QVector<AnalyticsSegmentExclusionRecord> &exclusions);
double maxChannelExcluding(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end,
                           int selector, const QVector<AnalyticsSegmentExclusionRecord> &exclusions);
// Heart rows whose package number lies in [start, end] and in no exclusion.
double meanHeartRateExcluding(const QVector<PulseRecord> &heart, int start, int end,
                              const QVector<AnalyticsSegmentExclusionRecord> &exclusions);
// Recorded positions of [start, end) outside every exclusion: a window running past the last
// recorded packet gains nothing from the positions that were never recorded.
int countUsablePackets(int start, int end, int recordedPackets,
                       const QVector<AnalyticsSegmentExclusionRecord> &exclusions);
// The first segment of the event and type; (0, 0) when none.
void findAlignmentWindow(const QVector<ExamAlignmentSegmentRecord> &segments, int eventId,
                         const QString &segmentType, int &start, int &end);

// Fills the reviewed per-event, group, issue and exam results of result.events (the stored
// machine events). decodedInputManifest already carries the review-window digest.
void analyseReviewedEvents(AnalyticsComputation &result, const ExamRecord &exam,
                           const QVector<ExamAlignmentSegmentRecord> &segments,
                           const QVector<AnalyticsWindowCorrectionRecord> &corrections,
                           const QVector<AnalyticsSegmentExclusionRecord> &exclusions,
                           const QVector<ClassicDatabase::ChartRow> &raw,
                           const QVector<PulseRecord> &heart,
                           const QJsonObject &decodedInputManifest,
                           const QString &machineSummaryText);
