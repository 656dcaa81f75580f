/*
 * Wraps one prepared SQLite statement so that callers can bind, step and read columns without
 * checking each call. A single usable flag links the methods: preparing sets it, a failed bind
 * clears it, and so does a step that gives no row, after which stepping reports SQLITE_ERROR.
 * Column reads skip that flag and need only the statement handle, so they make sense while the
 * statement stands on a row.
 */
#include "next/handoff/identity/StoreStatement.h"

#include "platform/StoredId.h"

#include <sqlite3.h>

StoreStatement::StoreStatement(sqlite3 *db, const char *sql)
    : m_db(db)
{
    if (!m_db)
        return;
    if (sqlite3_prepare_v2(m_db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
        // The handle is null after a failed prepare, and finalising null does nothing.
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        return;
    }
    // SQL holding only blanks or a comment prepares with SQLITE_OK but yields no statement, so it
    // counts as unusable too.
    m_usable = m_statement != nullptr;
}

StoreStatement::~StoreStatement()
{
    sqlite3_finalize(m_statement);
}

// Indexes start at 1, as SQLite numbers its parameters.
void StoreStatement::bindInt(int index, int value)
{
    if (m_usable && sqlite3_bind_int(m_statement, index, value) != SQLITE_OK)
        m_usable = false;
}

void StoreStatement::bindText(int index, const QString &text)
{
    if (!m_usable)
        return;
    const QByteArray utf8 = text.toUtf8();
    // An empty text binds as text, never as NULL.
    if (sqlite3_bind_text(m_statement, index, utf8.constData() ? utf8.constData() : "",
                          utf8.size(), SQLITE_TRANSIENT)
        != SQLITE_OK)
        m_usable = false;
}

void StoreStatement::bindBlob(int index, const QByteArray &bytes)
{
    if (!m_usable)
        return;
    // SQLite binds a null pointer as NULL, so empty bytes borrow this address with length 0 and
    // are stored as a zero-length blob.
    static const char empty = 0;
    if (sqlite3_bind_blob(m_statement, index, bytes.isEmpty() ? &empty : bytes.constData(),
                          bytes.size(), SQLITE_TRANSIENT)
        != SQLITE_OK)
        m_usable = false;
}

int StoreStatement::step()
{
    if (!m_usable)
        return SQLITE_ERROR;
    // Through the stored-id check: an insert whose row id would not fit fails.
    const int code = StoredId::step(m_statement);
    // Stepping a finished statement again would make SQLite reset and rerun it, repeating an
    // insert; clearing the flag prevents that.
    if (code != SQLITE_ROW)
        m_usable = false;
    return code;
}

int StoreStatement::changes() const
{
    // The count belongs to the connection, so read it before another statement writes there.
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool StoreStatement::isNull(int column) const
{
    return !m_statement || sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

int StoreStatement::columnInt(int column) const
{
    return m_statement ? sqlite3_column_int(m_statement, column) : 0;
}

QString StoreStatement::columnText(int column) const
{
    if (!m_statement)
        return QString();
    const unsigned char *text = sqlite3_column_text(m_statement, column);
    if (!text)
        return QString();
    // The length is read after the text because fetching the text may convert the value; passing
    // it keeps embedded zero characters.
    return QString::fromUtf8(reinterpret_cast<const char *>(text),
                             sqlite3_column_bytes(m_statement, column));
}

QByteArray StoreStatement::columnBlob(int column) const
{
    if (!m_statement)
        return QByteArray();
    const void *data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    if (!data || size <= 0)
        return QByteArray();
    return QByteArray(static_cast<const char *>(data), size);
}

QByteArray StoreStatement::columnBlobView(int column) const
{
    if (!m_statement)
        return QByteArray();
    const void *data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    if (!data || size <= 0)
        return QByteArray();
    // Points into SQLite's own buffer, which a later step, or a text read of the same column, may
    // replace.
    return QByteArray::fromRawData(static_cast<const char *>(data), size);
}

int StoreStatement::columnBytes(int column) const
{
    return m_statement ? sqlite3_column_bytes(m_statement, column) : 0;
}

bool StoreStatement::isInteger(int column) const
{
    return m_statement && sqlite3_column_type(m_statement, column) == SQLITE_INTEGER;
}

int StoreStatement::rowCode()
{
    return SQLITE_ROW;
}

int StoreStatement::doneCode()
{
    return SQLITE_DONE;
}
