/*
 * Answers ticks() from a replaceable source function, or from CLOCK_MONOTONIC in nanoseconds while
 * none is set.
 */
#include "platform/MonotonicClock.h"

#include <atomic>
#include <ctime>

namespace MonotonicClock {
namespace {

std::uint64_t realTicks()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    // A reading of 2 s and 5 ns becomes 2,000,000,005 ticks.
    return static_cast<std::uint64_t>(ts.tv_sec) * frequency + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::atomic<Source> g_source{nullptr};

}

std::uint64_t ticks()
{
    const Source source = g_source.load(std::memory_order_acquire);
    return source ? source() : realTicks();
}

void setSourceForTesting(Source source)
{
    g_source.store(source, std::memory_order_release);
}

}
