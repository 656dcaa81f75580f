#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>

// One row of exam_analytics or of reviewed_exam_analytics.
struct ExamAnalyticsRecord
{
    int exam_analytics_id = 0;
    int exam_id = 0;
    QString analytics_status;
    QString physiological_summary;
    QString data_quality_summary;
    QString procedural_quality_summary;
    QString machine_interpretation;
    QString confidence_level;
    QString limitations_text;
    QString governance_snapshot;
    QString analytics_json;
    QString created_at;
    QString updated_at;
};

// The machine summary of one exam, saved together with the immutable receipt of the decoded
// input the run consumed. Owned or borrowed connection; inside a caller's transaction a save
// nests as the savepoint "analysis_summary_save" and undoes only itself on failure.
class ExamAnalyticsRepository
{
public:
    explicit ExamAnalyticsRepository(const QString &databasePath);
    explicit ExamAnalyticsRepository(SqliteConnection &connection);

    // No summary yet: true with an empty record (exam_id and exam_analytics_id 0).
    bool get(int examId, ExamAnalyticsRecord &record, QString &error);
    [[nodiscard]] bool saveSummary(const ExamAnalyticsRecord &record, QString &error);

    // Retains the receipt of a summary whose analytics_json names an "input_manifest" (none
    // otherwise, and true); false when the manifest does not hold or the row is refused.
    [[nodiscard]] static bool insertReceipt(SqliteConnection &connection, const ExamAnalyticsRecord &record,
                              const QString &layer);

    // Needs 13 columns: two ids, eleven texts.
    static ExamAnalyticsRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
