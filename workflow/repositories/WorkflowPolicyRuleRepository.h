#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct WorkflowPolicyRuleRecord
{
    int workflow_policy_rule_id = 0;
    QString policy_code;
    QString policy_name;
    QString policy_scope;
    QString enforcement_level; // "off", "warn" or "block"
    QString message_text;
    bool active_flag = true;
    QString created_at;
    QString updated_at;
    // The state the row was read in (RowState.h); empty for a record not read from the table.
    QString row_state;
};

// Workflow policy rules, each with its enforcement level, consulted by the governance checks.
class WorkflowPolicyRuleRepository
{
public:
    static constexpr int listLimit = 500;

    explicit WorkflowPolicyRuleRepository(const QString &databasePath);
    explicit WorkflowPolicyRuleRepository(SqliteConnection &borrowed);

    // By scope, then name, then id.
    bool list(QVector<WorkflowPolicyRuleRecord> &records, QString &error);
    // Update when the id is above 0, else insert and write the new id back.
    [[nodiscard]] bool save(WorkflowPolicyRuleRecord &record, QString &error);

    // Needs 8 columns; updated_at is taken when a ninth is present.
    static WorkflowPolicyRuleRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
