#include "workflow/service/IntegrityCheckRunner.h"

#include <QFile>
#include <QMetaObject>
#include <QtGlobal>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

const char *const kIntegrityBusy = "not finished: the database was busy";

// `form` holds %1 for the engine's own message.
QString integrityFailure(const char *form, sqlite3 *db)
{
    return QString::fromLatin1(form).arg(db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory"));
}

enum class SnapshotEnd { Copied, Busy, Cancelled, Failed };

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
    // From the path, never from a descriptor opened here: closing one would drop the locks the
    // program's own connections hold on the file. A write from outside SQLite (one byte of a page
    // changed in place, the size kept) moves the change time even where the data version stays.
    struct stat st;
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return state;
    state.size = qint64(st.st_size);
    state.device = quint64(st.st_dev);
    state.inode = quint64(st.st_ino);
    state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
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
    m_thread = std::thread([this] { check(); });
}

void IntegrityCheckRunner::check()
{
    IntegrityOutcome outcome;
    const int pagesPerStep = m_pagesPerStep;
    const int restartLimit = m_restartLimit;
    // Nothing thrown leaves the thread: a failure becomes the outcome.
    try {
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_checkThread = std::this_thread::get_id();
        }
        sqlite3 *source = nullptr;
        sqlite3 *copy = nullptr;
        // An empty name is a private temporary file that SQLite unlinks as soon as it is open:
        // nothing of it is left under any name, whatever ends the program.
        if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
            || sqlite3_open_v2("", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            outcome.error = integrityFailure("Failed to prepare integrity check: %1", copy && source ? copy : source);
        } else {
            sqlite3_busy_timeout(source, 2500);
            SnapshotEnd end = SnapshotEnd::Failed;
            QDateTime copiedAt;
            sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
            if (!backup) {
                outcome.error = integrityFailure("Failed to prepare integrity check: %1", copy);
            } else {
                int restarts = 0;
                int previousRemaining = -1;
                for (;;) {
                    {
                        std::lock_guard<std::mutex> held(m_lock);
                        if (m_cancelled) {
                            end = SnapshotEnd::Cancelled;
                            break;
                        }
                    }
                    // Each step takes and leaves the live file's read lock: a writer waiting for
                    // it gets in between two steps.
                    const int code = sqlite3_backup_step(backup, pagesPerStep);
                    if (code == SQLITE_DONE) {
                        copiedAt = QDateTime::currentDateTime();
                        end = SnapshotEnd::Copied;
                        break;
                    }
                    // A step turned away after the busy timeout: writers hold the file without
                    // pause, which counts as a restart too.
                    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
                        if (++restarts > restartLimit) {
                            end = SnapshotEnd::Busy;
                            break;
                        }
                        sqlite3_sleep(10);
                        continue;
                    }
                    if (code != SQLITE_OK) {
                        outcome.error = integrityFailure("Failed to execute integrity check: %1", copy);
                        break;
                    }
                    // A commit elsewhere starts the copy again from its first page.
                    const int remaining = sqlite3_backup_remaining(backup);
                    if (previousRemaining >= 0 && remaining >= previousRemaining && ++restarts > restartLimit) {
                        end = SnapshotEnd::Busy;
                        break;
                    }
                    previousRemaining = remaining;
                }
                if (sqlite3_backup_finish(backup) != SQLITE_OK && end == SnapshotEnd::Copied) {
                    end = SnapshotEnd::Failed;
                    outcome.error = integrityFailure("Failed to execute integrity check: %1", copy);
                }
            }
            sqlite3_close(source);
            source = nullptr;
            if (end == SnapshotEnd::Busy) {
                outcome.busy = true;
                outcome.error = QString::fromLatin1(kIntegrityBusy);
            } else if (end == SnapshotEnd::Cancelled) {
                outcome.error = QStringLiteral("Failed to execute integrity check: interrupted");
            } else if (end == SnapshotEnd::Copied) {
                bool cancelled = false;
                {
                    std::lock_guard<std::mutex> held(m_lock);
                    m_checking = copy;
                    cancelled = m_cancelled;
                }
                sqlite3_stmt *statement = nullptr;
                if (cancelled) {
                    outcome.error = QStringLiteral("Failed to execute integrity check: interrupted");
                } else if (sqlite3_prepare_v2(copy, "PRAGMA integrity_check;", -1, &statement, nullptr) != SQLITE_OK) {
                    outcome.error = integrityFailure("Failed to prepare integrity check: %1", copy);
                } else {
                    const int code = sqlite3_step(statement);
                    if (code == SQLITE_ROW) {
                        const void *text = sqlite3_column_text16(statement, 0);
                        outcome.result = text ? QString(static_cast<const QChar *>(text),
                                                        sqlite3_column_bytes16(statement, 0) / 2)
                                              : QString();
                        outcome.ok = true;
                    } else if (code == SQLITE_DONE) {
                        outcome.result = QStringLiteral("unknown");
                        outcome.ok = true;
                    } else {
                        outcome.error = integrityFailure("Failed to execute integrity check: %1", copy);
                    }
                    if (outcome.ok)
                        outcome.checkedAt = copiedAt;
                }
                sqlite3_finalize(statement);
                std::lock_guard<std::mutex> held(m_lock);
                m_checking = nullptr;
            }
        }
        sqlite3_close(source);
        sqlite3_close(copy);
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
    const QString line = outcome.busy ? QStringLiteral("Database integrity check not finished.")
        : outcome.result == QLatin1String("ok")
        ? QStringLiteral("Database integrity check passed.")
        : QStringLiteral("Database integrity check returned warnings.");
    const int end = report.schemaHealth.indexOf(QLatin1Char('\n'));
    report.schemaHealth = end < 0 ? line : line + report.schemaHealth.mid(end);
}
