/*
 * Reads and saves the one reviewed summary row of an exam by handing a table description to
 * ExamSummarySave. What belongs to this layer is the SQL, the layer name and the error texts in
 * reviewedTable(); the get and save steps are shared code. A schema change here means editing the
 * three statements together.
 */
#include "workflow/repositories/ReviewedExamAnalyticsRepository.h"

#include "workflow/repositories/ExamSummarySave.h"

namespace {

// Built once, on the first call, and shared by reference afterwards. The initialisers are
// positional: select, update, insert, layer name, then seven error texts in the order lookup
// prepare, read, begin, save, identity, receipt, commit. Two swapped strings would still compile.
const ExamSummaryTable &reviewedTable()
{
    // ?1 is the exam id in all three statements, and ?2 to ?10 name the same columns in the update
    // and the insert, so one binding order fits both. For example, confidence_level is ?7 in each.
    // The optional texts are read through COALESCE, so a NULL arrives as an empty string. Neither
    // write names created_at, so an update keeps the stored value.
    static const ExamSummaryTable table{
        QStringLiteral(
            "SELECT reviewed_exam_analytics_id, exam_id, analytics_status, "
            "COALESCE(physiological_summary,''), COALESCE(data_quality_summary,''), "
            "COALESCE(procedural_quality_summary,''), COALESCE(machine_interpretation,''), "
            "COALESCE(confidence_level,''), COALESCE(limitations_text,''), "
            "COALESCE(governance_snapshot,''), COALESCE(analytics_json,''), created_at, "
            "updated_at FROM reviewed_exam_analytics WHERE exam_id=?1;"),
        QStringLiteral(
            "UPDATE reviewed_exam_analytics SET analytics_status=?2, physiological_summary=?3, "
            "data_quality_summary=?4, procedural_quality_summary=?5, machine_interpretation=?6, "
            "confidence_level=?7, limitations_text=?8, governance_snapshot=?9, "
            "analytics_json=?10, updated_at=CURRENT_TIMESTAMP WHERE exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO reviewed_exam_analytics (exam_id, analytics_status, "
            "physiological_summary, data_quality_summary, procedural_quality_summary, "
            "machine_interpretation, confidence_level, limitations_text, governance_snapshot, "
            "analytics_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
            "CURRENT_TIMESTAMP);"),
        QStringLiteral("reviewed"),
        QStringLiteral("Failed to prepare reviewed exam analytics lookup"),
        QStringLiteral("Failed to read reviewed exam analytics"),
        QStringLiteral("Failed to begin reviewed exam analytics save"),
        QStringLiteral("Failed to save reviewed exam analytics"),
        QStringLiteral("Saved reviewed exam analytics identity is unavailable."),
        QStringLiteral("Failed to retain reviewed analysis input receipt; summary save rolled back."),
        QStringLiteral("Failed to commit reviewed exam analytics save")};
    return table;
}

}

ReviewedExamAnalyticsRepository::ReviewedExamAnalyticsRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

ReviewedExamAnalyticsRepository::ReviewedExamAnalyticsRepository(SqliteConnection &connection)
    : m_db(connection)
{
}

bool ReviewedExamAnalyticsRepository::get(int examId, ExamAnalyticsRecord &record, QString &error)
{
    return ExamSummarySave::get(m_db.connection(), reviewedTable(), examId, record, error);
}

bool ReviewedExamAnalyticsRepository::saveSummary(const ExamAnalyticsRecord &record,
                                                  QString &error)
{
    return ExamSummarySave::save(m_db.connection(), reviewedTable(), record, error);
}
