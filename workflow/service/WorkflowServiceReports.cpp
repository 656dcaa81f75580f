/*
 * Reads and writes the versions of an incident's report. The single-incident reads pass straight
 * through to the repository, while the office-wide ones run their own SQL over a range of incident
 * ids and collect the rows in hashes keyed by incident. Those hashes are cleared first, and an
 * incident without matching rows has no key. Saving checks the user's role, stores the version
 * with its audit row and queue entry in one block, then leaves a checkpoint and a log line.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RepositoryStatement.h"

namespace {

// The queries below spell the same word inside their SQL text, so a change here must be made there
// too.
const QString kFinalized = QStringLiteral("finalized");

// Reads every row of a report_snapshots query over incidents ?1..?2: each caller's query is grouped
// or filtered so its rows are bounded by incidents, exams or finalizers, never by the versions.
bool workflowServiceReportsFetchRange(SqliteConnection &connection, const QString &sql, int fromIncidentId,
                                      int toIncidentId, SqliteRowSet &rows, QString &error)
{
    RepositoryStatement s(connection, sql);
    // Values are bound in call order, the first to ?1 and the second to ?2. Both ends are
    // included: 5 and 5 reads incident 5 alone, and a start above the end matches nothing.
    s.integer(fromIncidentId).integer(toIncidentId);
    // The row limit is close to the largest int, so in practice the result is not cut; the query
    // itself has to keep the number of rows small.
    return s.fetch(QStringLiteral("Failed to prepare report snapshot query"),
                   QStringLiteral("Failed to load report snapshots"), std::numeric_limits<int>::max() - 1, rows,
                   error);
}

}

// The cut pointer is handed on to the repository unchanged.
WorkflowResult WorkflowService::listReportSnapshots(int incidentId,
                                                    QVector<ReportSnapshotRecord> &snapshots, bool *cut)
{
    QString error;
    if (!m_reportSnapshots.listByIncident(incidentId, snapshots, error, cut))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::findReportVersion(int incidentId, int version,
                                                  QVector<ReportSnapshotRecord> &snapshots)
{
    QString error;
    if (!m_reportSnapshots.findVersion(incidentId, version, snapshots, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

// Having no finalized report is not an error: the answer to that is in found, so callers must test
// it before using the snapshot.
WorkflowResult WorkflowService::latestFinalizedReport(int incidentId, ReportSnapshotRecord &snapshot, bool &found)
{
    QString error;
    if (!m_reportSnapshots.latestFinalized(incidentId, snapshot, found, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

// Gives, for each incident, the set of exams that have a finalized report. A report stored without
// an exam appears as exam id 0: finalized rows for exam 3, exam 3 again and no exam give the set
// {3, 0}.
WorkflowResult WorkflowService::listFinalizedReportExams(int fromIncidentId, QHash<int, QSet<int>> &byIncident,
                                                         int toIncidentId)
{
    byIncident.clear();
    const QString sql = QStringLiteral(
        "SELECT DISTINCT incident_id, COALESCE(exam_id, 0) FROM report_snapshots "
        "WHERE incident_id >= ?1 AND incident_id <= ?2 AND report_status = 'finalized';");
    QString error;
    SqliteRowSet rows;
    // One row per incident and exam: bounded by the exams, never by the versions.
    if (!workflowServiceReportsFetchRange(m_connection, sql, fromIncidentId, toIncidentId, rows, error))
        return WorkflowResult::failure(error);
    for (const SqliteRow &row : qAsConst(rows))
        if (row.size() == 2)
            byIncident[RepositoryValue::toInt(row.at(0))].insert(RepositoryValue::toInt(row.at(1)));
    return WorkflowResult::success();
}

// Counts drafts and finalized versions together, so three drafts and one finalized report give 4.
// An incident without reports is missing from the hash rather than present with 0.
WorkflowResult WorkflowService::countReportSnapshots(int fromIncidentId, QHash<int, int> &byIncident,
                                                     int toIncidentId)
{
    byIncident.clear();
    const QString sql = QStringLiteral(
        "SELECT incident_id, COUNT(*) FROM report_snapshots "
        "WHERE incident_id >= ?1 AND incident_id <= ?2 GROUP BY incident_id;");
    QString error;
    SqliteRowSet rows;
    // One row per incident: bounded by the incidents, never by the versions.
    if (!workflowServiceReportsFetchRange(m_connection, sql, fromIncidentId, toIncidentId, rows, error))
        return WorkflowResult::failure(error);
    for (const SqliteRow &row : qAsConst(rows))
        if (row.size() == 2)
            byIncident.insert(RepositoryValue::toInt(row.at(0)), RepositoryValue::toInt(row.at(1)));
    return WorkflowResult::success();
}

// Returns records for lists and tallies, not for display or saving: their HTML is empty, and
// saveReportSnapshot would refuse them for that reason.
WorkflowResult WorkflowService::listFinalizedReportSnapshots(int fromIncidentId,
                                                             QHash<int, QVector<ReportSnapshotRecord>> &byIncident,
                                                             int toIncidentId)
{
    // readRow takes the columns by position, so the empty strings in the query hold the places of
    // the texts left out. Dropping one, or changing the order, would shift the later values into
    // the wrong fields.
    byIncident.clear();
    // The columns ReportSnapshotRepository::readRow reads, without the HTML, binding and digest.
    const QString sql = QStringLiteral(
        "SELECT report_snapshot_id, incident_id, COALESCE(exam_id, 0), COALESCE(finding_id, 0), "
        "report_version, report_status, '', COALESCE(governance_summary_snapshot, ''), "
        "COALESCE(finalized_by, ''), COALESCE(finalized_by_user_id, 0), COALESCE(finalized_by_role_code, ''), "
        "COALESCE(finalized_at, ''), created_at, updated_at, finding_revision, '', '' FROM report_snapshots "
        "WHERE incident_id >= ?1 AND incident_id <= ?2 AND report_status = 'finalized' "
        "ORDER BY incident_id DESC, report_version DESC, report_snapshot_id DESC;");
    QString error;
    SqliteRowSet rows;
    if (!workflowServiceReportsFetchRange(m_connection, sql, fromIncidentId, toIncidentId, rows, error))
        return WorkflowResult::failure(error);
    for (const SqliteRow &row : qAsConst(rows)) {
        const ReportSnapshotRecord record = ReportSnapshotRepository::readRow(row);
        // Appending keeps the query's order, so the first record of each incident is its highest
        // finalized version.
        byIncident[record.incident_id].append(record);
    }
    return WorkflowResult::success();
}

// Joins two reads into one tally per incident: numbers of unfinalized versions by finalizer name,
// and the finalized versions as records. Only the second kind is loaded row by row, as drafts are
// needed just as counts.
WorkflowResult WorkflowService::tallyOfficeReportVersions(int fromIncidentId,
                                                          QHash<int, ReportVersionTally> &byIncident,
                                                          int toIncidentId)
{
    byIncident.clear();
    // GROUP BY 1, 2 refers to the first two result columns. Versions with no finalizer are grouped
    // under the empty name, so two of them and one under "A" give the counts 2 and 1.
    const QString sql = QStringLiteral(
        "SELECT incident_id, COALESCE(finalized_by, ''), COUNT(*) FROM report_snapshots "
        "WHERE incident_id >= ?1 AND incident_id <= ?2 AND report_status <> 'finalized' GROUP BY 1, 2;");
    QString error;
    SqliteRowSet rows;
    // One row per incident and finalizer: bounded by them, never by the versions.
    if (!workflowServiceReportsFetchRange(m_connection, sql, fromIncidentId, toIncidentId, rows, error))
        return WorkflowResult::failure(error);
    // Results are gathered here and moved out at the end, so if the second read fails the caller
    // gets an empty hash and not drafts without their finalized versions.
    QHash<int, ReportVersionTally> tallies;
    for (const SqliteRow &row : qAsConst(rows))
        if (row.size() == 3)
            tallies[RepositoryValue::toInt(row.at(0))].draftsByFinalizer.insert(row.at(1),
                                                                              RepositoryValue::toInt(row.at(2)));
    QHash<int, QVector<ReportSnapshotRecord>> finalized;
    const WorkflowResult read = listFinalizedReportSnapshots(fromIncidentId, finalized, toIncidentId);
    if (!read.ok)
        return read;
    // An incident with finalized versions but no drafts has no entry yet; the index operator
    // creates it. The vectors can be moved because the local hash is not read again.
    for (auto it = finalized.begin(); it != finalized.end(); ++it)
        tallies[it.key()].finalized = std::move(it.value());
    byIncident = std::move(tallies);
    return read;
}

// Uses the office-wide tally with the same id at both ends of the range, so that one incident is
// counted by the same rules as the whole office.
WorkflowResult WorkflowService::tallyReportVersions(int incidentId, ReportVersionTally &tally)
{
    tally.clear();
    QHash<int, ReportVersionTally> one;
    const WorkflowResult read = tallyOfficeReportVersions(incidentId, one, incidentId);
    // value() gives a default tally when the incident has no reports, which is a valid result and
    // not a failure.
    if (read.ok)
        tally = one.value(incidentId);
    return read;
}

// Roles are checked before the fields. A record with binding text needs one of four roles, a
// finalized one needs reviewer, supervisor or admin, and one that is both must pass both checks.
// An examiner can therefore save a pinned draft but not finalize it.
WorkflowResult WorkflowService::saveReportSnapshot(ReportSnapshotRecord &record)
{
    if (!record.binding_json.isEmpty()) {
        const WorkflowResult allowed = authorizeCurrentUser(
            QStringLiteral("pinned report save"),
            {QStringLiteral("admin"), QStringLiteral("examiner"), QStringLiteral("reviewer"),
             QStringLiteral("supervisor")});
        if (!allowed.ok)
            return allowed;
        record.pinned_by = actorDisplayName();
    }
    // An exact comparison: "Finalized" or a trailing space would be saved as an ordinary version,
    // without the finalization check.
    const bool finalized = record.report_status == kFinalized;
    QStringList warnings;
    if (finalized) {
        const WorkflowResult allowed = authorizeCurrentUser(
            QStringLiteral("report finalization"),
            {QStringLiteral("reviewer"), QStringLiteral("supervisor"), QStringLiteral("admin")});
        if (!allowed.ok)
            return allowed;
        // Warnings from the authorization do not stop the save; they are kept and returned with
        // the success result.
        warnings = allowed.warnings;
        // Replaces whatever name the caller put in, so the stored finalizer is the user who is
        // acting now.
        record.finalized_by = actorDisplayName();
        WorkflowActor actor;
        if (resolveActor(actor).ok) {
            record.finalized_by_user_id = actor.workflowUserId;
            record.finalized_by_role_code = primaryRoleCode();
        }
    }
    if (record.incident_id <= 0)
        return WorkflowResult::failure(QStringLiteral("Report snapshot requires a saved incident."));
    if (trimmedText(record.report_status).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Report status is required."));
    if (trimmedText(record.snapshot_html).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Report snapshot content is empty."));

    // A stored report never goes without its audit row and export entry.
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QString error;
        // The audit row and the queue entry below use the id and version held by the record after
        // this call, so it has to come first.
        if (!m_reportSnapshots.savePinnedSnapshot(record, error))
            return WorkflowResult::failure(error);
        if (!writeAudit(QStringLiteral("report_snapshots"), record.report_snapshot_id,
                        finalized ? QStringLiteral("finalize") : QStringLiteral("create"), QString(),
                        record.report_status, QStringLiteral("Report snapshot saved."), &error))
            return WorkflowResult::failure(error);
        SyncQueueRecord entry;
        entry.entity_name = QStringLiteral("report_snapshots");
        entry.entity_id = record.report_snapshot_id;
        entry.operation_type = finalized ? QStringLiteral("export_final_report")
                                         : QStringLiteral("snapshot_saved");
        // Gives a text such as "finalized v3".
        entry.payload_text =
            record.report_status + QStringLiteral(" v") + QString::number(record.report_version);
        entry.status_code = QStringLiteral("pending");
        if (!m_syncQueue.enqueue(entry, error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    }, record);
    if (!saved.ok)
        return saved;

    // From here on the report is already stored. The checkpoint and the log line come after the
    // block, and the checkpoint's result does not alter the outcome.
    WorkflowAutosaveRecord checkpoint;
    checkpoint.incident_id = record.incident_id;
    checkpoint.entity_name = QStringLiteral("report");
    checkpoint.entity_id = record.report_snapshot_id;
    checkpoint.autosave_text = QStringLiteral("Report snapshot checkpoint saved.");
    saveCheckpoint(checkpoint);
    writeWorkflowLog(QStringLiteral("WorkflowReportExport.log"),
                     QStringLiteral("Report snapshot saved: version=")
                         + QString::number(record.report_version) + QStringLiteral(", status=")
                         + record.report_status);
    return WorkflowResult::success(QStringLiteral("Report snapshot saved."), warnings);
}
