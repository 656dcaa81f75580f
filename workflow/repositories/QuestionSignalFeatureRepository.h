#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

// One row of question_signal_features or of reviewed_question_signal_features.
struct QuestionSignalFeatureRecord
{
    int question_signal_feature_id = 0;
    int exam_id = 0;
    int event_id = 0;
    int question_id = 0;
    int issue_id = 0;
    QString feature_version;
    QString feature_json;
    QString respiration_summary;
    QString cardio_summary;
    QString electrodermal_summary;
    QString movement_summary;
    QString baseline_summary;
    QString data_quality_summary;
    QString created_at;
    QString updated_at;
};

// Machine signal features of an exam's question events, replaced as a whole per exam. Built
// on a path it owns its connection; built over an open connection it borrows it, so that a
// replacement joins the caller's transaction.
class QuestionSignalFeatureRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit QuestionSignalFeatureRepository(const QString &databasePath);
    explicit QuestionSignalFeatureRepository(SqliteConnection &connection);

    bool listByExam(int examId, QVector<QuestionSignalFeatureRecord> &records, QString &error);
    [[nodiscard]] bool replaceForExam(int examId, const QVector<QuestionSignalFeatureRecord> &records,
                        QString &error);

    static QuestionSignalFeatureRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
