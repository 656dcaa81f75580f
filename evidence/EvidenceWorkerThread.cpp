/*
 * Gives one thread a body to run and waits for it.
 */
#include "evidence/EvidenceWorkerThread.h"

bool EvidenceWorkerThread::start(std::function<void()> body)
{
    // Assigning to a std::thread that is still joinable would terminate the process.
    join();
    try {
        if (m_threadStart)
            return m_threadStart(m_thread, std::move(body));
        m_thread = std::thread(std::move(body));
        return true;
    } catch (...) {
        return false;
    }
}

void EvidenceWorkerThread::join()
{
    if (m_thread.joinable())
        m_thread.join();
}
