/*
 * Tests FfmpegCopiedPacketAudit::audit, which reads a framehash report of copied packets from a
 * device and either returns packet records with a JSON report or throws an error whose text is a
 * code. One test sets the result against ffprobe and sha256sum for a real video; the others feed
 * in texts put together from a header and rows. They share two helpers: one runs the audit over a
 * byte array and demands that the device ends at its last byte, the other turns a thrown error
 * into a string that is empty on success. Two QBuffer subclasses act as a device that changes
 * between readings and one that throws.
 */
#include "MediaTools.h"

#include "camera/media/EncodedCameraPacketTimingReadback.h"
#include "camera/media/FfmpegCopiedPacketAudit.h"
#include "platform/DecoderPins.h"

#include <QBuffer>
#include <QDir>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <stdexcept>

class tst_FfmpegCopiedPacketAudit : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithFfprobe();
    void grammar_data();
    void grammar();
    void rowGrammarAgreesWithPattern();
    void rowCountBound();
    void changesBetweenReadings_data();
    void changesBetweenReadings();
    void devicePolicy();
    void statistics();
    void cancelAndForeignFailures();
    void decimalsUnderFrenchLocale();

private:
    // Holds copy.mp4 and copy.framehash for agreesWithFfprobe; QTemporaryDir removes the directory
    // and its contents when the test object is destroyed.
    QTemporaryDir m_dir;
};

namespace {

// Gives eleven lines in a fixed order, the extradata line fourth and the column line last. The
// defaults form a valid h264 header; a caller overrides one field or edits the finished text with
// replace. QByteArray::replace does nothing when its text is absent, so rewording a line here can
// leave a case of grammar_data valid, and that case then fails for want of an error.
QByteArray headerFfmpegCopiedPacketAudit(const QByteArray &tb = "1/10240", const QByteArray &dims = "160x120", const QByteArray &sar = "1/1",
                  const QByteArray &codec = "h264", const QByteArray &extradata = "#extradata 0,       39, " + QByteArray(64, 'a'))
{
    return "#format: frame checksums\n#version: 2\n#hash: SHA256\n" + extradata + "\n"
           + QByteArray(DecoderPins::framehashSoftwareLine) + "\n#tb 0: " + tb + "\n#media_type 0: video\n#codec_id 0: "
           + codec + "\n#dimensions 0: " + dims + "\n#sar 0: " + sar
           + "\n#stream#, dts,        pts, duration,     size, hash\n";
}

// rightJustified only fills up to the width and does not cut, so a longer number stays whole. With
// the header's default time base of 1/10240, the default duration of 1024 is a tenth of a second.
QByteArray row(qint64 dts, qint64 pts, qint64 duration = 1024, qint64 size = 100, char digit = 'b')
{
    return "0, " + QByteArray::number(dts).rightJustified(10, ' ') + ", " + QByteArray::number(pts).rightJustified(10, ' ')
           + ", " + QByteArray::number(duration).rightJustified(8, ' ') + ", " + QByteArray::number(size).rightJustified(8, ' ')
           + ", " + QByteArray(64, digit) + "\n";
}

// Runs the work and returns an empty string if nothing was thrown. An AuditError gives its bare
// code, while another runtime_error gets the prefix "plain:", so a test can tell which of the two
// types came out. An exception outside runtime_error, such as std::bad_alloc, passes through and
// fails the test.
QString codeOfFfmpegCopiedPacketAudit(const std::function<void()> &work)
{
    try {
        // The AuditError handler has to stay ahead of the one for its possible base
        // std::runtime_error, because the first handler that fits is taken.
        work();
    } catch (const FfmpegCopiedPacketAudit::AuditError &error) {
        return QString::fromLatin1(error.what());
    } catch (const std::runtime_error &error) {
        return QStringLiteral("plain:") + QString::fromLatin1(error.what());
    }
    return QString();
}

// Takes the bytes by value because QBuffer works on the array it is pointed at, which has to
// outlive the buffer.
CopiedPacketAuditResult auditBytesFfmpegCopiedPacketAudit(QByteArray bytes, const std::function<bool()> &cancel = {})
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CopiedPacketAuditResult result = FfmpegCopiedPacketAudit::audit(buffer, cancel);
    // A successful audit must leave the device at its end. qFatal aborts the whole test program,
    // since a helper that returns a value cannot use QCOMPARE. When audit throws, this check is
    // not reached.
    if (buffer.pos() != buffer.size())
        qFatal("not at the end");
    return result;
}

// Changes its bytes when the second reading starts (its second seek to 0).
class ChangingBufferFfmpegCopiedPacketAudit : public QBuffer
{
public:
    ChangingBufferFfmpegCopiedPacketAudit(QByteArray *bytes, bool grow) : QBuffer(bytes), m_bytes(bytes), m_grow(grow) {}
    bool seek(qint64 position) override
    {
        // The count goes up only for seeks to 0, because && skips the increment for other
        // positions. The edit happens once, at a count of exactly 2, so a third rewind would see
        // the same changed bytes.
        if (position == 0 && ++m_rewinds == 2) {
            if (m_grow)
                m_bytes->append(row(9, 9));
            else
                (*m_bytes)[m_bytes->size() - 2] = 'c';
        }
        return QBuffer::seek(position);
    }

private:
    QByteArray *m_bytes;
    bool m_grow;
    int m_rewinds = 0;
};

class ThrowingBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;

protected:
    // Throws from inside the device's read path a type that is not a runtime_error, so the audit
    // has to translate it before codeOfFfmpegCopiedPacketAudit can catch it.
    qint64 readData(char *, qint64) override { throw std::bad_alloc(); }
};

} // namespace

void tst_FfmpegCopiedPacketAudit::agreesWithFfprobe()
{
    // Compares the audit with two programs that share none of its parsing: sha256sum for the
    // digest of the whole report, and ffprobe for the values of each packet.
    const QString video = m_dir.filePath("copy.mp4");
    MediaTools::make(video, MediaTools::testSource(15) + MediaTools::baseline());
    // The 38 arguments by hand, the report saved as a user would.
    const QByteArray report = MediaTools::run(DecoderPins::ffmpegPath, EncodedCameraPacketTimingReadback::streamCopyPacketArguments(video));
    QCOMPARE(EncodedCameraPacketTimingReadback::streamCopyPacketArguments(video).size(), 38);
    const QString saved = m_dir.filePath("copy.framehash");
    QVERIFY(MediaTools::writeAll(saved, report));
    const CopiedPacketAuditResult result = auditBytesFfmpegCopiedPacketAudit(report);
    const QJsonObject r = result.report;
    // sha256sum prints 64 hexadecimal digits followed by the file name, hence left(64). The report
    // has to be on disk for this, and the audit reads the same bytes from memory.
    QCOMPARE(r.value("input_sha256").toString().toLatin1(), MediaTools::run("sha256sum", {saved}).left(64));
    QCOMPARE(r.value("input_bytes").toInt(), report.size());
    // Eleven is the length of "#software: ", so the statement carries the producer's name without
    // the header key.
    QCOMPARE(r.value("supplied_software").toString(), QString::fromLatin1(DecoderPins::framehashSoftwareLine).mid(11));
    QCOMPARE(r.value("supplied_codec").toString(), QString("h264"));
    QCOMPARE(r.value("output_width").toInt(), 160);
    QCOMPARE(r.value("output_height").toInt(), 120);
    // Pins the number of JSON fields at 57, so adding or dropping one fails here and the sum has
    // to be changed along with it.
    QCOMPARE(r.size(), 33 + 24);
    const QList<QByteArray> probed = MediaTools::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                                 "packet=size,dts,pts,duration,data_hash", "-show_data_hash",
                                                                 "sha256", "-of", "csv=p=0", video})
                                         .trimmed()
                                         .split('\n');
    // Has to come before the loop, which uses the indexes of probed to reach into result.packets.
    QCOMPARE(int(result.packets.size()), probed.size());
    QCOMPARE(r.value("output_packet_count").toInt(), probed.size());
    qint64 total = 0;
    // The eleven header lines come first, so rows[0] is the first packet. The digests are taken
    // from the report text itself, as the last 64 characters of each row.
    const QList<QByteArray> rows = report.split('\n').mid(11, probed.size());
    for (int i = 0; i < probed.size(); ++i) {
        // ffprobe's csv order: pts, dts, duration, size, data_hash.
        const QList<QByteArray> f = probed[i].split(',');
        const CopiedPacket &p = result.packets[std::size_t(i)];
        QCOMPARE(QByteArray::number(p.pts), f.at(0));
        QCOMPARE(QByteArray::number(p.dts), f.at(1));
        QCOMPARE(QByteArray::number(p.duration), f.at(2));
        QCOMPARE(QByteArray::number(p.size), f.at(3));
        QCOMPARE(p.ordinal, quint32(i));
        QCOMPARE("SHA256:" + rows[i].right(64), f.at(4));
        total += p.size;
    }
    // The total is compared as text, because a JSON number in Qt is held as a double, which is
    // exact for integers only up to 2^53.
    QCOMPARE(r.value("output_packet_total_bytes").toString(), QString::number(total));
    // Each packet counts for 32 bytes of record storage; rowCountBound relies on the same figure.
    QCOMPARE(r.value("record_storage_bytes").toInt(), 32 * probed.size());
}

void tst_FfmpegCopiedPacketAudit::grammar_data()
{
    // An empty code means the text must be accepted. Cases that lie on either side of a limit come
    // in pairs, so a limit that moves by one fails one of the two.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("code");
    const QByteArray one = row(0, 0);
    QTest::newRow("valid") << headerFfmpegCopiedPacketAudit() + one << QString();
    QTest::newRow("CRLF line ends") << QByteArray(headerFfmpegCopiedPacketAudit() + one + row(1024, 1024)).replace("\n", "\r\n") << QString();
    // Padding is optional after the first four commas, but the single space before the digest is
    // required, as the cases "two spaces before digest" and "no space before digest" show.
    QTest::newRow("row without spaces") << headerFfmpegCopiedPacketAudit() + "0,-2,0,1,120, " + QByteArray(64, 'e') + "\n" << QString();
    QTest::newRow("two spaces before digest") << headerFfmpegCopiedPacketAudit() + "0,0,0,1,120,  " + QByteArray(64, 'e') + "\n"
                                              << "copied_packet_row_grammar";
    QTest::newRow("upper-case digest") << headerFfmpegCopiedPacketAudit() + "0,0,0,1,120, " + QByteArray(64, 'E') + "\n" << "copied_packet_row_grammar";
    QTest::newRow("minus zero in a row") << headerFfmpegCopiedPacketAudit() + "0,-0,0,1,120, " + QByteArray(64, 'e') + "\n" << "copied_packet_row_grammar";
    QTest::newRow("007 in a row") << headerFfmpegCopiedPacketAudit() + "0,007,0,1,120, " + QByteArray(64, 'e') + "\n" << "copied_packet_row_grammar";
    QTest::newRow("size 0") << headerFfmpegCopiedPacketAudit() + "0,0,0,1,0, " + QByteArray(64, 'e') + "\n" << "copied_packet_row_grammar";
    QTest::newRow("stream 1") << headerFfmpegCopiedPacketAudit() + "1,0,0,1,10, " + QByteArray(64, 'e') + "\n" << "copied_packet_row_grammar";
    // 1073741825 is 2^30 + 1. The row is well formed, so it gets a code of its own instead of the
    // one for row grammar.
    QTest::newRow("size above 1 GiB") << headerFfmpegCopiedPacketAudit() + row(0, 0, 1, 1073741825) << "copied_packet_size_bound";
    QTest::newRow("size 1 GiB") << headerFfmpegCopiedPacketAudit() + row(0, 0, 1, 1073741824) << QString();
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, while the
    // negative of the same number is the minimum and must pass.
    QTest::newRow("dts beyond 64 bits") << headerFfmpegCopiedPacketAudit() + "0,9223372036854775808,0,1,10, " + QByteArray(64, 'e') + "\n"
                                        << "copied_packet_integer_range";
    QTest::newRow("dts at the 64-bit minimum") << headerFfmpegCopiedPacketAudit() + "0,-9223372036854775808,0,1,10, " + QByteArray(64, 'e') + "\n"
                                               << QString();
    QTest::newRow("tb +1/2") << headerFfmpegCopiedPacketAudit("+1/2") + one << "copied_packet_integer_grammar";
    QTest::newRow("tb -0/1") << headerFfmpegCopiedPacketAudit("-0/1") + one << "copied_packet_integer_grammar";
    QTest::newRow("tb 01/2") << headerFfmpegCopiedPacketAudit("01/2") + one << "copied_packet_integer_grammar";
    // -1/2 is correctly written, so it fails on range, whereas "+1/2", "-0/1" and "01/2" already
    // fail on how the integer is spelled.
    QTest::newRow("tb -1/2") << headerFfmpegCopiedPacketAudit("-1/2") + one << "copied_packet_integer_range";
    QTest::newRow("tb 0/1") << headerFfmpegCopiedPacketAudit("0/1") + one << "copied_packet_rational_range";
    // 2/4 is refused because it is not in lowest terms; its value, one half, is not the trouble.
    QTest::newRow("tb 2/4") << headerFfmpegCopiedPacketAudit("2/4") + one << "copied_packet_rational_range";
    QTest::newRow("tb 1//2") << headerFfmpegCopiedPacketAudit("1//2") + one << "copied_packet_rational_grammar";
    QTest::newRow("tb 1/1000000001") << headerFfmpegCopiedPacketAudit("1/1000000001") + one << "copied_packet_rational_range";
    QTest::newRow("tb 1/90000") << headerFfmpegCopiedPacketAudit("1/90000") + one << QString();
    // Zero is allowed for the sample aspect ratio but not for the time base, and only as 0/1: 0
    // and 2 have the common divisor 2, so 0/2 is not reduced.
    QTest::newRow("sar 0/1") << headerFfmpegCopiedPacketAudit("1/10", "160x120", "0/1") + one << QString();
    QTest::newRow("sar 0/2") << headerFfmpegCopiedPacketAudit("1/10", "160x120", "0/2") + one << "copied_packet_rational_range";
    QTest::newRow("sar 2/4") << headerFfmpegCopiedPacketAudit("1/10", "160x120", "2/4") + one << "copied_packet_rational_range";
    QTest::newRow("4096x2160") << headerFfmpegCopiedPacketAudit("1/10", "4096x2160") + one << QString();
    QTest::newRow("4096x2161") << headerFfmpegCopiedPacketAudit("1/10", "4096x2161") + one << "copied_packet_dimensions_bound";
    // 4097 pixels in all is far below 4096 x 2160, so this case shows that the width has a limit
    // of its own beside the area.
    QTest::newRow("4097x1") << headerFfmpegCopiedPacketAudit("1/10", "4097x1") + one << "copied_packet_dimensions_bound";
    QTest::newRow("0640x480") << headerFfmpegCopiedPacketAudit("1/10", "0640x480") + one << "copied_packet_dimensions_grammar";
    QTest::newRow("mpeg4") << headerFfmpegCopiedPacketAudit("1/10", "160x120", "1/1", "mpeg4") + one << QString();
    QTest::newRow("rawvideo") << headerFfmpegCopiedPacketAudit("1/10", "160x120", "1/1", "rawvideo") + one << "copied_packet_codec_policy";
    // The extradata line is present here but states a size of 0, and that gets the header code,
    // not the bound code.
    QTest::newRow("no extradata line") << headerFfmpegCopiedPacketAudit("1/10", "160x120", "1/1", "h264", "#extradata 0,        0, " + QByteArray(64, 'a')) + one
                                       << "copied_packet_extradata_header";
    QTest::newRow("extradata 1 MiB + 1")
        << headerFfmpegCopiedPacketAudit("1/10", "160x120", "1/1", "h264", "#extradata 0, 1048577, " + QByteArray(64, 'a')) + one
        << "copied_packet_extradata_bound";
    QTest::newRow("another producer") << QByteArray(headerFfmpegCopiedPacketAudit() + one).replace(DecoderPins::framehashSoftwareLine, "#software: Lavf57.61.100")
                                      << "copied_packet_software_header";
    QTest::newRow("version 1") << QByteArray(headerFfmpegCopiedPacketAudit() + one).replace("#version: 2", "#version: 1")
                               << "copied_packet_header_order_or_value";
    QTest::newRow("audio stream") << QByteArray(headerFfmpegCopiedPacketAudit() + one).replace("media_type 0: video", "media_type 0: audio")
                                  << "copied_packet_stream_policy";
    QTest::newRow("no tb prefix") << QByteArray(headerFfmpegCopiedPacketAudit() + one).replace("#tb 0: ", "#tb 0:") << "copied_packet_time_base_header";
    QTest::newRow("columns one space short") << QByteArray(headerFfmpegCopiedPacketAudit() + one).replace("dts,        pts", "dts,       pts")
                                             << "copied_packet_columns_header";
    // The tab is caught as a control character, so the characters of a line must be checked before
    // its row grammar.
    QTest::newRow("tab in a row") << headerFfmpegCopiedPacketAudit() + QByteArray(one).replace(", ", ",\t") << "copied_packet_non_ascii_or_control";
    // Drops only the final line feed. The row is otherwise complete, yet a line without its end
    // counts as torn.
    QTest::newRow("last row torn") << headerFfmpegCopiedPacketAudit() + one.left(one.size() - 1) << "copied_packet_line_bound_or_torn";
    QTest::newRow("no rows") << headerFfmpegCopiedPacketAudit() << "copied_packet_no_packets";
    QTest::newRow("line above 16 KiB") << headerFfmpegCopiedPacketAudit() + "0, " + QByteArray(17000, ' ') + "0,0,1,1, " + QByteArray(64, 'e') + "\n"
                                       << "copied_packet_line_bound_or_torn";
    // The limit includes the line feed: 2 + 16307 + 9 + 64 + 1 = 16383 bytes pass. One more space
    // makes 16384, which is refused in the next case.
    QTest::newRow("line of 16383 bytes") << headerFfmpegCopiedPacketAudit() + "0," + QByteArray(16307, ' ') + "0,0,1,1, " + QByteArray(64, 'e') + "\n"
                                         << QString();
    QTest::newRow("line of 16384 bytes") << headerFfmpegCopiedPacketAudit() + "0," + QByteArray(16308, ' ') + "0,0,1,1, " + QByteArray(64, 'e') + "\n"
                                         << "copied_packet_line_bound_or_torn";
    // Good rows before the long line do not rescue the report: a fault at any later line still
    // throws, and no partial result is returned.
    QTest::newRow("long line after rows") << headerFfmpegCopiedPacketAudit() + one + one + "0," + QByteArray(70000, ' ') + "\n"
                                          << "copied_packet_line_bound_or_torn";
    QTest::newRow("space before the stream") << headerFfmpegCopiedPacketAudit() + " " + one << "copied_packet_row_grammar";
    QTest::newRow("no space before digest") << headerFfmpegCopiedPacketAudit() + "0,0,0,1,120," + QByteArray(64, 'e') + "\n"
                                            << "copied_packet_row_grammar";
    QTest::newRow("digest one short") << headerFfmpegCopiedPacketAudit() + "0,0,0,1,120, " + QByteArray(63, 'e') + "\n" << "copied_packet_row_grammar";
    QTest::newRow("digest one long") << headerFfmpegCopiedPacketAudit() + "0,0,0,1,120, " + QByteArray(65, 'e') + "\n" << "copied_packet_row_grammar";
    QTest::newRow("negative duration") << headerFfmpegCopiedPacketAudit() + "0,0,0,-1,120, " + QByteArray(64, 'e') + "\n" << "copied_packet_row_grammar";
    QTest::newRow("lone minus") << headerFfmpegCopiedPacketAudit() + "0,-,0,1,120, " + QByteArray(64, 'e') + "\n" << "copied_packet_row_grammar";
    QTest::newRow("pts beyond 64 bits") << headerFfmpegCopiedPacketAudit() + "0,0,-9223372036854775809,1,10, " + QByteArray(64, 'e') + "\n"
                                        << "copied_packet_integer_range";
    // The dts has twenty digits and would overflow, but the digest is one character short. The
    // grammar code must win, so the form of the whole row has to be settled before a range error
    // is reported.
    QTest::newRow("overflow before a grammar fault") << headerFfmpegCopiedPacketAudit() + "0,99999999999999999999,0,1,10, " + QByteArray(63, 'e') + "\n"
                                                     << "copied_packet_row_grammar";
}

void tst_FfmpegCopiedPacketAudit::grammar()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, code);
    QCOMPARE(codeOfFfmpegCopiedPacketAudit([&]() { auditBytesFfmpegCopiedPacketAudit(text); }), code);
    // For accepted CRLF text the size and digest must be those of the bytes as supplied, carriage
    // returns included, so line ends may not be normalised before hashing.
    if (code.isEmpty() && text.contains('\r')) {
        const QJsonObject r = auditBytesFfmpegCopiedPacketAudit(text).report;
        QCOMPARE(r.value("input_bytes").toInt(), text.size());
        QCOMPARE(r.value("input_sha256").toString(), QString(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    }
}

// Every single-character change of a few rows is judged as the row pattern of the report's
// grammar judges it.
void tst_FfmpegCopiedPacketAudit::rowGrammarAgreesWithPattern()
{
    // anchoredPattern ties the expression to the whole line, so trailing characters make it fail.
    // Each signed number is 0 or has no leading zero, which also rules out -0; duration has no
    // sign, and size cannot be 0.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "0, *(?:0|-[1-9][0-9]*|[1-9][0-9]*), *(?:0|-[1-9][0-9]*|[1-9][0-9]*), *(?:0|[1-9][0-9]*), *[1-9][0-9]*, [0-9a-f]{64}")));
    // Mixes characters the grammar uses with g and x, which it allows nowhere, so that both
    // harmless and harmful changes arise.
    const QByteArray alphabet = "01239-, afgx";
    const QList<QByteArray> seeds{"0,         -2,          0,     1024,      120, " + QByteArray(64, 'e'),
                                  "0,0,-10,0,1, " + QByteArray(32, '0') + QByteArray(32, 'f'),
                                  "0, 90,   7,  20,  3000, " + QByteArray(64, '9')};
    // The set removes repeats: deleting any one space from a run of nine gives the same row, which
    // then needs only one audit.
    QSet<QByteArray> rows;
    for (const QByteArray &seed : seeds) {
        rows.insert(seed);
        // Runs one past the last character so that an insertion at the very end is covered;
        // removal and replacement need a character to be there, hence the two checks against
        // size().
        for (int at = 0; at <= seed.size(); ++at) {
            if (at < seed.size())
                rows.insert(QByteArray(seed).remove(at, 1));
            for (const char c : alphabet) {
                rows.insert(QByteArray(seed).insert(at, c));
                if (at < seed.size()) {
                    QByteArray changed = seed;
                    changed[at] = c;
                    rows.insert(changed);
                }
            }
        }
    }
    int accepted = 0;
    for (const QByteArray &line : qAsConst(rows)) {
        const bool matches = pattern.match(QString::fromLatin1(line)).hasMatch();
        accepted += matches;
        // A row that matches has no number of more than five digits, so no range or size code can
        // arise, and the grammar code is the only failure to expect.
        const QString code = codeOfFfmpegCopiedPacketAudit([&]() { auditBytesFfmpegCopiedPacketAudit(headerFfmpegCopiedPacketAudit() + row(0, 0) + line + "\n"); });
        if (code != (matches ? QString() : QStringLiteral("copied_packet_row_grammar")))
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(line), code)));
    }
    // Guards against a hollow pass: if the seeds or the alphabet gave almost only good or only bad
    // rows, agreement would prove little.
    QVERIFY(accepted > 100);
    QVERIFY(rows.size() - accepted > 100);
}

void tst_FfmpegCopiedPacketAudit::rowCountBound()
{
    QByteArray text = headerFfmpegCopiedPacketAudit();
    const QByteArray line = "0,0,0,1,1, " + QByteArray(64, 'f') + "\n";
    // Reserves room for the 500001st row as well, which is appended after the first audit.
    text.reserve(text.size() + 500001 * line.size());
    for (int i = 0; i < 500000; ++i)
        text += line;
    const CopiedPacketAuditResult most = auditBytesFfmpegCopiedPacketAudit(text);
    // Exactly 500000 rows are allowed, at 32 bytes a record, which makes 16000000. Ordinals start
    // at 0, so the last is 499999. The rows are all alike, so repeated timestamps are no error.
    QCOMPARE(int(most.packets.size()), 500000);
    QCOMPARE(most.report.value("record_storage_bytes").toInt(), 16000000);
    QCOMPARE(most.packets.back().ordinal, quint32(499999));
    text += line;
    QCOMPARE(codeOfFfmpegCopiedPacketAudit([&]() { auditBytesFfmpegCopiedPacketAudit(text); }), QString("copied_packet_count_bound"));
}

void tst_FfmpegCopiedPacketAudit::changesBetweenReadings_data()
{
    QTest::addColumn<bool>("grow");
    QTest::addColumn<QString>("code");
    // The two codes keep the causes apart: a different length is reported as such, and equal
    // length with different bytes as a change between the passes.
    QTest::newRow("size changed") << true << "copied_packet_seek_or_size_changed";
    QTest::newRow("bytes changed, size kept") << false << "copied_packet_input_changed_between_passes";
}

void tst_FfmpegCopiedPacketAudit::changesBetweenReadings()
{
    QFETCH(bool, grow);
    QFETCH(QString, code);
    // The buffer edits this array during the audit, so it is a local of the test and is not shared
    // with another data row.
    QByteArray text = headerFfmpegCopiedPacketAudit() + row(0, 0) + row(1024, 1024);
    ChangingBufferFfmpegCopiedPacketAudit buffer(&text, grow);
    buffer.open(QIODevice::ReadOnly);
    QCOMPARE(codeOfFfmpegCopiedPacketAudit([&]() { FfmpegCopiedPacketAudit::audit(buffer, {}); }), code);
}

void tst_FfmpegCopiedPacketAudit::devicePolicy()
{
    QByteArray text = headerFfmpegCopiedPacketAudit() + row(0, 0);
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    // The audit does not rewind a device for its caller: one that is open but not at position 0 is
    // refused, with the same code as one that was not opened.
    buffer.seek(5);
    QCOMPARE(codeOfFfmpegCopiedPacketAudit([&]() { FfmpegCopiedPacketAudit::audit(buffer, {}); }), QString("copied_packet_input_policy"));
    QBuffer closed(&text);
    QCOMPARE(codeOfFfmpegCopiedPacketAudit([&]() { FfmpegCopiedPacketAudit::audit(closed, {}); }), QString("copied_packet_input_policy"));
    QByteArray nothing;
    QBuffer empty(&nothing);
    empty.open(QIODevice::ReadOnly);
    // An open, empty device satisfies the policy and fails on its size instead, before a missing
    // header line could be reported.
    QCOMPARE(codeOfFfmpegCopiedPacketAudit([&]() { FfmpegCopiedPacketAudit::audit(empty, {}); }), QString("copied_packet_input_bound"));
}

void tst_FfmpegCopiedPacketAudit::statistics()
{
    // The dts run 0, 2, 1: one step back and no equal neighbours, with last 1 and maximum 2. The
    // pts run 5, 3, 3: one step back, one equal pair, minimum 3. The durations 0, 7, 4 give one
    // zero and a maximum of 7. First, last and extreme values differ, so mixing them up shows.
    const QJsonObject r = auditBytesFfmpegCopiedPacketAudit(headerFfmpegCopiedPacketAudit() + row(0, 5, 0) + row(2, 3, 7) + row(1, 3, 4)).report;
    QCOMPARE(r.value("packet_order_dts_regressions").toInt(), 1);
    QCOMPARE(r.value("packet_order_pts_regressions").toInt(), 1);
    QCOMPARE(r.value("packet_order_adjacent_pts_duplicates").toInt(), 1);
    QCOMPARE(r.value("packet_order_adjacent_dts_duplicates").toInt(), 0);
    QCOMPARE(r.value("output_packet_zero_durations").toInt(), 1);
    QCOMPARE(r.value("first_output_packet_dts").toString(), QString("0"));
    QCOMPARE(r.value("last_output_packet_dts").toString(), QString("1"));
    QCOMPARE(r.value("maximum_output_packet_dts").toString(), QString("2"));
    QCOMPARE(r.value("minimum_output_packet_pts").toString(), QString("3"));
    QCOMPARE(r.value("maximum_output_packet_duration").toString(), QString("7"));
    QCOMPARE(r.value("output_muxer_time_base").toObject().value("denominator").toString(), QString("10240"));
    QCOMPARE(r.value("two_pass_original_bytes_equal"), QJsonValue(true));
}

void tst_FfmpegCopiedPacketAudit::cancelAndForeignFailures()
{
    const QByteArray text = headerFfmpegCopiedPacketAudit() + row(0, 0) + row(1, 1);
    // An exception from the caller's callback must come out as an AuditError with its own code;
    // the text "mine" is not passed on.
    QCOMPARE(codeOfFfmpegCopiedPacketAudit([&]() { auditBytesFfmpegCopiedPacketAudit(text, []() -> bool { throw std::runtime_error("mine"); }); }),
             QString("copied_packet_cancel_callback_failed"));
    int calls = 0;
    // The callback first returns true on its 21st call. The report has 13 lines, so the audit must
    // ask more often than once a line in one pass, or it would finish and give an empty code.
    QCOMPARE(codeOfFfmpegCopiedPacketAudit([&]() { auditBytesFfmpegCopiedPacketAudit(text, [&]() { return ++calls > 20; }); }), QString("copied_packet_cancelled"));
    QByteArray bytes = text;
    ThrowingBuffer throwing(&bytes);
    throwing.open(QIODevice::ReadOnly);
    // The prefix shows that a failure of the device ends in a runtime_error that is not an
    // AuditError.
    QCOMPARE(codeOfFfmpegCopiedPacketAudit([&]() { FfmpegCopiedPacketAudit::audit(throwing, {}); }), QString("plain:copied_packet_reader_failure"));
}

void tst_FfmpegCopiedPacketAudit::decimalsUnderFrenchLocale()
{
    // With a null locale setlocale only asks for the current name. The text is copied into a
    // QByteArray, since a later setlocale call may overwrite the returned string.
    const QByteArray saved = std::setlocale(LC_ALL, nullptr);
    QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "the fr_FR.UTF-8 locale must exist");
    QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QString(","));
    const QLocale savedDefault;
    QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
    // Proves the premise: a plain QLocale conversion now puts separators into 1234567, so the
    // digits expected below show that the audit does not format through the default locale.
    QVERIFY(QLocale().toString(1234567) != QLatin1String("1234567"));
    const QJsonObject r = auditBytesFfmpegCopiedPacketAudit(headerFfmpegCopiedPacketAudit() + row(-1234567, 1234567, 1024, 1234567)).report;
    // Both locales are put back before the comparisons below, since a failed QCOMPARE leaves the
    // method at once.
    QLocale::setDefault(savedDefault);
    std::setlocale(LC_ALL, saved.constData());
    QCOMPARE(r.value("first_output_packet_dts").toString(), QString("-1234567"));
    QCOMPARE(r.value("maximum_output_packet_pts").toString(), QString("1234567"));
    QCOMPARE(r.value("output_packet_total_bytes").toString(), QString("1234567"));
}

// Supplies a main without a GUI application. The include after it brings in the meta-object code,
// which a Q_OBJECT class defined in a .cpp needs in order to link.
QTEST_GUILESS_MAIN(tst_FfmpegCopiedPacketAudit)
#include "tst_FfmpegCopiedPacketAudit.moc"
