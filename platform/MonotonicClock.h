#pragma once

#include <cstdint>

// Stands in for the Windows performance counter: monotonic ticks and their frequency.
namespace MonotonicClock {

// Ticks per second of ticks(); fixed at 1,000,000,000 (nanoseconds).
constexpr std::uint64_t frequency = 1000000000ULL;

// Current monotonic time in ticks; 0 only if the clock cannot be read.
std::uint64_t ticks();

// Tests replace the clock to make it jump or stall; nullptr restores the real one.
using Source = std::uint64_t (*)();
void setSourceForTesting(Source source);

}
