/*
 * Keeps the latest autosaved text for an entity within an incident and lists an incident's entries
 * for recovery. Saving goes through a shared update-or-insert helper that is given both statements
 * and one binder, and the key is the incident, entity name and entity id together, not the row id.
 * Listing maps rows by position through readRow.
 */
#include "workflow/repositories/WorkflowAutosaveRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryUpdateOrInsert.h"

WorkflowAutosaveRepository::WorkflowAutosaveRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

WorkflowAutosaveRepository::WorkflowAutosaveRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool WorkflowAutosaveRepository::upsert(const WorkflowAutosaveRecord &record, QString &error)
{
    // Both statements take their values from the same binder, so each number must mean the same in
    // both: ?1 to ?3 are the key and ?4 is the text. That is why the UPDATE starts with ?4 in its
    // SET part and uses ?1 to ?3 in its WHERE part.
    return repositoryUpdateOrInsert(
        m_db.connection(),
        QStringLiteral("UPDATE workflow_autosaves SET autosave_text=?4, updated_at=CURRENT_TIMESTAMP "
                       "WHERE incident_id=?1 AND entity_name=?2 AND entity_id=?3;"),
        QStringLiteral("INSERT INTO workflow_autosaves (incident_id, entity_name, entity_id, autosave_text, "
                       "updated_at) VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP);"),
        [&record](RepositoryStatement &s) {
            // The order of these calls sets the parameter numbers, so the key comes first and the
            // text last, whatever order the SQL mentions them in.
            s.integer(record.incident_id).text(record.entity_name).integer(record.entity_id)
                .text(record.autosave_text);
        },
        QStringLiteral("Failed to prepare autosave upsert"), QStringLiteral("Failed to save autosave entry"), error);
}

bool WorkflowAutosaveRepository::listByIncident(int incidentId,
                                                QVector<WorkflowAutosaveRecord> &records,
                                                QString &error)
{
    // Cleared before the query, so a failed read cannot leave another incident's drafts in the
    // list.
    records.clear();
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT workflow_autosave_id, incident_id, entity_name, entity_id, autosave_text, "
        "updated_at FROM workflow_autosaves WHERE incident_id=?1 ORDER BY updated_at DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare autosave query"),
                 QStringLiteral("Failed to list autosaves"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

WorkflowAutosaveRecord WorkflowAutosaveRepository::readRow(const SqliteRow &row)
{
    WorkflowAutosaveRecord r;
    // Six columns in the order listByIncident selects them; a shorter row gives a default record
    // with id 0.
    if (row.size() < 6)
        return r;
    r.workflow_autosave_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.entity_name = row.at(2);
    r.entity_id = RepositoryValue::toInt(row.at(3));
    r.autosave_text = row.at(4);
    r.updated_at = row.at(5);
    return r;
}
