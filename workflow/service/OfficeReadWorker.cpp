#include "workflow/service/OfficeReadWorker.h"

#include "workflow/service/WorkflowService.h"

#include <QMetaObject>
#include <QtGlobal>

#include <atomic>
#include <sqlite3.h>

namespace {

int abandonedOfficeRead(void *flag)
{
    return static_cast<std::atomic<bool> *>(flag)->load() ? 1 : 0;
}

}

struct OfficeReadWorker::Shared
{
    std::mutex lock;
    std::condition_variable wake;
    Read pending;
    quint64 pendingGeneration = 0;
    // The newest generation whose answer is still wanted.
    quint64 wanted = 0;
    quint64 runningGeneration = 0;
    WorkflowService *running = nullptr;
    // From taking a request until its read has returned.
    bool inRead = false;
    // Set when no one waits for the running read any more: the connection's progress handler
    // then ends its statements. A flag, not sqlite3_interrupt, which a read between two
    // statements would miss.
    std::atomic<bool> abandoned{false};
    bool stop = false;
    int readsRun = 0;
    // Answers the asker has done with, to be freed here rather than on its thread.
    std::vector<std::shared_ptr<void>> litter;
};

OfficeReadWorker::OfficeReadWorker(const QString &databasePath)
    : m_path(databasePath), m_receiver(new QObject), m_shared(std::make_shared<Shared>())
{
}

OfficeReadWorker::~OfficeReadWorker()
{
    bool reading = false;
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        m_shared->stop = true;
        m_shared->pending = nullptr;
        m_shared->abandoned = true;
        reading = m_shared->inRead;
    }
    m_shared->wake.notify_all();
    // A read held up outside its statements (opening the database, a busy retry) is not
    // waited for: it ends on its own, touching only what the thread shares.
    if (m_thread.joinable()) {
        if (reading)
            m_thread.detach();
        else
            m_thread.join();
    }
    // The receiver goes with its posted answers still undelivered.
    m_receiver.reset();
}

void OfficeReadWorker::submit(Read read)
{
    const quint64 generation = ++m_generation;
    m_awaited = generation;
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        m_shared->pending = std::move(read);
        m_shared->pendingGeneration = generation;
        m_shared->wanted = generation;
        if (m_shared->running && m_shared->runningGeneration != generation)
            m_shared->abandoned = true;
    }
    if (!m_thread.joinable())
        m_thread = std::thread(&OfficeReadWorker::run, m_path, m_shared, m_receiver.get(), this);
    m_shared->wake.notify_one();
}

void OfficeReadWorker::drop()
{
    const quint64 generation = ++m_generation;
    m_awaited = 0;
    std::lock_guard<std::mutex> held(m_shared->lock);
    m_shared->pending = nullptr;
    m_shared->wanted = generation;
    if (m_shared->running)
        m_shared->abandoned = true;
}

void OfficeReadWorker::dispose(std::shared_ptr<void> done)
{
    if (!done)
        return;
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        if (m_shared->stop)
            return;
        m_shared->litter.push_back(std::move(done));
    }
    if (!m_thread.joinable())
        m_thread = std::thread(&OfficeReadWorker::run, m_path, m_shared, m_receiver.get(), this);
    m_shared->wake.notify_one();
}

int OfficeReadWorker::readsRun() const
{
    std::lock_guard<std::mutex> held(m_shared->lock);
    return m_shared->readsRun;
}

// Everything the thread uses is its own or shared: a detached thread outlives the worker, whose
// members (`self`, `receiver`) are used only under the lock while `stop` is unset.
void OfficeReadWorker::run(QString path, std::shared_ptr<Shared> shared, QObject *receiver,
                           OfficeReadWorker *self)
{
    // Made on this thread and used by it alone: connections are not shared across threads.
    std::unique_ptr<WorkflowService> service;
    for (;;) {
        Read read;
        quint64 generation = 0;
        std::vector<std::shared_ptr<void>> litter;
        {
            std::unique_lock<std::mutex> held(shared->lock);
            shared->wake.wait(held, [&shared] {
                return shared->stop || shared->pending || !shared->litter.empty();
            });
            litter.swap(shared->litter);
            if (shared->stop)
                break;
            read = std::move(shared->pending);
            shared->pending = nullptr;
            generation = shared->pendingGeneration;
            shared->inRead = bool(read);
        }
        litter.clear();
        if (!read)
            continue;
        std::function<void()> answer;
        // Nothing thrown leaves the thread: such a read gives no answer, and the asker keeps
        // waiting for a newer one.
        try {
            if (!service) {
                service.reset(new WorkflowService(path));
                if (service->connectionHandle())
                    sqlite3_progress_handler(service->connectionHandle(), 1000, abandonedOfficeRead, &shared->abandoned);
            }
            {
                std::lock_guard<std::mutex> held(shared->lock);
                if (shared->stop)
                    break;
                shared->running = service.get();
                shared->runningGeneration = generation;
                shared->abandoned = shared->wanted != generation;
            }
            answer = read(*service);
        } catch (...) {
            answer = nullptr;
        }
        std::lock_guard<std::mutex> held(shared->lock);
        shared->running = nullptr;
        shared->inRead = false;
        shared->abandoned = shared->stop;
        ++shared->readsRun;
        // Posted under the lock: the destructor takes it before the receiver goes.
        if (!shared->stop && shared->wanted == generation)
            QMetaObject::invokeMethod(
                receiver,
                [self, generation, answer] {
                    if (generation != self->m_generation)
                        return;
                    self->m_awaited = 0;
                    // Nothing thrown by the asker leaves the event loop's call; the answer may
                    // end the asker and this worker with it, so nothing of it is touched after.
                    try {
                        if (answer)
                            answer();
                    } catch (...) {
                        qWarning("An office read's answer failed.");
                    }
                },
                Qt::QueuedConnection);
    }
    service.reset();
}
