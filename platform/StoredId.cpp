#include "platform/StoredId.h"

#include <sqlite3.h>

#include <QHash>
#include <QStringList>

#include <cstring>
#include <mutex>

namespace StoredId {

QString nextIdExpression(const QString &table, const QString &above)
{
    return QStringLiteral("SELECT max(%1, (SELECT ifnull(max(id), 0) FROM %2), "
                          "(SELECT ifnull(max(seq), 0) FROM sqlite_sequence WHERE name='%2')) + 1")
        .arg(above, table);
}

QString insertStatement(const QString &table, const QString &columns, const QString &values, const QString &above)
{
    // None at all when the id would not fit: a cut id would name another row.
    return QStringLiteral("INSERT INTO %1 (id, %2) SELECT next, %3 FROM (%4 AS next) WHERE next BETWEEN 1 AND %5")
        .arg(table, columns, values, nextIdExpression(table, above))
        .arg(highest);
}

QString doesNotFitText()
{
    return QStringLiteral("The new row's id would not fit the ids the program stores, so nothing was written.");
}

namespace {

// What one watched connection saw: the tables of the rows that did not fit in its open
// transaction, and the table that turned its last refused commit into a rollback.
struct WatchedConnection
{
    QStringList pending;
    QString refused;
    // Every row that did not fit, taken back or not.
    int seen = 0;
};

// The hooks run on the thread that steps, under the connection's own lock; the callers of
// mark() and rewind() may be on another, so the state has a lock of its own.
std::mutex &storedIdWatchLock()
{
    static std::mutex lock;
    return lock;
}

QHash<sqlite3 *, WatchedConnection *> &storedIdWatched()
{
    static QHash<sqlite3 *, WatchedConnection *> watched;
    return watched;
}

void storedIdRowChanged(void *state, int operation, const char *database, const char *table, sqlite3_int64 rowId)
{
    // Only inserts make ids; the main database is the file (temp and attached ones are not).
    if (operation != SQLITE_INSERT || fits(rowId) || std::strcmp(database, "main") != 0)
        return;
    std::lock_guard<std::mutex> lock(storedIdWatchLock());
    auto *watched = static_cast<WatchedConnection *>(state);
    watched->pending.append(QString::fromUtf8(table));
    ++watched->seen;
}

int storedIdCommitting(void *state)
{
    std::lock_guard<std::mutex> lock(storedIdWatchLock());
    auto *watched = static_cast<WatchedConnection *>(state);
    if (watched->pending.isEmpty()) {
        watched->refused.clear();
        return 0;
    }
    watched->refused = watched->pending.first();
    watched->pending.clear();
    return 1;
}

void storedIdRolledBack(void *state)
{
    std::lock_guard<std::mutex> lock(storedIdWatchLock());
    static_cast<WatchedConnection *>(state)->pending.clear();
}

WatchedConnection *storedIdFind(sqlite3 *db)
{
    return db ? storedIdWatched().value(db, nullptr) : nullptr;
}

}

Watch::Watch(sqlite3 *db) : m_db(db)
{
    if (!m_db)
        return;
    auto *state = new WatchedConnection;
    {
        std::lock_guard<std::mutex> lock(storedIdWatchLock());
        delete storedIdWatched().value(m_db, nullptr);
        storedIdWatched().insert(m_db, state);
    }
    sqlite3_update_hook(m_db, &storedIdRowChanged, state);
    sqlite3_commit_hook(m_db, &storedIdCommitting, state);
    sqlite3_rollback_hook(m_db, &storedIdRolledBack, state);
}

Watch::~Watch()
{
    if (!m_db)
        return;
    sqlite3_update_hook(m_db, nullptr, nullptr);
    sqlite3_commit_hook(m_db, nullptr, nullptr);
    sqlite3_rollback_hook(m_db, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(storedIdWatchLock());
    delete storedIdWatched().take(m_db);
}

int mark(sqlite3 *db)
{
    std::lock_guard<std::mutex> lock(storedIdWatchLock());
    const WatchedConnection *watched = storedIdFind(db);
    return watched ? watched->pending.size() : 0;
}

QString refusedSince(sqlite3 *db, int mark)
{
    // The engine's own lock is taken before this one, never inside it (the hooks run inside it).
    const bool refusedByItself = db && sqlite3_get_autocommit(db)
        && sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_COMMITHOOK;
    std::lock_guard<std::mutex> lock(storedIdWatchLock());
    const WatchedConnection *watched = storedIdFind(db);
    if (watched && watched->pending.size() > mark)
        return watched->pending.at(qMax(mark, 0));
    // A statement that committed by itself was refused at its commit.
    if (watched && refusedByItself)
        return watched->refused;
    return QString();
}

void rewind(sqlite3 *db, int mark)
{
    std::lock_guard<std::mutex> lock(storedIdWatchLock());
    WatchedConnection *watched = storedIdFind(db);
    if (watched && watched->pending.size() > mark)
        watched->pending.erase(watched->pending.begin() + qMax(mark, 0), watched->pending.end());
}

QString refusedCommit(sqlite3 *db)
{
    if (!db || sqlite3_extended_errcode(db) != SQLITE_CONSTRAINT_COMMITHOOK)
        return QString();
    std::lock_guard<std::mutex> lock(storedIdWatchLock());
    const WatchedConnection *watched = storedIdFind(db);
    return watched ? watched->refused : QString();
}

int refusals(sqlite3 *db)
{
    std::lock_guard<std::mutex> lock(storedIdWatchLock());
    const WatchedConnection *watched = storedIdFind(db);
    return watched ? watched->seen : 0;
}

bool refusing(sqlite3 *db)
{
    return mark(db) > 0 || !refusedCommit(db).isEmpty();
}

int step(sqlite3_stmt *statement, bool *didNotFit)
{
    if (didNotFit)
        *didNotFit = false;
    sqlite3 *db = sqlite3_db_handle(statement);
    const int before = mark(db);
    const int code = sqlite3_step(statement);
    if (code == SQLITE_ROW || code == SQLITE_DONE || code == SQLITE_CONSTRAINT) {
        if (!refusedSince(db, before).isEmpty()) {
            if (didNotFit)
                *didNotFit = true;
            return SQLITE_CONSTRAINT;
        }
    }
    return code;
}

}
