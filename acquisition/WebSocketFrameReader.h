#pragma once

#include <QByteArray>
#include <QList>

// Reads client frames as bytes arrive. Only close and ping matter to a push-only server:
// they come out as events; every other frame is read and dropped without being kept.
class WebSocketFrameReader {
public:
    static constexpr quint64 maximumPayload = 1048576;

    struct Event {
        int opcode = 0;      // Close or Ping
        QByteArray payload;  // unmasked
    };

    // Consumes the bytes; false once a frame broke the limits (the connection should end).
    bool feed(const char* data, int size);
    bool feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }

    // Events found so far, oldest first; taking them empties the list.
    QList<Event> takeEvents();
    bool failed() const { return m_failed; }

private:
    enum Stage { Header, ExtendedLength, MaskKey, Payload };

    void beginPayload();
    void finishFrame();

    Stage m_stage = Header;
    unsigned char m_header[2] = {0, 0};
    int m_headerHave = 0;
    unsigned char m_extended[8] = {};
    int m_extendedNeed = 0;
    int m_extendedHave = 0;
    unsigned char m_mask[4] = {};
    int m_maskHave = 0;
    bool m_masked = false;
    int m_opcode = 0;
    quint64 m_length = 0;
    quint64 m_payloadHave = 0;
    bool m_keepPayload = false;
    QByteArray m_payload;
    QList<Event> m_events;
    bool m_failed = false;
};
