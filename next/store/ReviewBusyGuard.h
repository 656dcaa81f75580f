#pragma once

#include <atomic>
#include <memory>

namespace KestrilonNext {

// Holds a Store's review-busy flag, taken by atomic exchange; gives it back when released.
class ReviewBusyGuard
{
public:
    explicit ReviewBusyGuard(std::shared_ptr<std::atomic<bool>> flag) : m_flag(std::move(flag)) {}
    ~ReviewBusyGuard()
    {
        if (m_flag)
            m_flag->store(false, std::memory_order_release);
    }
    ReviewBusyGuard(const ReviewBusyGuard &) = delete;
    ReviewBusyGuard &operator=(const ReviewBusyGuard &) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

}
