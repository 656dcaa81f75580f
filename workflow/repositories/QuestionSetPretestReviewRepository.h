#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>

struct QuestionSetPretestReviewRecord
{
    int question_set_review_id = 0;
    int question_set_id = 0;
    QString review_status;
    bool is_locked = false;
    QString reviewed_by;
    QString reviewed_at;
    QString locked_by;
    QString locked_at;
    QString lock_reason;
    QString unlocked_by;
    QString unlocked_at;
    QString unlock_reason;
    QString completion_exception_reason;
    QString notes;
    QString created_at;
    // Digest of the stored row this record was read from (empty when none was): a save refuses
    // a record whose row has changed since, so that a stale copy never rewrites the lock.
    QString row_state;
};

class QuestionSetPretestReviewRepository
{
public:
    explicit QuestionSetPretestReviewRepository(const QString &databasePath);
    explicit QuestionSetPretestReviewRepository(SqliteConnection &borrowed);

    // A set without a review yields a fresh "pending" record for it (id 0), not a failure.
    bool getByQuestionSet(int questionSetId, QuestionSetPretestReviewRecord &record,
                          QString &error);
    // Update when the id is above 0, else insert (the new id is written back).
    [[nodiscard]] bool save(QuestionSetPretestReviewRecord &record, QString &error);

    static QuestionSetPretestReviewRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
