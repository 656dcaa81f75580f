#pragma once

#include <QString>

#include <deque>
#include <functional>

// The question cycle's database writes (classic marks, the workflow exam's question events)
// that the database did not take: kept in the order they were made and tried again, oldest
// first, until each is stored. A later write waits behind an earlier one, so nothing is
// reordered; a write whose failed attempt was stored after all is not made twice.
class PendingMarkWrites {
public:
    enum class Outcome {
        Stored,
        Failed,  // the database did not take it now; tried again later
        Refused, // no retry can store it (the reason in the message); reported and let go
    };
    struct Write {
        std::function<Outcome(QString& message)> attempt;
        // How many stored rows are identical to this write, -1 when that cannot be read; may be
        // empty. Read before the first attempt and again before each retry: a count that grew
        // means an attempt that reported a failure was stored after all (a commit whose
        // confirmation was lost), and the write is not made twice.
        std::function<int()> storedCount;
        // How many stored rows identical to this write the writes made before it stored (a write
        // made again after the program ended, whose first attempt may have been stored already).
        // When given it stands in for the count read before the first attempt, which is then
        // compared at once; a count that cannot be read holds the write back.
        std::function<int()> storedBefore;
        // Told how the write ended (Stored also when it was found stored already).
        std::function<void(Outcome)> done;
    };

    // Makes the write now when nothing waits before it, else queues it behind the others
    // (which are tried first). Answers whether every write is stored.
    bool submit(Write write);
    // Queues the write behind the others without trying any.
    void enqueue(Write write);
    // Tries the waiting writes in order and stops at the first that fails again. True when
    // none waits any more.
    bool retry();
    int count() const { return int(m_waiting.size()); }

    // Told each write given up as refused, with its reason.
    void setRefusalHandler(std::function<void(const QString&)> handler) { m_refused = std::move(handler); }

private:
    struct Waiting {
        Write write;
        bool tried = false;
        int before = -1; // identical rows stored before the first attempt
        bool checkNow = false; // the baseline came from storedBefore: compare before attempting
    };
    std::deque<Waiting> m_waiting;
    std::function<void(const QString&)> m_refused;
    bool m_running = false;
};
