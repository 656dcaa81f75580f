#include "workflow/service/IntegrityCheckRunner.h"

#include <QFile>
#include <QMetaObject>
#include <QtGlobal>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// `form` holds %1 for the engine's own message.
QString integrityFailure(const char *form, sqlite3 *db)
{
    return QString::fromLatin1(form).arg(db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory"));
}

// The writer's busy handler: a running check gives way at once and the commit tries again
// shortly; with no check running the connection's own retries decide, as without the handler.
int yieldIntegrityCheck(void *runner, int attempts)
{
    if (!static_cast<IntegrityCheckRunner *>(runner)->yieldToWriter() || attempts >= 200)
        return 0;
    sqlite3_sleep(5);
    return 1;
}

}

IntegrityCheckRunner::IntegrityCheckRunner(const QString &databasePath, sqlite3 *writer)
    : m_path(databasePath), m_writer(writer)
{
    if (m_writer)
        sqlite3_busy_handler(m_writer, yieldIntegrityCheck, this);
}

IntegrityCheckRunner::~IntegrityCheckRunner()
{
    if (m_writer)
        sqlite3_busy_handler(m_writer, nullptr, nullptr);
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

bool IntegrityCheckRunner::yieldToWriter()
{
    std::lock_guard<std::mutex> held(m_lock);
    if (!m_checking)
        return false;
    m_yielded = true;
    sqlite3_interrupt(m_checking);
    return true;
}

std::thread::id IntegrityCheckRunner::lastCheckThread() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_checkThread;
}

IntegrityCheckRunner::FileState IntegrityCheckRunner::currentState()
{
    FileState state;
    // The size from the path, never from a descriptor opened here: closing one would drop the
    // locks the program's own connections hold on the file.
    struct stat st;
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return state;
    state.size = qint64(st.st_size);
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

bool IntegrityCheckRunner::outcomeOrWhenDone(IntegrityOutcome &outcome, QObject *context, Done done)
{
    if (!m_running) {
        const FileState state = currentState();
        if (m_known && m_knownState == state) {
            outcome = m_knownOutcome;
            return true;
        }
        start(state);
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
    while (m_running) {
        if (m_thread.joinable())
            m_thread.join();
        deliver();
    }
    return m_knownOutcome;
}

void IntegrityCheckRunner::start(const FileState &state)
{
    if (m_thread.joinable())
        m_thread.join();
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_finished = false;
        m_yielded = false;
    }
    m_running = true;
    m_runningState = state;
    ++m_started;
    m_thread = std::thread([this] { check(); });
}

void IntegrityCheckRunner::check()
{
    IntegrityOutcome outcome;
    // Nothing thrown leaves the thread: a failure becomes the outcome.
    try {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            outcome.error = integrityFailure("Failed to prepare integrity check: %1", db);
            sqlite3_close(db);
            db = nullptr;
        } else {
            sqlite3_busy_timeout(db, 2500);
            bool cancelled = false;
            {
                std::lock_guard<std::mutex> held(m_lock);
                m_checking = db;
                m_checkThread = std::this_thread::get_id();
                cancelled = m_cancelled;
            }
            sqlite3_stmt *statement = nullptr;
            if (cancelled) {
                outcome.error = QStringLiteral("Failed to execute integrity check: interrupted");
            } else if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &statement, nullptr) != SQLITE_OK) {
                outcome.error = integrityFailure("Failed to prepare integrity check: %1", db);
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
                    outcome.error = integrityFailure("Failed to execute integrity check: %1", db);
                }
            }
            sqlite3_finalize(statement);
            {
                std::lock_guard<std::mutex> held(m_lock);
                m_checking = nullptr;
            }
            sqlite3_close(db);
        }
    } catch (...) {
        outcome = IntegrityOutcome();
        outcome.error = QStringLiteral("Failed to execute integrity check");
    }
    std::lock_guard<std::mutex> held(m_lock);
    m_finishedOutcome = outcome;
    m_finishedYielded = m_yielded && !outcome.ok;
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
    bool yielded = false;
    {
        std::lock_guard<std::mutex> held(m_lock);
        if (!m_finished)
            return;
        m_finished = false;
        outcome = m_finishedOutcome;
        yielded = m_finishedYielded;
    }
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    // A check that gave way to a commit runs again, now that the commit is through; a file
    // written without pause reports the interruption instead of checking for ever.
    if (yielded && m_restarts < kRestarts) {
        ++m_restarts;
        start(currentState());
        return;
    }
    m_restarts = 0;
    // Only a check that ran keeps its outcome; one that could not run is tried again next time.
    m_known = outcome.ok;
    m_knownState = m_runningState;
    m_knownOutcome = outcome;
    const QVector<QPair<QPointer<QObject>, Done>> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const auto &entry : waiting)
        if (entry.first)
            entry.second(outcome);
}

void applyIntegrityOutcome(SystemHealthReport &report, const IntegrityOutcome &outcome)
{
    report.integrityResult = outcome.result;
    const QString line = outcome.result == QLatin1String("ok")
        ? QStringLiteral("Database integrity check passed.")
        : QStringLiteral("Database integrity check returned warnings.");
    const int end = report.schemaHealth.indexOf(QLatin1Char('\n'));
    report.schemaHealth = end < 0 ? line : line + report.schemaHealth.mid(end);
}
