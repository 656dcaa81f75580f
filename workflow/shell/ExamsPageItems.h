#pragma once

#include "workflow/service/WorkflowService.h"

#include <QString>
#include <QVector>

// One row of the cross-case exam queue.
struct ExamWorkItem
{
    int incidentId = 0;
    int examId = 0;
    QString caseNumber;
    QString incidentTitle;
    QString examineeName;
    QString issueTitle;
    QString examDateTime;
    QString examStatus;
    int legacySessionId = 0;
    QString findingsState;   // English: "No findings yet", "Pending", "Drafted", "Finalized"
    QString governanceState; // a status code, that code + " + legal review", or "Unavailable"
    bool legalReviewRequired = false;
};

// The filters' item data (English source texts).
struct ExamQueueFilter
{
    QString status = QStringLiteral("All statuses");
    QString governance = QStringLiteral("Any governance");
    QString legal = QStringLiteral("Any legal state");
};

// First case person of the exam: first + " " + last name, trimmed; empty when none matches.
QString queueExamineeName(const IncidentWorkspaceSnapshot &snapshot, int casePersonId);
// Title of the first issue with the id; empty when none matches.
QString queueIssueTitle(const IncidentWorkspaceSnapshot &snapshot, int issueId);
// The first finding of the exam in snapshot order (the newest), or null.
const FindingRecord *latestFindingOfExam(const IncidentWorkspaceSnapshot &snapshot, int examId);

// `governance` is used only when `governanceBuilt`.
ExamWorkItem makeExamWorkItem(const IncidentWorkspaceSnapshot &snapshot, const ExamRecord &exam,
                              bool governanceBuilt, const GovernanceSummary &governance);
// Every exam of every listed incident (incidents newest first, their exams newest first), from
// the office's grouped reads. Fails when the incident list or one of those reads fails.
WorkflowResult buildExamWorkItems(WorkflowService &service, QVector<ExamWorkItem> &items);
// The queue for a search and filters over every exam of the office (`needle` trimmed and
// lower-cased): the passing exams of the newest incidents that may hold one, at most as many
// incidents as the incident list holds. `notice` says when that cut the queue short, and how many
// exams could pass in all ("up to" that many where their governance, read only for the listed
// ones, decides).
WorkflowResult searchExamWorkItems(WorkflowService &service, const QString &needle, const ExamQueueFilter &filter,
                                   QVector<ExamWorkItem> &items, QString &notice);
// `needle` is already trimmed and lower-cased.
bool examWorkItemPasses(const ExamWorkItem &item, const QString &needle, const ExamQueueFilter &filter);
// The Queue column's English text.
QString examQueueText(const ExamWorkItem &item);
