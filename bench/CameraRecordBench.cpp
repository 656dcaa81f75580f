// The camera record: 100,000 frame rows of about 2 KiB through CameraSupport::appendRecordRow
// (one write per row, the closing fsync included) against the same pre-serialised bytes written
// one write() per row plus one fsync, in the same run; target at most 3 times. Prints the
// microseconds per row against the 33 ms frame period. First, the review: loading a record of
// 500,000 frame rows (time, and the process's peak resident memory before and after) against
// reading and parsing its lines with QJsonDocument alone (target: at most 2x, at most 256 MiB).
//
// Run from the build folder: QT_QPA_PLATFORM=offscreen bench/bench_camera_record [folder] [--rows N]
// The folder (default: a temporary one) should be on the disk the sessions folder would use.
// --rows sets the rows written (100,000 by default; the review's record has five times as many):
// the default run takes minutes.
#include "BenchTarget.h"
#include "camera/CameraSessionRecord.h"
#include "camera/ui/CameraSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include "bench/BenchWorkFolder.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QJsonObject frameRow(int sequence, int padding)
{
    return QJsonObject{{"kind", "frame"},
                       {"contract", "kestrilon-camera-1.0.0"},
                       {"provider", "computer_camera"},
                       {"sequence", sequence},
                       {"source_timestamp_ms", 1797209352526.0 + sequence * 33},
                       {"face_count", 1},
                       {"measurement_valid", true},
                       {"camera_ok", true},
                       {"metrics", QJsonObject{{"face_present", 1}, {"tracking_quality", 0.93}, {"roll", -3.25}}},
                       {"harrowfield_graph_metrics", QJsonObject{{"face_present", 65535}, {"tracking_quality", 60947.55},
                                                                 {"roll", 32175.2}}},
                       {"harrowfield_payload", QJsonObject{{"health", QJsonObject{{"fps", 30}}},
                                                           {"bulk", QString(padding, QLatin1Char('p'))}}},
                       {"relative_time_ms", 33.0 * sequence},
                       {"recorded_sample_index", 2.0 * sequence}};
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int rows = 100000;
    const int rowsAt = args.indexOf(QStringLiteral("--rows"));
    if (rowsAt >= 0) {
        rows = std::max(1, args.value(rowsAt + 1).toInt());
        args.removeAt(rowsAt + 1);
        args.removeAt(rowsAt);
    }
    const auto work = benchWorkFolder(args.value(0), "camera-record");
    const QString base = work->path();
    const QString sessions = QDir::cleanPath(base + "/sessions");
    QDir().mkpath(sessions);
    {
        QSettings settings(CameraSettings::settingsFilePath(sessions + "/"), QSettings::IniFormat);
        settings.setValue("Camera/Mode", "computer_camera");
    }
    CameraSettings::Sources sources;
    sources.kestrilonIni = base + "/Kestrilon.ini";
    sources.programFolder = QCoreApplication::applicationDirPath();
    CameraSupport camera(sessions + "/", sources);

    QElapsedTimer timer;
    // A record of 500,000 rows for the review (five times the rows written).
    const int reviewRows = 5 * rows;
    {
        QFile record(sessions + "/camera-v1-9.jsonl");
        if (!record.open(QIODevice::WriteOnly))
            return 1;
        record.write(CameraSessionRecord::serialise(QJsonObject{{"contract", "kestrilon-camera-1.0.0"},
                                                                {"kind", "session"},
                                                                {"provider", "computer_camera"},
                                                                {"session_id", 9}}));
        for (int i = 0; i < reviewRows; ++i)
            record.write(CameraSessionRecord::serialise(frameRow(i, 400)));
        std::printf("review record: %d rows, %.1f MiB\n", reviewRows, record.size() / 1048576.0);
    }
    // Baseline: every line of the same file read and parsed by QJsonDocument alone.
    timer.restart();
    int parsedLines = 0;
    {
        QFile record(sessions + "/camera-v1-9.jsonl");
        if (!record.open(QIODevice::ReadOnly))
            return 1;
        QByteArray buffer(8388610, Qt::Uninitialized);
        qint64 length = 0;
        while ((length = record.readLine(buffer.data(), buffer.size())) > 0)
            parsedLines += QJsonDocument::fromJson(QByteArray::fromRawData(buffer.constData(), int(length))).isObject();
    }
    const double parseMs = timer.nsecsElapsed() / 1e6;
    const long before = peakKiB();
    timer.restart();
    const bool loaded = camera.openRecordedReview(9, false);
    const double loadMs = timer.nsecsElapsed() / 1e6;
    std::printf("QJsonDocument over every line: %d objects in %.0f ms\n", parsedLines, parseMs);
    std::printf("review load: %s, %d rows in %.0f ms; peak resident %ld MiB before, %ld MiB after\n",
                loaded ? "loaded" : "FAILED", camera.recordedRowCount(), loadMs, before / 1024, peakKiB() / 1024);
    std::printf("load ratio %.2f (target <= 2)%s; peak %ld MiB (target <= 256 MiB)%s\n", loadMs / parseMs,
                BenchTarget::missed(loadMs / parseMs <= 2), peakKiB() / 1024, BenchTarget::missed(peakKiB() <= 256 * 1024));
    if (!loaded)
        return 1;
    camera.closeRecordedReview();

    std::vector<QJsonObject> frames;
    std::vector<QByteArray> lines;
    frames.reserve(rows);
    lines.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        frames.push_back(frameRow(i, 1500));
        lines.push_back(CameraSessionRecord::serialise(frames.back()));
    }
    qint64 bytes = 0;
    for (const QByteArray& line : lines)
        bytes += line.size();

    // Plain writes first, so that the record does not profit from a warmer page cache.
    timer.restart();
    const QByteArray plainPath = QFile::encodeName(base + "/plain.jsonl");
    const int fd = ::open(plainPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    for (const QByteArray& line : lines)
        if (::write(fd, line.constData(), size_t(line.size())) != line.size())
            return 1;
    ::fsync(fd);
    ::close(fd);
    const double plainUs = timer.nsecsElapsed() / 1000.0;

    timer.restart();
    if (!camera.beginSession(7, false, QJsonObject()))
        return 1;
    for (const QJsonObject& frame : frames)
        camera.appendRecordRow(frame);
    camera.closeSession();
    const double recordUs = timer.nsecsElapsed() / 1000.0;

    std::printf("rows %d, %.0f bytes per row\n", rows, double(bytes) / rows);
    std::printf("plain write + fsync:       %8.2f us per row\n", plainUs / rows);
    std::printf("appendRecordRow + close:   %8.2f us per row (%.4f%% of the 33 ms frame period)\n", recordUs / rows,
                recordUs / rows / 33000.0 * 100.0);
    std::printf("ratio %.2f (target <= 3)%s\n", recordUs / plainUs, BenchTarget::missed(recordUs / plainUs <= 3));

    return 0;
}
