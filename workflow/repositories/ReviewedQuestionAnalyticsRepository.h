#pragma once

#include "workflow/repositories/QuestionAnalyticsRepository.h"

// Reviewed-layer per-question interpretation, replaced as a whole per exam; owned or borrowed
// connection. A read record's id is the reviewed row's own id.
class ReviewedQuestionAnalyticsRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit ReviewedQuestionAnalyticsRepository(const QString &databasePath);
    explicit ReviewedQuestionAnalyticsRepository(SqliteConnection &connection);

    bool listByExam(int examId, QVector<QuestionAnalyticsRecord> &records, QString &error);
    // The same list, each record holding only its exam, event, quality, interpretation and
    // confidence (the rest left empty): what a comparison of the two layers reads of it.
    bool listStatesByExam(int examId, QVector<QuestionAnalyticsRecord> &records, QString &error);
    [[nodiscard]] bool replaceForExam(int examId, const QVector<QuestionAnalyticsRecord> &records,
                        QString &error);

private:
    RepositoryConnection m_db;
};
