/*
 * Builds a full camera record row by row and seals a session around it. rows() puts the session
 * header first, then the frames, the close request, the summary and the end row. Frames take their
 * clock observation from CameraCloseFixture::captureRow(), so they agree with the capture rows in
 * the media folder. writeSealed() lets write() lay down the session, replaces its short camera
 * record with this one or with bytes from the test, and then has the host result written.
 */
#include "CameraReferenceFixture.h"

#include "camera/evidence/CameraArtifactSeal.h"

#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

namespace CameraReferenceFixture {

using namespace CameraCloseFixture;

QJsonObject header(const QJsonObject &context)
{
    // The header declares that a recording receipt is required, which fits the default options
    // writeSealed() keeps: they write one.
    return QJsonObject{{"kind", "session"},
                       {"contract", "kestrilon-camera-1.0.0"},
                       {"session_id", context.value("session_id")},
                       {"provider", "computer_camera"},
                       {"camera_index", 0},
                       {"camera_active", true},
                       {"recording_receipt_required", true},
                       {"legacy_format_changed", false},
                       {"automated_deception_scoring", false},
                       {"camera_clock_context", context},
                       {"host_clock_status", "context_declared_not_capture_or_media_qualification"}};
}

QJsonObject anchoredFrame(const QJsonObject &context, int index)
{
    // Same sequence and ticks as captureRows() gives this index, so index 2 has sequence 3 and
    // 1000300 ticks in both places.
    const QJsonObject dense = captureRow(context, index, index + 1, originTicks + 100 * std::uint64_t(index + 1));
    const QJsonValue observation = dense.value("capture_host_clock");
    const QJsonValue wall = dense.value("capture_timestamp_ms");
    // The observation appears here and again in the payload. A test that alters one copy makes the
    // frame contradict itself.
    const QJsonObject recording{{"active", true},
                                {"paused", false},
                                {"session_id", context.value("session_id")},
                                {"camera_clock_context", context},
                                {"capture_independent_of_analysis", true},
                                {"host_clock_status", "observed_unqualified"},
                                {"error", ""},
                                {"frame_index", index},
                                {"capture_host_clock", observation},
                                {"shared_clock_verified", false},
                                {"authenticated", false},
                                {"professional_ready", false}};
    const QJsonObject payload{{"capture_sequence", index + 1},
                              {"capture_timestamp_ms", wall},
                              {"timestamp_ms", wall},
                              {"kestrilon_runtime_contract", "kestrilon-camera-runtime-2.0.0"},
                              {"raw_face", QJsonObject{{"timestamp_ms", wall}}},
                              {"capture_host_clock", observation}};
    // Two counters differ by one: sequence starts at 0, capture_sequence in the payload at 1.
    // Relative time uses the same 100 ms step as the wall time.
    return QJsonObject{{"kind", "frame"},
                       {"contract", "kestrilon-camera-1.0.0"},
                       {"provider", "computer_camera"},
                       {"camera_ok", true},
                       {"measurement_valid", true},
                       {"metrics", QJsonObject{{"valence", 0.125}, {"arousal", -0.5}}},
                       {"recording", recording},
                       {"sequence", index},
                       {"relative_time_ms", 100 * index},
                       {"recorded_sample_index", index},
                       {"source_timestamp_ms", wall},
                       {"face_count", 1},
                       {"harrowfield_payload", payload},
                       {"graph_units_contract", "kestrilon-camera-graph-2.0.0"},
                       {"parity_contract", "harrowfield-camera-parity-1.0.0"},
                       {"engine", "Harrowfield/AffectiveEngine"},
                       {"capture_backend", "platform_default"},
                       {"camera_index", 0}};
}

QJsonObject closeRow(const QJsonObject &closeRequest)
{
    return QJsonObject{{"kind", "camera_close_request"}, {"request", closeRequest}};
}

QJsonObject summaryRow(const QJsonObject &context, const QString &lastTicks, bool acknowledged)
{
    // Empty ticks become a JSON null under the same key, not an empty string, which tells "nothing
    // observed" from a tick value.
    const QJsonObject clock{{"context", context},
                            {"acknowledged", acknowledged},
                            {"failed", false},
                            {"last_sparse_observation_ticks", lastTicks.isEmpty() ? QJsonValue() : QJsonValue(lastTicks)},
                            {"shared_clock_verified", false},
                            {"authenticated", false},
                            {"professional_ready", false}};
    return QJsonObject{{"kind", "session_summary"},
                       {"summary", QJsonObject{{"contract", "kestrilon-camera-summary-1.0.0"},
                                               {"sample_rate_hz", 60},
                                               {"metrics", QJsonObject{{"mean_valence", 0.25}}},
                                               {"automated_deception_scoring", false},
                                               {"clinical_database_imported", false},
                                               {"host_clock", clock}}}};
}

QJsonObject endRow()
{
    // The end time is fixed and does not follow the frame count. Five frames end at 400 ms; from
    // 51 frames on, the last frame is no longer earlier than this row.
    return QJsonObject{{"kind", "session_end"}, {"relative_time_ms", 5000}};
}

QList<QJsonObject> rows(const QJsonObject &context, const QJsonObject &closeRequest, int frames)
{
    QList<QJsonObject> list{header(context)};
    for (int i = 0; i < frames; ++i)
        list << anchoredFrame(context, i);
    // The summary must repeat the last frame's ticks: five frames give 1000000 + 500 = 1000500, as
    // in anchoredFrame() for index 4. With no frames the ticks are null and the clock is not
    // acknowledged.
    list << closeRow(closeRequest)
         << summaryRow(context, frames > 0 ? QString::number(originTicks + 100 * std::uint64_t(frames)) : QString(),
                       frames > 0)
         << endRow();
    return list;
}

QByteArray bytes(const QList<QJsonObject> &rows)
{
    // Shares the line format of the capture rows: compact JSON with a line feed after every row.
    return rowsBytes(rows);
}

QByteArray sidecar(const Session &session, int frames)
{
    return bytes(rows(session.context, session.closeRequest, frames));
}

Session writeSealed(const QString &root, int sessionId, int frames, const QByteArray &sidecarBytes)
{
    // The count sizes the media and the default record alike. Bytes supplied by the caller are not
    // compared with it, so a test can make the two differ.
    Options options;
    options.frames = frames;
    Session session = write(root, sessionId, options);
    const QString path = root + QStringLiteral("/camera-v1-%1.jsonl").arg(sessionId);
    // The old record has to go first, since writeFile() refuses an existing file.
    if (!QFile::remove(path))
        throw std::runtime_error("fixture sidecar not replaced");
    // Empty bytes mean the default record, so this call cannot produce an empty one.
    writeFile(path, sidecarBytes.isEmpty() ? sidecar(session, frames) : sidecarBytes);
    // Runs last so that the record on disk is already the final one, not the three rows from
    // write(). It gets the same close request object that the default record holds in its close
    // row.
    writeCameraHostResult(root, session.receipt, session.closeRequest, CameraCancelCallback());
    return session;
}

}
