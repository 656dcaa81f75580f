#pragma once

#include "workflow/repositories/WorkflowPolicyRuleRepository.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QString>
#include <QStringList>
#include <QVector>

// One fixed piece of advice for a work area.
struct GuidanceItem
{
    QString area;
    QString severity; // "info" or "warning"
    QString title;
    QString text;
};

// The governance state of an incident for one exam (below 1: all exams) and one stage.
struct GovernanceSummary
{
    int incidentId = 0;
    int examId = 0;
    QString stage;
    int activeBlockerCount = 0;
    int activeWarningCount = 0;
    int overrideCount = 0;
    int approvalExceptionCount = 0;
    int pretestUnlockCount = 0;
    bool legalReviewRequired = false;
    int policyBlockCount = 0;
    int policyWarningCount = 0;
    QString status; // "ready", "warning" or "blocked"
    QStringList summaryLines;
    QStringList blockerMessages;
    QStringList warningMessages;
};

// The advice of one area ("issues", "question_design", "pretest_review", "findings",
// "report"), graded by the rule hits of that area; another area yields nothing.
void computeAreaGuidance(const IncidentWorkspaceSnapshot &snapshot, int questionSetId,
                         const QString &area, QVector<GuidanceItem> &items);

// Pure: counts the stored hits and overrides of the snapshot and applies the policies given
// (ordered by scope, name, id, as the repository lists them). Without `texts` only the counts,
// the legal flag and the status are given, no lines or messages: what an office-wide count reads.
void computeGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId,
                              const QString &stage,
                              const QVector<WorkflowPolicyRuleRecord> &policies,
                              GovernanceSummary &summary, bool texts = true);
