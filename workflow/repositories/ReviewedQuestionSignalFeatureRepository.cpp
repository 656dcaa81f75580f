/*
 * Lists and replaces the reviewed signal features of one exam's questions. ExamRowSet does the
 * running, with SQL and texts from here, and QuestionSignalFeatureRepository::readRow builds the
 * records. The two layers thus share a record type and a reader but keep their rows in separate
 * tables.
 */
#include "workflow/repositories/ReviewedQuestionSignalFeatureRepository.h"

#include "workflow/repositories/ExamRowSet.h"

namespace {

// The order is prepare and run text for list, delete and insert in turn; the fields are all
// strings, so the compiler cannot catch a swap.
const ExamRowSetTexts kReviewedQuestionSignalFeatureRepositoryTexts{QStringLiteral("Failed to prepare reviewed feature list"),
                             QStringLiteral("Failed to list reviewed features"),
                             QStringLiteral("Failed to prepare reviewed feature delete"),
                             QStringLiteral("Failed to delete reviewed features"),
                             QStringLiteral("Failed to prepare reviewed feature insert"),
                             QStringLiteral("Failed to insert reviewed feature")};

}

ReviewedQuestionSignalFeatureRepository::ReviewedQuestionSignalFeatureRepository(
    const QString &databasePath)
    : m_db(databasePath)
{
}

ReviewedQuestionSignalFeatureRepository::ReviewedQuestionSignalFeatureRepository(
    SqliteConnection &connection)
    : m_db(connection)
{
}

bool ReviewedQuestionSignalFeatureRepository::listByExam(
    int examId, QVector<QuestionSignalFeatureRecord> &records, QString &error)
{
    // Fifteen columns in the reader's order: feature_version is column 5, feature_json column 6,
    // and the six summaries are columns 7 to 12. The summaries may be NULL and then read as empty,
    // while version and JSON are passed on as stored. The row limit is handed to ExamRowSet and is
    // not part of the SQL.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral(
            "SELECT reviewed_question_signal_feature_id, exam_id, event_id, "
            "COALESCE(question_id,0), COALESCE(issue_id,0), feature_version, feature_json, "
            "COALESCE(respiration_summary,''), COALESCE(cardio_summary,''), "
            "COALESCE(electrodermal_summary,''), COALESCE(movement_summary,''), "
            "COALESCE(baseline_summary,''), COALESCE(data_quality_summary,''), created_at, "
            "updated_at FROM reviewed_question_signal_features WHERE exam_id=?1 "
            "ORDER BY event_id ASC;"),
        examId, listLimit, kReviewedQuestionSignalFeatureRepositoryTexts, &QuestionSignalFeatureRepository::readRow, records, error);
}

bool ReviewedQuestionSignalFeatureRepository::replaceForExam(
    int examId, const QVector<QuestionSignalFeatureRecord> &records, QString &error)
{
    return ExamRowSet::replace(
        m_db.connection(),
        QStringLiteral("DELETE FROM reviewed_question_signal_features WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO reviewed_question_signal_features (exam_id, event_id, question_id, "
            "issue_id, feature_version, feature_json, respiration_summary, cardio_summary, "
            "electrodermal_summary, movement_summary, baseline_summary, data_quality_summary, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
            "CURRENT_TIMESTAMP);"),
        examId, records, kReviewedQuestionSignalFeatureRepositoryTexts,
        [](RepositoryStatement &s, const QuestionSignalFeatureRecord &r) {
            // The exam id takes ?1 from replace's own argument, so the chain begins with event_id
            // at ?2 and ends with data_quality_summary at ?12. The summaries are alike in type, so
            // a changed order here would store them under the wrong signal without any error.
            s.integer(r.event_id).optionalId(r.question_id).optionalId(r.issue_id)
                .text(r.feature_version).text(r.feature_json).text(r.respiration_summary)
                .text(r.cardio_summary).text(r.electrodermal_summary).text(r.movement_summary)
                .text(r.baseline_summary).text(r.data_quality_summary);
        },
        error);
}
