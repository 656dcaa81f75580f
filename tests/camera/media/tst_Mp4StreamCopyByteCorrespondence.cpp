/*
 * Checks that verifying an MP4 against a framehash report of its stream copy succeeds when the
 * rows match the file's samples, and that mismatches in count, size, codec or digest each end in
 * their own error code. Some inputs come from running ffmpeg and are cross-checked with ffprobe
 * and sha256sum; others are assembled in memory, where the exact layout is known. Verification
 * signals failure by throwing, so the tests turn the exception text into a string and compare it
 * with the expected code, an empty string meaning success. Files on disk share one temporary
 * directory prepared by initTestCase, so the cases use distinct file names.
 */
#include "MediaTools.h"
#include "Mp4Bytes.h"

#include "camera/media/EncodedCameraPacketTimingReadback.h"
#include "camera/media/Mp4StreamCopyByteCorrespondence.h"
#include "evidence/LockedEvidenceFile.h"
#include "platform/DecoderPins.h"

#include <QBuffer>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using namespace Mp4Bytes;

class tst_Mp4StreamCopyByteCorrespondence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void agreesWithFfprobe();
    void heldFileHashedOnce();
    void ffmpegMadeCases_data();
    void ffmpegMadeCases();
    void handBuilt_data();
    void handBuilt();
    void fileOrderAndLongSamples();
    void changedBeforeItsReading();

private:
    // Lives as long as the test object and removes its contents on destruction, so files made by
    // one test remain visible to the later ones.
    QTemporaryDir m_dir;
    QString m_root;
};

namespace {

const QByteArray softwareMp4StreamCopyByteCorrespondence = QByteArray(DecoderPins::framehashSoftwareLine);

// Runs the work and returns the text of the std::exception it threw, or an empty string if it
// returned normally. The error codes are those exception texts, so a QCOMPARE on this result
// checks both success and the exact failure. Anything not derived from std::exception passes
// through and fails the test.
QString codeOfMp4StreamCopyByteCorrespondence(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &error) {
        return QString::fromLatin1(error.what());
    }
    return QString();
}

// Takes both arrays by value because QBuffer needs a pointer to a mutable QByteArray; the copies
// outlive the two buffers and leave the caller's data alone. Both devices start at position 0, and
// exceptions from the verification reach the caller.
Mp4StreamCopyResult verifyBytesMp4StreamCopyByteCorrespondence(QByteArray mp4, QByteArray report)
{
    QBuffer video(&mp4), text(&report);
    video.open(QIODevice::ReadOnly);
    text.open(QIODevice::ReadOnly);
    return Mp4StreamCopyByteCorrespondence::verify(video, text, {});
}

// Produces the framehash report with the pinned ffmpeg. The arguments come from
// EncodedCameraPacketTimingReadback instead of being spelled out here, so the tests follow
// whatever command line that class gives.
QByteArray streamCopyMp4StreamCopyByteCorrespondence(const QString &path)
{
    return MediaTools::run(DecoderPins::ffmpegPath, EncodedCameraPacketTimingReadback::streamCopyPacketArguments(path));
}

// Rewrites one byte at `at` once the sample table audit is done (the fourth rewind).
class ChangingBufferMp4StreamCopyByteCorrespondence : public QBuffer
{
public:
    ChangingBufferMp4StreamCopyByteCorrespondence(QByteArray *bytes, qint64 at) : QBuffer(bytes), m_bytes(bytes), m_at(at) {}
    bool seek(qint64 position) override
    {
        // Only seeks to 0 are counted, and the equality makes the change happen once. The byte is
        // altered before the base seek, so the reading that follows this rewind already sees it.
        // XOR with 0x20 flips one bit, which guarantees a different value while the size stays the
        // same. If the verification gains or loses a rewind, the 4 must be adjusted with it.
        if (position == 0 && ++m_rewinds == 4)
            (*m_bytes)[int(m_at)] = char((*m_bytes)[int(m_at)] ^ 0x20);
        return QBuffer::seek(position);
    }

private:
    QByteArray *m_bytes;
    qint64 m_at;
    int m_rewinds = 0;
};

} // namespace

void tst_Mp4StreamCopyByteCorrespondence::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Symbolic links are resolved here, so paths built from m_root name the real directory.
    m_root = QDir(m_dir.path()).canonicalPath();
}

void tst_Mp4StreamCopyByteCorrespondence::agreesWithFfprobe()
{
    const QString path = m_root + "/b.mp4";
    MediaTools::make(path, MediaTools::testSource(14) + MediaTools::baseline());
    const QByteArray report = streamCopyMp4StreamCopyByteCorrespondence(path);
    QVERIFY(MediaTools::writeAll(m_root + "/b.framehash", report));
    LockedEvidenceFile video(path, 1 << 30);
    QByteArray reportCopy = report;
    QBuffer text(&reportCopy);
    text.open(QIODevice::ReadOnly);
    const Mp4StreamCopyResult result = Mp4StreamCopyByteCorrespondence::verify(video, text, {});
    QCOMPARE(result.report.value("contract").toString(), QString("supplied-mp4-streamcopy-byte-correspondence-1"));
    QCOMPARE(result.report.size(), 11 + 22);
    // sha256sum prints the digest followed by the file name; the first 64 characters are the hex
    // digest.
    QCOMPARE(result.sourceSha256.toLatin1(), MediaTools::run("sha256sum", {path}).left(64));
    QCOMPARE(result.reportSha256.toLatin1(), MediaTools::run("sha256sum", {m_root + "/b.framehash"}).left(64));
    // The packet count comes from ffprobe, independently of the sample table, and is compared with
    // the reported count and both result lists. The csv option p=0 drops the section name, leaving
    // a bare number to parse.
    const int packets = MediaTools::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets",
                                                    "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path})
                            .trimmed()
                            .toInt();
    QCOMPARE(result.report.value("sample_count").toInt(), packets);
    QCOMPARE(int(result.samples.size()), packets);
    QCOMPARE(int(result.packets.size()), packets);
    // Each sample's bytes are what ffprobe hashes as the packet's data.
    const QList<QByteArray> hashes = MediaTools::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                                 "packet=data_hash", "-show_data_hash", "sha256", "-of",
                                                                 "csv=p=0", path})
                                         .trimmed()
                                         .split('\n');
    // Sample offsets count from the start of the file, so each sample can be cut straight out of
    // the whole contents.
    const QByteArray whole = MediaTools::readAll(path);
    for (int i = 0; i < packets; ++i) {
        const Mp4SampleTableAudit::Sample &s = result.samples[std::size_t(i)];
        // ffprobe prints the hash with its algorithm name in front, hence the "SHA256:" prefix on
        // the expected side.
        QCOMPARE("SHA256:" + QCryptographicHash::hash(whole.mid(int(s.offset), int(s.size)), QCryptographicHash::Sha256).toHex(),
                 hashes.at(i));
    }
}

void tst_Mp4StreamCopyByteCorrespondence::ffmpegMadeCases_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::newRow("mpeg4 with its own report") << "mpeg4" << QString();
    QTest::newRow("one sample byte flipped by dd") << "flipped" << "mp4_copy_payload_mismatch";
    QTest::newRow("report missing its last row") << "missing" << "mp4_copy_count_mismatch";
    QTest::newRow("report with one more row") << "extra" << "mp4_copy_count_mismatch";
    QTest::newRow("High profile with B-frames") << "high" << QString();
    QTest::newRow("edit list written") << "editlist" << "mp4_table_unsupported_selected_structure";
}

void tst_Mp4StreamCopyByteCorrespondence::ffmpegMadeCases()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    const QString path = m_root + "/case-" + kind + ".mp4";
    QStringList encoder = MediaTools::baseline();
    // The edit list is switched off because the verification refuses a file that has one, as the
    // "editlist" row shows by leaving this option out.
    if (kind == "mpeg4")
        encoder = QStringList{"-c:v", "mpeg4", "-use_editlist", "0"};
    // B-frames make decoding order differ from display order; this row shows that such a file is
    // still accepted.
    if (kind == "high")
        encoder = QStringList{"-c:v", "libx264", "-profile:v", "high", "-bf", "2", "-pix_fmt", "yuv420p", "-use_editlist", "0"};
    if (kind == "editlist")
        encoder = QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    MediaTools::make(path, MediaTools::testSource(10) + encoder);
    QByteArray report = streamCopyMp4StreamCopyByteCorrespondence(kind == "editlist" ? path : path);
    if (kind == "flipped") {
        // The last byte of the third sample, changed in place as a user would with dd.
        LockedEvidenceFile held(path, 1 << 30);
        // The audit supplies the sample's place in the file: an offset of 1000 and a size of 200
        // would give byte 1199. The report was made before this change, so it still holds the
        // digest of the original sample.
        const Mp4SampleTableAudit::Result table = Mp4SampleTableAudit::audit(held, {});
        const qint64 at = table.samples[2].offset + table.samples[2].size - 1;
        const QByteArray original = MediaTools::readAll(path);
        // XOR with a nonzero value ensures that the written byte differs from the one it replaces.
        QVERIFY(MediaTools::writeAll(m_root + "/byte", QByteArray(1, char(original.at(int(at)) ^ 0x55))));
        int exit = -1;
        // With bs=1 the seek value counts bytes. Without conv=notrunc, dd would cut the file off
        // after the written byte, and the case would no longer test a single changed byte.
        MediaTools::run("dd", {"if=" + m_root + "/byte", "of=" + path, "bs=1", "seek=" + QString::number(at),
                               "conv=notrunc", "status=none"}, &exit);
        QCOMPARE(exit, 0);
        QCOMPARE(MediaTools::readAll(path).size(), original.size());
    }
    // The search starts at size - 2 to skip the final newline and finds the one ending the row
    // before. For "aa\nbb\n" it finds index 2, chops 6 - 2 - 1 = 3 bytes and leaves "aa\n".
    if (kind == "missing")
        report.chop(report.size() - report.lastIndexOf('\n', report.size() - 2) - 1);
    // Appends a second copy of the last row, newline included, so the added row is well formed and
    // only the count is wrong.
    if (kind == "extra")
        report += report.mid(report.lastIndexOf('\n', report.size() - 2) + 1);
    QCOMPARE(codeOfMp4StreamCopyByteCorrespondence([&]() { verifyBytesMp4StreamCopyByteCorrespondence(MediaTools::readAll(path), report); }), code);
}

void tst_Mp4StreamCopyByteCorrespondence::handBuilt_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::newRow("matching") << "plain" << QString();
    QTest::newRow("another file of equal sizes") << "other" << "mp4_copy_payload_mismatch";
    QTest::newRow("avc1 with an mpeg4 report") << "codec" << "mp4_copy_codec_mismatch";
    QTest::newRow("mp4v with an h264 report") << "mp4v-h264" << "mp4_copy_codec_mismatch";
    QTest::newRow("mp4v with an mpeg4 report") << "mp4v" << QString();
    QTest::newRow("sizes differ") << "size" << "mp4_copy_size_mismatch";
    QTest::newRow("a digest of 63 digits") << "digest" << "copied_packet_row_grammar";
    QTest::newRow("same device for both") << "same" << "mp4_copy_input_policy";
    QTest::newRow("report at position 3") << "position" << "mp4_copy_report_policy";
    QTest::newRow("CRLF report") << "crlf" << QString();
}

void tst_Mp4StreamCopyByteCorrespondence::handBuilt()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    Movie m;
    // Covers both "mp4v" and "mp4v-h264"; the two differ only in the codec named by the report
    // below.
    if (kind.startsWith("mp4v"))
        m.entry = visualEntry("mp4v", box("esds", "x"));
    QByteArray file = build(m);
    std::vector<QByteArray> samples = samplesOf(m);
    // Only the copy used for the report changes, not the file. The sizes still agree, so the
    // digest comparison has to catch it.
    if (kind == "other")
        samples[1][0] = 'Z';
    QByteArray report = copyReport(samples, softwareMp4StreamCopyByteCorrespondence, kind == "codec" || kind == "mp4v" ? "mpeg4" : "h264");
    // The second row claims one byte more than the table gives, while the number of rows stays at
    // three, so the count check is not what fails.
    if (kind == "size")
        report = copyReport({samples[0], samples[1] + "x", samples[2]}, softwareMp4StreamCopyByteCorrespondence);
    // Removes the last digest digit, just before the final newline, leaving 63.
    if (kind == "digest")
        report.remove(report.size() - 2, 1);
    if (kind == "crlf")
        report.replace("\n", "\r\n");
    // The helper opens two separate buffers, so this case and the next call the verification
    // directly.
    if (kind == "same") {
        QBuffer both(&file);
        both.open(QIODevice::ReadOnly);
        QCOMPARE(codeOfMp4StreamCopyByteCorrespondence([&]() { Mp4StreamCopyByteCorrespondence::verify(both, both, {}); }), code);
        return;
    }
    if (kind == "position") {
        QBuffer video(&file), text(&report);
        video.open(QIODevice::ReadOnly);
        text.open(QIODevice::ReadOnly);
        text.seek(3);
        QCOMPARE(codeOfMp4StreamCopyByteCorrespondence([&]() { Mp4StreamCopyByteCorrespondence::verify(video, text, {}); }), code);
        return;
    }
    Mp4StreamCopyResult result;
    // The result is assigned inside the lambda and stays default-constructed when the call throws,
    // so it is examined only where success is expected.
    QCOMPARE(codeOfMp4StreamCopyByteCorrespondence([&]() { result = verifyBytesMp4StreamCopyByteCorrespondence(file, report); }), code);
    if (code.isEmpty()) {
        QCOMPARE(result.mediaTimescale, quint32(90));
        QCOMPARE(result.report.value("sample_count").toInt(), 3);
        // The digest covers the report exactly as supplied; in the CRLF case that includes the
        // carriage returns.
        QCOMPARE(result.reportSha256, QString(QCryptographicHash::hash(report, QCryptographicHash::Sha256).toHex()));
    }
}

void tst_Mp4StreamCopyByteCorrespondence::fileOrderAndLongSamples()
{
    // Samples across several 65,536-byte pieces, stored out of table order.
    Movie m;
    // 70000 bytes need two pieces and 140000 need three, while the last two samples fit in one
    // each. The sizes add up to the 210014 bytes cut out below.
    m.sizes = {70000, 140000, 5, 9};
    // One entry: from chunk 1 on, two samples per chunk, using sample description 1.
    m.stsc = table("stsc", {{1, 2, 1}});
    const quint32 start = 24 + 8;
    // Chunk 1 begins at 46 and chunk 2 at 32. Samples 2 and 3 take 5 + 9 = 14 bytes, so chunk 2
    // ends exactly where chunk 1 begins.
    m.stco = table("stco", {{start + 14}, {start}});
    QByteArray file = build(m);
    const QByteArray data = file.mid(int(start), 210014);
    // What the table says each sample is: chunk 1 (samples 0, 1) at +14, chunk 2 (2, 3) at 0.
    std::vector<QByteArray> samples{data.mid(14, 70000), data.mid(70014, 140000), data.mid(0, 5), data.mid(5, 9)};
    const Mp4StreamCopyResult result = verifyBytesMp4StreamCopyByteCorrespondence(file, copyReport(samples, softwareMp4StreamCopyByteCorrespondence));
    QCOMPARE(result.samples[0].offset, qint64(start + 14));
    QCOMPARE(result.samples[2].offset, qint64(start));
    // The same bytes in table order are a different sequence.
    std::swap(samples[0], samples[2]);
    // After the swap the first row claims 5 bytes where the table says 70000, so the size check
    // fails.
    QVERIFY(codeOfMp4StreamCopyByteCorrespondence([&]() { verifyBytesMp4StreamCopyByteCorrespondence(file, copyReport(samples, softwareMp4StreamCopyByteCorrespondence)); }) == "mp4_copy_size_mismatch");
}

// A held file one readback checks once and has hashed already: its digest stands in for the
// whole-file hash, every sample is still hashed and compared, and nothing else differs.
void tst_Mp4StreamCopyByteCorrespondence::heldFileHashedOnce()
{
    const QString path = m_root + "/held.mp4";
    MediaTools::make(path, MediaTools::testSource(30) + MediaTools::baseline());
    const QByteArray report = streamCopyMp4StreamCopyByteCorrespondence(path);
    const Mp4StreamCopyResult plain = verifyBytesMp4StreamCopyByteCorrespondence(MediaTools::readAll(path), report);

    LockedEvidenceFile held(path, 1 << 30);
    held.setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
    // Asking for the digest before verifying is what puts the held file in the already hashed
    // state this test is about.
    QCOMPARE(held.sha256Hex(), plain.sourceSha256);
    QByteArray text = report;
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    const Mp4StreamCopyResult again = Mp4StreamCopyByteCorrespondence::verify(held, buffer, {});
    // The verification leaves the held file at its end, even though its digest was already known.
    QCOMPARE(held.pos(), held.size());
    QCOMPARE(again.report, plain.report);
    QCOMPARE(again.sourceSha256, plain.sourceSha256);
    QCOMPARE(again.reportSha256, plain.reportSha256);
    QCOMPARE(again.samples.size(), plain.samples.size());

    // A report whose last packet digest differs still fails on that sample.
    QByteArray changed = report;
    const int last = changed.lastIndexOf('\n', changed.size() - 2) + 1;
    const int digit = changed.size() - 2;
    QVERIFY(last > 0 && digit > last);
    // A '0' becomes '1' and any other digit becomes '0', so the row keeps its valid form and
    // length and only the digest value is wrong.
    changed[digit] = changed.at(digit) == '0' ? '1' : '0';
    QBuffer changedText(&changed);
    changedText.open(QIODevice::ReadOnly);
    // The earlier run left the file at its end, so it is rewound before being used again.
    held.seek(0);
    QCOMPARE(codeOfMp4StreamCopyByteCorrespondence([&]() { Mp4StreamCopyByteCorrespondence::verify(held, changedText, {}); }),
             QString("mp4_copy_payload_mismatch"));
}

void tst_Mp4StreamCopyByteCorrespondence::changedBeforeItsReading()
{
    Movie m;
    QByteArray file = build(m);
    QByteArray report = copyReport(samplesOf(m), softwareMp4StreamCopyByteCorrespondence);
    // The changed byte lies past the mvhd type code, away from the sample data. The sample digests
    // would therefore still match, and the change has to be noticed through the file as a whole.
    ChangingBufferMp4StreamCopyByteCorrespondence video(&file, file.indexOf("mvhd") + 30);
    QBuffer text(&report);
    video.open(QIODevice::ReadOnly);
    text.open(QIODevice::ReadOnly);
    QCOMPARE(codeOfMp4StreamCopyByteCorrespondence([&]() { Mp4StreamCopyByteCorrespondence::verify(video, text, {}); }),
             QString("mp4_copy_source_changed"));
    // A callback that throws at its last call: the verification's own code, not the callback's exception.
    QByteArray again = build(m);
    int total = 0;
    verifyBytesMp4StreamCopyByteCorrespondence(again, report);
    {
        QBuffer a(&again), b(&report);
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);
        // A first run counts the callback's calls. The same input gives the same count, so the run
        // below can throw at exactly the last one, where an exception would be easiest to let
        // escape.
        Mp4StreamCopyByteCorrespondence::verify(a, b, [&]() { ++total; return false; });
    }
    int calls = 0;
    QBuffer a(&again), b(&report);
    a.open(QIODevice::ReadOnly);
    b.open(QIODevice::ReadOnly);
    QCOMPARE(codeOfMp4StreamCopyByteCorrespondence([&]() {
                 Mp4StreamCopyByteCorrespondence::verify(a, b, [&]() -> bool {
                     if (++calls == total)
                         throw std::runtime_error("mine");
                     return false;
                 });
             }),
             QString("mp4_copy_cancel_callback"));
}

// The guiless main creates a QCoreApplication, so the tests need no display. The moc include after
// it is required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_Mp4StreamCopyByteCorrespondence)
#include "tst_Mp4StreamCopyByteCorrespondence.moc"
