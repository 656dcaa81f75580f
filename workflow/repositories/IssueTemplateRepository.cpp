/*
 * Lists issue templates and saves them, with one save method serving both new and existing rows.
 * The record's id decides between INSERT and UPDATE, and the two statements number their first ten
 * parameters alike so that one binding chain fits both. Listed rows pass through readRow, which
 * also records the state they were read in. A listed record can thus be edited and handed back to
 * save, its id leading to the same row.
 */
#include "workflow/repositories/IssueTemplateRepository.h"
#include "workflow/repositories/RowState.h"

#include "workflow/repositories/RepositoryStatement.h"

IssueTemplateRepository::IssueTemplateRepository(const QString &databasePath) : m_db(databasePath)
{
}

IssueTemplateRepository::IssueTemplateRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool IssueTemplateRepository::list(QVector<IssueTemplateRecord> &records, QString &error)
{
    records.clear();
    // active_flag is selected but not filtered on, so inactive templates are listed too and a
    // caller that wants only active ones must check the flag. The id as last sort key fixes the
    // order of templates with the same type and name.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT issue_template_id, template_name, issue_type, description, default_issue_title, "
        "default_issue_statement, default_action_verb, default_target_object_label, "
        "requires_time_anchor, requires_location_anchor, active_flag, created_at, updated_at "
        "FROM issue_templates ORDER BY issue_type ASC, template_name ASC, issue_template_id ASC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare issue template list"),
                 QStringLiteral("Failed to list issue templates"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool IssueTemplateRepository::save(IssueTemplateRecord &record, QString &error)
{
    // An id of 0, the default, or below means a new template; 12 means an update of row 12. If
    // that row is gone, the UPDATE matches nothing and no new row is inserted in its place.
    const bool update = record.issue_template_id > 0;
    RepositoryStatement s(m_db.connection(), update
        ? QStringLiteral("UPDATE issue_templates SET template_name=?1, issue_type=?2, "
                         "description=?3, default_issue_title=?4, default_issue_statement=?5, "
                         "default_action_verb=?6, default_target_object_label=?7, "
                         "requires_time_anchor=?8, requires_location_anchor=?9, active_flag=?10, "
                         "updated_at=CURRENT_TIMESTAMP WHERE issue_template_id=?11;")
        : QStringLiteral("INSERT INTO issue_templates (template_name, issue_type, description, "
                         "default_issue_title, default_issue_statement, default_action_verb, "
                         "default_target_object_label, requires_time_anchor, "
                         "requires_location_anchor, active_flag, updated_at) VALUES "
                         "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, CURRENT_TIMESTAMP);"));
    // Binds ?1 to ?10 for either statement, so a column added to one must take the same number in
    // the other.
    s.text(record.template_name).text(record.issue_type).text(record.description)
        .text(record.default_issue_title).text(record.default_issue_statement)
        .text(record.default_action_verb).text(record.default_target_object_label)
        .boolean(record.requires_time_anchor).boolean(record.requires_location_anchor)
        .boolean(record.active_flag);
    // Only the UPDATE has an ?11; the INSERT ends at ?10 and has no place for the id.
    if (update)
        s.integer(record.issue_template_id);
    const QString prepareFailed = QStringLiteral("Failed to prepare issue template save");
    const QString runFailed = QStringLiteral("Failed to save issue template");
    // Only the insert path passes the id on as a field of its own; an update leaves the record as
    // the caller gave it, with its old updated_at and row_state.
    if (!(update ? s.execute(prepareFailed, runFailed, error)
                 : s.insertRow(prepareFailed, runFailed, record.issue_template_id, error)))
        return false;
    return true;
}

IssueTemplateRecord IssueTemplateRepository::readRow(const SqliteRow &row)
{
    IssueTemplateRecord r;
    // Twelve columns reach created_at at index 11. A shorter row gives a default record, in which
    // active_flag is true and the id is 0.
    if (row.size() < 12)
        return r;
    // Computed from the full row, so a row read with twelve columns and one with thirteen give it
    // different input.
    r.row_state = rowStateOf(row);
    r.issue_template_id = RepositoryValue::toInt(row.at(0));
    r.template_name = row.at(1);
    r.issue_type = row.at(2);
    r.description = row.at(3);
    r.default_issue_title = row.at(4);
    r.default_issue_statement = row.at(5);
    r.default_action_verb = row.at(6);
    r.default_target_object_label = row.at(7);
    r.requires_time_anchor = RepositoryValue::toBool(row.at(8));
    r.requires_location_anchor = RepositoryValue::toBool(row.at(9));
    r.active_flag = RepositoryValue::toBool(row.at(10));
    r.created_at = row.at(11);
    // list selects thirteen columns and so fills this; with twelve, updated_at stays empty.
    if (row.size() > 12)
        r.updated_at = row.at(12);
    return r;
}
