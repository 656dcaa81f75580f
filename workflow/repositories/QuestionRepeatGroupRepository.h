#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

// One machine repeat group (question_repeat_groups) or one reviewed repeat-group row.
struct RepeatGroupAnalyticsRecord
{
    int question_repeat_group_id = 0;
    int exam_id = 0;
    int question_id = 0;
    int issue_id = 0;
    QString canonical_key;
    int repeat_count = 0;
    QString consistency_state;
    double consistency_score = 0.0;
    QString summary_text;
    QString summary_json;
    QString created_at;
    QString updated_at;
};

// Groups of repeated asks of one question in an exam; owned or borrowed connection.
class QuestionRepeatGroupRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit QuestionRepeatGroupRepository(const QString &databasePath);
    explicit QuestionRepeatGroupRepository(SqliteConnection &connection);

    // Largest groups first, ties by row id.
    bool listByExam(int examId, QVector<RepeatGroupAnalyticsRecord> &records, QString &error);
    [[nodiscard]] bool replaceForExam(int examId, const QVector<RepeatGroupAnalyticsRecord> &records,
                        QString &error);

    // Needs 12 columns: four ids, key, count, state, score, four texts.
    static RepeatGroupAnalyticsRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
