#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// Decodes one 40-byte device frame into its seven-member frame object ("device_type",
// "packet_counter", "raw_frame_base64", "fields", "unit", "sensor_presence", "calibration").
// Pure; throws KestrilonNext::Error for a frame of the wrong length, sync, length byte or kind.
QJsonObject decodeDeviceFrame(const QByteArray &frame);

// Whether the frame decodes to exactly these "fields" and "packet_counter" values, compared as
// decodeDeviceFrame's members would be, without building the rest of the frame object. Throws
// as decodeDeviceFrame does.
bool decodedFrameMatches(const QByteArray &frame, const QJsonValue &fields, const QJsonValue &packetCounter);

// Turns the serial byte stream of one bench capture into frame objects. It never repairs or
// invents a frame: it counts what it throws away, classifies each packet counter, and fails the
// whole capture (permanently) on anything that would change the stream silently.
class DeviceCaptureParser
{
public:
    static constexpr int maximumFrameLimit = 18000;
    static constexpr int maximumChunkBytes = 262144;
    static constexpr qint64 maximumTransportBytes = 4194304;

    explicit DeviceCaptureParser(int frameLimit = 6000);

    // Feeds one chunk received at host time 'hostUs' (microseconds since the port opened).
    void consume(const QByteArray &chunk, qint64 hostUs);

    // The "next-device-diagnostic-1" record of the current state; 'outcome' is overridden by
    // "failed" when the parser has failed.
    QJsonObject diagnostic(const QString &outcome) const;

    const QJsonArray &frames() const { return m_frames; }
    int frameCount() const { return m_frames.size(); }
    qint32 discardedTransportBytes() const { return m_discarded; }
    int pendingTransportBytes() const { return m_buffer.size(); }
    qint32 counterDiscontinuities() const { return m_discontinuities; }
    qint32 unverifiedCounterTransitions() const { return m_unverified; }
    qint64 transportBytes() const { return m_transportBytes; }
    qint32 lastPacketCounter() const { return m_lastCounter; }
    bool incrementObserved() const { return m_incrementObserved; }
    bool failed() const { return m_failed; }
    int frameLimit() const { return m_frameLimit; }

private:
    [[noreturn]] void fail(const char *message);

    QByteArray m_buffer;
    QByteArray m_identity;
    QJsonArray m_frames;
    qint32 m_discarded = 0;
    qint32 m_discardedAtLastFrame = 0;
    qint32 m_discontinuities = 0;
    qint32 m_unverified = 0;
    qint32 m_lastCounter = -1;
    qint32 m_frameLimit = 6000;
    bool m_failed = false;
    bool m_incrementObserved = false;
    qint64 m_lastHostUs = -1;
    qint64 m_transportBytes = 0;
};

// The fixed notice every diagnostic record carries.
QString deviceDiagnosticNotice();

}
