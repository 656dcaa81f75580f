/*
 * Recomputes an exam's analytics from its recorded chart rows and heart rates, using the
 * reviewer's corrected windows and leaving out the excluded intervals. analyseReviewedEvents works
 * upwards: it measures each question event, compares repeated askings, rolls the events up by
 * issue and finally writes the exam's record. Each stage reads what the one before left in the
 * shared result, so their order matters. The channel helpers share one walk over the packets, and
 * buildReviewWindowInputs separately condenses the reviewer's inputs into a digest.
 */
#include "workflow/service/ReviewedAnalytics.h"

#include "next/store/analysis/AnalysisRunDigests.h"
#include "workflow/service/AnalysisRunManifest.h"
#include "workflow/service/MachineAnalytics.h"

#include <QDataStream>
#include <QHash>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// A selector without a case of its own, ReviewedPressure among them, reads the pressure channel.
int wordOf(int selector)
{
    switch (selector) {
    case ReviewedResp: return MachineAnalytics::Resp;
    case ReviewedResp2: return MachineAnalytics::Resp2;
    case ReviewedGsr: return MachineAnalytics::Gsr;
    case ReviewedBvp: return MachineAnalytics::Bvp;
    default: return MachineAnalytics::Pressure;
    }
}

// Both ends of an exclusion are left out: 10 to 12 drops the three packets 10, 11 and 12. The
// record's event is not looked at here, so callers pass only the exclusions that apply to the
// event being measured.
bool isExcluded(qint64 p, const QVector<AnalyticsSegmentExclusionRecord> &exclusions)
{
    for (const AnalyticsSegmentExclusionRecord &x : exclusions)
        if (x.exclusion_start <= p && p <= x.exclusion_end)
            return true;
    return false;
}

// Hands each packet of a window that is not excluded to `visit`, in recorded order. A packet's
// number is its position in `raw`, and the window's end is not part of it: 100 to 150 visits 100
// up to 149. A window reaching outside the recording is cut to it, and one that is empty or
// reversed visits nothing.
template <typename Visit>
void visitExcluding(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end,
                    int selector, const QVector<AnalyticsSegmentExclusionRecord> &exclusions,
                    Visit visit)
{
    const int word = wordOf(selector);
    const int to = std::min(end, raw.size());
    for (int p = std::max(start, 0); p < to; ++p)
        if (!isExcluded(p, exclusions))
            visit(double(MachineAnalytics::channelValue(raw.at(p), word)));
}

// What the event pass keeps beside the records, at the event's own position in result.events; the
// repeat groups average the composites from here.
struct ReviewedEventWork
{
    double composite = 0;
    bool corrected = false;
    bool excluded = false;
};

}

// The SHA-256 digest, as hex text, of the corrections, exclusions and alignment segments. It
// follows the order of the lists, so the same records in another order give another digest.
// Adding, dropping or reordering a field changes the digest of unchanged inputs, which would no
// longer match one computed before.
QString buildReviewWindowInputs(const QVector<AnalyticsWindowCorrectionRecord> &corrections,
                                const QVector<AnalyticsSegmentExclusionRecord> &exclusions,
                                const QVector<ExamAlignmentSegmentRecord> &segments)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version and byte order are pinned so that the same records give the same bytes
    // under a newer Qt and on any machine.
    out.setVersion(QDataStream::Qt_5_12);
    out.setByteOrder(QDataStream::BigEndian);
    out << QStringLiteral("native-review-window-inputs-1");
    // Each list is preceded by its length, so that records cannot move from one list to the next
    // and still give the same bytes.
    out << qint64(corrections.size());
    for (const AnalyticsWindowCorrectionRecord &c : corrections)
        out << qint32(c.event_id) << qint32(c.chart_id) << qint32(c.reviewed_baseline_start)
            << qint32(c.reviewed_baseline_end) << qint32(c.reviewed_response_start)
            << qint32(c.reviewed_response_end) << qint32(c.reviewed_recovery_start)
            << qint32(c.reviewed_recovery_end);
    out << qint64(exclusions.size());
    for (const AnalyticsSegmentExclusionRecord &x : exclusions) {
        out << qint32(x.event_id) << qint32(x.chart_id) << qint32(x.exclusion_start)
            << qint32(x.exclusion_end);
        // The stream writes a string with its length in front, and a null string differently from
        // an empty one, so those two give different digests.
        out << x.exclusion_type;
    }
    out << qint64(segments.size());
    for (const ExamAlignmentSegmentRecord &s : segments) {
        out << qint32(s.event_id) << qint32(s.chart_id) << qint32(s.sequence_no)
            << qint32(s.start_package_no) << qint32(s.end_package_no);
        out << s.segment_type;
    }
    return sha256HexOfBytes(bytes);
}

// The average of the packets left in the window. It is 0 when none is left, which a caller cannot
// tell from a true average of 0; countUsablePackets tells how many there were.
double meanChannelExcluding(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end,
                            int selector, const QVector<AnalyticsSegmentExclusionRecord> &exclusions)
{
    double sum = 0;
    qint64 count = 0;
    visitExcluding(raw, start, end, selector, exclusions, [&](double v) { sum += v; ++count; });
    return count ? sum / double(count) : 0;
}

double minChannelExcluding(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end,
                           int selector, const QVector<AnalyticsSegmentExclusionRecord> &exclusions)
{
    double best = 0;
    // The first packet is taken whatever its value. For 120, 95, 110 the answer is 95; compared
    // with the starting 0 alone it would stay 0.
    bool first = true;
    visitExcluding(raw, start, end, selector, exclusions, [&](double v) {
        if (first || v < best)
            best = v;
        first = false;
    });
    return best;
}

double maxChannelExcluding(const QVector<ClassicDatabase::ChartRow> &raw, int start, int end,
                           int selector, const QVector<AnalyticsSegmentExclusionRecord> &exclusions)
{
    double best = 0;
    // Needed for channels that run below zero: for -9, -5 the answer is -5, where the starting 0
    // would otherwise win.
    bool first = true;
    visitExcluding(raw, start, end, selector, exclusions, [&](double v) {
        if (first || v > best)
            best = v;
        first = false;
    });
    return best;
}

// Averages the heart rows whose time lies in the window, in whatever order they come. Unlike the
// channel helpers it includes the window's end: 100 to 150 takes a row at 150, while the channel
// average stops at 149. Without a matching row the answer is 0.
double meanHeartRateExcluding(const QVector<PulseRecord> &heart, int start, int end,
                              const QVector<AnalyticsSegmentExclusionRecord> &exclusions)
{
    if (end < start)
        return 0;
    double sum = 0;
    qint64 count = 0;
    for (const PulseRecord &row : heart) {
        if (row.time < start || row.time > end || isExcluded(row.time, exclusions))
            continue;
        // The raw rate is preferred, and a raw rate of 0 counts as not given.
        sum += row.hrRaw != 0 ? row.hrRaw : row.hr;
        ++count;
    }
    return count ? sum / double(count) : 0;
}

// Counts just the packets visitExcluding would visit, so the two must keep the same range rules. A
// window 0 to 50 over 40 recorded packets with 5 to 9 excluded gives 40 - 5 = 35.
int countUsablePackets(int start, int end, int recordedPackets,
                       const QVector<AnalyticsSegmentExclusionRecord> &exclusions)
{
    int count = 0;
    const int to = std::min(end, recordedPackets);
    for (int p = std::max(start, 0); p < to; ++p)
        if (!isExcluded(p, exclusions))
            ++count;
    return count;
}

// The first segment of that event and type wins. Without one the window is 0 to 0, which holds no
// channel packets, so an event lacking its response window ends up with poor data quality unless a
// correction supplies one.
void findAlignmentWindow(const QVector<ExamAlignmentSegmentRecord> &segments, int eventId,
                         const QString &segmentType, int &start, int &end)
{
    start = 0;
    end = 0;
    for (const ExamAlignmentSegmentRecord &s : segments)
        if (s.event_id == eventId && s.segment_type == segmentType) {
            start = s.start_package_no;
            end = s.end_package_no;
            return;
        }
}

// Reads result.events and appends to the other lists, while the exam's record is replaced.
// questionAnalytics must be empty on entry: the later stages find an event's record by the event's
// position in result.events, which holds only when both lists start together.
void analyseReviewedEvents(AnalyticsComputation &result, const ExamRecord &exam,
                           const QVector<ExamAlignmentSegmentRecord> &segments,
                           const QVector<AnalyticsWindowCorrectionRecord> &corrections,
                           const QVector<AnalyticsSegmentExclusionRecord> &exclusions,
                           const QVector<ClassicDatabase::ChartRow> &raw,
                           const QVector<PulseRecord> &heart,
                           const QJsonObject &decodedInputManifest,
                           const QString &machineSummaryText)
{
    QVector<ReviewedEventWork> work;
    // Both maps are ordered, so groups and issues come out by key and the same inputs give their
    // records in the same order. The members are positions in result.events, not event ids.
    std::map<int, QVector<int>> byIssue;
    QMap<QString, QVector<int>> byGroup;
    int correctedEvents = 0;
    int excludedEvents = 0;

    for (int i = 0; i < result.events.size(); ++i) {
        const ExamQuestionEventRecord &event = result.events.at(i);
        int bs, be, rs, re, cs, ce;
        findAlignmentWindow(segments, event.event_id, QStringLiteral("baseline_window"), bs, be);
        findAlignmentWindow(segments, event.event_id, QStringLiteral("response_window"), rs, re);
        findAlignmentWindow(segments, event.event_id, QStringLiteral("recovery_window"), cs, ce);
        bool corrected = false;
        // A correction replaces all six bounds together, even those equal to the aligned ones, and
        // the first one for the event wins. The recovery bounds enter no measurement below; they
        // are only recorded in feature_json.
        for (const AnalyticsWindowCorrectionRecord &c : corrections)
            if (c.event_id == event.event_id) {
                bs = c.reviewed_baseline_start;
                be = c.reviewed_baseline_end;
                rs = c.reviewed_response_start;
                re = c.reviewed_response_end;
                cs = c.reviewed_recovery_start;
                ce = c.reviewed_recovery_end;
                corrected = true;
                break;
            }
        // The helpers do not check whose exclusion they are given, so another event's interval
        // would cut this one's packets if it were not filtered out here.
        QVector<AnalyticsSegmentExclusionRecord> own;
        for (const AnalyticsSegmentExclusionRecord &x : exclusions)
            if (x.event_id == event.event_id)
                own.append(x);
        const bool excluded = !own.isEmpty();
        correctedEvents += corrected ? 1 : 0;
        excludedEvents += excluded ? 1 : 0;

        const double respBaseline = meanChannelExcluding(raw, bs, be, ReviewedResp, own);
        // How far breathing falls below its baseline average at its lowest point, summed over both
        // respiration channels. Each is held at 0 by itself, so a rise in one cannot cancel a fall
        // in the other: 100 down to 70 gives 30, 80 with a lowest value of 90 gives 0, together
        // 30.
        const double suppression =
            std::max(respBaseline - minChannelExcluding(raw, rs, re, ReviewedResp, own), 0.0)
            + std::max(meanChannelExcluding(raw, bs, be, ReviewedResp2, own)
                           - minChannelExcluding(raw, rs, re, ReviewedResp2, own),
                       0.0);
        const double gsrBaseline = meanChannelExcluding(raw, bs, be, ReviewedGsr, own);
        const double gsrPeak = maxChannelExcluding(raw, rs, re, ReviewedGsr, own);
        // Only a rise above the baseline counts; a peak below it gives 0.
        const double gsrDelta = std::max(gsrPeak - gsrBaseline, 0.0);
        const double baselineHr = meanHeartRateExcluding(heart, bs, be, own);
        const double responseHr = meanHeartRateExcluding(heart, rs, re, own);
        // Here a change in either direction counts: a heart rate going from 70 to 64 adds 6, and
        // so does one going from 70 to 76. The shift of the average BVP value is added on top.
        const double cardioDelta = std::abs(responseHr - baselineHr)
            + std::abs(meanChannelExcluding(raw, rs, re, ReviewedBvp, own)
                       - meanChannelExcluding(raw, bs, be, ReviewedBvp, own));
        const double movementDelta =
            std::max(maxChannelExcluding(raw, rs, re, ReviewedPressure, own)
                         - meanChannelExcluding(raw, bs, be, ReviewedPressure, own),
                     0.0);
        const int usableResponse = countUsablePackets(rs, re, raw.size(), own);
        const int usableBaseline = countUsablePackets(bs, be, raw.size(), own);
        // Only the response window decides; the baseline's count is merely reported. A response
        // window of 12 packets with 3 of them excluded leaves 9, so the event is poor.
        const bool poor = usableResponse < 10;
        // Movement counts against the reaction, so the score can fall below 0. A GSR delta of 40,
        // suppression 30, cardio delta 25 and movement delta 50 give 2 + 1 + 1 - 0.2 = 3.8. A poor
        // event scores 0 whatever was measured.
        const double composite = poor ? 0.0
                                      : gsrDelta / 20.0 + suppression / 30.0 + cardioDelta / 25.0
                - movementDelta / 250.0;

        QuestionSignalFeatureRecord f;
        f.exam_id = exam.exam_id;
        f.event_id = event.event_id;
        f.question_id = event.question_id;
        f.issue_id = event.issue_id;
        f.feature_version = QStringLiteral("reviewed_v1");
        f.respiration_summary = QStringLiteral("Reviewed respiration suppression=")
            + formatFixed(suppression, 1) + QStringLiteral(", baseline=") + formatFixed(respBaseline, 1);
        f.cardio_summary = QStringLiteral("Reviewed cardio delta=") + formatFixed(cardioDelta, 1)
            + QStringLiteral(", baseline HR=") + formatFixed(baselineHr, 1)
            + QStringLiteral(", response HR=") + formatFixed(responseHr, 1);
        f.electrodermal_summary = QStringLiteral("Reviewed GSR delta=") + formatFixed(gsrDelta, 1)
            + QStringLiteral(", baseline=") + formatFixed(gsrBaseline, 1)
            + QStringLiteral(", peak=") + formatFixed(gsrPeak, 1);
        f.movement_summary = QStringLiteral("Reviewed movement delta=") + formatFixed(movementDelta, 1)
            + QStringLiteral(", excluded intervals=") + QString::number(own.size());
        f.baseline_summary = QStringLiteral("Reviewed baseline packets=")
            + QString::number(usableBaseline) + QStringLiteral(", response packets=")
            + QString::number(usableResponse);
        // Too few packets outranks exclusions: a poor event with excluded intervals gets the first
        // text.
        f.data_quality_summary = poor ? QStringLiteral("Reviewed window has too few usable packets.")
            : excluded ? QStringLiteral("Reviewed response window includes excluded subsegments.")
                       : QStringLiteral("Reviewed window remained usable after correction.");
        // Holds the bounds actually used, after any correction, so that the measurements can be
        // traced to their windows.
        f.feature_json = compactJsonText(QJsonObject{
            {QStringLiteral("reviewed_baseline_start"), bs},
            {QStringLiteral("reviewed_baseline_end"), be},
            {QStringLiteral("reviewed_response_start"), rs},
            {QStringLiteral("reviewed_response_end"), re},
            {QStringLiteral("reviewed_recovery_start"), cs},
            {QStringLiteral("reviewed_recovery_end"), ce},
            {QStringLiteral("excluded_interval_count"), own.size()},
            {QStringLiteral("usable_response_packets"), usableResponse},
            {QStringLiteral("composite_score"), composite}});
        result.signalFeatures.append(f);

        QuestionAnalyticsRecord q;
        q.exam_id = exam.exam_id;
        q.event_id = event.event_id;
        q.question_id = event.question_id;
        q.issue_id = event.issue_id;
        // A poor event gets fixed states and its composite of 0 is not interpreted, so missing
        // data is not reported as an absent reaction.
        if (poor) {
            q.quality_state = QStringLiteral("poor_data_quality");
            q.reaction_strength = QStringLiteral("not_assessable");
            q.interpretation_state = QStringLiteral("poor_data_quality");
            q.confidence_level = QStringLiteral("low");
        } else {
            q.quality_state = excluded ? QStringLiteral("partially_contaminated")
                                       : QStringLiteral("fully_usable");
            q.reaction_strength = reactionStrengthOf(composite);
            q.interpretation_state = interpretationStateOf(composite);
            q.confidence_level = excluded ? QStringLiteral("low_to_moderate")
                                          : QStringLiteral("moderate");
        }
        q.explanation_text = QStringLiteral("Reviewed analytics reran from reviewer-corrected "
                                            "baseline/response/recovery windows and any saved "
                                            "segment exclusions.");
        q.limitations_text = excluded
            ? QStringLiteral("Reviewed rerun excludes one or more reviewer-marked subsegments, which "
                             "limits direct comparability to the raw machine pass.")
            : QStringLiteral("Reviewed rerun used corrected windows without additional excluded "
                             "subsegments.");
        q.analytics_json = compactJsonText(QJsonObject{
            {QStringLiteral("reviewed"), true},
            {QStringLiteral("reviewed_window_applied"), true},
            {QStringLiteral("excluded_interval_count"), own.size()},
            {QStringLiteral("composite_score"), composite}});
        result.questionAnalytics.append(q);

        work.append(ReviewedEventWork{composite, corrected, excluded});
        // An event without an issue takes no part in the issue records, but still joins its repeat
        // group below and counts in the exam's totals.
        if (event.issue_id > 0)
            byIssue[event.issue_id].append(i);
        byGroup[repeatGroupKey(event)].append(i);
    }

    // Measures how far repeated askings agree. This must run before the issue stage, which
    // averages the scores set here.
    for (auto it = byGroup.cbegin(); it != byGroup.cend(); ++it) {
        const QVector<int> &members = it.value();
        QHash<QString, int> counts;
        int largest = 0;
        double compositeSum = 0;
        for (int p : members) {
            // Keeps the size of the commonest interpretation as it counts: two askings of one
            // state and one of another give 2 out of 3. A poor event's state counts like the
            // others.
            largest = std::max(largest, ++counts[result.questionAnalytics[p].interpretation_state]);
            compositeSum += work[p].composite;
        }
        double score = 0;
        QString state;
        // Fills `score` and `state` from the group's size and its largest agreeing share.
        repeatConsistency(members.size(), largest, score, state);
        for (int p : members)
            result.questionAnalytics[p].consistency_score = score;
        // The group takes its question and issue from its earliest member in event order.
        const QuestionAnalyticsRecord &first = result.questionAnalytics[members.first()];
        RepeatGroupAnalyticsRecord g;
        g.exam_id = exam.exam_id;
        g.question_id = first.question_id;
        g.issue_id = first.issue_id;
        g.canonical_key = it.key();
        g.repeat_count = members.size();
        g.consistency_state = state;
        g.consistency_score = score;
        g.summary_text = QStringLiteral("Reviewed repeat consistency=") + formatFixed(score * 100.0, 0)
            + QStringLiteral("% across ") + QString::number(members.size())
            + QStringLiteral(" askings.");
        // The mean includes the 0 of poor events: composites 3.0 and 0 are given as 1.5. A group
        // exists only once a member was added, so the divisor is at least 1.
        g.summary_json = compactJsonText(QJsonObject{
            {QStringLiteral("reviewed"), true},
            {QStringLiteral("mean_composite_score"), compositeSum / double(members.size())},
            {QStringLiteral("repeat_count"), members.size()}});
        result.repeatGroups.append(g);
    }

    int significantIssues = 0, noSignificantIssues = 0, otherIssues = 0;
    for (const auto &entry : byIssue) {
        // `s` counts significant askings, `z` those without a significant pattern, `p` the poor
        // ones and `o` the rest; the four add up to `n`.
        int s = 0, z = 0, p = 0, o = 0;
        double consistencySum = 0;
        for (int i : entry.second) {
            const QString &state = result.questionAnalytics[i].interpretation_state;
            if (state == QLatin1String("significant_response_pattern"))
                ++s;
            else if (state == QLatin1String("no_significant_response_pattern"))
                ++z;
            else if (state == QLatin1String("poor_data_quality"))
                ++p;
            else
                ++o;
            consistencySum += result.questionAnalytics[i].consistency_score;
        }
        const int n = entry.second.size();
        IssueAnalyticsRecord r;
        r.exam_id = exam.exam_id;
        r.issue_id = entry.first;
        // The issue is poor only when all its askings are. Otherwise significant askings must
        // outnumber the non-significant ones, and a tie is inconclusive, including 0 to 0. A
        // majority without a pattern also needs `o` to be 0: z = 2, o = 1 is inconclusive, while z
        // = 2, p = 1 still reads as no significant pattern.
        if (p == n)
            r.interpretation_state = QStringLiteral("poor_data_quality");
        else if (s > z)
            r.interpretation_state = QStringLiteral("significant_response_pattern");
        else if (s == z)
            r.interpretation_state = QStringLiteral("inconclusive");
        else
            r.interpretation_state = o == 0 ? QStringLiteral("no_significant_response_pattern")
                                            : QStringLiteral("inconclusive");
        // A single poor asking lowers the confidence, even when it did not change the
        // interpretation.
        r.confidence_level = p > 0 ? QStringLiteral("low") : QStringLiteral("moderate");
        r.reaction_pattern_summary = QStringLiteral("Reviewed issue aggregation across ")
            + QString::number(n) + QStringLiteral(" analyzed askings.");
        // The plain average over the issue's askings, as a percentage: scores 1.0 and 0.5 show as
        // 75%.
        r.consistency_summary = QStringLiteral("Reviewed repeat consistency=")
            + formatFixed(consistencySum / double(n) * 100.0, 0) + QLatin1Char('%');
        r.explanation_text = QStringLiteral(
            "Reviewed issue aggregation uses reviewer-corrected windows and saved exclusions.");
        if (p > 0)
            r.limitations_text =
                QStringLiteral("Some reviewed question windows remained poor-quality after correction.");
        result.issueAnalytics.append(r);
        if (r.interpretation_state == QLatin1String("significant_response_pattern"))
            ++significantIssues;
        else if (r.interpretation_state == QLatin1String("no_significant_response_pattern"))
            ++noSignificantIssues;
        else
            ++otherIssues;
    }

    ExamAnalyticsRecord &x = result.examAnalytics;
    // Starts from a blank record, so that no field left from an earlier computation survives in
    // one not set below.
    x = ExamAnalyticsRecord();
    x.exam_id = exam.exam_id;
    x.analytics_status = QStringLiteral("reviewed");
    x.physiological_summary = QStringLiteral("Reviewed rerun analyzed ")
        + QString::number(result.questionAnalytics.size())
        + QStringLiteral(" question event(s) using corrected windows and exclusions.");
    x.data_quality_summary = QStringLiteral("Reviewed corrections applied to ")
        + QString::number(correctedEvents) + QStringLiteral(" event(s); exclusions applied to ")
        + QString::number(excludedEvents) + QStringLiteral(" event(s).");
    x.procedural_quality_summary = QStringLiteral(
        "Reviewed analytics preserve the original machine pass and layer reviewer corrections on top.");
    // One significant issue is enough for the first text, whatever the others say. The second
    // needs every issue to be without a significant pattern, so a single inconclusive or poor
    // issue leads to the last one, as does an exam whose events carry no issue.
    if (significantIssues > 0)
        x.machine_interpretation = QStringLiteral(
            "Reviewed analytics show at least one issue with a significant response pattern after "
            "reviewer-corrected windowing.");
    else if (noSignificantIssues > 0 && otherIssues == 0)
        x.machine_interpretation = QStringLiteral(
            "Reviewed analytics do not show a significant response pattern after reviewer-corrected "
            "windowing.");
    else
        x.machine_interpretation = QStringLiteral(
            "Reviewed analytics remain inconclusive after applying corrected windows and exclusions.");
    // Depends on exclusions alone: corrected windows, or poor events without exclusions, leave it
    // at moderate.
    x.confidence_level = excludedEvents > 0 ? QStringLiteral("low_to_moderate")
                                            : QStringLiteral("moderate");
    x.limitations_text = QStringLiteral(
        "Reviewed analytics are a secondary pass derived from saved window corrections and "
        "exclusions; the original machine pass remains preserved.");
    x.governance_snapshot =
        QStringLiteral("Reviewed recalculation layered on immutable machine analytics baseline.");
    // Comes last because the counts and the input manifest are taken from the finished lists; the
    // manifest is built from the signal features made above, not from those of the machine pass.
    x.analytics_json = compactJsonText(QJsonObject{
        {QStringLiteral("corrected_event_count"), correctedEvents},
        {QStringLiteral("excluded_event_count"), excludedEvents},
        {QStringLiteral("question_analytics_count"), result.questionAnalytics.size()},
        {QStringLiteral("repeat_group_count"), result.repeatGroups.size()},
        {QStringLiteral("issue_analytics_count"), result.issueAnalytics.size()},
        {QStringLiteral("input_manifest"),
         buildAnalysisRunManifest(decodedInputManifest, exam.exam_id, exam.legacy_session_id,
                                  QStringLiteral("reviewed"), result.events, result.signalFeatures,
                                  machineSummaryText)}});
}
