/*
 * Gathers the database side of a health report into a SystemHealthStatus: the engine's own
 * integrity check, then the list of recorded migrations. The full load runs the integrity query
 * first and then hands the same status to the lighter load, which starts by resetting it, so the
 * integrity texts are carried across that call. A poor integrity result is reported in the status
 * and is not a failure; false means that a query could not be prepared or read.
 */
#include "workflow/repositories/SchemaStatusRepository.h"

#include "workflow/repositories/RepositoryStatement.h"

SchemaStatusRepository::SchemaStatusRepository(const QString &databasePath)
    : m_db(databasePath), m_databasePath(databasePath)
{
}

SchemaStatusRepository::SchemaStatusRepository(SqliteConnection &borrowed, const QString &databasePath)
    : m_db(borrowed), m_databasePath(databasePath)
{
}

bool SchemaStatusRepository::loadStatus(SystemHealthStatus &status, QString &error)
{
    status = SystemHealthStatus();
    status.database_path = m_databasePath;

    {
        RepositoryStatement s(m_db.connection(), QStringLiteral("PRAGMA integrity_check;"));
        SqliteRowSet rows;
        if (!s.fetch(QStringLiteral("Failed to prepare integrity check"),
                     QStringLiteral("Failed to execute integrity check"), integrityRowLimit, rows,
                     error))
            return false;
        // SQLite answers a single row "ok" when it finds no problem, and otherwise one row per
        // problem, of which just the first is kept. An empty answer becomes "unknown", which is
        // not "ok" and so gets the warning summary.
        status.integrity_check_result = rows.isEmpty() || rows.first().isEmpty()
            ? QStringLiteral("unknown")
            : rows.first().first();
        status.integrity_summary = status.integrity_check_result == QLatin1String("ok")
            ? QStringLiteral("Database integrity check passed.")
            : QStringLiteral("Database integrity check returned warnings.");
    }

    // Copied out because the next call overwrites the whole status; both its outcomes put them
    // back, so a failed migration read still reports the integrity result.
    const QString integrity = status.integrity_check_result;
    const QString summary = status.integrity_summary;
    if (!loadStatusWithoutIntegrity(status, error)) {
        status.integrity_check_result = integrity;
        status.integrity_summary = summary;
        return false;
    }
    status.integrity_check_result = integrity;
    status.integrity_summary = summary;
    return true;
}

bool SchemaStatusRepository::loadStatusWithoutIntegrity(SystemHealthStatus &status, QString &error)
{
    status = SystemHealthStatus();
    status.database_path = m_databasePath;
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT migration_name, origin, success FROM schema_migrations ORDER BY migration_name ASC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare migration status query"),
                 QStringLiteral("Failed to load migration status"), migrationLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows) {
        // Guards the three positional reads below; a shorter row is skipped, not listed half
        // filled.
        if (row.size() < 3)
            continue;
        MigrationStatusRow m;
        m.migration_name = row.at(0);
        m.origin = row.at(1);
        m.success = RepositoryValue::toBool(row.at(2));
        status.migrations.append(m);
    }

    // Fixed texts, set only once the migrations are read, so they stay empty after a failed query.
    status.backup_status =
        QStringLiteral("Manual database backups only. Automatic scheduling is not enabled.");
    status.sync_status =
        QStringLiteral("Synchronization is disabled. No remote service or transfer is configured.");
    return true;
}
