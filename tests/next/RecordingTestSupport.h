/*
 * Builds recording documents in memory and writes them to disk. regularRecording is the usual
 * entry: it makes one wave per channel and a matching row of presentations, then wraps both with
 * recording. The smaller builders serve tests that need odd samples, gaps or timings. Times are
 * seconds from the start of the recording, and the values depend only on the arguments, so equal
 * calls give equal documents.
 */
#pragma once

// Recording documents ("kestrilon-next-recording-1") written the way the recorders write them,
// for the analysis, saved-analysis and owner-read tests.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace RecordingTest {

inline QJsonObject sample(double t, double v)
{
    return QJsonObject{{"t", t}, {"v", v}};
}

// The default gap of 0.5 s leaves ample room for wave() at 20 Hz, where samples lie 0.05 s apart;
// rates below 2 Hz need a larger maxGap to stay within it.
inline QJsonObject channel(const QString &name, const QJsonArray &samples, double maxGap = 0.5,
                           const QString &unit = QStringLiteral("uS"))
{
    return QJsonObject{{"name", name}, {"unit", unit}, {"max_gap_seconds", maxGap}, {"samples", samples}};
}

// Takes the times as given, without checking their order, so a test can also build an impossible
// sequence.
inline QJsonObject presentation(const QString &questionId, const QString &presentationId, double baselineStart,
                                double questionOnset, double questionOffset, double answerOnset, double answerOffset,
                                double recoveryEnd, const QString &timing = QStringLiteral("recorded_events"))
{
    return QJsonObject{{"question_id", questionId},         {"presentation_id", presentationId},
                       {"baseline_start", baselineStart},   {"question_onset", questionOnset},
                       {"question_offset", questionOffset}, {"answer_onset", answerOnset},
                       {"answer_offset", answerOffset},     {"recovery_end", recoveryEnd},
                       {"timing_source", timing}};
}

// Recording and session ids are constant, so two recordings made here differ only in channels and
// presentations.
inline QJsonObject recording(const QJsonArray &channels, const QJsonArray &presentations)
{
    return QJsonObject{{"format", "kestrilon-next-recording-1"},
                       {"recording_id", "rec-0001"},
                       {"time_basis", "seconds_from_recording_start"},
                       {"source_kind", "recorded_declared"},
                       {"session_id", "session-17"},
                       {"channels", channels},
                       {"presentations", presentations}};
}

// Samples every 1/hz seconds from 0 for the given seconds, on a wave whose decimals exercise
// rounding; every `invalidEvery`-th sample (when > 0) is marked invalid.
inline QJsonArray wave(double hz, double seconds, double phase, int invalidEvery = 0)
{
    QJsonArray samples;
    // The fraction is cut off and the end time itself gets no sample: 20 Hz for 32 s gives 640
    // samples, the last at 31.95 s.
    const int count = int(hz * seconds);
    for (int i = 0; i < count; ++i) {
        // Divided from the index instead of summed up, so rounding errors do not build up along
        // the recording.
        const double t = i / hz;
        const double v = 10.0 + 3.3 * std::sin(0.7 * t + phase) + 0.001 * (i % 7);
        QJsonObject s = sample(t, v);
        // With invalidEvery 5 this marks indexes 4, 9, 14 and so on. The other samples carry no
        // "valid" key at all.
        if (invalidEvery > 0 && i % invalidEvery == invalidEvery - 1)
            s.insert("valid", false);
        samples.append(s);
    }
    return samples;
}

// Presentations of the ids in turn: 2 s baseline, 1.5 s question, 0.5 s wait, 1 s answer,
// 3 s recovery, one every 10 s from t = 1.
inline QJsonArray presentations(const QStringList &questionIds, int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        // For i = 1 the baseline starts at 11, the question runs from 13 to 14.5, the answer from
        // 15 to 16, and recovery ends at 19, 2 s before the next baseline. Ids repeat in turn,
        // while presentation ids p1, p2 stay unique. The id list must not be empty unless count is
        // 0.
        const double b = 1.0 + 10.0 * i;
        list.append(presentation(questionIds.at(i % questionIds.size()), QStringLiteral("p%1").arg(i + 1), b, b + 2,
                                 b + 3.5, b + 4, b + 5, b + 8));
    }
    return list;
}

inline QJsonObject regularRecording(const QStringList &questionIds, int channels = 2, double hz = 20,
                                    int presentationCount = 3, int invalidEvery = 0)
{
    QJsonArray channelList;
    // Long enough for every recovery: three presentations give 32 s, and the last recovery ends at
    // 29 s.
    const double seconds = 10.0 * presentationCount + 2;
    for (int c = 0; c < channels; ++c)
        channelList.append(channel(QStringLiteral("ch%1").arg(c + 1), wave(hz, seconds, c * 0.9, invalidEvery)));
    return recording(channelList, presentations(questionIds, presentationCount));
}

// The format changes the bytes of the file but not its content, which matters to tests that hash
// it. An existing file is replaced.
inline bool writeJson(const QString &path, const QJsonObject &object, QJsonDocument::JsonFormat format = QJsonDocument::Indented)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = QJsonDocument(object).toJson(format);
    // True only when the full length was accepted; a failed write answers -1, which never equals
    // the size.
    return file.write(bytes) == bytes.size();
}

// Writes the bytes unchecked, so it also serves for content that is not valid JSON. An empty array
// gives an empty file and true.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

}
