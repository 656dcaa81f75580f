#pragma once

#include <functional>
#include <thread>

// The one joinable worker of an evidence job (a close, a review, an export). Its owner joins it
// before starting the next and when it goes, so a worker never outlives the job. Tests replace
// the thread start to hold a worker back or to make the start fail.
class EvidenceWorkerThread
{
public:
    using ThreadStart = std::function<bool(std::thread &thread, std::function<void()> body)>;

    EvidenceWorkerThread() = default;
    ~EvidenceWorkerThread() { join(); }
    EvidenceWorkerThread(const EvidenceWorkerThread &) = delete;
    EvidenceWorkerThread &operator=(const EvidenceWorkerThread &) = delete;

    void setThreadStartForTesting(ThreadStart start) { m_threadStart = std::move(start); }

    // False when no thread could be started (the body then never runs); never throws.
    bool start(std::function<void()> body);
    void join();

private:
    std::thread m_thread;
    ThreadStart m_threadStart;
};
