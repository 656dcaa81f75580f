#include "acquisition/LiveDataServer.h"

#include "acquisition/LiveDataRequest.h"
#include "acquisition/WebSocketFrame.h"
#include "acquisition/WebSocketFrameReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

qint64 nowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray plainReply(const char* status)
{
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

QByteArray okReply(const QByteArray& body)
{
    QByteArray reply("HTTP/1.1 200 OK\r\nContent-Length: ");
    reply.append(QByteArray::number(body.size()));
    reply.append("\r\n\r\n");
    reply.append(body);
    return reply;
}

void closeDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}

// The single thread that accepts, reads requests, answers them and pushes frames.
class LiveDataServer::Io {
public:
    explicit Io(LiveDataServer& server) : m_server(server) {}

    void run() noexcept
    {
        pthread_setname_np(pthread_self(), "live-data-io");
        try {
            loop();
        } catch (...) {
            // Nothing may leave the thread; the server simply stops serving.
        }
        m_server.m_stop.store(true);
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
        for (auto& connection : m_connections) {
            ::shutdown(connection->fd, SHUT_RDWR);
            closeDescriptor(connection->fd);
        }
        m_connections.clear();
        closeDescriptor(m_epoll);
        webSocketClients.store(0);
        m_server.m_feedClients.store(0);
        connections.store(0);
    }

    // Every connection's state: held by the I/O thread whenever it is not waiting, and by a
    // publisher that sends a batch that is due. Taken before the queue lock, never after it. A
    // publisher only tries it: it never waits while this thread works on a client.
    std::mutex lock;
    bool closed = false; // the I/O thread has ended and closed every connection
    // A publisher found the batch due while the lock was taken: this thread sends it.
    std::atomic<bool> flushWanted{false};
    // Until when (steady ms) publishers leave the sends to this thread: clients are sending. A
    // send on the loopback may carry the kernel's work for other traffic on it, a flood's too.
    std::atomic<qint64> clientsBusyUntil{0};

    std::thread thread;
    std::atomic<quint64> ioWakeUps{0};
    std::atomic<quint64> framesReplaced{0};
    std::atomic<quint64> framesSent{0};
    std::atomic<quint64> accepted{0};
    std::atomic<quint64> refusedBusy{0};
    std::atomic<quint64> refusedForbidden{0};
    std::atomic<quint64> refusedTooLarge{0};
    std::atomic<quint64> stalledDropped{0};
    std::atomic<quint64> floodDropped{0};
    std::atomic<int> webSocketClients{0};
    std::atomic<int> connections{0};

private:
    struct Connection {
        enum Phase { Request, WebSocket, Finishing, Lingering };
        int fd = -1;
        Phase phase = Request;
        bool counted = true; // counts towards the client limit
        bool dead = false;
        qint64 since = 0;    // accepted, or started lingering
        QByteArray request;
        QByteArray sending;
        int sent = 0;
        int sendingFrames = 0; // text frames in 'sending'
        qint64 sendingSince = 0;
        QByteArray pong;
        QByteArray closeFrame;
        QByteArray nextData; // whole text frames, oldest first
        int nextFrames = 0;
        WebSocketFrameReader reader;
        // What the client sent in the current second: a client beyond the bounds is closed.
        qint64 windowStart = 0;
        int pingsInWindow = 0;
        qint64 bytesInWindow = 0;
        bool registered = false;  // in the epoll set, waiting for 'events'
        std::uint32_t events = 0;
        std::uint32_t revents = 0; // what the last wait reported

        bool hasOutbound() const
        {
            return !sending.isEmpty() || !pong.isEmpty() || !closeFrame.isEmpty() || !nextData.isEmpty();
        }
    };

    // One epoll set for the wake-up, the listener and every connection, each registered with
    // what it waits for: a wake-up then costs no look at the sockets that have nothing to say
    // (poll looked at every one of them twice per batch).
    void loop()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            return;
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.ptr = &m_wakeTag;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_server.m_wakeFd, &wake) != 0)
            return;
        epoll_event timer{};
        timer.events = EPOLLIN;
        timer.data.ptr = &m_timerTag;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_server.m_timerFd, &timer) != 0)
            return;
        std::vector<epoll_event> events(std::size_t(2 * maximumClients + 3));
        std::unique_lock<std::mutex> held(lock);
        while (!m_server.m_stop.load()) {
            m_now = nowMilliseconds();
            if (!updateRegistrations())
                return;
            const int timeout = nextDeadlineTimeout();
            held.unlock();
            const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeout);
            held.lock();
            ioWakeUps.fetch_add(1, std::memory_order_relaxed);
            if (ready < 0 && errno != EINTR)
                return;
            m_now = nowMilliseconds();
            if (m_server.m_stop.load())
                return;

            bool batchLate = false;
            bool acceptable = false;
            bool clientsSent = false;
            for (int i = 0; i < ready; ++i) {
                void* const tag = events[std::size_t(i)].data.ptr;
                if (tag == &m_wakeTag) {
                    // A look at the connections again (a publisher left frames waiting or a
                    // connection dead) or the stop; one read takes the whole count.
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t taken = ::read(m_server.m_wakeFd, &count, sizeof count);
                } else if (tag == &m_timerTag) {
                    std::uint64_t expirations = 0;
                    [[maybe_unused]] const ssize_t taken =
                        ::read(m_server.m_timerFd, &expirations, sizeof expirations);
                    batchLate = true;
                } else if (tag == &m_listenTag) {
                    acceptable = true;
                }
            }
            // Connections in the order they were accepted, as before; a connection accepted
            // below is looked at from the next round on.
            for (int i = 0; i < ready; ++i) {
                void* const tag = events[std::size_t(i)].data.ptr;
                if (tag == &m_wakeTag || tag == &m_listenTag || tag == &m_timerTag)
                    continue;
                static_cast<Connection*>(tag)->revents = events[std::size_t(i)].events;
                clientsSent = clientsSent || (events[std::size_t(i)].events & EPOLLIN);
            }
            if (clientsSent || acceptable)
                clientsBusyUntil.store(m_now + batchMilliseconds, std::memory_order_relaxed);
            const std::size_t polled = m_connections.size();
            for (std::size_t i = 0; i < polled; ++i) {
                Connection& c = *m_connections[i];
                const std::uint32_t revents = c.revents;
                c.revents = 0;
                if (!c.dead && revents)
                    handle(c, revents);
            }
            if (acceptable)
                acceptAll();
            // No publisher came by once the batch was due (the stream ended, or a lone message),
            // or one found this thread busy: it is sent from here.
            if (flushWanted.exchange(false) || batchLate)
                flush();
            enforceDeadlines();
            reap();
        }
    }

    // Brings each descriptor's registration up to what it waits for now; in a steady stream
    // (every batch sent whole) nothing changes and no call is made.
    bool updateRegistrations()
    {
        const bool listen = m_now >= m_acceptPausedUntil;
        if (listen != m_listenRegistered) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.ptr = &m_listenTag;
            if (::epoll_ctl(m_epoll, listen ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, m_server.m_listenFd, &e) != 0)
                return false;
            m_listenRegistered = listen;
        }
        bool refused = false;
        for (const auto& c : m_connections) {
            std::uint32_t wanted = 0;
            if (c->phase != Connection::Finishing)
                wanted |= EPOLLIN;
            if (c->hasOutbound())
                wanted |= EPOLLOUT;
            if (c->registered && wanted == c->events)
                continue;
            epoll_event e{};
            e.events = wanted;
            e.data.ptr = c.get();
            if (::epoll_ctl(m_epoll, c->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &e) != 0) {
                // A descriptor the set cannot hold is a connection this thread cannot serve.
                markDead(*c);
                refused = true;
                continue;
            }
            c->registered = true;
            c->events = wanted;
        }
        if (refused)
            reap();
        return true;
    }

    int activeCount() const
    {
        int active = 0;
        for (const auto& c : m_connections)
            if (c->counted && !c->dead && c->phase != Connection::Lingering)
                ++active;
        return active;
    }

    void acceptAll()
    {
        for (int round = 0; round < acceptsPerWakeUp && !m_server.m_stop.load(); ++round) {
            const int fd = ::accept4(m_server.m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    m_acceptPausedUntil = m_now + 250; // out of descriptors: let others finish first
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            accepted.fetch_add(1);
            // Refused connections still get their short answer, within a bound of their own.
            if (static_cast<int>(m_connections.size()) >= 2 * maximumClients) {
                ::close(fd);
                refusedBusy.fetch_add(1);
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->since = m_now;
            Connection& connection = *c;
            const bool busy = activeCount() >= maximumClients;
            m_connections.push_back(std::move(c));
            if (busy) {
                connection.counted = false;
                refusedBusy.fetch_add(1);
                reply(connection, plainReply("503 Service Unavailable"));
            }
        }
    }

    void handle(Connection& c, std::uint32_t revents)
    {
        if (revents & EPOLLERR) {
            markDead(c);
            return;
        }
        if (revents & (EPOLLIN | EPOLLHUP)) {
            switch (c.phase) {
            case Connection::Request:
                readRequest(c);
                break;
            case Connection::WebSocket:
                readFrames(c);
                break;
            case Connection::Lingering:
                discardInput(c);
                break;
            case Connection::Finishing:
                if (!(revents & EPOLLOUT))
                    markDead(c);
                break;
            }
        }
        if (!c.dead && (revents & EPOLLOUT))
            trySend(c);
    }

    void readRequest(Connection& c)
    {
        char buffer[4096];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                markDead(c);
            return;
        }
        if (n == 0) {
            markDead(c);
            return;
        }
        // Bytes after a zero byte of a read are not part of the request text.
        const void* zero = std::memchr(buffer, 0, static_cast<std::size_t>(n));
        const int length = zero ? static_cast<int>(static_cast<const char*>(zero) - buffer) : static_cast<int>(n);
        c.request.append(buffer, length);

        LiveDataRequest::Parsed parsed;
        switch (LiveDataRequest::judge(c.request, m_server.m_port, &parsed)) {
        case LiveDataRequest::Incomplete:
            return;
        case LiveDataRequest::TooLarge:
            refusedTooLarge.fetch_add(1);
            reply(c, plainReply("413 Payload Too Large"));
            return;
        case LiveDataRequest::Forbidden:
            refusedForbidden.fetch_add(1);
            reply(c, plainReply("403 Forbidden"));
            return;
        case LiveDataRequest::Serve:
            break;
        }
        if (parsed.kind == LiveDataRequest::Snapshot) {
            reply(c, okReply(m_server.buildSnapshot()));
            return;
        }
        if (parsed.kind == LiveDataRequest::Page) {
            reply(c, okReply(m_server.m_page));
            return;
        }
        const QByteArray accept = WebSocketFrame::acceptFor(parsed.key);
        if (accept.isEmpty()) {
            markDead(c);
            return;
        }
        const QByteArray rest = c.request.mid(parsed.length);
        c.request.clear();
        c.request.squeeze();
        c.phase = Connection::WebSocket;
        webSocketClients.fetch_add(1);
        m_server.m_feedClients.fetch_add(1);
        const int on = 1;
        ::setsockopt(c.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        // Every batch goes out in one send; holding it back for an acknowledgement only adds delay.
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        c.sending = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
        c.sent = 0;
        c.sendingFrames = 0;
        c.sendingSince = m_now;
        c.windowStart = m_now;
        if (!rest.isEmpty())
            acceptFrames(c, rest.constData(), rest.size());
        if (!c.dead)
            trySend(c);
        // The others get what was waiting; then every client, the new one among them, the snapshot
        // (which holds what was waiting).
        std::vector<QByteArray> waiting = m_server.takeMessagesWithSnapshot();
        std::vector<QByteArray> snapshot{std::move(waiting.back())};
        waiting.pop_back();
        broadcast(waiting, &c);
        broadcast(snapshot);
    }

    void readFrames(Connection& c)
    {
        char buffer[16384];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                markDead(c);
            return;
        }
        if (n == 0) {
            markDead(c);
            return;
        }
        acceptFrames(c, buffer, static_cast<int>(n));
        if (!c.dead)
            trySend(c);
    }

    // A client's frames, read in slices so that one beyond the bounds is closed after a small
    // piece of work; pings are answered once per read, for the newest (RFC 6455 allows it).
    void acceptFrames(Connection& c, const char* data, int size)
    {
        if (m_server.m_clientWorkSeam)
            m_server.m_clientWorkSeam();
        if (m_now - c.windowStart >= 1000) {
            c.windowStart = m_now;
            c.pingsInWindow = 0;
            c.bytesInWindow = 0;
        }
        c.bytesInWindow += size;
        if (c.bytesInWindow > maximumInboundBytesPerSecond) {
            dropFlooder(c);
            return;
        }
        static constexpr int slice = 256;
        bool pinged = false;
        QByteArray ping;
        for (int at = 0; at < size; at += slice) {
            if (!c.reader.feed(data + at, std::min(slice, size - at))) {
                markDead(c);
                return;
            }
            for (WebSocketFrameReader::Event& event : c.reader.takeEvents()) {
                if (event.opcode == WebSocketFrame::Ping) {
                    if (++c.pingsInWindow > maximumPingsPerSecond) {
                        dropFlooder(c);
                        return;
                    }
                    pinged = true;
                    ping = std::move(event.payload);
                } else if (event.opcode == WebSocketFrame::Close) {
                    if (pinged)
                        c.pong = WebSocketFrame::encode(WebSocketFrame::Pong, ping);
                    c.closeFrame = WebSocketFrame::encode(WebSocketFrame::Close, event.payload);
                    c.nextData.clear();
                    c.nextFrames = 0;
                    leaveWebSocket(c);
                    c.phase = Connection::Finishing;
                    return;
                }
            }
        }
        if (pinged)
            c.pong = WebSocketFrame::encode(WebSocketFrame::Pong, ping);
    }

    void dropFlooder(Connection& c)
    {
        floodDropped.fetch_add(1);
        markDead(c);
    }

    void discardInput(Connection& c)
    {
        char buffer[4096];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            markDead(c);
    }

    void reply(Connection& c, const QByteArray& bytes)
    {
        c.phase = Connection::Finishing;
        c.request.clear();
        c.sending = bytes;
        c.sent = 0;
        c.sendingFrames = 0;
        c.sendingSince = m_now;
        trySend(c);
    }

    bool loadNext(Connection& c)
    {
        if (!c.pong.isEmpty()) {
            c.sending.swap(c.pong);
            c.pong.clear();
            c.sendingFrames = 0;
        } else if (!c.closeFrame.isEmpty()) {
            c.sending.swap(c.closeFrame);
            c.closeFrame.clear();
            c.sendingFrames = 0;
        } else if (!c.nextData.isEmpty()) {
            c.sending.swap(c.nextData);
            c.nextData.clear();
            c.sendingFrames = c.nextFrames;
            c.nextFrames = 0;
        } else {
            return false;
        }
        c.sent = 0;
        c.sendingSince = m_now;
        return true;
    }

    void trySend(Connection& c)
    {
        while (!c.dead) {
            if (c.sending.isEmpty() && !loadNext(c))
                break;
            const ssize_t n = ::send(c.fd, c.sending.constData() + c.sent, static_cast<std::size_t>(c.sending.size() - c.sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    markDead(c);
                return;
            }
            c.sent += static_cast<int>(n);
            if (c.sent == c.sending.size()) {
                framesSent.fetch_add(quint64(c.sendingFrames));
                c.sendingFrames = 0;
                c.sending.clear();
                c.sent = 0;
            }
        }
        if (!c.dead && c.phase == Connection::Finishing && !c.hasOutbound()) {
            // Half-close and read what is left, so the reply is never cut off by a reset.
            ::shutdown(c.fd, SHUT_WR);
            c.phase = Connection::Lingering;
            c.since = m_now;
        }
    }

    // The batch is encoded once and shared by every client; each client's waiting frames are
    // bounded, and when a batch does not fit behind them the older ones give way. Every client
    // gets its share first; the sends follow, starting from a client further on each time, and
    // stop once 'budgetNs' is spent (the rest are this thread's, woken for them).
    void broadcast(const std::vector<QByteArray>& messages, const Connection* except = nullptr, qint64 budgetNs = -1)
    {
        if (messages.empty())
            return;
        QByteArray batch;
        for (const QByteArray& message : messages)
            batch.append(WebSocketFrame::encode(WebSocketFrame::Text, message));
        const int frames = static_cast<int>(messages.size());
        const auto receives = [&](const Connection& c) {
            return !c.dead && c.phase == Connection::WebSocket && &c != except;
        };
        for (std::size_t i = 0; i < m_connections.size() && !m_server.m_stop.load(); ++i) {
            Connection& c = *m_connections[i];
            if (!receives(c))
                continue;
            if (c.nextData.isEmpty()) {
                c.nextData = batch;
                c.nextFrames = frames;
            } else if (c.nextData.size() + batch.size() <= waitingBytesPerClient) {
                c.nextData.append(batch);
                c.nextFrames += frames;
            } else {
                framesReplaced.fetch_add(quint64(c.nextFrames));
                c.nextData = batch;
                c.nextFrames = frames;
            }
        }
        const std::size_t count = m_connections.size();
        if (count == 0)
            return;
        const std::size_t first = m_sendRotor++ % count;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < count && !m_server.m_stop.load(); ++k) {
            Connection& c = *m_connections[(first + k) % count];
            if (!receives(c))
                continue;
            trySend(c);
            if (budgetNs >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::nanoseconds(budgetNs))
                break;
        }
    }

public:
    // A publisher whose message found the batch due sends it itself, under the connections'
    // lock, when it is free: the thread is awake already, where a timed wake-up of this one cost
    // as much as the sends. The I/O thread is woken only when a connection needs it.
    void flushFromPublisher()
    {
        // While this thread (or another publisher) holds the connections, or clients have just
        // sent something, the batch is left to this thread: nothing a client does may make the
        // device thread wait.
        std::unique_lock<std::mutex> guard(lock, std::defer_lock);
        if (nowMilliseconds() < clientsBusyUntil.load(std::memory_order_relaxed) || !guard.try_lock()) {
            flushWanted.store(true);
            m_server.wakeIo();
            return;
        }
        if (closed || m_server.m_stop.load())
            return;
        m_now = nowMilliseconds();
        flush(publisherSendNanoseconds);
        if (needsTheIoThread())
            m_server.wakeIo();
    }

private:
    // Sends what gathered in the outbox, in one batch; under the connections' lock, so that
    // batches taken one after the other go out in that order.
    void flush(qint64 budgetNs = -1)
    {
        broadcast(m_server.takeBatch(m_now), nullptr, budgetNs);
    }

    // A connection a publisher's send left dead, or with frames waiting while the I/O thread
    // does not wait for it to take them.
    bool needsTheIoThread() const
    {
        for (const auto& c : m_connections) {
            if (c->dead)
                return true;
            if (c->hasOutbound() && !(c->registered && (c->events & EPOLLOUT)))
                return true;
        }
        return false;
    }

    // Milliseconds until the earliest deadline enforceDeadlines() or a paused accept waits for;
    // -1 (no timeout) when nothing is due: listening clients that are sent everything need no
    // wake-up, and a publisher or stop() wakes the thread whenever that changes.
    int nextDeadlineTimeout() const
    {
        qint64 earliest = -1;
        const auto consider = [&](qint64 deadline) {
            if (earliest < 0 || deadline < earliest)
                earliest = deadline;
        };
        if (m_acceptPausedUntil > m_now)
            consider(m_acceptPausedUntil);
        for (const auto& c : m_connections) {
            if (c->dead)
                continue;
            if (!c->sending.isEmpty())
                consider(c->sendingSince + stalledSendMilliseconds);
            if (c->phase == Connection::Request)
                consider(c->since + requestMilliseconds);
            else if (c->phase == Connection::Lingering)
                consider(c->since + lingerMilliseconds);
        }
        if (earliest < 0)
            return -1;
        return static_cast<int>(std::min<qint64>(std::max<qint64>(earliest - m_now, 0), 60000));
    }

    void enforceDeadlines()
    {
        for (auto& c : m_connections) {
            if (c->dead)
                continue;
            if (!c->sending.isEmpty() && m_now - c->sendingSince >= stalledSendMilliseconds) {
                stalledDropped.fetch_add(1);
                markDead(*c);
            } else if (c->phase == Connection::Request && m_now - c->since >= requestMilliseconds) {
                markDead(*c);
            } else if (c->phase == Connection::Lingering && m_now - c->since >= lingerMilliseconds) {
                markDead(*c);
            }
        }
    }

    void leaveWebSocket(Connection& c)
    {
        if (c.phase == Connection::WebSocket) {
            webSocketClients.fetch_sub(1);
            m_server.m_feedClients.fetch_sub(1);
        }
    }

    void markDead(Connection& c)
    {
        leaveWebSocket(c);
        c.dead = true;
    }

    void reap()
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_connections.size(); ++i) {
            if (m_connections[i]->dead) {
                ::shutdown(m_connections[i]->fd, SHUT_RDWR);
                closeDescriptor(m_connections[i]->fd);
                continue;
            }
            if (kept != i)
                m_connections[kept] = std::move(m_connections[i]);
            ++kept;
        }
        m_connections.resize(kept);
        connections.store(static_cast<int>(kept));
    }

    LiveDataServer& m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_epoll = -1;
    bool m_listenRegistered = false;
    char m_wakeTag = 0;   // its address marks the wake-up descriptor's events
    char m_listenTag = 0; // and the listener's
    char m_timerTag = 0;  // and the late batch's timer
    qint64 m_now = 0;
    qint64 m_acceptPausedUntil = 0;
    std::size_t m_sendRotor = 0; // where the next batch's sends start
    // What a publisher spends on sends: a few clients' worth; beyond it this thread sends.
    static constexpr qint64 publisherSendNanoseconds = 400000;
    // Connections taken per wake-up: a storm of joins (each sends every client the snapshot)
    // still lets the batches and the other clients in between.
    static constexpr int acceptsPerWakeUp = 8;
};

LiveDataServer::LiveDataServer(const QString& address, std::uint16_t port, std::int32_t srl, const QString& pagePath)
    : m_srl(srl)
{
    // The feed is for this machine only.
    if (address == QLatin1String("127.0.0.1")) {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_listenFd >= 0) {
            // A restart must not wait for the previous run's closed connections to time out.
            const int reuse = 1;
            ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(port);
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Listening at once holds the port, so a second server on it fails here.
            if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
                || ::listen(m_listenFd, SOMAXCONN) != 0) {
                closeDescriptor(m_listenFd);
            } else {
                socklen_t length = sizeof local;
                if (::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
                    m_port = ntohs(local.sin_port);
                else
                    closeDescriptor(m_listenFd);
            }
        }
    }
    m_page = loadPage(pagePath.isEmpty() ? defaultPagePath() : pagePath);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

LiveDataServer::~LiveDataServer()
{
    stop();
    closeDescriptor(m_wakeFd);
    closeDescriptor(m_timerFd);
}

bool LiveDataServer::isBound() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_listenFd >= 0;
}

bool LiveDataServer::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_io && m_io->thread.joinable() && !m_stop.load();
}

void LiveDataServer::setSeamsForTest(std::function<void()> clientWork, std::function<void()> publishing)
{
    m_clientWorkSeam = std::move(clientWork);
    m_publishingSeam = std::move(publishing);
}

void LiveDataServer::start()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_started || m_listenFd < 0 || m_wakeFd < 0 || m_timerFd < 0)
        return;
    m_started = true;
    m_stop.store(false);
    try {
        m_io = std::make_unique<Io>(*this);
        m_io->thread = std::thread(&Io::run, m_io.get());
        m_ioForPublishers.store(m_io.get(), std::memory_order_release);
    } catch (...) {
        m_stop.store(true);
        m_io.reset();
    }
}

void LiveDataServer::stop()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_stop.store(true);
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }
    if (m_io && m_io->thread.joinable())
        m_io->thread.join();
    if (m_listenFd >= 0) {
        ::shutdown(m_listenFd, SHUT_RDWR);
        closeDescriptor(m_listenFd);
    }
}

void LiveDataServer::trimQueues()
{
    while (m_kind4.size() > queueCapacity)
        m_kind4.pop_front();
    while (m_kind5.size() > queueCapacity)
        m_kind5.pop_front();
    while (m_hrv.size() > queueCapacity)
        m_hrv.pop_front();
}

// Queues the entry and a copy of it in the outbox under the queue lock, so that the clients get
// the messages in the order of the queues and a snapshot holds exactly the messages sent before
// it. The messages are written when their batch is taken (the same text, from the same entry).
// The publisher whose message finds the batch due sends it; one that does not only copies.
template <typename Queue, typename Entry>
void LiveDataServer::publish(Queue& queue, Entry entry, bool kind4)
{
    if (m_publishingSeam)
        m_publishingSeam();
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        queue.push_back(entry);
        trimQueues();
        if (m_wakeFd < 0 || m_timerFd < 0)
            return;
        due = postLocked(Outgoing{kind4, std::move(entry)}, nowMilliseconds());
    }
    if (due) {
        if (Io* io = m_ioForPublishers.load(std::memory_order_acquire))
            io->flushFromPublisher();
    }
}

void LiveDataServer::publishKind4Packet(std::int32_t tmr, const DevicePacket& payload)
{
    publish(m_kind4, LiveDataDocuments::PacketEntry{tmr, payload}, true);
}

void LiveDataServer::publishKind5Packet(std::int32_t tmr, const DevicePacket& payload)
{
    publish(m_kind5, LiveDataDocuments::PacketEntry{tmr, payload}, false);
}

void LiveDataServer::publishHrv(std::int32_t tmr, const HrvRecord& record)
{
    publish(m_hrv, LiveDataDocuments::HrvEntry{tmr, record}, false);
}

QByteArray LiveDataServer::messageOf(std::int32_t srl, const Outgoing& outgoing)
{
    if (const auto* hrv = std::get_if<LiveDataDocuments::HrvEntry>(&outgoing.entry))
        return LiveDataDocuments::hrvMessage(srl, *hrv);
    const auto& packet = std::get<LiveDataDocuments::PacketEntry>(outgoing.entry);
    return outgoing.kind4 ? LiveDataDocuments::kind4Message(srl, packet) : LiveDataDocuments::kind5Message(srl, packet);
}

std::vector<QByteArray> LiveDataServer::messagesOf(std::vector<Outgoing> taken) const
{
    std::vector<QByteArray> messages;
    messages.reserve(taken.size());
    for (const Outgoing& outgoing : taken)
        messages.push_back(messageOf(m_srl, outgoing));
    return messages;
}

QByteArray LiveDataServer::buildSnapshot() const
{
    // Copied under the lock and written without it: a publisher waits for no JSON.
    std::deque<LiveDataDocuments::HrvEntry> hrv;
    std::deque<LiveDataDocuments::PacketEntry> kind5;
    std::deque<LiveDataDocuments::PacketEntry> kind4;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        hrv = m_hrv;
        kind5 = m_kind5;
        kind4 = m_kind4;
    }
    return LiveDataDocuments::snapshot(m_srl, m_basic, hrv, kind5, kind4);
}

bool LiveDataServer::postLocked(Outgoing outgoing, qint64 now)
{
    ++m_messagesPosted;
    if (m_feedClients.load() == 0) {
        // Nobody listens: only the newest is kept, and the I/O thread sleeps on (a client that
        // joins takes it and then the snapshot).
        m_messagesOverwritten += m_outbox.size();
        m_outbox.clear();
        m_outbox.push_back(std::move(outgoing));
        return false;
    }
    if (m_outbox.size() >= std::size_t(outboxCapacity)) {
        m_outbox.pop_front();
        ++m_messagesOverwritten;
    }
    m_outbox.push_back(std::move(outgoing));
    if (m_batchDueAt == 0) {
        // The first message after a quiet spell: its batch goes one period from now.
        m_batchDueAt = now + batchMilliseconds;
        armLateBatchTimerLocked();
    }
    return now >= m_batchDueAt;
}

void LiveDataServer::armLateBatchTimerLocked()
{
    // Half a period after the batch was due, the I/O thread sends it if no publisher did (the
    // stream ended); in a steady stream the next packet comes first and this never fires.
    const qint64 at = m_batchDueAt + batchMilliseconds / 2;
    itimerspec when{};
    when.it_value.tv_sec = time_t(at / 1000);
    when.it_value.tv_nsec = long(at % 1000) * 1000000L;
    ::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

std::vector<QByteArray> LiveDataServer::takeBatch(qint64 now)
{
    std::vector<Outgoing> taken;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_feedClients.load() == 0) {
            // Nobody to send to: the newest stays for a client that joins, and nothing is timed.
            m_batchDueAt = 0;
            return {};
        }
        taken.assign(std::make_move_iterator(m_outbox.begin()), std::make_move_iterator(m_outbox.end()));
        m_outbox.clear();
        if (taken.empty()) {
            m_batchDueAt = 0; // quiet: the next message starts a batch of its own
        } else {
            // One period after this batch was due, so that batches keep their pace while a
            // publisher sends each a little after its time.
            qint64 next = (m_batchDueAt > 0 ? m_batchDueAt : now) + batchMilliseconds;
            if (next <= now)
                next = now + batchMilliseconds;
            m_batchDueAt = next;
            armLateBatchTimerLocked();
        }
    }
    return messagesOf(std::move(taken));
}

std::vector<QByteArray> LiveDataServer::takeMessagesWithSnapshot()
{
    std::vector<Outgoing> taken;
    std::deque<LiveDataDocuments::HrvEntry> hrv;
    std::deque<LiveDataDocuments::PacketEntry> kind5;
    std::deque<LiveDataDocuments::PacketEntry> kind4;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        taken.assign(std::make_move_iterator(m_outbox.begin()), std::make_move_iterator(m_outbox.end()));
        m_outbox.clear();
        hrv = m_hrv;
        kind5 = m_kind5;
        kind4 = m_kind4;
        ++m_messagesPosted;
    }
    std::vector<QByteArray> messages = messagesOf(std::move(taken));
    messages.push_back(LiveDataDocuments::snapshot(m_srl, m_basic, hrv, kind5, kind4));
    return messages;
}

void LiveDataServer::wakeIo()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

LiveDataServer::Statistics LiveDataServer::statistics() const
{
    Statistics s;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        s.messagesPosted = m_messagesPosted;
        s.messagesOverwritten = m_messagesOverwritten;
    }
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (m_io) {
        s.ioWakeUps = m_io->ioWakeUps.load();
        s.framesReplaced = m_io->framesReplaced.load();
        s.framesSent = m_io->framesSent.load();
        s.connectionsAccepted = m_io->accepted.load();
        s.refusedBusy = m_io->refusedBusy.load();
        s.refusedForbidden = m_io->refusedForbidden.load();
        s.refusedTooLarge = m_io->refusedTooLarge.load();
        s.stalledDropped = m_io->stalledDropped.load();
        s.floodDropped = m_io->floodDropped.load();
        s.webSocketClients = m_io->webSocketClients.load();
        s.connections = m_io->connections.load();
    }
    return s;
}

qint64 LiveDataServer::ioThreadCpuNanoseconds() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (!m_io || !m_io->thread.joinable())
        return 0;
    clockid_t clock;
    if (pthread_getcpuclockid(m_io->thread.native_handle(), &clock) != 0)
        return 0;
    timespec spent{};
    if (clock_gettime(clock, &spent) != 0)
        return 0;
    return qint64(spent.tv_sec) * 1000000000 + spent.tv_nsec;
}

QString LiveDataServer::defaultPagePath()
{
    QString folder;
    if (QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath();
    else
        folder = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    return folder + QStringLiteral("/localTX.html");
}

QByteArray LiveDataServer::loadPage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    static constexpr int maximumLine = 2047;
    QByteArray page;
    while (!file.atEnd()) {
        // Room for the longest whole line and its CR LF.
        QByteArray line = file.readLine(maximumLine + 3);
        if (line.isEmpty() && !file.atEnd())
            break; // read error
        bool cut = false;
        if (line.endsWith('\n')) {
            line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
        } else if (!file.atEnd()) {
            // No line end within 2048 bytes: the line is cut and the page ends with it.
            cut = true;
        }
        if (line.isEmpty())
            break;
        if (line.size() > maximumLine) {
            line.truncate(maximumLine);
            cut = true;
        }
        page.append(line);
        page.append("\r\n");
        if (cut)
            break;
    }
    return page;
}
