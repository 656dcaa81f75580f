#pragma once

#include "acquisition/BleRecords.h"
#include "acquisition/DeviceDescriptor.h"
#include "acquisition/DevicePacket.h"

#include <QElapsedTimer>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

class QFile;
class SerialPort;
namespace BleTransport {
class WaitAbort;
}

// One connection to the acquisition device over a serial port or Bluetooth LE: finds each frame in the
// byte stream, checks its header and hands back the payload. Built per connection attempt and used by
// one thread at a time; a closed link is never reopened.
class DeviceLink {
public:
    enum LinkState { Open = 0, Closed = 1 };

    // bleWaitMs: how long a Bluetooth LE read may wait for the transport's next record before it
    // answers "nothing yet" (0: answer at once). abort (may be null, must outlive the link): once
    // aborted from another thread, opening and every wait of a read end within a few tens of
    // milliseconds; an aborted read fails without closing the link.
    explicit DeviceLink(const DeviceDescriptor& descriptor, int bleWaitMs = 0,
                        const BleTransport::WaitAbort* abort = nullptr);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // A link with no device over a recorded file: text mode when the path ends in ".txt", else raw.
    static std::unique_ptr<DeviceLink> openReplayFile(const QString& path);

    bool openPort();
    void close();

    // How long a line may stay silent before the device counts as lost (1000 ms unless set).
    static constexpr int defaultSilenceLimitMs = 1000;
    void setSilenceLimitMs(int ms) { m_silenceLimitMs = ms; }

    // Serial: all count bytes within the silence limit, else the link closes and -1. Bluetooth LE: what is queued,
    // up to count (possibly 0). -1 when the link is not open or the read was aborted.
    int readBytes(std::uint8_t* destination, int count);
    // Advances the stream to just after a "QXM" or "QXR" marker; gives up (the link staying open) when
    // no marker has come within 1000 ms of bytes.
    bool syncToFrameStart();
    // 1 with the payload in the buffer of the frame's kind; otherwise 0 over Bluetooth LE, -1 over a serial
    // port or without a device. Over Bluetooth LE a frame still incomplete waits in the link for its rest,
    // and the link closes, as a silent serial line does, when no record has come for the silence limit of reading
    // or the transport reports the device disconnected.
    int readPacket(DevicePacket& kind5Payload, DevicePacket& kind4Payload);

    int deviceTypeCode() const;
    QString deviceKindName() const;
    QString serialNumberText() const;

    int state() const { return m_state; }
    bool isOpen() const { return m_state == Open; }
    std::uint8_t lastCounter() const { return m_lastCounter; }
    bool counterRead() const { return m_counterRead; }
    int lastKind() const { return m_kind; }
    const DeviceDescriptor& descriptor() const { return m_descriptor; }

    bool writeBytes(const std::uint8_t* data, int length);
    // Drops the input that waits in the port (serial) or the transport's queue (Bluetooth LE)
    // without waiting for more: frames the device sent while nobody read them are not live.
    void drainInput();

private:
    enum class Transport { None, Serial, Ble };
    enum class BufferedFrame { Packet, NeedMore, Rejected };

    DeviceLink();
    int readSerialBytes(std::uint8_t* destination, int count);
    int readBleBytes(std::uint8_t* destination, int count);
    bool pollBleRecord(int waitMs);
    bool bleDeviceLost();
    bool aborted() const;
    void dropBleBytes(int count);
    BufferedFrame takeBufferedFrame(DevicePacket& kind5Payload, DevicePacket& kind4Payload);
    int readBlePacket(DevicePacket& kind5Payload, DevicePacket& kind4Payload);
    int readStreamPacket(DevicePacket& kind5Payload, DevicePacket& kind4Payload);
    int readReplayPacket(DevicePacket& kind5Payload);
    bool acceptHeader(const std::uint8_t* header);

    DeviceDescriptor m_descriptor;
    Transport m_transport = Transport::None;
    int m_state = Closed;
    std::uint8_t m_serialHigh = 0;
    std::uint8_t m_serialLow = 0;
    std::int8_t m_kind = 0;
    std::uint8_t m_lastCounter = 0;
    bool m_counterRead = false;

    std::unique_ptr<SerialPort> m_serial;

    const BleTransport::WaitAbort* m_abort = nullptr;

    int m_bleWaitMs = 0;
    int m_silenceLimitMs = defaultSilenceLimitMs;
    QElapsedTimer m_bleSilence; // since the last record, started by the first read
    std::unique_ptr<BleDataRecord> m_bleRecord;
    std::array<std::uint8_t, 2048> m_bleBytes{};
    int m_bleSize = 0;

    std::unique_ptr<QFile> m_replay;
    bool m_replayText = false;
};

// Device paths of the serial ports the system knows, then those named in KESTRILON_SERIAL_PORTS
// (colon-separated; a pseudo-terminal such as the device simulator's is never listed by the
// system); false when they cannot be listed.
bool enumerateComPorts(QStringList& ports);

// The absolute paths of character devices in a colon-separated list, in order, each once;
// anything else is left out.
QStringList extraSerialPorts(const QString& list);
