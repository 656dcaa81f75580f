// Client frames as the live-data server reads them off a socket: fed in the pieces recv() hands out.
// The first byte sets the piece size; the rest is the stream.
#include "FuzzSupport.h"

#include "acquisition/WebSocketFrame.h"
#include "acquisition/WebSocketFrameReader.h"

namespace {

// What the reference reading expects of the reader: the events in stream order, and whether the
// stream broke the length limit. Events found before a failure stay in the list.
struct Outcome {
    QList<WebSocketFrameReader::Event> events;
    bool failed = false;
};

// The same rules read from the whole stream at once, independently of the reader.
Outcome reference(const QByteArray& s)
{
    Outcome out;
    int at = 0;
    // A frame cut off at the end of the stream is no failure: each early return below hands back
    // what was gathered so far, as a reader still waiting for bytes would.
    while (at + 2 <= s.size()) {
        const int opcode = static_cast<unsigned char>(s[at]) & 0x0F;
        const bool masked = static_cast<unsigned char>(s[at + 1]) & 0x80;
        quint64 length = static_cast<unsigned char>(s[at + 1]) & 0x7F;
        int p = at + 2;
        // A 7-bit length of 126 means that two length bytes follow, 127 that eight do, highest
        // byte first. In the over-limit seed the last of the eight are 10 00 01, which gives
        // 1,048,577.
        if (length >= 126) {
            const int need = length == 126 ? 2 : 8;
            if (p + need > s.size())
                return out;
            length = 0;
            for (int i = 0; i < need; ++i)
                length = (length << 8) | static_cast<unsigned char>(s[p + i]);
            p += need;
        }
        // Tested before the mask and payload are looked for, so a frame fails on its claimed
        // length even if nothing more of it arrives.
        if (length > WebSocketFrameReader::maximumPayload) {
            out.failed = true;
            return out;
        }
        // An unmasked frame keeps the zero mask; XOR with zero changes nothing, so one loop serves
        // both kinds.
        unsigned char mask[4] = {0, 0, 0, 0};
        if (masked) {
            if (p + 4 > s.size())
                return out;
            for (int i = 0; i < 4; ++i)
                mask[i] = static_cast<unsigned char>(s[p + i]);
            p += 4;
        }
        // The checks above keep p within the stream, so the difference is not negative and the
        // cast is sound.
        if (quint64(s.size() - p) < length)
            return out;
        // Other opcodes are stepped over without an event, and reading goes on after a Close.
        if (opcode == WebSocketFrame::Close || opcode == WebSocketFrame::Ping) {
            QByteArray payload = s.mid(p, static_cast<int>(length));
            for (int i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
            out.events.append({opcode, payload});
        }
        at = p + static_cast<int>(length);
    }
    return out;
}

// Turns an encoded frame into a client's: sets the mask bit in the second byte and puts the mask
// between header and body. Taking the header size by subtraction works for each length form. The
// "h" of "hello", 0x68, becomes 0x7a under the first mask byte 0x12.
QByteArray masked(int opcode, const QByteArray& payload)
{
    QByteArray frame = WebSocketFrame::encode(opcode, payload);
    const int headerSize = frame.size() - payload.size();
    frame[1] = static_cast<char>(frame[1] | 0x80);
    const QByteArray mask("\x12\x34\x56\x78", 4);
    QByteArray body = payload;
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(body[i] ^ mask[i % 4]);
    return frame.left(headerSize) + mask + body;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // The leading byte sets the piece size: 0x07 feeds 8 bytes at a time and 0x00 single bytes,
    // which splits even the headers. The 300-byte payloads need the two-byte length form.
    return {{QStringLiteral("ping-close.bin"),
             QByteArray(1, '\x07') + masked(WebSocketFrame::Ping, "hello") + masked(WebSocketFrame::Text, QByteArray(300, 'x'))
                 + masked(WebSocketFrame::Close, QByteArray("\x03\xe8", 2))},
            {QStringLiteral("unmasked.bin"), QByteArray(1, '\x00') + WebSocketFrame::encode(WebSocketFrame::Ping, QByteArray(300, 'p'))},
            // A frame claiming 2^63 bytes.
            {QStringLiteral("huge-length.bin"), QByteArray("\x01\x89\xff\x80\x00\x00\x00\x00\x00\x00\x00", 11)},
            {QStringLiteral("over-limit.bin"), QByteArray("\x05\x82\x7f\x00\x00\x00\x00\x00\x10\x00\x01", 11)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Gives 1 to 64; it can never be 0, which would keep the loop below from advancing.
    const int piece = 1 + data[0] % 64;
    const QByteArray stream = Fuzz::bytes(data + 1, size - 1);

    WebSocketFrameReader reader;
    QList<WebSocketFrameReader::Event> events;
    bool ok = true;
    for (int at = 0; at < stream.size() && ok; at += piece) {
        ok = reader.feed(stream.constData() + at, std::min(piece, stream.size() - at));
        events += reader.takeEvents();
    }
    FUZZ_REQUIRE(ok == !reader.failed());
    // A frame claiming 2^63 bytes ends the connection as soon as its length is read.
    if (Fuzz::replaying("huge-length.bin"))
        FUZZ_REQUIRE(!ok && events.isEmpty());

    // A second reader gets the whole stream in one call, since the result must not depend on where
    // the pieces were cut.
    WebSocketFrameReader whole;
    const bool wholeOk = whole.feed(stream);
    FUZZ_REQUIRE(wholeOk == ok);
    const QList<WebSocketFrameReader::Event> wholeEvents = whole.takeEvents();

    const Outcome expected = reference(stream);
    FUZZ_REQUIRE(expected.failed == !ok);
    // A failing stream's events before the failure may be partly taken; compare the full lists only when read whole.
    FUZZ_REQUIRE(wholeEvents.size() == expected.events.size());
    for (int i = 0; i < wholeEvents.size(); ++i) {
        FUZZ_REQUIRE(wholeEvents[i].opcode == expected.events[i].opcode);
        FUZZ_REQUIRE(wholeEvents[i].payload == expected.events[i].payload);
    }
    // This holds for failing streams too: the events taken piece by piece up to the failure must
    // equal those of the whole read.
    FUZZ_REQUIRE(events.size() == wholeEvents.size());
    for (int i = 0; i < events.size(); ++i)
        FUZZ_REQUIRE(events[i].opcode == wholeEvents[i].opcode && events[i].payload == wholeEvents[i].payload);
    return 0;
}
