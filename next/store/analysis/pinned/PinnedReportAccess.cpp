/*
 * Gates and performs the reads of pinned report evidence and saved report snapshots. Both loaders
 * reset the output, check access, read through a connection of their own into a local object,
 * close that connection, check access again and only then copy the result out. The evidence loader
 * leaves verification to readPinnedReportEvidence, while the snapshot loader does its own by tying
 * the HTML, the binding and the row to each other. A caller therefore gets either a complete
 * result or an empty one.
 */
#include "next/store/analysis/pinned/PinnedReportAccess.h"

#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/TypedTableDumps.h"
#include "workflow/service/WorkflowService.h"

#include <sqlite3.h>

namespace {

// 64 MiB for the HTML and 1 MiB for the binding. Both limits are applied twice: to the stored size
// before conversion and to the UTF-8 size after it.
constexpr int kHtmlMaximum = 67108864;
constexpr int kBindingMaximum = 1048576;

// Integer member of a plain row object; absent or null read as 0.
int rowInteger(const QJsonObject &row, const char *column)
{
    const QJsonValue v = row.value(QLatin1String(column));
    return v.isDouble() ? int(v.toDouble()) : 0;
}

// Numbers come out as whole decimal text. That loses no fraction for rows from rowToJsonObject,
// which has already turned REAL values into text. Null or absent gives a null string.
QString rowText(const QJsonObject &row, const char *column)
{
    const QJsonValue v = row.value(QLatin1String(column));
    return v.isString() ? v.toString() : (v.isDouble() ? QString::number(qint64(v.toDouble())) : QString());
}

bool databaseIsUtf8(SqliteConnection &connection)
{
    sqlite3_stmt *statement = connection.prepare(QStringLiteral("PRAGMA encoding;"));
    bool utf8 = false;
    if (statement && sqlite3_step(statement) == SQLITE_ROW)
        utf8 = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)))
               == "UTF-8";
    sqlite3_finalize(statement);
    return utf8;
}

// Size of a text column as stored, without converting it: bytes in a UTF-8 database, code
// units in a UTF-16 one. Units never exceed the UTF-8 byte count, so the limit is checked once
// more on the UTF-8 bytes after conversion.
int storedSize(sqlite3_stmt *statement, int column, bool utf8)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return 0;
    // sqlite3_column_bytes16 counts bytes, and each UTF-16 code unit takes two.
    return utf8 ? sqlite3_column_bytes(statement, column)
                : sqlite3_column_bytes16(statement, column) / 2;
}

// The joined query starts with r.*, so column positions depend on the table's layout and have to
// be looked up by name. The first match wins; -1 means there is none, which the caller must test
// before using the index.
int columnIndex(sqlite3_stmt *statement, const char *name)
{
    for (int c = 0; c < sqlite3_column_count(statement); ++c)
        if (qstrcmp(sqlite3_column_name(statement, c), name) == 0)
            return c;
    return -1;
}

}

bool hasPinnedReportEvidenceAccess(WorkflowService &service)
{
    WorkflowSession session;
    // The bypass session is turned away before the roles are asked about, so the answer from
    // authorize cannot let it in.
    if (!service.currentSession(session).ok || !session.active || session.developerBypass)
        return false;
    return service.authorize(QStringLiteral("pinned report evidence"),
                             {QStringLiteral("admin"), QStringLiteral("examiner"),
                              QStringLiteral("reviewer"), QStringLiteral("supervisor")})
        .ok;
}

bool loadPinnedReportEvidence(WorkflowService &service, int incidentId, int examId, int findingId,
                              int findingRevision, PinnedReportEvidence &evidence)
{
    evidence = PinnedReportEvidence();
    if (!hasPinnedReportEvidenceAccess(service))
        return false;
    // Filled in place of the caller's object, so that a read that fails halfway, or loses access
    // afterwards, exposes nothing.
    PinnedReportEvidence read;
    bool ok = false;
    {
        SqliteConnection connection(service.databasePath());
        if (!connection.isOpen())
            return false;
        // One transaction makes the finding, its layers and the plot come from the same database
        // state. The rollback follows whether or not verification succeeded.
        if (connection.execute(QStringLiteral("BEGIN;"))) {
            ok = readPinnedReportEvidence(connection, incidentId, examId, findingId,
                                          findingRevision, read, true);
            connection.execute(QStringLiteral("ROLLBACK;"));
        }
        connection.close();
    }
    // The session can end or change while the read runs. Asking again here, with the connection
    // already closed, withholds the result in that case.
    if (!ok || !hasPinnedReportEvidenceAccess(service))
        return false;
    evidence = read;
    return true;
}

bool loadPinnedReportSnapshot(WorkflowService &service, int incidentId, int reportSnapshotId,
                              ReportSnapshotRecord &record)
{
    record = ReportSnapshotRecord();
    if (incidentId < 1 || reportSnapshotId < 1 || !hasPinnedReportEvidenceAccess(service))
        return false;
    ReportSnapshotRecord loaded;
    {
        SqliteConnection connection(service.databasePath());
        if (!connection.isOpen())
            return false;
        // Asked once before the main query, because the size checks below need the encoding to
        // measure text without converting it.
        const bool utf8 = databaseIsUtf8(connection);
        sqlite3_stmt *statement = nullptr;
        // The LEFT JOIN keeps reports that are not pinned, with null in the three binding columns.
        // Their retained_ aliases keep them apart from the r.* names, since a repeated name would
        // overwrite the earlier value in the JSON row. Matching the incident as well as the report
        // id stops a report from being read through another incident.
        const QByteArray sql =
            "SELECT r.*,b.binding_json AS retained_binding,b.html_sha256 AS retained_sha,"
            "b.contract AS retained_contract FROM report_snapshots r LEFT JOIN "
            "report_analysis_bindings b ON b.report_snapshot_id=r.report_snapshot_id WHERE "
            "r.incident_id=?1 AND r.report_snapshot_id=?2";
        // Cleans up on every return from this block. It holds the statement by reference because
        // the pointer is still null here and is set by the prepare below; finalizing null does
        // nothing. The statement goes before the connection closes, as SQLite requires.
        struct Finalizer
        {
            sqlite3_stmt *&s;
            SqliteConnection &c;
            ~Finalizer()
            {
                sqlite3_finalize(s);
                c.close();
            }
        } finalizer{statement, connection};
        if (sqlite3_prepare_v2(connection.handle(), sql.constData(), sql.size(), &statement,
                               nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_int(statement, 1, incidentId);
        sqlite3_bind_int(statement, 2, reportSnapshotId);
        if (sqlite3_step(statement) != SQLITE_ROW)
            return false;
        const int htmlColumn = columnIndex(statement, "snapshot_html");
        const int bindingColumn = columnIndex(statement, "retained_binding");
        // Must run before rowToJsonObject, which would copy both texts into memory whatever their
        // size. A missing column is refused here too.
        if (htmlColumn < 0 || bindingColumn < 0
            || storedSize(statement, htmlColumn, utf8) > kHtmlMaximum
            || storedSize(statement, bindingColumn, utf8) > kBindingMaximum)
            return false;
        const QJsonObject row = rowToJsonObject(statement);
        const QString html = rowText(row, "snapshot_html");
        const QString binding = rowText(row, "retained_binding");
        const QString retainedSha = rowText(row, "retained_sha");
        const QByteArray htmlUtf8 = html.toUtf8();
        const QByteArray bindingUtf8 = binding.toUtf8();
        // The second size check matters for UTF-16 databases: 40000000 units of a three-byte
        // character pass the first limit of 67108864 but make 120000000 bytes of UTF-8. A report
        // without HTML is refused, pinned or not.
        if (html.isEmpty() || htmlUtf8.size() > kHtmlMaximum || bindingUtf8.size() > kBindingMaximum)
            return false;
        const QJsonValue contract = row.value(QStringLiteral("retained_contract"));
        // Null here means no binding row was joined, so the report is not pinned and the
        // cross-checks are skipped. Otherwise the contract must match in the binding row and
        // inside the binding JSON.
        if (!contract.isNull() && !contract.isUndefined()) {
            QJsonObject bindingObject;
            if (contract.toString() != QLatin1String("native-pinned-analysis-report-1")
                || !parseJsonObjectText(binding, bindingObject)
                || bindingObject.value(QStringLiteral("contract")).toString()
                       != QLatin1String("native-pinned-analysis-report-1"))
                return false;
            const QJsonValue bindingIncident = bindingObject.value(QStringLiteral("incident_id"));
            const QJsonValue bindingRevision = bindingObject.value(QStringLiteral("finding_revision"));
            const QJsonValue rowRevision = row.value(QStringLiteral("finding_revision"));
            // The ids and revision tie the binding to this row. The revision must be a number on
            // both sides, whereas an absent exam or finding id reads as 0 and matches another 0.
            // Two hashes tie the texts: the retained hash covers the HTML, and the HTML carries a
            // marker with the hash of the binding. Changing the binding alone breaks the marker,
            // and changing the HTML alone breaks the retained hash. Both hashes are taken over
            // UTF-8 bytes, so the database encoding does not affect them.
            if (!bindingIncident.isDouble() || bindingIncident.toDouble() != double(incidentId)
                || rowInteger(bindingObject, "exam_id") != rowInteger(row, "exam_id")
                || rowInteger(bindingObject, "finding_id") != rowInteger(row, "finding_id")
                || !bindingRevision.isDouble() || !rowRevision.isDouble()
                || bindingRevision.toDouble() != rowRevision.toDouble()
                || retainedSha != sha256HexOfBytes(htmlUtf8)
                || !html.contains(QStringLiteral("<!-- native-pinned-analysis-report-1:")
                                  + sha256HexOfBytes(bindingUtf8) + QStringLiteral(" -->")))
                return false;
        }
        // Both ids can come from the arguments because the WHERE clause matched the row on them.
        loaded.report_snapshot_id = reportSnapshotId;
        loaded.incident_id = incidentId;
        loaded.exam_id = rowInteger(row, "exam_id");
        loaded.finding_id = rowInteger(row, "finding_id");
        loaded.finding_revision = rowInteger(row, "finding_revision");
        loaded.report_version = rowInteger(row, "report_version");
        loaded.finalized_by_user_id = rowInteger(row, "finalized_by_user_id");
        loaded.report_status = rowText(row, "report_status");
        loaded.governance_summary_snapshot = rowText(row, "governance_summary_snapshot");
        loaded.finalized_by = rowText(row, "finalized_by");
        loaded.finalized_by_role_code = rowText(row, "finalized_by_role_code");
        loaded.finalized_at = rowText(row, "finalized_at");
        loaded.created_at = rowText(row, "created_at");
        loaded.updated_at = rowText(row, "updated_at");
        loaded.snapshot_html = html;
        loaded.binding_json = binding;
        loaded.html_sha256 = retainedSha;
        // Read back, the performer's field carries the retained binding's contract.
        loaded.pinned_by = rowText(row, "retained_contract");
    }
    // Repeats the access check after the block has closed the connection; until it passes, the
    // caller's record stays empty.
    if (!hasPinnedReportEvidenceAccess(service))
        return false;
    record = loaded;
    return true;
}
