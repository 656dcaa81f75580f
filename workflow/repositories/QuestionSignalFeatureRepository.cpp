/*
 * Lists and replaces the signal features stored for one exam in question_signal_features. The
 * statements, the row reader and the value binder are defined here, and ExamRowSet runs them over
 * the connection in m_db. A replacement works on the exam as a whole, so callers pass the complete
 * set of features and not just the changed ones. Reading and writing treat a question or issue id
 * of 0 as no id.
 */
#include "workflow/repositories/QuestionSignalFeatureRepository.h"

#include "workflow/repositories/ExamRowSet.h"

namespace {

// Filled by position, in pairs of prepare and run messages for list, delete and insert. Two
// swapped entries would still compile and report the wrong step.
const ExamRowSetTexts kQuestionSignalFeatureRepositoryTexts{
    QStringLiteral("Failed to prepare question signal feature list"),
    QStringLiteral("Failed to list question signal features"),
    QStringLiteral("Failed to prepare question signal feature delete"),
    QStringLiteral("Failed to delete question signal features"),
    QStringLiteral("Failed to prepare question signal feature insert"),
    QStringLiteral("Failed to insert question signal feature")};

}

QuestionSignalFeatureRepository::QuestionSignalFeatureRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

QuestionSignalFeatureRepository::QuestionSignalFeatureRepository(SqliteConnection &connection)
    : m_db(connection)
{
}

bool QuestionSignalFeatureRepository::listByExam(int examId,
                                                 QVector<QuestionSignalFeatureRecord> &records,
                                                 QString &error)
{
    // The select list must match the indexes in readRow. COALESCE turns a missing question or
    // issue id into 0 and a missing summary into an empty text. The feature id closes the sort, so
    // several rows of one event keep a fixed order.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral(
            "SELECT question_signal_feature_id, exam_id, event_id, COALESCE(question_id,0), "
            "COALESCE(issue_id,0), feature_version, feature_json, "
            "COALESCE(respiration_summary,''), COALESCE(cardio_summary,''), "
            "COALESCE(electrodermal_summary,''), COALESCE(movement_summary,''), "
            "COALESCE(baseline_summary,''), COALESCE(data_quality_summary,''), created_at, "
            "updated_at FROM question_signal_features WHERE exam_id=?1 "
            "ORDER BY event_id ASC, question_signal_feature_id ASC;"),
        examId, listLimit, kQuestionSignalFeatureRepositoryTexts, &QuestionSignalFeatureRepository::readRow, records, error);
}

bool QuestionSignalFeatureRepository::replaceForExam(
    int examId, const QVector<QuestionSignalFeatureRecord> &records, QString &error)
{
    // The DELETE covers each row of the exam, so a stored feature that is not among the records
    // passed in is gone afterwards.
    return ExamRowSet::replace(
        m_db.connection(), QStringLiteral("DELETE FROM question_signal_features WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO question_signal_features (exam_id, event_id, question_id, issue_id, "
            "feature_version, feature_json, respiration_summary, cardio_summary, "
            "electrodermal_summary, movement_summary, baseline_summary, data_quality_summary, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
            "CURRENT_TIMESTAMP);"),
        examId, records, kQuestionSignalFeatureRepositoryTexts,
        [](RepositoryStatement &s, const QuestionSignalFeatureRecord &r) {
            // Starts at ?2, since the INSERT has twelve placeholders and these are eleven values;
            // ?1 is the exam id given to the call. The exam_id and question_signal_feature_id
            // inside a record are therefore not used when storing it. The two optional ids go
            // through optionalId because 0 stands for none in the record.
            s.integer(r.event_id).optionalId(r.question_id).optionalId(r.issue_id)
                .text(r.feature_version).text(r.feature_json).text(r.respiration_summary)
                .text(r.cardio_summary).text(r.electrodermal_summary).text(r.movement_summary)
                .text(r.baseline_summary).text(r.data_quality_summary);
        },
        error);
}

QuestionSignalFeatureRecord QuestionSignalFeatureRepository::readRow(const SqliteRow &row)
{
    QuestionSignalFeatureRecord r;
    // All 15 columns are required, with no optional tail; a shorter row gives a default record
    // with id 0.
    if (row.size() < 15)
        return r;
    r.question_signal_feature_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    r.event_id = RepositoryValue::toInt(row.at(2));
    // A 0 here or in issue_id can stand for a stored NULL, because the list query replaces NULL
    // with 0.
    r.question_id = RepositoryValue::toInt(row.at(3));
    r.issue_id = RepositoryValue::toInt(row.at(4));
    r.feature_version = row.at(5);
    r.feature_json = row.at(6);
    r.respiration_summary = row.at(7);
    r.cardio_summary = row.at(8);
    r.electrodermal_summary = row.at(9);
    r.movement_summary = row.at(10);
    r.baseline_summary = row.at(11);
    r.data_quality_summary = row.at(12);
    r.created_at = row.at(13);
    r.updated_at = row.at(14);
    return r;
}
