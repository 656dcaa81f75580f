/*
 * Checks that the avcC body of an MP4's first video track has the byte count and SHA-256 that a
 * supplied packet report states in its header. The sample table audit runs first and yields the
 * file hash and the selected track; a second scan then extracts the moov payload and accepts it
 * only against that same hash. The avcC box is located in the payload and parsed strictly. The
 * report is hashed twice, and its in-memory copy passes the packet audit before the length and
 * hash are compared. The first mismatch throws, so a result exists only when all steps passed.
 */
#include "camera/media/Mp4AvccExtradataCorrespondence.h"

#include "camera/media/FfmpegCopiedPacketAudit.h"
#include "camera/media/Mp4SampleTableAudit.h"
#include "evidence/LockedEvidenceFile.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QByteArray>
#include <QJsonValue>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Mp4AvccExtradataCorrespondence {

namespace {

// Upper limit of one read, 64 KiB. The cancel callback is polled before each piece, so this also
// limits how much is read between two polls.
constexpr qint64 pieceBytesMp4AvccExtradataCorrespondence = 65536;
// The source may reach 1 GiB, while the parts held in memory stop at 64 MiB and 1 MiB. All these
// values lie below 2^31, which the casts to int in front of the QByteArray calls depend on.
constexpr qint64 largestSource = 1073741824;
constexpr qint64 largestReport = 67108864;
constexpr qint64 largestMovie = 67108864;
constexpr qint64 largestConfiguration = 1048576;
// Applied as two separate budgets: TopScan counts top-level boxes against it, and MovieWalk counts
// the boxes it lists inside the movie.
constexpr qint64 boxBound = 100000;

[[noreturn]] void failMp4AvccExtradataCorrespondence(const char *code)
{
    throw std::runtime_error(code);
}

// An empty function means the work cannot be cancelled. A callback that throws ends the work under
// its own code, so the caller's exception type does not travel through the scan.
void checkCancelMp4AvccExtradataCorrespondence(const std::function<bool()> &cancel)
{
    if (!cancel)
        return;
    bool stop = false;
    try {
        stop = cancel();
    } catch (...) {
        failMp4AvccExtradataCorrespondence("mp4_avcc_cancel_callback_failed");
    }
    if (stop)
        failMp4AvccExtradataCorrespondence("mp4_avcc_cancelled");
}

// Both inputs are rewound and read more than once, so sequential devices are refused. Text mode
// could translate line ends and thereby change sizes and hashes. A device that is not at position
// 0 is rejected rather than rewound.
bool qualifiesMp4AvccExtradataCorrespondence(const QIODevice &device)
{
    return device.isOpen() && device.isReadable() && !device.isSequential() && !device.isTextModeEnabled()
           && device.pos() == 0;
}

// Folds the bytes in most significant first: 00 00 01 2C gives 0x12C, which is 300. There is no
// range check here beyond that of QByteArray, so the caller must first make sure that offset +
// width lies inside the array.
quint64 bigEndianMp4AvccExtradataCorrespondence(const QByteArray &bytes, qint64 offset, int width)
{
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(bytes.at(int(offset) + i));
    return value;
}

// Both offsets count from the start of the movie payload, not of the file, and end is exclusive.
// They stay usable as long as the payload they were taken from.
struct ChildBox
{
    QByteArray type;
    qint64 begin = 0; // payload
    qint64 end = 0;
};

// The top-level boxes of the whole file, hashed as read; the movie payload kept.
class TopScan
{
public:
    TopScan(QIODevice &device, qint64 size, const std::function<bool()> &cancel)
        : m_device(device), m_size(size), m_cancel(cancel)
    {
    }

    // Usable once per object, because neither m_consumed nor the digest is reset. Returns the moov
    // payload after the whole file was passed over and its hash matched the one the caller
    // expects.
    QByteArray run(const QString &expectedSha256)
    {
        if (m_device.size() != m_size || !m_device.seek(0))
            failMp4AvccExtradataCorrespondence("mp4_avcc_source_changed");
        // A held file whose readback already hashed it, and proves it unchanged after its last
        // read, is walked box by box without reading and hashing the payloads around the movie.
        m_heldSha256 = LockedEvidenceFile::heldSha256Of(m_device, m_size);
        QByteArray movie;
        int movies = 0;
        qint64 boxes = 0;
        while (m_consumed < m_size) {
            checkCancelMp4AvccExtradataCorrespondence(m_cancel);
            // A tail of 1 to 7 bytes cannot hold a box header, so it fails here instead of being
            // ignored.
            if (++boxes > boxBound || m_size - m_consumed < 8)
                failMp4AvccExtradataCorrespondence("mp4_avcc_top_bound");
            // The size field counts the header too, so it has to be measured from the box start
            // and not from the position after the header read.
            const qint64 start = m_consumed;
            const QByteArray head = read(8, true);
            quint64 size = bigEndianMp4AvccExtradataCorrespondence(head, 0, 4);
            const QByteArray type = head.mid(4, 4);
            qint64 header = 8;
            // A size of 1 announces a 64-bit size in the next 8 bytes. With 40 stored there, the
            // header takes 16 bytes and the payload 24.
            if (size == 1) {
                if (m_size - m_consumed < 8)
                    failMp4AvccExtradataCorrespondence("mp4_avcc_top_bound");
                size = bigEndianMp4AvccExtradataCorrespondence(read(8, true), 0, 8);
                header = 16;
            } else if (size == 0) {
                // Size 0 means the box runs to the end of the file. It is accepted for mdat alone,
                // and the loop then ends after this box.
                if (type != "mdat")
                    failMp4AvccExtradataCorrespondence("mp4_avcc_zero_size_unsupported");
                size = quint64(m_size - start);
            }
            // The comparison is unsigned so that a 64-bit size beyond the signed range is refused
            // before the cast below. A size smaller than its own header would otherwise give a
            // negative payload.
            if (size < quint64(header) || size > quint64(m_size - start))
                failMp4AvccExtradataCorrespondence("mp4_avcc_top_bound");
            const qint64 payload = qint64(size) - header;
            if (type == "moov") {
                if (++movies > 1 || payload < 1 || payload > largestMovie)
                    failMp4AvccExtradataCorrespondence("mp4_avcc_movie_bound");
                movie = read(payload, true);
            } else {
                read(payload, false);
            }
        }
        // When the file is hashed here, the kept movie bytes went through the same digest, so a
        // match ties them to the content the sample table audit saw. The position test confirms
        // that the walk ended exactly at the file end.
        if (movies != 1 || m_device.pos() != m_size || m_device.size() != m_size
            || (m_heldSha256.isEmpty() ? m_digest.hexDigest() : m_heldSha256) != expectedSha256)
            failMp4AvccExtradataCorrespondence("mp4_avcc_source_changed");
        return movie;
    }

private:
    // Reads `length` bytes into the digest; returns them when `keep`.
    QByteArray read(qint64 length, bool keep)
    {
        if (length > m_size - m_consumed)
            failMp4AvccExtradataCorrespondence("mp4_avcc_top_bound");
        // Skipping must advance m_consumed just as reading does, since the start of the next box
        // and the remaining size are computed from it.
        if (!keep && !m_heldSha256.isEmpty()) {
            checkCancelMp4AvccExtradataCorrespondence(m_cancel);
            if (!m_device.seek(m_consumed + length))
                failMp4AvccExtradataCorrespondence("mp4_avcc_source_read");
            m_consumed += length;
            return QByteArray();
        }
        QByteArray kept;
        if (keep)
            kept.reserve(int(length));
        qint64 remaining = length;
        while (remaining > 0) {
            checkCancelMp4AvccExtradataCorrespondence(m_cancel);
            const qint64 want = std::min(remaining, pieceBytesMp4AvccExtradataCorrespondence);
            // The device may return less than requested; the loop continues by the size actually
            // received. An empty piece before the end counts as a failure, which also prevents an
            // endless loop.
            const QByteArray piece = m_device.read(want);
            if (piece.isEmpty() || piece.size() > want)
                failMp4AvccExtradataCorrespondence("mp4_avcc_source_read");
            // Box headers and the movie are read even when a held hash is known, but a digest over
            // those parts alone would match nothing, so it is left unused.
            if (m_heldSha256.isEmpty())
                m_digest.addData(piece);
            if (keep)
                kept.append(piece);
            remaining -= piece.size();
            m_consumed += piece.size();
        }
        return kept;
    }

    QIODevice &m_device;
    qint64 m_size;
    const std::function<bool()> &m_cancel;
    qint64 m_consumed = 0;
    Sha256Digest m_digest;
    QString m_heldSha256;
};

// Lists boxes inside the movie payload, which it references and does not copy. All calls on one
// object share m_count, so listing the same container twice spends the budget twice.
class MovieWalk
{
public:
    MovieWalk(const QByteArray &payload, const std::function<bool()> &cancel) : m_payload(payload), m_cancel(cancel) {}

    // Lists the direct children between begin and end without entering them; the caller states the
    // depth. The boxes must fill the range exactly: in 20 bytes, a first box of 12 leaves room for
    // one of 8, while a first box of 14 leaves 6 bytes and fails.
    std::vector<ChildBox> children(qint64 begin, qint64 end, int depth)
    {
        if (depth > 12 || begin < 0 || end > m_payload.size() || begin > end)
            failMp4AvccExtradataCorrespondence("mp4_avcc_box_bound");
        std::vector<ChildBox> boxes;
        qint64 at = begin;
        while (at < end) {
            checkCancelMp4AvccExtradataCorrespondence(m_cancel);
            if (++m_count > boxBound || end - at < 8)
                failMp4AvccExtradataCorrespondence("mp4_avcc_box_bound");
            if (at + 8 > m_payload.size())
                failMp4AvccExtradataCorrespondence("mp4_avcc_truncated_box");
            quint64 size = bigEndianMp4AvccExtradataCorrespondence(m_payload, at, 4);
            qint64 header = 8;
            if (size == 1) {
                if (end - at < 16)
                    failMp4AvccExtradataCorrespondence("mp4_avcc_box_bound");
                if (at + 16 > m_payload.size())
                    failMp4AvccExtradataCorrespondence("mp4_avcc_truncated_box");
                size = bigEndianMp4AvccExtradataCorrespondence(m_payload, at + 8, 8);
                header = 16;
            }
            // Size 0 also ends here, because inside the movie a box may not run to an open end.
            // Since an accepted box has at least 8 bytes, `at` moves forward each time and the
            // loop terminates.
            if (size < quint64(header) || size > quint64(end - at))
                failMp4AvccExtradataCorrespondence("mp4_avcc_box_bound");
            boxes.push_back({m_payload.mid(int(at + 4), 4), at + header, at + qint64(size)});
            at += qint64(size);
        }
        return boxes;
    }

    // `skip` steps over the fixed fields that precede the child boxes, 8 bytes in stsd and 78 in
    // avc1. A skip past the box end makes begin greater than end, which the range check refuses.
    std::vector<ChildBox> children(const ChildBox &box, int depth, qint64 skip = 0)
    {
        return children(box.begin + skip, box.end, depth);
    }

    // Absent and repeated boxes fail alike, so a caller never has to choose between two
    // candidates. Siblings of other types are ignored.
    static ChildBox unique(const std::vector<ChildBox> &boxes, const char *type)
    {
        ChildBox found;
        int count = 0;
        for (const ChildBox &box : boxes) {
            if (box.type == type) {
                found = box;
                ++count;
            }
        }
        if (count != 1)
            failMp4AvccExtradataCorrespondence("mp4_avcc_missing_or_duplicate_box");
        return found;
    }

private:
    const QByteArray &m_payload;
    const std::function<bool()> &m_cancel;
    qint64 m_count = 0;
};

// Takes the first trak with a video handler, confirms its id, then descends through mdia, minf,
// stbl, stsd and avc1 to avcC. Further tracks are still examined as far as their handler, so a
// later trak without a single mdia and hdlr fails the whole search.
QByteArray findAvcc(const QByteArray &movie, quint32 selectedTrackId, const std::function<bool()> &cancel)
{
    MovieWalk walk(movie, cancel);
    int tracks = 0;
    bool selected = false;
    quint32 foundId = 0;
    ChildBox selectedTrack;
    for (const ChildBox &trak : walk.children(0, movie.size(), 1)) {
        if (trak.type != "trak")
            continue;
        if (++tracks > 256)
            failMp4AvccExtradataCorrespondence("mp4_avcc_track_bound");
        const std::vector<ChildBox> trackChildren = walk.children(trak, 2);
        const ChildBox hdlr = MovieWalk::unique(walk.children(MovieWalk::unique(trackChildren, "mdia"), 3), "hdlr");
        if (hdlr.end - hdlr.begin < 24)
            failMp4AvccExtradataCorrespondence("mp4_avcc_handler_bound");
        // The handler type follows the version word and one more 4-byte field, hence offset 8.
        // Once a track is selected, later video tracks are passed over.
        if (selected || movie.mid(int(hdlr.begin + 8), 4) != "vide")
            continue;
        const ChildBox tkhd = MovieWalk::unique(trackChildren, "tkhd");
        if (tkhd.end - tkhd.begin < 4 || quint8(movie.at(int(tkhd.begin))) > 1)
            failMp4AvccExtradataCorrespondence("mp4_avcc_track_bound");
        // The id comes after the version word and two times. These take 4 bytes each in version 0,
        // giving 4 + 8 = 12, and 8 bytes each in version 1, giving 4 + 16 = 20.
        const qint64 idAt = tkhd.begin + (quint8(movie.at(int(tkhd.begin))) == 0 ? 12 : 20);
        if (idAt + 4 > movie.size())
            failMp4AvccExtradataCorrespondence("mp4_avcc_truncated_box");
        foundId = quint32(bigEndianMp4AvccExtradataCorrespondence(movie, idAt, 4));
        selected = true;
        selectedTrack = trak;
    }
    // The audit chose its track by the same rule on its own reading. Differing ids mean the two
    // readings do not describe the same track, so the avcC found here could not be attributed to
    // the audited one.
    if (!selected || foundId != selectedTrackId)
        failMp4AvccExtradataCorrespondence("mp4_avcc_track_selection_changed");
    const ChildBox mdia = MovieWalk::unique(walk.children(selectedTrack, 2), "mdia");
    const ChildBox minf = MovieWalk::unique(walk.children(mdia, 3), "minf");
    const ChildBox stbl = MovieWalk::unique(walk.children(minf, 4), "stbl");
    const ChildBox stsd = MovieWalk::unique(walk.children(stbl, 5), "stsd");
    if (stsd.end - stsd.begin < 8)
        failMp4AvccExtradataCorrespondence("mp4_avcc_sample_description_bound");
    if (stsd.begin + 8 > movie.size())
        failMp4AvccExtradataCorrespondence("mp4_avcc_truncated_box");
    // The first word holds version and flags and must be zero; the second is the entry count. With
    // a single sample description there is just one avcC that can apply to the track.
    if (bigEndianMp4AvccExtradataCorrespondence(movie, stsd.begin, 4) != 0 || bigEndianMp4AvccExtradataCorrespondence(movie, stsd.begin + 4, 4) != 1)
        failMp4AvccExtradataCorrespondence("mp4_avcc_sample_description_bound");
    const std::vector<ChildBox> entries = walk.children(stsd, 6, 8);
    if (entries.size() != 1 || entries.front().type != "avc1")
        failMp4AvccExtradataCorrespondence("mp4_avcc_codec_unsupported");
    const ChildBox avc1 = entries.front();
    if (avc1.end - avc1.begin < 78)
        failMp4AvccExtradataCorrespondence("mp4_avcc_sample_description_bound");
    // The child boxes of a visual sample entry begin after 78 bytes of fixed fields, whose
    // presence was checked just above.
    const ChildBox avcC = MovieWalk::unique(walk.children(avc1, 7, 78), "avcC");
    const qint64 length = avcC.end - avcC.begin;
    if (length < 1 || length > largestConfiguration)
        failMp4AvccExtradataCorrespondence("mp4_avcc_configuration_bound");
    return movie.mid(int(avcC.begin), int(length));
}

struct AvcConfigurationSummary
{
    int spsCount = 0;
    int ppsCount = 0;
    int nalLengthBytes = 0;
};

// Parses the record to its last byte and returns the declared counts. For one SPS of 10 bytes and
// one PPS of 4, `at` goes from 6 to 18, reads the PPS count there, and ends at 19 + 2 + 4 = 25,
// which must be the record size.
AvcConfigurationSummary checkRecord(const QByteArray &record, const std::function<bool()> &cancel)
{
    if (record.size() < 7 || record.size() > largestConfiguration)
        failMp4AvccExtradataCorrespondence("mp4_avcc_configuration_bound");
    const auto byte = [&](int at) { return quint8(record.at(at)); };
    if (byte(0) != 1)
        failMp4AvccExtradataCorrespondence("mp4_avcc_record_version_unsupported");
    if (byte(1) != 66)
        failMp4AvccExtradataCorrespondence("mp4_avcc_profile_unsupported");
    if ((byte(2) & 0x03) != 0 || byte(3) == 0)
        failMp4AvccExtradataCorrespondence("mp4_avcc_record_header");
    // The upper six bits of byte 4 and the upper three of byte 5 are reserved and must be ones;
    // the remaining bits carry the values used below.
    if ((byte(4) & 0xFC) != 0xFC || (byte(5) & 0xE0) != 0xE0)
        failMp4AvccExtradataCorrespondence("mp4_avcc_reserved_bits");
    // The low two bits store the NAL length size minus one, so 0, 1 and 3 stand for 1, 2 and 4
    // bytes. The value 2 would mean 3 bytes and is refused.
    if ((byte(4) & 0x03) == 2)
        failMp4AvccExtradataCorrespondence("mp4_avcc_nal_length_unsupported");
    AvcConfigurationSummary summary;
    summary.nalLengthBytes = (byte(4) & 0x03) + 1;
    summary.spsCount = byte(5) & 0x1F;
    if (summary.spsCount == 0)
        failMp4AvccExtradataCorrespondence("mp4_avcc_missing_sps");
    int at = 6;
    // Steps through `count` length-prefixed sets and moves the shared `at` past them, so the SPS
    // call must come before the PPS call.
    const auto parameterSets = [&](int count, int type) {
        for (int i = 0; i < count; ++i) {
            checkCancelMp4AvccExtradataCorrespondence(cancel);
            if (record.size() - at < 2)
                failMp4AvccExtradataCorrespondence("mp4_avcc_record_truncated");
            const int length = (byte(at) << 8) | byte(at + 1);
            at += 2;
            if (length == 0 || length > record.size() - at)
                failMp4AvccExtradataCorrespondence("mp4_avcc_parameter_set_length");
            // The top bit of a NAL header must be zero and the low five bits give its type: 0x67
            // yields 7 for an SPS, 0x68 yields 8 for a PPS. The length check above guarantees that
            // this byte exists.
            if ((byte(at) & 0x80) != 0 || (byte(at) & 0x1F) != type)
                failMp4AvccExtradataCorrespondence("mp4_avcc_parameter_set_type");
            // An SPS repeats profile, constraint flags and level right after its NAL header, and
            // these must equal bytes 1 to 3 of the record. The length test comes first to keep the
            // three accesses inside the set.
            if (type == 7 && (length < 4 || byte(at + 1) != byte(1) || byte(at + 2) != byte(2) || byte(at + 3) != byte(3)))
                failMp4AvccExtradataCorrespondence("mp4_avcc_sps_declared_prefix_mismatch");
            at += length;
        }
    };
    parameterSets(summary.spsCount, 7);
    // The last SPS may end exactly at the record end, in which case no PPS count follows and
    // byte(at) would be out of range.
    if (at >= record.size())
        failMp4AvccExtradataCorrespondence("mp4_avcc_record_truncated");
    summary.ppsCount = byte(at++);
    if (summary.ppsCount == 0)
        failMp4AvccExtradataCorrespondence("mp4_avcc_missing_pps");
    parameterSets(summary.ppsCount, 8);
    if (at != record.size())
        failMp4AvccExtradataCorrespondence("mp4_avcc_extension_or_trailing_bytes_unsupported");
    return summary;
}

// One reading of the report; the bytes are kept when `kept` is given.
QString readReport(QIODevice &report, qint64 size, const std::function<bool()> &cancel, QByteArray *kept)
{
    // Rewinds on its own, so that two calls in a row cover the same bytes. The size is the one
    // taken at the start, and a report that grew or shrank since is refused.
    if (report.size() != size || !report.seek(0))
        failMp4AvccExtradataCorrespondence("mp4_avcc_report_changed");
    Sha256Digest digest;
    if (kept)
        kept->reserve(int(size));
    qint64 done = 0;
    while (done < size) {
        checkCancelMp4AvccExtradataCorrespondence(cancel);
        const qint64 want = std::min(size - done, pieceBytesMp4AvccExtradataCorrespondence);
        const QByteArray piece = report.read(want);
        if (piece.isEmpty() || piece.size() > want)
            failMp4AvccExtradataCorrespondence("mp4_avcc_report_read");
        digest.addData(piece);
        if (kept)
            kept->append(piece);
        done += piece.size();
    }
    if (report.pos() != size || report.size() != size)
        failMp4AvccExtradataCorrespondence("mp4_avcc_report_changed");
    checkCancelMp4AvccExtradataCorrespondence(cancel);
    return digest.hexDigest();
}

} // namespace

// The devices must be two distinct objects. On success both have been read to their end, so they
// need rewinding to 0 before another call.
Mp4AvccResult verify(QIODevice &mp4, QIODevice &report, const std::function<bool()> &callerCancel)
{
    // The scan and walk objects keep references to this copy, which stays valid even if the
    // caller's function object is reassigned during the work.
    const std::function<bool()> cancel = callerCancel;
    checkCancelMp4AvccExtradataCorrespondence(cancel);
    if (&mp4 == &report || !qualifiesMp4AvccExtradataCorrespondence(mp4) || !qualifiesMp4AvccExtradataCorrespondence(report))
        failMp4AvccExtradataCorrespondence("mp4_avcc_input_policy");
    const qint64 mp4Size = mp4.size();
    const qint64 reportSize = report.size();
    if (mp4Size < 1 || mp4Size > largestSource || reportSize < 1 || reportSize > largestReport)
        failMp4AvccExtradataCorrespondence("mp4_avcc_input_bound");

    // Runs before any parsing here because it supplies both the expected file hash and the track
    // id. It also accepts mp4v entries, so the codec has to be checked separately.
    const Mp4SampleTableAudit::Result table = Mp4SampleTableAudit::audit(mp4, cancel);
    if (table.report.value(QStringLiteral("codec_sample_entry")).toString() != QLatin1String("avc1"))
        failMp4AvccExtradataCorrespondence("mp4_avcc_codec_unsupported");
    const QByteArray movie = TopScan(mp4, mp4Size, cancel).run(table.sourceSha256);
    const QByteArray body =
        findAvcc(movie, quint32(table.report.value(QStringLiteral("selected_track_id")).toDouble()), cancel);
    const AvcConfigurationSummary summary = checkRecord(body, cancel);

    // The first pass only hashes and the second also keeps the bytes. Equal digests show that the
    // kept copy is what the device delivered both times; from here on the device itself is no
    // longer read.
    const QString firstDigest = readReport(report, reportSize, cancel, nullptr);
    QByteArray kept;
    if (readReport(report, reportSize, cancel, &kept) != firstDigest)
        failMp4AvccExtradataCorrespondence("mp4_avcc_report_changed");
    // The packet audit reads the kept copy through this buffer, so its input hash must equal
    // firstDigest, and the header line examined below comes from the very bytes it audited.
    QBuffer snapshot(&kept);
    if (!snapshot.open(QIODevice::ReadOnly))
        failMp4AvccExtradataCorrespondence("mp4_avcc_report_snapshot_open");
    const CopiedPacketAuditResult copied = FfmpegCopiedPacketAudit::audit(snapshot, cancel);
    if (copied.report.value(QStringLiteral("input_sha256")).toString() != firstDigest
        || copied.report.value(QStringLiteral("supplied_codec")).toString() != QLatin1String("h264"))
        failMp4AvccExtradataCorrespondence("mp4_avcc_report_codec_or_hash");
    // Moves lineStart behind the third line feed. For "a\nbb\nccc\n" the feeds are at 1, 4 and 8,
    // so the fourth line starts at 9. It must itself end in a line feed.
    int lineStart = 0;
    for (int i = 0; i < 3; ++i) {
        const int feed = kept.indexOf('\n', lineStart);
        if (feed < 0)
            failMp4AvccExtradataCorrespondence("mp4_avcc_report_header");
        lineStart = feed + 1;
    }
    const int fourthEnd = kept.indexOf('\n', lineStart);
    if (fourthEnd < 0)
        failMp4AvccExtradataCorrespondence("mp4_avcc_report_header");
    QByteArray fourth = kept.mid(lineStart, fourthEnd - lineStart);
    if (fourth.endsWith('\r'))
        fourth.chop(1);
    // Both sides are JSON doubles, and the body length is at most 1 MiB, so the comparison is
    // exact. A missing key gives an undefined value and fails as well.
    if (copied.report.value(QStringLiteral("supplied_extradata_bytes")) != QJsonValue(double(body.size())))
        failMp4AvccExtradataCorrespondence("mp4_avcc_extradata_length_mismatch");
    // The hash is expected as the last 64 characters of the line, compared exactly, letter case
    // included. This is why a trailing carriage return had to be removed first.
    if (fourth.right(64) != Sha256Digest::hexOf(body).toLatin1())
        failMp4AvccExtradataCorrespondence("mp4_avcc_extradata_hash_mismatch");
    checkCancelMp4AvccExtradataCorrespondence(cancel);

    // configuration_bytes_correspond can be a constant because any mismatch has thrown by now. The
    // counts are those declared in the record, not results of decoding the parameter sets.
    QJsonObject out{{"contract", "supplied-mp4-avcc-extradata-correspondence-1"},
                    {"scope", "avcc_body_byte_count_and_sha256_vs_supplied_report_header_not_codec_validity"},
                    {"supported_profile", "avc1_configuration_v1_baseline_66_only"},
                    {"selection_policy", "first_video_track_in_moov_trak_order"},
                    {"configuration_bytes_correspond", true},
                    {"avcc_body_bytes", body.size()},
                    {"declared_sps_count", summary.spsCount},
                    {"declared_pps_count", summary.ppsCount},
                    {"declared_nal_length_bytes", summary.nalLengthBytes},
                    {"read_only", true},
                    {"unsupported_policy", "unsupported_is_not_a_corrupt_or_invalid_source_judgment"},
                    {"hash_binding_policy", "mp4_moov_same_scan_and_private_report_snapshot_matched_to_observed_full_hashes"}};
    // Properties that this check does not establish are written out as false, so a reader of the
    // report cannot take their absence for a yes.
    for (const char *key : {"codec_configuration_validated", "parameter_set_semantics_validated", "decoded",
                            "decoded_picture_correspondence_verified", "capture_picture_correspondence_verified",
                            "sample_payload_correspondence_verified", "actual_execution_verified",
                            "process_completion_verified", "protected_session_receipt_checked",
                            "held_file_identity_checked", "authenticated", "unique_identity_verified",
                            "timestamps_compared", "pts_verified", "exposure_time_verified", "speech_timing_verified",
                            "device_time_verified", "shared_clock_verified", "audio_video_synchronization_verified",
                            "media_accepted", "activation_allowed", "replay_activation_allowed",
                            "mux_activation_allowed", "professional_ready", "source_write_performed"})
        out.insert(QLatin1String(key), false);
    Mp4AvccResult result;
    result.report = out;
    result.sourceSha256 = table.sourceSha256;
    result.reportSha256 = firstDigest;
    return result;
}

}
