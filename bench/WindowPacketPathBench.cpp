// The examination window's per-packet path: the device simulator (its own process, as the
// device is) at 60 packets/s with a pulse wave through DeviceEngine, LiveIntake, SaverEngine
// (recording), HrvEngine and LiveDataServer with 10 WebSocket clients (an independent
// python3-websockets process), and the tick's drain every 50 ms. First the engine alone with a
// listener that only counts, then the whole path, each for the same time. Reports this
// process's CPU time (user and system, every thread) as a share of one core; the simulator's
// and the clients' CPU is theirs, not the path's. Targets: on its own (no --load), the whole path
// at most 1.5 % of one core and at most 2.5x the engine alone in the same run; beside 8 or more busy
// processes, at most 2x the engine alone (the share of a core then has no target: it is the
// machine's). Also says how many recorded rows a kill would have lost at each tick (rows admitted
// but not yet handed to the system by the recorder's writer).
//
//   bench_window_packet_path [seconds=60] [clients=10] [--load N]
//
// --load N runs both phases beside N busy processes (see BusyLoad.h).

#include "BenchTarget.h"
#include "BusyLoad.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/LiveDataServer.h"
#include "acquisition/PackageNotify.h"
#include "acquisition/SaverEngine.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/LiveIntake.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wake-ups (voluntary context switches) of each thread of this process, by thread name: on a
// virtual machine each costs tens of microseconds, so they explain most of the path's CPU.
QMap<QString, double> threadWakeUps()
{
    QMap<QString, double> woken;
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        QFile status(task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QString name;
        double switches = 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:"))
                switches = line.mid(24).trimmed().toDouble();
        }
        woken[name] += switches;
    }
    return woken;
}

// CPU seconds of each thread of this process, by thread name (threads of one name added up).
QMap<QString, double> threadCpuSeconds()
{
    QMap<QString, double> spent;
    const double tick = double(sysconf(_SC_CLK_TCK));
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        QFile stat(task + QStringLiteral("/stat"));
        QFile comm(task + QStringLiteral("/comm"));
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        spent[QString::fromUtf8(comm.readAll().trimmed())] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return spent;
}

class CountingListener : public PackageNotify {
public:
    std::atomic<int> packets{0};
    void onKind5Packet(const DevicePacket&, const CameraRow*) override { ++packets; }
    void onKind4Packet(const DevicePacket&, const CameraRow*) override { ++packets; }
};

struct Phase {
    double cpu = 0;
    double wall = 0;
};

template <typename Tick>
Phase measure(int seconds, Tick tick)
{
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < seconds * 1000LL) {
        tick();
        QThread::msleep(50);
    }
    return {processCpuSeconds() - cpu0, wall.elapsed() / 1000.0};
}

}

int main(int argc, char** argv)
{
    const int load = BusyLoad::takeArgument(argc, argv);
    BusyLoad busy(load);
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 10;
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    const QString sessions = dir.path() + QStringLiteral("/sessions/");
    QDir().mkpath(sessions);

    QProcess simulator;
    simulator.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-device-simulator"), QStringList());
    if (!simulator.waitForStarted(5000) || !simulator.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the device simulator did not start\n");
        return 1;
    }
    DeviceDescriptor descriptor;
    descriptor.comPort = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    DeviceEngine::Timing timing;
    timing.serialSettleMs = 50;
    DeviceEngine engine(descriptor, nullptr, timing);

    // The engine alone.
    CountingListener counter;
    engine.setListener(&counter);
    QElapsedTimer wait;
    wait.start();
    while (counter.packets.load() == 0 && wait.elapsed() < 15000)
        QThread::msleep(20);
    const int before = counter.packets.load();
    const QMap<QString, double> aloneBefore = threadCpuSeconds();
    const QMap<QString, double> aloneWakesBefore = threadWakeUps();
    const Phase alone = measure(seconds, [] {});
    const QMap<QString, double> aloneAfter = threadCpuSeconds();
    const QMap<QString, double> aloneWakesAfter = threadWakeUps();
    const int alonePackets = counter.packets.load() - before;

    // The whole path, recording.
    ClassicWindowState state;
    SaverEngine saver(sessions);
    saver.openLegacySession(1);
    HrvEngine hrv(nullptr);
    LiveDataServer server(QStringLiteral("127.0.0.1"), 0, 0);
    server.start();
    LiveIntake intake(state, &saver, &hrv);
    intake.setLiveDataServer(&server);
    hrv.setNotifier(&intake);
    hrv.setSessionId(1);
    state.sessionActive = true;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KESTRILON_SOURCE_DIR "/bench/ws_clients.py"), QString::number(server.port()),
                  QString::number(clients), QString::number(seconds + 3)});
    python.waitForStarted();
    QThread::msleep(1500);
    engine.setListener(&intake);
    const QMap<QString, double> threadsBefore = threadCpuSeconds();
    const QMap<QString, double> wakesBefore = threadWakeUps();
    // Rows a kill at this moment would lose: admitted, not yet handed to the system.
    std::uint64_t waitingSum = 0, waitingMost = 0, waitingSamples = 0;
    const Phase path = measure(seconds, [&] {
        intake.takeSamples(0);
        const std::uint64_t written = saver.chartRowsWritten();
        const std::uint64_t accepted = saver.acceptedChartRows();
        const std::uint64_t waiting = accepted > written ? accepted - written : 0;
        waitingSum += waiting;
        waitingMost = std::max(waitingMost, waiting);
        ++waitingSamples;
    });
    const int pathSamples = intake.channelData[0].size();
    const QMap<QString, double> threadsAfter = threadCpuSeconds();
    const QMap<QString, double> wakesAfter = threadWakeUps();
    engine.setListener(nullptr);
    python.waitForFinished(15000);
    const QByteArray frames = python.readAllStandardOutput().trimmed();
    hrv.setNotifier(nullptr);
    intake.setLiveDataServer(nullptr);
    const LiveDataServer::Statistics st = server.statistics();
    server.stop();
    saver.closeSession();
    simulator.terminate();
    simulator.waitForFinished(5000);

    std::printf("busy processes beside it: %d\n", load);
    BusyLoad::printLoadAverage("at the end");
    const double alonePercent = 100 * alone.cpu / alone.wall;
    const double pathPercent = 100 * path.cpu / path.wall;
    const double toAlone = alonePercent > 0 ? pathPercent / alonePercent : 0.0;
    std::printf("engine alone: %d packets in %.1f s, CPU %.3f s = %.2f %% of one core\n", alonePackets, alone.wall,
                alone.cpu, alonePercent);
    // Beside busy processes the share of a core is the machine's, not the path's: only the ratio has a target.
    if (load == 0)
        std::printf("whole path:   %d packets in %.1f s, CPU %.3f s = %.2f %% of one core (target <= 1.5 %%)%s\n",
                    pathSamples, path.wall, path.cpu, pathPercent, BenchTarget::missed(pathPercent <= 1.5));
    else
        std::printf("whole path:   %d packets in %.1f s, CPU %.3f s = %.2f %% of one core (no target beside busy processes)\n",
                    pathSamples, path.wall, path.cpu, pathPercent);
    const double ratioTarget = load >= 8 ? 2.0 : 2.5;
    if (alonePercent > 0)
        std::printf("  whole path / engine alone: %.2fx (target <= %gx)%s\n", toAlone, ratioTarget,
                    BenchTarget::missed(toAlone <= ratioTarget));
    else
        std::printf("  whole path / engine alone: not measured (the engine alone used no CPU time)\n");
    std::printf("  recorded rows %llu, HRV records %zu, websocket clients %d, frames sent %llu, given up %llu (%s)\n",
                (unsigned long long)saver.sessionReport().accepted_chart_records, intake.pulseRecords.size(),
                clients, (unsigned long long)st.framesSent,
                (unsigned long long)(st.framesReplaced + st.messagesOverwritten), frames.constData());
    std::printf("  path minus engine: %.2f %% of one core (no target of its own)\n", pathPercent - alonePercent);
    std::printf("  recorded rows not yet handed to the system, at each tick: mean %.2f, most %llu (what a kill then loses; "
                "the writer takes them every %d ms)\n",
                waitingSamples ? double(waitingSum) / waitingSamples : 0.0, (unsigned long long)waitingMost,
                SaverEngine::writeTickMs);
    const auto byThread = [](const char* phase, const QMap<QString, double>& before,
                             const QMap<QString, double>& after) {
        std::printf("  by thread, %s (CPU s, from /proc, 10 ms resolution):", phase);
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            std::printf(" %s %.2f;", qPrintable(it.key()), it.value() - before.value(it.key()));
        std::printf("\n");
    };
    byThread("engine alone", aloneBefore, aloneAfter);
    byThread("whole path", threadsBefore, threadsAfter);
    const auto wakesByThread = [](const char* phase, const QMap<QString, double>& before,
                                  const QMap<QString, double>& after, int packets) {
        std::printf("  wake-ups per packet by thread, %s:", phase);
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            std::printf(" %s %.2f;", qPrintable(it.key()),
                        packets > 0 ? (it.value() - before.value(it.key())) / packets : 0.0);
        std::printf("\n");
    };
    wakesByThread("engine alone", aloneWakesBefore, aloneWakesAfter, alonePackets);
    wakesByThread("whole path", wakesBefore, wakesAfter, pathSamples);
    // Each thread of the path sleeps until its next packet: its CPU per packet is about what one
    // wake-up (with the work of that packet) costs on this machine at this load.
    std::printf("  CPU per packet by thread, whole path (us):");
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it)
        std::printf(" %s %.0f;", qPrintable(it.key()),
                    pathSamples > 0 ? (it.value() - threadsBefore.value(it.key())) / pathSamples * 1e6 : 0.0);
    std::printf("\n");
    return 0;
}
