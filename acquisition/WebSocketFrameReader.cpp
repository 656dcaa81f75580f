/*
 * Parses a byte stream into frames in stages, so a frame may be cut at any byte between two calls
 * of feed(). Header, extended length and mask key are gathered byte by byte, the payload in runs.
 * beginPayload() checks the length and picks the next stage; finishFrame() queues a kept payload
 * as an event until takeEvents() collects it. A failure is permanent: later calls consume nothing
 * and return false.
 */
#include "acquisition/WebSocketFrameReader.h"

#include "acquisition/WebSocketFrame.h"

bool WebSocketFrameReader::feed(const char* data, int size)
{
    int at = 0;
    while (!m_failed && at < size) {
        const auto byte = static_cast<unsigned char>(data[at]);
        switch (m_stage) {
        case Header:
            m_header[m_headerHave++] = byte;
            ++at;
            if (m_headerHave == 2) {
                m_opcode = m_header[0] & 0x0F;
                m_masked = (m_header[1] & 0x80) != 0;
                m_length = m_header[1] & 0x7F;
                m_headerHave = 0;
                m_extendedHave = 0;
                m_maskHave = 0;
                if (m_length == 126 || m_length == 127) {
                    m_extendedNeed = m_length == 126 ? 2 : 8;
                    m_stage = ExtendedLength;
                } else {
                    beginPayload();
                }
            }
            break;
        case ExtendedLength:
            m_extended[m_extendedHave++] = byte;
            ++at;
            if (m_extendedHave == m_extendedNeed) {
                quint64 length = 0;
                // Most significant byte first: the bytes 1 and 44 give 1 * 256 + 44 = 300.
                for (int i = 0; i < m_extendedNeed; ++i)
                    length = (length << 8) | m_extended[i];
                if (m_extendedNeed == 8 && (length >> 32) != 0) {
                    m_failed = true;
                    break;
                }
                m_length = length;
                beginPayload();
            }
            break;
        case MaskKey:
            m_mask[m_maskHave++] = byte;
            ++at;
            if (m_maskHave == 4) {
                m_stage = Payload;
                // An empty payload brings no byte of its own to run the Payload stage, so without
                // this a masked empty ping would be reported only when more bytes arrive.
                if (m_length == 0)
                    finishFrame();
            }
            break;
        case Payload: {
            const quint64 remaining = m_length - m_payloadHave;
            const int take = static_cast<int>(std::min<quint64>(remaining, static_cast<quint64>(size - at)));
            if (m_keepPayload) {
                const int start = m_payload.size();
                m_payload.append(data + at, take);
                if (m_masked) {
                    char* p = m_payload.data() + start;
                    // The key position follows the offset in the whole payload, not in this run:
                    // with 6 bytes already read, the next one takes key byte 6 % 4 = 2.
                    for (int i = 0; i < take; ++i)
                        p[i] = static_cast<char>(p[i] ^ m_mask[(m_payloadHave + static_cast<quint64>(i)) % 4]);
                }
            }
            m_payloadHave += static_cast<quint64>(take);
            at += take;
            if (m_payloadHave == m_length)
                finishFrame();
            break;
        }
        }
    }
    return !m_failed;
}

void WebSocketFrameReader::beginPayload()
{
    // Checked before the reserve below, so a claimed length alone can't cause a large allocation
    // and the cast to int stays in range.
    if (m_length > maximumPayload) {
        m_failed = true;
        return;
    }
    m_payloadHave = 0;
    m_payload.clear();
    m_keepPayload = m_opcode == WebSocketFrame::Close || m_opcode == WebSocketFrame::Ping;
    if (m_keepPayload)
        m_payload.reserve(static_cast<int>(m_length));
    if (m_masked) {
        m_stage = MaskKey;
        return;
    }
    m_stage = Payload;
    if (m_length == 0)
        finishFrame();
}

void WebSocketFrameReader::finishFrame()
{
    if (m_keepPayload)
        m_events.append(Event{m_opcode, m_payload});
    m_payload.clear();
    m_stage = Header;
}

QList<WebSocketFrameReader::Event> WebSocketFrameReader::takeEvents()
{
    QList<Event> events;
    events.swap(m_events);
    return events;
}
