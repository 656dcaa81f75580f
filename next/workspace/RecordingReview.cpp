/*
 * Checks an imported analysis for display, keeps the arithmetic of the visible time window, and
 * writes the figures of one presentation as text. readRecordingReview does the checking;
 * recordingMeasuresText does none and reads missing members as empty or zero, so it belongs after
 * a successful read. The zoom and pan methods go through setView, which clamps against the
 * window's own duration, so that field must hold the recording's length before they are called.
 */
#include "next/workspace/RecordingReview.h"

#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/workspace/AnalysisDisplay.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace KestrilonNext {

namespace {

constexpr int maximumChannelsRecordingReview = 32;
constexpr int maximumPresentations = 1000;
// In seconds, and used twice: as the narrowest window and as the floor of a recording's duration.
// A duration read here is thus never below the minimum width that setView asks for.
constexpr double minimumWidth = 0.001;

[[noreturn]] void unsupported()
{
    throw Error(QStringLiteral("Unsupported recording review contract"));
}

}

// Positions matter: readRecordingReview compares the times by index 0 to 5, so reordering the keys
// would change which phases must last.
const QStringList &presentationPhaseKeys()
{
    static const QStringList keys{QStringLiteral("baseline_start"), QStringLiteral("question_onset"),
                                  QStringLiteral("question_offset"), QStringLiteral("answer_onset"),
                                  QStringLiteral("answer_offset"), QStringLiteral("recovery_end")};
    return keys;
}

// The result is built in a local and returned only after the last check, so a caller never
// receives a partly read recording.
RecordingReviewData readRecordingReview(const QJsonObject &analysis)
{
    RecordingReviewData data;
    const QJsonObject recording = analysis.value(QStringLiteral("source_recording")).toObject();
    const QJsonValue recordingId = recording.value(QStringLiteral("recording_id"));
    const QString sourceKind = recording.value(QStringLiteral("source_kind")).toString();
    const QJsonValue channelsValue = recording.value(QStringLiteral("channels"));
    const QJsonValue presentationsValue = recording.value(QStringLiteral("presentations"));
    // Comparing the two recording ids ties the analysis to the recording it carries. The array
    // bounds are inclusive: 32 channels pass and 33 do not, and an empty or absent array is
    // refused as well.
    if (analysis.value(QStringLiteral("engine")).toString() != QLatin1String("descriptive-signals-1")
        || recording.value(QStringLiteral("format")).toString() != QLatin1String("kestrilon-next-recording-1")
        || recording.value(QStringLiteral("time_basis")).toString() != QLatin1String("seconds_from_recording_start")
        || !recordingId.isString() || recordingId.toString().isEmpty()
        || analysis.value(QStringLiteral("recording_id")) != recordingId
        || (sourceKind != QLatin1String("synthetic") && sourceKind != QLatin1String("recorded_declared"))
        || !channelsValue.isArray() || channelsValue.toArray().isEmpty()
        || channelsValue.toArray().size() > maximumChannelsRecordingReview || !presentationsValue.isArray()
        || presentationsValue.toArray().isEmpty() || presentationsValue.toArray().size() > maximumPresentations)
        unsupported();

    // Grows to the latest channel end or recovery_end found. Samples ending at 118.5 and a last
    // recovery_end of 120 give 120, so both the plots and the phases fit.
    double duration = minimumWidth;
    qint64 total = 0;
    QSet<QString> names;
    for (const QJsonValue &value : channelsValue.toArray()) {
        ChartChannel channel = ChartChannel::fromJson(value.toObject());
        if (names.contains(channel.name))
            throw Error(QStringLiteral("Duplicate chart channel"));
        names.insert(channel.name);
        // The sample limit applies to all channels together, and the channel that exceeds it is
        // refused before it is stored.
        total += static_cast<qint64>(channel.samples.size());
        if (total > ChartChannel::maximumSamples)
            throw Error(QStringLiteral("Total chart sample limit exceeded"));
        // Taking the last sample as the channel's end relies on samples being in time order.
        if (!channel.samples.empty())
            duration = std::max(duration, channel.samples.back().t);
        data.channels.push_back(std::move(channel));
    }

    const QStringList &keys = presentationPhaseKeys();
    for (const QJsonValue &value : presentationsValue.toArray()) {
        const QJsonObject presentation = value.toObject();
        double times[6];
        double previous = 0;
        for (int i = 0; i < 6; ++i) {
            const QJsonValue time = presentation.value(keys.at(i));
            const double t = time.toDouble();
            if (!time.isDouble() || !std::isfinite(t) || t < 0 || t > 1e9 || (i > 0 && t < previous))
                throw Error(QStringLiteral("Invalid presentation time for chart"));
            times[i] = t;
            previous = t;
        }
        // Waiting for the answer may be empty; every other phase must last.
        if (!(times[0] < times[1]) || !(times[1] < times[2]) || !(times[3] < times[4]) || !(times[4] < times[5]))
            throw Error(QStringLiteral("Invalid presentation duration for chart"));
        duration = std::max(duration, times[5]);
    }
    data.recording = recording;
    data.presentations = presentationsValue.toArray();
    data.duration = duration;
    return data;
}

bool RecordingWindow::setView(double newStart, double newEnd)
{
    // The finite tests are needed because a comparison with NaN is false and would let it through.
    if (!std::isfinite(newStart) || !std::isfinite(newEnd) || newStart >= newEnd)
        return false;
    // The width is settled first and the start then moves back to make room for it. With duration
    // 60, a request for 50..80 keeps its width of 30 and becomes 30..60.
    const double width = std::min(std::max(newEnd - newStart, minimumWidth), duration);
    double first = std::min(newStart, std::max(duration - width, 0.0));
    first = std::max(first, 0.0);
    start = first;
    end = first + width;
    return true;
}

// Halves the width around the middle, so 20..40 becomes 25..35; setView enforces the minimum
// width.
void RecordingWindow::zoomIn()
{
    const double middle = (start + end) / 2;
    const double width = end - start;
    setView(middle - width / 4, middle + width / 4);
}

// Doubles the width around the middle. Near an edge setView shifts the result: with duration 60,
// 0..20 asks for -10..30 and gets 0..40.
void RecordingWindow::zoomOut()
{
    const double middle = (start + end) / 2;
    const double width = end - start;
    setView(middle - width, middle + width);
}

// Moves by a third of the width, so two thirds of the old view stay visible. At the edge the width
// is kept: 6..36 asks for -4..26 and becomes 0..30.
void RecordingWindow::panLeft()
{
    const double width = end - start;
    setView(start - width / 3, end - width / 3);
}

// The mirror of panLeft: with duration 60, 25..55 asks for 35..65 and stops at 30..60.
void RecordingWindow::panRight()
{
    const double width = end - start;
    setView(start + width / 3, end + width / 3);
}

bool RecordingWindow::placeCursor(double seconds)
{
    // A refusal leaves both the cursor and the window as they were.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > duration)
        return false;
    cursor = seconds;
    if (seconds < start || seconds > end) {
        // With duration 60 and a window of 0..20, a cursor at 40 gives 30..50. From 40..60, a
        // cursor at 5 gives 0..20, since the start cannot go below 0.
        const double width = end - start;
        start = std::max(seconds - width / 2, 0.0);
        end = std::min(start + width, duration);
    }
    return true;
}

QString recordingMeasuresText(const QJsonObject &analysis, const QJsonObject &presentation)
{
    const QString presentationId = presentation.value(QStringLiteral("presentation_id")).toString();
    QString text = interfaceTextArgs("Selected presentation: %1 | timing source: %2\nExact imported times (seconds): ",
                                     {presentationId, presentation.value(QStringLiteral("timing_source")).toString()});
    for (const QString &key : presentationPhaseKeys())
        text += key + QLatin1Char('=') + QString::number(presentation.value(key).toDouble(), 'g', 12)
                + QStringLiteral("; ");
    // Each name is both a JSON key of a measure and the text handed to interfaceText, so it must
    // match the stored key exactly.
    static const char *const windows[] = {"baseline", "question", "waiting_for_answer", "answer", "recovery"};
    // The measures are in the analysis's own list, not in the presentation passed in;
    // presentation_id links the two. Without a match no measure lines are added.
    for (const QJsonValue &value : analysis.value(QStringLiteral("presentations")).toArray()) {
        const QJsonObject measured = value.toObject();
        if (measured.value(QStringLiteral("presentation_id")).toString() != presentationId)
            continue;
        for (const QJsonValue &measureValue : measured.value(QStringLiteral("measures")).toArray()) {
            const QJsonObject measure = measureValue.toObject();
            const QJsonObject baseline = measure.value(QStringLiteral("baseline")).toObject();
            text += QLatin1Char('\n') + measure.value(QStringLiteral("channel")).toString() + QStringLiteral(" [")
                    + measure.value(QStringLiteral("unit")).toString() + QLatin1Char(']');
            for (const char *window : windows) {
                const QJsonObject part = measure.value(QLatin1String(window)).toObject();
                text += QStringLiteral(" | ") + interfaceText(window) + QStringLiteral(": ")
                        + trInterfaceText(part.value(QStringLiteral("status")).toString());
                if (part.contains(QStringLiteral("median_change_from_baseline"))) {
                    // The reference is the larger magnitude of the two medians: 5.2 against a
                    // baseline of 5.0 passes 5.2. A missing median counts as 0.
                    const double reference = std::max(
                        std::fabs(part.value(QStringLiteral("median")).toDouble()),
                        std::fabs(baseline.value(QStringLiteral("median")).toDouble()));
                    text += QStringLiteral("; delta=")
                            + analysisChangeText(part.value(QStringLiteral("median_change_from_baseline")).toDouble(),
                                                 reference);
                }
            }
        }
    }
    text += interfaceText("\nDescriptive changes only. No truth/deception recommendation.");
    return text;
}

}
