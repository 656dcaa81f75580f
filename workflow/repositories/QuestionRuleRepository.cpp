/*
 * Lists and saves the rows of question_rules through prepared statements on the connection held by
 * m_db. Listing runs one fixed SELECT and passes each row to readRow, which picks values by
 * position, so the column order there and in readRow must change together. Saving chooses between
 * UPDATE and INSERT by the record's id. Each call reports failure by returning false and hands
 * error on to the statement for the text.
 */
#include "workflow/repositories/QuestionRuleRepository.h"
#include "workflow/repositories/RowState.h"

#include "workflow/repositories/RepositoryStatement.h"

QuestionRuleRepository::QuestionRuleRepository(const QString &databasePath) : m_db(databasePath)
{
}

QuestionRuleRepository::QuestionRuleRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool QuestionRuleRepository::list(QVector<QuestionRuleRecord> &records, QString &error)
{
    // Emptied before the query, so a failed list leaves no rows from an earlier call.
    records.clear();
    // The id closes the sort, so rules equal in type, severity and name still come out in a fixed
    // order.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT question_rule_id, rule_name, rule_type, severity, pattern_text, message_text, "
        "active_flag, created_at, updated_at FROM question_rules "
        "ORDER BY rule_type ASC, severity ASC, rule_name ASC, question_rule_id ASC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare question rule list"),
                 QStringLiteral("Failed to list question rules"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool QuestionRuleRepository::save(QuestionRuleRecord &record, QString &error)
{
    const bool update = record.question_rule_id > 0;
    RepositoryStatement s(m_db.connection(), update
        ? QStringLiteral("UPDATE question_rules SET rule_name=?1, rule_type=?2, severity=?3, "
                         "pattern_text=?4, message_text=?5, active_flag=?6, "
                         "updated_at=CURRENT_TIMESTAMP WHERE question_rule_id=?7;")
        : QStringLiteral("INSERT INTO question_rules (rule_name, rule_type, severity, "
                         "pattern_text, message_text, active_flag, updated_at) VALUES "
                         "(?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP);"));
    // Both statements number these six values ?1 to ?6 in the same order, so one chain of binds
    // serves either.
    s.text(record.rule_name).text(record.rule_type).text(record.severity)
        .text(record.pattern_text).text(record.message_text).boolean(record.active_flag);
    // Only the UPDATE has a ?7; the INSERT stops at ?6 and has no place for an id.
    if (update)
        s.integer(record.question_rule_id);
    const QString prepareFailed = QStringLiteral("Failed to prepare question rule save");
    const QString runFailed = QStringLiteral("Failed to save question rule");
    // Only the id can change in the record here: created_at, updated_at and row_state keep their
    // earlier values until the rule is listed again.
    if (!(update ? s.execute(prepareFailed, runFailed, error)
                 : s.insertRow(prepareFailed, runFailed, record.question_rule_id, error)))
        return false;
    return true;
}

QuestionRuleRecord QuestionRuleRepository::readRow(const SqliteRow &row)
{
    QuestionRuleRecord r;
    // Checked before any access by index; a short row gives a default record, with id 0 and an
    // empty row_state.
    if (row.size() < 9)
        return r;
    r.row_state = rowStateOf(row);
    r.question_rule_id = RepositoryValue::toInt(row.at(0));
    r.rule_name = row.at(1);
    r.rule_type = row.at(2);
    r.severity = row.at(3);
    r.pattern_text = row.at(4);
    r.message_text = row.at(5);
    r.active_flag = RepositoryValue::toBool(row.at(6));
    r.created_at = row.at(7);
    r.updated_at = row.at(8);
    return r;
}
