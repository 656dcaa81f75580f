#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct WorkflowOverrideRecord
{
    int workflow_override_id = 0;
    int incident_id = 0;
    int exam_id = 0; // 0 = none, stored as NULL
    QString entity_name;
    int entity_id = 0;
    QString override_type;
    QString override_reason;
    QString performed_by;
    int performed_by_user_id = 0; // 0 = none, stored as NULL
    QString performed_by_role_code;
    QString performed_at;
    QString notes;
};

// Append-only record of workflow rule overrides. Owns its connection when built on the
// database path; built over a lent connection, its insert joins that connection's transaction.
class WorkflowOverrideRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit WorkflowOverrideRepository(const QString &databasePath);
    explicit WorkflowOverrideRepository(SqliteConnection &borrowed);

    // Writes the new id into workflow_override_id; exactly one row must be added.
    [[nodiscard]] bool insert(WorkflowOverrideRecord &record, QString &error);
    // Newest performed_at first, then the higher id.
    bool listByIncident(int incidentId, QVector<WorkflowOverrideRecord> &records, QString &error);

    static WorkflowOverrideRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
