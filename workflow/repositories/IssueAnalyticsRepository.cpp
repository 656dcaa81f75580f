/*
 * Reads and replaces the issue-level analytics of one exam. Both operations are handed to
 * ExamRowSet, which gets the SQL, the messages and a callback: readRow turns a fetched row into a
 * record, and a lambda binds a record for the insert. What this code has to keep right is the
 * agreement between the SQL column order and those two callbacks.
 */
#include "workflow/repositories/IssueAnalyticsRepository.h"

#include "workflow/repositories/ExamRowSet.h"

namespace {

// The entries are positional: a prepare and a run message for list, then for delete, then for
// insert. Reordering them would attach a message to the wrong step.
const ExamRowSetTexts kTexts{QStringLiteral("Failed to prepare issue analytics list"),
                             QStringLiteral("Failed to list issue analytics"),
                             QStringLiteral("Failed to prepare issue analytics delete"),
                             QStringLiteral("Failed to delete issue analytics"),
                             QStringLiteral("Failed to prepare issue analytics insert"),
                             QStringLiteral("Failed to insert issue analytics")};

}

IssueAnalyticsRepository::IssueAnalyticsRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

IssueAnalyticsRepository::IssueAnalyticsRepository(SqliteConnection &connection)
    : m_db(connection)
{
}

bool IssueAnalyticsRepository::listByExam(int examId, QVector<IssueAnalyticsRecord> &records,
                                          QString &error)
{
    // COALESCE turns NULL in the optional texts into an empty string before the row is read.
    // Ordering by issue_id and then by the row's own id keeps the order fixed even if an issue has
    // several rows.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral(
            "SELECT issue_analytics_id, exam_id, issue_id, interpretation_state, "
            "confidence_level, COALESCE(reaction_pattern_summary,''), "
            "COALESCE(consistency_summary,''), COALESCE(explanation_text,''), "
            "COALESCE(limitations_text,''), COALESCE(analytics_json,''), created_at, updated_at "
            "FROM issue_analytics WHERE exam_id=?1 ORDER BY issue_id ASC, issue_analytics_id ASC;"),
        examId, listLimit, kTexts, &IssueAnalyticsRepository::readRow, records, error);
}

bool IssueAnalyticsRepository::replaceForExam(int examId,
                                              const QVector<IssueAnalyticsRecord> &records,
                                              QString &error)
{
    // The rows are deleted and inserted anew, so issue_analytics_id and created_at in the records
    // are not written, and ids held from an earlier list should not be kept across this call.
    return ExamRowSet::replace(
        m_db.connection(), QStringLiteral("DELETE FROM issue_analytics WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO issue_analytics (exam_id, issue_id, interpretation_state, "
            "confidence_level, reaction_pattern_summary, consistency_summary, explanation_text, "
            "limitations_text, analytics_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "?8, ?9, CURRENT_TIMESTAMP);"),
        examId, records, kTexts,
        [](RepositoryStatement &s, const IssueAnalyticsRecord &r) {
            // Starts at ?2, as ?1 is the exam id, given to replace as examId; r.exam_id is not
            // used. The eight values here end at ?9 with analytics_json, and updated_at comes from
            // the SQL.
            s.integer(r.issue_id).text(r.interpretation_state).text(r.confidence_level)
                .text(r.reaction_pattern_summary).text(r.consistency_summary)
                .text(r.explanation_text).text(r.limitations_text).text(r.analytics_json);
        },
        error);
}

IssueAnalyticsRecord IssueAnalyticsRepository::readRow(const SqliteRow &row)
{
    IssueAnalyticsRecord r;
    // Guards the fixed indexes 0 to 11; a shorter row gives a record whose three ids are 0.
    if (row.size() < 12)
        return r;
    r.issue_analytics_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    r.issue_id = RepositoryValue::toInt(row.at(2));
    r.interpretation_state = row.at(3);
    r.confidence_level = row.at(4);
    r.reaction_pattern_summary = row.at(5);
    r.consistency_summary = row.at(6);
    r.explanation_text = row.at(7);
    r.limitations_text = row.at(8);
    r.analytics_json = row.at(9);
    r.created_at = row.at(10);
    r.updated_at = row.at(11);
    return r;
}
