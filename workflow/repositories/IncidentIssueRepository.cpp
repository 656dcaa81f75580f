/*
 * Keeps the issues of an incident as rows of incident_issues and reads them back as records. The
 * ten stored values go through one binding helper for both insert and update, and the two read
 * methods build on one SELECT whose rows readRow unpacks by position. Adding a column therefore
 * means changing the SELECT, the helper, both write statements and readRow together. Record fields
 * outside that set, such as source_type, pass through untouched.
 */
#include "workflow/repositories/IncidentIssueRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

namespace {

// Eleven columns in the order readRow expects: two ids, then nine texts. The text ends in a space
// because get and listByIncident append their WHERE directly to it.
const QString kIncidentIssueRepositorySelect = QStringLiteral(
    "SELECT issue_id, incident_id, issue_code, issue_title, issue_type, issue_statement, "
    "action_verb, target_object, time_anchor_text, location_anchor_text, status_code "
    "FROM incident_issues ");

// The chain must follow the numbering of both write statements, incident_id as ?1 through
// status_code as ?10. Nearly all values are texts, so two swapped calls would still compile and
// store values in the wrong columns.
void bindStoredIncidentIssueRepository(RepositoryStatement &s, const IncidentIssueRecord &r)
{
    s.integer(r.incident_id).text(r.issue_code).text(r.issue_title).text(r.issue_type)
        .text(r.issue_statement).text(r.action_verb).text(r.target_object)
        .text(r.time_anchor_text).text(r.location_anchor_text).text(r.status_code);
}

}

IncidentIssueRepository::IncidentIssueRepository(const QString &databasePath) : m_db(databasePath)
{
}

IncidentIssueRepository::IncidentIssueRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool IncidentIssueRepository::insert(IncidentIssueRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO incident_issues (incident_id, issue_code, issue_title, issue_type, "
        "issue_statement, action_verb, target_object, time_anchor_text, location_anchor_text, "
        "status_code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);"));
    bindStoredIncidentIssueRepository(s, record);
    if (!s.insertRow(QStringLiteral("Failed to prepare incident issue insert"),
                     QStringLiteral("Failed to insert incident issue"), record.issue_id, error))
        return false;
    return true;
}

bool IncidentIssueRepository::update(const IncidentIssueRecord &record, QString &error)
{
    // The numbered parameters are used twice, once to set a column and once to compare it, so each
    // value is bound a single time. IS NOT keeps the comparison true or false even for NULL: NULL
    // against '' is a difference and gets written, while NULL against NULL is not.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE incident_issues SET incident_id=?1, issue_code=?2, issue_title=?3, "
        "issue_type=?4, issue_statement=?5, action_verb=?6, target_object=?7, "
        "time_anchor_text=?8, location_anchor_text=?9, status_code=?10, "
        "updated_at=CURRENT_TIMESTAMP WHERE issue_id=?11 AND ("
        "incident_id IS NOT ?1 OR issue_code IS NOT ?2 OR issue_title IS NOT ?3 OR "
        "issue_type IS NOT ?4 OR issue_statement IS NOT ?5 OR action_verb IS NOT ?6 OR "
        "target_object IS NOT ?7 OR time_anchor_text IS NOT ?8 OR "
        "location_anchor_text IS NOT ?9 OR status_code IS NOT ?10"
        ");"));
    bindStoredIncidentIssueRepository(s, record);
    // Has to follow the shared binding, since the key is ?11, after the ten column values.
    s.integer(record.issue_id);
    return s.execute(QStringLiteral("Failed to prepare incident issue update"),
                     QStringLiteral("Failed to update incident issue"), error);
}

bool IncidentIssueRepository::remove(int issueId, QString &error)
{
    RepositoryStatement s(m_db.connection(),
                          QStringLiteral("DELETE FROM incident_issues WHERE issue_id=?1;"));
    s.integer(issueId);
    return s.execute(QStringLiteral("Failed to prepare incident issue delete"),
                     QStringLiteral("Failed to delete incident issue"), error);
}

bool IncidentIssueRepository::get(int issueId, IncidentIssueRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), kIncidentIssueRepositorySelect + QStringLiteral("WHERE issue_id=?1;"));
    s.integer(issueId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare incident issue lookup"),
                 QStringLiteral("Failed to read incident issue"), 1, rows, error))
        return false;
    // A missing id is reported as an error here, whereas listByIncident returns true with an empty
    // list when an incident has no issues.
    if (rows.isEmpty()) {
        error = QStringLiteral("Incident issue was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

bool IncidentIssueRepository::listByIncident(int incidentId,
                                             QVector<IncidentIssueRecord> &records,
                                             QString &error)
{
    // Emptied first, so the result holds rows of this incident only, also when the vector is
    // reused.
    records.clear();
    RepositoryStatement s(m_db.connection(),
                          kIncidentIssueRepositorySelect + QStringLiteral("WHERE incident_id=?1 ORDER BY issue_id ASC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare incident issue list"),
                 QStringLiteral("Failed to list incident issues"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

IncidentIssueRecord IncidentIssueRepository::readRow(const SqliteRow &row)
{
    IncidentIssueRecord r;
    // Checked before any at() call, as the last index used below is 10; a shorter row gives a
    // record with issue_id 0.
    if (row.size() < 11)
        return r;
    r.issue_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    // Listed in SELECT order. The first entry takes column 2 and the ninth, status_code, takes
    // column 10, so an entry added or moved here shifts all those after it.
    QString *texts[] = {&r.issue_code, &r.issue_title, &r.issue_type, &r.issue_statement,
                        &r.action_verb, &r.target_object, &r.time_anchor_text,
                        &r.location_anchor_text, &r.status_code};
    int c = 2;
    for (QString *field : texts)
        *field = row.at(c++);
    // Taken from the whole row, so the columns of the SELECT decide what the state covers;
    // created_at and updated_at are not among them.
    r.row_state = rowStateOf(row);
    return r;
}
