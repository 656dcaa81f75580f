#pragma once

#include "workflow/repositories/IssueAnalyticsRepository.h"

// Reviewed-layer issue-level results, replaced as a whole per exam; the table accepts two rows
// for one issue. Owned or borrowed connection.
class ReviewedIssueAnalyticsRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit ReviewedIssueAnalyticsRepository(const QString &databasePath);
    explicit ReviewedIssueAnalyticsRepository(SqliteConnection &connection);

    bool listByExam(int examId, QVector<IssueAnalyticsRecord> &records, QString &error);
    [[nodiscard]] bool replaceForExam(int examId, const QVector<IssueAnalyticsRecord> &records,
                        QString &error);

private:
    RepositoryConnection m_db;
};
