/*
 * Lists and saves the reviews of question events, working from a database path or from a
 * connection the caller supplies. The SQL, the parameter binding and the row mapping are defined
 * here, while ExamRowSet and ReviewRowSave run them. Listing and the readback after a save share
 * one SELECT and one readRow, so both produce records of the same shape. A change to the columns
 * has to be carried through the SELECT, the binder, both write statements and readRow together.
 */
#include "workflow/repositories/AnalyticsEventReviewRepository.h"

#include "workflow/repositories/ExamRowSet.h"
#include "workflow/repositories/ReviewRowSave.h"
#include "workflow/repositories/RowState.h"

namespace {

// The column order is what readRow relies on by index. COALESCE turns NULL into 0 or an empty
// text, so a review without a chart reads as chart_id 0. There is no closing semicolon because
// each caller appends its own WHERE clause.
const QString kSelect = QStringLiteral(
    "SELECT analytics_event_review_id, exam_id, COALESCE(chart_id,0), event_id, "
    "COALESCE(machine_timing_confidence,''), COALESCE(reviewed_timing_confidence,''), "
    "COALESCE(machine_quality_state,''), COALESCE(reviewed_quality_state,''), "
    "COALESCE(artifact_review_state,''), COALESCE(review_note,''), COALESCE(reviewed_by,''), "
    "COALESCE(reviewed_by_user_id,0), COALESCE(reviewed_by_role_code,''), "
    "COALESCE(reviewed_at,''), COALESCE(override_reason,''), created_at, updated_at "
    "FROM analytics_event_reviews");

// Binds ?1 to ?14 in call order, for the UPDATE and the INSERT alike, so both must number their
// parameters the same way. Each number is also the column's index in kSelect: reviewed_at is ?13
// and column 13.
void bindReview(RepositoryStatement &s, const AnalyticsEventReviewRecord &r)
{
    s.integer(r.exam_id).optionalId(r.chart_id).integer(r.event_id)
        .text(r.machine_timing_confidence).text(r.reviewed_timing_confidence)
        .text(r.machine_quality_state).text(r.reviewed_quality_state)
        .text(r.artifact_review_state).text(r.review_note).text(r.reviewed_by)
        .optionalId(r.reviewed_by_user_id).text(r.reviewed_by_role_code);
    // reviewed_at has to arrive as NULL when it is empty, because COALESCE(?13,CURRENT_TIMESTAMP)
    // replaces only NULL and would store an empty text as it is.
    ReviewRowSave::textOrNull(s, r.reviewed_at).text(r.override_reason);
}

}

AnalyticsEventReviewRepository::AnalyticsEventReviewRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

AnalyticsEventReviewRepository::AnalyticsEventReviewRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool AnalyticsEventReviewRepository::listByExam(int examId,
                                                QVector<AnalyticsEventReviewRecord> &records,
                                                QString &error)
{
    ExamRowSetTexts texts;
    texts.listPrepareFailed = QStringLiteral("Failed to prepare analytics event review list");
    texts.listFailed = QStringLiteral("Failed to read analytics event reviews");
    // The SQL sets no LIMIT itself; listLimit goes to the shared reader.
    return ExamRowSet::list(m_db.connection(),
                            kSelect + QStringLiteral(" WHERE exam_id=?1 ORDER BY event_id ASC;"),
                            examId, listLimit, texts, &AnalyticsEventReviewRepository::readRow,
                            records, error);
}

bool AnalyticsEventReviewRepository::save(AnalyticsEventReviewRecord &record, QString &error)
{
    // These texts are matched by position: begin, save, prepare readback, read back, missing
    // identity, commit.
    const ReviewRowSaveTexts texts{
        QStringLiteral("Failed to begin analytics event review save"),
        QStringLiteral("Failed to save analytics event review"),
        QStringLiteral("Failed to prepare analytics event review readback"),
        QStringLiteral("Failed to read back analytics event review"),
        QStringLiteral("Saved analytics event review identity is unavailable."),
        QStringLiteral("Failed to commit analytics event review save")};
    // The UPDATE matches on event and exam together and changes neither. If event 7 is stored
    // under exam 2 and the record says exam 3, it matches no row, so the review is not moved to
    // the other exam. The readback numbers its parameters differently, with the event as ?1 and
    // the exam as ?2, which is why event_id is passed before exam_id.
    return ReviewRowSave::save(
        m_db.connection(),
        QStringLiteral(
            "UPDATE analytics_event_reviews SET chart_id=?2, machine_timing_confidence=?4, "
            "reviewed_timing_confidence=?5, machine_quality_state=?6, reviewed_quality_state=?7, "
            "artifact_review_state=?8, review_note=?9, reviewed_by=?10, reviewed_by_user_id=?11, "
            "reviewed_by_role_code=?12, reviewed_at=COALESCE(?13,CURRENT_TIMESTAMP), "
            "override_reason=?14, updated_at=CURRENT_TIMESTAMP WHERE event_id=?3 AND exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO analytics_event_reviews (exam_id, chart_id, event_id, "
            "machine_timing_confidence, reviewed_timing_confidence, machine_quality_state, "
            "reviewed_quality_state, artifact_review_state, review_note, reviewed_by, "
            "reviewed_by_user_id, reviewed_by_role_code, reviewed_at, override_reason, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
            "COALESCE(?13,CURRENT_TIMESTAMP), ?14, CURRENT_TIMESTAMP);"),
        kSelect + QStringLiteral(" WHERE event_id=?1 AND exam_id=?2;"), record.event_id,
        record.exam_id, texts, bindReview, &AnalyticsEventReviewRepository::readRow,
        [](const AnalyticsEventReviewRecord &r) { return r.analytics_event_review_id; }, record,
        error);
}

AnalyticsEventReviewRecord AnalyticsEventReviewRepository::readRow(const SqliteRow &row)
{
    AnalyticsEventReviewRecord r;
    // A row that is too short gives a default record with id 0 instead of reading past its end.
    if (row.size() < 17)
        return r;
    r.analytics_event_review_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    r.chart_id = RepositoryValue::toInt(row.at(2));
    r.event_id = RepositoryValue::toInt(row.at(3));
    r.machine_timing_confidence = row.at(4);
    r.reviewed_timing_confidence = row.at(5);
    r.machine_quality_state = row.at(6);
    r.reviewed_quality_state = row.at(7);
    r.artifact_review_state = row.at(8);
    r.review_note = row.at(9);
    r.reviewed_by = row.at(10);
    r.reviewed_by_user_id = RepositoryValue::toInt(row.at(11));
    r.reviewed_by_role_code = row.at(12);
    r.reviewed_at = row.at(13);
    r.override_reason = row.at(14);
    r.created_at = row.at(15);
    r.updated_at = row.at(16);
    // Taken from the whole row as read, not from the converted fields.
    r.row_state = rowStateOf(row);
    return r;
}
