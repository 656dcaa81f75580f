/*
 * Stores an analyst's judgements on an exam's machine results: excluded segments, corrected
 * windows, and reviews of single events and repeat groups. The public saves share one path:
 * authorise the user, refuse incomplete input, stamp the reviewer on the caller's record, then
 * write inside saveWhole(). Three of them first compare the record with the stored reviews in that
 * transaction, so a copy built on an older row is refused; the exclusion save only inserts. The
 * review row goes in before its audit and override rows, because those refer to it by an id that a
 * first review lacks until then.
 */
#include "workflow/service/WorkflowService.h"

namespace {

// One list for the four saves below: a role added or removed here changes who may do any of them.
QStringList reviewRoles()
{
    return {QStringLiteral("reviewer"), QStringLiteral("supervisor"), QStringLiteral("admin")};
}

// Folds the several spellings of timing confidence into three words, ignoring case:
// "Exact_Runtime_Marker" and "captured" both give "exact", "partial_capture" gives "partial".
// saveEventReview() needs this so that two spellings of one state do not count as a disagreement.
QString normalisedTiming(const QString &value)
{
    const QString lowered = value.toLower();
    if (lowered == QLatin1String("captured") || lowered == QLatin1String("exact_runtime_marker")
        || lowered == QLatin1String("exact"))
        return QStringLiteral("exact");
    if (lowered == QLatin1String("partial_capture") || lowered == QLatin1String("partial"))
        return QStringLiteral("partial");
    // The weakest claim is the fallback: an empty or unknown value is never taken as exact or
    // partial.
    return QStringLiteral("reconstructed");
}

// The reviewer's attribution; user id and role stay as given when the actor cannot be resolved.
template <typename Record>
void attribute(WorkflowService &service, Record &record)
{
    // The display name is set whether or not the actor resolves, so it does not depend on the
    // lookup below.
    record.reviewed_by = service.actorDisplayName();
    WorkflowActor actor;
    if (service.resolveActor(actor).ok) {
        record.reviewed_by_user_id = actor.workflowUserId;
        record.reviewed_by_role_code = service.primaryRoleCode();
    }
}

// Inside a review save's transaction: the stored review of the copy's subject must be the one
// the copy was built from, or none when the copy has no id (a first review stored by someone
// else meanwhile is not written over).
template <typename Record, typename Id, typename Subject>
WorkflowResult reviewUnchanged(const Record &copy, const QVector<Record> &stored, Id idOf, Subject subjectOf,
                               const char *staleText)
{
    // The first stored row with the copy's subject decides; rows about other events or groups are
    // passed over.
    for (const Record &r : stored) {
        if (subjectOf(r) != subjectOf(copy))
            continue;
        // Both id and row_state must agree. A copy with id 7 passes only while row 7 is stored
        // with the row_state it was read with; a copy with id 0 fails here, since a row for its
        // subject now exists.
        if (idOf(r) == idOf(copy) && r.row_state == copy.row_state)
            return WorkflowResult::success();
        return WorkflowResult::failure(QString::fromLatin1(staleText));
    }
    // No stored row has this subject. A copy that carries an id was read from a row that is no
    // longer listed, so it is stale; a copy without one is a first review and may go in.
    if (idOf(copy) > 0)
        return WorkflowResult::failure(QString::fromLatin1(staleText));
    return WorkflowResult::success();
}

}

// Each save below commits its row, its audit row and its override as one: a refused override
// leaves nothing behind.

WorkflowResult WorkflowService::addSegmentExclusion(AnalyticsSegmentExclusionRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("analytic segment exclusion"), reviewRoles());
    if (!allowed.ok)
        return allowed;
    // Ids start at 1, so 0 or less means the exam or event has not been stored yet and the row
    // would point at nothing.
    if (record.exam_id < 1 || record.event_id < 1)
        return WorkflowResult::failure(
            QStringLiteral("Segment exclusion requires a saved exam and event."));
    if (record.exclusion_type.isEmpty())
        return WorkflowResult::failure(
            QStringLiteral("Segment exclusion requires an exclusion type."));
    // Equal ends are allowed: 120 to 120 passes, 120 to 119 is refused.
    if (record.exclusion_end < record.exclusion_start)
        return WorkflowResult::failure(
            QStringLiteral("Segment exclusion end must be greater than or equal to start."));
    attribute(*this, record);
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QString error;
        if (!m_analyticsSegmentExclusions.insert(record, error))
            return WorkflowResult::failure(error);
        // Filed under the exam rather than the exclusion row, with the exclusion type as the
        // recorded value. A failed audit write fails the whole save.
        if (!writeAudit(QStringLiteral("kestrilon_exams"), record.exam_id,
                        QStringLiteral("add_segment_exclusion"), QString(), record.exclusion_type,
                        QStringLiteral("Reviewed analytic segment exclusion added."), &error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    }, record);
    if (!saved.ok)
        return saved;
    return WorkflowResult::success(QStringLiteral("Reviewed segment exclusion saved."),
                                   allowed.warnings);
}

// Saves the analyst's own window boundaries for one event. Unlike the two reviews further down, it
// has no machine state to compare with: a reason is required every time, and so an override is
// recorded every time.
WorkflowResult WorkflowService::saveWindowCorrection(AnalyticsWindowCorrectionRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("analytic window correction"), reviewRoles());
    if (!allowed.ok)
        return allowed;
    if (record.exam_id < 1 || record.event_id < 1)
        return WorkflowResult::failure(
            QStringLiteral("Window correction requires a saved exam and event."));
    // A reason of blanks is no reason; it is stored as typed.
    if (trimmedText(record.correction_reason).isEmpty())
        return WorkflowResult::failure(QStringLiteral(
            "Provide a correction reason before saving reviewed window boundaries."));
    // Each window is tested on its own, and a window whose start equals its end passes. One
    // reversed pair refuses the whole correction before anything is written.
    if (record.reviewed_baseline_end < record.reviewed_baseline_start
        || record.reviewed_response_end < record.reviewed_response_start
        || record.reviewed_recovery_end < record.reviewed_recovery_start)
        return WorkflowResult::failure(
            QStringLiteral("Reviewed window boundaries must have start <= end."));
    attribute(*this, record);
    ExamRecord exam;
    // Needed only for the override row. An exam that cannot be loaded gives incident 0 here and
    // does not by itself stop the save.
    const int incidentId = getExam(record.exam_id, exam).ok ? exam.incident_id : 0;
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QString error;
        QVector<AnalyticsWindowCorrectionRecord> stored;
        // Listed inside the transaction, so the comparison and the write that follows belong to
        // the same unit of work. A list read before saveWhole() could be out of date by the time
        // of the write.
        if (!m_analyticsWindowCorrections.listByExam(record.exam_id, stored, error))
            return WorkflowResult::failure(error);
        const WorkflowResult unchanged = reviewUnchanged(
            record, stored, [](AnalyticsWindowCorrectionRecord const &r) { return r.analytics_window_correction_id; },
            [](AnalyticsWindowCorrectionRecord const &r) { return r.event_id; }, StaleSaveText::windowCorrection);
        if (!unchanged.ok)
            return unchanged;
        if (!m_analyticsWindowCorrections.save(record, error))
            return WorkflowResult::failure(error);
        if (!writeAudit(QStringLiteral("kestrilon_exams"), record.exam_id,
                        QStringLiteral("save_window_correction"), QString(),
                        QString::number(record.event_id),
                        QStringLiteral("Reviewed analytic window correction saved."), &error))
            return WorkflowResult::failure(error);
        WorkflowOverrideRecord override;
        override.incident_id = incidentId;
        override.exam_id = record.exam_id;
        override.entity_name = QStringLiteral("analytics_window_corrections");
        // Taken after save() on purpose: a first correction comes in without an id, and the
        // override has to name the stored row.
        override.entity_id = record.analytics_window_correction_id;
        override.override_type = QStringLiteral("reviewed_window_boundary_change");
        override.override_reason = record.correction_reason;
        override.notes = QStringLiteral(
            "Reviewed baseline/response/recovery boundaries changed from machine windows.");
        // The override's result is the result of the whole step, so its refusal also undoes the
        // correction and the audit row.
        return recordWorkflowOverride(override);
    }, record);
    if (!saved.ok)
        return saved;
    return WorkflowResult::success(QStringLiteral("Reviewed analytic window correction saved."),
                                   allowed.warnings);
}

// Saves a review of one event beside the machine's own verdict. The analyst may agree without
// comment, but must give a reason to differ in quality state or timing confidence.
WorkflowResult WorkflowService::saveEventReview(AnalyticsEventReviewRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("analytics event review"), reviewRoles());
    if (!allowed.ok)
        return allowed;
    if (record.exam_id < 1 || record.event_id < 1)
        return WorkflowResult::failure(
            QStringLiteral("Analytics event review requires a saved exam and event."));
    const QString machineTiming = normalisedTiming(record.machine_timing_confidence);
    const bool hasReason = !trimmedText(record.override_reason).isEmpty();
    // Only the machine side is normalised. Machine "captured" becomes "exact", so a reviewed
    // "exact" agrees and needs no reason, while a reviewed "captured" would count as a difference.
    // Quality states are compared as they stand, so an empty reviewed state differs from any
    // machine state that is not empty.
    if ((record.reviewed_quality_state != record.machine_quality_state
         || record.reviewed_timing_confidence != machineTiming)
        && !hasReason)
        return WorkflowResult::failure(QStringLiteral(
            "Provide an override reason when the reviewed event state differs from the machine "
            "state."));
    // The normalised word replaces the raw one in the caller's record, so the stored row holds the
    // same value that the reviewed timing was compared with.
    record.machine_timing_confidence = machineTiming;
    attribute(*this, record);
    ExamRecord exam;
    const int incidentId = getExam(record.exam_id, exam).ok ? exam.incident_id : 0;
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QString error;
        QVector<AnalyticsEventReviewRecord> stored;
        if (!m_analyticsEventReviews.listByExam(record.exam_id, stored, error))
            return WorkflowResult::failure(error);
        const WorkflowResult unchanged = reviewUnchanged(
            record, stored, [](AnalyticsEventReviewRecord const &r) { return r.analytics_event_review_id; },
            [](AnalyticsEventReviewRecord const &r) { return r.event_id; }, StaleSaveText::eventReview);
        if (!unchanged.ok)
            return unchanged;
        if (!m_analyticsEventReviews.save(record, error))
            return WorkflowResult::failure(error);
        // The audit row names the review by its id, hence its place after save(). When the
        // reviewed quality state is empty, the machine's state is recorded in its stead.
        if (!writeAudit(QStringLiteral("analytics_event_reviews"), record.analytics_event_review_id,
                        QStringLiteral("review"), QString(),
                        record.reviewed_quality_state.isEmpty() ? record.machine_quality_state
                                                                : record.reviewed_quality_state,
                        QStringLiteral("Analyst review saved for post-exam event."), &error))
            return WorkflowResult::failure(error);
        // The reason, not the difference, decides on an override: a reason typed for a review that
        // agrees with the machine is recorded as one too.
        if (!hasReason)
            return WorkflowResult::success();
        WorkflowOverrideRecord override;
        override.incident_id = incidentId;
        override.exam_id = record.exam_id;
        override.entity_name = QStringLiteral("analytics_event_reviews");
        override.entity_id = record.analytics_event_review_id;
        override.override_type = QStringLiteral("analytics_event_review_override");
        override.override_reason = record.override_reason;
        override.notes = record.review_note;
        return recordWorkflowOverride(override);
    }, record);
    if (!saved.ok)
        return saved;
    return WorkflowResult::success(QStringLiteral("Analytics event review saved."), allowed.warnings);
}

// Works as saveEventReview() does, but the subject is a repeat group and only one state,
// consistency, is compared.
WorkflowResult WorkflowService::saveRepeatGroupReview(RepeatGroupReviewRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("repeat-group review"), reviewRoles());
    if (!allowed.ok)
        return allowed;
    if (record.exam_id < 1 || record.repeat_group_id < 1)
        return WorkflowResult::failure(
            QStringLiteral("Repeat-group review requires a saved exam and repeat group."));
    const bool hasReason = !trimmedText(record.override_reason).isEmpty();
    // A reason of blanks does not count, since hasReason looks at the trimmed text. The check runs
    // before the record is stamped, so a refusal here leaves the caller's record as it was.
    if (record.reviewed_consistency_state != record.machine_consistency_state && !hasReason)
        return WorkflowResult::failure(QStringLiteral(
            "Provide an override reason when the reviewed repeat-group state differs from the "
            "machine state."));
    attribute(*this, record);
    ExamRecord exam;
    const int incidentId = getExam(record.exam_id, exam).ok ? exam.incident_id : 0;
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QString error;
        QVector<RepeatGroupReviewRecord> stored;
        if (!m_repeatGroupReviews.listByExam(record.exam_id, stored, error))
            return WorkflowResult::failure(error);
        // The subject is the repeat group, so a second first review of the same group is refused
        // as stale instead of being stored beside the other.
        const WorkflowResult unchanged = reviewUnchanged(
            record, stored, [](RepeatGroupReviewRecord const &r) { return r.repeat_group_review_id; },
            [](RepeatGroupReviewRecord const &r) { return r.repeat_group_id; }, StaleSaveText::repeatReview);
        if (!unchanged.ok)
            return unchanged;
        if (!m_repeatGroupReviews.save(record, error))
            return WorkflowResult::failure(error);
        if (!writeAudit(QStringLiteral("repeat_group_reviews"), record.repeat_group_review_id,
                        QStringLiteral("review"), QString(),
                        record.reviewed_consistency_state.isEmpty()
                            ? record.machine_consistency_state
                            : record.reviewed_consistency_state,
                        QStringLiteral("Analyst review saved for repeat-group interpretation."),
                        &error))
            return WorkflowResult::failure(error);
        if (!hasReason)
            return WorkflowResult::success();
        // Reached only with a reason. The analyst's note goes along as the override's notes, while
        // the reason is stored as typed.
        WorkflowOverrideRecord override;
        override.incident_id = incidentId;
        override.exam_id = record.exam_id;
        override.entity_name = QStringLiteral("repeat_group_reviews");
        override.entity_id = record.repeat_group_review_id;
        override.override_type = QStringLiteral("repeat_group_review_override");
        override.override_reason = record.override_reason;
        override.notes = record.review_note;
        return recordWorkflowOverride(override);
    }, record);
    if (!saved.ok)
        return saved;
    // Warnings raised by the authorisation are not lost on success: they travel with the result to
    // the caller.
    return WorkflowResult::success(QStringLiteral("Repeat-group review saved."), allowed.warnings);
}
