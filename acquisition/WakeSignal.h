#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Wakes a thread that sleeps until a condition of its own holds. The waker makes the condition
// true, then calls notify(); the sleeper calls waitFor() with that condition. No mutex is
// involved: a condition variable's sleeper takes its mutex again on waking and releases it with
// one more system call, once per device packet for each consumer, and a notify() while nobody
// sleeps costs no system call at all. A notify() between the sleeper's test of its condition
// and its sleep is not lost: the sleep only begins while no notify() has happened since the test.
class WakeSignal {
public:
    void notify();

    // True as soon as 'condition' holds (tested first, then after every wake-up); false when it
    // still does not hold once 'timeout' has passed.
    template <typename Condition>
    bool waitFor(std::chrono::milliseconds timeout, Condition condition)
    {
        if (condition())
            return true;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::uint32_t seen = m_sequence.load();
            if (condition())
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            sleep(seen, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now));
        }
    }

private:
    // Sleeps while the sequence still equals 'seen', at most 'limit'.
    void sleep(std::uint32_t seen, std::chrono::nanoseconds limit);

    std::atomic<std::uint32_t> m_sequence{0};
    std::atomic<std::uint32_t> m_sleepers{0};
};
