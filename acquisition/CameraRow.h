#pragma once

#include <array>
#include <cstdint>

// The 80-byte row of current camera measures that may travel with a device packet.
struct CameraRow {
    static constexpr int size = 80;
    std::array<std::uint8_t, size> bytes{};
};
