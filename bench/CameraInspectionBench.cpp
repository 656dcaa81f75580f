// The two camera checks of the examination window on sessions of realistic size:
//   reference: buildCameraHostClock on a 10-minute 640x480 session at 30 frames per second,
//              against sha256sum of its eight files plus QJsonDocument::fromJson of every line of
//              its two JSON-lines files (target: at most 4x);
//   readback:  EncodedCameraReadback::run on a 1-minute 720p recording, against the same
//              36-argument ffmpeg run by hand plus sha256sum of the four media files (target: at
//              most 1.2x); it also reports the decode's seconds per minute of 640x480 and 720p.
//
//   bench_camera_inspection [folder] [--rounds N] [--seconds S]
//
// --seconds sets the readback recordings' length (60 by default); the reference session is ten
// times as long. Encoding the default sessions takes minutes.
//
// Sessions are made once (ffmpeg, libx264 "veryfast") and reused; files are warm in the page cache.

#include "BenchTarget.h"
#include "CameraCloseFixture.h"
#include "CameraReferenceFixture.h"

#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraReferenceInspection.h"
#include "camera/media/EncodedCameraReadback.h"
#include "platform/DecoderPins.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "BenchOptions.h"

using namespace CameraCloseFixture;
namespace RF = CameraReferenceFixture;

namespace {

// Makes three sealed camera sessions with real encoded video and times two inspections of them
// against ordinary tools doing comparable work. sealedSession encodes the video, writes the
// matching rows and receipts, and seals the result last. main then alternates the inspection, run
// on a worker thread through onWorker, with its baseline from timedRun and parseLines, and
// compares medians. The first session serves the reference check and the other two the readback.
// Errors travel as exceptions, across the worker thread too, and end the run with exit code 1.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Waits without a time limit, since an encode may take minutes, and throws unless the program
// exits normally with code 0.
double timedRun(const QString &program, const QStringList &arguments, QByteArray *out = nullptr)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed");
    if (out)
        *out = p.readAllStandardOutput();
    return t.nsecsElapsed() / 1e9;
}

// Works on a copy and needs at least one value, which the minimum of one round ensures. Two values
// give the larger one.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Encodes to a file because the MP4 muxer by default needs to seek in its output. The fixed rate
// of 30 has to match the frame count in sealedSession: 60 s are 1800 frames.
QByteArray encode(const QString &size, int seconds)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("v.mp4");
    timedRun(DecoderPins::ffmpegPath,
             {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=30").arg(size),
              "-t", QString::number(seconds), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
              "-use_editlist", "0", out});
    QFile file(out);
    file.open(QIODevice::ReadOnly);
    // The bytes are read into memory here because the temporary folder and its file are removed on
    // return.
    return file.readAll();
}

// Rows, metadata, recording receipt and sidecar are all made from the same frames value, so they
// agree with one another and with the length of the video.
Session sealedSession(const QString &root, int id, const QString &size, int seconds)
{
    const int frames = seconds * 30;
    Options options;
    // The fixture leaves the media out, and the folder and its four files are made below with a
    // real video.
    options.media = false;
    Session s = write(root, id, options);
    // Capture ticks are 100 apart: the stop request comes after the last of them.
    s.closeRequest = closeRequest(s.context, originTicks + 100 * std::uint64_t(frames) + 100000);
    QDir().mkdir(s.mediaFolder);
    const QStringList paths = mediaPaths(s);
    writeFile(paths.at(0), rowsBytes(captureRows(s.context, frames)));
    writeFile(paths.at(1), encode(size, seconds));
    writeFile(paths.at(2), QJsonDocument(metadata(id, frames)).toJson());
    writeFile(paths.at(3), QJsonDocument(recordingReceipt(s.context, frames)).toJson());
    const QString sidecar = root + QStringLiteral("/camera-v1-%1.jsonl").arg(id);
    QFile::remove(sidecar);
    writeFile(sidecar, RF::sidecar(s, frames));
    // Comes last, when the files have their final bytes; changing one afterwards would leave the
    // stored result out of step with it.
    writeCameraHostResult(root, s.receipt, s.closeRequest, CameraCancelCallback());
    return s;
}

// Times work on a thread of its own and returns the seconds. The clock starts inside the thread,
// so creating and joining it are not counted.
template <typename F>
double onWorker(F work)
{
    double seconds = 0;
    std::string failure;
    std::thread worker([&]() {
        QElapsedTimer t;
        t.start();
        try {
            work();
        } catch (const std::exception &error) {
            // An exception leaving a thread's function would terminate the program, so its message
            // is kept and thrown again on the calling thread.
            failure = error.what();
        }
        seconds = t.nsecsElapsed() / 1e9;
    });
    // seconds and failure are written by the worker without a lock, so they may be read only after
    // this join.
    worker.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
    return seconds;
}

// Opening and reading the file count towards the time. One line is held at a time, and a line that
// is not valid JSON, an empty one included, throws.
double parseLines(const QString &path)
{
    QElapsedTimer t;
    t.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("unreadable");
    while (!file.atEnd()) {
        if (QJsonDocument::fromJson(file.readLine()).isNull())
            throw std::runtime_error("a line did not parse");
    }
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Each call takes its option and value out of args, so both options have to be read before
    // args.first() is used as the folder.
    const auto option = [&args](const char *name, int fallback) { return takePositiveOption(args, name, fallback); };
    const int rounds = option("--rounds", 3);
    const int seconds = option("--seconds", 60);
    // With the default of 60 this is 600 s, or 18000 frames at 30 per second.
    const int referenceSeconds = 10 * seconds;
    QTemporaryDir temporary(args.isEmpty() ? QDir::tempPath() + "/camera-inspection-XXXXXX" : args.first() + "/camera-inspection-XXXXXX");
    const QString root = QDir(temporary.path()).canonicalPath();
    try {
        say(QStringLiteral("making a %1 s 640x480 session and %2 s 720p and 640x480 sessions ...")
                .arg(referenceSeconds)
                .arg(seconds));
        // The sessions share one root and are told apart by their ids, which therefore have to
        // differ.
        const Session reference = sealedSession(root, 10, "640x480", referenceSeconds);
        const Session hd = sealedSession(root, 11, "1280x720", seconds);
        const Session sd = sealedSession(root, 12, "640x480", seconds);

        // Reference inspection.
        QStringList files;
        for (const ProtectedInput &input : cameraProtectedInputs(root, 10))
            files << input.path;
        std::vector<double> ours, baseline;
        for (int r = 0; r < rounds; ++r) {
            ours.push_back(onWorker([&]() { buildCameraHostClock(root, reference.receipt, CameraCancelCallback()); }));
            // Positions 3 and 4 have to be the two JSON-lines files, so this line depends on the
            // order in which cameraProtectedInputs lists its paths.
            baseline.push_back(timedRun("sha256sum", files) + parseLines(files.at(3)) + parseLines(files.at(4)));
        }
        // Divides one median by the other, so the two values may come from different rounds.
        const double ratio = median(ours) / median(baseline);
        say(QStringLiteral("reference inspection, %1 frames: %2 s; sha256sum + line parse: %3 s; ratio %4 (target <= 4)%5")
                .arg(referenceSeconds * 30)
                .arg(median(ours), 0, 'f', 3).arg(median(baseline), 0, 'f', 3).arg(ratio, 0, 'f', 2)
                .arg(QString::fromLatin1(BenchTarget::missed(ratio <= 4))));

        // Encoded readback.
        for (const Session *s : {&hd, &sd}) {
            EncodedCameraReadback::Request request;
            request.folder = root;
            request.cameraClockContext = s->context;
            request.sourceGateTicks = originTicks + 50;
            request.decoderExecutable = DecoderPins::ffmpegPath;
            const QStringList media = mediaPaths(*s);
            std::vector<double> readback, byHand, decodeOnly;
            for (int r = 0; r < rounds; ++r) {
                QString code;
                readback.push_back(onWorker([&]() { code = EncodedCameraReadback::run(request, {}).code; }));
                // A readback that ended early could look fast, so any other code stops the run.
                // The worker sets code, and onWorker has joined it by now.
                if (code != "encoded_camera_readback_consistent")
                    throw std::runtime_error(code.toStdString());
                // Takes its arguments from the readback's own class, so both sides run the same
                // decode. The time is used twice, alone for the decode figure and with sha256sum
                // for the ratio.
                const double decode = timedRun(DecoderPins::ffmpegPath,
                                               EncodedCameraReadback::framehashDecoderArguments(media.at(1)));
                decodeOnly.push_back(decode);
                byHand.push_back(decode + timedRun("sha256sum", media));
            }
            const QString label = s == &hd ? "720p" : "640x480";
            // Each arg call fills the lowest number left: the first fills both places of %1, and
            // the last fills %8 in the middle of the text. The decode time is scaled to a minute,
            // so 1.5 s for 30 s of media shows as 3.00.
            say(QStringLiteral("readback, %1 s %2: %3 s; ffmpeg by hand + sha256sum: %4 s; ratio %5 (target <= 1.2)%8; "
                               "decode %6 s per minute of media, limit for %1 s %7 s")
                    .arg(seconds)
                    .arg(label)
                    .arg(median(readback), 0, 'f', 3)
                    .arg(median(byHand), 0, 'f', 3)
                    .arg(median(readback) / median(byHand), 0, 'f', 2)
                    .arg(median(decodeOnly) * 60.0 / seconds, 0, 'f', 2)
                    .arg(EncodedCameraReadback::decoderTimeoutMs(qint64(seconds) * 1000) / 1000)
                    .arg(QString::fromLatin1(BenchTarget::missed(median(readback) / median(byHand) <= 1.2))));
        }
    } catch (const std::exception &error) {
        say(QStringLiteral("failed: %1").arg(error.what()));
        return 1;
    }
    return 0;
}
