#include "MediaTools.h"
#include "Mp4Bytes.h"

#include "camera/media/EncodedCameraPacketTimingReadback.h"
#include "camera/media/Mp4Avc1PacketConfigurationCorrespondence.h"
#include "platform/DecoderPins.h"

#include <QBuffer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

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

private:
    QTemporaryDir m_dir;
};

namespace {

const QByteArray softwareMp4Avc1PacketConfigurationCorrespondence = QByteArray(DecoderPins::framehashSoftwareLine);

QString codeOfMp4Avc1PacketConfigurationCorrespondence(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &error) {
        return QString::fromLatin1(error.what());
    }
    return QString();
}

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
        if (position == 0 && ++m_rewinds == 5)
            m_bytes->append('x');
        return QBuffer::seek(position);
    }

private:
    QByteArray *m_bytes;
    int m_rewinds = 0;
};

} // namespace

void tst_Mp4Avc1PacketConfigurationCorrespondence::agreesWithTools()
{
    const QString path = m_dir.filePath("b.mp4");
    MediaTools::make(path, MediaTools::testSource(9) + MediaTools::baseline());
    const QByteArray report =
        MediaTools::run(DecoderPins::ffmpegPath, EncodedCameraPacketTimingReadback::streamCopyPacketArguments(path));
    const Mp4StreamCopyResult result = verifyBytesMp4Avc1PacketConfigurationCorrespondence(MediaTools::readAll(path), report);
    QCOMPARE(result.report.value("contract").toString(),
             QString("supplied-mp4-avc1-packet-and-configuration-correspondence-1"));
    QCOMPARE(result.report.size(), 10 + 25);
    QCOMPARE(result.report.value("compressed_byte_correspondence").toObject().value("sample_count").toInt(), 9);
    QCOMPARE(result.report.value("configuration_byte_correspondence").toObject().value("contract").toString(),
             QString("supplied-mp4-avcc-extradata-correspondence-1"));
    QCOMPARE(result.sourceSha256.toLatin1(), MediaTools::run("sha256sum", {path}).left(64));
    QCOMPARE(result.reportSha256, QString(QCryptographicHash::hash(report, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(int(result.samples.size()), 9);
    QCOMPARE(int(result.packets.size()), 9);
}

void tst_Mp4Avc1PacketConfigurationCorrespondence::noComposite_data()
{
    QTest::addColumn<QStringList>("encoder");
    QTest::addColumn<QString>("code");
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
    const QString path = m_dir.filePath(QString("%1.mp4").arg(QTest::currentDataTag()).replace(' ', '_'));
    MediaTools::make(path, MediaTools::testSource(8) + encoder);
    const QByteArray report =
        MediaTools::run(DecoderPins::ffmpegPath, EncodedCameraPacketTimingReadback::streamCopyPacketArguments(path));
    QByteArray mp4 = MediaTools::readAll(path), text = report;
    QBuffer video(&mp4), copy(&text);
    video.open(QIODevice::ReadOnly);
    copy.open(QIODevice::ReadOnly);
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
    text.seek(1);
    QCOMPARE(codeOfMp4Avc1PacketConfigurationCorrespondence([&]() { Mp4Avc1PacketConfigurationCorrespondence::verify(video, text, {}); }),
             QString("mp4_avc_composite_input_policy"));
    QCOMPARE(codeOfMp4Avc1PacketConfigurationCorrespondence([&]() { Mp4Avc1PacketConfigurationCorrespondence::verify(video, video, {}); }),
             QString("mp4_avc_composite_input_policy"));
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
    QVERIFY2(code == "mp4_avc_composite_source_changed" || code == "mp4_avc_composite_source_mismatch"
                 || code.startsWith("mp4_avcc_") || code == "mp4_table_top_atom_bound",
             qPrintable(code));
}

QTEST_GUILESS_MAIN(tst_Mp4Avc1PacketConfigurationCorrespondence)
#include "tst_Mp4Avc1PacketConfigurationCorrespondence.moc"
