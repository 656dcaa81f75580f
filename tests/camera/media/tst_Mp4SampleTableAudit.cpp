/*
 * Exercises Mp4SampleTableAudit from its parts up to the whole: the box walker, table counts,
 * range reads, source hashing and cancellation are called directly, then audit() runs on complete
 * files. Movies built in memory reach one refusal each, and files from ffmpeg are compared packet
 * by packet with ffprobe. The last group alters the input while an audit runs, since audit()
 * hashes the source, parses it and reads it again, and has to refuse if the readings disagree.
 * Expected outcomes are error codes, with an empty string for success. audit() starts at position
 * 0 and leaves the device at its end.
 */
#include "CountingHeldFile.h"
#include "MediaTools.h"
#include "Mp4Bytes.h"

#include "camera/media/Mp4SampleTableAudit.h"
#include "evidence/LockedEvidenceFile.h"

#include <QBuffer>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <stdexcept>

using namespace Mp4Bytes;
namespace A = Mp4SampleTableAudit;

class tst_Mp4SampleTableAudit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void walker_data();
    void walker();
    void tableCounts_data();
    void tableCounts();
    void fullBoxHeader();
    void readRangeBounds();
    void capturedRanges_data();
    void capturedRanges();
    void cancelCallback();
    void handBuilt_data();
    void handBuilt();
    void handBuiltDetails();
    void agreesWithFfprobe_data();
    void agreesWithFfprobe();
    void badMedia_data();
    void badMedia();
    void changedBetweenPasses_data();
    void changedBetweenPasses();
    void heldFileChangedDuringTheAudit_data();
    void heldFileChangedDuringTheAudit();
    void devicePolicy();

private:
    // Rows share this directory, so file names carry a prefix per test (probe-, bad-, held-) and
    // the row's tag or kind.
    QTemporaryDir m_dir;
};

namespace {

// Catches the audit's own error type and nothing else. Another exception type escaping from the
// code under test would end the test instead of being taken for a code, which matters for the
// callback tests.
QString codeOfMp4SampleTableAudit(const std::function<void()> &work)
{
    try {
        work();
    } catch (const A::Error &error) {
        return QString::fromLatin1(error.what());
    }
    return QString();
}

// Copies the bytes because QBuffer needs a non-const array. The buffer is gone on return, so the
// result is used without its source.
A::Result auditBytesMp4SampleTableAudit(const QByteArray &bytes, const A::Cancel &cancel = {})
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return A::audit(buffer, cancel);
}

QString auditCode(const QByteArray &bytes)
{
    return codeOfMp4SampleTableAudit([&]() { auditBytesMp4SampleTableAudit(bytes); });
}

// A buffer that rewrites one byte when the final hash pass begins (its third read from 0: the
// first pass, the first box header, the final pass), after the tables were read.
class ChangingBufferMp4SampleTableAudit : public QBuffer
{
public:
    ChangingBufferMp4SampleTableAudit(QByteArray *bytes, qint64 at) : QBuffer(bytes), m_bytes(bytes), m_at(at) {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The byte is flipped before the data is copied out, so the final pass already sees the
        // new value while the tables were parsed from the old one. The count covers reads that
        // start at 0: an audit that made one more or one fewer of them would need another number
        // here.
        if (pos() == 0 && ++m_starts == 3)
            (*m_bytes)[int(m_at)] = char((*m_bytes)[int(m_at)] ^ 0x01);
        return QBuffer::readData(data, maxSize);
    }

private:
    QByteArray *m_bytes;
    qint64 m_at;
    int m_starts = 0;
};

} // namespace

// Runs once before the other tests; a failure here skips them all, as they could not write their
// files.
void tst_Mp4SampleTableAudit::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_Mp4SampleTableAudit::walker_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("boxes");
    const QByteArray one = box("free", "abcd");
    // The first box takes 8 + 4 = 12 bytes, so the second starts at 12. The count in the last
    // column is compared on success alone, which is why refused rows carry 0.
    QTest::newRow("two boxes") << one + box("skip", {}) << 1 << QString() << 2;
    QTest::newRow("empty range") << QByteArray() << 1 << QString() << 0;
    // Size 0 means "to the end of the file" and has no meaning inside a container. At the top
    // level handBuilt_data() shows it accepted for a last mdat.
    QTest::newRow("size 0 inside the movie box") << one + u32(0) + QByteArray("mdat") << 1 << "mp4_table_atom_size" << 0;
    // A size counts its own 8-byte header, so 7 is impossible. The next row claims 9 bytes where 8
    // exist.
    QTest::newRow("size below header") << u32(7) + QByteArray("free") << 1 << "mp4_table_atom_size" << 0;
    QTest::newRow("size past container") << u32(9) + QByteArray("free") << 1 << "mp4_table_atom_size" << 0;
    // Size 1 announces a 64-bit size in the next 8 bytes, which makes a 16-byte header. Here 12
    // bytes remain, so the long size cannot be read; the next row has exactly 16 and yields a box
    // with no payload.
    QTest::newRow("64-bit size, 12 bytes left") << u32(1) + QByteArray("free") + u32(0) << 1 << "mp4_table_extended_size" << 0;
    QTest::newRow("64-bit size 16, 16 bytes left") << u32(1) + QByteArray("free") + u64(16) << 1 << QString() << 1;
    QTest::newRow("64-bit size 15") << u32(1) + QByteArray("free") + u64(15) << 1 << "mp4_table_atom_size" << 0;
    // All 64 bits set would turn into -1 in a signed offset; it must be refused before any such
    // conversion can let it through.
    QTest::newRow("64-bit size above 2^63") << u32(1) + QByteArray("free") + u64(~0ull) << 1 << "mp4_table_atom_size" << 0;
    // Seven bytes cannot hold another box header, and leftovers are refused rather than skipped.
    QTest::newRow("7 trailing bytes") << one + QByteArray(7, 'x') << 1 << "mp4_table_atom_bound" << 0;
    QTest::newRow("depth 12") << one << 12 << QString() << 1;
    // Depth 12 is the last one allowed, which puts a bound on nesting in a hostile or broken file.
    QTest::newRow("depth 13") << one << 13 << "mp4_table_container_bound" << 0;
}

void tst_Mp4SampleTableAudit::walker()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, depth);
    QFETCH(QString, code);
    QFETCH(int, boxes);
    A::BoxReader reader;
    reader.buffer = buffer;
    std::vector<A::Box> found;
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { found = A::readBoxes(reader, 0, buffer.size(), depth); }), code);
    if (code.isEmpty()) {
        QCOMPARE(int(found.size()), boxes);
        // A leading 1 marks the row with the 64-bit size: its payload starts after 16 header bytes
        // and, being empty, ends there too.
        if (boxes == 1 && buffer.startsWith(u32(1))) {
            QCOMPARE(found.front().payloadStart, qint64(16));
            QCOMPARE(found.front().end, qint64(16));
        }
        if (boxes == 2) {
            QCOMPARE(found.at(1).type, QByteArray("skip"));
            QCOMPARE(found.at(1).start, qint64(12));
            QCOMPARE(found.at(0).payloadStart, qint64(8));
        }
    }
    // A range outside the buffer is refused before any box is read.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readBoxes(reader, 0, buffer.size() + 1, 1); }), QString("mp4_table_container_bound"));
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readBoxes(reader, -1, buffer.size(), 1); }), QString("mp4_table_container_bound"));
}

// A count is accepted only if it matches the bytes that follow. Two 4-byte entries need a count of
// 2, and a count of 3 over the same 8 bytes is refused.
void tst_Mp4SampleTableAudit::tableCounts_data()
{
    QTest::addColumn<QByteArray>("tableBox");
    QTest::addColumn<QString>("code");
    QTest::newRow("two entries") << fullBox("stco", 0, 0, u32(2) + u32(1) + u32(2)) << QString();
    QTest::newRow("count says three") << fullBox("stco", 0, 0, u32(3) + u32(1) + u32(2)) << "mp4_table_entry_count";
    // The count itself takes 4 bytes and 3 are present, so this fails before there is a number to
    // compare.
    QTest::newRow("short prefix") << fullBox("stco", 0, 0, QByteArray(3, '\0')) << "mp4_table_table_prefix";
    // Count and length agree here, so the refusal comes from the limit alone. The next row shows
    // 500,000 as the largest count that passes.
    QByteArray big = u32(500001) + QByteArray(500001 * 4, '\0');
    QTest::newRow("500,001 entries, length matching") << fullBox("stco", 0, 0, big) << "mp4_table_entry_count";
    QByteArray most = u32(500000) + QByteArray(500000 * 4, '\0');
    QTest::newRow("500,000 entries") << fullBox("stco", 0, 0, most) << QString();
}

void tst_Mp4SampleTableAudit::tableCounts()
{
    QFETCH(QByteArray, tableBox);
    QFETCH(QString, code);
    A::BoxReader reader;
    reader.buffer = tableBox;
    const std::vector<A::Box> boxes = A::readBoxes(reader, 0, tableBox.size(), 1);
    QCOMPARE(int(boxes.size()), 1);
    // The last argument is the size of one entry in bytes, 4 for a chunk offset in stco.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readEntryCount(tableBox, boxes.front(), 4); }), code);
}

void tst_Mp4SampleTableAudit::fullBoxHeader()
{
    const QByteArray bytes = fullBox("mdhd", 1, 0, {}) + fullBox("vmhd", 0, 1, {}) + box("hdlr", "ab") + fullBox("tkhd", 2, 0, {});
    A::BoxReader reader;
    reader.buffer = bytes;
    const std::vector<A::Box> boxes = A::readBoxes(reader, 0, bytes.size(), 1);
    // The bool permits version 1 besides 0, and the last argument is the exact flags value
    // expected. The version is returned, so callers can pick the field widths. Version 2 is
    // refused even with the bool set, as boxes[3] shows.
    QCOMPARE(A::readFullBoxHeader(bytes, boxes[0], true, 0), 1);
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readFullBoxHeader(bytes, boxes[0], false, 0); }), QString("mp4_table_version_or_flags"));
    QCOMPARE(A::readFullBoxHeader(bytes, boxes[1], false, 1), 0);
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readFullBoxHeader(bytes, boxes[1], false, 0); }), QString("mp4_table_version_or_flags"));
    // Two payload bytes are fewer than the four that version and flags take up.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readFullBoxHeader(bytes, boxes[2], true, 0); }), QString("mp4_table_full_box"));
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readFullBoxHeader(bytes, boxes[3], true, 0); }), QString("mp4_table_version_or_flags"));
    // Big-endian: the first word is the high half, so 1 and 2 make 1 * 2^32 + 2. The three calls
    // after it cover a field one byte short, a negative offset, and 8 bytes read from offset 1.
    QCOMPARE(A::readU64(u32(1) + u32(2), 0), quint64(0x100000002ull));
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readU32("abc", 0); }), QString("mp4_table_truncated"));
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readU32("abcd", -1); }), QString("mp4_table_truncated"));
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readU64("abcdefgh", 1); }), QString("mp4_table_truncated"));
}

void tst_Mp4SampleTableAudit::readRangeBounds()
{
    QByteArray bytes(200000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    int calls = 0;
    // 150,000 bytes split into 65,536 + 65,536 + 18,928, so three pieces. The callback is asked
    // before each of them and once up front.
    const QByteArray range = A::readRange(buffer, 1000, 150000, [&]() { ++calls; return false; });
    QCOMPARE(range, bytes.mid(1000, 150000));
    QCOMPARE(calls, 1 + 3); // once before, then once per piece of at most 65,536 bytes
    QCOMPARE(A::readRange(buffer, 5, 0, {}), QByteArray());
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readRange(buffer, -1, 4, {}); }), QString("mp4_table_seek_bound"));
    // One byte more than 64 MiB (67,108,864) is refused, whatever the device holds.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readRange(buffer, 0, 67108865, {}); }), QString("mp4_table_seek_bound"));
    // 2^32 cut down to 32 bits would be 0 and pass as an empty range, so the bound has to be
    // tested on the full 64-bit length.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readRange(buffer, 0, 0x100000000ull, {}); }), QString("mp4_table_seek_bound"));
    // The range lies within the limits but runs to 200,010 in a device of 200,000 bytes: a
    // different code tells a short read from a bad request.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::readRange(buffer, 199990, 20, {}); }), QString("mp4_table_read_failed"));
}

// Captured ranges must be non-empty, sorted, free of overlap and inside the source. Touching
// ranges are fine: 100 + 20 ends where 120 begins. Overlap starts at 110, and 199,995 + 10 passes
// the end at 200,000.
void tst_Mp4SampleTableAudit::capturedRanges_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<qint64>("secondOffset");
    QTest::addColumn<bool>("flip");
    QTest::addColumn<QString>("code");
    // The hash pass works in pieces of 65,536 bytes. The first range covers 65,530 to 65,550 and
    // the second 131,070 to 131,080, so both straddle a piece boundary and have to be compared in
    // two parts.
    QTest::newRow("across a piece boundary") << qint64(65530) << 20 << qint64(131070) << false << QString();
    QTest::newRow("across a boundary, changed") << qint64(65530) << 20 << qint64(131070) << true << "mp4_table_input_changed";
    QTest::newRow("overlapping") << qint64(100) << 20 << qint64(110) << false << "mp4_table_capture_bound";
    QTest::newRow("touching") << qint64(100) << 20 << qint64(120) << false << QString();
    QTest::newRow("unsorted") << qint64(500) << 20 << qint64(100) << false << "mp4_table_capture_bound";
    QTest::newRow("empty") << qint64(100) << 0 << qint64(300) << false << "mp4_table_capture_bound";
    QTest::newRow("past the end") << qint64(100) << 20 << qint64(199995) << false << "mp4_table_capture_bound";
}

void tst_Mp4SampleTableAudit::capturedRanges()
{
    QFETCH(qint64, offset);
    QFETCH(int, length);
    QFETCH(qint64, secondOffset);
    QFETCH(bool, flip);
    QFETCH(QString, code);
    QByteArray bytes(200000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + 1);
    // For the range past the end mid() gives only 5 bytes; padding to 10 makes the range reach
    // beyond the source as the row intends.
    std::vector<A::CapturedRange> captures{{offset, bytes.mid(int(offset), length)},
                                           {secondOffset, bytes.mid(int(secondOffset), 10).leftJustified(10, 'x')}};
    // Alters the last captured byte, at 65,530 + 19 = 65,549. It lies after the boundary at
    // 65,536, so comparing just the first part of a split range would miss it.
    if (flip)
        captures[0].bytes[length - 1] = char(captures[0].bytes[length - 1] ^ 1);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString digest;
    // The comparison with the captures happens during the same pass that computes the digest, so
    // both speak about the same reading.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { digest = A::hashSource(buffer, quint64(bytes.size()), {}, captures); }), code);
    if (code.isEmpty()) {
        QCOMPARE(digest, QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(buffer.pos(), qint64(bytes.size()));
    }
    // A size one byte larger than the device's stands for a file that shrank after its size was
    // taken.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::hashSource(buffer, quint64(bytes.size()) + 1, {}, {}); }), QString("mp4_table_input_changed"));
}

void tst_Mp4SampleTableAudit::cancelCallback()
{
    // Whatever a callback throws is turned into the audit's own error. The int thrown in the next
    // check is no std::exception, so a handler for that type alone would let it through.
    QCOMPARE(codeOfMp4SampleTableAudit([]() { A::checkCancelled([]() -> bool { throw std::logic_error("mine"); }); }),
             QString("mp4_table_cancel_callback"));
    QCOMPARE(codeOfMp4SampleTableAudit([]() { A::checkCancelled([]() -> bool { throw 7; }); }), QString("mp4_table_cancel_callback"));
    QCOMPARE(codeOfMp4SampleTableAudit([]() { A::checkCancelled([]() { return true; }); }), QString("mp4_table_cancelled"));
    QCOMPARE(codeOfMp4SampleTableAudit([]() { A::checkCancelled({}); }), QString());
    // Late in the audit: after the first hash pass and the top level.
    const QByteArray file = build(Movie());
    int calls = 0;
    // The thirteenth call returns true, well after the audit has started.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { auditBytesMp4SampleTableAudit(file, [&]() { return ++calls > 12; }); }), QString("mp4_table_cancelled"));
    calls = 0;
    int total = 0;
    // Counts all calls of an undisturbed run. The next audit throws at exactly that last call,
    // which works because the same bytes lead to the same number of calls; calls was set back to 0
    // for it.
    auditBytesMp4SampleTableAudit(file, [&]() { ++total; return false; });
    QVERIFY(total > 20);
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { auditBytesMp4SampleTableAudit(file, [&]() -> bool { if (++calls == total) throw 1; return false; }); }),
             QString("mp4_table_cancel_callback"));
}

void tst_Mp4SampleTableAudit::handBuilt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("code");
    // Starts each row from a fresh default movie, so that a change in one row cannot reach
    // another.
    const auto with = [](const std::function<void(Movie &)> &change) {
        Movie m;
        change(m);
        return build(m);
    };
    const QByteArray plain = build(Movie());
    QTest::newRow("plain") << plain << QString();
    QTest::newRow("moov before ftyp") << with([](Movie &m) { m.moovFirst = true; }) << QString();
    QTest::newRow("last mdat of size 0") << with([](Movie &m) { m.mdatSizeZero = true; }) << QString();
    QTest::newRow("second ftyp") << with([](Movie &m) { m.topExtra = box("ftyp", "isom" + u32(0)); }) << "mp4_table_ftyp";
    // The default ftyp box fills the first 24 bytes; it is replaced by one with 6 payload bytes,
    // too few for a brand and a version.
    QTest::newRow("ftyp of 6 bytes") << box("ftyp", "isomab") + plain.mid(24) << "mp4_table_ftyp";
    QTest::newRow("brand qt") << with([](Movie &m) { m.brand = "qt  "; }) << "mp4_table_brand_unsupported";
    QTest::newRow("second moov") << with([](Movie &m) { m.topExtra = box("moov", {}); }) << "mp4_table_moov_bound";
    QTest::newRow("moof") << with([](Movie &m) { m.topExtra = box("moof", {}); }) << "mp4_table_fragmented_unsupported";
    QTest::newRow("styp") << with([](Movie &m) { m.topExtra = box("styp", "isom"); }) << "mp4_table_fragmented_unsupported";
    QTest::newRow("mvex") << with([](Movie &m) { m.movieExtra = box("mvex", {}); }) << "mp4_table_fragmented_unsupported";
    // Running to the end of the file is accepted for mdat and refused for another type, even as
    // the last box.
    QTest::newRow("size 0 on free") << plain + u32(0) + QByteArray("free") << "mp4_table_zero_box_unsupported";
    QTest::newRow("3 trailing bytes") << plain + "abc" << "mp4_table_top_atom_bound";
    QTest::newRow("top box past the end") << plain + u32(20) + QByteArray("free") << "mp4_table_top_size";
    QTest::newRow("top 64-bit size, 12 bytes") << plain + u32(1) + QByteArray("free") + u32(0) << "mp4_table_extended_size";
    QTest::newRow("top 64-bit size box") << plain + box64("free", "xy") << QString();
    // Cuts out the 26 bytes of the mdat box after the ftyp box: an 8-byte header and 18 bytes of
    // samples.
    QTest::newRow("no mdat") << plain.left(24) + plain.mid(24 + 26) << "mp4_table_top_structure";
    QTest::newRow("edit box in the track")
        << with([](Movie &m) { m.trackChildrenExtra = box("edts", fullBox("elst", 0, 0, u32(0))); })
        << "mp4_table_unsupported_selected_structure";
    // The same kind of box that is refused in the video track passes here, since the strict rules
    // on structure apply to the selected track.
    QTest::newRow("edit box in an earlier audio track")
        << with([](Movie &m) {
               m.tracksBefore = trackBox(2, "soun", box("minf", {}), box("edts", {}));
           })
        << QString();
    // The repeated ID is what gets reported. IDs must be unique and non-zero across all tracks,
    // sound included, as the next row shows.
    QTest::newRow("two video tracks, ID repeated")
        << with([](Movie &m) { m.movieExtra = trackBox(1, "vide", box("minf", {})); }) << "mp4_table_ambiguous_track_id";
    QTest::newRow("track ID 0") << with([](Movie &m) { m.tracksBefore = trackBox(0, "soun", box("minf", {})); })
                                << "mp4_table_ambiguous_track_id";
    // Rewrites the handler type in the finished file. Both names have four letters, so no box size
    // or offset has to change.
    QTest::newRow("only sound") << with([](Movie &m) {
        m.tracksBefore = trackBox(2, "soun", box("minf", {}));
    }).replace("vide", "soun") << "mp4_table_no_video_track";
    QTest::newRow("unknown box in stbl") << with([](Movie &m) { m.stblExtra = box("sgpd", {}); })
                                         << "mp4_table_unsupported_selected_structure";
    QTest::newRow("free in stbl") << with([](Movie &m) { m.stblExtra = box("free", "zz"); }) << QString();
    // The media duration has to equal the sum of the stts runs exactly; one tick either way is
    // refused.
    QTest::newRow("duration one tick more") << with([](Movie &m) { m.mediaDurationAdjust = 1; }) << "mp4_table_media_duration";
    QTest::newRow("duration one tick less") << with([](Movie &m) { m.mediaDurationAdjust = -1; }) << "mp4_table_media_duration";
    QTest::newRow("stts zero delta") << with([](Movie &m) { m.stts = table("stts", {{3, 0}}); }) << "mp4_table_stts_run";
    // Two runs of two cover 4 samples where the movie has 3.
    QTest::newRow("stts too many") << with([](Movie &m) { m.stts = table("stts", {{2, 10}, {2, 10}}); })
                                   << "mp4_table_stts_run";
    // 2 * 15 gives 30 ticks, as many as three samples of 10 would, so the total alone would not
    // reveal that one sample has no duration.
    QTest::newRow("stts too few") << with([](Movie &m) { m.stts = table("stts", {{2, 15}}); }) << "mp4_table_media_duration";
    // The stsc fields are first chunk, samples per chunk and description. The first run has to
    // begin at chunk 1, and the description must be the single one present.
    QTest::newRow("stsc from chunk 2") << with([](Movie &m) { m.stsc = table("stsc", {{2, 3, 1}}); }) << "mp4_table_chunk_run";
    QTest::newRow("stsc description 2") << with([](Movie &m) { m.stsc = table("stsc", {{1, 3, 2}}); }) << "mp4_table_chunk_run";
    QTest::newRow("stsc empty") << with([](Movie &m) { m.stsc = table("stsc", {}); }) << "mp4_table_chunk_runs";
    // One chunk of 4 samples, while the movie has 3.
    QTest::newRow("chunk holds too many") << with([](Movie &m) { m.stsc = table("stsc", {{1, 4, 1}}); })
                                          << "mp4_table_chunk_run";
    // The entry is two 32-bit words, one 64-bit offset. A track may use either table but not both,
    // as there would be no telling which one counts.
    QTest::newRow("both stco and co64") << with([](Movie &m) { m.stblExtra = table("co64", {{0, 0}}); })
                                        << "mp4_table_chunk_offsets";
    QTest::newRow("no chunks") << with([](Movie &m) { m.stco = table("stco", {}); }) << "mp4_table_no_chunks";
    QTest::newRow("chunk past the file") << with([](Movie &m) { m.stco = table("stco", {{100000}}); })
                                         << "mp4_table_chunk_sample_count";
    // Offset 0 lies within the file but points into the ftyp box; samples have to lie wholly in an
    // mdat.
    QTest::newRow("samples outside mdat") << with([](Movie &m) { m.stco = table("stco", {{0}}); })
                                          << "mp4_table_sample_outside_mdat";
    QTest::newRow("zero sample size") << with([](Movie &m) { m.sizes = {5, 0, 7}; }) << "mp4_table_sample_size";
    // The stsz body starts with a common size and a count. A common size of 0 means that one size
    // per sample follows, and a non-zero one, as in the next row, means that no list follows.
    QTest::newRow("stsz count 0") << with([](Movie &m) { m.stsz = fullBox("stsz", 0, 0, u32(0) + u32(0)); })
                                  << "mp4_table_sample_count";
    QTest::newRow("stsz common size") << with([](Movie &m) {
        m.sizes = {6, 6, 6};
        m.stsz = fullBox("stsz", 0, 0, u32(6) + u32(3));
    }) << QString();
    // Sync samples are numbered from 1, must rise strictly and may not exceed the sample count.
    QTest::newRow("stss naming sample 0") << with([](Movie &m) { m.stss = table("stss", {{0}}); }) << "mp4_table_sync_sample";
    QTest::newRow("stss not rising") << with([](Movie &m) { m.stss = table("stss", {{2}, {2}}); }) << "mp4_table_sync_sample";
    QTest::newRow("stss sample 4 of 3") << with([](Movie &m) { m.stss = table("stss", {{4}}); }) << "mp4_table_sync_sample";
    // The entry 4 is out of range too, but the table's length is checked first and decides the
    // code.
    QTest::newRow("stss longer than samples") << with([](Movie &m) { m.stss = table("stss", {{1}, {2}, {3}, {4}}); })
                                              << "mp4_table_sync_count";
    QTest::newRow("ctts short") << with([](Movie &m) { m.ctts = table("ctts", {{2, 0}}); }) << "mp4_table_ctts_count";
    // The second run covers all three samples, so the totals agree; a run of no samples is refused
    // all the same.
    QTest::newRow("ctts zero run") << with([](Movie &m) { m.ctts = table("ctts", {{0, 1}, {3, 0}}); }) << "mp4_table_ctts_run";
    QTest::newRow("mp4v with esds") << with([](Movie &m) { m.entry = visualEntry("mp4v", box("esds", "x")); }) << QString();
    // Two configurations in one entry leave open which applies, so the audit refuses rather than
    // choosing.
    QTest::newRow("avc1 with esds too")
        << with([](Movie &m) { m.entry = visualEntry("avc1", box("avcC", avcRecord()) + box("esds", "x")); })
        << "mp4_table_ambiguous_codec_configuration";
    QTest::newRow("avc1 without avcC") << with([](Movie &m) { m.entry = visualEntry("avc1", box("pasp", u32(1) + u32(1))); })
                                       << "mp4_table_missing_or_duplicate_box";
    QTest::newRow("hev1 entry") << with([](Movie &m) { m.entry = visualEntry("hev1", {}); }) << "mp4_table_codec_unsupported";
    QTest::newRow("data reference 2") << with([](Movie &m) {
        QByteArray entry = visualEntry("avc1", box("avcC", avcRecord()));
        // After the 8-byte box header come 6 reserved bytes and a 16-bit data reference index.
        // Offset 8 + 7 is the low byte of that index, which makes it 2.
        entry[8 + 7] = 2;
        m.entry = entry;
    }) << "mp4_table_sample_data_reference";
}

void tst_Mp4SampleTableAudit::handBuilt()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, code);
    QCOMPARE(auditCode(file), code);
}

void tst_Mp4SampleTableAudit::handBuiltDetails()
{
    // Two chunks stored in reverse order, composition offsets of version 1, a sync table.
    Movie m;
    m.sizes = {5, 6, 7, 8};
    m.stsc = table("stsc", {{1, 2, 1}});
    m.stss = table("stss", {{1}, {3}});
    // Version 1 makes the offsets signed: sample 0 gets 0 - 1 = -1, and the other three get +20,
    // so sample 1 is composed at 10 + 20 = 30.
    m.ctts = table("ctts", {{1, quint32(-1)}, {3, 20}}, 1);
    // The ftyp box takes 24 bytes and the mdat header 8, so sample data begins at 32.
    const int dataStart = 24 + 8;
    // Chunk 1 (samples 0 and 1) stored after chunk 2 (samples 2 and 3).
    m.stco = table("stco", {{quint32(dataStart + 15)}, {quint32(dataStart)}});
    QByteArray file = build(m);
    A::Result result = auditBytesMp4SampleTableAudit(file);
    QCOMPARE(int(result.samples.size()), 4);
    // Samples 2 and 3 take 7 + 8 = 15 bytes from 32, so chunk 1 starts at 47. Within a chunk the
    // offsets add up: sample 1 is at 47 + 5 = 52, sample 3 at 32 + 7 = 39.
    QCOMPARE(result.samples[0].offset, qint64(dataStart + 15));
    QCOMPARE(result.samples[1].offset, qint64(dataStart + 20));
    QCOMPARE(result.samples[2].offset, qint64(dataStart));
    QCOMPARE(result.samples[3].offset, qint64(dataStart + 7));
    QCOMPARE(result.samples[0].compositionTime, qint64(-1));
    QCOMPARE(result.samples[1].compositionTime, qint64(30));
    QCOMPARE(result.samples[3].decodeTime, qint64(30));
    QCOMPARE(result.samples[3].duration, quint64(10));
    // The table names samples 1 and 3 counting from 1, which are indexes 0 and 2.
    QVERIFY(result.samples[0].sync && !result.samples[1].sync && result.samples[2].sync && !result.samples[3].sync);
    QCOMPARE(result.report.value("composition_offset_version").toInt(), 1);
    QCOMPARE(result.report.value("chunk_count").toInt(), 2);
    // Four samples of 10 ticks. The report gives this figure as text, not as a JSON number.
    QCOMPARE(result.report.value("decode_duration_ticks").toString(), QString("40"));
    QCOMPARE(result.mediaTimescale, quint32(90));
    QCOMPARE(result.sourceSha256, QString(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(result.report.size(), 31);

    // Two chunks that make two samples share one byte.
    m.stco = table("stco", {{quint32(dataStart)}, {quint32(dataStart + 10)}});
    QCOMPARE(auditCode(build(m)), QString("mp4_table_overlapping_samples"));
    // An empty sync table leaves every sample non-sync; without one every sample is sync.
    Movie plain;
    plain.stss = table("stss", {});
    for (const A::Sample &s : auditBytesMp4SampleTableAudit(build(plain)).samples)
        QVERIFY(!s.sync);
    const A::Result none = auditBytesMp4SampleTableAudit(build(Movie()));
    for (const A::Sample &s : none.samples)
        QVERIFY(s.sync && s.compositionTime == s.decodeTime);
    // -1 means that there is no ctts table, which keeps this case apart from a table of version 0.
    QCOMPARE(none.report.value("composition_offset_version").toInt(), -1);
    // A sound track first: the video track is selected and both are counted.
    Movie both;
    // The sound track has ID 7 and comes first; ID 1 in the result shows that the choice goes by
    // handler type and not by position.
    both.tracksBefore = trackBox(7, "soun", box("minf", {}));
    const A::Result chosen = auditBytesMp4SampleTableAudit(build(both));
    QCOMPARE(chosen.report.value("track_count").toInt(), 2);
    QCOMPARE(chosen.report.value("video_track_count").toInt(), 1);
    QCOMPARE(chosen.report.value("selected_track_id").toInt(), 1);
}

void tst_Mp4SampleTableAudit::agreesWithFfprobe_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QStringList source = MediaTools::testSource(12);
    QTest::newRow("Baseline") << source + MediaTools::baseline();
    QTest::newRow("Baseline, faststart") << source + MediaTools::baseline() + QStringList{"-movflags", "+faststart"};
    // A movie box larger than one read of a held file.
    QTest::newRow("Baseline, 20000 frames") << MediaTools::testSource(20000, "16x16") + MediaTools::baseline()
                                                   + QStringList{"-preset", "ultrafast"};
    // B-frames make decode and composition order differ, so this row puts real values through the
    // composition offsets.
    QTest::newRow("High with B-frames") << source + QStringList{"-c:v", "libx264", "-profile:v", "high", "-bf", "2",
                                                                "-pix_fmt", "yuv420p", "-use_editlist", "0"};
    QTest::newRow("mpeg4") << source + QStringList{"-c:v", "mpeg4", "-use_editlist", "0"};
    // 1.2 seconds at 10 frames per second gives 12 frames, as in the other short rows.
    QTest::newRow("audio before video")
        << QStringList{"-f", "lavfi", "-i", "sine=duration=1.2", "-f", "lavfi", "-i",
                       "testsrc=size=160x120:rate=10:duration=1.2", "-map", "0:a", "-map", "1:v", "-c:a", "aac"}
               + MediaTools::baseline();
}

void tst_Mp4SampleTableAudit::agreesWithFfprobe()
{
    QFETCH(QStringList, arguments);
    // Spaces and commas both become underscores: "Baseline, faststart" is written to
    // probe-Baseline__faststart.mp4.
    const QString path = m_dir.filePath(QString("probe-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_').replace(',', '_'));
    MediaTools::make(path, arguments);
    LockedEvidenceFile file(QDir(m_dir.path()).canonicalPath() + '/' + QFileInfo(path).fileName(), 1 << 30);
    const A::Result result = A::audit(file, {});
    QCOMPARE(file.pos(), file.size());

    // Makes ffprobe count packets by reading them, so the number is independent of the sample
    // count stored in the file's tables.
    const int packets = MediaTools::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets",
                                                    "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path})
                            .trimmed()
                            .toInt();
    QCOMPARE(result.report.value("sample_count").toInt(), packets);
    QCOMPARE(int(result.samples.size()), packets);
    const QList<QByteArray> rows = MediaTools::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                               "packet=pos,size,dts,pts,flags", "-of", "compact", path})
                                       .trimmed()
                                       .split('\n');
    QCOMPARE(rows.size(), packets);
    for (int i = 0; i < rows.size(); ++i) {
        QMap<QByteArray, QByteArray> fields;
        // A compact row looks like packet|pts=0|dts=0|size=812|flags=K__. mid(1) drops the leading
        // section name, and each remaining pair is split at its first equals sign. The field order
        // does not matter this way.
        for (const QByteArray &pair : rows[i].split('|').mid(1))
            fields.insert(pair.left(pair.indexOf('=')), pair.mid(pair.indexOf('=') + 1));
        // Rows arrive in file order for the selected stream, and sample i is expected to be packet
        // i. Times are compared in raw ticks, so no rounding can hide a difference.
        const A::Sample &s = result.samples[std::size_t(i)];
        QCOMPARE(QByteArray::number(s.offset), fields.value("pos"));
        QCOMPARE(QByteArray::number(s.size), fields.value("size"));
        QCOMPARE(QByteArray::number(s.decodeTime), fields.value("dts"));
        QCOMPARE(QByteArray::number(s.compositionTime), fields.value("pts"));
        // ffprobe marks a key packet with a leading K.
        QCOMPARE(s.sync, fields.value("flags").startsWith('K'));
        QCOMPARE(s.index, quint32(i));
    }
    const QByteArray timeBase = MediaTools::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                            "stream=time_base", "-of", "csv=p=0", path})
                                    .trimmed();
    // The time base is a fraction such as 1/10240; the part after the slash is the timescale.
    QCOMPARE(QByteArray::number(result.mediaTimescale), timeBase.mid(timeBase.indexOf('/') + 1));
    QCOMPARE(result.report.value("media_timescale").toInt(), int(result.mediaTimescale));
    QCOMPARE(QByteArray::number(result.report.value("source_bytes").toInt()),
             MediaTools::run("stat", {"-c", "%s", path}).trimmed());

    // A held file one readback checks once and has hashed already: its digest stands in for
    // both hash passes, the parsed ranges are still read again, and nothing else differs.
    CountingHeldFile held(file.path());
    held.setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
    // Hashing before the audit is what puts the digest in place; the audit that follows can then
    // take it over.
    QCOMPARE(held.sha256Hex(), result.sourceSha256);
    const A::Result again = A::audit(held, {});
    QCOMPARE(held.pos(), held.size());
    QVERIFY2(held.bytesRead < held.size() / 2, qPrintable(QString::number(held.bytesRead)));
    QCOMPARE(again.sourceSha256, result.sourceSha256);
    QCOMPARE(again.report, result.report);
    QCOMPARE(again.mediaTimescale, result.mediaTimescale);
    QCOMPARE(again.samples.size(), result.samples.size());
    // Compares the samples field by field, so a mismatch names the field that differs.
    for (std::size_t i = 0; i < again.samples.size(); ++i) {
        QCOMPARE(again.samples[i].offset, result.samples[i].offset);
        QCOMPARE(again.samples[i].size, result.samples[i].size);
        QCOMPARE(again.samples[i].decodeTime, result.samples[i].decodeTime);
        QCOMPARE(again.samples[i].compositionTime, result.samples[i].compositionTime);
        QCOMPARE(again.samples[i].sync, result.samples[i].sync);
    }
    held.verifyIdentity();
    QCOMPARE(result.sourceSha256.toLatin1(), MediaTools::run("sha256sum", {path}).left(64));
    // The expected track count and codec are derived from the row's tag, so renaming a row in
    // agreesWithFfprobe_data() can change what is expected here.
    QCOMPARE(result.report.value("track_count").toInt(), QString(QTest::currentDataTag()).startsWith("audio") ? 2 : 1);
    QCOMPARE(result.report.value("codec_sample_entry").toString(),
             QString(QTest::currentDataTag()) == "mpeg4" ? QString("mp4v") : QString("avc1"));
}

void tst_Mp4SampleTableAudit::badMedia_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::newRow("edit list written") << "editlist" << "mp4_table_unsupported_selected_structure";
    QTest::newRow("fragmented") << "fragmented" << "mp4_table_fragmented_unsupported";
    // The mdat box announces more bytes than are left after the cut, so the walk over the
    // top-level boxes already fails.
    QTest::newRow("cut inside its media data") << "cut" << "mp4_table_top_size";
    // Matroska starts with the bytes 1A 45 DF A3. Read as a box size they claim some 440 million
    // bytes, far past the end.
    QTest::newRow("Matroska named .mp4") << "matroska" << "mp4_table_top_size";
}

void tst_Mp4SampleTableAudit::badMedia()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    const QString path = m_dir.filePath("bad-" + kind + ".mp4");
    const QStringList source = MediaTools::testSource(12);
    // Leaves out -use_editlist 0, so the muxer writes its usual edit list; the "editlist" row
    // depends on that.
    const QStringList x264{"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p"};
    if (kind == "editlist")
        MediaTools::make(path, source + x264);
    else if (kind == "fragmented")
        MediaTools::make(path, source + MediaTools::baseline() + QStringList{"-movflags", "+frag_keyframe+empty_moov"});
    else if (kind == "matroska")
        MediaTools::make(path, source + x264 + QStringList{"-f", "matroska"});
    if (kind == "cut") {
        const QString whole = m_dir.filePath("whole.mp4");
        MediaTools::make(whole, source + MediaTools::baseline());
        const QByteArray cut = MediaTools::run("head", {"-c", "2000", whole});
        // Confirms that the source had at least 2000 bytes. A shorter file would come through head
        // whole and test nothing.
        QCOMPARE(cut.size(), 2000);
        QVERIFY(MediaTools::writeAll(path, cut));
    }
    QCOMPARE(auditCode(MediaTools::readAll(path)), code);
}

void tst_Mp4SampleTableAudit::changedBetweenPasses_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("inside moov") << "moov";
    QTest::newRow("inside a box header") << "header";
    QTest::newRow("inside sample data") << "sample";
}

void tst_Mp4SampleTableAudit::changedBetweenPasses()
{
    QFETCH(QString, where);
    QByteArray file = build(Movie());
    // The three places are a byte in the mvhd box, the third byte of the mdat size field (the size
    // is the four bytes before the type), and the second byte of sample data at 24 + 8 + 1 = 33.
    // The last one is in no table, so it takes the digest of the whole file to notice it.
    const qint64 at = where == "moov" ? file.indexOf("mvhd") + 20 : where == "header" ? file.indexOf("mdat") - 2 : 24 + 9;
    ChangingBufferMp4SampleTableAudit buffer(&file, at);
    buffer.open(QIODevice::ReadOnly);
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::audit(buffer, {}); }), QString("mp4_table_input_changed"));
}

void tst_Mp4SampleTableAudit::heldFileChangedDuringTheAudit_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("left alone") << "none";
    QTest::newRow("a sample byte rewritten in place") << "rewrite";
    QTest::newRow("a byte appended") << "append";
    QTest::newRow("another file renamed over it") << "replace";
}

// A held file checked around every read is checked once for the audit and again after its last
// read: a change after the first pass is still refused, and the caller's mode comes back.
void tst_Mp4SampleTableAudit::heldFileChangedDuringTheAudit()
{
    QFETCH(QString, change);
    const QString path = QDir(m_dir.path()).canonicalPath() + "/held-" + change + ".mp4";
    MediaTools::make(path, MediaTools::testSource(24) + MediaTools::baseline());
    // Kept for two purposes: to find the mdat offset when rewriting, and to fill the file that
    // replaces the held one.
    const QByteArray original = MediaTools::readAll(path);
    {
        // An hour back, so that a rewrite within the same clock tick still shows.
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    LockedEvidenceFile file(path, 1 << 30);
    bool changed = false;
    const A::Cancel changeAfterTheFirstPass = [&]() {
        // The cancel callback serves as a way into the running audit. The held digest is empty
        // until the first pass is done, so the change is made at the first call after it, and only
        // once.
        if (changed || file.heldSha256().isEmpty() || change == "none")
            return false;
        changed = true;
        if (change == "rewrite") {
            QFile writer(path);
            // Any step that fails here returns true, which cancels the audit. The code is then
            // mp4_table_cancelled and the comparison below fails, so a change that never happened
            // cannot pass for one that was detected.
            if (!writer.open(QIODevice::ReadWrite) || !writer.seek(original.indexOf("mdat") + 40))
                return true;
            // QFile buffers the write; the destructor at the end of this block flushes it, before
            // the callback returns to the audit.
            writer.write("\x5a", 1);
        } else if (change == "append") {
            QFile writer(path);
            if (!writer.open(QIODevice::Append))
                return true;
            writer.write("x", 1);
        } else {
            const QString other = path + ".other";
            // The replacement has the same bytes, so no digest can tell it apart. It is refused
            // because the path now leads to another file than the one held.
            if (!MediaTools::writeAll(other, original) || ::rename(QFile::encodeName(other), QFile::encodeName(path)) != 0)
                return true;
        }
        return false;
    };
    const QString code = codeOfMp4SampleTableAudit([&]() { A::audit(file, changeAfterTheFirstPass); });
    QCOMPARE(code, change == "none" ? QString() : QString("mp4_table_input_changed"));
    // Makes sure that the callback really got as far as changing the file, or stayed out of it in
    // the "none" row.
    QCOMPARE(changed, change != "none");
    // Checked in all rows, so the mode has to be restored after a refusal as well as after a
    // result.
    QVERIFY(file.identityChecks() == LockedEvidenceFile::IdentityChecks::PerRead);
    if (change == "none") {
        // The first audit left the file at its end, and audit() refuses a device that does not
        // stand at 0.
        file.rewind();
        const A::Result again = A::audit(file, {});
        QCOMPARE(again.sourceSha256.toLatin1(), MediaTools::run("sha256sum", {path}).left(64));
    }
}

void tst_Mp4SampleTableAudit::devicePolicy()
{
    QByteArray file = build(Movie());
    QBuffer buffer(&file);
    // The buffer has not been opened yet. The cases after it are an open device at position 5, one
    // in text mode, and an empty one.
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::audit(buffer, {}); }), QString("mp4_table_input_policy"));
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(5);
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::audit(buffer, {}); }), QString("mp4_table_input_policy"));
    buffer.close();
    // Reopening puts the position back to 0, so text mode is the one thing left to refuse. Qt
    // drops carriage returns in that mode, which would shift offsets and change the digest.
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::audit(buffer, {}); }), QString("mp4_table_input_policy"));
    QByteArray empty;
    QBuffer none(&empty);
    none.open(QIODevice::ReadOnly);
    QCOMPARE(codeOfMp4SampleTableAudit([&]() { A::audit(none, {}); }), QString("mp4_table_input_policy"));
}

// Runs without a display, as nothing here needs a GUI. The moc file is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Mp4SampleTableAudit)
#include "tst_Mp4SampleTableAudit.moc"
