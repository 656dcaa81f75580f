/*
 * Lists and saves the reviewed analysis windows of question events, storing the machine's windows
 * beside the reviewer's. ExamRowSet runs the listing and ReviewRowSave the save, using the SQL,
 * binder and row mapping defined here. Both paths read through the same SELECT and readRow, so a
 * saved record comes back in the same form as a listed one. Six machine and six reviewed bounds
 * run through the SELECT, the binder, both write statements and readRow in one fixed order, and a
 * change in one place must be made in all of them.
 */
#include "workflow/repositories/AnalyticsWindowCorrectionRepository.h"

#include "workflow/repositories/ExamRowSet.h"
#include "workflow/repositories/ReviewRowSave.h"
#include "workflow/repositories/RowState.h"

namespace {

// The first 16 columns are integers and are read in a loop by readRow, so a new column placed
// among them shifts everything after it. The window bounds are selected without COALESCE, unlike
// the chart, the reviewer fields and the reason. Callers append the WHERE clause and the
// semicolon.
const QString kAnalyticsWindowCorrectionRepositorySelect = QStringLiteral(
    "SELECT analytics_window_correction_id, exam_id, COALESCE(chart_id,0), event_id, "
    "machine_baseline_start, machine_baseline_end, machine_response_start, "
    "machine_response_end, machine_recovery_start, machine_recovery_end, "
    "reviewed_baseline_start, reviewed_baseline_end, reviewed_response_start, "
    "reviewed_response_end, reviewed_recovery_start, reviewed_recovery_end, "
    "COALESCE(correction_reason,''), COALESCE(reviewed_by,''), COALESCE(reviewed_by_user_id,0), "
    "COALESCE(reviewed_by_role_code,''), COALESCE(reviewed_at,''), created_at, updated_at "
    "FROM analytics_window_corrections");

// Fills ?1 to ?20 for both the UPDATE and the INSERT. The machine bounds take ?4 to ?9 and the
// reviewed bounds ?10 to ?15, each as start then end for baseline, response and recovery. All
// twelve are plain integers, so two swapped calls would still compile and would store the bounds
// in the wrong columns.
void bindCorrection(RepositoryStatement &s, const AnalyticsWindowCorrectionRecord &r)
{
    s.integer(r.exam_id).optionalId(r.chart_id).integer(r.event_id)
        .integer(r.machine_baseline_start).integer(r.machine_baseline_end)
        .integer(r.machine_response_start).integer(r.machine_response_end)
        .integer(r.machine_recovery_start).integer(r.machine_recovery_end)
        .integer(r.reviewed_baseline_start).integer(r.reviewed_baseline_end)
        .integer(r.reviewed_response_start).integer(r.reviewed_response_end)
        .integer(r.reviewed_recovery_start).integer(r.reviewed_recovery_end)
        .text(r.correction_reason).text(r.reviewed_by).optionalId(r.reviewed_by_user_id)
        .text(r.reviewed_by_role_code);
    // Comes last because it fills ?20. NULL for an empty time lets the SQL use CURRENT_TIMESTAMP,
    // while a given time is kept.
    ReviewRowSave::textOrNull(s, r.reviewed_at);
}

}

AnalyticsWindowCorrectionRepository::AnalyticsWindowCorrectionRepository(
    const QString &databasePath)
    : m_db(databasePath)
{
}

AnalyticsWindowCorrectionRepository::AnalyticsWindowCorrectionRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool AnalyticsWindowCorrectionRepository::listByExam(
    int examId, QVector<AnalyticsWindowCorrectionRecord> &records, QString &error)
{
    ExamRowSetTexts texts;
    texts.listPrepareFailed = QStringLiteral("Failed to prepare analytics window correction list");
    texts.listFailed = QStringLiteral("Failed to list analytics window corrections");
    // With one correction per event, event_id alone is enough to give the list a stable order.
    return ExamRowSet::list(m_db.connection(),
                            kAnalyticsWindowCorrectionRepositorySelect + QStringLiteral(" WHERE exam_id=?1 ORDER BY event_id ASC;"),
                            examId, listLimit, texts,
                            &AnalyticsWindowCorrectionRepository::readRow, records, error);
}

bool AnalyticsWindowCorrectionRepository::save(AnalyticsWindowCorrectionRecord &record,
                                               QString &error)
{
    // The order of the texts follows the steps of the save, from begin to commit, and must match
    // the members of ReviewRowSaveTexts.
    const ReviewRowSaveTexts texts{
        QStringLiteral("Failed to begin analytics window correction save"),
        QStringLiteral("Failed to save analytics window correction"),
        QStringLiteral("Failed to prepare analytics window correction readback"),
        QStringLiteral("Failed to read back analytics window correction"),
        QStringLiteral("Saved analytics window correction identity is unavailable."),
        QStringLiteral("Failed to commit analytics window correction save")};
    // The UPDATE finds its row by event and exam, not by the record's own id, so a record with id
    // 0 can still update an existing correction. Neither statement sets created_at; the caller
    // sees its value through the readback. There the event is ?1 and the exam ?2, the reverse of
    // their order in bindCorrection.
    return ReviewRowSave::save(
        m_db.connection(),
        QStringLiteral(
            "UPDATE analytics_window_corrections SET chart_id=?2, machine_baseline_start=?4, "
            "machine_baseline_end=?5, machine_response_start=?6, machine_response_end=?7, "
            "machine_recovery_start=?8, machine_recovery_end=?9, reviewed_baseline_start=?10, "
            "reviewed_baseline_end=?11, reviewed_response_start=?12, reviewed_response_end=?13, "
            "reviewed_recovery_start=?14, reviewed_recovery_end=?15, correction_reason=?16, "
            "reviewed_by=?17, reviewed_by_user_id=?18, reviewed_by_role_code=?19, "
            "reviewed_at=COALESCE(?20,CURRENT_TIMESTAMP), updated_at=CURRENT_TIMESTAMP "
            "WHERE event_id=?3 AND exam_id=?1;"),
        QStringLiteral(
            "INSERT INTO analytics_window_corrections (exam_id, chart_id, event_id, "
            "machine_baseline_start, machine_baseline_end, machine_response_start, "
            "machine_response_end, machine_recovery_start, machine_recovery_end, "
            "reviewed_baseline_start, reviewed_baseline_end, reviewed_response_start, "
            "reviewed_response_end, reviewed_recovery_start, reviewed_recovery_end, "
            "correction_reason, reviewed_by, reviewed_by_user_id, reviewed_by_role_code, "
            "reviewed_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
            "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, COALESCE(?20, CURRENT_TIMESTAMP), "
            "CURRENT_TIMESTAMP);"),
        kAnalyticsWindowCorrectionRepositorySelect + QStringLiteral(" WHERE event_id=?1 AND exam_id=?2;"), record.event_id,
        record.exam_id, texts, bindCorrection, &AnalyticsWindowCorrectionRepository::readRow,
        [](const AnalyticsWindowCorrectionRecord &r) { return r.analytics_window_correction_id; },
        record, error);
}

AnalyticsWindowCorrectionRecord AnalyticsWindowCorrectionRepository::readRow(const SqliteRow &row)
{
    AnalyticsWindowCorrectionRecord r;
    // The check covers all 23 reads below, which run up to index 22; a shorter row gives a default
    // record.
    if (row.size() < 23)
        return r;
    // Pointers to the integer fields in SELECT order, so that position and column index agree:
    // entry 4 is machine_baseline_start, entry 10 reviewed_baseline_start.
    int *integers[] = {&r.analytics_window_correction_id, &r.exam_id, &r.chart_id, &r.event_id,
                       &r.machine_baseline_start, &r.machine_baseline_end,
                       &r.machine_response_start, &r.machine_response_end,
                       &r.machine_recovery_start, &r.machine_recovery_end,
                       &r.reviewed_baseline_start, &r.reviewed_baseline_end,
                       &r.reviewed_response_start, &r.reviewed_response_end,
                       &r.reviewed_recovery_start, &r.reviewed_recovery_end};
    int c = 0;
    // Leaves c at 16, the index of correction_reason. The reads after the loop go on counting from
    // there, so their order matters as much as that of the array.
    for (int *field : integers)
        *field = RepositoryValue::toInt(row.at(c++));
    r.correction_reason = row.at(c++);
    r.reviewed_by = row.at(c++);
    r.reviewed_by_user_id = RepositoryValue::toInt(row.at(c++));
    r.reviewed_by_role_code = row.at(c++);
    r.reviewed_at = row.at(c++);
    r.created_at = row.at(c++);
    r.updated_at = row.at(c++);
    r.row_state = rowStateOf(row);
    return r;
}
