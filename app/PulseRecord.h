#pragma once

#include "app/PulseStatistics.h"

#include <QByteArray>

#include <cstdint>

// One pulse row as read back from the classic database. Its byte form (179 bytes, packed,
// little-endian) is a file format: session export files and the edition's decoded input
// carry it, so it is written and read field by field, never as a memory image.
struct PulseRecord
{
    static constexpr int byteSize = 179;

    std::int32_t time = 0;
    std::int32_t iterval = 0;
    std::uint8_t fake = 0;      // 1 when the stored value is non-zero
    std::uint16_t t1 = 0;
    std::uint16_t t2 = 0;
    std::uint16_t t3 = 0;
    std::uint16_t t4 = 0;
    std::uint16_t s = 0;
    std::uint16_t p1 = 0;
    std::uint16_t v = 0;        // v comes before p2 in the byte form
    std::uint16_t p2 = 0;
    std::uint16_t hr = 0;
    std::uint16_t hrRaw = 0;
    std::uint16_t spo2 = 0;
    PulseStatistics stats;
    float inverseP1 = 0;        // 20 / p1, or 0 when p1 is 0

    // Sets inverseP1 from p1.
    void deriveInverseP1();

    // Writes exactly byteSize bytes to out.
    void writeTo(char *out) const;
    QByteArray toBytes() const;

    // Reads byteSize bytes; the two reserved blocks are ignored.
    static PulseRecord fromBytes(const char *in);
};
