#pragma once

#include "acquisition/DevicePacket.h"
#include "acquisition/LiveDataDocuments.h"
#include "app/HrvRecord.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// The local live-data feed: every published packet and HRV record becomes one JSON message
// pushed to the WebSocket clients at /ws; GET /GetData.html answers the newest entries as one
// snapshot; every other request gets the page file localTX.html from the program's folder.
//
// Listens on 127.0.0.1 only and answers only requests addressed to it (Host 127.0.0.1:port);
// an upgrade from a foreign page (Origin present and not this server) is refused. One I/O
// thread serves every connection without blocking, so a client that stops reading delays
// nobody: it keeps one frame in flight and one waiting (the newest), and is dropped once a
// frame has waited 5 s.
//
// Publishing is safe from any thread and never blocks on the network. While clients listen, the
// publishing thread itself sends each frame to every client's socket (without waiting) when the
// I/O thread is not busy with them; otherwise the message waits for the I/O thread, newest wins.
class LiveDataServer {
public:
    static constexpr int queueCapacity = 10;
    static constexpr int maximumRequestBytes = 8192;
    static constexpr int maximumClients = 64;
    static constexpr int stalledSendMilliseconds = 5000;
    static constexpr int requestMilliseconds = 10000;
    static constexpr int lingerMilliseconds = 2000;

    struct Statistics {
        quint64 messagesPosted = 0;
        quint64 messagesOverwritten = 0; // replaced while pending, before the I/O thread took them
        quint64 framesReplaced = 0;      // replaced while waiting behind a slow client's frame
        quint64 framesSent = 0;          // text frames fully handed to a client's socket
        quint64 connectionsAccepted = 0;
        quint64 refusedBusy = 0;         // 503
        quint64 refusedForbidden = 0;    // 403
        quint64 refusedTooLarge = 0;     // 413
        quint64 stalledDropped = 0;
        int webSocketClients = 0;
        int connections = 0;
    };

    // address must be "127.0.0.1"; port 0 picks a free port (see port()). An empty page path
    // means localTX.html beside the running program.
    LiveDataServer(const QString& address, std::uint16_t port, std::int32_t srl, const QString& pagePath = QString());
    ~LiveDataServer();

    LiveDataServer(const LiveDataServer&) = delete;
    LiveDataServer& operator=(const LiveDataServer&) = delete;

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

    void postMessage(QByteArray message);
    // 'withPublished': taken for a message published now, which counts as posted.
    QByteArray takeMessage(bool withPublished);
    void wakeIo();
    void trimQueues();
    template <typename Queue, typename Entry, typename Build>
    void publish(Queue& queue, Entry entry, Build build);

    const std::int32_t m_srl;
    std::uint16_t m_port = 0;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    QByteArray m_page;

    mutable std::mutex m_queueLock;
    std::deque<LiveDataDocuments::PacketEntry> m_kind4;
    std::deque<LiveDataDocuments::PacketEntry> m_kind5;
    std::deque<LiveDataDocuments::HrvEntry> m_hrv;
    const std::deque<LiveDataDocuments::BasicEntry> m_basic; // no producer: stays empty

    mutable std::mutex m_messageLock;
    QByteArray m_pending;
    bool m_wakePending = false; // the I/O thread has been woken for m_pending and not yet taken it
    std::atomic<int> m_feedClients{0}; // WebSocket clients the I/O thread pushes frames to
    quint64 m_messagesPosted = 0;
    quint64 m_messagesOverwritten = 0;

    mutable std::mutex m_stateLock;
    bool m_started = false;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<Io> m_io;
    std::atomic<Io*> m_live{nullptr}; // m_io once its thread runs; never cleared
};
