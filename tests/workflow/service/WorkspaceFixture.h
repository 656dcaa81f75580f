#pragma once

#include "workflow/service/WorkflowService.h"

#include <QString>

// Records of one plausible incident that pass every validator, for the workspace tests.
namespace WorkspaceFixture {

IncidentRecord incident(const QString &caseNumber = QStringLiteral("C-2026-001"));
CasePersonRecord person(const QString &first, const QString &last, bool examineeCandidate);
IncidentFactRecord fact(const QString &text);
IncidentIssueRecord issue(const QString &title = QStringLiteral("Cash box removal"));
// An unsaved incident with two persons (the first an examinee candidate), one fact and one
// issue.
// Acceptable new administration entries.
IssueTemplateRecord issueTemplate();
QuestionTemplateRecord questionTemplate();
ReviewedChangeEscalationRuleRecord escalationRule();
WorkflowPolicyRuleRecord policyRule();
IncidentWorkspaceSnapshot newSnapshot();
QuestionRecord question(const QString &text);
// An unsaved question set in draft for both sides, asking `casePersonId` about `issueId`.
QuestionSetRecord draftQuestionSet(int incidentId, int casePersonId, int issueId, const QString &name,
                                   const QString &examType = QStringLiteral("specific_issue"),
                                   const QString &languageCode = QStringLiteral("en"));

// One incident with everything around it, saved through the service: persons, facts, a
// primary issue, a question set of three questions with pretest reviews, a confirmed plan, an
// exam with a finding, an attachment and an override. The service must be signed in as a
// user holding the reviewer role. Empty on success, else what failed.
struct FullIncident
{
    int incidentId = 0;
    int examineeId = 0;
    int issueId = 0;
    int questionSetId = 0;
    int examPlanId = 0;
    int examId = 0;
    int findingId = 0;
};
QString seedFullIncident(WorkflowService &service, FullIncident &out);

// The state exam `examId` is stored in now, as a copy that reads it before linking a recording
// hands it over; empty when it cannot be read.
QString examState(WorkflowService &service, int examId);

// The reviewer "rev" (password "pw 1") added to the database at `path`; false when that fails.
bool addReviewer(const QString &path);
// Signs `service` in as that reviewer and seeds the full incident; empty on success, else what
// failed.
QString seedFullIncidentAsReviewer(WorkflowService &service, FullIncident &out);

// Completes the pretest review of an approved set (every question understood), marks the
// examinee suitable and records an accepted consent; the failure names the step.
WorkflowResult completePretestSuitabilityAndConsent(WorkflowService &service, int incidentId, int examineeId,
                                                    int questionSetId, QVector<QuestionRecord> *listed = nullptr);

}
