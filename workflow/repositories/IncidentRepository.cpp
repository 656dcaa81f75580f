/*
 * Stores incidents, the parent records with their narrative, place, time and scope texts, and
 * finds the newest one still in draft. The methods that touch the table first ask available
 * whether the connection is open, then prepare, bind and run one statement. get and list share a
 * column list and readRow, while insert and update share a binding helper, so these must keep the
 * same column order. Unlike the fact and issue updates, update here writes the row even when no
 * value differs.
 */
#include "workflow/repositories/IncidentRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

namespace {

// Twenty-four columns: the id, the twenty-one texts that are written, then the two timestamps,
// which are only read. There is no space at either end, so the callers' SELECT and FROM parts
// bring their own.
const QString kColumns = QStringLiteral(
    "incident_id, case_number, incident_title, incident_type, allegation_summary, "
    "full_narrative, incident_datetime_from, incident_datetime_to, reported_datetime, "
    "location_name, location_details, city, country, known_facts, disputed_facts, "
    "unresolved_issue, primary_action_verb, target_object, target_person, "
    "event_scope_statement, out_of_scope_statement, case_status, created_at, updated_at");

// Binds ?1 to ?21, case_number to case_status, for both insert and update. The values are all
// texts, so neither the compiler nor the types reveal a wrong order; compare with the column lists
// when changing it.
void bindStoredIncidentRepository(RepositoryStatement &s, const IncidentRecord &r)
{
    s.text(r.case_number).text(r.incident_title).text(r.incident_type)
        .text(r.allegation_summary).text(r.full_narrative).text(r.incident_datetime_from)
        .text(r.incident_datetime_to).text(r.reported_datetime).text(r.location_name)
        .text(r.location_details).text(r.city).text(r.country).text(r.known_facts)
        .text(r.disputed_facts).text(r.unresolved_issue).text(r.primary_action_verb)
        .text(r.target_object).text(r.target_person).text(r.event_scope_statement)
        .text(r.out_of_scope_statement).text(r.case_status);
}

}

IncidentRepository::IncidentRepository(const QString &databasePath) : m_db(databasePath)
{
}

IncidentRepository::IncidentRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

// Gives a closed database one clear message before a statement is prepared. error is written only
// on failure, so text left from an earlier call survives a success.
bool IncidentRepository::available(QString &error) const
{
    if (m_db.connection().isOpen())
        return true;
    error = QStringLiteral("IncidentRepository database is not available.");
    return false;
}

bool IncidentRepository::insert(IncidentRecord &record, QString &error)
{
    if (!available(error))
        return false;
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary, "
        "full_narrative, incident_datetime_from, incident_datetime_to, reported_datetime, "
        "location_name, location_details, city, country, known_facts, disputed_facts, "
        "unresolved_issue, primary_action_verb, target_object, target_person, "
        "event_scope_statement, out_of_scope_statement, case_status) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
        "?19, ?20, ?21);"));
    bindStoredIncidentRepository(s, record);
    // incident_id is absent from the INSERT, so the key does not come from the record; the field
    // is handed to insertRow by itself.
    if (!s.insertRow(QStringLiteral("Failed to prepare incident insert"),
                     QStringLiteral("Failed to insert incident"), record.incident_id, error))
        return false;
    return true;
}

bool IncidentRepository::update(const IncidentRecord &record, QString &error)
{
    if (!available(error))
        return false;
    // There is no comparison with the stored values, so saving an unchanged incident still moves
    // updated_at. As that column is also read into the row behind row_state, a copy read before
    // the save can differ in state from one read after it.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE incidents SET case_number=?1, incident_title=?2, incident_type=?3, "
        "allegation_summary=?4, full_narrative=?5, incident_datetime_from=?6, "
        "incident_datetime_to=?7, reported_datetime=?8, location_name=?9, "
        "location_details=?10, city=?11, country=?12, known_facts=?13, disputed_facts=?14, "
        "unresolved_issue=?15, primary_action_verb=?16, target_object=?17, target_person=?18, "
        "event_scope_statement=?19, out_of_scope_statement=?20, case_status=?21, "
        "updated_at=CURRENT_TIMESTAMP WHERE incident_id=?22;"));
    bindStoredIncidentRepository(s, record);
    // Bound last because the key is ?22, after the twenty-one texts.
    s.integer(record.incident_id);
    return s.execute(QStringLiteral("Failed to prepare incident update"),
                     QStringLiteral("Failed to update incident"), error);
}

bool IncidentRepository::get(int incidentId, IncidentRecord &record, QString &error)
{
    if (!available(error))
        return false;
    RepositoryStatement s(m_db.connection(), QStringLiteral("SELECT ") + kColumns
                              + QStringLiteral(" FROM incidents WHERE incident_id=?1;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare incident lookup"),
                 QStringLiteral("Failed to read incident"), 1, rows, error))
        return false;
    // Tells an unknown id from a read failure by its message; in both cases record is left as it
    // was.
    if (rows.isEmpty()) {
        error = QStringLiteral("Incident was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

bool IncidentRepository::list(QVector<IncidentRecord> &records, QString &error)
{
    // Comes before the availability check, so a closed database also leaves an empty list.
    records.clear();
    if (!available(error))
        return false;
    RepositoryStatement s(m_db.connection(), QStringLiteral("SELECT ") + kColumns
                              + QStringLiteral(" FROM incidents ORDER BY incident_id DESC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare incident list"),
                 QStringLiteral("Failed to list incidents"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool IncidentRepository::newestDraftId(int &incidentId, QString &error)
{
    // Reset first, so that 0 stands on failure as well; the return value is what separates a
    // failure from having no draft.
    incidentId = 0;
    if (!available(error))
        return false;
    // COALESCE makes a NULL status count as empty. With ids 3 'draft', 5 NULL and 7 'closed', the
    // result is 5: 7 does not match, and 5 is the higher of the other two.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT incident_id FROM incidents WHERE case_status = 'draft' OR COALESCE(case_status, '') = '' "
        "ORDER BY incident_id DESC LIMIT 1;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare incident list"), QStringLiteral("Failed to list incidents"), 1,
                 rows, error))
        return false;
    // No match is a normal outcome here and still returns true, unlike in get.
    if (!rows.isEmpty())
        incidentId = RepositoryValue::toInt(rows.first().value(0));
    return true;
}

IncidentRecord IncidentRepository::readRow(const SqliteRow &row)
{
    IncidentRecord r;
    // The indexes below run to 23, so a shorter row is turned into a default record with
    // incident_id 0.
    if (row.size() < 24)
        return r;
    int c = 0;
    r.incident_id = RepositoryValue::toInt(row.at(c++));
    // Same order as kColumns without the id: case_number reads column 1, case_status column 21 and
    // updated_at column 23. The loop relies on c having moved past the id.
    QString *texts[] = {&r.case_number, &r.incident_title, &r.incident_type,
                        &r.allegation_summary, &r.full_narrative, &r.incident_datetime_from,
                        &r.incident_datetime_to, &r.reported_datetime, &r.location_name,
                        &r.location_details, &r.city, &r.country, &r.known_facts,
                        &r.disputed_facts, &r.unresolved_issue, &r.primary_action_verb,
                        &r.target_object, &r.target_person, &r.event_scope_statement,
                        &r.out_of_scope_statement, &r.case_status, &r.created_at,
                        &r.updated_at};
    for (QString *field : texts)
        *field = row.at(c++);
    r.row_state = rowStateOf(row);
    return r;
}
