#pragma once

#include "app/PulseStatistics.h"

#include <cstdint>

// One heart beat's pulse shape, heart rate and HRV statistics as the HRV engine computes it.
// Fields follow the pulse table's columns; note v before p2 here, while the table lists p2
// first. The pulse table's hr_raw and iterval travel beside the record, not in it.
struct HrvRecord
{
    std::int32_t time = 0;   // sample index of the beat
    std::uint16_t t1 = 0;
    std::uint16_t t2 = 0;
    std::uint16_t t3 = 0;
    std::uint16_t t4 = 0;
    std::uint16_t s = 0;
    std::uint16_t p1 = 0;
    std::uint16_t v = 0;
    std::uint16_t p2 = 0;
    std::uint16_t hr = 0;
    std::uint16_t p1_d = 0;
    std::uint16_t p1_p = 0;
    std::uint16_t spo2 = 0;
    PulseStatistics stats;
    std::uint16_t epochTime = 0;
    std::uint16_t fake = 0;
};
