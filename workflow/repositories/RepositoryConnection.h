#pragma once

#include "app/SqliteConnection.h"

#include <QString>

#include <memory>

// The connection under one repository: either its own, opened on the database path and
// closed when the repository goes, or one lent by a caller that keeps it open for the
// repository's whole life (so that the repository's writes join the caller's transaction).
class RepositoryConnection
{
public:
    explicit RepositoryConnection(const QString &databasePath);
    explicit RepositoryConnection(SqliteConnection &borrowed);
    ~RepositoryConnection();

    RepositoryConnection(const RepositoryConnection &) = delete;
    RepositoryConnection &operator=(const RepositoryConnection &) = delete;

    SqliteConnection &connection() const { return *m_used; }
    bool ownsConnection() const { return m_owned != nullptr; }

private:
    std::unique_ptr<SqliteConnection> m_owned;
    SqliteConnection *m_used = nullptr;
};
