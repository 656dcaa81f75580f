// HTTP requests as the live-data server judges them: the bytes so far, after every read, until the
// first verdict that is not "incomplete". The first byte sets the read size; the rest is the stream.
#include "FuzzSupport.h"

#include "acquisition/LiveDataRequest.h"

#include <cstring>

namespace {

constexpr std::uint16_t kPort = 8080;

// Header lines of that name (without regard to case), read independently of the reader.
QList<QByteArray> headerValues(const QByteArray& request, const QByteArray& name)
{
    QList<QByteArray> values;
    const QByteArray head = request.left(request.indexOf("\r\n\r\n"));
    QList<QByteArray> lines;
    for (int from = 0;;) {
        const int lf = head.indexOf("\r\n", from);
        lines << head.mid(from, lf < 0 ? -1 : lf - from);
        if (lf < 0)
            break;
        from = lf + 2;
    }
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i];
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).toLower() == name.toLower()) {
            QByteArray value = line.mid(colon + 1);
            while (!value.isEmpty() && (value[0] == ' ' || value[0] == '\t'))
                value.remove(0, 1);
            while (!value.isEmpty() && (value.endsWith(' ') || value.endsWith('\t')))
                value.chop(1);
            values << value;
        }
    }
    return values;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QByteArray host("Host: 127.0.0.1:8080\r\n");
    return {{QStringLiteral("snapshot.txt"), "\x20GET /GetData.html HTTP/1.1\r\n" + host + "\r\n"},
            {QStringLiteral("page.txt"), "\x03GET / HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\nbody"},
            {QStringLiteral("upgrade.txt"), "\x3fGET /ws HTTP/1.1\r\n" + host
                 + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Origin: http://127.0.0.1:8080\r\nSec-WebSocket-Version: 13\r\n\r\n"},
            {QStringLiteral("foreign-origin.txt"), "\x3fGET /ws HTTP/1.1\r\n" + host
                 + "Upgrade: websocket\r\nSec-WebSocket-Key: a\r\nOrigin: http://example.org\r\n\r\n"},
            {QStringLiteral("two-hosts.txt"), "\x10GET / HTTP/1.1\r\n" + host + host + "\r\n"},
            {QStringLiteral("huge-body.txt"), "\x10GET / HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999\r\n\r\n"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int piece = 1 + data[0] % 256;
    QByteArray stream = Fuzz::bytes(data + 1, size - 1);
    // The server keeps the bytes of a read only up to its first zero byte.
    QByteArray request;
    LiveDataRequest::Verdict verdict = LiveDataRequest::Incomplete;
    LiveDataRequest::Parsed parsed;
    for (int at = 0; at < stream.size() && verdict == LiveDataRequest::Incomplete; at += piece) {
        const QByteArray read = stream.mid(at, piece);
        const int zero = read.indexOf('\0');
        request += zero >= 0 ? read.left(zero) : read;
        verdict = LiveDataRequest::judge(request, kPort, &parsed);
        // Nothing over the bound waits for more.
        FUZZ_REQUIRE(verdict != LiveDataRequest::Incomplete || request.size() <= LiveDataRequest::maximumBytes);
    }
    if (verdict == LiveDataRequest::TooLarge)
        FUZZ_REQUIRE(request.size() > LiveDataRequest::maximumBytes || parsed.declaredLength > LiveDataRequest::maximumBytes);
    if (verdict == LiveDataRequest::Serve || verdict == LiveDataRequest::Forbidden) {
        FUZZ_REQUIRE(parsed.complete);
        FUZZ_REQUIRE(parsed.length > 0 && parsed.length <= request.size());
        FUZZ_REQUIRE(parsed.length <= LiveDataRequest::maximumBytes);
        // The request is the bytes up to its length: judged alone they give the same answer.
        LiveDataRequest::Parsed alone;
        FUZZ_REQUIRE(LiveDataRequest::judge(request.left(parsed.length), kPort, &alone) == verdict);
        FUZZ_REQUIRE(alone.kind == parsed.kind && alone.length == parsed.length && alone.key == parsed.key);
    }
    if (verdict == LiveDataRequest::Serve) {
        const QList<QByteArray> hosts = headerValues(request.left(parsed.length), "Host");
        FUZZ_REQUIRE(hosts == QList<QByteArray>{"127.0.0.1:8080"});
        if (parsed.kind == LiveDataRequest::WebSocketUpgrade) {
            const QList<QByteArray> origins = headerValues(request.left(parsed.length), "Origin");
            FUZZ_REQUIRE(origins.isEmpty() || origins == QList<QByteArray>{"http://127.0.0.1:8080"});
        }
    }
    return 0;
}
