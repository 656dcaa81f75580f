/*
 * Tests FfmpegFramehashAudit::audit, which checks a framehash report of raw video under a named
 * pixel format and returns a JSON statement or throws an error whose text is a code. One report
 * comes from a real ffmpeg run; the others are built from a header and packet rows, with one thing
 * altered in each failing case. A helper opens the bytes as a device, runs the audit and gives
 * back the code, or an empty string on success. The remaining tests cover the row limit, the state
 * of the device and cancelling.
 */
#include "camera/media/FfmpegFramehashAudit.h"
#include "platform/DecoderPins.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_FfmpegFramehashAudit : public QObject
{
    Q_OBJECT

private slots:
    void realReport();
    void reports_data();
    void reports();
    void packetBound();
    void deviceRules();
    void cancellation();
};

namespace {

// Kept as a constant because the spacing counts: the case "columns differ" removes one space and
// must be refused.
const QByteArray columns = "#stream#, dts,        pts, duration,     size, hash\n";

// Gives ten lines, the column line included; realReport subtracts the same number from its line
// count. Unlike a report of copied packets it has no extradata line, and the codec is always
// rawvideo.
QByteArray headerFfmpegFramehashAudit(const QByteArray &software = QByteArray(DecoderPins::framehashSoftwareLine),
                  const QByteArray &tb = "1/10", const QByteArray &dims = "160x120", const QByteArray &sar = "1/1")
{
    return "#format: frame checksums\n#version: 2\n#hash: SHA256\n" + software + "\n#tb 0: " + tb
           + "\n#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: " + dims + "\n#sar 0: " + sar + "\n"
           + columns;
}

// The default size belongs to the header's default dimensions: 160 * 120 * 3 / 2 = 28800 bytes, as
// yuv420p has a full luma plane and two chroma planes of a quarter each. Other dimensions need
// their own size.
QByteArray packet(qint64 dts, qint64 pts, qint64 size = 28800, const QByteArray &duration = "1")
{
    return "0, " + QByteArray::number(dts).rightJustified(10, ' ') + ", " + QByteArray::number(pts).rightJustified(10, ' ')
           + ", " + duration.rightJustified(8, ' ') + ", " + QByteArray::number(size).rightJustified(8, ' ') + ", "
           + QByteArray(64, 'a') + "\n";
}

// The statement is written only on success, so after a failure the caller's object keeps its old
// content. Only std::exception is caught; something else thrown by a callback must be translated
// by the audit or it escapes from here.
QString codeOfFfmpegFramehashAudit(const QByteArray &report, QJsonObject *statement = nullptr,
               const std::function<bool()> &cancel = std::function<bool()>(), const QString &policy = "yuv420p")
{
    QByteArray bytes = report;
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    try {
        const QJsonObject result = FfmpegFramehashAudit::audit(device, policy, cancel);
        if (statement)
            *statement = result;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace

void tst_FfmpegFramehashAudit::realReport()
{
    QTemporaryDir dir;
    QProcess ffmpeg;
    ffmpeg.start(DecoderPins::ffmpegPath, {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "testsrc=size=160x120:rate=10", "-frames:v", "7", "-pix_fmt", "yuv420p",
                                           "-f", "framehash", "-hash", "sha256", "pipe:1"});
    // -1 waits without a time limit, so the output is complete before it is read.
    QVERIFY(ffmpeg.waitForFinished(-1));
    QCOMPARE(ffmpeg.exitCode(), 0);
    const QByteArray report = ffmpeg.readAllStandardOutput();
    QJsonObject statement;
    QCOMPARE(codeOfFfmpegFramehashAudit(report, &statement), QString());
    // Pins the number of fields, so a field added to or dropped from the statement fails here.
    QCOMPARE(statement.size(), 41);
    QCOMPARE(statement.value("output_packet_count").toInt(), 7);
    // Each row ends in a line feed, and the first ten belong to the header, so the remainder is
    // the number of packets.
    QCOMPARE(statement.value("output_packet_count").toInt(), report.count('\n') - 10);
    QCOMPARE(statement.value("input_sha256").toString(),
             QString(QCryptographicHash::hash(report, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(statement.value("output_packet_bytes").toInt(), 160 * 120 * 3 / 2);
    // The header states no packet count, so a report cut off after a whole line looks just like a
    // complete one. Even this good report is therefore marked as a possible prefix and does not
    // accept the media.
    QCOMPARE(statement.value("report_may_be_prefix"), QJsonValue(true));
    QCOMPARE(statement.value("media_accepted"), QJsonValue(false));
}

void tst_FfmpegFramehashAudit::reports_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("code");
    // Its size of 28800 fits only 160x120. The cases with refused dimensions can still use it,
    // since the header is judged before the first row.
    const QByteArray one = packet(0, 0);
    QTest::newRow("accepted") << headerFfmpegFramehashAudit() + one << QString();
    QTest::newRow("crlf") << QByteArray(headerFfmpegFramehashAudit() + one).replace("\n", "\r\n") << QString();
    QTest::newRow("another Lavf") << headerFfmpegFramehashAudit("#software: Lavf57.61.100") + one << "framehash_header_order_or_value";
    QTest::newRow("tab") << headerFfmpegFramehashAudit() + QByteArray(one).replace(", ", ",\t") << "framehash_non_ascii_or_control";
    QTest::newRow("tb 1/90000") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/90000") + one << QString();
    // 2/90000 is not in lowest terms, and 0/1 is zero; the time base allows neither.
    QTest::newRow("tb 2/90000") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "2/90000") + one << "framehash_rational_range";
    QTest::newRow("tb 0/1") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "0/1") + one << "framehash_rational_range";
    // An empty denominator counts as a badly written integer, while a second slash breaks the form
    // of the fraction itself.
    QTest::newRow("tb 1/") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/") + one << "framehash_integer_grammar";
    QTest::newRow("tb 1/2/3") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/2/3") + one << "framehash_rational_grammar";
    QTest::newRow("sar 0/1") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/10", "160x120", "0/1") + one << QString();
    QTest::newRow("sar 0/2") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/10", "160x120", "0/2") + one
                             << "framehash_rational_range";
    // The packet must match the larger frame, 4096 * 2160 * 3 / 2 = 13271040 bytes, or the case
    // would end in a size mismatch.
    QTest::newRow("4096x2160") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/10", "4096x2160")
                                      + packet(0, 0, 4096 * 2160 * 3 / 2)
                               << QString();
    QTest::newRow("4096x2162") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/10", "4096x2162") + one
                               << "framehash_dimensions_bound";
    QTest::newRow("4096x2304") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/10", "4096x2304") + one
                               << "framehash_dimensions_bound";
    // An odd width is refused even though it is small, since yuv420p halves both directions for
    // chroma.
    QTest::newRow("641x480") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/10", "641x480") + one
                             << "framehash_dimensions_bound";
    QTest::newRow("0640x480") << headerFfmpegFramehashAudit(DecoderPins::framehashSoftwareLine, "1/10", "0640x480") + one
                              << "framehash_dimensions_grammar";
    QTest::newRow("no packets") << headerFfmpegFramehashAudit() << "framehash_no_output_packets";
    QTest::newRow("torn last line") << headerFfmpegFramehashAudit() + one + one.chopped(1) << "framehash_line_bound_or_torn";
    // Takes away one space for the minus sign, so the columns keep their width and only the
    // spelling of zero is wrong. The replacement hits both dts and pts.
    QTest::newRow("minus zero") << headerFfmpegFramehashAudit() + QByteArray(one).replace("         0,", "        -0,")
                                << "framehash_integer_grammar";
    QTest::newRow("negative dts") << headerFfmpegFramehashAudit() + packet(-2, 0) << QString();
    QTest::newRow("wrong size") << headerFfmpegFramehashAudit() + packet(0, 0, 28801) << "framehash_packet_size_mismatch";
    // Replaces by position, so just the stream number at the start of the row changes.
    QTest::newRow("stream 1") << headerFfmpegFramehashAudit() + QByteArray(one).replace(0, 1, "1") << "framehash_packet_grammar";
    QTest::newRow("long line") << headerFfmpegFramehashAudit() + QByteArray(16385, 'x') + "\n" << "framehash_line_bound_or_torn";
    QTest::newRow("columns differ") << QByteArray(headerFfmpegFramehashAudit()).replace("duration,     size", "duration,    size") + one
                                    << "framehash_columns_header";
    QTest::newRow("audio stream") << QByteArray(headerFfmpegFramehashAudit()).replace("0: video", "0: audio") + one << "framehash_stream_policy";
    // Twenty digits are more than a signed 64-bit integer can hold, which has at most nineteen.
    QTest::newRow("huge number") << headerFfmpegFramehashAudit() + packet(0, 0).replace("         0,          0", "99999999999999999999, 0")
                                 << "framehash_integer_range";
}

void tst_FfmpegFramehashAudit::reports()
{
    QFETCH(QByteArray, report);
    QFETCH(QString, code);
    QCOMPARE(codeOfFfmpegFramehashAudit(report), code);
}

void tst_FfmpegFramehashAudit::packetBound()
{
    QJsonObject statement;
    // The dts run 0, 1, 1, 0: one equal pair and one step back, with first and last both 0. The
    // fourth row alone has duration 0. Neither repeats nor steps back make the report fail.
    QCOMPARE(codeOfFfmpegFramehashAudit(headerFfmpegFramehashAudit() + packet(0, 0) + packet(1, 1) + packet(1, 1) + packet(0, 0, 28800, "0"), &statement),
             QString());
    QCOMPARE(statement.value("output_packet_dts_duplicates").toInt(), 1);
    QCOMPARE(statement.value("output_packet_dts_regressions").toInt(), 1);
    QCOMPARE(statement.value("first_output_packet_dts").toString(), QString("0"));
    QCOMPARE(statement.value("last_output_packet_dts").toString(), QString("0"));
    QCOMPARE(statement.value("output_packet_zero_durations").toInt(), 1);

    QByteArray many = headerFfmpegFramehashAudit();
    const QByteArray line = packet(0, 0);
    many.reserve(many.size() + line.size() * 500001);
    for (int i = 0; i < 500000; ++i)
        many += line;
    // 500000 rows are the most allowed; the row appended afterwards must bring the bound code.
    QCOMPARE(codeOfFfmpegFramehashAudit(many, &statement), QString());
    QCOMPARE(statement.value("output_packet_count").toInt(), 500000);
    many += line;
    QCOMPARE(codeOfFfmpegFramehashAudit(many), QString("framehash_packet_bound"));
}

void tst_FfmpegFramehashAudit::deviceRules()
{
    // The report itself is good here, so the refusal comes from the pixel format argument alone.
    QCOMPARE(codeOfFfmpegFramehashAudit(headerFfmpegFramehashAudit() + packet(0, 0), nullptr, {}, "rgb24"), QString("framehash_explicit_pixel_policy_required"));
    QCOMPARE(codeOfFfmpegFramehashAudit(QByteArray()), QString("framehash_input_bound"));
    QByteArray bytes = headerFfmpegFramehashAudit() + packet(0, 0);
    QBuffer moved(&bytes);
    moved.open(QIODevice::ReadOnly);
    moved.seek(3);
    // Calls the audit directly because the helper opens its own device at position 0. Only the
    // type of the exception is checked, not its text.
    QVERIFY_EXCEPTION_THROWN(FfmpegFramehashAudit::audit(moved, "yuv420p", {}), std::exception);
}

void tst_FfmpegFramehashAudit::cancellation()
{
    const QByteArray report = headerFfmpegFramehashAudit() + packet(0, 0) + packet(1, 1);
    int calls = 0;
    // The callback returns true from its 13th call on. The report has twelve lines, so asking once
    // a line in a single pass would not reach it.
    QCOMPARE(codeOfFfmpegFramehashAudit(report, nullptr, [&]() { return ++calls > 12; }), QString("framehash_cancelled"));
    // Throws an int, which no handler for std::exception catches, so the audit must catch
    // everything around the callback to give this code.
    QCOMPARE(codeOfFfmpegFramehashAudit(report, nullptr, []() -> bool { throw 1; }), QString("framehash_cancel_callback_failed"));
}

QTEST_GUILESS_MAIN(tst_FfmpegFramehashAudit)
#include "tst_FfmpegFramehashAudit.moc"
