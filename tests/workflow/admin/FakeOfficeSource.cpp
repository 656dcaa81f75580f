/*
 * Answers the OfficeReadSource reads from records held in memory, so that callers can be driven
 * without a database. A read by incident id goes through find, which walks the incidents in their
 * order, and the matching record's data is then copied into the caller's variable. The failure
 * switches are tested before an output is assigned, so a failed read returns its message and
 * leaves that variable as it was. Analytics comparisons also leave a trace in compared, in the
 * order asked.
 */
#include "FakeOfficeSource.h"

// The first record with the id wins when two share it. The pointer goes into incidents, so it is
// good only until that vector is changed.
const FakeIncident *FakeOfficeSource::find(int incidentId) const
{
    for (const FakeIncident &incident : incidents) {
        if (incident.snapshot.incident.incident_id == incidentId)
            return &incident;
    }
    return nullptr;
}

WorkflowResult FakeOfficeSource::listIncidents(QVector<IncidentRecord> &out)
{
    if (listFails)
        return WorkflowResult::failure(QStringLiteral("Failed to list incidents: disk I/O error"));
    out.clear();
    for (const FakeIncident &incident : incidents)
        out.append(incident.snapshot.incident);
    return WorkflowResult::success();
}

WorkflowResult FakeOfficeSource::listReviewedChangeEscalationRules(QVector<ReviewedChangeEscalationRuleRecord> &out)
{
    if (rulesFail)
        return WorkflowResult::failure(QStringLiteral("Failed to list rules"));
    out = rules;
    return WorkflowResult::success();
}

WorkflowResult FakeOfficeSource::loadIncidentWorkspace(int incidentId, IncidentWorkspaceSnapshot &snapshot)
{
    const FakeIncident *incident = find(incidentId);
    if (!incident || incident->loadFails)
        return WorkflowResult::failure(QStringLiteral("Incident not found."));
    snapshot = incident->snapshot;
    return WorkflowResult::success();
}

WorkflowResult FakeOfficeSource::listReportSnapshots(int incidentId, QVector<ReportSnapshotRecord> &out)
{
    const FakeIncident *incident = find(incidentId);
    if (!incident || incident->reportsFail)
        return WorkflowResult::failure(QStringLiteral("Failed to list report snapshots"));
    out = incident->reports;
    return WorkflowResult::success();
}

WorkflowResult FakeOfficeSource::buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId,
                                                        const QString &stage, GovernanceSummary &summary)
{
    const FakeIncident *incident = find(snapshot.incident.incident_id);
    if (!incident)
        return WorkflowResult::failure(QStringLiteral("Failed to list policies"));
    // Exam ids below 1 mean the incident itself: 0 gives incident->summary, while 7 gives the
    // entry for 7 in examSummaries or a fresh summary marked ready.
    if (examId < 1) {
        if (incident->summaryFails)
            return WorkflowResult::failure(QStringLiteral("Failed to list policies"));
        summary = incident->summary;
    } else {
        if (examSummaryFails.contains(examId))
            return WorkflowResult::failure(QStringLiteral("Failed to list policies"));
        GovernanceSummary ready;
        ready.status = QStringLiteral("ready");
        summary = examSummaries.value(examId, ready);
    }
    // The ids and the stage are stamped over the copied summary, so the stored one need not carry
    // them.
    summary.incidentId = snapshot.incident.incident_id;
    summary.examId = examId;
    summary.stage = stage;
    return WorkflowResult::success();
}

WorkflowResult FakeOfficeSource::compareReviewedAnalytics(int examId, QVector<QuestionAnalyticsDiff> &q,
                                                          QVector<IssueAnalyticsDiff> &, ExamAnalyticsDiff &examDiff)
{
    // Noted before the lookup, so a comparison that then fails is counted too.
    compared << QString::number(examId);
    if (!diffs.contains(examId))
        return WorkflowResult::failure(QStringLiteral("No reviewed analytics"));
    examDiff = diffs.value(examId);
    examDiff.exam_id = examId;
    q = questionDiffs.value(examId);
    return WorkflowResult::success();
}

WorkflowResult FakeOfficeSource::getExam(int examId, ExamRecord &exam)
{
    if (getExamFails.contains(examId))
        return WorkflowResult::failure(QStringLiteral("Exam not found."));
    for (const FakeIncident &incident : incidents) {
        for (const ExamRecord &candidate : incident.snapshot.exams) {
            if (candidate.exam_id == examId) {
                exam = candidate;
                return WorkflowResult::success();
            }
        }
    }
    return WorkflowResult::failure(QStringLiteral("Exam not found."));
}
