/*
 * Lists and replaces the reviewed question rows of one exam, with a full read and a lighter one.
 * The SQL differs per operation, while ExamRowSet runs it and QuestionAnalyticsRepository::readRow
 * turns rows into records. Both SELECTs must therefore yield the same fifteen columns in the same
 * order.
 */
#include "workflow/repositories/ReviewedQuestionAnalyticsRepository.h"

#include "workflow/repositories/ExamRowSet.h"

namespace {

// Both list methods share the first two texts, so an error message does not tell which of them
// failed.
const ExamRowSetTexts kReviewedQuestionAnalyticsRepositoryTexts{QStringLiteral("Failed to prepare reviewed analytics list"),
                             QStringLiteral("Failed to list reviewed analytics"),
                             QStringLiteral("Failed to prepare reviewed analytics delete"),
                             QStringLiteral("Failed to delete reviewed analytics"),
                             QStringLiteral("Failed to prepare reviewed analytics insert"),
                             QStringLiteral("Failed to insert reviewed analytics")};

}

ReviewedQuestionAnalyticsRepository::ReviewedQuestionAnalyticsRepository(
    const QString &databasePath)
    : m_db(databasePath)
{
}

ReviewedQuestionAnalyticsRepository::ReviewedQuestionAnalyticsRepository(
    SqliteConnection &connection)
    : m_db(connection)
{
}

bool ReviewedQuestionAnalyticsRepository::listByExam(int examId,
                                                     QVector<QuestionAnalyticsRecord> &records,
                                                     QString &error)
{
    // COALESCE maps a missing question or issue to id 0 and a missing score to 0, so a NULL score
    // and a stored 0 look the same to the caller. Ordering by event_id gives the same event order
    // as listStatesByExam, which a comparison can rely on.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral(
            "SELECT reviewed_question_analytics_id, exam_id, event_id, COALESCE(question_id,0), "
            "COALESCE(issue_id,0), quality_state, reaction_strength, "
            "COALESCE(consistency_score,0), interpretation_state, confidence_level, "
            "COALESCE(explanation_text,''), COALESCE(limitations_text,''), "
            "COALESCE(analytics_json,''), created_at, updated_at "
            "FROM reviewed_question_analytics WHERE exam_id=?1 ORDER BY event_id ASC;"),
        examId, listLimit, kReviewedQuestionAnalyticsRepositoryTexts, &QuestionAnalyticsRepository::readRow, records, error);
}

bool ReviewedQuestionAnalyticsRepository::listStatesByExam(int examId,
                                                           QVector<QuestionAnalyticsRecord> &records,
                                                           QString &error)
{
    // As the machine layer's: the columns not read as constants, in place.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral("SELECT 0, exam_id, event_id, 0, 0, quality_state, '', 0, interpretation_state, "
                       "confidence_level, '', '', '', '', '' FROM reviewed_question_analytics WHERE exam_id=?1 "
                       "ORDER BY event_id ASC;"),
        examId, listLimit, kReviewedQuestionAnalyticsRepositoryTexts, &QuestionAnalyticsRepository::readRow, records,
        error);
}

bool ReviewedQuestionAnalyticsRepository::replaceForExam(
    int examId, const QVector<QuestionAnalyticsRecord> &records, QString &error)
{
    // The DELETE clears the exam's rows by the same exam id that the inserts then use, so rows of
    // other exams are not touched.
    return ExamRowSet::replace(
        m_db.connection(),
        QStringLiteral("DELETE FROM reviewed_question_analytics WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO reviewed_question_analytics (exam_id, event_id, question_id, issue_id, "
            "quality_state, reaction_strength, consistency_score, interpretation_state, "
            "confidence_level, explanation_text, limitations_text, analytics_json, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, CURRENT_TIMESTAMP);"),
        examId, records, kReviewedQuestionAnalyticsRepositoryTexts,
        [](RepositoryStatement &s, const QuestionAnalyticsRecord &r) {
            // Eleven values follow the exam id in ?1: event_id is ?2, consistency_score ?7,
            // analytics_json ?12. The question and issue go through optionalId, as the counterpart
            // of the COALESCE to 0 in listByExam; the event is bound as a plain integer. The score
            // uses real, so its fraction is kept.
            s.integer(r.event_id).optionalId(r.question_id).optionalId(r.issue_id)
                .text(r.quality_state).text(r.reaction_strength).real(r.consistency_score)
                .text(r.interpretation_state).text(r.confidence_level).text(r.explanation_text)
                .text(r.limitations_text).text(r.analytics_json);
        },
        error);
}
