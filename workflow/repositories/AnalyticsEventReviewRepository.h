#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

// An analyst's review of one question event (analytics_event_reviews).
struct AnalyticsEventReviewRecord
{
    int analytics_event_review_id = 0;
    int exam_id = 0;
    int chart_id = 0;
    int event_id = 0;
    QString machine_timing_confidence;
    QString reviewed_timing_confidence;
    QString machine_quality_state;
    QString reviewed_quality_state;
    QString artifact_review_state;
    QString review_note;
    QString reviewed_by;
    int reviewed_by_user_id = 0;
    QString reviewed_by_role_code;
    QString reviewed_at;
    QString override_reason;
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

// One review per question event; a save hands back the row as stored.
class AnalyticsEventReviewRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit AnalyticsEventReviewRepository(const QString &databasePath);
    explicit AnalyticsEventReviewRepository(SqliteConnection &borrowed);

    bool listByExam(int examId, QVector<AnalyticsEventReviewRecord> &records, QString &error);
    // Updates the review of the record's event and exam, or inserts it; an empty reviewed_at
    // takes the database time. A review of the event under another exam is refused.
    [[nodiscard]] bool save(AnalyticsEventReviewRecord &record, QString &error);

    // Needs 17 columns.
    static AnalyticsEventReviewRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
