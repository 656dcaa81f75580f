#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace StoredId {
class Watch;
}

// One result row: every column as the engine's UTF-16 text, SQL NULL as an empty text.
using SqliteRow = QStringList;
using SqliteRowSet = QVector<SqliteRow>;

// One engine connection to one database file. The file runs with SQLite's write-ahead log
// (journal_mode=WAL, kept in the file): a read of any length, by this or another connection or
// program, never holds off a commit, and a commit never holds off a read; the log is
// checkpointed as it grows and cut back to journalSizeLimit, and the last connection to close
// folds it into the file and removes it. Busy and locked databases (two writers at once) are
// waited out with a short, bounded series of retries off the window's thread; on the window's
// thread (and under a SqliteSingleAttempt) each statement is tried once and another program's
// lock answers at once, while a lock this program's own writer holds is waited for, bounded
// (SqliteWriteLock). No busy timeout is set. Every commit is
// durable before it returns (synchronous=EXTRA: the log is synced at every commit, the folder
// once the log is made). Every connection is watched for ids that do not fit (StoredId::Watch):
// a transaction that put a row in under one is rolled back at its commit. Nothing here throws or logs: failures are reported through results,
// the engine's message stays readable through the handle.
class SqliteConnection
{
public:
    // Attempts and pause of the busy retries.
    static constexpr int openAttempts = 11;
    static constexpr int statementAttempts = 10;
    static constexpr int retryPauseMs = 100;
    // The size the write-ahead log is cut back to after a checkpoint has emptied it.
    static constexpr qint64 journalSizeLimit = 64 * 1024 * 1024;

    // Opens (and creates when missing) the file read-write; the handle stays null when
    // the open failed.
    explicit SqliteConnection(const QString &databasePath);
    virtual ~SqliteConnection();

    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Finalizes the kept statements and closes the handle (null afterwards, whatever the engine
    // answers); the engine's code.
    int close();

    sqlite3 *handle() const { return m_db; }
    bool isOpen() const { return m_db != nullptr; }

    // Compiles the first statement of the text; null without a handle or on failure. A
    // statement of the same text handed back earlier (finish, stepAndFinalize, fetchRows) is
    // given out again, reset and unbound, instead of being compiled anew. The caller owns the
    // statement until it hands it back or finalizes it itself.
    sqlite3_stmt *prepare(const QString &sql);

    // Hands a statement back: reset, unbound and kept for the next prepare() of its text, or
    // finalized when one of that text is kept already, the cache is full, or the statement is
    // another connection's. Null is ignored.
    void finish(sqlite3_stmt *statement);

    // Steps once (with the busy retry) and hands the statement back; true on SQLITE_OK/ROW/DONE.
    bool stepAndFinalize(sqlite3_stmt *statement);

    // prepare + stepAndFinalize, for statements without parameters.
    bool execute(const QString &sql);

    // Reads the result into rows and hands the statement back. At most limit + 1 rows are delivered, so a
    // caller that receives more than limit rows knows the result was cut. Reading stops at
    // a row whose first column is NULL (an aggregate over no rows yields no row). A failing
    // first step leaves rows as they were; a failing later step keeps the rows read so far.
    bool fetchRows(sqlite3_stmt *statement, SqliteRowSet &rows, int limit);

    // fetchRows without the text copies: hands each row, in place on the statement, to visit,
    // with the same limit, the same stop at a NULL first column and the same result. A long
    // read so keeps only what the caller keeps. visit must not step or reset the statement.
    // With `holdLock` the engine's lock of the connection is held from the first row to the
    // last, so that each call for a cell only counts in and out of it (it is recursive) instead
    // of locking anew. visit must then neither prepare nor hand back a statement (that takes
    // the statement cache's lock) nor wait on another thread; no other thread's statement runs
    // on this connection until the rows are read.
    bool forEachRow(sqlite3_stmt *statement, int limit,
                    const std::function<void(sqlite3_stmt *)> &visit, bool holdLock = false);

    // The engine's message for the last failure on this connection; a commit refused for a row
    // whose id does not fit says so, in the interface language.
    QString lastErrorMessage() const;
    // Whether the last failure on this connection was a write (a statement that changes the
    // file, or a transaction's begin, savepoint or commit) refused for another connection's lock
    // (busy or locked). A read refused so is not: no save is to be made again.
    bool lastFailureWasBusy() const;
    // Whether the last failure was such a busy write that met a lock of this program: its own
    // writer's hold outlasted the bounded wait (SqliteWriteLock).
    bool lastBusyWasThisProgram() const;
    // What a person's write refused for a lock says, in English (the pages translate it whole):
    // for another program's lock, that another program is writing, nothing was changed, the typed
    // input is kept, save again in a moment; for a lock of this program's own that outlasted the
    // wait, the same without blaming another program. busyWriteText() answers for the last busy
    // failure on the calling thread, busyText() for this connection's.
    static const char *busyWriteText();
    const char *busyText() const;
    // Whether the last busy failure on the calling thread, on any connection, met a lock of this
    // program's own.
    static bool lastBusyOnThisThreadWasThisProgram();
    static const char *anotherProgramBusyWriteText();
    static const char *ownBusyWriteText();

    // Whether the last statement stepped through stepAndFinalize, or the last commit, failed for
    // a row whose id does not fit the ids the program stores (StoredId::highest).
    bool refusedId() const;

    // Binds text with its explicit length (an embedded NUL stays part of the value); a null
    // QString binds an empty text, never SQL NULL. Returns the engine's code.
    static int bindText(sqlite3_stmt *statement, int index, const QString &text);

protected:
    // The pause before each retry; a seam for tests that count or steer retries.
    virtual void pauseBeforeRetry();

    sqlite3 *m_db = nullptr;

private:
    // Puts the file in write-ahead-log mode once (a rollback-journal file is changed over as
    // soon as no other connection reads it; meanwhile its statements run as before), then sets
    // synchronous=EXTRA once; the engine's code of the durability attempt.
    int commitDurably();
    // Takes up a handle just opened: the write-lock watch, the id watch, durability.
    void adopt();
    void useWriteAheadLog();
    int stepWithRetry(sqlite3_stmt *statement);

    void dropCachedStatements();

    // Whether the last step that failed busy was a write's (see lastFailureWasBusy()).
    std::atomic<bool> m_busyWrite{false};
    // Whether that busy failure met a lock of this program (SqliteWriteLock).
    std::atomic<bool> m_busyOwn{false};
    std::unique_ptr<StoredId::Watch> m_watch;
    std::atomic<bool> m_idRefused{false};
    bool m_durable = false;
    bool m_logSettled = false;
    // Statements handed back, idle (reset, unbound), by their UTF-8 text; at most cacheLimit.
    // A connection may be shared between threads, so the cache has a lock of its own.
    std::mutex m_cacheLock;
    QHash<QByteArray, sqlite3_stmt *> m_cached;
    static constexpr int cacheLimit = 128;
};
