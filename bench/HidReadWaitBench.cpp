// ReadHID waiting on the fake device: the CPU its 1 ms poll costs against wall time.
//
//   build/bench/bench_hid_read_wait [seconds]   (default 10)
//
// One ReadHID waits with no report coming until a second thread calls StopRead after the given
// time. The figure is the process's user + system CPU time (getrusage) over the wall time of the
// wait, in percent of one core. Target: at most 2 %. For scale it also prints the same share for a
// bare loop of 1 ms waits in poll(), the least any 1 ms poll can cost on this machine.
#include "BenchTarget.h"
#include "hidtap/HidTapLayer.h"
#include "hidtap/hidtap.h"
#include "platform/HidFakeDeviceLayer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/resource.h>
#include <thread>

namespace {

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU share of a loop that only waits 1 ms at a time in poll(), for the given time.
double bareWaitPercent(double seconds, int* waits, double* cpuSpent)
{
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    *waits = 0;
    while (std::chrono::steady_clock::now() < end) {
        ::poll(nullptr, 0, 1);
        ++*waits;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *cpuSpent = cpuSeconds() - cpuBefore;
    return 100.0 * *cpuSpent / wall;
}

}

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_hid_read_wait [seconds]\n");
        return 2;
    }
    Hid::HidFakeDeviceLayer fake;
    Hid::HidFakeDeviceLayer::Device device;
    device.entry = {"/dev/hidraw0", 0x1234, 0x5678, 0x0100};
    fake.addDevice(device);
    HidTap::useDeviceLayer(&fake);
    void* handle = OpenHID(0x1234, 0x5678, 0x0100);
    if (!handle) {
        std::fprintf(stderr, "no fake device\n");
        return 1;
    }
    std::thread stopper([seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        StopRead();
    });
    HidReadRecord record{};
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const int read = ReadHID(handle, &record);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    stopper.join();
    CloseHID(handle);
    HidTap::useDeviceLayer(nullptr);
    const double percent = 100.0 * cpu / wall;
    int bareWaits = 0;
    double bareCpu = 0;
    const double bare = bareWaitPercent(seconds, &bareWaits, &bareCpu);
    std::printf("bare 1 ms waits in poll() for %.0f s (%d waits, %.1f us CPU each): %.2f %% of a core\n", seconds,
                bareWaits, 1e6 * bareCpu / bareWaits, bare);
    std::printf("ReadHID waited %.3f s (result %d, %d polls, %.1f us CPU each): CPU %.3f s = %.2f %% of a core "
                "(target <= 2 %%)%s\n",
                wall, read, fake.reads(), 1e6 * cpu / fake.reads(), cpu, percent, BenchTarget::missed(percent <= 2.0));
    // The exit says whether the wait was measured; a missed target is printed, as every benchmark does.
    return read == 0 ? 0 : 1;
}
