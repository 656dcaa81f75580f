/*
 * Reads and writes the pretest review of a question set, together with a state text that tells
 * whether a copy is still current. A lookup fetches the set's row, readRow hashes its quoted
 * columns into row_state, and two further queries extend that state with the per-question reviews
 * and the set's questions. Saving writes the set's own row only, by UPDATE or INSERT depending on
 * the id. The column positions in the lookup, the bind order in the save and the indexes in
 * readRow have to stay in step.
 */
#include "workflow/repositories/QuestionSetPretestReviewRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

#include <QCryptographicHash>

QuestionSetPretestReviewRepository::QuestionSetPretestReviewRepository(
    const QString &databasePath)
    : m_db(databasePath)
{
}

QuestionSetPretestReviewRepository::QuestionSetPretestReviewRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool QuestionSetPretestReviewRepository::getByQuestionSet(int questionSetId,
                                                          QuestionSetPretestReviewRecord &record,
                                                          QString &error)
{
    // Columns 0 to 15 are plain values and column 16 is the text the state is hashed from. The
    // record has no field for updated_at at index 15, but the column is also quoted into the
    // state, so a new timestamp still changes it. A column added to the table affects the state
    // only once it joins the quote chain, and one inserted earlier in the list shifts the indexes
    // that readRow uses.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT question_set_review_id, question_set_id, review_status, is_locked, "
        "COALESCE(reviewed_by, ''), COALESCE(reviewed_at, ''), COALESCE(locked_by, ''), "
        "COALESCE(locked_at, ''), COALESCE(lock_reason, ''), COALESCE(unlocked_by, ''), "
        "COALESCE(unlocked_at, ''), COALESCE(unlock_reason, ''), "
        "COALESCE(completion_exception_reason, ''), COALESCE(notes, ''), "
        "COALESCE(created_at, ''), COALESCE(updated_at, ''), "
        "quote(review_status)||quote(is_locked)||quote(reviewed_by)||quote(reviewed_at)||"
        "quote(locked_by)||quote(locked_at)||quote(lock_reason)||quote(unlocked_by)||"
        "quote(unlocked_at)||quote(unlock_reason)||quote(completion_exception_reason)||"
        "quote(notes)||quote(updated_at) FROM question_set_pretest_reviews_v2 WHERE "
        "question_set_id=?1;"));
    s.integer(questionSetId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare pretest review lookup"),
                 QStringLiteral("Failed to read pretest review"), 1, rows, error))
        return false;
    // Filled apart from the caller's record and copied over at the end, so a failure in any of the
    // three reads leaves that record as it was.
    QuestionSetPretestReviewRecord read;
    // The id stays 0 here, so handing this record to save inserts the first review row of the set.
    if (rows.isEmpty()) {
        read.question_set_id = questionSetId;
        read.review_status = QStringLiteral("pending");
    } else {
        read = readRow(rows.first());
    }
    // A save rewrites the per-question reviews with the set's row and completes from the set's
    // scored questions: the state covers those rows too. A set whose review was never saved
    // keeps the empty state, which no stored review matches.
    if (!appendChildRowsState(m_db.connection(), QStringLiteral(
            "SELECT * FROM question_pretest_reviews_v2 WHERE question_set_id=?1 "
            "ORDER BY question_review_id;"), questionSetId,
            QStringLiteral("Failed to read pretest review"), read.row_state, error)
        || !appendChildRowsState(m_db.connection(), QStringLiteral(
            "SELECT question_id, is_scored, is_active FROM questions_v2 WHERE question_set_id=?1 "
            "ORDER BY question_id;"), questionSetId,
            QStringLiteral("Failed to read pretest review"), read.row_state, error))
        return false;
    record = read;
    return true;
}

bool QuestionSetPretestReviewRepository::save(QuestionSetPretestReviewRecord &record,
                                              QString &error)
{
    const bool update = record.question_set_review_id > 0;
    // The statements share ?1 to ?13. The INSERT names neither created_at nor updated_at and
    // leaves both to the table, while the UPDATE stamps updated_at itself.
    RepositoryStatement s(m_db.connection(), update ? QStringLiteral(
        "UPDATE question_set_pretest_reviews_v2 SET question_set_id=?1, review_status=?2, "
        "is_locked=?3, reviewed_by=?4, reviewed_at=?5, locked_by=?6, locked_at=?7, "
        "lock_reason=?8, unlocked_by=?9, unlocked_at=?10, unlock_reason=?11, "
        "completion_exception_reason=?12, notes=?13, updated_at=CURRENT_TIMESTAMP WHERE "
        "question_set_review_id=?14;") : QStringLiteral(
        "INSERT INTO question_set_pretest_reviews_v2 (question_set_id, review_status, "
        "is_locked, reviewed_by, reviewed_at, locked_by, locked_at, lock_reason, unlocked_by, "
        "unlocked_at, unlock_reason, completion_exception_reason, notes) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13);"));
    // The values are bound in the order of the placeholders; a field moved in this chain would go
    // into another column without an SQL error when the types allow it.
    s.integer(record.question_set_id).text(record.review_status).boolean(record.is_locked)
        .text(record.reviewed_by).text(record.reviewed_at).text(record.locked_by)
        .text(record.locked_at).text(record.lock_reason).text(record.unlocked_by)
        .text(record.unlocked_at).text(record.unlock_reason)
        .text(record.completion_exception_reason).text(record.notes);
    // The row id is ?14 and exists only in the UPDATE, so it has to be bound after the thirteen
    // shared values.
    if (update) {
        s.integer(record.question_set_review_id);
        return s.execute(QStringLiteral("Failed to prepare pretest review update"),
                         QStringLiteral("Failed to update pretest review"), error);
    }
    // The new key goes into the record, so saving the same record again takes the UPDATE path and
    // does not add a second row.
    if (!s.insertRow(QStringLiteral("Failed to prepare pretest review insert"),
                     QStringLiteral("Failed to insert pretest review"), record.question_set_review_id, error))
        return false;
    return true;
}

// Accepts rows of several lengths: 14 columns are required, a 15th supplies created_at and a 17th
// supplies the state. A row of 14 columns therefore gives a usable record with an empty created_at
// and row_state. The id is hashed in front of the quoted text, which does not contain it, so two
// reviews with equal contents still get different states.
QuestionSetPretestReviewRecord QuestionSetPretestReviewRepository::readRow(const SqliteRow &row)
{
    QuestionSetPretestReviewRecord r;
    if (row.size() < 14)
        return r;
    r.question_set_review_id = RepositoryValue::toInt(row.at(0));
    r.question_set_id = RepositoryValue::toInt(row.at(1));
    r.review_status = row.at(2);
    r.is_locked = RepositoryValue::toBool(row.at(3));
    // The ten targets stand in the order of columns 4 to 13, and the loop walks both together. A
    // field added here needs its column at the same place in the SELECT, and the minimum row size
    // has to grow with it.
    QString *texts[] = {&r.reviewed_by, &r.reviewed_at, &r.locked_by, &r.locked_at,
                        &r.lock_reason, &r.unlocked_by, &r.unlocked_at, &r.unlock_reason,
                        &r.completion_exception_reason, &r.notes};
    int c = 4;
    for (QString *field : texts)
        *field = row.at(c++);
    if (row.size() > 14)
        r.created_at = row.at(14);
    // quote() keeps NULL apart from '' and every value apart from its neighbours.
    if (row.size() > 16)
        r.row_state = QString::fromLatin1(QCryptographicHash::hash(
            (QString::number(r.question_set_review_id) + QLatin1Char('|') + row.at(16)).toUtf8(),
            QCryptographicHash::Sha256).toHex());
    return r;
}
