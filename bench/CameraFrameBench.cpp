// The camera frame handler against Qt's JSON parse alone, on graph-contract frames of about
// 2 KiB and 1 MiB (a padding member carried through unread, no preview), every frame accepted;
// the monitor is built but hidden. Prints the median per-frame times and their ratio (target:
// at most 3), then the preview path: decoding and scaling a 640 x 480 JPEG.
//
// Run from the build folder: QT_QPA_PLATFORM=offscreen bench/bench_camera_frames
// The camera runs the tests' scripted fake helper, which sends nothing by itself.
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Feeds synthetic camera frames to a running CameraSupport and compares its handler's time with a
// bare JSON parse of equal frames. main first prepares the environment, the scenario and the
// settings file, because the camera is started from them. measure then builds each batch with
// frameText, refreshes its time stamps with restamp, and times the handler and the parse one after
// the other. One sequence counter runs through both frame sizes, and acceptance is counted through
// the framePresented signal. The preview path is timed last, on a single JPEG made in memory.
QString frameText(const CameraSupport& camera, qint64 sequence, double timestampMs, int targetBytes)
{
    QJsonObject frame{
        {"instance", camera.instanceId()}, {"instance_token", camera.instanceToken()},
        {"contract", "kestrilon-camera-1.0.0"}, {"provider", "computer_camera"},
        {"sequence", double(sequence)}, {"source_timestamp_ms", timestampMs}, {"face_count", 1},
        {"measurement_valid", true}, {"camera_ok", true},
        {"metrics", QJsonObject{{"face_present", 1}, {"tracking_quality", 0.93}, {"roll", -3.25}}},
        {"graph_units_contract", "kestrilon-camera-graph-2.0.0"},
        {"kestrilon_graph_metrics", QJsonObject{{"face_present", 65535}, {"tracking_quality", 60947.55},
                                               {"roll", 32175.7}, {"analysis_confidence", 40000}}},
        {"harrowfield_payload", QJsonObject{{"health", QJsonObject{{"fps", 29.9}, {"capture_fps", 30}}}}},
        {"capture_backend", "v4l2"}, {"camera_name", "/dev/video0"}, {"padding", ""}};
    const int base = QJsonDocument(frame).toJson(QJsonDocument::Compact).size();
    // The size was taken with an empty padding, and each 'p' adds one byte. A base of 700 bytes
    // and a target of 2048 give 1348 characters; a base already over the target gets none.
    frame.insert("padding", QString(qMax(0, targetBytes - base), QLatin1Char('p')));
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

// Sets the frame's source time stamp to `stamp`: the handler refuses frames older than 3 s, so
// each batch is stamped just before it is handed in, however long building it took.
void restamp(QString& text, const QString& stamp)
{
    const QString key = QStringLiteral("\"source_timestamp_ms\":");
    const int at = text.indexOf(key);
    if (at < 0)
        return;
    const int start = at + key.size();
    int end = start;
    // The number ends at a comma, or at a closing brace if the member comes last. In
    // {"source_timestamp_ms":1700,"x":1} only 1700 is replaced.
    while (end < text.size() && text.at(end) != QLatin1Char(',') && text.at(end) != QLatin1Char('}'))
        ++end;
    text.replace(start, end - start, stamp);
}

// Nine rounds give v[4], the fifth smallest, so a few disturbed rounds do not move the figure. An
// empty vector is not allowed.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Both times are microseconds per frame. frames counts what was handed in over all rounds, and
// accepted must equal it for the times to describe the full path.
struct Result
{
    double handlerUs = 0;
    double parseUs = 0;
    int accepted = 0;
    int frames = 0;
};

// sequence belongs to the caller and is raised before each frame, so numbers keep rising from
// batch to batch and from one call to the next.
Result measure(CameraSupport& camera, int targetBytes, int batch, int rounds, qint64* sequence)
{
    Result result;
    std::vector<double> handler;
    std::vector<double> parse;
    int accepted = 0;
    // Serves as the connection's context: when it is destroyed on return, the lambda that refers
    // to the local accepted is disconnected. Without it a later frame would write to a variable
    // that is gone.
    QObject counter;
    QObject::connect(&camera, &CameraSupport::framePresented, &counter, [&] { ++accepted; });
    for (int round = 0; round < rounds; ++round) {
        // Fresh time stamps per batch: frames older than 3 s are refused.
        std::vector<QString> texts;
        std::vector<QByteArray> bytes;
        const double now = double(QDateTime::currentMSecsSinceEpoch());
        for (int i = 0; i < batch; ++i) {
            texts.push_back(frameText(camera, ++*sequence, now, targetBytes));
            // Converted ahead of the timers, so the parse figure contains no UTF-8 conversion.
            // These copies keep their first time stamp, which a plain parse does not judge.
            bytes.push_back(texts.back().toUtf8());
        }
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        for (QString& text : texts)
            restamp(text, stamp);
        QElapsedTimer timer;
        timer.start();
        for (const QString& text : texts)
            camera.onHelperMessage(text);
        // The batch time is spread over its frames: 8000000 ns for 400 frames is 8000 us, or 20 us
        // each.
        handler.push_back(double(timer.nsecsElapsed()) / 1000.0 / batch);
        timer.restart();
        int objects = 0;
        for (const QByteArray& b : bytes)
            objects += QJsonDocument::fromJson(b).isObject() ? 1 : 0;
        parse.push_back(double(timer.nsecsElapsed()) / 1000.0 / batch);
        if (objects != batch)
            std::fprintf(stderr, "parse failed\n");
        result.frames += batch;
    }
    result.handlerUs = median(handler);
    result.parseUs = median(parse);
    result.accepted = accepted;
    return result;
}

}

int main(int argc, char** argv)
{
    // QApplication picks its platform plugin while it is constructed, so this has to come before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
    const QString sessions = dir.path() + "/sessions/";
    QDir().mkpath(sessions);
    QFile scenario(dir.path() + "/scenario.json");
    scenario.open(QIODevice::WriteOnly);
    scenario.write("{\"steps\":[],\"after\":\"serve\"}");
    scenario.close();
    qputenv("KESTRILON_FAKE_HELPER_SCENARIO", scenario.fileName().toUtf8());
    {
        // The enclosing block ends the life of ini, and the destructor writes pending values out,
        // so the file is complete before CameraSupport is created.
        QSettings ini(sessions + "Kestrilon-camera-preview.ini", QSettings::IniFormat);
        ini.setValue("Camera/Mode", "computer_camera");
        ini.setValue("Camera/PythonExecutable", QStringLiteral(KESTRILON_SOURCE_DIR_FOR_BENCH "/tests/camera/fake_camera_helper.py"));
        ini.setValue("FaceHelper/RateContract", "local-camera-rate-1.0.0");
    }
    CameraSettings::Sources sources{dir.path() + "/Kestrilon.ini", QCoreApplication::applicationDirPath() + "/../tests/camera",
                                    QString()};
    CameraSupport camera(sessions, sources);
    if (!camera.start()) {
        std::fprintf(stderr, "camera did not start: %s\n", qPrintable(camera.statusText()));
        return 1;
    }
    camera.showMonitorDialog(false);
    camera.monitorDialog()->hide();

    qint64 sequence = 0;
    // Nine rounds of 400 frames use sequence numbers 1 to 3600, and the large frames go on to
    // 3740. The large batch is only 20 because each frame is held as about 2 MiB of UTF-16 and 1
    // MiB of UTF-8, some 60 MiB per batch.
    const Result small = measure(camera, 2048, 400, 9, &sequence);
    const Result large = measure(camera, 1024 * 1024, 20, 7, &sequence);
    std::printf("frame ~2 KiB: handler %.1f us, fromJson %.1f us, ratio %.2f (accepted %d of %d)\n", small.handlerUs,
                small.parseUs, small.handlerUs / small.parseUs, small.accepted, small.frames);
    std::printf("frame ~1 MiB: handler %.1f us, fromJson %.1f us, ratio %.2f (accepted %d of %d)\n", large.handlerUs,
                large.parseUs, large.handlerUs / large.parseUs, large.accepted, large.frames);

    QImage picture(640, 480, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), Qt::darkBlue);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, "preview");
    // Painting has to be finished before the image is encoded below.
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 70);
    const QJsonObject previewFrame{{"preview_jpeg", QString::fromLatin1(jpeg.toBase64())}};
    std::vector<double> preview;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 20; ++i)
            camera.showFrameMeasurements(previewFrame);
        preview.push_back(double(timer.nsecsElapsed()) / 1000.0 / 20);
    }
    std::printf("preview 640x480 JPEG (%d bytes): decode, scale and show %.1f us\n", int(jpeg.size()), median(preview));
    camera.stop();
    // A refused frame may cost less than an accepted one, so the run reports 2 if even one was
    // refused. The ratios themselves do not affect the exit code.
    const bool allAccepted = small.accepted == small.frames && large.accepted == large.frames;
    return allAccepted ? 0 : 2;
}
