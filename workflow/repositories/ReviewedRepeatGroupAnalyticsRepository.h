#pragma once

#include "workflow/repositories/QuestionRepeatGroupRepository.h"

// Reviewed-layer repeat-group results, replaced as a whole per exam; owned or borrowed
// connection. A written record's id names the machine repeat group the row belongs to; a read
// record's id is the reviewed row's own id.
class ReviewedRepeatGroupAnalyticsRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit ReviewedRepeatGroupAnalyticsRepository(const QString &databasePath);
    explicit ReviewedRepeatGroupAnalyticsRepository(SqliteConnection &connection);

    // Ordered by the machine repeat group each row belongs to.
    bool listByExam(int examId, QVector<RepeatGroupAnalyticsRecord> &records, QString &error);
    [[nodiscard]] bool replaceForExam(int examId, const QVector<RepeatGroupAnalyticsRecord> &records,
                        QString &error);

private:
    RepositoryConnection m_db;
};
