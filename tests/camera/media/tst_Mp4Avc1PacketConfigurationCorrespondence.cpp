/*
 * Exercises Mp4Avc1PacketConfigurationCorrespondence::verify, which checks an MP4 against a
 * stream-copy report and either returns one combined result or throws an error whose text is a
 * short code. Accepted input comes from real ffmpeg runs and from movies built in memory. Refusals
 * are provoked by QBuffer subclasses that misbehave at a chosen read or rewind, by cancel
 * callbacks and by a hook on the report snapshots. The tests lean on the order inside verify: the
 * stream-copy check runs first, the avcC check second. The hook stays set across calls, so
 * cleanup() clears it after every test.
 */
#include "MediaTools.h"
#include "Mp4Bytes.h"

#include "camera/media/EncodedCameraPacketTimingReadback.h"
#include "camera/media/Mp4Avc1PacketConfigurationCorrespondence.h"
#include "camera/media/Mp4AvccExtradataCorrespondence.h"
#include "platform/DecoderPins.h"

#include <QBuffer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Mp4Bytes;

class tst_Mp4Avc1PacketConfigurationCorrespondence : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithTools();
    void noComposite_data();
    void noComposite();
    void reportReadOnce();
    void devicePolicy();
    void mp4ChangedBetweenVerifications();
    void refusals_data();
    void refusals();
    void cleanup();

private:
    // One directory serves all tests of the run and is deleted with the object, so files written
    // here need distinct names: b.mp4 for one test, the row's tag for the others.
    QTemporaryDir m_dir;
};

namespace {

const QByteArray softwareMp4Avc1PacketConfigurationCorrespondence = QByteArray(DecoderPins::framehashSoftwareLine);

// Turns a refusal into its code so that one QCOMPARE covers both outcomes. An empty string means
// the work returned normally, which is why an unexpected acceptance shows up as a mismatch against
// the code.
QString codeOfMp4Avc1PacketConfigurationCorrespondence(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &error) {
        return QString::fromLatin1(error.what());
    }
    return QString();
}

// Takes both arrays by value because QBuffer wants a pointer to a non-const array, and so that
// each call starts from its own copies with both devices at position 0.
Mp4StreamCopyResult verifyBytesMp4Avc1PacketConfigurationCorrespondence(QByteArray mp4, QByteArray report)
{
    QBuffer video(&mp4), text(&report);
    video.open(QIODevice::ReadOnly);
    text.open(QIODevice::ReadOnly);
    return Mp4Avc1PacketConfigurationCorrespondence::verify(video, text, {});
}

// Fails every read once the whole content has been read once.
class OnceBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    int lateReads = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_done) {
            ++lateReads;
            return -1;
        }
        const qint64 n = QBuffer::readData(data, maxSize);
        // Inside readData pos() still stands at the start of this read, so pos() + n is its end.
        // With 100 bytes read as 64 and 36, 0 + 64 falls short and 64 + 36 sets the flag. The flag
        // survives a rewind, so a second pass counts as late.
        m_done = pos() + n >= size();
        return n;
    }

private:
    bool m_done = false;
};

// Grows by one byte at its fifth rewind: after the stream-copy verification, before the avcC one.
class GrowingBuffer : public QBuffer
{
public:
    explicit GrowingBuffer(QByteArray *bytes) : QBuffer(bytes), m_bytes(bytes) {}
    bool seek(qint64 position) override
    {
        // The counter moves only on seeks to 0 and equals 5 just once, so a single byte is added.
        // The number is tied to how often the verification rewinds the MP4: if that changes, the
        // growth lands in another phase and the five must follow.
        if (position == 0 && ++m_rewinds == 5)
            m_bytes->append('x');
        return QBuffer::seek(position);
    }

private:
    QByteArray *m_bytes;
    int m_rewinds = 0;
};

// Says it holds more bytes than it gives: its reads end short of its size.
class ShortBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    // Only the announced size is raised; the reads still stop at the real end. A 300-byte report
    // claims 400, and the last 100 never arrive.
    qint64 size() const override { return QBuffer::size() + 100; }
};

// Another writer appends to it while its last piece is read.
class AppendedBuffer : public QBuffer
{
public:
    explicit AppendedBuffer(QByteArray *bytes) : QBuffer(bytes), m_bytes(bytes) {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QBuffer::readData(data, maxSize);
        // The piece is copied out before the append, so the caller gets the old bytes complete and
        // can notice the change only by looking at the device again. The flag limits this to one
        // append, as the report would otherwise grow at each later read of its end.
        if (n > 0 && pos() + n >= m_bytes->size() && !m_appended) {
            m_appended = true;
            m_bytes->append("#appended\n");
        }
        return n;
    }

private:
    QByteArray *m_bytes;
    bool m_appended = false;
};

} // namespace

// Qt Test runs this after every test function and every data row, even when a failed QCOMPARE has
// returned early. Without it a hook set by one row of refusals() would disturb the rows after it.
void tst_Mp4Avc1PacketConfigurationCorrespondence::cleanup()
{
    Mp4Avc1PacketConfigurationCorrespondence::setSnapshotDeviceHookForTesting({});
}

void tst_Mp4Avc1PacketConfigurationCorrespondence::agreesWithTools()
{
    const QString path = m_dir.filePath("b.mp4");
    MediaTools::make(path, MediaTools::testSource(9) + MediaTools::baseline());
    // The arguments come from the production code, so the test feeds verify the kind of report
    // that code asks ffmpeg for, made from the same file.
    const QByteArray report =
        MediaTools::run(DecoderPins::ffmpegPath, EncodedCameraPacketTimingReadback::streamCopyPacketArguments(path));
    const Mp4StreamCopyResult result = verifyBytesMp4Avc1PacketConfigurationCorrespondence(MediaTools::readAll(path), report);
    QCOMPARE(result.report.value("contract").toString(),
             QString("supplied-mp4-avc1-packet-and-configuration-correspondence-1"));
    // Pins the number of top-level report fields at 35. Adding or removing a field has to be
    // matched here.
    QCOMPARE(result.report.size(), 10 + 25);
    QCOMPARE(result.report.value("compressed_byte_correspondence").toObject().value("sample_count").toInt(), 9);
    QCOMPARE(result.report.value("configuration_byte_correspondence").toObject().value("contract").toString(),
             QString("supplied-mp4-avcc-extradata-correspondence-1"));
    // sha256sum prints the digest before the file name; 32 bytes in hex are the first 64
    // characters.
    QCOMPARE(result.sourceSha256.toLatin1(), MediaTools::run("sha256sum", {path}).left(64));
    QCOMPARE(result.reportSha256, QString(QCryptographicHash::hash(report, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(int(result.samples.size()), 9);
    QCOMPARE(int(result.packets.size()), 9);
}

void tst_Mp4Avc1PacketConfigurationCorrespondence::noComposite_data()
{
    QTest::addColumn<QStringList>("encoder");
    QTest::addColumn<QString>("code");
    // Neither file can get a combined result, for different reasons: the first has no H.264
    // configuration at all, the second has one of an unsupported profile. The -use_editlist 0
    // option keeps the muxer from writing an edit list, which is a separate ground for refusal.
    QTest::newRow("mpeg4") << QStringList{"-c:v", "mpeg4", "-use_editlist", "0"} << "mp4_avcc_codec_unsupported";
    QTest::newRow("High with B-frames") << QStringList{"-c:v", "libx264", "-profile:v", "high", "-bf", "2", "-pix_fmt",
                                                       "yuv420p", "-use_editlist", "0"}
                                        << "mp4_avcc_profile_unsupported";
}

// Both pass the stream-copy verification first; the avcC verification refuses them.
void tst_Mp4Avc1PacketConfigurationCorrespondence::noComposite()
{
    QFETCH(QStringList, encoder);
    QFETCH(QString, code);
    // The tag gives each row its own file, with spaces replaced: "High with B-frames" becomes
    // High_with_B-frames.mp4.
    const QString path = m_dir.filePath(QString("%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
    MediaTools::make(path, MediaTools::testSource(8) + encoder);
    const QByteArray report =
        MediaTools::run(DecoderPins::ffmpegPath, EncodedCameraPacketTimingReadback::streamCopyPacketArguments(path));
    QByteArray mp4 = MediaTools::readAll(path), text = report;
    QBuffer video(&mp4), copy(&text);
    video.open(QIODevice::ReadOnly);
    copy.open(QIODevice::ReadOnly);
    // Proves that the stream-copy check alone accepts this pair with 8 samples, so the code
    // compared next can only stem from the configuration check.
    QCOMPARE(Mp4StreamCopyByteCorrespondence::verify(video, copy, {}).report.value("sample_count").toInt(), 8);
    QCOMPARE(codeOfMp4Avc1PacketConfigurationCorrespondence([&]() { verifyBytesMp4Avc1PacketConfigurationCorrespondence(mp4, report); }), code);
}

void tst_Mp4Avc1PacketConfigurationCorrespondence::reportReadOnce()
{
    Movie m;
    QByteArray file = build(m);
    QByteArray report = copyReport(samplesOf(m), softwareMp4Avc1PacketConfigurationCorrespondence);
    QBuffer video(&file);
    OnceBuffer text(&report);
    video.open(QIODevice::ReadOnly);
    text.open(QIODevice::ReadOnly);
    const Mp4StreamCopyResult result = Mp4Avc1PacketConfigurationCorrespondence::verify(video, text, {});
    // Zero late reads mean that the second check worked on bytes kept from the first pass and did
    // not go back to the device. Reading the report twice would let the two checks see different
    // contents.
    QCOMPARE(text.lateReads, 0);
    QCOMPARE(result.report.value("ordered_compressed_bytes_equal"), QJsonValue(true));
    // A report with another extradata fails in the second verification only.
    QCOMPARE(codeOfMp4Avc1PacketConfigurationCorrespondence([&]() { verifyBytesMp4Avc1PacketConfigurationCorrespondence(file, copyReport(samplesOf(m), softwareMp4Avc1PacketConfigurationCorrespondence, "h264", avcRecord(66, 1))); }),
             QString("mp4_avcc_extradata_hash_mismatch"));
}

void tst_Mp4Avc1PacketConfigurationCorrespondence::devicePolicy()
{
    Movie m;
    QByteArray file = build(m);
    QByteArray report = copyReport(samplesOf(m), softwareMp4Avc1PacketConfigurationCorrespondence);
    QBuffer video(&file), text(&report);
    video.open(QIODevice::ReadOnly);
    text.open(QIODevice::ReadOnly);
    // A report that does not start at position 0 is refused, and so is one device passed as both
    // inputs, since the two readings would move the same position.
    text.seek(1);
    QCOMPARE(codeOfMp4Avc1PacketConfigurationCorrespondence([&]() { Mp4Avc1PacketConfigurationCorrespondence::verify(video, text, {}); }),
             QString("mp4_avc_composite_input_policy"));
    QCOMPARE(codeOfMp4Avc1PacketConfigurationCorrespondence([&]() { Mp4Avc1PacketConfigurationCorrespondence::verify(video, video, {}); }),
             QString("mp4_avc_composite_input_policy"));
    // Back to the start, so that the position rule cannot be what stops the next call and the
    // cancel answer is what gets tested.
    text.seek(0);
    QCOMPARE(codeOfMp4Avc1PacketConfigurationCorrespondence([&]() { Mp4Avc1PacketConfigurationCorrespondence::verify(video, text, []() { return true; }); }),
             QString("mp4_avc_composite_cancelled"));
}

void tst_Mp4Avc1PacketConfigurationCorrespondence::mp4ChangedBetweenVerifications()
{
    Movie m;
    QByteArray file = build(m);
    QByteArray report = copyReport(samplesOf(m), softwareMp4Avc1PacketConfigurationCorrespondence);
    GrowingBuffer video(&file);
    QBuffer text(&report);
    video.open(QIODevice::ReadOnly);
    text.open(QIODevice::ReadOnly);
    const QString code = codeOfMp4Avc1PacketConfigurationCorrespondence([&]() { Mp4Avc1PacketConfigurationCorrespondence::verify(video, text, {}); });
    // Several codes are accepted because the added byte may be noticed by different checks,
    // whichever comes first. As one stray byte after the last box it can already fail the
    // top-level walk. An empty code, meaning acceptance, still fails the test.
    QVERIFY2(code == "mp4_avc_composite_source_changed" || code == "mp4_avc_composite_source_mismatch"
                 || code.startsWith("mp4_avcc_") || code == "mp4_table_top_atom_bound",
             qPrintable(code));
}

void tst_Mp4Avc1PacketConfigurationCorrespondence::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    // The last character of the kind is a number that refusals() parses: the call at which the
    // callback throws, or the verification whose snapshot device the hook alters.
    QTest::newRow("cancel callback throws at once") << "throw1" << "mp4_avc_composite_cancel_callback_failed";
    QTest::newRow("cancel callback throws after the snapshot") << "throw3" << "mp4_avc_composite_cancel_callback_failed";
    QTest::newRow("empty report") << "emptyReport" << "mp4_avc_composite_input_bound";
    QTest::newRow("empty MP4") << "emptyMp4" << "mp4_avc_composite_input_bound";
    QTest::newRow("report reads end before its size") << "short" << "mp4_avc_composite_report_read";
    QTest::newRow("report appended to while read") << "appended" << "mp4_avc_composite_report_changed";
    // No real snapshot fails to open or differs from itself: these rows go through the seam.
    QTest::newRow("first snapshot device not open") << "close1" << "mp4_avc_composite_snapshot_open";
    QTest::newRow("second snapshot device not open") << "close2" << "mp4_avc_composite_snapshot_open";
    QTest::newRow("second verification reads other report bytes") << "other2" << "mp4_avc_composite_report_mismatch";
}

void tst_Mp4Avc1PacketConfigurationCorrespondence::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    Movie m;
    QByteArray file = build(m);
    QByteArray report = copyReport(samplesOf(m), softwareMp4Avc1PacketConfigurationCorrespondence);
    // The same movie's report with other sample bytes: the configuration verification alone accepts it.
    std::vector<QByteArray> otherSamples = samplesOf(m);
    // XOR with a non-zero value always changes the byte but keeps the sample's size, so this
    // report differs in sample content while its extradata still matches the movie.
    otherSamples.front()[0] = char(otherSamples.front()[0] ^ 0x5A);
    const QByteArray otherReport = copyReport(otherSamples, softwareMp4Avc1PacketConfigurationCorrespondence);
    if (kind == "emptyReport")
        report.clear();
    if (kind == "emptyMp4")
        file.clear();
    int calls = 0;
    std::function<bool()> cancel;
    if (kind.startsWith("throw")) {
        const int at = kind.right(1).toInt();
        // For "throw3" the first two calls return false and the third throws, which places the
        // failure after the snapshot has been taken.
        cancel = [&calls, at]() -> bool {
            if (++calls == at)
                throw std::runtime_error("callback");
            return false;
        };
    }
    if (kind == "close1" || kind == "close2" || kind == "other2") {
        const int which = kind.right(1).toInt();
        const bool other = kind.startsWith("other");
        // Captures by value because the hook stays installed after this function's locals are
        // gone, until cleanup() runs.
        Mp4Avc1PacketConfigurationCorrespondence::setSnapshotDeviceHookForTesting([=](int verification, QBuffer &device) {
            if (verification != which)
                return;
            // setData() is ignored on an open QBuffer, so the device is closed first. The "close"
            // rows stop here and leave it closed; "other2" fills in the other report and opens it
            // again.
            device.close();
            if (other) {
                device.setData(otherReport);
                device.open(QIODevice::ReadOnly);
            }
        });
    }
    const QByteArray reportBefore = report;
    QBuffer video(&file);
    video.open(QIODevice::ReadOnly);
    std::unique_ptr<QBuffer> text;
    if (kind == "short")
        text = std::make_unique<ShortBuffer>(&report);
    else if (kind == "appended")
        text = std::make_unique<AppendedBuffer>(&report);
    else
        text = std::make_unique<QBuffer>(&report);
    text->open(QIODevice::ReadOnly);
    QCOMPARE(codeOfMp4Avc1PacketConfigurationCorrespondence(
                 [&]() { Mp4Avc1PacketConfigurationCorrespondence::verify(video, *text, cancel); }),
             code);
    if (kind == "other2") {
        // The report itself passes both verifications; the other bytes pass the configuration's alone.
        Mp4Avc1PacketConfigurationCorrespondence::setSnapshotDeviceHookForTesting({});
        QBuffer again(&report);
        again.open(QIODevice::ReadOnly);
        // The refused run has moved the MP4 device, and verify insists on inputs that stand at
        // position 0. The same holds before the last check below.
        video.seek(0);
        QCOMPARE(Mp4Avc1PacketConfigurationCorrespondence::verify(video, again, {}).reportSha256,
                 QString(QCryptographicHash::hash(reportBefore, QCryptographicHash::Sha256).toHex()));
        QByteArray otherCopy = otherReport;
        QBuffer otherText(&otherCopy);
        otherText.open(QIODevice::ReadOnly);
        video.seek(0);
        // A refusal would throw, so a filled digest shows that the configuration check accepts the
        // other bytes. Hence the mismatch code above comes from comparing the two report digests
        // and not from that check.
        QVERIFY(!Mp4AvccExtradataCorrespondence::verify(video, otherText, {}).reportSha256.isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_Mp4Avc1PacketConfigurationCorrespondence)
#include "tst_Mp4Avc1PacketConfigurationCorrespondence.moc"
