#pragma once

#include "app/ClassicDatabase.h"
#include "app/PulseRecord.h"
#include "workflow/repositories/ExamRepository.h"
#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/service/AnalyticsComputation.h"
#include "workflow/service/DecodedAnalysisInput.h"
#include "workflow/service/GovernanceSummary.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

// The machine post-exam analytics ("native-heuristic-v2"): windows, features, labels per asked
// question, then repeat groups, issues and the exam summary. Pure computation over rows already
// read; nothing here touches a database.
namespace MachineAnalytics {

// Word index of a channel inside a classic chart row.
enum Channel { Bvp = 0, Gsr = 1, Temp = 2, Resp = 3, Resp2 = 4, Bheg = 5, Pressure = 6 };

constexpr int baselinePackets = 40;
constexpr int responseExtensionPackets = 160;
constexpr int recoveryPackets = 100;
constexpr int defaultAnswerOffset = 25;
constexpr int minimumResponsePackets = 10; // a response must be longer than this
constexpr int runGapPackets = 450;

inline quint16 channelValue(const ClassicDatabase::ChartRow &row, int channel)
{
    return quint16(row[2 * channel] | (row[2 * channel + 1] << 8));
}

}

// Statistics over packet positions [start, min(end, N)); 0 when the range holds no packet.
double meanChannel(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end, int channel);
double minChannel(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end, int channel);
double maxChannel(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end, int channel);
// Mean of hr_raw (hr where hr_raw is 0) over heart rows whose time lies in [low, high].
double meanHeartRate(const QVector<PulseRecord> &heart, int low, int high);
// First and last position in [max(start,0), min(N-1,end)] whose pressure reaches the
// threshold; (0, 0) when none.
void findArtifactWindow(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end,
                        double threshold, int &first, int &last);

QString captureTimingConfidence(const ExamQuestionEventRecord &event);
QString captureSourceType(const ExamQuestionEventRecord &event);
// Fixed-point, '.' as decimal point, no grouping, whatever the locale.
QString formatFixed(double value, int decimals);
QString joinWithSpaces(const QStringList &texts);
QString repeatGroupKey(const ExamQuestionEventRecord &event);
// Reaction strength and interpretation of a composite score (shared with the reviewed pass).
QString reactionStrengthOf(double composite);
QString interpretationStateOf(double composite);
// Repeat consistency of n members whose largest agreeing count is m.
void repeatConsistency(int memberCount, int largestAgreeing, double &score, QString &state);

// Steps 9 to 11 of the pass and the aggregation: analyses result.events (already stored or
// backfilled) over the rows and fills every output list. Sets ok and the success message.
void analyseMachineEvents(AnalyticsComputation &result, const ExamRecord &exam,
                          const QVector<IncidentIssueRecord> &issues,
                          const GovernanceSummary &governance,
                          const QVector<ClassicDatabase::ChartRow> &raw,
                          const QVector<PulseRecord> &heart,
                          const QJsonObject &decodedInputManifest);
void analyseMachineEvents(AnalyticsComputation &result, const ExamRecord &exam,
                          const QVector<IncidentIssueRecord> &issues,
                          const GovernanceSummary &governance,
                          const QVector<ClassicDatabase::ChartRow> &raw,
                          const QVector<DecodedHeartRow> &heart,
                          const QJsonObject &decodedInputManifest);
