#pragma once

#include "next/store/analysis/ReportSnapshotRecord.h"
#include "workflow/service/WorkflowService.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// The dashboard's counters and work rows, derived from each incident's workspace, report
// snapshots, global governance summary and reviewed-versus-machine comparisons.

struct DashboardRow
{
    int incidentId = 0;
    QStringList cells; // the first is the case number
};

struct DashboardTally
{
    enum Table { Recent, IssueDefinition, QuestionSets, UnresolvedQa, ReportsFindings, ReviewedChanges };
    enum Counter {
        OpenBlockers, LegalReview, StalledPretest, StalledFindings, ReadyToFinalize,
        FinalizedOnRecord, MajorChange, InterpretationChange, ConfidenceDrop, MaterialChange
    };
    static constexpr int tableCount = 6;
    static constexpr int counterCount = 10;

    QVector<DashboardRow> tables[tableCount];
    int counters[counterCount] = {};
};

// What the dashboard reads about one incident besides its workspace; each `...Read` false when
// that read failed.
struct DashboardIncidentReads
{
    // The exams (0 for none) holding a finalized report snapshot, over every version.
    bool finalizedReportsRead = false;
    QSet<int> finalizedReportExams;
    bool governanceRead = false;
    GovernanceSummary governance;
    struct ExamComparison
    {
        bool read = false;
        ExamAnalyticsDiff diff;
    };
    QVector<ExamComparison> comparisons; // one per exam of the workspace, in its order
};

// Label format of a counter (English source text).
const char *dashboardCounterFormat(DashboardTally::Counter counter);
// Adds the first eight listed incidents to the recent table, each status by its label in
// `statusLabels` (stored code -> shown text); a code without a label shows as stored.
void addDashboardRecentIncidents(const QVector<IncidentRecord> &incidents, DashboardTally &tally,
                                 const QHash<QString, QString> &statusLabels = {});
// The shown labels of the "case_status" codes of the controlled vocabulary; empty when it cannot be read.
QHash<QString, QString> dashboardCaseStatusLabels(WorkflowService &service);
// Applies one loaded incident's contribution to the other tables and the counters.
void addDashboardIncident(const IncidentWorkspaceSnapshot &snapshot,
                          const DashboardIncidentReads &reads, DashboardTally &tally);
// The reads of one incident through the service.
void readDashboardIncident(WorkflowService &service, const IncidentWorkspaceSnapshot &snapshot,
                           DashboardIncidentReads &reads);
// The comparison of an exam that holds no analytics rows.
ExamAnalyticsDiff emptyAnalyticsDiff(int examId);
// The whole dashboard from the office's grouped reads; fails when the incident list or one of
// those reads fails (the tally is then untouched).
WorkflowResult buildDashboardTally(WorkflowService &service, DashboardTally &tally);
