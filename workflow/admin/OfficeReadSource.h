#pragma once

#include "next/store/analysis/ReportSnapshotRecord.h"
#include "workflow/repositories/ReviewedChangeEscalationRuleRepository.h"
#include "workflow/service/AnalyticsComparison.h"
#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"
#include "workflow/service/OfficeAnalyticsIncident.h"
#include "workflow/service/WorkflowResult.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>

class WorkflowService;

// The reads the review queue and the operational analytics make, office-wide. The program reads
// through the workflow service; tests may hand in records of their own.
class OfficeReadSource
{
public:
    virtual ~OfficeReadSource() = default;
    virtual WorkflowResult listIncidents(QVector<IncidentRecord> &incidents) = 0;
    virtual WorkflowResult listReviewedChangeEscalationRules(QVector<ReviewedChangeEscalationRuleRecord> &rules) = 0;
    virtual WorkflowResult loadIncidentWorkspace(int incidentId, IncidentWorkspaceSnapshot &snapshot) = 0;
    virtual WorkflowResult listReportSnapshots(int incidentId, QVector<ReportSnapshotRecord> &snapshots) = 0;
    // The incident's exams (0 for a snapshot without one) holding a finalized report snapshot,
    // over every version, not only those listReportSnapshots lists. This default reads them from
    // listReportSnapshots, for a source that lists every snapshot it holds.
    virtual WorkflowResult listFinalizedReportExams(int incidentId, QSet<int> &examIds);
    // The incident's report drafts by finalizer and its finalized snapshots, over every version.
    // This default reads them from listReportSnapshots, for a source that lists every snapshot it holds.
    virtual WorkflowResult tallyReportVersions(int incidentId, ReportVersionTally &tally);
    virtual WorkflowResult buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId,
                                                  const QString &stage, GovernanceSummary &summary) = 0;
    virtual WorkflowResult compareReviewedAnalytics(int examId, QVector<QuestionAnalyticsDiff> &questionDiffs,
                                                    QVector<IssueAnalyticsDiff> &issueDiffs,
                                                    ExamAnalyticsDiff &examDiff) = 0;
    virtual WorkflowResult getExam(int examId, ExamRecord &exam) = 0;
    // buildGovernanceSummary for a reader of its counts, legal flag and status alone: a source
    // may leave out its lines and messages.
    virtual WorkflowResult buildGovernanceStatus(const IncidentWorkspaceSnapshot &snapshot, int examId,
                                                 const QString &stage, GovernanceSummary &summary)
    {
        return buildGovernanceSummary(snapshot, examId, stage, summary);
    }
    // What the last listIncidents left out of the office: the incidents older than those it
    // listed and their exams (none when it listed every incident).
    virtual WorkflowResult countUnlisted(int &incidents, int &exams)
    {
        incidents = 0;
        exams = 0;
        return WorkflowResult::success();
    }
    // The workspace loadIncidentWorkspace would give, where the source already holds it, so that
    // an office-wide pass reads it in place instead of copying it; null otherwise.
    virtual const IncidentWorkspaceSnapshot *heldWorkspace(int incidentId)
    {
        Q_UNUSED(incidentId)
        return nullptr;
    }
    using IncidentVisit =
        std::function<void(const IncidentRecord &incident, const IncidentWorkspaceSnapshot &workspace)>;
    // Each listed incident with its workspace, newest first, handed to `visit` one at a time
    // (the other reads of that incident are answered while it is visited); `listed` counts
    // the listed incidents, one whose workspace cannot be read among them though not handed on.
    // Fails when the list (or, for a source that streams the office, any part of it) cannot be
    // read.
    virtual WorkflowResult visitIncidentWorkspaces(const IncidentVisit &visit, int &listed);
};

// The reads through a borrowed workflow service. listIncidents reads the whole office at once
// (the listed incidents' rows, the policies and which exams hold analytics; their report snapshots,
// without their HTML, binding or digest, at the first ask for one); the other reads of those
// incidents are answered from it until the next listIncidents, so one refresh makes a fixed number
// of statements. With
// `readOnce` a later listIncidents answers from the first read, so that the sections of one
// reload share it. With `queueColumns` the office is read as the queue pages read it (only the
// columns and persons the queues show and their governance needs): enough for the review queue,
// not for the analytics or a workspace. With `everyIncident` listIncidents lists every incident
// of the office, not only the newest the incident list holds, and their workspaces are read window
// by window (as many incidents as that list holds) as the pass reaches them, newest first, so that
// one window is held at a time. With `analyticsColumns` (and `everyIncident`) visitIncidentWorkspaces
// streams the office window by window, one incident at a time, holding only what the operational
// analytics read of it: enough for them, not for the queues or a workspace.
class ServiceReadSource : public OfficeReadSource
{
public:
    explicit ServiceReadSource(WorkflowService &service, bool readOnce = false, bool queueColumns = false,
                               bool everyIncident = false, bool analyticsColumns = false)
        : m_service(service), m_readOnce(readOnce), m_queueColumns(queueColumns), m_everyIncident(everyIncident),
          m_analyticsColumns(analyticsColumns)
    {
    }
    WorkflowResult listIncidents(QVector<IncidentRecord> &incidents) override;
    WorkflowResult listReviewedChangeEscalationRules(QVector<ReviewedChangeEscalationRuleRecord> &rules) override;
    WorkflowResult loadIncidentWorkspace(int incidentId, IncidentWorkspaceSnapshot &snapshot) override;
    WorkflowResult listReportSnapshots(int incidentId, QVector<ReportSnapshotRecord> &snapshots) override;
    WorkflowResult listFinalizedReportExams(int incidentId, QSet<int> &examIds) override;
    WorkflowResult tallyReportVersions(int incidentId, ReportVersionTally &tally) override;
    WorkflowResult buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId, const QString &stage,
                                          GovernanceSummary &summary) override;
    WorkflowResult compareReviewedAnalytics(int examId, QVector<QuestionAnalyticsDiff> &questionDiffs,
                                            QVector<IssueAnalyticsDiff> &issueDiffs, ExamAnalyticsDiff &examDiff) override;
    WorkflowResult getExam(int examId, ExamRecord &exam) override;
    WorkflowResult buildGovernanceStatus(const IncidentWorkspaceSnapshot &snapshot, int examId, const QString &stage,
                                         GovernanceSummary &summary) override;
    const IncidentWorkspaceSnapshot *heldWorkspace(int incidentId) override;
    WorkflowResult countUnlisted(int &incidents, int &exams) override;
    WorkflowResult visitIncidentWorkspaces(const IncidentVisit &visit, int &listed) override;

private:
    // Reads the window of the newest incidents with ids up to `atMost`.
    void readWindow(int atMost);
    // The visited incident's exam of that id; null otherwise.
    const ExamRecord *currentExam(int examId) const;

    WorkflowService &m_service;
    const bool m_readOnce;
    const bool m_queueColumns;
    const bool m_everyIncident;
    const bool m_analyticsColumns;
    // The ids the held window covers, both ends included.
    int m_windowTop = 0;
    int m_windowBottom = 1;
    bool m_read = false;
    QVector<IncidentRecord> m_incidents;
    // The office's snapshots as read, newest incident first.
    QVector<IncidentWorkspaceSnapshot> m_snapshots;
    // The held snapshots' exams by id, pointing into m_snapshots (which is only ever replaced).
    QHash<int, const ExamRecord *> m_exams;
    // Outside the whole-office pass, the held incidents' report rows are read at the first ask.
    bool m_reportsTried = true;
    bool m_reportsRead = false;
    QHash<int, QVector<ReportSnapshotRecord>> m_reports;
    // Read with m_reports, over every version.
    bool m_finalizedRead = false;
    QHash<int, QSet<int>> m_finalized;
    // The held incidents' report tallies over every version, read at the first ask.
    bool m_talliesTried = false;
    bool m_talliesRead = false;
    QHash<int, ReportVersionTally> m_tallies;
    bool m_policiesRead = false;
    QVector<WorkflowPolicyRuleRecord> m_policies;
    bool m_analysedRead = false;
    QSet<int> m_analysed;
    // While the analytics stream the office: the incident being visited (null between two).
    bool m_streaming = false;
    const OfficeAnalyticsIncident *m_current = nullptr;
    bool m_emptyComparisonMade = false;
    QVector<QuestionAnalyticsDiff> m_emptyQuestionDiffs;
    QVector<IssueAnalyticsDiff> m_emptyIssueDiffs;
    ExamAnalyticsDiff m_emptyExamDiff;
};
