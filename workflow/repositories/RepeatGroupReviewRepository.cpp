/*
 * Keeps the reviews of an exam's repeat groups in repeat_group_reviews, one exam at a time for
 * reading and one group at a time for saving. The SQL, the binder and the row reader are defined
 * here; ExamRowSet runs the list and ReviewRowSave runs the save. A save is addressed by repeat
 * group and exam, not by the review's own id, and ends with a read of the stored row. That read
 * uses the same SELECT and readRow as the list, so both give records of the same form.
 */
#include "workflow/repositories/RepeatGroupReviewRepository.h"

#include "workflow/repositories/ExamRowSet.h"
#include "workflow/repositories/ReviewRowSave.h"
#include "workflow/repositories/RowState.h"

namespace {

// Has no trailing space, so each clause appended to it must begin with one. COALESCE gives readRow
// an empty text or a 0 where the review columns hold NULL.
const QString kRepeatGroupReviewRepositorySelect = QStringLiteral(
    "SELECT repeat_group_review_id, exam_id, repeat_group_id, "
    "COALESCE(machine_consistency_state,''), COALESCE(reviewed_consistency_state,''), "
    "COALESCE(review_note,''), COALESCE(reviewed_by,''), COALESCE(reviewed_by_user_id,0), "
    "COALESCE(reviewed_by_role_code,''), COALESCE(reviewed_at,''), "
    "COALESCE(override_reason,''), created_at, updated_at FROM repeat_group_reviews");

// Binds ?1 to ?10 for both the UPDATE and the INSERT. The placeholders carry explicit numbers, so
// the UPDATE can use ?1 and ?2 in its WHERE clause at the end and still share this order.
void bindReviewRepeatGroupReviewRepository(RepositoryStatement &s, const RepeatGroupReviewRecord &r)
{
    s.integer(r.exam_id).integer(r.repeat_group_id).text(r.machine_consistency_state)
        .text(r.reviewed_consistency_state).text(r.review_note).text(r.reviewed_by)
        .optionalId(r.reviewed_by_user_id).text(r.reviewed_by_role_code);
    // An empty reviewed_at has to arrive as NULL, because both statements use
    // COALESCE(?9,CURRENT_TIMESTAMP). An empty text is not NULL in SQLite and would be stored as
    // it is, without the current time.
    ReviewRowSave::textOrNull(s, r.reviewed_at).text(r.override_reason);
}

}

RepeatGroupReviewRepository::RepeatGroupReviewRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

RepeatGroupReviewRepository::RepeatGroupReviewRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool RepeatGroupReviewRepository::listByExam(int examId, QVector<RepeatGroupReviewRecord> &records,
                                             QString &error)
{
    // Only the two list messages are set, by name; the delete and insert messages have no use in a
    // list.
    ExamRowSetTexts texts;
    texts.listPrepareFailed = QStringLiteral("Failed to prepare repeat group review list");
    texts.listFailed = QStringLiteral("Failed to read repeat group reviews");
    return ExamRowSet::list(m_db.connection(),
                            kRepeatGroupReviewRepositorySelect
                                + QStringLiteral(" WHERE exam_id=?1 ORDER BY repeat_group_id ASC;"),
                            examId, listLimit, texts, &RepeatGroupReviewRepository::readRow,
                            records, error);
}

bool RepeatGroupReviewRepository::save(RepeatGroupReviewRecord &record, QString &error)
{
    // Filled by position, following the course of a save: begin, write, prepare the readback, read
    // back, check the identity, commit.
    const ReviewRowSaveTexts texts{
        QStringLiteral("Failed to begin repeat group review save"),
        QStringLiteral("Failed to save repeat group review"),
        QStringLiteral("Failed to prepare repeat group review readback"),
        QStringLiteral("Failed to read back repeat group review"),
        QStringLiteral("Saved repeat group review identity is unavailable."),
        QStringLiteral("Failed to commit repeat group review save")};
    // The readback query takes the repeat group as ?1 and the exam as ?2, the reverse of the
    // UPDATE and INSERT, and matches the order in which the two ids are passed below. Swapping
    // either pair would look up a different review. The small function at the end hands over the
    // review's id, which the message about an unavailable identity refers to.
    return ReviewRowSave::save(
        m_db.connection(),
        QStringLiteral(
            "UPDATE repeat_group_reviews SET machine_consistency_state=?3, "
            "reviewed_consistency_state=?4, review_note=?5, reviewed_by=?6, "
            "reviewed_by_user_id=?7, reviewed_by_role_code=?8, "
            "reviewed_at=COALESCE(?9,CURRENT_TIMESTAMP), override_reason=?10, "
            "updated_at=CURRENT_TIMESTAMP WHERE repeat_group_id=?2 AND exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO repeat_group_reviews (exam_id, repeat_group_id, "
            "machine_consistency_state, reviewed_consistency_state, review_note, reviewed_by, "
            "reviewed_by_user_id, reviewed_by_role_code, reviewed_at, override_reason, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, COALESCE(?9,CURRENT_TIMESTAMP), "
            "?10, CURRENT_TIMESTAMP);"),
        kRepeatGroupReviewRepositorySelect + QStringLiteral(" WHERE repeat_group_id=?1 AND exam_id=?2;"),
        record.repeat_group_id, record.exam_id, texts, bindReviewRepeatGroupReviewRepository,
        &RepeatGroupReviewRepository::readRow,
        [](const RepeatGroupReviewRecord &r) { return r.repeat_group_review_id; }, record, error);
}

RepeatGroupReviewRecord RepeatGroupReviewRepository::readRow(const SqliteRow &row)
{
    RepeatGroupReviewRecord r;
    // All 13 columns of the shared SELECT are required. A shorter row gives a default record with
    // review id 0 and an empty row_state.
    if (row.size() < 13)
        return r;
    r.repeat_group_review_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    r.repeat_group_id = RepositoryValue::toInt(row.at(2));
    r.machine_consistency_state = row.at(3);
    r.reviewed_consistency_state = row.at(4);
    r.review_note = row.at(5);
    r.reviewed_by = row.at(6);
    // A 0 stands for no user id, matching optionalId in the binder, so a review read and saved
    // again keeps that meaning.
    r.reviewed_by_user_id = RepositoryValue::toInt(row.at(7));
    r.reviewed_by_role_code = row.at(8);
    r.reviewed_at = row.at(9);
    r.override_reason = row.at(10);
    r.created_at = row.at(11);
    r.updated_at = row.at(12);
    // Computed from the row after COALESCE, so a NULL and an empty text in those columns give the
    // same state.
    r.row_state = rowStateOf(row);
    return r;
}
