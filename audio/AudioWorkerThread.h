#pragma once

#include <functional>
#include <thread>

// The one joinable worker of a room-audio job (close, review or export). Its owner joins it
// before starting the next and when it goes, so a worker never outlives the job. Tests replace
// the thread start to hold a worker back or to make the start fail.
class AudioWorkerThread
{
public:
    using ThreadStart = std::function<bool(std::thread &thread, std::function<void()> body)>;

    AudioWorkerThread() = default;
    ~AudioWorkerThread() { join(); }
    AudioWorkerThread(const AudioWorkerThread &) = delete;
    AudioWorkerThread &operator=(const AudioWorkerThread &) = delete;

    void setThreadStartForTesting(ThreadStart start) { m_threadStart = std::move(start); }

    // False when no thread could be started (the body then never runs); never throws.
    bool start(std::function<void()> body);
    void join();

private:
    std::thread m_thread;
    ThreadStart m_threadStart;
};
