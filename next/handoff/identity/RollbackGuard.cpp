#include "next/handoff/identity/RollbackGuard.h"

#include "app/SqliteConnection.h"

RollbackGuard::RollbackGuard(SqliteConnection *connection)
    : m_connection(connection)
{
}

RollbackGuard::~RollbackGuard()
{
    // The result is ignored: a transaction the engine already ended has nothing to undo.
    if (!committed && m_connection)
        m_connection->execute(QStringLiteral("ROLLBACK;"));
}
