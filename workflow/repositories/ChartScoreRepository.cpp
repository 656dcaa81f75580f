/*
 * Lists the chart scores stored for one examination. listByExam binds the exam id, fetches the
 * rows under listLimit and passes each one through readRow, whose indexes follow the column order
 * of the SELECT.
 */
#include "workflow/repositories/ChartScoreRepository.h"

#include "workflow/repositories/RepositoryStatement.h"

ChartScoreRepository::ChartScoreRepository(const QString &databasePath) : m_db(databasePath)
{
}

ChartScoreRepository::ChartScoreRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool ChartScoreRepository::listByExam(int examId, QVector<ChartScoreRecord> &records,
                                      QString &error)
{
    // Emptied first, so a failed fetch does not leave another exam's scores in the list.
    records.clear();
    // Newest first; scores created at the same moment are ordered by id, which keeps the order
    // stable between calls.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT chart_score_id, exam_id, chart_id, scoring_method, physiological_outcome, "
        "data_quality_outcome, procedural_quality_outcome, score_summary, notes, created_at, "
        "updated_at FROM chart_scores WHERE exam_id=?1 "
        "ORDER BY created_at DESC, chart_score_id DESC;"));
    s.integer(examId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare chart score list"),
                 QStringLiteral("Failed to list chart scores"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

ChartScoreRecord ChartScoreRepository::readRow(const SqliteRow &row)
{
    ChartScoreRecord r;
    // created_at at index 9 is the last required column. A ten-column row leaves updated_at empty,
    // and a shorter one gives a default record.
    if (row.size() < 10)
        return r;
    r.chart_score_id = RepositoryValue::toInt(row.at(0));
    r.exam_id = RepositoryValue::toInt(row.at(1));
    r.chart_id = RepositoryValue::toInt(row.at(2));
    r.scoring_method = row.at(3);
    r.physiological_outcome = row.at(4);
    r.data_quality_outcome = row.at(5);
    r.procedural_quality_outcome = row.at(6);
    r.score_summary = row.at(7);
    r.notes = row.at(8);
    r.created_at = row.at(9);
    if (row.size() > 10)
        r.updated_at = row.at(10);
    return r;
}
