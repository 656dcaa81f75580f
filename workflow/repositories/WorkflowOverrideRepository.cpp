/*
 * Records workflow overrides and lists them per incident, with who made each one, in which role
 * and why. Entries are only inserted and read here, never updated or deleted, so a correction
 * means a further entry. The exam and the user may be missing: they are bound as optional ids, and
 * the listing reads a NULL in either as 0, so callers test for 0.
 */
#include "workflow/repositories/WorkflowOverrideRepository.h"

#include "workflow/repositories/RepositoryStatement.h"

#include <sqlite3.h>

WorkflowOverrideRepository::WorkflowOverrideRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

WorkflowOverrideRepository::WorkflowOverrideRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool WorkflowOverrideRepository::insert(WorkflowOverrideRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO workflow_overrides (incident_id, exam_id, entity_name, entity_id, "
        "override_type, override_reason, performed_by, performed_by_user_id, "
        "performed_by_role_code, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);"));
    // The order of the calls follows ?1 to ?10. exam_id and performed_by_user_id go through
    // optionalId because an override need not have an exam or a user account, while incident_id
    // and entity_id are bound as plain integers.
    s.integer(record.incident_id).optionalId(record.exam_id).text(record.entity_name)
        .integer(record.entity_id).text(record.override_type).text(record.override_reason)
        .text(record.performed_by).optionalId(record.performed_by_user_id)
        .text(record.performed_by_role_code).text(record.notes);
    const QString runFailed = QStringLiteral("Failed to save workflow override");
    // Only the new id is written back. performed_at is not among the inserted columns, so a value
    // the caller set there is not stored, and the stored time is seen only by listing.
    if (!s.insertRow(QStringLiteral("Failed to prepare workflow override insert"), runFailed,
                     record.workflow_override_id, error))
        return false;
    return true;
}

bool WorkflowOverrideRepository::listByIncident(int incidentId,
                                                QVector<WorkflowOverrideRecord> &records,
                                                QString &error)
{
    // Emptied before the query, so after a failure no overrides of another incident remain.
    records.clear();
    // The COALESCE defaults match those of a record without the value: 0 for the two optional ids,
    // empty text for role and notes. Overrides with the same performed_at are ordered by id, the
    // higher one first.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT workflow_override_id, incident_id, COALESCE(exam_id, 0), entity_name, entity_id, "
        "override_type, override_reason, performed_by, COALESCE(performed_by_user_id, 0), "
        "COALESCE(performed_by_role_code, ''), performed_at, COALESCE(notes, '') "
        "FROM workflow_overrides WHERE incident_id=?1 "
        "ORDER BY performed_at DESC, workflow_override_id DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare workflow override list"),
                 QStringLiteral("Failed to read workflow overrides"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

WorkflowOverrideRecord WorkflowOverrideRepository::readRow(const SqliteRow &row)
{
    WorkflowOverrideRecord r;
    // All twelve selected columns are required, as notes sits at position 11; a shorter row gives
    // a default record. A new column must be added to the SELECT and here at the same position.
    if (row.size() < 12)
        return r;
    r.workflow_override_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.exam_id = RepositoryValue::toInt(row.at(2));
    r.entity_name = row.at(3);
    r.entity_id = RepositoryValue::toInt(row.at(4));
    r.override_type = row.at(5);
    r.override_reason = row.at(6);
    r.performed_by = row.at(7);
    r.performed_by_user_id = RepositoryValue::toInt(row.at(8));
    r.performed_by_role_code = row.at(9);
    r.performed_at = row.at(10);
    r.notes = row.at(11);
    return r;
}
