#include "workflow/admin/OfficeReadSource.h"

#include "workflow/service/WorkflowService.h"

WorkflowResult ServiceReadSource::listIncidents(QVector<IncidentRecord> &incidents)
{
    return m_service.listIncidents(incidents);
}

WorkflowResult ServiceReadSource::listReviewedChangeEscalationRules(QVector<ReviewedChangeEscalationRuleRecord> &rules)
{
    return m_service.listReviewedChangeEscalationRules(rules);
}

WorkflowResult ServiceReadSource::loadIncidentWorkspace(int incidentId, IncidentWorkspaceSnapshot &snapshot)
{
    return m_service.loadIncidentWorkspace(incidentId, snapshot);
}

WorkflowResult ServiceReadSource::listReportSnapshots(int incidentId, QVector<ReportSnapshotRecord> &snapshots)
{
    return m_service.listReportSnapshots(incidentId, snapshots);
}

WorkflowResult ServiceReadSource::buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId,
                                                         const QString &stage, GovernanceSummary &summary)
{
    return m_service.buildGovernanceSummary(snapshot, examId, stage, summary);
}

WorkflowResult ServiceReadSource::compareReviewedAnalytics(int examId, QVector<QuestionAnalyticsDiff> &questionDiffs,
                                                           QVector<IssueAnalyticsDiff> &issueDiffs,
                                                           ExamAnalyticsDiff &examDiff)
{
    return m_service.compareReviewedAnalytics(examId, questionDiffs, issueDiffs, examDiff);
}

WorkflowResult ServiceReadSource::getExam(int examId, ExamRecord &exam)
{
    return m_service.getExam(examId, exam);
}
