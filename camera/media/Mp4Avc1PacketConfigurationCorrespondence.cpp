/*
 * Captures the report into memory once, has two verifications read that copy alongside the same
 * MP4 device, and merges their results into one statement. The MP4 is rewound between the two,
 * since the first has already read from it. Their source hashes must agree with each other and
 * their report hashes with the snapshot's own, which ties both results to the same bytes. A
 * mutex-guarded hook lets tests interfere with the in-memory devices.
 */
#include "camera/media/Mp4Avc1PacketConfigurationCorrespondence.h"

#include "camera/media/Mp4AvccExtradataCorrespondence.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QJsonValue>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace Mp4Avc1PacketConfigurationCorrespondence {

namespace {

// Also sets how much is read between two cancellation checks during the capture.
constexpr qint64 pieceBytes = 65536;

[[noreturn]] void failMp4Avc1PacketConfigurationCorrespondence(const char *code)
{
    throw std::runtime_error(code);
}

void checkCancelMp4Avc1PacketConfigurationCorrespondence(const std::function<bool()> &cancel)
{
    if (!cancel)
        return;
    bool stop = false;
    try {
        stop = cancel();
    } catch (...) {
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_cancel_callback_failed");
    }
    if (stop)
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_cancelled");
}

// Guards snapshotHook, which may be set on one thread while another verifies.
std::mutex hookMutex;
std::function<void(int, QBuffer &)> snapshotHook;

// A private read-only device over the snapshot for one verification.
bool openSnapshot(QBuffer &device, const QByteArray &snapshot, int verification)
{
    // Must precede open(): QBuffer ignores setData() while it is open.
    device.setData(snapshot);
    const bool opened = device.open(QIODevice::ReadOnly);
    std::function<void(int, QBuffer &)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        // Copied under the lock and called outside it, so a hook that calls the setter does not
        // deadlock.
        hook = snapshotHook;
    }
    if (hook)
        hook(verification, device);
    // The state is asked again because the hook may have closed the device.
    return opened && device.isOpen();
}

bool qualifies(const QIODevice &device)
{
    return device.isOpen() && device.isReadable() && !device.isSequential() && !device.isTextModeEnabled()
           && device.pos() == 0;
}

} // namespace

Mp4StreamCopyResult verify(QIODevice &mp4, QIODevice &report, const std::function<bool()> &callerCancel)
{
    // The local copy keeps one callback for the whole run, even if the caller's object is
    // reassigned meanwhile.
    const std::function<bool()> cancel = callerCancel;
    checkCancelMp4Avc1PacketConfigurationCorrespondence(cancel);
    // One object cannot serve as both inputs, as they would share a read position.
    if (&mp4 == &report || !qualifies(mp4) || !qualifies(report))
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_input_policy");
    const qint64 mp4Size = mp4.size();
    const qint64 reportSize = report.size();
    if (mp4Size < 1 || mp4Size > 1073741824 || reportSize < 1 || reportSize > 67108864)
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_input_bound");

    QByteArray snapshot;
    // The bound above keeps the size within int.
    snapshot.reserve(int(reportSize));
    // A 150000-byte report arrives as 65536, 65536 and 18928 bytes. An empty piece has to fail, or
    // the loop would never end.
    while (snapshot.size() < reportSize) {
        checkCancelMp4Avc1PacketConfigurationCorrespondence(cancel);
        const qint64 want = std::min(reportSize - snapshot.size(), pieceBytes);
        const QByteArray piece = report.read(want);
        if (piece.isEmpty() || piece.size() > want)
            failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_report_read");
        snapshot.append(piece);
    }
    // The loop stops at the size first seen, so a report that grew meanwhile shows only in size().
    if (report.pos() != reportSize || report.size() != reportSize)
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_report_changed");
    checkCancelMp4Avc1PacketConfigurationCorrespondence(cancel);
    const QString snapshotSha256 = Sha256Digest::hexOf(snapshot);

    QBuffer first;
    if (!openSnapshot(first, snapshot, 1))
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_snapshot_open");
    Mp4StreamCopyResult copy = Mp4StreamCopyByteCorrespondence::verify(mp4, first, cancel);

    checkCancelMp4Avc1PacketConfigurationCorrespondence(cancel);
    // Catches a changed length here; changed content of equal length is left to the source hash
    // comparison below.
    if (mp4.size() != mp4Size || !mp4.seek(0))
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_source_changed");
    // A fresh buffer starts at position 0, whatever the first verification did with its own.
    QBuffer second;
    if (!openSnapshot(second, snapshot, 2))
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_snapshot_open");
    const Mp4AvccResult configuration = Mp4AvccExtradataCorrespondence::verify(mp4, second, cancel);
    if (copy.sourceSha256 != configuration.sourceSha256)
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_source_mismatch");
    // Each verification reports the hash of what it read, so a device whose bytes differ from the
    // snapshot is refused here.
    if (copy.reportSha256 != snapshotSha256 || configuration.reportSha256 != snapshotSha256)
        failMp4Avc1PacketConfigurationCorrespondence("mp4_avc_composite_report_mismatch");
    checkCancelMp4Avc1PacketConfigurationCorrespondence(cancel);

    // The two true results rest on reaching this point: a failed verification throws and leaves no
    // statement.
    QJsonObject out{{"contract", "supplied-mp4-avc1-packet-and-configuration-correspondence-1"},
                    {"scope", "same_observed_mp4_and_private_report_compressed_sequence_and_avcc_body_bytes_only"},
                    {"ordered_compressed_bytes_equal", true},
                    {"configuration_bytes_correspond", true},
                    {"read_only", true},
                    {"compressed_byte_correspondence", copy.report},
                    {"configuration_byte_correspondence", configuration.report},
                    {"report_snapshot_policy", "one_external_capture_private_content_only_for_both_internal_verifiers"},
                    {"source_binding_policy", "both_internal_full_mp4_sha256_must_agree"},
                    {"timestamp_policy", "separate_recorded_integer_domains_no_comparison_or_fitting"}};
    // Claims that equal bytes do not support are written out as false.
    for (const char *key : {"codec_configuration_validated", "parameter_set_semantics_validated", "decoded",
                            "decoded_picture_correspondence_verified", "capture_picture_correspondence_verified",
                            "actual_execution_verified", "process_exit_checked", "process_completion_verified",
                            "protected_session_receipt_checked", "held_file_identity_checked", "authenticated",
                            "unique_identity_verified", "timestamps_compared", "pts_verified",
                            "exposure_time_verified", "speech_timing_verified", "device_time_verified",
                            "shared_clock_verified", "audio_video_synchronization_verified", "media_accepted",
                            "activation_allowed", "replay_activation_allowed", "mux_activation_allowed",
                            "professional_ready", "source_write_performed"})
        out.insert(QLatin1String(key), false);
    // Replaced only now, because the combined statement embeds the first verification's own
    // report. The rest of that result, such as its source hash, is returned as it was.
    copy.report = out;
    copy.reportSha256 = snapshotSha256;
    return copy;
}

// The hook is shared by the whole process and stays until replaced; an empty function removes it.
void setSnapshotDeviceHookForTesting(std::function<void(int verification, QBuffer &device)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    snapshotHook = std::move(hook);
}

}
