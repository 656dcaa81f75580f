#pragma once

class SqliteConnection;

// Ends a write transaction with "ROLLBACK;" unless it was marked committed, so that every
// way out of a write (a failed check, a failed statement, an exception) leaves nothing behind.
// Created right after "BEGIN IMMEDIATE;" succeeded; `committed` is set only after "COMMIT;"
// succeeded.
class RollbackGuard
{
public:
    explicit RollbackGuard(SqliteConnection *connection);
    ~RollbackGuard();

    RollbackGuard(const RollbackGuard &) = delete;
    RollbackGuard &operator=(const RollbackGuard &) = delete;

    bool committed = false;

private:
    SqliteConnection *m_connection;
};
