#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

// One row of question_analytics or of reviewed_question_analytics.
struct QuestionAnalyticsRecord
{
    int question_analytics_id = 0;
    int exam_id = 0;
    int event_id = 0;
    int question_id = 0;
    int issue_id = 0;
    QString quality_state;
    QString reaction_strength;
    double consistency_score = 0.0;
    QString interpretation_state;
    QString confidence_level;
    QString explanation_text;
    QString limitations_text;
    QString analytics_json;
    QString created_at;
    QString updated_at;
};

// Machine per-question interpretation of an exam, replaced as a whole per exam; owned or
// borrowed connection.
class QuestionAnalyticsRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit QuestionAnalyticsRepository(const QString &databasePath);
    explicit QuestionAnalyticsRepository(SqliteConnection &connection);

    bool listByExam(int examId, QVector<QuestionAnalyticsRecord> &records, QString &error);
    // The same list, each record holding only its exam, event, quality, interpretation and
    // confidence (the rest left empty): what a comparison of the two layers reads of it.
    bool listStatesByExam(int examId, QVector<QuestionAnalyticsRecord> &records, QString &error);
    [[nodiscard]] bool replaceForExam(int examId, const QVector<QuestionAnalyticsRecord> &records,
                        QString &error);

    // Needs 15 columns: five ids, two texts, the score, seven texts.
    static QuestionAnalyticsRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
