#pragma once

#include "acquisition/RecordingReport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <cstdint>

// A prepared recording made by the recording writer itself, with the host clock scripted so
// that row i is admitted at admissionTicks[i] and the gate closes at gateTicks.
struct HostReplayRecording
{
    QString chartPath;
    QString clockPath;
    QJsonObject sourceClock;
    RecordingReport report;
    QByteArray clockBytes;
};

QJsonObject testSourceClock(std::uint64_t origin, std::uint64_t frequency = 1000000000ULL,
                            const QString &clockId = QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b"));

// Empty error text on success.
QString recordHostReplay(const QString &folder, int sessionId, std::uint64_t origin,
                         const QVector<std::uint64_t> &admissionTicks, std::uint64_t gateTicks,
                         HostReplayRecording &out);

// The `sha256sum` program's digest of a file; empty when it could not run.
QString sha256sumOf(const QString &path);
