/*
 * Reads findings by exam or by incident and saves them with a revision check. Both queries select
 * the same 15 columns in the order readRow expects. A record from getLatestForExam can be edited
 * and handed to save, which inserts or updates depending on its finding_id and then brings its id
 * and revision in line with the stored row.
 */
#include "workflow/repositories/FindingRepository.h"

#include "workflow/repositories/RepositoryStatement.h"

// One text serves a changed and a vanished finding, since an update count of zero cannot tell them
// apart.
const QString FindingRepository::reloadMessage =
    QStringLiteral("Finding changed or is unavailable. Reload before saving.");

FindingRepository::FindingRepository(const QString &databasePath) : m_db(databasePath)
{
}

FindingRepository::FindingRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool FindingRepository::getLatestForExam(int examId, FindingRecord &record, QString &error)
{
    // The newest finding is the one with the highest finding_id, not the latest created_at.
    // COALESCE turns NULL user ids into 0 and a NULL role code into an empty text.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT finding_id, exam_id, final_result, confidence_level, limitation_summary, "
        "recommendation_summary, finalized_by, COALESCE(finalized_by_user_id,0), "
        "COALESCE(finalized_by_role_code,''), finalized_at, created_at, updated_at, revision, "
        "COALESCE(saved_by_user_id,0), saved_by_display_name FROM findings WHERE exam_id=?1 "
        "ORDER BY finding_id DESC LIMIT 1;"));
    s.integer(examId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare finding lookup"),
                 QStringLiteral("Failed to read finding"), 1, rows, error))
        return false;
    if (rows.isEmpty()) {
        // With finding_id 0 and the exam id set, this record takes the insert branch when it is
        // passed to save.
        record = FindingRecord();
        record.exam_id = examId;
        return true;
    }
    record = readRow(rows.first());
    return true;
}

bool FindingRepository::listByIncident(int incidentId, QVector<FindingRecord> &records,
                                       QString &error)
{
    records.clear();
    // A finding carries only its exam id, so the incident is reached through the exam's row. Every
    // finding of each exam is listed, not just the latest.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT f.finding_id, f.exam_id, f.final_result, f.confidence_level, "
        "f.limitation_summary, f.recommendation_summary, f.finalized_by, "
        "COALESCE(f.finalized_by_user_id,0), COALESCE(f.finalized_by_role_code,''), "
        "f.finalized_at, f.created_at, f.updated_at, f.revision, COALESCE(f.saved_by_user_id,0), "
        "f.saved_by_display_name FROM findings f INNER JOIN kestrilon_exams e "
        "ON e.exam_id = f.exam_id WHERE e.incident_id=?1 "
        "ORDER BY f.created_at DESC, f.finding_id DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare findings list"),
                 QStringLiteral("Failed to list findings"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool FindingRepository::save(FindingRecord &record, QString &error)
{
    const bool isUpdate = record.finding_id > 0;
    // Both statements share their numbering so that one chain of binds serves them; the insert
    // leaves out ?10 (finding id) and ?13 (expected revision). If a record was read at revision 3
    // and the row is still at 3, the update moves it to 4; another save still naming 3 then
    // matches nothing.
    RepositoryStatement s(m_db.connection(), isUpdate
        ? QStringLiteral(
              "UPDATE findings SET exam_id=?1, final_result=?2, confidence_level=?3, "
              "limitation_summary=?4, recommendation_summary=?5, finalized_by=?6, "
              "finalized_by_user_id=?7, finalized_by_role_code=?8, finalized_at=?9, "
              "revision=revision+1, saved_by_user_id=?11, saved_by_display_name=?12, "
              "updated_at=CURRENT_TIMESTAMP WHERE finding_id=?10 AND exam_id=?1 AND revision=?13;")
        : QStringLiteral(
              "INSERT INTO findings (exam_id, final_result, confidence_level, limitation_summary, "
              "recommendation_summary, finalized_by, finalized_by_user_id, "
              "finalized_by_role_code, finalized_at, revision, saved_by_user_id, "
              "saved_by_display_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, ?11, ?12);"));
    s.integer(record.exam_id).text(record.final_result).text(record.confidence_level)
        .text(record.limitation_summary).text(record.recommendation_summary)
        .text(record.finalized_by).optionalId(record.finalized_by_user_id)
        .text(record.finalized_by_role_code).text(record.finalized_at);
    if (isUpdate)
        s.integer(record.finding_id);
    // Sets the position explicitly because ?10 was bound only for an update; without it an insert
    // would put the saver's id at ?10.
    s.at(11).optionalId(record.saved_by_user_id).text(record.saved_by_display_name);
    if (isUpdate)
        s.integer(record.revision);
    if (!isUpdate) {
        if (!s.insertRow(QStringLiteral("Failed to prepare finding insert"),
                         QStringLiteral("Failed to insert finding"), record.finding_id, error))
            return false;
        // Matches the literal 1 in the INSERT.
        record.revision = 1;
        return true;
    }
    if (!s.execute(QStringLiteral("Failed to prepare finding update"),
                   QStringLiteral("Failed to update finding"), error))
        return false;
    // The statement ran, but no row had this finding id, exam id and revision together, so nothing
    // was written.
    if (s.changes() != 1) {
        error = reloadMessage;
        return false;
    }
    // Mirrors revision=revision+1 in the SQL, so the same record can be saved again without a
    // reload; its updated_at is not refreshed.
    ++record.revision;
    return true;
}

// Decodes by position. Fewer than 11 columns give a default record, and the revision and saver
// fields are filled only from a row of 15 or more; otherwise revision stays 0, and an update would
// be sent with that value.
FindingRecord FindingRepository::readRow(const SqliteRow &row)
{
    FindingRecord r;
    if (row.size() < 11)
        return r;
    r.finding_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    r.final_result = row.at(2);
    r.confidence_level = row.at(3);
    r.limitation_summary = row.at(4);
    r.recommendation_summary = row.at(5);
    r.finalized_by = row.at(6);
    r.finalized_by_user_id = RepositoryValue::toInt(row.at(7));
    r.finalized_by_role_code = row.at(8);
    r.finalized_at = row.at(9);
    r.created_at = row.at(10);
    if (row.size() > 11)
        r.updated_at = row.at(11);
    if (row.size() >= 15) {
        r.revision = RepositoryValue::toInt(row.at(12));
        r.saved_by_user_id = RepositoryValue::toInt(row.at(13));
        r.saved_by_display_name = row.at(14);
    }
    return r;
}
