// Opening a one-hour prepared recording for review (216,000 rows: chart file 5,616,000 bytes,
// source-clock file 15,552,072 bytes): read both files, build the host replay index, place the
// cursor at the origin and draw the chart once, against `sha256sum` of the chart file in the
// same run, warm cache. Then one replay step (advance and the timing label) in microseconds.
//
//   bench_host_replay_open [runs=15] [width=1600] [height=900]

#include "BenchTarget.h"
#include "acquisition/ui/KestrilonQwtScene.h"
#include "classic/NativeHostReplay.h"
#include "classic/ReviewTiming.h"
#include "next/evidence/SourceClockHeader.h"

#include <qwt_plot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsView>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

namespace {

// One hour at 60 rows per second: 3600 * 60. At 26 bytes a row this gives the chart file's size,
// and at 72 bytes a row after a 72-byte header the clock file's.
constexpr int rows = 216000;
constexpr std::uint64_t origin = 1000000000000ULL;
// Ticks per second, so one tick is a nanosecond and the row spacing of 16666667 ticks used below
// is 1/60 s.
constexpr std::uint64_t frequency = 1000000000ULL;

// The clock file's header and each NativeHostReplay are built from this same object, so the file
// and its reader agree on origin and frequency. Ticks are written as decimal strings because a
// JSON number held as a double is exact only up to 2^53.
QJsonObject sourceClock()
{
    return QJsonObject{{"contract", "native-source-clock-1"},
                       {"clock", "windows_qpc_host_receipt_not_device_time"},
                       {"clock_id", "5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b"},
                       {"origin_ticks", QString::number(origin)},
                       {"frequency", QString::number(frequency)}};
}

// One read into a buffer of the file's size, as a reader of a whole evidence file does.
QByteArray readFile(const QString &path)
{
    // A failed open or a short read gives an empty array, never a partly filled one.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    // Uninitialized skips a zero fill that the read would overwrite at once, and which would
    // otherwise count as reading time.
    QByteArray bytes(int(f.size()), Qt::Uninitialized);
    return f.read(bytes.data(), bytes.size()) == bytes.size() ? bytes : QByteArray();
}

// CPU time of all threads of this process. Child processes are not in it, so sha256sum is measured
// through childrenCpuMs instead.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the children reaped so far.
double childrenCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Takes the vector by value, so sorting leaves the caller's samples in run order. With 15 samples
// it returns index 7, the middle one; with an even count, the upper of the two middle ones. The
// vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}

int main(int argc, char **argv)
{
    // Qt reads the platform name when QApplication is constructed, so this has to come first. A
    // value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // At least one run, since median() needs a sample.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int width = argc > 2 ? std::atoi(argv[2]) : 1600;
    const int height = argc > 3 ? std::atoi(argv[3]) : 900;

    QTemporaryDir dir;
    const QString chartPath = dir.filePath("12");
    const QString clockPath = dir.filePath("session-12.native-source-clock");
    {
        // A chart row is 26 bytes: seven little-endian 16-bit words in bytes 0 to 13, with the
        // rest left zero.
        QByteArray chart(rows * 26, '\0');
        QByteArray clock = buildSourceClockHeader(12, sourceClock(), QString(64, QLatin1Char('d')));
        // Records start at byte 72. QByteArray::resize leaves the added bytes uninitialized, so
        // they are cleared before the two fields of each record are filled in.
        clock.resize(72 + rows * 72);
        std::memset(clock.data() + 72, 0, size_t(rows) * 72);
        for (int i = 0; i < rows; ++i) {
            char *c = chart.data() + 26 * i;
            // Values stay within 32768 ± 12000, that is 20768 to 44768, so the cast to 16 bits
            // cannot wrap. The divisor grows with the channel: channel 0 repeats about every 251
            // rows, channel 6 about every 591.
            for (int w = 0; w < 7; ++w)
                qToLittleEndian<quint16>(quint16(32768 + 12000 * std::sin(i / (40.0 + 9 * w))), c + 2 * w);
            char *r = clock.data() + 72 + 72 * i;
            // A record holds the row number at byte 0 and its tick at byte 8. Row 0 falls 5 ms
            // after the origin, row 1 about 16.67 ms later.
            qToLittleEndian<quint64>(quint64(i), r);
            qToLittleEndian<quint64>(origin + 5000000 + quint64(i) * 16666667ULL, r + 8);
        }
        // Both files are closed, and so flushed, when this block ends, before anything reads them
        // back.
        QFile a(chartPath), b(clockPath);
        if (!a.open(QIODevice::WriteOnly) || a.write(chart) != chart.size() || !b.open(QIODevice::WriteOnly)
            || b.write(clock) != clock.size()) {
            std::fprintf(stderr, "cannot write the recording\n");
            return 1;
        }
    }
    // One row spacing after the last row's tick, so every row lies before the gate.
    const std::uint64_t gate = origin + 5000000 + quint64(rows) * 16666667ULL;

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new QGraphicsView(&window);
    layout->addWidget(view);
    KestrilonQwtScene scene(view, true, &window);
    view->setScene(&scene);
    window.resize(width, height);
    window.show();
    // Lets the layout give the viewport its final size before the first run reads it.
    app.processEvents();

    // Started with posix_spawn (no copy of this process's page tables): a fork would mark every
    // page of the benchmark copy-on-write and charge the next open with those faults.
    auto sha256sum = [&]() -> QByteArray {
        const QByteArray path = QFile::encodeName(chartPath);
        int out[2];
        // Close-on-exec keeps the child from inheriting either pipe end as such; it is left with
        // only the copy that dup2 places on its standard output.
        if (::pipe2(out, O_CLOEXEC) != 0)
            return QByteArray();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char program[] = "sha256sum";
        char *args[] = {program, const_cast<char *>(path.constData()), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, program, &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        QByteArray text;
        char buffer[256];
        // Reads until end of file, which arrives once the child exits, because the parent has
        // already closed its own write end. After a failed spawn the loop does not run at all.
        for (ssize_t got; spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            text.append(buffer, int(got));
        }
        ::close(out[0]);
        int status = 0;
        // waitpid also reaps the child, and only then does its CPU time show up in childrenCpuMs.
        // A failed spawn or a non-zero exit gives an empty result.
        if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return QByteArray();
        // A SHA-256 digest is 64 hex digits; the file name printed after it is dropped.
        return text.left(64);
    };
    // Warm the cache: both files read once, the program run once.
    readFile(chartPath);
    readFile(clockPath);
    const QByteArray digest = sha256sum();
    if (digest.size() != 64) {
        std::fprintf(stderr, "sha256sum did not run\n");
        return 1;
    }

    std::vector<double> opens, sums, reads, builds, decodes, draws, openCpu, sumCpu;
    // Collects a little of each run's result and is printed at the end, so the work cannot be
    // optimized away.
    std::size_t sink = 0;
    // One run more than asked for: run 0 is carried out in full but not recorded.
    for (int run = 0; run < runs + 1; ++run) {
        const double cpuStart = processCpuMs();
        QElapsedTimer timer;
        timer.start();
        const QByteArray chart = readFile(chartPath);
        const QByteArray clock = readFile(clockPath);
        // The timer is not restarted between stages, so each reading counts from the start of the
        // run. The share of one stage is the difference of two readings: 5 ms after reading and 12
        // ms after building means 7 ms for the build.
        const double readMs = timer.nsecsElapsed() / 1e6;
        const auto replay = std::make_shared<const NativeHostReplay>(sourceClock(), clock, gate, rows);
        const double buildMs = timer.nsecsElapsed() / 1e6;
        // The review's channels: seven 16-bit words per row, as the window loads them.
        std::vector<std::vector<float>> channels(7, std::vector<float>(rows));
        for (int i = 0; i < rows; ++i)
            for (int w = 0; w < 7; ++w)
                channels[size_t(w)][size_t(i)] = float(qFromLittleEndian<quint16>(chart.constData() + 26 * i + 2 * w));
        const double decodeMs = timer.nsecsElapsed() / 1e6;
        // The cursor at the origin: nothing is admitted there yet; the first row follows.
        const NativeHostReplay::Location at = replay->locate(replay->originTicks());
        // A negative heldRecord becomes row 0, which keeps the index into the channels valid.
        const int cursor = std::max(0, at.heldRecord);
        const int w = view->viewport()->width();
        const int h = view->viewport()->height();
        const double lane = double(h) / 7;
        scene.clear();
        for (int c = 0; c < 7; ++c) {
            const int count = std::min(w, rows - cursor);
            // One row per pixel column. The middle value 32768 lands on the centre of the
            // channel's lane, and the full 16-bit range spans one lane, so a swing of 12000 moves
            // the line by about 0.18 of its height.
            QPolygonF line(count);
            for (int x = 0; x < count; ++x)
                line[x] = QPointF(x, lane * c + lane / 2 - (channels[size_t(c)][size_t(cursor + x)] - 32768) / 65536.0 * lane);
            scene.addPolyline(line, QPen(QColor::fromHsv(c * 50, 230, 170)));
        }
        scene.addLine(0, 0, 0, h, QPen(Qt::red));
        scene.updatePlot();
        // Handles the pending paint events inside the timed span, so the drawing counts towards
        // the opening.
        app.processEvents();
        const double openMs = timer.nsecsElapsed() / 1e6;
        const double openCpuMs = processCpuMs() - cpuStart;
        const double childStart = childrenCpuMs();
        sink += std::size_t(at.kind) + replay->admissionTicks().size();

        timer.restart();
        const QByteArray d = sha256sum();
        const double sumMs = timer.nsecsElapsed() / 1e6;
        const double sumCpuMs = childrenCpuMs() - childStart;
        // Also catches a run in which the program failed, as that returns an empty array.
        if (d != digest) {
            std::fprintf(stderr, "sha256sum changed\n");
            return 1;
        }
        if (run > 0) {
            reads.push_back(readMs);
            builds.push_back(buildMs - readMs);
            decodes.push_back(decodeMs - buildMs);
            draws.push_back(openMs - decodeMs);
            opens.push_back(openMs);
            openCpu.push_back(openCpuMs);
            sumCpu.push_back(sumCpuMs);
            sums.push_back(sumMs);
        }
    }

    // One replay step: advance at 1x from a moving anchor and the timing label.
    const QByteArray clock = readFile(clockPath);
    const NativeHostReplay replay(sourceClock(), clock, gate, rows);
    QLabel label;
    const int steps = 200000;
    QElapsedTimer timer;
    timer.start();
    std::uint64_t anchor = origin;
    for (int i = 0; i < steps; ++i) {
        // The second argument cycles through 8 to 15, so successive steps differ in length.
        const NativeHostReplay::Location at = replay.advance(anchor, 8 + (i & 7), 1, 1, 0);
        label.setText(ReviewTiming::hostTimingText(replay, at));
        // Each step goes on from the playhead just reached. At the gate it starts again from the
        // origin, so the loop never measures a playhead standing at the end.
        anchor = at.atGate ? origin : at.playheadTick;
    }
    const double stepUs = timer.nsecsElapsed() / 1e3 / steps;

    const double open = median(opens);
    const double sum = median(sums);
    std::printf("%d rows: chart %lld bytes, source clock %lld bytes (%zu)\n", rows,
                qlonglong(QFile(chartPath).size()), qlonglong(QFile(clockPath).size()), sink % 10);
    std::printf("open for review (read both, build index, cursor, draw once): median %.2f ms over %d runs\n", open, runs);
    std::printf("  of which: read both files %.2f, build index %.2f, decode channels %.2f, cursor and draw %.2f ms\n",
                median(reads), median(builds), median(decodes), median(draws));
    // The ratio of the two medians, not the median of the per-run ratios.
    std::printf("sha256sum of the chart file: median %.2f ms -> ratio %.2f (target <= 3)%s\n", sum, open / sum,
                BenchTarget::missed(open / sum <= 3));
    std::printf("CPU time: open %.2f ms, sha256sum %.2f ms -> ratio %.2f\n", median(openCpu), median(sumCpu),
                median(openCpu) / median(sumCpu));
    std::printf("one replay step (advance + timing label): %.3f us\n", stepUs);
    return 0;
}
