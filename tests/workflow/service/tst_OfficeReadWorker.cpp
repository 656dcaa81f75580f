#include "WorkflowTestDatabase.h"

#include "workflow/service/OfficeReadWorker.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <memory>
#include <sqlite3.h>
#include <thread>

namespace {

// Waits, serving the event loop, until the worker has no answer to give.
void settleOfficeReadWorker(OfficeReadWorker &worker)
{
    while (worker.isBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Counts rows until interrupted: a read that never ends by itself.
int endlessOfficeRead(sqlite3 *db)
{
    return sqlite3_exec(db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c;",
                        nullptr, nullptr, nullptr);
}

}

class tst_OfficeReadWorker : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;

private slots:
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void cleanup() { m_db.reset(); }

    // A read runs on the worker's thread with a service and connection of its own, and its answer
    // runs on the asking thread's event loop, never within submit().
    void readsOnItsOwnThreadAndAnswersHere()
    {
        WorkflowService mine(m_db->path());
        OfficeReadWorker worker(m_db->path());
        std::thread::id readThread;
        WorkflowService *readService = nullptr;
        QVector<IncidentRecord> incidents;
        bool answered = false;
        std::thread::id answerThread;
        worker.submit([&](WorkflowService &service) -> std::function<void()> {
            readThread = std::this_thread::get_id();
            readService = &service;
            auto read = std::make_shared<QVector<IncidentRecord>>();
            const bool ok = service.listEveryIncident(*read).ok;
            return [&, read, ok] {
                QVERIFY(ok);
                incidents = *read;
                answered = true;
                answerThread = std::this_thread::get_id();
            };
        });
        QVERIFY(worker.isBusy());
        QVERIFY(!answered);
        settleOfficeReadWorker(worker);
        QVERIFY(answered);
        QVERIFY(readThread != std::this_thread::get_id());
        QCOMPARE(answerThread, std::this_thread::get_id());
        QVERIFY(readService && readService != &mine);
        QVERIFY(readService->connectionHandle() != mine.connectionHandle());
        QCOMPARE(worker.readsRun(), 1);
    }

    // The newest request wins: a read that runs while newer ones are asked for ends, but its
    // answer is dropped; a request replaced before it started never runs; only the newest
    // answer is given.
    void onlyTheNewestAnswerIsGiven()
    {
        OfficeReadWorker worker(m_db->path());
        std::promise<void> started;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        QStringList answers;
        QStringList reads;
        std::mutex readsLock;
        const auto request = [&](const QString &name, bool hold) {
            worker.submit([&, name, hold](WorkflowService &) -> std::function<void()> {
                {
                    std::lock_guard<std::mutex> held(readsLock);
                    reads << name;
                }
                if (hold) {
                    started.set_value();
                    released.wait();
                }
                return [&answers, name] { answers << name; };
            });
        };
        request(QStringLiteral("first"), true);
        started.get_future().wait();
        request(QStringLiteral("second"), false);
        request(QStringLiteral("third"), false);
        release.set_value();
        settleOfficeReadWorker(worker);
        QCOMPARE(answers, QStringList{QStringLiteral("third")});
        std::lock_guard<std::mutex> held(readsLock);
        QCOMPARE(reads, QStringList({QStringLiteral("first"), QStringLiteral("third")}));
        QCOMPARE(worker.readsRun(), 2);
    }

    // drop(): the caller has shown something newer itself; no answer comes.
    void droppedAnswerNeverComes()
    {
        OfficeReadWorker worker(m_db->path());
        bool answered = false;
        worker.submit([&answered](WorkflowService &) -> std::function<void()> {
            return [&answered] { answered = true; };
        });
        worker.drop();
        QVERIFY(!worker.isBusy());
        // A later request, answered, shows the dropped one has ended without its answer.
        bool later = false;
        worker.submit([&later](WorkflowService &) -> std::function<void()> { return [&later] { later = true; }; });
        settleOfficeReadWorker(worker);
        QVERIFY(later);
        QVERIFY(!answered);
    }

    // A careless caller destroys the worker while its read runs: the read is interrupted, the
    // thread ends, and no answer is delivered after.
    void destroyedWhileReading()
    {
        auto worker = std::make_unique<OfficeReadWorker>(m_db->path());
        std::promise<void> started;
        auto code = std::make_shared<std::atomic<int>>(-1);
        bool answered = false;
        worker->submit([&answered, code, &started](WorkflowService &service) -> std::function<void()> {
            started.set_value();
            *code = endlessOfficeRead(service.connectionHandle());
            return [&answered] { answered = true; };
        });
        started.get_future().wait();
        worker.reset();
        QTRY_COMPARE_WITH_TIMEOUT(code->load(), SQLITE_INTERRUPT, 120000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!answered);
    }

    // A read held up outside the database (here on a gate the test holds) is not waited for: the
    // worker goes at once, the read ends on its own thread when let go, and its answer never comes.
    void destroyedWhileAReadIsHeld()
    {
        auto worker = std::make_unique<OfficeReadWorker>(m_db->path());
        auto entered = std::make_shared<std::promise<void>>();
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> opened = gate->get_future().share();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        worker->submit([entered, opened, ended, answered](WorkflowService &service) -> std::function<void()> {
            entered->set_value();
            // Bounded, so that a worker that waits for its read fails this test rather than hangs it.
            opened.wait_for(std::chrono::minutes(2));
            QVector<IncidentRecord> read;
            // Only the read's hold on the connection matters here, not what it finds.
            (void)service.listEveryIncident(read);
            *ended = true;
            return [answered] { *answered = true; };
        });
        entered->get_future().wait();
        worker.reset();
        QVERIFY2(!ended->load(), "the worker waited for its held read");
        gate->set_value();
        QTRY_VERIFY_WITH_TIMEOUT(ended->load(), 120000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!answered->load());
    }

    // A newer request interrupts a running read that no one waits for any more.
    void newerRequestInterruptsTheRunningRead()
    {
        OfficeReadWorker worker(m_db->path());
        std::promise<void> started;
        std::atomic<int> code{-1};
        worker.submit([&](WorkflowService &service) -> std::function<void()> {
            started.set_value();
            code = endlessOfficeRead(service.connectionHandle());
            return nullptr;
        });
        started.get_future().wait();
        int incidents = -1;
        worker.submit([](WorkflowService &service) -> std::function<void()> {
            QVector<IncidentRecord> read;
            const int count = service.listEveryIncident(read).ok ? read.size() : -2;
            return [count] { Q_UNUSED(count) };
        });
        worker.submit([&incidents](WorkflowService &service) -> std::function<void()> {
            QVector<IncidentRecord> read;
            const int count = service.listEveryIncident(read).ok ? read.size() : -2;
            return [&incidents, count] { incidents = count; };
        });
        settleOfficeReadWorker(worker);
        QCOMPARE(code.load(), SQLITE_INTERRUPT);
        // The interruption ended the stale read only: the newest read on the same connection ran.
        QCOMPARE(incidents, 0);
    }

    // A read that throws gives no answer, but the asker is not left waiting and the worker runs
    // the next request.
    void throwingReadLeavesTheWorkerUsable()
    {
        OfficeReadWorker worker(m_db->path());
        worker.submit([](WorkflowService &) -> std::function<void()> { throw std::runtime_error("read failed"); });
        settleOfficeReadWorker(worker);
        bool answered = false;
        worker.submit([&answered](WorkflowService &) -> std::function<void()> {
            return [&answered] { answered = true; };
        });
        settleOfficeReadWorker(worker);
        QVERIFY(answered);
        QCOMPARE(worker.readsRun(), 2);
    }

    // What the asker disposes of is freed on the worker's thread, between reads: an answer
    // still to come is neither lost nor made stale, and no read is counted for it.
    void disposedIsFreedOnTheWorker()
    {
        struct Freed
        {
            explicit Freed(std::promise<std::thread::id> *promise) : where(promise) {}
            Freed(const Freed &) = delete;
            ~Freed() { where->set_value(std::this_thread::get_id()); }
            std::promise<std::thread::id> *where;
        };
        OfficeReadWorker worker(m_db->path());
        std::thread::id readThread;
        bool answered = false;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        worker.submit([&](WorkflowService &) -> std::function<void()> {
            readThread = std::this_thread::get_id();
            released.wait();
            return [&answered] { answered = true; };
        });
        std::promise<std::thread::id> where;
        std::future<std::thread::id> freedOn = where.get_future();
        auto done = std::make_shared<Freed>(&where);
        worker.dispose(std::move(done));
        worker.dispose(nullptr);
        QVERIFY(!done);
        // The running read holds the worker: nothing is freed until it ends.
        QCOMPARE(freedOn.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        release.set_value();
        const std::thread::id freedThread = freedOn.get();
        settleOfficeReadWorker(worker);
        QVERIFY(answered);
        QCOMPARE(freedThread, readThread);
        QVERIFY(freedThread != std::this_thread::get_id());
        QCOMPARE(worker.readsRun(), 1);
    }

    // Disposed of before any read or just before the worker goes, an object is still freed.
    void disposedIsFreedWithoutAnyRead()
    {
        std::atomic<int> freed{0};
        struct Counted
        {
            explicit Counted(std::atomic<int> *count) : freed(count) {}
            Counted(const Counted &) = delete;
            ~Counted() { ++*freed; }
            std::atomic<int> *freed;
        };
        {
            OfficeReadWorker worker(m_db->path());
            worker.dispose(std::make_shared<Counted>(&freed));
            worker.dispose(std::make_shared<Counted>(&freed));
            QCOMPARE(worker.readsRun(), 0);
        }
        QCOMPARE(freed.load(), 2);
    }
};

QTEST_MAIN(tst_OfficeReadWorker)
#include "tst_OfficeReadWorker.moc"
