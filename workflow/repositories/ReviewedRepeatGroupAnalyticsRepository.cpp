/*
 * Lists and replaces the reviewed repeat-group rows of one exam through ExamRowSet, with records
 * built by QuestionRepeatGroupRepository::readRow. The read and the write do not cover the same
 * columns: the write stores question_repeat_group_id, the read uses it for ordering.
 */
#include "workflow/repositories/ReviewedRepeatGroupAnalyticsRepository.h"

#include "workflow/repositories/ExamRowSet.h"

namespace {

// Two texts per step, prepare before run, in the order list, delete, insert.
const ExamRowSetTexts kReviewedRepeatGroupAnalyticsRepositoryTexts{QStringLiteral("Failed to prepare reviewed repeat-group list"),
                             QStringLiteral("Failed to list reviewed repeat groups"),
                             QStringLiteral("Failed to prepare reviewed repeat-group delete"),
                             QStringLiteral("Failed to delete reviewed repeat groups"),
                             QStringLiteral("Failed to prepare reviewed repeat-group insert"),
                             QStringLiteral("Failed to insert reviewed repeat-group")};

}

ReviewedRepeatGroupAnalyticsRepository::ReviewedRepeatGroupAnalyticsRepository(
    const QString &databasePath)
    : m_db(databasePath)
{
}

ReviewedRepeatGroupAnalyticsRepository::ReviewedRepeatGroupAnalyticsRepository(
    SqliteConnection &connection)
    : m_db(connection)
{
}

bool ReviewedRepeatGroupAnalyticsRepository::listByExam(
    int examId, QVector<RepeatGroupAnalyticsRecord> &records, QString &error)
{
    // Column 0 is the reviewed row's own id. The repeat group's id is not among the twelve
    // columns, so a listed record does not carry the stored value. A NULL consistency_score reads
    // as 0 and a NULL canonical_key as an empty string.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral(
            "SELECT reviewed_repeat_group_analytics_id, exam_id, COALESCE(question_id,0), "
            "COALESCE(issue_id,0), COALESCE(canonical_key,''), repeat_count, consistency_state, "
            "COALESCE(consistency_score,0), COALESCE(summary_text,''), "
            "COALESCE(summary_json,''), created_at, updated_at "
            "FROM reviewed_repeat_group_analytics WHERE exam_id=?1 "
            "ORDER BY question_repeat_group_id ASC;"),
        examId, listLimit, kReviewedRepeatGroupAnalyticsRepositoryTexts, &QuestionRepeatGroupRepository::readRow, records, error);
}

bool ReviewedRepeatGroupAnalyticsRepository::replaceForExam(
    int examId, const QVector<RepeatGroupAnalyticsRecord> &records, QString &error)
{
    // The exam id goes in once and serves both statements as ?1, so the rows removed and the rows
    // written belong to the same exam.
    return ExamRowSet::replace(
        m_db.connection(),
        QStringLiteral("DELETE FROM reviewed_repeat_group_analytics WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO reviewed_repeat_group_analytics (exam_id, question_repeat_group_id, "
            "question_id, issue_id, canonical_key, repeat_count, consistency_state, "
            "consistency_score, summary_text, summary_json, updated_at) VALUES (?1, ?2, ?3, ?4, "
            "?5, ?6, ?7, ?8, ?9, ?10, CURRENT_TIMESTAMP);"),
        examId, records, kReviewedRepeatGroupAnalyticsRepositoryTexts,
        [](RepositoryStatement &s, const RepeatGroupAnalyticsRecord &r) {
            // Nine values for ?2 to ?10. The group id comes first and is bound as a plain integer,
            // whereas question and issue, at ?3 and ?4, may be absent and use optionalId.
            // repeat_count is ?6 and consistency_score ?8, bound as integer and real to match
            // their fields.
            s.integer(r.question_repeat_group_id).optionalId(r.question_id)
                .optionalId(r.issue_id).text(r.canonical_key).integer(r.repeat_count)
                .text(r.consistency_state).real(r.consistency_score).text(r.summary_text)
                .text(r.summary_json);
        },
        error);
}
