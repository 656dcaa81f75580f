/*
 * Imitates a serial device: the constructor opens a pseudo-terminal pair, and frames written to
 * the master come out at the slave's path. One background thread at most does the playing, since
 * play() and startStream() stop and join the earlier one first. A mutex guards the master for
 * writing, reading and closing, so hangUp() may come while the thread runs; its later writes just
 * return false. The static functions build the frames that a stream sends.
 */
#include "acquisition/tools/FrameGenerator.h"

#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

FrameGenerator::FrameGenerator()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        // Leaves the object usable but invalid: isValid() and write() return false, and
        // readAvailable() returns nothing.
        m_master = m_slave = -1;
        return;
    }
    // Raw line discipline from the start: no line buffering, no echo, bytes pass unchanged.
    termios tio{};
    if (tcgetattr(m_slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
    }
    // Non-blocking, so that write() returns on a full line and readAvailable() ends once the line
    // is empty.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // A program started from this process would otherwise inherit the master and keep the line up
    // after hangUp().
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_path = QString::fromLocal8Bit(name);
}

namespace {

std::mutex g_retiredSlavesMutex;
std::vector<int> g_retiredSlaves;

}

FrameGenerator::~FrameGenerator()
{
    // The thread uses this object's members, so it must have ended before they are destroyed.
    stopThread();
    hangUp();
    // The slave stays open until the process ends, so that the terminal's number is not given to
    // another program while an engine here may still try its path: that engine meets a hung-up
    // line, never another test's device.
    if (m_slave >= 0) {
        std::lock_guard<std::mutex> lock(g_retiredSlavesMutex);
        g_retiredSlaves.push_back(m_slave);
    }
}

bool FrameGenerator::write(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_master < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes; the loop goes on from where it stopped.
        const ssize_t n = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false; // a full line drops the rest, as a real device would overrun
        }
        done += n;
    }
    return true;
}

QByteArray FrameGenerator::readAvailable()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    QByteArray out;
    if (m_master < 0)
        return out;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        // An empty line reads as -1 here, so it ends the loop just as an error or end of file
        // does.
        if (n <= 0)
            break;
        out.append(buffer, static_cast<int>(n));
    }
    return out;
}

void FrameGenerator::hangUp()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_master >= 0)
        ::close(m_master);
    // Makes a second call harmless, such as the destructor's after an explicit hangUp().
    m_master = -1;
}

void FrameGenerator::stopThread()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    // Cleared only after the join; cleared earlier, the thread could miss the request. The next
    // thread needs it false from its start.
    m_stop = false;
}

void FrameGenerator::play(const QList<Step>& steps)
{
    stopThread();
    m_thread = std::thread([this, steps] {
        for (const Step& step : steps) {
            // Looked at between steps only, so stopThread() waits until the current step's delay
            // is over.
            if (m_stop)
                return;
            write(step.bytes);
            if (step.delayMsAfter > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMsAfter));
        }
    });
}

void FrameGenerator::waitPlayed()
{
    // Joins without asking for a stop, so this suits play(), whose steps run out, and not a
    // stream, which runs until stopped.
    if (m_thread.joinable())
        m_thread.join();
}

void FrameGenerator::startStream(const Stream& stream)
{
    stopThread();
    m_framesSent = 0;
    m_thread = std::thread([this, stream] {
        using clock = std::chrono::steady_clock;
        // A rate of 0 or less counts as 1, which avoids a division by zero; 60 Hz gives 16666666
        // ns.
        const auto period = std::chrono::nanoseconds(1000000000LL / std::max(1, stream.rateHz));
        auto next = clock::now();
        std::uint8_t counter = stream.firstCounter;
        // Counts from 1, so a fault set for every 10th frame first shows in the 10th, not in the
        // first.
        for (int index = 1; !m_stop; ++index) {
            std::uint8_t kind = stream.kind;
            std::uint8_t length = 40;
            if (stream.unknownKindEvery > 0 && index % stream.unknownKindEvery == 0)
                kind = 3;
            // Only the length byte in the header changes; frame() still appends the whole payload.
            if (stream.badLengthEvery > 0 && index % stream.badLengthEvery == 0)
                length = 39;
            DevicePacket body = payload(kind, counter, static_cast<std::uint16_t>(index));
            if (!stream.bvp.empty())
                body = withBvp(body, stream.bvp[static_cast<std::size_t>(index - 1) % stream.bvp.size()]);
            const QByteArray bytes = frame(kind, stream.serial, body, length);
            if (stream.splitAt > 0 && stream.splitAt < bytes.size()) {
                write(bytes.left(stream.splitAt));
                std::this_thread::sleep_for(std::chrono::milliseconds(stream.splitDelayMs));
                write(bytes.mid(stream.splitAt));
            } else {
                write(bytes);
            }
            ++m_framesSent;
            counter = static_cast<std::uint8_t>(counter + 1);
            // With firstCounter 0, gapEvery 3 and gapSize 1 the frames carry 0, 1, 2, 4, 5, 6, 8.
            // The counter wraps from 255 to 0.
            if (stream.gapEvery > 0 && index % stream.gapEvery == 0)
                counter = static_cast<std::uint8_t>(counter + stream.gapSize);
            // Counted from the previous due time, not from now, so the time spent writing does not
            // add up and slow the stream.
            next += period;
            if (stream.stallEvery > 0 && index % stream.stallEvery == 0)
                next += std::chrono::milliseconds(stream.stallMs);
            // Sleeps in pieces of at most 20 ms, so that a stop is noticed soon even during a long
            // stall.
            while (!m_stop && clock::now() < next)
                std::this_thread::sleep_for(std::min<clock::duration>(next - clock::now(), std::chrono::milliseconds(20)));
        }
    });
}

void FrameGenerator::stopStream()
{
    stopThread();
}

QByteArray FrameGenerator::frame(std::uint8_t kind, std::uint16_t serial, const DevicePacket& payload, std::uint8_t length,
                                 char marker)
{
    QByteArray bytes;
    bytes.reserve(40);
    bytes.append('Q');
    bytes.append('X');
    bytes.append(marker);
    // High byte first: 0x1234 goes out as 0x12, 0x34.
    bytes.append(static_cast<char>(serial >> 8));
    bytes.append(static_cast<char>(serial & 0xFF));
    bytes.append(static_cast<char>(length));
    bytes.append(static_cast<char>(0));
    bytes.append(static_cast<char>(kind));
    bytes.append(reinterpret_cast<const char*>(payload.bytes.data()), DevicePacket::size);
    return bytes;
}

DevicePacket FrameGenerator::payload(std::uint8_t kind, std::uint8_t counter, std::uint16_t seed)
{
    DevicePacket p;
    // Seed 1 and kind 5 give 12, 25, 38 and so on, each byte 13 above the last, modulo 256.
    for (int i = 0; i < DevicePacket::size; ++i)
        p.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((seed * 7 + i * 13 + kind) & 0xFF);
    // Keep marker bytes out of the payload so that tests see exactly the frames they wrote.
    for (int i = 0; i < DevicePacket::size; ++i) {
        if (p.bytes[static_cast<std::size_t>(i)] == 'Q')
            p.bytes[static_cast<std::size_t>(i)] = 'q';
    }
    // Written after the replacement above, which would otherwise change a counter equal to 'Q'.
    p.bytes[DevicePacket::counterOffset] = counter;
    return p;
}

DevicePacket FrameGenerator::withBvp(DevicePacket payload, std::uint16_t value)
{
    const auto holdsMarker = [](std::uint16_t v) { return (v & 0xFF) == 'Q' || (v >> 8) == 'Q'; };
    // 'Q' is 0x51: 0x4E51 moves by one to 0x4E52, while a value with 0x51 as its high byte climbs
    // to 0x5200.
    while (holdsMarker(value))
        value = static_cast<std::uint16_t>(value + 1);
    payload.setU16At(0, value);
    return payload;
}
