// The examination window's per-packet path: the device simulator (its own process, as the
// device is) at 60 packets/s with a pulse wave through DeviceEngine, LiveIntake, SaverEngine
// (recording), HrvEngine and LiveDataServer with 10 WebSocket clients (an independent
// python3-websockets process), and the tick's drain every 50 ms. Three phases of the same time,
// each cut into segments taken in turn: the engine alone with a listener that only counts, the
// whole path, and the engine alone beside bare sends (a batch of the feed's size to as many plain
// loopback connections as there are clients, drained by the same python process): the least the
// system takes to carry the feed. Reports this process's CPU time (user and system, every thread)
// as a share of one core; the simulator's and the clients' CPU is theirs, not the path's.
// Targets: at most 2.5x the engine alone in the same run on its own (no --load), at most 2x beside
// 8 or more busy processes. The share of a core has no target of its own: it follows what a
// wake-up costs on the machine (the engine alone shows it). Also says how many recorded rows a
// kill would have lost at each tick (rows admitted but not yet handed to the system by the
// recorder's writer).
//
// Then the flood rounds: the whole path recording beside 0, 1 and 56 clients of the feed that only
// send empty pings as fast as they can (each connecting again once closed): the device thread's
// longest packet intake (the recorder, the feed and the HRV engine), the rows
// recorded of the packets delivered, and how far behind the device a mark clicked at each tick
// would land (the recorder's count against 60 rows a second since the round began).
//
//   bench_window_packet_path [seconds=60] [clients=10] [--load N]
//
// --load N runs every phase beside N busy processes (see BusyLoad.h).

#include "BenchTarget.h"
#include "BusyLoad.h"
#include "PingFlood.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/LiveDataDocuments.h"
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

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

// CPU seconds of each thread of this process, by thread name (threads of one name added up),
// from the scheduler's own count in nanoseconds (/proc/<task>/stat counts 10 ms ticks, coarser
// than a thread's whole share in a 30 s phase).
QMap<QString, double> threadCpuSeconds()
{
    QMap<QString, double> spent;
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        QFile schedstat(task + QStringLiteral("/schedstat"));
        QFile comm(task + QStringLiteral("/comm"));
        if (!schedstat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = schedstat.readAll().trimmed().split(' ');
        if (fields.isEmpty())
            continue;
        spent[QString::fromUtf8(comm.readAll().trimmed())] += fields[0].toDouble() / 1e9;
    }
    return spent;
}

class CountingListener : public PackageNotify {
public:
    std::atomic<int> packets{0};
    std::atomic<bool> captured{false};
    DevicePacket first; // written once, before 'captured' is set
    void onKind5Packet(const DevicePacket& p, const CameraRow*) override { take(p); }
    void onKind4Packet(const DevicePacket& p, const CameraRow*) override { take(p); }

private:
    void take(const DevicePacket& p)
    {
        if (!captured.load(std::memory_order_relaxed)) {
            first = p;
            captured.store(true, std::memory_order_release);
        }
        ++packets;
    }
};

// What one kind of phase spent, added up over its segments.
struct Phase {
    double cpu = 0;
    double wall = 0;
    int packets = 0;
    QMap<QString, double> threads; // CPU seconds by thread name
    QMap<QString, double> wakes;   // wake-ups by thread name
    std::vector<double> segmentPercent;
    double percent() const { return wall > 0 ? 100 * cpu / wall : 0.0; }
};

void addDelta(QMap<QString, double>& into, const QMap<QString, double>& before, const QMap<QString, double>& after)
{
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        into[it.key()] += it.value() - before.value(it.key());
}

// One segment of 'ms' milliseconds, the tick every 50 ms as the window's.
template <typename Packets, typename Tick>
void measure(Phase& phase, int ms, Packets packets, Tick tick)
{
    const QMap<QString, double> threadsBefore = threadCpuSeconds();
    const QMap<QString, double> wakesBefore = threadWakeUps();
    const int packetsBefore = packets();
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < ms) {
        tick();
        QThread::msleep(50);
    }
    const double cpu = processCpuSeconds() - cpu0;
    const double seconds = wall.elapsed() / 1000.0;
    phase.cpu += cpu;
    phase.wall += seconds;
    phase.segmentPercent.push_back(100 * cpu / seconds);
    phase.packets += packets() - packetsBefore;
    addDelta(phase.threads, threadsBefore, threadCpuSeconds());
    addDelta(phase.wakes, wakesBefore, threadWakeUps());
}

// N plain TCP connections on the loopback that a reader in another process drains: the
// kernel's share of sending the feed, without the server.
class BareSends {
public:
    bool listen()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        return m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
               && ::listen(m_listen, 64) == 0
               && ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) == 0
               && (m_port = ntohs(a.sin_port)) > 0;
    }
    int port() const { return m_port; }
    bool accept(int count, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (int(m_fds.size()) < count && waited.elapsed() < timeoutMs) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // As the live-data server sends.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_fds.push_back(fd);
        }
        return int(m_fds.size()) == count;
    }
    void send(const QByteArray& batch)
    {
        for (int fd : m_fds)
            if (::send(fd, batch.constData(), size_t(batch.size()), MSG_NOSIGNAL | MSG_DONTWAIT) != batch.size())
                ++refused;
    }
    ~BareSends()
    {
        for (int fd : m_fds)
            ::close(fd);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    int refused = 0;

private:
    int m_listen = -1;
    int m_port = 0;
    std::vector<int> m_fds;
};

// Hands each packet to the intake as the engine would, timing the call on the device thread.
class TimedIntake : public PackageNotify {
public:
    explicit TimedIntake(PackageNotify& intake) : m_intake(intake) {}
    void onKind5Packet(const DevicePacket& p, const CameraRow* c) override { m_intake.onKind5Packet(p, c); }
    void onKind4Packet(const DevicePacket& p, const CameraRow* c) override { m_intake.onKind4Packet(p, c); }
    void notifyKind5Packet(const DevicePacket& p, const CameraRow* c, const HostReceipt* r) override
    {
        const auto start = std::chrono::steady_clock::now();
        m_intake.notifyKind5Packet(p, c, r);
        note(std::chrono::steady_clock::now() - start);
    }
    void notifyKind4Packet(const DevicePacket& p, const CameraRow* c, const HostReceipt* r) override
    {
        const auto start = std::chrono::steady_clock::now();
        m_intake.notifyKind4Packet(p, c, r);
        note(std::chrono::steady_clock::now() - start);
    }
    std::atomic<int> delivered{0};
    std::atomic<std::int64_t> longestNs{0};

private:
    void note(std::chrono::steady_clock::duration took)
    {
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
        if (ns > longestNs.load(std::memory_order_relaxed))
            longestNs.store(ns, std::memory_order_relaxed);
        delivered.fetch_add(1, std::memory_order_relaxed);
    }
    PackageNotify& m_intake;
};

// One text frame as the server frames it (unmasked, the payload below 64 KiB).
QByteArray textFrame(const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x81));
    if (payload.size() < 126) {
        frame.append(char(payload.size()));
    } else {
        frame.append(char(126));
        frame.append(char((payload.size() >> 8) & 0xff));
        frame.append(char(payload.size() & 0xff));
    }
    return frame + payload;
}

}

int main(int argc, char** argv)
{
    const int load = BusyLoad::takeArgument(argc, argv);
    BusyLoad busy(load);
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 10;
    // Each phase's time is cut into segments taken in turn, so that a change of the machine's
    // state during the run weighs on every phase alike: one phase after the other gave ratios
    // that moved by half their size from run to run.
    const int rounds = std::max(2, seconds / 5);
    const int segmentMs = seconds * 1000 / rounds;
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

    CountingListener counter;
    engine.setListener(&counter);
    QElapsedTimer wait;
    wait.start();
    while (!counter.captured.load(std::memory_order_acquire) && wait.elapsed() < 15000)
        QThread::msleep(20);
    if (!counter.captured.load(std::memory_order_acquire)) {
        std::fprintf(stderr, "the device simulator sent no packet\n");
        return 1;
    }

    ClassicWindowState state;
    SaverEngine saver(sessions);
    HrvEngine hrv(nullptr);
    LiveDataServer server(QStringLiteral("127.0.0.1"), 0, 0);
    server.start();
    LiveIntake intake(state, &saver, &hrv);
    intake.setLiveDataServer(&server);
    hrv.setNotifier(&intake);
    hrv.setSessionId(1);
    state.sessionActive = true;
    BareSends bare;
    if (!bare.listen()) {
        std::fprintf(stderr, "no loopback socket for the bare sends\n");
        return 1;
    }
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KESTRILON_SOURCE_DIR "/bench/ws_clients.py"), QString::number(server.port()),
                  QString::number(clients), QString::number(3 * seconds + 60), QString::number(bare.port())});
    python.waitForStarted();
    if (!bare.accept(clients, 15000)) {
        std::fprintf(stderr, "the bare readers did not connect\n");
        return 1;
    }
    QThread::msleep(1500);
    // The feed's batch at 60 packets/s: three packet messages per 50 ms to each client.
    const QByteArray packetFrame =
        textFrame(LiveDataDocuments::kind5Message(0, LiveDataDocuments::PacketEntry{1, counter.first}));
    const QByteArray bareBatch = packetFrame + packetFrame + packetFrame;

    Phase alone, path, floor;
    std::uint64_t recordedRows = 0;
    // Rows a kill at a tick would lose: admitted, not yet handed to the system.
    std::uint64_t waitingSum = 0, waitingMost = 0, waitingSamples = 0;
    const auto countedPackets = [&] { return counter.packets.load(); };
    const auto pathPackets = [&] { return int(saver.acceptedChartRows()); };
    const auto runAlone = [&] { measure(alone, segmentMs, countedPackets, [] {}); };
    const auto runFloor = [&] { measure(floor, segmentMs, countedPackets, [&] { bare.send(bareBatch); }); };
    int sessionId = 0;
    const auto runPath = [&] {
        // A recording of its own for each segment: between them the writer sleeps as it does
        // with no recording open, and the engine-alone segments pay for no recorder.
        saver.openLegacySession(++sessionId);
        engine.setListener(&intake);
        measure(path, segmentMs, pathPackets, [&] {
            intake.takeSamples(0);
            const std::uint64_t written = saver.chartRowsWritten();
            const std::uint64_t accepted = saver.acceptedChartRows();
            const std::uint64_t waiting = accepted > written ? accepted - written : 0;
            waitingSum += waiting;
            waitingMost = std::max(waitingMost, waiting);
            ++waitingSamples;
        });
        engine.setListener(&counter);
        intake.takeSamples(0);
        saver.closeSession();
        recordedRows += saver.sessionReport().accepted_chart_records;
    };
    for (int round = 0; round < rounds; ++round) {
        // Forwards, then backwards: a drift in time weighs on the phases alike.
        if (round % 2 == 0) {
            runAlone();
            runPath();
            runFloor();
        } else {
            runFloor();
            runPath();
            runAlone();
        }
    }
    // The flood rounds: the whole path recording beside clients that flood pings.
    struct FloodRound {
        int flooders = 0;
        double longestMs = 0;
        int delivered = 0;
        std::uint64_t recorded = 0;
        double markBehindMost = 0; // rows
        double markBehindMean = 0;
        long closed = 0;
    };
    std::vector<FloodRound> floodRounds;
    const int floodMs = std::max(1000, seconds * 1000 / 4);
    for (const int flooders : {0, 1, 56}) {
        FloodRound round;
        round.flooders = flooders;
        saver.openLegacySession(++sessionId);
        TimedIntake timed(intake);
        PingFlood flood(server.port(), flooders);
        QThread::msleep(300);
        engine.setListener(&timed);
        // The device's own count: 60 rows a second from the round's first row.
        QElapsedTimer since;
        since.start();
        while (saver.acceptedChartRows() == 0 && since.elapsed() < 15000)
            QThread::msleep(1);
        since.start();
        double behindSum = 0;
        int clicks = 0;
        while (since.elapsed() < floodMs) {
            QThread::msleep(50);
            intake.takeSamples(0);
            const double deviceRows = 1 + since.nsecsElapsed() / 1e9 * 60.0;
            const double behind = deviceRows - double(saver.acceptedChartRows());
            round.markBehindMost = std::max(round.markBehindMost, behind);
            behindSum += behind;
            ++clicks;
        }
        engine.setListener(&counter);
        intake.takeSamples(0);
        round.closed = flood.closed();
        saver.closeSession();
        round.recorded = saver.sessionReport().accepted_chart_records;
        round.delivered = timed.delivered.load();
        round.longestMs = double(timed.longestNs.load()) / 1e6;
        round.markBehindMean = clicks ? behindSum / clicks : 0.0;
        floodRounds.push_back(round);
    }

    engine.setListener(nullptr);
    python.closeWriteChannel();
    python.waitForFinished(15000);
    const QByteArray frames = python.readAllStandardOutput().trimmed();
    hrv.setNotifier(nullptr);
    intake.setLiveDataServer(nullptr);
    const LiveDataServer::Statistics st = server.statistics();
    server.stop();
    simulator.terminate();
    simulator.waitForFinished(5000);

    std::printf("busy processes beside it: %d\n", load);
    BusyLoad::printLoadAverage("at the end");
    std::printf("each phase in %d segments of %.1f s, taken in turn (engine alone, whole path, bare sends; then "
                "backwards)\n",
                rounds, segmentMs / 1000.0);
    const double alonePercent = alone.percent();
    const double pathPercent = path.percent();
    const double toAlone = alonePercent > 0 ? pathPercent / alonePercent : 0.0;
    std::printf("engine alone: %d packets in %.1f s, CPU %.3f s = %.2f %% of one core\n", alone.packets, alone.wall,
                alone.cpu, alonePercent);
    // The share of a core follows the machine's cost of a wake-up: only the ratio has a target.
    std::printf("whole path:   %d packets in %.1f s, CPU %.3f s = %.2f %% of one core (no target of its own)\n",
                path.packets, path.wall, path.cpu, pathPercent);
    const double ratioTarget = load >= 8 ? 2.0 : 2.5;
    if (alonePercent > 0)
        std::printf("  whole path / engine alone: %.2fx (target <= %gx)%s\n", toAlone, ratioTarget,
                    BenchTarget::missed(toAlone <= ratioTarget));
    else
        std::printf("  whole path / engine alone: not measured (the engine alone used no CPU time)\n");
    // The same ratio in each round (a path segment over the engine-alone segment beside it):
    // how much of the figure is the machine.
    double fewest = 0, most = 0;
    for (int i = 0; i < rounds; ++i) {
        const double a = alone.segmentPercent[std::size_t(i)];
        const double r = a > 0 ? path.segmentPercent[std::size_t(i)] / a : 0.0;
        fewest = i == 0 ? r : std::min(fewest, r);
        most = i == 0 ? r : std::max(most, r);
    }
    std::printf("  whole path / engine alone, round by round: %.2fx to %.2fx (no target of its own)\n", fewest, most);
    // The engine alone plus, on the tick, a batch of the feed's size sent to as many plain
    // loopback connections as there are clients: what the system itself takes to carry the
    // feed, with no JSON, no framing, no recording and no thread of the server's.
    const double floorPercent = floor.percent();
    std::printf("bare sends:   %d packets in %.1f s, CPU %.3f s = %.2f %% of one core: the engine alone and %d "
                "loopback sends of %d bytes per 50 ms (%d refused)\n",
                floor.packets, floor.wall, floor.cpu, floorPercent, clients, int(bareBatch.size()), bare.refused);
    if (alonePercent > 0)
        std::printf("  bare sends / engine alone: %.2fx (no target of its own: the least the feed can cost beside "
                    "the engine)\n",
                    floorPercent / alonePercent);
    std::printf("  recorded rows %llu, HRV records %zu, websocket clients %d, frames sent %llu, given up %llu (%s)\n",
                (unsigned long long)recordedRows, intake.pulseRecords.size(), clients,
                (unsigned long long)st.framesSent, (unsigned long long)(st.framesReplaced + st.messagesOverwritten),
                frames.constData());
    std::printf("  path minus engine: %.2f %% of one core (no target of its own)\n", pathPercent - alonePercent);
    std::printf("  recorded rows not yet handed to the system, at each tick: mean %.2f, most %llu (what a kill then loses; "
                "the writer takes them every %d ms)\n",
                waitingSamples ? double(waitingSum) / waitingSamples : 0.0, (unsigned long long)waitingMost,
                SaverEngine::writeTickMs);
    const auto byThread = [](const char* name, const Phase& phase) {
        std::printf("  by thread, %s (CPU s, from /proc/<task>/schedstat):", name);
        for (auto it = phase.threads.cbegin(); it != phase.threads.cend(); ++it)
            if (it.value() > 0)
                std::printf(" %s %.3f;", qPrintable(it.key()), it.value());
        std::printf("\n");
    };
    byThread("engine alone", alone);
    byThread("whole path", path);
    byThread("bare sends", floor);
    const auto wakesByThread = [](const char* name, const Phase& phase) {
        std::printf("  wake-ups per packet by thread, %s:", name);
        for (auto it = phase.wakes.cbegin(); it != phase.wakes.cend(); ++it)
            if (it.value() > 0)
                std::printf(" %s %.2f;", qPrintable(it.key()), phase.packets > 0 ? it.value() / phase.packets : 0.0);
        std::printf("\n");
    };
    wakesByThread("engine alone", alone);
    wakesByThread("whole path", path);
    // Each thread of the path sleeps until its next packet: its CPU per packet is about what one
    // wake-up (with the work of that packet) costs on this machine at this load.
    std::printf("  CPU per packet by thread, whole path (us):");
    for (auto it = path.threads.cbegin(); it != path.threads.cend(); ++it)
        if (it.value() > 0)
            std::printf(" %s %.0f;", qPrintable(it.key()), path.packets > 0 ? it.value() / path.packets * 1e6 : 0.0);
    std::printf("\n");
    for (const FloodRound& f : floodRounds) {
        std::printf("flood, %d flooder%s beside the %d clients, recording, %.1f s:\n", f.flooders, f.flooders == 1 ? "" : "s",
                    clients, floodMs / 1000.0);
        // The publish alone has its target in bench_live_data_server; this call also holds the
        // recorder's row, the HRV engine's sample and the scheduler's share of a busy machine.
        std::printf("  longest packet intake on the device thread (recorder, feed, HRV) %.3f ms (no target of its own)\n",
                    f.longestMs);
        std::printf("  rows recorded %llu of %d packets delivered%s; flooders closed by the server %ld\n",
                    (unsigned long long)f.recorded, f.delivered, f.recorded == std::uint64_t(f.delivered) ? "" : " (not every one)",
                    f.closed);
        std::printf("  a mark clicked at each tick lands behind the device's count by %.1f rows at most, %.1f on average "
                    "(no target of its own; a row is 16.7 ms)\n",
                    f.markBehindMost, f.markBehindMean);
    }
    return 0;
}
