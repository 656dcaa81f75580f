/*
 * Signs people in and out, keeps the open session tied to its stored account, and answers who is
 * acting and with which roles. A sign-in has three steps in fixed order: beginLogin() reads the
 * account into a PendingSignIn, checkPassword() tests the password, finishLogin() reads the
 * account again and opens the session; login() runs them in a loop. The session, its credential
 * fingerprint and a hash still to be stored are shared state that endSession() clears together.
 * Later questions go through resolveActor(), which compares the session with the database and ends
 * it on a mismatch.
 */
#include "workflow/service/WorkflowService.h"

#include "app/SqliteSingleAttempt.h"
#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryTransaction.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowRoleLabels.h"
#include "evidence/InterfaceText.h"

#include <QDateTime>
#include <QUuid>

#include <sqlite3.h>

namespace {

// The order admin, supervisor, reviewer, examiner is a ranking in primaryRoleCode(); a developer
// bypass session gets all four.
const QString kWorkflowServiceSignInRoleAdmin = QStringLiteral("admin");
const QString kWorkflowServiceSignInRoleSupervisor = QStringLiteral("supervisor");
const QString kWorkflowServiceSignInRoleReviewer = QStringLiteral("reviewer");
const QString kWorkflowServiceSignInRoleExaminer = QStringLiteral("examiner");

// Local time, used for the session's startedAt; audit rows take utcNow() instead, so the two must
// not be compared as text.
QString nowWorkflowServiceSignIn()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A time as the audit log stores it.
QString utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Role rows with a cleared active_flag are left out, so a role switched off in the database is
// gone from the session at the next resolveActor().
QStringList activeRoleCodes(const QVector<WorkflowUserRoleRecord> &roles)
{
    QStringList codes;
    for (const WorkflowUserRoleRecord &role : roles) {
        if (role.active_flag)
            codes.append(role.role_code);
    }
    return codes;
}

// Joins hash and salt as "hash:salt". The session keeps this text, and resolveActor() compares it
// with the stored row, so a new password or a new salt set anywhere shows up as a difference.
QString fingerprintOf(const WorkflowUserRecord &user)
{
    return user.password_hash + QLatin1Char(':') + user.password_salt;
}

// One text for an unknown name, a wrong password and an account that changed during the check, so
// the caller cannot tell these apart.
const QString kLoginFailed = QStringLiteral("Login failed. Check the user name and password.");
// A hash rewritten once by another copy's sign-in needs one recheck; more changes during the
// checks end the sign-in rather than keep it checking.
constexpr int kMostPasswordRechecks = 2;

// This text and the next reach the person as warnings on a successful result, translated by
// recordSessionRow(); the third takes the reason in place of %1.
const char kSignInKept[] = "The sign-in row waits to be written to the audit log; it is written as soon as the "
                           "database allows.";
const char kSignOutKept[] = "The sign-out row waits to be written to the audit log; it is written as soon as "
                            "the database allows.";
const char kSignInUnrecorded[] = "The sign-in was not recorded in the audit log: %1";

// The session's fingerprint was taken over a hash of the older form that has since been rewritten
// to the current form of the same password: the rewrite keeps the salt and is made only over the
// verified older hash, while every new password gets a fresh salt. Not an account change.
bool rewrittenToCurrentForm(const QString &fingerprint, const WorkflowUserRecord &stored)
{
    // Undoes fingerprintOf() at the first colon: "h1:s1" gives hash "h1" and salt "s1". Text
    // without a colon is no fingerprint and counts as a changed account.
    const int colon = fingerprint.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    const QString hash = fingerprint.left(colon);
    const QString salt = fingerprint.mid(colon + 1);
    // All conditions must hold: the session's hash is of the older form, it has a salt, the stored
    // salt is still the same, and the stored hash is now an Argon2id one. With an empty salt,
    // equality would prove nothing, so that case is refused.
    return WorkflowPasswordHash::isLegacy(hash) && !salt.isEmpty() && stored.password_salt == salt
        && stored.password_hash.startsWith(QLatin1String("$argon2id$"));
}

// One step of a statement on the connection, without waiting out a lock (no busy retries): the
// change count, or -1 when it did not run.
int stepOnce(sqlite3 *db, const char *sql, const std::function<void(sqlite3_stmt *)> &bind)
{
    if (!db)
        return -1;
    sqlite3_stmt *statement = nullptr;
    // Finalizing is harmless when the prepare failed, since SQLite accepts a null statement there.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return -1;
    }
    bind(statement);
    const int code = sqlite3_step(statement);
    sqlite3_finalize(statement);
    // 0 is a result of its own: the statement ran but no row met its WHERE clause. Callers must
    // keep it apart from -1, which means that it may be tried again.
    return code == SQLITE_DONE ? sqlite3_changes(db) : -1;
}

void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    SqliteConnection::bindText(statement, index, text);
}

}

// Clears all three pieces of session state at once, since a fingerprint or unwritten hash left
// behind would be held against the next account. It may be called with no session open, as each
// sign-in does at its start.
void WorkflowService::endSession()
{
    m_session = WorkflowSession();
    m_credentialFingerprint.clear();
    // Overwritten with zeros before it is let go, because clear() alone does not touch the
    // characters.
    m_unwrittenHash.fill(QLatin1Char('\0'));
    m_unwrittenHash.clear();
}

// Writes one sign-in or sign-out row now, or hands it to m_pendingAudit to be written later.
// Success without warnings means written, success with a warning means kept, and failure means
// neither. An empty happened stands for the present moment.
WorkflowResult WorkflowService::recordSessionRow(int workflowUserId, const QString &action, const QString &newValue,
                                                 const QString &note, const char *keptText, const QString &happened,
                                                 bool stampsLastLogin)
{
    AuditLogRecord row;
    row.entity_name = QStringLiteral("workflow_users");
    row.entity_id = workflowUserId;
    row.action_type = action;
    // Taken before the performer is looked up: signOut() passes a reference to
    // m_session.displayName, and actorDisplayName() can reassign or clear that very string through
    // resolveActor().
    row.new_value = newValue;
    row.performed_by = actorDisplayName();
    // The time it happened: a row written later still says when.
    row.performed_at = happened.isEmpty() ? utcNow() : happened;
    row.note = note;
    QString error;
    // Rows kept earlier go first: this one waits behind them.
    const bool earlierWait = m_pendingAudit->waiting() > 0;
    // With earlier rows waiting, no write is tried and error stays empty, so the warning below is
    // the kept text alone. Writing at once would put this row ahead of older ones.
    if (!earlierWait && writeSessionRow(row, stampsLastLogin, error))
        return WorkflowResult::success();
    // The failed attempt had the row by reference and may have set an id in a transaction that was
    // not committed; the kept row must start without one.
    row.audit_id = 0;
    QString keepError;
    // The last login wish is kept along with the row. If keeping fails too, the reason of the
    // failed write is reported first, and the reason for not keeping it only when no write was
    // tried.
    if (!m_pendingAudit->keep(row, keepError, stampsLastLogin))
        return WorkflowResult::failure(error.isEmpty() ? keepError : error);
    m_pendingAudit->startWriter();
    QString warning = trInterface(keptText);
    // Another program's lock is what the kept text already says; its engine words ("database is
    // locked") go to the log. Any other refusal is said with its reason.
    if (!error.isEmpty() && m_connection.lastFailureWasBusy())
        qWarning("Audit row %s kept to be written later: %s", qPrintable(action), qPrintable(error));
    else if (!error.isEmpty())
        warning += QLatin1Char('\n') + error;
    return WorkflowResult::success(QString(), QStringList{warning});
}

// Stamps the last login, when asked, and inserts the audit row in one transaction, so that one is
// not committed without the other. False leaves the row for the caller to keep.
bool WorkflowService::writeSessionRow(AuditLogRecord &row, bool stampsLastLogin, QString &error)
{
    // Another copy may hold the write lock for as long as it likes: this thread (the window's)
    // does not wait for it; the kept rows' writer does.
    SqliteSingleAttempt once;
    RepositoryTransaction transaction(m_connection, QStringLiteral("session_row"));
    if (!transaction.begin()) {
        error = RepositoryStatement::engineFailureText(m_connection, QStringLiteral("Failed to insert audit entry"));
        return false;
    }
    // Uses the row's own time, so the last login and the audit row agree to the second even when
    // the write comes late.
    if (stampsLastLogin && !m_workflowUsers.stampLastLogin(row.entity_id, row.performed_at, error))
        return false;
    if (!m_auditLog.insertAt(row, error))
        return false;
    if (!transaction.commit()) {
        error = RepositoryStatement::engineFailureText(m_connection, QStringLiteral("Failed to insert audit entry"));
        return false;
    }
    return true;
}

// Tries again to store the current-form hash that the sign-in could not write. resolveActor()
// calls it after the account has passed its checks, so any question about the actor can trigger
// one attempt.
void WorkflowService::retryUnwrittenSignIn(const WorkflowUserRecord &stored)
{
    // Inside a caller's transaction a change would go with its rollback while the session
    // already counted on it.
    sqlite3 *db = m_connection.handle();
    // SQLite reports autocommit as off while a transaction is open, which is how a caller's
    // transaction is noticed here.
    if (!db || !sqlite3_get_autocommit(db))
        return;
    if (!m_unwrittenHash.isEmpty()) {
        // The part of the fingerprint before the colon is the hash that this session's password
        // was checked against.
        const QString verified = m_credentialFingerprint.left(m_credentialFingerprint.indexOf(QLatin1Char(':')));
        if (stored.password_hash != verified) {
            // Rewritten meanwhile (by another copy) or changed: nothing of ours to write.
            m_unwrittenHash.clear();
        } else {
            // The WHERE clause repeats the comparison inside the database, so a hash changed by
            // another copy between the read and this update is not overwritten.
            const int changed = stepOnce(db,
                "UPDATE workflow_users SET password_hash=?1, updated_at=CURRENT_TIMESTAMP "
                "WHERE workflow_user_id=?2 AND password_hash=?3;",
                [&](sqlite3_stmt *statement) {
                    bindText(statement, 1, m_unwrittenHash);
                    sqlite3_bind_int(statement, 2, stored.workflow_user_id);
                    bindText(statement, 3, verified);
                });
            // The fingerprint moves with the row that was just changed, so the next resolveActor()
            // finds them equal.
            if (changed == 1)
                m_credentialFingerprint = m_unwrittenHash + QLatin1Char(':') + stored.password_salt;
            // 1 (written) and 0 (the row held another hash by then) both finish the matter, and
            // the hash is dropped. At -1 it stays for the next resolveActor().
            if (changed >= 0) {
                m_unwrittenHash.fill(QLatin1Char('\0'));
                m_unwrittenHash.clear();
            }
        }
    }
}

WorkflowResult WorkflowService::hasCredentialedUsers(bool &anyCredentialed)
{
    QString error;
    if (!m_workflowUsers.countCredentialedUsers(anyCredentialed, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

// Refuses a blank display name or login name. An empty password passes, as it means that none was
// given: "" is accepted, "abcde" with 5 characters is refused, "abcdef" with 6 is accepted.
WorkflowResult WorkflowService::validateWorkflowUser(const WorkflowUserRecord &record)
{
    if (trimmedText(record.display_name).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Workflow user display name is required."));
    if (trimmedText(record.login_name).isEmpty())
        return WorkflowResult::failure(QStringLiteral("Workflow user login name is required."));
    if (!record.password.isEmpty() && record.password.size() < 6)
        return WorkflowResult::failure(
            QStringLiteral("Workflow user password must be at least 6 characters."));
    return WorkflowResult::success();
}

bool WorkflowService::verifyPassword(const WorkflowUserRecord &record,
                                     const QString &password) const
{
    return WorkflowPasswordHash::matches(record.password_hash, record.password_salt, password);
}

// Does the whole sign-in in one call, password check included, so it blocks for as long as the
// check takes. Callers that check elsewhere use beginLogin() and finishLogin() themselves.
WorkflowResult WorkflowService::login(const QString &loginName, const QString &password,
                                      bool developerBypass)
{
    // Done before anything can fail: a refused attempt also ends the session that was open.
    endSession();

    bool credentialed = false;
    const WorkflowResult counted = hasCredentialedUsers(credentialed);
    if (!counted.ok)
        return counted;

    // The bypass opens a session with no account behind it, and only while no user has
    // credentials. resolveActor() repeats this test later, so the session ends once a first
    // account gets a password.
    if (developerBypass) {
        if (credentialed)
            return WorkflowResult::failure(QStringLiteral(
                "Developer bypass is only available when no credentialed workflow users are "
                "configured."));
        WorkflowAppSettings settings;
        QString ignored;
        // A failed load is not an error here; the name then falls back to the fixed text below.
        m_appSettings.load(settings, ignored);
        m_session.active = true;
        m_session.developerBypass = true;
        // 0 marks a session without a user row, and signOut() writes no audit row for it.
        m_session.workflowUserId = 0;
        const QString name = trimmedText(settings.examiner_display_name);
        m_session.displayName = name.isEmpty() ? QStringLiteral("Developer Bypass") : name;
        m_session.loginName = QStringLiteral("developer_bypass");
        m_session.roleCodes = QStringList{kWorkflowServiceSignInRoleAdmin, kWorkflowServiceSignInRoleSupervisor, kWorkflowServiceSignInRoleReviewer, kWorkflowServiceSignInRoleExaminer};
        m_session.startedAt = nowWorkflowServiceSignIn();
        return WorkflowResult::success(
            QStringLiteral("Developer bypass session started."),
            QStringList{QStringLiteral("Developer bypass mode is active because no credentialed "
                                       "workflow users are configured yet.")});
    }

    PendingSignIn pending;
    beginLogin(loginName, password, pending);
    WorkflowResult result;
    // Goes round again only when finishLogin() found another hash stored than the one checked.
    // With kMostPasswordRechecks at 2, that is the first check and up to two more.
    do {
        pending.checkPassword();
        result = finishLogin(pending);
    } while (pending.recheck);
    return result;
}

// Reads what the password check needs and opens no session. Refusals are put into pending, not
// returned, and come out of finishLogin(), so the caller has one place to look for the outcome.
void WorkflowService::beginLogin(const QString &loginName, const QString &password, PendingSignIn &pending)
{
    endSession();
    pending = PendingSignIn();
    const auto refuse = [&pending](const WorkflowResult &result) {
        pending.refused = true;
        pending.refusal = result;
    };
    bool credentialed = false;
    const WorkflowResult counted = hasCredentialedUsers(credentialed);
    if (!counted.ok)
        return refuse(counted);
    const QString name = trimmedText(loginName);
    if (name.isEmpty())
        return refuse(WorkflowResult::failure(QStringLiteral("Login name is required.")));
    if (password.isEmpty())
        return refuse(WorkflowResult::failure(QStringLiteral("Password is required.")));
    pending.loginName = name;
    // The moment of the attempt becomes the time of the audit row and the last login, however long
    // the password check or a locked database takes.
    pending.clickedAt = utcNow();
    pending.password = password;
    QString error;
    // A name that is not found is no refusal yet; startCheckedSession() answers it with the same
    // text as a wrong password.
    pending.found = m_workflowUsers.getByLoginName(name, pending.user, error);
}

// Last step of a sign-in. When it leaves recheck set, the caller must run checkPassword() and call
// it again with the same pending; the failure it returned is then not the final answer.
WorkflowResult WorkflowService::finishLogin(PendingSignIn &pending)
{
    // Ends a session that may have been opened while the password was being checked.
    endSession();
    pending.recheck = false;
    const WorkflowResult result = startCheckedSession(pending);
    // The password is kept only for a recheck, which needs it once more; on each other way out it
    // is wiped.
    if (!pending.recheck)
        pending.wipePassword();
    return result;
}

// Decides on the checked sign-in. The tests run from what beginLogin() read to what is stored now,
// and m_session is touched only after the last of them has passed.
WorkflowResult WorkflowService::startCheckedSession(PendingSignIn &pending)
{
    if (pending.refused)
        return pending.refusal;
    // Covers a caller that skipped the check; it then runs here, on this thread.
    if (!pending.checked)
        pending.checkPassword();
    WorkflowUserRecord user = pending.user;
    if (!pending.found)
        return WorkflowResult::failure(kLoginFailed);
    if (!user.active_flag)
        return WorkflowResult::failure(QStringLiteral("This workflow user is inactive."));
    if (user.password_hash.isEmpty())
        return WorkflowResult::failure(
            QStringLiteral("This workflow user does not have a password configured yet."));
    if (!pending.verified)
        return WorkflowResult::failure(kLoginFailed);
    // The check ran on the account as read: one deactivated, renamed or given another password
    // meanwhile is not signed in with what the check proved.
    WorkflowUserRecord current;
    QString error;
    // Read by the same login name: a renamed account is not found, and a name that has passed to
    // another account shows a different id.
    if (!m_workflowUsers.getByLoginName(pending.loginName, current, error)
        || current.workflow_user_id != user.workflow_user_id || !current.active_flag)
        return WorkflowResult::failure(kLoginFailed);
    if (current.password_hash != user.password_hash && !current.password_hash.isEmpty()
        && !pending.password.isEmpty() && pending.rechecks < kMostPasswordRechecks) {
        // Another copy that signed in meanwhile rewrote the older form: the password is checked
        // again against the hash stored now, by the caller (off this thread when it checks there).
        pending.user = current;
        pending.checked = false;
        pending.verified = false;
        ++pending.rechecks;
        pending.recheck = true;
        return WorkflowResult::failure(kLoginFailed);
    }
    // Reached with a differing hash when the rechecks are used up, the password is gone or the
    // stored hash is now empty; a salt that changed alone also ends here.
    if (current.password_hash != user.password_hash || current.password_salt != user.password_salt)
        return WorkflowResult::failure(kLoginFailed);
    // From here on the fresh row counts, so the session gets the names as they are stored now.
    user = current;
    QVector<WorkflowUserRoleRecord> roles;
    if (!m_workflowUsers.listRoles(user.workflow_user_id, roles, error))
        return WorkflowResult::failure(error);

    // A hash of the older form is replaced once the password has proved right. The row is
    // changed only while it still holds the hash just verified; a failed rewrite keeps the
    // sign-in and the old hash, and is tried again as the session goes on.
    QString unwrittenHash;
    if (WorkflowPasswordHash::isLegacy(user.password_hash)) {
        const QString upgraded = pending.upgradedHash;
        bool rewritten = false;
        QString ignored;
        // Tried once: a busy database leaves it to the session's later tries.
        SqliteSingleAttempt once;
        // Three outcomes: rewritten, and the session takes the new hash; not run, and the hash is
        // kept for retryUnwrittenSignIn(); run without a match, and nothing is kept, because
        // someone else changed the row. In the last case resolveActor() decides whether that was
        // the same password in the current form.
        const bool ran = !upgraded.isEmpty()
            && m_workflowUsers.replacePasswordHash(user.workflow_user_id, user.password_hash, upgraded, rewritten,
                                                   ignored);
        if (ran && rewritten)
            user.password_hash = upgraded;
        else if (!ran && !upgraded.isEmpty())
            unwrittenHash = upgraded;
    }

    // The session must be complete before the audit row below, whose performer comes from
    // resolveActor(): without the id, login name and fingerprint, that call would end the session
    // just opened.
    m_session = WorkflowSession();
    m_session.workflowUserId = user.workflow_user_id;
    m_session.active = true;
    // Taken after the rewrite, so it holds the hash that this sign-in knows to be in the row.
    m_credentialFingerprint = fingerprintOf(user);
    m_unwrittenHash = unwrittenHash;
    m_session.displayName = user.display_name;
    m_session.loginName = user.login_name;
    m_session.startedAt = nowWorkflowServiceSignIn();
    m_session.roleCodes = activeRoleCodes(roles);

    const WorkflowResult recorded = recordSessionRow(user.workflow_user_id, QStringLiteral("login"), user.display_name,
                                                     QStringLiteral("Workflow shell login."), kSignInKept,
                                                     pending.clickedAt, true);
    QStringList warnings = recorded.warnings;
    // A row neither written nor kept does not undo the sign-in; the reason is added to the
    // warnings.
    if (!recorded.ok)
        warnings << interfaceTextArgs(kSignInUnrecorded, {recorded.message});
    return WorkflowResult::success(QStringLiteral("Workflow session started."), warnings);
}

WorkflowResult WorkflowService::createFirstAdministrator(WorkflowUserRecord &record)
{
    return createFirstAdministrator(record, PreparedPassword());
}

// Creates the first account with a password hash made ahead by the caller or, failing that, here.
// It opens no session; the person signs in afterwards.
WorkflowResult WorkflowService::createFirstAdministrator(WorkflowUserRecord &record, const PreparedPassword &prepared)
{
    const WorkflowResult valid = validateWorkflowUser(record);
    if (!valid.ok)
        return valid;
    // Upper limits of 150, 100 and 1024 are tested before the password is hashed, so overlong
    // input costs no hashing.
    if (record.display_name.size() > 150 || record.login_name.size() > 100
        || record.password.size() > 1024)
        return WorkflowResult::failure(
            QStringLiteral("Administrator details exceed the supported length."));

    // The repository works on a copy, so that a refusal hands the caller's record back as
    // it was given.
    WorkflowUserRecord candidate = record;
    // A password below the repository's minimum is not hashed; the repository still gets the
    // candidate, and its answer is the one returned.
    if (candidate.password.size() >= WorkflowUserRepository::firstAdministratorPasswordLength) {
        // A prepared hash is used only if it was made for this very password. One prepared before
        // the person edited the field is dropped and made anew.
        const PreparedPassword stored =
            prepared.isFor(candidate.password) ? prepared : PreparedPassword::prepare(candidate.password);
        if (stored.hash().isEmpty())
            return WorkflowResult::failure(
                QStringLiteral("Workflow user password could not be protected."));
        candidate.password_hash = stored.hash();
        candidate.password_salt = stored.salt();
    }
    QString error;
    if (!m_workflowUsers.createFirstAdministrator(candidate, error))
        return WorkflowResult::failure(error);
    // Only success changes the caller's record, which then also holds the hash and salt.
    record = candidate;
    return WorkflowResult::success(
        QStringLiteral("Administrator created. Sign in with the new account."));
}

// The gate behind the session's answers: it checks the session against the database on each call
// and fills actor only on success. A failed check ends the session as a side effect, so callers
// must not rely on m_session afterwards. On success the names and roles in m_session are fresh.
WorkflowResult WorkflowService::resolveActor(WorkflowActor &actor)
{
    actor = WorkflowActor();
    if (!m_session.active)
        return WorkflowResult::failure(
            QStringLiteral("No active workflow session. Sign in to the workflow shell first."));

    if (m_session.developerBypass) {
        bool credentialed = false;
        QString error;
        // A count that fails is treated like one that finds users: the bypass is not continued on
        // a guess.
        if (!m_workflowUsers.countCredentialedUsers(credentialed, error) || credentialed) {
            endSession();
            return WorkflowResult::failure(
                QStringLiteral("Setup session is no longer valid. Sign in again."));
        }
    } else {
        WorkflowUserRecord user;
        QVector<WorkflowUserRoleRecord> roles;
        QString error;
        // The account must exist, be active, have a password and still bear the login name used at
        // sign-in. A failed read gives false as well and so ends the session.
        bool valid = m_workflowUsers.get(m_session.workflowUserId, user, error)
            && user.active_flag && !user.password_hash.isEmpty()
            && user.login_name == m_session.loginName && !m_credentialFingerprint.isEmpty();
        if (valid && m_credentialFingerprint != fingerprintOf(user)) {
            // The same password rewritten to the current form (by another copy's sign-in) is
            // not an account change: the session follows the stored hash.
            valid = rewrittenToCurrentForm(m_credentialFingerprint, user);
            if (valid) {
                // Without this the next call would compare against the old hash again. The
                // unwritten hash goes too, since the row already has the current form.
                m_credentialFingerprint = fingerprintOf(user);
                m_unwrittenHash.clear();
            }
        }
        valid = valid && m_workflowUsers.listRoles(user.workflow_user_id, roles, error);
        if (!valid) {
            endSession();
            return WorkflowResult::failure(
                QStringLiteral("Workflow account could not be revalidated. Sign in again."));
        }
        // Only after the account has passed, as the retry compares the row just read with the
        // fingerprint.
        if (!m_unwrittenHash.isEmpty())
            retryUnwrittenSignIn(user);
        // Display name and roles follow the database while the session runs, so a role granted or
        // withdrawn counts from the next call on.
        m_session.displayName = user.display_name;
        m_session.roleCodes = activeRoleCodes(roles);
    }

    actor.workflowUserId = m_session.workflowUserId;
    actor.displayName = m_session.displayName;
    actor.loginName = m_session.loginName;
    actor.roleCodes = m_session.roleCodes;
    actor.authenticated = true;
    actor.developerBypass = m_session.developerBypass;
    return WorkflowResult::success();
}

// Returns the session only after resolveActor() has confirmed it; the copy is made afterwards to
// include the refreshed name and roles. On failure the caller gets an empty session.
WorkflowResult WorkflowService::currentSession(WorkflowSession &session)
{
    session = WorkflowSession();
    WorkflowActor actor;
    const WorkflowResult resolved = resolveActor(actor);
    if (!resolved.ok)
        return resolved;
    session = m_session;
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::authorize(const QString &action, const QStringList &allowedRoles)
{
    return authorizeCurrentUser(action, allowedRoles);
}

// Lets the action through if the actor holds at least one of the allowed roles. An empty
// allowedRoles therefore refuses everyone but a bypass session, which passes with a warning and no
// role test.
WorkflowResult WorkflowService::authorizeCurrentUser(const QString &action,
                                                     const QStringList &allowedRoles)
{
    // Tested ahead of resolveActor() so that the message can name the action.
    if (!m_session.active)
        return WorkflowResult::failure(interfaceTextArgs("You must sign in before performing %1.", {trInterfaceText(action)}));
    WorkflowActor actor;
    const WorkflowResult resolved = resolveActor(actor);
    if (!resolved.ok)
        return resolved;
    if (actor.developerBypass)
        return WorkflowResult::success(
            QString(), QStringList{interfaceTextArgs("Developer bypass mode is active for %1. Attribution remains explicit, "
                                                     "but role restrictions are relaxed for local setup.",
                                                     {trInterfaceText(action)})});
    for (const QString &code : qAsConst(actor.roleCodes)) {
        if (allowedRoles.contains(code))
            return WorkflowResult::success();
    }
    // Only shown, never stored: the action and the roles are given by their labels.
    return WorkflowResult::failure(
        interfaceTextArgs("Current workflow user is not allowed to perform %1. Required role: %2.",
                          {trInterfaceText(action), workflowRoleLabels(allowedRoles)}));
}

// Gives a name in every case: the session's, else m_unsignedActorName, else "unauthenticated".
// Asking for it runs resolveActor() and can end the session.
QString WorkflowService::actorDisplayName()
{
    WorkflowActor actor;
    if (resolveActor(actor).ok) {
        const QString name = trimmedText(actor.displayName);
        if (!name.isEmpty())
            return name;
    }
    const QString standIn = trimmedText(m_unsignedActorName);
    return standIn.isEmpty() ? QStringLiteral("unauthenticated") : standIn;
}

QString WorkflowService::primaryRoleCode()
{
    WorkflowActor actor;
    if (!resolveActor(actor).ok || actor.roleCodes.isEmpty())
        return QString();
    // The first match in rank order wins, not the first in the list: an actor with examiner and
    // reviewer gets "reviewer". With none of the four, the first role listed is given; without a
    // session or roles, an empty string.
    for (const QString &code : {kWorkflowServiceSignInRoleAdmin, kWorkflowServiceSignInRoleSupervisor, kWorkflowServiceSignInRoleReviewer, kWorkflowServiceSignInRoleExaminer}) {
        if (actor.roleCodes.contains(code))
            return code;
    }
    return actor.roleCodes.first();
}

// Looks up the two UUIDs of the given account for a signed-in user. A bypass session is refused,
// as it has no account. Both outputs are cleared first, so a refusal leaves no older values in
// them.
WorkflowResult WorkflowService::currentAccountReference(int workflowUserId,
                                                        QString &authorityUuid,
                                                        QString &accountUuid)
{
    authorityUuid.clear();
    accountUuid.clear();
    WorkflowActor actor;
    if (!resolveActor(actor).ok || actor.developerBypass)
        return WorkflowResult::failure(QStringLiteral("Authenticated Workflow account required."));
    QString error;
    if (!m_workflowUsers.getAccountIdentity(workflowUserId, authorityUuid, accountUuid, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::signOut()
{
    WorkflowResult recorded = WorkflowResult::success();
    // Recorded while the session is still open, because the performer's name is taken from it.
    if (m_session.active && m_session.workflowUserId > 0)
        recorded = recordSessionRow(m_session.workflowUserId, QStringLiteral("logout"), m_session.displayName,
                                    QStringLiteral("Workflow shell logout."), kSignOutKept, utcNow(), false);
    // The person asked to leave: the session ends either way; a row kept for later, or neither
    // written nor kept, is said.
    endSession();
    return recorded;
}
