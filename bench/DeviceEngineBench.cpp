// CPU time of the device engine: with a device sending 60 frames per second over a pseudo-terminal
// (target: at most 1 % of one core), and with no device: a port path that does not exist, a
// pseudo-terminal that stays silent, no port at all, and a Bluetooth LE device that stays silent
// (target: at most 0.5 % each). Arguments: run time per case in
// seconds (default 60), then optionally "stream", "idle" or "ble" to run only those cases.
#include "BenchTarget.h"
#include "tests/acquisition/FakeBleAdapter.h"
#include "acquisition/tools/FrameGenerator.h"

#include "acquisition/BleTransport.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/PackageNotify.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>

namespace {

double seconds(const timespec& t)
{
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts packets and learns the CPU clock of the thread that delivers them (the engine's).
class CountingListener : public PackageNotify {
public:
    void onKind5Packet(const DevicePacket& payload, const CameraRow*) override { count(payload); }
    void onKind4Packet(const DevicePacket& payload, const CameraRow*) override { count(payload); }

    std::atomic<int> packets{0};
    std::atomic<bool> haveClock{false};
    clockid_t clock{};
    std::uint32_t checksum = 0;

private:
    void count(const DevicePacket& payload)
    {
        if (!haveClock.load()) {
            pthread_getcpuclockid(pthread_self(), &clock);
            haveClock = true;
        }
        checksum += payload.u16At(0) + (currentReceipt() ? 1u : 0u);
        ++packets;
    }
};

QString percent(double cpu, double wall)
{
    return QString::number(100.0 * cpu / wall, 'f', 3);
}

bool streamCase(int runSeconds)
{
    FrameGenerator generator;
    if (!generator.isValid()) {
        std::printf("stream: no pseudo-terminal\n");
        return false;
    }
    FrameGenerator::Stream stream;
    stream.rateHz = 60;
    generator.startStream(stream);
    CountingListener listener;
    DeviceDescriptor descriptor;
    descriptor.comPort = generator.devicePath();
    DeviceEngine engine(descriptor, nullptr); // the real settle and wait times
    engine.setListener(&listener);
    QElapsedTimer connecting;
    connecting.start();
    while (!listener.haveClock.load() && connecting.elapsed() < 20000)
        QThread::msleep(10);
    if (!listener.haveClock.load()) {
        std::printf("stream: the engine never delivered a packet\n");
        return false;
    }
    timespec cpu0{};
    clock_gettime(listener.clock, &cpu0);
    const int packets0 = listener.packets.load();
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(static_cast<unsigned long>(runSeconds));
    timespec cpu1{};
    clock_gettime(listener.clock, &cpu1);
    const double wallSeconds = wall.nsecsElapsed() / 1e9;
    const int packets = listener.packets.load() - packets0;
    engine.stop();
    generator.stopStream();
    const double cpu = seconds(cpu1) - seconds(cpu0);
    const bool ok = 100.0 * cpu / wallSeconds <= 1.0;
    std::printf("stream 60 frames/s over a pty (%d packets delivered): engine thread CPU %s s in %s s = %s %% of one "
                "core (target <= 1 %%)%s\n",
                packets, qPrintable(QString::number(cpu, 'f', 4)), qPrintable(QString::number(wallSeconds, 'f', 1)),
                qPrintable(percent(cpu, wallSeconds)), BenchTarget::missed(ok));
    return ok;
}

bool idleCase(const char* name, const DeviceDescriptor& descriptor, int runSeconds)
{
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    double cpu = 0;
    int attempts = 0;
    {
        DeviceEngine engine(descriptor, nullptr);
        QThread::sleep(static_cast<unsigned long>(runSeconds));
        attempts = engine.connectionAttempts();
        cpu = processCpuSeconds() - cpu0;
    }
    const double wallSeconds = double(runSeconds);
    const bool ok = 100.0 * cpu / wallSeconds <= 0.5;
    std::printf("no device (%s, %d connection attempts): process CPU %s s in %s s = %s %% of one core "
                "(target <= 0.5 %%)%s\n",
                name, attempts, qPrintable(QString::number(cpu, 'f', 4)), qPrintable(QString::number(wallSeconds, 'f', 1)),
                qPrintable(percent(cpu, wallSeconds)), BenchTarget::missed(ok));
    Q_UNUSED(wall);
    return ok;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runSeconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 60;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(); // "stream", "idle" or "ble"
    bool ok = true;
    if (only != QLatin1String("idle") && only != QLatin1String("ble"))
        ok = streamCase(runSeconds);
    // Each case prints PASS or FAIL against its target; the exit says the cases ran.
    if (only == QLatin1String("stream"))
        return 0;
    if (only != QLatin1String("ble")) {

    QTemporaryDir dir;
    DeviceDescriptor missing;
    missing.comPort = dir.filePath(QStringLiteral("ttyMISSING0"));
    ok = idleCase("a port path that does not exist", missing, runSeconds) && ok;

    FrameGenerator silent;
    DeviceDescriptor quiet;
    quiet.comPort = silent.devicePath();
    ok = idleCase("a pty that stays silent", quiet, runSeconds) && ok;

    ok = idleCase("no port at all", DeviceDescriptor(), runSeconds) && ok;
    }

    // A Bluetooth LE device that subscribes and then sends nothing, played by the test platform.
    auto platform = std::make_shared<FakeBleAdapter>();
    platform->addDevice(0xA4C138F00B12ULL);
    BleTransport::setPlatform(platform);
    DeviceDescriptor ble;
    ble.bleDeviceId = QStringLiteral("A4C138F00B12");
    ok = idleCase("a Bluetooth LE device that stays silent", ble, runSeconds) && ok;
    std::printf("every target met: %s\n", ok ? "yes" : "no");
    return 0;
}
