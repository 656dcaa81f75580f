#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct ExamAlignmentSegmentRecord
{
    int exam_alignment_segment_id = 0;
    int exam_id = 0;
    int event_id = 0;
    int chart_id = 0;
    int sequence_no = 0;
    QString segment_type;
    int start_package_no = 0;
    int end_package_no = 0;
    QString timing_confidence;
    QString source_type;
    QString segment_json;
    QString created_at;
    QString updated_at;
};

// The packet ranges into which an analysis cut an examination (exam_alignment_segments).
class ExamAlignmentSegmentRepository
{
public:
    static constexpr int listLimit = 20000;

    explicit ExamAlignmentSegmentRepository(const QString &databasePath);
    explicit ExamAlignmentSegmentRepository(SqliteConnection &borrowed);

    bool listByExam(int examId, QVector<ExamAlignmentSegmentRecord> &records, QString &error);
    // Deletes the exam's segments and inserts the given ones under examId. Opens no
    // transaction: atomic only inside the caller's, which must roll back on failure.
    [[nodiscard]] bool replaceForExam(int examId, const QVector<ExamAlignmentSegmentRecord> &records,
                        QString &error);

private:
    RepositoryConnection m_db;

    static ExamAlignmentSegmentRecord readRow(const SqliteRow &row);
};
