/*
 * Scores the physiological reaction around each asked question of an examination and rolls the
 * scores up to repeat groups, issues and one exam summary. The main pass reads result.events, cuts
 * a baseline, response and recovery window from the chart for each event, and appends segments,
 * features and question analytics to the same result. Event indices tie the working lists
 * together, so the per-event lists must grow in step. The order of passes matters: repeat groups
 * write the consistency scores that the issue pass averages, and the exam summary counts what both
 * produced. The small helpers hold the shared thresholds, labels and number formatting.
 */
#include "workflow/service/MachineAnalytics.h"

#include "next/store/analysis/AnalysisRunDigests.h"
#include "workflow/service/AnalysisRunManifest.h"

#include <QHash>
#include <QJsonDocument>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

using namespace MachineAnalytics;

namespace {

// Just these four characters count as white space. QString::trimmed() would also remove others,
// such as a non-breaking space, and so change the wording keys built in repeatGroupKey.
bool isTrimmedAway(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r')
        || c == QLatin1Char('\n');
}

// Moves one index in from each end. Text made up solely of trimmed characters leaves start equal
// to end, which gives an empty string.
QString trimWhitespace(const QString &text)
{
    int start = 0;
    int end = text.size();
    while (start < end && isTrimmedAway(text.at(start)))
        ++start;
    while (end > start && isTrimmedAway(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Saturates instead of wrapping, so a window bound computed in 64 bits beyond the int range
// becomes the nearest int limit and not a negative position.
int clampToInt(qint64 value)
{
    return int(std::max<qint64>(std::numeric_limits<int>::min(),
                                std::min<qint64>(std::numeric_limits<int>::max(), value)));
}

// Positions [start, min(end, N)) visited once; false when the range is empty.
template <typename Visit>
bool visitRange(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end, int channel,
                Visit visit)
{
    const int n = raw.size();
    // Clipping both ends here lets callers pass windows that begin below zero or run past the
    // chart without an out-of-range at().
    const int from = std::max(start, 0);
    const int to = std::min(end, n);
    if (from >= to)
        return false;
    for (int p = from; p < to; ++p)
        visit(double(channelValue(raw.at(p), channel)));
    return true;
}

// Per-event values that later passes need again. The entry at index i belongs to result.events[i]
// and result.questionAnalytics[i].
struct EventWork
{
    double composite = 0;
    QString timing;
    int runNo = 0;
};

}

// Averages the half-open range [start, end). An empty range returns 0, which also avoids a
// division by zero, so a caller cannot tell it from a true mean of 0.
double meanChannel(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end, int channel)
{
    double sum = 0;
    qint64 count = 0;
    if (!visitRange(raw, start, end, channel, [&](double v) { sum += v; ++count; }))
        return 0;
    return sum / double(count);
}

// The first flag seeds best with the first sample; without it the initial 0 would win over
// positive readings. An empty range returns 0.
double minChannel(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end, int channel)
{
    double best = 0;
    bool first = true;
    if (!visitRange(raw, start, end, channel, [&](double v) {
            if (first || v < best)
                best = v;
            first = false;
        }))
        return 0;
    return best;
}

// Mirrors minChannel: seeding from the first sample keeps the initial 0 from beating a range of
// negative readings.
double maxChannel(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end, int channel)
{
    double best = 0;
    bool first = true;
    if (!visitRange(raw, start, end, channel, [&](double v) {
            if (first || v > best)
                best = v;
            first = false;
        }))
        return 0;
    return best;
}

namespace {

// Shared by both heart row types, which must offer time, hrRaw and hr. Unlike the chart helpers,
// it picks rows by their time value and includes both low and high, so the rows need not be
// sorted.
template<typename HeartRow>
double meanHeartRateOf(const QVector<HeartRow> &heart, int low, int high)
{
    if (high < low)
        return 0;
    double sum = 0;
    qint64 count = 0;
    for (const HeartRow &row : heart) {
        if (row.time < low || row.time > high)
            continue;
        // A raw rate of 0 means no raw value to use, so the row falls back to hr and still counts
        // in the mean.
        sum += row.hrRaw != 0 ? row.hrRaw : row.hr;
        ++count;
    }
    return count ? sum / double(count) : 0;
}

}

double meanHeartRate(const QVector<PulseRecord> &heart, int low, int high)
{
    return meanHeartRateOf(heart, low, high);
}

// Finds the first and last position whose pressure reaches the threshold, with end included. The
// result spans dips in between: with threshold 50 and samples 10, 55, 20, 60 at positions 100 to
// 103 it gives 101 and 103. Both outputs stay 0 when nothing reaches the threshold.
void findArtifactWindow(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end,
                        double threshold, int &first, int &last)
{
    first = 0;
    last = 0;
    if (raw.isEmpty())
        return;
    const int from = std::max(start, 0);
    const int to = std::min(raw.size() - 1, end);
    bool found = false;
    for (int p = from; p <= to; ++p) {
        if (double(channelValue(raw.at(p), Pressure)) >= threshold) {
            if (!found)
                first = p;
            last = p;
            found = true;
        }
    }
}

// Maps the capture state to the label that the main pass compares literally, so a changed label
// must be changed there too. An unknown or empty state falls to "reconstructed", the least certain
// of the three.
QString captureTimingConfidence(const ExamQuestionEventRecord &event)
{
    if (event.capture_state == QLatin1String("captured")
        || event.capture_state == QLatin1String("exact_runtime_marker"))
        return QStringLiteral("exact");
    if (event.capture_state == QLatin1String("partial_capture"))
        return QStringLiteral("partial");
    return QStringLiteral("reconstructed");
}

// Tests the same states in the same order as captureTimingConfidence, so "exact" goes with
// "runtime_capture" and "reconstructed" with "legacy_backfill". Keep the two in step.
QString captureSourceType(const ExamQuestionEventRecord &event)
{
    if (event.capture_state == QLatin1String("captured")
        || event.capture_state == QLatin1String("exact_runtime_marker"))
        return QStringLiteral("runtime_capture");
    if (event.capture_state == QLatin1String("partial_capture"))
        return QStringLiteral("runtime_partial_capture");
    return QStringLiteral("legacy_backfill");
}

QString formatFixed(double value, int decimals)
{
    // QString::number ignores the locale; a value that rounds to zero never prints as "-0.0".
    QString text = QString::number(value, 'f', decimals);
    // The scan skips the sign and stops at the first non-zero digit. With one decimal, -0.04
    // becomes "0.0", while -0.06 rounds to "-0.1" and keeps its sign.
    if (text.startsWith(QLatin1Char('-'))) {
        bool zero = true;
        for (int i = 1; i < text.size() && zero; ++i)
            zero = text.at(i) == QLatin1Char('0') || text.at(i) == QLatin1Char('.');
        if (zero)
            text.remove(0, 1);
    }
    return text;
}

QString joinWithSpaces(const QStringList &texts)
{
    return texts.join(QLatin1Char(' '));
}

// Builds the key that decides which asks count as repeats. A positive question id wins; otherwise
// the trimmed, lower-cased wording is used, so " Were you there?" and "were you there?" match. The
// prefixes keep ids and wordings apart. Asks with neither id nor wording share the key "wording:".
QString repeatGroupKey(const ExamQuestionEventRecord &event)
{
    if (event.question_id > 0)
        return QStringLiteral("question_id:") + QString::number(event.question_id);
    return QStringLiteral("wording:") + trimWhitespace(event.actual_wording_used).toLower();
}

// Lower bounds are inclusive, so exactly 1.5 is "moderate". Negative scores, which heavy movement
// can cause, end as "minimal".
QString reactionStrengthOf(double s)
{
    if (s >= 3.0)
        return QStringLiteral("strong");
    if (s >= 1.5)
        return QStringLiteral("moderate");
    if (s >= 0.5)
        return QStringLiteral("mild");
    return QStringLiteral("minimal");
}

// Uses other cut-offs than reactionStrengthOf, so the labels don't line up one to one: a score of
// 2.7 is a "moderate" reaction yet a significant pattern, and 0.7 is "mild" yet not significant.
QString interpretationStateOf(double s)
{
    if (s >= 2.5)
        return QStringLiteral("significant_response_pattern");
    if (s >= 1.0)
        return QStringLiteral("inconclusive");
    return QStringLiteral("no_significant_response_pattern");
}

// Takes the group size n and the size m of its largest set of equal interpretations. 4 of 5 gives
// 0.8 and is strong, 3 of 5 gives 0.6 and is mixed, 1 of 2 gives 0.5 and is weak.
void repeatConsistency(int n, int m, double &score, QString &state)
{
    // A lone ask has nothing to agree with, so it gets a neutral 0.5 and its own state. This
    // branch also keeps n = 0 away from the division.
    if (n <= 1) {
        score = 0.5;
        state = QStringLiteral("single");
        return;
    }
    score = double(m) / double(n);
    if (score >= 0.8)
        state = QStringLiteral("strong_repeat_consistency");
    else if (score >= 0.55)
        state = QStringLiteral("mixed_repeat_consistency");
    else
        state = QStringLiteral("weak_repeat_consistency");
}

// Converts the heart records with decodedHeartRows and hands over to the overload below, so both
// entry points share one calculation.
void analyseMachineEvents(AnalyticsComputation &result, const ExamRecord &exam,
                          const QVector<IncidentIssueRecord> &issues,
                          const GovernanceSummary &governance,
                          const QVector<ClassicDatabase::ChartRow> &raw,
                          const QVector<PulseRecord> &heart,
                          const QJsonObject &decodedInputManifest)
{
    analyseMachineEvents(result, exam, issues, governance, raw, decodedHeartRows(heart),
                         decodedInputManifest);
}

// Expects result.events and result.warnings to be filled and the output lists of result to be
// empty. It appends without clearing, and later passes use event indices to address
// result.questionAnalytics, so leftover entries would shift every lookup. With no events it still
// succeeds, with zero counts and an inconclusive summary.
void analyseMachineEvents(AnalyticsComputation &result, const ExamRecord &exam,
                          const QVector<IncidentIssueRecord> &issues,
                          const GovernanceSummary &governance,
                          const QVector<ClassicDatabase::ChartRow> &raw,
                          const QVector<DecodedHeartRow> &heart,
                          const QJsonObject &decodedInputManifest)
{
    const int n = raw.size();
    // Serves only to look up issue titles. When two issues carry the same id, insert keeps the
    // later one.
    QHash<int, IncidentIssueRecord> issueIndex;
    for (const IncidentIssueRecord &issue : issues)
        issueIndex.insert(issue.issue_id, issue);

    QVector<EventWork> work;
    // An ordered map, so result.issueAnalytics comes out by ascending issue id whatever order the
    // questions were asked in.
    std::map<int, QVector<int>> byIssue;
    QMap<QString, QVector<int>> byGroup; // QString's operator< is code-unit order
    int runCounter = 0;
    int previousAsk = 0;
    int runStart = 0;

    for (int i = 0; i < result.events.size(); ++i) {
        const ExamQuestionEventRecord &event = result.events.at(i);
        // A missing or zero ask position is treated as 1. That keeps a positive, which the run
        // detection and the artifact test below rely on.
        const int a = event.asked_package_no > 1 ? event.asked_package_no : 1;
        // An answer counts only if it lies after the ask; otherwise a default offset stands in for
        // it. The sum is done in 64 bits because a can be close to the int limit.
        const qint64 b = event.answered_package_no > a ? event.answered_package_no
                                                       : qint64(a) + defaultAnswerOffset;
        const int s0 = a > baselinePackets ? a - baselinePackets : 0;
        // The baseline ends just where the response begins: s1 and r0 are the same position, and
        // the ends are exclusive, so no sample falls in both. An ask beyond the chart puts both at
        // n and leaves the response window empty.
        const int s1 = std::min(n, a);
        const int r0 = std::min(n, a);
        const int r1 = clampToInt(std::min<qint64>(n, b + responseExtensionPackets));
        const int c1 = clampToInt(std::min<qint64>(n, qint64(r1) + recoveryPackets));
        // Not clipped to n, since heart rows are matched by their time value and not by their
        // index in the chart.
        const int heartReactionEnd = clampToInt(b + responseExtensionPackets);

        // The first event opens run 1. After that only a gap larger than runGapPackets opens a new
        // run; an equal gap, or an ask that lies before the previous one, stays in the current
        // run. The events are therefore expected in ask order.
        if (runCounter == 0 || (previousAsk > 0 && qint64(a) - previousAsk > runGapPackets)) {
            ++runCounter;
            runStart = s0;
        }
        previousAsk = a;
        const int runNo = runCounter;

        const QString timing = captureTimingConfidence(event);
        const QString source = captureSourceType(event);

        const double respBaseline = meanChannel(raw, s0, s1, Resp);
        // Measures how far each of the two respiration channels falls below its baseline mean.
        // Each drop is floored at zero on its own, so a rise in one channel cannot cancel a drop
        // in the other.
        const double suppression =
            std::max(0.0, respBaseline - minChannel(raw, r0, r1, Resp))
            + std::max(0.0, meanChannel(raw, s0, s1, Resp2) - minChannel(raw, r0, r1, Resp2));
        const double gsrBaseline = meanChannel(raw, s0, s1, Gsr);
        const double gsrPeak = maxChannel(raw, r0, r1, Gsr);
        // Only a rise above the baseline counts; a falling signal gives 0 and not a negative
        // contribution.
        const double gsrDelta = std::max(0.0, gsrPeak - gsrBaseline);
        // Both heart windows include their limits, so a row at exactly a enters the baseline mean
        // and the reaction mean.
        const double baselineHr = meanHeartRateOf(heart, std::max(0, a - baselinePackets), a);
        const double reactionHr = meanHeartRateOf(heart, a, heartReactionEnd);
        // Absolute differences, because a slower heart counts as a reaction just as a faster one
        // does.
        const double cardioDelta = std::abs(reactionHr - baselineHr)
            + std::abs(meanChannel(raw, r0, r1, Bvp) - meanChannel(raw, s0, s1, Bvp));
        const double baselinePressure = meanChannel(raw, s0, s1, Pressure);
        const double movementDelta =
            std::max(0.0, maxChannel(raw, r0, r1, Pressure) - baselinePressure);
        // A separate figure for the summaries that does not enter the composite score. A gsrDelta
        // of 20, suppression of 30 and cardioDelta of 25 give 5 + 30 + 2.5 = 37.5.
        const double baselineDeviation = 0.25 * gsrDelta + suppression + cardioDelta / 10.0;

        // The limit lies at least 25 above the baseline, and the 40% share takes over once
        // movementDelta passes 62.5. With a baseline of 100, a peak of 130 gives a threshold of
        // 125, and a peak of 300 gives 180.
        const double threshold = baselinePressure + std::max(25.0, 0.4 * movementDelta);
        int artifactStart = 0;
        int artifactEnd = 0;
        findArtifactWindow(raw, r0, r1, threshold, artifactStart, artifactEnd);
        // Zero can stand for "none found" because r0 is at least 1 whenever the chart has rows, so
        // a real hit never lies at position 0.
        const bool artifactOverlap = artifactStart > 0 && artifactEnd >= artifactStart;
        const bool contaminated = artifactOverlap || movementDelta > 60.0;

        // Compared in 64 bits so that adding the minimum to r0 cannot overflow. A window of
        // exactly the minimum length still counts as short.
        const bool shortResponse = qint64(r1) <= qint64(r0) + minimumResponsePackets;
        const bool lowConfidence = timing == QLatin1String("reconstructed") || shortResponse;
        const bool poor = shortResponse || movementDelta > 150.0;
        // Poor windows score 0 so that their numbers don't influence later means. Otherwise
        // suppression 30, gsrDelta 40, cardioDelta 25 and movementDelta 50 give 1 + 2 + 1 - 0.2 =
        // 3.8, a strong and significant reaction. Movement is subtracted and can push the score
        // below zero.
        const double composite = poor ? 0.0
                                      : suppression / 30.0 + gsrDelta / 20.0 + cardioDelta / 25.0
                - movementDelta / 250.0;

        // The consistency score and the repeat keys in the JSON are added later, once the whole
        // repeat group is known.
        QuestionAnalyticsRecord q;
        q.exam_id = exam.exam_id;
        q.event_id = event.event_id;
        q.question_id = event.question_id;
        q.issue_id = event.issue_id;
        // Poor quality is decided first; otherwise the forced score of 0 would read as a "minimal"
        // reaction with no significant pattern.
        if (poor) {
            q.quality_state = QStringLiteral("poor_data_quality");
            q.reaction_strength = QStringLiteral("not_assessable");
            q.interpretation_state = QStringLiteral("poor_data_quality");
            q.confidence_level = QStringLiteral("low");
        } else {
            // Weak timing outranks contamination, so a reconstructed event with an artifact is
            // labelled by its alignment. The exam summary's artifact count, which reads this
            // label, therefore leaves such events out.
            q.quality_state = lowConfidence ? QStringLiteral("low_confidence_alignment")
                : contaminated              ? QStringLiteral("partially_contaminated")
                                            : QStringLiteral("fully_usable");
            q.reaction_strength = reactionStrengthOf(composite);
            q.interpretation_state = interpretationStateOf(composite);
            // High confidence needs exact timing, a window without contamination and a significant
            // score together. An exact, uncontaminated event scoring 1.8 gets "moderate", as does
            // one with partial timing.
            if (timing == QLatin1String("exact") && !contaminated && composite >= 2.5)
                q.confidence_level = QStringLiteral("high");
            else if (timing == QLatin1String("reconstructed"))
                q.confidence_level = QStringLiteral("low_to_moderate");
            else if (!contaminated)
                q.confidence_level = QStringLiteral("moderate");
            else
                q.confidence_level = QStringLiteral("low_to_moderate");
        }
        // Describes the signal alone. A reconstructed event with an artifact has quality_state
        // "low_confidence_alignment" but is "partially_contaminated" here.
        const QString windowState = poor ? QStringLiteral("poor_data_quality")
            : contaminated               ? QStringLiteral("partially_contaminated")
                                         : QStringLiteral("fully_usable");
        const QString severity = movementDelta > 120.0 ? QStringLiteral("high")
                                                       : QStringLiteral("moderate");

        // Fills in the fields that all segments of an event share and appends the segment to the
        // result, so the order of the calls is the order of the stored segments.
        auto segment = [&](const QString &type, int start, int end, const QString &confidence,
                           const QString &sourceType, const QString &json) {
            ExamAlignmentSegmentRecord s;
            s.exam_id = exam.exam_id;
            s.event_id = event.event_id;
            s.chart_id = event.chart_id;
            s.sequence_no = event.sequence_no;
            s.segment_type = type;
            s.start_package_no = start;
            s.end_package_no = end;
            s.timing_confidence = confidence;
            s.source_type = sourceType;
            s.segment_json = json;
            result.alignmentSegments.append(s);
        };
        segment(QStringLiteral("baseline_window"), s0, s1, timing, source, QString());
        segment(QStringLiteral("response_window"), r0, r1, timing, source, QString());
        segment(QStringLiteral("recovery_window"), r1, c1, timing, source, QString());
        // Reaches from the start of the run to this event's recovery end, so it grows with each
        // event of a run and does not give the run's final end. Its timing is marked reconstructed
        // even for exact events, because the run is inferred from gaps.
        segment(QStringLiteral("run_context"), runStart, c1, QStringLiteral("reconstructed"),
                QStringLiteral("event_gap_segmentation"),
                compactJsonText(QJsonObject{{QStringLiteral("run_no"), runNo}}));
        // The end stored here is the last position at or above the threshold and is itself part of
        // the window, whereas the ends of the signal windows are exclusive.
        if (artifactOverlap)
            segment(QStringLiteral("artifact_window"), artifactStart, artifactEnd, timing,
                    QStringLiteral("pressure_artifact_detection"),
                    compactJsonText(QJsonObject{{QStringLiteral("severity"), severity},
                                                {QStringLiteral("movement_delta"), movementDelta}}));

        QuestionSignalFeatureRecord f;
        f.exam_id = exam.exam_id;
        f.event_id = event.event_id;
        f.question_id = event.question_id;
        f.issue_id = event.issue_id;
        f.feature_version = QStringLiteral("v2");
        // The summary texts round to one decimal; the feature JSON below keeps the unrounded
        // values.
        f.respiration_summary = QStringLiteral("Respiration suppression=") + formatFixed(suppression, 1)
            + QStringLiteral(", baseline=") + formatFixed(respBaseline, 1);
        f.cardio_summary = QStringLiteral("Cardio delta=") + formatFixed(cardioDelta, 1)
            + QStringLiteral(", baseline HR=") + formatFixed(baselineHr, 1)
            + QStringLiteral(", reaction HR=") + formatFixed(reactionHr, 1);
        f.electrodermal_summary = QStringLiteral("GSR delta=") + formatFixed(gsrDelta, 1)
            + QStringLiteral(", baseline=") + formatFixed(gsrBaseline, 1)
            + QStringLiteral(", peak=") + formatFixed(gsrPeak, 1);
        f.movement_summary = QStringLiteral("Movement/artifact delta=") + formatFixed(movementDelta, 1);
        f.baseline_summary =
            QStringLiteral("Baseline deviation composite=") + formatFixed(baselineDeviation, 1);
        f.data_quality_summary = poor
            ? QStringLiteral("Poor data quality due to limited signal coverage or elevated "
                             "movement/artifact.")
            : contaminated ? QStringLiteral("Usable but partially contaminated signal window with "
                                            "explicit artifact overlap.")
                           : QStringLiteral("Good data quality in the analyzed signal window.");
        // The ask and answer positions are stored as recorded, before the corrections above. An
        // ask of 0 stays 0 here even though the windows were computed from 1.
        QJsonObject featureJson{
            {QStringLiteral("asked_package_no"), event.asked_package_no},
            {QStringLiteral("answered_package_no"), event.answered_package_no},
            {QStringLiteral("baseline_start_package"), s0},
            {QStringLiteral("baseline_end_package"), s1},
            {QStringLiteral("response_start_package"), r0},
            {QStringLiteral("response_end_package"), r1},
            {QStringLiteral("recovery_start_package"), r1},
            {QStringLiteral("recovery_end_package"), c1},
            {QStringLiteral("resp_suppression"), suppression},
            {QStringLiteral("gsr_delta"), gsrDelta},
            {QStringLiteral("cardio_delta"), cardioDelta},
            {QStringLiteral("movement_delta"), movementDelta},
            {QStringLiteral("baseline_deviation"), baselineDeviation},
            {QStringLiteral("composite_score"), composite},
            {QStringLiteral("timing_confidence"), timing},
            {QStringLiteral("response_window_state"), windowState},
            {QStringLiteral("artifact_overlap"), artifactOverlap}};
        // These keys exist only when an artifact was found, so readers must check artifact_overlap
        // first.
        if (artifactOverlap) {
            featureJson.insert(QStringLiteral("artifact_start_package"), artifactStart);
            featureJson.insert(QStringLiteral("artifact_end_package"), artifactEnd);
            featureJson.insert(QStringLiteral("artifact_severity"), severity);
        }
        f.feature_json = compactJsonText(featureJson);
        result.signalFeatures.append(f);

        // Builds three sentences in a fixed order: the finding, the source of the alignment, and a
        // general note on how signals are combined.
        QStringList explanation;
        if (q.interpretation_state == QLatin1String("poor_data_quality"))
            explanation << QStringLiteral("Signal quality was not strong enough to support a "
                                          "confident interpretation for this ask.");
        else if (q.interpretation_state == QLatin1String("significant_response_pattern"))
            explanation << QStringLiteral("The analyzed response window shows a stronger relative "
                                          "response pattern than the local baseline.");
        else if (q.interpretation_state == QLatin1String("no_significant_response_pattern"))
            explanation << QStringLiteral("The analyzed response window does not show a stronger "
                                          "relative response pattern than the local baseline.");
        else
            explanation << QStringLiteral("The analyzed response window shows mixed or moderate "
                                          "signal movement that remains analytically inconclusive.");
        if (timing == QLatin1String("exact"))
            explanation << QStringLiteral("Question-event alignment is based on direct runtime capture.");
        else if (timing == QLatin1String("partial"))
            explanation << QStringLiteral("Question-event alignment uses partial runtime capture plus "
                                          "reconstructed window boundaries.");
        else
            explanation << QStringLiteral("Question-event alignment is reconstructed from legacy "
                                          "runtime markers and packet timing.");
        explanation << QStringLiteral("Interpretation combines respiration, electrodermal, cardio, "
                                      "and movement summaries rather than a single score.");
        q.explanation_text = joinWithSpaces(explanation);

        QStringList limitations;
        if (!event.capture_note.isEmpty())
            limitations << event.capture_note;
        // Without an answer marker, the end of the response window came from the default offset
        // above.
        if (event.answered_package_no < 1)
            limitations << QStringLiteral("No explicit answer marker was captured for this ask; the "
                                          "analytic response window is approximate.");
        if (event.question_id < 1)
            limitations << QStringLiteral("This ask could not be mapped confidently to a workflow "
                                          "question, so issue linkage is partial.");
        if (artifactOverlap)
            limitations << QStringLiteral("An explicit artifact window overlaps the analyzed "
                                          "response segment.");
        else if (movementDelta > 60.0)
            limitations << QStringLiteral("Movement/artifact load was elevated in the analyzed "
                                          "response window.");
        if (timing == QLatin1String("reconstructed"))
            limitations << QStringLiteral("Wall-clock event timing remains reconstructed rather "
                                          "than directly instrumented.");
        q.limitations_text = joinWithSpaces(limitations);
        q.analytics_json = compactJsonText(QJsonObject{
            {QStringLiteral("quality_state"), q.quality_state},
            {QStringLiteral("reaction_strength"), q.reaction_strength},
            {QStringLiteral("interpretation_state"), q.interpretation_state},
            {QStringLiteral("confidence_level"), q.confidence_level},
            {QStringLiteral("composite_score"), composite},
            {QStringLiteral("timing_confidence"), timing},
            {QStringLiteral("artifact_overlap"), artifactOverlap},
            {QStringLiteral("run_no"), runNo}});
        result.questionAnalytics.append(q);

        // Appended in the same iteration as the question analytics, which keeps index i valid for
        // both lists.
        work.append(EventWork{composite, timing, runNo});
        // Events without an issue are left out of the issue pass but still count in the repeat
        // groups and the exam totals.
        if (event.issue_id >= 1)
            byIssue[event.issue_id].append(i);
        byGroup[repeatGroupKey(event)].append(i);
    }

    // Repeat groups.
    int strongGroups = 0;
    // Must run before the issue pass, which averages the consistency scores set here. A group is
    // created by its first append, so members is never empty.
    for (auto it = byGroup.cbegin(); it != byGroup.cend(); ++it) {
        const QVector<int> &members = it.value();
        QHash<QString, int> counts;
        int largest = 0;
        double compositeSum = 0;
        for (int p : members) {
            // Tracks the most frequent interpretation. Two significant asks and one inconclusive
            // ask give 2 of 3, about 0.67 and mixed. Poor quality is a state like the others here,
            // so two poor asks agree fully.
            largest = std::max(largest, ++counts[result.questionAnalytics[p].interpretation_state]);
            compositeSum += work[p].composite;
        }
        double score = 0;
        QString state;
        repeatConsistency(members.size(), largest, score, state);
        if (state == QLatin1String("strong_repeat_consistency"))
            ++strongGroups;
        for (int p : members) {
            QuestionAnalyticsRecord &q = result.questionAnalytics[p];
            q.consistency_score = score;
            // The stored JSON text is parsed and written again so that the repeat keys join the
            // values saved in the event loop.
            QJsonObject json = QJsonDocument::fromJson(q.analytics_json.toUtf8()).object();
            json.insert(QStringLiteral("repeat_group_key"), it.key());
            json.insert(QStringLiteral("repeat_group_state"), state);
            json.insert(QStringLiteral("repeat_count"), members.size());
            q.analytics_json = compactJsonText(json);
        }
        // Members are in event order, so the group takes its question and issue ids from its
        // earliest event, even if later members of a wording group carry another issue.
        const QuestionAnalyticsRecord &first = result.questionAnalytics[members.first()];
        RepeatGroupAnalyticsRecord g;
        g.exam_id = exam.exam_id;
        g.question_id = first.question_id;
        g.issue_id = first.issue_id;
        g.canonical_key = it.key();
        g.repeat_count = members.size();
        g.consistency_state = state;
        g.consistency_score = score;
        g.summary_text = QStringLiteral("Repeat presentations=") + QString::number(members.size())
            + QStringLiteral(", consistency=") + formatFixed(score * 100.0, 0) + QStringLiteral("% (")
            + state + QStringLiteral(").");
        // Poor asks enter this mean with their score of 0 and pull it down, as the divisor is the
        // full group size.
        g.summary_json = compactJsonText(QJsonObject{
            {QStringLiteral("repeat_count"), members.size()},
            {QStringLiteral("consistency_score"), score},
            {QStringLiteral("consistency_state"), state},
            {QStringLiteral("mean_composite_score"), compositeSum / double(members.size())}});
        result.repeatGroups.append(g);
    }

    // Issues.
    int significantIssues = 0;
    int noSignificantIssues = 0;
    int inconclusiveIssues = 0;
    for (const auto &entry : byIssue) {
        int significant = 0, noSignificant = 0, poor = 0, inconclusive = 0;
        double consistencySum = 0;
        for (int p : entry.second) {
            const QuestionAnalyticsRecord &q = result.questionAnalytics[p];
            if (q.interpretation_state == QLatin1String("significant_response_pattern"))
                ++significant;
            else if (q.interpretation_state == QLatin1String("no_significant_response_pattern"))
                ++noSignificant;
            else if (q.interpretation_state == QLatin1String("poor_data_quality"))
                ++poor;
            else
                ++inconclusive;
            consistencySum += q.consistency_score;
        }
        const int total = entry.second.size();
        // Single asks bring in their neutral 0.5: scores of 0.5, 1 and 1 average to about 0.83.
        const double meanConsistency = consistencySum / double(total);
        IssueAnalyticsRecord r;
        r.exam_id = exam.exam_id;
        r.issue_id = entry.first;
        // An issue is poor only if all its events are; otherwise poor events have no vote. A tie
        // between significant and non-significant goes to significant, so 1 against 1 is
        // significant with low confidence, while 1 significant against 2 inconclusive is
        // inconclusive.
        if (poor == total) {
            r.interpretation_state = QStringLiteral("poor_data_quality");
            r.confidence_level = QStringLiteral("low");
        } else if (significant >= 1 && significant >= noSignificant && significant >= inconclusive) {
            r.interpretation_state = QStringLiteral("significant_response_pattern");
            r.confidence_level = significant >= 2 ? QStringLiteral("moderate") : QStringLiteral("low");
        } else if (noSignificant >= 1 && noSignificant > significant && noSignificant >= inconclusive) {
            r.interpretation_state = QStringLiteral("no_significant_response_pattern");
            r.confidence_level = noSignificant >= 2 ? QStringLiteral("moderate") : QStringLiteral("low");
        } else {
            r.interpretation_state = QStringLiteral("inconclusive");
            r.confidence_level = QStringLiteral("low");
        }
        r.reaction_pattern_summary = QStringLiteral("Question events analyzed=") + QString::number(total)
            + QStringLiteral(", significant=") + QString::number(significant)
            + QStringLiteral(", no-significant=") + QString::number(noSignificant)
            + QStringLiteral(", inconclusive=") + QString::number(inconclusive)
            + QStringLiteral(", poor-quality=") + QString::number(poor) + QLatin1Char('.');
        r.consistency_summary = QStringLiteral("Repeated-question consistency=")
            + formatFixed(meanConsistency * 100.0, 0) + QLatin1Char('%');
        // An event can refer to an issue id that is not in the list passed in; the text then does
        // without a title.
        const auto issue = issueIndex.constFind(entry.first);
        r.explanation_text = (issue != issueIndex.constEnd()
                                  ? QStringLiteral("Issue '") + issue->issue_title + QStringLiteral("' ")
                                  : QStringLiteral("This issue "))
            + QStringLiteral("was aggregated from the machine-assisted per-question signal summaries.");
        if (poor >= 1)
            r.limitations_text = QStringLiteral("Some question events feeding this issue were limited "
                                                "by data quality or partial runtime capture.");
        r.analytics_json = compactJsonText(QJsonObject{
            {QStringLiteral("significant_count"), significant},
            {QStringLiteral("no_significant_count"), noSignificant},
            {QStringLiteral("inconclusive_count"), inconclusive},
            {QStringLiteral("poor_quality_count"), poor},
            {QStringLiteral("mean_consistency"), meanConsistency}});
        result.issueAnalytics.append(r);
        // Issues with poor data land in the inconclusive count, which matters for the exam-level
        // decision below.
        if (r.interpretation_state == QLatin1String("significant_response_pattern"))
            ++significantIssues;
        else if (r.interpretation_state == QLatin1String("no_significant_response_pattern"))
            ++noSignificantIssues;
        else
            ++inconclusiveIssues;
    }

    // Exam summary.
    int poorQuestions = 0, artifactQuestions = 0, reconstructed = 0, partial = 0;
    for (int p = 0; p < result.questionAnalytics.size(); ++p) {
        const QString &quality = result.questionAnalytics[p].quality_state;
        if (quality == QLatin1String("poor_data_quality"))
            ++poorQuestions;
        else if (quality == QLatin1String("partially_contaminated"))
            ++artifactQuestions;
        // Counted apart from the quality label, so a poor event with reconstructed timing appears
        // in both totals.
        if (work[p].timing == QLatin1String("reconstructed"))
            ++reconstructed;
        else if (work[p].timing == QLatin1String("partial"))
            ++partial;
    }
    const int questionCount = result.questionAnalytics.size();
    ExamAnalyticsRecord &x = result.examAnalytics;
    x.physiological_summary = QStringLiteral("Analyzed ") + QString::number(questionCount)
        + QStringLiteral(" asked-question event(s) across ") + QString::number(result.issueAnalytics.size())
        + QStringLiteral(" issue grouping(s), with ") + QString::number(result.repeatGroups.size())
        + QStringLiteral(" repeat-group comparison(s).");
    x.data_quality_summary = QStringLiteral("Poor-quality question events=") + QString::number(poorQuestions)
        + QStringLiteral(" of ") + QString::number(questionCount)
        + QStringLiteral("; artifact-affected usable windows=") + QString::number(artifactQuestions)
        + QStringLiteral("; reconstructed alignments=") + QString::number(reconstructed)
        + QStringLiteral("; partial alignments=") + QString::number(partial) + QLatin1Char('.');
    x.procedural_quality_summary = governance.legalReviewRequired
        ? QStringLiteral("Workflow governance shows active legal/compliance review context; interpret "
                         "analytics within that procedural limitation.")
        : QStringLiteral("No separate legal-review governance blocker was active at analytics time.");
    // Inconclusive issues do not hold back a significant result: 1 significant and 3 inconclusive
    // issues still report one, with low confidence. The opposite finding is stricter and needs no
    // inconclusive issue at all. An exam without issues ends in the last branch.
    if (significantIssues >= 1 && significantIssues >= noSignificantIssues) {
        x.machine_interpretation = QStringLiteral(
            "Machine-assisted analytics show at least one issue with a significant response pattern. "
            "Examiner review remains required before any final finding.");
        x.confidence_level = significantIssues >= 2 ? QStringLiteral("moderate") : QStringLiteral("low");
    } else if (noSignificantIssues >= 1 && noSignificantIssues > significantIssues
               && inconclusiveIssues == 0) {
        x.machine_interpretation = QStringLiteral(
            "Machine-assisted analytics do not show a significant response pattern on the analyzed "
            "issue groupings. Examiner review remains required before any final finding.");
        x.confidence_level = QStringLiteral("moderate");
    } else {
        x.machine_interpretation = QStringLiteral(
            "Machine-assisted analytics remain inconclusive due to mixed question-level responses "
            "and/or quality limitations.");
        x.confidence_level = QStringLiteral("low");
    }
    QStringList limitations;
    if (!result.warnings.isEmpty())
        limitations << QStringLiteral("Some question events were reconstructed from protected-runtime "
                                      "logs rather than fully instrumented workflow timestamps.");
    if (governance.legalReviewRequired)
        limitations << QStringLiteral("Legal/compliance review remains active in the workflow path.");
    if (poorQuestions >= 1)
        limitations << QStringLiteral("Some analyzed question windows were affected by limited data "
                                      "quality or movement/artifact load.");
    if (reconstructed >= 1)
        limitations << QStringLiteral("Some event-to-signal alignments are reconstructed rather than "
                                      "directly time-instrumented.");
    x.limitations_text = joinWithSpaces(limitations);
    // Blockers and warnings each add the workflow count and the policy count, so the snapshot
    // shows totals and not their origin.
    x.governance_snapshot = QStringLiteral("State=") + governance.status
        + QStringLiteral("; active_blockers=")
        + QString::number(governance.activeBlockerCount + governance.policyBlockCount)
        + QStringLiteral("; active_warnings=")
        + QString::number(governance.activeWarningCount + governance.policyWarningCount)
        + QStringLiteral("; overrides=") + QString::number(governance.overrideCount)
        + QStringLiteral("; legal_review_required=")
        + (governance.legalReviewRequired ? QStringLiteral("yes") : QStringLiteral("no"));
    // Built last because it needs the final counts, and because the manifest takes in the events
    // together with the signal features appended in the event loop.
    x.analytics_json = compactJsonText(QJsonObject{
        {QStringLiteral("question_event_count"), result.events.size()},
        {QStringLiteral("question_analytics_count"), questionCount},
        {QStringLiteral("issue_analytics_count"), result.issueAnalytics.size()},
        {QStringLiteral("repeat_group_count"), result.repeatGroups.size()},
        {QStringLiteral("strong_repeat_group_count"), strongGroups},
        {QStringLiteral("significant_issues"), significantIssues},
        {QStringLiteral("no_significant_issues"), noSignificantIssues},
        {QStringLiteral("inconclusive_issues"), inconclusiveIssues},
        {QStringLiteral("poor_quality_question_count"), poorQuestions},
        {QStringLiteral("artifact_affected_question_count"), artifactQuestions},
        {QStringLiteral("reconstructed_event_count"), reconstructed},
        {QStringLiteral("partial_event_count"), partial},
        {QStringLiteral("legal_review_required"), governance.legalReviewRequired},
        {QStringLiteral("input_manifest"),
         buildAnalysisRunManifest(decodedInputManifest, exam.exam_id, exam.legacy_session_id,
                                  QStringLiteral("machine"), result.events, result.signalFeatures,
                                  QString())}});
    result.ok = true;
    result.message = QStringLiteral("Post-exam analytics were generated.");
}
