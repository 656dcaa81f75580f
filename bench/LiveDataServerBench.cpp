// Live-data server under load: N WebSocket clients on loopback while packets flow at a
// fixed rate. Reports the push latency (packet published -> frame read by a client), the
// frames the newest-wins rule dropped, and the CPU the server used (its I/O thread plus the
// publishing calls) as a share of one core.
//
// Then the flood rounds: one well-behaved reader beside 1 and then 56 clients that only send
// empty pings (\x89\x00) as fast as they can and connect again when they are closed, while the
// device's 60 packets a second are published: the longest publishKind4Packet call (target
// <= 1 ms), the packets whose call returned before the next one was due, and whether the reader
// got every packet, in order.
//
//   bench_live_data_server [clients=50] [packets per second=60] [seconds=60] [flood seconds=min(seconds, 20)]

#include "BenchTarget.h"
#include "BusyLoad.h"
#include "PingFlood.h"

#include "acquisition/LiveDataServer.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Counts only the calling thread and stands still while it sleeps, so both readings of a
// difference must be taken on the same thread.
std::int64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The buffer holds what has arrived but is not yet consumed: first part of the HTTP answer, later
// part of a frame. The flag turns true once, when the answer's header has been cut off, and from
// then on the bytes are read as frames.
struct Client {
    int fd = -1;
    QByteArray buffer;
    bool upgraded = false;
};

// Sends the upgrade request and returns without reading the answer; main's epoll thread picks that
// up. A failure ends the process with 2, so the caller gets a connected socket and has nothing to
// check.
int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    const QByteArray request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // benchmark. A short send counts as a failure too, as half a request would never be answered
    // with an upgrade.
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        std::perror("send");
        std::exit(2);
    }
    return fd;
}

// The tmr of a one-element message; -1 for anything else (the snapshots).
int singleTmr(const char* payload, int size)
{
    // Wraps the payload without copying it, so the view must not outlive the caller's buffer.
    const QByteArray text = QByteArray::fromRawData(payload, size);
    // Two objects side by side mean several packets in one message, and the first tmr would say
    // nothing of the others.
    if (text.contains("},{"))
        return -1;
    const int at = text.indexOf("\"tmr\":\"");
    if (at < 0)
        return -1;
    // The key with its opening quote is 7 characters long. In [{"tmr":"42" the key is found at 2,
    // the digits start at 9, and atoi stops at the closing quote with 42.
    return std::atoi(payload + at + 7);
}

// Two threads fill one round: the reader writes readInOrder, readAfterGap and longestPauseNs, the
// publishing thread the rest. No field is written by both, and the reader is joined before the
// round is returned, so there is no lock.
struct FloodRound {
    int packets = 0;
    std::int64_t longestPublishNs = 0;
    std::int64_t longestPublishCpuNs = 0;  // the CPU time of that call
    long longestPublishSwitches = 0;       // times the scheduler took the processor from it
    int publishesOverTarget = 0;
    int publishesOverTargetSwitched = 0;
    std::int64_t longestUnswitchedNs = 0;  // the longest call the scheduler left alone
    int publishesThatWaited = 0;           // calls that went to sleep: waited for a lock
    int publishedInTime = 0;  // the call returned before the next packet was due
    int readInOrder = 0;      // packet frames the reader got, each the one after the last
    int readAfterGap = 0;
    std::int64_t longestPauseNs = 0; // between two frames the reader got
    long floodersClosed = 0;
    long pingBytesSent = 0;
};

// The reader, the flooders (one thread, each socket sending pings whenever it can take them and
// connecting again once closed) and the device's packets at 60 a second for 'seconds'.
FloodRound runFlood(int flooders, int seconds)
{
    FloodRound round;
    // Each round has a server of its own, so connections and queues of the round before cannot
    // colour its figures.
    LiveDataServer server("127.0.0.1", 0, 0, "/nonexistent/localTX.html");
    server.start();
    // The reader is connected before the first flooder exists, so it does not compete with them
    // for admission.
    const int readerFd = upgradedLoopbackSocket(server.port());
    if (readerFd < 0) {
        std::fprintf(stderr, "the reader was not let in\n");
        std::exit(2);
    }
    std::atomic<bool> done{false};
    std::thread reader([&] {
        QByteArray buffer;
        std::int64_t lastFrame = 0;
        int last = 0;
        char chunk[65536];
        while (!done.load()) {
            pollfd p{readerFd, POLLIN, 0};
            // The 50 ms limit bounds how long the thread takes to notice done when nothing
            // arrives.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(readerFd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            // One stamp serves every frame completed by this chunk, so frames that arrive together
            // have a pause of zero between them.
            const std::int64_t at = nowNs();
            buffer.append(chunk, int(got));
            // Takes whole frames off the front of the buffer. Each break leaves an unfinished
            // frame where it is, and the next recv adds to it.
            while (buffer.size() >= 2) {
                const auto* b = reinterpret_cast<const unsigned char*>(buffer.constData());
                // The low seven bits hold the length, or 126 or 127 when a 16-bit or 64-bit
                // big-endian length follows. Bytes 81 7E 01 2C give 1 * 256 + 44 = 300 with a
                // header of 4. Frames from a server carry no mask, so the payload starts right
                // after the header.
                std::uint64_t length = b[1] & 0x7F;
                int header = 2;
                if (length == 126) {
                    if (buffer.size() < 4)
                        break;
                    length = (std::uint64_t(b[2]) << 8) | b[3];
                    header = 4;
                } else if (length == 127) {
                    if (buffer.size() < 10)
                        break;
                    length = 0;
                    for (int k = 2; k < 10; ++k)
                        length = (length << 8) | b[k];
                    header = 10;
                }
                if (std::uint64_t(buffer.size()) < header + length)
                    break;
                const int tmr = singleTmr(buffer.constData() + header, int(length));
                // A join's snapshot holding one packet reads as that packet again: not a step.
                if (tmr > last) {
                    // With last at 5, a 6 is in order and an 8 comes after a gap. last then
                    // becomes 8, so a 9 is in order again: a hole counts once, however many
                    // packets it swallowed.
                    if (tmr == last + 1)
                        ++round.readInOrder;
                    else
                        ++round.readAfterGap;
                    last = tmr;
                }
                // Only single-packet frames take part: anything else gives -1 and neither ends nor
                // starts a pause. The first packet frame has no predecessor and just sets
                // lastFrame.
                if (lastFrame > 0 && tmr > 0)
                    round.longestPauseNs = std::max(round.longestPauseNs, at - lastFrame);
                if (tmr > 0)
                    lastFrame = at;
                // This invalidates b, which is why the loop fetches the data pointer afresh on
                // each pass.
                buffer.remove(0, header + int(length));
            }
        }
    });

    PingFlood flood(server.port(), flooders);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the flood under way

    round.packets = 60 * seconds;
    // Integer division gives 16666666 ns. The lost fraction makes the schedule run early by less
    // than a microsecond over 1200 packets.
    const std::int64_t period = 1000000000LL / 60;
    const std::int64_t start = nowNs();
    DevicePacket payload;
    for (int tmr = 1; tmr <= round.packets; ++tmr) {
        // Due times are counted from the start and not from the previous call, so a late packet
        // does not push back the later ones. After a stall the overdue packets go out without
        // sleeping until the schedule is caught up.
        const std::int64_t due = start + std::int64_t(tmr - 1) * period;
        const std::int64_t now = nowNs();
        if (due > now)
            std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
        payload.setU16At(0, std::uint16_t(1000 + tmr % 500));
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        // The kernel's counters run up over the thread's whole life, so they are copied before the
        // second getrusage overwrites the structure. ru_nivcsw counts the times the thread was
        // preempted, ru_nvcsw the times it gave up the processor by itself.
        const long switchesBefore = usage.ru_nivcsw;
        const long sleepsBefore = usage.ru_nvcsw;
        const std::int64_t cpuBefore = threadCpuNs();
        // The wall clock is read last before the call and first after it, so the other
        // measurements do not lengthen the measured time.
        const std::int64_t before = nowNs();
        server.publishKind4Packet(tmr, payload);
        const std::int64_t after = nowNs();
        const std::int64_t cpu = threadCpuNs() - cpuBefore;
        getrusage(RUSAGE_THREAD, &usage);
        const long switches = usage.ru_nivcsw - switchesBefore;
        // Adds one for a call however often it slept.
        if (usage.ru_nvcsw != sleepsBefore)
            ++round.publishesThatWaited;
        // Wall time, CPU time and switches are taken over together, so the three describe the same
        // call. A long call with little CPU time was waiting or preempted, not working.
        if (after - before > round.longestPublishNs) {
            round.longestPublishNs = after - before;
            round.longestPublishCpuNs = cpu;
            round.longestPublishSwitches = switches;
        }
        if (switches == 0)
            round.longestUnswitchedNs = std::max(round.longestUnswitchedNs, after - before);
        // 1 ms in nanoseconds. A call of exactly 1 ms still meets the target.
        if (after - before > 1000000) {
            ++round.publishesOverTarget;
            if (switches > 0)
                ++round.publishesOverTargetSwitched;
        }
        // A packet due at 100 ms must have returned before about 116.7 ms. A late start uses up
        // that time as well, so one long call can make several packets miss.
        if (after < due + period)
            ++round.publishedInTime;
    }
    // The last batch goes out half a period after it was due.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The flooders stop while the server still runs, and the reader is joined before its socket is
    // closed, so it never polls a descriptor that has been closed or reused.
    done.store(true);
    flood.stop();
    reader.join();
    server.stop();
    ::close(readerFd);
    round.floodersClosed = flood.closed();
    round.pingBytesSent = flood.pingBytesSent();
    return round;
}

}

// The main measurement uses two threads beside the server: the publisher stamps each packet in
// publishedAt and hands it over, and the reader subtracts that stamp when the packet comes back on
// a socket. Server counters are read before and after, so only their differences are reported. The
// flood rounds follow once that server has stopped. Missed targets are printed and leave the exit
// code at 0.
int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::atoi(argv[1]) : 50;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 60;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const int packets = rate * seconds;
    // A given value is raised to at least 1. Without one, a 60 s run floods for 20 s and a 10 s
    // run for 10 s.
    const int floodSeconds = argc > 4 ? std::max(1, std::atoi(argv[4])) : std::min(seconds, 20);

    LiveDataServer server("127.0.0.1", 0, 0, "/nonexistent/localTX.html");
    server.start();
    if (!server.isRunning()) {
        std::fprintf(stderr, "server did not start\n");
        return 2;
    }

    std::vector<std::int64_t> published(size_t(packets) + 1, 0);
    // Indexed by tmr, so slot 0 stays unused. The publisher writes while the reader reads, hence
    // the atomics, and 0 means not yet published. The size is fixed here because atomics cannot be
    // moved by a growing vector.
    std::vector<std::atomic<std::int64_t>> publishedAt(size_t(packets) + 1);
    for (auto& p : publishedAt)
        p.store(0);

    // Clients: one thread reads every socket through epoll and stamps each frame as it lands.
    std::vector<Client> all(static_cast<size_t>(clients));
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < clients; ++i) {
        all[size_t(i)].fd = connectTo(server.port());
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The event carries the index into all, by which the reader finds the client. The vector
        // must keep its order and size while the reader runs.
        ev.data.u32 = std::uint32_t(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, all[size_t(i)].fd, &ev);
    }
    std::atomic<bool> done{false};
    std::atomic<int> upgraded{0};
    std::vector<std::int64_t> latencies;
    // Room for one latency per client and packet, 50 * 3600 = 180000 by default, so that growing
    // the vector does not delay the stamps of later frames.
    latencies.reserve(size_t(clients) * size_t(packets));
    std::int64_t framesRead = 0;
    std::thread reader([&] {
        epoll_event events[64];
        char chunk[65536];
        while (!done.load()) {
            const int n = ::epoll_wait(epoll, events, 64, 50);
            for (int e = 0; e < n; ++e) {
                Client& c = all[events[e].data.u32];
                // One thread serves all the sockets, so a read must not block on one of them.
                // Bytes beyond this chunk are not lost: epoll is level-triggered here and reports
                // the socket again.
                const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got <= 0)
                    continue;
                // Taken before parsing, so the benchmark's own work on this chunk is not part of
                // its latency.
                const std::int64_t at = nowNs();
                c.buffer.append(chunk, int(got));
                if (!c.upgraded) {
                    // The answer may arrive in pieces; until the blank line is there, the bytes
                    // stay in the buffer.
                    const int end = c.buffer.indexOf("\r\n\r\n");
                    if (end < 0)
                        continue;
                    if (!c.buffer.startsWith("HTTP/1.1 101 ")) {
                        std::fprintf(stderr, "no upgrade\n");
                        std::exit(2);
                    }
                    // Frames can arrive in the same chunk as the header, so only the header is cut
                    // off and the rest goes into the frame loop below.
                    c.buffer.remove(0, end + 4);
                    c.upgraded = true;
                    upgraded.fetch_add(1);
                }
                for (;;) {
                    if (c.buffer.size() < 2)
                        break;
                    const auto* b = reinterpret_cast<const unsigned char*>(c.buffer.constData());
                    std::uint64_t length = b[1] & 0x7F;
                    int header = 2;
                    if (length == 126) {
                        if (c.buffer.size() < 4)
                            break;
                        length = (std::uint64_t(b[2]) << 8) | b[3];
                        header = 4;
                    } else if (length == 127) {
                        if (c.buffer.size() < 10)
                            break;
                        length = 0;
                        for (int k = 2; k < 10; ++k)
                            length = (length << 8) | b[k];
                        header = 10;
                    }
                    if (std::uint64_t(c.buffer.size()) < header + length)
                        break;
                    const int tmr = singleTmr(c.buffer.constData() + header, int(length));
                    // Snapshots and multi-packet messages give -1 and count only in framesRead.
                    // The upper bound keeps the index inside publishedAt.
                    if (tmr > 0 && tmr <= packets) {
                        const std::int64_t sent = publishedAt[size_t(tmr)].load();
                        if (sent > 0)
                            latencies.push_back(at - sent);
                    }
                    ++framesRead;
                    c.buffer.remove(0, header + int(length));
                }
            }
        }
    });
    // Publishing before every client is upgraded would make the expected frame count unreachable.
    while (upgraded.load() < clients)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let the join snapshots pass

    // The baselines are taken after the handshakes, so connecting the clients is not charged to
    // the packets.
    const LiveDataServer::Statistics before = server.statistics();
    const std::int64_t ioBefore = server.ioThreadCpuNanoseconds();
    std::int64_t publishCpu = 0; // inside the publish calls
    std::int64_t loopCpu = 0;    // the whole pacing thread, sleeps included
    const std::int64_t wallStart = nowNs();
    std::thread publisher([&] {
        // Must be read inside this thread, as the clock belongs to the caller.
        const std::int64_t cpuStart = threadCpuNs();
        const std::int64_t start = nowNs();
        const std::int64_t period = 1000000000LL / rate;
        DevicePacket payload;
        for (int tmr = 1; tmr <= packets; ++tmr) {
            const std::int64_t due = start + std::int64_t(tmr - 1) * period;
            std::int64_t now = nowNs();
            if (due > now)
                std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
            payload.setU16At(0, std::uint16_t(1000 + tmr % 500));
            payload.setU16At(2, std::uint16_t(2000 + tmr % 300));
            payload.setU16At(6, std::uint16_t(3000 + tmr % 200));
            payload.setU8At(31, std::uint8_t(tmr));
            const std::int64_t before = threadCpuNs();
            // Stored before the call, so that the reader finds the stamp even if the frame arrives
            // before the call returns. The latency therefore includes the publish call itself.
            publishedAt[size_t(tmr)].store(nowNs());
            server.publishKind4Packet(tmr, payload);
            publishCpu += threadCpuNs() - before;
        }
        loopCpu = threadCpuNs() - cpuStart;
    });
    publisher.join();
    // Gives the last frames time to reach the clients. This half second is part of the wall time
    // below, and so of the CPU share's divisor.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::int64_t wall = nowNs() - wallStart;
    const std::int64_t ioCpu = server.ioThreadCpuNanoseconds() - ioBefore;
    const LiveDataServer::Statistics after = server.statistics();
    done.store(true);
    reader.join();
    server.stop();
    for (Client& c : all)
        ::close(c.fd);
    ::close(epoll);

    std::sort(latencies.begin(), latencies.end());
    // Takes the sample at rank q of the sorted latencies. With 200 samples, 0.5 gives index 100
    // and 0.999 gives 199; the minimum keeps q = 1 inside the vector. The result is in
    // milliseconds.
    auto quantile = [&](double q) -> double {
        if (latencies.empty())
            return 0;
        const size_t at = std::min(latencies.size() - 1, size_t(q * double(latencies.size())));
        return double(latencies[at]) / 1e6;
    };
    const std::uint64_t overwritten = after.messagesOverwritten - before.messagesOverwritten;
    const std::uint64_t replaced = after.framesReplaced - before.framesReplaced;
    // Widened before multiplying, so large runs do not overflow an int.
    const std::int64_t expected = std::int64_t(clients) * packets;
    std::printf("clients %d, %d packets/s for %d s (%d packets)\n", clients, rate, seconds, packets);
    std::printf("frames expected %lld, packet frames received %zu\n", static_cast<long long>(expected),
                latencies.size());
    std::printf("push latency ms: p50 %.3f  p99 %.3f  p99.9 %.3f  max %.3f\n", quantile(0.50), quantile(0.99),
                quantile(0.999), latencies.empty() ? 0.0 : double(latencies.back()) / 1e6);
    std::printf("dropped by newest-wins: %llu messages before the I/O thread took them, %llu frames behind a "
                "slow client\n",
                static_cast<unsigned long long>(overwritten), static_cast<unsigned long long>(replaced));
    // As an example, 900 ms on the I/O thread and 300 ms in the calls over 60 s of wall time make
    // 2% of one core. The pacing thread's own total is shown apart and not added, since it already
    // contains the publish calls.
    std::printf("server CPU: I/O thread %.1f ms + publish calls %.1f ms over %.1f s wall = %.3f%% of one core "
                "(the pacing thread with its sleeps: %.1f ms)\n",
                double(ioCpu) / 1e6, double(publishCpu) / 1e6, double(wall) / 1e9,
                100.0 * double(ioCpu + publishCpu) / double(wall), double(loopCpu) / 1e6);

    // Flooding clients beside one reader: nothing a client does may hold up the device thread.
    for (const int flooders : {1, 56}) {
        const FloodRound f = runFlood(flooders, floodSeconds);
        std::printf("flood, %d flooder%s beside one reader, 60 packets/s for %d s:\n", flooders, flooders == 1 ? "" : "s",
                    floodSeconds);
        const double longest = double(f.longestPublishNs) / 1e6;
        std::printf("  longest publishKind4Packet %.3f ms (target <= 1 ms)%s; its CPU time %.3f ms, taken off the "
                    "processor %ld times in it\n",
                    longest, BenchTarget::missed(longest <= 1.0), double(f.longestPublishCpuNs) / 1e6,
                    f.longestPublishSwitches);
        std::printf("  calls over 1 ms: %d, %d of them taken off the processor; the longest call never taken off "
                    "%.3f ms (no target of its own); calls that waited (slept) %d\n",
                    f.publishesOverTarget, f.publishesOverTargetSwitched, double(f.longestUnswitchedNs) / 1e6,
                    f.publishesThatWaited);
        std::printf("  packets published in time %d of %d%s\n", f.publishedInTime, f.packets,
                    f.publishedInTime == f.packets ? "" : " (not every one)");
        std::printf("  reader: %d packet frames in order, %d after a gap, of %d; longest pause between two %.1f ms "
                    "(no target of its own; batches go every %d ms)\n",
                    f.readInOrder, f.readAfterGap, f.packets, double(f.longestPauseNs) / 1e6,
                    LiveDataServer::batchMilliseconds);
        std::printf("  flooders closed by the server %ld, ping bytes sent %.1f MiB\n", f.floodersClosed,
                    double(f.pingBytesSent) / 1048576.0);
    }
    BusyLoad::printLoadAverage("at the end");
    return 0;
}
