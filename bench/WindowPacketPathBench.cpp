// The examination window's per-packet path: a pseudo-terminal device at 60 packets/s through
// DeviceEngine, LiveIntake, SaverEngine (recording), HrvEngine and LiveDataServer with 10
// WebSocket clients (an independent python3-websockets process), and the tick's drain every
// 50 ms. First the engine alone with a listener that only counts, then the whole path, each
// for the same time. Reports the process's CPU time as a share of one core.
//
//   bench_window_packet_path [seconds=60] [clients=10]

#include "acquisition/tools/FrameGenerator.h"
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
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 10;
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    const QString sessions = dir.path() + QStringLiteral("/sessions/");
    QDir().mkpath(sessions);

    FrameGenerator generator;
    FrameGenerator::Stream stream;
    stream.rateHz = 60;
    stream.kind = 5;
    generator.startStream(stream);
    DeviceDescriptor descriptor;
    descriptor.comPort = generator.devicePath();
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
    const Phase alone = measure(seconds, [] {});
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
    const Phase path = measure(seconds, [&intake] { intake.takeSamples(0); });
    const int pathSamples = intake.channelData[0].size();
    engine.setListener(nullptr);
    python.waitForFinished(15000);
    const QByteArray frames = python.readAllStandardOutput().trimmed();
    hrv.setNotifier(nullptr);
    intake.setLiveDataServer(nullptr);
    const LiveDataServer::Statistics st = server.statistics();
    server.stop();
    saver.closeSession();

    std::printf("engine alone: %d packets in %.1f s, CPU %.3f s = %.2f %% of one core\n", alonePackets, alone.wall,
                alone.cpu, 100 * alone.cpu / alone.wall);
    std::printf("whole path:   %d packets in %.1f s, CPU %.3f s = %.2f %% of one core\n", pathSamples, path.wall,
                path.cpu, 100 * path.cpu / path.wall);
    std::printf("  recorded rows %llu, HRV records %zu, websocket clients %d, frames sent %llu (%s)\n",
                (unsigned long long)saver.sessionReport().accepted_chart_records, intake.pulseRecords.size(),
                clients, (unsigned long long)st.framesSent, frames.constData());
    std::printf("  path minus engine: %.2f %% of one core (target <= 2 %% for the whole path)\n",
                100 * (path.cpu / path.wall - alone.cpu / alone.wall));
    return 0;
}
