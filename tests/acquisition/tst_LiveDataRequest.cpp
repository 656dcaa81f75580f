/*
 * Checks how LiveDataRequest reads the bytes of an HTTP request that may still be arriving. The
 * parse tests look at completeness, length, route and WebSocket key; the judge tests look at the
 * verdict for a server on kPort, where size, Host and, for upgrades, Origin decide. The tests come
 * in pairs: a _data slot fills a table, and the slot of the same name runs once per row. Expected
 * enum values travel as int, because QFETCH needs the type its column was declared with.
 */
#include "acquisition/LiveDataRequest.h"

#include <QtTest>

class tst_LiveDataRequest : public QObject {
    Q_OBJECT

private slots:
    void routes_data();
    void routes();
    void webSocketKey_data();
    void webSocketKey();
    void completeness_data();
    void completeness();
    void host_data();
    void host();
    void origin_data();
    void origin();
    void size_data();
    void size();
};

namespace {

constexpr std::uint16_t kPort = 8080;

// Builds a request that passes the Host check for kPort. Lines given in extra must end in CR LF
// themselves, because the blank line that ends the header follows straight after them.
QByteArray get(const QByteArray& target, const QByteArray& extra = QByteArray())
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + extra + "\r\n";
}

}

void tst_LiveDataRequest::routes_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("kind");

    QTest::newRow("snapshot") << get("/GetData.html") << int(LiveDataRequest::Snapshot);
    // A query makes it a different target: the snapshot needs exactly /GetData.html.
    QTest::newRow("snapshot with a query is the page") << get("/GetData.html?x=1") << int(LiveDataRequest::Page);
    QTest::newRow("root") << get("/") << int(LiveDataRequest::Page);
    QTest::newRow("page") << get("/localTX.html") << int(LiveDataRequest::Page);
    QTest::newRow("anything else") << get("/favicon.ico") << int(LiveDataRequest::Page);
    QTest::newRow("POST") << QByteArray("POST /GetData.html HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n")
                          << int(LiveDataRequest::Page);
    QTest::newRow("upgrade") << get("/ws", "Upgrade: websocket\r\nSec-WebSocket-Key: abc\r\n")
                             << int(LiveDataRequest::WebSocketUpgrade);
    QTest::newRow("ws without upgrade is the page") << get("/ws") << int(LiveDataRequest::Page);
    QTest::newRow("upgrade header is case-sensitive")
        << get("/ws", "Upgrade: WebSocket\r\nSec-WebSocket-Key: abc\r\n") << int(LiveDataRequest::Page);
    // The text of the upgrade route stands inside a header line here, but the request line
    // decides.
    QTest::newRow("snapshot wins over an upgrade")
        << QByteArray("GET /GetData.html HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX: GET /ws HTTP\r\nUpgrade: websocket\r\n\r\n")
        << int(LiveDataRequest::Snapshot);
    // The 22 bytes of the body are exactly the text GET /GetData.html HTTP, so the request is
    // complete and the route text lies within it. A search through the whole request, not just its
    // header, would wrongly give the snapshot.
    QTest::newRow("route named only in the body is the page")
        << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 22\r\n\r\nGET /GetData.html HTTP")
        << int(LiveDataRequest::Page);
}

void tst_LiveDataRequest::routes()
{
    QFETCH(QByteArray, request);
    QFETCH(int, kind);
    const LiveDataRequest::Parsed parsed = LiveDataRequest::parse(request);
    // A row is one whole request with nothing after it, so the length has to equal the input's
    // size, a declared body included.
    QVERIFY(parsed.complete);
    QCOMPARE(parsed.kind, kind);
    QCOMPARE(parsed.length, request.size());
    QCOMPARE(LiveDataRequest::judge(request, kPort), LiveDataRequest::Serve);
}

void tst_LiveDataRequest::webSocketKey_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("key");

    QTest::newRow("plain") << QByteArray("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
                           << QByteArray("dGhlIHNhbXBsZSBub25jZQ==");
    QTest::newRow("blanks trimmed") << QByteArray("Sec-WebSocket-Key:\t  k1 \t\r\n") << QByteArray("k1");
    QTest::newRow("no space") << QByteArray("Sec-WebSocket-Key:k2\r\n") << QByteArray("k2");
    // A missing key does not change the route: the request stays an upgrade with an empty key, and
    // the caller has to deal with that.
    QTest::newRow("missing") << QByteArray() << QByteArray();
    // This header name is matched by case, unlike Host, for which host_data accepts hOsT.
    QTest::newRow("lower-case name is not found") << QByteArray("sec-websocket-key: k3\r\n") << QByteArray();
}

void tst_LiveDataRequest::webSocketKey()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, key);
    const LiveDataRequest::Parsed parsed = LiveDataRequest::parse(get("/ws", "Upgrade: websocket\r\n" + headers));
    QCOMPARE(parsed.kind, int(LiveDataRequest::WebSocketUpgrade));
    QCOMPARE(parsed.key, key);
}

void tst_LiveDataRequest::completeness_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("complete");
    // The length counts the header lines, the blank line and the declared body. For the row "body
    // arrived" that is 17 + 19 + 2 + 5 = 43.
    QTest::addColumn<int>("length");

    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("three bytes") << QByteArray("GET") << false << 0;
    QTest::newRow("no blank line yet") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n") << false << 0;
    QTest::newRow("blank line") << QByteArray("GET / HTTP/1.1\r\n\r\n") << true << 18;
    QTest::newRow("body still coming")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc") << false << 0;
    QTest::newRow("body arrived")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde") << true << 43;
    // Only two of the five bytes belong to this request: 38 + 2 = 40. The other three are not
    // counted.
    QTest::newRow("bytes after the request")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcde") << true << 40;
    // x5 counts as no body at all, so the request ends at the blank line: 17 + 20 + 2 = 39.
    QTest::newRow("length that is no number")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: x5\r\n\r\n") << true << 39;
    QTest::newRow("length named only in the body")
        << QByteArray("GET / HTTP/1.1\r\n\r\nContent-Length: 5\r\n") << true << 18;
}

void tst_LiveDataRequest::completeness()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, complete);
    QFETCH(int, length);
    const LiveDataRequest::Parsed parsed = LiveDataRequest::parse(text);
    QCOMPARE(parsed.complete, complete);
    // The length is compared only for a complete request; the 0 in the unfinished rows is a
    // filler.
    if (complete)
        QCOMPARE(parsed.length, length);
}

void tst_LiveDataRequest::host_data()
{
    QTest::addColumn<QByteArray>("hostLines");
    QTest::addColumn<int>("verdict");

    QTest::newRow("loopback and port") << QByteArray("Host: 127.0.0.1:8080\r\n") << int(LiveDataRequest::Serve);
    QTest::newRow("name in any case") << QByteArray("hOsT:127.0.0.1:8080 \r\n") << int(LiveDataRequest::Serve);
    QTest::newRow("missing") << QByteArray() << int(LiveDataRequest::Forbidden);
    QTest::newRow("another port") << QByteArray("Host: 127.0.0.1:8081\r\n") << int(LiveDataRequest::Forbidden);
    QTest::newRow("no port") << QByteArray("Host: 127.0.0.1\r\n") << int(LiveDataRequest::Forbidden);
    QTest::newRow("a name") << QByteArray("Host: localhost:8080\r\n") << int(LiveDataRequest::Forbidden);
    QTest::newRow("rebound name") << QByteArray("Host: attacker.example:8080\r\n") << int(LiveDataRequest::Forbidden);
    QTest::newRow("empty") << QByteArray("Host: \r\n") << int(LiveDataRequest::Forbidden);
    // A second Host line spoils the request even though the first one matches.
    QTest::newRow("twice") << QByteArray("Host: 127.0.0.1:8080\r\nHost: evil.example\r\n")
                           << int(LiveDataRequest::Forbidden);
    // 80800 begins with 8080, so the value must be compared whole and not by its start.
    QTest::newRow("prefix only") << QByteArray("Host: 127.0.0.1:80800\r\n") << int(LiveDataRequest::Forbidden);
}

void tst_LiveDataRequest::host()
{
    QFETCH(QByteArray, hostLines);
    QFETCH(int, verdict);
    // The Host rule is the same for the page, the snapshot and the upgrade, so each row is tried
    // on all three.
    for (const QByteArray& target : {QByteArray("/"), QByteArray("/GetData.html")}) {
        const QByteArray request = "GET " + target + " HTTP/1.1\r\n" + hostLines + "Accept: */*\r\n\r\n";
        QCOMPARE(int(LiveDataRequest::judge(request, kPort)), verdict);
    }
    const QByteArray upgrade =
        "GET /ws HTTP/1.1\r\n" + hostLines + "Upgrade: websocket\r\nSec-WebSocket-Key: abc\r\n\r\n";
    QCOMPARE(int(LiveDataRequest::judge(upgrade, kPort)), verdict);
}

void tst_LiveDataRequest::origin_data()
{
    QTest::addColumn<QByteArray>("originLines");
    QTest::addColumn<int>("verdict");

    // Clients outside a browser commonly send no Origin, so a missing one is accepted, while the
    // present but empty one further down is refused.
    QTest::newRow("none") << QByteArray() << int(LiveDataRequest::Serve);
    QTest::newRow("same origin") << QByteArray("Origin: http://127.0.0.1:8080\r\n") << int(LiveDataRequest::Serve);
    QTest::newRow("foreign page") << QByteArray("Origin: http://evil.example\r\n") << int(LiveDataRequest::Forbidden);
    QTest::newRow("null") << QByteArray("Origin: null\r\n") << int(LiveDataRequest::Forbidden);
    QTest::newRow("localhost name") << QByteArray("Origin: http://localhost:8080\r\n")
                                    << int(LiveDataRequest::Forbidden);
    QTest::newRow("other port") << QByteArray("Origin: http://127.0.0.1:9090\r\n") << int(LiveDataRequest::Forbidden);
    QTest::newRow("https") << QByteArray("Origin: https://127.0.0.1:8080\r\n") << int(LiveDataRequest::Forbidden);
    QTest::newRow("empty") << QByteArray("Origin:\r\n") << int(LiveDataRequest::Forbidden);
    QTest::newRow("twice") << QByteArray("Origin: http://127.0.0.1:8080\r\nOrigin: http://evil.example\r\n")
                           << int(LiveDataRequest::Forbidden);
}

void tst_LiveDataRequest::origin()
{
    QFETCH(QByteArray, originLines);
    QFETCH(int, verdict);
    // Host is right here, so only the Origin lines can change the verdict.
    const QByteArray upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + originLines
                               + "Upgrade: websocket\r\nSec-WebSocket-Key: abc\r\n\r\n";
    QCOMPARE(int(LiveDataRequest::judge(upgrade, kPort)), verdict);
    // Plain requests are not judged by their Origin.
    const QByteArray page = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + originLines + "\r\n";
    QCOMPARE(int(LiveDataRequest::judge(page, kPort)), int(LiveDataRequest::Serve));
}

void tst_LiveDataRequest::size_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("verdict");

    const QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX: ";
    const QByteArray tail = "\r\n\r\n";
    // head has 41 bytes and tail 4, so fill is the bound less 45 and the first row lands exactly
    // on the bound.
    const int fill = LiveDataRequest::maximumBytes - head.size() - tail.size();
    QTest::newRow("exactly 8 KiB") << head + QByteArray(fill, 'a') + tail << int(LiveDataRequest::Serve);
    QTest::newRow("one byte more") << head + QByteArray(fill + 1, 'a') + tail << int(LiveDataRequest::TooLarge);
    QTest::newRow("unfinished and over the bound")
        << head + QByteArray(LiveDataRequest::maximumBytes, 'a') << int(LiveDataRequest::TooLarge);
    QTest::newRow("unfinished within the bound") << head + QByteArray(100, 'a') << int(LiveDataRequest::Incomplete);
    // The declared length alone decides; none of the 9000 bytes has been sent.
    QTest::newRow("declared body too large, refused at once")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 9000\r\n\r\n")
        << int(LiveDataRequest::TooLarge);
    // This number does not fit in 64 bits. It has to count as too large and must not wrap round to
    // a small length.
    QTest::newRow("huge declared body")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 99999999999999999999999\r\n\r\n")
        << int(LiveDataRequest::TooLarge);
    // The header and 100 bytes stay under the bound, so the verdict is to wait for more.
    QTest::newRow("declared body within the bound, not yet in")
        << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 100\r\n\r\n")
        << int(LiveDataRequest::Incomplete);
}

void tst_LiveDataRequest::size()
{
    QFETCH(QByteArray, text);
    QFETCH(int, verdict);
    QCOMPARE(int(LiveDataRequest::judge(text, kPort)), verdict);
}

QTEST_GUILESS_MAIN(tst_LiveDataRequest)
#include "tst_LiveDataRequest.moc"
