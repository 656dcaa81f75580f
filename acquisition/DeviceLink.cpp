/*
 * Turns a device's byte stream, or a recorded file, into packets. The transport set at
 * construction routes readPacket(): a serial link blocks for marker, header and payload in turn, a
 * Bluetooth LE link gathers transport records in m_bleBytes and cuts frames out of them, and a
 * link without a transport reads its recording. Both device paths go through acceptHeader(), which
 * stores kind and serial number, and record the counter once a payload is complete. m_state gates
 * the reads and turns Closed on silence or port failure, while an abort leaves it alone.
 */
#include "acquisition/DeviceLink.h"

#include "acquisition/BleTransport.h"
#include "platform/SerialPort.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstring>
#include <sys/stat.h>

namespace {

// Bytes that hold no frame marker for this long are given up on.
constexpr int kSerialReadLimitMs = DeviceLink::defaultSilenceLimitMs;
// Longest single wait of a link that can be aborted, so that an abort is seen within it.
constexpr int kAbortCheckMs = 20;

// Returns by value, so a c_str() taken from an unnamed result lasts only to the end of that full
// expression.
std::u16string bleId(const DeviceDescriptor& descriptor)
{
    return descriptor.bleDeviceId.toStdU16String();
}

}

DeviceLink::DeviceLink() = default;

// The transport is settled before openPort(), which switches on it. A failed open leaves the link
// Closed, and reads then answer without touching the port.
DeviceLink::DeviceLink(const DeviceDescriptor& descriptor, int bleWaitMs, const BleTransport::WaitAbort* abort)
    : m_descriptor(descriptor), m_abort(abort), m_bleWaitMs(bleWaitMs)
{
    if (descriptor.isSerial())
        m_transport = Transport::Serial;
    else if (descriptor.isBle())
        m_transport = Transport::Ble;
    if (openPort())
        m_state = Open;
}

DeviceLink::~DeviceLink()
{
    // Also runs after a failed read has closed the link, so close() has to bear being called
    // twice.
    close();
    if (m_replay)
        m_replay->close();
}

// The default constructor leaves transport None and state Closed, so readPacket() falls through to
// the recording while readBytes() answers -1. A file that will not open still gives a link, whose
// packet reads return -1. The ending is compared with case: "a.txt" is text, "a.TXT" raw.
std::unique_ptr<DeviceLink> DeviceLink::openReplayFile(const QString& path)
{
    std::unique_ptr<DeviceLink> link(new DeviceLink);
    link->m_replay = std::make_unique<QFile>(path);
    if (!link->m_replay->open(QIODevice::ReadOnly))
        link->m_replay.reset();
    link->m_replayText = path.right(4) == QLatin1String(".txt");
    return link;
}

bool DeviceLink::openPort()
{
    switch (m_transport) {
    case Transport::Serial:
        m_serial = std::make_unique<SerialPort>();
        return m_serial->open(m_descriptor.comPort);
    case Transport::Ble: {
        m_bleRecord = std::make_unique<BleDataRecord>();
        const std::u16string id = bleId(m_descriptor);
        ResetDevice(id.c_str());
        // Cleared before subscribing; clearing afterwards could discard the first records of this
        // connection.
        ClearDataQueue();
        return BleTransport::subscribeCharacteristic(id.c_str(), BleTransport::serviceUuid,
                                                     BleTransport::characteristicUuid, m_abort);
    }
    case Transport::None:
        break;
    }
    return false;
}

void DeviceLink::close()
{
    if (m_transport == Transport::Serial) {
        if (m_serial)
            m_serial->close();
    } else if (m_transport == Transport::Ble) {
        // A closed link is not reopened, so the rest of a partial frame would never arrive.
        m_bleSize = 0;
        ResetDevice(bleId(m_descriptor).c_str());
    }
    m_state = Closed;
}

int DeviceLink::readBytes(std::uint8_t* destination, int count)
{
    if (m_state != Open)
        return -1;
    if (m_transport == Transport::Serial)
        return readSerialBytes(destination, count);
    if (m_transport == Transport::Ble)
        return readBleBytes(destination, count);
    return -1;
}

bool DeviceLink::aborted() const
{
    return m_abort && m_abort->aborted();
}

int DeviceLink::readSerialBytes(std::uint8_t* destination, int count)
{
    // A frame mostly arrives whole, so its later pieces are already buffered: they need no wait
    // and no clock reading.
    if (count > 0 && !aborted() && m_serial->buffered() >= count) {
        if (m_serial->read(reinterpret_cast<char*>(destination), count, 0) == count)
            return count;
        // The port had just reported at least count bytes, so a shorter read counts as a failed
        // line.
        close();
        return -1;
    }
    QElapsedTimer started;
    started.start();
    int got = 0;
    while (got < count) {
        if (aborted())
            return -1; // the reader is stopping: the link stays as it is
        // Wait for data rather than poll; the wait ends just past the limit so that silence fails the read.
        int wait = static_cast<int>(std::max<qint64>(0, m_silenceLimitMs - started.elapsed())) + 1;
        // With a 1000 ms limit and 300 ms gone the wait would be 701 ms; an abortable link takes
        // it in slices of 20 ms instead.
        if (m_abort)
            wait = std::min(wait, kAbortCheckMs);
        const qint64 n = m_serial->read(reinterpret_cast<char*>(destination) + got, count - got, wait);
        // The clock covers the whole request, not the gap between pieces, so a slow trickle fails
        // like silence does.
        if (n < 0 || started.elapsed() > m_silenceLimitMs) {
            close();
            return -1;
        }
        got += static_cast<int>(n);
    }
    return got;
}

// Moves at most one transport record to the end of m_bleBytes. Each record restarts the silence
// clock, whether or not its bytes belong to a frame.
bool DeviceLink::pollBleRecord(int waitMs)
{
    const bool got = waitMs > 0 ? BleTransport::pollDataFor(m_bleRecord.get(), waitMs, m_abort)
                                : PollData(m_bleRecord.get(), false);
    if (!got)
        return false;
    m_bleSilence.start();
    // The stated size is capped at the data array, so the copy cannot read past the record.
    const int size = std::min<int>(m_bleRecord->size, static_cast<int>(sizeof(m_bleRecord->data)));
    // With 2040 bytes held and a record of 20, room is 8: the oldest 12 go and the array ends
    // exactly full at 2048.
    const int room = static_cast<int>(m_bleBytes.size()) - m_bleSize;
    if (size > room)
        dropBleBytes(size - room); // only reached by a stream without frames; the oldest bytes go
    std::memcpy(m_bleBytes.data() + m_bleSize, m_bleRecord->data, static_cast<std::size_t>(size));
    m_bleSize += size;
    return true;
}

// Shifts the remainder down so that the oldest unread byte stays at index 0, which the marker
// search and the copies rely on. The two ranges may overlap, hence memmove.
void DeviceLink::dropBleBytes(int count)
{
    count = std::min(count, m_bleSize);
    std::memmove(m_bleBytes.data(), m_bleBytes.data() + count, static_cast<std::size_t>(m_bleSize - count));
    m_bleSize -= count;
}

// If no record has come yet, the first call only starts the clock; later calls test the silence
// limit and then ask the transport.
bool DeviceLink::bleDeviceLost()
{
    if (!m_bleSilence.isValid()) {
        m_bleSilence.start();
        return false;
    }
    // A device is taken as lost after this long without a record, as a serial line is.
    if (m_bleSilence.elapsed() > m_silenceLimitMs)
        return true;
    return !IsDeviceConnected(bleId(m_descriptor).c_str());
}

// Serves held bytes first, then polls without waiting. With count 10 and 4 held, it copies 4,
// fetches a record and takes up to 6 from it; the surplus stays for the next call.
int DeviceLink::readBleBytes(std::uint8_t* destination, int count)
{
    int taken = 0;
    for (;;) {
        const int n = std::min(count - taken, m_bleSize);
        std::memcpy(destination + taken, m_bleBytes.data(), static_cast<std::size_t>(n));
        dropBleBytes(n);
        taken += n;
        if (taken >= count || !pollBleRecord(0))
            return taken;
    }
}

// Slides a three-byte window along the stream. Two bytes are read ahead so that the first pass
// completes it: "AQXM" gives {0,A,Q}, {A,Q,X}, {Q,X,M}. On success the next read starts at the
// header. The overall limit is the fixed constant, not the value given to setSilenceLimitMs().
bool DeviceLink::syncToFrameStart()
{
    QElapsedTimer started;
    started.start();
    std::uint8_t window[3] = {0, 0, 0};
    if (readBytes(window + 1, 2) <= 0)
        return false;
    for (bool first = true;; first = false) {
        if (m_state != Open)
            return DeviceFrame::isSyncMarker(window);
        // A line that keeps sending bytes without a marker must not hold the reader forever
        // (the first byte follows a read that is bounded by itself).
        if (!first && started.elapsed() > kSerialReadLimitMs)
            return false;
        window[0] = window[1];
        window[1] = window[2];
        const int n = readBytes(window + 2, 1);
        if (n > 0 && DeviceFrame::isSyncMarker(window))
            return true;
        if (n <= 0)
            return false;
    }
}

// The length byte counts the whole 40-byte frame, not the 32-byte payload. Kind and serial number
// are stored before the caller checks the kind; a wrong length leaves the earlier values in place.
bool DeviceLink::acceptHeader(const std::uint8_t* header)
{
    if (header[DeviceFrame::lengthIndex] != DeviceFrame::frameSize)
        return false;
    m_kind = static_cast<std::int8_t>(header[DeviceFrame::kindIndex]);
    m_serialHigh = header[0];
    m_serialLow = header[1];
    return true;
}

int DeviceLink::readPacket(DevicePacket& kind5Payload, DevicePacket& kind4Payload)
{
    switch (m_transport) {
    case Transport::Serial:
        return readStreamPacket(kind5Payload, kind4Payload);
    case Transport::Ble:
        return readBlePacket(kind5Payload, kind4Payload);
    case Transport::None:
        break;
    }
    return readReplayPacket(kind5Payload);
}

// Consumes 3 marker, 5 header and 32 payload bytes in that order. The -1 does not tell a rejected
// frame from a lost line; isOpen() does.
int DeviceLink::readStreamPacket(DevicePacket& kind5Payload, DevicePacket& kind4Payload)
{
    if (!syncToFrameStart())
        return -1;
    std::uint8_t header[DeviceFrame::headerSize] = {};
    if (readBytes(header, DeviceFrame::headerSize) < 0 || !acceptHeader(header))
        return -1;
    DevicePacket* target = m_kind == DeviceFrame::kind4 ? &kind4Payload : m_kind == DeviceFrame::kind5 ? &kind5Payload : nullptr;
    if (!target)
        return -1;
    const int n = readBytes(target->bytes.data(), DevicePacket::size);
    if (n < DevicePacket::size)
        return -1;
    // Set only after a full payload, so a failed read keeps the counter of the last good packet.
    m_lastCounter = target->counter();
    m_counterRead = true;
    return 1;
}

DeviceLink::BufferedFrame DeviceLink::takeBufferedFrame(DevicePacket& kind5Payload, DevicePacket& kind4Payload)
{
    int start = -1;
    for (int i = 0; i + DeviceFrame::syncSize <= m_bleSize; ++i) {
        if (DeviceFrame::isSyncMarker(m_bleBytes.data() + i)) {
            start = i;
            break;
        }
    }
    if (start < 0) {
        // The last two bytes may begin a marker that the next record completes.
        dropBleBytes(m_bleSize - std::min(m_bleSize, DeviceFrame::syncSize - 1));
        return BufferedFrame::NeedMore;
    }
    // Stray bytes go first so that the size test counts this frame alone: 10 strays plus 35 frame
    // bytes make 45 held, yet 5 are still missing.
    dropBleBytes(start);
    if (m_bleSize < DeviceFrame::frameSize)
        return BufferedFrame::NeedMore;
    const std::uint8_t* header = m_bleBytes.data() + DeviceFrame::syncSize;
    if (!acceptHeader(header) || (m_kind != DeviceFrame::kind4 && m_kind != DeviceFrame::kind5)) {
        // The payload bytes of a rejected frame are searched for the next marker.
        dropBleBytes(DeviceFrame::syncSize + DeviceFrame::headerSize);
        return BufferedFrame::Rejected;
    }
    DevicePacket& target = m_kind == DeviceFrame::kind4 ? kind4Payload : kind5Payload;
    std::memcpy(target.bytes.data(), header + DeviceFrame::headerSize, DevicePacket::size);
    dropBleBytes(DeviceFrame::frameSize);
    m_lastCounter = target.counter();
    m_counterRead = true;
    return BufferedFrame::Packet;
}

int DeviceLink::readBlePacket(DevicePacket& kind5Payload, DevicePacket& kind4Payload)
{
    if (m_state != Open)
        return 0;
    // At most one waiting poll may succeed per call. After it the queue is polled without waiting,
    // so a frame spread over several records can take several calls.
    bool waited = false;
    for (;;) {
        switch (takeBufferedFrame(kind5Payload, kind4Payload)) {
        case BufferedFrame::Packet:
            return 1;
        case BufferedFrame::Rejected:
            return 0;
        case BufferedFrame::NeedMore:
            break;
        }
        if (pollBleRecord(0))
            continue;
        if (!waited && m_bleWaitMs > 0 && !aborted() && pollBleRecord(m_bleWaitMs)) {
            waited = true;
            continue;
        }
        // Nothing came: a device that went away never says so through the data queue.
        if (!aborted() && bleDeviceLost())
            close();
        return 0;
    }
}

int DeviceLink::readReplayPacket(DevicePacket& kind5Payload)
{
    if (!m_replay || m_replay->atEnd())
        return -1;
    if (!m_replayText) {
        char value[2] = {0, 0};
        if (m_replay->read(value, 2) != 2)
            return -1;
        // Stored in file order, low byte first: 0x2C 0x01 reads back through u16At(0) as 300. The
        // rest of the payload is left untouched.
        kind5Payload.bytes[0] = static_cast<std::uint8_t>(value[0]);
        kind5Payload.bytes[1] = static_cast<std::uint8_t>(value[1]);
        return 1;
    }
    // Digits are taken in fours and anything between them is skipped, so "0512,0498" yields 512,
    // then 498.
    char digits[4] = {0, 0, 0, 0};
    int collected = 0;
    char c = 0;
    while (collected < 4 && m_replay->getChar(&c)) {
        if (c >= '0' && c <= '9')
            digits[collected++] = c;
    }
    int value = 0;
    for (int i = 0; i < collected; ++i)
        value = value * 10 + (digits[i] - '0');
    kind5Payload.setU16At(0, static_cast<std::uint16_t>(value));
    return 1;
}

int DeviceLink::deviceTypeCode() const
{
    return DeviceFrame::typeCodeForKind(m_kind);
}

QString DeviceLink::deviceKindName() const
{
    return DeviceFrame::kindName(m_kind);
}

// High byte first: 0x12 and 0x34 give 18 * 256 + 52 = "4660".
QString DeviceLink::serialNumberText() const
{
    return QString::number(m_serialHigh * 256 + m_serialLow);
}

bool DeviceLink::writeBytes(const std::uint8_t* data, int length)
{
    if (m_transport != Transport::Serial || !m_serial)
        return false;
    return m_serial->write(reinterpret_cast<const char*>(data), length) >= 0;
}

void DeviceLink::drainInput()
{
    if (m_transport == Transport::Serial) {
        if (m_serial && !m_serial->discardInput() && m_state == Open)
            close();
    } else if (m_transport == Transport::Ble) {
        // Held bytes go along with the queue, or half an old frame would be joined to bytes of a
        // later one.
        m_bleSize = 0;
        ClearDataQueue();
    }
}

// Relative names and repeats are dropped before the file system is asked. stat() follows symbolic
// links, so a link to a character device qualifies under its own path.
QStringList extraSerialPorts(const QString& list)
{
    QStringList paths;
    for (const QString& path : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!path.startsWith(QLatin1Char('/')) || paths.contains(path))
            continue;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
            continue;
        paths.append(path);
    }
    return paths;
}

bool enumerateComPorts(QStringList& ports)
{
    // Replaces whatever the caller's list held; the extra paths follow, without those the system
    // already listed.
    ports = SerialPort::availablePorts();
    for (const QString& path : extraSerialPorts(qEnvironmentVariable("KESTRILON_SERIAL_PORTS"))) {
        if (!ports.contains(path))
            ports.append(path);
    }
    return true;
}
