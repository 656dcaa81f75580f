/*
 * Exercises Mp4AvccExtradataCorrespondence::verify, which ties the avcC record inside an MP4 to
 * the extradata length and digest stated in a stream-copy report. Files made by ffmpeg are
 * compared with what ffprobe and sha256sum say, while movies built in memory vary one byte or one
 * field at a time to reach a particular refusal. A further test counts the bytes read from a held
 * file, to show that a digest already computed spares a full second reading. Refusals arrive as
 * exceptions and are compared by their text, with an empty string standing for acceptance.
 */
#include "CountingHeldFile.h"
#include "MediaTools.h"
#include "Mp4Bytes.h"

#include "camera/media/EncodedCameraPacketTimingReadback.h"
#include "camera/media/Mp4AvccExtradataCorrespondence.h"
#include "evidence/LockedEvidenceFile.h"
#include "platform/DecoderPins.h"

#include <QBuffer>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace Mp4Bytes;

class tst_Mp4AvccExtradataCorrespondence : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithFfprobe();
    void heldFileHashedOnce();
    void ffmpegMadeCases_data();
    void ffmpegMadeCases();
    void records_data();
    void records();
    void reportCases_data();
    void reportCases();

private:
    // Shared by all tests and rows and removed at the end, hence the different names b.mp4,
    // held.mp4 and case-<tag>.mp4.
    QTemporaryDir m_dir;
};

namespace {

const QByteArray softwareMp4AvccExtradataCorrespondence = QByteArray(DecoderPins::framehashSoftwareLine);

// Returns the text of the exception, or an empty string when the work finishes. Rows that expect
// success therefore carry QString() as their code.
QString codeOfMp4AvccExtradataCorrespondence(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &error) {
        return QString::fromLatin1(error.what());
    }
    return QString();
}

// Works on copies, so a caller can pass temporaries and reuse its own arrays; both devices are
// freshly opened and stand at 0.
Mp4AvccResult verifyBytesMp4AvccExtradataCorrespondence(QByteArray mp4, QByteArray report)
{
    QBuffer video(&mp4), text(&report);
    video.open(QIODevice::ReadOnly);
    text.open(QIODevice::ReadOnly);
    return Mp4AvccExtradataCorrespondence::verify(video, text, {});
}

// Produces the report for a file on disk by running ffmpeg with the argument list the production
// code builds.
QByteArray streamCopyMp4AvccExtradataCorrespondence(const QString &path)
{
    return MediaTools::run(DecoderPins::ffmpegPath, EncodedCameraPacketTimingReadback::streamCopyPacketArguments(path));
}

} // namespace

void tst_Mp4AvccExtradataCorrespondence::agreesWithFfprobe()
{
    const QString path = m_dir.filePath("b.mp4");
    MediaTools::make(path, MediaTools::testSource(6) + MediaTools::baseline());
    const QByteArray report = streamCopyMp4AvccExtradataCorrespondence(path);
    const Mp4AvccResult result = verifyBytesMp4AvccExtradataCorrespondence(MediaTools::readAll(path), report);
    // Fixes the field count of the report at 37; a new field needs a change here.
    QCOMPARE(result.report.size(), 12 + 25);
    const QByteArray probed = MediaTools::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                          "stream=extradata_size,extradata_hash", "-show_data_hash",
                                                          "sha256", "-of", "default=nw=1", path});
    // The trailing newline makes the match exact: without it a size of 37 would also be found in
    // extradata_size=375.
    QVERIFY2(probed.contains("extradata_size=" + QByteArray::number(result.report.value("avcc_body_bytes").toInt()) + "\n"),
             probed.constData());
    // The report's extradata digest, checked equal to the avcC body's, is ffprobe's extradata hash.
    const QByteArray fourth = report.split('\n').at(3);
    QVERIFY(probed.contains("extradata_hash=SHA256:" + fourth.right(64)));
    QCOMPARE(result.report.value("declared_sps_count").toInt(), 1);
    QCOMPARE(result.report.value("declared_pps_count").toInt(), 1);
    QCOMPARE(result.report.value("declared_nal_length_bytes").toInt(), 4);
    QCOMPARE(result.sourceSha256.toLatin1(), MediaTools::run("sha256sum", {path}).left(64));
}

// A held file one readback checks once and has hashed already is not read whole again: its
// digest stands in, and the result is the one a plain reading gives.
void tst_Mp4AvccExtradataCorrespondence::heldFileHashedOnce()
{
    const QString path = QDir(m_dir.path()).canonicalPath() + "/held.mp4";
    MediaTools::make(path, MediaTools::testSource(30) + MediaTools::baseline());
    const QByteArray report = streamCopyMp4AvccExtradataCorrespondence(path);
    const Mp4AvccResult plain = verifyBytesMp4AvccExtradataCorrespondence(MediaTools::readAll(path), report);

    CountingHeldFile held(path);
    held.setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
    // Hashing comes first so that the held file already has its digest when verify starts. The
    // counter is then reset, which leaves only the reads made by verify itself in the figure
    // checked below.
    QCOMPARE(held.sha256Hex(), plain.sourceSha256);
    held.bytesRead = 0;
    QByteArray text = report;
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    const Mp4AvccResult again = Mp4AvccExtradataCorrespondence::verify(held, buffer, {});
    // Half the size is a loose limit: the box headers and the movie box still have to be read, but
    // a full pass over the media data would exceed it.
    QVERIFY2(held.bytesRead < held.size() / 2, qPrintable(QString::number(held.bytesRead)));
    // Although most of the file was skipped, the position ends where a full reading would have
    // left it, so a caller sees no difference.
    QCOMPARE(held.pos(), held.size());
    QCOMPARE(again.report, plain.report);
    QCOMPARE(again.sourceSha256, plain.sourceSha256);
    QCOMPARE(again.reportSha256, plain.reportSha256);

    // Without the digest of this reading, the whole file is read and hashed.
    CountingHeldFile unhashed(path);
    unhashed.setIdentityChecks(LockedEvidenceFile::IdentityChecks::OnceForTheRead);
    // The report was consumed by the previous call and has to start at 0 again.
    buffer.seek(0);
    QCOMPARE(Mp4AvccExtradataCorrespondence::verify(unhashed, buffer, {}).sourceSha256, plain.sourceSha256);
    // At least the whole size, because ranges may be read again on top of the full hash pass. The
    // identity mode is the same as before, so the missing digest alone accounts for the
    // difference.
    QVERIFY(unhashed.bytesRead >= unhashed.size());
}

void tst_Mp4AvccExtradataCorrespondence::ffmpegMadeCases_data()
{
    QTest::addColumn<QStringList>("encoder");
    QTest::addColumn<QString>("code");
    const QStringList source = MediaTools::testSource(6);
    QTest::newRow("mpeg4") << source + QStringList{"-c:v", "mpeg4", "-use_editlist", "0"} << "mp4_avcc_codec_unsupported";
    QTest::newRow("High profile") << source + QStringList{"-c:v", "libx264", "-profile:v", "high", "-bf", "2", "-pix_fmt",
                                                 "yuv420p", "-use_editlist", "0"}
                                  << "mp4_avcc_profile_unsupported";
    // The -map order puts the audio track first in the file. Success here shows that the
    // configuration is taken from the video track and not simply from the first one.
    QTest::newRow("audio track first") << QStringList{"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i",
                                                      "testsrc=size=160x120:rate=10:duration=1", "-map", "0:a", "-map",
                                                      "1:v", "-c:a", "aac"} + MediaTools::baseline()
                                       << QString();
}

void tst_Mp4AvccExtradataCorrespondence::ffmpegMadeCases()
{
    QFETCH(QStringList, encoder);
    QFETCH(QString, code);
    const QString path = m_dir.filePath(QString("case-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
    MediaTools::make(path, encoder);
    QCOMPARE(codeOfMp4AvccExtradataCorrespondence([&]() { verifyBytesMp4AvccExtradataCorrespondence(MediaTools::readAll(path), streamCopyMp4AvccExtradataCorrespondence(path)); }), code);
}

// Each refused row breaks one rule of the record. The offsets used are: 0 version, 1 profile, 3
// level, 4 length size in the low two bits, 5 SPS count in the low five bits, 6 and 7 SPS length,
// 8 the first SPS byte.
void tst_Mp4AvccExtradataCorrespondence::records_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("code");
    QTest::newRow("Baseline, 4-byte lengths") << avcRecord() << QString();
    QTest::newRow("1-byte lengths") << avcRecord(66, 0) << QString();
    QTest::newRow("2-byte lengths") << avcRecord(66, 1) << QString();
    // The stored value is the length size less one, so 2 means 3 bytes. Sizes of 1, 2 and 4 are
    // accepted.
    QTest::newRow("3-byte lengths") << avcRecord(66, 2) << "mp4_avcc_nal_length_unsupported";
    // Profile 100 is High; the rows that pass all use 66, Baseline.
    QTest::newRow("profile 100") << avcRecord(100) << "mp4_avcc_profile_unsupported";
    // The explicit length 4 is needed because the last byte is zero, where a plain C string would
    // end.
    QTest::newRow("extension bytes after the PPS") << avcRecord(66, 3, QByteArray("\xfc\xfd\xf8\x00", 4))
                                                   << "mp4_avcc_extension_or_trailing_bytes_unsupported";
    QTest::newRow("SPS level differs") << avcRecord(66, 3, {}, 31) << "mp4_avcc_sps_declared_prefix_mismatch";
    QByteArray version2 = avcRecord();
    version2[0] = 2;
    QTest::newRow("version 2") << version2 << "mp4_avcc_record_version_unsupported";
    QByteArray noSps = avcRecord();
    // 0xE0 is 111 00000 in binary: the three reserved bits stay set, and only the count in the low
    // five bits becomes zero.
    noSps[5] = char(0xE0);
    QTest::newRow("no SPS") << noSps << "mp4_avcc_missing_sps";
    QByteArray reserved = avcRecord();
    // 0x03 keeps the 4-byte length setting and clears the six reserved bits above it, so nothing
    // but those bits can be refused.
    reserved[4] = char(0x03);
    QTest::newRow("reserved bits clear") << reserved << "mp4_avcc_reserved_bits";
    QByteArray level0 = avcRecord();
    level0[3] = 0;
    QTest::newRow("level 0") << level0 << "mp4_avcc_record_header";
    QTest::newRow("cut inside the PPS") << avcRecord().left(avcRecord().size() - 1) << "mp4_avcc_parameter_set_length";
    // Six header bytes, two length bytes and a six-byte SPS make 14, so the record ends just where
    // the PPS count should follow. The next row adds that count as zero.
    QTest::newRow("cut before the PPS count") << avcRecord().left(6 + 2 + 6) << "mp4_avcc_record_truncated";
    QByteArray zeroPps = avcRecord().left(6 + 2 + 6) + u8(0);
    QTest::newRow("no PPS") << zeroPps << "mp4_avcc_missing_pps";
    QByteArray wrongType = avcRecord();
    // The low five bits of the first byte give the NAL type: 0x68 & 0x1F is 8, a PPS, in the place
    // where an SPS of type 7 belongs.
    wrongType[8] = char(0x68);
    QTest::newRow("SPS of NAL type 8") << wrongType << "mp4_avcc_parameter_set_type";
    QTest::newRow("6-byte record") << avcRecord().left(6) << "mp4_avcc_configuration_bound";
}

void tst_Mp4AvccExtradataCorrespondence::records()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, code);
    Movie m;
    m.entry = visualEntry("avc1", box("avcC", record));
    const QByteArray file = build(m);
    Mp4AvccResult result;
    // The same record goes into the movie and into the report, so length and digest agree in every
    // row and the code must come from parsing the record itself.
    QCOMPARE(codeOfMp4AvccExtradataCorrespondence([&]() { result = verifyBytesMp4AvccExtradataCorrespondence(file, copyReport(samplesOf(m), softwareMp4AvccExtradataCorrespondence, "h264", record)); }), code);
    if (code.isEmpty())
        QCOMPARE(result.report.value("declared_nal_length_bytes").toInt(), (quint8(record.at(4)) & 3) + 1);
}

void tst_Mp4AvccExtradataCorrespondence::reportCases_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::newRow("right length, digest of other bytes") << "digest" << "mp4_avcc_extradata_hash_mismatch";
    // A longer record has another digest as well, so this row also shows that the length is
    // compared before the digest.
    QTest::newRow("length one more") << "length" << "mp4_avcc_extradata_length_mismatch";
    QTest::newRow("an mpeg4 report") << "mpeg4" << "mp4_avcc_report_codec_or_hash";
    QTest::newRow("same device for both") << "same" << "mp4_avcc_input_policy";
    QTest::newRow("CRLF report") << "crlf" << QString();
}

void tst_Mp4AvccExtradataCorrespondence::reportCases()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    Movie m;
    QByteArray file = build(m);
    QByteArray other = avcRecord();
    other[other.size() - 1] = char(0x81);
    // "digest" swaps the last byte and keeps the length, "length" appends one byte, and the other
    // kinds use the movie's own record. "mpeg4" changes nothing but the codec name.
    QByteArray report = copyReport(samplesOf(m), softwareMp4AvccExtradataCorrespondence, kind == "mpeg4" ? "mpeg4" : "h264",
                                   kind == "digest" ? other : kind == "length" ? avcRecord() + "x" : avcRecord());
    if (kind == "crlf")
        report.replace("\n", "\r\n");
    // Handled apart because the helper always creates two devices, and this row needs one passed
    // twice.
    if (kind == "same") {
        QBuffer both(&file);
        both.open(QIODevice::ReadOnly);
        QCOMPARE(codeOfMp4AvccExtradataCorrespondence([&]() { Mp4AvccExtradataCorrespondence::verify(both, both, {}); }), code);
        return;
    }
    QCOMPARE(codeOfMp4AvccExtradataCorrespondence([&]() { verifyBytesMp4AvccExtradataCorrespondence(file, report); }), code);
}

QTEST_GUILESS_MAIN(tst_Mp4AvccExtradataCorrespondence)
#include "tst_Mp4AvccExtradataCorrespondence.moc"
