// The acquisition device's serial stream as the engine reads it: a link opened on a serial port
// (a pseudo-terminal here), frame after frame until the line goes quiet and is hung up.
#include "FuzzSupport.h"

#include "DeviceFrameReference.h"
#include "acquisition/tools/FrameGenerator.h"

#include "acquisition/DeviceLink.h"

#include <QElapsedTimer>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// A line's input queue holds 4096 bytes; the whole input is placed there before the link reads.
constexpr int kMaximumInput = 4000;

int queued(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QByteArray five = FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, 7, 7));
    const QByteArray four = FrameGenerator::frame(4, 0x0102, FrameGenerator::payload(4, 8, 8), 40, 'R');
    return {{QStringLiteral("frames.bin"), five + four + FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, 9, 9))},
            {QStringLiteral("noise-between.bin"), QByteArray("\x00QX\x51QXQ", 8) + five + QByteArray(17, '\xff') + four},
            {QStringLiteral("bad-length.bin"), FrameGenerator::frame(5, 1, FrameGenerator::payload(5, 1, 1), 39) + five},
            {QStringLiteral("unknown-kind.bin"), FrameGenerator::frame(3, 1, FrameGenerator::payload(5, 1, 1)) + four},
            // A frame whose payload runs past the end of the stream.
            {QStringLiteral("cut-frame.bin"), five + five.left(30)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::workFolder();
    const QByteArray stream = Fuzz::bytes(data, std::min<std::size_t>(size, kMaximumInput));

    int master = -1;
    int slave = -1;
    char name[256] = {};
    FUZZ_REQUIRE(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    DeviceDescriptor descriptor;
    descriptor.comPort = QString::fromLocal8Bit(name);
    DeviceLink link(descriptor);
    FUZZ_REQUIRE(link.isOpen());

    // Everything in the line's queue before the first read, so that the outcome does not depend on timing.
    int written = 0;
    while (written < stream.size()) {
        const ssize_t n = ::write(master, stream.constData() + written, static_cast<size_t>(stream.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        FUZZ_REQUIRE(n > 0);
        written += static_cast<int>(n);
    }
    QElapsedTimer waited;
    waited.start();
    while (queued(slave) < stream.size()) {
        FUZZ_REQUIRE(waited.elapsed() < 60000); // only a hang, not a loaded machine, fails
        std::this_thread::yield();
    }
    // The device is unplugged once the link has taken every byte off the line.
    std::atomic<bool> done{false};
    std::thread unplug([&] {
        while (!done.load() && queued(slave) > 0)
            ::usleep(50);
        ::close(master);
    });

    QVector<std::pair<int, DevicePacket>> packets;
    const int bound = stream.size() / 3 + 4;
    int calls = 0;
    while (link.isOpen()) {
        FUZZ_REQUIRE(++calls <= bound);
        DevicePacket kind5;
        DevicePacket kind4;
        const int r = link.readPacket(kind5, kind4);
        FUZZ_REQUIRE(r == 1 || r == -1);
        if (r == 1) {
            FUZZ_REQUIRE(link.lastKind() == 4 || link.lastKind() == 5);
            const DevicePacket& p = link.lastKind() == 4 ? kind4 : kind5;
            FUZZ_REQUIRE(link.counterRead() && link.lastCounter() == p.counter());
            packets.append({link.lastKind(), p});
        }
    }
    done = true;
    unplug.join();
    ::close(slave);

    // A frame whose length runs past the end of the stream is never handed out: only the whole one before it.
    if (Fuzz::replaying("cut-frame.bin"))
        FUZZ_REQUIRE(packets.size() == 1);
    const Fuzz::FrameStreamResult expected = Fuzz::referenceFrames(stream);
    FUZZ_REQUIRE(packets.size() == expected.packets.size());
    for (int i = 0; i < packets.size(); ++i)
        FUZZ_REQUIRE(packets[i].first == expected.packets[i].first && packets[i].second == expected.packets[i].second);
    return 0;
}
