#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>

struct WorkflowAppSettings
{
    int settings_id = 0;
    int current_workflow_user_id = 0; // 0 = none, stored as NULL
    QString examiner_display_name;
    QString organization_name;
    QString online_help_base_url;
    QString default_language;
    QString report_signature_block;
    QString local_storage_path;
    QString attachment_root_path;
    QString backup_path;
    QString ui_theme;
    QString created_at;
    QString updated_at;
    // The state the row was read in (RowState.h); empty for a record not read from the table.
    QString row_state;
};

// The office workflow's settings: every save of a new record adds a row, the newest row is
// the one in force, and the organization name shown is the newest company revision's.
class AppSettingsRepository
{
public:
    explicit AppSettingsRepository(const QString &databasePath);
    explicit AppSettingsRepository(SqliteConnection &borrowed);

    bool load(WorkflowAppSettings &settings, QString &error);
    // Update when settings_id is above 0, else insert and write the new id back.
    [[nodiscard]] bool save(WorkflowAppSettings &settings, QString &error);

    // Needs 12 columns; updated_at is taken when a thirteenth is present.
    static WorkflowAppSettings readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
