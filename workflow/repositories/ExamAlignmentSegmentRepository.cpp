/*
 * Reads and replaces the alignment segments of one examination. Segments are not edited singly:
 * replaceForExam deletes the exam's rows and inserts the given ones in their place, and listByExam
 * returns them in sequence order through readRow. Missing event, chart and sequence numbers are
 * NULL in the table and 0 in the records, a translation made on both the write and the read side.
 */
#include "workflow/repositories/ExamAlignmentSegmentRepository.h"

#include "workflow/repositories/RepositoryStatement.h"

ExamAlignmentSegmentRepository::ExamAlignmentSegmentRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

ExamAlignmentSegmentRepository::ExamAlignmentSegmentRepository(SqliteConnection &borrowed)
    : m_db(borrowed)
{
}

bool ExamAlignmentSegmentRepository::listByExam(int examId,
                                                QVector<ExamAlignmentSegmentRecord> &records,
                                                QString &error)
{
    records.clear();
    // COALESCE turns the optional numbers into 0 and a missing JSON text into an empty one.
    // Segments without a sequence number sort as 0, ahead of positive ones; ties fall to event,
    // start package and finally id.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT exam_alignment_segment_id, exam_id, COALESCE(event_id,0), COALESCE(chart_id,0), "
        "COALESCE(sequence_no,0), segment_type, start_package_no, end_package_no, "
        "timing_confidence, source_type, COALESCE(segment_json,''), created_at, updated_at "
        "FROM exam_alignment_segments WHERE exam_id=?1 ORDER BY COALESCE(sequence_no,0), "
        "event_id, start_package_no, exam_alignment_segment_id;"));
    s.integer(examId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare exam alignment segment list"),
                 QStringLiteral("Failed to list exam alignment segments"), listLimit, rows,
                 error))
        return false;
    records.reserve(rows.size());
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool ExamAlignmentSegmentRepository::replaceForExam(
    int examId, const QVector<ExamAlignmentSegmentRecord> &records, QString &error)
{
    // The delete and the inserts use this one connection, so a transaction the caller has open on
    // it covers them all. An empty records list just removes the exam's segments.
    SqliteConnection &connection = m_db.connection();
    {
        RepositoryStatement s(connection,
                              QStringLiteral("DELETE FROM exam_alignment_segments WHERE exam_id=?1;"));
        s.integer(examId);
        if (!s.execute(QStringLiteral("Failed to prepare exam alignment segment delete"),
                       QStringLiteral("Failed to delete exam alignment segments"), error))
            return false;
    }
    const QString runFailed = QStringLiteral("Failed to insert exam alignment segment");
    for (const ExamAlignmentSegmentRecord &record : records) {
        RepositoryStatement s(connection, QStringLiteral(
            "INSERT INTO exam_alignment_segments (exam_id, event_id, chart_id, sequence_no, "
            "segment_type, start_package_no, end_package_no, timing_confidence, source_type, "
            "segment_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
            "CURRENT_TIMESTAMP);"));
        // The examId argument is stored, not the record's own exam_id, so segments copied from
        // another exam land under this one. The record's id and created_at are not used either:
        // each segment becomes a new row. optionalId stores a 0 as NULL, which listByExam reads
        // back as 0.
        s.integer(examId).optionalId(record.event_id).optionalId(record.chart_id)
            .optionalId(record.sequence_no).text(record.segment_type)
            .integer(record.start_package_no).integer(record.end_package_no)
            .text(record.timing_confidence).text(record.source_type).text(record.segment_json);
        if (!s.execute(QStringLiteral("Failed to prepare exam alignment segment insert"),
                       runFailed, error))
            return false;
        // A statement can run without error and still add no row, so the count is checked too; the
        // first segment that was not added ends the call.
        if (s.changes() != 1) {
            error = RepositoryStatement::failureText(connection, runFailed);
            return false;
        }
    }
    return true;
}

ExamAlignmentSegmentRecord ExamAlignmentSegmentRepository::readRow(const SqliteRow &row)
{
    ExamAlignmentSegmentRecord r;
    // All 13 columns are required here, with no optional last one; a shorter row gives a default
    // record.
    if (row.size() < 13)
        return r;
    using RepositoryValue::toInt;
    r.exam_alignment_segment_id = toInt(row.at(0));
    r.exam_id = toInt(row.at(1));
    r.event_id = toInt(row.at(2));
    r.chart_id = toInt(row.at(3));
    r.sequence_no = toInt(row.at(4));
    r.segment_type = row.at(5);
    r.start_package_no = toInt(row.at(6));
    r.end_package_no = toInt(row.at(7));
    r.timing_confidence = row.at(8);
    r.source_type = row.at(9);
    r.segment_json = row.at(10);
    r.created_at = row.at(11);
    r.updated_at = row.at(12);
    return r;
}
