/*
 * Stores and reads the question_analytics rows of one exam at a time, leaving the statement work
 * to ExamRowSet. Each method supplies the SQL, the exam id, the failure texts and a function that
 * maps between a row and a record: readRow() for the two lists, a binding lambda for the
 * replacement. The two lists differ only in their SELECT, which must deliver the same fifteen
 * positions because they share readRow().
 */
#include "workflow/repositories/QuestionAnalyticsRepository.h"

#include "workflow/repositories/ExamRowSet.h"

namespace {

// The texts come in pairs, prepare then run, for list, delete and insert in that order. One set
// serves the lists and the replacement alike.
const ExamRowSetTexts kQuestionAnalyticsRepositoryTexts{QStringLiteral("Failed to prepare question analytics list"),
                             QStringLiteral("Failed to list question analytics"),
                             QStringLiteral("Failed to prepare question analytics delete"),
                             QStringLiteral("Failed to delete question analytics"),
                             QStringLiteral("Failed to prepare question analytics insert"),
                             QStringLiteral("Failed to insert question analytics")};

}

QuestionAnalyticsRepository::QuestionAnalyticsRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

QuestionAnalyticsRepository::QuestionAnalyticsRepository(SqliteConnection &connection)
    : m_db(connection)
{
}

bool QuestionAnalyticsRepository::listByExam(int examId, QVector<QuestionAnalyticsRecord> &records,
                                             QString &error)
{
    // The nullable ids and the score are read as 0 and the nullable texts as empty, so a record
    // cannot tell a NULL from a stored 0 or empty text. Row id settles the order of rows that
    // share an event.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral(
            "SELECT question_analytics_id, exam_id, event_id, COALESCE(question_id,0), "
            "COALESCE(issue_id,0), quality_state, reaction_strength, "
            "COALESCE(consistency_score,0), interpretation_state, confidence_level, "
            "COALESCE(explanation_text,''), COALESCE(limitations_text,''), "
            "COALESCE(analytics_json,''), created_at, updated_at FROM question_analytics "
            "WHERE exam_id=?1 ORDER BY event_id ASC, question_analytics_id ASC;"),
        examId, listLimit, kQuestionAnalyticsRepositoryTexts, &QuestionAnalyticsRepository::readRow, records, error);
}

bool QuestionAnalyticsRepository::listStatesByExam(int examId, QVector<QuestionAnalyticsRecord> &records,
                                                   QString &error)
{
    // The full list's columns in place, those not read as constants: the texts and JSON of a
    // question's analytics are most of its row.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral("SELECT 0, exam_id, event_id, 0, 0, quality_state, '', 0, interpretation_state, "
                       "confidence_level, '', '', '', '', '' FROM question_analytics "
                       "WHERE exam_id=?1 ORDER BY event_id ASC, question_analytics_id ASC;"),
        examId, listLimit, kQuestionAnalyticsRepositoryTexts, &QuestionAnalyticsRepository::readRow, records, error);
}

// Takes the complete new list for the exam, since the DELETE covers each row the exam has. Records
// from listStatesByExam() are unfit as input: their texts, score, question and issue are blank
// constants and would overwrite the stored ones.
bool QuestionAnalyticsRepository::replaceForExam(int examId,
                                                 const QVector<QuestionAnalyticsRecord> &records,
                                                 QString &error)
{
    // The insert does not name created_at, so the replaced rows' creation times are not carried
    // over from the records.
    return ExamRowSet::replace(
        m_db.connection(), QStringLiteral("DELETE FROM question_analytics WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO question_analytics (exam_id, event_id, question_id, issue_id, "
            "quality_state, reaction_strength, consistency_score, interpretation_state, "
            "confidence_level, explanation_text, limitations_text, analytics_json, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, CURRENT_TIMESTAMP);"),
        examId, records, kQuestionAnalyticsRepositoryTexts,
        [](RepositoryStatement &s, const QuestionAnalyticsRecord &r) {
            // These eleven binds fill ?2 to ?12 in order. ?1 is the exam id, which comes from
            // examId and not from the record's own exam_id, so a new column needs its placeholder
            // and its bind at the same place.
            s.integer(r.event_id).optionalId(r.question_id).optionalId(r.issue_id)
                .text(r.quality_state).text(r.reaction_strength).real(r.consistency_score)
                .text(r.interpretation_state).text(r.confidence_level).text(r.explanation_text)
                .text(r.limitations_text).text(r.analytics_json);
        },
        error);
}

QuestionAnalyticsRecord QuestionAnalyticsRepository::readRow(const SqliteRow &row)
{
    QuestionAnalyticsRecord r;
    // All fifteen columns are required here, the timestamps included; a shorter row gives a
    // default record with id 0 instead of a partly filled one.
    if (row.size() < 15)
        return r;
    r.question_analytics_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    r.event_id = RepositoryValue::toInt(row.at(2));
    r.question_id = RepositoryValue::toInt(row.at(3));
    r.issue_id = RepositoryValue::toInt(row.at(4));
    r.quality_state = row.at(5);
    r.reaction_strength = row.at(6);
    r.consistency_score = RepositoryValue::toReal(row.at(7));
    r.interpretation_state = row.at(8);
    r.confidence_level = row.at(9);
    r.explanation_text = row.at(10);
    r.limitations_text = row.at(11);
    r.analytics_json = row.at(12);
    r.created_at = row.at(13);
    r.updated_at = row.at(14);
    return r;
}
