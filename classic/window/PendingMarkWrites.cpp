#include "classic/window/PendingMarkWrites.h"

bool PendingMarkWrites::submit(Write write)
{
    enqueue(std::move(write));
    return retry();
}

void PendingMarkWrites::enqueue(Write write)
{
    m_waiting.push_back(Waiting{std::move(write), false, -1, false});
}

bool PendingMarkWrites::retry()
{
    // A handler called from within an attempt cannot start a second pass over the same queue.
    if (m_running)
        return m_waiting.empty();
    m_running = true;
    while (!m_waiting.empty()) {
        Waiting& head = m_waiting.front();
        // Counted only at the head: every write before it is stored, so a row it finds more
        // than before can only be its own.
        if (!head.tried && head.write.storedBefore) {
            head.before = head.write.storedBefore();
            head.checkNow = true;
        }
        if (!head.tried && !head.checkNow) {
            head.tried = true;
            head.before = head.write.storedCount ? head.write.storedCount() : -1;
        } else if (head.write.storedCount && (head.before >= 0 || head.checkNow)) {
            head.tried = true;
            const int stored = head.write.storedCount();
            // Without a count a write that may be stored already is not made again blindly.
            if (head.checkNow && (stored < 0 || head.before < 0))
                break;
            if (stored > head.before) {
                Write done = std::move(head.write);
                m_waiting.pop_front();
                if (done.done)
                    done.done(Outcome::Stored);
                continue;
            }
        }
        QString message;
        const Outcome outcome = head.write.attempt ? head.write.attempt(message) : Outcome::Stored;
        if (outcome == Outcome::Failed)
            break;
        Write done = std::move(head.write);
        m_waiting.pop_front();
        if (done.done)
            done.done(outcome);
        if (outcome == Outcome::Refused && m_refused)
            m_refused(message);
    }
    m_running = false;
    return m_waiting.empty();
}
