/*
 * Saves findings and workflow overrides, each together with its audit row in one saveWhole call.
 * Both saves work on a copy of the caller's record, mark it with the current actor, and hand it
 * back once everything is stored. For a finding, the need for a role depends on the stored row as
 * well as on the incoming one, so part of the authorization runs inside the transaction.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RepositoryStatement.h"

namespace {

const QString kWorkflowServiceFindingsRoleAdmin = QStringLiteral("admin");
const QString kRoleSupervisor = QStringLiteral("supervisor");
const QString kRoleReviewer = QStringLiteral("reviewer");
const QString kRoleExaminer = QStringLiteral("examiner");

QStringList findingRoles()
{
    return {kRoleExaminer, kRoleReviewer, kRoleSupervisor, kWorkflowServiceFindingsRoleAdmin};
}

// The roles and the action wording an override type asks for; no roles: anyone may record it.
void overrideGate(const QString &type, QStringList &roles, QString &action)
{
    // Both outputs are cleared first, so a type that no branch names leaves the roles empty, and
    // recordWorkflowOverride then asks for no role. A new type that needs one has to be added
    // here.
    roles.clear();
    action.clear();
    if (type == QLatin1String("supervisor_acknowledge")
        || type == QLatin1String("supervisor_rework_request")) {
        roles = QStringList{kRoleSupervisor, kWorkflowServiceFindingsRoleAdmin};
        action = QStringLiteral("supervisor governance action");
    } else if (type == QLatin1String("pretest_unlock")
               || type == QLatin1String("analytics_event_review_override")
               || type == QLatin1String("repeat_group_review_override")
               || type == QLatin1String("reviewed_window_boundary_change")) {
        roles = QStringList{kRoleReviewer, kRoleSupervisor, kWorkflowServiceFindingsRoleAdmin};
        action = QStringLiteral("review override action");
    } else if (type == QLatin1String("question_approval_warning")) {
        roles = QStringList{kRoleReviewer, kRoleSupervisor, kWorkflowServiceFindingsRoleAdmin};
        action = QStringLiteral("question approval exception");
    }
}

}

// Blank results and confidence levels pass, so a draft can be saved before they are chosen; a
// filled one must be a controlled value.
WorkflowResult WorkflowService::validateFinding(const FindingRecord &finding)
{
    if (finding.exam_id <= 0)
        return WorkflowResult::failure(QStringLiteral("Findings require a selected exam."));
    if (!trimmedText(finding.final_result).isEmpty()
        && !isControlledValue(QStringLiteral("finding_result"), finding.final_result, false))
        return WorkflowResult::failure(QStringLiteral("Finding result must use a controlled value."));
    if (!trimmedText(finding.confidence_level).isEmpty()
        && !isControlledValue(QStringLiteral("confidence_level"), finding.confidence_level, false))
        return WorkflowResult::failure(
            QStringLiteral("Finding confidence level must use a controlled value."));
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::saveFinding(FindingRecord &finding)
{
    // Worked on a copy: a refusal or a rolled-back save leaves the caller's record as it came.
    FindingRecord candidate = finding;
    // Settled before the save, because the audit row below takes its id from the saved candidate.
    // Once a new record has its id, the same test would call it an old one.
    const bool isNew = candidate.finding_id <= 0;
    // Whatever the caller put here is discarded. The fields are filled again below from the
    // resolved actor, and stay blank for an unattributed save.
    candidate.saved_by_user_id = 0;
    candidate.saved_by_display_name.clear();

    const bool signedIn = m_session.active;
    WorkflowActor actor;
    const WorkflowResult resolved = resolveActor(actor);
    // An actor that cannot be resolved stops the save only when a session is active. Without a
    // session the save goes on unattributed, and the checks on finalization below still apply.
    if (signedIn && !resolved.ok)
        return resolved;
    // The role check and the attribution go together: a developer bypass, or an actor without a
    // workflow user id, skips both.
    if (resolved.ok && actor.workflowUserId > 0 && !actor.developerBypass) {
        const WorkflowResult allowed =
            authorizeCurrentUser(QStringLiteral("finding revision"), findingRoles());
        if (!allowed.ok)
            return allowed;
        candidate.saved_by_user_id = actor.workflowUserId;
        candidate.saved_by_display_name = actor.displayName;
    }

    QStringList warnings;
    // A filled finalized_at is what makes a finding final. This block runs for each save in that
    // state, so the finalized_by fields name whoever saved the finalized finding last, taken from
    // the session and not from the record.
    if (!candidate.finalized_at.isEmpty()) {
        const WorkflowResult allowed =
            authorizeCurrentUser(QStringLiteral("findings finalization"), findingRoles());
        if (!allowed.ok)
            return allowed;
        warnings = allowed.warnings;
        candidate.finalized_by = actorDisplayName();
        WorkflowActor finalizer;
        if (resolveActor(finalizer).ok) {
            candidate.finalized_by_user_id = finalizer.workflowUserId;
            candidate.finalized_by_role_code = primaryRoleCode();
        }
    }

    // Comes after the role checks, so a user without the role is told that before hearing about
    // field values.
    const WorkflowResult valid = validateFinding(candidate);
    if (!valid.ok)
        return valid;

    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        // Whether this save finalizes is read from the stored row inside the transaction, so
        // that a concurrent finalization is seen.
        bool storedFinalized = false;
        QString error;
        if (isNew) {
            // A form that held no finding is stale once one was stored: a new row would become
            // the latest and hide it.
            RepositoryStatement latest(m_connection, QStringLiteral(
                "SELECT COALESCE(finalized_at, '') FROM findings WHERE exam_id=?1 "
                "ORDER BY finding_id DESC LIMIT 1;"));
            latest.integer(candidate.exam_id);
            SqliteRowSet rows;
            if (!latest.fetch(QStringLiteral("Failed to prepare finding lookup"),
                              QStringLiteral("Failed to read finding"), 1, rows, error))
                return WorkflowResult::failure(error);
            // Any stored row for the exam leads to a refusal here, draft or finalized; its
            // finalized_at only decides whether the role is checked first.
            if (!rows.isEmpty()) {
                // What a finalized finding shows is changed by a signed-in user of a findings
                // role alone; anyone else hears that first.
                if (!rows.first().value(0).isEmpty()) {
                    const WorkflowResult allowed =
                        authorizeCurrentUser(QStringLiteral("findings finalization"), findingRoles());
                    if (!allowed.ok)
                        return allowed;
                }
                return WorkflowResult::failure(FindingRepository::reloadMessage);
            }
        } else {
            RepositoryStatement read(m_connection, QStringLiteral(
                "SELECT COALESCE(finalized_at, '') FROM findings WHERE finding_id=?1;"));
            read.integer(candidate.finding_id);
            SqliteRowSet rows;
            if (!read.fetch(QStringLiteral("Failed to prepare finding lookup"),
                            QStringLiteral("Failed to read finding"), 1, rows, error))
                return WorkflowResult::failure(error);
            // A row that is not found counts as not finalized, and the outcome is left to the save
            // below.
            storedFinalized = !rows.isEmpty() && !rows.first().value(0).isEmpty();
        }
        // A finalized finding changes, or goes back to a draft, only for a signed-in user of a
        // findings role; unattributed saves reach drafts alone.
        if (storedFinalized) {
            // The check further up looks at the incoming record, this one at the stored row. If
            // the stored finding is final and the incoming finalized_at is empty, the first check
            // is skipped and this one guards the return to a draft.
            const WorkflowResult allowed =
                authorizeCurrentUser(QStringLiteral("findings finalization"), findingRoles());
            if (!allowed.ok)
                return allowed;
        }
        if (!m_findings.save(candidate, error))
            return WorkflowResult::failure(error);
        // The audit action tells the change of state. A stored draft saved with finalized_at
        // filled gives "finalize", the next such save "update_finalized", and one with the date
        // cleared "save_draft".
        QString action;
        if (candidate.finalized_at.isEmpty())
            action = isNew ? QStringLiteral("create_draft") : QStringLiteral("save_draft");
        else
            action = (isNew || !storedFinalized) ? QStringLiteral("finalize")
                                                 : QStringLiteral("update_finalized");
        // Has to follow the save, which settles the finding id. A failure here fails the whole
        // save, so that no finding is stored without its audit row.
        if (!writeAudit(QStringLiteral("findings"), candidate.finding_id, action, QString(),
                        candidate.final_result, QStringLiteral("Finding saved from workflow shell."),
                        &error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    }, candidate);
    if (!saved.ok)
        return saved;
    finding = candidate;

    ExamRecord exam;
    QString ignored;
    // The finding is already stored by now, so an exam that cannot be read or a checkpoint that
    // fails does not turn the result into a failure. The exam is read because it supplies the
    // incident id the checkpoint needs.
    if (m_exams.get(finding.exam_id, exam, ignored)) {
        WorkflowAutosaveRecord checkpoint;
        checkpoint.incident_id = exam.incident_id;
        checkpoint.entity_name = QStringLiteral("findings");
        checkpoint.entity_id = finding.finding_id;
        checkpoint.autosave_text = QStringLiteral("Findings checkpoint saved.");
        saveCheckpoint(checkpoint);
    }
    return WorkflowResult::success(QStringLiteral("Finding saved."), warnings);
}

WorkflowResult WorkflowService::recordWorkflowOverride(WorkflowOverrideRecord &record)
{
    QStringList roles;
    QString action;
    // The gate comes before the field checks: a user without the role is refused whatever the rest
    // of the record holds.
    overrideGate(record.override_type, roles, action);
    if (!roles.isEmpty()) {
        const WorkflowResult allowed = authorizeCurrentUser(action, roles);
        if (!allowed.ok)
            return allowed;
    }

    if (record.incident_id <= 0)
        return WorkflowResult::failure(QStringLiteral("Workflow override requires a saved incident."));
    if (trimmedText(record.entity_name).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Workflow override requires an entity name."));
    if (record.entity_id <= 0)
        return WorkflowResult::failure(
            QStringLiteral("Workflow override requires an entity identifier."));
    if (trimmedText(record.override_type).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Workflow override type is required."));
    if (trimmedText(record.override_reason).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Please provide an override reason."));

    // The insert works on this copy, so the caller's record gets its new id and performer only
    // after the audit row is stored too.
    WorkflowOverrideRecord candidate = record;
    candidate.performed_by = actorDisplayName();
    WorkflowActor actor;
    if (resolveActor(actor).ok) {
        candidate.performed_by_user_id = actor.workflowUserId;
        candidate.performed_by_role_code = primaryRoleCode();
    }

    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        QString error;
        if (!m_workflowOverrides.insert(candidate, error))
            return WorkflowResult::failure(error);
        // Runs after the insert because it refers to the id of the new row.
        if (!writeAudit(QStringLiteral("workflow_overrides"), candidate.workflow_override_id,
                        QStringLiteral("create"), QString(), candidate.override_type,
                        QStringLiteral("Workflow override recorded: ") + candidate.override_reason,
                        &error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    }, candidate);
    if (!saved.ok)
        return saved;
    record = candidate;
    return WorkflowResult::success(QStringLiteral("Workflow override recorded."));
}
