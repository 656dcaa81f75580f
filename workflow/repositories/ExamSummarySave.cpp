/*
 * Reads and saves the summary row of an exam in whichever table an ExamSummaryTable describes. A
 * save writes the row, reads it back through get, adds the receipt and commits last, all on one
 * connection, so each failure returns before the commit.
 */
#include "workflow/repositories/ExamSummarySave.h"

#include "next/store/AnalysisSaveTransaction.h"
#include "workflow/repositories/RepositoryStatement.h"

namespace ExamSummarySave {

bool get(SqliteConnection &connection, const ExamSummaryTable &table, int examId,
         ExamAnalyticsRecord &record, QString &error)
{
    RepositoryStatement s(connection, table.lookupSql);
    s.integer(examId);
    SqliteRowSet rows;
    if (!s.fetch(table.lookupPrepareFailed, table.lookupFailed, 1, rows, error))
        return false;
    // No row: an empty record (exam_id 0), never one that reads as stored for the exam asked.
    if (rows.isEmpty()) {
        record = ExamAnalyticsRecord();
        return true;
    }
    record = ExamAnalyticsRepository::readRow(rows.first());
    return true;
}

namespace {

// Fills ?1 (exam id) to ?10 (analytics_json); updateSql and insertSql of a table must both use
// this numbering.
void bindSummary(RepositoryStatement &s, const ExamAnalyticsRecord &r)
{
    s.integer(r.exam_id).text(r.analytics_status).text(r.physiological_summary)
        .text(r.data_quality_summary).text(r.procedural_quality_summary)
        .text(r.machine_interpretation).text(r.confidence_level).text(r.limitations_text)
        .text(r.governance_snapshot).text(r.analytics_json);
}

// Tries the update first and inserts only when it changed no row, so a second save for the same
// exam ends at the update. An update that changed several rows, or an insert that did not add
// exactly one, is a failure.
bool writeRow(SqliteConnection &connection, const ExamSummaryTable &table,
              const ExamAnalyticsRecord &record, QString &error)
{
    RepositoryStatement update(connection, table.updateSql);
    bindSummary(update, record);
    if (!update.execute(table.saveFailed, table.saveFailed, error))
        return false;
    if (update.changes() == 1)
        return true;
    if (update.changes() == 0) {
        RepositoryStatement insert(connection, table.insertSql);
        bindSummary(insert, record);
        if (!insert.execute(table.saveFailed, table.saveFailed, error))
            return false;
        if (insert.changes() == 1)
            return true;
    }
    error = RepositoryStatement::failureText(connection, table.saveFailed);
    return false;
}

}

bool save(SqliteConnection &connection, const ExamSummaryTable &table,
          const ExamAnalyticsRecord &record, QString &error)
{
    // An old text must not survive, because the check after get uses an empty error to tell a
    // missing row from a failed read.
    error.clear();
    AnalysisSaveTransaction transaction(connection);
    if (!transaction.begin()) {
        error = RepositoryStatement::failureText(connection, table.beginFailed);
        return false;
    }
    if (!writeRow(connection, table, record, error))
        return false;

    ExamAnalyticsRecord stored;
    // get also succeeds without a row, returning an empty record, so the id has to be checked as
    // well.
    if (!get(connection, table, record.exam_id, stored, error)
        || stored.exam_analytics_id <= 0) {
        if (error.isEmpty())
            error = table.identityUnavailable;
        return false;
    }
    // Added before the commit so that row and receipt are kept together; it is built from the
    // caller's record, not from the row read back.
    if (!ExamAnalyticsRepository::insertReceipt(connection, record, table.layer)) {
        error = table.receiptFailed;
        return false;
    }
    if (!transaction.commit()) {
        error = RepositoryStatement::failureText(connection, table.commitFailed);
        return false;
    }
    return true;
}

}
