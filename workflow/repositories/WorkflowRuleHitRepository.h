#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct WorkflowRuleHitRecord
{
    int workflow_rule_hit_id = 0;
    int incident_id = 0;
    QString entity_name;
    int entity_id = 0;
    QString rule_name;
    QString rule_type;
    QString severity;
    QString message_text;
    bool is_active = true;
    QString triggered_at;
    QString resolved_at;
    QString resolution_note;
};

// Findings of the governance checks per entity. A check run supersedes the entity's active
// hits and stores the new ones, so the table keeps the whole history.
class WorkflowRuleHitRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit WorkflowRuleHitRepository(const QString &databasePath);
    explicit WorkflowRuleHitRepository(SqliteConnection &borrowed);

    // Active hits first, then the newest triggered_at, then the higher id.
    bool listByIncident(int incidentId, QVector<WorkflowRuleHitRecord> &records, QString &error);

    // Supersede and insert are one transaction (a savepoint inside a caller's): a refused hit
    // leaves the entity's earlier hits as they were. The records' own incident, entity and
    // active flag are not used: every new hit belongs to the named entity and is active.
    [[nodiscard]] bool replaceActiveHits(int incidentId, const QString &entityName, int entityId,
                           const QVector<WorkflowRuleHitRecord> &hits, QString &error);
    // The same, limited to the entity's hits of one rule type.
    [[nodiscard]] bool replaceActiveHitsOfType(int incidentId, const QString &entityName, int entityId,
                                 const QString &ruleType,
                                 const QVector<WorkflowRuleHitRecord> &hits, QString &error);

    // Needs 11 columns; resolution_note is taken when a twelfth is present.
    static WorkflowRuleHitRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;

    [[nodiscard]] bool replace(int incidentId, const QString &entityName, int entityId, const QString *ruleType,
                 const QVector<WorkflowRuleHitRecord> &hits, QString &error);
};
