/*
 * Stores, reads and renumbers the questions of a question set in questions_v2. Insert and update
 * share one binding function, while the set list and the single lookup share one column list and
 * readRow(). Renumbering has to avoid giving a question a number that another of its set still
 * holds, so numbers are first moved above the set's highest and only then given out from 1.
 * updateSequenceNo() does both steps in one transaction, whereas moveAboveHighest() does the first
 * alone, for a caller that assigns the numbers itself.
 */
#include "workflow/repositories/QuestionRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"

namespace {

// The order matches the indices in readRow(), from question_id at 0 to updated_at at 13. The
// closing space separates it from the WHERE that both callers append.
const QString kQuestionSelect = QStringLiteral(
    "SELECT question_id, question_set_id, sequence_no, question_type, question_text, "
    "short_label, operational_definition, time_anchor_text, location_anchor_text, "
    "target_issue_code, is_scored, is_active, created_at, updated_at FROM questions_v2 ");

}
#include "workflow/repositories/RepositoryTransaction.h"

namespace {

// Binds ?1 to ?11, which name the same fields in the insert and the update. It must run first on a
// fresh statement, and a new column has to be added here and in both statements at the same
// position.
void bindStoredQuestionRepository(RepositoryStatement &s, const QuestionRecord &r)
{
    s.integer(r.question_set_id).integer(r.sequence_no).text(r.question_type)
        .text(r.question_text).text(r.short_label).text(r.operational_definition)
        .text(r.time_anchor_text).text(r.location_anchor_text).text(r.target_issue_code)
        .boolean(r.is_scored).boolean(r.is_active);
}

}

QuestionRepository::QuestionRepository(const QString &databasePath) : m_db(databasePath)
{
}

QuestionRepository::QuestionRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool QuestionRepository::insert(QuestionRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO questions_v2 (question_set_id, sequence_no, question_type, question_text, "
        "short_label, operational_definition, time_anchor_text, location_anchor_text, "
        "target_issue_code, is_scored, is_active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11);"));
    bindStoredQuestionRepository(s, record);
    // Only question_id is passed to be filled in; the record's timestamps and row_state do not
    // reflect the new row.
    if (!s.insertRow(QStringLiteral("Failed to prepare question insert"),
                     QStringLiteral("Failed to insert question"), record.question_id, error))
        return false;
    return true;
}

bool QuestionRepository::update(const QuestionRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE questions_v2 SET question_set_id=?1, sequence_no=?2, question_type=?3, "
        "question_text=?4, short_label=?5, operational_definition=?6, time_anchor_text=?7, "
        "location_anchor_text=?8, target_issue_code=?9, is_scored=?10, is_active=?11, "
        "updated_at=CURRENT_TIMESTAMP WHERE question_id=?12;"));
    bindStoredQuestionRepository(s, record);
    // Bound after the shared eleven, since the id is ?12 in the WHERE clause.
    s.integer(record.question_id);
    return s.execute(QStringLiteral("Failed to prepare question update"),
                     QStringLiteral("Failed to update question"), error);
}

bool QuestionRepository::remove(int questionId, QString &error)
{
    RepositoryStatement s(m_db.connection(),
                          QStringLiteral("DELETE FROM questions_v2 WHERE question_id=?1;"));
    s.integer(questionId);
    return s.execute(QStringLiteral("Failed to prepare question delete"),
                     QStringLiteral("Failed to delete question"), error);
}

bool QuestionRepository::listBySet(int questionSetId, QVector<QuestionRecord> &records,
                                   QString &error)
{
    // Cleared up front, so a failed fetch leaves no questions of another set behind.
    records.clear();
    RepositoryStatement s(m_db.connection(), kQuestionSelect + QStringLiteral(
        "WHERE question_set_id=?1 ORDER BY sequence_no ASC, question_id ASC;"));
    s.integer(questionSetId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare question list"),
                 QStringLiteral("Failed to list questions"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

// The vector should hold the whole set: a question left out keeps its number, which may lie within
// the 1..n given out here.
bool QuestionRepository::updateSequenceNo(const QVector<QuestionRecord> &questions,
                                          QString &error)
{
    if (questions.isEmpty())
        return true;
    const QString prepareFailed = QStringLiteral("Failed to prepare question reorder");
    const QString runFailed = QStringLiteral("Failed to reorder questions");
    SqliteConnection &connection = m_db.connection();
    // Checked before the transaction, so a closed connection is reported with the prepare text and
    // nothing is begun on it.
    if (!connection.isOpen()) {
        error = prepareFailed;
        return false;
    }
    // The returns inside the loops skip commit(), so the promise of all or nothing rests on this
    // object undoing uncommitted work when it leaves scope.
    RepositoryTransaction transaction(connection);
    if (!transaction.begin()) {
        error = RepositoryStatement::failureText(connection, runFailed);
        return false;
    }
    // Every new number may still be held by another question of the set, so the questions
    // first move above the highest number of their set, where nothing can collide.
    for (const QuestionRecord &question : questions) {
        // The subquery finds the highest number anew for each question, in that question's own
        // set. With A, B, C at 1, 2, 3 and the wanted order C, A, B, this pass gives C 4, A 5 and
        // B 6, and the next pass gives them 1, 2 and 3. updated_at is left to that second pass.
        RepositoryStatement s(connection, QStringLiteral(
            "UPDATE questions_v2 SET sequence_no=(SELECT MAX(q.sequence_no) FROM questions_v2 "
            "AS q WHERE q.question_set_id=questions_v2.question_set_id)+1 WHERE question_id=?1;"));
        s.integer(question.question_id);
        if (!s.execute(prepareFailed, runFailed, error))
            return false;
    }
    for (int i = 0; i < questions.size(); ++i) {
        RepositoryStatement s(connection, QStringLiteral(
            "UPDATE questions_v2 SET sequence_no=?1, updated_at=CURRENT_TIMESTAMP WHERE "
            "question_id=?2;"));
        // Vector positions start at 0 and question numbers at 1. The sequence_no held in the
        // passed records is not consulted.
        s.integer(i + 1).integer(questions.at(i).question_id);
        if (!s.execute(prepareFailed, runFailed, error))
            return false;
    }
    if (!transaction.commit()) {
        error = RepositoryStatement::failureText(connection, runFailed);
        return false;
    }
    return true;
}

// One shift for the whole set, highest minus lowest plus one, keeps order and gaps: 2, 3 and 7
// move by 6 to 8, 9 and 13, so the lowest lands just above the old highest. An empty set has no
// rows to change. Unlike updateSequenceNo() it opens no transaction, so a caller that renumbers
// afterwards has to provide one if both steps must stand or fall together.
bool QuestionRepository::moveAboveHighest(int questionSetId, QString &error)
{
    // Each new number lies above the old maximum, so no row meets another on the way.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE questions_v2 SET sequence_no=sequence_no+(SELECT MAX(q.sequence_no)-MIN(q.sequence_no)+1 "
        "FROM questions_v2 AS q WHERE q.question_set_id=?1) WHERE question_set_id=?1;"));
    s.integer(questionSetId);
    return s.execute(QStringLiteral("Failed to prepare question reorder"),
                     QStringLiteral("Failed to reorder questions"), error);
}

bool QuestionRepository::get(int id, QuestionRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(), kQuestionSelect + QStringLiteral("WHERE question_id=?1;"));
    s.integer(id);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare question lookup"),
                 QStringLiteral("Failed to read question"), 1, rows, error))
        return false;
    // A fetch without rows still succeeds, so a missing question needs its own error text. The
    // caller's record is assigned only after this check and keeps its contents on failure.
    if (rows.isEmpty()) {
        error = QStringLiteral("Question was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

QuestionRecord QuestionRepository::readRow(const SqliteRow &row)
{
    QuestionRecord r;
    // Eleven columns, up to is_scored, are the minimum; a shorter row gives a default record with
    // id 0. The later three are optional, and without is_active the question counts as active, the
    // record's default.
    if (row.size() < 11)
        return r;
    r.question_id = RepositoryValue::toInt(row.at(0));
    r.question_set_id = RepositoryValue::toInt(row.at(1));
    r.sequence_no = RepositoryValue::toInt(row.at(2));
    r.question_type = row.at(3);
    r.question_text = row.at(4);
    r.short_label = row.at(5);
    r.operational_definition = row.at(6);
    r.time_anchor_text = row.at(7);
    r.location_anchor_text = row.at(8);
    r.target_issue_code = row.at(9);
    r.is_scored = RepositoryValue::toBool(row.at(10));
    if (row.size() > 11)
        r.is_active = RepositoryValue::toBool(row.at(11));
    if (row.size() > 12)
        r.created_at = row.at(12);
    if (row.size() > 13)
        r.updated_at = row.at(13);
    // Taken from the entire row as read, not from the fields copied above, so the set of selected
    // columns is part of what it is computed from.
    r.row_state = rowStateOf(row);
    return r;
}
