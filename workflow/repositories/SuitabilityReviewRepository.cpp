/*
 * Stores and reads suitability reviews, which belong to a person within an incident. Both reads
 * put their own WHERE and ORDER BY after one shared SELECT and turn rows into records through
 * readRow, which takes columns by position. A lookup that finds nothing still succeeds and hands
 * back a record with id 0, and save takes such an id as the sign to insert, so a caller can load,
 * edit and save without asking whether a review existed.
 */
#include "workflow/repositories/SuitabilityReviewRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

namespace {

// The column order is a contract with readRow, which knows positions and not names: a column added
// or moved here must be moved there too. The closing space keeps the appended WHERE apart from the
// table name.
const QString kSuitabilityReviewRepositorySelect = QStringLiteral(
    "SELECT suitability_review_id, incident_id, case_person_id, reviewer, review_datetime, "
    "language_comprehension_status, orientation_status, intoxication_status, "
    "medical_concern_status, distress_status, voluntariness_status, final_suitability_status, "
    "notes, created_at, updated_at FROM suitability_reviews ");

}

SuitabilityReviewRepository::SuitabilityReviewRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

SuitabilityReviewRepository::SuitabilityReviewRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool SuitabilityReviewRepository::getLatestForCasePerson(int incidentId, int casePersonId,
                                                         SuitabilityReviewRecord &record,
                                                         QString &error)
{
    // Latest means the highest id, not the latest review_datetime: if review 7 is dated after
    // review 9, review 9 is still returned. LIMIT 1 agrees with the row limit of 1 given to fetch.
    RepositoryStatement s(m_db.connection(), kSuitabilityReviewRepositorySelect + QStringLiteral(
        "WHERE incident_id=?1 AND case_person_id=?2 ORDER BY suitability_review_id DESC "
        "LIMIT 1;"));
    s.integer(incidentId).integer(casePersonId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare suitability review lookup"),
                 QStringLiteral("Failed to read suitability review"), 1, rows, error))
        return false;
    if (rows.isEmpty()) {
        // Finding no review is a success, not an error. The fresh record replaces whatever the
        // caller passed in, so no field of an earlier person survives; its id of 0 makes a later
        // save insert.
        SuitabilityReviewRecord fresh;
        fresh.incident_id = incidentId;
        fresh.case_person_id = casePersonId;
        record = fresh;
        return true;
    }
    record = readRow(rows.first());
    return true;
}

bool SuitabilityReviewRepository::listByIncident(int incidentId,
                                                 QVector<SuitabilityReviewRecord> &records,
                                                 QString &error)
{
    // Cleared before the query, so a failed read leaves an empty list and not the previous
    // incident's reviews.
    records.clear();
    RepositoryStatement s(m_db.connection(), kSuitabilityReviewRepositorySelect + QStringLiteral(
        "WHERE incident_id=?1 ORDER BY review_datetime DESC, suitability_review_id DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare suitability review list"),
                 QStringLiteral("Failed to list suitability reviews"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool SuitabilityReviewRepository::save(SuitabilityReviewRecord &record, QString &error)
{
    // The id alone picks the statement; nothing looks up whether the person already has a review,
    // so saving with id 0 adds another one, which then becomes the latest.
    const bool update = record.suitability_review_id > 0;
    RepositoryStatement s(m_db.connection(), update ? QStringLiteral(
        "UPDATE suitability_reviews SET incident_id=?1, case_person_id=?2, reviewer=?3, "
        "review_datetime=?4, language_comprehension_status=?5, orientation_status=?6, "
        "intoxication_status=?7, medical_concern_status=?8, distress_status=?9, "
        "voluntariness_status=?10, final_suitability_status=?11, notes=?12, "
        "updated_at=CURRENT_TIMESTAMP WHERE suitability_review_id=?13;") : QStringLiteral(
        "INSERT INTO suitability_reviews (incident_id, case_person_id, reviewer, "
        "review_datetime, language_comprehension_status, orientation_status, "
        "intoxication_status, medical_concern_status, distress_status, voluntariness_status, "
        "final_suitability_status, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12);"));
    // Values are bound in sequence, so this chain must follow ?1 to ?12. Both statements number
    // those twelve alike, which lets one chain serve both.
    s.integer(record.incident_id).integer(record.case_person_id).text(record.reviewer)
        .text(record.review_datetime).text(record.language_comprehension_status)
        .text(record.orientation_status).text(record.intoxication_status)
        .text(record.medical_concern_status).text(record.distress_status)
        .text(record.voluntariness_status).text(record.final_suitability_status)
        .text(record.notes);
    // ?13 exists only in the UPDATE, hence the extra bind here. The record itself is not
    // refreshed: its updated_at and row_state remain those of the earlier read until it is loaded
    // again.
    if (update) {
        s.integer(record.suitability_review_id);
        return s.execute(QStringLiteral("Failed to prepare suitability review update"),
                         QStringLiteral("Failed to update suitability review"), error);
    }
    // The new id lands in the record, so saving the same record again updates the row. The
    // timestamps are not filled in; reading the row back gives them.
    if (!s.insertRow(QStringLiteral("Failed to prepare suitability review insert"),
                     QStringLiteral("Failed to insert suitability review"), record.suitability_review_id, error))
        return false;
    return true;
}

SuitabilityReviewRecord SuitabilityReviewRepository::readRow(const SqliteRow &row)
{
    SuitabilityReviewRecord r;
    // Fourteen columns are the least that can be mapped, up to created_at. A shorter row gives a
    // default record with id 0 and an empty row_state.
    if (row.size() < 14)
        return r;
    r.suitability_review_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.case_person_id = RepositoryValue::toInt(row.at(2));
    // Lists the text fields in column order. Counting starts at column 3, after the three ids, so
    // the eleven entries take columns 3 to 13, from reviewer to created_at. Swapping two entries
    // would silently swap their values, since they are all plain text.
    QString *texts[] = {&r.reviewer, &r.review_datetime, &r.language_comprehension_status,
                        &r.orientation_status, &r.intoxication_status,
                        &r.medical_concern_status, &r.distress_status,
                        &r.voluntariness_status, &r.final_suitability_status, &r.notes,
                        &r.created_at};
    int c = 3;
    for (QString *field : texts)
        *field = row.at(c++);
    // updated_at is the fifteenth column and optional; without it the field stays empty.
    if (row.size() > 14)
        r.updated_at = row.at(14);
    // Taken over the whole row, including updated_at, so it can be compared only with a state
    // built from the same columns in the same order. It is empty while a RowStatesLeftOut lives on
    // this thread.
    r.row_state = rowStateOf(row);
    return r;
}
