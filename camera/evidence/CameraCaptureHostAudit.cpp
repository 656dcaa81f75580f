/*
 * Turns the camera helper's plaintext records into two linked audit objects. The first step reads
 * the capture rows once from an open device, hashing each line as it arrives and comparing each
 * row with the host clock context and with the row before it. The second takes that audit as its
 * reference and requires the metadata and the receipt to agree with its row count, backend and
 * context. Broken structure, identity or order ends the run with a code, while oddities such as
 * sequence gaps or a wall clock running backwards are counted and reported. Both results carry the
 * same set of verification claims, all false.
 */
#include "camera/evidence/CameraCaptureHostAudit.h"

#include "camera/ClockContracts.h"
#include "camera/evidence/CameraHelperOutputs.h"
#include "evidence/JsonDigest.h"
#include "evidence/StrictEvidenceJson.h"
#include "platform/Sha256Digest.h"

#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace {

[[noreturn]] void failCameraCaptureHostAudit(const char *code)
{
    throw std::runtime_error(code);
}

// These seven are written as false into both results and demanded as false when an audit comes
// back in. The receipt has its own list further down, which lacks device_time_verified because the
// receipt's exact key set has no such member.
const char *const claimKeys[] = {"authenticated", "shared_clock_verified", "pts_verified", "exposure_time_verified",
                                 "device_time_verified", "speech_timing_verified", "professional_ready"};

void addClaims(QJsonObject &record)
{
    for (const char *key : claimKeys)
        record.insert(QLatin1String(key), false);
}

// A missing key yields an undefined value, which equals neither string, so absence is refused like
// an unknown backend.
bool isBackend(const QJsonValue &value)
{
    return value == QJsonValue(QStringLiteral("ffmpeg")) || value == QJsonValue(QStringLiteral("opencv_mp4v"));
}

// Length is counted in UTF-16 units. `nonEmpty` separates created_at, which must have text, from
// ffmpeg_path, which may be empty but still has to be a string.
bool isStringOfAtMost(const QJsonValue &value, int maximum, bool nonEmpty)
{
    return value.isString() && value.toString().size() <= maximum && (!nonEmpty || !value.toString().isEmpty());
}

}

void throwIfCameraCaptureCancelled(const CameraCancelCallback &cancel)
{
    // An empty callback means that the run cannot be cancelled.
    if (!cancel)
        return;
    bool cancelled = false;
    try {
        cancelled = cancel();
    } catch (...) {
        failCameraCaptureHostAudit("camera_capture_cancel_callback_failed");
    }
    // Tested after the try block on purpose: thrown inside it, the cancelled code would be caught
    // by catch (...) and reported as a failed callback.
    if (cancelled)
        failCameraCaptureHostAudit("camera_capture_cancelled");
}

QJsonObject auditCameraCaptureHost(QIODevice &device, const QJsonObject &context, std::uint64_t gate,
                                   const CameraCancelCallback &cancel)
{
    const QJsonValue sessionValue = context.value(QLatin1String("session_id"));
    // A value that is no number, has a fraction or exceeds the int range becomes 0 here; the clock
    // check then gets that 0 together with the context.
    const int sessionId = sessionValue.isDouble() ? sessionValue.toInt() : 0;
    if (!isValidCameraHostClock(context, sessionId))
        failCameraCaptureHostAudit("camera_capture_invalid_context");
    // Text mode would translate line ends, so the hash and byte count would no longer describe the
    // stored bytes. A sequential device has no fixed size or position to compare with, and a start
    // other than 0 would leave the first bytes out of the hash.
    if (!device.isOpen() || !device.isReadable() || device.isTextModeEnabled() || device.isSequential()
        || device.pos() != 0)
        failCameraCaptureHostAudit("camera_capture_input_bound");
    // This size is the yardstick for the whole read: later checks compare the bytes consumed, the
    // position and the final size with it.
    const qint64 size = device.size();
    if (size < 1 || size > CameraHelperOutputs::rowsBound)
        failCameraCaptureHostAudit("camera_capture_input_bound");
    const std::uint64_t origin = cameraOriginTicks(context);
    // A known gate may equal the origin but not precede it. With an origin of 1000, a gate of 999
    // is refused and 1000 passes.
    if (gate != 0 && (gate < origin || gate > maximumCameraTicks))
        failCameraCaptureHostAudit("camera_capture_invalid_source_gate");

    Sha256Digest hash;
    const QJsonValue expectedVideo(CameraHelperOutputs::videoName(sessionId));
    const QStringList rowKeys{QStringLiteral("kind"), QStringLiteral("timestamp_ms"), QStringLiteral("capture_timestamp_ms"),
                              QStringLiteral("capture_sequence"), QStringLiteral("analysis_present"),
                              QStringLiteral("capture_host_clock"), QStringLiteral("recording")};
    const QStringList recordingKeys{QStringLiteral("frame_index"), QStringLiteral("video_elapsed_ms"),
                                    QStringLiteral("video_file"), QStringLiteral("backend")};
    // The size was at least 1 a moment ago, so being at the end already means that the device
    // changed.
    if (device.atEnd())
        failCameraCaptureHostAudit("camera_capture_input_changed");

    qint64 rows = 0;
    qint64 consumed = 0;
    qint64 gaps = 0;
    qint64 wallRegressions = 0;
    qint64 elapsedRegressions = 0;
    qint64 negativeElapsed = 0;
    qint64 afterGate = 0;
    QJsonValue backend;
    std::uint64_t firstTicks = 0;
    std::uint64_t lastTicks = 0;
    qint64 previousSequence = 0;
    qint64 previousTimestamp = 0;
    qint64 previousElapsed = 0;

    // Each turn handles one row, and the exit test stands at the bottom. A file with exactly
    // maximumRows rows therefore leaves the loop before the row bound at the top can refuse it.
    for (;;) {
        throwIfCameraCaptureCancelled(cancel);
        if (rows >= CameraHelperOutputs::maximumRows)
            failCameraCaptureHostAudit("camera_capture_row_bound");
        // One byte more than the bound is requested so that an overlong line shows itself by its
        // size. The line feed counts towards the bound.
        const QByteArray line = device.readLine(CameraHelperOutputs::maximumLineBytes + 1);
        // The last row needs its line feed too, so a file cut off in the middle of a row is
        // refused. A byte order mark is refused on every line, not just the first.
        if (line.isEmpty() || line.size() > CameraHelperOutputs::maximumLineBytes || !line.endsWith('\n')
            || line.startsWith("\xEF\xBB\xBF"))
            failCameraCaptureHostAudit("camera_capture_incomplete_or_oversized_line");
        consumed += line.size();
        if (consumed > size)
            failCameraCaptureHostAudit("camera_capture_input_changed");
        // The raw line goes into the hash, line feed included, before anything is parsed, so the
        // digest covers the bytes and not a re-serialised form.
        hash.addData(line);
        const QJsonObject row = StrictEvidenceJson::parseObject(line, true);

        if (!hasExactKeys(row, rowKeys) || row.value(QLatin1String("kind")) != QJsonValue(QStringLiteral("capture_frame"))
            || row.value(QLatin1String("analysis_present")) != QJsonValue(false))
            failCameraCaptureHostAudit("camera_capture_invalid_schema");
        const qint64 timestamp = readJsonSafeInteger(row, QStringLiteral("timestamp_ms"), false);
        if (readJsonSafeInteger(row, QStringLiteral("capture_timestamp_ms"), false) != timestamp)
            failCameraCaptureHostAudit("camera_capture_timestamp_mismatch");
        const qint64 sequence = readJsonSafeInteger(row, QStringLiteral("capture_sequence"), true);

        const QJsonValue observation = row.value(QLatin1String("capture_host_clock"));
        if (!observation.isObject() || !isValidCameraCaptureHostQpc(observation.toObject(), context))
            failCameraCaptureHostAudit("camera_capture_foreign_observation");
        const std::uint64_t ticks =
            readCanonicalTicks(observation.toObject(), QStringLiteral("capture_read_completion_ticks"));

        const QJsonValue recordingValue = row.value(QLatin1String("recording"));
        const QJsonObject recording = recordingValue.toObject();
        if (!recordingValue.isObject() || !hasExactKeys(recording, recordingKeys))
            failCameraCaptureHostAudit("camera_capture_invalid_recording_reference");
        // The frame index has to equal the number of rows already accepted: it starts at 0 and
        // leaves no holes, so the third row must carry 2. CameraCaptureReferenceAudit.cpp relies
        // on this when it uses the index as a table position.
        if (readJsonSafeInteger(recording, QStringLiteral("frame_index"), false) != rows
            || recording.value(QLatin1String("video_file")) != expectedVideo
            || !isBackend(recording.value(QLatin1String("backend"))))
            failCameraCaptureHostAudit("camera_capture_invalid_recording_reference");
        const qint64 elapsed = readJsonSafeInteger(recording, QStringLiteral("video_elapsed_ms"), false);

        if (rows == 0) {
            backend = recording.value(QLatin1String("backend"));
            firstTicks = ticks;
        } else {
            if (recording.value(QLatin1String("backend")) != backend)
                failCameraCaptureHostAudit("camera_capture_backend_changed");
            // Sequence numbers must rise strictly, but ticks may repeat: two rows can share a tick
            // value, never a sequence number.
            if (sequence <= previousSequence || ticks < lastTicks)
                failCameraCaptureHostAudit("camera_capture_order_regression");
            // Counts the places where numbers are skipped, not how many are. Sequences 1, 2, 5, 9
            // give 2, although five numbers are absent.
            if (sequence - previousSequence > 1)
                ++gaps;
            // Wall time is compared with the row just before, not with the highest value so far,
            // and a step back is no error. Timestamps 100, 90, 95 count as one regression.
            if (timestamp < previousTimestamp)
                ++wallRegressions;
            if (elapsed < previousElapsed)
                ++elapsedRegressions;
        }
        if (elapsed < 0)
            ++negativeElapsed;
        // A row exactly on the gate is not counted as after it.
        if (gate != 0 && ticks > gate)
            ++afterGate;
        ++rows;
        previousSequence = sequence;
        previousTimestamp = timestamp;
        previousElapsed = elapsed;
        lastTicks = ticks;

        if (device.pos() > size)
            failCameraCaptureHostAudit("camera_capture_input_changed");
        if (device.atEnd())
            break;
    }
    // The sum of the line lengths, the end position and the present size must all equal the size
    // taken at the start; otherwise the digest would not describe one unchanging input.
    if (rows < 1 || consumed != size || device.pos() != size || device.size() != size)
        failCameraCaptureHostAudit("camera_capture_input_changed");
    // The loop polls before each row, so this last poll is what notices a cancel that arrives
    // during the final row.
    throwIfCameraCaptureCancelled(cancel);

    // Counts are JSON numbers, but ticks are decimal strings, because a double holds whole numbers
    // exactly only up to 2^53. Without a gate, source_gate_ticks is null and
    // rows_after_source_gate is 0, so that 0 has meaning only when source_gate_known is true.
    QJsonObject audit{{QStringLiteral("contract"), QStringLiteral("camera-capture-host-audit-1")},
                      {QStringLiteral("rows"), double(rows)},
                      {QStringLiteral("context_digest"), jsonDigest(context)},
                      {QStringLiteral("backend"), backend},
                      {QStringLiteral("bytes"), double(size)},
                      {QStringLiteral("sha256"), hash.hexDigest()},
                      {QStringLiteral("first_capture_ticks"), QString::number(firstTicks)},
                      {QStringLiteral("last_capture_ticks"), QString::number(lastTicks)},
                      {QStringLiteral("sequence_gap_intervals"), double(gaps)},
                      {QStringLiteral("wall_clock_regressions"), double(wallRegressions)},
                      {QStringLiteral("video_elapsed_regressions"), double(elapsedRegressions)},
                      {QStringLiteral("negative_video_elapsed_rows"), double(negativeElapsed)},
                      {QStringLiteral("source_gate_known"), gate != 0},
                      {QStringLiteral("source_gate_ticks"), gate != 0 ? QJsonValue(QString::number(gate)) : QJsonValue()},
                      {QStringLiteral("rows_after_source_gate"), double(afterGate)},
                      {QStringLiteral("scope"), QStringLiteral("supplied_jsonl_bytes_and_host_observation_consistency_only")}};
    addClaims(audit);
    return audit;
}

// Checks run from the audit to the metadata to the receipt, since the later two are compared with
// values the earlier ones have settled. When several inputs are wrong, the first in that order
// decides the code.
QJsonObject checkClosedCameraClaims(const QJsonObject &audit, const QJsonObject &context, const QJsonObject &metadata,
                                    const QJsonObject &receipt)
{
    const qint64 rows = readJsonSafeInteger(audit, QStringLiteral("rows"), true);
    const QJsonValue sessionValue = context.value(QLatin1String("session_id"));
    const int sessionId = sessionValue.isDouble() ? sessionValue.toInt() : 0;
    // The digest ties the audit to this very context; an audit made for another session or clock
    // is refused before its row count is used.
    if (!isValidCameraHostClock(context, sessionId)
        || audit.value(QLatin1String("contract")) != QJsonValue(QStringLiteral("camera-capture-host-audit-1"))
        || audit.value(QLatin1String("context_digest")) != QJsonValue(jsonDigest(context))
        || rows > CameraHelperOutputs::maximumRows
        || audit.value(QLatin1String("scope"))
            != QJsonValue(QStringLiteral("supplied_jsonl_bytes_and_host_observation_consistency_only")))
        failCameraCaptureHostAudit("camera_close_invalid_audit");
    for (const char *key : claimKeys)
        if (audit.value(QLatin1String(key)) != QJsonValue(false))
            failCameraCaptureHostAudit("camera_close_invalid_audit_claim");

    // Kept as a JSON number so that the comparison covers the type as well: a count given as a
    // string does not match.
    const QJsonValue rowCount{double(rows)};
    if (!hasExactKeys(metadata, {QStringLiteral("video_file"), QStringLiteral("jsonl_file"), QStringLiteral("fps"),
                                 QStringLiteral("frames_recorded"), QStringLiteral("created_at"), QStringLiteral("backend"),
                                 QStringLiteral("ffmpeg_path"), QStringLiteral("finalization_verified")})
        || metadata.value(QLatin1String("video_file")) != QJsonValue(CameraHelperOutputs::videoName(sessionId))
        || metadata.value(QLatin1String("jsonl_file")) != QJsonValue(CameraHelperOutputs::rowsName(sessionId))
        || metadata.value(QLatin1String("frames_recorded")) != rowCount
        || metadata.value(QLatin1String("finalization_verified")) != QJsonValue(true)
        || !isBackend(audit.value(QLatin1String("backend")))
        || metadata.value(QLatin1String("backend")) != audit.value(QLatin1String("backend"))
        || !isStringOfAtMost(metadata.value(QLatin1String("created_at")), 128, true)
        || !isStringOfAtMost(metadata.value(QLatin1String("ffmpeg_path")), 32768, false))
        failCameraCaptureHostAudit("camera_close_metadata_mismatch");
    const qint64 fps = readJsonSafeInteger(metadata, QStringLiteral("fps"), true);
    // 60 passes and 61 is refused. The value is reported later as the requested rate, not as a
    // measured one.
    if (fps > 60)
        failCameraCaptureHostAudit("camera_close_fps_bound");

    // The error member must be present as an empty string; null is refused just like a message.
    const QJsonValue error = receipt.value(QLatin1String("error"));
    if (!hasExactKeys(receipt, {QStringLiteral("contract"), QStringLiteral("session_id"), QStringLiteral("state"),
                                QStringLiteral("error"), QStringLiteral("frames_recorded"), QStringLiteral("host_clock_rows"),
                                QStringLiteral("actual_capture_fps"), QStringLiteral("source_write_performed"),
                                QStringLiteral("camera_clock_context"), QStringLiteral("host_clock_status"),
                                QStringLiteral("shared_clock_verified"), QStringLiteral("authenticated"),
                                QStringLiteral("pts_verified"), QStringLiteral("exposure_time_verified"),
                                QStringLiteral("speech_timing_verified"), QStringLiteral("professional_ready")})
        || receipt.value(QLatin1String("contract")) != QJsonValue(CameraHelperOutputs::receiptContract())
        || receipt.value(QLatin1String("session_id")) != sessionValue
        || receipt.value(QLatin1String("state")) != QJsonValue(QStringLiteral("verified"))
        || !error.isString() || !error.toString().isEmpty()
        || receipt.value(QLatin1String("source_write_performed")) != QJsonValue(false)
        || receipt.value(QLatin1String("camera_clock_context")) != QJsonValue(context)
        || receipt.value(QLatin1String("host_clock_status"))
            != QJsonValue(QStringLiteral("unqualified_plaintext_host_observations")))
        failCameraCaptureHostAudit("camera_close_receipt_mismatch");
    // A std::runtime_error from either read is replaced by the receipt's own code. The mismatch
    // thrown inside the block is caught as well and leaves with the same code.
    try {
        if (readJsonSafeInteger(receipt, QStringLiteral("frames_recorded"), true) != rows
            || readJsonSafeInteger(receipt, QStringLiteral("host_clock_rows"), true) != rows)
            failCameraCaptureHostAudit("camera_close_receipt_mismatch");
    } catch (const std::runtime_error &) {
        failCameraCaptureHostAudit("camera_close_receipt_mismatch");
    }
    for (const char *key : {"shared_clock_verified", "authenticated", "pts_verified", "exposure_time_verified",
                            "speech_timing_verified", "professional_ready"})
        if (receipt.value(QLatin1String(key)) != QJsonValue(false))
            failCameraCaptureHostAudit("camera_close_invalid_receipt_claim");
    const QJsonValue cadence = receipt.value(QLatin1String("actual_capture_fps"));
    // Null is accepted as "no cadence declared"; a number must be finite and above zero. The value
    // is not compared with fps.
    if (!cadence.isNull() && !(cadence.isDouble() && std::isfinite(cadence.toDouble()) && cadence.toDouble() > 0.0))
        failCameraCaptureHostAudit("camera_close_invalid_declared_cadence");

    // The finalization flag is a constant because this point is reached only after the checks
    // above have passed.
    QJsonObject claims{{QStringLiteral("contract"), QStringLiteral("camera-closed-claims-consistency-1")},
                       {QStringLiteral("rows"), double(rows)},
                       {QStringLiteral("requested_fps"), double(fps)},
                       {QStringLiteral("helper_finalization_claim_consistent"), true},
                       {QStringLiteral("scope"), QStringLiteral("supplied_capture_metadata_receipt_consistency_only")}};
    addClaims(claims);
    return claims;
}

QJsonObject closedCameraClaimsFromBytes(const QJsonObject &audit, const QJsonObject &context, const QByteArray &metadata,
                                        const QByteArray &receipt)
{
    // With the receipt parsed first, its error is the one reported when both inputs are malformed.
    const QJsonObject receiptObject = StrictEvidenceJson::parseObject(
        receipt, false, {QStringLiteral("session_id"), QStringLiteral("frames_recorded"), QStringLiteral("host_clock_rows")});
    const QJsonObject metadataObject = StrictEvidenceJson::parseObject(metadata, true);
    return checkClosedCameraClaims(audit, context, metadataObject, receiptObject);
}
