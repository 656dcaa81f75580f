/*
 * Checks and stores the records that administrators maintain: settings, templates, rules,
 * vocabulary values, policies and user accounts. A save first checks the admin role, then the
 * field values, and then runs inside one saveWhole transaction that compares row_state, stores the
 * row, writes an audit row and reads the new row_state back. Seven of the record kinds share
 * runAdminSave and differ only in the texts and callbacks they hand it. User accounts have their
 * own path, because they also carry roles and a password and must not leave the office without an
 * administrator. The caller's record changes only after the whole save has succeeded, and an id
 * above zero marks a record as already stored.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/service/WorkflowPasswordHash.h"

#include <QUuid>

namespace {

// The role that the saves in this file ask for. The SQL in saveWorkflowUser spells the same code
// as a literal, so the two have to change together.
const QString kRoleAdmin = QStringLiteral("admin");

// How one administration save is told apart from the others.
struct AdminSave
{
    QString entity;       // audit entity
    QString existingWord; // audit action when the record already had an id
    // Goes into the audit row, whereas the confirmation below is only returned to the caller after
    // the save has committed.
    QString note;
    QString confirmation;
};

// After the role check and the validation: the row and its audit row as one whole save. The record is
// handed back as it came unless everything committed. `singleRow`: `list` gives the one current
// row (settings), which a new row follows only from a copy of it.
template <typename Record>
WorkflowResult runAdminSave(WorkflowService &service, const AdminSave &how, Record &record,
                            int Record::*id, const WorkflowResult &validation,
                            const std::function<bool(Record &, QString &)> &store,
                            const std::function<QString(const Record &)> &newValue,
                            const std::function<bool(QVector<Record> &, QString &)> &list,
                            bool singleRow = false)
{
    // Decided before the store runs, because storing a new record gives it an id and it would then
    // look like an edit. An id of 0 means create and an id of 7 means edit.
    const bool existed = record.*id > 0;
    // All work is done on this copy, so a refusal halfway leaves the caller's record with its old
    // id and row_state and it can be submitted again.
    Record candidate = record;
    // The stored row with the candidate's id, read inside the save's transaction.
    const auto stored = [&](Record &row, bool &found, QString &error) {
        QVector<Record> rows;
        // A false return means the read itself failed. A row that is missing is no error: the call
        // returns true with found left false, and each caller decides what that means.
        found = false;
        if (!list(rows, error))
            return false;
        for (const Record &r : qAsConst(rows)) {
            // The candidate is captured by reference, so the id is the one it has at the time of
            // the call. For a new record that starts with id 0 and is stored as 12, the read after
            // the store looks for 12.
            if (r.*id == candidate.*id) {
                row = r;
                found = true;
                break;
            }
        }
        return true;
    };
    // The comparison, the store, the audit row and the read-back belong in one transaction. If the
    // comparison ran outside it, another administrator could store between the check and the
    // write, and that change would be lost.
    const WorkflowResult saved = service.saveWhole([&]() -> WorkflowResult {
        QString error;
        Record before;
        bool found = false;
        // An entry another administrator changed since this copy was read is not overwritten.
        if (existed) {
            // The list callback has to return each row that can be edited, inactive ones included.
            // A row it left out would come back as not found and its edit would be refused as
            // stale.
            if (!stored(before, found, error))
                return WorkflowResult::failure(error);
            // A row that is gone is treated like a row that changed, so an edit cannot bring back
            // an entry that was removed in the meantime. The states are only compared for
            // equality, never interpreted.
            if (!found || before.row_state != candidate.row_state)
                return WorkflowResult::failure(QString::fromLatin1(StaleSaveText::adminEntry));
        } else if (singleRow) {
            // One current row for the whole office: a new one is made from the copy of the
            // current row (none: the empty state), and is stale once another administrator
            // stored settings since.
            QVector<Record> rows;
            if (!list(rows, error))
                return WorkflowResult::failure(error);
            // A row with an id below 1 counts as no stored row, because a loader may hand back a
            // default record. Example: with nothing stored, current is empty and a fresh copy with
            // an empty row_state passes. Once somebody has stored row 1 with a state, the same
            // fresh copy no longer matches and is refused.
            const QString current = rows.isEmpty() || rows.first().*id < 1 ? QString() : rows.first().row_state;
            if (current != candidate.row_state)
                return WorkflowResult::failure(QString::fromLatin1(StaleSaveText::adminEntry));
        }
        // The callback takes the candidate by reference and must write a new row's id into it,
        // since the audit row and the read-back both rely on that id.
        if (!store(candidate, error))
            return WorkflowResult::failure(error);
        // Comes after the store because a new record has no id before it. A failure here fails the
        // whole save, so no change is kept without its audit row. A new record is logged as
        // "create" whatever existingWord says.
        if (!service.writeAudit(how.entity, candidate.*id,
                                existed ? how.existingWord : QStringLiteral("create"), QString(),
                                newValue(candidate), how.note, &error))
            return WorkflowResult::failure(error);
        // The copy handed back carries the state just stored, so that its next save is not refused.
        Record after;
        // Read in the same transaction, so the state belongs to this save and not to a later one
        // by somebody else.
        if (!stored(after, found, error))
            return WorkflowResult::failure(error);
        if (found)
            candidate.row_state = after.row_state;
        return WorkflowResult::success();
    }, candidate);
    if (!saved.ok)
        return saved;
    // The only place where the caller's record is written. It receives the new id and row_state
    // along with whatever the store adjusted.
    record = candidate;
    // Validation warnings do not stop a save, they travel with the confirmation. A failed save
    // returns its own message without them.
    return WorkflowResult::success(how.confirmation, validation.warnings);
}

// The match is exact and case-sensitive: "warn" passes, "Warn" and an empty text do not. The
// validators trim the value before they ask.
bool isEnforcementLevel(const QString &level)
{
    return level == QLatin1String("off") || level == QLatin1String("warn")
        || level == QLatin1String("block");
}

}

// ---- Validators

WorkflowResult WorkflowService::validateAppSettings(const WorkflowAppSettings &settings)
{
    // Missing values give warnings and never a failure, so an office can store its settings before
    // all paths are known. The result is therefore ok in every case, and two empty paths simply
    // yield two warnings.
    QStringList warnings;
    if (settings.local_storage_path.isEmpty())
        warnings << QStringLiteral("Local storage path is empty.");
    if (settings.attachment_root_path.isEmpty())
        warnings << QStringLiteral("Attachment root path is empty.");
    if (settings.backup_path.isEmpty())
        warnings << QStringLiteral("Backup path is empty.");
    if (trimmedText(settings.online_help_base_url).isEmpty())
        warnings << QStringLiteral("Online help base URL is empty.");
    return WorkflowResult::success(QString(), warnings);
}

// Stops at the first problem, so the caller gets one message at a time. Presence is tested before
// the vocabulary, which gives an empty issue type its own message instead of the one about
// controlled values.
WorkflowResult WorkflowService::validateIssueTemplate(const IssueTemplateRecord &record)
{
    if (record.template_name.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Template name is required."));
    if (record.issue_type.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Issue type is required."));
    if (!isControlledValue(QStringLiteral("issue_type"), record.issue_type, false))
        return WorkflowResult::failure(QStringLiteral("Issue template type must use a controlled value."));
    // The default verb is optional: a blank one passes, but one that is filled in has to be in the
    // vocabulary.
    if (!trimmedText(record.default_action_verb).isEmpty()
        && !isControlledValue(QStringLiteral("action_verb"), record.default_action_verb, false))
        return WorkflowResult::failure(
            QStringLiteral("Default action verb must use a controlled value."));
    return WorkflowResult::success();
}

// The five required texts are checked first and the vocabulary afterwards. Only the issue type and
// the question type must be controlled values; the language code just has to be present.
WorkflowResult WorkflowService::validateQuestionTemplate(const QuestionTemplateRecord &record)
{
    if (record.template_name.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Template name is required."));
    if (record.issue_type.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Issue type is required."));
    if (record.question_type.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Question type is required."));
    if (record.language_code.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Language code is required."));
    if (record.template_text.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Template text is required."));
    if (!isControlledValue(QStringLiteral("issue_type"), record.issue_type, false))
        return WorkflowResult::failure(
            QStringLiteral("Question template issue type must use a controlled value."));
    if (!isControlledValue(QStringLiteral("question_type"), record.question_type, false))
        return WorkflowResult::failure(
            QStringLiteral("Question template question type must use a controlled value."));
    return WorkflowResult::success();
}

// Code, name and metric must hold more than spaces. The metric key is not compared with a list of
// known metrics here, so an unknown key passes this check.
WorkflowResult WorkflowService::validateEscalationRule(const ReviewedChangeEscalationRuleRecord &record)
{
    if (trimmedText(record.rule_code).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Escalation rule code is required."));
    if (trimmedText(record.rule_name).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Escalation rule name is required."));
    if (trimmedText(record.metric_key).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Escalation metric is required."));
    // The lowest accepted threshold is 1. A value of 0 or below is refused, and the same limit
    // holds for the window in days.
    if (record.threshold_count < 1)
        return WorkflowResult::failure(
            QStringLiteral("Escalation threshold must be greater than zero."));
    if (record.window_days < 1)
        return WorkflowResult::failure(
            QStringLiteral("Escalation window days must be greater than zero."));
    if (!isEnforcementLevel(trimmedText(record.enforcement_level)))
        return WorkflowResult::failure(
            QStringLiteral("Escalation enforcement must be off, warn, or block."));
    return WorkflowResult::success();
}

// The scope may be any text that is not blank, while the enforcement level is limited to the three
// words that isEnforcementLevel accepts.
WorkflowResult WorkflowService::validateWorkflowPolicyRule(const WorkflowPolicyRuleRecord &record)
{
    if (trimmedText(record.policy_code).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Policy code is required."));
    if (trimmedText(record.policy_name).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Policy name is required."));
    if (trimmedText(record.policy_scope).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Policy scope is required."));
    if (!isEnforcementLevel(trimmedText(record.enforcement_level)))
        return WorkflowResult::failure(
            QStringLiteral("Policy enforcement must be off, warn, or block."));
    return WorkflowResult::success();
}

// ---- Saves

WorkflowResult WorkflowService::saveAppSettings(WorkflowAppSettings &settings)
{
    // The role is checked before anything else, so a user without it gets the refusal and no hints
    // about the values.
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("application settings administration"), {kRoleAdmin});
    if (!allowed.ok)
        return allowed;
    // The result is not tested for ok because this validation only warns. It is passed on so that
    // the warnings reach the caller with the confirmation.
    const WorkflowResult valid = validateAppSettings(settings);
    const AdminSave how{QStringLiteral("app_settings"), QStringLiteral("update"),
                        QStringLiteral("Application settings saved from admin."),
                        QStringLiteral("Settings saved.")};
    // The last argument switches on the single-row rule: settings without an id are still compared
    // with the current row, so two administrators who both start from an empty form cannot
    // silently overwrite each other.
    return runAdminSave<WorkflowAppSettings>(
        *this, how, settings, &WorkflowAppSettings::settings_id, valid,
        [this](WorkflowAppSettings &r, QString &e) { return m_appSettings.save(r, e); },
        [](const WorkflowAppSettings &r) { return r.examiner_display_name; },
        [this](QVector<WorkflowAppSettings> &rows, QString &e) {
            // Wraps the one settings row in a list, the shape runAdminSave expects. The list holds
            // one entry after a successful load, even if that entry has no id yet.
            WorkflowAppSettings one;
            rows.clear();
            if (!m_appSettings.load(one, e))
                return false;
            rows.append(one);
            return true;
        }, true);
}

WorkflowResult WorkflowService::saveIssueTemplate(IssueTemplateRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("issue template administration"), {kRoleAdmin});
    if (!allowed.ok)
        return allowed;
    // This validation can fail, unlike the one for settings, so its result is returned before a
    // transaction is opened.
    const WorkflowResult valid = validateIssueTemplate(record);
    if (!valid.ok)
        return valid;
    const AdminSave how{QStringLiteral("issue_templates"), QStringLiteral("update"),
                        QStringLiteral("Issue template saved from admin."),
                        QStringLiteral("Issue template saved.")};
    // The member pointer tells the shared routine which field holds the id. The callbacks bind it
    // to this record's repository and choose the template name as the new value in the audit row.
    return runAdminSave<IssueTemplateRecord>(
        *this, how, record, &IssueTemplateRecord::issue_template_id, valid,
        [this](IssueTemplateRecord &r, QString &e) { return m_issueTemplates.save(r, e); },
        [](const IssueTemplateRecord &r) { return r.template_name; },
        [this](QVector<IssueTemplateRecord> &rows, QString &e) { return m_issueTemplates.list(rows, e); });
}

// The three required texts are checked in place, without a separate validator. There are no
// warnings to pass on, so the shared routine receives a plain success.
WorkflowResult WorkflowService::saveJurisdictionRule(JurisdictionRuleRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("jurisdiction rule administration"), {kRoleAdmin});
    if (!allowed.ok)
        return allowed;
    if (record.jurisdiction_code.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Jurisdiction code is required."));
    if (record.use_case_type.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Use case type is required."));
    if (record.rule_summary.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Rule summary is required."));
    const AdminSave how{QStringLiteral("jurisdiction_rules"), QStringLiteral("update"),
                        QStringLiteral("Jurisdiction rule saved from admin."),
                        QStringLiteral("Jurisdiction rule saved.")};
    // Uses listAll, because the staleness check has to find the edited rule among the rows it is
    // given.
    return runAdminSave<JurisdictionRuleRecord>(
        *this, how, record, &JurisdictionRuleRecord::rule_id, WorkflowResult::success(),
        [this](JurisdictionRuleRecord &r, QString &e) { return m_jurisdictionRules.save(r, e); },
        [](const JurisdictionRuleRecord &r) { return r.jurisdiction_code; },
        [this](QVector<JurisdictionRuleRecord> &rows, QString &e) { return m_jurisdictionRules.listAll(rows, e); });
}

// Checks only that the five texts are present. The pattern is not tried out here, so a pattern
// that is filled in but unusable is not noticed by this save.
WorkflowResult WorkflowService::saveQuestionRule(QuestionRuleRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("question rule administration"), {kRoleAdmin});
    if (!allowed.ok)
        return allowed;
    if (record.rule_name.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Rule name is required."));
    if (record.rule_type.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Rule type is required."));
    if (record.severity.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Rule severity is required."));
    if (record.pattern_text.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Pattern text is required."));
    if (record.message_text.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Rule message is required."));
    const AdminSave how{QStringLiteral("question_rules"), QStringLiteral("update"),
                        QStringLiteral("Question rule saved from admin."),
                        QStringLiteral("Question rule saved.")};
    return runAdminSave<QuestionRuleRecord>(
        *this, how, record, &QuestionRuleRecord::question_rule_id, WorkflowResult::success(),
        [this](QuestionRuleRecord &r, QString &e) { return m_questionRules.save(r, e); },
        [](const QuestionRuleRecord &r) { return r.rule_name; },
        [this](QVector<QuestionRuleRecord> &rows, QString &e) { return m_questionRules.list(rows, e); });
}

WorkflowResult WorkflowService::saveQuestionTemplate(QuestionTemplateRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("question template administration"), {kRoleAdmin});
    if (!allowed.ok)
        return allowed;
    // Runs after the role check and outside the transaction; a failure leaves both the database
    // and the record untouched.
    const WorkflowResult valid = validateQuestionTemplate(record);
    if (!valid.ok)
        return valid;
    const AdminSave how{QStringLiteral("question_templates"), QStringLiteral("update"),
                        QStringLiteral("Question template saved from admin."),
                        QStringLiteral("Question template saved.")};
    return runAdminSave<QuestionTemplateRecord>(
        *this, how, record, &QuestionTemplateRecord::question_template_id, valid,
        [this](QuestionTemplateRecord &r, QString &e) { return m_questionTemplates.save(r, e); },
        [](const QuestionTemplateRecord &r) { return r.template_name; },
        [this](QVector<QuestionTemplateRecord> &rows, QString &e) { return m_questionTemplates.list(rows, e); });
}

WorkflowResult WorkflowService::saveReviewedChangeEscalationRule(
    ReviewedChangeEscalationRuleRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("escalation rule administration"), {kRoleAdmin});
    if (!allowed.ok)
        return allowed;
    const WorkflowResult valid = validateEscalationRule(record);
    if (!valid.ok)
        return valid;
    // Edits of escalation rules, vocabulary values, policies and users are logged as "save", the
    // other kinds as "update". Whoever filters the audit rows for edits has to look for both
    // words.
    const AdminSave how{QStringLiteral("reviewed_change_escalation_rules"),
                        QStringLiteral("save"),
                        QStringLiteral("Reviewed change escalation rule updated."),
                        QStringLiteral("Reviewed change escalation rule saved.")};
    return runAdminSave<ReviewedChangeEscalationRuleRecord>(
        *this, how, record, &ReviewedChangeEscalationRuleRecord::reviewed_change_escalation_rule_id,
        valid,
        [this](ReviewedChangeEscalationRuleRecord &r, QString &e) {
            return m_reviewedChangeEscalationRules.save(r, e);
        },
        [](const ReviewedChangeEscalationRuleRecord &r) { return r.rule_code; },
        [this](QVector<ReviewedChangeEscalationRuleRecord> &rows, QString &e) { return m_reviewedChangeEscalationRules.list(rows, e); });
}

// A value is identified by its category and its code together, so both are required, as is the
// label. Texts made only of spaces count as missing.
WorkflowResult WorkflowService::saveLookupValue(LookupValue &value)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("controlled vocabulary administration"), {kRoleAdmin});
    if (!allowed.ok)
        return allowed;
    if (trimmedText(value.category_key).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Controlled vocabulary category is required."));
    if (trimmedText(value.value_code).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Controlled vocabulary code is required."));
    if (trimmedText(value.display_label).isEmpty())
        return WorkflowResult::failure(
            QStringLiteral("Controlled vocabulary display label is required."));
    const AdminSave how{QStringLiteral("workflow_lookup_values"), QStringLiteral("save"),
                        QStringLiteral("Controlled vocabulary value saved from admin."),
                        QStringLiteral("Controlled vocabulary value saved.")};
    // The audit value joins category and code with a colon, because a code alone does not say
    // which list it belongs to. Category "issue_type" with code "scope" is logged as
    // "issue_type:scope".
    return runAdminSave<LookupValue>(
        *this, how, value, &LookupValue::lookup_value_id, WorkflowResult::success(),
        [this](LookupValue &r, QString &e) { return m_workflowLookupValues.save(r, e); },
        [](const LookupValue &r) { return r.category_key + QLatin1Char(':') + r.value_code; },
        [this](QVector<LookupValue> &rows, QString &e) { return m_workflowLookupValues.listAll(rows, e); });
}

WorkflowResult WorkflowService::saveWorkflowPolicyRule(WorkflowPolicyRuleRecord &record)
{
    const WorkflowResult allowed =
        authorizeCurrentUser(QStringLiteral("workflow policy administration"), {kRoleAdmin});
    if (!allowed.ok)
        return allowed;
    // Covers the same enforcement words as the escalation rules, so both kinds of rule accept off,
    // warn and block and nothing else.
    const WorkflowResult valid = validateWorkflowPolicyRule(record);
    if (!valid.ok)
        return valid;
    const AdminSave how{QStringLiteral("workflow_policy_rules"), QStringLiteral("save"),
                        QStringLiteral("Workflow policy updated."),
                        QStringLiteral("Workflow policy saved.")};
    return runAdminSave<WorkflowPolicyRuleRecord>(
        *this, how, record, &WorkflowPolicyRuleRecord::workflow_policy_rule_id, valid,
        [this](WorkflowPolicyRuleRecord &r, QString &e) { return m_workflowPolicyRules.save(r, e); },
        [](const WorkflowPolicyRuleRecord &r) { return r.policy_code; },
        [this](QVector<WorkflowPolicyRuleRecord> &rows, QString &e) { return m_workflowPolicyRules.list(rows, e); });
}

// For callers that have not hashed the password beforehand. The default PreparedPassword stands
// for "nothing prepared", and the other overload does the work.
WorkflowResult WorkflowService::saveWorkflowUser(WorkflowUserRecord &user,
                                                 const QStringList &roleCodes)
{
    return saveWorkflowUser(user, roleCodes, PreparedPassword());
}

WorkflowResult WorkflowService::saveWorkflowUser(WorkflowUserRecord &user, const QStringList &roleCodes,
                                                 const PreparedPassword &prepared)
{
    bool credentialed = false;
    // A failed count ends the save. If it were ignored, credentialed would still be false, and a
    // read error would look like a new installation and skip the role check.
    const WorkflowResult counted = hasCredentialedUsers(credentialed);
    if (!counted.ok)
        return counted;
    // While nobody holds a password and nobody is signed in, the first accounts are set up
    // without a role.
    if (credentialed || m_session.active) {
        const WorkflowResult allowed =
            authorizeCurrentUser(QStringLiteral("workflow user administration"), {kRoleAdmin});
        if (!allowed.ok)
            return allowed;
    }
    const WorkflowResult valid = validateWorkflowUser(user);
    if (!valid.ok)
        return valid;
    const QString performer = actorDisplayName();

    // The hash, the salt, the id and the row_state are set on this copy first, so a refused save
    // does not leave them in the caller's record.
    WorkflowUserRecord candidate = user;
    if (!candidate.password.isEmpty()) {
        // Hashed before the write lock is taken: the hash is deliberately slow. Every new
        // password gets a fresh salt: revalidation tells a rewrite of the same password (salt
        // kept) from a change by it.
        const PreparedPassword stored =
            prepared.isFor(candidate.password) ? prepared : PreparedPassword::prepare(candidate.password);
        // Stops before the transaction starts. An account stored with an empty hash would not
        // count as an administrator in the query below.
        if (stored.hash().isEmpty())
            return WorkflowResult::failure(
                QStringLiteral("Workflow user password could not be protected."));
        candidate.password_hash = stored.hash();
        candidate.password_salt = stored.salt();
    }
    const bool existed = candidate.workflow_user_id > 0;

    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        // Counts users who are active, have a password hash and hold an active admin role. EXISTS
        // counts a user once even with several matching role rows, and COALESCE treats a NULL hash
        // like an empty one. The text ends without a semicolon because it is used twice: once
        // narrowed to one user and once for the whole office.
        static const QString activeAdministrators = QStringLiteral(
            "SELECT COUNT(*) FROM workflow_users u WHERE u.active_flag=1 "
            "AND COALESCE(u.password_hash,'')<>'' AND EXISTS (SELECT 1 FROM workflow_user_roles r "
            "WHERE r.workflow_user_id=u.workflow_user_id AND r.active_flag=1 "
            "AND r.role_code='admin')");
        QString error;
        // An older copy would put back what another administrator changed since, an account
        // they deactivated among it.
        if (existed) {
            // Must run before the save below, which changes the stored row and with it the state
            // to compare against.
            const WorkflowResult unchanged = checkUnchanged(candidate, [&](WorkflowUserRecord &stored, QString &e) {
                return m_workflowUsers.get(candidate.workflow_user_id, stored, e);
            }, StaleSaveText::user);
            if (!unchanged.ok)
                return unchanged;
        }
        // Read under the write lock the save already holds, so that two administrators
        // demoting each other at once end with one of them refused.
        bool wasAdministrator = false;
        // Only somebody who counted as an administrator before the save can lower the number. A
        // new account is therefore never tested, and neither is an ordinary user. Without this
        // condition the first accounts, stored while the count is still 0, would be refused.
        if (existed) {
            RepositoryStatement before(m_connection,
                                       activeAdministrators
                                           + QStringLiteral(" AND u.workflow_user_id=?1;"));
            before.integer(candidate.workflow_user_id);
            SqliteRowSet rows;
            if (!before.fetch(QStringLiteral("Failed to prepare administrator check"),
                              QStringLiteral("Failed to check administrators"), 1, rows, error))
                return WorkflowResult::failure(error);
            wasAdministrator = !rows.isEmpty() && rows.first().value(0).toInt() > 0;
        }
        if (!m_workflowUsers.save(candidate, roleCodes, error)) {
            // Sign-in names are unique without regard to case; SQLite's wording is not for a person.
            if (error.contains(QLatin1String("ux_workflow_users_login_name")))
                return WorkflowResult::failure(QStringLiteral("This login name is already used."));
            return WorkflowResult::failure(error);
        }
        if (wasAdministrator) {
            // Counts again over all users after the row and its roles are written, in the same
            // transaction. With administrators A and B, demoting A leaves 1 and passes; demoting B
            // next leaves 0, and the failure keeps that change from being stored.
            RepositoryStatement after(m_connection, activeAdministrators + QLatin1Char(';'));
            SqliteRowSet rows;
            if (!after.fetch(QStringLiteral("Failed to prepare administrator check"),
                             QStringLiteral("Failed to check administrators"), 1, rows, error))
                return WorkflowResult::failure(error);
            if (rows.isEmpty() || rows.first().value(0).toInt() < 1)
                return WorkflowResult::failure(QStringLiteral(
                    "The last active administrator cannot be deactivated or lose the admin role."));
        }
        AuditLogRecord audit;
        audit.entity_name = QStringLiteral("workflow_users");
        // Taken from the candidate after the save, when a new user has an id as well.
        audit.entity_id = candidate.workflow_user_id;
        audit.action_type = existed ? QStringLiteral("save") : QStringLiteral("create");
        audit.new_value = candidate.display_name;
        audit.performed_by = performer;
        audit.note = QStringLiteral("Workflow user saved from admin.");
        if (!m_auditLog.insert(audit, error))
            return WorkflowResult::failure(error);
        WorkflowUserRecord stored;
        // Reads the stored row for its new row_state, so that the same copy can be saved again
        // without being refused as stale. Only that field is taken over.
        if (!m_workflowUsers.get(candidate.workflow_user_id, stored, error))
            return WorkflowResult::failure(error);
        candidate.row_state = stored.row_state;
        return WorkflowResult::success();
    }, candidate);
    if (!saved.ok)
        return saved;
    // Reached only after a successful save. The caller's record now holds the id, the row_state
    // and, if a password was given, the new hash and salt.
    user = candidate;
    return WorkflowResult::success(QStringLiteral("Workflow user saved."));
}
