// kestrilon-device-simulator: plays an acquisition device on a pseudo-terminal pair until
// SIGINT or SIGTERM. Prints the slave's path (the "serial port" to open) as its first line.

#include "acquisition/tools/FrameGenerator.h"
#include "acquisition/tools/PulseWave.h"

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

int usage()
{
    std::fputs("usage: kestrilon-device-simulator [--kind 4|5] [--serial N]\n", stderr);
    return 2;
}

}

int main(int argc, char* argv[])
{
    int kind = 5;
    long serial = 0x1234;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--kind") == 0 && hasValue) {
            const QByteArray value(argv[++i]);
            if (value == "4")
                kind = 4;
            else if (value == "5")
                kind = 5;
            else
                return usage();
        } else if (std::strcmp(argv[i], "--serial") == 0 && hasValue) {
            bool ok = false;
            serial = QByteArray(argv[++i]).toLong(&ok);
            if (!ok || serial < 0 || serial > 0xFFFF)
                return usage();
        } else {
            return usage();
        }
    }

    // Blocked before the stream's thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FrameGenerator generator;
    if (!generator.isValid()) {
        std::fputs("kestrilon-device-simulator: no pseudo-terminal could be opened\n", stderr);
        return 1;
    }
    FrameGenerator::Stream stream;
    stream.rateHz = 60;
    stream.kind = static_cast<std::uint8_t>(kind);
    stream.serial = static_cast<std::uint16_t>(serial);
    // About 70 beats a minute with a natural spread, so that HRV has beats to work on.
    stream.bvp = PulseWave::regular(240, 7).samples;
    stream.bvp.pop_back(); // the last trough is the first sample of the next round
    generator.startStream(stream);

    std::printf("%s\n", generator.devicePath().toLocal8Bit().constData());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    generator.stopStream();
    return 0;
}
