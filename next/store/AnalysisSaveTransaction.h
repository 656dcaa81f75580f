#pragma once

#include "workflow/repositories/RepositoryTransaction.h"

// Guard of one analysis save on a workflow-database connection it does not own: "BEGIN
// IMMEDIATE;" in autocommit mode, else the savepoint "analysis_summary_save", so that a
// summary save called inside a whole run's save nests in it. Undoes the work when destroyed
// before its owner committed.
class AnalysisSaveTransaction : public RepositoryTransaction
{
public:
    explicit AnalysisSaveTransaction(SqliteConnection &connection)
        : RepositoryTransaction(connection, QStringLiteral("analysis_summary_save"))
    {
    }
};
