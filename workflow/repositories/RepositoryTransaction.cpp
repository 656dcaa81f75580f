/*
 * Opens a write transaction, or a savepoint when one is already open, and undoes it in the
 * destructor unless commit() succeeded. The name is pasted into the SQL unquoted, so it must be a
 * plain identifier.
 */
#include "workflow/repositories/RepositoryTransaction.h"

#include "platform/StoredId.h"

#include <sqlite3.h>

RepositoryTransaction::RepositoryTransaction(SqliteConnection &connection,
                                             const QString &savepointName)
    : m_connection(connection), m_name(savepointName)
{
}

RepositoryTransaction::~RepositoryTransaction()
{
    if (!m_active)
        return;
    if (m_savepoint) {
        // ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack, so RELEASE must
        // follow. The id mark is rewound only when the rows really went.
        if (m_connection.execute(QStringLiteral("ROLLBACK TO ") + m_name + QLatin1Char(';')))
            StoredId::rewind(m_connection.handle(), m_idMark);
        m_connection.execute(QStringLiteral("RELEASE ") + m_name + QLatin1Char(';'));
    } else {
        m_connection.execute(QStringLiteral("ROLLBACK;"));
    }
}

bool RepositoryTransaction::begin()
{
    if (m_active || !m_connection.handle())
        return false;
    // SQLite reports 0 while a transaction is open.
    m_savepoint = sqlite3_get_autocommit(m_connection.handle()) == 0;
    m_idMark = StoredId::mark(m_connection.handle());
    m_active = m_connection.execute(m_savepoint ? QString(QStringLiteral("SAVEPOINT ") + m_name + QLatin1Char(';'))
                                                : QStringLiteral("BEGIN IMMEDIATE;"));
    return m_active;
}

bool RepositoryTransaction::commit()
{
    if (!m_active)
        return false;
    if (!m_connection.execute(m_savepoint ? QString(QStringLiteral("RELEASE ") + m_name + QLatin1Char(';'))
                                          : QStringLiteral("COMMIT;")))
        return false;
    // A failed commit leaves this true, so the destructor still rolls back.
    m_active = false;
    return true;
}
