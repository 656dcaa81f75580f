/*
 * Turns a reviewed recording into a JSON report with the samples and region statistics of the
 * chosen channels in each reviewed window. The builder checks its inputs and size limits first,
 * then goes through the same in-memory copy twice: once for the snapshot and context check, once
 * to collect frames into flat arrays indexed by window, channel and region. The second pass must
 * end with the expected digest before the arrays become statistics. A failed check leaves by
 * exception, so no partial report is returned.
 */
#include "next/review/RecordedReviewReport.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/RecordedPacketReader.h"
#include "next/review/RecordedReviewRecords.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QVector>

#include <cmath>
#include <limits>

namespace KestrilonNext {

namespace {

// The error code for a bad channel count spells out one to five, so the two have to change
// together.
constexpr int maximumChannels = 5;
constexpr int maximumWindows = 32;
constexpr qint64 maximumWindowSpan = 8192;
// Bounds the samples held per channel; the two window limits alone would admit 32 * 8192 = 262144
// frames.
constexpr qint64 maximumTotalSpan = 32000;

struct RegionAccumulator
{
    // Zero means that minimum and maximum hold no observation yet. The first value sets both, so
    // readings that start at 5 do not report a minimum of 0.
    qint32 count = 0;
    double sum = 0;
    double minimum = 0;
    double maximum = 0;
};

struct Window
{
    // Bounds read as ascending: 0 to 1 is before, 1 to 2 the question, 3 to 4 the answer, 4 to 5
    // after. The stretch from 2 to 3 is a gap that belongs to no region.
    qint64 frame[6] = {};
};

// Keeps a missing statistic apart from a real 0, which would pass for a measurement.
QJsonValue orNull(bool present, double value)
{
    return present ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

}

const QStringList &supportedReportChannels()
{
    static const QStringList channels = {
        QStringLiteral("BVP"),       QStringLiteral("GSR"),       QStringLiteral("BPHEG"),
        QStringLiteral("RESP1"),     QStringLiteral("RESP2"),     QStringLiteral("TEMP"),
        QStringLiteral("PRESSURE1"), QStringLiteral("PRESSURE2"), QStringLiteral("PRESSURE3"),
        QStringLiteral("CO2"),       QStringLiteral("MMHG"),      QStringLiteral("SPO2"),
    };
    return channels;
}

const QStringList &reportRegionKeys()
{
    // The position of a key is the region number used while accumulating, so reordering the list
    // would relabel the statistics.
    static const QStringList keys = {QStringLiteral("before"), QStringLiteral("question_region"),
                                     QStringLiteral("answer_region"), QStringLiteral("after")};
    return keys;
}

void requireOrThrow(bool condition, const char *code)
{
    if (!condition)
        throw Error(QString::fromLatin1(code));
}

void requireReportNotCancelled(const std::atomic<bool> *cancel)
{
    // A null flag means that the work cannot be cancelled.
    requireOrThrow(!(cancel && cancel->load()), "recorded_report_cancelled");
}

std::shared_ptr<const RecordedReviewReport>
buildRecordedReviewReport(const std::shared_ptr<const QByteArray> &copy, const QByteArray &expectedSha256,
                          const QJsonObject &review, const QJsonObject &binding, const QStringList &channels,
                          const std::atomic<bool> *cancel)
{
    requireReportNotCancelled(cancel);
    validateRecordedSourceReview(review);
    validateRecordedReviewExamBinding(binding);

    requireOrThrow(!channels.isEmpty() && channels.size() <= maximumChannels,
                   "recorded_report_choose_one_to_five_channels");
    // Duplicates are refused, not merged, so the channel position can serve as an array index and
    // no channel is listed twice.
    QSet<QString> seenChannels;
    for (const QString &channel : channels) {
        requireOrThrow(supportedReportChannels().contains(channel) && !seenChannels.contains(channel),
                       "recorded_report_channel_not_unique_or_supported");
        seenChannels.insert(channel);
    }

    const QJsonArray windowArray = review.value(QStringLiteral("windows")).toArray();
    requireOrThrow(windowArray.size() <= maximumWindows, "recorded_report_window_limit");
    QVector<Window> windows;
    qint64 total = 0;
    for (const QJsonValue &entry : windowArray) {
        const QJsonObject object = entry.toObject();
        Window window;
        for (int k = 0; k < 6; ++k)
            window.frame[k] = qint64(object.value(recordedReviewFrameKeys().at(k)).toDouble(0));
        // Both ends are included: bounds 100 and 240 give 141 frames.
        const qint64 span = window.frame[5] - window.frame[0] + 1;
        requireOrThrow(span <= maximumWindowSpan, "recorded_report_window_too_large");
        // Overlapping windows count in full, because each keeps its own samples.
        total += span;
        windows.append(window);
    }
    requireOrThrow(total <= maximumTotalSpan, "recorded_report_total_window_limit");

    const QJsonObject snapshot = buildRecordedSourceSnapshot(copy, expectedSha256, cancel);
    // Placed before the frame pass, so that a refusal here costs no decoding.
    requireRecordedReviewContext(review, snapshot, binding);

    auto report = std::make_shared<RecordedReviewReport>();
    report->sourceReview = review;
    report->chosenChannels = channels;
    const int channelCount = channels.size();
    QVector<QJsonArray> samples(windows.size() * channelCount);
    // Flat layout by window, then channel, then region. With 3 channels, window 2 and channel 1
    // use sample slot 2 * 3 + 1 = 7, and region 2 of that slot is accumulator 7 * 4 + 2 = 30.
    QVector<RegionAccumulator> regions(windows.size() * channelCount * 4);

    // Frames outside every window are only passed over (same checks and digest, no decoding).
    qint64 firstFrame = std::numeric_limits<qint64>::max();
    // With no windows the limits stay at the maximum and -1, which no index satisfies, so the pass
    // decodes nothing and still ends in the digest check.
    qint64 lastFrame = -1;
    for (const Window &window : windows) {
        firstFrame = std::min(firstFrame, window.frame[0]);
        lastFrame = std::max(lastFrame, window.frame[5]);
    }

    RecordedPacketReader reader;
    requireOrThrow(reader.openSnapshot(copy), "recorded_report_source_unavailable");
    // Continues past the last window to the end of the source, because the digest is compared
    // after the loop.
    for (;;) {
        requireReportNotCancelled(cancel);
        // Taken before the read, the count serves as the index of the coming frame: after 3 frames
        // the next one is index 3.
        const qint64 next = reader.framesRead();
        bool end = false;
        bool inWindow = false;
        if (next >= firstFrame && next <= lastFrame) {
            for (const Window &window : windows)
                inWindow = inWindow || (next >= window.frame[0] && next <= window.frame[5]);
        }
        if (!inWindow) {
            qint32 type = 0;
            requireOrThrow(reader.skipNext(&type, &end), "recorded_report_decode_failed");
            if (end)
                break;
            continue;
        }
        QJsonObject frame;
        requireOrThrow(reader.readNext(&frame, &end), "recorded_report_decode_failed");
        if (end)
            break;
        // From here the frame's own index decides on window and region; the reader's count only
        // chose between skipping and decoding.
        const qint64 f = qint64(frame.value(QStringLiteral("receipt_index")).toDouble(0));
        const QJsonObject fields = frame.value(QStringLiteral("fields")).toObject();
        // There is no early exit after a match, so a frame inside overlapping windows contributes
        // to each of them.
        for (int w = 0; w < windows.size(); ++w) {
            const qint64 *b = windows.at(w).frame;
            if (f < b[0] || f > b[5])
                continue;
            // For bounds 100, 120, 150, 160, 200, 240, frame 120 is in region 1, frames 150 to 159
            // fall in the gap, and 160 is in region 2. Frame 240 stays at -1: it is graphed but
            // not summarised. Equal neighbouring bounds give an empty region.
            int region = -1;
            if (f < b[1])
                region = 0;
            else if (f < b[2])
                region = 1;
            else if (f < b[3])
                region = -1;
            else if (f < b[4])
                region = 2;
            else if (f < b[5])
                region = 3;
            for (int c = 0; c < channelCount; ++c) {
                const QJsonValue v = fields.value(channels.at(c));
                const bool finite = v.isDouble() && std::isfinite(v.toDouble());
                // Appended before the region test, so that gap frames and missing values keep
                // their place on the frame axis.
                samples[w * channelCount + c].append(QJsonObject{
                    {QStringLiteral("frame"), double(f)},
                    {QStringLiteral("value"), finite ? v : QJsonValue(QJsonValue::Null)},
                });
                if (!finite || region < 0)
                    continue;
                const double value = v.toDouble();
                RegionAccumulator &a = regions[(w * channelCount + c) * 4 + region];
                if (a.count == 0) {
                    a.minimum = value;
                    a.maximum = value;
                } else {
                    a.minimum = std::min(a.minimum, value);
                    a.maximum = std::max(a.maximum, value);
                }
                a.count += 1;
                a.sum += value;
            }
        }
    }
    // An empty expected digest is refused on its own, so that two empty values cannot count as a
    // match.
    requireOrThrow(reader.digest() == expectedSha256 && !expectedSha256.isEmpty(),
                   "recorded_report_second_source_check_failed");
    reader.close();
    requireReportNotCancelled(cancel);

    const QJsonArray questions = review.value(QStringLiteral("binding")).toObject().value(QStringLiteral("questions")).toArray();
    QHash<QString, QJsonObject> questionById;
    // A repeated id counts once here, and in the hash its last question object replaces the
    // earlier ones.
    QSet<QString> distinctIds;
    for (const QJsonValue &entry : questions) {
        const QJsonObject question = entry.toObject();
        const QString id = question.value(QStringLiteral("id")).toString();
        questionById.insert(id, question);
        distinctIds.insert(id);
    }

    QJsonArray selected;
    for (int w = 0; w < windows.size(); ++w) {
        const QJsonObject window = windowArray.at(w).toObject();
        QJsonArray channelEntries;
        for (int c = 0; c < channelCount; ++c) {
            const RegionAccumulator *acc = &regions[(w * channelCount + c) * 4];
            QJsonObject phases;
            for (int r = 0; r < 4; ++r) {
                const RegionAccumulator &a = acc[r];
                const bool has = a.count > 0;
                const double mean = has ? a.sum / a.count : 0;
                // The comparison needs values in both regions. A before mean of 10 and an answer
                // mean of 12.5 give 2.5; the before region compared with itself gives 0.
                const bool delta = has && acc[0].count > 0;
                phases.insert(reportRegionKeys().at(r), QJsonObject{
                    {QStringLiteral("available_values"), a.count},
                    {QStringLiteral("minimum"), orNull(has, a.minimum)},
                    {QStringLiteral("maximum"), orNull(has, a.maximum)},
                    {QStringLiteral("mean"), orNull(has, mean)},
                    {QStringLiteral("range"), orNull(has, a.maximum - a.minimum)},
                    {QStringLiteral("delta_mean_from_before"),
                     orNull(delta, delta ? mean - acc[0].sum / acc[0].count : 0)},
                });
            }
            channelEntries.append(QJsonObject{
                {QStringLiteral("channel"), channels.at(c)},
                {QStringLiteral("samples"), samples.at(w * channelCount + c)},
                {QStringLiteral("phases"), phases},
            });
        }
        selected.append(QJsonObject{
            {QStringLiteral("question"),
             questionById.value(window.value(QStringLiteral("question_id")).toString(), QJsonObject())},
            {QStringLiteral("window"), window},
            {QStringLiteral("channels"), channelEntries},
        });
    }

    // The review digest ties the report to the exact review content. Ten distinct question ids and
    // four windows give an unreviewed count of 6, provided that each window names a different
    // question.
    report->reportDocument = QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("recorded-frame-review-report-1")},
        {QStringLiteral("algorithm"), QStringLiteral("half-open-index-region-summary-1")},
        {QStringLiteral("review_digest"), jsonDigest(review)},
        {QStringLiteral("source"), snapshot},
        {QStringLiteral("report_reviewer"), binding.value(QStringLiteral("actor"))},
        {QStringLiteral("review_author"),
         review.value(QStringLiteral("binding")).toObject().value(QStringLiteral("actor"))},
        {QStringLiteral("selected_windows"), selected},
        {QStringLiteral("unreviewed_question_count"), distinctIds.size() - windowArray.size()},
        {QStringLiteral("range_semantics"),
         QStringLiteral("summary_regions_half_open_graph_includes_last_boundary_gap_unassigned")},
        {QStringLiteral("event_provenance"), QStringLiteral("reviewer_selected_frame_regions_not_recorded_speech")},
        {QStringLiteral("actual_speech_events"), false},
        {QStringLiteral("sample_clock_verified"), false},
        {QStringLiteral("source_write_performed"), false},
        {QStringLiteral("clinical_scoring_enabled"), false},
        {QStringLiteral("professional_ready"), false},
    };
    return report;
}

}
