// The camera close of a prepared session whose closed media folder holds a 512 MiB video and
// 60 MiB of capture rows, beside a 150 MiB camera sidecar: begin plus finish (the host result is
// derived twice, once written and once read back), then verifyCameraAttemptOutcome (derived once
// more), each against sha256sum of the seven covered files in the same run.
//
//   bench_camera_close [folder] [--rounds N] [--video-mib M]
//
// --video-mib sets the video's size (512 by default); the sidecar and the capture rows keep their
// share of it, so a test of the bench's folders can run it on small files.
//
// The session is written fresh for each round and not timed; the video and sidecar bytes are only
// hashed by the seal, so they are patterned bytes of the right size. Files are warm in the page
// cache for every timed run.

#include "BenchTarget.h"
#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraCloseAttempt.h"
#include "camera/evidence/CameraHelperOutputs.h"
#include "camera/evidence/CameraSealInputs.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"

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
#include <vector>

namespace {

// Expresses the cost of closing and of checking a camera session as multiples of a plain sha256sum
// over the same files. In each round writeSession lays out a complete session, one untimed hash
// run follows, and then begin, finish and verify run in that order, with a new sha256sum timed
// just before the close and another before the check. Helpers report failure by throwing, which
// ends the rounds with exit code 1; otherwise the medians of the collected ratios are printed.
// Every tick written into a session counts from origin, so the receipt, the rows and the stop
// request share one time base.
constexpr quint64 origin = 1000000;

// Flushes each line so that a round's figures appear at once even when stdout is a pipe or a file
// and would hold them in its buffer.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The time covers the whole life of the process, start-up included. A program that cannot start,
// crashes or exits with a code other than 0 gives an exception, not a time.
double timedRun(const QString &program, const QStringList &arguments)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, arguments);
    // -1 waits without a limit, because hashing large files may outlast the default of 30 seconds.
    // The exit status is tested before the exit code, which has a meaning only after a normal
    // exit.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed");
    return t.nsecsElapsed() / 1e9;
}

// Sorts its own copy and needs at least one value. Three values give the second smallest; four
// give v[2], the larger of the middle two, not their mean.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// NewOnly makes the open fail when the path exists, so an earlier file is never overwritten. A
// short write throws as well.
void writeNew(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void writePattern(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString());
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The bytes repeat every 256 positions: byte 0 is 7, byte 1 is 138, and byte 2 is 269 & 0xff,
    // which is 13.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + 7) & 0xff);
    // The last write is cut to what is left: 1.5 MiB goes out as 1 MiB and then 0.5 MiB.
    for (qint64 done = 0; done < size; done += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), size - done));
}

QJsonObject receiptOf(int id)
{
    return QJsonObject{{"contract", "native-prepared-session-6"}, {"session_id", id}, {"professional_ready", false},
                       {"recording_finalization_required", true}, {"recording_content_digest_required", true},
                       {"source_clock_required", true}, {"room_audio_required", true},
                       {"room_audio_host_clock_required", true},
                       {"source_clock", QJsonObject{{"contract", "native-source-clock-1"},
                                                    {"clock", "windows_qpc_host_receipt_not_device_time"},
                                                    {"origin_ticks", QString::number(origin)}, {"frequency", "1000000000"},
                                                    {"clock_id", "2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f"}}}};
}

// The session and clock values are copied from context, so the rows cannot disagree with the
// context placed in the close request. index counts from 0: index 0 gives capture_sequence 1 and
// completion tick 1000100, index 2 gives 3 and 1000300.
QByteArray row(const QJsonObject &context, int index)
{
    const QJsonObject source = context.value("source_clock").toObject();
    const QJsonObject observation{{"contract", "native-camera-capture-host-qpc-1"}, {"session_id", context.value("session_id")},
                                  {"session_digest", context.value("session_digest")},
                                  {"source_clock_id", source.value("clock_id")},
                                  {"source_clock_origin_ticks", source.value("origin_ticks")},
                                  {"frequency", source.value("frequency")},
                                  {"capture_read_completion_ticks", QString::number(origin + 100 * quint64(index + 1))},
                                  {"timing", "windows_qpc_capture_read_completion_not_exposure_or_pts"},
                                  {"shared_clock_verified", false}, {"exposure_time_verified", false},
                                  {"pts_verified", false}, {"device_time_verified", false},
                                  {"speech_timing_verified", false}, {"professional_ready", false}};
    // The wall clock and video_elapsed_ms advance by the same 33 ms per row, so index 3 lies 99 ms
    // after the first row in both.
    const double wall = 1797209352526.0 + 33 * index;
    const QJsonObject r{{"kind", "capture_frame"}, {"timestamp_ms", wall}, {"capture_timestamp_ms", wall},
                        {"capture_sequence", index + 1}, {"analysis_present", false},
                        {"capture_host_clock", observation},
                        {"recording", QJsonObject{{"frame_index", index}, {"video_elapsed_ms", 33 * index},
                                                  {"video_file", CameraHelperOutputs::videoName(context.value("session_id").toInt())},
                                                  {"backend", "ffmpeg"}}}};
    // Compact JSON contains no line breaks, so the added newline ends exactly one record.
    return QJsonDocument(r).toJson(QJsonDocument::Compact) + '\n';
}

struct Session
{
    QJsonObject receipt;
    QJsonObject request;
    QStringList covered;
};

// The receipt has to come first: the clock context is built from it, and that context goes into
// the request, each row and the recording receipt.
Session writeSession(const QString &root, int id, qint64 videoMib)
{
    Session s;
    s.receipt = receiptOf(id);
    const QJsonObject context = buildCameraHostClock(s.receipt);
    // The stop request carries the tick that a row with index 999999 would have, so a recording
    // with fewer rows has completed all its captures before it.
    s.request = QJsonObject{{"contract", "native-camera-close-request-1"}, {"session_id", id},
                            {"camera_clock_context", context}, {"stop_request_ticks", QString::number(origin + 100000000)},
                            {"camera_clock_failed", false}};
    const QString receiptPath = preparedReceiptPath(root, id);
    writeSessionSidecar(receiptPath, s.receipt);
    // Holds the digest of the receipt written just above, so the receipt must not change after
    // this point. The source gate at origin + 50 comes before the first row's tick at origin +
    // 100.
    writeSessionSidecar(receiptPath + ".save-result",
                        QJsonObject{{"contract", "native-prepared-save-result-3"}, {"session_id", id},
                                    {"session_digest", jsonDigest(s.receipt)}, {"finalized", true}, {"success", true},
                                    {"flushed", true}, {"professional_ready", false}, {"source_clock_required", true},
                                    {"error", ""}, {"digest_algorithm", "sha256"},
                                    {"digest_scope", "acknowledged_native_file_bytes"}, {"accepted_chart_records", 10},
                                    {"accepted_camera_records", 0}, {"chart_bytes", 260}, {"camera_bytes", 0},
                                    {"pending_chart_records", 0}, {"pending_camera_records", 0}, {"source_clock_rows", 10},
                                    {"source_clock_bytes", 792}, {"pending_source_clock", 0},
                                    {"chart_sha256", QString(64, 'a')}, {"camera_sha256", QString(64, 'b')},
                                    {"source_clock_sha256", QString(64, 'c')},
                                    {"source_gate_ticks", QString::number(origin + 50)}});
    const QString sidecar = root + QStringLiteral("/camera-v1-%1.jsonl").arg(id);
    // Multiplying before dividing keeps the share of small sizes: 512 gives 157286400 bytes and 1
    // gives 307200, whereas 1 / 512 taken first would be 0.
    writePattern(sidecar, videoMib * 150 * 1024 * 1024 / 512);

    const QString media = root + "/" + CameraHelperOutputs::mediaFolderName(id);
    QDir().mkdir(media);
    // The code below relies on the order of these names: 0 is the capture rows, 1 the video, 2 the
    // metadata and 3 the recording receipt.
    const QStringList names = CameraHelperOutputs::fileNames(id);
    QByteArray rows;
    int count = 0;
    const qint64 rowBytes = videoMib * 60 * 1024 * 1024 / 512;
    // Only whole rows are added, so the size ends near the target, not exactly on it. With
    // videoMib 1 the target is 122880 bytes and the loop ends once 120832 are reached. count is
    // then the number of rows, which the two JSON files below repeat.
    while (rows.size() < rowBytes - 2048)
        rows += row(context, count++);
    writeNew(media + "/" + names[0], rows);
    writePattern(media + "/" + names[1], videoMib * 1024 * 1024);
    writeNew(media + "/" + names[2],
             QJsonDocument(QJsonObject{{"video_file", names[1]}, {"jsonl_file", names[0]}, {"fps", 30},
                                       {"frames_recorded", count}, {"created_at", "2026-12-14T04:00:00Z"},
                                       {"backend", "ffmpeg"}, {"ffmpeg_path", "/usr/bin/ffmpeg"},
                                       {"finalization_verified", true}})
                 .toJson());
    writeNew(media + "/" + names[3],
             QJsonDocument(QJsonObject{{"contract", "kestrilon-camera-recording-1.0.0"}, {"session_id", id},
                                       {"state", "verified"}, {"error", ""}, {"frames_recorded", count},
                                       {"host_clock_rows", count}, {"actual_capture_fps", 29.97},
                                       {"source_write_performed", false}, {"camera_clock_context", context},
                                       {"host_clock_status", "unqualified_plaintext_host_observations"},
                                       {"shared_clock_verified", false}, {"authenticated", false},
                                       {"pts_verified", false}, {"exposure_time_verified", false},
                                       {"speech_timing_verified", false}, {"professional_ready", false}})
                 .toJson());
    // These paths are the baseline's input. They have to stay the same set that the close covers,
    // or both ratios would compare different amounts of work.
    s.covered = QStringList{receiptPath, receiptPath + ".save-result", sidecar};
    for (const QString &name : names)
        s.covered << media + "/" + name;
    return s;
}

}

// Exit code 0 means that all rounds completed, even if a target was missed; 1 means that a round
// failed and 2 that the arguments or the folder cannot be used.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString base = QDir::tempPath();
    int rounds = 3;
    qint64 videoMib = 512;
    bool usable = true;
    const QStringList args = app.arguments().mid(1);
    // An option counts only when a value follows it. Any other argument, a trailing --rounds
    // included, is taken as the folder, and the last one wins.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--video-mib") && i + 1 < args.size()) {
            videoMib = args[++i].toLongLong();
            // One value out of range is remembered even if a later one is good. Text that is no
            // number becomes 0 and is refused too.
            usable = usable && videoMib >= 1 && videoMib <= 65536;
        }
        else
            base = args[i];
    }
    // Creating this folder also tests that base exists and is writable, which the check below
    // depends on.
    QTemporaryDir keys(base + QStringLiteral("/kestrilon-bench-keys-XXXXXX"));
    if (!usable || !keys.isValid()) {
        std::fprintf(stderr, "usage: %s [folder] [--rounds N] [--video-mib 1..65536]  (the folder must exist and be writable)\n", argv[0]);
        return 2;
    }
    // Set before the first session is written, so that code reading these variables during the
    // rounds finds this run's own folder.
    qputenv("KESTRILON_KEY_DIR", keys.path().toUtf8());
    qputenv("KESTRILON_DATA_DIR", keys.filePath(QStringLiteral("data")).toUtf8());

    std::vector<double> closeRatios;
    std::vector<double> verifyRatios;
    try {
        for (int round = 0; round < rounds; ++round) {
            // Destroyed at the end of each round together with its files, so the disk holds one
            // session at a time.
            QTemporaryDir dir(base + QStringLiteral("/kestrilon-bench-camera-XXXXXX"));
            const QString root = QDir(dir.path()).canonicalPath();
            const int id = 100 + round;
            const Session s = writeSession(root, id, videoMib);
            timedRun(QStringLiteral("sha256sum"), s.covered); // warms the page cache

            // The warming run's time is not used, since it may include disk reads.
            const double sumBeforeClose = timedRun(QStringLiteral("sha256sum"), s.covered);
            QElapsedTimer timer;
            timer.start();
            beginCameraAttempt(root, s.receipt, s.request, CameraAttemptCancelQuery());
            const QJsonObject outcome = finishCameraAttempt(root, s.receipt, CameraAttemptCancelQuery());
            const double close = timer.nsecsElapsed() / 1e9;
            // A close that gave up early could look fast, so any other status throws before a
            // ratio is stored.
            if (outcome.value("status") != QJsonValue("completed_candidate_preservation"))
                throw std::runtime_error("the close did not complete");

            const double sumBeforeVerify = timedRun(QStringLiteral("sha256sum"), s.covered);
            timer.restart();
            verifyCameraAttemptOutcome(root, s.receipt, CameraAttemptCancelQuery());
            const double verify = timer.nsecsElapsed() / 1e9;

            // Dividing within the round lets a slow spell that hits both runs largely cancel out:
            // 1.8 s over 1.0 s and 3.6 s over 2.0 s both give 1.80.
            closeRatios.push_back(close / sumBeforeClose);
            verifyRatios.push_back(verify / sumBeforeVerify);
            say(QStringLiteral("round %1: sha256sum %2 s, begin+finish %3 s (%4x); sha256sum %5 s, verify %6 s (%7x)")
                    .arg(round + 1)
                    .arg(sumBeforeClose, 0, 'f', 3)
                    .arg(close, 0, 'f', 3)
                    .arg(close / sumBeforeClose, 0, 'f', 2)
                    .arg(sumBeforeVerify, 0, 'f', 3)
                    .arg(verify, 0, 'f', 3)
                    .arg(verify / sumBeforeVerify, 0, 'f', 2));
        }
    } catch (const std::exception &e) {
        say(QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    // The targets are tested on the unrounded medians, so 2.004 prints as 2.00 and is still
    // reported as missed.
    say(QStringLiteral("median begin+finish / sha256sum: %1x (target <= 2x)%2; median verify / sha256sum: %3x "
                       "(target <= 1.5x)%4")
            .arg(median(closeRatios), 0, 'f', 2)
            .arg(QString::fromLatin1(BenchTarget::missed(median(closeRatios) <= 2)))
            .arg(median(verifyRatios), 0, 'f', 2)
            .arg(QString::fromLatin1(BenchTarget::missed(median(verifyRatios) <= 1.5))));
    return 0;
}
