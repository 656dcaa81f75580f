/*
 * Audits a non-fragmented MP4 and turns the tables of its first video track into a list of samples
 * with times, size, file offset and sync flag. The file is hashed, its top-level boxes are walked
 * while the parsed byte ranges are recorded, and the moov payload is then examined in memory. The
 * time, composition and chunk tables must each cover exactly the sample count given by stsz.
 * Before anything is returned, a second pass must find the recorded ranges unchanged and yield the
 * first hash again.
 */
#include "camera/media/Mp4SampleTableAudit.h"

#include "evidence/LockedEvidenceFile.h"
#include "platform/Sha256Digest.h"

#include <QJsonValue>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Mp4SampleTableAudit {

namespace {

constexpr qint64 pieceBytesMp4SampleTableAudit = 65536;
// Limit of 64 MiB for one range held in memory; the moov payload is the large one. It also keeps
// the casts to int in readRange() within range.
constexpr quint64 largestRead = 67108864;
constexpr qint64 largestSourceMp4SampleTableAudit = 1073741824;
constexpr qint64 boxBoundMp4SampleTableAudit = 100000;
constexpr int depthBound = 12;
// Limits the entries of a table as well as the number of samples. With entries of 12 bytes this is
// 6,000,000 bytes, so the size products below stay far inside qint64.
constexpr quint32 tableBound = 500000;
constexpr int trackBound = 256;
constexpr quint32 largestSample = 1073741824;
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();

[[noreturn]] void failMp4SampleTableAudit(const char *code)
{
    throw Error(code);
}

qint64 payloadSize(const Box &box)
{
    return box.end - box.payloadStart;
}

// The walk of a container's payload from `skip` bytes in.
std::vector<Box> childrenOf(BoxReader &reader, const Box &box, int depth, qint64 skip = 0)
{
    return readBoxes(reader, box.payloadStart + skip, box.end, depth);
}

// The offset counts from the payload start. readU32() checks against the whole buffer and not
// against the end of this box, so callers test payloadSize() or the entry count before they use
// it.
quint32 u32At(const QByteArray &bytes, const Box &box, qint64 offset)
{
    return readU32(bytes, box.payloadStart + offset);
}

quint64 u64At(const QByteArray &bytes, const Box &box, qint64 offset)
{
    return readU64(bytes, box.payloadStart + offset);
}

// A held file that checks its identity around every 64 KiB read is checked once when the audit
// starts and again after its last read instead: the audit gives nothing before that last check
// passes, so the checks in between prove nothing more, and they cost as much as the hash. The
// caller's mode is restored on every way out.
class OneIdentityCheckForTheAudit
{
public:
    // For a device of another class the cast gives null, and the object then does nothing. The
    // same holds for a held file that is not in per-read mode.
    explicit OneIdentityCheckForTheAudit(QIODevice &device)
        : m_held(dynamic_cast<LockedEvidenceFile *>(&device))
    {
        if (!m_held || m_held->identityChecks() != LockedEvidenceFile::IdentityChecks::PerRead)
            return;
        try {
            m_held->setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
        } catch (const LockedEvidenceFile::Error &) {
            throw Error("mp4_table_input_changed");
        }
        // Set only after the switch succeeded, so that the destructor restores a mode this object
        // really changed.
        m_switched = true;
    }
    ~OneIdentityCheckForTheAudit()
    {
        if (!m_switched)
            return;
        // A destructor is noexcept by default, so an exception leaving it would end the program,
        // even while another failure is being passed up.
        try {
            m_held->setIdentityChecks(LockedEvidenceFile::IdentityChecks::PerRead);
        } catch (const LockedEvidenceFile::Error &) {
            // The audit already failed or verified after its last read; the mode is back anyway.
        }
    }
    OneIdentityCheckForTheAudit(const OneIdentityCheckForTheAudit &) = delete;
    OneIdentityCheckForTheAudit &operator=(const OneIdentityCheckForTheAudit &) = delete;

    // The first whole-file pass of a switched file: one digest read in large blocks, which the
    // second pass then takes while it reads the parsed ranges again.
    bool hashesItself() const { return m_switched; }
    // May be called only when hashesItself() is true, since m_held can be null otherwise. Codes of
    // the held file are translated so that cancellation looks the same to the caller whichever way
    // the hash is made.
    QString sha256(const Cancel &cancel)
    {
        try {
            return m_held->sha256Hex(cancel);
        } catch (const LockedEvidenceFile::Error &error) {
            const QByteArray code(error.what());
            if (code == "evidence_read_cancelled")
                throw Error("mp4_table_cancelled");
            if (code == "evidence_cancel_callback_failed")
                throw Error("mp4_table_cancel_callback");
            throw Error("mp4_table_hash_read_failed");
        }
    }
    // A file the caller switched itself is the caller's to check after its own last read.
    void verifyAfterLastRead()
    {
        if (!m_switched)
            return;
        try {
            m_held->verifyIdentity();
        } catch (const LockedEvidenceFile::Error &) {
            throw Error("mp4_table_input_changed");
        }
    }

private:
    // Not owned; it points at the caller's device, which must outlive this object.
    LockedEvidenceFile *m_held = nullptr;
    bool m_switched = false;
};

} // namespace

// Called at each stage and inside the longer loops. A request to stop and a callback that throws
// end the audit under different codes.
void checkCancelled(const Cancel &cancel)
{
    if (!cancel)
        return;
    bool stop = false;
    try {
        stop = cancel();
    } catch (...) {
        failMp4SampleTableAudit("mp4_table_cancel_callback");
    }
    if (stop)
        failMp4SampleTableAudit("mp4_table_cancelled");
}

// Returns exactly `length` bytes or throws; a length of 0 gives an empty array. The device is left
// behind the range, so callers must not rely on its earlier position.
QByteArray readRange(QIODevice &device, qint64 offset, quint64 length, const Cancel &cancel)
{
    checkCancelled(cancel);
    if (offset < 0 || length > 0xFFFFFFFFull || length > largestRead)
        failMp4SampleTableAudit("mp4_table_seek_bound");
    if (!device.seek(offset))
        failMp4SampleTableAudit("mp4_table_seek_bound");
    QByteArray bytes;
    bytes.reserve(int(length));
    qint64 remaining = qint64(length);
    while (remaining > 0) {
        checkCancelled(cancel);
        const qint64 want = std::min(remaining, pieceBytesMp4SampleTableAudit);
        const QByteArray piece = device.read(want);
        // Short reads are allowed and continued, but an empty one before the range is complete
        // means that the data is not there.
        if (piece.isEmpty() || piece.size() > want)
            failMp4SampleTableAudit("mp4_table_read_failed");
        bytes.append(piece);
        remaining -= piece.size();
    }
    return bytes;
}

quint32 readU32(const QByteArray &bytes, qint64 offset)
{
    // The subtraction is signed so that short buffers work out: with 3 bytes the limit is -1, and
    // even offset 0 is refused.
    if (offset < 0 || offset > qint64(bytes.size()) - 4)
        failMp4SampleTableAudit("mp4_table_truncated");
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + offset;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint64 readU64(const QByteArray &bytes, qint64 offset)
{
    if (offset < 0 || offset > qint64(bytes.size()) - 8)
        failMp4SampleTableAudit("mp4_table_truncated");
    // The high word comes first: 00 00 00 01 followed by 00 00 00 00 gives 4294967296.
    return (quint64(readU32(bytes, offset)) << 32) | readU32(bytes, offset + 4);
}

// Lists the sibling boxes between start and end without entering them; offsets are relative to
// reader.buffer. The boxes have to fill the range without a gap. The count in the reader runs on
// across calls, so the limit applies to the audit as a whole.
std::vector<Box> readBoxes(BoxReader &reader, qint64 start, qint64 end, int depth)
{
    if (depth > depthBound || start < 0 || end > qint64(reader.buffer.size()) || start > end)
        failMp4SampleTableAudit("mp4_table_container_bound");
    std::vector<Box> boxes;
    while (start < end) {
        checkCancelled(reader.cancel);
        if (++reader.boxCount > boxBoundMp4SampleTableAudit)
            failMp4SampleTableAudit("mp4_table_atom_bound");
        const qint64 left = end - start;
        if (left < 8)
            failMp4SampleTableAudit("mp4_table_atom_bound");
        quint64 size = readU32(reader.buffer, start);
        qint64 header = 8;
        // A size of 1 means that a 64-bit size follows the type, which lengthens the header to 16
        // bytes. Those bytes must lie inside the container, not merely inside the buffer.
        if (size == 1) {
            if (left < 16)
                failMp4SampleTableAudit("mp4_table_extended_size");
            size = readU64(reader.buffer, start + 8);
            header = 16;
        }
        // Size 0 is refused here, unlike for a top-level mdat. An accepted box is at least 8 bytes
        // long, so the loop always advances.
        if (size < quint64(header) || size > quint64(left))
            failMp4SampleTableAudit("mp4_table_atom_size");
        Box box;
        box.type = reader.buffer.mid(int(start + 4), 4);
        box.start = start;
        box.payloadStart = start + header;
        box.end = start + qint64(size);
        boxes.push_back(box);
        start = box.end;
    }
    return boxes;
}

// A type that is optional and absent gives a default Box, which callers recognise with isEmpty().
// Duplicates fail whether the type is required or not.
Box findChild(const std::vector<Box> &boxes, const QByteArray &type, bool required)
{
    Box found;
    int count = 0;
    for (const Box &box : boxes) {
        if (box.type == type) {
            found = box;
            ++count;
        }
    }
    if (count > 1 || (required && count != 1))
        failMp4SampleTableAudit("mp4_table_missing_or_duplicate_box");
    return found;
}

// Works as a list of accepted types: anything not named ends the audit. An edit box in the
// selected track is refused this way. Repeated types pass here and are caught by findChild() where
// a single one is needed.
void requireAllowedChildren(const std::vector<Box> &boxes, const std::vector<QByteArray> &allowed)
{
    for (const Box &box : boxes) {
        if (std::find(allowed.begin(), allowed.end(), box.type) == allowed.end())
            failMp4SampleTableAudit("mp4_table_unsupported_selected_structure");
    }
}

// The first payload byte is the version and the other three are flags: 01 00 00 00 is version 1
// with flags 0, and 00 00 00 01 is version 0 with flags 1. The version is returned because field
// offsets depend on it.
int readFullBoxHeader(const QByteArray &bytes, const Box &box, bool versionOneAllowed, quint32 expectedFlags)
{
    if (payloadSize(box) < 4)
        failMp4SampleTableAudit("mp4_table_full_box");
    const quint32 word = readU32(bytes, box.payloadStart);
    const quint32 version = word >> 24;
    const quint32 flags = word & 0xFFFFFFu;
    if (!(version == 0 || (version == 1 && versionOneAllowed)) || flags != expectedFlags)
        failMp4SampleTableAudit("mp4_table_version_or_flags");
    return int(version);
}

// The count occupies the last 4 bytes of the prefix, and the entries must fill the rest exactly.
// With a prefix of 8 and 3 entries of 8 bytes the payload has to be 32. After this check the
// caller can read any entry below the count without leaving the box.
quint32 readEntryCount(const QByteArray &bytes, const Box &box, qint64 entrySize, qint64 prefixLength)
{
    if (payloadSize(box) < prefixLength)
        failMp4SampleTableAudit("mp4_table_table_prefix");
    const quint32 count = readU32(bytes, box.payloadStart + prefixLength - 4);
    if (count > tableBound || payloadSize(box) != prefixLength + qint64(count) * entrySize)
        failMp4SampleTableAudit("mp4_table_entry_count");
    return count;
}

// Hashes the whole file and checks on the way that the captured ranges still hold the same bytes.
// Without captures it is a plain hash, as needed for the first pass.
QString hashSource(QIODevice &device, quint64 expectedSize, const Cancel &cancel,
                   const std::vector<CapturedRange> &captures)
{
    if (device.size() < 0 || quint64(device.size()) != expectedSize || !device.seek(0))
        failMp4SampleTableAudit("mp4_table_input_changed");
    const qint64 total = qint64(expectedSize);
    qint64 previousEnd = 0;
    // The ranges must be non-empty, in ascending order and disjoint, because the comparison below
    // moves through them with a single index. The end is tested as offset > total - length, which
    // needs no addition that could overflow.
    for (const CapturedRange &range : captures) {
        const qint64 length = range.bytes.size();
        if (length < 1 || range.offset < previousEnd || range.offset > total - length)
            failMp4SampleTableAudit("mp4_table_capture_bound");
        previousEnd = range.offset + length;
    }
    // A held file its readback already hashed, and proves unchanged after its last read: only
    // the parsed ranges are read again.
    if (const auto *held = dynamic_cast<const LockedEvidenceFile *>(&device)) {
        const QString known = held->heldSha256();
        // The known hash is used only if the held size agrees with the size the audit started
        // from; otherwise the full pass below runs.
        if (!known.isEmpty() && held->size() == total) {
            QByteArray again;
            for (const CapturedRange &range : captures) {
                checkCancelled(cancel);
                again.resize(range.bytes.size());
                if (!device.seek(range.offset))
                    failMp4SampleTableAudit("mp4_table_hash_read_failed");
                // A read may end at the device's chunk.
                for (qint64 done = 0; done < again.size();) {
                    const qint64 got = device.read(again.data() + done, again.size() - done);
                    if (got <= 0)
                        failMp4SampleTableAudit("mp4_table_hash_read_failed");
                    done += got;
                }
                if (again != range.bytes)
                    failMp4SampleTableAudit("mp4_table_input_changed");
            }
            // Moves to the end so that this way out leaves the device where the full pass would,
            // and confirms the size once more.
            if (!device.seek(total) || device.pos() != total || device.size() != total)
                failMp4SampleTableAudit("mp4_table_input_changed");
            return known;
        }
    }
    Sha256Digest digest;
    std::size_t next = 0;
    qint64 position = 0;
    QByteArray piece(int(pieceBytesMp4SampleTableAudit), Qt::Uninitialized); // one buffer for every piece
    while (position < total) {
        checkCancelled(cancel);
        const qint64 want = std::min(total - position, pieceBytesMp4SampleTableAudit);
        const qint64 got = device.read(piece.data(), want);
        if (got <= 0 || got > want)
            failMp4SampleTableAudit("mp4_table_hash_read_failed");
        const char *chunk = piece.constData();
        const qint64 chunkEnd = position + got;
        // A range can reach across pieces. With full pieces of 65536 bytes, 100 bytes at offset
        // 65500 are compared as 36 in the first piece and 64 in the next. The index moves on only
        // when the range ends inside the current piece.
        while (next < captures.size() && captures[next].offset < chunkEnd) {
            const CapturedRange &range = captures[next];
            const qint64 rangeEnd = range.offset + range.bytes.size();
            const qint64 from = std::max(range.offset, position);
            const qint64 to = std::min(rangeEnd, chunkEnd);
            // An empty or negative overlap must not reach memcmp, where the cast to size_t would
            // turn a negative length into a huge one.
            if (to <= from)
                failMp4SampleTableAudit("mp4_table_input_changed");
            if (std::memcmp(range.bytes.constData() + (from - range.offset), chunk + (from - position),
                            std::size_t(to - from))
                != 0)
                failMp4SampleTableAudit("mp4_table_input_changed");
            if (rangeEnd <= chunkEnd)
                ++next;
            else
                break;
        }
        digest.addData(chunk, std::size_t(got));
        position = chunkEnd;
    }
    // All captures must have been compared to their end, and the file must end where it did at the
    // start.
    if (next != captures.size() || device.pos() != total || device.size() != total)
        failMp4SampleTableAudit("mp4_table_input_changed");
    return digest.hexDigest();
}

// Hashes, parses, hashes again and checks the identity, in that order. The result is assembled
// after all of this, so a failure gives an exception and never a partial result.
Result audit(QIODevice &device, const Cancel &callerCancel)
{
    const Cancel cancel = callerCancel;
    checkCancelled(cancel);
    if (!device.isOpen() || !device.isReadable() || device.isSequential() || device.isTextModeEnabled()
        || device.pos() != 0 || device.size() < 1 || device.size() > largestSourceMp4SampleTableAudit)
        failMp4SampleTableAudit("mp4_table_input_policy");
    const qint64 fileSize = device.size();
    // Has to exist before the first read, as it decides both how often the identity is checked and
    // which way the first hash is made.
    OneIdentityCheckForTheAudit identity(device);
    const QString firstHash = identity.hashesItself() ? identity.sha256(cancel)
                                                      : hashSource(device, quint64(fileSize), cancel, {});

    // Top level.
    std::vector<CapturedRange> captures;
    std::vector<std::pair<qint64, qint64>> mediaData; // payload start, end; in file order
    QByteArray movie;
    int ftypCount = 0, moovCount = 0;
    qint64 topCount = 0;
    qint64 offset = 0;
    while (offset < fileSize) {
        checkCancelled(cancel);
        const qint64 left = fileSize - offset;
        if (++topCount > boxBoundMp4SampleTableAudit || left < 8)
            failMp4SampleTableAudit("mp4_table_top_atom_bound");
        // Takes up to 16 bytes at once so that an extended size needs no second read. Near the
        // file end it may get as few as 8, which is why the head size is tested below.
        const QByteArray head = readRange(device, offset, quint64(std::min<qint64>(16, left)), cancel);
        quint64 size = readU32(head, 0);
        qint64 header = 8;
        const QByteArray type = head.mid(4, 4);
        if (size == 1) {
            if (head.size() < 16)
                failMp4SampleTableAudit("mp4_table_extended_size");
            size = readU64(head, 8);
            header = 16;
        } else if (size == 0) {
            if (type != "mdat")
                failMp4SampleTableAudit("mp4_table_zero_box_unsupported");
            size = quint64(left);
        }
        if (size < quint64(header) || size > quint64(left))
            failMp4SampleTableAudit("mp4_table_top_size");
        const qint64 end = offset + qint64(size);
        // Box headers are recorded as well as payloads, so the second pass also proves that the
        // layout of the file is still the one walked here. Pushing the header before the payload
        // keeps the ranges in file order.
        captures.push_back({offset, head.left(int(header))});
        if (type == "moof" || type == "mfra" || type == "styp")
            failMp4SampleTableAudit("mp4_table_fragmented_unsupported");
        if (type == "mdat") {
            // Boxes are visited from front to back, so this list is sorted by start, which the
            // binary search for sample placement depends on.
            mediaData.emplace_back(offset + header, end);
        } else if (type == "moov") {
            if (++moovCount > 1 || qint64(size) - header > qint64(largestRead))
                failMp4SampleTableAudit("mp4_table_moov_bound");
            movie = readRange(device, offset + header, quint64(qint64(size) - header), cancel);
            // An empty range would be refused by hashSource(). An empty moov is rejected further
            // down because it has no mvhd.
            if (!movie.isEmpty())
                captures.push_back({offset + header, movie});
        } else if (type == "ftyp") {
            const qint64 payload = qint64(size) - header;
            // The payload holds the major brand, a 4-byte version and then 4-byte compatible
            // brands, so it has at least 8 bytes and a multiple of 4. The major brand alone
            // decides acceptance.
            if (++ftypCount > 1 || payload < 8 || payload > 65536 || payload % 4 != 0)
                failMp4SampleTableAudit("mp4_table_ftyp");
            const QByteArray brands = readRange(device, offset + header, quint64(payload), cancel);
            captures.push_back({offset + header, brands});
            const QByteArray major = brands.left(4);
            if (major != "isom" && major != "iso2" && major != "mp41" && major != "mp42" && major != "avc1")
                failMp4SampleTableAudit("mp4_table_brand_unsupported");
        }
        offset = end;
    }
    if (ftypCount != 1 || moovCount != 1 || mediaData.empty())
        failMp4SampleTableAudit("mp4_table_top_structure");

    // Movie box.
    BoxReader reader;
    reader.buffer = movie;
    // Continues from the top-level count, so both walks draw on one budget.
    reader.boxCount = topCount;
    reader.cancel = cancel;
    const QByteArray &m = reader.buffer;
    const std::vector<Box> movieChildren = readBoxes(reader, 0, m.size(), 1);
    if (!findChild(movieChildren, "mvex", false).isEmpty())
        failMp4SampleTableAudit("mp4_table_fragmented_unsupported");
    const Box mvhd = findChild(movieChildren, "mvhd", true);
    const int mvhdVersion = readFullBoxHeader(m, mvhd, true, 0);
    // Version 1 widens two times and the duration from 4 to 8 bytes each, which adds 12 to the 100
    // bytes of version 0. The timescale moves from offset 12 to 20 because just the two times
    // precede it.
    if (payloadSize(mvhd) != (mvhdVersion == 0 ? 100 : 112))
        failMp4SampleTableAudit("mp4_table_movie_header_size");
    if (u32At(m, mvhd, mvhdVersion == 0 ? 12 : 20) == 0)
        failMp4SampleTableAudit("mp4_table_movie_timescale");

    // Tracks.
    int trackCount = 0, videoCount = 0;
    std::vector<quint32> trackIds;
    std::vector<Box> selectedChildren;
    quint32 selectedId = 0;
    // Each track must have a well-formed header, a unique id and a handler, even if it is not
    // video. The stricter structure checks follow later for the selected track alone.
    for (const Box &trak : movieChildren) {
        if (trak.type != "trak")
            continue;
        checkCancelled(cancel);
        if (trackCount >= trackBound)
            failMp4SampleTableAudit("mp4_table_track_bound");
        ++trackCount;
        const std::vector<Box> children = childrenOf(reader, trak, 2);
        const Box tkhd = findChild(children, "tkhd", true);
        if (payloadSize(tkhd) < 4)
            failMp4SampleTableAudit("mp4_table_track_header");
        const quint32 word = readU32(m, tkhd.payloadStart);
        const quint32 version = word >> 24;
        // The mask leaves the three low flag bits free and refuses all others. The payload size is
        // fixed by the version, again with 12 bytes more for version 1.
        if (version > 1 || (word & 0xFFFFF8u) != 0 || payloadSize(tkhd) != (version == 0 ? 84 : 96))
            failMp4SampleTableAudit("mp4_table_track_header");
        const quint32 id = u32At(m, tkhd, version == 0 ? 12 : 20);
        // Zero is no valid track id, and a repeated one would make the reported selection
        // ambiguous. The linear search is cheap with at most 256 tracks.
        if (id == 0 || std::find(trackIds.begin(), trackIds.end(), id) != trackIds.end())
            failMp4SampleTableAudit("mp4_table_ambiguous_track_id");
        trackIds.push_back(id);
        const Box mdia = findChild(children, "mdia", true);
        const Box hdlr = findChild(childrenOf(reader, mdia, 3), "hdlr", true);
        if (payloadSize(hdlr) < 4)
            failMp4SampleTableAudit("mp4_table_full_box");
        if (readU32(m, hdlr.payloadStart) != 0)
            failMp4SampleTableAudit("mp4_table_version_or_flags");
        if (payloadSize(hdlr) < 24)
            failMp4SampleTableAudit("mp4_table_handler");
        if (m.mid(int(hdlr.payloadStart + 8), 4) == "vide") {
            // Further video tracks are counted for the report but not followed. The copied boxes
            // are plain offsets into the movie buffer and stay valid, as that buffer is not
            // changed again.
            if (++videoCount == 1) {
                selectedChildren = children;
                selectedId = id;
            }
        }
    }
    if (videoCount == 0)
        failMp4SampleTableAudit("mp4_table_no_video_track");

    // Selected track: nothing but the expected shape.
    requireAllowedChildren(selectedChildren, {"tkhd", "mdia", "free"});
    const Box mdia = findChild(selectedChildren, "mdia", true);
    const std::vector<Box> mdiaChildren = childrenOf(reader, mdia, 3);
    requireAllowedChildren(mdiaChildren, {"mdhd", "hdlr", "minf", "free"});
    const Box mdhd = findChild(mdiaChildren, "mdhd", true);
    const int mdhdVersion = readFullBoxHeader(m, mdhd, true, 0);
    if (payloadSize(mdhd) != (mdhdVersion == 0 ? 24 : 36))
        failMp4SampleTableAudit("mp4_table_media_header_size");
    const quint32 timescale = u32At(m, mdhd, mdhdVersion == 0 ? 12 : 20);
    // In version 0 the duration follows the version word, two 4-byte times and the timescale, so
    // it is at 16. In version 1 the times take 8 bytes each, giving 4 + 16 + 4 = 24.
    const quint64 mediaDuration = mdhdVersion == 0 ? u32At(m, mdhd, 16) : u64At(m, mdhd, 24);
    if (timescale == 0)
        failMp4SampleTableAudit("mp4_table_media_timescale");

    const Box minf = findChild(mdiaChildren, "minf", true);
    const std::vector<Box> minfChildren = childrenOf(reader, minf, 4);
    requireAllowedChildren(minfChildren, {"vmhd", "dinf", "stbl", "free"});
    const Box vmhd = findChild(minfChildren, "vmhd", true);
    readFullBoxHeader(m, vmhd, false, 1);
    if (payloadSize(vmhd) != 12)
        failMp4SampleTableAudit("mp4_table_video_header");
    const Box dinf = findChild(minfChildren, "dinf", true);
    const std::vector<Box> dinfChildren = childrenOf(reader, dinf, 5);
    requireAllowedChildren(dinfChildren, {"dref"});
    const Box dref = findChild(dinfChildren, "dref", true);
    readFullBoxHeader(m, dref, false, 0);
    // Exactly one data reference is allowed, so the samples cannot be spread over several sources.
    if (payloadSize(dref) < 8 || u32At(m, dref, 4) != 1)
        failMp4SampleTableAudit("mp4_table_external_reference");
    const std::vector<Box> references = childrenOf(reader, dref, 6, 8);
    // A payload of 4 bytes has room for version and flags but not for a location string. Flag 1,
    // required below, declares that the media is in this same file, which is what makes chunk
    // offsets comparable with the file size.
    if (references.size() != 1 || references.front().type != "url " || payloadSize(references.front()) != 4)
        failMp4SampleTableAudit("mp4_table_external_reference");
    readFullBoxHeader(m, references.front(), false, 1);

    const Box stbl = findChild(minfChildren, "stbl", true);
    const std::vector<Box> tables = childrenOf(reader, stbl, 5);
    requireAllowedChildren(tables, {"stsd", "stts", "ctts", "stsc", "stsz", "stco", "co64", "stss", "free"});
    const Box stsd = findChild(tables, "stsd", true);
    readFullBoxHeader(m, stsd, false, 0);
    if (payloadSize(stsd) < 8 || u32At(m, stsd, 4) != 1)
        failMp4SampleTableAudit("mp4_table_sample_description");
    const std::vector<Box> entries = childrenOf(reader, stsd, 6, 8);
    if (entries.size() != 1 || (entries.front().type != "avc1" && entries.front().type != "mp4v"))
        failMp4SampleTableAudit("mp4_table_codec_unsupported");
    const Box entry = entries.front();
    // A sample entry opens with six reserved zero bytes and a 16-bit data reference index; its
    // fixed fields take 78 bytes in total.
    if (payloadSize(entry) < 78 || m.mid(int(entry.payloadStart), 6) != QByteArray(6, '\0'))
        failMp4SampleTableAudit("mp4_table_sample_data_reference");
    // The word at offset 4 covers the last two reserved bytes and the index. The mask keeps the
    // index, which must be 1 since there is one data reference.
    if (((readU32(m, entry.payloadStart + 4)) & 0xFFFFu) != 1)
        failMp4SampleTableAudit("mp4_table_sample_data_reference");
    const std::vector<Box> configuration = childrenOf(reader, entry, 7, 78);
    requireAllowedChildren(configuration, {"avcC", "esds", "btrt", "pasp", "colr", "clap", "free"});
    const bool avc = entry.type == "avc1";
    // A configuration box belonging to the other codec is refused, because it would leave open
    // which of the two describes the samples.
    if (!findChild(configuration, avc ? "esds" : "avcC", false).isEmpty())
        failMp4SampleTableAudit("mp4_table_ambiguous_codec_configuration");
    // The returned box is not needed; the call is made for its check that the matching
    // configuration exists exactly once.
    findChild(configuration, avc ? "avcC" : "esds", true);

    // Sample sizes.
    const Box stsz = findChild(tables, "stsz", true);
    readFullBoxHeader(m, stsz, false, 0);
    if (payloadSize(stsz) < 12)
        failMp4SampleTableAudit("mp4_table_size_table");
    const quint32 commonSize = u32At(m, stsz, 4);
    const quint32 sampleCount = u32At(m, stsz, 8);
    // A non-zero common size applies to all samples and no table follows, so the payload is 12
    // bytes. Otherwise each sample has its own 4-byte size: 3 samples need 12 + 12 = 24.
    if (sampleCount == 0 || sampleCount > tableBound
        || payloadSize(stsz) != 12 + (commonSize == 0 ? 4 * qint64(sampleCount) : 0))
        failMp4SampleTableAudit("mp4_table_sample_count");
    std::vector<Sample> samples(sampleCount);
    for (quint32 j = 0; j < sampleCount; ++j) {
        checkCancelled(cancel);
        const quint32 size = commonSize != 0 ? commonSize : u32At(m, stsz, 12 + 4 * qint64(j));
        if (size < 1 || size > largestSample)
            failMp4SampleTableAudit("mp4_table_sample_size");
        samples[j].index = j;
        samples[j].size = size;
    }

    // Decode times.
    const Box stts = findChild(tables, "stts", true);
    readFullBoxHeader(m, stts, false, 0);
    const quint32 sttsCount = readEntryCount(m, stts, 8);
    quint64 timed = 0;
    qint64 running = 0;
    for (quint32 e = 0; e < sttsCount; ++e) {
        checkCancelled(cancel);
        const quint32 count = u32At(m, stts, 8 + 8 * qint64(e));
        const quint32 delta = u32At(m, stts, 12 + 8 * qint64(e));
        // timed never exceeds sampleCount, so the unsigned subtraction cannot wrap. Refusing a
        // delta of 0 keeps the decode times strictly increasing.
        if (count == 0 || delta == 0 || count > sampleCount - timed)
            failMp4SampleTableAudit("mp4_table_stts_run");
        // Expands a run into single samples. A first run of 3 with delta 512 gives decode times 0,
        // 512 and 1024 and leaves running at 1536, the start of the next sample.
        for (quint32 k = 0; k < count; ++k) {
            Sample &sample = samples[std::size_t(timed++)];
            sample.decodeTime = running;
            // Provisional value for files without a ctts box; with one, it is overwritten below.
            sample.compositionTime = running;
            sample.duration = delta;
            // Tested before the addition, since signed overflow would be undefined.
            if (running > int64Max - qint64(delta))
                failMp4SampleTableAudit("mp4_table_time_overflow");
            running += delta;
        }
    }
    // The runs must cover all samples, and the sum of their durations must equal the duration
    // declared in mdhd exactly.
    if (timed != sampleCount || quint64(running) != mediaDuration)
        failMp4SampleTableAudit("mp4_table_media_duration");

    // Composition offsets.
    int compositionVersion = -1;
    const Box ctts = findChild(tables, "ctts", false);
    if (!ctts.isEmpty()) {
        compositionVersion = readFullBoxHeader(m, ctts, true, 0);
        const quint32 cttsCount = readEntryCount(m, ctts, 8);
        quint64 offsetCount = 0;
        for (quint32 e = 0; e < cttsCount; ++e) {
            checkCancelled(cancel);
            const quint32 count = u32At(m, ctts, 8 + 8 * qint64(e));
            const quint32 raw = u32At(m, ctts, 12 + 8 * qint64(e));
            if (count == 0 || count > sampleCount - offsetCount)
                failMp4SampleTableAudit("mp4_table_ctts_run");
            // Offsets are unsigned in version 0 and signed in version 1. The raw value 0xFFFFFE00
            // is 4294966784 in the first case and -512 in the second.
            const qint64 shift = compositionVersion == 0 ? qint64(raw) : qint64(qint32(raw));
            for (quint32 k = 0; k < count; ++k) {
                Sample &sample = samples[std::size_t(offsetCount++)];
                // Only a positive shift can overflow. Decode times start at 0 and never become
                // negative, so a negative shift stays within qint64.
                if (shift > 0 && sample.decodeTime > int64Max - shift)
                    failMp4SampleTableAudit("mp4_table_time_overflow");
                sample.compositionTime = sample.decodeTime + shift;
            }
        }
        if (offsetCount != sampleCount)
            failMp4SampleTableAudit("mp4_table_ctts_count");
    }

    // Chunks and sample placement.
    const Box stco = findChild(tables, "stco", false);
    const Box co64 = findChild(tables, "co64", false);
    // Both sides are equal when the two boxes are both present or both absent; exactly one of them
    // must exist.
    if (stco.isEmpty() == co64.isEmpty())
        failMp4SampleTableAudit("mp4_table_chunk_offsets");
    const Box chunkBox = stco.isEmpty() ? co64 : stco;
    const bool wide = stco.isEmpty();
    readFullBoxHeader(m, chunkBox, false, 0);
    const quint32 chunkCount = readEntryCount(m, chunkBox, wide ? 8 : 4);
    if (chunkCount == 0)
        failMp4SampleTableAudit("mp4_table_no_chunks");
    const Box stsc = findChild(tables, "stsc", true);
    readFullBoxHeader(m, stsc, false, 0);
    const quint32 runCount = readEntryCount(m, stsc, 12);
    // Runs start at strictly increasing chunk numbers up to chunkCount, so there can never be more
    // runs than chunks.
    if (runCount == 0 || runCount > chunkCount)
        failMp4SampleTableAudit("mp4_table_chunk_runs");
    std::vector<quint32> firstChunk(runCount), perChunk(runCount);
    for (quint32 e = 0; e < runCount; ++e) {
        firstChunk[e] = u32At(m, stsc, 8 + 12 * qint64(e));
        perChunk[e] = u32At(m, stsc, 12 + 12 * qint64(e));
        const quint32 description = u32At(m, stsc, 16 + 12 * qint64(e));
        // The first run has to start at chunk 1, or the chunks before it would have no sample
        // count. A run holds until the next one begins, hence the strictly rising order.
        if ((e == 0 ? firstChunk[e] != 1 : firstChunk[e] <= firstChunk[e - 1]) || firstChunk[e] > chunkCount
            || perChunk[e] < 1 || perChunk[e] > sampleCount || description != 1)
            failMp4SampleTableAudit("mp4_table_chunk_run");
    }
    std::vector<std::pair<qint64, qint64>> ranges;
    ranges.reserve(sampleCount);
    quint64 placed = 0;
    quint32 run = 0;
    // Chunk numbers start at 1. With runs that start at chunk 1 with 3 samples and at chunk 3 with
    // 2, four chunks hold 3, 3, 2 and 2 samples, which makes 10.
    for (quint32 chunk = 1; chunk <= chunkCount; ++chunk) {
        checkCancelled(cancel);
        while (run + 1 < runCount && firstChunk[run + 1] <= chunk)
            ++run;
        const quint64 chunkOffset = wide ? u64At(m, chunkBox, 8 + 8 * qint64(chunk - 1))
                                         : quint64(u32At(m, chunkBox, 8 + 4 * qint64(chunk - 1)));
        // The remaining sample count is tested before the inner loop, which therefore cannot index
        // past the samples. The offset test allows the cast to qint64 that follows.
        if (chunkOffset > quint64(fileSize) || perChunk[run] > sampleCount - placed)
            failMp4SampleTableAudit("mp4_table_chunk_sample_count");
        qint64 at = qint64(chunkOffset);
        // Samples lie back to back inside a chunk, so each one starts where the previous one
        // ended.
        for (quint32 k = 0; k < perChunk[run]; ++k) {
            Sample &sample = samples[std::size_t(placed++)];
            const qint64 end = at + qint64(sample.size);
            if (end > fileSize)
                failMp4SampleTableAudit("mp4_table_sample_outside_file");
            // Finds the first mdat payload that starts behind `at`; the one before it is the only
            // candidate. With payloads 100 to 200 and 300 to 400, a sample at 150 finds the
            // second, steps back to the first, and must end by 200.
            auto after = std::upper_bound(mediaData.begin(), mediaData.end(), at,
                                          [](qint64 value, const std::pair<qint64, qint64> &range) {
                                              return value < range.first;
                                          });
            if (after == mediaData.begin() || std::prev(after)->second < end)
                failMp4SampleTableAudit("mp4_table_sample_outside_mdat");
            sample.offset = at;
            ranges.emplace_back(at, end);
            at = end;
        }
    }
    if (placed != sampleCount)
        failMp4SampleTableAudit("mp4_table_chunk_sample_count");
    // Chunks may be stored in any order, so the ranges are sorted first. Comparing neighbours is
    // then enough to find an overlap. Ranges that merely touch are accepted, as their end is
    // exclusive.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second)
            failMp4SampleTableAudit("mp4_table_overlapping_samples");
    }

    // Sync samples.
    const Box stss = findChild(tables, "stss", false);
    // In this format a missing stss box means that every sample is a sync sample. A table that is
    // present but has no entries marks none.
    if (stss.isEmpty()) {
        for (Sample &sample : samples)
            sample.sync = true;
    } else {
        readFullBoxHeader(m, stss, false, 0);
        const quint32 syncCount = readEntryCount(m, stss, 4);
        if (syncCount > sampleCount)
            failMp4SampleTableAudit("mp4_table_sync_count");
        quint32 previous = 0;
        for (quint32 e = 0; e < syncCount; ++e) {
            const quint32 number = u32At(m, stss, 8 + 4 * qint64(e));
            // Sample numbers start at 1 and must rise strictly. Because previous starts at 0, this
            // also refuses the number 0, which would index before the first sample.
            if (number <= previous || number > sampleCount)
                failMp4SampleTableAudit("mp4_table_sync_sample");
            samples[number - 1].sync = true;
            previous = number;
        }
    }

    checkCancelled(cancel);
    // The tables were parsed from bytes read between two hash passes. Equal hashes and unchanged
    // ranges tie the parsed bytes to the hash returned in the result.
    if (hashSource(device, quint64(fileSize), cancel, captures) != firstHash)
        failMp4SampleTableAudit("mp4_table_input_changed");
    // Must come after the last read of the device, because it stands in for the identity checks
    // that were switched off for the reads before it.
    identity.verifyAfterLastRead();
    checkCancelled(cancel);

    Result result;
    result.sourceSha256 = firstHash;
    result.mediaTimescale = timescale;
    // decode_duration_ticks is written as a string, since a JSON double holds integers exactly
    // only up to 2^53. The other numbers come from 32-bit fields, counters or a file size of at
    // most 2^30 and fit.
    QJsonObject report{{"contract", "mp4-sample-table-audit-1"},
                       {"scope", "supplied_nonfragmented_first_video_track_media_sample_table_ticks_and_ranges_only"},
                       {"source_bytes", double(fileSize)},
                       {"track_count", trackCount},
                       {"video_track_count", videoCount},
                       {"selected_track_id", double(selectedId)},
                       {"selection_policy", "first_video_track_in_moov_trak_order"},
                       {"sample_count", double(sampleCount)},
                       {"chunk_count", double(chunkCount)},
                       {"codec_sample_entry", QString::fromLatin1(entry.type)},
                       {"media_timescale", double(timescale)},
                       {"decode_duration_ticks", QString::number(running)},
                       {"composition_offset_version", compositionVersion},
                       {"timestamp_scope", "raw_media_DTS_from_zero_plus_declared_CTTS_not_movie_edit_or_capture_time"},
                       {"sync_scope", "declared_sync_sample_table_not_decoded_random_access_proof"},
                       {"edit_policy", "any_selected_track_edit_box_rejected"}};
    // What a reading of the tables cannot establish is stated as false, so that the report is not
    // taken as proof of it.
    for (const char *key : {"decoded", "codec_configuration_validated", "authenticated", "protected_identity_checked",
                            "capture_picture_correspondence_verified", "shared_clock_verified", "exposure_time_verified",
                            "speech_timing_verified", "device_time_verified", "audio_video_synchronization_verified",
                            "media_accepted", "replay_activation_allowed", "mux_activation_allowed",
                            "professional_ready", "source_write_performed"})
        report.insert(QLatin1String(key), false);
    result.report = report;
    result.samples = std::move(samples);
    return result;
}

}
