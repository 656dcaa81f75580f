#include "classic/window/PendingMarkWrites.h"

bool PendingMarkWrites::submit(Write write)
{
    m_waiting.push_back(Waiting{std::move(write), false, -1});
    return retry();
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
        if (!head.tried) {
            head.tried = true;
            head.before = head.write.storedCount ? head.write.storedCount() : -1;
        } else if (head.before >= 0 && head.write.storedCount && head.write.storedCount() > head.before) {
            m_waiting.pop_front();
            continue;
        }
        QString message;
        const Outcome outcome = head.write.attempt ? head.write.attempt(message) : Outcome::Stored;
        if (outcome == Outcome::Failed)
            break;
        m_waiting.pop_front();
        if (outcome == Outcome::Refused && m_refused)
            m_refused(message);
    }
    m_running = false;
    return m_waiting.empty();
}
