#pragma once

#include "workflow/service/SystemHealthReport.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <mutex>
#include <thread>

struct sqlite3;

// What the whole-file integrity check answered: the first row of "PRAGMA integrity_check;"
// ("unknown" when it gave none), or why it could not run. A check that other connections' commits
// kept from finishing is `busy`: neither a verdict nor a failure of the file; it carries the last
// verdict taken, if any.
struct IntegrityOutcome
{
    bool ok = false;
    QString result;
    QString error;
    // When the copy the verdict rests on was complete (local time); invalid without a verdict.
    QDateTime checkedAt;
    bool busy = false;
    QString lastResult;
    QDateTime lastCheckedAt;
};

// The whole-file integrity check of the live database on a worker thread. The file is first copied
// page by page into a private temporary database through SQLite's online backup, a few pages per
// step, so that the live file's read lock is held only for moments and another connection's or
// program's save never runs out of its retries; the check then reads the copy alone. A commit
// elsewhere restarts the copy; when commits keep restarting it, the check ends `busy` and is tried
// again once the file has stayed unchanged for a while. One check runs at a time; its outcome is
// reused while the file is unchanged (the data version seen by a read-only connection of the
// runner's own, and the file's identity, size, modification and change times). Used from the
// thread that made it.
class IntegrityCheckRunner
{
public:
    // Called with each outcome for the file; a `busy` one keeps the caller waiting for the
    // retry's outcome.
    using Done = std::function<void(const IntegrityOutcome &)>;

    explicit IntegrityCheckRunner(const QString &databasePath);
    // Stops a running check and waits for its thread; no callback is made after.
    ~IntegrityCheckRunner();
    IntegrityCheckRunner(const IntegrityCheckRunner &) = delete;
    IntegrityCheckRunner &operator=(const IntegrityCheckRunner &) = delete;

    // True with the outcome when one is known for the file as it is now and `fresh` is false.
    // Otherwise starts a check unless one runs already, and calls `done` with its outcome from
    // this thread's event loop, unless `context` is gone by then.
    bool outcomeOrWhenDone(IntegrityOutcome &outcome, QObject *context, Done done, bool fresh = false);
    // The outcome for the file as it is now, waiting for the running or a new check where none is
    // known; the callbacks waiting for that check are called before it returns. A busy outcome is
    // returned as such.
    IntegrityOutcome outcome();

    bool isRunning() const { return m_running; }
    // True while the worker has not yet ended the check (its outcome may still wait for this
    // thread's event loop after).
    bool isWorking() const;
    // True while a busy check waits for the file to stay unchanged before it is tried again.
    bool isWaitingForIdle() const { return m_idleTimer.isActive(); }
    // How many checks this runner has started.
    int checksStarted() const { return m_started; }
    // The thread the last check ran on.
    std::thread::id lastCheckThread() const;

    // Seams for tests: the pages the copy takes per step, how many restarts it accepts before it
    // gives up as busy, and how long the file must stay unchanged before a busy check is retried.
    void setPagesPerStep(int pages) { m_pagesPerStep = pages > 0 ? pages : 1; }
    void setRestartLimit(int restarts) { m_restartLimit = restarts; }
    void setIdleInterval(int milliseconds) { m_idleTimer.setInterval(milliseconds); }

private:
    struct FileState
    {
        bool known = false;
        qint64 dataVersion = 0;
        qint64 size = 0;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileState &other) const
        {
            return known && other.known && dataVersion == other.dataVersion && size == other.size
                && device == other.device && inode == other.inode && modifiedNs == other.modifiedNs
                && changedNs == other.changedNs;
        }
    };

    FileState currentState();
    void start(const FileState &state);
    void check();
    // Takes the finished check's outcome and calls those waiting for it; nothing when none ended.
    void deliver();
    void pollForIdle();

    const QString m_path;
    sqlite3 *m_probe = nullptr;
    int m_pagesPerStep = 64;
    int m_restartLimit = 8;
    QObject m_receiver;
    QTimer m_idleTimer;
    FileState m_idleState;
    std::thread m_thread;
    bool m_running = false;
    bool m_freshAfter = false;
    int m_started = 0;
    FileState m_runningState;
    bool m_known = false;
    FileState m_knownState;
    IntegrityOutcome m_knownOutcome;
    // The last verdict taken, kept across busy outcomes and file changes.
    QString m_lastResult;
    QDateTime m_lastCheckedAt;
    QVector<QPair<QPointer<QObject>, Done>> m_waiting;

    // Shared with the worker.
    mutable std::mutex m_lock;
    sqlite3 *m_checking = nullptr;
    bool m_cancelled = false;
    bool m_finished = false;
    IntegrityOutcome m_finishedOutcome;
    std::thread::id m_checkThread;
};

// The report with the check's result: `integrityResult` and the first line of `schemaHealth`.
void applyIntegrityOutcome(SystemHealthReport &report, const IntegrityOutcome &outcome);
