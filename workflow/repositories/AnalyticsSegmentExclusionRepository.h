#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

// A packet range of one question event that the reviewed analytics leave out
// (analytics_segment_exclusions). Exclusions are only ever added.
struct AnalyticsSegmentExclusionRecord
{
    int analytics_segment_exclusion_id = 0;
    int exam_id = 0;
    int chart_id = 0;
    int event_id = 0;
    QString exclusion_type;
    int exclusion_start = 0;
    int exclusion_end = 0;
    QString note;
    QString reviewed_by;
    int reviewed_by_user_id = 0;
    QString reviewed_by_role_code;
    QString reviewed_at;
    QString created_at;
    QString updated_at;
};

class AnalyticsSegmentExclusionRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit AnalyticsSegmentExclusionRepository(const QString &databasePath);
    explicit AnalyticsSegmentExclusionRepository(SqliteConnection &borrowed);

    // By event, then by start packet.
    bool listByExam(int examId, QVector<AnalyticsSegmentExclusionRecord> &records,
                    QString &error);
    [[nodiscard]] bool insert(AnalyticsSegmentExclusionRecord &record, QString &error);

    // Needs 14 columns.
    static AnalyticsSegmentExclusionRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
