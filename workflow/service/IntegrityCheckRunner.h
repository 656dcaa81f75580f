#pragma once

#include "workflow/service/SystemHealthReport.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;

// What the whole-file integrity check answered: the first row of "PRAGMA integrity_check;"
// ("unknown" when it gave none), or why it could not run.
struct IntegrityOutcome
{
    bool ok = false;
    QString result;
    QString error;
};

// The whole-file integrity check of the live database on a worker thread with its own read-only
// connection, so that its cost (it grows with every recording the file holds) never blocks the
// thread that asks. One check runs at a time; its outcome is reused while the file is unchanged
// (the same data version seen by a read-only connection of the runner's own, and the same size).
// Used from the thread that made it.
class IntegrityCheckRunner
{
public:
    using Done = std::function<void(const IntegrityOutcome &)>;

    // `writer`, when given, is the program's own connection to the same file: a check in the
    // way of its commit gives way (it is interrupted and run again after), so that a save never
    // waits for the whole file to be read. The writer must outlive the runner.
    explicit IntegrityCheckRunner(const QString &databasePath, sqlite3 *writer = nullptr);
    // Interrupts a running check and waits for its thread; no callback is made after.
    ~IntegrityCheckRunner();
    IntegrityCheckRunner(const IntegrityCheckRunner &) = delete;
    IntegrityCheckRunner &operator=(const IntegrityCheckRunner &) = delete;

    // True with the outcome when one is known for the file as it is now. Otherwise starts a check
    // unless one runs already, and calls `done` with its outcome from this thread's event loop,
    // unless `context` is gone by then.
    bool outcomeOrWhenDone(IntegrityOutcome &outcome, QObject *context, Done done);
    // The outcome for the file as it is now, waiting for the running or a new check where none is
    // known; the callbacks waiting for that check are called before it returns.
    IntegrityOutcome outcome();

    bool isRunning() const { return m_running; }
    // How many checks this runner has started.
    int checksStarted() const { return m_started; }
    // The thread the last check ran on.
    std::thread::id lastCheckThread() const;
    // Interrupts a running check for a writer that waits for it (true when one ran); the check
    // runs again after.
    bool yieldToWriter();

private:
    struct FileState
    {
        bool known = false;
        qint64 dataVersion = 0;
        qint64 size = 0;
        bool operator==(const FileState &other) const
        {
            return known && other.known && dataVersion == other.dataVersion && size == other.size;
        }
    };

    FileState currentState();
    void start(const FileState &state);
    void check();
    // Takes the finished check's outcome and calls those waiting for it; nothing when none ended.
    void deliver();

    const QString m_path;
    sqlite3 *const m_writer;
    sqlite3 *m_probe = nullptr;
    static constexpr int kRestarts = 5;
    int m_restarts = 0;
    QObject m_receiver;
    std::thread m_thread;
    bool m_running = false;
    int m_started = 0;
    FileState m_runningState;
    bool m_known = false;
    FileState m_knownState;
    IntegrityOutcome m_knownOutcome;
    QVector<QPair<QPointer<QObject>, Done>> m_waiting;

    // Shared with the worker.
    mutable std::mutex m_lock;
    sqlite3 *m_checking = nullptr;
    bool m_cancelled = false;
    bool m_yielded = false;
    bool m_finishedYielded = false;
    bool m_finished = false;
    IntegrityOutcome m_finishedOutcome;
    std::thread::id m_checkThread;
};

// The report with the check's result: `integrityResult` and the first line of `schemaHealth`.
void applyIntegrityOutcome(SystemHealthReport &report, const IntegrityOutcome &outcome);
