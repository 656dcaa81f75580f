// The 3D camera's video encoder: the stream a user checks with ffprobe and ffmpeg, its refusals,
// and the colour conversion.
#include "camera/media/CameraVideoEncoder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

namespace {

// Runs a command line, program first and arguments after, and returns its standard output as
// trimmed text. The exit code is not looked at: a tool that fails to start gives empty output,
// which the callers' comparisons then reject.
QString runCameraVideoEncoder(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(arguments.first(), arguments.mid(1));
    process.waitForFinished(-1);
    const QByteArray out = process.readAllStandardOutput();
    // Binary output goes out untouched, since decoding as UTF-8 and trimming would damage raw
    // pixels.
    if (output)
        *output = out;
    return QString::fromUtf8(out).trimmed();
}

QImage solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Polls for up to 600 x 50 ms = 30 s while the event loop keeps running. The final test is for
// equality, so a count above the submitted number fails too.
bool encodeAll(CameraVideoEncoder& encoder, int submitted)
{
    for (int wait = 0; wait < 600 && encoder.encodedFrames() < submitted; ++wait)
        QTest::qWait(50);
    return encoder.encodedFrames() == submitted;
}

}

class tst_CameraVideoEncoder : public QObject
{
    Q_OBJECT
private slots:
    void theStreamHoldsEveryFrameSubmitted()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/stream.h264";
        CameraVideoEncoder encoder;
        QVERIFY(encoder.start(path, 320, 240, 30));
        QVERIFY(encoder.isEncoding());
        // A second start on a running encoder is refused, and refused before its file is created.
        QVERIFY(!encoder.start(dir.path() + "/second.h264", 320, 240, 30));
        QVERIFY(!QFile::exists(dir.path() + "/second.h264"));
        // Two camera threads submit at once.
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&encoder, t] {
                // Both threads send the same colour, so the first decoded frame is known whichever
                // thread gets in first. The frames are twice the stream's width and height, yet
                // the stream must keep the size it was started with.
                for (int i = 0; i < 20; ++i)
                    encoder.submitFrame(solid(640, 480, t == 0 ? QColor(200, 40, 40) : QColor(200, 40, 40)));
            });
        for (std::thread& thread : threads)
            thread.join();
        // A null image must not count: the total expected below stays 2 x 20 = 40.
        encoder.submitFrame(QImage());
        // Wait for the queue to drain before finish(), which may end the stream with frames still
        // waiting.
        QVERIFY(encodeAll(encoder, 40));
        QVERIFY(encoder.finish());
        QVERIFY(!encoder.finish());
        QVERIFY(!encoder.isEncoding());
        // -count_frames makes ffprobe decode the whole stream, so nb_read_frames counts real
        // pictures, not a header value.
        QCOMPARE(runCameraVideoEncoder({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
                      "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", path}),
                 QStringLiteral("h264,320,240,40"));
        QCOMPARE(runCameraVideoEncoder({"stat", "-c", "%a", path}), QStringLiteral("600"));

        // A solid colour decodes back within a few levels.
        QByteArray rgb;
        runCameraVideoEncoder({"ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
            &rgb);
        QCOMPARE(rgb.size(), 320 * 240 * 3);
        // Three bytes per pixel: row 120, column 160 gives (120 * 320 + 160) * 3 = 115680, the red
        // byte; green and blue follow.
        const int centre = (120 * 320 + 160) * 3;
        // char may be signed, so 200 would read as -56 without the quint8 cast. The margin of 6
        // covers loss from colour conversion and compression.
        QVERIFY2(qAbs(int(quint8(rgb.at(centre))) - 200) <= 6, qPrintable(QString::number(quint8(rgb.at(centre)))));
        QVERIFY(qAbs(int(quint8(rgb.at(centre + 1))) - 40) <= 6);
        QVERIFY(qAbs(int(quint8(rgb.at(centre + 2))) - 40) <= 6);
    }

    void refusedStartsLeaveNothing_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("existing");
        // I420 keeps one chroma sample per 2 x 2 block, so an odd side would leave half a block
        // over.
        QTest::newRow("odd width") << 321 << 240 << 30 << false;
        QTest::newRow("odd height") << 320 << 239 << 30 << false;
        QTest::newRow("zero size") << 0 << 0 << 30 << false;
        QTest::newRow("negative size") << -2 << 240 << 30 << false;
        QTest::newRow("zero rate") << 320 << 240 << 0 << false;
        QTest::newRow("existing file") << 320 << 240 << 30 << true;
    }

    void refusedStartsLeaveNothing()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, rate);
        QFETCH(bool, existing);
        QTemporaryDir dir;
        const QString path = dir.path() + "/stream.h264";
        if (existing) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The content lets the test tell a kept file from one that was truncated and
            // recreated.
            file.write("evidence");
        }
        CameraVideoEncoder encoder;
        QVERIFY(!encoder.start(path, width, height, rate));
        QVERIFY(!encoder.isEncoding());
        encoder.submitFrame(solid(64, 64, Qt::red));
        QCOMPARE(encoder.queuedFrames(), 0);
        QVERIFY(!encoder.finish());
        if (existing) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("evidence"));
        } else {
            QVERIFY(!QFile::exists(path));
        }
        // A later start on a good size works.
        QVERIFY(encoder.start(dir.path() + "/later.h264", 64, 64, 25));
        QVERIFY(encoder.finish());
    }

    void finishingRightAfterStartDropsTheQueue()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/stream.h264";
        {
            CameraVideoEncoder encoder;
            QVERIFY(encoder.start(path, 1280, 720, 30));
            for (int i = 0; i < 30; ++i)
                encoder.submitFrame(solid(1280, 720, Qt::blue));
            QVERIFY(encoder.finish());
            // How many frames got through depends on timing, so only the upper limit can be
            // checked.
            QVERIFY(encoder.encodedFrames() <= 30);
            // Destroyed after finish: nothing more happens.
        }
        QVERIFY(QFile::exists(path));
        // Destroyed while encoding: the worker is joined and the file closed.
        CameraVideoEncoder* encoder = new CameraVideoEncoder;
        QVERIFY(encoder->start(dir.path() + "/second.h264", 64, 64, 30));
        encoder->submitFrame(solid(64, 64, Qt::green));
        delete encoder;
        QVERIFY(QFile::exists(dir.path() + "/second.h264"));
    }

    void conversionReadsOnlyTheFramesPixels()
    {
        // A frame narrower and shorter than the picture: the rest is black, never older content.
        const int width = 8, height = 6;
        // 0xAA is none of the values expected below, so a byte the conversion leaves unwritten
        // shows up. 8 x 6 pixels need 48 luma bytes and 12 for each chroma plane.
        std::vector<std::uint8_t> y(std::size_t(width * height), 0xAA), u(std::size_t(width * height / 4), 0xAA),
            v(std::size_t(width * height / 4), 0xAA);
        const QImage frame = solid(4, 2, QColor(255, 255, 255));
        CameraVideoEncoder::convertToI420(frame, width, height, y.data(), width, u.data(), width / 2, v.data(), width / 2);
        // White becomes 235 and black 16, the ends of video-range luma. Only the 4 x 2 corner has
        // frame pixels.
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                QCOMPARE(int(y[std::size_t(row * width + x)]), row < 2 && x < 4 ? 235 : 16);
        for (int row = 0; row < height / 2; ++row)
            for (int x = 0; x < width / 2; ++x) {
                QCOMPARE(int(u[std::size_t(row * width / 2 + x)]), 128);
                QCOMPARE(int(v[std::size_t(row * width / 2 + x)]), 128);
            }
        // The chroma of a block is its top-left pixel's.
        QImage block(2, 2, QImage::Format_RGB32);
        block.setPixel(0, 0, qRgb(255, 0, 0));
        block.setPixel(1, 0, qRgb(0, 0, 255));
        block.setPixel(0, 1, qRgb(0, 0, 255));
        block.setPixel(1, 1, qRgb(0, 0, 255));
        std::uint8_t yy[4], uu[1], vv[1];
        CameraVideoEncoder::convertToI420(block, 2, 2, yy, 2, uu, 1, vv, 1);
        // 66 * 255 = 16830, shifted right by 8 is 65, plus 16 gives 81.
        QCOMPARE(int(yy[0]), ((66 * 255) >> 8) + 16);
        // The shift rounds down, also below zero: -9690 >> 8 is -38, giving 90. V gets 111 + 128 =
        // 239. An average over the mostly blue block would give other values.
        QCOMPARE(int(uu[0]), ((-38 * 255) >> 8) + 128);
        QCOMPARE(int(vv[0]), ((112 * 255) >> 8) + 128);
    }
};

QTEST_MAIN(tst_CameraVideoEncoder)
#include "tst_CameraVideoEncoder.moc"
