/*
 * Builds sample records around one story, a missing cash box, and drives a WorkflowService through
 * the steps that turn them into a stored incident. The small builders return unsaved records with
 * no ids set here. The seeding functions save them in dependency order, taking the ids that one
 * step yields into the records of the next, and stop at the first failure with a message that
 * begins with the step's name. The service passed in holds the sign-in, so it must be signed in
 * before seedFullIncident is called.
 */
#include "WorkspaceFixture.h"

#include "ServiceTestSupport.h"
#include "workflow/service/WorkflowPasswordHash.h"

namespace WorkspaceFixture {

IncidentRecord incident(const QString &caseNumber)
{
    IncidentRecord r;
    r.case_number = caseNumber;
    r.incident_title = QStringLiteral("Missing cash box");
    r.incident_type = QStringLiteral("specific_issue");
    r.allegation_summary = QStringLiteral("The office cash box went missing overnight.");
    r.primary_action_verb = QStringLiteral("took");
    r.target_object = QStringLiteral("the cash box");
    r.case_status = QStringLiteral("active");
    return r;
}

// One flag decides both the role and the candidate mark, so they cannot disagree: true gives
// "examinee", false gives "witness".
CasePersonRecord person(const QString &first, const QString &last, bool examineeCandidate)
{
    CasePersonRecord r;
    r.first_name = first;
    r.last_name = last;
    r.person_role = examineeCandidate ? QStringLiteral("examinee") : QStringLiteral("witness");
    r.is_examinee_candidate = examineeCandidate;
    r.suitability_status = QStringLiteral("pending_review");
    r.exam_priority = QStringLiteral("routine");
    r.exam_status = QStringLiteral("planned");
    return r;
}

IncidentFactRecord fact(const QString &text)
{
    IncidentFactRecord r;
    r.fact_type = QStringLiteral("known");
    r.fact_text = text;
    return r;
}

// The action verb and target object match those of incident(), so an issue and its incident
// describe the same event. Change them together.
IncidentIssueRecord issue(const QString &title)
{
    IncidentIssueRecord r;
    r.issue_code = QStringLiteral("I1");
    r.issue_title = title;
    r.issue_type = QStringLiteral("theft");
    r.issue_statement = QStringLiteral("Whether the examinee took the cash box from the office.");
    r.action_verb = QStringLiteral("took");
    r.target_object = QStringLiteral("the cash box");
    r.time_anchor_text = QStringLiteral("the night of 3 May");
    r.location_anchor_text = QStringLiteral("the office");
    r.status_code = QStringLiteral("active");
    return r;
}

IssueTemplateRecord issueTemplate()
{
    IssueTemplateRecord r;
    r.template_name = QStringLiteral("Theft of property");
    r.issue_type = QStringLiteral("theft");
    return r;
}

// The issue type is the same "theft" that issue() and issueTemplate() use. The words in braces are
// placeholders kept literally in the stored text.
QuestionTemplateRecord questionTemplate()
{
    QuestionTemplateRecord r;
    r.template_name = QStringLiteral("Relevant direct");
    r.issue_type = QStringLiteral("theft");
    r.question_type = QStringLiteral("relevant");
    r.language_code = QStringLiteral("en");
    r.template_text = QStringLiteral("Did you {action} the {target}?");
    return r;
}

ReviewedChangeEscalationRuleRecord escalationRule()
{
    ReviewedChangeEscalationRuleRecord r;
    r.rule_code = QStringLiteral("new_rule");
    r.rule_name = QStringLiteral("New rule");
    r.metric_key = QStringLiteral("major_change_count");
    r.threshold_count = 2;
    r.window_days = 10;
    r.enforcement_level = QStringLiteral("warn");
    return r;
}

WorkflowPolicyRuleRecord policyRule()
{
    WorkflowPolicyRuleRecord r;
    r.policy_code = QStringLiteral("new_policy");
    r.policy_name = QStringLiteral("New policy");
    r.policy_scope = QStringLiteral("report");
    r.enforcement_level = QStringLiteral("warn");
    return r;
}

// The order of the persons matters: seedFullIncident takes the first one as the examinee, so the
// candidate has to stay ahead of the witness.
IncidentWorkspaceSnapshot newSnapshot()
{
    IncidentWorkspaceSnapshot s;
    s.incident = incident();
    s.casePersons << person(QStringLiteral("Ann"), QStringLiteral("Archer"), true)
                  << person(QStringLiteral("Ben"), QStringLiteral("Baker"), false);
    s.facts << fact(QStringLiteral("The cash box was last seen at 18:00."));
    s.issues << issue();
    return s;
}

// Only the question text varies. The time anchor repeats the one in issue(), so a text passed in
// should speak of the same night.
QuestionRecord question(const QString &text)
{
    QuestionRecord q;
    q.question_type = QStringLiteral("relevant");
    q.question_text = text;
    q.operational_definition = QStringLiteral("Taking the cash box");
    q.time_anchor_text = QStringLiteral("the night of 3 May");
    q.is_scored = true;
    q.is_active = true;
    return q;
}

// Runs three service steps in order: pretest review, suitability, consent. It returns at the first
// that fails, with the earlier steps already saved. On success the result of the consent step is
// returned.
WorkflowResult completePretestSuitabilityAndConsent(WorkflowService &service, int incidentId, int examineeId,
                                                    int questionSetId, QVector<QuestionRecord> *listedOut)
{
    QVector<QuestionRecord> listed;
    QuestionSetPretestReviewRecord review;
    QVector<QuestionPretestReviewRecord> reviews;
    // Fills listed, review and reviews from the stored question set. They are handed back to
    // completePretestReview below with only the review status changed.
    WorkflowResult r = service.loadPretestReview(questionSetId, listed, review, reviews);
    if (!r.ok)
        return WorkflowResult::failure(QStringLiteral("pretest load: ") + r.message);
    // Copied out before the review is completed, so the caller has the questions even if a later
    // step fails.
    if (listedOut)
        *listedOut = listed;
    for (QuestionPretestReviewRecord &q : reviews)
        q.review_status = QStringLiteral("understood");
    r = service.completePretestReview(review, listed, reviews);
    if (!r.ok)
        return WorkflowResult::failure(QStringLiteral("pretest: ") + r.message);

    SuitabilityReviewRecord suitability;
    suitability.incident_id = incidentId;
    suitability.case_person_id = examineeId;
    // Collects pointers to the six status fields so that the loop writes into the record itself. A
    // status field added to the record would have to be added here too.
    for (QString *f : {&suitability.language_comprehension_status, &suitability.orientation_status,
                       &suitability.intoxication_status, &suitability.medical_concern_status,
                       &suitability.distress_status, &suitability.voluntariness_status})
        *f = QStringLiteral("ok");
    suitability.final_suitability_status = QStringLiteral("suitable");
    r = service.saveSuitabilityReview(suitability);
    if (!r.ok)
        return WorkflowResult::failure(QStringLiteral("suitability: ") + r.message);
    ConsentRecord consent;
    consent.incident_id = incidentId;
    consent.case_person_id = examineeId;
    // Incident and examinee are the same as in the suitability record above, so both belong to the
    // same person in the same case.
    consent.consent_type = QStringLiteral("kestrilon_exam_consent");
    consent.accepted_flag = true;
    r = service.saveConsent(consent);
    if (!r.ok)
        return WorkflowResult::failure(QStringLiteral("consent: ") + r.message);
    return r;
}

// Fills out as it goes: each id is set right after its step succeeds. After a failure the ids of
// finished steps are set and the rest keep their earlier value, which is 0 in a fresh
// FullIncident.
QString seedFullIncident(WorkflowService &service, FullIncident &out)
{
    IncidentWorkspaceSnapshot s = newSnapshot();
    // Adds a second fact to the one from newSnapshot(), so the stored incident has a list of facts
    // and not a single entry.
    s.facts << fact(QStringLiteral("The office was locked at 19:00."));
    WorkflowResult r = service.saveIncidentWorkspace(s, {}, {}, {});
    if (!r.ok)
        return QStringLiteral("workspace: ") + r.message;
    // The ids are read from the same snapshot that was passed to the save, so this depends on the
    // save having written them into it.
    out.incidentId = s.incident.incident_id;
    out.examineeId = s.casePersons.first().case_person_id;
    out.issueId = s.issues.first().issue_id;

    QuestionSetRecord set;
    set.incident_id = out.incidentId;
    set.case_person_id = out.examineeId;
    set.issue_id = out.issueId;
    QVector<QuestionRecord> questions;
    r = service.generateDraftQuestionSet(set, questions);
    if (!r.ok)
        return QStringLiteral("draft: ") + r.message;
    // Appended to whatever the draft generation put into questions, so the generated ones keep
    // their place at the front.
    questions << question(QStringLiteral("Did you take the cash box during the night of 3 May?"))
              << question(QStringLiteral("Did you open the cash box during the night of 3 May?"));
    // Set after the draft is generated and before the save, so the set is stored as approved, the
    // state the pretest review that follows is meant for.
    set.operator_status = QStringLiteral("approved");
    r = service.saveQuestionSet(set, questions, {});
    if (!r.ok)
        return QStringLiteral("question set: ") + r.message;
    out.questionSetId = set.question_set_id;

    // The failure text already names the step, so it is returned below without another prefix.
    r = completePretestSuitabilityAndConsent(service, out.incidentId, out.examineeId, out.questionSetId);
    if (!r.ok)
        return r.message;

    ExamPlanRecord plan;
    QVector<ExamPlanStepRecord> steps;
    r = service.generateExamPlan(out.incidentId, out.examineeId, out.issueId, out.questionSetId,
                                 plan, steps);
    if (!r.ok)
        return QStringLiteral("plan: ") + r.message;
    out.examPlanId = plan.exam_plan_id;
    // Confirms the plan's steps up to number 8 and leaves later ones untouched. Step 5 is the
    // exception: it is passed false with a written explanation, while the others are passed true
    // with empty texts. So step 4 gets true, step 5 gets false and the note about the cold, and
    // step 9 is skipped.
    for (const ExamPlanStepRecord &step : qAsConst(steps)) {
        if (step.sequence_no > 8)
            continue;
        r = step.sequence_no == 5
            ? service.confirmPlanStep(plan.exam_plan_id, step.exam_plan_step_id, false,
                                      QStringLiteral("Examinee reported a cold; cleared by nurse."),
                                      QString())
            : service.confirmPlanStep(plan.exam_plan_id, step.exam_plan_step_id, true, QString(),
                                      QString());
        if (!r.ok)
            return QStringLiteral("plan step: ") + r.message;
    }

    // Ties together the incident, examinee, issue and question set saved above, so it can only be
    // built once all four ids are known.
    ExamRecord exam;
    exam.incident_id = out.incidentId;
    exam.case_person_id = out.examineeId;
    exam.issue_id = out.issueId;
    exam.question_set_id = out.questionSetId;
    exam.exam_status = QStringLiteral("prepared");
    exam.exam_mode = QStringLiteral("workflow_guided");
    r = service.saveExamRecord(exam);
    if (!r.ok)
        return QStringLiteral("exam: ") + r.message;
    out.examId = exam.exam_id;

    // A finding hangs on the exam, so the exam has to be saved first to supply its id.
    FindingRecord finding;
    finding.exam_id = out.examId;
    finding.final_result = QStringLiteral("inconclusive");
    finding.confidence_level = QStringLiteral("moderate");
    r = service.saveFinding(finding);
    if (!r.ok)
        return QStringLiteral("finding: ") + r.message;
    out.findingId = finding.finding_id;

    IncidentAttachmentRecord attachment;
    attachment.incident_id = out.incidentId;
    attachment.file_name = QStringLiteral("statement.pdf");
    attachment.storage_reference = QStringLiteral("/cases/C-2026-001/statement.pdf");
    attachment.attachment_type = QStringLiteral("document");
    r = service.addIncidentAttachment(attachment);
    if (!r.ok)
        return QStringLiteral("attachment: ") + r.message;

    // The variable may be called override because C++ treats that word specially only in member
    // function declarations. The record refers to the exam twice, through exam_id and through the
    // entity name and id, and both must point to the same exam.
    WorkflowOverrideRecord override;
    override.incident_id = out.incidentId;
    override.exam_id = out.examId;
    override.entity_name = QStringLiteral("kestrilon_exams");
    override.entity_id = out.examId;
    override.override_type = QStringLiteral("supervisor_note");
    override.override_reason = QStringLiteral("Late start agreed with counsel.");
    r = service.recordWorkflowOverride(override);
    if (!r.ok)
        return QStringLiteral("override: ") + r.message;
    return QString();
}

// addUser returns the new id, or 0 on failure, and the conversion to bool turns that into success
// or failure. The login name and password must match those used in seedFullIncidentAsReviewer.
bool addReviewer(const QString &path)
{
    return ServiceTestSupport::addUser(path, "rev", "Rick Reviewer", WorkflowPasswordHash::hash(QStringLiteral("pw 1")),
                                       "s", true, {"reviewer"});
}

// Needs the user from addReviewer to be in the service's database already; otherwise the sign-in
// fails and nothing is seeded.
QString seedFullIncidentAsReviewer(WorkflowService &service, FullIncident &out)
{
    const WorkflowResult signedIn = service.login(QStringLiteral("rev"), QStringLiteral("pw 1"));
    if (!signedIn.ok)
        return QStringLiteral("sign-in: ") + signedIn.message;
    return seedFullIncident(service, out);
}

// Both the operator status and the QA status start as "draft". The record gets no set id here;
// saving it is up to the caller.
QuestionSetRecord draftQuestionSet(int incidentId, int casePersonId, int issueId, const QString &name,
                                   const QString &examType, const QString &languageCode)
{
    QuestionSetRecord set;
    set.incident_id = incidentId;
    set.case_person_id = casePersonId;
    set.issue_id = issueId;
    set.set_name = name;
    set.exam_type = examType;
    set.language_code = languageCode;
    set.operator_status = QStringLiteral("draft");
    set.qa_status = QStringLiteral("draft");
    return set;
}

QString examState(WorkflowService &service, int examId)
{
    ExamRecord exam;
    // A failed read gives a null string, so a caller cannot tell it from an exam whose state is
    // empty.
    return service.getExam(examId, exam).ok ? exam.row_state : QString();
}

}
