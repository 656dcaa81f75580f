#pragma once

#include <cstdint>

// Provenance of one delivered device packet: host clock at delivery, acquisition run and counter history.
struct HostReceipt {
    enum Origin : std::uint8_t { Decoded = 1, Interpolated = 2 };

    std::uint64_t hostTicks = 0;     // monotonic clock when the packet left the link; 0 when unavailable
    std::uint64_t runGeneration = 0; // never 0 for a delivered packet
    std::uint8_t origin = 0;
    std::uint8_t kind4 = 0;
    std::uint8_t counter = 0;
    std::uint8_t counterDelta = 0;
    std::uint8_t interpolationIndex = 0;
    std::uint8_t interpolationGap = 0;
    std::uint8_t counterAvailable = 0;
    std::uint8_t deltaAvailable = 0;
    std::uint8_t continuitySeen = 0;
    std::uint8_t simulated = 0;
};
