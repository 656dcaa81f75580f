/*
 * Reads and writes the jurisdiction_rules table as JurisdictionRuleRecord values over the
 * connection held in m_db. Both public lists build their SQL from one shared column list and one
 * shared order, then pass it to list(), which turns each fetched row into a record through
 * readRow(). Saving goes the other way: the record's fields are bound in placeholder order, and
 * its id decides between update and insert.
 */
#include "workflow/repositories/JurisdictionRuleRepository.h"
#include "workflow/repositories/RowState.h"

#include "workflow/repositories/RepositoryStatement.h"

namespace {

// readRow() picks these columns by position, 0 for rule_id up to 8 for updated_at, so the two must
// change together. The trailing space lets a WHERE or ORDER BY be appended directly.
const QString kJurisdictionRuleRepositorySelect = QStringLiteral(
    "SELECT rule_id, jurisdiction_code, use_case_type, restriction_level, rule_summary, "
    "requires_legal_review, active_flag, created_at, updated_at FROM jurisdiction_rules ");
// rule_id breaks ties between rules of the same jurisdiction and use case, which keeps their order
// the same from one read to the next.
const QString kOrder = QStringLiteral(
    "ORDER BY jurisdiction_code ASC, use_case_type ASC, rule_id ASC;");

}

JurisdictionRuleRepository::JurisdictionRuleRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

JurisdictionRuleRepository::JurisdictionRuleRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool JurisdictionRuleRepository::listActive(QVector<JurisdictionRuleRecord> &records,
                                            QString &error)
{
    return list(kJurisdictionRuleRepositorySelect + QStringLiteral("WHERE active_flag=1 ") + kOrder, records, error);
}

bool JurisdictionRuleRepository::listAll(QVector<JurisdictionRuleRecord> &records,
                                         QString &error)
{
    return list(kJurisdictionRuleRepositorySelect + kOrder, records, error);
}

bool JurisdictionRuleRepository::list(const QString &sql,
                                      QVector<JurisdictionRuleRecord> &records, QString &error)
{
    // Cleared before the fetch, so a failed list hands back an empty vector rather than the
    // caller's old contents.
    records.clear();
    RepositoryStatement s(m_db.connection(), sql);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare jurisdiction rule list"),
                 QStringLiteral("Failed to list jurisdiction rules"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool JurisdictionRuleRepository::save(JurisdictionRuleRecord &record, QString &error)
{
    const bool update = record.rule_id > 0;
    // Both statements give ?1 to ?6 to the same fields, so one chain of binds serves either; the
    // update alone has a ?7, for the id.
    RepositoryStatement s(m_db.connection(), update ? QStringLiteral(
        "UPDATE jurisdiction_rules SET jurisdiction_code=?1, use_case_type=?2, "
        "restriction_level=?3, rule_summary=?4, requires_legal_review=?5, active_flag=?6, "
        "updated_at=CURRENT_TIMESTAMP WHERE rule_id=?7;") : QStringLiteral(
        "INSERT INTO jurisdiction_rules (jurisdiction_code, use_case_type, restriction_level, "
        "rule_summary, requires_legal_review, active_flag, updated_at) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, CURRENT_TIMESTAMP);"));
    s.text(record.jurisdiction_code).text(record.use_case_type).text(record.restriction_level)
        .text(record.rule_summary).boolean(record.requires_legal_review)
        .boolean(record.active_flag);
    if (update)
        s.integer(record.rule_id);
    const QString prepareFailed = QStringLiteral("Failed to prepare jurisdiction rule save");
    const QString runFailed = QStringLiteral("Failed to save jurisdiction rule");
    // Only the id can change in the record here. Its timestamps and row_state stay as they were,
    // so a caller that needs the stored values has to read the row again.
    if (!(update ? s.execute(prepareFailed, runFailed, error)
                 : s.insertRow(prepareFailed, runFailed, record.rule_id, error)))
        return false;
    return true;
}

JurisdictionRuleRecord JurisdictionRuleRepository::readRow(const SqliteRow &row)
{
    JurisdictionRuleRecord r;
    // A row too short for created_at gives a default record, whose rule_id of 0 save() would treat
    // as new. The ninth column may be absent.
    if (row.size() < 8)
        return r;
    r.row_state = rowStateOf(row);
    r.rule_id = RepositoryValue::toInt(row.at(0));
    r.jurisdiction_code = row.at(1);
    r.use_case_type = row.at(2);
    r.restriction_level = row.at(3);
    r.rule_summary = row.at(4);
    r.requires_legal_review = RepositoryValue::toBool(row.at(5));
    r.active_flag = RepositoryValue::toBool(row.at(6));
    r.created_at = row.at(7);
    if (row.size() > 8)
        r.updated_at = row.at(8);
    return r;
}
