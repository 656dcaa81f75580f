/*
 * Stores the records that hang off an incident: attachments, consents, suitability reviews, exams
 * and the question events of a running exam. Records that can be edited pass field checks first,
 * then a saveWhole block compares the caller's copy with the stored row, writes it and reads it
 * back. The copy then holds the row state its next save is compared with, so a caller must go on
 * with the record it got back. Linking a recording to an exam also confirms the launch step of the
 * matching exam plan. Refusals and repository errors both come back as a failed WorkflowResult.
 */
#include "workflow/service/WorkflowService.h"

#include <QDateTime>

namespace {

// The text is read as Latin-1, so a message passed here has to stay within that character set.
WorkflowResult refusedWorkflowServiceRecords(const char *message)
{
    return WorkflowResult::failure(QString::fromLatin1(message));
}

}

// Fails both when the lookup fails and when the person's row is gone, the second time with the
// stale-copy text. The savers call it inside their saveWhole block just before writing, because a
// positive id only shows that a person was picked, not that the row is still there.
WorkflowResult WorkflowService::checkCasePersonStored(int casePersonId)
{
    bool exists = false;
    const WorkflowResult looked = storedRowExists("case_persons", "case_person_id", casePersonId, exists);
    // The lookup's result is already the right answer in both cases: its own error, or success
    // when the row exists.
    if (!looked.ok || exists)
        return looked;
    return WorkflowResult::failure(QString::fromLatin1(StaleSaveText::casePerson));
}

// Works on the caller's record directly: the insert supplies attachment_id, which the read-back,
// the audit row and a later removal all rely on. The field checks run before the block, so a
// refused attachment never reaches the database, and the first missing field decides the message.
WorkflowResult WorkflowService::addIncidentAttachment(IncidentAttachmentRecord &attachment)
{
    if (attachment.incident_id <= 0)
        return refusedWorkflowServiceRecords("Attachment requires a saved incident.");
    if (attachment.file_name.isEmpty())
        return refusedWorkflowServiceRecords("Attachment file name is required.");
    if (attachment.storage_reference.isEmpty())
        return refusedWorkflowServiceRecords("Attachment path/reference is required.");
    if (attachment.attachment_type.isEmpty())
        return refusedWorkflowServiceRecords("Attachment type is required.");
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QString error;
        // Read back, so the copy carries the state a later removal is checked against.
        if (!m_incidentAttachments.insert(attachment, error)
            || !m_incidentAttachments.get(attachment.attachment_id, attachment, error))
            return WorkflowResult::failure(error);
        // The file name goes in as the new value with an empty old value; removal writes the
        // reverse. A failed audit write fails the whole block, so an attachment is not reported as
        // added without its audit row.
        if (!writeAudit(QStringLiteral("incident_attachments"), attachment.attachment_id,
                        QStringLiteral("create"), QString(), attachment.file_name,
                        QStringLiteral("Attachment reference added."), &error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    }, attachment);
    if (!saved.ok)
        return saved;
    return WorkflowResult::success(QStringLiteral("Attachment added."));
}

// Takes the whole record rather than an id, because the copy the user saw is needed to tell
// whether the stored row has changed since it was read.
WorkflowResult WorkflowService::removeIncidentAttachment(const IncidentAttachmentRecord &attachment)
{
    const WorkflowResult removed = saveWhole([&]() -> WorkflowResult {
        // The lambda only tells checkUnchanged how to read the stored row. The check must come
        // before the removal, since afterwards there is no row left to compare with.
        const WorkflowResult unchanged = checkUnchanged(attachment, [&](IncidentAttachmentRecord &stored, QString &error) {
            return m_incidentAttachments.get(attachment.attachment_id, stored, error);
        }, StaleSaveText::attachment);
        if (!unchanged.ok)
            return unchanged;
        QString error;
        if (!m_incidentAttachments.remove(attachment.attachment_id, error))
            return WorkflowResult::failure(error);
        // The name comes from the caller's copy, which is still at hand after the row is gone.
        if (!writeAudit(QStringLiteral("incident_attachments"), attachment.attachment_id,
                        QStringLiteral("delete"), attachment.file_name, QString(),
                        QStringLiteral("Attachment reference removed."), &error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    });
    if (!removed.ok)
        return removed;
    return WorkflowResult::success(QStringLiteral("Attachment removed."));
}

// Handles both a new consent and an edit, told apart by consent_id. The caller's record changes
// only after the whole save has succeeded.
WorkflowResult WorkflowService::saveConsent(ConsentRecord &consent)
{
    if (consent.incident_id <= 0)
        return refusedWorkflowServiceRecords("Consent requires a saved incident.");
    if (consent.case_person_id <= 0)
        return refusedWorkflowServiceRecords("Consent requires a selected linked person.");
    if (consent.consent_type.isEmpty())
        return refusedWorkflowServiceRecords("Consent type is required.");
    if (!isControlledValue(QStringLiteral("consent_type"), consent.consent_type, false))
        return refusedWorkflowServiceRecords("Consent type must use a controlled value.");
    // The block writes the new id and row state into this copy. If a later step fails, the
    // caller's record still has its old id, so a retry of a new consent is again treated as new.
    ConsentRecord candidate = consent;
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        const WorkflowResult person = checkCasePersonStored(candidate.case_person_id);
        if (!person.ok)
            return person;
        // An id of 0 means nothing is stored yet, so there is no earlier state to compare and the
        // check is skipped.
        if (candidate.consent_id > 0) {
            const WorkflowResult unchanged = checkUnchanged(candidate, [&](ConsentRecord &stored, QString &error) {
                return m_consents.get(candidate.consent_id, stored, error);
            }, StaleSaveText::consent);
            if (!unchanged.ok)
                return unchanged;
        }
        QString error;
        // Read back, so the copy carries the state its next save is checked against.
        if (!m_consents.save(candidate, error) || !m_consents.get(candidate.consent_id, candidate, error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    }, candidate);
    if (!saved.ok)
        return saved;
    consent = candidate;
    return WorkflowResult::success(QStringLiteral("Consent record saved."));
}

// Checks run in a fixed order and stop at the first problem, so the user sees one message at a
// time. It looks at the fields only; whether the person still exists is checked later, inside the
// save.
WorkflowResult WorkflowService::validateSuitabilityReview(const SuitabilityReviewRecord &review)
{
    if (review.incident_id <= 0)
        return refusedWorkflowServiceRecords("Suitability review requires a saved incident.");
    if (review.case_person_id <= 0)
        return refusedWorkflowServiceRecords("Suitability review requires a selected linked person.");
    if (review.final_suitability_status.isEmpty())
        return refusedWorkflowServiceRecords("Final suitability status is required.");
    // The six factor fields share one value list, while the final status has a list of its own.
    const QString factor = QStringLiteral("suitability_factor_status");
    if (!isControlledValue(factor, review.language_comprehension_status, false))
        return refusedWorkflowServiceRecords("Language comprehension status is invalid.");
    if (!isControlledValue(factor, review.orientation_status, false))
        return refusedWorkflowServiceRecords("Orientation status is invalid.");
    if (!isControlledValue(factor, review.intoxication_status, false))
        return refusedWorkflowServiceRecords("Intoxication status is invalid.");
    if (!isControlledValue(factor, review.medical_concern_status, false))
        return refusedWorkflowServiceRecords("Medical concern status is invalid.");
    if (!isControlledValue(factor, review.distress_status, false))
        return refusedWorkflowServiceRecords("Distress status is invalid.");
    if (!isControlledValue(factor, review.voluntariness_status, false))
        return refusedWorkflowServiceRecords("Voluntariness status is invalid.");
    if (!isControlledValue(QStringLiteral("final_suitability_status"),
                           review.final_suitability_status, false))
        return refusedWorkflowServiceRecords("Final suitability status is invalid.");
    return WorkflowResult::success();
}

// Unlike a consent, the review is not compared by its own id but with the latest review of the
// same incident and person. This also catches a review that was added by someone else, which a
// lookup by the copy's own id would miss.
WorkflowResult WorkflowService::saveSuitabilityReview(SuitabilityReviewRecord &review)
{
    const WorkflowResult valid = validateSuitabilityReview(review);
    if (!valid.ok)
        return valid;
    SuitabilityReviewRecord candidate = review;
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        const WorkflowResult person = checkCasePersonStored(candidate.case_person_id);
        if (!person.ok)
            return person;
        // The person's latest review is the one the tab shows and edits: a review stored by
        // someone else since this copy was read (a first one included) is not written over.
        SuitabilityReviewRecord latest;
        QString error;
        if (!m_suitabilityReviews.getLatestForCasePerson(candidate.incident_id, candidate.case_person_id,
                                                         latest, error))
            return WorkflowResult::failure(error);
        // Both parts are needed. A copy with id 0 is refused if review 7 has been stored
        // meanwhile, a copy of review 5 is refused once review 7 is the latest, and a copy of
        // review 7 is refused if its row state has moved on.
        if (latest.suitability_review_id != candidate.suitability_review_id
            || latest.row_state != candidate.row_state)
            return WorkflowResult::failure(QString::fromLatin1(StaleSaveText::suitability));
        // The read-back uses the same query as the check above, so the copy ends up holding
        // exactly what the next save will be compared with.
        if (!m_suitabilityReviews.save(candidate, error)
            || !m_suitabilityReviews.getLatestForCasePerson(candidate.incident_id, candidate.case_person_id,
                                                            candidate, error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    }, candidate);
    if (!saved.ok)
        return saved;
    // Reached only after a successful save, so a refused review leaves the caller's edits and row
    // state as they were.
    review = candidate;
    return WorkflowResult::success(QStringLiteral("Suitability review saved."));
}

// An exam needs an incident, an examinee, an issue and a question set. The last three, with the
// incident, are also the keys by which confirmLaunchStep finds the exam's plan.
WorkflowResult WorkflowService::validateExamRecord(const ExamRecord &exam)
{
    if (exam.incident_id <= 0)
        return refusedWorkflowServiceRecords("Exam record requires a saved incident.");
    if (exam.case_person_id <= 0)
        return refusedWorkflowServiceRecords("Exam record requires a selected examinee.");
    if (exam.issue_id <= 0)
        return refusedWorkflowServiceRecords("Exam record requires a selected issue.");
    if (exam.question_set_id <= 0)
        return refusedWorkflowServiceRecords("Exam record requires a selected question set.");
    if (exam.exam_status.isEmpty())
        return refusedWorkflowServiceRecords("Exam status is required.");
    if (!isControlledValue(QStringLiteral("exam_status"), exam.exam_status, false))
        return refusedWorkflowServiceRecords("Exam status must use a controlled value.");
    // The mode is optional: text that is blank after trimming passes, and anything else must be on
    // the list. The status has no such way out.
    if (!trimmedText(exam.exam_mode).isEmpty()
        && !isControlledValue(QStringLiteral("exam_mode"), exam.exam_mode, false))
        return refusedWorkflowServiceRecords("Exam mode must use a controlled value.");
    return WorkflowResult::success();
}

// Inserts or updates depending on exam_id, and works on the caller's record inside the block
// instead of on a separate copy.
WorkflowResult WorkflowService::saveExamRecord(ExamRecord &exam)
{
    const WorkflowResult valid = validateExamRecord(exam);
    if (!valid.ok)
        return valid;
    // Has to be fixed before the block runs: the insert gives the record an id, and a later test
    // of exam_id would make the audit row of a new exam say "update".
    const bool existing = exam.exam_id > 0;
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        const WorkflowResult person = checkCasePersonStored(exam.case_person_id);
        if (!person.ok)
            return person;
        if (existing) {
            const WorkflowResult unchanged = checkUnchanged(exam, [&](ExamRecord &stored, QString &error) {
                return m_exams.get(exam.exam_id, stored, error);
            }, StaleSaveText::exam);
            if (!unchanged.ok)
                return unchanged;
        }
        QString error;
        // Either branch yields true on failure, so one return covers both the update and the
        // insert.
        if (existing ? !m_exams.update(exam, error) : !m_exams.insert(exam, error))
            return WorkflowResult::failure(error);
        if (!writeAudit(QStringLiteral("kestrilon_exams"), exam.exam_id,
                        existing ? QStringLiteral("update") : QStringLiteral("create"), QString(),
                        exam.exam_status, QStringLiteral("Workflow exam record saved."), &error))
            return WorkflowResult::failure(error);
        ExamRecord stored;
        if (!m_exams.get(exam.exam_id, stored, error))
            return WorkflowResult::failure(error);
        // Only the row state is taken from the stored row; the other fields keep the values the
        // caller passed in. Without it the next save of this record would be compared with the
        // state from before this one.
        exam.row_state = stored.row_state;
        return WorkflowResult::success();
    }, exam);
    if (!saved.ok)
        return saved;
    return WorkflowResult::success(QStringLiteral("Exam record saved."));
}

// Ties a recorded session to an exam. examState is the row state the caller last saw, and the link
// is refused when the stored exam has moved on since. Plan step confirmation runs in the same
// block, so its failure fails the link as well.
WorkflowResult WorkflowService::linkLegacySession(int examId, int legacySessionId, const QString &examState)
{
    if (examId <= 0)
        return refusedWorkflowServiceRecords("Exam record must be created before launch.");
    if (legacySessionId <= 0)
        return refusedWorkflowServiceRecords("Legacy session identifier is invalid.");
    return saveWhole([&]() -> WorkflowResult {
        QString error;
        // The update alone succeeds on a missing exam; the recording would then be reported
        // linked to an exam that does not exist.
        ExamRecord exam;
        if (!m_exams.get(examId, exam, error))
            return WorkflowResult::failure(error);
        // The link sets the exam in progress with this recording: from a stale copy it would
        // undo another copy's completion or take the exam from another recording.
        const bool beforeCompletion = exam.exam_status == QLatin1String("prepared")
            || (exam.exam_status == QLatin1String("in_progress")
                && (exam.legacy_session_id <= 0 || exam.legacy_session_id == legacySessionId));
        // A prepared exam may be linked. One in progress may be linked if it has no session yet or
        // already has this one: with session 12 stored, linking 12 again passes but linking 15 is
        // refused. Any other status, such as a completed one, is refused even when the row state
        // matches.
        if (exam.row_state != examState || !beforeCompletion)
            return WorkflowResult::failure(QString::fromLatin1(StaleSaveText::exam));
        if (!m_exams.linkClassicSession(examId, legacySessionId, error))
            return WorkflowResult::failure(error);
        if (!writeAudit(QStringLiteral("kestrilon_exams"), examId,
                        QStringLiteral("link_legacy_session"), QString(),
                        QString::number(legacySessionId),
                        QStringLiteral("Linked protected runtime session to workflow exam."),
                        &error))
            return WorkflowResult::failure(error);
        // Runs after the link and the audit row, because it reads the exam again and takes the
        // launch time from the row as the link left it.
        return confirmLaunchStep(examId, legacySessionId);
    });
}

// Finds the plan that fits the exam and confirms its launch steps. An exam without a fitting plan,
// or a plan without such a step, is no error: the link stands and success is returned.
WorkflowResult WorkflowService::confirmLaunchStep(int examId, int legacySessionId)
{
    // The launch step is the launch itself: its confirmation carries the linked exam's time
    // and the actor who launched, never a time typed in before the launch happened.
    QString error;
    ExamRecord exam;
    if (!m_exams.get(examId, exam, error))
        return WorkflowResult::failure(error);
    QVector<ExamPlanRecord> plans;
    if (!m_examPlans.listPlans(exam.incident_id, plans, error))
        return WorkflowResult::failure(error);
    // Points into the plans vector, so that vector must stay alive and unchanged for as long as
    // the pointer is used.
    const ExamPlanRecord *plan = nullptr;
    for (const ExamPlanRecord &p : qAsConst(plans)) {
        // Person, issue and question set must all match. If several plans do, the first one in the
        // repository's order is used.
        if (p.case_person_id == exam.case_person_id && p.issue_id == exam.issue_id
            && p.question_set_id == exam.question_set_id) {
            plan = &p;
            break;
        }
    }
    if (!plan)
        return WorkflowResult::success();
    QVector<ExamPlanStepRecord> steps;
    if (!m_examPlans.listSteps(plan->exam_plan_id, steps, error))
        return WorkflowResult::failure(error);
    // There is no break here: every step of this type in the plan gets its own confirmation,
    // status change and audit row.
    for (const ExamPlanStepRecord &step : qAsConst(steps)) {
        if (step.step_type != QLatin1String("launch_runtime"))
            continue;
        // The exam row's time stamp is SQLite's UTC; confirmations are kept in local time.
        QDateTime launched = QDateTime::fromString(exam.updated_at, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Parsing gives a local time; this relabels the same digits as UTC without shifting them.
        // The shift comes with toLocalTime below: a stored 14:00:00 becomes 16:00:00 where local
        // time is two hours ahead. Leaving this line out would record 14:00:00.
        launched.setTimeSpec(Qt::UTC);
        StepConfirmationRecord confirmation;
        confirmation.exam_plan_step_id = step.exam_plan_step_id;
        confirmation.confirmed_flag = true;
        confirmation.confirmed_by = actorDisplayName();
        // A time stamp that does not fit the pattern gives an invalid date, and the current local
        // time is used instead of an empty confirmation time.
        confirmation.confirmed_at = (launched.isValid() ? launched.toLocalTime() : QDateTime::currentDateTime())
                                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        confirmation.notes = QStringLiteral("Confirmed by the live exam launch (session %1).").arg(legacySessionId);
        // The status is set only if the confirmation was stored, so a step does not turn
        // "confirmed" without a confirmation behind it.
        if (!m_examPlans.insertConfirmation(confirmation, error)
            || !m_examPlans.setStepStatus(step.exam_plan_step_id, QStringLiteral("confirmed"), error))
            return WorkflowResult::failure(error);
        if (!writeAudit(QStringLiteral("exam_plan_steps"), step.exam_plan_step_id, QStringLiteral("confirm"),
                        QString(), QStringLiteral("confirmed"),
                        QStringLiteral("Exam plan launch step confirmed by the live exam launch."), &error))
            return WorkflowResult::failure(error);
    }
    return WorkflowResult::success();
}

// Stores the ask event that a later answer is matched to. The wording actually used goes into the
// audit row, and performedBy is handed to the audit because the caller names who asked.
WorkflowResult WorkflowService::captureQuestionAsked(ExamQuestionEventRecord &event,
                                                     const QString &performedBy)
{
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QString error;
        if (!m_examQuestionEvents.insert(event, error))
            return WorkflowResult::failure(error);
        if (!writeAudit(QStringLiteral("exam_question_events"), event.event_id,
                        QStringLiteral("create"), QString(), event.actual_wording_used,
                        QStringLiteral("Workflow question ask event captured from the protected "
                                       "runtime."),
                        &error, performedBy))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    }, event);
    if (!saved.ok)
        return saved;
    return WorkflowResult::success(QStringLiteral("Exam question ask event captured."));
}

// Adds the answer to an ask event stored earlier, so captureQuestionAsked has to come first for
// the same exam, question and sequence number.
WorkflowResult WorkflowService::captureQuestionAnswered(int examId, int questionId, int sequenceNo,
                                                        const QString &answerText,
                                                        int answeredPackageNo,
                                                        const QString &answeredAtClick)
{
    // The time of the click is preferred, since this call may run later than the click. The
    // current local time, in the same text format, stands in when none was given.
    const QString answeredAt = !answeredAtClick.isEmpty()
        ? answeredAtClick
        : QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    bool matched = false;
    QString error;
    // The return value reports database errors only. A call that ran well but found no event
    // returns true with matched left false, so both have to be tested.
    if (!m_examQuestionEvents.recordAnswer(examId, questionId, sequenceNo, answerText,
                                           answeredPackageNo, answeredAt, matched, error))
        return WorkflowResult::failure(error);
    // An answer that found no ask event was stored nowhere; saying "captured" would hide it.
    if (!matched)
        return refusedWorkflowServiceRecords("No open question ask event matched this answer.");
    return WorkflowResult::success(QStringLiteral("Exam question answer captured."));
}
