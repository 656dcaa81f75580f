/*
 * Turns a finished session summary into a self-contained JSON recording with two parallel views:
 * sampled channels and question presentations. It first refuses summaries whose status, frames or
 * marker count do not fit, so the later index arithmetic can rely on them. Frames are then walked
 * once for times and validity, and once more per channel for values. Markers are cut into groups
 * of five, one group per question. Both views are in seconds, converted from microseconds.
 */
#include "next/device/RecordingExport.h"

#include "evidence/KestrilonNextError.h"

#include <QJsonArray>

namespace KestrilonNext {

QJsonObject exportSessionRecording(const QJsonObject &summary)
{
    // A missing status is an undefined value, which also differs from the expected string and is
    // refused.
    if (summary.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("complete_operator_marked_bench")))
        throw Error(QStringLiteral(
            "Complete marked capture required; partial evidence remains reviewable, not auto-completed"));
    const QJsonObject header = summary.value(QStringLiteral("header")).toObject();
    const QJsonObject binding = header.value(QStringLiteral("binding")).toObject();
    const QJsonArray frames = summary.value(QStringLiteral("frames")).toArray();
    const QJsonArray markers = summary.value(QStringLiteral("markers")).toArray();
    const int questions = binding.value(QStringLiteral("questions")).toArray().size();
    // Three questions need exactly 15 markers. The presentation loop below indexes markers without
    // bounds checks of its own, so this equality must hold before it runs.
    if (frames.isEmpty() || questions < 1 || markers.size() != 5 * questions)
        throw Error(QStringLiteral("Missing frames or complete frozen presentation boundaries"));

    // Sample times and validity are the same in every channel.
    QVector<double> times;
    QVector<bool> valid;
    times.reserve(frames.size());
    valid.reserve(frames.size());
    for (const QJsonValue &value : frames) {
        const QJsonObject frame = value.toObject();
        // Receipt times are stored in microseconds; 2500000 becomes 2.5 seconds.
        times.append(frame.value(QStringLiteral("host_receipt_us")).toDouble() / 1000000.0);
        // A frame counts as valid unless it is explicitly flagged, so an absent key does not
        // invalidate it. Flagged frames stay in the output with "valid" false, which keeps all
        // channels the same length.
        valid.append(frame.value(QStringLiteral("counter_continuity")) != QJsonValue(QStringLiteral("discontinuous"))
                     && frame.value(QStringLiteral("framing_resync_before_frame")) != QJsonValue(true));
    }

    QJsonArray channels;
    // The first frame alone decides which channels exist; a field that first appears in a later
    // frame gets no channel.
    for (const QString &name : frames.first().toObject().value(QStringLiteral("fields")).toObject().keys()) {
        QJsonArray samples;
        for (int i = 0; i < frames.size(); ++i) {
            samples.append(QJsonObject{
                {QStringLiteral("t"), times.at(i)},
                {QStringLiteral("v"), frames.at(i).toObject().value(QStringLiteral("fields")).toObject().value(name)},
                {QStringLiteral("valid"), valid.at(i)}});
        }
        channels.append(QJsonObject{{QStringLiteral("name"), name},
                                    {QStringLiteral("unit"), QStringLiteral("recorded_units")},
                                    {QStringLiteral("max_gap_seconds"), 0.1},
                                    {QStringLiteral("time_source"), QStringLiteral("host_receipt_monotonic")},
                                    {QStringLiteral("samples"), samples}});
    }

    // Takes a flat index into the marker array, not a question number.
    auto seconds = [&](int m) {
        return markers.at(m).toObject().value(QStringLiteral("us")).toDouble() / 1000000.0;
    };
    QJsonArray presentations;
    // Question i owns markers 5i to 5i+4: onset, offset, answer onset, answer offset, recovery
    // end. Its baseline starts at the previous question's recovery end, so for i = 1 the baseline
    // is marker 4 and the group is 5 to 9. The first question has no predecessor and starts its
    // baseline at 0.0.
    for (int i = 0; i < markers.size() / 5; ++i) {
        presentations.append(QJsonObject{
            {QStringLiteral("question_id"), markers.at(5 * i).toObject().value(QStringLiteral("question_id"))},
            {QStringLiteral("presentation_id"), QStringLiteral("capture-%1").arg(i + 1)},
            {QStringLiteral("baseline_start"), i == 0 ? 0.0 : seconds(5 * i - 1)},
            {QStringLiteral("question_onset"), seconds(5 * i)},
            {QStringLiteral("question_offset"), seconds(5 * i + 1)},
            {QStringLiteral("answer_onset"), seconds(5 * i + 2)},
            {QStringLiteral("answer_offset"), seconds(5 * i + 3)},
            {QStringLiteral("recovery_end"), seconds(5 * i + 4)},
            {QStringLiteral("timing_source"), QStringLiteral("capture_operator_marks")}});
    }

    // The two false flags are constants: times come from the host's receipt clock and boundaries
    // from operator marks, not from a device clock or speech analysis.
    return QJsonObject{
        {QStringLiteral("format"), QStringLiteral("kestrilon-next-recording-1")},
        {QStringLiteral("recording_id"), header.value(QStringLiteral("session_id"))},
        {QStringLiteral("source_kind"), QStringLiteral("recorded_declared")},
        {QStringLiteral("time_basis"), QStringLiteral("seconds_from_recording_start")},
        {QStringLiteral("sample_time_source"), QStringLiteral("host_receipt_monotonic")},
        {QStringLiteral("device_clock_verified"), false},
        {QStringLiteral("speech_detection"), false},
        {QStringLiteral("snapshot_digest"), binding.value(QStringLiteral("snapshot_digest"))},
        {QStringLiteral("channels"), channels},
        {QStringLiteral("presentations"), presentations},
    };
}

}
