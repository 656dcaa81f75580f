/*
 * Reads the stored receipts and retained outputs of analysis runs and turns them into text. Both
 * loads check the ids and the user's access, use a connection of their own and hand over a result
 * only once the read has succeeded. loadRetainedAnalysisOutput runs loadAnalysisSummaryReceipts
 * first, then has the stored bytes checked by verifyRetainedAnalysisOutput.
 * analysisInputDetailsText combines both loads; the other text functions work on data they are
 * given.
 */
#include "workflow/exam/AnalysisInputHistory.h"

#include "app/SqliteConnection.h"
#include "evidence/InterfaceText.h"
#include "next/store/analysis/AnalysisRunDigests.h"
#include "workflow/exam/ExamHistoryAccess.h"
#include "workflow/exam/LeftToRightIsolate.h"
#include "workflow/service/WorkflowService.h"

#include <QJsonDocument>

#include <sqlite3.h>

namespace {

// The column names become the keys of each receipt object, so renaming one changes what the text
// functions look up. Newest is decided by rowid, not by saved_at. The join makes a mismatched exam
// and incident return no rows instead of an error.
const char kReceiptsSql[] =
    "SELECT r.run_uuid,r.layer,r.saved_at,r.analytics_json FROM analysis_summary_receipts r JOIN "
    "kestrilon_exams e ON e.exam_id=r.exam_id WHERE r.exam_id=?1 AND e.incident_id=?2 ORDER BY r.rowid "
    "DESC LIMIT 100;";

// An output over the limit is never handed to the program: the engine answers NULL in its
// place and the flag in the third column. length() counts bytes of a blob (the form the runs
// store) and characters of a text, which are never more than its UTF-8 bytes; a text is
// checked again once converted.
const char kSnapshotSql[] =
    "SELECT CASE WHEN length(s.output_json)>33554432 THEN NULL ELSE s.output_json END,"
    "s.output_sha256,length(s.output_json)>33554432 FROM analysis_run_snapshots s JOIN "
    "kestrilon_exams e ON e.exam_id=s.exam_id WHERE s.run_uuid=?1 AND s.exam_id=?2 AND e.incident_id=?3";

const char kManifestNote[] =
    "Historical receipts may contain fingerprints only. New atomic runs retain decoded input fields and "
    "output tables. This is not original-wire verification, complete reproduction, synchronization or a "
    "validated method.";

// sqlite3_column_text has to run before sqlite3_column_bytes: it converts the value to UTF-8, and
// the byte count is then that of the converted text. A NULL column gives a null string.
QString columnText(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

QString unavailableText()
{
    return trInterface("Analysis input history unavailable. Reload and check your account.");
}

}

bool loadAnalysisSummaryReceipts(WorkflowService *service, int incidentId, int examId, QJsonArray &receipts)
{
    // Cleared before the first check, so that an early return leaves no rows from a previous call.
    receipts = QJsonArray();
    if (incidentId <= 0 || examId <= 0)
        return false;
    if (!examHistoryAccessGranted(service, QStringLiteral("analysis provenance")))
        return false;
    SqliteConnection connection(service->databasePath());
    sqlite3_stmt *statement = connection.prepare(QString::fromLatin1(kReceiptsSql));
    if (!statement)
        return false;
    sqlite3_bind_int(statement, 1, examId);
    sqlite3_bind_int(statement, 2, incidentId);
    QJsonArray collected;
    int rc = stepHistoryStatement(statement, true);
    while (rc == SQLITE_ROW) {
        QJsonObject receipt;
        for (int c = 0; c < 4; ++c)
            receipt.insert(QString::fromUtf8(sqlite3_column_name(statement, c)), columnText(statement, c));
        collected.append(receipt);
        rc = stepHistoryStatement(statement, false);
    }
    // SQLite expects statements to be finalized before their connection is closed, so this order
    // matters.
    sqlite3_finalize(statement);
    connection.close();
    // An error after, say, 40 rows ends the loop with another code, and those rows are dropped: a
    // partial list would look like a complete history.
    if (rc != SQLITE_DONE)
        return false;
    receipts = collected;
    return true;
}

bool loadRetainedAnalysisOutput(WorkflowService *service, int incidentId, int examId, const QString &runId,
                                QJsonObject &output)
{
    output = QJsonObject();
    QJsonArray ignored;
    // This call is the gate: it checks both ids and the access right, and a failed receipt read
    // stops here too. The rows themselves are not used.
    if (!loadAnalysisSummaryReceipts(service, incidentId, examId, ignored))
        return false;
    SqliteConnection connection(service->databasePath());
    sqlite3_stmt *statement = connection.prepare(QString::fromLatin1(kSnapshotSql));
    if (!statement)
        return false;
    SqliteConnection::bindText(statement, 1, runId);
    sqlite3_bind_int(statement, 2, examId);
    sqlite3_bind_int(statement, 3, incidentId);
    bool result = false;
    QJsonObject verified;
    // No row is a success with an empty object, a row with usable output goes on to verification,
    // and an error, an oversized output or a NULL one leaves result false.
    const int rc = stepHistoryStatement(statement, true);
    if (rc == SQLITE_DONE) {
        result = true; // a run from before retained snapshots
    } else if (rc == SQLITE_ROW && sqlite3_column_int(statement, 2) == 0
               && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        // The workflow database stores text as UTF-16: a text is digested as its UTF-8 bytes.
        const bool blob = sqlite3_column_type(statement, 0) == SQLITE_BLOB;
        const char *data = blob ? reinterpret_cast<const char *>(sqlite3_column_blob(statement, 0))
                                : reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        const QByteArray bytes(data, sqlite3_column_bytes(statement, 0));
        result = verifyRetainedAnalysisOutput(bytes, columnText(statement, 1), runId, examId, verified);
    }
    sqlite3_finalize(statement);
    connection.close();
    if (result)
        output = verified;
    return result;
}

bool verifyRetainedAnalysisOutput(const QByteArray &bytes, const QString &digest, const QString &runId, int examId,
                                  QJsonObject &output)
{
    output = QJsonObject();
    // The limit is also written out in kSnapshotSql, so the two must change together. The size
    // test matters for text: 20,000,000 two-byte characters pass the query's length() but are
    // 40,000,000 bytes here and are refused.
    if (bytes.size() > kRetainedOutputLimit || sha256HexOfBytes(bytes) != digest)
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    // Compared as a double, which holds any int exactly: for exam 7 a stored 7.5 or the text "7"
    // is refused, and so is a missing field.
    const QJsonValue exam = object.value(QStringLiteral("exam_id"));
    if (object.value(QStringLiteral("run_uuid")).toString() != runId || !exam.isDouble()
        || exam.toDouble() != double(examId))
        return false;
    output = object;
    return true;
}

QString inputManifestSummaryText(const QString &analyticsJson)
{
    // Text that does not parse gives an empty object at each step, so broken JSON and a missing
    // manifest both end at the contract test below.
    const QJsonObject manifest = QJsonDocument::fromJson(analyticsJson.toUtf8())
                                     .object()
                                     .value(QStringLiteral("input_manifest"))
                                     .toObject();
    if (manifest.value(QStringLiteral("contract")).toString() != QLatin1String("native-decoded-analysis-input-1"))
        return trInterface("No recorded input manifest. Do not infer provenance for an older analysis.");
    // A count no 64-bit integer holds reads as 0 (converting it would be undefined).
    const auto whole = [](const QJsonValue &v) {
        // A missing or non-numeric count becomes 0 and a fraction is cut, so 12.9 shows as 12. The
        // bound lies just below the largest qint64, about 9.22e18.
        const double value = v.toDouble();
        return QString::number(value >= -9.0e18 && value <= 9.0e18 ? qint64(value) : 0);
    };
    return interfaceTextArgs("Analysis run: %1 | Decoded packets: %2 | Heart-rate rows: %3",
                             {leftToRightIsolated(manifest.value(QStringLiteral("run_uuid")).toString()),
                              whole(manifest.value(QStringLiteral("raw_count"))),
                              whole(manifest.value(QStringLiteral("heart_count")))})
        + QLatin1Char('\n') + trInterface(kManifestNote);
}

QString analysisInputDetailsText(WorkflowService *service, int incidentId, int examId, const QJsonArray &listed,
                                 int row)
{
    if (row < 0 || row >= listed.size())
        return QString();
    QJsonArray fresh;
    if (!loadAnalysisSummaryReceipts(service, incidentId, examId, fresh))
        return unavailableText();
    const QJsonObject manifest =
        QJsonDocument::fromJson(fresh.at(row).toObject().value(QStringLiteral("analytics_json")).toString().toUtf8())
            .object()
            .value(QStringLiteral("input_manifest"))
            .toObject();
    QJsonObject output;
    if (!loadRetainedAnalysisOutput(service, incidentId, examId,
                                    listed.at(row).toObject().value(QStringLiteral("run_uuid")).toString(), output))
        return unavailableText();
    // A failed load has already returned, so an empty output here means that the run has no
    // snapshot. A verified object is never empty, since it must hold exam_id.
    const QJsonObject shown = output.isEmpty()
        ? manifest
        : QJsonObject{{QStringLiteral("input_manifest"), manifest}, {QStringLiteral("retained_output"), output}};
    return QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Indented));
}

QString analysisReceiptListText(const QJsonObject &receipt)
{
    const QString separator = QStringLiteral(" \u2014 ");
    // Only the exact code "machine" gives the first label; any other value, a missing layer
    // included, reads as the reviewed pass.
    const QString layer = receipt.value(QStringLiteral("layer")).toString() == QLatin1String("machine")
        ? trInterface("Machine pass")
        : trInterface("Reviewed pass");
    return layer + separator + leftToRightIsolated(receipt.value(QStringLiteral("saved_at")).toString()) + separator
        + leftToRightIsolated(receipt.value(QStringLiteral("run_uuid")).toString());
}
