#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct WorkflowSourceMetadataRecord
{
    int workflow_source_metadata_id = 0;
    int incident_id = 0;
    QString entity_name;
    int entity_id = 0;
    QString source_type;
    QString source_detail;
    QString created_at;
    QString updated_at;
};

// Where a generated or saved entity came from: one row per (entity name, entity id).
class WorkflowSourceMetadataRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit WorkflowSourceMetadataRepository(const QString &databasePath);
    explicit WorkflowSourceMetadataRepository(SqliteConnection &borrowed);

    // By entity name, then entity id.
    bool listByIncident(int incidentId, QVector<WorkflowSourceMetadataRecord> &records,
                        QString &error);
    // An existing row of the entity keeps its key and created_at and takes the new incident,
    // type and detail. The record's id is neither used nor set.
    [[nodiscard]] bool upsert(const WorkflowSourceMetadataRecord &record, QString &error);

    static WorkflowSourceMetadataRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
