#pragma once

#include <QString>

#include <array>
#include <cstdint>

// The 32-byte payload of one 40-byte device frame. Multi-byte values are little-endian;
// the layout depends on the device kind (4 or 5) named in the frame header.
struct DevicePacket {
    static constexpr int size = 32;
    static constexpr int counterOffset = 31;

    std::array<std::uint8_t, size> bytes{};

    std::uint8_t u8At(int offset) const { return bytes[static_cast<std::size_t>(offset)]; }
    std::uint16_t u16At(int offset) const
    {
        return static_cast<std::uint16_t>(bytes[static_cast<std::size_t>(offset)]
                                          | (bytes[static_cast<std::size_t>(offset) + 1] << 8));
    }
    void setU8At(int offset, std::uint8_t value) { bytes[static_cast<std::size_t>(offset)] = value; }
    void setU16At(int offset, std::uint16_t value)
    {
        bytes[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[static_cast<std::size_t>(offset) + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    std::uint8_t counter() const { return bytes[counterOffset]; }

    bool operator==(const DevicePacket& other) const { return bytes == other.bytes; }
    bool operator!=(const DevicePacket& other) const { return bytes != other.bytes; }
};

// One field of a payload layout: a named channel or an auxiliary byte.
struct PacketField {
    const char* name; // channel name, or nullptr for an auxiliary byte
    int offset;
    int width; // 1 or 2 bytes
};

namespace DeviceFrame {

constexpr int frameSize = 40;
constexpr int headerSize = 5;   // serial high, serial low, length, unexamined, kind
constexpr int syncSize = 3;
constexpr int lengthIndex = 2;  // inside the header
constexpr int kindIndex = 4;
constexpr std::uint8_t kind4 = 4;
constexpr std::uint8_t kind5 = 5;

// "QXM" or "QXR".
bool isSyncMarker(const std::uint8_t* three);

// Fields of each layout in offset order; the packet counter (byte 31) is not among them.
const std::array<PacketField, 12>& kind4Channels();
const std::array<PacketField, 22>& kind5Fields();

// Value of a named channel ("BVP", "GSR", ...) of a payload of the given kind; -1 when the kind has no such channel.
int channelValue(const DevicePacket& payload, int kind, const char* channel);

// Device kind from the header to the type code the engine and the discovery use (kind 4 -> 5, kind 5 -> 1).
int typeCodeForKind(int kind);
QString kindName(int kind);

// Packets synthesised between two real ones for index i of gap n (1 <= i < n).
DevicePacket interpolateKind4Packet(const DevicePacket& previous, const DevicePacket& current, int index, int gap);
DevicePacket interpolateKind5Packet(const DevicePacket& previous, const DevicePacket& current, int index, int gap);

}
