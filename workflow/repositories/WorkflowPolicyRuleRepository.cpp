/*
 * Reads and writes the workflow_policy_rules table through one connection wrapper, built either on
 * a database path or over a lent connection. Reading fetches the rows in sorted order and maps
 * them column by column, so the SELECT list and the row mapper must keep the same order. Saving
 * picks an UPDATE or an INSERT by the record's id and binds the shared values once for both.
 */
#include "workflow/repositories/WorkflowPolicyRuleRepository.h"
#include "workflow/repositories/RowState.h"

#include "workflow/repositories/RepositoryStatement.h"

WorkflowPolicyRuleRepository::WorkflowPolicyRuleRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

WorkflowPolicyRuleRepository::WorkflowPolicyRuleRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool WorkflowPolicyRuleRepository::list(QVector<WorkflowPolicyRuleRecord> &records, QString &error)
{
    // Emptied before the query, so a failed load leaves an empty list and not the caller's earlier
    // rules.
    records.clear();
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT workflow_policy_rule_id, policy_code, policy_name, policy_scope, enforcement_level, "
        "message_text, active_flag, created_at, updated_at FROM workflow_policy_rules "
        "ORDER BY policy_scope ASC, policy_name ASC, workflow_policy_rule_id ASC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare workflow policy query"),
                 QStringLiteral("Failed to load workflow policy rules"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool WorkflowPolicyRuleRepository::save(WorkflowPolicyRuleRecord &record, QString &error)
{
    const bool update = record.workflow_policy_rule_id > 0;
    RepositoryStatement s(m_db.connection(), update
        ? QStringLiteral("UPDATE workflow_policy_rules SET policy_code=?1, policy_name=?2, "
                         "policy_scope=?3, enforcement_level=?4, message_text=?5, active_flag=?6, "
                         "updated_at=CURRENT_TIMESTAMP WHERE workflow_policy_rule_id=?7;")
        : QStringLiteral("INSERT INTO workflow_policy_rules (policy_code, policy_name, "
                         "policy_scope, enforcement_level, message_text, active_flag, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP);"));
    // Both statements number these six values ?1 to ?6 in the same order. The id becomes ?7 and is
    // bound for the UPDATE alone, as the INSERT has no seventh parameter.
    s.text(record.policy_code).text(record.policy_name).text(record.policy_scope)
        .text(record.enforcement_level).text(record.message_text).boolean(record.active_flag);
    if (update)
        s.integer(record.workflow_policy_rule_id);
    const QString prepareFailed = QStringLiteral("Failed to prepare workflow policy save");
    const QString runFailed = QStringLiteral("Failed to save workflow policy");
    if (!(update ? s.execute(prepareFailed, runFailed, error)
                 : s.insertRow(prepareFailed, runFailed, record.workflow_policy_rule_id, error)))
        return false;
    return true;
}

WorkflowPolicyRuleRecord WorkflowPolicyRuleRepository::readRow(const SqliteRow &row)
{
    WorkflowPolicyRuleRecord r;
    // A row that is too short gives a default record, recognisable by its id of 0.
    if (row.size() < 8)
        return r;
    // Computed from the raw row, before the values are converted into fields.
    r.row_state = rowStateOf(row);
    r.workflow_policy_rule_id = RepositoryValue::toInt(row.at(0));
    r.policy_code = row.at(1);
    r.policy_name = row.at(2);
    r.policy_scope = row.at(3);
    r.enforcement_level = row.at(4);
    r.message_text = row.at(5);
    r.active_flag = RepositoryValue::toBool(row.at(6));
    r.created_at = row.at(7);
    if (row.size() > 8)
        r.updated_at = row.at(8);
    return r;
}
