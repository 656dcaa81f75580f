#pragma once
// A password hash held on the thread that runs it until the test lets it go: meanwhile the test
// sees the window busy, and it learns which thread hashes. Every wait is bounded, so that a hash
// on the window's thread fails a test rather than hangs it.
#include "workflow/service/WorkflowPasswordHash.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

class HeldPasswordHash
{
public:
    // Holds the first hash begun from now on, and every later one until open().
    HeldPasswordHash()
    {
        auto entered = m_entered;
        auto enteredOnce = std::make_shared<std::atomic<bool>>(false);
        std::shared_future<void> opened = m_gate.get_future().share();
        WorkflowPasswordHash::setHashObserverForTesting([entered, enteredOnce, opened] {
            if (!enteredOnce->exchange(true))
                entered->set_value(std::this_thread::get_id());
            opened.wait_for(std::chrono::minutes(2));
        });
    }
    HeldPasswordHash(const HeldPasswordHash &) = delete;
    HeldPasswordHash &operator=(const HeldPasswordHash &) = delete;

    // The thread of the first hash once it has begun; the empty id when none began within two
    // minutes. Asked once.
    std::thread::id waitForHashing()
    {
        auto where = m_entered->get_future();
        if (where.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
            return std::thread::id();
        return where.get();
    }

    void open() { m_gate.set_value(); }

private:
    std::shared_ptr<std::promise<std::thread::id>> m_entered = std::make_shared<std::promise<std::thread::id>>();
    std::promise<void> m_gate;
};
