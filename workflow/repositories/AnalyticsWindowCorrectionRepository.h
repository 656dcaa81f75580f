#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

// A reviewer's correction of the analysis windows of one question event, in device packet
// numbers (analytics_window_corrections).
struct AnalyticsWindowCorrectionRecord
{
    int analytics_window_correction_id = 0;
    int exam_id = 0;
    int chart_id = 0;
    int event_id = 0;
    int machine_baseline_start = 0;
    int machine_baseline_end = 0;
    int machine_response_start = 0;
    int machine_response_end = 0;
    int machine_recovery_start = 0;
    int machine_recovery_end = 0;
    int reviewed_baseline_start = 0;
    int reviewed_baseline_end = 0;
    int reviewed_response_start = 0;
    int reviewed_response_end = 0;
    int reviewed_recovery_start = 0;
    int reviewed_recovery_end = 0;
    QString correction_reason;
    QString reviewed_by;
    int reviewed_by_user_id = 0;
    QString reviewed_by_role_code;
    QString reviewed_at;
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

// One correction per question event; a save hands back the row as stored.
class AnalyticsWindowCorrectionRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit AnalyticsWindowCorrectionRepository(const QString &databasePath);
    explicit AnalyticsWindowCorrectionRepository(SqliteConnection &borrowed);

    bool listByExam(int examId, QVector<AnalyticsWindowCorrectionRecord> &records,
                    QString &error);
    // Updates the correction of the record's event and exam, or inserts it; a correction of
    // the event under another exam is refused.
    [[nodiscard]] bool save(AnalyticsWindowCorrectionRecord &record, QString &error);

    // Needs 23 columns.
    static AnalyticsWindowCorrectionRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
