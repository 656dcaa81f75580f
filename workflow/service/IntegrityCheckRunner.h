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
// ("unknown" when it gave none), or why it could not run (`error`, with the engine's text of its
// code). A check that another connection kept from reading past the busy timeout is `busy`:
// neither a verdict nor a failure of the file; it carries the last verdict taken, if any.
struct IntegrityOutcome
{
    bool ok = false;
    QString result;
    QString error;
    // When the snapshot the verdict rests on was taken (local time); invalid without a verdict.
    QDateTime checkedAt;
    bool busy = false;
    QString lastResult;
    QDateTime lastCheckedAt;
};

// The whole-file integrity check of the live database on a worker thread. The check reads the
// live file itself, read-only, in one read transaction: the file runs with SQLite's write-ahead
// log, so that this snapshot holds off no commit of this or another program however long the
// check runs, and nothing of the file is copied (temporary storage stays in memory). When
// another connection keeps the file to itself past the busy timeout, the check ends `busy` and
// is tried again once the file has stayed unchanged for a while. One check runs at a time; its
// outcome is reused while the file is unchanged (the data version seen by a read-only connection
// of the runner's own, and the file's identity, size, modification and change times). Used from
// the thread that made it.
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

    // Seams for tests: how long the check waits for a file another connection keeps to itself
    // before it ends busy, and how long the file must stay unchanged before a busy check is
    // retried.
    void setBusyTimeout(int milliseconds) { m_busyTimeoutMs = milliseconds; }
    void setIdleInterval(int milliseconds) { m_idleTimer.setInterval(milliseconds); }
    // Seams for tests, taken by each check when it starts and called on its thread: `fault`
    // before the check reads (a code other than SQLITE_OK ends the check as if the engine had
    // answered it), `whileReading` once while the check's read of the file is open.
    void setFaultForTesting(std::function<int()> fault) { m_fault = std::move(fault); }
    void setWhileReadingForTesting(std::function<void()> whileReading) { m_whileReading = std::move(whileReading); }

private:
    // One file's identity, size, modification and change times, as its path names it now.
    struct FileStamp
    {
        bool present = false;
        qint64 size = 0;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp &other) const
        {
            return present == other.present && size == other.size && device == other.device
                && inode == other.inode && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
        }
    };
    // The database file and its write-ahead log: a change made only to the log (a frame
    // rewritten in place by another program) leaves the file and the data version as they were.
    // The log's change time is left out: SQLite moves it whenever a connection of a program
    // running as root opens the log (it gives the log the database's owner again), which every
    // check does; a write moves the modification time.
    struct FileState
    {
        bool known = false;
        qint64 dataVersion = 0;
        FileStamp file;
        FileStamp log;
        bool operator==(const FileState &other) const
        {
            return known && other.known && dataVersion == other.dataVersion && file == other.file
                && log.present == other.log.present && log.size == other.log.size
                && log.device == other.log.device && log.inode == other.log.inode
                && log.modifiedNs == other.log.modifiedNs;
        }
    };

    FileState currentState();
    void start(const FileState &state);
    void check(const std::function<int()> &fault, const std::function<void()> &whileReading);
    // Takes the finished check's outcome and calls those waiting for it; nothing when none ended.
    void deliver();
    void pollForIdle();

    const QString m_path;
    sqlite3 *m_probe = nullptr;
    int m_busyTimeoutMs = 2500;
    std::function<int()> m_fault;
    std::function<void()> m_whileReading;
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
