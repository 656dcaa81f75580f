/*
 * Checks that the samples of an MP4 and the packet rows of a text report hold the same compressed
 * bytes in the same order, by comparing SHA-256 digests. The report is read once into memory, and
 * both the packet audit and the digest parser work on that copy. The sample table supplies offsets
 * and sizes, which are checked before one forward pass over the MP4 hashes each sample against its
 * row. Both devices must start at position 0, and a mismatch throws instead of returning a partial
 * result.
 */
#include "camera/media/Mp4StreamCopyByteCorrespondence.h"

#include "evidence/LockedEvidenceFile.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QJsonValue>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace Mp4StreamCopyByteCorrespondence {

namespace {

// Also the longest stretch read here between two cancellation polls.
constexpr qint64 pieceBytesMp4StreamCopyByteCorrespondence = 65536;
// 64 MiB. The int casts and int offsets used on the snapshot rely on this limit staying below
// 2^31.
constexpr qint64 largestReportMp4StreamCopyByteCorrespondence = 67108864;

[[noreturn]] void failMp4StreamCopyByteCorrespondence(const char *code)
{
    throw std::runtime_error(code);
}

// An empty callback means the run cannot be cancelled. An exception from the callback is replaced
// by a fixed code, so foreign exception types do not escape from here.
void checkCancelMp4StreamCopyByteCorrespondence(const std::function<bool()> &cancel)
{
    if (!cancel)
        return;
    bool stop = false;
    try {
        stop = cancel();
    } catch (...) {
        failMp4StreamCopyByteCorrespondence("mp4_copy_cancel_callback");
    }
    // Thrown outside the try block, since the catch above would otherwise turn it into the
    // callback code.
    if (stop)
        failMp4StreamCopyByteCorrespondence("mp4_copy_cancelled");
}

// Copies the report so that every later step sees identical bytes, even if the device changes
// afterwards.
QByteArray readSnapshot(QIODevice &report, const std::function<bool()> &cancel)
{
    if (!isFreshBinaryDevice(report))
        failMp4StreamCopyByteCorrespondence("mp4_copy_report_policy");
    const qint64 size = report.size();
    if (size < 1 || size > largestReportMp4StreamCopyByteCorrespondence)
        failMp4StreamCopyByteCorrespondence("mp4_copy_report_bound");
    QByteArray bytes;
    bytes.reserve(int(size));
    while (bytes.size() < size) {
        checkCancelMp4StreamCopyByteCorrespondence(cancel);
        const qint64 want = std::min(size - bytes.size(), pieceBytesMp4StreamCopyByteCorrespondence);
        const QByteArray piece = report.read(want);
        // An empty piece means a read error or an early end; without this check the loop would
        // never finish.
        if (piece.isEmpty() || piece.size() > want)
            failMp4StreamCopyByteCorrespondence("mp4_copy_report_read");
        bytes.append(piece);
    }
    // Catches a report that grew or shrank while it was being copied.
    if (report.pos() != size || report.size() != size)
        failMp4StreamCopyByteCorrespondence("mp4_copy_report_changed");
    checkCancelMp4StreamCopyByteCorrespondence(cancel);
    return bytes;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The 32-byte payload digests of the snapshot's packet rows, in row order.
std::vector<QByteArray> packetDigests(const QByteArray &snapshot, std::size_t expected,
                                      const std::function<bool()> &cancel)
{
    std::vector<QByteArray> digests;
    digests.reserve(expected);
    Sha256Digest lines;
    int start = 0;
    while (start < snapshot.size()) {
        checkCancelMp4StreamCopyByteCorrespondence(cancel);
        // Every line, the last one included, must end in a newline, so a report cut off in
        // mid-line is rejected.
        const int feed = snapshot.indexOf('\n', start);
        if (feed < 0)
            failMp4StreamCopyByteCorrespondence("mp4_copy_report_torn");
        // Fed before the '#' test and with its newline, so the running hash covers comment lines
        // too.
        lines.addData(snapshot.constData() + start, std::size_t(feed + 1 - start));
        // Any line not starting with '#' counts as a packet row. A blank line is therefore a row
        // with no digest and fails.
        if (snapshot.at(start) != '#') {
            int end = feed;
            // The end > start guard keeps a blank line from looking at the byte before its own
            // start.
            if (end > start && snapshot.at(end - 1) == '\r')
                --end;
            if (digests.size() >= expected)
                failMp4StreamCopyByteCorrespondence("mp4_copy_report_count");
            QByteArray digest;
            // The digest is the last 64 characters of the row: in a row of 100 characters, those
            // at 36 to 99. Each pair gives one byte, so "a3" becomes 10 * 16 + 3 = 163. A
            // character that is not hex stops the loop, and the short digest fails the size check
            // below.
            if (end - start >= 64) {
                for (int i = end - 64; i < end; i += 2) {
                    const int high = hexValue(snapshot.at(i)), low = hexValue(snapshot.at(i + 1));
                    if (high < 0 || low < 0)
                        break;
                    digest.append(char(high * 16 + low));
                }
            }
            if (digest.size() != 32)
                failMp4StreamCopyByteCorrespondence("mp4_copy_digest_size");
            digests.push_back(digest);
        }
        start = feed + 1;
    }
    if (digests.size() != expected)
        failMp4StreamCopyByteCorrespondence("mp4_copy_report_count");
    // Equal hashes show that the line walk covered the snapshot without a gap or overlap.
    if (lines.hexDigest() != Sha256Digest::hexOf(snapshot))
        failMp4StreamCopyByteCorrespondence("mp4_copy_report_hash");
    return digests;
}

// Raw 32-byte SHA-256 of what was fed since the last reset.
class SampleHash
{
public:
    void add(const char *data, std::size_t length) { m_digest->addData(data, length); }
    QByteArray finish()
    {
        const QByteArray hex = m_digest->hexDigest().toLatin1();
        // A new object is the reset: the next sample must not inherit bytes from this one.
        m_digest = std::make_unique<Sha256Digest>();
        return QByteArray::fromHex(hex);
    }

private:
    std::unique_ptr<Sha256Digest> m_digest = std::make_unique<Sha256Digest>();
};

} // namespace

// Offsets and seeking need random access, and text mode would alter line endings as they are read.
// Position 0 matters because reading starts wherever the device stands.
bool isFreshBinaryDevice(const QIODevice &device)
{
    return device.isOpen() && device.isReadable() && !device.isSequential() && !device.isTextModeEnabled()
           && device.pos() == 0;
}

Mp4StreamCopyResult verify(QIODevice &mp4, QIODevice &report, const std::function<bool()> &callerCancel)
{
    // A local copy stays usable even if the caller's function object is reassigned during the run.
    const std::function<bool()> cancel = callerCancel;
    checkCancelMp4StreamCopyByteCorrespondence(cancel);
    if (&mp4 == &report || !isFreshBinaryDevice(mp4))
        failMp4StreamCopyByteCorrespondence("mp4_copy_input_policy");
    // Taken before the audit, so later bounds and size checks all refer to one value.
    const qint64 mp4Size = mp4.size();
    Mp4SampleTableAudit::Result table = Mp4SampleTableAudit::audit(mp4, cancel);

    QByteArray snapshot = readSnapshot(report, cancel);
    // The buffer reads the snapshot in place, so the snapshot must stay alive and unmodified while
    // it is in use.
    QBuffer private_(&snapshot);
    if (!private_.open(QIODevice::ReadOnly))
        failMp4StreamCopyByteCorrespondence("mp4_copy_snapshot_open");
    CopiedPacketAuditResult copied = FfmpegCopiedPacketAudit::audit(private_, cancel);
    const QString snapshotSha256 = Sha256Digest::hexOf(snapshot);
    // Ties the audited packets to the same bytes that packetDigests parses next.
    if (copied.report.value(QStringLiteral("input_sha256")).toString() != snapshotSha256)
        failMp4StreamCopyByteCorrespondence("mp4_copy_report_hash");
    const std::vector<QByteArray> digests = packetDigests(snapshot, copied.packets.size(), cancel);

    const std::vector<Mp4SampleTableAudit::Sample> &samples = table.samples;
    // Samples and packets are paired by index, so the counts must agree. Zero samples would
    // otherwise pass with nothing compared.
    if (samples.empty() || samples.size() != copied.packets.size())
        failMp4StreamCopyByteCorrespondence("mp4_copy_count_mismatch");
    const QString entry = table.report.value(QStringLiteral("codec_sample_entry")).toString();
    const QString codec = copied.report.value(QStringLiteral("supplied_codec")).toString();
    if (!((entry == QLatin1String("avc1") && codec == QLatin1String("h264"))
          || (entry == QLatin1String("mp4v") && codec == QLatin1String("mpeg4"))))
        failMp4StreamCopyByteCorrespondence("mp4_copy_codec_mismatch");

    // Samples may lie in the file in another order than in the table. Sorting indexes lets one
    // forward pass visit them while the table order stays intact: offsets 500, 100, 300 give the
    // order 1, 2, 0.
    std::vector<std::size_t> order(samples.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return samples[a].offset < samples[b].offset; });
    qint64 runningEnd = 0;
    for (const std::size_t position : order) {
        const Mp4SampleTableAudit::Sample &sample = samples[position];
        const CopiedPacket &packet = copied.packets[position];
        // The scan later uses sample.index to pick a digest, so it must equal the slot in both
        // lists.
        if (sample.index != position || packet.ordinal != position || sample.size != packet.size)
            failMp4StreamCopyByteCorrespondence("mp4_copy_size_mismatch");
        // Extents must not overlap, because the scan hashes one sample at a time: after a sample
        // ending at 150, the next may start at 150 but not at 149. Starting runningEnd at 0 also
        // rejects negative offsets. Subtracting the size avoids overflow; with 1000 bytes and a
        // size of 300, the last valid offset is 700.
        if (sample.size == 0 || sample.offset < runningEnd || sample.offset > mp4Size - qint64(sample.size))
            failMp4StreamCopyByteCorrespondence("mp4_copy_extent_bound");
        runningEnd = sample.offset + qint64(sample.size);
    }

    // The table audit leaves the device at its end, so the scan has to rewind.
    if (mp4.size() != mp4Size || !mp4.seek(0))
        failMp4StreamCopyByteCorrespondence("mp4_copy_source_changed");
    // A held file whose readback already hashed it, and proves it unchanged after its last read,
    // is not hashed whole a second time in this scan; its samples still are.
    const QString heldWhole = LockedEvidenceFile::heldSha256Of(mp4, mp4Size);
    Sha256Digest whole;
    // Together with next, this carries an unfinished sample from one piece to the next.
    SampleHash current;
    std::size_t next = 0;
    qint64 position = 0;
    QByteArray buffer(int(pieceBytesMp4StreamCopyByteCorrespondence), Qt::Uninitialized);
    while (position < mp4Size) {
        checkCancelMp4StreamCopyByteCorrespondence(cancel);
        const qint64 want = std::min(mp4Size - position, pieceBytesMp4StreamCopyByteCorrespondence);
        const qint64 got = mp4.read(buffer.data(), want);
        if (got <= 0 || got > want)
            failMp4StreamCopyByteCorrespondence("mp4_copy_source_read");
        // Wraps the buffer without copying, so the piece is valid only until the next read.
        const QByteArray piece = QByteArray::fromRawData(buffer.constData(), int(got));
        if (heldWhole.isEmpty())
            whole.addData(piece);
        const qint64 pieceEnd = position + piece.size();
        // One piece can finish several samples, and one sample can span pieces. With full reads, a
        // sample at 65000 of 1000 bytes adds 536 bytes from the first piece and 464 from the
        // second.
        while (next < order.size()) {
            const Mp4SampleTableAudit::Sample &sample = samples[order[next]];
            if (sample.offset >= pieceEnd)
                break;
            const qint64 sampleEnd = sample.offset + qint64(sample.size);
            const qint64 from = std::max(sample.offset, position);
            const qint64 to = std::min(sampleEnd, pieceEnd);
            // Guards the unsigned cast below, where a negative length would become a huge one.
            if (to <= from)
                failMp4StreamCopyByteCorrespondence("mp4_copy_scan_bound");
            current.add(piece.constData() + (from - position), std::size_t(to - from));
            // The sample continues in the next piece, so next stays put and the hash stays open.
            if (sampleEnd > pieceEnd)
                break;
            const QByteArray digest = current.finish();
            if (digest.size() != 32)
                failMp4StreamCopyByteCorrespondence("mp4_copy_digest_size");
            if (digest != digests[sample.index])
                failMp4StreamCopyByteCorrespondence("mp4_copy_payload_mismatch");
            ++next;
        }
        position = pieceEnd;
    }
    const QString wholeSha256 = heldWhole.isEmpty() ? whole.hexDigest() : heldWhole;
    // Every sample must have been finished, and the whole-file hash must match the one from the
    // table audit, which ties the compared bytes to the table that located them.
    if (next != order.size() || mp4.pos() != mp4Size || mp4.size() != mp4Size || wholeSha256 != table.sourceSha256)
        failMp4StreamCopyByteCorrespondence("mp4_copy_source_changed");

    checkCancelMp4StreamCopyByteCorrespondence(cancel);
    QJsonObject out{{"contract", "supplied-mp4-streamcopy-byte-correspondence-1"},
                    {"scope", "exact_ordered_compressed_byte_sequence_only_not_unique_picture_or_capture_identity"},
                    {"sample_count", double(samples.size())},
                    {"same_scan_full_and_sample_hashes", true},
                    {"report_private_snapshot_validated", true},
                    {"ordered_compressed_bytes_equal", true},
                    {"original_sample_table", table.report},
                    {"supplied_streamcopy_report", copied.report},
                    {"timestamp_policy", "separate_original_media_ticks_and_supplied_output_muxer_ticks_no_comparison_or_fitting"},
                    {"read_only", true},
                    {"report_may_be_prefix", true}};
    // Spells out as false what this comparison does not establish. insert replaces an existing
    // key, so a name also set above would end up false.
    for (const char *key : {"unique_identity_verified", "actual_execution_verified", "process_exit_checked",
                            "process_completion_verified", "decoded", "codec_configuration_validated",
                            "capture_picture_correspondence_verified", "shared_clock_verified",
                            "audio_video_synchronization_verified", "pts_verified", "exposure_time_verified",
                            "device_time_verified", "speech_timing_verified", "held_file_identity_checked",
                            "protected_session_receipt_checked", "authenticated", "media_accepted",
                            "activation_allowed", "replay_activation_allowed", "mux_activation_allowed",
                            "professional_ready", "source_write_performed"})
        out.insert(QLatin1String(key), false);
    Mp4StreamCopyResult result;
    result.report = out;
    // samples refers to this vector, so it must not be used after the move.
    result.samples = std::move(table.samples);
    result.packets = std::move(copied.packets);
    result.mediaTimescale = table.mediaTimescale;
    result.sourceSha256 = wholeSha256;
    result.reportSha256 = snapshotSha256;
    checkCancelMp4StreamCopyByteCorrespondence(cancel);
    return result;
}

}
