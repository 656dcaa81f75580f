/*
 * Lists and replaces the reviewed issue rows of one exam. Both operations pass their SQL, the
 * shared error texts and a row mapping to ExamRowSet, which runs them on this repository's
 * connection. Reading reuses the reader of IssueAnalyticsRepository, so this table's SELECT has to
 * keep that reader's column order.
 */
#include "workflow/repositories/ReviewedIssueAnalyticsRepository.h"

#include "workflow/repositories/ExamRowSet.h"

namespace {

// Positional: a prepare text and a run text for the list, then for the delete, then for the
// insert. A pair out of order would report the wrong step.
const ExamRowSetTexts kReviewedIssueAnalyticsRepositoryTexts{QStringLiteral("Failed to prepare reviewed issue list"),
                             QStringLiteral("Failed to list reviewed issue analytics"),
                             QStringLiteral("Failed to prepare reviewed issue delete"),
                             QStringLiteral("Failed to delete reviewed issue analytics"),
                             QStringLiteral("Failed to prepare reviewed issue insert"),
                             QStringLiteral("Failed to insert reviewed issue analytics")};

}

ReviewedIssueAnalyticsRepository::ReviewedIssueAnalyticsRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

ReviewedIssueAnalyticsRepository::ReviewedIssueAnalyticsRepository(SqliteConnection &connection)
    : m_db(connection)
{
}

bool ReviewedIssueAnalyticsRepository::listByExam(int examId,
                                                  QVector<IssueAnalyticsRecord> &records,
                                                  QString &error)
{
    // The twelve columns are read by position, the reviewed row's own id first. COALESCE turns
    // NULL in the optional texts into an empty string; interpretation_state and confidence_level
    // are read as stored.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral(
            "SELECT reviewed_issue_analytics_id, exam_id, issue_id, interpretation_state, "
            "confidence_level, COALESCE(reaction_pattern_summary,''), "
            "COALESCE(consistency_summary,''), COALESCE(explanation_text,''), "
            "COALESCE(limitations_text,''), COALESCE(analytics_json,''), created_at, updated_at "
            "FROM reviewed_issue_analytics WHERE exam_id=?1 ORDER BY issue_id ASC;"),
        examId, listLimit, kReviewedIssueAnalyticsRepositoryTexts, &IssueAnalyticsRepository::readRow, records, error);
}

bool ReviewedIssueAnalyticsRepository::replaceForExam(
    int examId, const QVector<IssueAnalyticsRecord> &records, QString &error)
{
    return ExamRowSet::replace(
        m_db.connection(), QStringLiteral("DELETE FROM reviewed_issue_analytics WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO reviewed_issue_analytics (exam_id, issue_id, interpretation_state, "
            "confidence_level, reaction_pattern_summary, consistency_summary, explanation_text, "
            "limitations_text, analytics_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "?8, ?9, CURRENT_TIMESTAMP);"),
        examId, records, kReviewedIssueAnalyticsRepositoryTexts,
        [](RepositoryStatement &s, const IssueAnalyticsRecord &r) {
            // Starts at ?2, because ?1 is the exam id, which is passed to replace separately: a
            // record's own exam_id is not bound here. The eight values fill ?2 to ?9, from
            // issue_id to analytics_json, so a new column needs its place in both the INSERT and
            // this chain.
            s.integer(r.issue_id).text(r.interpretation_state).text(r.confidence_level)
                .text(r.reaction_pattern_summary).text(r.consistency_summary)
                .text(r.explanation_text).text(r.limitations_text).text(r.analytics_json);
        },
        error);
}
