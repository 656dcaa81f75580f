/*
 * Stores and reads the question_repeat_groups rows of one exam through ExamRowSet, which is given
 * the SQL, the failure texts and the mapping functions. Reading maps each row by position in
 * readRow(); writing replaces the exam's groups as a whole, with a lambda binding each record. The
 * select, readRow(), the insert and the lambda therefore all have to follow a change of columns.
 */
#include "workflow/repositories/QuestionRepeatGroupRepository.h"

#include "workflow/repositories/ExamRowSet.h"

namespace {

// Prepare and run texts alternate, for list, then delete, then insert; swapping two would report a
// failure under the wrong step.
const ExamRowSetTexts kQuestionRepeatGroupRepositoryTexts{QStringLiteral("Failed to prepare question repeat group list"),
                             QStringLiteral("Failed to list question repeat groups"),
                             QStringLiteral("Failed to prepare question repeat group delete"),
                             QStringLiteral("Failed to delete question repeat groups"),
                             QStringLiteral("Failed to prepare question repeat group insert"),
                             QStringLiteral("Failed to insert question repeat group")};

}

QuestionRepeatGroupRepository::QuestionRepeatGroupRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

QuestionRepeatGroupRepository::QuestionRepeatGroupRepository(SqliteConnection &connection)
    : m_db(connection)
{
}

bool QuestionRepeatGroupRepository::listByExam(int examId,
                                               QVector<RepeatGroupAnalyticsRecord> &records,
                                               QString &error)
{
    // A NULL question, issue or score arrives as 0 and a NULL summary as empty text. The key, the
    // count and the state are read as they are stored.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral(
            "SELECT question_repeat_group_id, exam_id, COALESCE(question_id,0), "
            "COALESCE(issue_id,0), canonical_key, repeat_count, consistency_state, "
            "COALESCE(consistency_score,0), COALESCE(summary_text,''), "
            "COALESCE(summary_json,''), created_at, updated_at FROM question_repeat_groups "
            "WHERE exam_id=?1 ORDER BY repeat_count DESC, question_repeat_group_id ASC;"),
        examId, listLimit, kQuestionRepeatGroupRepositoryTexts, &QuestionRepeatGroupRepository::readRow, records, error);
}

bool QuestionRepeatGroupRepository::replaceForExam(
    int examId, const QVector<RepeatGroupAnalyticsRecord> &records, QString &error)
{
    // An empty records vector leaves only the delete to do, so it clears the exam's groups. The
    // ids and timestamps in the records are not written: the insert stamps updated_at and leaves
    // the row id and created_at to the table.
    return ExamRowSet::replace(
        m_db.connection(), QStringLiteral("DELETE FROM question_repeat_groups WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO question_repeat_groups (exam_id, question_id, issue_id, canonical_key, "
            "repeat_count, consistency_state, consistency_score, summary_text, summary_json, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, CURRENT_TIMESTAMP);"),
        examId, records, kQuestionRepeatGroupRepositoryTexts,
        [](RepositoryStatement &s, const RepeatGroupAnalyticsRecord &r) {
            // The eight binds fill ?2 to ?9, starting after the exam id in ?1. That id is the
            // examId argument, so a record whose exam_id differs is still stored under the exam
            // being replaced.
            s.optionalId(r.question_id).optionalId(r.issue_id).text(r.canonical_key)
                .integer(r.repeat_count).text(r.consistency_state).real(r.consistency_score)
                .text(r.summary_text).text(r.summary_json);
        },
        error);
}

RepeatGroupAnalyticsRecord QuestionRepeatGroupRepository::readRow(const SqliteRow &row)
{
    RepeatGroupAnalyticsRecord r;
    // Twelve columns are needed, up to updated_at at position 11. A shorter row yields a default
    // record with id 0 and a repeat count of 0.
    if (row.size() < 12)
        return r;
    r.question_repeat_group_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    r.question_id = RepositoryValue::toInt(row.at(2));
    r.issue_id = RepositoryValue::toInt(row.at(3));
    r.canonical_key = row.at(4);
    r.repeat_count = RepositoryValue::toInt(row.at(5));
    r.consistency_state = row.at(6);
    r.consistency_score = RepositoryValue::toReal(row.at(7));
    r.summary_text = row.at(8);
    r.summary_json = row.at(9);
    r.created_at = row.at(10);
    r.updated_at = row.at(11);
    return r;
}
