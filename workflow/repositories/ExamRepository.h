#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct ExamRecord
{
    int exam_id = 0;
    int incident_id = 0;
    int case_person_id = 0;
    int issue_id = 0;
    int question_set_id = 0;
    int legacy_session_id = 0;
    QString exam_datetime;
    QString examiner_name;
    QString exam_status;
    QString exam_mode;
    QString notes;
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

// The workflow's examinations (kestrilon_exams). Identity triggers of bound examinations
// refuse changes; their texts reach the caller inside the run failure message.
class ExamRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit ExamRepository(const QString &databasePath);
    explicit ExamRepository(SqliteConnection &borrowed);

    [[nodiscard]] bool insert(ExamRecord &record, QString &error);
    [[nodiscard]] bool update(const ExamRecord &record, QString &error);
    bool get(int examId, ExamRecord &record, QString &error);
    bool listByIncident(int incidentId, QVector<ExamRecord> &records, QString &error);
    // Records the classic recording session and marks the examination started.
    [[nodiscard]] bool linkClassicSession(int examId, int classicSessionId, QString &error);

    static ExamRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
