#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

namespace KestrilonNext {

// One sample of a validated recording channel; an invalid sample keeps value 0.
struct RecordingSample
{
    double time = 0;
    double value = 0;
    bool valid = false;
};

struct RecordingChannel
{
    QString name;
    QString unit;
    double maxGap = 0;
    QVector<RecordingSample> samples;
};

// The recording document "kestrilon-next-recording-1" and its limits.
constexpr int maximumRecordingChannels = 32;
constexpr int maximumRecordingPresentations = 1000;
constexpr qint64 maximumRecordingSamples = 2000000;
constexpr qint64 maximumRecordingWork = 20000000;
constexpr qint64 maximumRecordingFileBytes = 33554432;

// The member's value when it is a finite JSON number; otherwise
// "Missing/nonfinite number: <name>".
double requireFiniteNumber(const QJsonObject &object, const QString &name);

// The descriptive analysis ("descriptive-signals-1"; the experimental switch gives each window
// the centred scaled slope fit instead of the ordinary least-squares slope). Pure: safe on
// any thread. Throws KestrilonNext::Error with the refusal of the first acceptance rule that
// fails; no partial result. A statistic that is not finite is null in the result, as it would
// be once stored.
QJsonObject analyzeDescriptiveSignals(const QJsonObject &recording, const QStringList &questionIds,
                                      bool experimentalSlope);
QJsonObject analyzeRecordingV1(const QJsonObject &recording, const QStringList &questionIds);

// The window object of [start, end) over one channel's samples, which are in time order as
// validation leaves them (times never decrease).
QJsonObject describeSignalWindow(const QVector<RecordingSample> &samples, double start, double end,
                                 double maxGap, bool experimentalSlope);

// Reads a recording file (1 byte to 32 MiB), analyses it and sets "source_digest" to the
// SHA-256 of the bytes read. Pure apart from reading the file; safe on any thread.
QJsonObject analyzeRecordingFile(const QString &path, const QStringList &questionIds);

}
