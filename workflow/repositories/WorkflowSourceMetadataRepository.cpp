/*
 * Lists where an incident's entities came from and saves that origin per entity. Saving hands an
 * UPDATE, an INSERT and one binding function to a shared helper, while listing maps rows by column
 * position. An entity is identified by its name and id together; the incident is ordinary data
 * that a save can change.
 */
#include "workflow/repositories/WorkflowSourceMetadataRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryUpdateOrInsert.h"

WorkflowSourceMetadataRepository::WorkflowSourceMetadataRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

WorkflowSourceMetadataRepository::WorkflowSourceMetadataRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool WorkflowSourceMetadataRepository::listByIncident(
    int incidentId, QVector<WorkflowSourceMetadataRecord> &records, QString &error)
{
    // Cleared up front, so the caller gets an empty list when the query fails.
    records.clear();
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT workflow_source_metadata_id, incident_id, entity_name, entity_id, source_type, "
        "COALESCE(source_detail, ''), created_at, updated_at FROM workflow_source_metadata "
        "WHERE incident_id=?1 ORDER BY entity_name ASC, entity_id ASC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare workflow source metadata list"),
                 QStringLiteral("Failed to read workflow source metadata"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool WorkflowSourceMetadataRepository::upsert(const WorkflowSourceMetadataRecord &record,
                                              QString &error)
{
    // The UPDATE finds the row by ?2 and ?3 and does not filter by incident. Saving entity 7 under
    // incident 2 when its row says incident 1 therefore moves that row to incident 2.
    return repositoryUpdateOrInsert(
        m_db.connection(),
        QStringLiteral("UPDATE workflow_source_metadata SET incident_id=?1, source_type=?4, source_detail=?5, "
                       "updated_at=CURRENT_TIMESTAMP WHERE entity_name=?2 AND entity_id=?3;"),
        QStringLiteral("INSERT INTO workflow_source_metadata (incident_id, entity_name, entity_id, source_type, "
                       "source_detail, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP);"),
        [&record](RepositoryStatement &s) {
            // One binder serves both statements because they give ?1 to ?5 the same meaning.
            // Renumbering one of them alone would put values into the wrong columns.
            s.integer(record.incident_id).text(record.entity_name).integer(record.entity_id)
                .text(record.source_type).text(record.source_detail);
        },
        QStringLiteral("Failed to prepare workflow source metadata save"),
        QStringLiteral("Failed to save workflow source metadata"), error);
}

WorkflowSourceMetadataRecord WorkflowSourceMetadataRepository::readRow(const SqliteRow &row)
{
    WorkflowSourceMetadataRecord r;
    // All eight columns are required here; a shorter row gives a default record with id 0.
    if (row.size() < 8)
        return r;
    r.workflow_source_metadata_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.entity_name = row.at(2);
    r.entity_id = RepositoryValue::toInt(row.at(3));
    r.source_type = row.at(4);
    r.source_detail = row.at(5);
    r.created_at = row.at(6);
    r.updated_at = row.at(7);
    return r;
}
