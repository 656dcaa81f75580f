/*
 * Stores, changes, deletes and reads the persons attached to an incident, one case_persons row
 * each. insert and update share bindStored, so the placeholders of both statements follow one
 * order. listByIncident and get share one SELECT prefix and decode through readRow, which also
 * records the state the row was read in. The three writing methods and listByIncident check
 * through available that the connection is open before they build a statement.
 */
#include "workflow/repositories/CasePersonRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

namespace {

// readRow walks these 21 columns by position, so a column added or moved here needs the same
// change in its field arrays and in its size check.
const QString kCasePersonSelect = QStringLiteral(
    "SELECT case_person_id, incident_id, first_name, last_name, date_of_birth, "
    "government_id, phone, email, person_role, relationship_to_incident, access_notes, "
    "opportunity_notes, motive_notes, alibi_notes, prior_statement_notes, "
    "is_examinee_candidate, suitability_status, exam_priority, exam_status, created_at, "
    "updated_at FROM case_persons ");

// Binds ?1 to ?18 in the order that both the INSERT and the UPDATE use. The id is left out because
// only the UPDATE needs it, as ?19. created_at and updated_at are left out too, since neither
// statement takes them from the record.
void bindStored(RepositoryStatement &s, const CasePersonRecord &r)
{
    s.integer(r.incident_id).text(r.first_name).text(r.last_name).text(r.date_of_birth)
        .text(r.government_id).text(r.phone).text(r.email).text(r.person_role)
        .text(r.relationship_to_incident).text(r.access_notes).text(r.opportunity_notes)
        .text(r.motive_notes).text(r.alibi_notes).text(r.prior_statement_notes)
        .boolean(r.is_examinee_candidate).text(r.suitability_status).text(r.exam_priority)
        .text(r.exam_status);
}

}

CasePersonRepository::CasePersonRepository(const QString &databasePath) : m_db(databasePath)
{
}

CasePersonRepository::CasePersonRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool CasePersonRepository::available(QString &error) const
{
    if (m_db.connection().isOpen())
        return true;
    error = QStringLiteral("CasePersonRepository database is not available.");
    return false;
}

bool CasePersonRepository::insert(CasePersonRecord &record, QString &error)
{
    if (!available(error))
        return false;
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO case_persons (incident_id, first_name, last_name, date_of_birth, "
        "government_id, phone, email, person_role, relationship_to_incident, access_notes, "
        "opportunity_notes, motive_notes, alibi_notes, prior_statement_notes, "
        "is_examinee_candidate, suitability_status, exam_priority, exam_status) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18);"));
    bindStored(s, record);
    // case_person_id is passed for insertRow to fill, so the caller's record carries the id of its
    // new row afterwards.
    if (!s.insertRow(QStringLiteral("Failed to prepare case person insert"),
                     QStringLiteral("Failed to insert case person"), record.case_person_id, error))
        return false;
    return true;
}

bool CasePersonRepository::update(const CasePersonRecord &record, QString &error)
{
    if (!available(error))
        return false;
    // Each of ?1 to ?18 is used twice, once to set its column and once to compare with what is
    // stored. IS NOT treats NULL as an ordinary value: a stored NULL against a bound text counts
    // as different, where <> would give NULL and the change would be skipped. A new column
    // therefore belongs in the SET list, in the comparison and in bindStored.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE case_persons SET incident_id=?1, first_name=?2, last_name=?3, "
        "date_of_birth=?4, government_id=?5, phone=?6, email=?7, person_role=?8, "
        "relationship_to_incident=?9, access_notes=?10, opportunity_notes=?11, "
        "motive_notes=?12, alibi_notes=?13, prior_statement_notes=?14, "
        "is_examinee_candidate=?15, suitability_status=?16, exam_priority=?17, "
        "exam_status=?18, updated_at=CURRENT_TIMESTAMP WHERE case_person_id=?19 AND ("
        "incident_id IS NOT ?1 OR first_name IS NOT ?2 OR last_name IS NOT ?3 OR "
        "date_of_birth IS NOT ?4 OR government_id IS NOT ?5 OR phone IS NOT ?6 OR "
        "email IS NOT ?7 OR person_role IS NOT ?8 OR "
        "relationship_to_incident IS NOT ?9 OR access_notes IS NOT ?10 OR "
        "opportunity_notes IS NOT ?11 OR motive_notes IS NOT ?12 OR "
        "alibi_notes IS NOT ?13 OR prior_statement_notes IS NOT ?14 OR "
        "is_examinee_candidate IS NOT ?15 OR suitability_status IS NOT ?16 OR "
        "exam_priority IS NOT ?17 OR exam_status IS NOT ?18"
        ");"));
    bindStored(s, record);
    // This must follow bindStored, because values are bound in sequence and the id is the
    // nineteenth.
    s.integer(record.case_person_id);
    // No row count is looked at here, so an unchanged row and an id that no longer exists are not
    // told apart for the caller.
    return s.execute(QStringLiteral("Failed to prepare case person update"),
                     QStringLiteral("Failed to update case person"), error);
}

bool CasePersonRepository::remove(int casePersonId, QString &error)
{
    if (!available(error))
        return false;
    RepositoryStatement s(m_db.connection(),
                          QStringLiteral("DELETE FROM case_persons WHERE case_person_id=?1;"));
    s.integer(casePersonId);
    return s.execute(QStringLiteral("Failed to prepare case person delete"),
                     QStringLiteral("Failed to delete case person"), error);
}

bool CasePersonRepository::listByIncident(int incidentId, QVector<CasePersonRecord> &records,
                                          QString &error)
{
    // Cleared before the availability check, so that a failure of any kind leaves an empty list
    // rather than the previous incident's persons.
    records.clear();
    if (!available(error))
        return false;
    // Ascending ids also decide which rows survive the limit: an incident with more than listLimit
    // persons keeps the lowest ids.
    RepositoryStatement s(m_db.connection(), kCasePersonSelect + QStringLiteral(
        "WHERE incident_id=?1 ORDER BY case_person_id ASC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare case person list"),
                 QStringLiteral("Failed to list case persons"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool CasePersonRepository::get(int id, CasePersonRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), kCasePersonSelect + QStringLiteral("WHERE case_person_id=?1;"));
    s.integer(id);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare case person lookup"),
                 QStringLiteral("Failed to read case person"), 1, rows, error))
        return false;
    // A fetch without rows succeeds, so the missing person is turned into a failure here. record
    // is assigned only after this check and keeps its old content on failure.
    if (rows.isEmpty()) {
        error = QStringLiteral("Case person was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

CasePersonRecord CasePersonRepository::readRow(const SqliteRow &row)
{
    CasePersonRecord r;
    // All 21 columns are required, updated_at included; a shorter row gives a default record with
    // an empty row_state.
    if (row.size() < 21)
        return r;
    r.case_person_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    // The pointers list the text fields in SELECT order, so one loop can fill them from
    // consecutive columns. Swapping two entries would swap their values without any compile error.
    QString *leading[] = {&r.first_name, &r.last_name, &r.date_of_birth, &r.government_id,
                          &r.phone, &r.email, &r.person_role, &r.relationship_to_incident,
                          &r.access_notes, &r.opportunity_notes, &r.motive_notes,
                          &r.alibi_notes, &r.prior_statement_notes};
    // Columns 0 and 1 are the ids read above. The 13 leading fields take columns 2 to 14, the flag
    // takes 15, and the five trailing fields take 16 to 20.
    int c = 2;
    for (QString *field : leading)
        *field = row.at(c++);
    r.is_examinee_candidate = RepositoryValue::toBool(row.at(c++));
    QString *trailing[] = {&r.suitability_status, &r.exam_priority, &r.exam_status,
                           &r.created_at, &r.updated_at};
    for (QString *field : trailing)
        *field = row.at(c++);
    r.row_state = rowStateOf(row);
    return r;
}
