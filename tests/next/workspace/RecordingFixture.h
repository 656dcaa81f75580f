/*
 * Builds JSON test data in memory: analysis() assembles the recording from channel() and
 * presentation() and nests it under "source_recording", beside measures that are fixed values, not
 * computed from the samples. withRecording() then derives variants by changing one member of that
 * recording. The functions keep no state, so the same arguments give equal objects.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

// A synthetic descriptive analysis with its preserved recording: three channels sampled every
// 0.1 s over 25 s, two presentations.
namespace RecordingFixture {

// The marks are seconds on the recording's clock, counted from start: with start 13 the question
// runs from 15 to 17, the answer from 18 to 19, and recovery ends at 23, inside the 25 s of
// samples.
inline QJsonObject presentation(const QString &id, const QString &question, double start)
{
    return QJsonObject{{"presentation_id", id},       {"question_id", question},
                       {"timing_source", "manual_operator_marks"},
                       {"baseline_start", start},     {"question_onset", start + 2},
                       {"question_offset", start + 4}, {"answer_onset", start + 5},
                       {"answer_offset", start + 6},  {"recovery_end", start + 10}};
}

inline QJsonObject channel(const QString &name, const QString &unit, int count, double step, double phase)
{
    QJsonArray samples;
    for (int i = 0; i < count; ++i) {
        const double t = i * step;
        QJsonObject sample{{"t", t}, {"v", std::sin(t * 0.9 + phase) * 3 + t * 0.05}};
        // Samples 120 to 125 are t = 12.0 to 12.5, so the valid EDA values jump from 11.9 to 12.6,
        // a gap of 0.7 s that exceeds max_gap_seconds. It falls between p1, which ends at 11, and
        // p2, which starts at 13.
        if (i >= 120 && i < 126 && name == QLatin1String("EDA"))
            sample.insert("v", QJsonValue::Null); // a short dropout
        samples.append(sample);
    }
    return QJsonObject{{"name", name}, {"unit", unit}, {"max_gap_seconds", 0.5}, {"role", "physiology"},
                       {"time_source", "host_receipt_monotonic"}, {"samples", samples}};
}

inline QJsonObject analysis(const QString &recordingId = QStringLiteral("rec-synthetic-1"))
{
    QJsonObject recording{{"format", "kestrilon-next-recording-1"},
                          {"time_basis", "seconds_from_recording_start"},
                          {"recording_id", recordingId},
                          {"source_kind", "synthetic"},
                          {"sample_time_source", "host_receipt_monotonic"},
                          {"channels", QJsonArray{channel("EDA", "uS", 251, 0.1, 0), channel("Pneumo", "a.u.", 251, 0.1, 1),
                                                  channel("Cardio", "mmHg", 251, 0.1, 2)}},
                          {"presentations", QJsonArray{presentation("p1", "q-0001-aaaa-bbbb", 1),
                                                       presentation("p2", "q-0002-cccc-dddd", 13)}}};
    QJsonObject window{{"status", "measured"}, {"median_change_from_baseline", 0.1234567891}};
    QJsonObject measure{{"channel", "EDA"},   {"unit", "uS"},      {"baseline", QJsonObject{{"status", "measured"}}},
                        {"question", window}, {"waiting_for_answer", window}, {"answer", window},
                        {"recovery", QJsonObject{{"status", "insufficient_samples"}}}};
    return QJsonObject{{"engine", "descriptive-signals-1"},
                       {"recording_id", recordingId},
                       {"source_recording", recording},
                       {"presentations", QJsonArray{QJsonObject{{"presentation_id", "p1"},
                                                                {"measures", QJsonArray{measure}}}}}};
}

// Replaces one member of the recording inside the analysis.
inline QJsonObject withRecording(QJsonObject analysis, const QString &key, const QJsonValue &value)
{
    // toObject() returns a copy, so the edited recording has to be inserted back. An undefined
    // value drops the key, while null stays as an explicit null. The analysis's own recording_id
    // is left as it was.
    QJsonObject recording = analysis.value("source_recording").toObject();
    if (value.isUndefined())
        recording.remove(key);
    else
        recording.insert(key, value);
    analysis.insert("source_recording", recording);
    return analysis;
}

}
