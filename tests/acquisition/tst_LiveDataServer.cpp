/*
 * Runs a real LiveDataServer on the loopback address and looks at it from outside, through raw
 * sockets, curl and a Python WebSocket client, and from inside through statistics(). A typical
 * test constructs the server, which binds the port, calls start(), connects, publishes packets or
 * HRV records and compares what arrives. A client that upgrades gets the 101 header and then a
 * snapshot, and a further join sends a snapshot to those already connected too, so tests read
 * these frames away or allow for them. Port 0 lets the system choose, which is why port() is read
 * afterwards.
 */
#include "acquisition/LiveDataServer.h"

#include "acquisition/LiveDataDocuments.h"
#include "acquisition/WebSocketFrame.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

// Qt Test runs these slots one after another. Tests that need a server build their own, so no
// server state passes from one to the next; only what initTestCase prepares in the members is
// shared.
class tst_LiveDataServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void idleSnapshotThroughCurl();
    void everyReplyClosesTheConnection_data();
    void everyReplyClosesTheConnection();
    void requestInChunksIsAnsweredAtTheBlankLine();
    void pageFileRules_data();
    void pageFileRules();
    void refusals_data();
    void refusals();
    void foreignOriginIsRefusedToAnIndependentClient_data();
    void foreignOriginIsRefusedToAnIndependentClient();
    void handshakeWithTheSampleKey();
    void independentClientSession();
    void stalledClientIsDroppedWithoutStallingOthers();
    void clientLimit();
    void oversizedClientFrameEndsTheClient();
    void upgradeWithoutKeyIsClosedWithoutReply();
    void secondServerOnThePortNeverStarts();
    void stopIsFinal();
    void newestMessageWinsWhileNothingTakesIt();
    void onlyTheLoopbackAddress();
    void shippedPageIsServedWhole();
    void replyLargerThanTheSocketBuffersIsSentWhole();
    void packetsAndRecordsFromTwoThreads();
    void messagesWhileNobodyListensReachTheNextClient();
    void everyFrameInOrderWhileAClientStalls();
    void stopAndDestroyFromThePublishingThread();
    void destroyedWithFramesWaiting();
    void idleClientsLeaveTheIoThreadAsleep();
    void aSteadyStreamGoesOutWithoutWakingTheIoThread();
    void stopWhileTwoThreadsSendTheirBatches();
    void unfinishedRequestIsClosedAtItsDeadline();
    void publishingNeverWaitsForTheIoThreadAtWorkOnAClient();
    void aReaderBesideAMisbehavingClient_data();
    void aReaderBesideAMisbehavingClient();
    void pingsOfOneReadAreAnsweredOnce();

private:
    // Path of the script that the Python helper runs, set once in initTestCase.
    QString m_script;
    // Holds the page files the tests write. The directory is removed with this object, so the path
    // in m_page is good only as long as it lives.
    QTemporaryDir m_dir;
    QString m_page;
};

namespace {

// What a server with srl 0 sends while nothing has been published. idleSnapshotThroughCurl checks
// its length of 46 bytes.
const QByteArray kIdleSnapshot = "{\"err\":\"0\",\"err_msg\":\"\",\"srl\":\"0\",\"values\":[]}";
// Lines end in LF here, while the server sends them with CR LF, so replies are compared with
// server.page() or the converted text and not with this one.
const QByteArray kPageText = "<!DOCTYPE html>\n<html><body>live</body></html>\n";

class Socket {
public:
    explicit Socket(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On loopback the kernel completes the connection as soon as the server listens, even
        // before the server accepts it. connected() therefore says nothing about the server's own
        // count, which tests wait for through statistics().
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return m_connected; }
    bool send(const QByteArray& bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test program. A partial send counts as a failure.
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads until the peer closes or the time runs out.
    QByteArray readUntilClosed(int milliseconds, bool* closed)
    {
        QByteArray all;
        QElapsedTimer timer;
        timer.start();
        *closed = false;
        // Polls in steps of 50 ms, so the time limit is looked at even when nothing arrives.
        while (timer.elapsed() < milliseconds) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // An orderly close (0) and an error such as a reset (-1) both count as closed. Only
            // running out of time leaves closed false.
            if (n <= 0) {
                *closed = true;
                break;
            }
            all.append(buffer, int(n));
        }
        return all;
    }
    // Reads exactly n bytes, or what came within the time.
    QByteArray readExactly(int n, int milliseconds)
    {
        QByteArray all;
        QElapsedTimer timer;
        timer.start();
        while (all.size() < n && timer.elapsed() < milliseconds) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[65536];
            // Asks for no more than is still missing, so the bytes of the next frame stay in the
            // kernel for the next call.
            const ssize_t n2 = ::recv(m_fd, buffer, size_t(std::min<int>(int(sizeof buffer), n - all.size())), 0);
            if (n2 <= 0)
                break;
            all.append(buffer, int(n2));
        }
        return all;
    }
    QByteArray readHeader(int milliseconds)
    {
        QByteArray all;
        QElapsedTimer timer;
        timer.start();
        // Reads byte by byte because the first frame can follow the header directly; a larger read
        // would swallow its start.
        while (!all.endsWith("\r\n\r\n") && timer.elapsed() < milliseconds) {
            const QByteArray one = readExactly(1, 100);
            all += one;
        }
        return all;
    }
    // One server frame: opcode and payload.
    bool readFrame(int* opcode, QByteArray* payload, int milliseconds = 3000)
    {
        // The time limit applies to each of the up to three reads of a frame, not to the frame as
        // a whole.
        const QByteArray head = readExactly(2, milliseconds);
        if (head.size() != 2)
            return false;
        *opcode = quint8(head[0]) & 0x0F;
        if ((quint8(head[0]) & 0x80) == 0 || (quint8(head[1]) & 0x80) != 0)
            return false; // servers send whole, unmasked frames
        quint64 length = quint8(head[1]) & 0x7F;
        // Keeps the 7-bit length field as it was sent: 0 to 125 is the length itself, 126 and 127
        // announce 2 or 8 more length bytes.
        m_lastLengthForm = int(length);
        if (length == 126 || length == 127) {
            const QByteArray ext = readExactly(length == 126 ? 2 : 8, milliseconds);
            // The extended length is big-endian: the bytes 0x01 0x2C give (1 << 8) | 0x2C = 300.
            length = 0;
            for (char c : ext)
                length = (length << 8) | quint8(c);
        }
        *payload = readExactly(int(length), milliseconds);
        return payload->size() == int(length);
    }
    int lastLengthForm() const { return m_lastLengthForm; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_connected = false;
    int m_lastLengthForm = 0;
};

// Builds a whole client frame, which the protocol requires to be masked. The payload is XORed with
// the four mask bytes in turn, so a first byte p (0x70) goes out as 0x70 ^ 0x11 = 0x61.
QByteArray maskedFrame(int opcode, const QByteArray& payload)
{
    const QByteArray mask("\x11\x22\x33\x44", 4);
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    // The length shares its byte with the mask bit, and 126 and 127 have a special meaning, so the
    // payload may have at most 125 bytes.
    frame.append(char(0x80 | payload.size())); // short payloads only
    frame.append(mask);
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

// The port goes into the Host line because the server refuses a Host that does not name its own
// address and port. The default key belongs to the accept value that handshakeWithTheSampleKey
// expects.
QByteArray upgradeRequest(std::uint16_t port, const QByteArray& key = "dGhlIHNhbXBsZSBub25jZQ==")
{
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
           + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
           + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Each reader asks for the WebSocket upgrade and reads the server's consent.
bool upgradeEach(std::initializer_list<Socket*> readers, std::uint16_t port)
{
    // The readers are upgraded in turn, so the first one also receives the snapshots of the later
    // joins. These frames are left unread for the caller.
    for (Socket* reader : readers)
        if (!reader->send(upgradeRequest(port)) || !reader->readHeader(3000).startsWith("HTTP/1.1 101 "))
            return false;
    return true;
}

// The exact reply to a request that is served. Unlike the refusals it carries no Connection
// header, yet the server closes the connection after it as well.
QByteArray okReply(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray runCurl(const QStringList& arguments, int* exitCode)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    // -1 waits without a time limit, so a bound has to come from curl's own --max-time where a
    // test passes it.
    if (!curl.waitForFinished(-1)) {
        curl.kill();
        curl.waitForFinished();
    }
    *exitCode = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
    return curl.readAllStandardOutput();
}

// Voluntary context switches (sleeps) of this process's threads of that name.
long sleepsOfThreadLiveDataServer(const QByteArray& name)
{
    // Adds up over the threads of that name since they started, so callers take the difference of
    // two readings while a single server is running.
    long total = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        // The kernel ends comm with a newline, hence trimmed(). A thread that ends between the
        // listing and the open is passed over.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name || !status.open(QIODevice::ReadOnly))
            continue;
        // startsWith keeps out the nonvoluntary_ctxt_switches line, and 24 is the length of the
        // label with its colon.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLong();
    }
    return total;
}

// BVP lies at offset 0 in both kinds, so the same packet serves for kind 4 and for kind 5.
DevicePacket kind4WithBvp(std::uint16_t bvp)
{
    DevicePacket p;
    p.setU16At(0, bvp);
    return p;
}

// A gate a thread waits at until the test opens it.
class Latch {
public:
    // Marks that a thread has arrived and blocks it until release(). The gate is never closed
    // again, so later calls return at once, and waiting() stays true after the first arrival.
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting = true;
        m_changed.notify_all();
        // The predicate covers a release() that came before the wait, and spurious wake-ups too.
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool waiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }
    bool open() const { return m_open; }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

// Reads a reader's frames until none comes for a while: each must be either the next of the
// expected messages or a snapshot (a join's), and whole. Returns how many expected ones came.
int readExpectedInOrder(Socket& reader, const QList<QByteArray>& expected, int quietMilliseconds, bool* whole)
{
    // Index of the message still awaited. A message that comes too early does not match it and is
    // passed over like a snapshot, so the count returned falls short and the caller notices the
    // wrong order.
    int next = 0;
    *whole = true;
    int opcode = 0;
    QByteArray payload;
    // Waits up to 30 s for a message that is still due, but after the last one only for the quiet
    // time, in which extra frames would still be looked at.
    while (reader.readFrame(&opcode, &payload, next < expected.size() ? 30000 : quietMilliseconds)) {
        if (opcode != 1) {
            *whole = false;
            continue;
        }
        if (next < expected.size() && payload == expected.at(next)) {
            ++next;
            continue;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
        if (error.error != QJsonParseError::NoError || !doc.object().value("values").isArray())
            *whole = false;
    }
    return next;
}

// Runs the Python client and reads its standard output as one JSON object per line, told apart by
// the event field. Lines are kept once read, so line() can find an event that went by while
// waitFor() was looking for another.
class Python {
public:
    Python(const QString& script, const QStringList& arguments)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments(QStringList{script} + arguments);
        m_process.start();
    }
    ~Python()
    {
        // The child is ended and waited for here, so a test that leaves early on a failed check
        // does not leave it running.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }
    // Waits for the line with that event; everything read so far is kept.
    QJsonObject waitFor(const QString& event, int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            // Takes only lines not read before. An event that was already collected has to be
            // looked up with line(); a second waitFor() would wait for a new one.
            while (m_process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(m_process.readLine()).object();
                m_lines << line;
                if (line.value("event").toString() == event)
                    return line;
            }
            // A process that has ended can still have lines in the buffer, so both are tested
            // before giving up. The empty object returned below means that the event did not come.
            if (m_process.state() == QProcess::NotRunning && !m_process.canReadLine())
                break;
            m_process.waitForReadyRead(100);
        }
        return QJsonObject();
    }
    QJsonObject line(const QString& event) const
    {
        for (const QJsonObject& l : m_lines)
            if (l.value("event").toString() == event)
                return l;
        return QJsonObject();
    }
    // waitForBytesWritten pushes the bytes out without an event loop, which does not run while a
    // test blocks.
    void write(const QByteArray& bytes) { m_process.write(bytes); m_process.waitForBytesWritten(1000); }
    bool finish(int milliseconds)
    {
        // The remaining output is collected before returning, so line() can search it. True needs
        // a normal exit with code 0, so a script that ends with an error fails the test as well.
        const bool done = m_process.waitForFinished(milliseconds);
        while (m_process.canReadLine())
            m_lines << QJsonDocument::fromJson(m_process.readLine()).object();
        return done && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QList<QJsonObject> m_lines;
};

}

// Runs once before the tests; if a check fails here, Qt Test runs none of them.
void tst_LiveDataServer::initTestCase()
{
    m_script = QStringLiteral(KESTRILON_SOURCE_DIR "/tests/acquisition/live_data_client.py");
    QVERIFY(QFile::exists(m_script));
    QVERIFY2(QFile::exists("/usr/bin/python3"), "Debian's python3 with python3-websockets is needed");
    QVERIFY(m_dir.isValid());
    m_page = m_dir.filePath("localTX.html");
    // The file is flushed and closed when this object goes out of scope, before a server loads it.
    QFile page(m_page);
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write(kPageText);
}

void tst_LiveDataServer::idleSnapshotThroughCurl()
{
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    QVERIFY(server.isRunning());
    int exitCode = -1;
    const QByteArray output = runCurl({"-s", "-i", "--max-time", "10",
                                       QString("http://127.0.0.1:%1/GetData.html").arg(server.port())},
                                      &exitCode);
    QCOMPARE(exitCode, 0);
    // The length stands here as a literal 46, so the header is checked against a constant and not
    // against the same calculation that okReply makes.
    QCOMPARE(output, QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 46\r\n\r\n") + kIdleSnapshot);
    QCOMPARE(kIdleSnapshot.size(), 46);
}

void tst_LiveDataServer::everyReplyClosesTheConnection_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("extraHeaders");
    QTest::addColumn<bool>("snapshot");

    QTest::newRow("snapshot") << QByteArray("/GetData.html") << QByteArray() << true;
    QTest::newRow("root") << QByteArray("/") << QByteArray() << false;
    QTest::newRow("page") << QByteArray("/localTX.html") << QByteArray() << false;
    QTest::newRow("unknown path") << QByteArray("/nothing/here") << QByteArray() << false;
    QTest::newRow("snapshot with a query") << QByteArray("/GetData.html?a=1") << QByteArray() << false;
    QTest::newRow("ws without upgrade") << QByteArray("/ws") << QByteArray("Connection: Upgrade\r\n") << false;
    // The request asks to keep the connection, but it has to be closed all the same.
    QTest::newRow("keep-alive asked for") << QByteArray("/") << QByteArray("Connection: keep-alive\r\n") << false;
}

void tst_LiveDataServer::everyReplyClosesTheConnection()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, extraHeaders);
    QFETCH(bool, snapshot);
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    DevicePacket p = kind4WithBvp(1234);
    // Published before the request is sent, so the snapshot must already hold this packet when the
    // reply is built.
    server.publishKind4Packet(77, p);

    Socket socket(server.port());
    QVERIFY(socket.connected());
    QVERIFY(socket.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"
                        + extraHeaders + "\r\n"));
    bool closed = false;
    const QByteArray reply = socket.readUntilClosed(5000, &closed);
    QVERIFY(closed);
    // The snapshot can be built again for the comparison because nothing is published in between.
    const QByteArray body = snapshot ? server.buildSnapshot() : server.page();
    QCOMPARE(reply, okReply(body));
    if (snapshot)
        QVERIFY(body.contains("\"tmr\":\"77\",\"bv\":\"1234\""));
    else
        QCOMPARE(body, QByteArray("<!DOCTYPE html>\r\n<html><body>live</body></html>\r\n"));
}

void tst_LiveDataServer::requestInChunksIsAnsweredAtTheBlankLine()
{
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket socket(server.port());
    QVERIFY(socket.connected());
    QVERIFY(socket.send("GET /GetData.html HT"));
    // The pause makes it likely that the server reads the pieces apart, with the request line
    // broken in the middle of HTTP.
    QTest::qWait(150);
    QVERIFY(socket.send("TP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"));
    QCOMPARE(socket.readExactly(1, 300), QByteArray()); // no answer before the blank line
    QVERIFY(socket.send("\r\n"));
    bool closed = false;
    QCOMPARE(socket.readUntilClosed(5000, &closed), okReply(kIdleSnapshot));
    QVERIFY(closed);

    // A declared body is waited for as well.
    Socket post(server.port());
    QVERIFY(post.send("POST /GetData.html HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port())
                      + "\r\nContent-Length: 4\r\n\r\nab"));
    QCOMPARE(post.readExactly(1, 300), QByteArray());
    QVERIFY(post.send("cd"));
    // The POST gets the page although it names /GetData.html, because only a GET is answered with
    // the snapshot.
    QCOMPARE(post.readUntilClosed(5000, &closed), okReply(server.page()));
}

void tst_LiveDataServer::pageFileRules_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("served");

    // LF, CR LF and a missing line end at the end of the file all come out as CR LF.
    QTest::newRow("every line ends in CR LF") << QByteArray("a\nb\r\nc") << QByteArray("a\r\nb\r\nc\r\n");
    QTest::newRow("stops at an empty line") << QByteArray("<html>\n<p>one</p>\n\n<p>never</p>\n")
                                            << QByteArray("<html>\r\n<p>one</p>\r\n");
    QTest::newRow("an empty first line gives an empty page") << QByteArray("\nrest\n") << QByteArray();
    // 2047 bytes is the longest line that stays whole. From 2048 on, as the rows below show, the
    // line is cut to 2047 bytes and nothing after it is served.
    QTest::newRow("a line of 2047 bytes is whole") << QByteArray(2047, 'x') + "\nnext\n"
                                                   << QByteArray(2047, 'x') + "\r\nnext\r\n";
    QTest::newRow("a longer line is cut and ends the page") << QByteArray(3000, 'y') + "\nnext\n"
                                                            << QByteArray(2047, 'y') + "\r\n";
    QTest::newRow("a line of exactly 2048 bytes is cut") << QByteArray(2048, 'z') + "\nnext\n"
                                                         << QByteArray(2047, 'z') + "\r\n";
}

void tst_LiveDataServer::pageFileRules()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, served);
    const QString path = m_dir.filePath("page-rule.html");
    // The rows share this path, so the file of the row before is removed first.
    QFile::remove(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    // Closed before it is loaded, so that no written bytes are still waiting in the buffer.
    f.close();
    QCOMPARE(LiveDataServer::loadPage(path), served);

    LiveDataServer server("127.0.0.1", 0, 0, path);
    server.start();
    Socket socket(server.port());
    QVERIFY(socket.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n\r\n"));
    bool closed = false;
    QCOMPARE(socket.readUntilClosed(5000, &closed), okReply(served));
}

void tst_LiveDataServer::refusals_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");

    QTest::newRow("no Host") << QByteArray("GET /GetData.html HTTP/1.0\r\n\r\n") << QByteArray("403 Forbidden");
    // %1 stands for the port, which is known only once the row's own server is bound; refusals()
    // puts it in before sending.
    QTest::newRow("Host by name") << QByteArray("GET /GetData.html HTTP/1.1\r\nHost: localhost:%1\r\n\r\n")
                                  << QByteArray("403 Forbidden");
    QTest::newRow("rebound name") << QByteArray("GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n")
                                  << QByteArray("403 Forbidden");
    QTest::newRow("foreign upgrade")
        << QByteArray("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nOrigin: http://evil.example\r\n"
                      "Upgrade: websocket\r\nSec-WebSocket-Key: abc\r\n\r\n")
        << QByteArray("403 Forbidden");
    QTest::newRow("over 8 KiB") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nX: ") + QByteArray(9000, 'a')
                                       + "\r\n\r\n"
                                << QByteArray("413 Payload Too Large");
    // This request has neither a Host nor an end and still gets 413: the size is refused without
    // waiting for the blank line.
    QTest::newRow("over 8 KiB without an end") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(20000, 'b')
                                               << QByteArray("413 Payload Too Large");
    QTest::newRow("declared body over 8 KiB")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nContent-Length: 100000\r\n\r\n")
        << QByteArray("413 Payload Too Large");
}

void tst_LiveDataServer::refusals()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket socket(server.port());
    QVERIFY(socket.send(request.replace("%1", QByteArray::number(server.port()))));
    bool closed = false;
    const QByteArray reply = socket.readUntilClosed(5000, &closed);
    QVERIFY(closed);
    QCOMPARE(reply, "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    QCOMPARE(server.statistics().webSocketClients, 0);

    // The same refusal seen by an independent client.
    if (status.startsWith("403") && request.contains("localhost")) {
        int exitCode = -1;
        const QByteArray output =
            runCurl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", QString("Host: localhost:%1").arg(server.port()),
                     QString("http://127.0.0.1:%1/GetData.html").arg(server.port())},
                    &exitCode);
        QCOMPARE(output, QByteArray("403"));
    }
    // curl sends a complete header with a filler of 9000 bytes here, whatever the row's own
    // request looked like.
    if (status.startsWith("413")) {
        int exitCode = -1;
        const QByteArray output =
            runCurl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "X-Filler: " + QString(9000, 'c'),
                     QString("http://127.0.0.1:%1/").arg(server.port())},
                    &exitCode);
        QCOMPARE(output, QByteArray("413"));
    }
}

void tst_LiveDataServer::foreignOriginIsRefusedToAnIndependentClient_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("foreign page") << QString("http://evil.example") << false;
    QTest::newRow("opaque origin") << QString("null") << false;
    // The same host with another port is a different origin.
    QTest::newRow("another local port") << QString("http://127.0.0.1:1") << false;
    QTest::newRow("same origin") << QString("http://127.0.0.1:%1") << true;
}

void tst_LiveDataServer::foreignOriginIsRefusedToAnIndependentClient()
{
    QFETCH(QString, origin);
    QFETCH(bool, accepted);
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    // arg() is called only where the text has a place for the port, since Qt warns when the marker
    // is missing.
    const QString value = origin.contains("%1") ? origin.arg(server.port()) : origin;
    Python client(m_script, {"origin", QString::number(server.port()), value});
    {
        // The script has to end with code 0 whether it was let in or refused; which of the two
        // happened is told by the event it printed.
        const bool finished = client.finish(20000);
        QVERIFY2(finished, client.errors().constData());
    }
    if (accepted) {
        QCOMPARE(client.line("accepted").value("text").toString().toUtf8(), kIdleSnapshot);
    } else {
        QCOMPARE(client.line("refused").value("status").toInt(), 403);
        QVERIFY(client.line("accepted").isEmpty());
    }
}

void tst_LiveDataServer::handshakeWithTheSampleKey()
{
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket socket(server.port());
    QVERIFY(socket.send(upgradeRequest(server.port())));
    QCOMPARE(socket.readHeader(3000), QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                 "Connection: Upgrade\r\nSec-WebSocket-Accept: "
                                                 "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
    int opcode = 0;
    QByteArray payload;
    QVERIFY(socket.readFrame(&opcode, &payload));
    QCOMPARE(opcode, 1);
    QCOMPARE(payload, kIdleSnapshot);

    // An HRV message is longer than 125 bytes: the 2-byte length form.
    HrvRecord record;
    record.hr = 61;
    server.publishHrv(5, record);
    QVERIFY(socket.readFrame(&opcode, &payload));
    QCOMPARE(opcode, 1);
    QCOMPARE(socket.lastLengthForm(), 126);
    QVERIFY(payload.contains("\"hr\":\"61\""));

    // Our own ping is answered with the same payload; close is echoed, then the server closes.
    QVERIFY(socket.send(maskedFrame(9, "ping-data")));
    QVERIFY(socket.readFrame(&opcode, &payload));
    QCOMPARE(opcode, 10);
    QCOMPARE(payload, QByteArray("ping-data"));
    // 0x03 0xE8 is the close code 1000, followed by the reason. The literal is split because the d
    // of done is a hex digit and would be read as part of the escape.
    QVERIFY(socket.send(maskedFrame(8, QByteArray("\x03\xe8" "done", 6))));
    QVERIFY(socket.readFrame(&opcode, &payload));
    QCOMPARE(opcode, 8);
    QCOMPARE(payload, QByteArray("\x03\xe8" "done", 6));
    bool closed = false;
    // Nothing may follow the echoed close frame before the connection ends.
    QCOMPARE(socket.readUntilClosed(5000, &closed), QByteArray());
    QVERIFY(closed);
}

void tst_LiveDataServer::independentClientSession()
{
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    // Handed to the script and also the tmr of the final message, which is an HRV record because
    // 40 is divisible by 10.
    constexpr int last = 40;
    Python client(m_script, {"session", QString::number(server.port()), QString::number(last)});
    // line() does not wait, so the three lookups below rely on the script printing those events
    // before ready.
    const QJsonObject ready = client.waitFor("ready", 20000);
    QVERIFY2(!ready.isEmpty(), client.errors().constData());
    // On an idle server the first frame is the snapshot; a second client's join sends it to all.
    QCOMPARE(client.line("first").value("text").toString().toUtf8(), kIdleSnapshot);
    QCOMPARE(client.line("b-first").value("text").toString().toUtf8(), kIdleSnapshot);
    QCOMPARE(client.line("a-after-join").value("text").toString().toUtf8(), kIdleSnapshot);

    HrvRecord record;
    record.stats.sdnnEpoch = std::numeric_limits<float>::quiet_NaN(); // as in the first record of a session
    for (int tmr = 1; tmr <= last; ++tmr) {
        // Of the 40 messages 4 are HRV records (10, 20, 30 and 40), 20 are kind 5 and 16 are kind
        // 4. They share one rising tmr, so the order can be checked across the kinds.
        if (tmr % 10 == 0) {
            server.publishHrv(tmr, record);
        } else if (tmr % 2) {
            server.publishKind5Packet(tmr, kind4WithBvp(std::uint16_t(tmr)));
        } else {
            server.publishKind4Packet(tmr, kind4WithBvp(std::uint16_t(tmr)));
        }
        QThread::msleep(15);
    }
    const QJsonObject frames = client.waitFor("frames", 20000);
    QVERIFY2(!frames.isEmpty(), client.errors().constData());
    QVERIFY(frames.value("valid").toBool()); // every frame parsed as JSON by Python
    const QJsonArray seen = frames.value("tmr").toArray();
    QVERIFY(seen.size() >= last / 2); // newest-wins may drop a few under load, never reorder
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY(seen[i].toInt() > seen[i - 1].toInt());
    QCOMPARE(seen.last().toInt(), last);

    QVERIFY(!client.waitFor("pong", 10000).isEmpty());
    QVERIFY(!client.waitFor("alive", 10000).isEmpty());
    const QJsonObject closed = client.waitFor("closed", 10000);
    QCOMPARE(closed.value("code").toInt(), 4001);
    QCOMPARE(closed.value("reason").toString(), QString("bye"));
    {
        const bool finished = client.finish(10000);
        QVERIFY2(finished, client.errors().constData());
    }

    QElapsedTimer timer;
    timer.start();
    // The server notices the closed connections in its own time, so the count is waited for and
    // not read once.
    while (server.statistics().webSocketClients != 0 && timer.elapsed() < 30000)
        QThread::msleep(20);
    QCOMPARE(server.statistics().webSocketClients, 0);
}

void tst_LiveDataServer::stalledClientIsDroppedWithoutStallingOthers()
{
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    // The script opens two connections in this mode, one that stops reading and one that goes on,
    // which is why the server counts two clients.
    Python client(m_script, {"stall", QString::number(server.port())});
    QVERIFY2(!client.waitFor("ready", 20000).isEmpty(), client.errors().constData());
    QCOMPARE(server.statistics().webSocketClients, 2);

    // Large messages fill the stalled client's buffers; the other one keeps reading.
    HrvRecord record;
    int tmr = 0;
    QElapsedTimer timer;
    timer.start();
    // How soon the stalled client's buffers fill follows how fast this loop runs on a loaded
    // machine; the bound only guards against a hang, below Qt Test's watchdog.
    while (server.statistics().stalledDropped == 0 && timer.elapsed() < 240000) {
        for (int i = 0; i < 10; ++i) {
            record.stats.meanRrTotal = float(tmr);
            // tmr is raised before the publish, so after the loops it equals the newest message,
            // and the reading client must report that as its last.
            server.publishHrv(++tmr, record);
            QThread::usleep(300);
        }
        QThread::msleep(2);
    }
    // The clock was started before the first message, so it can only overstate the stall. A value
    // below stalledSendMilliseconds would mean that the client was dropped too early.
    const qint64 dropAfter = timer.elapsed();
    QCOMPARE(server.statistics().stalledDropped, quint64(1));
    QVERIFY(dropAfter >= LiveDataServer::stalledSendMilliseconds);
    QCOMPARE(server.statistics().webSocketClients, 1);
    for (int i = 0; i < 20; ++i) {
        server.publishHrv(++tmr, record);
        QThread::msleep(5);
    }
    // Tells the script through its standard input to end; its report on the reading client is then
    // looked up with line().
    client.write("stop\n");
    {
        const bool finished = client.finish(20000);
        QVERIFY2(finished, client.errors().constData());
    }
    const QJsonObject good = client.line("good");
    QCOMPARE(good.value("last").toInt(), tmr);
    // It kept receiving all along: well over one frame per stalled second.
    QVERIFY2(good.value("count").toInt() > int(dropAfter / 100), qPrintable(QString::number(good.value("count").toInt())));
}

void tst_LiveDataServer::clientLimit()
{
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    // The connections are kept open without sending a request, so each takes up one place.
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < LiveDataServer::maximumClients; ++i) {
        held.push_back(std::make_unique<Socket>(server.port()));
        QVERIFY(held.back()->connected());
    }
    QElapsedTimer timer;
    timer.start();
    // A connection counts only once the server has accepted it, so the limit is reached when the
    // server's own count says so and not when connect() returns.
    while (server.statistics().connections < LiveDataServer::maximumClients && timer.elapsed() < 30000)
        QThread::msleep(10);
    QCOMPARE(server.statistics().connections, LiveDataServer::maximumClients);

    int exitCode = -1;
    QByteArray output = runCurl({"-s", "-i", "--max-time", "10",
                                 QString("http://127.0.0.1:%1/GetData.html").arg(server.port())},
                                &exitCode);
    QCOMPARE(output, QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    QCOMPARE(server.statistics().refusedBusy, quint64(1));

    // One leaves: the next one is served.
    held.pop_back();
    // The server has to notice the closed connection before curl tries again, or curl would meet
    // the limit once more.
    timer.restart();
    while (server.statistics().connections >= LiveDataServer::maximumClients && timer.elapsed() < 30000)
        QThread::msleep(10);
    output = runCurl({"-s", "-i", "--max-time", "10", QString("http://127.0.0.1:%1/GetData.html").arg(server.port())},
                     &exitCode);
    QCOMPARE(output, okReply(kIdleSnapshot));
}

void tst_LiveDataServer::oversizedClientFrameEndsTheClient()
{
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket socket(server.port());
    QVERIFY(socket.send(upgradeRequest(server.port())));
    QVERIFY(socket.readHeader(3000).startsWith("HTTP/1.1 101 "));
    int opcode = 0;
    QByteArray payload;
    QVERIFY(socket.readFrame(&opcode, &payload));
    // 1 MiB and one byte, masked binary frame: the header alone ends the client.
    QVERIFY(socket.send(QByteArray("\x82\xff\x00\x00\x00\x00\x00\x10\x00\x01" "abcd", 14)));
    // The 8-byte length is 0x100001 = 1,048,577. Only header and mask key were sent, 2 + 8 + 4 =
    // 14 bytes, so the server has to decide without seeing any payload.
    bool closed = false;
    socket.readUntilClosed(5000, &closed);
    QVERIFY(closed);
    QCOMPARE(server.statistics().webSocketClients, 0);
}

void tst_LiveDataServer::upgradeWithoutKeyIsClosedWithoutReply()
{
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket socket(server.port());
    // Without a key there is nothing to compute the accept value from, and the connection ends
    // without even a status line.
    QVERIFY(socket.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port())
                        + "\r\nUpgrade: websocket\r\n\r\n"));
    bool closed = false;
    QCOMPARE(socket.readUntilClosed(5000, &closed), QByteArray());
    QVERIFY(closed);
}

void tst_LiveDataServer::secondServerOnThePortNeverStarts()
{
    LiveDataServer first("127.0.0.1", 0, 0, m_page);
    QVERIFY(first.isBound());
    first.start();
    // Binding happens in the constructor: the second server cannot get the port, and start() then
    // leaves it stopped. Publishing to it still fills its history, so a caller need not ask
    // isBound() before each packet.
    LiveDataServer second("127.0.0.1", first.port(), 0, m_page);
    QVERIFY(!second.isBound());
    second.start();
    QVERIFY(!second.isRunning());
    second.publishKind5Packet(3, kind4WithBvp(9));
    QVERIFY(second.buildSnapshot().contains("\"tmr\":\"3\",\"bv\":\"9\""));
    // The first one still answers, and knows nothing of it.
    Socket socket(first.port());
    QVERIFY(socket.send("GET /GetData.html HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(first.port()) + "\r\n\r\n"));
    bool closed = false;
    QCOMPARE(socket.readUntilClosed(5000, &closed), okReply(kIdleSnapshot));
}

void tst_LiveDataServer::stopIsFinal()
{
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    // Read while the server is up; the checks after stop() connect to this port and bind it again.
    const std::uint16_t port = server.port();
    server.start();
    Socket webSocket(port);
    QVERIFY(webSocket.send(upgradeRequest(port)));
    QVERIFY(webSocket.readHeader(3000).startsWith("HTTP/1.1 101 "));
    QElapsedTimer timer;
    timer.start();
    server.stop();
    QVERIFY(timer.elapsed() < 30000); // only a hang fails on a loaded machine
    QVERIFY(!server.isRunning());
    bool closed = false;
    webSocket.readUntilClosed(3000, &closed);
    QVERIFY(closed);
    server.start();
    QVERIFY(!server.isRunning());
    // With the listening socket gone the kernel refuses the connection.
    Socket refused(port);
    QVERIFY(!refused.connected());
    server.stop(); // a second stop finds nothing left
    // The port is free again at once for the next run.
    LiveDataServer next("127.0.0.1", port, 0, m_page);
    QVERIFY(next.isBound());
}

void tst_LiveDataServer::newestMessageWinsWhileNothingTakesIt()
{
    // The server is not started yet, so nothing takes the pending message: eleven posts leave one
    // and overwrite ten. The history is kept apart from it and still holds the six newest, tmr 6
    // to 11.
    LiveDataServer server("127.0.0.1", 0, 5, m_page);
    for (int i = 1; i <= 11; ++i)
        server.publishKind4Packet(i, kind4WithBvp(std::uint16_t(i)));
    const LiveDataServer::Statistics s = server.statistics();
    QCOMPARE(s.messagesPosted, quint64(11));
    QCOMPARE(s.messagesOverwritten, quint64(10));
    const QJsonArray values = QJsonDocument::fromJson(server.buildSnapshot()).object().value("values").toArray();
    QCOMPARE(values.size(), 6);
    QCOMPARE(values.first().toObject().value("tmr").toString(), QString("6"));
    QCOMPARE(values.last().toObject().value("tmr").toString(), QString("11"));
    QVERIFY(server.buildSnapshot().startsWith("{\"err\":\"0\",\"err_msg\":\"\",\"srl\":\"5\","));

    // Started afterwards, a new client gets the snapshot with all of it.
    server.start();
    Socket socket(server.port());
    QVERIFY(socket.send(upgradeRequest(server.port())));
    QVERIFY(socket.readHeader(3000).startsWith("HTTP/1.1 101 "));
    int opcode = 0;
    QByteArray payload;
    // The last pending message may come first; the snapshot follows it.
    QVERIFY(socket.readFrame(&opcode, &payload));
    if (payload != server.buildSnapshot())
        QVERIFY(socket.readFrame(&opcode, &payload));
    QCOMPARE(payload, server.buildSnapshot());
}

void tst_LiveDataServer::onlyTheLoopbackAddress()
{
    for (const char* address : {"0.0.0.0", "192.0.2.1", "localhost", "", "127.0.0.2"}) {
        LiveDataServer server(address, 0, 0, m_page);
        QVERIFY2(!server.isBound(), address);
        server.start();
        QVERIFY(!server.isRunning());
    }
}

void tst_LiveDataServer::shippedPageIsServedWhole()
{
    // The build puts the page beside the program; the loader must not stop early in it.
    const QString shipped = QStringLiteral(KESTRILON_BINARY_DIR "/bin/localTX.html");
    QFile file(shipped);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QByteArray expected = content;
    // Brings CR LF down to LF first; without this step a CR LF in the file would become CR CR LF
    // in the expected text.
    expected.replace("\r\n", "\n");
    expected.replace("\n", "\r\n");
    const QByteArray served = LiveDataServer::loadPage(shipped);
    QCOMPARE(served, expected);
    QVERIFY(served.endsWith("</html>\r\n"));
    // The page takes host and port from its own address, so its socket goes back to the server
    // that sent it, whatever port that has.
    QVERIFY(served.contains("new WebSocket(\"ws://\" + location.host + \"/ws\")"));
}

void tst_LiveDataServer::replyLargerThanTheSocketBuffersIsSentWhole()
{
    // A reply the kernel cannot take in one send (more than the 4 MiB a loopback send buffer
    // grows to) waits for the socket to become writable again, meanwhile serving others; the
    // reader that starts late still gets every byte, in order.
    QByteArray file;
    // A line is 8 digits, a blank and 2000 letters, 2009 bytes in all, so it stays under the 2047
    // at which the loader cuts. The running number makes a lost or repeated piece visible.
    for (int line = 0; file.size() < 8 * 1024 * 1024; ++line)
        file += QByteArray::number(line).rightJustified(8, '0') + ' ' + QByteArray(2000, char('a' + line % 26)) + '\n';
    const QString path = m_dir.filePath("large-page.html");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(file), qint64(file.size()));
    f.close();
    const QByteArray served = LiveDataServer::loadPage(path);
    QVERIFY(served.size() > 8 * 1024 * 1024);

    LiveDataServer server("127.0.0.1", 0, 0, path);
    server.start();
    Socket late(server.port());
    QVERIFY(late.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n\r\n"));
    // Nothing read for a while: the reply fills the buffers and the rest has to wait.
    QThread::msleep(300);
    Socket other(server.port());
    QVERIFY(other.send("GET /GetData.html HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n\r\n"));
    bool closed = false;
    QCOMPARE(other.readUntilClosed(120000, &closed), okReply(kIdleSnapshot));
    QVERIFY(closed);
    closed = false;
    const QByteArray got = late.readUntilClosed(120000, &closed);
    QVERIFY(closed);
    QCOMPARE(got.size(), okReply(served).size());
    QVERIFY(got == okReply(served));
    // Waiting for the late reader must not have been taken for a stalled send.
    QCOMPARE(server.statistics().stalledDropped, quint64(0));
}

void tst_LiveDataServer::packetsAndRecordsFromTwoThreads()
{
    // The device thread and the HRV worker publish at once while a client reads and another
    // asks for snapshots: every frame and snapshot stays whole, and each thread's messages come
    // in the order it published them.
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket socket(server.port());
    QVERIFY(socket.send(upgradeRequest(server.port())));
    QVERIFY(socket.readHeader(3000).startsWith("HTTP/1.1 101 "));

    constexpr int perThread = 3000;
    // Both threads spin on this flag, so they begin to publish at nearly the same time.
    std::atomic<bool> go{false};
    std::thread device([&] {
        while (!go.load()) {
        }
        for (int i = 1; i <= perThread; ++i) {
            if (i % 2)
                server.publishKind4Packet(i, kind4WithBvp(std::uint16_t(i)));
            else
                server.publishKind5Packet(i, kind4WithBvp(std::uint16_t(i)));
        }
    });
    std::thread hrv([&] {
        HrvRecord record;
        while (!go.load()) {
        }
        for (int i = 1; i <= perThread; ++i) {
            record.hr = std::uint16_t(i);
            // Records are numbered from 100001 and packets up to 3000, so a tmr above 100000 tells
            // the reader which thread a message came from.
            server.publishHrv(100000 + i, record);
        }
    });
    go.store(true);
    int frames = 0;
    bool whole = true;
    QElapsedTimer timer;
    timer.start();
    int opcode = 0;
    QByteArray payload;
    int lastPacket = 0;
    int lastRecord = 0;
    bool ordered = true;
    while (timer.elapsed() < 3000 && socket.readFrame(&opcode, &payload, 500)) {
        ++frames;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
        whole = whole && opcode == 1 && error.error == QJsonParseError::NoError
                && doc.object().value("values").isArray();
        const QJsonArray values = doc.object().value("values").toArray();
        // A single element is taken as one message; larger snapshots are left out of the order
        // check. Gaps are allowed, but a tmr may not repeat or go back within its thread.
        if (values.size() == 1) {
            const int tmr = values.first().toObject().value("tmr").toString().toInt();
            int& last = tmr > 100000 ? lastRecord : lastPacket;
            ordered = ordered && tmr > last;
            last = tmr;
        }
        if (frames % 50 == 0) {
            Socket plain(server.port());
            QVERIFY(plain.send("GET /GetData.html HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port())
                               + "\r\n\r\n"));
            bool closed = false;
            const QByteArray reply = plain.readUntilClosed(3000, &closed);
            const QByteArray body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
            // At most six HRV, six kind 5 and six kind 4 elements fit in a snapshot, 18 in all.
            QCOMPARE(QJsonDocument::fromJson(body).object().value("values").toArray().size() <= 18, true);
        }
    }
    device.join();
    hrv.join();
    QVERIFY(whole);
    QVERIFY(ordered);
    QVERIFY(frames > 0);
    const QJsonArray values = QJsonDocument::fromJson(server.buildSnapshot()).object().value("values").toArray();
    QCOMPARE(values.size(), 18);
    // HRV comes first with its oldest record in front, so index 5 is the newest record, 103000.
    // The last element is the newest kind 4 packet; kind 4 took the odd numbers, so that is 2999.
    QCOMPARE(values.at(5).toObject().value("tmr").toString(), QString::number(100000 + perThread));
    QCOMPARE(values.last().toObject().value("tmr").toString(), QString::number(perThread - 1));
}

void tst_LiveDataServer::messagesWhileNobodyListensReachTheNextClient()
{
    // Without a client the I/O thread is left asleep; a client that joins later still starts
    // from a snapshot holding what was published meanwhile, and then gets every message, each
    // as its own frame, also after the previous client has gone.
    LiveDataServer server("127.0.0.1", 0, 7, m_page);
    server.start();
    for (int round = 0; round < 2; ++round) {
        // Round 0 publishes 1001 to 1008 and round 1 publishes 2001 to 2008. The snapshot a new
        // client gets must end with the eighth of its round.
        const int base = 1000 * (round + 1);
        for (int i = 1; i <= 8; ++i)
            server.publishKind4Packet(base + i, kind4WithBvp(std::uint16_t(i)));
        QThread::msleep(50);
        {
            Socket socket(server.port());
            QVERIFY(socket.send(upgradeRequest(server.port())));
            QVERIFY(socket.readHeader(3000).startsWith("HTTP/1.1 101 "));
            int opcode = 0;
            QByteArray payload;
            QVERIFY(socket.readFrame(&opcode, &payload));
            QCOMPARE(opcode, 1);
            // The two are equal because nothing is published between the join and this call.
            QCOMPARE(payload, server.buildSnapshot());
            const QJsonArray values = QJsonDocument::fromJson(payload).object().value("values").toArray();
            QCOMPARE(values.last().toObject().value("tmr").toString(), QString::number(base + 8));
            // One message is published and read before the next one, so none can be overwritten or
            // put together with another, and each frame must match the text for its own entry.
            for (int i = 1; i <= 20; ++i) {
                const LiveDataDocuments::PacketEntry entry{base + 100 + i, kind4WithBvp(std::uint16_t(i))};
                if (i % 2)
                    server.publishKind5Packet(entry.tmr, entry.payload);
                else
                    server.publishKind4Packet(entry.tmr, entry.payload);
                QVERIFY2(socket.readFrame(&opcode, &payload), qPrintable(QString::number(i)));
                QCOMPARE(opcode, 1);
                QCOMPARE(payload, i % 2 ? LiveDataDocuments::kind5Message(7, entry)
                                        : LiveDataDocuments::kind4Message(7, entry));
            }
        }
        // The second round is meant to start with no client, so the server has to notice the
        // departure first.
        QTRY_COMPARE_WITH_TIMEOUT(server.statistics().webSocketClients, 0, 30000);
    }
}

void tst_LiveDataServer::everyFrameInOrderWhileAClientStalls()
{
    // Two clients read, one never does. The readers get every message in the order published,
    // each exactly its own frame; the stalled client's waiting frames stay bounded (older ones
    // give way) and what it does get is whole and in order.
    constexpr int srl = 3;
    LiveDataServer server("127.0.0.1", 0, srl, m_page);
    server.start();
    Socket stalled(server.port());
    const int small = 4096;
    // With a small receive buffer less fits on the way to this client, and frames back up in the
    // server sooner.
    QCOMPARE(::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    QVERIFY(stalled.send(upgradeRequest(server.port())));
    QVERIFY(stalled.readHeader(3000).startsWith("HTTP/1.1 101 "));
    Socket first(server.port());
    Socket second(server.port());
    for (Socket* reader : {&first, &second}) {
        QVERIFY(reader->send(upgradeRequest(server.port())));
        QVERIFY(reader->readHeader(3000).startsWith("HTTP/1.1 101 "));
    }
    QTRY_COMPARE(server.statistics().webSocketClients, 3);
    // The snapshots sent on joining.
    for (Socket* reader : {&first, &second}) {
        int opcode = 0;
        QByteArray payload;
        // Reads the join snapshots away until 300 ms pass without a frame, so the byte comparison
        // below starts exactly at the first burst.
        while (reader->readFrame(&opcode, &payload, 300)) {
        }
    }

    // Bursts, each read whole before the next, until the stalled client's frames give way and
    // twenty bursts more.
    int tmr = 0;
    HrvRecord record;
    // Counts only bursts from the point where a frame was replaced or the stalled client dropped.
    // Until then the loop goes on, up to the limit of 200000 messages.
    for (int after = 0; after < 20;) {
        if (server.statistics().framesReplaced > 0 || server.statistics().stalledDropped > 0)
            ++after;
        QByteArray expected;
        for (int i = 0; i < 20; ++i) {
            ++tmr;
            record.hr = std::uint16_t(tmr);
            record.stats.meanRrTotal = float(tmr) / 7;
            const LiveDataDocuments::PacketEntry entry{tmr, kind4WithBvp(std::uint16_t(tmr))};
            // The expected bytes are whole encoded frames put one after another, so a missing,
            // merged or reordered frame shows in the comparison. The kind goes by tmr % 3: 0 is
            // HRV, 1 is kind 4 and 2 is kind 5, and the publishing below follows the same rule.
            expected += WebSocketFrame::encode(
                WebSocketFrame::Text, tmr % 3 == 0   ? LiveDataDocuments::hrvMessage(srl, {tmr, record})
                                      : tmr % 3 == 1 ? LiveDataDocuments::kind4Message(srl, entry)
                                                     : LiveDataDocuments::kind5Message(srl, entry));
            if (tmr % 3 == 0)
                server.publishHrv(tmr, record);
            else if (tmr % 3 == 1)
                server.publishKind4Packet(tmr, entry.payload);
            else
                server.publishKind5Packet(tmr, entry.payload);
        }
        QCOMPARE(first.readExactly(expected.size(), 30000), expected);
        QCOMPARE(second.readExactly(expected.size(), 30000), expected);
        QVERIFY2(tmr < 200000, "the stalled client's frames never gave way");
    }
    const LiveDataServer::Statistics s = server.statistics();
    QCOMPARE(s.messagesOverwritten, quint64(0));
    // The three joins posted a snapshot each, which makes the 3 on top of the published messages.
    QCOMPARE(s.messagesPosted, quint64(tmr) + 3);
    // Dropped only once a send waited too long (a slow machine), never for its backlog alone.
    QCOMPARE(s.webSocketClients, 3 - int(s.stalledDropped));
    // Nothing more is on the way to the readers.
    for (Socket* reader : {&first, &second}) {
        int opcode = 0;
        QByteArray payload;
        QVERIFY(!reader->readFrame(&opcode, &payload, 200));
    }
    // What reached the stalled client is whole and in order, with gaps where frames gave way.
    int opcode = 0;
    QByteArray payload;
    int last = 0;
    int frames = 0;
    while (stalled.readFrame(&opcode, &payload, 1000)) {
        QJsonParseError error{};
        const QJsonArray values = QJsonDocument::fromJson(payload, &error).object().value("values").toArray();
        QCOMPARE(opcode, 1);
        QCOMPARE(error.error, QJsonParseError::NoError);
        if (values.isEmpty()) { // the snapshots of the three joins, before anything was published
            QCOMPARE(last, 0);
            continue;
        }
        // The last element is the newest one of the message. A single thread published, so tmr has
        // to rise across the kinds.
        const int seen = values.last().toObject().value("tmr").toString().toInt();
        QVERIFY2(seen > last, qPrintable(QStringLiteral("%1 after %2").arg(seen).arg(last)));
        last = seen;
        ++frames;
    }
    QVERIFY(frames > 0);
    // Fewer frames than were published, so some gave way or were lost to a drop.
    QVERIFY(frames < tmr);
}

void tst_LiveDataServer::stopAndDestroyFromThePublishingThread()
{
    // A careless caller: the device thread's handler stops the server it publishes to, publishes
    // on, and destroys it with frames still waiting.
    auto* server = new LiveDataServer("127.0.0.1", 0, 0, m_page);
    server->start();
    Socket reader(server->port());
    QVERIFY(reader.send(upgradeRequest(server->port())));
    QVERIFY(reader.readHeader(3000).startsWith("HTTP/1.1 101 "));
    QTRY_COMPARE(server->statistics().webSocketClients, 1);
    std::atomic<bool> stopped{false};
    std::thread device([&] {
        for (int tmr = 1; tmr <= 2000; ++tmr) {
            server->publishKind5Packet(tmr, kind4WithBvp(std::uint16_t(tmr)));
            if (tmr == 1000) {
                server->stop();
                stopped.store(true);
            }
        }
        // By now this same thread has called stop() and published 1000 more packets to the stopped
        // server, so the destructor finds it already stopped.
        delete server;
    });
    int opcode = 0;
    QByteArray payload;
    int last = 0;
    bool whole = true;
    // Until the server closes the connection: what came before is whole and in order.
    while (reader.readFrame(&opcode, &payload, 30000)) {
        QJsonParseError error{};
        const QJsonArray values = QJsonDocument::fromJson(payload, &error).object().value("values").toArray();
        whole = whole && opcode == 1 && error.error == QJsonParseError::NoError;
        if (values.isEmpty()) { // the snapshot on joining
            whole = whole && last == 0;
            continue;
        }
        const int seen = values.last().toObject().value("tmr").toString().toInt();
        whole = whole && seen > last;
        last = seen;
    }
    device.join();
    QVERIFY(stopped.load());
    QVERIFY(whole);
    // Messages after 1000 went to a stopped server and must not reach the reader. last can be
    // smaller than 1000, since frames may still have been waiting when stop() came.
    QVERIFY(last <= 1000);
    bool closed = false;
    reader.readUntilClosed(3000, &closed);
    QVERIFY(closed);
}

void tst_LiveDataServer::destroyedWithFramesWaiting()
{
    // Messages still in the outbox and on their way when the server goes: its destructor stops
    // it, and the port is free again for the next one.
    auto server = std::make_unique<LiveDataServer>("127.0.0.1", 0, 0, m_page);
    const std::uint16_t port = server->port();
    server->start();
    Socket reader(port);
    QVERIFY(reader.send(upgradeRequest(port)));
    QVERIFY(reader.readHeader(3000).startsWith("HTTP/1.1 101 "));
    QTRY_COMPARE(server->statistics().webSocketClients, 1);
    HrvRecord record;
    // Twice the outbox's capacity without a pause, so messages are likely to be pending when the
    // server is destroyed.
    for (int tmr = 1; tmr <= 2 * LiveDataServer::outboxCapacity; ++tmr)
        server->publishHrv(tmr, record);
    // Destroyed without a stop() before it, so the destructor has to end the I/O thread and close
    // the client itself.
    server.reset();
    bool closed = false;
    reader.readUntilClosed(10000, &closed);
    QVERIFY(closed);
    LiveDataServer next("127.0.0.1", port, 0, m_page);
    QVERIFY(next.isBound());
}

void tst_LiveDataServer::idleClientsLeaveTheIoThreadAsleep()
{
    // Clients that have been sent everything give the I/O thread nothing to do: it sleeps until a
    // publisher or stop() wakes it, and is still there for both.
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket first(server.port());
    Socket second(server.port());
    QVERIFY(upgradeEach({&first, &second}, server.port()));
    QTRY_COMPARE(server.statistics().webSocketClients, 2);
    QTRY_COMPARE(server.statistics().connections, 2);
    for (Socket* reader : {&first, &second}) {
        int opcode = 0;
        QByteArray payload;
        while (reader->readFrame(&opcode, &payload, 300)) {
        }
    }

    // Both clients have been read empty by now, so an increase in this count comes from the thread
    // waking up without work.
    const long before = sleepsOfThreadLiveDataServer("live-data-io");
    // A thread that stays asleep adds no switches, while a wake-up every 100 ms would add about 16
    // in this time. One is allowed.
    QThread::msleep(1600);
    const long idle = sleepsOfThreadLiveDataServer("live-data-io") - before;
    QVERIFY2(idle <= 1, qPrintable(QString::number(idle)));

    const LiveDataDocuments::PacketEntry entry{77, kind4WithBvp(77)};
    server.publishKind4Packet(entry.tmr, entry.payload);
    for (Socket* reader : {&first, &second}) {
        int opcode = 0;
        QByteArray payload;
        QVERIFY(reader->readFrame(&opcode, &payload, 3000));
        QCOMPARE(payload, LiveDataDocuments::kind4Message(0, entry));
    }
    server.stop();
    QVERIFY(!server.isRunning());
    bool closed = false;
    first.readUntilClosed(3000, &closed);
    QVERIFY(closed);
}

void tst_LiveDataServer::aSteadyStreamGoesOutWithoutWakingTheIoThread()
{
    // The device's 60 packets a second: the publisher that finds a batch due sends it, so the
    // I/O thread sleeps through the stream (it woke for every batch before), every message
    // arrives whole and in order, and the last ones, with no packet after them, still go out.
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket first(server.port());
    Socket second(server.port());
    QVERIFY(upgradeEach({&first, &second}, server.port()));
    QTRY_COMPARE(server.statistics().webSocketClients, 2);
    // Each join sent every client the (empty) snapshot.
    QTRY_COMPARE(server.statistics().framesSent, quint64(3));
    // The three frames are one to the first client when it joined and one to each of the two when
    // the second did. They are read away here, so only packets follow.
    for (Socket* reader : {&first, &second}) {
        int opcode = 0;
        QByteArray payload;
        while (reader->readFrame(&opcode, &payload, 300))
            QCOMPARE(payload, kIdleSnapshot);
    }

    constexpr int packets = 90;
    // The counters are read after the joins and their snapshots, so the differences below belong
    // to the stream alone.
    const long sleepsBefore = sleepsOfThreadLiveDataServer("live-data-io");
    const quint64 wakesBefore = server.statistics().ioWakeUps;
    const quint64 framesBefore = server.statistics().framesSent;
    std::thread device([&] {
        for (int tmr = 1; tmr <= packets; ++tmr) {
            server.publishKind4Packet(tmr, kind4WithBvp(std::uint16_t(tmr)));
            // 16667 microseconds is a sixtieth of a second, so 90 packets take about 1.5 s.
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
    });
    QList<int> seen[2];
    Socket* readers[2] = {&first, &second};
    QElapsedTimer timer;
    timer.start();
    while ((seen[0].size() < packets || seen[1].size() < packets) && timer.elapsed() < 20000) {
        for (int i = 0; i < 2; ++i) {
            int opcode = 0;
            QByteArray payload;
            // The readers take turns, and 100 ms bounds the wait for one of them so the other is
            // not left waiting long.
            if (seen[i].size() < packets && readers[i]->readFrame(&opcode, &payload, 100)) {
                QCOMPARE(opcode, 1);
                const QJsonArray values = QJsonDocument::fromJson(payload).object().value("values").toArray();
                QCOMPARE(values.size(), 1);
                const int tmr = values.first().toObject().value("tmr").toString().toInt();
                QCOMPARE(payload, LiveDataDocuments::kind4Message(0, {tmr, kind4WithBvp(std::uint16_t(tmr))}));
                seen[i].append(tmr);
            }
        }
    }
    device.join();
    QList<int> expected;
    for (int tmr = 1; tmr <= packets; ++tmr)
        expected.append(tmr);
    QCOMPARE(seen[0], expected);
    QCOMPARE(seen[1], expected);
    // The stream's 1.5 s held about 30 batches, and the thread woke for each (31 times) when it
    // sent them; now it wakes for the last one, which no packet came after, and for a batch
    // whose packet a busy machine ran more than half a period late.
    const long sleeps = sleepsOfThreadLiveDataServer("live-data-io") - sleepsBefore;
    const quint64 wakes = server.statistics().ioWakeUps - wakesBefore;
    QVERIFY2(wakes <= 8, qPrintable(QString::number(wakes)));
    QVERIFY2(sleeps <= 8, qPrintable(QString::number(sleeps)));
    // Counted once the send returned, which the reader may outrun.
    QTRY_COMPARE(server.statistics().framesSent - framesBefore, quint64(2 * packets));
}

void tst_LiveDataServer::stopWhileTwoThreadsSendTheirBatches()
{
    // A careless caller stops the server from a third thread while the device thread and the
    // HRV worker each send batches themselves: stop() returns, the connection is closed, what
    // came before is whole and in each thread's order, and the publishers go on harmlessly.
    auto server = std::make_unique<LiveDataServer>("127.0.0.1", 0, 0, m_page);
    server->start();
    Socket reader(server->port());
    QVERIFY(reader.send(upgradeRequest(server->port())));
    QVERIFY(reader.readHeader(3000).startsWith("HTTP/1.1 101 "));
    QTRY_COMPARE(server->statistics().webSocketClients, 1);
    std::atomic<bool> done{false};
    std::atomic<int> published{0};
    std::thread device([&] {
        for (int tmr = 1; !done.load(); ++tmr) {
            server->publishKind4Packet(tmr, kind4WithBvp(std::uint16_t(tmr)));
            published.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread hrv([&] {
        HrvRecord record;
        for (int tmr = 100001; !done.load(); ++tmr) {
            server->publishHrv(tmr, record);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    // Waits until the publishers are well under way, so that the stop comes in the middle of their
    // work.
    QTRY_VERIFY(published.load() > 400);
    std::thread stopper([&] { server->stop(); });
    int opcode = 0;
    QByteArray payload;
    int lastPacket = 0;
    int lastRecord = 0;
    bool whole = true;
    int frames = 0;
    // Ends when the server closes the connection, or when no frame comes for 5 s.
    while (reader.readFrame(&opcode, &payload, 5000)) {
        ++frames;
        const QJsonArray values = QJsonDocument::fromJson(payload).object().value("values").toArray();
        whole = whole && opcode == 1;
        if (values.size() != 1)
            continue; // the snapshot on joining
        const int tmr = values.first().toObject().value("tmr").toString().toInt();
        int& last = tmr > 100000 ? lastRecord : lastPacket;
        whole = whole && tmr > last;
        last = tmr;
    }
    stopper.join();
    QVERIFY(!server->isRunning());
    QThread::msleep(100); // the publishers go on after the stop
    // Both publishers are joined before reset(), since they use the server until they end.
    done.store(true);
    device.join();
    hrv.join();
    QVERIFY(whole);
    QVERIFY(frames > 10);
    bool closed = false;
    reader.readUntilClosed(3000, &closed);
    QVERIFY(closed);
    server.reset();
}

void tst_LiveDataServer::unfinishedRequestIsClosedAtItsDeadline()
{
    // Nothing else happens on the server: only the request's own deadline can wake the I/O thread.
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    QElapsedTimer timer;
    timer.start(); // before the server can accept, so never after the deadline's start
    Socket socket(server.port());
    QVERIFY(socket.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"));
    bool closed = false;
    // Waits for the deadline and 20 s more, which leaves room for a loaded machine. The request
    // lacks its blank line, so the connection is closed without any reply.
    const QByteArray reply = socket.readUntilClosed(LiveDataServer::requestMilliseconds + 20000, &closed);
    QVERIFY(closed);
    QVERIFY(reply.isEmpty());
    QVERIFY(timer.elapsed() >= LiveDataServer::requestMilliseconds - 1); // whole milliseconds
    QTRY_COMPARE(server.statistics().connections, 0);
}

void tst_LiveDataServer::publishingNeverWaitsForTheIoThreadAtWorkOnAClient()
{
    // The I/O thread is held inside a client's frames (as a flood of pings held it for seconds)
    // while the device thread publishes on past the batch's time: every publish returns while
    // it is held, and once it goes on the reader gets every message in order and the pinger its
    // pong.
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    Latch held;
    // The first hook runs on the I/O thread while it handles a client's frames and parks it at the
    // latch. It is set before start(), so no other thread is running yet that could be using it.
    server.setSeamsForTest([&] { held.wait(); }, nullptr);
    server.start();
    Socket reader(server.port());
    Socket pinger(server.port());
    QVERIFY(upgradeEach({&reader, &pinger}, server.port()));
    QTRY_COMPARE(server.statistics().webSocketClients, 2);
    int opcode = 0;
    QByteArray payload;
    for (Socket* client : {&reader, &pinger})
        while (client->readFrame(&opcode, &payload, 300)) {
        }

    QList<QByteArray> expected;
    const auto publish = [&](int tmr) {
        const LiveDataDocuments::PacketEntry entry{tmr, kind4WithBvp(std::uint16_t(tmr))};
        server.publishKind4Packet(tmr, entry.payload);
        // expected is filled first by the test thread and then by the device thread, and it is
        // read only after the join, so it needs no lock.
        expected.append(LiveDataDocuments::kind4Message(0, entry));
    };
    publish(1); // its batch is due one period from now
    // The ping brings the I/O thread into the hook, and waiting() tells when it has got there.
    QVERIFY(pinger.send(maskedFrame(9, "held")));
    QTRY_VERIFY(held.waiting());
    constexpr int packets = 8;
    std::atomic<int> published{1};
    std::thread device;
    // Runs on every way out, also after a failed check: the I/O thread has to be let go, or
    // stopping the server would wait for a thread that is still held.
    const auto cleanup = qScopeGuard([&] {
        held.release();
        if (device.joinable())
            device.join();
    });
    device = std::thread([&] {
        // Well past the batch's time: one of these finds it due.
        for (int tmr = 2; tmr <= packets; ++tmr) {
            // Seven pauses of about half a period each, so the publishing goes on for about three
            // and a half periods after the first message.
            std::this_thread::sleep_for(std::chrono::milliseconds(LiveDataServer::batchMilliseconds / 2));
            publish(tmr);
            published.fetch_add(1);
        }
    });
    // Waited for plainly (not QTRY, whose second try after a miss would outlast the test's time).
    QElapsedTimer waited;
    waited.start();
    while (published.load() < packets && waited.elapsed() < 120000)
        QTest::qWait(20);
    QCOMPARE(published.load(), packets);
    // The gate is still closed and the I/O thread is still at it, so the eight publishes returned
    // without that thread's help.
    QVERIFY(!held.open());
    QVERIFY(held.waiting());
    held.release();
    device.join();

    bool whole = false;
    QCOMPARE(readExpectedInOrder(reader, expected, 1000, &whole), packets);
    QVERIFY(whole);
    QVERIFY(pinger.readFrame(&opcode, &payload));
    QCOMPARE(opcode, 10);
    QCOMPARE(payload, QByteArray("held"));
}

void tst_LiveDataServer::aReaderBesideAMisbehavingClient_data()
{
    QTest::addColumn<QString>("client");
    QTest::newRow("floods pings") << QStringLiteral("flood");
    QTest::newRow("never reads") << QStringLiteral("never reads");
    QTest::newRow("joins and leaves") << QStringLiteral("joins and leaves");
}

void tst_LiveDataServer::aReaderBesideAMisbehavingClient()
{
    // While another client floods empty pings (connecting again each time it is closed), never
    // reads, or joins and leaves over and over, the device thread publishes and a well-behaved
    // reader gets every message whole and in order; the flooder is closed.
    QFETCH(QString, client);
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket reader(server.port());
    QVERIFY(upgradeEach({&reader}, server.port()));
    QTRY_COMPARE(server.statistics().webSocketClients, 1);

    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};   // connections the misbehaving client made
    std::atomic<int> closedByServer{0};
    std::atomic<int> refused{0};
    // 8192 empty pings of 2 bytes each, which makes 16 KiB per send.
    const QByteArray pings = QByteArray("\x89\x00", 2).repeated(8192);
    std::thread other([&] {
        // Bounded: a few hundred connections, 64 MiB of pings, 60 s.
        QElapsedTimer bound;
        bound.start();
        qint64 sent = 0;
        // Keeps the connection of the client that never reads open until the thread ends;
        // otherwise it would be closed at the end of the loop's body.
        std::unique_ptr<Socket> kept;
        while (!done.load() && rounds.load() < 400 && sent < (qint64(64) << 20) && bound.elapsed() < 60000) {
            auto socket = std::make_unique<Socket>(server.port());
            if (!socket->send(upgradeRequest(server.port())) || !socket->readHeader(3000).startsWith("HTTP/1.1 101 ")) {
                refused.fetch_add(1);
                continue;
            }
            rounds.fetch_add(1);
            if (client == QLatin1String("never reads")) {
                const int small = 4096;
                ::setsockopt(socket->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                kept = std::move(socket);
                while (!done.load() && bound.elapsed() < 60000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break;
            }
            if (client == QLatin1String("joins and leaves"))
                continue; // closed at once, the snapshot unread
            // With this timeout a blocked send returns after 1 s, so the loop gets to look at done
            // again.
            const timeval wait{1, 0};
            ::setsockopt(socket->fd(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            while (!done.load() && bound.elapsed() < 60000) {
                const ssize_t n = ::send(socket->fd(), pings.constData(), size_t(pings.size()), MSG_NOSIGNAL);
                if (n > 0) {
                    sent += n;
                    continue;
                }
                // These errors only mean to try again. Any other failure is taken as the server
                // having closed the connection, and the outer loop then connects anew.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    continue;
                closedByServer.fetch_add(1);
                break;
            }
        }
    });
    // Ends and joins the other thread also when a check fails; destroying a std::thread that is
    // still joinable would end the whole program.
    const auto cleanup = qScopeGuard([&] {
        done.store(true);
        if (other.joinable())
            other.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(rounds.load() > 0, 120000);

    // The device's packets, a few per batch, while the other client goes on.
    QList<QByteArray> expected;
    std::thread device([&] {
        for (int tmr = 1; tmr <= 150; ++tmr) {
            const LiveDataDocuments::PacketEntry entry{tmr, kind4WithBvp(std::uint16_t(tmr))};
            server.publishKind4Packet(tmr, entry.payload);
            expected.append(LiveDataDocuments::kind4Message(0, entry));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    device.join();
    bool whole = false;
    // A join of the other client sends the reader a snapshot as well. readExpectedInOrder passes
    // over these and counts the 150 messages.
    QCOMPARE(readExpectedInOrder(reader, expected, 1000, &whole), expected.size());
    QVERIFY(whole);
    done.store(true);
    other.join();
    QCOMPARE(refused.load(), 0);
    if (client == QLatin1String("flood")) {
        QVERIFY(closedByServer.load() >= 1);
        // The server may have closed a flooder whose thread stopped on done before it noticed, so
        // its count can be higher than the thread's own.
        QVERIFY(server.statistics().floodDropped >= quint64(closedByServer.load()));
    } else {
        QCOMPARE(server.statistics().floodDropped, quint64(0));
    }
    if (client == QLatin1String("joins and leaves"))
        QVERIFY(rounds.load() > 1);
    // Only the reader is left, and it is still served.
    QTRY_COMPARE(server.statistics().webSocketClients, 1);
    const LiveDataDocuments::PacketEntry last{1000, kind4WithBvp(7)};
    server.publishKind4Packet(last.tmr, last.payload);
    QCOMPARE(readExpectedInOrder(reader, {LiveDataDocuments::kind4Message(0, last)}, 300, &whole), 1);
    QVERIFY(whole);
}

void tst_LiveDataServer::pingsOfOneReadAreAnsweredOnce()
{
    // Pings that arrive together are answered once, for the newest; a few pings a second are
    // within the bounds and each later one is answered.
    LiveDataServer server("127.0.0.1", 0, 0, m_page);
    server.start();
    Socket socket(server.port());
    QVERIFY(upgradeEach({&socket}, server.port()));
    int opcode = 0;
    QByteArray payload;
    QVERIFY(socket.readFrame(&opcode, &payload));
    QCOMPARE(payload, kIdleSnapshot);
    // One send carries the three frames, so they arrive together.
    QVERIFY(socket.send(maskedFrame(9, "first") + maskedFrame(9, "second") + maskedFrame(9, "third")));
    QVERIFY(socket.readFrame(&opcode, &payload));
    QCOMPARE(opcode, 10);
    QCOMPARE(payload, QByteArray("third"));
    // Half a second without a frame shows that the first and second ping get no answer of their
    // own.
    QVERIFY(!socket.readFrame(&opcode, &payload, 500));
    QVERIFY(socket.send(maskedFrame(9, "later")));
    QVERIFY(socket.readFrame(&opcode, &payload));
    QCOMPARE(opcode, 10);
    QCOMPARE(payload, QByteArray("later"));
    QCOMPARE(server.statistics().floodDropped, quint64(0));

    // More pings within a second than the bound: the client is closed without an answer.
    QByteArray flood;
    // The loop includes the bound itself, which makes one ping more than a second allows.
    for (int i = 0; i <= LiveDataServer::maximumPingsPerSecond; ++i)
        flood += maskedFrame(9, "p");
    QVERIFY(socket.send(flood));
    bool closed = false;
    // No pong may slip out before the close, although the first pings of this batch were still
    // within the bound.
    QCOMPARE(socket.readUntilClosed(10000, &closed), QByteArray());
    QVERIFY(closed);
    QCOMPARE(server.statistics().floodDropped, quint64(1));
    QTRY_COMPARE(server.statistics().webSocketClients, 0);
}

QTEST_GUILESS_MAIN(tst_LiveDataServer)
#include "tst_LiveDataServer.moc"
