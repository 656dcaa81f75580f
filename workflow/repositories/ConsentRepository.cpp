/*
 * Keeps the consents given for an incident. save writes a record as a new row or over an existing
 * one, depending on its id. listByIncident and get select the same columns and decode them through
 * readRow, so a consent looks the same whichever way it was read, including the row_state that
 * tells what it was read from.
 */
#include "workflow/repositories/ConsentRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

namespace {

// The order matches the indexes in readRow, and the trailing space lets a WHERE clause follow
// directly.
const QString kConsentSelect = QStringLiteral(
    "SELECT consent_id, incident_id, case_person_id, consent_type, consent_version, "
    "consent_datetime, accepted_flag, witness_name, notes, created_at, updated_at FROM "
    "consents ");

}

ConsentRepository::ConsentRepository(const QString &databasePath) : m_db(databasePath)
{
}

ConsentRepository::ConsentRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool ConsentRepository::listByIncident(int incidentId, QVector<ConsentRecord> &records,
                                       QString &error)
{
    records.clear();
    // The latest consent comes first, and for equal times the one with the higher id. When the
    // limit cuts the list, it is the oldest consents that drop out.
    RepositoryStatement s(m_db.connection(), kConsentSelect + QStringLiteral(
        "WHERE incident_id=?1 ORDER BY consent_datetime DESC, consent_id DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare consent list"),
                 QStringLiteral("Failed to list consents"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool ConsentRepository::save(ConsentRecord &record, QString &error)
{
    // A record from get or listByIncident carries its id and goes back over its own row, while a
    // fresh one has 0 and is inserted.
    const bool update = record.consent_id > 0;
    RepositoryStatement s(m_db.connection(), update ? QStringLiteral(
        "UPDATE consents SET incident_id=?1, case_person_id=?2, consent_type=?3, "
        "consent_version=?4, consent_datetime=?5, accepted_flag=?6, witness_name=?7, "
        "notes=?8, updated_at=CURRENT_TIMESTAMP WHERE consent_id=?9;") : QStringLiteral(
        "INSERT INTO consents (incident_id, case_person_id, consent_type, consent_version, "
        "consent_datetime, accepted_flag, witness_name, notes) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8);"));
    // The eight values have the same numbers in both statements, so they are bound once. The
    // UPDATE then takes the id as ?9, a parameter the INSERT does not have.
    s.integer(record.incident_id).integer(record.case_person_id).text(record.consent_type)
        .text(record.consent_version).text(record.consent_datetime)
        .boolean(record.accepted_flag).text(record.witness_name).text(record.notes);
    if (update) {
        s.integer(record.consent_id);
        // The row is written even when no value differs, so updated_at moves with each successful
        // update of an existing row.
        return s.execute(QStringLiteral("Failed to prepare consent update"),
                         QStringLiteral("Failed to update consent"), error);
    }
    if (!s.insertRow(QStringLiteral("Failed to prepare consent insert"),
                     QStringLiteral("Failed to insert consent"), record.consent_id, error))
        return false;
    return true;
}

bool ConsentRepository::get(int id, ConsentRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), kConsentSelect + QStringLiteral("WHERE consent_id=?1;"));
    s.integer(id);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare consent lookup"),
                 QStringLiteral("Failed to read consent"), 1, rows, error))
        return false;
    // No row is a successful fetch, so it is reported as an error here, before record is touched.
    if (rows.isEmpty()) {
        error = QStringLiteral("Consent record was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

ConsentRecord ConsentRepository::readRow(const SqliteRow &row)
{
    ConsentRecord r;
    // Ten columns are enough; updated_at is read only from an eleventh. A shorter row returns
    // before row_state is set.
    if (row.size() < 10)
        return r;
    r.consent_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.case_person_id = RepositoryValue::toInt(row.at(2));
    r.consent_type = row.at(3);
    r.consent_version = row.at(4);
    r.consent_datetime = row.at(5);
    r.accepted_flag = RepositoryValue::toBool(row.at(6));
    r.witness_name = row.at(7);
    r.notes = row.at(8);
    r.created_at = row.at(9);
    if (row.size() > 10)
        r.updated_at = row.at(10);
    r.row_state = rowStateOf(row);
    return r;
}
