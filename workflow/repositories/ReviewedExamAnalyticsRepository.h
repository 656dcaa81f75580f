#pragma once

#include "workflow/repositories/ExamAnalyticsRepository.h"

// The reviewed summary of one exam with its receipt (layer "reviewed"); otherwise as
// ExamAnalyticsRepository.
class ReviewedExamAnalyticsRepository
{
public:
    explicit ReviewedExamAnalyticsRepository(const QString &databasePath);
    explicit ReviewedExamAnalyticsRepository(SqliteConnection &connection);

    bool get(int examId, ExamAnalyticsRecord &record, QString &error);
    [[nodiscard]] bool saveSummary(const ExamAnalyticsRecord &record, QString &error);

private:
    RepositoryConnection m_db;
};
