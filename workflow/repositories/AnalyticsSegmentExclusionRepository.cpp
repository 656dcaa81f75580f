/*
 * Lists the packet ranges excluded from question events and adds new ones; there is no update or
 * delete here. Listing goes through ExamRowSet and readRow, while insert binds and runs its own
 * statement. Unlike a listing, an insert does not read the row back, so a caller that needs the
 * stored times has to list again.
 */
#include "workflow/repositories/AnalyticsSegmentExclusionRepository.h"

#include "workflow/repositories/ExamRowSet.h"
#include "workflow/repositories/ReviewRowSave.h"

AnalyticsSegmentExclusionRepository::AnalyticsSegmentExclusionRepository(
    const QString &databasePath)
    : m_db(databasePath)
{
}

AnalyticsSegmentExclusionRepository::AnalyticsSegmentExclusionRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool AnalyticsSegmentExclusionRepository::listByExam(
    int examId, QVector<AnalyticsSegmentExclusionRecord> &records, QString &error)
{
    ExamRowSetTexts texts;
    texts.listPrepareFailed = QStringLiteral("Failed to prepare analytics segment exclusion list");
    texts.listFailed = QStringLiteral("Failed to list analytics segment exclusions");
    // Sorting by event first keeps the ranges of one event together: event 12 with starts 40 and
    // 90 comes before event 13 with start 5. The selected columns must stay in the order readRow
    // expects.
    return ExamRowSet::list(
        m_db.connection(),
        QStringLiteral(
            "SELECT analytics_segment_exclusion_id, exam_id, COALESCE(chart_id,0), event_id, "
            "exclusion_type, exclusion_start, exclusion_end, COALESCE(note,''), "
            "COALESCE(reviewed_by,''), COALESCE(reviewed_by_user_id,0), "
            "COALESCE(reviewed_by_role_code,''), COALESCE(reviewed_at,''), created_at, "
            "updated_at FROM analytics_segment_exclusions WHERE exam_id=?1 "
            "ORDER BY event_id ASC, exclusion_start ASC;"),
        examId, listLimit, texts, &AnalyticsSegmentExclusionRepository::readRow, records, error);
}

bool AnalyticsSegmentExclusionRepository::insert(AnalyticsSegmentExclusionRecord &record,
                                                 QString &error)
{
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "INSERT INTO analytics_segment_exclusions (exam_id, chart_id, event_id, exclusion_type, "
        "exclusion_start, exclusion_end, note, reviewed_by, reviewed_by_user_id, "
        "reviewed_by_role_code, reviewed_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, ?10, COALESCE(?11, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP);"));
    // The calls bind ?1 to ?10 in order, so they must follow the column list of the INSERT. The
    // range is bound as given, without a check that the start lies before the end.
    s.integer(record.exam_id).optionalId(record.chart_id).integer(record.event_id)
        .text(record.exclusion_type).integer(record.exclusion_start).integer(record.exclusion_end)
        .text(record.note).text(record.reviewed_by).optionalId(record.reviewed_by_user_id)
        .text(record.reviewed_by_role_code);
    // Binds ?11, the last parameter. An empty time must become NULL for COALESCE to put the
    // database time in its place; the record itself still holds the empty text afterwards.
    ReviewRowSave::textOrNull(s, record.reviewed_at);
    // The id is the only field of the record handed to insertRow. On failure the caller gets
    // false, with separate messages for preparing and for saving.
    if (!s.insertRow(QStringLiteral("Failed to prepare analytics segment exclusion insert"),
                     QStringLiteral("Failed to save analytics segment exclusion"),
                     record.analytics_segment_exclusion_id, error))
        return false;
    return true;
}

AnalyticsSegmentExclusionRecord AnalyticsSegmentExclusionRepository::readRow(const SqliteRow &row)
{
    AnalyticsSegmentExclusionRecord r;
    // A row with fewer than 14 columns gives a default record, recognisable by its id of 0.
    if (row.size() < 14)
        return r;
    r.analytics_segment_exclusion_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    r.chart_id = RepositoryValue::toInt(row.at(2));
    r.event_id = RepositoryValue::toInt(row.at(3));
    r.exclusion_type = row.at(4);
    r.exclusion_start = RepositoryValue::toInt(row.at(5));
    r.exclusion_end = RepositoryValue::toInt(row.at(6));
    r.note = row.at(7);
    r.reviewed_by = row.at(8);
    r.reviewed_by_user_id = RepositoryValue::toInt(row.at(9));
    r.reviewed_by_role_code = row.at(10);
    r.reviewed_at = row.at(11);
    r.created_at = row.at(12);
    r.updated_at = row.at(13);
    return r;
}
