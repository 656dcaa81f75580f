/*
 * Cuts a byte stream that arrives in arbitrary chunks into fixed-size device frames, decodes them
 * and collects them for a diagnostic document. consume() appends to one buffer and takes out as
 * many complete frames as it holds, carrying the remainder to the next call. Bytes skipped while
 * looking for a frame are counted, not lost from the account. The first failure is final: later
 * chunks are refused, while diagnostic() can still report what was gathered.
 */
#include "next/device/DeviceCaptureParser.h"

#include "acquisition/DevicePacket.h"
#include "evidence/KestrilonNextError.h"

namespace KestrilonNext {
namespace {

constexpr int frameBytes = DeviceFrame::frameSize;
// As used here, a frame starts with a three-byte sync marker; bytes 3 and 4 join the kind in the
// identity check, byte 5 holds the length and byte 7 the kind.
constexpr int payloadOffset = 8;
constexpr int lengthByte = 5;
constexpr int kindByte = 7;

const auto *bytesOf(const QByteArray &bytes, int at)
{
    return reinterpret_cast<const std::uint8_t *>(bytes.constData()) + at;
}

int findSync(const QByteArray &buffer)
{
    // The bound keeps all three marker bytes inside the buffer; fewer than three bytes give -1.
    for (int i = 0; i + 3 <= buffer.size(); ++i) {
        if (DeviceFrame::isSyncMarker(bytesOf(buffer, i)))
            return i;
    }
    return -1;
}

// Reads up to byte 7, so the caller must hold at least 8 bytes.
bool plausibleHeader(const QByteArray &buffer)
{
    const auto kind = std::uint8_t(buffer.at(kindByte));
    return std::uint8_t(buffer.at(lengthByte)) == frameBytes
           && (kind == DeviceFrame::kind4 || kind == DeviceFrame::kind5);
}

template <std::size_t N>
QJsonObject fieldsOf(const std::array<PacketField, N> &table, const DevicePacket &payload)
{
    QJsonObject fields;
    for (const PacketField &field : table) {
        // Table entries without a name are left out of the result.
        if (!field.name)
            continue;
        fields.insert(QLatin1String(field.name),
                      field.width == 2 ? int(payload.u16At(field.offset)) : int(payload.u8At(field.offset)));
    }
    return fields;
}

}

namespace {

// The frame's kind and payload, after the checks every decoding makes.
DevicePacket checkedPayload(const QByteArray &frame, int &kind)
{
    // The size is tested first, which keeps the fixed byte positions read afterwards inside the
    // frame.
    if (frame.size() != frameBytes || !DeviceFrame::isSyncMarker(bytesOf(frame, 0))
        || std::uint8_t(frame.at(lengthByte)) != frameBytes)
        throw Error(QStringLiteral("Invalid device frame boundary/length"));
    kind = std::uint8_t(frame.at(kindByte));
    if (kind != DeviceFrame::kind4 && kind != DeviceFrame::kind5)
        throw Error(QStringLiteral("Unsupported hardware packet type"));
    DevicePacket payload;
    for (int i = 0; i < DevicePacket::size; ++i)
        payload.setU8At(i, std::uint8_t(frame.at(payloadOffset + i)));
    return payload;
}

QJsonObject fieldsOfKind(int kind, const DevicePacket &payload)
{
    return kind == DeviceFrame::kind4 ? fieldsOf(DeviceFrame::kind4Channels(), payload)
                                      : fieldsOf(DeviceFrame::kind5Fields(), payload);
}

}

QJsonObject decodeDeviceFrame(const QByteArray &frame)
{
    int kind = 0;
    const DevicePacket payload = checkedPayload(frame, kind);
    return QJsonObject{
        {QStringLiteral("device_type"), kind},
        {QStringLiteral("packet_counter"), int(payload.counter())},
        {QStringLiteral("raw_frame_base64"), QString::fromLatin1(frame.toBase64())},
        {QStringLiteral("fields"), fieldsOfKind(kind, payload)},
        {QStringLiteral("unit"), QStringLiteral("recorded_units")},
        {QStringLiteral("sensor_presence"), QStringLiteral("unverified")},
        {QStringLiteral("calibration"), QStringLiteral("unverified")},
    };
}

// Decodes the raw frame again and compares, without building the whole object or its base64 text.
// A malformed frame throws, as in decodeDeviceFrame(), and does not answer false.
bool decodedFrameMatches(const QByteArray &frame, const QJsonValue &fields, const QJsonValue &packetCounter)
{
    int kind = 0;
    const DevicePacket payload = checkedPayload(frame, kind);
    // Compared as the members of decodeDeviceFrame's object would be.
    return QJsonValue(int(payload.counter())) == packetCounter && QJsonValue(fieldsOfKind(kind, payload)) == fields;
}

DeviceCaptureParser::DeviceCaptureParser(int frameLimit)
    : m_frameLimit(frameLimit)
{
}

// The flag is set before the throw, so a caller that catches the error still cannot continue the
// capture.
void DeviceCaptureParser::fail(const char *message)
{
    m_failed = true;
    throw Error(QString::fromLatin1(message));
}

void DeviceCaptureParser::consume(const QByteArray &chunk, qint64 hostUs)
{
    if (m_failed)
        throw Error(QStringLiteral("Capture is failed; start a new diagnostic"));
    // Equal times are accepted; only a step backwards fails.
    if (hostUs < 0 || hostUs < m_lastHostUs)
        fail("Host receipt clock reversed");
    // Checked before anything is stored, so a refused chunk is neither counted nor buffered.
    if (chunk.size() > maximumChunkBytes || m_transportBytes + chunk.size() > maximumTransportBytes)
        fail("Diagnostic transport byte limit exceeded");
    m_transportBytes += chunk.size();
    m_lastHostUs = hostUs;
    m_buffer.append(chunk);

    // Eight bytes reach just past the kind byte, the least that plausibleHeader() needs.
    while (m_buffer.size() >= 8) {
        const int sync = findSync(m_buffer);
        if (sync < 0) {
            // The last two bytes may be the start of a marker split between chunks. Ten bytes
            // without a marker count 8 as discarded and keep 2.
            m_discarded += m_buffer.size() - 2;
            m_buffer = m_buffer.right(2);
            break;
        }
        if (sync > 0) {
            m_discarded += sync;
            m_buffer.remove(0, sync);
        }
        // Dropping the bytes before the marker may have left too little for the header check.
        if (m_buffer.size() < 8)
            break;
        if (!plausibleHeader(m_buffer)) {
            m_discarded += 1;
            // Only one byte goes, so that a real marker beginning inside the rejected header is
            // still found.
            m_buffer.remove(0, 1);
            continue;
        }
        if (m_buffer.size() < frameBytes)
            break;
        // The limit's own range is tested here, not in the constructor, so a bad value shows once
        // a complete frame is waiting. With a limit of 5, the sixth frame fails the capture and
        // the five stored ones remain.
        if (m_frameLimit < 1 || m_frameLimit > maximumFrameLimit || m_frames.size() >= m_frameLimit)
            fail("Capture frame limit reached; no samples silently dropped");
        const QByteArray raw = m_buffer.left(frameBytes);
        QJsonObject frame;
        try {
            frame = decodeDeviceFrame(raw);
        } catch (const Error &) {
            // decodeDeviceFrame() knows nothing of this object's state, so the failure is recorded
            // here and the original error passed on.
            m_failed = true;
            throw;
        }
        // Bytes 3, 4 and 7 of the first frame fix the identity; a later frame that differs ends
        // the capture.
        const QByteArray identity{raw.mid(3, 2) + raw.mid(kindByte, 1)};
        if (!m_identity.isEmpty() && m_identity != identity)
            fail("Hardware identity/type changed within capture");
        m_identity = identity;

        const int counter = frame.value(QStringLiteral("packet_counter")).toInt();
        QString continuity;
        if (m_lastCounter < 0) {
            // The counter wraps at 256: 0 after 255 gives (0 - 255 + 256) % 256 = 1 and is
            // contiguous. A step from 10 to 12 gives 2, which is discontinuous if a step of one
            // was seen earlier and otherwise merely unverified, since the counter may not count at
            // all.
            continuity = QStringLiteral("first");
        } else if ((counter - m_lastCounter + 256) % 256 == 1) {
            continuity = QStringLiteral("contiguous");
            m_incrementObserved = true;
        } else if (m_incrementObserved) {
            continuity = QStringLiteral("discontinuous");
            ++m_discontinuities;
        } else {
            continuity = QStringLiteral("unverified");
            ++m_unverified;
        }
        m_lastCounter = counter;
        // True when bytes were discarded since the previous stored frame. Bytes skipped before the
        // first frame do not mark it.
        const bool resync = !m_frames.isEmpty() && m_discarded > m_discardedAtLastFrame;
        m_discardedAtLastFrame = m_discarded;

        frame.insert(QStringLiteral("counter_continuity"), continuity);
        frame.insert(QStringLiteral("framing_resync_before_frame"), resync);
        // Taken before the append, so indexes start at 0. Frames completed by the same chunk share
        // its host time.
        frame.insert(QStringLiteral("receipt_index"), m_frames.size());
        frame.insert(QStringLiteral("host_receipt_us"), double(hostUs));
        m_frames.append(frame);
        m_buffer.remove(0, frameBytes);
    }
    // Each way out of the loop leaves less than one frame in the buffer; this guards that rule if
    // the loop is changed.
    if (m_buffer.size() >= frameBytes)
        fail("Diagnostic parser did not bound its partial frame");
}

QString deviceDiagnosticNotice()
{
    return QStringLiteral(
        "Hardware lab capture only. Receipt time is not sample time. Constant/spare counters remain unverified, "
        "not evidence of loss. After an increment is observed, discontinuities may be gaps, duplicates or resets; "
        "no loss estimate or clinical inference. Raw frames retained; sensor presence/quality not inferred from "
        "numeric values.");
}

QJsonObject DeviceCaptureParser::diagnostic(const QString &outcome) const
{
    // One observed step of one settles the status for the whole capture, even if discontinuities
    // follow.
    QString counterStatus = QStringLiteral("unverified");
    if (m_frames.isEmpty())
        counterStatus = QStringLiteral("not_observed");
    else if (m_incrementObserved)
        counterStatus = QStringLiteral("observed_incrementing");
    // A recorded failure overrides the caller's outcome. The byte counts balance: discarded,
    // pending and frame_count times the frame size add up to transport_bytes, also after a
    // failure, because a frame leaves the buffer only once it is stored.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")},
        {QStringLiteral("outcome"), m_failed ? QStringLiteral("failed") : outcome},
        {QStringLiteral("frames"), m_frames},
        {QStringLiteral("frame_count"), m_frames.size()},
        {QStringLiteral("discarded_transport_bytes"), m_discarded},
        {QStringLiteral("pending_transport_bytes"), m_buffer.size()},
        {QStringLiteral("counter_discontinuities"), m_discontinuities},
        {QStringLiteral("counter_status"), counterStatus},
        {QStringLiteral("unverified_counter_transitions"), m_unverified},
        {QStringLiteral("transport_bytes"), double(m_transportBytes)},
        {QStringLiteral("time_basis"), QStringLiteral("host_receipt_microseconds_from_probe_open")},
        {QStringLiteral("device_sample_clock_verified"), false},
        {QStringLiteral("sensor_presence_verified"), false},
        {QStringLiteral("interpolation_performed"), false},
        {QStringLiteral("question_alignment_verified"), false},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("notice"), deviceDiagnosticNotice()},
    };
}

}
