#pragma once

#include "workflow/repositories/QuestionSignalFeatureRepository.h"

// Reviewed-layer signal features (recomputed with the reviewer's corrections), replaced as a
// whole per exam; owned or borrowed connection as QuestionSignalFeatureRepository.
class ReviewedQuestionSignalFeatureRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit ReviewedQuestionSignalFeatureRepository(const QString &databasePath);
    explicit ReviewedQuestionSignalFeatureRepository(SqliteConnection &connection);

    bool listByExam(int examId, QVector<QuestionSignalFeatureRecord> &records, QString &error);
    [[nodiscard]] bool replaceForExam(int examId, const QVector<QuestionSignalFeatureRecord> &records,
                        QString &error);

private:
    RepositoryConnection m_db;
};
