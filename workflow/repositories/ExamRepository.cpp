/*
 * Stores and reads rows of kestrilon_exams over a connection built from a database path or
 * borrowed from the caller. The two full writes share one binder, and the reads share one select
 * prefix whose columns readRow decodes by position, so SQL text, bind order and decoder have to
 * change together. A failed call returns false and leaves its text in the error argument.
 */
#include "workflow/repositories/ExamRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

namespace {

// The column order is a contract with readRow: exam_id is index 0, notes 10, created_at 11,
// updated_at 12. The trailing space lets a WHERE clause be appended directly.
const QString kExamRepositorySelect = QStringLiteral(
    "SELECT exam_id, incident_id, case_person_id, issue_id, question_set_id, legacy_session_id, "
    "exam_datetime, examiner_name, exam_status, exam_mode, notes, created_at, updated_at "
    "FROM kestrilon_exams ");

// Fills ?1 to ?10 in order for both insert and update, so the two statements must number these
// columns alike. The exam id is left out because only update needs it.
void bindStoredExamRepository(RepositoryStatement &s, const ExamRecord &r)
{
    s.integer(r.incident_id).integer(r.case_person_id).integer(r.issue_id)
        .integer(r.question_set_id).integer(r.legacy_session_id)
        .text(r.exam_datetime).text(r.examiner_name).text(r.exam_status).text(r.exam_mode)
        .text(r.notes);
}

}

ExamRepository::ExamRepository(const QString &databasePath) : m_db(databasePath)
{
}

ExamRepository::ExamRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool ExamRepository::insert(ExamRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO kestrilon_exams (incident_id, case_person_id, issue_id, question_set_id, "
        "legacy_session_id, exam_datetime, examiner_name, exam_status, exam_mode, notes) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);"));
    bindStoredExamRepository(s, record);
    // insertRow receives record.exam_id to hold the new row's id; created_at, updated_at and
    // row_state in the record are not refreshed here.
    if (!s.insertRow(QStringLiteral("Failed to prepare exam insert"),
                     QStringLiteral("Failed to insert exam record"), record.exam_id, error))
        return false;
    return true;
}

bool ExamRepository::update(const ExamRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE kestrilon_exams SET incident_id=?1, case_person_id=?2, issue_id=?3, "
        "question_set_id=?4, legacy_session_id=?5, exam_datetime=?6, examiner_name=?7, "
        "exam_status=?8, exam_mode=?9, notes=?10, updated_at=CURRENT_TIMESTAMP "
        "WHERE exam_id=?11;"));
    bindStoredExamRepository(s, record);
    // Follows the ten shared values and so lands on ?11, the WHERE key.
    s.integer(record.exam_id);
    return s.execute(QStringLiteral("Failed to prepare exam update"),
                     QStringLiteral("Failed to update exam record"), error);
}

bool ExamRepository::get(int examId, ExamRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), kExamRepositorySelect + QStringLiteral("WHERE exam_id=?1;"));
    s.integer(examId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare exam lookup"),
                 QStringLiteral("Failed to read exam record"), 1, rows, error))
        return false;
    // A missing exam is an error here, and the caller's record stays as it was; in listByIncident
    // an empty result is a success.
    if (rows.isEmpty()) {
        error = QStringLiteral("Exam record was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

bool ExamRepository::listByIncident(int incidentId, QVector<ExamRecord> &records, QString &error)
{
    // Cleared before the read, so a failed fetch leaves an empty list and not rows of an earlier
    // call.
    records.clear();
    RepositoryStatement s(m_db.connection(), kExamRepositorySelect + QStringLiteral(
        "WHERE incident_id=?1 ORDER BY created_at DESC, exam_id DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare exam list"),
                 QStringLiteral("Failed to list exams"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool ExamRepository::linkClassicSession(int examId, int classicSessionId, QString &error)
{
    // The CASE keeps a start time that is already set and fills in the current time for NULL or an
    // empty text. The status becomes in_progress whatever it was before.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE kestrilon_exams SET legacy_session_id=?1, exam_status='in_progress', "
        "exam_datetime=CASE WHEN IFNULL(exam_datetime, '')='' THEN CURRENT_TIMESTAMP "
        "ELSE exam_datetime END, updated_at=CURRENT_TIMESTAMP WHERE exam_id=?2;"));
    // Bound in placeholder order, session first and exam second, the reverse of the parameter
    // order.
    s.integer(classicSessionId).integer(examId);
    return s.execute(QStringLiteral("Failed to prepare legacy session link update"),
                     QStringLiteral("Failed to link legacy session to exam"), error);
}

ExamRecord ExamRepository::readRow(const SqliteRow &row)
{
    ExamRecord r;
    // A row of fewer than 12 columns yields a default record with exam_id 0; the thirteenth,
    // updated_at, is optional.
    if (row.size() < 12)
        return r;
    r.exam_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.case_person_id = RepositoryValue::toInt(row.at(2));
    r.issue_id = RepositoryValue::toInt(row.at(3));
    r.question_set_id = RepositoryValue::toInt(row.at(4));
    r.legacy_session_id = RepositoryValue::toInt(row.at(5));
    r.exam_datetime = row.at(6);
    r.examiner_name = row.at(7);
    r.exam_status = row.at(8);
    r.exam_mode = row.at(9);
    r.notes = row.at(10);
    r.created_at = row.at(11);
    if (row.size() > 12)
        r.updated_at = row.at(12);
    // Taken from the row as read, not from the decoded fields.
    r.row_state = rowStateOf(row);
    return r;
}
