/*
 * Builds the full picture of one incident for display: records, reviews, rule hits and audit
 * history in a single snapshot. loadIncidentWorkspace() first reads into local variables, then
 * fills the snapshot, and only then runs the steps that work on it: source metadata, the refresh
 * of the consistency hits, and the audit query. That order matters, since each later step uses
 * what the earlier ones put there. A refresh that cannot be stored becomes a warning, while a
 * failed read of the records ends the load.
 */
#include "workflow/service/WorkflowService.h"

#include <QSet>

namespace {

// Turns records into audit keys, with idOf picking the id from each record type. The same seen set
// must be passed for one whole list of keys. Ids of 0 or below have no stored row and are skipped:
// findings with ids 5, 0, 5, 7 give findings/5 and findings/7. The same number under another name
// is a key of its own.
template <typename Record, typename IdOf>
void addKeys(QVector<AuditEntityKey> &keys, QSet<QPair<QString, int>> &seen, const QString &name,
             const QVector<Record> &records, IdOf idOf)
{
    for (const Record &r : records) {
        const int id = idOf(r);
        if (id <= 0 || seen.contains(qMakePair(name, id)))
            continue;
        seen.insert(qMakePair(name, id));
        keys.append(AuditEntityKey{name, id});
    }
}

}

// Up to the point where the snapshot is filled, a failure leaves the caller's snapshot as it was.
// A failure after that, in reading the hits again or in the audit query, returns with the snapshot
// already changed, so callers must go by the result.
WorkflowResult WorkflowService::loadIncidentWorkspace(int incidentId,
                                                      IncidentWorkspaceSnapshot &snapshot)
{
    QString error;
    IncidentRecord incident;
    if (!m_incidents.get(incidentId, incident, error))
        return WorkflowResult::failure(error);

    QVector<CasePersonRecord> persons;
    QVector<IncidentFactRecord> facts;
    QVector<IncidentIssueRecord> issues;
    QVector<QuestionSetRecord> sets;
    // The chain stops at the first list that fails, so error holds the reason of that one.
    if (!m_casePersons.listByIncident(incidentId, persons, error)
        || !m_incidentFacts.listByIncident(incidentId, facts, error)
        || !m_incidentIssues.listByIncident(incidentId, issues, error)
        || !m_questionSets.listByIncident(incidentId, sets, error))
        return WorkflowResult::failure(error);

    QVector<QuestionRecord> questions;
    QuestionSetPretestReviewRecord pretestReview;
    QVector<QuestionPretestReviewRecord> questionReviews;
    int selectedQuestionSetId = 0;
    // Questions and pretest reviews are loaded for the first set in the list only; the others
    // appear in the snapshot without their questions. The selected id stays 0 when the incident
    // has no set.
    if (!sets.isEmpty()) {
        const WorkflowResult pretest =
            loadPretestReview(sets.first().question_set_id, questions, pretestReview,
                              questionReviews);
        if (!pretest.ok)
            return pretest;
        selectedQuestionSetId = sets.first().question_set_id;
    }

    QVector<SuitabilityReviewRecord> suitability;
    QVector<ConsentRecord> consents;
    QVector<JurisdictionRuleRecord> jurisdictionRules;
    QVector<ExamRecord> exams;
    QVector<ExamPlanRecord> plans;
    QVector<FindingRecord> findings;
    QVector<IncidentAttachmentRecord> attachments;
    // The jurisdiction rules are the one list here not tied to the incident: the active rules are
    // read whole.
    if (!m_suitabilityReviews.listByIncident(incidentId, suitability, error)
        || !m_consents.listByIncident(incidentId, consents, error)
        || !m_jurisdictionRules.listActive(jurisdictionRules, error)
        || !m_exams.listByIncident(incidentId, exams, error)
        || !m_examPlans.listPlans(incidentId, plans, error)
        || !m_findings.listByIncident(incidentId, findings, error)
        || !m_incidentAttachments.listByIncident(incidentId, attachments, error))
        return WorkflowResult::failure(error);

    QVector<AnalyticsEventReviewRecord> eventReviews;
    QVector<RepeatGroupReviewRecord> repeatGroupReviews;
    // Both kinds of review are stored by exam, so they are gathered exam by exam and end up in the
    // order of the exams. An incident without exams gets two empty lists.
    for (const ExamRecord &exam : qAsConst(exams)) {
        QVector<AnalyticsEventReviewRecord> examEvents;
        QVector<RepeatGroupReviewRecord> examGroups;
        if (!m_analyticsEventReviews.listByExam(exam.exam_id, examEvents, error)
            || !m_repeatGroupReviews.listByExam(exam.exam_id, examGroups, error))
            return WorkflowResult::failure(error);
        eventReviews += examEvents;
        repeatGroupReviews += examGroups;
    }

    QVector<WorkflowOverrideRecord> overrides;
    QVector<WorkflowRuleHitRecord> ruleHits;
    QVector<WorkflowSourceMetadataRecord> sourceMetadata;
    if (!m_workflowOverrides.listByIncident(incidentId, overrides, error)
        || !m_workflowRuleHits.listByIncident(incidentId, ruleHits, error)
        || !m_workflowSourceMetadata.listByIncident(incidentId, sourceMetadata, error))
        return WorkflowResult::failure(error);

    QVector<ExamPlanStepRecord> steps;
    QVector<StepConfirmationRecord> confirmations;
    int selectedExamPlanId = 0;
    // As with the question sets, steps and confirmations belong to the first plan only, and 0
    // means that there is no plan.
    if (!plans.isEmpty()) {
        selectedExamPlanId = plans.first().exam_plan_id;
        if (!m_examPlans.listSteps(selectedExamPlanId, steps, error)
            || !m_examPlans.listConfirmations(selectedExamPlanId, confirmations, error))
            return WorkflowResult::failure(error);
    }

    // Without the forms the wording checks accept the verb as stored, as before.
    QHash<QString, QString> verbForms;
    // A failure here does not stop the load; clearing drops whatever part of the list had been
    // read.
    if (!m_workflowLookupValues.listActionVerbBaseForms(verbForms, error))
        verbForms.clear();

    // All required reads have succeeded by now, so the snapshot is replaced as a whole and does
    // not mix two loads.
    snapshot.incident = incident;
    snapshot.casePersons = persons;
    snapshot.facts = facts;
    snapshot.issues = issues;
    snapshot.actionVerbBaseForms = verbForms;
    snapshot.questionSets = sets;
    snapshot.questions = questions;
    snapshot.pretestReview = pretestReview;
    snapshot.questionReviews = questionReviews;
    snapshot.suitabilityReviews = suitability;
    snapshot.consents = consents;
    snapshot.jurisdictionRules = jurisdictionRules;
    snapshot.exams = exams;
    snapshot.examPlans = plans;
    snapshot.planSteps = steps;
    snapshot.stepConfirmations = confirmations;
    snapshot.findings = findings;
    snapshot.attachments = attachments;
    snapshot.eventReviews = eventReviews;
    snapshot.repeatGroupReviews = repeatGroupReviews;
    snapshot.overrides = overrides;
    snapshot.ruleHits = ruleHits;
    snapshot.sourceMetadata = sourceMetadata;
    snapshot.selectedQuestionSetId = selectedQuestionSetId;
    snapshot.selectedExamPlanId = selectedExamPlanId;

    // Done before the refresh, which is thus handed issues, sets and questions with their sources
    // filled in.
    applySourceMetadata(snapshot);

    // Opening an incident only reads it: a refresh the database refuses now (another program's
    // lock, a full disk) is put off, never the open, and the snapshot shows the hits the rules give
    // now, as the refresh would have stored them.
    const WorkflowResult refreshed = refreshConsistencyRuleHits(snapshot);
    // Asked right after the refresh: the next read uses the same connection, and a failure there
    // would become the last one.
    const bool refreshBusy = !refreshed.ok && m_connection.lastFailureWasBusy();
    QVector<WorkflowRuleHitRecord> freshHits;
    // The refresh may have changed the stored hits, so the list read earlier is out of date. It is
    // read again after a failed refresh too, as the base for the step below.
    if (!m_workflowRuleHits.listByIncident(incidentId, freshHits, error))
        return WorkflowResult::failure(error);
    snapshot.ruleHits = freshHits;
    QStringList warnings;
    if (!refreshed.ok) {
        // Must follow the assignment of freshHits, which would otherwise overwrite the hits worked
        // out here.
        applyCurrentConsistencyHits(snapshot);
        // Only the second text has a %1 for the reason; the busy text stands by itself.
        warnings << (refreshBusy ? QString::fromLatin1(consistencyChecksPutOffText())
                                 : QString::fromLatin1(consistencyChecksNotStoredText()).arg(refreshed.message));
    }

    QVector<AuditLogRecord> audit;
    // Comes last because the rule hits supply keys for the query, and their ids are settled only
    // now.
    const WorkflowResult collected = collectIncidentAudit(snapshot, audit);
    if (!collected.ok)
        return collected;
    snapshot.auditEntries = audit;
    return WorkflowResult::success(QString(), warnings);
}

// Plain Latin-1 text, since the caller converts it with fromLatin1().
const char *WorkflowService::consistencyChecksPutOffText()
{
    return "The consistency checks were not stored: the database is busy. They are stored once it is free.";
}

// Keep the %1: the caller puts the refresh's message there.
const char *WorkflowService::consistencyChecksNotStoredText()
{
    return "The consistency checks were not stored (%1). They are stored at the next open or save.";
}

// Copies source type and detail from the metadata rows onto the issues, question sets and
// questions they name, in place. A row for a record not in the snapshot, such as a question of a
// set that was not loaded, changes nothing. Should two rows name the same record, the later one
// stands.
void WorkflowService::applySourceMetadata(IncidentWorkspaceSnapshot &snapshot)
{
    for (const WorkflowSourceMetadataRecord &row : qAsConst(snapshot.sourceMetadata)) {
        if (row.entity_name == QLatin1String("incident_issues")) {
            for (IncidentIssueRecord &issue : snapshot.issues) {
                if (issue.issue_id == row.entity_id) {
                    issue.source_type = row.source_type;
                    issue.source_detail = row.source_detail;
                    // Ids are unique within a list, so the search ends at the first match.
                    break;
                }
            }
        } else if (row.entity_name == QLatin1String("question_sets_v2")) {
            for (QuestionSetRecord &set : snapshot.questionSets) {
                if (set.question_set_id == row.entity_id) {
                    set.source_type = row.source_type;
                    set.source_detail = row.source_detail;
                    break;
                }
            }
        } else if (row.entity_name == QLatin1String("questions_v2")) {
            for (QuestionRecord &question : snapshot.questions) {
                if (question.question_id == row.entity_id) {
                    question.source_type = row.source_type;
                    question.source_detail = row.source_detail;
                    break;
                }
            }
        }
    }
}

// Collects the audit rows of the records held in the snapshot. The entity names must be spelled as
// the audit rows store them, or that kind of row is silently missing from the history. Sign-in and
// sign-out rows are stored under workflow_users, which is not asked for here.
WorkflowResult WorkflowService::collectIncidentAudit(const IncidentWorkspaceSnapshot &snapshot,
                                                     QVector<AuditLogRecord> &entries)
{
    entries.clear();
    // The database picks the incident's rows before its row limit, so older rows of this
    // incident are not pushed out by the rest of the office's history.
    QVector<AuditEntityKey> keys;
    QSet<QPair<QString, int>> seen;
    // The single incident is wrapped in a list so that the same helper serves it.
    addKeys(keys, seen, QStringLiteral("incidents"), QVector<IncidentRecord>{snapshot.incident},
            [](const IncidentRecord &r) { return r.incident_id; });
    addKeys(keys, seen, QStringLiteral("case_persons"), snapshot.casePersons,
            [](const CasePersonRecord &r) { return r.case_person_id; });
    addKeys(keys, seen, QStringLiteral("incident_issues"), snapshot.issues,
            [](const IncidentIssueRecord &r) { return r.issue_id; });
    addKeys(keys, seen, QStringLiteral("question_sets_v2"), snapshot.questionSets,
            [](const QuestionSetRecord &r) { return r.question_set_id; });
    addKeys(keys, seen, QStringLiteral("kestrilon_exams"), snapshot.exams,
            [](const ExamRecord &r) { return r.exam_id; });
    addKeys(keys, seen, QStringLiteral("exam_plans"), snapshot.examPlans,
            [](const ExamPlanRecord &r) { return r.exam_plan_id; });
    // The snapshot has the steps of the first plan only, so the history covers just those steps.
    addKeys(keys, seen, QStringLiteral("exam_plan_steps"), snapshot.planSteps,
            [](const ExamPlanStepRecord &r) { return r.exam_plan_step_id; });
    addKeys(keys, seen, QStringLiteral("findings"), snapshot.findings,
            [](const FindingRecord &r) { return r.finding_id; });
    addKeys(keys, seen, QStringLiteral("incident_attachments"), snapshot.attachments,
            [](const IncidentAttachmentRecord &r) { return r.attachment_id; });
    addKeys(keys, seen, QStringLiteral("workflow_overrides"), snapshot.overrides,
            [](const WorkflowOverrideRecord &r) { return r.workflow_override_id; });
    addKeys(keys, seen, QStringLiteral("workflow_rule_hits"), snapshot.ruleHits,
            [](const WorkflowRuleHitRecord &r) { return r.workflow_rule_hit_id; });
    addKeys(keys, seen, QStringLiteral("workflow_source_metadata"), snapshot.sourceMetadata,
            [](const WorkflowSourceMetadataRecord &r) { return r.workflow_source_metadata_id; });
    // Both review kinds share one id set, as the pages have always shown them.
    for (const QString &name : {QStringLiteral("analytics_event_reviews"),
                                QStringLiteral("repeat_group_reviews")}) {
        // Each name gets the ids of both lists. Event review 4 and group review 9 give four keys:
        // 4 and 9 under each name. If both lists hold a 4, seen keeps it to one key per name.
        addKeys(keys, seen, name, snapshot.eventReviews,
                [](const AnalyticsEventReviewRecord &r) { return r.analytics_event_review_id; });
        addKeys(keys, seen, name, snapshot.repeatGroupReviews,
                [](const RepeatGroupReviewRecord &r) { return r.repeat_group_review_id; });
    }
    // With no stored record there is nothing to ask for, and entries stays empty.
    if (keys.isEmpty())
        return WorkflowResult::success();
    bool wasCut = false;
    QString error;
    if (!m_auditLog.listForEntities(keys, entries, wasCut, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}
