/*
 * Decides from the bytes gathered so far whether a request is still incomplete, too large,
 * forbidden or ready to serve. judge() drives the rest: it parses the header for the route and
 * total length, applies the size limit, and only for a complete request checks Host and, for a
 * WebSocket upgrade, Origin. No state is kept, so the caller passes the whole text again whenever
 * more bytes arrive.
 */
#include "acquisition/LiveDataRequest.h"

#include <QList>

namespace {

const QByteArray kHeaderEnd("\r\n\r\n");
const QByteArray kLineEnd("\r\n");

QByteArray trimmedBlanks(const QByteArray& value)
{
    int begin = 0;
    int end = value.size();
    while (begin < end && (value[begin] == ' ' || value[begin] == '\t'))
        ++begin;
    while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t'))
        --end;
    return value.mid(begin, end - begin);
}

// Values of every header line of that name (names compare without regard to case).
QList<QByteArray> headerValues(const QByteArray& text, const char* name)
{
    QList<QByteArray> values;
    const int headerEnd = text.indexOf(kHeaderEnd);
    if (headerEnd < 0)
        return values;
    const QByteArray wanted = QByteArray(name).toLower();
    // Starts at the end of the request line, which is therefore never taken for a header.
    int lineStart = text.indexOf(kLineEnd);
    while (lineStart >= 0 && lineStart < headerEnd) {
        lineStart += kLineEnd.size();
        int lineEnd = text.indexOf(kLineEnd, lineStart);
        if (lineEnd < 0 || lineEnd > headerEnd)
            lineEnd = headerEnd;
        const QByteArray line = text.mid(lineStart, lineEnd - lineStart);
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).toLower() == wanted)
            values.append(trimmedBlanks(line.mid(colon + 1)));
        lineStart = lineEnd;
        if (lineEnd == headerEnd)
            break;
    }
    return values;
}

// The decimal number after "Content-Length: ", read up to the next line end; -1 when none.
qint64 declaredContentLength(const QByteArray& text)
{
    static const QByteArray name("Content-Length: ");
    const int at = text.indexOf(name);
    if (at < 0)
        return -1;
    const int start = at + name.size();
    int end = text.indexOf(kLineEnd, start);
    if (end < 0)
        end = text.size();
    const QByteArray digits = text.mid(start, end - start);
    if (digits.isEmpty())
        return -1;
    qint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        // Cannot overflow: the check below keeps the value at or under 2^40 before each
        // multiplication by ten.
        value = value * 10 + (c - '0');
        // Anything this large is refused by size anyway.
        if (value > (qint64(1) << 40))
            return qint64(1) << 40;
    }
    return value;
}

}

LiveDataRequest::Parsed LiveDataRequest::parse(const QByteArray& text)
{
    Parsed parsed;
    if (text.size() < 4)
        return parsed;
    const int headerEnd = text.indexOf(kHeaderEnd);
    // declaredLength stays -1 here, which tells judge() that the header has not ended yet.
    if (headerEnd < 0)
        return parsed;

    // Routes and fields are searched in the header only: bytes of a body (or of a client's first
    // frames) must not change what the request is or where it ends.
    const QByteArray header = text.left(headerEnd + kLineEnd.size());
    if (header.contains("GET /GetData.html HTTP")) {
        parsed.kind = Snapshot;
    } else if (header.contains("GET /ws HTTP") && header.contains("Upgrade: websocket")) {
        parsed.kind = WebSocketUpgrade;
        static const QByteArray keyName("Sec-WebSocket-Key:");
        const int at = header.indexOf(keyName);
        if (at >= 0) {
            const int start = at + keyName.size();
            // Always found, because 'header' keeps the line end of its last line. Without that, a
            // key in the last line would have no end.
            const int end = header.indexOf(kLineEnd, start);
            parsed.key = trimmedBlanks(header.mid(start, end - start));
        }
    } else {
        parsed.kind = Page;
    }

    const qint64 headerLength = headerEnd + kHeaderEnd.size();
    const qint64 body = declaredContentLength(header);
    // A missing length counts as no body. With the blank line at byte 100 the header takes 104
    // bytes, and a declared body of 20 makes 124.
    parsed.declaredLength = headerLength + (body > 0 ? body : 0);
    if (text.size() < parsed.declaredLength)
        return parsed;
    parsed.complete = true;
    // Fits an int, since the text already holds at least that many bytes. Anything after this
    // length is not part of the request.
    parsed.length = static_cast<int>(parsed.declaredLength);
    return parsed;
}

bool LiveDataRequest::hostAllowed(const QByteArray& text, std::uint16_t port)
{
    const QList<QByteArray> hosts = headerValues(text, "Host");
    // None or several are refused alike, so there is never a choice between conflicting values.
    if (hosts.size() != 1)
        return false;
    const QByteArray expected = "127.0.0.1:" + QByteArray::number(port);
    return hosts.first() == expected || (port == 80 && hosts.first() == "127.0.0.1");
}

bool LiveDataRequest::originAllowed(const QByteArray& text, std::uint16_t port)
{
    const QList<QByteArray> origins = headerValues(text, "Origin");
    if (origins.isEmpty())
        return true;
    if (origins.size() != 1)
        return false;
    const QByteArray expected = "http://127.0.0.1:" + QByteArray::number(port);
    return origins.first() == expected || (port == 80 && origins.first() == "http://127.0.0.1");
}

LiveDataRequest::Verdict LiveDataRequest::judge(const QByteArray& text, std::uint16_t port, Parsed* parsedOut)
{
    Parsed parsed = parse(text);
    if (parsedOut)
        *parsedOut = parsed;
    // Tested before completeness, so a header that declares too large a body is refused at once
    // instead of being waited for.
    if (parsed.declaredLength > maximumBytes)
        return TooLarge;
    // Bounds a header that never ends: 8192 bytes without a blank line are still Incomplete, one
    // more is TooLarge.
    if (!parsed.complete)
        return text.size() > maximumBytes ? TooLarge : Incomplete;
    if (!hostAllowed(text, port))
        return Forbidden;
    if (parsed.kind == WebSocketUpgrade && !originAllowed(text, port))
        return Forbidden;
    return Serve;
}
