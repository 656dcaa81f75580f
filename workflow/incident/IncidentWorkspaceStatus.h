#pragma once

#include "workflow/repositories/WorkflowLookupValueRepository.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QString>
#include <QVector>

// What the incident workspace's header and banners say about one snapshot, without widgets.
// Codes are compared exactly and case-sensitively; texts are not trimmed.

struct IncidentWorkspacePredicates
{
    bool intakeComplete = false;
    bool intakeNamed = false;
    bool hasPersons = false;
    bool hasExamineeCandidate = false;
    bool hasFacts = false;
    bool hasPrimaryIssue = false;
    bool hasQuestionSets = false;
    bool hasApprovedSet = false;
    bool pretestClosed = false;
    bool hasQuestionReviews = false;
    bool suitable = false;
    bool suitableWithCaution = false;
    bool hasConsents = false;
    bool consentAccepted = false;
    bool consentOpen = false;
    bool hasPlans = false;
    bool planReady = false;
    bool hasExams = false;
    bool hasFindings = false;
    bool findingFinalized = false;
    bool findingOpen = false;
};
IncidentWorkspacePredicates incidentWorkspacePredicates(const IncidentWorkspaceSnapshot &snapshot);

// The sixteen tabs' English titles, in tab order; each is also the tab's help key.
const QVector<const char *> &incidentWorkspaceTabTitles();
// The 0-based tab a next-step code leads to; -1 for any other code.
int incidentWorkspaceStepTab(const QString &stepCode);

// The header's next best step: English text and button caption, and the step code.
struct IncidentWorkspaceNextStep
{
    const char *text = nullptr;
    const char *button = nullptr;
    QString stepCode;
};
IncidentWorkspaceNextStep incidentWorkspaceNextStep(const IncidentWorkspaceSnapshot &snapshot);

// The translated header title ("New Incident Workspace" until the incident has a title).
QString incidentWorkspaceTitle(const IncidentRecord &incident);
// The translated one-line summary with the type and status labels of `vocabulary`.
QString incidentWorkspaceSummary(const IncidentRecord &incident, const QVector<LookupValue> &vocabulary);
// lookupValueLabel of the first value of that category and code; the code itself when none.
QString vocabularyCodeLabel(const QVector<LookupValue> &vocabulary, const QString &category, const QString &code);

// A work-area state: "ready", "warning" or "blocked".
struct IncidentWorkspaceAreaState
{
    const char *name = nullptr; // English chip name, or area format with %1 for the state word
    QString state;
};
// The ten progress chips, intake to report.
QVector<IncidentWorkspaceAreaState> incidentWorkspaceProgressChips(const IncidentWorkspaceSnapshot &snapshot);
// The English "Next" text of the progress banner.
const char *progressNextActionText(const IncidentWorkspaceSnapshot &snapshot);
// The style sheet of a chip in that state.
QString progressChipStyle(const QString &state);

// The readiness banner's overall state.
struct IncidentWorkspaceReadiness
{
    const char *status = nullptr; // "Ready", "Warning" or "Blocked" (English)
    QString colour;
    int blockingHits = 0;
    int warningHits = 0;
    int overrides = 0;
    const char *nextAction = nullptr; // English
    QVector<IncidentWorkspaceAreaState> areas; // eight, formats "Issue %1" ... "Report %1"
};
IncidentWorkspaceReadiness incidentWorkspaceReadiness(const IncidentWorkspaceSnapshot &snapshot);
// Active stored rule hits; an empty entity name or severity matches any.
int countActiveRuleHits(const IncidentWorkspaceSnapshot &snapshot, const QString &entityName,
                        const QString &severity);
// The translated badge and detail texts of a readiness.
QString incidentWorkspaceBadgeText(const IncidentWorkspaceReadiness &readiness);
QString incidentWorkspaceDetailText(const IncidentWorkspaceReadiness &readiness);
// The translated word of a state code ("ready" -> "Ready" ...); other codes unchanged.
QString workAreaStateWord(const QString &state);
