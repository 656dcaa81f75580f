#pragma once

// Clients of the live-data feed that only send empty pings (\x89\x00) as fast as they can, each
// connecting again once the server closes it (or refused it while full); loopback only, on one
// thread of their own, until stopped or destroyed.

#include <QByteArray>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

// A WebSocket connection to the feed on loopback that has read the server's consent; -1 when the
// connection failed or no consent came within 2 s.
inline int upgradedLoopbackSocket(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    QByteArray header;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0
        && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char byte = 0;
        while (!header.endsWith("\r\n\r\n") && header.size() < 4096) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0 || ::recv(fd, &byte, 1, 0) != 1)
                break;
            header.append(byte);
        }
    }
    if (!header.startsWith("HTTP/1.1 101 ") || !header.endsWith("\r\n\r\n")) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class PingFlood {
public:
    PingFlood(std::uint16_t port, int count) : m_port(port), m_count(count)
    {
        if (count > 0)
            m_thread = std::thread([this] { run(); });
    }
    ~PingFlood() { stop(); }
    PingFlood(const PingFlood&) = delete;
    PingFlood& operator=(const PingFlood&) = delete;

    // Closes every client and waits for the thread.
    void stop()
    {
        m_done.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Clients the server closed.
    long closed() const { return m_closed.load(); }
    long pingBytesSent() const { return m_pingBytes.load(); }

private:
    void run()
    {
        const QByteArray pings = QByteArray("\x89\x00", 2).repeated(32768);
        const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
        std::vector<int> fds(std::size_t(m_count), -1);
        const auto join = [&](int i) {
            const int fd = upgradedLoopbackSocket(m_port);
            fds[std::size_t(i)] = fd;
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLOUT;
            ev.data.u32 = std::uint32_t(i);
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
        };
        epoll_event events[64];
        while (!m_done.load()) {
            for (int i = 0; i < m_count && !m_done.load(); ++i)
                if (fds[std::size_t(i)] < 0)
                    join(i); // not yet in, closed, or refused while the server was full: again
            const int n = ::epoll_wait(epoll, events, 64, 20);
            for (int e = 0; e < n; ++e) {
                int& fd = fds[events[e].data.u32];
                if (fd < 0)
                    continue;
                bool gone = (events[e].events & (EPOLLERR | EPOLLHUP)) != 0;
                while (!gone) {
                    const ssize_t sent = ::send(fd, pings.constData(), size_t(pings.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (sent > 0) {
                        m_pingBytes.fetch_add(sent);
                        continue;
                    }
                    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    if (sent < 0 && errno == EINTR)
                        continue;
                    gone = true;
                }
                if (gone) {
                    ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
                    ::close(fd);
                    fd = -1;
                    m_closed.fetch_add(1);
                }
            }
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        ::close(epoll);
    }

    const std::uint16_t m_port;
    const int m_count;
    std::atomic<bool> m_done{false};
    std::atomic<long> m_closed{0};
    std::atomic<long> m_pingBytes{0};
    std::thread m_thread;
};
