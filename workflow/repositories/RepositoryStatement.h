#pragma once

#include "app/SqliteConnection.h"

#include <QByteArray>
#include <QString>

struct sqlite3_stmt;

// One parameterised statement of a repository operation: prepared (or taken from the
// connection's kept statements), bound in parameter order, run once and handed back on every path. Failures fill the caller's error text with the
// operation's message and, when the connection has one, ": " and the engine's message; on
// success the error text is left alone.
class RepositoryStatement
{
public:
    RepositoryStatement(SqliteConnection &connection, const QString &sql);
    ~RepositoryStatement();

    RepositoryStatement(const RepositoryStatement &) = delete;
    RepositoryStatement &operator=(const RepositoryStatement &) = delete;

    bool isPrepared() const { return m_statement != nullptr; }

    // Binders, each at the next parameter number (?1, ?2, ...). Text keeps its full length
    // (an embedded NUL is part of the value) and an empty text binds as '' , never NULL.
    RepositoryStatement &text(const QString &value);
    RepositoryStatement &integer(int value);
    RepositoryStatement &integer64(qint64 value);
    RepositoryStatement &boolean(bool value);
    RepositoryStatement &real(double value);
    RepositoryStatement &null();
    RepositoryStatement &blob(const QByteArray &value);
    // An id below 1 binds as NULL (an optional reference).
    RepositoryStatement &optionalId(int id);
    // Binds at an explicit parameter number, for statements that reuse a number out of order.
    RepositoryStatement &at(int parameterNumber);

    // A statement without result rows: prepare failure gives prepareFailed, a failed bind or
    // step gives runFailed. changes() and lastInsertRowId() are this statement's afterwards.
    [[nodiscard]] bool execute(const QString &prepareFailed, const QString &runFailed, QString &error);

    // A statement that inserts one row, whose new row id goes to newId. It runs under a savepoint
    // (its own transaction in autocommit mode), taken back when it inserted no row or its id
    // does not fit the ids the program stores: nothing is left behind and no id is ever cut.
    // Failures give prepareFailed or runFailed, the latter followed by the reason when the id did
    // not fit; newId is set only on success.
    [[nodiscard]] bool insertRow(const QString &prepareFailed, const QString &runFailed, int &newId, QString &error);

    // A query read into rows (cleared first on a successful first step), at most limit rows;
    // wasCut() tells whether the result held more. Failures give prepareFailed or readFailed.
    bool fetch(const QString &prepareFailed, const QString &readFailed, int limit,
               SqliteRowSet &rows, QString &error);

    bool wasCut() const { return m_cut; }
    // Whether execute() or insertRow() failed for a row whose id does not fit.
    bool idDidNotFit() const { return m_idDidNotFit; }
    int changes() const { return m_changes; }
    qint64 lastInsertRowId() const { return m_lastInsertRowId; }

    // message, then ": " and the engine's message when the connection has a handle and the
    // engine reports a failure; message is then in the interface language. A busy or locked
    // database gives the connection's busyText() alone (another program's lock, or this
    // program's own that outlasted the wait), untranslated, as every page shows it.
    static QString failureText(const SqliteConnection &connection, const QString &message);
    // failureText with the engine's own message for a busy database too: for rows a writer keeps
    // and tries again, where no person is asked to save again.
    static QString engineFailureText(const SqliteConnection &connection, const QString &message);
    // message, then ": " and why an id did not fit, both in the interface language.
    static QString withIdReason(const QString &message);

private:
    SqliteConnection &m_connection;
    sqlite3_stmt *m_statement = nullptr;
    int m_next = 1;
    bool m_bindFailed = false;
    bool m_cut = false;
    bool m_idDidNotFit = false;
    int m_changes = 0;
    qint64 m_lastInsertRowId = 0;

    void noteBind(int code);
    // Hands over the prepared, fully bound statement; null (error filled) when there is none.
    sqlite3_stmt *takeBound(const QString &prepareFailed, const QString &runFailed, QString &error);
};

// Every id the program stores is a 32-bit integer counted from 1, up to the highest one every
// table of the file keeps to (StoredId::highest).
namespace RepositoryId {
bool fits(qint64 rowId);
// The text that follows an insert's failure when its id would not fit.
QString doesNotFitText();
}

// Reading rules of fetched columns.
namespace RepositoryValue {
// The leading decimal integer of the text (optional sign), 0 when there is none; saturates at
// the 32-bit range.
int toInt(const QString &text);
qint64 toInt64(const QString &text);
bool toBool(const QString &text);
// The leading decimal number of the text (the engine's text of a REAL), 0 when none.
double toReal(const QString &text);
}
