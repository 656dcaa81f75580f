/*
 * Converts a pulse record to and from a fixed-size little-endian byte form. Writer and reader
 * share the offsets and field tables below, so both sides change together. Values are copied as
 * they stand: inverseP1 is stored and read like the others, and deriveInverseP1 has to be called
 * separately after p1 changes.
 */
#include "app/PulseRecord.h"

#include <QtEndian>

#include <cstring>

namespace {

// Offsets of the byte form.
constexpr int timeOffset = 0;
constexpr int itervalOffset = 4;
constexpr int fakeOffset = 8;
constexpr int shapeOffset = 9;           // t1, t2, t3, t4, s, p1, v, p2, hr, hr_raw
constexpr int reservedOffset = 29;       // 4 zero bytes
constexpr int spo2Offset = 33;
constexpr int timeDomainOffset = 35;     // 6 floats
constexpr int nn50EpochOffset = 59;
constexpr int nn50TotalOffset = 63;
constexpr int frequencyDomainOffset = 67;       // 24 floats
constexpr int trailingReservedOffset = 163;  // 12 zero bytes
constexpr int inverseP1Offset = 175;

// These checks tie the offsets to the field sizes: 9 + 10 * 2 = 29, 35 + 6 * 4 = 59, 67 + 24 * 4 =
// 163, and 175 + 4 must equal byteSize, so a record takes 179 bytes.
static_assert(shapeOffset + 10 * 2 == reservedOffset, "pulse record layout");
static_assert(timeDomainOffset + 6 * 4 == nn50EpochOffset, "pulse record layout");
static_assert(frequencyDomainOffset + 24 * 4 == trailingReservedOffset, "pulse record layout");
static_assert(inverseP1Offset + 4 == PulseRecord::byteSize, "pulse record layout");

void putFloat(char *out, float value)
{
    // The bits are copied rather than cast, which keeps the exact float pattern and avoids reading
    // a float through an integer pointer.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian<quint32>(bits, out);
}

float getFloat(const char *in)
{
    const std::uint32_t bits = qFromLittleEndian<quint32>(in);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The order here is the order in the bytes, two apart: hr has index 8 and lands at 9 + 16 = 25.
// Swapping entries would misread records already stored.
std::uint16_t PulseRecord::*const shapeFields[10] = {
    &PulseRecord::t1, &PulseRecord::t2, &PulseRecord::t3, &PulseRecord::t4, &PulseRecord::s,
    &PulseRecord::p1, &PulseRecord::v,  &PulseRecord::p2, &PulseRecord::hr, &PulseRecord::hrRaw,
};

} // namespace

void PulseRecord::deriveInverseP1()
{
    // A p1 of 8 gives 2.5. Zero gives 0 instead of a division by zero.
    inverseP1 = p1 != 0 ? static_cast<float>(20.0 / static_cast<double>(p1)) : 0.0f;
}

void PulseRecord::writeTo(char *out) const
{
    // Clears the whole record first, because the reserved bytes 29 to 32 and 163 to 174 are not
    // written below. The caller must provide room for byteSize bytes.
    std::memset(out, 0, byteSize);
    qToLittleEndian<qint32>(time, out + timeOffset);
    qToLittleEndian<qint32>(iterval, out + itervalOffset);
    out[fakeOffset] = static_cast<char>(fake);
    for (int i = 0; i < 10; ++i)
        qToLittleEndian<quint16>(this->*shapeFields[i], out + shapeOffset + 2 * i);
    qToLittleEndian<quint16>(spo2, out + spo2Offset);
    for (int i = 0; i < 6; ++i)
        putFloat(out + timeDomainOffset + 4 * i, stats.*PulseStatistics::timeDomainFields[i]);
    qToLittleEndian<qint32>(stats.nn50Epoch, out + nn50EpochOffset);
    qToLittleEndian<qint32>(stats.nn50Total, out + nn50TotalOffset);
    for (int i = 0; i < 24; ++i)
        putFloat(out + frequencyDomainOffset + 4 * i, stats.*PulseStatistics::frequencyDomainFields[i]);
    putFloat(out + inverseP1Offset, inverseP1);
}

QByteArray PulseRecord::toBytes() const
{
    QByteArray bytes(byteSize, '\0');
    writeTo(bytes.data());
    return bytes;
}

PulseRecord PulseRecord::fromBytes(const char *in)
{
    // Needs byteSize readable bytes at in, as no length is passed to check. The reserved ranges
    // are skipped, so nonzero bytes there are lost when the record is written again.
    PulseRecord record;
    record.time = qFromLittleEndian<qint32>(in + timeOffset);
    record.iterval = qFromLittleEndian<qint32>(in + itervalOffset);
    record.fake = static_cast<std::uint8_t>(in[fakeOffset]);
    for (int i = 0; i < 10; ++i)
        record.*shapeFields[i] = qFromLittleEndian<quint16>(in + shapeOffset + 2 * i);
    record.spo2 = qFromLittleEndian<quint16>(in + spo2Offset);
    for (int i = 0; i < 6; ++i)
        record.stats.*PulseStatistics::timeDomainFields[i] = getFloat(in + timeDomainOffset + 4 * i);
    record.stats.nn50Epoch = qFromLittleEndian<qint32>(in + nn50EpochOffset);
    record.stats.nn50Total = qFromLittleEndian<qint32>(in + nn50TotalOffset);
    for (int i = 0; i < 24; ++i)
        record.stats.*PulseStatistics::frequencyDomainFields[i] = getFloat(in + frequencyDomainOffset + 4 * i);
    record.inverseP1 = getFloat(in + inverseP1Offset);
    return record;
}
