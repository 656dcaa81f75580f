/*
 * Runs the update, falls back to the insert, and commits once; an early return leaves the rollback
 * to the transaction's destructor.
 */
#include "workflow/repositories/RepositoryUpdateOrInsert.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryTransaction.h"

bool repositoryUpdateOrInsert(SqliteConnection &connection, const QString &updateSql, const QString &insertSql,
                              const std::function<void(RepositoryStatement &)> &bind,
                              const QString &prepareFailed, const QString &saveFailed, QString &error)
{
    RepositoryTransaction transaction(connection);
    if (!transaction.begin()) {
        // A connection that is not open has no SQLite error to quote, so the plain text is used.
        error = connection.isOpen() ? RepositoryStatement::failureText(connection, saveFailed) : prepareFailed;
        return false;
    }
    {
        // This inner scope destroys both statements before the commit.
        RepositoryStatement s(connection, updateSql);
        bind(s);
        if (!s.execute(prepareFailed, saveFailed, error))
            return false;
        // SQLite counts a matched row even when its values stay the same, so 0 means no row
        // matched.
        if (s.changes() == 0) {
            RepositoryStatement insert(connection, insertSql);
            bind(insert);
            int id = 0;
            if (!insert.insertRow(prepareFailed, saveFailed, id, error))
                return false;
        }
    }
    if (!transaction.commit()) {
        error = RepositoryStatement::failureText(connection, saveFailed);
        return false;
    }
    return true;
}
