/*
 * Builds what a WebSocket server sends, the handshake's accept text and whole unmasked frames, as
 * functions of their arguments alone with no shared state.
 */
#include "acquisition/WebSocketFrame.h"

#include <QCryptographicHash>

QByteArray WebSocketFrame::acceptFor(const QByteArray& key)
{
    if (key.isEmpty())
        return QByteArray();
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray WebSocketFrame::encode(int opcode, const QByteArray& payload)
{
    const quint64 length = static_cast<quint64>(payload.size());
    QByteArray frame;
    // Room for the longest header: two bytes and eight of extended length.
    frame.reserve(payload.size() + 10);
    frame.append(static_cast<char>(0x80 | (opcode & 0x0F)));
    if (length <= 125) {
        frame.append(static_cast<char>(length));
    } else if (length <= 65535) {
        // For 300 payload bytes the header goes on with 126, 1, 44, since 300 = 1 * 256 + 44.
        frame.append(static_cast<char>(126));
        frame.append(static_cast<char>((length >> 8) & 0xFF));
        frame.append(static_cast<char>(length & 0xFF));
    } else {
        frame.append(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((length >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}
