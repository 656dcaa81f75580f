/*
 * Turns stored case rows into an exam plan with steps, then records decisions on those steps until
 * the plan counts as ready. Reads and builds come first. Writes run inside saveWhole, where the
 * source rows or the plan are read again, so a plan is not stored on data that has since changed.
 * Generation leaves a plan "in_progress"; each later decision stores a confirmation row, and
 * readiness is then worked out afresh from the stored rows to choose between "ready" and
 * "in_progress". Readiness is thus derived from the decisions, not counted up along the way.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/service/ExamPlanBuilder.h"
#include "workflow/service/QuestionDrafting.h"

#include <QDateTime>
#include <QHash>

// Looks the examinee and issue up in the incident's own lists rather than by id alone, so an id
// from another incident is reported as not found. The caller's plan and steps are assigned at the
// very end, so they keep their former content on any failure.
WorkflowResult WorkflowService::generateExamPlan(int incidentId, int casePersonId, int issueId,
                                                 int questionSetId, ExamPlanRecord &plan,
                                                 QVector<ExamPlanStepRecord> &steps)
{
    QString error;
    IncidentRecord incident;
    if (!m_incidents.get(incidentId, incident, error))
        return WorkflowResult::failure(error);
    QVector<CasePersonRecord> persons;
    if (!m_casePersons.listByIncident(incidentId, persons, error))
        return WorkflowResult::failure(error);
    // Points into persons, as issue below points into issues. Both vectors must stay alive and
    // unmodified until the save has finished, because the lambda dereferences the pointers again.
    const CasePersonRecord *examinee = nullptr;
    for (const CasePersonRecord &p : qAsConst(persons)) {
        if (p.case_person_id == casePersonId) {
            examinee = &p;
            break;
        }
    }
    if (!examinee)
        return WorkflowResult::failure(
            QStringLiteral("Selected examinee was not found for exam planning."));
    QVector<IncidentIssueRecord> issues;
    if (!m_incidentIssues.listByIncident(incidentId, issues, error))
        return WorkflowResult::failure(error);
    const IncidentIssueRecord *issue = nullptr;
    for (const IncidentIssueRecord &i : qAsConst(issues)) {
        if (i.issue_id == issueId) {
            issue = &i;
            break;
        }
    }
    if (!issue)
        return WorkflowResult::failure(
            QStringLiteral("Selected issue was not found for exam planning."));
    // The set is fetched by its id alone, so its incident and issue have to be compared separately
    // below, unlike the two list lookups above.
    QuestionSetRecord set;
    if (!m_questionSets.get(questionSetId, set, error))
        return WorkflowResult::failure(error);
    // A plan must not lead the examiner through another incident's questions.
    if (set.incident_id != incidentId || set.issue_id != issueId)
        return WorkflowResult::failure(
            QStringLiteral("Selected question set was not found for exam planning."));

    ExamPlanRecord candidate;
    candidate.incident_id = incidentId;
    candidate.case_person_id = casePersonId;
    candidate.issue_id = issueId;
    candidate.question_set_id = questionSetId;
    candidate.plan_status = QStringLiteral("draft");
    // The strategy follows from the issue's type alone. It is also reused below as the provenance
    // detail and as the new value in the audit row, so those three agree.
    candidate.strategy_type = isKnowledgeIssueType(issue->issue_type)
        ? QStringLiteral("knowledge_issue_targeted")
        : QStringLiteral("direct_issue_targeted");
    candidate.plan_summary = buildExamPlanSummary(*issue, set);
    candidate.timing_profile = QStringLiteral("baseline_then_targeted_runs");
    candidate.repeat_strategy = QStringLiteral("repeat_relevant_questions_across_multiple_runs");
    // Built before the transaction from the rows read above. That is acceptable because the save
    // first checks that those same four rows are still stored unchanged.
    const QVector<ExamPlanStepRecord> built = buildExamPlanSteps(incident, *examinee, *issue, set);
    // Lives outside the lambda so that the steps read back from storage can be handed to the
    // caller once the save has succeeded.
    QVector<ExamPlanStepRecord> stored;

    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        // The plan copies its texts from these rows: another copy's removal or change since
        // they were read asks for a reload instead of a plan naming what is gone.
        WorkflowResult unchanged = checkStoredUnchanged(*examinee, casePersonId, "case_persons", "case_person_id",
            [&](CasePersonRecord &row, QString &e) { return m_casePersons.get(casePersonId, row, e); },
            StaleSaveText::casePerson);
        // The checks run in a chain: the first row that differs keeps its own message in unchanged
        // and the remaining checks are skipped. For example, a changed issue reports the issue
        // text and the question set is not compared.
        if (unchanged.ok)
            unchanged = checkStoredUnchanged(*issue, issueId, "incident_issues", "issue_id",
                [&](IncidentIssueRecord &row, QString &e) { return m_incidentIssues.get(issueId, row, e); },
                StaleSaveText::issue);
        if (unchanged.ok)
            unchanged = checkStoredUnchanged(set, questionSetId, "question_sets_v2", "question_set_id",
                [&](QuestionSetRecord &row, QString &e) { return m_questionSets.get(questionSetId, row, e); },
                StaleSaveText::questionSet);
        if (unchanged.ok)
            unchanged = checkStoredUnchanged(incident, incidentId, "incidents", "incident_id",
                [&](IncidentRecord &row, QString &e) { return m_incidents.get(incidentId, row, e); },
                StaleSaveText::incident);
        if (!unchanged.ok)
            return unchanged;
        // Must come before the steps, the provenance and the audit row, since they all refer to
        // candidate.exam_plan_id.
        if (!m_examPlans.insertPlan(candidate, error))
            return WorkflowResult::failure(error);
        // The steps are read back after being stored, so the caller receives the rows as the
        // repository holds them rather than the freshly built ones.
        if (!m_examPlans.replaceSteps(candidate.exam_plan_id, built, error)
            || !m_examPlans.listSteps(candidate.exam_plan_id, stored, error))
            return WorkflowResult::failure(error);
        // The plan is inserted as "draft" and moves to "in_progress" once its steps are in place.
        // Both writes belong to the same transaction.
        candidate.plan_status = QStringLiteral("in_progress");
        if (!m_examPlans.updatePlan(candidate, error))
            return WorkflowResult::failure(error);
        WorkflowSourceMetadataRecord provenance;
        provenance.incident_id = incidentId;
        provenance.entity_name = QStringLiteral("exam_plans");
        provenance.entity_id = candidate.exam_plan_id;
        provenance.source_type = QStringLiteral("exam_planning_engine");
        provenance.source_detail = candidate.strategy_type;
        if (!m_workflowSourceMetadata.upsert(provenance, error))
            return WorkflowResult::failure(error);
        if (!writeAudit(QStringLiteral("exam_plans"), candidate.exam_plan_id,
                        QStringLiteral("create"), QString(), candidate.strategy_type,
                        QStringLiteral("Machine-generated exam plan created."), &error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    });
    if (!saved.ok)
        return saved;
    plan = candidate;
    steps = stored;
    return WorkflowResult::success(QStringLiteral("Exam plan generated."));
}

// Reads straight into the caller's objects, in the order plan, steps, confirmations, and stops at
// the first failure. After a failure the outputs may be partly filled, so use them only when the
// result is ok.
WorkflowResult WorkflowService::loadExamPlan(int examPlanId, ExamPlanRecord &plan,
                                             QVector<ExamPlanStepRecord> &steps,
                                             QVector<StepConfirmationRecord> &confirmations)
{
    QString error;
    if (!m_examPlans.getPlan(examPlanId, plan, error)
        || !m_examPlans.listSteps(examPlanId, steps, error)
        || !m_examPlans.listConfirmations(examPlanId, confirmations, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

// The returned result tells whether the check could be carried out, not whether the plan is ready.
// A pending step gives a successful result with allConfirmed false and a message naming the first
// step that blocks.
WorkflowResult WorkflowService::checkRequiredPlanSteps(int examPlanId, bool &allConfirmed,
                                                       QString &message)
{
    allConfirmed = false;
    message.clear();
    ExamPlanRecord plan;
    QVector<ExamPlanStepRecord> steps;
    QVector<StepConfirmationRecord> confirmations;
    const WorkflowResult loaded = loadExamPlan(examPlanId, plan, steps, confirmations);
    if (!loaded.ok)
        return loaded;
    // Keeps the first confirmation met for each step and ignores later ones, so it depends on
    // listConfirmations returning the newest first. If step 5 is listed as confirmed and then as
    // overridden, the confirmed row decides; with the opposite order an outdated decision would
    // win.
    QHash<int, StepConfirmationRecord> newest;
    for (const StepConfirmationRecord &c : qAsConst(confirmations)) {
        if (!newest.contains(c.exam_plan_step_id))
            newest.insert(c.exam_plan_step_id, c);
    }
    for (const ExamPlanStepRecord &step : qAsConst(steps)) {
        // The launch step is confirmed by the launch itself, so readiness covers the steps before it.
        if (!step.required_confirmation
            || step.step_type == QLatin1String("launch_runtime")
            || step.step_type == QLatin1String("review_post_exam_analytics"))
            continue;
        if (!newest.contains(step.exam_plan_step_id)) {
            message = QStringLiteral("Required plan step is still pending: ") + step.step_title;
            return WorkflowResult::success();
        }
        // An override is stored as a confirmation with confirmed_flag false. It satisfies the step
        // just when the step allows overrides; otherwise the plan stays blocked until a newer
        // confirmation is stored.
        if (!newest.value(step.exam_plan_step_id).confirmed_flag && !step.allow_override) {
            message = QStringLiteral("Plan step cannot be overridden: ") + step.step_title;
            return WorkflowResult::success();
        }
    }
    // Reached when no step blocked, which includes a plan whose steps were all skipped above
    // because none needed a confirmation here.
    allConfirmed = true;
    message = QStringLiteral("All required exam plan steps are confirmed.");
    return WorkflowResult::success();
}

// With confirm true the step is confirmed; with confirm false it is overridden, which needs a step
// that allows it and a reason. The ids and the override rules are checked before the transaction,
// so a refused request writes nothing.
WorkflowResult WorkflowService::confirmPlanStep(int examPlanId, int examPlanStepId, bool confirm,
                                                const QString &overrideReason,
                                                const QString &notes, const QString &loadedPlanState)
{
    if (examPlanId < 1 || examPlanStepId < 1)
        return WorkflowResult::failure(QStringLiteral("Exam plan and step identifiers are required."));
    ExamPlanRecord plan;
    QVector<ExamPlanStepRecord> steps;
    QVector<StepConfirmationRecord> confirmations;
    const WorkflowResult loaded = loadExamPlan(examPlanId, plan, steps, confirmations);
    if (!loaded.ok)
        return loaded;
    const ExamPlanStepRecord *step = nullptr;
    for (const ExamPlanStepRecord &s : qAsConst(steps)) {
        if (s.exam_plan_step_id == examPlanStepId) {
            step = &s;
            break;
        }
    }
    if (!step)
        return WorkflowResult::failure(QStringLiteral("Exam plan step was not found."));
    // Trimmed before the emptiness test, so a reason made of blanks is refused like a missing one.
    const QString reason = trimmedText(overrideReason);
    if (!confirm) {
        if (!step->allow_override)
            return WorkflowResult::failure(
                QStringLiteral("This exam plan step cannot be overridden."));
        if (reason.isEmpty())
            return WorkflowResult::failure(
                QStringLiteral("Override reason is required for this exam plan step."));
    }
    // Taken once, so the confirmation and the override record name the same person.
    const QString actor = actorDisplayName();
    bool ready = false;
    // The decision, the plan's state, the override and the audit row stand or fall together.
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QString error;
        // The plan as stored now, not as read before the transaction began.
        if (!m_examPlans.getPlan(examPlanId, plan, error))
            return WorkflowResult::failure(error);
        // An empty loadedPlanState skips this comparison. A caller that wants protection from
        // concurrent changes must pass the row_state it loaded with the plan.
        if (!loadedPlanState.isEmpty() && plan.row_state != loadedPlanState)
            return WorkflowResult::failure(QString::fromLatin1(StaleSaveText::examPlan));
        StepConfirmationRecord confirmation;
        confirmation.exam_plan_step_id = examPlanStepId;
        confirmation.confirmed_flag = confirm;
        confirmation.confirmed_by = actor;
        confirmation.confirmed_at =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // A reason supplied together with a confirmation is dropped, so a non-empty
        // override_reason marks an override.
        confirmation.override_reason = confirm ? QString() : reason;
        confirmation.notes = trimmedText(notes);
        if (!m_examPlans.insertConfirmation(confirmation, error))
            return WorkflowResult::failure(error);
        if (!m_examPlans.setStepStatus(examPlanStepId,
                                       confirm ? QStringLiteral("confirmed")
                                               : QStringLiteral("overridden"),
                                       error))
            return WorkflowResult::failure(error);
        QString detail;
        // Has to follow insertConfirmation, because the check reloads the confirmations and must
        // see this decision. With two required steps and one already confirmed, confirming the
        // second makes ready true here.
        const WorkflowResult checked = checkRequiredPlanSteps(examPlanId, ready, detail);
        if (!checked.ok)
            return checked;
        ExamPlanRecord updated = plan;
        // Set in both directions: a plan that was "ready" goes back to "in_progress" if the
        // recheck finds a blocking step.
        updated.plan_status = ready ? QStringLiteral("ready") : QStringLiteral("in_progress");
        if (!m_examPlans.updatePlan(updated, error))
            return WorkflowResult::failure(error);
        if (!confirm) {
            WorkflowOverrideRecord override;
            override.incident_id = plan.incident_id;
            override.entity_name = QStringLiteral("exam_plan_steps");
            override.entity_id = examPlanStepId;
            override.override_type = QStringLiteral("exam_plan_step_override");
            override.override_reason = reason;
            override.performed_by = actor;
            override.notes = trimmedText(notes);
            const WorkflowResult recorded = recordWorkflowOverride(override);
            if (!recorded.ok)
                return recorded;
        }
        if (!writeAudit(QStringLiteral("exam_plan_steps"), examPlanStepId,
                        confirm ? QStringLiteral("confirm") : QStringLiteral("override"),
                        QString(),
                        confirm ? QStringLiteral("confirmed") : QStringLiteral("overridden"),
                        confirm ? QStringLiteral("Exam plan step confirmed.")
                                : QStringLiteral("Exam plan step overridden with recorded reason."),
                        &error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    });
    if (!saved.ok)
        return saved;
    // Written after the transaction, and its outcome does not alter the result: the decision is
    // already stored. The incident id comes from the plan as read again inside the save.
    WorkflowAutosaveRecord checkpoint;
    checkpoint.incident_id = plan.incident_id;
    checkpoint.entity_name = QStringLiteral("exam_plan");
    checkpoint.entity_id = examPlanId;
    checkpoint.autosave_text = ready ? QStringLiteral("Exam plan is now ready for launch.")
                                     : QStringLiteral("Exam plan checkpoint saved.");
    saveCheckpoint(checkpoint);
    return WorkflowResult::success(confirm ? QStringLiteral("Exam plan step confirmed.")
                                           : QStringLiteral("Exam plan step override recorded."));
}
