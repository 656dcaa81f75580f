/*
 * Runs a pinned ffmpeg as a stream-copy process over the video of a closed camera recording and
 * reports the packets it printed, with the evidence that ties them to the files. Each public read
 * function is a thin wrapper around run(), which inventories and leases the four source files,
 * checks the video, starts the decoder, parses its output and then hashes the sources again. Two
 * switches choose the depth: timing only, comparison with the MP4's own compressed samples, or
 * that plus the AVC configuration. Failures become a code in the result, and packets and payload
 * survive only if each check passed. It must be called from a thread other than the application's
 * main one.
 */
#include "camera/media/EncodedCameraPacketTimingReadback.h"

#include "camera/evidence/CameraHelperOutputs.h"
#include "camera/evidence/CameraSealInputs.h"
#include "camera/evidence/ClosedCameraMediaInventory.h"
#include "camera/media/Mp4Avc1PacketConfigurationCorrespondence.h"
#include "camera/media/Mp4StreamCopyByteCorrespondence.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/NextConstants.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QJsonArray>
#include <QMutex>
#include <QThread>

#include <stdexcept>

namespace EncodedCameraPacketTimingReadback {

namespace {

class ReadbackError : public std::exception
{
public:
    // Keeps the pointer and not a copy, so the code must be a string literal or live as long as
    // the error.
    explicit ReadbackError(const char *code) : m_code(code) {}
    const char *what() const noexcept override { return m_code; }

private:
    const char *m_code;
};

// Shared between run() and the decoder request, so that the file leases and the caller's keepAlive
// can outlast run() when the process still needs them.
struct LeaseOwner
{
    std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> leases;
    KeepAlive keepAlive;
};

// The caller's callback behind two flags, so that no operation below sees its exception.
class CancelGuard
{
public:
    explicit CancelGuard(const std::function<bool()> &callback) : m_callback(callback) {}
    bool poll()
    {
        bool answer = false;
        if (m_callback) {
            try {
                answer = m_callback();
            } catch (...) {
                // An exception counts as a cancellation, because whether to go on can no longer be
                // learned; the flag lets the result name the real cause.
                m_callbackFailed = true;
                answer = true;
            }
        }
        // Once set, cancellation stays: a callback that answers true and then false still ends the
        // run.
        m_cancelled = m_cancelled || answer;
        return m_cancelled;
    }
    bool cancelled() const { return m_cancelled; }
    bool callbackFailed() const { return m_callbackFailed; }

private:
    std::function<bool()> m_callback;
    bool m_cancelled = false;
    bool m_callbackFailed = false;
};

// Limits for one decoder run: two minutes, 63 MiB of standard output and 1 MiB of standard error.
constexpr qint32 timeoutMs = 120000;
constexpr qint64 maxStdoutBytes = 66060288;
constexpr qint64 maxStderrBytes = 1048576;

// Guards pinOverride, which one thread may set while a worker reads it.
QMutex pinMutex;
QString pinOverride;

void require(bool condition, const char *code)
{
    if (!condition)
        throw ReadbackError(code);
}

const char *outcomeCode(OwnedDecoderProcess::Outcome outcome)
{
    using O = OwnedDecoderProcess::Outcome;
    switch (outcome) {
    // Used only when the outcome says Completed but another flag disagrees, for example an unknown
    // exit code; run() does not ask for a code after a full success.
    case O::Completed: return "encoded_packet_timing_process_incomplete";
    case O::Busy: return "encoded_packet_timing_process_busy";
    case O::RequestInvalid: return "encoded_packet_timing_process_request_invalid";
    case O::Unavailable: return "encoded_packet_timing_tool_unavailable";
    case O::ContainmentFailed: return "encoded_packet_timing_containment_failed";
    case O::Cancelled: return "encoded_packet_timing_cancelled";
    case O::Timeout: return "encoded_packet_timing_timeout";
    case O::OutputLimit: return "encoded_packet_timing_output_limit";
    case O::PipeFailed: return "encoded_packet_timing_pipe_failed";
    case O::CleanupPending: return "encoded_packet_timing_cleanup_pending";
    }
    return "encoded_packet_timing_process_failed";
}

void rewind(LockedEvidenceFile &file)
{
    // The error type does not matter to the caller: run() catches it in its general handler and
    // reports the current stage.
    if (!file.seek(0))
        throw LockedEvidenceFile::Error("evidence_rewind_failed");
}

} // namespace

QStringList streamCopyPacketArguments(const QString &inputPath)
{
    // Order matters to ffmpeg: options before -i apply to the input, later ones to the output.
    // Only local files may be opened and external data references stay off, so the packets come
    // from the given file alone. -xerror and explode turn damage into a failure instead of a
    // shorter listing. -copyts, -vsync 0 and -copytb 1 keep the demuxer's time stamps and time
    // base, and framehash prints one line with a SHA-256 for each packet. The profile object in
    // run() repeats some of these settings and must change with them.
    return {"-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-err_detect", "explode", "-copyts",
            "-protocol_whitelist", "file", "-enable_drefs", "0", "-use_absolute_path", "0", "-ignore_editlist", "0",
            "-f", "mov", "-i", inputPath, "-map", "0:v:0", "-an", "-sn", "-dn", "-map_metadata", "-1", "-vsync", "0",
            "-c:v", "copy", "-copytb", "1", "-f", "framehash", "-hash", "sha256", "pipe:1"};
}

QString pinnedDecoderSha256()
{
    QMutexLocker lock(&pinMutex);
    // An empty override means the built-in digest, so passing an empty string to the setter undoes
    // an earlier override.
    return pinOverride.isEmpty() ? KestrilonNext::streamCopyReadbackDecoderSha256 : pinOverride;
}

void setPinnedDecoderSha256ForTesting(const QString &digest)
{
    QMutexLocker lock(&pinMutex);
    pinOverride = digest;
}

// Works as a chain of stages, each of which must pass before the next begins. withAvcConfiguration
// has its full effect only together with withCorrespondence, as the callers below pass them.
// ticket and started may be null; started is touched only when ticket is given.
Result run(const Request &requestIn, const std::function<bool()> &cancel, bool withCorrespondence,
           KeepAlive keepAlive, bool withAvcConfiguration,
           std::shared_ptr<const OwnedDecoderProcess::LifecycleTicket> *ticket, bool *started)
{
    Result result;
    QCoreApplication *app = QCoreApplication::instance();
    // The work hashes whole files and waits for a process, which would block the event loop of the
    // main thread. Without an application object there is no main thread to compare with, so that
    // is refused too.
    if (!app || QThread::currentThread() == app->thread()) {
        result.code = QStringLiteral("encoded_packet_timing_worker_required");
        return result;
    }
    const Request request = requestIn;
    CancelGuard guard(cancel);
    // Captures guard by reference, so it must not be kept by anything that outlives this call.
    const std::function<bool()> guarded = [&guard]() { return guard.poll(); };
    // The code reported if an operation below throws an error of its own. It is moved forward
    // before each group of steps; a new step placed under the wrong stage would be reported under
    // the wrong name.
    const char *stage = "encoded_packet_timing_private_failure";
    const auto cancelCheck = [&]() {
        if (guard.poll())
            throw ReadbackError(guard.callbackFailed() ? "encoded_packet_timing_cancel_callback_failed"
                                                       : "encoded_packet_timing_cancelled");
    };
    // Declared outside the try block, so the leases are still held while an error is turned into a
    // result.
    std::shared_ptr<LeaseOwner> owner;
    try {
        cancelCheck();
        require(!request.decoderExecutable.isEmpty(), "encoded_packet_timing_tool_not_configured");

        stage = "encoded_packet_timing_closed_media_invalid";
        ClosedCameraMediaInventory inventory(request.folder, request.cameraClockContext, request.sourceGateTicks,
                                             guarded);
        const QJsonObject closedMedia = inventory.record();
        const qint64 rows = readJsonSafeInteger(closedMedia.value(QStringLiteral("capture_audit")).toObject(),
                                                QStringLiteral("rows"), true);
        // The row count appears in two places of the inventory and both must agree. JSON numbers
        // are doubles, hence the conversion.
        require(closedMedia.value(QStringLiteral("closed_claims")).toObject().value(QStringLiteral("rows"))
                    == QJsonValue(double(rows)),
                "encoded_packet_timing_internal_count_mismatch");
        const int session = int(readJsonSafeInteger(request.cameraClockContext, QStringLiteral("session_id"), true));
        // For the root folder the base is empty, which gives "/name" and not "//name".
        const QString base = request.folder == QLatin1String("/") ? QString() : request.folder;
        const QString mediaFolder = base + QLatin1Char('/') + CameraHelperOutputs::mediaFolderName(session);
        const QStringList names = CameraHelperOutputs::fileNames(session);
        const QJsonArray listed = closedMedia.value(QStringLiteral("inventory")).toArray();
        // The code below picks files by position, with the video at index 1, so the order of
        // inventory, names and leases must match exactly.
        require(listed.size() == 4, "encoded_packet_timing_internal_inventory_mismatch");
        for (int i = 0; i < 4; ++i)
            require(listed.at(i).toObject().value(QStringLiteral("file")) == QJsonValue(names.at(i)),
                    "encoded_packet_timing_internal_inventory_mismatch");
        const QJsonObject videoEntry = listed.at(1).toObject();
        const QString videoSha256 = videoEntry.value(QStringLiteral("sha256")).toString();

        stage = "encoded_packet_timing_source_reservation_failed";
        owner = std::make_shared<LeaseOwner>();
        owner->keepAlive = std::move(keepAlive);
        owner->leases = inventory.holdLeases();
        // Checked before at(1), and again relied on by the loop that hashes the four files.
        require(owner->leases.size() == 4, "encoded_packet_timing_source_reservation_failed");
        LockedEvidenceFile video(owner->leases.at(1));
        // Read many times over below; nothing read is trusted before the checks at the end.
        video.setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
        // Ties the leased file to the inventory entry: the size is compared first, so a wrong size
        // fails without hashing the video.
        require(videoEntry.value(QStringLiteral("bytes")) == QJsonValue(double(video.size()))
                    && videoSha256 == video.sha256Hex(guarded),
                "encoded_packet_timing_video_identity_mismatch");

        // The sample tables are audited before the decoder starts, so an unusable MP4 ends the run
        // without a process. The hash shows that the audit read the same bytes as the inventory.
        if (withCorrespondence) {
            stage = "encoded_packet_correspondence_tables_invalid";
            rewind(video);
            const Mp4SampleTableAudit::Result tables = Mp4SampleTableAudit::audit(video, guarded);
            require(tables.sourceSha256 == videoSha256, "encoded_packet_correspondence_source_changed");
        }
        cancelCheck();
        // Last check before the decoder, which opens the video by path and not through the lease.
        inventory.verifyHeld();

        OwnedDecoderProcess::Request decode;
        decode.executablePath = request.decoderExecutable;
        decode.arguments = streamCopyPacketArguments(mediaFolder + QLatin1Char('/') + names.at(1));
        decode.expectedExecutableSha256 = pinnedDecoderSha256();
        // Gives the request its own share of the leases, apart from the one this function holds.
        decode.retainedResources = owner;
        decode.timeoutMs = timeoutMs;
        decode.maxStdoutBytes = maxStdoutBytes;
        decode.maxStderrBytes = maxStderrBytes;

        stage = "encoded_packet_timing_process_failed";
        OwnedDecoderProcess::Result ran;
        if (ticket) {
            // Set before the call, not after: if runTracked() throws, a process may already have
            // existed, and the caller must not be told that none ran.
            if (started)
                *started = true;
            // The ticket is moved out first, because the assignment to ran keeps only the plain
            // result. The caller therefore gets it even when the run failed.
            OwnedDecoderProcess::TrackedResult tracked = OwnedDecoderProcess::runTracked(decode, guarded);
            *ticket = std::move(tracked.ticket);
            ran = std::move(tracked);
        } else {
            ran = OwnedDecoderProcess::run(decode, guarded);
        }
        // The request is no longer needed, so its share of the leases is dropped here; owner keeps
        // them for the checks below.
        decode.retainedResources.reset();
        result.cleanupPending = ran.cleanupPending;
        // Completed alone is not enough: each flag must agree and no cleanup may be pending, or
        // the output could be partial. This return comes before packets or payload are filled, so
        // there is nothing to clear.
        if (ran.outcome != OwnedDecoderProcess::Outcome::Completed || !ran.started || !ran.resumed || !ran.exited
            || !ran.exitCodeKnown || !ran.completed || ran.cleanupPending) {
            result.code = QString::fromLatin1(guard.callbackFailed() ? "encoded_packet_timing_cancel_callback_failed"
                                                                     : outcomeCode(ran.outcome));
            return result;
        }
        // Output of a failed ffmpeg run is not parsed, even if it looks whole.
        require(ran.exitCode == 0, "encoded_packet_timing_tool_nonzero_exit");
        cancelCheck();

        stage = "encoded_packet_timing_report_invalid";
        QBuffer stdoutDevice;
        stdoutDevice.setData(ran.stdoutBytes);
        require(stdoutDevice.open(QIODevice::ReadOnly), "encoded_packet_timing_report_open_failed");
        QJsonObject copiedAudit, compressed, composite;
        QString reportSha256;
        if (!withCorrespondence) {
            // Timing only: the packet listing is audited by itself, without comparing it with the
            // MP4.
            CopiedPacketAuditResult copied = FfmpegCopiedPacketAudit::audit(stdoutDevice, guarded);
            copiedAudit = copied.report;
            result.packets = std::move(copied.packets);
        } else {
            stage = "encoded_packet_correspondence_bytes_invalid";
            // Earlier reads moved the position, and the comparison has to begin at the first byte.
            rewind(video);
            Mp4StreamCopyResult bound;
            if (!withAvcConfiguration) {
                bound = Mp4StreamCopyByteCorrespondence::verify(video, stdoutDevice, guarded);
                compressed = bound.report;
            } else {
                stage = "encoded_avc_packet_configuration_bytes_invalid";
                bound = Mp4Avc1PacketConfigurationCorrespondence::verify(video, stdoutDevice, guarded);
                // The report must name the hash of exactly the output captured from this process,
                // which ties the configuration result to this run.
                require(bound.reportSha256 == Sha256Digest::hexOf(ran.stdoutBytes),
                        "encoded_avc_packet_configuration_stdout_changed");
                require(bound.sourceSha256 == videoSha256, "encoded_avc_packet_configuration_source_changed");
                composite = bound.report;
                // The combined report contains the plain comparison report, so the shared code
                // below can treat both variants alike.
                compressed = composite.value(QStringLiteral("compressed_byte_correspondence")).toObject();
                reportSha256 = bound.reportSha256;
            }
            require(bound.sourceSha256 == videoSha256, "encoded_packet_correspondence_source_changed");
            copiedAudit = compressed.value(QStringLiteral("supplied_streamcopy_report")).toObject();
            result.packets = std::move(bound.packets);
            result.samples = std::move(bound.samples);
            result.mediaTimescale = bound.mediaTimescale;
            result.sourceSha256 = bound.sourceSha256;
        }
        // The parsed list and the count in its report must match: 300 packets with a reported 299
        // end the run.
        require(copiedAudit.value(QStringLiteral("output_packet_count")) == QJsonValue(double(result.packets.size())),
                "encoded_packet_timing_internal_report_mismatch");
        cancelCheck();

        // The decoder ran for a while with the files open to it by name, so the sources are proved
        // unchanged before the result is believed.
        stage = "encoded_packet_timing_source_changed";
        inventory.verifyHeld();
        video.verifyIdentity();
        for (int i = 0; i < 4; ++i) {
            cancelCheck();
            // A new reader over each held lease hashes the same file again; the name is not opened
            // a second time.
            LockedEvidenceFile file(owner->leases.at(std::size_t(i)));
            const QJsonObject entry = listed.at(i).toObject();
            require(entry.value(QStringLiteral("bytes")) == QJsonValue(double(file.size()))
                        && entry.value(QStringLiteral("sha256")).toString() == file.sha256Hex(guarded),
                    "encoded_packet_timing_source_changed");
        }
        cancelCheck();
        // Hashing takes time as well, so the identities are checked once more after it.
        inventory.verifyHeld();
        video.verifyIdentity();

        const QJsonObject profile{{"contract", "camera-streamcopy-profile-1"},
                                  {"id", "ffmpeg-N-82876-gd8b9bef-mov-streamcopy-editlist0-v1"},
                                  {"executable_sha256", decode.expectedExecutableSha256},
                                  {"timestamp_policy", "streamcopy_output_muxer_integer_timestamps_demux_time_base_v1"},
                                  {"mov_ignore_editlist", 0},
                                  {"copyts", true},
                                  {"copytb", 1}};
        // Packets and captured rows may differ without an error: 119 packets for 120 rows only
        // sets the equality field to false.
        const double copiedCount = double(result.packets.size());
        QJsonObject payload{
            {"contract", "camera-encoded-packet-timing-readback-1"},
            {"scope", "held_plaintext_selected_first_video_owned_streamcopy_output_packet_timing_only"},
            {"context_digest", closedMedia.value(QStringLiteral("context_digest"))},
            {"closed_media", closedMedia},
            {"tool_profile", profile},
            {"timestamp_provenance", "streamcopy_output_muxer_integer_timestamps_demux_time_base_v1"},
            {"mov_editlist_policy", "explicit_ignore_editlist_0_matches_characterized_pinned_default_not_original_sample_tables"},
            {"selected_input_video_stream", "0:v:0"},
            {"dense_capture_submissions", double(rows)},
            {"copied_output_packet_count", copiedCount},
            {"copied_packet_count_equals_dense_submissions", copiedCount == double(rows)},
            {"count_comparison_diagnostic_only", true},
            {"copied_packet_audit", copiedAudit},
            {"owned_process_exit_code", 0},
            {"owned_stdout_bytes", double(ran.stdoutBytes.size())},
            {"owned_stderr_bytes", double(ran.stderrBytes.size())}};
        // This point is reached only after a completed process with exit code 0 and a fresh hash
        // of the four sources, which is what these claims rest on.
        for (const char *key : {"tool_executed", "tool_executable_hash_checked", "owned_child_signaled",
                                "owned_outputs_complete", "owned_streamcopy_process_completed",
                                "selected_streamcopy_packet_timing_observed", "all_four_source_hashes_rechecked",
                                "held_inputs_checked_during_inspection", "read_only"})
            payload.insert(QLatin1String(key), true);
        // States openly what this run did not establish, so a reader need not infer it from a
        // missing key. A claim may move to true only together with a check that proves it.
        for (const char *key : {"decoder_executed", "encoded_video_decoded", "complete_decode_checked",
                                "other_input_streams_inspected", "original_container_pts_provenance_verified",
                                "demux_policy_independent", "encoded_frame_correspondence_verified",
                                "capture_ordinal_correspondence_verified", "presentation_order_verified",
                                "shared_clock_verified", "audio_video_synchronization_verified", "pts_verified",
                                "exposure_time_verified", "device_time_verified", "speech_timing_verified",
                                "physical_coverage_verified", "handle_lifetime_transferred",
                                "directory_namespace_immutable", "protected_session_receipt_checked",
                                "native_camera_sidecar_checked", "native_save_result_claim_checked",
                                "native_source_clock_bytes_checked", "runtime_attempt_outcome_checked",
                                "authenticated", "source_write_performed", "media_accepted", "activation_allowed",
                                "professional_ready"})
            payload.insert(QLatin1String(key), false);
        // insert() replaces an existing value, so contract and scope from the timing payload are
        // overwritten here.
        if (withCorrespondence) {
            payload.insert(QStringLiteral("contract"), QStringLiteral("camera-owned-mp4-packet-correspondence-1"));
            payload.insert(QStringLiteral("scope"),
                           QStringLiteral("held_plaintext_original_compressed_samples_and_exact_owned_streamcopy_stdout_bytes_only"));
            payload.insert(QStringLiteral("compressed_byte_correspondence"), compressed);
            payload.insert(QStringLiteral("ordered_compressed_bytes_equal"), true);
            for (const char *key : {"unique_identity_verified", "timestamp_comparison_performed",
                                    "replay_activation_allowed", "mux_activation_allowed"})
                payload.insert(QLatin1String(key), false);
        }
        // Must follow the block above: with both switches on, this contract and scope are the ones
        // that remain.
        if (withAvcConfiguration) {
            payload.insert(QStringLiteral("contract"),
                           QStringLiteral("camera-owned-mp4-avc1-packet-configuration-correspondence-1"));
            payload.insert(QStringLiteral("scope"),
                           QStringLiteral("held_original_compressed_sequence_and_avcc_body_vs_same_owned_stdout_extradata_only"));
            payload.insert(QStringLiteral("packet_and_configuration_correspondence"), composite);
            payload.insert(QStringLiteral("configuration_bytes_correspond"), true);
            payload.insert(QStringLiteral("codec_configuration_validated"), false);
            payload.insert(QStringLiteral("parameter_set_semantics_validated"), false);
            payload.insert(QStringLiteral("supplied_report_sha256"), reportSha256);
        }

        // Cancellation and identity are tested one last time, so consistent is set only for
        // sources that still held after the payload was built.
        cancelCheck();
        inventory.verifyHeld();
        video.verifyIdentity();
        result.payload = payload;
        result.consistent = true;
        result.code = QString::fromLatin1(withAvcConfiguration ? "encoded_avc_packet_configuration_observed"
                                          : withCorrespondence ? "encoded_packet_correspondence_observed"
                                                               : "encoded_packet_timing_observed");
    } catch (const ReadbackError &error) {
        result.code = QString::fromLatin1(error.what());
        result.consistent = false;
    } catch (...) {
        // Cancellation takes precedence over the stage: an operation stopped by the guard throws
        // its own error, which would otherwise look like damaged input.
        result.code = QString::fromLatin1(guard.cancelled() ? (guard.callbackFailed()
                                                                   ? "encoded_packet_timing_cancel_callback_failed"
                                                                   : "encoded_packet_timing_cancelled")
                                                            : stage);
        result.consistent = false;
    }
    // Late failures can leave packets and samples already filled in, so they are removed here. The
    // code and cleanupPending stay, since the caller needs both after a failure.
    if (!result.consistent) {
        result.payload = QJsonObject();
        result.packets.clear();
        result.samples.clear();
        result.mediaTimescale = 0;
        result.sourceSha256.clear();
    }
    return result;
}

Result readPacketTiming(const Request &request, const std::function<bool()> &cancel)
{
    // Passes no keepAlive, so only the file leases are retained for the process.
    return run(request, cancel, false, nullptr, false, nullptr, nullptr);
}

Result readPacketCorrespondence(const Request &request, KeepAlive keepAlive, const std::function<bool()> &cancel)
{
    return run(request, cancel, true, std::move(keepAlive), false, nullptr, nullptr);
}

Result readAvcPacketConfiguration(const Request &request, KeepAlive keepAlive, const std::function<bool()> &cancel)
{
    return run(request, cancel, true, std::move(keepAlive), true, nullptr, nullptr);
}

TrackedResult readAvcPacketConfigurationTracked(const Request &request, KeepAlive keepAlive,
                                                const std::function<bool()> &cancel)
{
    TrackedResult tracked;
    bool started = false;
    static_cast<Result &>(tracked) = run(request, cancel, true, std::move(keepAlive), true, &tracked.ticket, &started);
    // True when run() ended before it reached the decoder call, for example on the main thread or
    // with a video that failed its hash. After that point it is false, even if the decoder could
    // not be started.
    tracked.noDecoderRun = !started;
    return tracked;
}

}
