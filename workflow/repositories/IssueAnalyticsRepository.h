#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

// One row of issue_analytics or of reviewed_issue_analytics.
struct IssueAnalyticsRecord
{
    int issue_analytics_id = 0;
    int exam_id = 0;
    int issue_id = 0;
    QString interpretation_state;
    QString confidence_level;
    QString reaction_pattern_summary;
    QString consistency_summary;
    QString explanation_text;
    QString limitations_text;
    QString analytics_json;
    QString created_at;
    QString updated_at;
};

// Machine issue-level results of an exam, replaced as a whole per exam (one row per issue);
// owned or borrowed connection.
class IssueAnalyticsRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit IssueAnalyticsRepository(const QString &databasePath);
    explicit IssueAnalyticsRepository(SqliteConnection &connection);

    bool listByExam(int examId, QVector<IssueAnalyticsRecord> &records, QString &error);
    [[nodiscard]] bool replaceForExam(int examId, const QVector<IssueAnalyticsRecord> &records,
                        QString &error);

    // Needs 12 columns: three ids, nine texts.
    static IssueAnalyticsRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
