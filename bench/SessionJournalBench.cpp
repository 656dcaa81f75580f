// A recorded bench session journaled at device rate, and read back.
//
//   build/bench/bench_session_journal [folder] [--seconds S]    (default: a temporary folder, 180 s)
//
// Writing: a 180-second session (S seconds), 18,000 frames arriving in 20-ms chunks of two, each chunk parsed
// and journaled as one sealed, synced record, plus the five markers of each of 20 questions, run as
// fast as it goes. Prints its CPU time (user + system) as a share of one core over the 180 s it
// stands for. Target: at most 2 %.
// Reading: SessionJournal::openAndVerify of that file against reading the file and opening every
// envelope and parsing its JSON alone, same run. Target: at most 3x.

#include "BenchTarget.h"
#include "acquisition/tools/FrameGenerator.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/device/DeviceCaptureParser.h"
#include "next/device/SessionJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace KestrilonNext;

namespace {

struct Cpu
{
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
    Cpu operator-(const Cpu &other) const { return Cpu{user - other.user, system - other.system}; }
};

// The whole process: the bench has no thread besides the one that journals.
Cpu cpuNow()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Cpu{double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
               double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
}

// The same records written and fdatasynced one by one into a new file, nothing else: the part
// of the journal's cost that its durability (one sync per record) imposes under this load.
Cpu syncFloor(const QByteArray &journal, const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Cpu{};
    const Cpu start = cpuNow();
    const auto *d = reinterpret_cast<const unsigned char *>(journal.constData());
    qint64 offset = SessionJournal::magic.size();
    if (::write(fd, d, size_t(offset)) < 0 || ::fdatasync(fd) != 0)
        std::fprintf(stderr, "floor write failed\n");
    while (offset + 4 <= journal.size()) {
        const qint64 length = qint64((quint32(d[offset]) << 24) | (quint32(d[offset + 1]) << 16)
                                     | (quint32(d[offset + 2]) << 8) | quint32(d[offset + 3]));
        if (::write(fd, d + offset, size_t(4 + length)) != 4 + length || ::fdatasync(fd) != 0)
            std::fprintf(stderr, "floor write failed\n");
        offset += 4 + length;
    }
    const Cpu spent = cpuNow() - start;
    ::close(fd);
    ::unlink(QFile::encodeName(path).constData());
    return spent;
}

QJsonObject binding(int questions)
{
    QJsonArray list;
    for (int i = 1; i <= questions; ++i)
        list.append(QJsonObject{{"id", QStringLiteral("q%1").arg(i)}, {"text", QStringLiteral("Question %1").arg(i)}});
    return QJsonObject{{"contract", "next-session-binding-1"}, {"exam_id", "exam-bench"}, {"snapshot_digest", "snap"},
                       {"questions", list}, {"actor", "Bench"}};
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int seconds = 180;
    const int secondsAt = args.indexOf(QStringLiteral("--seconds"));
    if (secondsAt >= 0) {
        seconds = std::max(1, args.value(secondsAt + 1).toInt());
        args.removeAt(secondsAt + 1);
        args.removeAt(secondsAt);
    }
    QTemporaryDir temporary;
    const QString folder = !args.isEmpty() ? args.first() : temporary.path();
    qputenv("KESTRILON_DATA_DIR", (folder + "/data").toUtf8());
    qputenv("KESTRILON_KEY_DIR", (folder + "/keys").toUtf8());
    const QString path = folder + QStringLiteral("/session-bench.ksnsession");
    QFile::remove(path);

    // Two frames every 20 ms.
    const int chunks = 50 * seconds;
    constexpr int questions = 20;
    // The stream, made before the clock starts: the device's work, not ours.
    std::vector<QByteArray> stream;
    stream.reserve(chunks);
    for (int i = 0; i < chunks; ++i) {
        QByteArray chunk;
        for (int k = 0; k < 2; ++k) {
            const int n = 2 * i + k;
            chunk += FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, std::uint8_t(n), std::uint16_t(n)));
        }
        stream.push_back(chunk);
    }

    const Cpu cpuStart = cpuNow();
    QElapsedTimer wall;
    wall.start();
    {
        SessionJournal journal;
        journal.create(path, binding(questions));
        DeviceCaptureParser parser(2 * chunks);
        int marker = 0;
        for (int i = 0; i < chunks; ++i) {
            const qint64 us = qint64(i) * 20000;
            const int before = parser.frameCount();
            parser.consume(stream[size_t(i)], us);
            QJsonArray batch;
            for (int k = before; k < parser.frameCount(); ++k)
                batch.append(parser.frames().at(k));
            journal.appendFrames(batch);
            // 100 markers spread over the session, each 10 us after a chunk.
            if (marker < 5 * questions && i % 89 == 88) {
                journal.appendMarker(QStringLiteral("q%1").arg(marker / 5 + 1), SessionJournal::markerKind(marker), us + 10);
                ++marker;
            }
        }
        while (marker < 5 * questions) {
            journal.appendMarker(QStringLiteral("q%1").arg(marker / 5 + 1), SessionJournal::markerKind(marker),
                                 qint64(chunks) * 20000 + marker);
            ++marker;
        }
        journal.finish(parser.diagnostic(QStringLiteral("operator_stopped")));
    }
    const Cpu write = cpuNow() - cpuStart;
    const double writeWall = wall.elapsed() / 1000.0;
    std::printf("write: %d records, %lld bytes, cpu %.3f s (user %.3f, system %.3f), wall %.3f s; cpu share of one"
                " core over %d s: %.3f %% (target <= 2 %%)%s\n",
                1 + chunks + 5 * questions + 1, qint64(QFileInfo(path).size()), write.total(), write.user,
                write.system, writeWall, seconds, 100.0 * write.total() / seconds,
                BenchTarget::missed(100.0 * write.total() / seconds <= 2));
    {
        QFile journal(path);
        journal.open(QIODevice::ReadOnly);
        const Cpu floor = syncFloor(journal.readAll(), folder + QStringLiteral("/sync-floor.bin"));
        std::printf("sync floor: the same records written and fdatasynced alone, cpu %.3f s (user %.3f, system %.3f)"
                    " = %.3f %% of a core over %d s; journal beyond it %.3f %%\n",
                    floor.total(), floor.user, floor.system, 100.0 * floor.total() / seconds, seconds,
                    100.0 * (write.total() - floor.total()) / seconds);
    }

    QElapsedTimer timer;
    timer.start();
    const QJsonObject summary = SessionJournal::openAndVerify(path, "exam-bench", "snap");
    const double ours = timer.nsecsElapsed() / 1e9;
    if (summary.value("status").toString() != QLatin1String("complete_operator_marked_bench")) {
        std::fprintf(stderr, "unexpected status %s\n", qPrintable(summary.value("status").toString()));
        return 1;
    }

    timer.restart();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    int opened = 0;
    qint64 offset = SessionJournal::magic.size();
    const auto *d = reinterpret_cast<const unsigned char *>(bytes.constData());
    while (offset + 4 <= bytes.size()) {
        const int length = int((quint32(d[offset]) << 24) | (quint32(d[offset + 1]) << 16)
                               | (quint32(d[offset + 2]) << 8) | quint32(d[offset + 3]));
        const QJsonObject envelope = SealedJsonEnvelope::open(bytes.mid(int(offset) + 4, length));
        opened += envelope.isEmpty() ? 0 : 1;
        offset += 4 + length;
    }
    const double baseline = timer.nsecsElapsed() / 1e9;
    std::printf("read: openAndVerify %.3f s, open and parse every envelope %.3f s (%d records): %.2fx (target <= 3x)%s\n",
                ours, baseline, opened, ours / baseline, BenchTarget::missed(ours / baseline <= 3));
    return 0;
}
