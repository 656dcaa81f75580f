#include "acquisition/WakeSignal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

void WakeSignal::notify()
{
    m_sequence.fetch_add(1);
    if (m_sleepers.load() > 0)
        syscall(SYS_futex, &m_sequence, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void WakeSignal::sleep(std::uint32_t seen, std::chrono::nanoseconds limit)
{
    timespec relative{};
    relative.tv_sec = time_t(limit.count() / 1000000000);
    relative.tv_nsec = long(limit.count() % 1000000000);
    // Counted before the kernel compares the sequence: a notify() that the comparison misses
    // sees the sleeper and wakes it.
    m_sleepers.fetch_add(1);
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "futex word");
    syscall(SYS_futex, &m_sequence, FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
    m_sleepers.fetch_sub(1);
}
