/*
 * Decides whether a workflow can be launched by turning an incident snapshot, the policy rules and
 * a fresh read of the set's questions into seven items in a fixed order, each ready, warning or
 * blocked. A blocked item neither stops the evaluation nor makes the result a failure, so callers
 * have to look at the item states as well as the result. A failed result means that the policy
 * rules could not be read or the hits could not be stored. On request, the items that are not
 * ready are then saved as rule hits, under the exam if there is one and otherwise under the
 * incident.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/service/PretestLockTime.h"

#include <QDateTime>
#include <QSet>

namespace {

LaunchReadinessItem itemWorkflowServiceReadiness(const char *key, const char *title, const QString &state,
                         const QString &message)
{
    LaunchReadinessItem i;
    i.key = QString::fromLatin1(key);
    i.title = QString::fromLatin1(title);
    i.state = state;
    i.message = message;
    // Only a warning asks for an override; a blocked item gets false because it has to be resolved
    // instead. The literal must stay equal to kWorkflowServiceReadinessWarning, which is declared
    // further down.
    i.overrideRequired = state == QLatin1String("warning");
    return i;
}

// These strings serve twice: as the state of an item and, in recordReadinessHits, as the severity
// of the stored hit. Changing a spelling therefore changes what is written to the hits too.
const QString kReady = QStringLiteral("ready");
const QString kWorkflowServiceReadinessWarning = QStringLiteral("warning");
const QString kBlocked = QStringLiteral("blocked");

// True when a question of the locked set was written after the lock: the lock no longer
// vouches for the wording. Both times are compared as instants: the rows' in SQLite's UTC, the
// lock's as it was kept.
bool wordingChangedAfterLock(const QuestionSetPretestReviewRecord &review,
                             const QVector<QuestionRecord> &questions)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QDateTime locked = PretestLockTime::instant(review.locked_at);
    if (!locked.isValid())
        return false;
    // The lock time may carry its own offset, so it is brought to UTC first: a lock at 12:30 with
    // offset +02:00 becomes 10:30, and a question written at 10:45 UTC counts as later.
    const QDateTime lockedUtc = locked.toUTC();
    for (const QuestionRecord &question : questions) {
        // The list may hold questions of other sets, and an edit to one of those says nothing
        // about this lock.
        if (question.question_set_id != review.question_set_id)
            continue;
        QDateTime written = QDateTime::fromString(question.updated_at, format);
        // fromString yields a local time. setTimeSpec keeps the clock reading and only relabels it
        // as UTC, whereas toUTC would shift it by the machine's offset.
        written.setTimeSpec(Qt::UTC);
        // The comparison is strict, so a question written at the very instant of the lock still
        // counts as unchanged.
        if (written.isValid() && written > lockedUtc)
            return true;
    }
    return false;
}

}

WorkflowResult WorkflowService::evaluateLaunchReadiness(const IncidentWorkspaceSnapshot &snapshot,
                                                        int casePersonId, int issueId,
                                                        int questionSetId, int examId,
                                                        QVector<LaunchReadinessItem> &items,
                                                        bool recordHits)
{
    // Emptied before the first possible return, so a failed policy read leaves no items from an
    // earlier evaluation behind.
    items.clear();
    QVector<WorkflowPolicyRuleRecord> policies;
    const WorkflowResult read = listWorkflowPolicyRules(policies);
    if (!read.ok)
        return read;

    // The pointers found here and below point into the snapshot, which must stay unchanged while
    // they are in use. Null means that nothing matched the given id, and each check turns that
    // into a blocked item.
    const IncidentIssueRecord *issue = nullptr;
    for (const IncidentIssueRecord &i : snapshot.issues) {
        if (i.issue_id == issueId) {
            issue = &i;
            break;
        }
    }
    const QuestionSetRecord *set = nullptr;
    for (const QuestionSetRecord &s : snapshot.questionSets) {
        if (s.question_set_id == questionSetId) {
            set = &s;
            break;
        }
    }
    QVector<WorkflowRuleHitRecord> issueHits;
    QVector<WorkflowRuleHitRecord> questionHits;
    // Inactive hits are dropped. Question hits are gathered for all sets at this point, because a
    // hit carries only the question's id; they are narrowed to the selected set below.
    for (const WorkflowRuleHitRecord &hit : snapshot.ruleHits) {
        if (!hit.is_active)
            continue;
        if (issue && hit.entity_name == QLatin1String("incident_issues")
            && hit.entity_id == issue->issue_id)
            issueHits.append(hit);
        if (hit.entity_name == QLatin1String("questions_v2"))
            questionHits.append(hit);
    }
    int questionBlocks = 0;
    int questionWarnings = 0;
    if (set) {
        QVector<QuestionRecord> questions;
        QString ignored;
        if (!m_questions.listBySet(set->question_set_id, questions, ignored))
            questions.clear();
        // Links hits to the set: a hit counts only if its entity_id is among the question ids of
        // the selected set. Ids below 1 are left out, so a hit with entity_id 0 can never match.
        QSet<int> ids;
        for (const QuestionRecord &q : qAsConst(questions)) {
            if (q.question_id > 0)
                ids.insert(q.question_id);
        }
        for (const WorkflowRuleHitRecord &hit : qAsConst(questionHits)) {
            if (!ids.contains(hit.entity_id))
                continue;
            // Anything that is not blocking counts as a warning, whatever its severity. Three
            // matching hits of which one is blocking give questionBlocks 1 and questionWarnings 2.
            if (isBlockingSeverity(hit.severity))
                ++questionBlocks;
            else
                ++questionWarnings;
        }
    }

    // 1. Primary issue
    if (!issue) {
        items << itemWorkflowServiceReadiness("issue_readiness", "Primary issue", kBlocked,
                      QStringLiteral("Select the incident's primary issue before launch."));
    } else if (issue->status_code != QLatin1String("primary")) {
        items << itemWorkflowServiceReadiness("issue_readiness", "Primary issue", kBlocked,
                      QStringLiteral("The selected issue is not marked as primary."));
    } else {
        // The first blocking hit decides the item and supplies its message. Without one, the
        // message comes from the last remaining hit. The pointer stays valid because issueHits is
        // no longer appended to.
        const WorkflowRuleHitRecord *blocking = nullptr;
        for (const WorkflowRuleHitRecord &hit : qAsConst(issueHits)) {
            if (isBlockingSeverity(hit.severity)) {
                blocking = &hit;
                break;
            }
        }
        if (blocking)
            items << itemWorkflowServiceReadiness("issue_readiness", "Primary issue", kBlocked, blocking->message_text);
        else if (!issueHits.isEmpty())
            items << itemWorkflowServiceReadiness("issue_readiness", "Primary issue", kWorkflowServiceReadinessWarning,
                          issueHits.last().message_text);
        else
            items << itemWorkflowServiceReadiness("issue_readiness", "Primary issue", kReady, issue->issue_title);
    }

    // 2. Question design
    if (!set) {
        items << itemWorkflowServiceReadiness("question_readiness", "Question design", kBlocked,
                      QStringLiteral("Select a question set before launch."));
    } else if (questionBlocks > 0) {
        items << itemWorkflowServiceReadiness("question_readiness", "Question design", kBlocked,
                      QStringLiteral("Blocked question-quality issues remain in the selected "
                                     "question set."));
    } else {
        // Blocking hits are already ruled out here. Approved with no warnings is ready, approved
        // with two warnings is a warning, and reviewed is a warning either way, with a different
        // text. Any other status is blocked even if the questions have no hits.
        const QString status = set->operator_status;
        const bool reviewed = status == QLatin1String("reviewed");
        const bool approved = status == QLatin1String("approved");
        if ((reviewed || approved) && questionWarnings > 0)
            items << itemWorkflowServiceReadiness("question_readiness", "Question design", kWorkflowServiceReadinessWarning,
                          QStringLiteral("Question warnings remain. Review or override them "
                                         "explicitly."));
        else if (reviewed)
            items << itemWorkflowServiceReadiness("question_readiness", "Question design", kWorkflowServiceReadinessWarning,
                          QStringLiteral("Question set is reviewed but not yet approved."));
        else if (approved)
            items << itemWorkflowServiceReadiness("question_readiness", "Question design", kReady,
                          QStringLiteral("Question set is approved and no active question "
                                         "warnings remain."));
        else
            items << itemWorkflowServiceReadiness("question_readiness", "Question design", kBlocked,
                          QStringLiteral("Question set must be reviewed or approved."));
    }

    // 3. Pretest review
    const QString pretestStatus = snapshot.pretestReview.review_status;
    // This test has to come before the next one, which also accepts "locked" and would report a
    // stale lock as ready. A review that is merely completed is not compared with the question
    // times.
    if (snapshot.pretestReview.question_set_id == questionSetId && pretestStatus == QLatin1String("locked")
        && wordingChangedAfterLock(snapshot.pretestReview, snapshot.questions))
        items << itemWorkflowServiceReadiness("pretest_readiness", "Pretest review", kBlocked,
                      QStringLiteral("Question wording changed after the pretest review was locked. "
                                     "Unlock and review it again."));
    else if (snapshot.pretestReview.question_set_id == questionSetId
        && (pretestStatus == QLatin1String("completed") || pretestStatus == QLatin1String("locked")))
        items << itemWorkflowServiceReadiness("pretest_readiness", "Pretest review", kReady,
                      QStringLiteral("Pretest review is completed."));
    else
        items << itemWorkflowServiceReadiness("pretest_readiness", "Pretest review", kBlocked,
                      QStringLiteral("Complete pretest review for the selected question set."));

    // 4. Suitability
    const SuitabilityReviewRecord *suitability = nullptr;
    // The first review of the examinee in snapshot order decides, so with several reviews for one
    // person the order of the list matters.
    for (const SuitabilityReviewRecord &r : snapshot.suitabilityReviews) {
        if (r.case_person_id == casePersonId) {
            suitability = &r;
            break;
        }
    }
    if (!suitability)
        items << itemWorkflowServiceReadiness("suitability_readiness", "Suitability", kBlocked,
                      QStringLiteral("No suitability review found for the selected examinee."));
    else if (suitability->final_suitability_status == QLatin1String("suitable"))
        items << itemWorkflowServiceReadiness("suitability_readiness", "Suitability", kReady,
                      QStringLiteral("Suitability review marked suitable."));
    else if (suitability->final_suitability_status == QLatin1String("suitable_with_caution"))
        items << itemWorkflowServiceReadiness("suitability_readiness", "Suitability", kWorkflowServiceReadinessWarning,
                      QStringLiteral("Suitability review marked suitable with caution."));
    else
        items << itemWorkflowServiceReadiness("suitability_readiness", "Suitability", kBlocked,
                      QStringLiteral("Suitability review is not cleared for launch."));

    // 5. Consent and legal review
    bool accepted = false;
    // One accepted consent of the selected examinee is enough. The legal-review flag below is not
    // tied to a person: a single active jurisdiction rule that requires legal review sets it.
    for (const ConsentRecord &c : snapshot.consents)
        accepted = accepted || (c.case_person_id == casePersonId && c.accepted_flag);
    bool legalReview = false;
    for (const JurisdictionRuleRecord &r : snapshot.jurisdictionRules)
        legalReview = legalReview || (r.requires_legal_review && r.active_flag);
    const WorkflowPolicyRuleRecord *policy = nullptr;
    // The first active row with this code supplies both the message and the enforcement level. If
    // there is none, a required legal review still shows up, as a warning with the default text.
    for (const WorkflowPolicyRuleRecord &p : qAsConst(policies)) {
        if (p.active_flag && p.policy_code == QLatin1String("legal_review_blocks_workflow_launch")) {
            policy = &p;
            break;
        }
    }
    const QString legalText = policy && !policy->message_text.isEmpty()
        ? policy->message_text
        : QStringLiteral("Legal review is required by an active jurisdiction rule.");
    // Missing consent is tested first and blocks regardless of the legal-review rules. With
    // consent given, a required legal review blocks only when the policy's level is "block".
    if (!accepted)
        items << itemWorkflowServiceReadiness("consent_readiness", "Consent / compliance", kBlocked,
                      QStringLiteral("No accepted consent found for the selected examinee."));
    else if (!legalReview)
        items << itemWorkflowServiceReadiness("consent_readiness", "Consent / compliance", kReady,
                      QStringLiteral("Accepted consent is recorded and no legal-review rule is "
                                     "active."));
    else if (policy && policy->enforcement_level == QLatin1String("block"))
        items << itemWorkflowServiceReadiness("consent_readiness", "Consent / compliance", kBlocked, legalText);
    else
        items << itemWorkflowServiceReadiness("consent_readiness", "Consent / compliance", kWorkflowServiceReadinessWarning, legalText);

    // 6. Exam plan
    const ExamPlanRecord *plan = nullptr;
    // Examinee, issue and question set must all match; a plan made for the same person but another
    // question set does not count.
    for (const ExamPlanRecord &p : snapshot.examPlans) {
        if (p.case_person_id == casePersonId && p.issue_id == issueId
            && p.question_set_id == questionSetId) {
            plan = &p;
            break;
        }
    }
    if (!plan) {
        items << itemWorkflowServiceReadiness("exam_plan_readiness", "Exam plan", kBlocked,
                      QStringLiteral("Generate and confirm an exam plan before workflow launch."));
    } else {
        bool all = false;
        QString detail;
        const WorkflowResult checked = checkRequiredPlanSteps(plan->exam_plan_id, all, detail);
        if (!checked.ok)
            items << itemWorkflowServiceReadiness("exam_plan_readiness", "Exam plan", kWorkflowServiceReadinessWarning, checked.message);
        else if (all)
            items << itemWorkflowServiceReadiness("exam_plan_readiness", "Exam plan", kReady,
                          QStringLiteral("Machine-led exam plan is confirmed and ready."));
        else
            items << itemWorkflowServiceReadiness("exam_plan_readiness", "Exam plan", kBlocked,
                          detail.isEmpty() ? QStringLiteral("Exam plan confirmations are incomplete.")
                                           : detail);
    }

    // 7. Exam record
    if (examId < 1)
        items << itemWorkflowServiceReadiness("exam_record", "Exam record", kWorkflowServiceReadinessWarning,
                      QStringLiteral("Exam record will be created or updated at launch."));
    else
        items << itemWorkflowServiceReadiness("exam_record", "Exam record", kReady,
                      QStringLiteral("Exam record exists for workflow launch."));

    // Storing is optional, so a caller can evaluate without writing anything. It also needs a
    // saved incident, since the hits are filed under its id. If storing fails, the items are still
    // filled in.
    if (recordHits && snapshot.incident.incident_id > 0) {
        const WorkflowResult stored =
            recordReadinessHits(snapshot.incident.incident_id, examId, items);
        if (!stored.ok)
            return stored;
    }
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::recordReadinessHits(int incidentId, int examId,
                                                    const QVector<LaunchReadinessItem> &items)
{
    // An exam id below 1 means that no exam exists yet, as in the exam record check. Incident 7
    // with exam 0 is filed as workflow_readiness_incident with id 7; with exam 12 it becomes
    // workflow_readiness_exam with id 12.
    const bool forIncident = examId < 1;
    const QString entity = forIncident ? QStringLiteral("workflow_readiness_incident")
                                       : QStringLiteral("workflow_readiness_exam");
    const int entityId = forIncident ? incidentId : examId;
    QVector<WorkflowRuleHitRecord> hits;
    for (const LaunchReadinessItem &i : items) {
        // Ready items produce no hit. If all are ready the list stays empty, and replaceActiveHits
        // is still called with it.
        if (i.state == kReady)
            continue;
        // Severity stays "blocked": the governance summary counts only the warning items.
        hits.append(makeRuleHitRecord(incidentId, entity, entityId,
                                      i.key.isEmpty() ? QStringLiteral("readiness_item") : i.key,
                                      QStringLiteral("workflow_readiness"), i.state, i.message));
    }
    // The hits are built beforehand, so that only the replacement runs inside saveWhole. A failure
    // from the repository is returned through the lambda with its error text.
    return saveWhole([&]() -> WorkflowResult {
        QString error;
        if (!m_workflowRuleHits.replaceActiveHits(incidentId, entity, entityId, hits, error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    });
}
