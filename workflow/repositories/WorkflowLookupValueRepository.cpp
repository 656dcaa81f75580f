/*
 * Reads and saves the controlled vocabulary, and separately loads the base forms of action verbs
 * into a hash. The two vocabulary lists share one SELECT and differ only in filter and order;
 * readRow maps its columns by position and records the state each row was read in. Save picks
 * update or insert by the record's id. The lists empty their output before querying, so a failed
 * call leaves nothing from an earlier one.
 */
#include "workflow/repositories/WorkflowLookupValueRepository.h"
#include "workflow/repositories/RowState.h"

#include "workflow/repositories/RepositoryStatement.h"

namespace {

// The order here is what readRow expects. COALESCE turns a missing description into empty text
// before the row is seen, so the row state built from it does not tell the two apart. The closing
// space separates the table name from the appended clause.
const QString kWorkflowLookupValueRepositorySelect = QStringLiteral(
    "SELECT lookup_value_id, category_key, value_code, display_label, active_flag, sort_order, "
    "COALESCE(description, ''), created_at, updated_at FROM workflow_lookup_values ");

}

WorkflowLookupValueRepository::WorkflowLookupValueRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

WorkflowLookupValueRepository::WorkflowLookupValueRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool WorkflowLookupValueRepository::listAll(QVector<LookupValue> &values, QString &error)
{
    values.clear();
    // Ending on the id settles ties, so values with equal category, sort order and label keep the
    // same order from one read to the next.
    RepositoryStatement s(m_db.connection(), kWorkflowLookupValueRepositorySelect + QStringLiteral(
        "ORDER BY category_key ASC, sort_order ASC, display_label ASC, lookup_value_id ASC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare controlled vocabulary list"),
                 QStringLiteral("Failed to list controlled vocabulary values"), listAllLimit, rows,
                 error))
        return false;
    for (const SqliteRow &row : rows)
        values.append(readRow(row));
    return true;
}

bool WorkflowLookupValueRepository::listCategory(const QString &categoryKey, bool activeOnly,
                                                 QVector<LookupValue> &values, QString &error)
{
    values.clear();
    // The brackets round the choice are needed because + binds tighter than ?:. Without
    // activeOnly, active_flag DESC puts flag 1 before flag 0, so an active value with sort order
    // 90 still precedes a retired one with sort order 10.
    RepositoryStatement s(m_db.connection(), kWorkflowLookupValueRepositorySelect + (activeOnly
        ? QStringLiteral("WHERE category_key=?1 AND active_flag=1 "
                         "ORDER BY sort_order ASC, display_label ASC, lookup_value_id ASC;")
        : QStringLiteral("WHERE category_key=?1 ORDER BY active_flag DESC, sort_order ASC, "
                         "display_label ASC, lookup_value_id ASC;")));
    s.text(categoryKey);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare controlled vocabulary category list"),
                 QStringLiteral("Failed to load controlled vocabulary category"), categoryLimit,
                 rows, error))
        return false;
    for (const SqliteRow &row : rows)
        values.append(readRow(row));
    return true;
}

bool WorkflowLookupValueRepository::listActionVerbBaseForms(QHash<QString, QString> &forms, QString &error)
{
    forms.clear();
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT value_code, base_form FROM workflow_action_verb_forms ORDER BY value_code;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare action verb form list"),
                 QStringLiteral("Failed to list action verb forms"), categoryLimit, rows, error))
        return false;
    // The hash does not keep the query's order. If a code occurred twice, the later row would
    // replace the earlier one, and a code without a row is simply absent from the hash.
    for (const SqliteRow &row : rows)
        if (row.size() >= 2)
            forms.insert(row.at(0), row.at(1));
    return true;
}

bool WorkflowLookupValueRepository::save(LookupValue &value, QString &error)
{
    // An id of 0, the default of a new LookupValue, leads to the INSERT; a positive id rewrites
    // that row, category and code included.
    const bool update = value.lookup_value_id > 0;
    RepositoryStatement s(m_db.connection(), update
        ? QStringLiteral("UPDATE workflow_lookup_values SET category_key=?1, value_code=?2, "
                         "display_label=?3, active_flag=?4, sort_order=?5, description=?6, "
                         "updated_at=CURRENT_TIMESTAMP WHERE lookup_value_id=?7;")
        : QStringLiteral("INSERT INTO workflow_lookup_values (category_key, value_code, "
                         "display_label, active_flag, sort_order, description, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP);"));
    // Fills ?1 to ?6, which both statements number alike; the order of the calls must match those
    // numbers.
    s.text(value.category_key).text(value.value_code).text(value.display_label)
        .boolean(value.active_flag).integer(value.sort_order).text(value.description);
    // Only the UPDATE has a ?7, so the id is bound last and for that statement alone.
    if (update)
        s.integer(value.lookup_value_id);
    const QString prepareFailed = QStringLiteral("Failed to prepare controlled vocabulary save");
    const QString runFailed = QStringLiteral("Failed to save controlled vocabulary value");
    // Just one of the two calls runs. The insert writes the new id into the value, so a second
    // save updates it; neither path refreshes updated_at or row_state, which takes a new read.
    if (!(update ? s.execute(prepareFailed, runFailed, error)
                 : s.insertRow(prepareFailed, runFailed, value.lookup_value_id, error)))
        return false;
    return true;
}

LookupValue WorkflowLookupValueRepository::readRow(const SqliteRow &row)
{
    LookupValue r;
    // created_at, the eighth column, is the last one required. A shorter row returns the defaults:
    // id 0, active_flag true and an empty row_state.
    if (row.size() < 8)
        return r;
    // Covers the full row, so with the SELECT above a changed updated_at alone already gives a
    // different state.
    r.row_state = rowStateOf(row);
    r.lookup_value_id = RepositoryValue::toInt(row.at(0));
    r.category_key = row.at(1);
    r.value_code = row.at(2);
    r.display_label = row.at(3);
    r.active_flag = RepositoryValue::toBool(row.at(4));
    r.sort_order = RepositoryValue::toInt(row.at(5));
    r.description = row.at(6);
    r.created_at = row.at(7);
    if (row.size() > 8)
        r.updated_at = row.at(8);
    return r;
}
