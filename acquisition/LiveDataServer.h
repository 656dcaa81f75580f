#pragma once

#include "acquisition/DevicePacket.h"
#include "acquisition/LiveDataDocuments.h"
#include "app/HrvRecord.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

// The local live-data feed: every published packet and HRV record becomes one JSON message
// pushed to the WebSocket clients at /ws; GET /GetData.html answers the newest entries as one
// snapshot; every other request gets the page file localTX.html from the program's folder.
//
// Listens on 127.0.0.1 only and answers only requests addressed to it (Host 127.0.0.1:port);
// an upgrade from a foreign page (Origin present and not this server) is refused. One I/O
// thread serves every connection without blocking, so a client that stops reading delays
// nobody: it keeps what is in flight and at most waitingBytesPerClient more (older frames give
// way to newer ones, in order), and is dropped once a send has waited 5 s. What a client sends
// is read a bounded piece per wake-up, its pings answered once per read, and a client that
// sends more than maximumPingsPerSecond pings or maximumInboundBytesPerSecond bytes within a
// second is closed.
//
// Publishing is safe from any thread: a copy of the entry joins an outbox (at most
// outboxCapacity, oldest given up first), and what has gathered goes out every batchMilliseconds,
// each frame encoded once and each client's share in one send that never blocks. The publisher
// whose message finds the batch due sends it when the I/O thread is not at work on the
// connections, and otherwise leaves it to that thread without waiting; when no publisher comes
// within half a period after that (the stream ended), the I/O thread sends it. A steady stream
// wakes the I/O thread not at all.
// While nobody listens, only the newest message is kept.
class LiveDataServer {
public:
    static constexpr int queueCapacity = 10;
    static constexpr int maximumRequestBytes = 8192;
    static constexpr int maximumClients = 64;
    static constexpr int stalledSendMilliseconds = 5000;
    static constexpr int requestMilliseconds = 10000;
    static constexpr int lingerMilliseconds = 2000;
    // One device packet is 1/60 s: a batch carries about three, as the window's 50 ms tick does.
    static constexpr int batchMilliseconds = 50;
    static constexpr int outboxCapacity = 256;
    static constexpr int waitingBytesPerClient = 65536;
    // A feed's client sends little: a browser nothing, a script a ping now and then.
    static constexpr int maximumPingsPerSecond = 32;
    static constexpr qint64 maximumInboundBytesPerSecond = 2 * 1048576;

    struct Statistics {
        quint64 messagesPosted = 0;
        quint64 messagesOverwritten = 0; // given up before the I/O thread took them
        quint64 framesReplaced = 0;      // given up while waiting behind a slow client's frames
        quint64 framesSent = 0;          // text frames fully handed to a client's socket
        quint64 ioWakeUps = 0;           // times the I/O thread came out of its wait
        quint64 connectionsAccepted = 0;
        quint64 refusedBusy = 0;         // 503
        quint64 refusedForbidden = 0;    // 403
        quint64 refusedTooLarge = 0;     // 413
        quint64 stalledDropped = 0;
        quint64 floodDropped = 0;        // closed for sending beyond the bounds
        int webSocketClients = 0;
        int connections = 0;
    };

    // address must be "127.0.0.1"; port 0 picks a free port (see port()). An empty page path
    // means localTX.html beside the running program.
    LiveDataServer(const QString& address, std::uint16_t port, std::int32_t srl, const QString& pagePath = QString());
    ~LiveDataServer();

    LiveDataServer(const LiveDataServer&) = delete;
    LiveDataServer& operator=(const LiveDataServer&) = delete;

    // For tests, before start(): called on the I/O thread as it takes a client's received frames,
    // and on the publishing thread as a publish begins.
    void setSeamsForTest(std::function<void()> clientWork, std::function<void()> publishing);

    // Starts serving once; a server that could not bind, or was stopped, never starts.
    void start();
    // Final: closes every connection and the listening socket, and joins the I/O thread.
    void stop();

    bool isBound() const;
    bool isRunning() const;
    std::uint16_t port() const { return m_port; }
    std::int32_t srl() const { return m_srl; }
    QByteArray page() const { return m_page; }

    void publishKind4Packet(std::int32_t tmr, const DevicePacket& payload);
    void publishKind5Packet(std::int32_t tmr, const DevicePacket& payload);
    void publishHrv(std::int32_t tmr, const HrvRecord& record);

    QByteArray buildSnapshot() const;

    Statistics statistics() const;
    // CPU time the I/O thread has used so far; 0 when it is not running.
    qint64 ioThreadCpuNanoseconds() const;

    // The page as served: lines up to the first empty one, each cut to 2047 bytes and ended
    // by CR LF; a cut line ends the page. A missing file gives an empty page.
    static QByteArray loadPage(const QString& path);
    static QString defaultPagePath();

private:
    class Io;
    friend class Io;

    // A published entry waiting for its batch; the messages of a batch are written together
    // when it is taken.
    struct Outgoing {
        bool kind4 = false; // of a packet entry
        std::variant<LiveDataDocuments::PacketEntry, LiveDataDocuments::HrvEntry> entry;
    };
    static QByteArray messageOf(std::int32_t srl, const Outgoing& outgoing);
    std::vector<QByteArray> messagesOf(std::vector<Outgoing> taken) const;

    // Under m_queueLock: joins the outbox; true when its batch is due (the caller sends it).
    bool postLocked(Outgoing outgoing, qint64 now);
    // Under m_queueLock: the I/O thread's timer, half a period after the batch was due.
    void armLateBatchTimerLocked();
    // The outbox in order, and the next batch's time (none once a batch finds nothing).
    std::vector<QByteArray> takeBatch(qint64 now);
    // The outbox and a snapshot taken together, so that no message is both in the snapshot and
    // after it, nor in neither.
    std::vector<QByteArray> takeMessagesWithSnapshot(); // the snapshot last
    void wakeIo();
    void trimQueues();
    template <typename Queue, typename Entry>
    void publish(Queue& queue, Entry entry, bool kind4);

    const std::int32_t m_srl;
    std::uint16_t m_port = 0;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_timerFd = -1; // the late batch's timer, in the I/O thread's wait
    QByteArray m_page;

    // Guards the queues and the outbox: a message joins the outbox in the order of the queues.
    mutable std::mutex m_queueLock;
    std::deque<LiveDataDocuments::PacketEntry> m_kind4;
    std::deque<LiveDataDocuments::PacketEntry> m_kind5;
    std::deque<LiveDataDocuments::HrvEntry> m_hrv;
    const std::deque<LiveDataDocuments::BasicEntry> m_basic; // no producer: stays empty
    std::deque<Outgoing> m_outbox;
    // When the outbox's batch is to go out (steady clock, ms); 0 while nothing is waiting.
    qint64 m_batchDueAt = 0;
    std::atomic<int> m_feedClients{0}; // WebSocket clients the I/O thread pushes frames to
    quint64 m_messagesPosted = 0;
    quint64 m_messagesOverwritten = 0;

    mutable std::mutex m_stateLock;
    bool m_started = false;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<Io> m_io;
    std::function<void()> m_clientWorkSeam;
    std::function<void()> m_publishingSeam;
    // The I/O thread's state for publishers, set once it runs; it lives as long as the server.
    std::atomic<Io*> m_ioForPublishers{nullptr};
};
