#pragma once

#include "app/SqliteConnection.h"

#include <QString>

#include <functional>

class RepositoryStatement;

// Saves one keyed row in one transaction: runs updateSql and, when it changed no row, insertSql,
// binding both with bind. An UPDATE then an INSERT, not SQLite's upsert: the upsert takes a new
// id from the table's counter even when it updates, so a counter near the last id the program
// stores would pass it with no row to show for it (StoredId::highest).
[[nodiscard]] bool repositoryUpdateOrInsert(SqliteConnection &connection, const QString &updateSql, const QString &insertSql,
                              const std::function<void(RepositoryStatement &)> &bind,
                              const QString &prepareFailed, const QString &saveFailed, QString &error);
