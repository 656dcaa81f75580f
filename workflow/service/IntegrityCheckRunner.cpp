#include "workflow/service/IntegrityCheckRunner.h"

#include <QFile>
#include <QMetaObject>
#include <QtGlobal>

#include <sqlite3.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char *const kIntegrityBusy = "not finished: the database was busy";

// `form` holds %1 for the engine's own text of the code that ended the check: the code names
// the reason whichever handle it came from ("database or disk is full", "file is not a database").
QString integrityFailure(const char *form, int code)
{
    return QString::fromLatin1(form).arg(QString::fromUtf8(sqlite3_errstr(code)));
}

// From the path, never from a descriptor opened here: closing one would drop the locks the
// program's own connections hold on the file.
bool stampOf(const QString &path, bool &present, qint64 &size, quint64 &device, quint64 &inode, qint64 &modifiedNs,
             qint64 &changedNs)
{
    struct stat st;
    if (::fstatat(AT_FDCWD, QFile::encodeName(path).constData(), &st, 0) != 0) {
        present = false;
        return errno == ENOENT;
    }
    present = true;
    size = qint64(st.st_size);
    device = quint64(st.st_dev);
    inode = quint64(st.st_ino);
    modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

bool isBusy(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}

IntegrityCheckRunner::IntegrityCheckRunner(const QString &databasePath) : m_path(databasePath)
{
    m_idleTimer.setInterval(2000);
    QObject::connect(&m_idleTimer, &QTimer::timeout, &m_receiver, [this] { pollForIdle(); });
}

IntegrityCheckRunner::~IntegrityCheckRunner()
{
    m_idleTimer.stop();
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_cancelled = true;
        if (m_checking)
            sqlite3_interrupt(m_checking);
    }
    if (m_thread.joinable())
        m_thread.join();
    sqlite3_close(m_probe);
}

bool IntegrityCheckRunner::isWorking() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_running && !m_finished;
}

std::thread::id IntegrityCheckRunner::lastCheckThread() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_checkThread;
}

IntegrityCheckRunner::FileState IntegrityCheckRunner::currentState()
{
    FileState state;
    // A write from outside SQLite (one byte of a page changed in place, the size kept) moves the
    // change time even where the data version stays; the log, which readers take pages from
    // before the file, is stamped alike (absent is a state of its own).
    const auto stamp = [](const QString &path, FileStamp &s) {
        return stampOf(path, s.present, s.size, s.device, s.inode, s.modifiedNs, s.changedNs);
    };
    if (!stamp(m_path, state.file) || !state.file.present || !stamp(m_path + QStringLiteral("-wal"), state.log))
        return state;
    if (!m_probe) {
        if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_probe, SQLITE_OPEN_READONLY, nullptr)
            != SQLITE_OK) {
            sqlite3_close(m_probe);
            m_probe = nullptr;
            return state;
        }
        sqlite3_busy_timeout(m_probe, 2500);
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_probe, "PRAGMA data_version;", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW) {
        state.dataVersion = sqlite3_column_int64(statement, 0);
        state.known = true;
    }
    sqlite3_finalize(statement);
    return state;
}

bool IntegrityCheckRunner::outcomeOrWhenDone(IntegrityOutcome &outcome, QObject *context, Done done, bool fresh)
{
    if (!m_running) {
        const FileState state = currentState();
        if (!fresh && m_known && m_knownState == state) {
            outcome = m_knownOutcome;
            return true;
        }
        start(state);
    } else if (fresh) {
        // The running check may have read the file before what is asked about now.
        m_freshAfter = true;
    }
    m_waiting.append({QPointer<QObject>(context), std::move(done)});
    return false;
}

IntegrityOutcome IntegrityCheckRunner::outcome()
{
    if (!m_running) {
        const FileState state = currentState();
        if (m_known && m_knownState == state)
            return m_knownOutcome;
        start(state);
    }
    IntegrityOutcome last;
    while (m_running) {
        if (m_thread.joinable())
            m_thread.join();
        {
            std::lock_guard<std::mutex> held(m_lock);
            last = m_finishedOutcome;
        }
        deliver();
    }
    return m_known ? m_knownOutcome : last;
}

void IntegrityCheckRunner::start(const FileState &state)
{
    m_idleTimer.stop();
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_finished = false;
    }
    m_running = true;
    m_runningState = state;
    ++m_started;
    m_thread = std::thread([this, fault = m_fault, whileReading = m_whileReading] { check(fault, whileReading); });
}

void IntegrityCheckRunner::check(const std::function<int()> &fault, const std::function<void()> &whileReading)
{
    IntegrityOutcome outcome;
    const int busyTimeout = m_busyTimeoutMs;
    // Nothing thrown leaves the thread: a failure becomes the outcome.
    try {
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_checkThread = std::this_thread::get_id();
        }
        // The live file itself, read-only, in one read transaction: under its write-ahead log
        // that is a consistent snapshot which holds no commit off, of this program or another,
        // however long the check takes. Nothing is copied, and temporary storage stays in
        // memory: no page of the database is written outside its folder.
        sqlite3 *source = nullptr;
        int code = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &source, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *statement = nullptr;
        bool prepared = false;
        if (code == SQLITE_OK) {
            sqlite3_busy_timeout(source, busyTimeout);
            code = sqlite3_exec(source, "PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr);
        }
        bool cancelled = false;
        if (code == SQLITE_OK) {
            std::lock_guard<std::mutex> held(m_lock);
            m_checking = source;
            cancelled = m_cancelled;
        }
        if (code == SQLITE_OK && !cancelled) {
            code = sqlite3_prepare_v2(source, "PRAGMA integrity_check;", -1, &statement, nullptr);
            prepared = code == SQLITE_OK;
        }
        if (prepared && fault)
            code = fault();
        // Called by the engine while it reads, so once the snapshot is open.
        struct Reading
        {
            const std::function<void()> *hook;
            bool called;
        } reading{&whileReading, false};
        if (prepared && code == SQLITE_OK && whileReading)
            sqlite3_progress_handler(
                source, 100,
                [](void *context) {
                    auto *state = static_cast<Reading *>(context);
                    if (!state->called) {
                        state->called = true;
                        (*state->hook)();
                    }
                    return 0;
                },
                &reading);
        QDateTime snapshotAt;
        if (prepared && code == SQLITE_OK) {
            snapshotAt = QDateTime::currentDateTime();
            code = sqlite3_step(statement);
        }
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_checking = nullptr;
            cancelled = m_cancelled;
        }
        if (prepared && code == SQLITE_ROW) {
            const void *text = sqlite3_column_text16(statement, 0);
            outcome.result = text ? QString(static_cast<const QChar *>(text), sqlite3_column_bytes16(statement, 0) / 2)
                                  : QString();
            outcome.ok = true;
        } else if (prepared && code == SQLITE_DONE) {
            outcome.result = QStringLiteral("unknown");
            outcome.ok = true;
        } else if (cancelled) {
            outcome.error = QStringLiteral("Failed to execute integrity check: interrupted");
        } else if (isBusy(code)) {
            // Another connection kept the file to itself past the busy timeout (one in exclusive
            // locking mode, or a rollback-journal writer): neither a verdict nor a fault of the file.
            outcome.busy = true;
            outcome.error = QString::fromLatin1(kIntegrityBusy);
        } else {
            outcome.error = integrityFailure(prepared ? "Failed to execute integrity check: %1"
                                                      : "Failed to prepare integrity check: %1",
                                             code);
        }
        if (outcome.ok)
            outcome.checkedAt = snapshotAt;
        sqlite3_finalize(statement);
        sqlite3_close(source);
    } catch (...) {
        outcome = IntegrityOutcome();
        outcome.error = QStringLiteral("Failed to execute integrity check");
    }
    std::lock_guard<std::mutex> held(m_lock);
    m_finishedOutcome = outcome;
    m_finished = true;
    if (!m_cancelled)
        QMetaObject::invokeMethod(
            &m_receiver,
            [this] {
                // Nothing thrown by a waiting page leaves the event loop's call.
                try {
                    deliver();
                } catch (...) {
                    qWarning("The integrity check's answer could not be shown.");
                }
            },
            Qt::QueuedConnection);
}

void IntegrityCheckRunner::deliver()
{
    IntegrityOutcome outcome;
    {
        std::lock_guard<std::mutex> held(m_lock);
        if (!m_finished)
            return;
        m_finished = false;
        outcome = m_finishedOutcome;
    }
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    if (m_freshAfter && !outcome.busy) {
        m_freshAfter = false;
        start(currentState());
        return;
    }
    m_freshAfter = false;
    if (outcome.ok) {
        m_lastResult = outcome.result;
        m_lastCheckedAt = outcome.checkedAt;
    }
    outcome.lastResult = m_lastResult;
    outcome.lastCheckedAt = m_lastCheckedAt;
    // Only a check that ran keeps its outcome; one that could not run is tried again next time.
    m_known = outcome.ok;
    m_knownState = m_runningState;
    m_knownOutcome = outcome;
    // Those waiting for a busy check keep waiting for its retry once the file is quiet.
    const QVector<QPair<QPointer<QObject>, Done>> waiting = m_waiting;
    if (outcome.busy) {
        m_idleState = currentState();
        m_idleTimer.start();
    } else {
        m_waiting.clear();
    }
    for (const auto &entry : waiting)
        if (entry.first)
            entry.second(outcome);
}

void IntegrityCheckRunner::pollForIdle()
{
    if (m_running) {
        m_idleTimer.stop();
        return;
    }
    const FileState state = currentState();
    if (state == m_idleState) {
        m_idleTimer.stop();
        start(state);
        return;
    }
    m_idleState = state;
}

void applyIntegrityOutcome(SystemHealthReport &report, const IntegrityOutcome &outcome)
{
    report.integrityResult = outcome.result;
    // "returned warnings" is kept for a check that ran and answered something other than "ok".
    const QString line = outcome.busy ? QStringLiteral("Database integrity check not finished.")
        : !outcome.ok                 ? QStringLiteral("Database integrity check could not run.")
        : outcome.result == QLatin1String("ok")
        ? QStringLiteral("Database integrity check passed.")
        : QStringLiteral("Database integrity check returned warnings.");
    const int end = report.schemaHealth.indexOf(QLatin1Char('\n'));
    report.schemaHealth = end < 0 ? line : line + report.schemaHealth.mid(end);
}
