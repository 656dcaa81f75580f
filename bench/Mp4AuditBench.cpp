// The encoded-media audits on a 10-minute 720p H.264 recording (30 fps, libx264 Baseline, yuv420p,
// no edit list, about 150 MB; --seconds sets its length):
//   table:    Mp4SampleTableAudit::audit against `ffprobe -v error -show_packets -of compact` of the
//             same file (target: at most 1x);
//   readback: EncodedCameraPacketTimingReadback::readAvcPacketConfiguration (the owned stream copy
//             included) against `ffprobe -v error -show_packets -show_data_hash sha256` (target: at
//             most 3x); it also reports the stream copy alone.
//
//   bench_mp4_audit [folder] [--rounds N] [--seconds S]
//
// The recording is made once in the folder given (kept there as mp4-audit-720p-10min.mp4, or
// mp4-audit-720p-<S>s.mp4 for another length, and reused); encoding the 10-minute one takes minutes;
// without a folder it is made in the benchmark's own work folder and removed with it. Files are warm
// in the page cache.

#include "BenchTarget.h"
#include "CameraCloseFixture.h"

#include "camera/media/EncodedCameraPacketTimingReadback.h"
#include "camera/media/Mp4SampleTableAudit.h"
#include "evidence/LockedEvidenceFile.h"
#include "platform/DecoderPins.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/BenchWorkFolder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "BenchOptions.h"

using namespace CameraCloseFixture;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

double timedRun(const QString &program, const QStringList &arguments)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed");
    return t.nsecsElapsed() / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
            failure = error.what();
        }
        seconds = t.nsecsElapsed() / 1e9;
    });
    worker.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
    return seconds;
}

QString recording(const QString &folder, int seconds)
{
    const QString path = folder
        + (seconds == 600 ? QStringLiteral("/mp4-audit-720p-10min.mp4") : QStringLiteral("/mp4-audit-720p-%1s.mp4").arg(seconds));
    if (QFileInfo(path).size() > 0)
        return path;
    say(QStringLiteral("making a %1 s 720p H.264 recording ...").arg(seconds));
    const QString partial = path + ".partial.mp4";
    QFile::remove(partial);
    timedRun(DecoderPins::ffmpegPath,
             {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", QString::number(seconds),
              "-c:v", "libx264", "-profile:v", "baseline", "-preset", "veryfast", "-b:v", "2M", "-pix_fmt", "yuv420p",
              "-use_editlist", "0", partial});
    if (!QFile::rename(partial, path))
        throw std::runtime_error("cannot keep the recording");
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const auto option = [&args](const char *name, int fallback) { return takePositiveOption(args, name, fallback); };
    const int rounds = option("--rounds", 3);
    const int seconds = option("--seconds", 600);
    // A folder given keeps the recording for the next run; without one it goes with the rest.
    const QString given = args.isEmpty() ? QString() : QDir(args.first()).canonicalPath();
    const auto work = benchWorkFolder(given, "mp4-audit");
    const QString root = QDir(work->path()).canonicalPath();
    try {
        const QString video = recording(given.isEmpty() ? root : given, seconds);
        QFile source(video);
        source.open(QIODevice::ReadOnly);
        const QByteArray bytes = source.readAll();
        say(QStringLiteral("recording: %1 bytes").arg(bytes.size()));

        // Sample table audit against ffprobe's packet listing.
        std::vector<double> audit, probe;
        int samples = 0;
        for (int r = 0; r < rounds; ++r) {
            audit.push_back(onWorker([&]() {
                LockedEvidenceFile file(video, qint64(1) << 30);
                samples = int(Mp4SampleTableAudit::audit(file, {}).samples.size());
            }));
            probe.push_back(timedRun("ffprobe", {"-v", "error", "-show_packets", "-of", "compact", video}));
        }
        say(QStringLiteral("sample table audit, %1 samples: %2 s; ffprobe -show_packets: %3 s; ratio %4 (target <= 1)%5")
                .arg(samples)
                .arg(median(audit), 0, 'f', 3)
                .arg(median(probe), 0, 'f', 3)
                .arg(median(audit) / median(probe), 0, 'f', 2)
                .arg(QString::fromLatin1(BenchTarget::missed(median(audit) / median(probe) <= 1))));

        // Packet and configuration readback of a closed session holding that recording.
        const int frames = samples;
        Options options;
        options.media = false;
        const Session s = write(root, 21, options);
        QDir().mkdir(s.mediaFolder);
        const QStringList paths = mediaPaths(s);
        writeFile(paths.at(0), rowsBytes(captureRows(s.context, frames)));
        writeFile(paths.at(1), bytes);
        writeFile(paths.at(2), QJsonDocument(metadata(21, frames)).toJson());
        writeFile(paths.at(3), QJsonDocument(recordingReceipt(s.context, frames)).toJson());
        EncodedCameraPacketTimingReadback::Request request;
        request.folder = root;
        request.cameraClockContext = s.context;
        request.sourceGateTicks = originTicks + 50;
        request.decoderExecutable = DecoderPins::ffmpegPath;
        std::vector<double> readback, hashed, copyOnly;
        for (int r = 0; r < rounds; ++r) {
            QString code;
            readback.push_back(onWorker([&]() {
                code = EncodedCameraPacketTimingReadback::readAvcPacketConfiguration(request, nullptr, {}).code;
            }));
            if (code != "encoded_avc_packet_configuration_observed")
                throw std::runtime_error(code.toStdString());
            hashed.push_back(timedRun("ffprobe", {"-v", "error", "-show_packets", "-show_data_hash", "sha256", video}));
            copyOnly.push_back(timedRun(DecoderPins::ffmpegPath,
                                        EncodedCameraPacketTimingReadback::streamCopyPacketArguments(paths.at(1))));
        }
        say(QStringLiteral("packet and configuration readback: %1 s; ffprobe -show_packets -show_data_hash sha256: %2 s; "
                           "ratio %3 (target <= 3)%5; the stream copy alone %4 s")
                .arg(median(readback), 0, 'f', 3)
                .arg(median(hashed), 0, 'f', 3)
                .arg(median(readback) / median(hashed), 0, 'f', 2)
                .arg(median(copyOnly), 0, 'f', 3)
                .arg(QString::fromLatin1(BenchTarget::missed(median(readback) / median(hashed) <= 3))));
    } catch (const std::exception &error) {
        say(QStringLiteral("failed: %1").arg(error.what()));
        return 1;
    }
    return 0;
}
