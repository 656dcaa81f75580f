/*
 * Declares the chart score record and a repository that lists an exam's scores or decodes one raw
 * row, over a connection opened by path or lent by the caller.
 */
#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct ChartScoreRecord
{
    // Stays 0 when readRow is given a row with too few columns.
    int chart_score_id = 0;
    int exam_id = 0;
    int chart_id = 0;
    QString scoring_method;
    QString physiological_outcome;
    QString data_quality_outcome;
    QString procedural_quality_outcome;
    QString score_summary;
    QString notes;
    QString created_at;
    QString updated_at;
};

// Read-only view of the per-chart scores an examination carries over from older databases.
class ChartScoreRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit ChartScoreRepository(const QString &databasePath);
    explicit ChartScoreRepository(SqliteConnection &borrowed);

    bool listByExam(int examId, QVector<ChartScoreRecord> &records, QString &error);

    // Static, so a row fetched elsewhere can be decoded without a repository, provided its columns
    // come in the order listByExam selects.
    static ChartScoreRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
