/*
 * Reads fixed 40-byte packets from a file or a shared memory copy through one QIODevice pointer,
 * so both sources get identical checks. An open call resets the state and pins the source size;
 * readNext() and skipNext() then both go through readPacket(), which validates, hashes and counts
 * one packet. The digest becomes available only when the end has been reached without a failure. A
 * failed packet blocks further reads until the next open or close, which start again with a new
 * hash.
 */
#include "next/device/RecordedPacketReader.h"

#include "acquisition/DevicePacket.h"
#include "platform/Sha256Digest.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {
namespace {

// Gives an unsigned view, so that byte comparisons do not depend on the sign of char. It owns
// nothing and is valid only while the array lives unchanged.
const auto *bytesOfRecordedPacketReader(const QByteArray &bytes)
{
    return reinterpret_cast<const std::uint8_t *>(bytes.constData());
}

// Templated on the length because the kind-4 and kind-5 tables differ in size. Entries with a null
// name are left out of the result; a width other than 2 is read as one byte.
template <std::size_t N>
void addFields(QJsonObject &fields, const std::array<PacketField, N> &table, const DevicePacket &payload)
{
    for (const PacketField &field : table) {
        if (field.name)
            fields.insert(QLatin1String(field.name),
                          field.width == 2 ? int(payload.u16At(field.offset)) : int(payload.u8At(field.offset)));
    }
}

}

QJsonObject decodeRecordedFields(const QByteArray &packet)
{
    DevicePacket payload;
    // The payload starts after the 8 header bytes, so payload byte 24 is packet byte 32. There is
    // no length check here: the packet must hold at least 8 + DevicePacket::size bytes.
    for (int i = 0; i < DevicePacket::size; ++i)
        payload.setU8At(i, std::uint8_t(packet.at(8 + i)));
    QJsonObject fields;
    // Byte 7 is the kind. Every value other than kind5 takes the other branch, so kinds 2 and 4
    // share one layout; readPacket() has refused the rest before.
    if (std::uint8_t(packet.at(7)) == DeviceFrame::kind5) {
        addFields(fields, DeviceFrame::kind5Fields(), payload);
    } else {
        addFields(fields, DeviceFrame::kind4Channels(), payload);
        fields.insert(QStringLiteral("MMHG"), int(payload.u8At(24)));
        fields.insert(QStringLiteral("SPO2"), int(payload.u8At(25)));
    }
    return fields;
}

// The hash object exists from the start and close() replaces it rather than dropping it, so
// readPacket() can use it without a null test.
RecordedPacketReader::RecordedPacketReader()
    : m_digest(std::make_unique<Sha256Digest>())
{
}

RecordedPacketReader::~RecordedPacketReader()
{
    close();
}

// The result is false in every case, so callers can return it directly. markFailed is true for
// faults in the packet stream, which end the read for good, and false for failed opens and wrong
// calls, which leave the state as it was.
bool RecordedPacketReader::fail(QString *error, const char *message, bool markFailed)
{
    if (markFailed)
        m_failed = true;
    if (error)
        *error = QCoreApplication::translate("RecordedFilePlayback", message);
    return false;
}

void RecordedPacketReader::close()
{
    // The buffer has to be closed before setData(), since QBuffer refuses new data while open. Its
    // share of the bytes is dropped before m_snapshot, so the holder that may be counted in a
    // budget goes last.
    m_file.close();
    m_memory.close();
    m_memory.setData(QByteArray());
    m_active = nullptr;
    m_snapshot.reset();
    m_identity.clear();
    m_delivered = 0;
    m_pinnedSize = 0;
    m_failed = false;
    m_endReached = false;
    m_digest = std::make_unique<Sha256Digest>();
}

bool RecordedPacketReader::openFile(const QString &path, QString *error)
{
    if (error)
        error->clear();
    close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(error, "Cannot open recorded file read-only", false);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return fail(error, "Recorded file is empty or not seekable", false);
    }
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(error, "Cannot open recorded file read-only", false);
    }
    if (m_file.isSequential() || m_file.size() <= 0) {
        m_file.close();
        return fail(error, "Recorded file is empty or not seekable", false);
    }
    m_active = &m_file;
    // Only the size is fixed here; a length that is not a multiple of 40 is found later, as a
    // short read of the last packet.
    m_pinnedSize = m_file.size();
    return true;
}

bool RecordedPacketReader::openSnapshot(const std::shared_ptr<const QByteArray> &snapshot, QString *error)
{
    if (error)
        error->clear();
    close();
    // A copy must consist of whole packets: 12000 bytes are accepted, 12010 leave a remainder of
    // 10 and are refused.
    if (!snapshot || snapshot->isEmpty() || snapshot->size() > maximumSnapshotBytes || snapshot->size() % packetBytes)
        return fail(error, "Invalid recorded memory snapshot", false);
    m_snapshot = snapshot;
    // QBuffer copies nothing: the array shares its data with the snapshot, which stays unchanged.
    m_memory.setData(*snapshot);
    if (!m_memory.open(QIODevice::ReadOnly)) {
        close();
        return fail(error, "Cannot open recorded memory snapshot", false);
    }
    m_active = &m_memory;
    m_pinnedSize = m_memory.size();
    return true;
}

bool RecordedPacketReader::readPacket(bool *end, QString *error)
{
    // Asked again for each packet, so a file that grows or is cut during the read fails instead of
    // ending at a different place.
    if (m_active->size() != m_pinnedSize)
        return fail(error, "Recorded file size changed during playback", true);
    m_packet.resize(packetBytes);
    const qint64 got = m_active->read(m_packet.data(), packetBytes);
    // A clean end is a read of zero bytes at the end of the source without a file error. In a
    // 100-byte file the third read returns 20 bytes and fails below.
    if (got == 0 && m_active->atEnd() && (m_active != &m_file || m_file.error() == QFileDevice::NoError)) {
        m_endReached = true;
        *end = true;
        return true;
    }
    if (got != packetBytes)
        return fail(error, "Incomplete or unreadable recorded packet", true);
    const auto *p = bytesOfRecordedPacketReader(m_packet);
    if (!DeviceFrame::isSyncMarker(p) || p[5] != packetBytes || (p[7] != 2 && p[7] != 4 && p[7] != 5))
        return fail(error, "Invalid or unsupported recorded packet", true);
    if (p[6] != 0)
        return fail(error, "Unsupported recorded packet key", true);
    // Bytes 3, 4 and 7 of the first packet set the identity, and later packets must repeat them,
    // so one recording cannot mix devices or kinds.
    const char identity[3] = {char(p[3]), char(p[4]), char(p[7])};
    if (!m_identity.isEmpty() && m_identity != QByteArray::fromRawData(identity, 3))
        return fail(error, "Recorded packet identity or type changed", true);
    // This needs a real copy: fromRawData() would leave the member pointing at a local array.
    if (m_identity.isEmpty())
        m_identity = QByteArray(identity, 3);
    // Hash and count move only after all checks, so they cover accepted packets alone.
    m_digest->addData(m_packet.constData(), packetBytes);
    ++m_delivered;
    return true;
}

bool RecordedPacketReader::readNext(QJsonObject *frame, bool *end, QString *error)
{
    if (error)
        error->clear();
    if (end)
        *end = false;
    if (frame)
        *frame = QJsonObject();
    if (!frame || !end || !m_active || !m_active->isOpen() || m_failed)
        return fail(error, "Recorded file reader is not available", false);
    if (!readPacket(end, error))
        return false;
    // The end is a success with an empty frame; callers must look at end before using the frame.
    // The index below is m_delivered - 1 because readPacket() has already counted this packet,
    // which gives the first one index 0.
    if (*end)
        return true;
    *frame = QJsonObject{
        {QStringLiteral("device_type"), int(std::uint8_t(m_packet.at(7)))},
        {QStringLiteral("raw_frame_base64"), QString::fromLatin1(m_packet.toBase64())},
        {QStringLiteral("fields"), decodeRecordedFields(m_packet)},
        {QStringLiteral("receipt_index"), double(m_delivered - 1)},
        {QStringLiteral("source"), QStringLiteral("recorded_file")},
        {QStringLiteral("time_basis"), QStringLiteral("sample_index_assumed_60_hz")},
        {QStringLiteral("unit"), QStringLiteral("recorded_units")},
        {QStringLiteral("sensor_presence"), QStringLiteral("unverified")},
        {QStringLiteral("calibration"), QStringLiteral("unverified")},
    };
    return true;
}

bool RecordedPacketReader::skipNext(qint32 *deviceType, bool *end, QString *error)
{
    if (error)
        error->clear();
    if (end)
        *end = false;
    if (!deviceType || !end || !m_active || !m_active->isOpen() || m_failed)
        return fail(error, "Recorded file reader is not available", false);
    if (!readPacket(end, error))
        return false;
    // At the end deviceType is left untouched, so it must not be read when end is true.
    if (!*end)
        *deviceType = std::uint8_t(m_packet.at(7));
    return true;
}

QByteArray RecordedPacketReader::digest() const
{
    if (!m_endReached || m_failed)
        return QByteArray();
    // The hash comes as 64 hex digits and is turned into 32 raw bytes, the form that the audit
    // compares.
    return QByteArray::fromHex(m_digest->hexDigest().toLatin1());
}

}
