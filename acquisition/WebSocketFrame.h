#pragma once

#include <QByteArray>

// What the live-data server needs of RFC 6455: the handshake's accept text and server frames.
class WebSocketFrame {
public:
    enum Opcode { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

    // Base64 of the SHA-1 of the key followed by the protocol's GUID; empty for an empty key.
    static QByteArray acceptFor(const QByteArray& key);

    // One unmasked frame with FIN set, in the shortest length form.
    static QByteArray encode(int opcode, const QByteArray& payload);
};
