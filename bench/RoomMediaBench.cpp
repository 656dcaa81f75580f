// Room media verification speed.
//
//   bench_room_media [folder] [--verify-only|--receipt-only] [--seconds S] [--mib M]
//
// S is the capture's length (60 by default), M the recording's size in the receipt check (512 by
// default); the default run takes minutes.
//
// 1. A 60-second 1920x1080 capture from lavfi sources (not real time) runs through the engine; the
//    time from the end of ffmpeg to the published receipt (decode check, ffprobe, both hashes,
//    publication) is compared with running "ffmpeg -xerror ... -f null -", ffprobe and sha256sum
//    twice by hand on the same files in the same run. Target: at most 1.3x.
// 2. verifyRoomMediaReceipt of a 512 MiB "recording.mp4" and a WAV against sha256sum of both.
//    Target: at most 1x. The page cache is warmed first, so both sides hash from memory.

#include "BenchTarget.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/RoomMediaReceipt.h"
#include "next/device/RoomMediaTools.h"
#include "next/device/SessionMedia.h"
#include "platform/DecoderPins.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include "BenchOptions.h"

using namespace KestrilonNext;

namespace {

// Flushes after each line, so progress shows during runs of minutes even when stdout is a pipe,
// and lines stay in order with what stderr prints.
void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Returns wall time in nanoseconds, process start and the reading of its output included. There is
// no timeout. A non-zero exit code prints a FAILED line but still returns the time, so a ratio
// that follows such a line means nothing.
qint64 runTimed(const QString &program, const QStringList &arguments, QByteArray *out = nullptr)
{
    // Started before the process is made, so the cost of spawning each tool counts towards the
    // by-hand side.
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        say(QStringLiteral("FAILED: %1 %2").arg(program, arguments.join(' ')));
    if (out)
        *out = process.readAllStandardOutput();
    return clock.nsecsElapsed();
}

QString ms(qint64 ns)
{
    return QString::number(double(ns) / 1e6, 'f', 1) + QStringLiteral(" ms");
}

// Shared by the capture, the hand-made receipt and its verification, so that the binding checked
// is the one that was written.
QJsonObject binding()
{
    return QJsonObject{{"exam_id", "bench-exam"}, {"snapshot_digest", QString(64, 'a')}, {"session_id", "bench-session"}};
}

// Runs one capture through SessionMedia inside the event loop, takes the length of its verifying
// phase from the two callbacks, then times the same checks as separate processes on the files it
// left. Returns 1 if no verified receipt came out, 0 otherwise.
int verificationBench(const QString &base, int seconds)
{
    const QString folder = QDir(base).filePath("capture.media");
    // Replaces the device inputs with generated ones. The d= option ends each source after the
    // given seconds, which is why nothing below asks the capture to stop. The seconds are captured
    // by value, so the function does not depend on this call's stack.
    setCaptureInputsForTesting([seconds](const QString &kind, const QString &) {
        return kind == QLatin1String("video")
            ? QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1920x1080:rate=30:d=%1").arg(seconds)}
            : QStringList{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:d=%1").arg(seconds)};
    });
    SessionMedia media;
    QElapsedTimer clock;
    // Both are readings of the one clock started just before the capture; a start of 0 means the
    // verifying state has not been seen yet.
    qint64 verifyStart = 0, verifyEnd = 0;
    // Each fall of the busy flag overwrites the last, so the end that counts is the final one
    // before the loop quits.
    QObject::connect(&media, &SessionMedia::activityChanged, [&](bool busy) {
        if (!busy)
            verifyEnd = clock.nsecsElapsed();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The start is found by polling, so it can lie about a tick after the real change and the
        // engine's figure can be that much short. The test for 0 keeps the first sighting.
        if (verifyStart == 0 && media.state() == QLatin1String("verifying"))
            verifyStart = clock.nsecsElapsed();
        // Idle ends the loop but does not tell success from failure; the receipt read afterwards
        // does.
        if (media.state() == QLatin1String("idle"))
            QCoreApplication::quit();
    });
    clock.start();
    media.startCapture(folder, binding(), "camera", "microphone", 0, true);
    poll.start(1);
    QCoreApplication::exec();
    // A receipt that is absent or unreadable gives an empty object, which fails the state test
    // below like any unverified capture.
    const QJsonObject receipt = QJsonDocument::fromJson([&] {
        QFile f(QDir(folder).filePath("receipt.json"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }()).object();
    if (receipt.value("state").toString() != QLatin1String("verified")) {
        say("capture not verified: " + QString::fromUtf8(QJsonDocument(receipt).toJson(QJsonDocument::Compact)));
        return 1;
    }
    const qint64 engine = verifyEnd - verifyStart;
    const QString mp4 = QDir(folder).filePath("recording.mp4");
    const QString wav = QDir(folder).filePath("audio-original.wav");
    // One run decodes both files: "-map 0" takes every stream of the MP4, "-map 1:a:0" the first
    // audio stream of the WAV, and the null output discards the result.
    const qint64 decode = runTimed(DecoderPins::ffmpegPath,
                                   {"-hide_banner", "-nostdin", "-xerror", "-protocol_whitelist", "file", "-f", "mov",
                                    "-i", mp4, "-protocol_whitelist", "file", "-f", "wav", "-i", wav, "-map", "0",
                                    "-map", "1:a:0", "-f", "null", "-"});
    const qint64 probe = runTimed(DecoderPins::ffprobePath,
                                  {"-v", "error", "-protocol_whitelist", "file", "-f", "mov", "-show_entries",
                                   "format=duration:stream=codec_type", "-of", "json", "-i", mp4});
    // Each call hashes both files, so this sum stands for four file hashes.
    const qint64 sums = runTimed("sha256sum", {mp4, wav}) + runTimed("sha256sum", {mp4, wav});
    const qint64 manual = decode + probe + sums;
    say(QStringLiteral("capture: %1 ms of media, MP4 %2 bytes, WAV %3 bytes")
            .arg(receipt.value("duration_ms").toDouble())
            .arg(QFileInfo(mp4).size())
            .arg(QFileInfo(wav).size()));
    say(QStringLiteral("engine verification (decode, ffprobe, hashes, publication, receipt): %1").arg(ms(engine)));
    say(QStringLiteral("by hand: ffmpeg -xerror %1 + ffprobe %2 + sha256sum twice %3 = %4")
            .arg(ms(decode), ms(probe), ms(sums), ms(manual)));
    // 12 s in the engine against 10 s by hand prints 1.200 and meets the target.
    say(QStringLiteral("ratio engine/by hand: %1 (target <= 1.3)%2")
            .arg(double(engine) / double(manual), 0, 'f', 3)
            .arg(QString::fromLatin1(BenchTarget::missed(double(engine) / double(manual) <= 1.3))));
    // A missed target is only printed; the exit code tells whether the bench could run.
    return 0;
}

// Builds a media folder without any capture: random bytes under the two expected names and a
// receipt whose hashes come from sha256sum. Verification and sha256sum then take turns on the same
// files for three rounds.
int receiptBench(const QString &base, qint64 mib)
{
    const QString folder = QDir(base).filePath("large.media");
    QDir().mkpath(folder);
    const QString mp4 = QDir(folder).filePath("recording.mp4");
    const QString wav = QDir(folder).filePath("audio-original.wav");
    // Writes 4 MiB blocks, refilled with random 32-bit words each time, and cuts the last one to
    // size: the WAV's 34,560,000 bytes take eight full blocks and 1,005,568 bytes of a ninth.
    auto fill = [](const QString &path, qint64 size) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray block(4 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block.constData(), std::min<qint64>(block.size(), size - written));
        }
    };
    fill(mp4, mib << 20);
    // 180 seconds at 48,000 times 4 bytes, in step with the receipt's duration_ms of 180000.
    fill(wav, qint64(180) * 48000 * 4);
    QByteArray sums;
    runTimed("sha256sum", {mp4, wav}, &sums); // warms the page cache
    const QStringList lines = QString::fromLatin1(sums).split('\n', Qt::SkipEmptyParts);
    QJsonObject receipt{{"contract", "next-room-media-1"}, {"binding", binding()}, {"state", "verified"},
                        {"file", "recording.mp4"}, {"has_video", true}, {"has_audio", true},
                        {"host_start_request_us", 0}, {"duration_ms", 180000},
                        {"stop_requested", true}, {"capture_end_reason", "operator_stop_requested"},
                        {"sha256", lines.at(0).section(' ', 0, 0)}, {"audio_file", "audio-original.wav"},
                        {"audio_sha256", lines.at(1).section(' ', 0, 0)}};
    // Has to be on disk before the rounds, as verification is given only the folder and the
    // binding.
    writeNewEvidenceJson(QDir(folder).filePath("receipt.json"), receipt);
    // -1 means no round yet. Each side keeps its own minimum, so the ratio may pair different
    // rounds: 200 and 210 ms against 230 and 220 ms gives 200/220, or 0.909.
    qint64 best = -1, bestSum = -1;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        verifyRoomMediaReceipt(folder, binding());
        const qint64 ours = clock.nsecsElapsed();
        const qint64 theirs = runTimed("sha256sum", {mp4, wav});
        best = best < 0 ? ours : std::min(best, ours);
        bestSum = bestSum < 0 ? theirs : std::min(bestSum, theirs);
        say(QStringLiteral("round %1: verifyRoomMediaReceipt %2, sha256sum of both %3").arg(round + 1).arg(ms(ours), ms(theirs)));
    }
    say(QStringLiteral("best: verifyRoomMediaReceipt %1, sha256sum %2, ratio %3 (target <= 1.0)%4")
            .arg(ms(best), ms(bestSum))
            .arg(double(best) / double(bestSum), 0, 'f', 3)
            .arg(QString::fromLatin1(BenchTarget::missed(double(best) / double(bestSum) <= 1.0))));
    return 0;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // removeAll both detects a flag and strips it. Flags and options must be taken out before the
    // folder is read, because the first argument left over is used as the folder.
    const bool verifyOnly = args.removeAll("--verify-only") > 0;
    const bool receiptOnly = args.removeAll("--receipt-only") > 0;
    const auto option = [&args](const char *name, int fallback) { return takePositiveOption(args, name, fallback); };
    const int seconds = option("--seconds", 60);
    const int mib = option("--mib", 512);
    // Everything is written below this directory, which is deleted when main returns, after a
    // caught exception too.
    QTemporaryDir dir(QDir(args.isEmpty() ? QDir::tempPath() : args.first()).filePath("room-media-bench-XXXXXX"));
    // Reached, for example, when the given folder does not exist or cannot be written.
    if (!dir.isValid())
        return 2;
    // Set before either bench starts, so that both run with data and key folders inside the
    // temporary directory.
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(dir.filePath("data")));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(dir.filePath("keys")));
    try {
        // The codes are or-ed, so a failed first bench does not stop the second and its failure is
        // kept. With both "only" flags given, neither runs and the result is 0.
        int rc = 0;
        // The canonical path has symbolic links resolved, so the benches work on the real folder
        // even if the temporary path leads through a link.
        if (!receiptOnly)
            rc |= verificationBench(QFileInfo(dir.path()).canonicalFilePath(), seconds);
        if (!verifyOnly)
            rc |= receiptBench(QFileInfo(dir.path()).canonicalFilePath(), mib);
        return rc;
    } catch (const std::exception &error) {
        say(QStringLiteral("failed: %1").arg(QString::fromUtf8(error.what())));
        return 1;
    }
}
