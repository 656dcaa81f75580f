/*
 * Declares the pretest review record and the repository that lists such records by question set
 * and saves them, over a connection opened from a path or borrowed.
 */
#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct QuestionPretestReviewRecord
{
    // 0 until the review is stored; save() goes by this value.
    int question_review_id = 0;
    int question_set_id = 0;
    int question_id = 0;
    QString review_status;
    QString reviewed_by;
    QString clarification_notes;
    QString clarification_reason;
    QString paraphrase_notes;
    QString operator_notes;
    bool wording_changed_flag = false;
    QString wording_change_note;
    QString review_exception_reason;
    QString original_question_text;
    QString reviewed_at;
    QString created_at;
};

class QuestionPretestReviewRepository
{
public:
    // Upper bound handed to the fetch of listByQuestionSet().
    static constexpr int listLimit = 5000;

    explicit QuestionPretestReviewRepository(const QString &databasePath);
    explicit QuestionPretestReviewRepository(SqliteConnection &borrowed);

    bool listByQuestionSet(int questionSetId, QVector<QuestionPretestReviewRecord> &records,
                           QString &error);
    // Update when the id is above 0, else insert (the new id is written back).
    [[nodiscard]] bool save(QuestionPretestReviewRecord &record, QString &error);

    // Reads by position, in the column order of listByQuestionSet().
    static QuestionPretestReviewRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
