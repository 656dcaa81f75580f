#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct WorkflowUserRecord
{
    int workflow_user_id = 0;
    QString display_name;
    QString login_name;
    // A new password given for a save; never stored or read. The caller puts its stored form
    // into password_hash (and password_salt when the form has a separate salt) before saving.
    QString password;
    QString password_hash;
    QString password_salt;
    bool password_configured = false;
    bool active_flag = true;
    QString last_login_at;
    QString created_at;
    QString updated_at;
    // The state this copy was read in; see rowStateOf.
    QString row_state;
};

struct WorkflowUserRoleRecord
{
    int workflow_user_role_id = 0;
    int workflow_user_id = 0;
    QString role_code;
    bool active_flag = true;
    QString created_at;
};

// Workflow accounts, their roles and their durable identities. Stores the password hash and
// salt it is given and computes none.
class WorkflowUserRepository
{
public:
    static constexpr int listLimit = 1000;
    static constexpr int roleLimit = 100;
    static constexpr int firstAdministratorPasswordLength = 12;

    explicit WorkflowUserRepository(const QString &databasePath);
    explicit WorkflowUserRepository(SqliteConnection &borrowed);

    bool get(int workflowUserId, WorkflowUserRecord &record, QString &error);
    // Letter case is ignored as the engine's lower() folds it; a name that matches more than
    // one user is refused rather than resolved to either.
    bool getByLoginName(const QString &loginName, WorkflowUserRecord &record, QString &error);
    // Whether at least one active user has a stored password.
    bool countCredentialedUsers(bool &anyCredentialed, QString &error);
    // Active users first, then by display name and id.
    bool list(QVector<WorkflowUserRecord> &records, QString &error);
    // Every role row of the user, active or not, by role code and id.
    bool listRoles(int workflowUserId, QVector<WorkflowUserRoleRecord> &roles, QString &error);
    // The database's authority identifier and the account identifier of an active user with
    // a stored password.
    bool getAccountIdentity(int workflowUserId, QString &authorityUuid, QString &accountUuid,
                            QString &error);
    [[nodiscard]] bool touchLastLogin(int workflowUserId, QString &error);
    // Stamps the sign-in made at `at` ("yyyy-MM-dd HH:mm:ss" UTC) as the last one, unless a later
    // sign-in is stamped already (a row written late never moves the time back); a time that is
    // not one stamps nothing.
    [[nodiscard]] bool stampLastLogin(int workflowUserId, const QString &at, QString &error);
    // Replaces the stored password hash (and updated_at) only while the row still holds the
    // hash the caller verified, so that a password changed meanwhile is never overwritten.
    // rewritten tells whether the row was changed; no match is not a failure.
    [[nodiscard]] bool replacePasswordHash(int workflowUserId, const QString &verifiedHash,
                             const QString &newHash, bool &rewritten, QString &error);
    // The user row and its role rows in one transaction (a savepoint inside a caller's). With
    // a new password the given hash and salt are stored, otherwise the stored ones are kept.
    // On failure nothing stays written and the record keeps the id it came with.
    [[nodiscard]] bool save(WorkflowUserRecord &record, const QStringList &roleCodes, QString &error);
    // Creates the only credentialed account, with the role "admin" and its audit row, while
    // holding the write lock; refused once any account has a password.
    [[nodiscard]] bool createFirstAdministrator(WorkflowUserRecord &record, QString &error);

    static WorkflowUserRecord readRow(const SqliteRow &row);
    static WorkflowUserRoleRecord readRoleRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;

    [[nodiscard]] bool saveInTransaction(WorkflowUserRecord &record, const QStringList &roleCodes,
                           QString &error);
};
