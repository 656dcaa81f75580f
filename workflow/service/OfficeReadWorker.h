#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkflowService;
struct sqlite3;

// Office-wide reads (searches, analytics) on a thread of their own with a service and database
// connection of that thread, so that their cost, which grows with the office, never blocks the
// thread that asks. The newest request wins: a request not yet started is replaced by a newer one,
// and the answer of any request older than the newest is dropped, never delivered. Used from the
// thread that made it.
class OfficeReadWorker
{
public:
    // Runs on the worker with its service; returns what to do with the answer on the asking
    // thread.
    using Read = std::function<std::function<void()>(WorkflowService &)>;

    explicit OfficeReadWorker(const QString &databasePath);
    // Interrupts a running read without waiting for it (it ends on its own thread, which then
    // ends); no answer is delivered after. A read must therefore not touch its asker.
    ~OfficeReadWorker();
    OfficeReadWorker(const OfficeReadWorker &) = delete;
    OfficeReadWorker &operator=(const OfficeReadWorker &) = delete;

    // Queues `read`, replacing one that has not started and making every earlier answer stale.
    // Its answer is run from this thread's event loop, unless a newer request or drop() came
    // first.
    void submit(Read read);
    // Makes every answer still to come stale (the caller has shown something newer itself); a
    // running read is interrupted.
    void drop();
    // Frees `done` on the worker's thread (between reads), so that freeing a large answer the
    // asker no longer shows costs its thread nothing.
    void dispose(std::shared_ptr<void> done);
    // True from a submit() until its answer is delivered or made stale.
    bool isBusy() const { return m_awaited != 0; }
    // How many reads the worker has run to their end (stale ones included).
    int readsRun() const;

private:
    struct Shared;
    static void run(QString path, std::shared_ptr<Shared> shared, QObject *receiver, OfficeReadWorker *self);

    const QString m_path;
    quint64 m_generation = 0;
    quint64 m_awaited = 0;
    std::unique_ptr<QObject> m_receiver;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
