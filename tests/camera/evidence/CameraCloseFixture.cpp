/*
 * Lays a prepared and saved session with its camera evidence on disk, and offers the single JSON
 * objects for tests that change one of them. write() makes the receipt first, derives the clock
 * context from it, and passes that context on to the close request, the capture rows and the
 * recording receipt, so their identities agree. writeMedia() adds the helper's folder and can be
 * called later if write() was told to leave it out. Failed file writes and a failed ffmpeg run
 * throw std::runtime_error, which stops the test at its setup.
 */
#include "CameraCloseFixture.h"

#include "camera/CameraSessionRecord.h"
#include "camera/evidence/CameraHelperOutputs.h"
#include "camera/evidence/CameraSealInputs.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace CameraCloseFixture {

namespace {

// Sixty-four copies of one letter, the length of a SHA-256 digest in hex. Use a to f to keep it
// valid hex.
QString sha(char c)
{
    return QString(64, QLatin1Char(c));
}

}

QJsonObject preparedSession(int sessionId, int version)
{
    // The version only selects the contract name and the extra member below: 5 gives
    // "native-prepared-session-5".
    QJsonObject s{{"contract", QStringLiteral("native-prepared-session-%1").arg(version)},
                  {"session_id", sessionId},
                  {"session_time", 1700000000},
                  {"professional_ready", false},
                  {"recording_finalization_required", true},
                  {"recording_content_digest_required", true},
                  {"source_clock_required", true},
                  {"room_audio_required", true},
                  {"source_clock", QJsonObject{{"contract", "native-source-clock-1"},
                                               {"clock", "windows_qpc_host_receipt_not_device_time"},
                                               {"origin_ticks", QString::number(originTicks)},
                                               {"frequency", "1000000000"},
                                               {"clock_id", "2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f"}}}};
    // For other versions the key is absent, not false.
    if (version == 6)
        s.insert("room_audio_host_clock_required", true);
    return s;
}

QJsonObject context(const QJsonObject &receipt)
{
    // Uses the project's own builder, so the context follows whatever the receipt holds. Build it
    // again after changing the receipt.
    return buildCameraHostClock(receipt);
}

// The default stop is 1000000 + 100000 = 1100000 ticks. The last of five frames is captured at
// 1000500, and captures stay below the stop for fewer than 1000 frames.
QJsonObject closeRequest(const QJsonObject &context, std::uint64_t stopTicks)
{
    return QJsonObject{{"contract", "native-camera-close-request-1"},
                       {"session_id", context.value("session_id")},
                       {"camera_clock_context", context},
                       {"stop_request_ticks", QString::number(stopTicks)},
                       {"camera_clock_failed", false}};
}

// The digest is computed from the given receipt, so a changed receipt needs a new save result.
// Chart sizes follow the count: 10 charts give 260 chart bytes and 72 * 10 + 72 = 792 source clock
// bytes. The camera figures are fixed at 3 records and 240 bytes. The default gate, 1000050, lies
// before the first capture at 1000100.
QJsonObject saveResult(const QJsonObject &receipt, int charts, std::uint64_t gateTicks)
{
    return QJsonObject{{"contract", "native-prepared-save-result-3"},
                       {"session_id", receipt.value("session_id")},
                       {"session_digest", jsonDigest(receipt)},
                       {"finalized", true},
                       {"success", true},
                       {"flushed", true},
                       {"professional_ready", false},
                       {"source_clock_required", true},
                       {"error", ""},
                       {"digest_algorithm", "sha256"},
                       {"digest_scope", "acknowledged_native_file_bytes"},
                       {"accepted_chart_records", charts},
                       {"accepted_camera_records", 3},
                       {"chart_bytes", 26.0 * charts},
                       {"camera_bytes", 240},
                       {"pending_chart_records", 0},
                       {"pending_camera_records", 0},
                       {"source_clock_rows", charts},
                       {"source_clock_bytes", 72.0 * charts + 72},
                       {"pending_source_clock", 0},
                       {"chart_sha256", sha('a')},
                       {"camera_sha256", sha('b')},
                       {"source_clock_sha256", sha('c')},
                       {"source_gate_ticks", QString::number(gateTicks)}};
}

// Index, sequence and ticks are separate arguments, so a test can make a gap, a repeat or a step
// back in one while the others stay regular.
QJsonObject captureRow(const QJsonObject &context, int frameIndex, qint64 sequence, std::uint64_t ticks,
                       const QString &backend)
{
    const QJsonObject source = context.value("source_clock").toObject();
    const QJsonObject observation{{"contract", "native-camera-capture-host-qpc-1"},
                                  {"session_id", context.value("session_id")},
                                  {"session_digest", context.value("session_digest")},
                                  {"source_clock_id", source.value("clock_id")},
                                  {"source_clock_origin_ticks", source.value("origin_ticks")},
                                  {"frequency", source.value("frequency")},
                                  {"capture_read_completion_ticks", QString::number(ticks)},
                                  {"timing", "windows_qpc_capture_read_completion_not_exposure_or_pts"},
                                  {"shared_clock_verified", false},
                                  {"exposure_time_verified", false},
                                  {"pts_verified", false},
                                  {"device_time_verified", false},
                                  {"speech_timing_verified", false},
                                  {"professional_ready", false}};
    const int sessionId = context.value("session_id").toInt();
    // Wall time moves 100 ms per frame, in step with video_elapsed_ms and the 10 fps in
    // metadata(). It is not tied to the ticks: captureRows() moves those by 100 per frame, which
    // at a frequency of 1000000000 is only 100 ns.
    const double wall = 1797209352526.0 + 100.0 * frameIndex;
    return QJsonObject{{"kind", "capture_frame"},
                       {"timestamp_ms", wall},
                       {"capture_timestamp_ms", wall},
                       {"capture_sequence", double(sequence)},
                       {"analysis_present", false},
                       {"capture_host_clock", observation},
                       {"recording", QJsonObject{{"frame_index", frameIndex},
                                                 {"video_elapsed_ms", 100 * frameIndex},
                                                 {"video_file", CameraHelperOutputs::videoName(sessionId)},
                                                 {"backend", backend}}}};
}

QByteArray rowsBytes(const QList<QJsonObject> &rows)
{
    QByteArray bytes;
    // Compact output holds no line breaks of its own, so each row is exactly one line. The last
    // row ends with a line feed too, and an empty list gives no bytes.
    for (const QJsonObject &row : rows)
        bytes += QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n';
    return bytes;
}

QList<QJsonObject> captureRows(const QJsonObject &context, int frames)
{
    QList<QJsonObject> rows;
    // Five frames run from sequence 1 at 1000100 ticks to sequence 5 at 1000500. The first capture
    // thus falls after the origin, not on it.
    for (int i = 0; i < frames; ++i)
        rows << captureRow(context, i, i + 1, originTicks + 100 * std::uint64_t(i + 1));
    return rows;
}

QJsonObject metadata(int sessionId, int frames)
{
    // File names come from CameraHelperOutputs, as do the paths in mediaPaths(). The frame count
    // is taken as given, so pass the number of rows and video frames actually written.
    return QJsonObject{{"video_file", CameraHelperOutputs::videoName(sessionId)},
                       {"jsonl_file", CameraHelperOutputs::rowsName(sessionId)},
                       {"fps", 10},
                       {"frames_recorded", frames},
                       {"created_at", "2026-12-14T04:00:00Z"},
                       {"backend", "ffmpeg"},
                       {"ffmpeg_path", "/usr/bin/ffmpeg"},
                       {"finalization_verified", true}};
}

QJsonObject recordingReceipt(const QJsonObject &context, int frames)
{
    // Both counts take the same number because there is one capture row per frame. For a mismatch,
    // change one member of the returned object.
    return QJsonObject{{"contract", "kestrilon-camera-recording-1.0.0"},
                       {"session_id", context.value("session_id")},
                       {"state", "verified"},
                       {"error", ""},
                       {"frames_recorded", frames},
                       {"host_clock_rows", frames},
                       {"actual_capture_fps", 9.97},
                       {"source_write_performed", false},
                       {"camera_clock_context", context},
                       {"host_clock_status", "unqualified_plaintext_host_observations"},
                       {"shared_clock_verified", false},
                       {"authenticated", false},
                       {"pts_verified", false},
                       {"exposure_time_verified", false},
                       {"speech_timing_verified", false},
                       {"professional_ready", false}};
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // NewOnly makes the open fail when the file exists, so a fixture never silently overwrites
    // one; remove the old file first to replace it. A short write counts as a failure as well.
    if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("fixture write failed: " + path.toStdString());
    // Set explicitly because the mode of a newly created file depends on the process's umask.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

QByteArray videoBytes(int frames)
{
    // Lives as long as the process, so ffmpeg runs once for each frame count, not once for each
    // session.
    static QHash<int, QByteArray> cache;
    if (cache.contains(frames))
        return cache.value(frames);
    QTemporaryDir dir;
    const QString out = dir.filePath("v.mp4");
    QProcess ffmpeg;
    // The source's rate of 10 matches the fps in metadata(), so five frames last half a second.
    // Baseline H.264 has no B-frames, which keeps decoding order equal to display order. Only
    // errors are logged, so the text in the exception below is not buried in progress output.
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                            "-frames:v", QString::number(frames), "-c:v", "libx264", "-profile:v", "baseline",
                            "-pix_fmt", "yuv420p", "-use_editlist", "0", out});
    // waitForFinished() also returns false when the program could not be started, so a missing
    // ffmpeg ends here too.
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
    QFile file(out);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    cache.insert(frames, bytes);
    return bytes;
}

QStringList mediaPaths(const Session &session)
{
    QStringList paths;
    for (const QString &name : CameraHelperOutputs::fileNames(session.sessionId))
        paths << session.mediaFolder + "/" + name;
    return paths;
}

void writeMedia(const Session &s, int frames, bool recordingReceiptToo)
{
    // mkdir() makes a single level and fails if the folder is already there, so the root must
    // exist and the media folder must not.
    if (!QDir().mkdir(s.mediaFolder))
        throw std::runtime_error("fixture media folder exists");
    // The indexes rely on the order of CameraHelperOutputs::fileNames(): rows, video, metadata,
    // recording receipt. If that order changes, these bytes land under the wrong names.
    const QStringList paths = mediaPaths(s);
    writeFile(paths.at(0), rowsBytes(captureRows(s.context, frames)));
    writeFile(paths.at(1), videoBytes(frames));
    writeFile(paths.at(2), QJsonDocument(metadata(s.sessionId, frames)).toJson());
    // Without the receipt the other three files are still complete, as for a recording that never
    // got one.
    if (recordingReceiptToo)
        writeFile(paths.at(3), QJsonDocument(recordingReceipt(s.context, frames)).toJson());
}

Session write(const QString &root, int sessionId, const Options &options)
{
    Session s;
    s.root = root;
    s.sessionId = sessionId;
    s.receipt = preparedSession(sessionId, options.version);
    s.context = context(s.receipt);
    s.closeRequest = closeRequest(s.context);
    s.mediaFolder = root + "/" + CameraHelperOutputs::mediaFolderName(sessionId);
    s.receiptPath = preparedReceiptPath(root, sessionId);
    // The save result lies beside the receipt, under the same path plus ".save-result", and
    // carries the digest of this same receipt object.
    writeSessionSidecar(s.receiptPath, s.receipt);
    writeSessionSidecar(s.receiptPath + ".save-result", saveResult(s.receipt));

    // The camera support's own record of the session, as its writer lays it down.
    CameraSessionRecord record;
    if (!record.create(root + QStringLiteral("/camera-v1-%1.jsonl").arg(sessionId)))
        throw std::runtime_error("fixture camera record not created");
    // Three rows whatever options.frames says; that option sizes only the media. Three is also the
    // accepted_camera_records in saveResult(). frame_id counts from 1, frame_index from 0.
    for (int i = 0; i < 3; ++i) {
        record.append(QJsonObject{{"contract", "camera-frame-1"},
                                  {"session_id", sessionId},
                                  {"frame_id", i + 1},
                                  {"capture_backend", "platform_default"},
                                  {"camera_clock_context", s.context},
                                  {"recording", QJsonObject{{"frame_index", i}}}});
    }
    record.close();

    // With media off not even the folder is made, so a test can still call writeMedia() itself.
    if (options.media)
        writeMedia(s, options.frames, options.recordingReceipt);
    return s;
}

}
