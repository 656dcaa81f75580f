/*
 * Derives the workspace's header, progress chips and readiness banner from one snapshot.
 * incidentWorkspacePredicates reduces the snapshot to yes/no facts, and the next step, chips and
 * readiness are each worked out from those facts by their own rules, so the same area can show
 * different states in different places. Nothing is cached: each call recomputes from the snapshot
 * it is given. State codes and English texts come out of the deciding functions, and the title,
 * summary, badge and detail functions translate when they build their text.
 */
#include "workflow/incident/IncidentWorkspaceStatus.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/VocabularyLabels.h"

#include <algorithm>

namespace {

const QString kReady = QStringLiteral("ready");
const QString kWarning = QStringLiteral("warning");
const QString kBlocked = QStringLiteral("blocked");

// False for an empty list, so a predicate built on it also implies that at least one record
// exists.
template <typename List, typename Pred>
bool any(const List &list, Pred pred)
{
    return std::any_of(list.cbegin(), list.cend(), pred);
}

// Ready wins over warning: (true, true) gives "ready", (false, true) gives "warning" and (false,
// false) gives "blocked". Callers may therefore pass a warning condition that also holds in the
// ready case.
QString state(bool ready, bool warning)
{
    return ready ? kReady : (warning ? kWarning : kBlocked);
}

} // namespace

IncidentWorkspacePredicates incidentWorkspacePredicates(const IncidentWorkspaceSnapshot &s)
{
    IncidentWorkspacePredicates p;
    const IncidentRecord &i = s.incident;
    // The weaker of the two intake tests: case number and title suffice. The chips and the
    // progress text use it, while the next step and the readiness banner ask for intakeComplete,
    // which adds type and allegation summary.
    p.intakeNamed = !i.case_number.isEmpty() && !i.incident_title.isEmpty();
    p.intakeComplete = p.intakeNamed && !i.incident_type.isEmpty() && !i.allegation_summary.isEmpty();
    p.hasPersons = !s.casePersons.isEmpty();
    p.hasExamineeCandidate = any(s.casePersons, [](const CasePersonRecord &r) { return r.is_examinee_candidate; });
    p.hasFacts = !s.facts.isEmpty();
    p.hasPrimaryIssue = any(s.issues, [](const IncidentIssueRecord &r) { return r.status_code == QLatin1String("primary"); });
    p.hasQuestionSets = !s.questionSets.isEmpty();
    p.hasApprovedSet = any(s.questionSets, [](const QuestionSetRecord &r) { return r.operator_status == QLatin1String("approved"); });
    // The snapshot holds a single pretest review, not a list, and either of these two codes counts
    // as closed.
    p.pretestClosed = s.pretestReview.review_status == QLatin1String("locked")
        || s.pretestReview.review_status == QLatin1String("completed");
    p.hasQuestionReviews = !s.questionReviews.isEmpty();
    p.suitable = any(s.suitabilityReviews, [](const SuitabilityReviewRecord &r) {
        return r.final_suitability_status == QLatin1String("suitable");
    });
    // Independent of `suitable`: with several reviews both can be true, and state() then lets
    // `suitable` win.
    p.suitableWithCaution = any(s.suitabilityReviews, [](const SuitabilityReviewRecord &r) {
        return r.final_suitability_status == QLatin1String("suitable_with_caution");
    });
    p.hasConsents = !s.consents.isEmpty();
    p.consentAccepted = any(s.consents, [](const ConsentRecord &r) { return r.accepted_flag; });
    // Not the opposite of consentAccepted. One accepted and one unaccepted record make both true;
    // no records make both false. The finding pair below behaves the same way.
    p.consentOpen = any(s.consents, [](const ConsentRecord &r) { return !r.accepted_flag; });
    p.hasPlans = !s.examPlans.isEmpty();
    p.planReady = any(s.examPlans, [](const ExamPlanRecord &r) { return r.plan_status == QLatin1String("ready"); });
    p.hasExams = !s.exams.isEmpty();
    p.hasFindings = !s.findings.isEmpty();
    p.findingFinalized = any(s.findings, [](const FindingRecord &r) { return !r.finalized_at.isEmpty(); });
    p.findingOpen = any(s.findings, [](const FindingRecord &r) { return r.finalized_at.isEmpty(); });
    return p;
}

const QVector<const char *> &incidentWorkspaceTabTitles()
{
    // The positions are relied on by incidentWorkspaceStepTab, which stores plain indexes into
    // this order. Inserting or moving a title means updating those numbers as well.
    static const QVector<const char *> titles = {
        "Incident Details", "Linked Persons", "Facts", "Issues", "Question Design", "Pretest Review",
        "Suitability", "Consent / Compliance", "Exam Plan", "Exam Preparation", "Exams", "Findings",
        "Post-Exam Analytics", "Report", "Attachments", "Audit",
    };
    return titles;
}

int incidentWorkspaceStepTab(const QString &stepCode)
{
    // The indexes refer to incidentWorkspaceTabTitles. Tabs 10 ("Exams"), 14 ("Attachments") and
    // 15 ("Audit") have no step code, which is why the numbers jump from 9 to 11.
    static const QVector<QPair<QString, int>> steps = {
        {QStringLiteral("details"), 0},  {QStringLiteral("persons"), 1},     {QStringLiteral("facts"), 2},
        {QStringLiteral("issues"), 3},   {QStringLiteral("questions"), 4},   {QStringLiteral("pretest"), 5},
        {QStringLiteral("suitability"), 6}, {QStringLiteral("consent"), 7}, {QStringLiteral("exam_plan"), 8},
        {QStringLiteral("exam_prep"), 9}, {QStringLiteral("findings"), 11}, {QStringLiteral("analytics"), 12},
        {QStringLiteral("report"), 13},
    };
    for (const auto &step : steps) {
        if (step.first == stepCode)
            return step.second;
    }
    return -1;
}

IncidentWorkspaceNextStep incidentWorkspaceNextStep(const IncidentWorkspaceSnapshot &snapshot)
{
    const IncidentWorkspacePredicates p = incidentWorkspacePredicates(snapshot);
    // Holds pointers to string literals, which live for the whole run, so the texts can be
    // returned after the local array is gone.
    struct Row
    {
        bool applies;
        const char *text;
        const char *button;
        const char *code;
    };
    // Row order is the priority: the first row that applies wins, whatever is missing further
    // down. With intake complete, facts recorded but no examinee candidate, the answer is
    // "persons". Each code must also be known to incidentWorkspaceStepTab, or the button has no
    // tab to lead to.
    const Row rows[] = {
        {!p.intakeComplete,
         "Next best step: complete the incident intake so the case has a clear title, type, and allegation summary.",
         "Complete Intake", "details"},
        {!p.hasExamineeCandidate,
         "Next best step: add linked persons and mark at least one examinee candidate before moving into "
         "issue/question work.",
         "Open Linked Persons", "persons"},
        {!p.hasFacts,
         "Next best step: capture a few structured facts so the issue and questions stay grounded in the case record.",
         "Add Facts", "facts"},
        {!p.hasPrimaryIssue,
         "Next best step: define and mark one primary issue so question drafting has a precise target.",
         "Define Issue", "issues"},
        {!p.hasApprovedSet,
         "Next best step: draft and approve a question set that matches the primary issue and selected examinee.",
         "Open Question Design", "questions"},
        {!p.pretestClosed,
         "Next best step: complete pretest review so every active scored question is understood and locked.",
         "Open Pretest Review", "pretest"},
        {!p.suitable, "Next best step: complete suitability review before exam preparation.", "Open Suitability",
         "suitability"},
        {!p.consentAccepted,
         "Next best step: capture consent/compliance records so the workflow path is ready for exam preparation.",
         "Open Consent", "consent"},
        {!p.planReady,
         "Next best step: generate and confirm the machine-led exam plan so the operator has a guided "
         "step-by-step procedure before launch.",
         "Open Exam Plan", "exam_plan"},
        {!p.hasExams,
         "Next best step: create an exam record and review readiness before handing off to the live runtime.",
         "Open Exam Preparation", "exam_prep"},
        {!p.findingFinalized, "Next best step: draft and finalize findings after exam activity is complete.",
         "Open Findings", "findings"},
        {true, "Next best step: review the report, save a final snapshot, and complete the reporting output.",
         "Open Report", "report"},
    };
    for (const Row &row : rows) {
        if (row.applies)
            return {row.text, row.button, QString::fromLatin1(row.code)};
    }
    // Not reached while the last row applies unconditionally; it only completes the function for
    // the compiler.
    return {};
}

QString incidentWorkspaceTitle(const IncidentRecord &incident)
{
    // The title is tested first, so an incident with a case number but no title still shows the
    // "New Incident Workspace" text. With both, "C-12" and "Theft" give "C-12 - Theft".
    if (incident.incident_title.isEmpty())
        return trInterface("New Incident Workspace");
    if (incident.case_number.isEmpty())
        return incident.incident_title;
    return incident.case_number + QStringLiteral(" - ") + incident.incident_title;
}

QString vocabularyCodeLabel(const QVector<LookupValue> &vocabulary, const QString &category, const QString &code)
{
    // Both keys must match, because a value code is only looked up within its category. A code
    // missing from the vocabulary, or an empty vocabulary, still leaves the stored code visible.
    for (const LookupValue &value : vocabulary) {
        if (value.category_key == category && value.value_code == code)
            return lookupValueLabel(value);
    }
    return code;
}

QString incidentWorkspaceSummary(const IncidentRecord &incident, const QVector<LookupValue> &vocabulary)
{
    // The template is translated before the values go in, so the translation key stays fixed and a
    // translation can place the markers in its own order. The city is inserted as stored.
    return fillPlaceholders(trInterface("Type: %1    Status: %2    City: %3"),
                            {vocabularyCodeLabel(vocabulary, QStringLiteral("incident_type"), incident.incident_type),
                             vocabularyCodeLabel(vocabulary, QStringLiteral("case_status"), incident.case_status),
                             incident.city});
}

QVector<IncidentWorkspaceAreaState> incidentWorkspaceProgressChips(const IncidentWorkspaceSnapshot &snapshot)
{
    const IncidentWorkspacePredicates p = incidentWorkspacePredicates(snapshot);
    // Computed ahead of the list because the Report chip depends on it as well as the Findings
    // chip.
    const QString findings = state(p.findingFinalized, p.hasFindings);
    // Facts is never blocked, since its warning argument is fixed to true. Report is never ready
    // here: it turns from blocked to warning once a finding is finalized. Persons asks only for a
    // linked person, not for an examinee candidate.
    return {
        {"Intake", state(p.intakeNamed, false)},
        {"Persons", state(p.hasPersons, false)},
        {"Facts", state(p.hasFacts, true)},
        {"Issue", state(p.hasPrimaryIssue, false)},
        {"Questions", state(p.hasApprovedSet, p.hasQuestionSets)},
        {"Pretest", state(p.pretestClosed, false)},
        {"Plan", state(p.planReady, p.hasPlans)},
        {"Exam", state(p.hasExams, false)},
        {"Findings", findings},
        {"Report", state(false, findings == kReady)},
    };
}

const char *progressNextActionText(const IncidentWorkspaceSnapshot &snapshot)
{
    const IncidentWorkspacePredicates p = incidentWorkspacePredicates(snapshot);
    // The checks follow the chip order, and the first gap decides the text. Suitability and
    // consent have no chip and are not asked about here, unlike in incidentWorkspaceNextStep.
    if (!p.intakeNamed)
        return "Complete intake";
    if (!p.hasPersons)
        return "Add linked persons";
    if (!p.hasFacts)
        return "Capture facts";
    if (!p.hasPrimaryIssue)
        return "Define primary issue";
    if (!p.hasApprovedSet)
        return "Approve question set";
    if (!p.pretestClosed)
        return "Finish pretest";
    if (!p.planReady)
        return "Confirm exam plan";
    if (!p.hasExams)
        return "Prepare exam";
    // The last check is positive, unlike those above: a finalized finding leads on to the report,
    // and everything else falls through to drafting.
    if (p.findingFinalized)
        return "Finalize report";
    return "Draft findings";
}

QString progressChipStyle(const QString &chipState)
{
    if (chipState == kBlocked)
        return QStringLiteral("padding: 3px 8px; border: 1px solid #b71c1c; background: #fdecec; color: #7f1111;");
    if (chipState == kWarning)
        return QStringLiteral("padding: 3px 8px; border: 1px solid #b37c00; background: #fff6de; color: #7a5600;");
    // Reached for "ready" and also for any code that is neither "blocked" nor "warning".
    return QStringLiteral("padding: 3px 8px; border: 1px solid #5a8d5a; background: #edf7ed; color: #225522;");
}

int countActiveRuleHits(const IncidentWorkspaceSnapshot &snapshot, const QString &entityName, const QString &severity)
{
    // Inactive hits are left out before the two filters apply. The cast narrows the signed
    // difference type that std::count_if returns.
    return static_cast<int>(std::count_if(snapshot.ruleHits.cbegin(), snapshot.ruleHits.cend(),
                                          [&](const WorkflowRuleHitRecord &hit) {
                                              return hit.is_active
                                                  && (entityName.isEmpty() || hit.entity_name == entityName)
                                                  && (severity.isEmpty() || hit.severity == severity);
                                          }));
}

IncidentWorkspaceReadiness incidentWorkspaceReadiness(const IncidentWorkspaceSnapshot &snapshot)
{
    const IncidentWorkspacePredicates p = incidentWorkspacePredicates(snapshot);
    IncidentWorkspaceReadiness r;
    // The empty entity name counts hits on every entity. Hits with a severity other than "block"
    // or "warning" enter neither count.
    r.blockingHits = countActiveRuleHits(snapshot, QString(), QStringLiteral("block"));
    r.warningHits = countActiveRuleHits(snapshot, QString(), QStringLiteral("warning"));
    // Every stored override counts; no active flag is consulted.
    r.overrides = snapshot.overrides.size();
    // Stricter than the Pretest chip: a closed review without any question set does not count as
    // done, so the chip can be ready while this area is blocked.
    const bool pretestDone = p.hasQuestionSets && p.pretestClosed;
    // The names are formats, filled with the state word in incidentWorkspaceDetailText. Consent is
    // ready with one accepted record even if others are open, and only a warning when all are
    // unaccepted. Report is ready as soon as a finding is finalized, whereas its progress chip
    // stays at warning.
    r.areas = {
        {"Issue %1", state(p.hasPrimaryIssue, false)},
        {"Questions %1", state(p.hasApprovedSet, p.hasQuestionSets)},
        {"Pretest %1", state(pretestDone, p.hasQuestionSets && p.hasQuestionReviews)},
        {"Suitability %1", state(p.suitable, p.suitableWithCaution)},
        {"Consent %1", state(p.consentAccepted, p.consentOpen)},
        {"Exam %1", state(p.hasExams, false)},
        {"Findings %1", state(p.findingFinalized, p.findingOpen)},
        {"Report %1", state(p.findingFinalized, false)},
    };
    // The minimum for not being blocked; a single active "block" hit is enough to fail it, even
    // when all the work is done.
    const bool core = r.blockingHits == 0 && p.intakeComplete && p.hasPrimaryIssue && pretestDone && p.consentAccepted;
    // Builds on `core`, so Ready implies every core condition. If the core holds but one warning
    // hit is active, or suitability is missing, the status is "Warning".
    const bool all = core && r.warningHits == 0 && p.hasApprovedSet && p.suitable && p.findingFinalized;
    const bool blocked = !core;
    if (all) {
        r.status = "Ready";
        r.colour = QStringLiteral("#2f7d32");
    } else if (core) {
        r.status = "Warning";
        r.colour = QStringLiteral("#9a6a00");
    } else {
        r.status = "Blocked";
        r.colour = QStringLiteral("#b71c1c");
    }
    // The first unmet condition picks the text, in workflow order. Exam records count in neither
    // `core` nor `all`, so even a Ready status can come with the request to create the exam
    // record.
    if (blocked && !p.intakeComplete)
        r.nextAction = "Complete intake fields first.";
    else if (blocked && !p.hasPrimaryIssue)
        r.nextAction = "Define and mark a primary issue.";
    else if (!all && !p.hasApprovedSet)
        r.nextAction = "Draft and approve the question set.";
    else if (!all && !pretestDone)
        r.nextAction = "Finish pretest review.";
    else if (!all && !p.suitable)
        r.nextAction = "Complete suitability review.";
    else if (!all && !p.consentAccepted)
        r.nextAction = "Capture consent/compliance.";
    else if (!p.hasExams)
        r.nextAction = "Create the exam record and review readiness.";
    else if (!p.findingFinalized)
        r.nextAction = "Draft and finalize findings.";
    else
        r.nextAction = "Workflow path is ready. Review remaining warnings before final output.";
    return r;
}

QString workAreaStateWord(const QString &areaState)
{
    return trInterfaceText(areaState);
}

QString incidentWorkspaceBadgeText(const IncidentWorkspaceReadiness &r)
{
    // The argument order must match the markers %1 to %4. One blocking hit, two warnings and no
    // override read "Governance: 1 blocked / 2 warning / 0 override" in English.
    return fillPlaceholders(trInterface("Workflow Status: %1\nGovernance: %2 blocked / %3 warning / %4 override"),
                            {trInterface(r.status), QString::number(r.blockingHits), QString::number(r.warningHits),
                             QString::number(r.overrides)});
}

QString incidentWorkspaceDetailText(const IncidentWorkspaceReadiness &r)
{
    QStringList areas;
    // Each area is filled on its own before joining, because every format uses %1 for its own
    // state word. In English the line starts like "Issue Ready  |  Questions Warning", in the
    // order of `areas`.
    for (const IncidentWorkspaceAreaState &area : r.areas)
        areas << fillPlaceholders(trInterface(area.name), {workAreaStateWord(area.state)});
    return fillPlaceholders(trInterface("Next action: %1\n%2"),
                            {trInterface(r.nextAction), areas.join(QStringLiteral("  |  "))});
}
