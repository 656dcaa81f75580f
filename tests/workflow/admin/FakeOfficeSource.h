#pragma once

#include "workflow/admin/OfficeReadSource.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVector>

// Office-wide reads answered from records a test writes, with each read able to fail on its own.
struct FakeIncident
{
    IncidentWorkspaceSnapshot snapshot; // snapshot.incident is the listed incident
    QVector<ReportSnapshotRecord> reports;
    GovernanceSummary summary;          // the incident-level summary (exam id 0)
    bool loadFails = false;
    bool reportsFail = false;
    bool summaryFails = false;
};

class FakeOfficeSource : public OfficeReadSource
{
public:
    QVector<FakeIncident> incidents; // in list order
    bool listFails = false;
    QVector<ReviewedChangeEscalationRuleRecord> rules;
    bool rulesFail = false;
    QMap<int, GovernanceSummary> examSummaries; // missing: "ready", nothing counted
    QSet<int> examSummaryFails;
    QMap<int, ExamAnalyticsDiff> diffs;         // missing: no exam-level diff
    QMap<int, QVector<QuestionAnalyticsDiff>> questionDiffs;
    QSet<int> getExamFails;
    QStringList compared; // exam ids handed to compareReviewedAnalytics, in order

    WorkflowResult listIncidents(QVector<IncidentRecord> &out) override;
    WorkflowResult listReviewedChangeEscalationRules(QVector<ReviewedChangeEscalationRuleRecord> &out) override;
    WorkflowResult loadIncidentWorkspace(int incidentId, IncidentWorkspaceSnapshot &snapshot) override;
    WorkflowResult listReportSnapshots(int incidentId, QVector<ReportSnapshotRecord> &out) override;
    WorkflowResult buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId, const QString &stage,
                                          GovernanceSummary &summary) override;
    WorkflowResult compareReviewedAnalytics(int examId, QVector<QuestionAnalyticsDiff> &q, QVector<IssueAnalyticsDiff> &i,
                                            ExamAnalyticsDiff &examDiff) override;
    WorkflowResult getExam(int examId, ExamRecord &exam) override;

private:
    const FakeIncident *find(int incidentId) const;
};
