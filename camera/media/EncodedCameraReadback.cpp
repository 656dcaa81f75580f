/*
 * Decodes the camera video of a closed session in a child process and compares the number of
 * framehash output packets with the row count in the session's own record. run() builds the
 * closed-media inventory, holds leases on its four files, hashes the video, runs the decoder,
 * audits its text, then hashes the four files again before it fills the payload. Its failures
 * leave as a code in Result, taken from a thrown ReadbackError or, for other exceptions, from the
 * stage reached. The MP4 box walk serves just to size the decoder's time limit. The digest and
 * timeout overrides are process-wide state.
 */
#include "camera/media/EncodedCameraReadback.h"

#include "camera/evidence/CameraHelperOutputs.h"
#include "camera/evidence/CameraSealInputs.h"
#include "camera/evidence/ClosedCameraMediaInventory.h"
#include "camera/media/FfmpegFramehashAudit.h"
#include "camera/media/OwnedDecoderProcess.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/NextConstants.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QJsonArray>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace EncodedCameraReadback {

namespace {

// The text is the complete result code, which run() copies into result.code. Exceptions of other
// types carry no usable code and are reported by stage instead.
class ReadbackErrorEncodedCameraReadback : public std::runtime_error
{
public:
    explicit ReadbackErrorEncodedCameraReadback(const char *code) : std::runtime_error(code) {}
};

// run() and the decoder request share this object by pointer. The leases last as long as some copy
// of the pointer does, so a holder that outlives run() keeps the files held.
struct LeaseOwnerEncodedCameraReadback
{
    std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> leases;
};

constexpr qint32 baseTimeoutMs = 120000;
constexpr qint32 largestTimeoutMs = 3600000;
// 63 MiB of text, which at the row bound of 500000 leaves about 132 bytes a row.
constexpr qint64 maxStdoutBytesEncodedCameraReadback = 66060288;
constexpr qint64 maxStderrBytesEncodedCameraReadback = 1048576;
// Applied to the recorded count before the decoder starts, so an oversized session costs no
// decode.
constexpr qint64 rowBound = 500000;

// Guards the QString below, which one thread may assign while another reads it. The timeout is an
// atomic and needs no lock.
QMutex pinMutexEncodedCameraReadback;
QString pinOverrideEncodedCameraReadback;
// Zero or less means no override; run() then derives the limit from the movie duration.
std::atomic<qint32> timeoutOverride{0};

void requireEncodedCameraReadback(bool condition, const char *code)
{
    if (!condition)
        throw ReadbackErrorEncodedCameraReadback(code);
}

// run() asks for this code after its completion test has failed, so the outcome alone does not say
// that the run was good.
const char *outcomeCodeEncodedCameraReadback(OwnedDecoderProcess::Outcome outcome)
{
    using O = OwnedDecoderProcess::Outcome;
    switch (outcome) {
    // Reached when the outcome says Completed but one of the started, resumed, exited or similar
    // flags disagrees.
    case O::Completed: return "encoded_camera_readback_process_incomplete";
    case O::Busy: return "encoded_camera_readback_process_busy";
    case O::RequestInvalid: return "encoded_camera_readback_process_request_invalid";
    case O::Unavailable: return "encoded_camera_readback_decoder_unavailable";
    case O::ContainmentFailed: return "encoded_camera_readback_containment_failed";
    case O::Cancelled: return "encoded_camera_readback_cancelled";
    case O::Timeout: return "encoded_camera_readback_timeout";
    case O::OutputLimit: return "encoded_camera_readback_output_limit";
    case O::PipeFailed: return "encoded_camera_readback_pipe_failed";
    case O::CleanupPending: return "encoded_camera_readback_cleanup_pending";
    }
    // Covers a value outside the enumerators listed above.
    return "encoded_camera_readback_process_failed";
}

// The caller must ensure that offset + size lies inside the array. With size 4, the bytes 00 00 03
// E8 give 1000; sizes above 8 would shift the leading bytes out.
quint64 bigEndian(const QByteArray &bytes, int offset, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

// Reads one box header at `offset`; false when there is none that fits inside `limit`.
bool boxAt(QIODevice &device, qint64 offset, qint64 limit, qint64 &size, QByteArray &type, qint64 &header)
{
    if (offset + 8 > limit || !device.seek(offset))
        return false;
    // On success the device is left just behind the header, and durationFromMovie reads the box
    // body from there without another seek.
    QByteArray head = device.read(8);
    if (head.size() != 8)
        return false;
    size = qint64(bigEndian(head, 0, 4));
    type = head.mid(4, 4);
    header = 8;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    if (size == 1) {
        const QByteArray large = device.read(8);
        if (large.size() != 8)
            return false;
        // Compared while still unsigned: a value with its top bit set would turn negative in the
        // cast and slip past a signed comparison.
        const quint64 value = bigEndian(large, 0, 8);
        if (value > quint64(limit))
            return false;
        size = qint64(value);
        header = 16;
    } else if (size == 0) {
        // Size 0 stands for a box that runs to the end of its container.
        size = limit - offset;
    }
    // A size smaller than the header, such as 4, would let the callers' walk land inside the same
    // box, so it is refused here.
    return size >= header && offset + size <= limit;
}

// Walks the children of the moov box between start and end until mvhd appears. The answer is -1
// when a box is malformed, mvhd is absent or its duration is unusable.
qint64 durationFromMovie(QIODevice &device, qint64 start, qint64 end)
{
    qint64 offset = start;
    // The cap bounds the work on a file made of very many tiny boxes.
    for (int boxes = 0; boxes < 4096 && offset < end; ++boxes) {
        qint64 size = 0, header = 0;
        QByteArray type;
        if (!boxAt(device, offset, end, size, type, header))
            return -1;
        if (type == "mvhd") {
            // 32 bytes reach exactly to the end of the version 1 duration field (24 + 8).
            const QByteArray body = device.read(qMin<qint64>(size - header, 32));
            if (body.size() < 4)
                return -1;
            const int version = quint8(body.at(0));
            quint64 timescale = 0, duration = 0;
            // Version 0 has 4 bytes of version and flags and two 4-byte times, which puts the
            // timescale at 12 and the duration at 16.
            if (version == 0 && body.size() >= 20) {
                timescale = bigEndian(body, 12, 4);
                duration = bigEndian(body, 16, 4);
                // All ones marks an unknown duration; taken as a number it would push the time
                // limit to its maximum.
                if (duration == 0xFFFFFFFFull)
                    return -1;
            } else if (version == 1 && body.size() >= 32) {
                // The two times take 8 bytes each in version 1, so the timescale moves to 20 and a
                // 64-bit duration starts at 24.
                timescale = bigEndian(body, 20, 4);
                duration = bigEndian(body, 24, 8);
                if (duration == ~0ull)
                    return -1;
            } else {
                return -1;
            }
            if (timescale == 0)
                return -1;
            // Rounded up so that a short clip does not become 0: 1001 units at timescale 30000 are
            // 33.4 ms and give 34. The bound on the next line keeps the cast inside the qint64
            // range.
            const long double ms = (long double)duration * 1000.0L / (long double)timescale;
            return ms > 9.0e15L ? -1 : qint64(std::ceil(ms));
        }
        offset += size;
    }
    return -1;
}

} // namespace

// Position matters to ffmpeg: options before -i govern the input, those after it the output.
// "-vsync 0" passes frames through without duplicating or dropping any to fit a frame rate, which
// the packet count comparison depends on, and "-xerror" with "explode" makes decoding errors end
// the process rather than be skipped.
QStringList framehashDecoderArguments(const QString &inputPath)
{
    return {"-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-err_detect", "explode", "-copyts",
            "-protocol_whitelist", "file", "-enable_drefs", "0", "-use_absolute_path", "0", "-f", "mov", "-i",
            inputPath, "-map", "0:v:0", "-an", "-sn", "-dn", "-map_metadata", "-1", "-vsync", "0", "-c:v",
            "rawvideo", "-pix_fmt", "yuv420p", "-f", "framehash", "-hash", "sha256", "pipe:1"};
}

qint32 decoderTimeoutMs(qint64 mediaDurationMs)
{
    // The -1 of an unreadable duration lands here too and gets the plain 120 s.
    if (mediaDurationMs <= 0)
        return baseTimeoutMs;
    // The threshold is 1740000 ms, or 29 minutes. Testing it before the multiplication keeps 2 *
    // duration from overflowing and the result inside qint32; a 60000 ms clip gives 240000.
    if (mediaDurationMs >= (largestTimeoutMs - baseTimeoutMs) / 2)
        return largestTimeoutMs;
    return qint32(baseTimeoutMs + 2 * mediaDurationMs);
}

// Looks through the top-level boxes for the first moov and leaves the rest to durationFromMovie.
qint64 mp4DurationMs(QIODevice &mp4)
{
    qint64 duration = -1;
    const qint64 end = mp4.size();
    qint64 offset = 0;
    for (int boxes = 0; boxes < 4096 && offset < end; ++boxes) {
        qint64 size = 0, header = 0;
        QByteArray type;
        // Leaves the loop instead of returning, so the rewind below still happens and the duration
        // stays -1.
        if (!boxAt(mp4, offset, end, size, type, header))
            break;
        if (type == "moov") {
            duration = durationFromMovie(mp4, offset + header, offset + size);
            break;
        }
        offset += size;
    }
    mp4.seek(0);
    return duration;
}

QString pinnedDecoderSha256()
{
    QMutexLocker lock(&pinMutexEncodedCameraReadback);
    return pinOverrideEncodedCameraReadback.isEmpty() ? KestrilonNext::decodeReadbackDecoderSha256 : pinOverrideEncodedCameraReadback;
}

// Takes effect at the next run() that reaches its timeout choice; a decode already started keeps
// its limit.
void setDecoderTimeoutForTesting(qint32 timeoutMs)
{
    timeoutOverride = timeoutMs;
}

// A run that has already copied the digest into its decoder request is not affected.
void setPinnedDecoderSha256ForTesting(const QString &digest)
{
    QMutexLocker lock(&pinMutexEncodedCameraReadback);
    pinOverrideEncodedCameraReadback = digest;
}

// Blocks until the decoder has ended or been given up. The result is consistent only after the
// last identity check has passed; on failure the payload is empty.
Result run(const Request &request, const std::function<bool()> &isCancelled)
{
    Result result;
    QCoreApplication *app = QCoreApplication::instance();
    // Hashing and decoding can take up to the whole time limit, which would freeze the
    // application's event loop, so its own thread is refused. So is a process without an
    // application object.
    if (!app || QThread::currentThread() == app->thread()) {
        result.code = QStringLiteral("encoded_camera_readback_worker_required");
        return result;
    }
    KestrilonNext::NativeEncodedCameraInspection::InspectionCancelState state(isCancelled);
    // The helpers get this wrapper rather than the raw callback, so the catch-all can ask state
    // whether a helper's exception came from a cancellation.
    const std::function<bool()> derived = state.derived();
    // The code for an exception that brings none of its own. It has to be set before the step it
    // describes.
    const char *stage = "encoded_camera_readback_private_failure";
    const auto poll = [&]() {
        if (state.poll())
            throw ReadbackErrorEncodedCameraReadback(state.callbackFailed() ? "encoded_camera_readback_cancel_callback_failed"
                                                       : "encoded_camera_readback_cancelled");
    };
    try {
        poll();
        requireEncodedCameraReadback(!request.decoderExecutable.isEmpty(), "encoded_camera_readback_decoder_not_configured");

        stage = "encoded_camera_readback_closed_media_invalid";
        ClosedCameraMediaInventory inventory(request.folder, request.cameraClockContext, request.sourceGateTicks,
                                             derived);
        const QJsonObject document = inventory.record();
        // The count must stand in two places of the record, capture_audit and closed_claims, with
        // the same value. Below the bound a double holds it exactly.
        const qint64 rows = readJsonSafeInteger(document.value(QStringLiteral("capture_audit")).toObject(),
                                                QStringLiteral("rows"), true);
        requireEncodedCameraReadback(rows <= rowBound && document.value(QStringLiteral("closed_claims")).toObject().value(QStringLiteral("rows"))
                                        == QJsonValue(double(rows)),
                "encoded_camera_readback_expected_count_invalid");
        const int session = int(request.cameraClockContext.value(QStringLiteral("session_id")).toDouble());
        // For the root folder the base becomes empty, so the path starts with one slash instead of
        // two.
        const QString base = request.folder == QLatin1String("/") ? QString() : request.folder;
        const QString mediaFolder = base + QLatin1Char('/') + CameraHelperOutputs::mediaFolderName(session);
        const QStringList names = CameraHelperOutputs::fileNames(session);
        const QJsonArray listed = document.value(QStringLiteral("inventory")).toArray();
        // Names, inventory entries and leases are matched by index from here on, so the order is
        // proved first; a swapped pair would compare one file with another's hash.
        requireEncodedCameraReadback(listed.size() == 4, "encoded_camera_readback_internal_inventory_mismatch");
        for (int i = 0; i < 4; ++i)
            requireEncodedCameraReadback(listed.at(i).toObject().value(QStringLiteral("file")) == QJsonValue(names.at(i)),
                    "encoded_camera_readback_internal_inventory_mismatch");

        stage = "encoded_camera_readback_source_reservation_failed";
        auto owner = std::make_shared<LeaseOwnerEncodedCameraReadback>();
        owner->leases = inventory.holdLeases();
        requireEncodedCameraReadback(owner->leases.size() == 4, "encoded_camera_readback_source_reservation_failed");
        // Index 1 is the video, the same index that gives the decoder its path below.
        LockedEvidenceFile video(owner->leases.at(1));
        const QJsonObject videoEntry = listed.at(1).toObject();
        // Ties the leased bytes to the inventory entry before the decoder sees them.
        requireEncodedCameraReadback(videoEntry.value(QStringLiteral("bytes")) == QJsonValue(double(video.size()))
                    && videoEntry.value(QStringLiteral("sha256")).toString() == video.sha256Hex(derived),
                "encoded_camera_readback_video_identity_mismatch");
        poll();
        inventory.verifyHeld();
        // An override skips the box walk altogether.
        const qint32 timeoutMs = timeoutOverride > 0 ? qint32(timeoutOverride) : decoderTimeoutMs(mp4DurationMs(video));
        video.verifyIdentity();

        stage = "encoded_camera_readback_process_failed";
        OwnedDecoderProcess::Request decode;
        decode.executablePath = request.decoderExecutable;
        decode.arguments = framehashDecoderArguments(mediaFolder + QLatin1Char('/') + names.at(1));
        decode.expectedExecutableSha256 = pinnedDecoderSha256();
        // Lets the process side keep the leases alive beyond this function, as is needed when the
        // child's cleanup is still pending.
        decode.retainedResources = owner;
        decode.timeoutMs = timeoutMs;
        decode.maxStdoutBytes = maxStdoutBytesEncodedCameraReadback;
        decode.maxStderrBytes = maxStderrBytesEncodedCameraReadback;
        const OwnedDecoderProcess::Result ran = OwnedDecoderProcess::run(decode, derived);
        // Stored before the early return, and left alone by the catch blocks, so the caller learns
        // of a pending child whatever the verdict.
        result.cleanupPending = ran.cleanupPending;
        if (ran.outcome != OwnedDecoderProcess::Outcome::Completed || !ran.started || !ran.resumed || !ran.exited
            || !ran.exitCodeKnown || !ran.completed || ran.cleanupPending) {
            // A callback that threw outranks the outcome, which by itself could not tell it from
            // an ordinary cancellation.
            result.code = QString::fromLatin1(state.callbackFailed() ? "encoded_camera_readback_cancel_callback_failed"
                                                                     : outcomeCodeEncodedCameraReadback(ran.outcome));
            return result;
        }
        requireEncodedCameraReadback(ran.exitCode == 0, "encoded_camera_readback_decoder_nonzero_exit");
        poll();

        stage = "encoded_camera_readback_framehash_invalid";
        // QBuffer works on a non-const array that must outlive it, hence the local copy.
        QByteArray output = ran.stdoutBytes;
        QBuffer report(&output);
        requireEncodedCameraReadback(report.open(QIODevice::ReadOnly), "encoded_camera_readback_report_open_failed");
        const QJsonObject audit = FfmpegFramehashAudit::audit(report, QStringLiteral("yuv420p"), derived);
        // The comparison this function exists for: one output packet for each recorded row.
        requireEncodedCameraReadback(audit.value(QStringLiteral("output_packet_count")) == QJsonValue(double(rows)),
                "encoded_camera_readback_output_count_mismatch");
        poll();

        stage = "encoded_camera_readback_source_changed";
        inventory.verifyHeld();
        video.verifyIdentity();
        // The earlier hash covered just the video. This loop reads all four files again after the
        // decode, which is what the all_four_source_hashes_rechecked flag states.
        for (int i = 0; i < 4; ++i) {
            poll();
            LockedEvidenceFile file(owner->leases.at(std::size_t(i)));
            const QJsonObject entry = listed.at(i).toObject();
            requireEncodedCameraReadback(entry.value(QStringLiteral("bytes")) == QJsonValue(double(file.size()))
                        && entry.value(QStringLiteral("sha256")).toString() == file.sha256Hex(derived),
                    "encoded_camera_readback_source_changed");
        }
        // Hashing takes time, so cancellation and the held identity are tested once more
        // afterwards.
        poll();
        inventory.verifyHeld();
        video.verifyIdentity();

        // Uses the digest that was handed to the process, not a new read of the pin, which could
        // have changed meanwhile.
        const QJsonObject profile{{"contract", "camera-decoder-profile-1"},
                                  {"id", "ffmpeg-N-82876-gd8b9bef-framehash-v1"},
                                  {"executable_sha256", decode.expectedExecutableSha256},
                                  {"timestamp_policy", "decoded_output_muxer_integer_pts_not_container_pts_v1"}};
        QJsonObject payload{
            {"contract", "camera-encoded-video-readback-1"},
            {"scope", "held_plaintext_selected_first_video_owned_decode_output_packet_count_consistency_only"},
            {"context_digest", document.value(QStringLiteral("context_digest"))},
            {"closed_media", document},
            {"decoder_profile", profile},
            {"timestamp_provenance", "decoded_output_muxer_integer_pts_not_container_pts_v1"},
            {"selected_input_video_stream", "0:v:0"},
            {"expected_capture_submissions", double(rows)},
            {"selected_output_packet_count", audit.value(QStringLiteral("output_packet_count"))},
            {"output_packet_audit", audit},
            {"owned_process_exit_code", 0},
            {"owned_stdout_bytes", double(ran.stdoutBytes.size())},
            {"owned_stderr_bytes", double(ran.stderrBytes.size())}};
        // Constants rather than measurements: they hold because a failed step above would have
        // thrown or returned. Removing a step means revising its flag.
        for (const char *key : {"decoder_executed", "decoder_executable_hash_checked", "owned_child_signaled",
                                "owned_outputs_complete", "selected_video_decode_process_completed",
                                "selected_video_output_packets_checked", "selected_output_packet_count_consistent",
                                "all_four_source_hashes_rechecked", "held_inputs_checked_during_inspection", "read_only"})
            payload.insert(QLatin1String(key), true);
        // Claims this readback does not make, written out so that a reader of the payload cannot
        // assume them.
        for (const char *key : {"other_input_streams_inspected", "encoded_video_decoded", "complete_decode_checked",
                                "handle_lifetime_transferred", "directory_namespace_immutable",
                                "protected_session_receipt_checked", "native_camera_sidecar_checked",
                                "native_save_result_claim_checked", "native_source_clock_bytes_checked",
                                "runtime_attempt_outcome_checked", "source_write_performed", "authenticated",
                                "original_container_pts_provenance_verified", "encoded_frame_correspondence_verified",
                                "shared_clock_verified", "audio_video_synchronization_verified", "pts_verified",
                                "exposure_time_verified", "device_time_verified", "speech_timing_verified",
                                "physical_coverage_verified", "media_accepted", "activation_allowed",
                                "professional_ready"})
            payload.insert(QLatin1String(key), false);
        poll();
        inventory.verifyHeld();
        video.verifyIdentity();
        // Filled in after the last check that can throw, so a late cancellation cannot leave a
        // consistent result behind.
        result.payload = payload;
        result.consistent = true;
        result.code = QStringLiteral("encoded_camera_readback_consistent");
    } catch (const ReadbackErrorEncodedCameraReadback &error) {
        result.consistent = false;
        result.payload = QJsonObject();
        result.code = QString::fromLatin1(error.what());
    } catch (...) {
        result.consistent = false;
        result.payload = QJsonObject();
        // A hash or audit stopped through the derived callback throws its own exception type and
        // arrives here; the state then takes precedence over the stage code.
        result.code = QString::fromLatin1(state.cancelled() ? (state.callbackFailed()
                                                                   ? "encoded_camera_readback_cancel_callback_failed"
                                                                   : "encoded_camera_readback_cancelled")
                                                            : stage);
    }
    return result;
}

}
