/*
 * Stores workflow users, their roles and their credentials, and sets up the first administrator.
 * User lookups share one column list and one row mapper, which must agree in order. A save writes
 * the user row and replaces its role rows in one transaction, putting the record's id and
 * credential flag back if that fails. First-administrator setup wraps the credential check, that
 * same save and an audit entry in an outer transaction, so they succeed or fail together.
 * Passwords are expected to arrive already hashed; nothing here computes a hash.
 */
#include "workflow/repositories/WorkflowUserRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"
#include "workflow/repositories/RepositoryTransaction.h"

#include <set>

namespace {

// The mapper reads these columns by position, so a new one belongs at the end. Column 9 is 1 when
// a password hash is stored. Column 10 joins the active role codes with commas, so active roles b
// and a are meant to read "a,b"; the inner ORDER BY is there to give the same roles the same text.
// The trailing space lets callers append WHERE or ORDER BY directly.
const QString kUserColumns = QStringLiteral(
    "SELECT workflow_user_id, display_name, login_name, COALESCE(password_hash, ''), "
    "COALESCE(password_salt, ''), active_flag, COALESCE(last_login_at, ''), created_at, "
    "updated_at, CASE WHEN COALESCE(password_hash, '') <> '' THEN 1 ELSE 0 END, "
    "(SELECT group_concat(role_code, ',') FROM (SELECT role_code FROM workflow_user_roles r "
    "WHERE r.workflow_user_id=workflow_users.workflow_user_id AND r.active_flag=1 ORDER BY role_code)) "
    "FROM workflow_users ");

// What an administrator edits: the row and its active roles, without the time stamps a
// sign-in writes (last sign-in and update time).
SqliteRow withoutSignInStamp(SqliteRow row)
{
    // The higher index goes first. Removing column 6 first would shift the update time from 8 to
    // 7, and the second removal would then hit the wrong column. The row is a copy, so the
    // caller's row keeps both times.
    if (row.size() > 8)
        row.removeAt(8);
    if (row.size() > 6)
        row.removeAt(6);
    return row;
}

bool isIdentifierText(const QString &value)
{
    // Accepts exactly 32 lowercase hexadecimal digits. Uppercase letters, and the dashes of the
    // usual UUID notation, are refused.
    if (value.size() != 32)
        return false;
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

}

WorkflowUserRepository::WorkflowUserRepository(const QString &databasePath) : m_db(databasePath)
{
}

WorkflowUserRepository::WorkflowUserRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool WorkflowUserRepository::get(int workflowUserId, WorkflowUserRecord &record, QString &error)
{
    RepositoryStatement s(m_db.connection(),
                          kUserColumns + QStringLiteral("WHERE workflow_user_id=?1 LIMIT 1;"));
    s.integer(workflowUserId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare workflow user lookup"),
                 QStringLiteral("Failed to load workflow user"), 1, rows, error))
        return false;
    // A missing user counts as a failure with its own text, and the caller's record stays
    // untouched.
    if (rows.isEmpty()) {
        error = QStringLiteral("Workflow user was not found.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

bool WorkflowUserRepository::getByLoginName(const QString &loginName, WorkflowUserRecord &record,
                                            QString &error)
{
    // Two rows are read so that an ambiguous name can be told from a unique one.
    RepositoryStatement s(m_db.connection(),
                          kUserColumns + QStringLiteral("WHERE lower(login_name)=lower(?1) LIMIT 2;"));
    // The comparison ignores case, so "Admin" finds "admin". SQLite's built-in lower() folds ASCII
    // letters only by default, so other letters must match in case.
    s.text(loginName);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare workflow login lookup"),
                 QStringLiteral("Failed to load workflow login user"), 2, rows, error))
        return false;
    if (rows.isEmpty()) {
        error = QStringLiteral("Workflow user was not found.");
        return false;
    }
    // No row is chosen when names differ only in case, as either one could be the wrong account.
    if (rows.size() > 1) {
        error = QStringLiteral("Workflow login name matches more than one user.");
        return false;
    }
    record = readRow(rows.first());
    return true;
}

bool WorkflowUserRepository::countCredentialedUsers(bool &anyCredentialed, QString &error)
{
    // Despite the method's name, the caller gets a yes or no and not a number. The flag is also
    // false after a failed query, so the return value has to be checked before the flag is
    // trusted.
    anyCredentialed = false;
    // Inactive users are left out here, so a database whose only credentialed account is inactive
    // answers false.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT COUNT(1) FROM workflow_users WHERE active_flag=1 AND COALESCE(password_hash, '') <> '';"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare workflow credential check"),
                 QStringLiteral("Failed to check workflow credentials"), 1, rows, error))
        return false;
    anyCredentialed = !rows.isEmpty() && !rows.first().isEmpty()
        && RepositoryValue::toInt(rows.first().first()) > 0;
    return true;
}

bool WorkflowUserRepository::list(QVector<WorkflowUserRecord> &records, QString &error)
{
    records.clear();
    RepositoryStatement s(m_db.connection(), kUserColumns + QStringLiteral(
        "ORDER BY active_flag DESC, display_name ASC, workflow_user_id ASC;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare workflow user list"),
                 QStringLiteral("Failed to list workflow users"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool WorkflowUserRepository::listRoles(int workflowUserId, QVector<WorkflowUserRoleRecord> &roles,
                                       QString &error)
{
    // Inactive role rows are returned as well, unlike the role text in the user columns, which
    // holds active codes only.
    roles.clear();
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT workflow_user_role_id, workflow_user_id, role_code, active_flag, created_at "
        "FROM workflow_user_roles WHERE workflow_user_id=?1 "
        "ORDER BY role_code ASC, workflow_user_role_id ASC;"));
    s.integer(workflowUserId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare workflow user role list"),
                 QStringLiteral("Failed to list workflow user roles"), roleLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        roles.append(readRoleRow(row));
    return true;
}

bool WorkflowUserRepository::getAccountIdentity(int workflowUserId, QString &authorityUuid,
                                                QString &accountUuid, QString &error)
{
    // Both results are emptied first and filled together at the end, so on failure the caller
    // never sees one without the other.
    authorityUuid.clear();
    accountUuid.clear();
    // The CROSS JOIN pairs the single authority row with the account's identity row. The join to
    // workflow_users drops an account that is inactive or has no password hash, so such a user has
    // no identity to report.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT a.authority_uuid, i.account_uuid FROM workflow_identity_authority a "
        "CROSS JOIN workflow_account_identities i "
        "JOIN workflow_users u ON u.workflow_user_id=i.workflow_user_id "
        "WHERE a.singleton=1 AND i.workflow_user_id=?1 AND u.active_flag=1 "
        "AND COALESCE(u.password_hash,'')<>'';"));
    // Checked separately so that absent identity tables, which make the preparation fail, are
    // reported apart from an account without an identity.
    if (!s.isPrepared()) {
        error = QStringLiteral("Workflow identity schema unavailable.");
        return false;
    }
    s.integer(workflowUserId);
    SqliteRowSet rows;
    QString ignored;
    // Up to two rows are requested so that a duplicate shows up; anything but exactly one row of
    // two columns is refused. The statement's own error text is dropped in favour of the fixed
    // message below.
    if (!s.fetch(QString(), QString(), 2, rows, ignored) || rows.size() != 1
        || rows.first().size() != 2) {
        error = QStringLiteral("Current account identity unavailable.");
        return false;
    }
    const SqliteRow &row = rows.first();
    // Both values are checked before either is handed out.
    if (!isIdentifierText(row.at(0)) || !isIdentifierText(row.at(1))) {
        error = QStringLiteral("Invalid account identity.");
        return false;
    }
    authorityUuid = row.at(0);
    accountUuid = row.at(1);
    return true;
}

bool WorkflowUserRepository::touchLastLogin(int workflowUserId, QString &error)
{
    // Uses the database's current time in UTC and overwrites the stored sign-in time without
    // comparing the two.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE workflow_users SET last_login_at=CURRENT_TIMESTAMP, updated_at=CURRENT_TIMESTAMP "
        "WHERE workflow_user_id=?1;"));
    s.integer(workflowUserId);
    return s.execute(QStringLiteral("Failed to prepare workflow last-login update"),
                     QStringLiteral("Failed to update workflow last-login timestamp"), error);
}

bool WorkflowUserRepository::stampLastLogin(int workflowUserId, const QString &at, QString &error)
{
    // Compared as instants; a stored time that is not one is replaced.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE workflow_users SET last_login_at=?2, updated_at=CURRENT_TIMESTAMP "
        "WHERE workflow_user_id=?1 AND julianday(?2) IS NOT NULL "
        "AND NOT COALESCE(julianday(last_login_at) >= julianday(?2), 0);"));
    // With 10:00 stored, a sign-in at 09:00 or 10:00 on the same day changes nothing, while 11:00
    // is written. A NULL or unreadable stored time makes the comparison NULL, which COALESCE turns
    // into 0, so the new time is written. If the given time is unreadable itself, no row matches.
    s.integer(workflowUserId).text(at);
    return s.execute(QStringLiteral("Failed to prepare workflow last-login update"),
                     QStringLiteral("Failed to update workflow last-login timestamp"), error);
}

bool WorkflowUserRepository::replacePasswordHash(int workflowUserId, const QString &verifiedHash,
                                                 const QString &newHash, bool &rewritten,
                                                 QString &error)
{
    rewritten = false;
    // An empty hash would remove the credential; an empty match would hit passwordless rows.
    if (newHash.isEmpty() || verifiedHash.isEmpty()) {
        error = QStringLiteral("Failed to rewrite workflow password hash");
        return false;
    }
    // Matching on the old hash makes this a compare-and-swap: if the password was changed after
    // the caller verified it, the row no longer matches and the newer hash stays. The salt column
    // is not touched.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "UPDATE workflow_users SET password_hash=?1, updated_at=CURRENT_TIMESTAMP "
        "WHERE workflow_user_id=?2 AND password_hash=?3;"));
    s.text(newHash).integer(workflowUserId).text(verifiedHash);
    if (!s.execute(QStringLiteral("Failed to prepare workflow password hash rewrite"),
                   QStringLiteral("Failed to rewrite workflow password hash"), error))
        return false;
    // Success with this flag false means that no row had both this id and the verified hash, which
    // the caller can tell apart from a database error.
    rewritten = s.changes() == 1;
    return true;
}

bool WorkflowUserRepository::save(WorkflowUserRecord &record, const QStringList &roleCodes,
                                  QString &error)
{
    // A new password without its stored form would leave the account without a credential
    // while reporting success.
    if (!record.password.isEmpty() && record.password_hash.isEmpty()) {
        error = QStringLiteral("Workflow user password must be hashed before saving.");
        return false;
    }
    // The routine below changes the id and the credential flag before the commit is known to
    // succeed. These copies let a failed save return the record with its former values; otherwise
    // a new user could carry the id of a row that was rolled back.
    const int keptId = record.workflow_user_id;
    const bool keptConfigured = record.password_configured;
    SqliteConnection &connection = m_db.connection();
    RepositoryTransaction transaction(connection);
    if (!transaction.begin()) {
        error = connection.isOpen()
            ? RepositoryStatement::failureText(connection,
                                               QStringLiteral("Failed to save workflow user"))
            : QStringLiteral("Failed to prepare workflow user save");
        return false;
    }
    bool saved = saveInTransaction(record, roleCodes, error);
    // The commit is tried only after all rows were written; a refused commit is handled like a
    // failed write.
    if (saved && !transaction.commit()) {
        error = RepositoryStatement::failureText(connection,
                                                 QStringLiteral("Failed to save workflow user"));
        saved = false;
    }
    if (!saved) {
        record.workflow_user_id = keptId;
        record.password_configured = keptConfigured;
        return false;
    }
    // The plain text is dropped once the save has succeeded. After a failure it stays in the
    // record, so the caller can try again.
    record.password.clear();
    return true;
}

bool WorkflowUserRepository::saveInTransaction(WorkflowUserRecord &record,
                                               const QStringList &roleCodes, QString &error)
{
    SqliteConnection &connection = m_db.connection();
    // An id of 0 or below means a new user.
    const bool insert = record.workflow_user_id <= 0;
    const bool newPassword = !record.password.isEmpty();
    {
        QString sql;
        // An existing user without a new password gets a statement that omits hash and salt, so
        // editing a name cannot wipe the credential. In that case any hash carried in the record
        // is ignored.
        if (insert)
            sql = QStringLiteral("INSERT INTO workflow_users (display_name, login_name, "
                                 "password_hash, password_salt, active_flag, updated_at) VALUES "
                                 "(?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP);");
        else if (newPassword)
            sql = QStringLiteral("UPDATE workflow_users SET display_name=?1, login_name=?2, "
                                 "password_hash=?3, password_salt=?4, active_flag=?5, "
                                 "updated_at=CURRENT_TIMESTAMP WHERE workflow_user_id=?6;");
        else
            sql = QStringLiteral("UPDATE workflow_users SET display_name=?1, login_name=?2, "
                                 "active_flag=?3, updated_at=CURRENT_TIMESTAMP "
                                 "WHERE workflow_user_id=?4;");
        RepositoryStatement s(connection, sql);
        // Binding follows the numbering of the chosen SQL. With hash and salt, the active flag is
        // ?5 and the id ?6; without them, these are ?3 and ?4. The INSERT ends at ?5, so it takes
        // no id.
        s.text(record.display_name).text(record.login_name);
        if (insert || newPassword)
            s.text(record.password_hash).text(record.password_salt);
        s.boolean(record.active_flag);
        if (!insert)
            s.integer(record.workflow_user_id);
        const QString prepareFailed = QStringLiteral("Failed to prepare workflow user save");
        const QString runFailed = QStringLiteral("Failed to save workflow user");
        if (!(insert ? s.insertRow(prepareFailed, runFailed, record.workflow_user_id, error)
                     : s.execute(prepareFailed, runFailed, error)))
            return false;
        // Follows the hash just written. An update that left the hash alone keeps the flag the
        // record came with.
        if (insert || newPassword)
            record.password_configured = !record.password_hash.isEmpty();
    }
    {
        // The roles are rebuilt from scratch: codes missing from the new list disappear, inactive
        // rows included, and codes that stay get new rows. An empty list therefore leaves the user
        // without roles.
        RepositoryStatement s(connection, QStringLiteral(
            "DELETE FROM workflow_user_roles WHERE workflow_user_id=?1;"));
        s.integer(record.workflow_user_id);
        if (!s.execute(QStringLiteral("Failed to prepare workflow user role reset"),
                       QStringLiteral("Failed to reset workflow user roles"), error))
            return false;
    }
    // Duplicates collapse; codes go in UTF-16 code-unit order.
    const std::set<QString> codes(roleCodes.cbegin(), roleCodes.cend());
    // The list "b", "a", "b" and an empty entry produces two rows, "a" and then "b".
    for (const QString &code : codes) {
        if (code.isEmpty())
            continue;
        RepositoryStatement s(connection, QStringLiteral(
            "INSERT INTO workflow_user_roles (workflow_user_id, role_code, active_flag) "
            "VALUES (?1, ?2, 1);"));
        s.integer(record.workflow_user_id).text(code);
        int roleRow = 0;
        if (!s.insertRow(QStringLiteral("Failed to prepare workflow user role insert"),
                         QStringLiteral("Failed to save workflow user role"), roleRow, error))
            return false;
    }
    return true;
}

bool WorkflowUserRepository::createFirstAdministrator(WorkflowUserRecord &record, QString &error)
{
    // Here the id must be exactly 0, although an ordinary save also takes negative ids as new. The
    // hash is not checked at this point; the save further down refuses a password without one.
    if (record.workflow_user_id != 0 || !record.active_flag
        || record.password.size() < firstAdministratorPasswordLength) {
        error = QStringLiteral("First administrator requires a new active account and a password "
                               "of at least 12 characters.");
        return false;
    }
    SqliteConnection &connection = m_db.connection();
    // Opened before the count, so that the check, the new user and the audit entry belong to one
    // unit.
    RepositoryTransaction transaction(connection);
    if (!transaction.begin()) {
        error = QStringLiteral("Administrator setup is busy. Retry after reloading.");
        return false;
    }
    // Copied because the save fills in the id and credential flag and clears the password, all of
    // which must be undone if the audit entry or the commit fails.
    const WorkflowUserRecord kept = record;
    // The transaction rolls back when it goes out of scope uncommitted.
    auto fail = [&](const QString *message) {
        // A null message keeps the error text that the save has already set. The record gets its
        // old values back except for the password, which the caller has to ask for again.
        if (message)
            error = *message;
        record = kept;
        record.password.clear();
        return false;
    };

    {
        // Counts inactive accounts too, unlike the credential check above, so deactivating the
        // only credentialed user does not open this setup again.
        RepositoryStatement s(connection, QStringLiteral(
            "SELECT COUNT(*) FROM workflow_users WHERE COALESCE(password_hash,'')<>'';"));
        SqliteRowSet rows;
        QString ignored;
        // A failed query is treated like an existing account: setup goes on only when the count
        // reads exactly "0".
        if (!s.fetch(QString(), QString(), 1, rows, ignored) || rows.size() != 1
            || rows.first().isEmpty() || rows.first().first() != QLatin1String("0")) {
            const QString message = QStringLiteral(
                "Administrator setup is unavailable: an account was already configured. "
                "Sign in or use authorized recovery.");
            return fail(&message);
        }
    }

    // The save opens its own transaction inside this one, so its commit is not final; a later
    // failure still removes the user and its role.
    if (!save(record, QStringList{QStringLiteral("admin")}, error))
        return fail(nullptr);

    {
        // Written before the outer commit, so no first administrator is kept without this entry.
        RepositoryStatement s(connection, QStringLiteral(
            "INSERT INTO audit_log(entity_name,entity_id,action_type,performed_by,note) "
            "VALUES('workflow_users',?1,'bootstrap','local_first_run','First credentialed "
            "administrator created; no default password or developer session.');"));
        if (!s.isPrepared()) {
            const QString message = QStringLiteral("Cannot record administrator setup.");
            return fail(&message);
        }
        // The save has just put the new id into the record, so the entry can point to the created
        // row.
        s.integer(record.workflow_user_id);
        QString ignored;
        int auditId = 0;
        // A new audit id that does not fit gets its own explanation; other failures share the
        // general commit message.
        if (!s.insertRow(QString(), QString(), auditId, ignored)) {
            const QString message = s.idDidNotFit()
                ? RepositoryStatement::withIdReason(QStringLiteral("Cannot record administrator setup."))
                : QStringLiteral("Cannot commit administrator setup.");
            return fail(&message);
        }
    }
    if (!transaction.commit()) {
        const QString message = QStringLiteral("Cannot commit administrator setup.");
        return fail(&message);
    }
    record.password.clear();
    return true;
}

WorkflowUserRecord WorkflowUserRepository::readRow(const SqliteRow &row)
{
    WorkflowUserRecord r;
    // Ten columns are enough. The role text in column 10 has no field of its own and counts only
    // towards the row state.
    if (row.size() < 10)
        return r;
    r.workflow_user_id = RepositoryValue::toInt(row.at(0));
    r.display_name = row.at(1);
    r.login_name = row.at(2);
    r.password_hash = row.at(3);
    r.password_salt = row.at(4);
    r.active_flag = RepositoryValue::toBool(row.at(5));
    r.last_login_at = row.at(6);
    r.created_at = row.at(7);
    r.updated_at = row.at(8);
    r.password_configured = RepositoryValue::toBool(row.at(9));
    // Because both sign-in times are left out, a user signing in while an administrator edits the
    // account does not alter the state, whereas a changed name, hash or active role does.
    r.row_state = rowStateOf(withoutSignInStamp(row));
    return r;
}

WorkflowUserRoleRecord WorkflowUserRepository::readRoleRow(const SqliteRow &row)
{
    WorkflowUserRoleRecord r;
    // Five columns are required; a shorter row gives a default role record.
    if (row.size() < 5)
        return r;
    r.workflow_user_role_id = RepositoryValue::toInt(row.at(0));
    r.workflow_user_id = RepositoryValue::toInt(row.at(1));
    r.role_code = row.at(2);
    r.active_flag = RepositoryValue::toBool(row.at(3));
    r.created_at = row.at(4);
    return r;
}
