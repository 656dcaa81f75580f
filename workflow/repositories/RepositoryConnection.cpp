/*
 * Keeps one pointer for use and another for ownership, so the destructor closes only a connection
 * created here.
 */
#include "workflow/repositories/RepositoryConnection.h"

RepositoryConnection::RepositoryConnection(const QString &databasePath)
    : m_owned(new SqliteConnection(databasePath)), m_used(m_owned.get())
{
}

RepositoryConnection::RepositoryConnection(SqliteConnection &borrowed) : m_used(&borrowed)
{
}

RepositoryConnection::~RepositoryConnection()
{
    if (m_owned)
        m_owned->close();
}
