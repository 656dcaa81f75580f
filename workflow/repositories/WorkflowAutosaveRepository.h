#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct WorkflowAutosaveRecord
{
    int workflow_autosave_id = 0;
    int incident_id = 0;
    QString entity_name;
    int entity_id = 0;
    QString autosave_text;
    QString updated_at;
};

// One draft-recovery checkpoint per (incident, entity name, entity id).
class WorkflowAutosaveRepository
{
public:
    static constexpr int listLimit = 1000;

    explicit WorkflowAutosaveRepository(const QString &databasePath);
    explicit WorkflowAutosaveRepository(SqliteConnection &borrowed);

    // An existing checkpoint keeps its key and takes the new text and time. The record's id
    // is neither used nor set.
    [[nodiscard]] bool upsert(const WorkflowAutosaveRecord &record, QString &error);
    // Newest first.
    bool listByIncident(int incidentId, QVector<WorkflowAutosaveRecord> &records, QString &error);

    static WorkflowAutosaveRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
