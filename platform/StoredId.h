#pragma once

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// The ids the program stores: 32-bit integers counted from 1, in every table of the database the
// office and the examination window share. Lists, charts, marks and the window carry them as
// 32-bit integers, and a table must keep a next id that still fits, so the inserts stop one below
// the 32-bit top; a backup's check refuses a table whose largest id or counter passes `highest`.
namespace StoredId {

constexpr qint64 highest = 2147483646;

inline bool fits(qint64 id)
{
    return id >= 1 && id <= highest;
}

// One row into `table` under the id AUTOINCREMENT would give (past the largest id, the table's
// counter and the integer the SQL expression `above` names), and none when that id would pass
// `highest`: the statement then changes no row. `values` are the SQL of the columns' values, in
// order. Table and columns are the program's own names, never input.
QString insertStatement(const QString &table, const QString &columns, const QString &values, const QString &above);

// The id AUTOINCREMENT would give next in `table`, or the integer `above` names when that is past it.
QString nextIdExpression(const QString &table, const QString &above);

// The text that says an insert was refused for its id.
QString doesNotFitText();

// Watches one connection to the file while it lives: a row put into a table of the file (its
// main database; temporary tables are no part of it) under a row id that does not fit — an
// AUTOINCREMENT counter, an explicit id, a table keyed by text whose hidden row id SQLite still
// counts, a trigger's row, a replacing insert, an upsert that inserts — keeps its transaction from
// committing: the commit becomes a rollback, so nothing of it stays, and the statement that
// committed fails. Every connection that writes the file is watched, whatever statement it runs,
// so an insert the helpers below do not see is still never kept. Take the watch off (destroy it)
// before the connection closes.
class Watch
{
public:
    explicit Watch(sqlite3 *db);
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

private:
    sqlite3 *m_db;
};

// Rows that did not fit so far in the connection's open transaction; 0 on an unwatched one.
int mark(sqlite3 *db);
// The table of the first row since `mark` that did not fit; empty when none.
QString refusedSince(sqlite3 *db, int mark);
// The rows since `mark` were taken back (ROLLBACK TO a savepoint taken at `mark`).
void rewind(sqlite3 *db, int mark);
// The table whose row turned the connection's last failed commit into a rollback; empty when
// its last error is another.
QString refusedCommit(sqlite3 *db);

// Rows that did not fit so far on the connection, taken back or not: an operation that counts
// more at its end than at its start met one.
int refusals(sqlite3 *db);

// Whether the connection's open transaction holds a row whose id does not fit, or its last
// commit was refused for one: what an operation that failed on it says.
bool refusing(sqlite3 *db);

// sqlite3_step of one statement that may insert rows, on a watched connection: SQLITE_CONSTRAINT,
// with didNotFit set, when a row it put in does not fit. Inside a transaction the row is still
// there: the caller's failure path rolls the transaction (or its savepoint) back, and a commit
// would be refused in any case.
int step(sqlite3_stmt *statement, bool *didNotFit = nullptr);

}
