/*
 * Reads and appends rows of report_snapshots, where a pinned snapshot also has a row in
 * report_analysis_bindings. The list, version and latest-finalized reads share one SELECT text and
 * one row reader, so the column order of the first must match the indexes of the second. A save
 * works inside one transaction: it checks pinned evidence, takes the next version number, inserts
 * the snapshot, adds the binding and audit rows when pinned, and commits. A step that fails
 * returns before the commit.
 */
#include "workflow/repositories/ReportSnapshotRepository.h"

#include "next/store/AnalysisSaveTransaction.h"
#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/PinnedReportEvidence.h"
#include "workflow/repositories/RepositoryStatement.h"

namespace {

const char kEvidenceChanged[] =
    "Pinned report evidence changed or is unavailable. Reload before saving.";
const char kNotRetained[] =
    "Pinned report evidence could not be retained; report save rolled back.";

// Works from the stored evidence outwards: the binding text must match it, the digest must match
// the HTML, and the HTML must name the binding. The caller gives one message whichever check
// fails.
bool pinnedEvidenceHolds(SqliteConnection &connection, const ReportSnapshotRecord &record)
{
    PinnedReportEvidence evidence;
    if (!readPinnedReportEvidence(connection, record.incident_id, record.exam_id,
                                  record.finding_id, record.finding_revision, evidence, false))
        return false;
    // This compares text, not parsed JSON, so a binding with the same content but other spacing or
    // key order is refused.
    if (compactJsonText(evidence.binding) != record.binding_json)
        return false;
    // A dependency mismatch blocks only a finalized report; with another status the save goes on
    // to the digest checks.
    if (record.report_status == QLatin1String("finalized") && evidence.dependency_mismatch)
        return false;
    // The digest covers the UTF-8 bytes of the whole HTML, marker included, so the marker must be
    // in place before html_sha256 is computed.
    const QByteArray html = record.snapshot_html.toUtf8();
    if (sha256HexOfBytes(html) != record.html_sha256)
        return false;
    // The marker holds the digest of the binding, not of the HTML, since a text cannot readily
    // carry its own digest. It ties this HTML to this binding and may stand anywhere in the text.
    const QByteArray marker = "<!-- native-pinned-analysis-report-1:"
        + sha256HexOfBytes(record.binding_json.toUtf8()).toUtf8() + " -->";
    return html.contains(marker);
}

// The listing's columns (readRow's order) over report_snapshots, followed by `rest`.
QString reportSnapshotSelect(const QString &rest)
{
    // Optional columns come back as 0 or an empty text instead of NULL. The binding texts are
    // subqueries, so a snapshot without a binding still yields its row. A column added in the
    // middle would shift the later indexes in readRow.
    return QStringLiteral(
               "SELECT report_snapshot_id, incident_id, COALESCE(exam_id, 0), COALESCE(finding_id, 0), "
               "report_version, report_status, snapshot_html, COALESCE(governance_summary_snapshot, ''), "
               "COALESCE(finalized_by, ''), COALESCE(finalized_by_user_id, 0), "
               "COALESCE(finalized_by_role_code, ''), COALESCE(finalized_at, ''), created_at, updated_at, "
               "finding_revision, "
               "COALESCE((SELECT b.binding_json FROM report_analysis_bindings b "
               "WHERE b.report_snapshot_id=report_snapshots.report_snapshot_id), ''), "
               "COALESCE((SELECT b.html_sha256 FROM report_analysis_bindings b "
               "WHERE b.report_snapshot_id=report_snapshots.report_snapshot_id), '') "
               "FROM report_snapshots ")
        + rest;
}

}

ReportSnapshotRepository::ReportSnapshotRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

ReportSnapshotRepository::ReportSnapshotRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool ReportSnapshotRepository::listByIncident(int incidentId, QVector<ReportSnapshotRecord> &records,
                                              QString &error, bool *cut)
{
    // Emptied before the query, so a failed load leaves no records from an earlier call.
    records.clear();
    if (cut)
        *cut = false;
    RepositoryStatement s(m_db.connection(), reportSnapshotSelect(QStringLiteral(
        "WHERE incident_id=?1 ORDER BY report_version DESC, report_snapshot_id DESC;")));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare report snapshot query"),
                 QStringLiteral("Failed to load report snapshots"), listLimit, rows, error))
        return false;
    // With 501 snapshots stored, fetch keeps the first 500 in the query's order and this becomes
    // true; with exactly 500 it stays false.
    if (cut)
        *cut = s.wasCut();
    for (int i = 0; i < rows.size() && i < listLimit; ++i)
        records.append(readRow(rows.at(i)));
    return true;
}

bool ReportSnapshotRepository::findVersion(int incidentId, int version, QVector<ReportSnapshotRecord> &records,
                                           QString &error)
{
    records.clear();
    RepositoryStatement s(m_db.connection(), reportSnapshotSelect(QStringLiteral(
        "WHERE incident_id=?1 AND report_version=?2 ORDER BY report_snapshot_id DESC;")));
    s.integer(incidentId).integer(version);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare report version query"),
                 QStringLiteral("Failed to load report version"), listLimit, rows, error))
        return false;
    for (int i = 0; i < rows.size() && i < listLimit; ++i)
        records.append(readRow(rows.at(i)));
    return true;
}

bool ReportSnapshotRepository::latestFinalized(int incidentId, ReportSnapshotRecord &record, bool &found,
                                               QString &error)
{
    // Reset first, so that a failed query and an empty result both leave a default record and
    // `found` false.
    record = ReportSnapshotRecord();
    found = false;
    RepositoryStatement s(m_db.connection(), reportSnapshotSelect(QStringLiteral(
        "WHERE incident_id=?1 AND report_status='finalized' "
        "ORDER BY report_version DESC, report_snapshot_id DESC LIMIT 1;")));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare report snapshot query"),
                 QStringLiteral("Failed to load report snapshots"), 1, rows, error))
        return false;
    // Having no finalized snapshot is a success; callers must look at `found` as well as the
    // return value.
    if (rows.isEmpty())
        return true;
    record = readRow(rows.first());
    found = true;
    return true;
}

bool ReportSnapshotRepository::savePinnedSnapshot(ReportSnapshotRecord &record, QString &error)
{
    error.clear();
    SqliteConnection &connection = m_db.connection();
    AnalysisSaveTransaction transaction(connection);
    if (!transaction.begin()) {
        error = QStringLiteral("Failed to begin report snapshot save");
        return false;
    }
    // An empty binding_json marks an ordinary save, which skips the evidence check and the binding
    // and audit rows.
    const bool pinned = !record.binding_json.isEmpty();
    // Checked after the transaction has begun, so the evidence is read in the same transaction
    // that stores the report.
    if (pinned && !pinnedEvidenceHolds(connection, record)) {
        error = QString::fromLatin1(kEvidenceChanged);
        return false;
    }

    // Numbers run per incident and count every status: versions 1, 2 and 5 give 6, and an incident
    // without snapshots gets 1.
    RepositoryStatement version(connection, QStringLiteral(
        "SELECT COALESCE(MAX(report_version), 0) FROM report_snapshots WHERE incident_id=?1;"));
    version.integer(record.incident_id);
    SqliteRowSet rows;
    if (!version.fetch(QStringLiteral("Failed to prepare report version query"),
                       QStringLiteral("Failed to load report version"), 1, rows, error))
        return false;
    // Set before the insert, which binds it; it stays set in the caller's record even when a later
    // step fails.
    record.report_version =
        (rows.isEmpty() || rows.first().isEmpty() ? 0 : RepositoryValue::toInt(rows.first().first()))
        + 1;

    RepositoryStatement insert(connection, QStringLiteral(
        "INSERT INTO report_snapshots (incident_id, exam_id, finding_id, report_version, "
        "report_status, snapshot_html, governance_summary_snapshot, finalized_by, "
        "finalized_by_user_id, finalized_by_role_code, finalized_at, updated_at, finding_revision) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, CURRENT_TIMESTAMP, ?12);"));
    // The binders follow ?1 to ?12. updated_at takes CURRENT_TIMESTAMP and uses no parameter, so
    // finding_revision is ?12 although it is the thirteenth column. Optional ids below 1 are
    // stored as NULL and read back as 0.
    insert.integer(record.incident_id)
        .optionalId(record.exam_id)
        .optionalId(record.finding_id)
        .integer(record.report_version)
        .text(record.report_status)
        .text(record.snapshot_html)
        .text(record.governance_summary_snapshot)
        .text(record.finalized_by)
        .optionalId(record.finalized_by_user_id)
        .text(record.finalized_by_role_code)
        .text(record.finalized_at)
        .integer(record.finding_revision);
    int newId = 0;
    if (!insert.insertRow(QStringLiteral("Failed to prepare report snapshot save"),
                          QStringLiteral("Failed to save report snapshot"), newId, error))
        return false;

    if (pinned) {
        // Receives the statement's own failure text, which is dropped: the caller gets
        // kNotRetained, with the id reason added when a new row's id did not fit.
        QString ignored;
        RepositoryStatement binding(connection, QStringLiteral(
            "INSERT INTO report_analysis_bindings(report_snapshot_id,contract,binding_json,"
            "html_sha256) VALUES(?1,'native-pinned-analysis-report-1',?2,?3)"));
        binding.integer(newId).text(record.binding_json).text(record.html_sha256);
        int bindingRow = 0;
        if (!binding.insertRow(QString(), QString(), bindingRow, ignored)) {
            error = binding.idDidNotFit() ? RepositoryStatement::withIdReason(QString::fromLatin1(kNotRetained))
                                          : QString::fromLatin1(kNotRetained);
            return false;
        }
        RepositoryStatement audit(connection, QStringLiteral(
            "INSERT INTO audit_log(entity_name,entity_id,action_type,performed_by,note) "
            "VALUES('report_analysis_bindings',?1,'pin',?2,'Exact finding revision and "
            "analysis-run references retained; no professional approval inferred.')"));
        // The audit entry carries the snapshot's id, the same key the binding row refers to, not
        // the binding's own row id.
        audit.integer(newId).text(record.pinned_by);
        int auditId = 0;
        if (!audit.insertRow(QString(), QString(), auditId, ignored)) {
            error = audit.idDidNotFit() ? RepositoryStatement::withIdReason(QString::fromLatin1(kNotRetained))
                                        : QString::fromLatin1(kNotRetained);
            return false;
        }
    }

    if (!transaction.commit()) {
        error = QStringLiteral("Failed to commit report snapshot save");
        return false;
    }
    // Assigned only after the commit, so a failed save never leaves the record with the id of a
    // row that was not kept.
    record.report_snapshot_id = newId;
    return true;
}

ReportSnapshotRecord ReportSnapshotRepository::readRow(const SqliteRow &row)
{
    ReportSnapshotRecord r;
    // Fourteen columns are the least a row may have; a shorter one gives a default record, not an
    // error.
    if (row.size() < 14)
        return r;
    r.report_snapshot_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.exam_id = RepositoryValue::toInt(row.at(2));
    r.finding_id = RepositoryValue::toInt(row.at(3));
    r.report_version = RepositoryValue::toInt(row.at(4));
    r.report_status = row.at(5);
    r.snapshot_html = row.at(6);
    r.governance_summary_snapshot = row.at(7);
    r.finalized_by = row.at(8);
    r.finalized_by_user_id = RepositoryValue::toInt(row.at(9));
    r.finalized_by_role_code = row.at(10);
    r.finalized_at = row.at(11);
    r.created_at = row.at(12);
    r.updated_at = row.at(13);
    if (row.size() >= 15)
        r.finding_revision = RepositoryValue::toInt(row.at(14));
    // The two binding texts are read together or not at all: a row of 16 columns fills
    // finding_revision but leaves both at their defaults.
    if (row.size() >= 17) {
        r.binding_json = row.at(15);
        r.html_sha256 = row.at(16);
    }
    return r;
}
