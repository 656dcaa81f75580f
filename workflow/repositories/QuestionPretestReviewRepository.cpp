/*
 * Keeps the pretest reviews of questions in question_pretest_reviews_v2, read by question set and
 * saved one record at a time. Listing binds the set id, fetches the rows and maps each through
 * readRow() by column position. Saving binds the same thirteen fields for either statement and
 * lets the record's id choose between them. A record inserted once carries its new id, so saving
 * it again updates the same row.
 */
#include "workflow/repositories/QuestionPretestReviewRepository.h"

#include "workflow/repositories/RepositoryStatement.h"

QuestionPretestReviewRepository::QuestionPretestReviewRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

QuestionPretestReviewRepository::QuestionPretestReviewRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool QuestionPretestReviewRepository::listByQuestionSet(
    int questionSetId, QVector<QuestionPretestReviewRecord> &records, QString &error)
{
    // Emptied first, so that after a failure the caller does not take reviews of an earlier set
    // for the ones asked for.
    records.clear();
    // COALESCE turns NULL texts into empty ones and a NULL flag into 0, so readRow() needs no NULL
    // handling for them. The column order is the one readRow() indexes, with created_at last at
    // position 14.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT question_review_id, question_set_id, question_id, review_status, "
        "COALESCE(reviewed_by, ''), COALESCE(clarification_notes, ''), "
        "COALESCE(clarification_reason, ''), COALESCE(paraphrase_notes, ''), "
        "COALESCE(operator_notes, ''), COALESCE(wording_changed_flag, 0), "
        "COALESCE(wording_change_note, ''), COALESCE(review_exception_reason, ''), "
        "COALESCE(original_question_text, ''), COALESCE(reviewed_at, ''), "
        "COALESCE(created_at, '') FROM question_pretest_reviews_v2 WHERE question_set_id=?1 "
        "ORDER BY question_review_id ASC;"));
    s.integer(questionSetId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare question pretest review list"),
                 QStringLiteral("Failed to read question pretest reviews"), listLimit, rows,
                 error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool QuestionPretestReviewRepository::save(QuestionPretestReviewRecord &record, QString &error)
{
    const bool update = record.question_review_id > 0;
    // The update stamps updated_at itself and leaves created_at alone. The insert names neither,
    // so both are left to the table. In both, reviewed_at is stored as the caller gave it.
    RepositoryStatement s(m_db.connection(), update ? QStringLiteral(
        "UPDATE question_pretest_reviews_v2 SET question_set_id=?1, question_id=?2, "
        "review_status=?3, reviewed_by=?4, clarification_notes=?5, clarification_reason=?6, "
        "paraphrase_notes=?7, operator_notes=?8, wording_changed_flag=?9, "
        "wording_change_note=?10, review_exception_reason=?11, original_question_text=?12, "
        "reviewed_at=?13, updated_at=CURRENT_TIMESTAMP WHERE question_review_id=?14;")
                                                    : QStringLiteral(
        "INSERT INTO question_pretest_reviews_v2 (question_set_id, question_id, review_status, "
        "reviewed_by, clarification_notes, clarification_reason, paraphrase_notes, "
        "operator_notes, wording_changed_flag, wording_change_note, review_exception_reason, "
        "original_question_text, reviewed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11, ?12, ?13);"));
    // The binds carry no index, so their order is what ties them to ?1 to ?13: for example,
    // wording_changed_flag is ninth and has to stay ninth in both statements.
    s.integer(record.question_set_id).integer(record.question_id).text(record.review_status)
        .text(record.reviewed_by).text(record.clarification_notes)
        .text(record.clarification_reason).text(record.paraphrase_notes)
        .text(record.operator_notes).boolean(record.wording_changed_flag)
        .text(record.wording_change_note).text(record.review_exception_reason)
        .text(record.original_question_text).text(record.reviewed_at);
    if (update) {
        // Must follow the thirteen shared binds, because the WHERE clause reads the id from ?14.
        s.integer(record.question_review_id);
        return s.execute(QStringLiteral("Failed to prepare question pretest review update"),
                         QStringLiteral("Failed to update question pretest review"), error);
    }
    // The id is the only field handed over for writing; created_at in the record stays as it was
    // until the row is listed again.
    if (!s.insertRow(QStringLiteral("Failed to prepare question pretest review insert"),
                     QStringLiteral("Failed to insert question pretest review"),
                     record.question_review_id, error))
        return false;
    return true;
}

QuestionPretestReviewRecord QuestionPretestReviewRepository::readRow(const SqliteRow &row)
{
    QuestionPretestReviewRecord r;
    // Fourteen columns reach up to reviewed_at and are the minimum; a shorter row gives a default
    // record. created_at is a fifteenth that may be missing, in which case it stays empty.
    if (row.size() < 14)
        return r;
    r.question_review_id = RepositoryValue::toInt(row.at(0));
    r.question_set_id = RepositoryValue::toInt(row.at(1));
    r.question_id = RepositoryValue::toInt(row.at(2));
    r.review_status = row.at(3);
    r.reviewed_by = row.at(4);
    r.clarification_notes = row.at(5);
    r.clarification_reason = row.at(6);
    r.paraphrase_notes = row.at(7);
    r.operator_notes = row.at(8);
    r.wording_changed_flag = RepositoryValue::toBool(row.at(9));
    r.wording_change_note = row.at(10);
    r.review_exception_reason = row.at(11);
    r.original_question_text = row.at(12);
    r.reviewed_at = row.at(13);
    if (row.size() > 14)
        r.created_at = row.at(14);
    return r;
}
