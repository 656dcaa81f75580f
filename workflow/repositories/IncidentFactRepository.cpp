/*
 * Keeps the facts of an incident as rows of incident_facts and reads them back as records. insert
 * and update share one binding helper, while get and listByIncident share one column list and
 * readRow, so the column order has to agree across these pieces. A method that fails returns
 * false, and the statement helper is given the caller's error string for the reason. row_state is
 * set only when a row is read; insert and update leave it as it was.
 */
#include "workflow/repositories/IncidentFactRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

namespace {

// readRow takes these columns by position, from fact_id at 0 to is_question_relevant at 7, so a
// change of order here needs the same change there. The trailing space keeps the table name apart
// from the WHERE that callers append.
const QString kIncidentFactSelect = QStringLiteral(
    "SELECT fact_id, incident_id, fact_type, fact_text, source_type, source_reference, "
    "confidence_level, is_question_relevant FROM incident_facts ");

// Fills ?1 to ?7 in the order in which insert and update both number them; update adds its key
// afterwards as ?8.
void bindStoredIncidentFactRepository(RepositoryStatement &s, const IncidentFactRecord &r)
{
    s.integer(r.incident_id).text(r.fact_type).text(r.fact_text).text(r.source_type)
        .text(r.source_reference).text(r.confidence_level).boolean(r.is_question_relevant);
}

}

IncidentFactRepository::IncidentFactRepository(const QString &databasePath) : m_db(databasePath)
{
}

IncidentFactRepository::IncidentFactRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool IncidentFactRepository::insert(IncidentFactRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO incident_facts (incident_id, fact_type, fact_text, source_type, "
        "source_reference, confidence_level, is_question_relevant) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7);"));
    bindStoredIncidentFactRepository(s, record);
    // The new row's key is not among the bound columns, so a fact_id already in the record does
    // not choose it.
    if (!s.insertRow(QStringLiteral("Failed to prepare incident fact insert"),
                     QStringLiteral("Failed to insert incident fact"), record.fact_id, error))
        return false;
    return true;
}

bool IncidentFactRepository::update(const IncidentFactRecord &record, QString &error)
{
    // IS NOT treats NULL as a value: a stored NULL against a new 'high' counts as different, where
    // <> would yield NULL and skip the row. The comparison is with the row as it stands now, not
    // with record.row_state.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE incident_facts SET incident_id=?1, fact_type=?2, fact_text=?3, source_type=?4, "
        "source_reference=?5, confidence_level=?6, is_question_relevant=?7, "
        "updated_at=CURRENT_TIMESTAMP WHERE fact_id=?8 AND ("
        "incident_id IS NOT ?1 OR fact_type IS NOT ?2 OR fact_text IS NOT ?3 OR "
        "source_type IS NOT ?4 OR source_reference IS NOT ?5 OR "
        "confidence_level IS NOT ?6 OR is_question_relevant IS NOT ?7"
        ");"));
    bindStoredIncidentFactRepository(s, record);
    s.integer(record.fact_id);
    return s.execute(QStringLiteral("Failed to prepare incident fact update"),
                     QStringLiteral("Failed to update incident fact"), error);
}

bool IncidentFactRepository::remove(int factId, QString &error)
{
    RepositoryStatement s(m_db.connection(),
                          QStringLiteral("DELETE FROM incident_facts WHERE fact_id=?1;"));
    s.integer(factId);
    return s.execute(QStringLiteral("Failed to prepare incident fact delete"),
                     QStringLiteral("Failed to delete incident fact"), error);
}

bool IncidentFactRepository::listByIncident(int incidentId, QVector<IncidentFactRecord> &records,
                                            QString &error)
{
    // Cleared before the query, so a failed fetch does not leave the caller's earlier rows in the
    // list.
    records.clear();
    RepositoryStatement s(m_db.connection(), kIncidentFactSelect + QStringLiteral(
        "WHERE incident_id=?1 "
        "ORDER BY fact_id ASC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare incident fact list"),
                 QStringLiteral("Failed to list incident facts"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool IncidentFactRepository::get(int id, IncidentFactRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), kIncidentFactSelect + QStringLiteral("WHERE fact_id=?1;"));
    s.integer(id);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare incident fact lookup"),
                 QStringLiteral("Failed to read incident fact"), 1, rows, error))
        return false;
    // Finding no row is not a failed fetch, so it is turned into a failure here; record keeps its
    // old content.
    if (rows.isEmpty()) {
        error = QStringLiteral("Incident fact was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

IncidentFactRecord IncidentFactRepository::readRow(const SqliteRow &row)
{
    IncidentFactRecord r;
    // A row with fewer than eight columns gives a default record, with fact_id 0 and an empty
    // row_state.
    if (row.size() < 8)
        return r;
    r.fact_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.fact_type = row.at(2);
    r.fact_text = row.at(3);
    r.source_type = row.at(4);
    r.source_reference = row.at(5);
    r.confidence_level = row.at(6);
    r.is_question_relevant = RepositoryValue::toBool(row.at(7));
    r.row_state = rowStateOf(row);
    return r;
}
