/*
 * Holds one thread at a time: start joins the previous one first and turns an exception during
 * launch into false.
 */
#include "audio/AudioWorkerThread.h"

bool AudioWorkerThread::start(std::function<void()> body)
{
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

void AudioWorkerThread::join()
{
    if (m_thread.joinable())
        m_thread.join();
}
