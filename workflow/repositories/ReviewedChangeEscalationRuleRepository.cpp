/*
 * Lists and saves the rows of reviewed_change_escalation_rules through statements made per call on
 * the repository's connection. Reading goes from a fetched row set through readRow, which takes
 * columns by position; saving binds the record's fields by position too. The SELECT list, the
 * placeholders and the binding chain must therefore change together.
 */
#include "workflow/repositories/ReviewedChangeEscalationRuleRepository.h"
#include "workflow/repositories/RowState.h"

#include "workflow/repositories/RepositoryStatement.h"

ReviewedChangeEscalationRuleRepository::ReviewedChangeEscalationRuleRepository(
    const QString &databasePath)
    : m_db(databasePath)
{
}

// Statements run on the caller's connection, and so inside any transaction already open on it.
ReviewedChangeEscalationRuleRepository::ReviewedChangeEscalationRuleRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool ReviewedChangeEscalationRuleRepository::list(
    QVector<ReviewedChangeEscalationRuleRecord> &records, QString &error)
{
    // Cleared before the query, so a failed load leaves an empty list and not the previous one.
    records.clear();
    // The column order is the contract with readRow: rule_code is column 1, active_flag column 10,
    // updated_at column 12. The id as last sort key keeps rules with equal names in a fixed order.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT reviewed_change_escalation_rule_id, rule_code, rule_name, metric_key, "
        "threshold_count, window_days, issue_type_filter, legal_review_only, "
        "quality_category_filter, enforcement_level, active_flag, created_at, updated_at "
        "FROM reviewed_change_escalation_rules "
        "ORDER BY active_flag DESC, rule_name ASC, reviewed_change_escalation_rule_id ASC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare reviewed change escalation query"),
                 QStringLiteral("Failed to load reviewed change escalation rules"), listLimit,
                 rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool ReviewedChangeEscalationRuleRepository::save(ReviewedChangeEscalationRuleRecord &record,
                                                  QString &error)
{
    const bool update = record.reviewed_change_escalation_rule_id > 0;
    // Both statements number the ten data fields alike, ?1 to ?10, so one binding chain serves
    // either. The timestamp comes from the database and is not copied back into record.
    RepositoryStatement s(m_db.connection(), update
        ? QStringLiteral("UPDATE reviewed_change_escalation_rules SET rule_code=?1, rule_name=?2, "
                         "metric_key=?3, threshold_count=?4, window_days=?5, "
                         "issue_type_filter=?6, legal_review_only=?7, quality_category_filter=?8, "
                         "enforcement_level=?9, active_flag=?10, updated_at=CURRENT_TIMESTAMP "
                         "WHERE reviewed_change_escalation_rule_id=?11;")
        : QStringLiteral("INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, "
                         "metric_key, threshold_count, window_days, issue_type_filter, "
                         "legal_review_only, quality_category_filter, enforcement_level, "
                         "active_flag, updated_at) VALUES "
                         "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, CURRENT_TIMESTAMP);"));
    s.text(record.rule_code).text(record.rule_name).text(record.metric_key)
        .integer(record.threshold_count).integer(record.window_days)
        .text(record.issue_type_filter).boolean(record.legal_review_only)
        .text(record.quality_category_filter).text(record.enforcement_level)
        .boolean(record.active_flag);
    // The id is ?11 and exists in the UPDATE alone, so it has to be bound last. With id 7 the
    // chain binds ten values and then 7; with id 0 it stops at ten.
    if (update)
        s.integer(record.reviewed_change_escalation_rule_id);
    const QString prepareFailed = QStringLiteral("Failed to prepare reviewed change escalation save");
    const QString runFailed = QStringLiteral("Failed to save reviewed change escalation rule");
    // insertRow receives the record's own id field to fill, which turns the next save of the same
    // record into an update.
    if (!(update ? s.execute(prepareFailed, runFailed, error)
                 : s.insertRow(prepareFailed, runFailed, record.reviewed_change_escalation_rule_id, error)))
        return false;
    return true;
}

ReviewedChangeEscalationRuleRecord
ReviewedChangeEscalationRuleRepository::readRow(const SqliteRow &row)
{
    ReviewedChangeEscalationRuleRecord r;
    // A short row yields the defaults, not a partly filled record: id 0, threshold 1, window 30,
    // active. Ten columns end at index 9, which would leave active_flag at index 10 out of range.
    if (row.size() < 11)
        return r;
    r.row_state = rowStateOf(row);
    r.reviewed_change_escalation_rule_id = RepositoryValue::toInt(row.at(0));
    r.rule_code = row.at(1);
    r.rule_name = row.at(2);
    r.metric_key = row.at(3);
    r.threshold_count = RepositoryValue::toInt(row.at(4));
    r.window_days = RepositoryValue::toInt(row.at(5));
    r.issue_type_filter = row.at(6);
    r.legal_review_only = RepositoryValue::toBool(row.at(7));
    r.quality_category_filter = row.at(8);
    r.enforcement_level = row.at(9);
    r.active_flag = RepositoryValue::toBool(row.at(10));
    // The two timestamps are tested separately, so a row of 12 columns fills created_at and leaves
    // updated_at empty.
    if (row.size() > 11)
        r.created_at = row.at(11);
    if (row.size() > 12)
        r.updated_at = row.at(12);
    return r;
}
