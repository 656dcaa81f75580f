/*
 * Builds the clock and recording JSON that camera tests feed in, and reads back the files they get
 * out. sourceClock() goes into context(), and captureRecord() copies its session and clock
 * identity from that context, so the layers agree unless a test changes one. A manually set tick
 * counter, shared by the whole process, takes the place of a running clock. recordRows() parses a
 * record file strictly, and kinds() reduces its rows to their order of kinds.
 */
#pragma once

// Camera clock contexts, record files and their checks for the session and review tests.

#include "camera/ClockContracts.h"
#include "platform/MonotonicClock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace CameraSessionTest {

// Ticks and frequency are decimal strings, so a large 64-bit count is not rounded as a JSON number
// read as a double would be above 2^53.
inline QJsonObject sourceClock(const QString& origin = QStringLiteral("1"),
                               const QString& frequency = QStringLiteral("1000000000"))
{
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
                       {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
                       {QStringLiteral("clock_id"), QStringLiteral("2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f")},
                       {QStringLiteral("origin_ticks"), origin},
                       {QStringLiteral("frequency"), frequency}};
}

inline QJsonObject context(int sessionId, const QJsonObject& source = sourceClock())
{
    // The digest is the same for every session id, so two contexts differ only in session_id and
    // source clock.
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-camera-host-clock-1")},
                       {QStringLiteral("session_id"), sessionId},
                       {QStringLiteral("session_digest"), QString(64, QLatin1Char('a'))},
                       {QStringLiteral("source_clock"), source}};
}

inline QJsonObject captureRecord(const QJsonObject& context, const QString& ticks)
{
    // Identity comes from the context and only the ticks are free. A member missing from the
    // context is undefined here, and QJsonObject then leaves its key out of the record.
    const QJsonObject source = context.value(QLatin1String("source_clock")).toObject();
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-camera-capture-host-qpc-1")},
                       {QStringLiteral("session_id"), context.value(QLatin1String("session_id"))},
                       {QStringLiteral("session_digest"), context.value(QLatin1String("session_digest"))},
                       {QStringLiteral("source_clock_id"), source.value(QLatin1String("clock_id"))},
                       {QStringLiteral("source_clock_origin_ticks"), source.value(QLatin1String("origin_ticks"))},
                       {QStringLiteral("frequency"), source.value(QLatin1String("frequency"))},
                       {QStringLiteral("capture_read_completion_ticks"), ticks},
                       {QStringLiteral("timing"), QStringLiteral("windows_qpc_capture_read_completion_not_exposure_or_pts")},
                       {QStringLiteral("shared_clock_verified"), false},
                       {QStringLiteral("exposure_time_verified"), false},
                       {QStringLiteral("pts_verified"), false},
                       {QStringLiteral("device_time_verified"), false},
                       {QStringLiteral("speech_timing_verified"), false},
                       {QStringLiteral("professional_ready"), false}};
}

// The helper's "recording" status for a session.
inline QJsonObject recording(int sessionId, const QJsonObject& context, const QString& status,
                             const QJsonValue& capture = QJsonValue())
{
    // sessionId is passed apart from the context, so a test can make the two disagree.
    QJsonObject r{{QStringLiteral("active"), true},
                  {QStringLiteral("session_id"), sessionId},
                  {QStringLiteral("camera_clock_context"), context},
                  {QStringLiteral("host_clock_status"), status},
                  {QStringLiteral("shared_clock_verified"), false},
                  {QStringLiteral("authenticated"), false},
                  {QStringLiteral("professional_ready"), false},
                  {QStringLiteral("error"), QString()}};
    // The default argument is null, not undefined, so leaving it out still writes
    // "capture_host_clock": null. Pass QJsonValue::Undefined to omit the key.
    if (!capture.isUndefined())
        r.insert(QStringLiteral("capture_host_clock"), capture);
    return r;
}

// A clock tests move by hand.
inline std::atomic<std::uint64_t>& manualTicks()
{
    // A static in an inline function is one object for the whole program, so every source file
    // sees the same counter. Its value outlives a test; store a start value where one matters.
    static std::atomic<std::uint64_t> ticks{0};
    return ticks;
}

// Reading does not advance the counter: two reads with no store between them return the same
// ticks.
inline std::uint64_t readManualTicks()
{
    return manualTicks().load();
}

// A file that cannot be opened and an empty file both give an empty array.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray sha256Of(const QString& path)
{
    // Hashes with an outside program, which prints the 64 hex digits first and then the file name.
    // If it cannot be started the result is empty.
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    process.waitForFinished(-1);
    return process.readAllStandardOutput().left(64);
}

// The record's rows; every line must be one compact JSON object with sorted keys and one LF.
inline QList<QJsonObject> recordRows(const QString& path, QString* fault = nullptr)
{
    // A later fault overwrites an earlier one, and a clean file leaves the string untouched, so
    // pass in an empty string.
    QList<QJsonObject> rows;
    const QByteArray bytes = fileBytes(path);
    if (!bytes.isEmpty() && !bytes.endsWith('\n') && fault)
        *fault = QStringLiteral("no final line feed");
    const QList<QByteArray> lines = bytes.split('\n');
    // The piece after the last line feed is skipped: "a\nb\n" splits into a, b and an empty piece.
    // Without the final line feed, the unfinished last line is not parsed at all.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QJsonDocument document = QJsonDocument::fromJson(lines.at(i));
        if (!document.isObject()) {
            if (fault)
                *fault = QStringLiteral("line %1 is not an object").arg(i + 1);
            continue;
        }
        // QJsonObject keeps its keys sorted, so writing the parsed row again gives the expected
        // bytes. {"b":1,"a":2} comes back as {"a":2,"b":1} and is reported, yet the row is still
        // returned.
        if (document.toJson(QJsonDocument::Compact) != lines.at(i) && fault)
            *fault = QStringLiteral("line %1 is not compact with sorted keys").arg(i + 1);
        rows << document.object();
    }
    return rows;
}

// A row without a kind adds an empty string, so positions still match those in rows.
inline QStringList kinds(const QList<QJsonObject>& rows)
{
    QStringList k;
    for (const QJsonObject& row : rows)
        k << row.value(QLatin1String("kind")).toString();
    return k;
}

}
