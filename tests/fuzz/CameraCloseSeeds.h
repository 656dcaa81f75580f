/*
 * Builds JSON records that agree with one another about a single capture session, number 7. The
 * session receipt is turned into a clock context; each frame row carries that context's digest,
 * and the recording receipt carries the context whole. Session id, clock id, origin and file names
 * are repeated as literals, so a change has to be made wherever they occur. A matching set needs
 * the same frame count for rows, metadata and recording receipt.
 */
#pragma once

// Inputs of the camera close readers as the camera helper and the close write them, for the
// fuzz targets' seeds and checks.
#include "camera/evidence/CameraSealInputs.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace CameraCloseSeeds {

inline QJsonObject receipt()
{
    // Ticks and frequency are decimal strings, which keep every digit; a double is exact only up
    // to 2^53.
    return QJsonObject{{"contract", "native-prepared-session-6"}, {"session_id", 7}, {"professional_ready", false},
                       {"recording_finalization_required", true}, {"recording_content_digest_required", true},
                       {"source_clock_required", true}, {"room_audio_required", true},
                       {"room_audio_host_clock_required", true},
                       {"source_clock", QJsonObject{{"contract", "native-source-clock-1"},
                                                    {"clock", "windows_qpc_host_receipt_not_device_time"},
                                                    {"origin_ticks", "1000"}, {"frequency", "1000000000"},
                                                    {"clock_id", "2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f"}}}};
}

inline QJsonObject context()
{
    // Derived from the receipt on each call, so the digest in the rows follows a change to the
    // receipt.
    return buildCameraHostClock(receipt());
}

// Index, sequence and ticks are independent, so a caller can make rows with gaps or repeats. Index
// 3 gives 300 ms of elapsed video and timestamps 300 ms after the base.
inline QByteArray row(int index, qint64 sequence, quint64 ticks, const char *backend = "ffmpeg")
{
    const QJsonObject c = context();
    const QJsonObject observation{{"contract", "native-camera-capture-host-qpc-1"}, {"session_id", 7},
                                  {"session_digest", c.value("session_digest")},
                                  {"source_clock_id", "2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f"},
                                  {"source_clock_origin_ticks", "1000"}, {"frequency", "1000000000"},
                                  {"capture_read_completion_ticks", QString::number(ticks)},
                                  {"timing", "windows_qpc_capture_read_completion_not_exposure_or_pts"},
                                  {"shared_clock_verified", false}, {"exposure_time_verified", false},
                                  {"pts_verified", false}, {"device_time_verified", false},
                                  {"speech_timing_verified", false}, {"professional_ready", false}};
    const QJsonObject r{{"kind", "capture_frame"}, {"timestamp_ms", 1797209352526.0 + 100 * index},
                        {"capture_timestamp_ms", 1797209352526.0 + 100 * index}, {"capture_sequence", double(sequence)},
                        {"analysis_present", false}, {"capture_host_clock", observation},
                        {"recording", QJsonObject{{"frame_index", index}, {"video_elapsed_ms", 100 * index},
                                                  {"video_file", "session-7_face.mp4"}, {"backend", backend}}}};
    // Compact output has no line breaks, so the newline ends exactly one record and rows can
    // simply be joined.
    return QJsonDocument(r).toJson(QJsonDocument::Compact) + '\n';
}

inline QByteArray rows(int count)
{
    QByteArray bytes;
    // The first row gets index 0, sequence 1 and ticks 1100, the second 1, 2 and 1200, so ticks
    // stay above the origin of 1000. A count of zero gives empty bytes.
    for (int i = 0; i < count; ++i)
        bytes += row(i, i + 1, 1000 + 100 * quint64(i + 1));
    return bytes;
}

inline QJsonObject metadata(int frames)
{
    // The rate of 10 fits the 100 ms between rows.
    return QJsonObject{{"video_file", "session-7_face.mp4"}, {"jsonl_file", "session-7_face.jsonl"}, {"fps", 10},
                       {"frames_recorded", frames}, {"created_at", "2026-12-14T04:00:00Z"}, {"backend", "ffmpeg"},
                       {"ffmpeg_path", "/usr/bin/ffmpeg"}, {"finalization_verified", true}};
}

inline QJsonObject recordingReceipt(int frames)
{
    // Both counts take the same value, one clock row per frame.
    return QJsonObject{{"contract", "kestrilon-camera-recording-1.0.0"}, {"session_id", 7}, {"state", "verified"},
                       {"error", ""}, {"frames_recorded", frames}, {"host_clock_rows", frames},
                       {"actual_capture_fps", 9.97}, {"source_write_performed", false},
                       {"camera_clock_context", context()},
                       {"host_clock_status", "unqualified_plaintext_host_observations"},
                       {"shared_clock_verified", false}, {"authenticated", false}, {"pts_verified", false},
                       {"exposure_time_verified", false}, {"speech_timing_verified", false},
                       {"professional_ready", false}};
}

}
