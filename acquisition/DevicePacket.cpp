/*
 * Describes the two payload layouts as field tables and derives the rest from them: channelValue()
 * looks up a channel by name, and the interpolation functions blend two packets field by field. A
 * byte outside the table of its kind is never blended, which is how the packet counter stays
 * intact. The header's kind number selects the table, the type code and the display name.
 */
#include "acquisition/DevicePacket.h"

#include <cstring>

namespace DeviceFrame {
namespace {

constexpr std::array<PacketField, 12> kKind4Channels{{
    {"BVP", 0, 2},        {"GSR", 2, 2},        {"TEMP", 4, 2},       {"RESP1", 6, 2},
    {"RESP2", 8, 2},      {"BPHEG", 10, 2},     {"PRESSURE1", 12, 2}, {"PRESSURE2", 14, 2},
    {"PRESSURE3", 16, 2}, {"RESERVED1", 18, 2}, {"RESERVED2", 20, 2}, {"CO2", 22, 2},
}};

// Two channels sit at odd offsets, with auxiliary single bytes between the channels.
constexpr std::array<PacketField, 22> kKind5Fields{{
    {"BVP", 0, 2},       {nullptr, 2, 1},     {nullptr, 3, 1},     {"GSR", 4, 2},
    {nullptr, 6, 1},     {nullptr, 7, 1},     {"TEMP", 8, 2},      {nullptr, 10, 1},
    {nullptr, 11, 1},    {"RESP1", 12, 2},    {nullptr, 14, 1},    {nullptr, 15, 1},
    {nullptr, 16, 1},    {"RESP2", 17, 2},    {nullptr, 19, 1},    {nullptr, 20, 1},
    {nullptr, 21, 1},    {"BPHEG", 22, 2},    {"PRESSURE1", 24, 2}, {"PRESSURE2", 26, 2},
    {"SPO2", 28, 1},     {"CO2", 29, 2},
}};

// Weighted mean in whole numbers, rounded down: from 100 to 200 at index 1 of gap 4 it gives (100
// * 3 + 200 * 1) / 4 = 125. The gap must not be 0, and an index above it would wrap the unsigned
// weight.
std::uint32_t blend(std::uint32_t previous, std::uint32_t current, int index, int gap)
{
    const auto i = static_cast<std::uint32_t>(index);
    const auto n = static_cast<std::uint32_t>(gap);
    return (previous * (n - i) + current * i) / n;
}

// Works for both table sizes. A blended value never exceeds the larger input, so narrowing it back
// to the field's width loses nothing.
template <std::size_t N>
void blendFields(const std::array<PacketField, N>& fields, const DevicePacket& previous,
                 const DevicePacket& current, int index, int gap, DevicePacket& out)
{
    for (const PacketField& f : fields) {
        if (f.width == 2)
            out.setU16At(f.offset, static_cast<std::uint16_t>(
                                       blend(previous.u16At(f.offset), current.u16At(f.offset), index, gap)));
        else if (f.width == 1)
            out.setU8At(f.offset, static_cast<std::uint8_t>(
                                      blend(previous.u8At(f.offset), current.u8At(f.offset), index, gap)));
    }
}

}

bool isSyncMarker(const std::uint8_t* three)
{
    return three[0] == 'Q' && three[1] == 'X' && (three[2] == 'M' || three[2] == 'R');
}

const std::array<PacketField, 12>& kind4Channels()
{
    return kKind4Channels;
}

// The fields cover bytes 0 to 30 without a hole, auxiliary bytes included.
const std::array<PacketField, 22>& kind5Fields()
{
    return kKind5Fields;
}

// Names must match exactly, case included. Values run from 0 to 65535, so -1 cannot be mistaken
// for a reading: "SPO2" is byte 28 of kind 5 but gives -1 for kind 4.
int channelValue(const DevicePacket& payload, int kind, const char* channel)
{
    auto find = [&](const auto& fields) -> int {
        for (const PacketField& f : fields) {
            if (f.name && std::strcmp(f.name, channel) == 0)
                return f.width == 2 ? payload.u16At(f.offset) : payload.u8At(f.offset);
        }
        return -1;
    };
    if (kind == kind4)
        return find(kKind4Channels);
    if (kind == kind5)
        return find(kKind5Fields);
    return -1;
}

// Code 0 stands for kind 0 and for unknown kinds alike; kindName() tells them apart.
int typeCodeForKind(int kind)
{
    switch (kind) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    case 5: return 1;
    default: return 0;
    }
}

QString kindName(int kind)
{
    switch (kind) {
    case 0: return QStringLiteral("Tarnovelle Base");
    case 1: return QStringLiteral("Tarnovelle Lite");
    case 2: return QStringLiteral("Tarnovelle Pro");
    case 3: return QStringLiteral("Tarnovelle Classic");
    case 4: return QStringLiteral("Tarnovelle Classic II");
    case 5: return QStringLiteral("Tarnovelle Examiner");
    default: return QStringLiteral("Unknown");
    }
}

DevicePacket interpolateKind4Packet(const DevicePacket& previous, const DevicePacket& current, int index, int gap)
{
    DevicePacket out = previous; // bytes 24..31 (auxiliary bytes and counter) stay those of the previous packet
    blendFields(kKind4Channels, previous, current, index, gap, out);
    return out;
}

// Unlike kind 4, the auxiliary bytes are in the table and so are blended too.
DevicePacket interpolateKind5Packet(const DevicePacket& previous, const DevicePacket& current, int index, int gap)
{
    DevicePacket out = previous; // the counter stays that of the previous packet
    blendFields(kKind5Fields, previous, current, index, gap, out);
    return out;
}

}
