#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct MigrationStatusRow
{
    QString migration_name;
    QString origin;
    bool success = false;
};

// The database facts of the system health report; the workflow service adds the rest.
struct SystemHealthStatus
{
    QString database_path;
    QString integrity_check_result;
    QString integrity_summary;
    QString backup_status;
    QString sync_status;
    QVector<MigrationStatusRow> migrations;
};

// Health of the workflow database: the engine's integrity check and the applied migrations.
class SchemaStatusRepository
{
public:
    static constexpr int integrityRowLimit = 10;
    static constexpr int migrationLimit = 500;

    explicit SchemaStatusRepository(const QString &databasePath);
    // Over a lent connection; the path is kept for the report only.
    SchemaStatusRepository(SqliteConnection &borrowed, const QString &databasePath);

    // Resets the status first; on a failure the fields filled before it stay.
    bool loadStatus(SystemHealthStatus &status, QString &error);
    // loadStatus without the integrity check, whose fields stay empty.
    bool loadStatusWithoutIntegrity(SystemHealthStatus &status, QString &error);

private:
    RepositoryConnection m_db;
    QString m_databasePath;
};
