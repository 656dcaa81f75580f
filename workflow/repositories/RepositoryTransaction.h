#pragma once

#include "app/SqliteConnection.h"

#include <QString>

// One all-or-nothing repository operation: "BEGIN IMMEDIATE;" on a connection in autocommit
// mode, otherwise a named savepoint inside the transaction its caller already holds. Rolled
// back on destruction unless committed; the rollback's own result is not checked.
class RepositoryTransaction
{
public:
    explicit RepositoryTransaction(SqliteConnection &connection,
                                   const QString &savepointName = QStringLiteral("repository_step"));
    virtual ~RepositoryTransaction();

    RepositoryTransaction(const RepositoryTransaction &) = delete;
    RepositoryTransaction &operator=(const RepositoryTransaction &) = delete;

    [[nodiscard]] bool begin();
    [[nodiscard]] bool commit();
    bool isSavepoint() const { return m_savepoint; }
    bool isActive() const { return m_active; }
    SqliteConnection &connection() const { return m_connection; }

private:
    SqliteConnection &m_connection;
    QString m_name;
    bool m_active = false;
    bool m_savepoint = false;
    // Rows whose ids did not fit, seen before the savepoint (StoredId::mark).
    int m_idMark = 0;
};
