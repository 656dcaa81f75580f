/*
 * Reads and writes the office settings as rows of app_settings. load decodes the row with the
 * highest settings_id through readRow, then asks sqlite_master whether office_company_versions
 * exists and, if so, lays the newest company name over the one just read. save picks UPDATE or
 * INSERT from the settings_id in the record, so the id that a load or an insert left there decides
 * what the next save does.
 */
#include "workflow/repositories/AppSettingsRepository.h"
#include "workflow/repositories/RowState.h"

#include "workflow/repositories/RepositoryStatement.h"

AppSettingsRepository::AppSettingsRepository(const QString &databasePath) : m_db(databasePath)
{
}

AppSettingsRepository::AppSettingsRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool AppSettingsRepository::load(WorkflowAppSettings &settings, QString &error)
{
    {
        RepositoryStatement s(m_db.connection(), QStringLiteral(
            "SELECT settings_id, COALESCE(current_workflow_user_id, 0), examiner_display_name, "
            "organization_name, COALESCE(online_help_base_url, ''), default_language, "
            "report_signature_block, local_storage_path, attachment_root_path, backup_path, "
            "ui_theme, created_at, updated_at FROM app_settings ORDER BY settings_id DESC LIMIT 1;"));
        SqliteRowSet rows;
        if (!s.fetch(QStringLiteral("Failed to prepare app settings load"),
                     QStringLiteral("Failed to load app settings"), 1, rows, error))
            return false;
        // An empty table is not an error: the caller gets default settings with settings_id 0,
        // which a later save turns into an INSERT. The caller's old values are gone from here on,
        // even if a company lookup below fails.
        settings = rows.isEmpty() ? WorkflowAppSettings() : readRow(rows.first());
    }

    // Databases from before the office company table have no revisions to show.
    SqliteRowSet tables;
    {
        QString ignored;
        RepositoryStatement s(m_db.connection(), QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type='table' AND name='office_company_versions';"));
        if (!s.fetch(QString(), QString(), 1, tables, ignored)) {
            error = QStringLiteral("Cannot inspect company settings storage.");
            return false;
        }
    }
    if (tables.isEmpty())
        return true;

    SqliteRowSet names;
    QString ignored;
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT company_name FROM office_company_versions ORDER BY revision DESC LIMIT 1;"));
    if (!s.fetch(QString(), QString(), 1, names, ignored)) {
        error = QStringLiteral("Cannot load company settings.");
        return false;
    }
    // Without a revision the name from app_settings stays. With one, the company name replaces it
    // in the record alone, while row_state still describes the row as it was read. Saving this
    // record then stores the company name in app_settings.
    if (!names.isEmpty() && !names.first().isEmpty())
        settings.organization_name = names.first().first();
    return true;
}

bool AppSettingsRepository::save(WorkflowAppSettings &settings, QString &error)
{
    const bool update = settings.settings_id > 0;
    RepositoryStatement s(m_db.connection(), update
        ? QStringLiteral("UPDATE app_settings SET examiner_display_name=?1, organization_name=?2, "
                         "online_help_base_url=?3, default_language=?4, "
                         "report_signature_block=?5, local_storage_path=?6, "
                         "attachment_root_path=?7, backup_path=?8, ui_theme=?9, "
                         "current_workflow_user_id=?10, updated_at=CURRENT_TIMESTAMP "
                         "WHERE settings_id=?11;")
        : QStringLiteral("INSERT INTO app_settings (examiner_display_name, organization_name, "
                         "online_help_base_url, default_language, report_signature_block, "
                         "local_storage_path, attachment_root_path, backup_path, ui_theme, "
                         "current_workflow_user_id, updated_at) VALUES "
                         "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, CURRENT_TIMESTAMP);"));
    // Both statements number the ten shared values alike, ?1 to ?10, so one chain binds either.
    // Only the UPDATE has a ?11, the id in its WHERE clause, and it is bound last.
    s.text(settings.examiner_display_name).text(settings.organization_name)
        .text(settings.online_help_base_url).text(settings.default_language)
        .text(settings.report_signature_block).text(settings.local_storage_path)
        .text(settings.attachment_root_path).text(settings.backup_path).text(settings.ui_theme)
        .optionalId(settings.current_workflow_user_id);
    if (update)
        s.integer(settings.settings_id);
    const QString prepareFailed = QStringLiteral("Failed to prepare app settings save");
    const QString runFailed = QStringLiteral("Failed to save app settings");
    // insertRow gets settings_id to fill: a record that came in with 0 and is stored as row 4
    // leaves with 4, and saving it again updates row 4.
    if (!(update ? s.execute(prepareFailed, runFailed, error)
                 : s.insertRow(prepareFailed, runFailed, settings.settings_id, error)))
        return false;
    return true;
}

WorkflowAppSettings AppSettingsRepository::readRow(const SqliteRow &row)
{
    WorkflowAppSettings r;
    // Indexes 0 to 11 are read without further checks, so a shorter row yields a default record
    // with settings_id 0. The SELECT in load gives 13 columns, with updated_at at index 12.
    if (row.size() < 12)
        return r;
    r.row_state = rowStateOf(row);
    r.settings_id = RepositoryValue::toInt(row.at(0));
    r.current_workflow_user_id = RepositoryValue::toInt(row.at(1));
    r.examiner_display_name = row.at(2);
    r.organization_name = row.at(3);
    r.online_help_base_url = row.at(4);
    r.default_language = row.at(5);
    r.report_signature_block = row.at(6);
    r.local_storage_path = row.at(7);
    r.attachment_root_path = row.at(8);
    r.backup_path = row.at(9);
    r.ui_theme = row.at(10);
    r.created_at = row.at(11);
    if (row.size() > 12)
        r.updated_at = row.at(12);
    return r;
}
