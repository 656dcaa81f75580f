/*
 * Runs WorkflowUserRepository against real SQLite files and pins its results, exact error texts
 * and what it leaves in the caller's records. Most tests build records with newUser, save them,
 * and check the outcome twice: through the repository's own readers and through sqliteCli, which
 * queries the database file by its path. RawConnection is a second connection that plants
 * triggers, rows or locks before the call under test. Failure tests often compare a cliDump taken
 * after that setup with one taken after the refused call, so any partial write shows up. Tests
 * share no stored data, so they do not depend on each other's order.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/WorkflowUserRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// The repository expects the hash ready-made, so this text only has to come back unchanged. No
// test here checks it against a password.
const QString kHash = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo");

// Builds an unsaved record whose display name and hash are derived from the login: "alice" gives
// "User alice" and kHash followed by "alice". The distinct hash per login makes a mix-up between
// two users visible in a comparison.
WorkflowUserRecord newUser(const QString &login, const QString &password = QStringLiteral("correct horse 12"))
{
    // Fields not set below keep the record's defaults, and the tests rely on two of them: an id of
    // 0 means not yet stored, and active_flag starts as true.
    WorkflowUserRecord r;
    r.display_name = QStringLiteral("User ") + login;
    r.login_name = login;
    r.password = password;
    // An empty password also leaves the hash empty, so the record stands for a user without any
    // credential.
    if (!password.isEmpty())
        r.password_hash = kHash + login;
    return r;
}

// Joins a user's role rows into one text such as "admin:1 reviewer:1". The inner select orders by
// row id, so a comparison checks the order of insertion as well as the contents. For a user
// without roles group_concat gives NULL, which callers expect to read back as empty text.
QString roleRows(const QString &path, int userId)
{
    return sqliteCli(path, QStringLiteral(
        "SELECT group_concat(role_code||':'||active_flag, ' ') FROM "
        "(SELECT * FROM workflow_user_roles WHERE workflow_user_id=%1 ORDER BY workflow_user_role_id);")
                               .arg(userId));
}

// Accepts exactly 32 lower-case hexadecimal digits, the form the tests expect for both authority
// and account identifiers. The expression is static so that it is built once.
bool isIdentifierText(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re.match(text).hasMatch();
}

}

// Qt Test runs the private slots as test functions. A slot ending in _data fills a table, and the
// slot of the same name without the suffix then runs once for each row of it.
class tst_WorkflowUserRepository : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before the other slots and runs none of them if it fails, so a broken
    // database setup is reported once with its reason instead of as a failure in each test.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // Follows one full record from save to get, checking the caller's record, the stored row and
    // the record read back.
    void newUserStoresTheGivenCredentialAndRoles()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("alice"));
        r.password_salt = QStringLiteral("kept-salt");
        // A preset text shows that a successful save does not touch the error argument, so callers
        // must go by the return value and not by whether the text is empty.
        QString error = QStringLiteral("untouched");
        // The list holds a duplicate and an empty code on purpose. The four entries must end up as
        // two rows, admin and then reviewer: sorted, without repeats and without the blank.
        QVERIFY(repo.save(r, {QStringLiteral("reviewer"), QStringLiteral("admin"),
                              QStringLiteral("reviewer"), QString()}, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(r.workflow_user_id, 1);
        // A successful save wipes the plain password from the caller's record and sets
        // password_configured in its place, while the hash stays.
        QVERIFY(r.password.isEmpty());
        QVERIFY(r.password_configured);
        QCOMPARE(r.password_hash, kHash + QStringLiteral("alice"));
        // In SQL, joining with || gives NULL as soon as one part is NULL, so this single
        // comparison also proves that hash, salt and flag are all set. The last 1 means that no
        // login has been recorded yet.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT password_hash||'|'||password_salt||'|'||active_flag||'|'||(last_login_at IS NULL) "
                     "FROM workflow_users;")),
                 kHash + QStringLiteral("alice|kept-salt|1|1"));
        QCOMPARE(roleRows(db.path(), 1), QStringLiteral("admin:1 reviewer:1"));
        // The database gave the new account its identity.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT count(*) FROM workflow_account_identities WHERE workflow_user_id=1;")),
                 QStringLiteral("1"));

        WorkflowUserRecord read;
        // get must clear a password already in the target record, otherwise old plain text would
        // appear to belong to the user just read.
        read.password = QStringLiteral("leftover");
        QVERIFY(repo.get(1, read, error));
        QCOMPARE(read.login_name, QStringLiteral("alice"));
        QCOMPARE(read.display_name, QStringLiteral("User alice"));
        QCOMPARE(read.password_hash, r.password_hash);
        QCOMPARE(read.password_salt, QStringLiteral("kept-salt"));
        QVERIFY(read.password.isEmpty());
        QVERIFY(read.password_configured);
        QVERIFY(read.active_flag);
        QVERIFY(read.last_login_at.isEmpty());
        QVERIFY(!read.created_at.isEmpty());
    }

    // A user may be saved without a password, but must then not count as credentialed in the saved
    // record, the credential check or the record read back.
    void userWithoutPasswordIsNotCredentialed()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("bob"), QString());
        QString error;
        QVERIFY(repo.save(r, {}, error));
        QVERIFY(!r.password_configured);
        // The three zeros mean: hash is not NULL, its length is 0, salt is not NULL. A missing
        // credential is thus stored as empty text, and queries that look for one cannot rely on
        // NULL alone.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT (password_hash IS NULL)||length(password_hash)||(password_salt IS NULL) FROM workflow_users;")),
                 QStringLiteral("000"));
        QCOMPARE(roleRows(db.path(), r.workflow_user_id), QString());
        // Starts as true so that the false checked below must have been written by the call.
        bool any = true;
        QVERIFY(repo.countCredentialedUsers(any, error));
        QVERIFY(!any);
        WorkflowUserRecord read;
        QVERIFY(repo.get(r.workflow_user_id, read, error));
        QVERIFY(!read.password_configured);
    }

    // Saving a record that already has an id updates its row. Whether the credential changes
    // depends on the plain password being present, not on the hash or salt in the record.
    void updateKeepsOrReplacesTheCredential()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("carol"));
        QString error;
        QVERIFY(repo.save(r, {QStringLiteral("examiner")}, error));

        // No new password: the stored hash stays whatever the record holds.
        WorkflowUserRecord edit = r;
        edit.display_name = QStringLiteral("Carol B.");
        // The first save emptied r.password and this copy inherits that, so the save carries no
        // new password. The stored hash must remain kHash plus "carol" and the salt must stay
        // empty, while the name and active flag do change.
        edit.password_hash = QStringLiteral("not stored");
        edit.password_salt = QStringLiteral("not stored");
        edit.active_flag = false;
        QVERIFY(repo.save(edit, {QStringLiteral("supervisor")}, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT display_name||'|'||password_hash||'|'||length(password_salt)||'|'||active_flag FROM workflow_users;")),
                 QStringLiteral("Carol B.|") + kHash + QStringLiteral("carol|0|0"));
        // The role list passed to save replaces the old one rather than adding to it, so examiner
        // is gone.
        QCOMPARE(roleRows(db.path(), r.workflow_user_id), QStringLiteral("supervisor:1"));

        // Copied from r and not from edit, so it holds the same id but active_flag is still true.
        // Saving it replaces the credential and also makes the user active again, as the final 1
        // below shows.
        WorkflowUserRecord reset = r;
        reset.password = QStringLiteral("another password");
        reset.password_hash = QStringLiteral("new-hash");
        reset.password_salt = QStringLiteral("new-salt");
        // Cleared by hand to prove that save itself sets the flag once a new credential is stored.
        reset.password_configured = false;
        QVERIFY(repo.save(reset, {QStringLiteral("examiner")}, error));
        QVERIFY(reset.password_configured);
        QVERIFY(reset.password.isEmpty());
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT password_hash||'|'||password_salt||'|'||active_flag FROM workflow_users;")),
                 QStringLiteral("new-hash|new-salt|1"));
    }

    // Checks that save swaps out all role rows of one user, inactive ones included, and that
    // listRoles reports inactive rows too.
    void rolesAreReplacedInCodeUnitOrder()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("dave"));
        QString error;
        QVERIFY(repo.save(r, {QStringLiteral("examiner")}, error));
        RawConnection raw(db.path());
        // Leaves user 1 with two inactive rows, examiner and legacy, and adds a row for user 2 as
        // a control that a save of user 1 must not touch.
        QVERIFY(raw.exec(QStringLiteral(
            "UPDATE workflow_user_roles SET active_flag=0; INSERT INTO workflow_user_roles "
            "(workflow_user_id, role_code, active_flag) VALUES (1, 'legacy', 0), (2, 'other_user', 1);")));
        QVector<WorkflowUserRoleRecord> roles;
        QVERIFY(repo.listRoles(1, roles, error));
        QCOMPARE(roles.size(), 2);
        QCOMPARE(roles.at(0).role_code, QStringLiteral("examiner"));
        QVERIFY(!roles.at(0).active_flag);

        // Three codes with one repeat give two rows. By code unit "Z" is 0x5A and "a" is 0x61, so
        // Zeta precedes admin, which a case-blind sort would reverse.
        QVERIFY(repo.save(r, {QStringLiteral("admin"), QStringLiteral("Zeta"), QStringLiteral("admin")}, error));
        // Upper-case letters come before lower-case ones; every older row of the user is gone.
        QCOMPARE(roleRows(db.path(), 1), QStringLiteral("Zeta:1 admin:1"));
        // The delete that precedes the new rows must be limited to the saved user, or this row
        // would vanish as well.
        QCOMPARE(roleRows(db.path(), 2), QStringLiteral("other_user:1"));
        QVERIFY(repo.listRoles(1, roles, error));
        QCOMPARE(roles.size(), 2);
        QCOMPARE(roles.at(0).role_code, QStringLiteral("Zeta"));
        QCOMPARE(roles.at(0).workflow_user_id, 1);
        QVERIFY(roles.at(0).active_flag);
        QVERIFY(!roles.at(0).created_at.isEmpty());
        // The rows are inserted in sorted order, so their ids rise in the same order in which
        // listRoles returns them.
        QVERIFY(roles.at(0).workflow_user_role_id < roles.at(1).workflow_user_role_id);
    }

    // A plain password without a hash must be refused before anything is written. The record keeps
    // its password and its id of 0, so the caller can still compute the hash and save again.
    void passwordWithoutItsStoredFormIsRefused()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        const QString before = cliDump(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("erin"));
        r.password_hash.clear();
        QString error;
        QVERIFY(!repo.save(r, {QStringLiteral("admin")}, error));
        QCOMPARE(error, QStringLiteral("Workflow user password must be hashed before saving."));
        QCOMPARE(r.workflow_user_id, 0);
        QCOMPARE(r.password, QStringLiteral("correct horse 12"));
        QCOMPARE(cliDump(db.path()), before);
    }

    // Builds ten rows: four faults for an insert, the same four plus the frozen delete for an
    // update, and the taken identity. The number in "which" selects the fault that the test body
    // sets up.
    void failedSaveLeavesNothingWritten_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        const QList<QPair<int, QString>> cases{
            {0, "Failed to save workflow user: UNIQUE constraint failed: index 'ux_workflow_users_login_name'"},
            {1, "Failed to save workflow user: CHECK constraint failed: length(display_name) BETWEEN 1 AND 150"},
            {2, "Failed to save workflow user role: CHECK constraint failed: length(role_code) BETWEEN 1 AND 50"},
            {3, "Failed to reset workflow user roles: roles are frozen"},
            {4, "Failed to save workflow user role: role store offline"},
        };
        // Running both modes over one table also requires that a fault gives the same message for
        // an insert as for an update.
        for (bool existing : {false, true})
            for (const auto &c : cases) {
                // A new user has no role rows, so nothing is there to refuse deleting.
                if (!existing && c.first == 3)
                    continue;
                QTest::addRow("%s %d", existing ? "update" : "insert", c.first) << existing << c.first << c.second;
            }
        // The identity the database adds for a new user is refused when one already holds its id.
        QTest::newRow("insert identity taken") << false << 5
            << "Failed to save workflow user: UNIQUE constraint failed: workflow_account_identities.workflow_user_id";
    }

    // Whichever step of a save fails, the user row, its identity and its roles must all return to
    // their earlier state, and the caller's record must stay as it was passed in.
    void failedSaveLeavesNothingWritten()
    {
        QFETCH(bool, existing);
        QFETCH(int, which);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        // Saved first, so it takes id 1 and occupies the login name that case 0 collides with. The
        // target has id 2 when it exists, and would be given id 2 when it is inserted.
        WorkflowUserRecord admin = newUser(QStringLiteral("admin"));
        WorkflowUserRecord target = newUser(QStringLiteral("frank"));
        QString error;
        QVERIFY(repo.save(admin, {QStringLiteral("admin")}, error));
        if (existing)
            QVERIFY(repo.save(target, {QStringLiteral("examiner"), QStringLiteral("reviewer")}, error));
        RawConnection raw(db.path());
        if (which == 3)
            QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER freeze_roles BEFORE DELETE ON workflow_user_roles "
                                            "BEGIN SELECT RAISE(ABORT, 'roles are frozen'); END;")));
        // The trigger refuses only supervisor. Roles are written in sorted order, so admin goes in
        // first and the failure strikes with the user row and one role already written, which is
        // the state a rollback has to undo.
        if (which == 4)
            QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER refuse_roles BEFORE INSERT ON workflow_user_roles "
                                            "WHEN NEW.role_code='supervisor' "
                                            "BEGIN SELECT RAISE(ABORT, 'role store offline'); END;")));
        // Occupies the identity slot of id 2, the next id after admin's, so the insert of the new
        // user fails when the database tries to add its identity.
        if (which == 5)
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO workflow_account_identities (workflow_user_id) VALUES (2);")));
        // Taken after the triggers and planted rows, so that these count as part of the expected
        // state.
        const QString before = cliDump(db.path());

        WorkflowUserRecord changed = target;
        changed.display_name = QStringLiteral("Frank changed");
        QStringList roles{QStringLiteral("admin"), QStringLiteral("supervisor")};
        // Faults 0 to 2 come from the record or the roles; the others were planted in the database
        // above. "ADMIN" differs from the stored "admin" only in case, the empty display name is
        // below the minimum of 1, and 51 characters are one more than a role code may have.
        switch (which) {
        case 0: changed.login_name = QStringLiteral("ADMIN"); break;
        case 1: changed.display_name.clear(); break;
        case 2: roles << QString(51, QLatin1Char('r')); break;
        default: break;
        }
        changed.password = QStringLiteral("new password!");
        // A hash must go with the new password, or the save would stop at the missing-hash check
        // and never reach the planned fault.
        changed.password_hash = QStringLiteral("new-hash");
        const int idBefore = changed.workflow_user_id;
        const bool configuredBefore = changed.password_configured;
        error.clear();
        QVERIFY(!repo.save(changed, roles, error));
        QCOMPARE(error, expected);
        // The id stays 0 after a failed insert. A record left with the id of a row that was rolled
        // back would later be taken for a stored user.
        QCOMPARE(changed.workflow_user_id, idBefore);
        QCOMPARE(changed.password_configured, configuredBefore);
        // The password is wiped only when the save succeeds, so the caller can correct the input
        // and try again with the same record.
        QCOMPARE(changed.password, QStringLiteral("new password!"));
        QCOMPARE(cliDump(db.path()), before);
    }

    // Pairs each forbidden statement with the message its trigger must raise. SQLite triggers fire
    // per affected row, so the test body has to store a user first for the account and user
    // statements to meet one.
    void identityTriggersKeepTheIdentity_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        QTest::newRow("authority update") << "UPDATE workflow_identity_authority SET authority_uuid='00000000000000000000000000000000';"
                                          << "Workflow identity authority is immutable";
        QTest::newRow("authority delete") << "DELETE FROM workflow_identity_authority;"
                                          << "Workflow identity authority is retained";
        QTest::newRow("account update") << "UPDATE workflow_account_identities SET account_uuid='00000000000000000000000000000000';"
                                        << "Workflow account identity is immutable";
        QTest::newRow("account delete") << "DELETE FROM workflow_account_identities;"
                                        << "Workflow account identity is retained";
        // Would move the single user from id 1 to 11 and so detach it from the identity stored
        // under id 1.
        QTest::newRow("user id change") << "UPDATE workflow_users SET workflow_user_id=workflow_user_id+10;"
                                        << "Workflow user identifier cannot be changed";
    }

    // Reads the identity through the repository, attempts the forbidden statement on a separate
    // connection, and then checks that nothing moved.
    void identityTriggersKeepTheIdentity()
    {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("grace"));
        QString error;
        QVERIFY(repo.save(r, {QStringLiteral("admin")}, error));
        QString authority, account;
        QVERIFY2(repo.getAccountIdentity(r.workflow_user_id, authority, account, error), qPrintable(error));
        QVERIFY(isIdentifierText(authority));
        QVERIFY(isIdentifierText(account));
        // The authority identifier belongs to the database and the account identifier to one user,
        // so equal values would mean that one was returned in place of the other.
        QVERIFY(authority != account);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT authority_uuid FROM workflow_identity_authority;")), authority);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT account_uuid FROM workflow_account_identities;")), account);

        const QString before = cliDump(db.path());
        RawConnection raw(db.path());
        // Sent past the repository on purpose: the refusal has to come from the database itself,
        // so it also holds for other programs that open the file.
        QVERIFY(!raw.exec(sql));
        QCOMPARE(raw.lastError(), message);
        QCOMPARE(cliDump(db.path()), before);
        QString authorityAfter, accountAfter;
        QVERIFY(repo.getAccountIdentity(r.workflow_user_id, authorityAfter, accountAfter, error));
        QCOMPARE(authorityAfter, authority);
        QCOMPARE(accountAfter, account);
    }

    // Only an active user with a stored password has a usable identity. The database may hold an
    // identity row for others, but the repository does not hand it out.
    void accountIdentityNeedsAnActiveCredentialedUser()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord inactive = newUser(QStringLiteral("henry"));
        inactive.active_flag = false;
        WorkflowUserRecord passwordless = newUser(QStringLiteral("ivy"), QString());
        QString error;
        QVERIFY(repo.save(inactive, {}, error));
        QVERIFY(repo.save(passwordless, {}, error));
        // Covers an inactive user, a user without a password and an id that does not exist. All
        // three give the same message, so a caller cannot tell from it which condition failed.
        for (int id : {inactive.workflow_user_id, passwordless.workflow_user_id, 99}) {
            // Filled beforehand to show that a refusal clears both outputs and leaves no earlier
            // user's identity behind.
            QString authority = QStringLiteral("stale"), account = QStringLiteral("stale");
            QVERIFY(!repo.getAccountIdentity(id, authority, account, error));
            QCOMPARE(error, QStringLiteral("Current account identity unavailable."));
            QVERIFY(authority.isEmpty());
            QVERIFY(account.isEmpty());
        }
    }

    // The repository must check the identifiers it reads instead of relying on the table's own
    // checks, and must report an absent table differently from a bad value.
    void accountIdentityRefusesDamagedOrMissingSchema()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("jack"));
        QString error;
        QVERIFY(repo.save(r, {}, error));
        RawConnection raw(db.path());
        // A table without the checks, holding a value that is not lower-case hexadecimal.
        QVERIFY(raw.exec(QStringLiteral(
            "DROP TABLE workflow_identity_authority;"
            "CREATE TABLE workflow_identity_authority (singleton INTEGER PRIMARY KEY, authority_uuid TEXT);"
            "INSERT INTO workflow_identity_authority VALUES (1, '0123456789ABCDEF0123456789abcdef');")));
        QString authority = QStringLiteral("stale"), account = QStringLiteral("stale");
        // The planted value has the right length of 32, so it is refused for its upper-case
        // letters alone.
        QVERIFY(!repo.getAccountIdentity(r.workflow_user_id, authority, account, error));
        QCOMPARE(error, QStringLiteral("Invalid account identity."));
        QVERIFY(authority.isEmpty() && account.isEmpty());
        // Now the letters are right but the text has 31 characters, one too few. The update goes
        // through because dropping the original table also removed its triggers.
        QVERIFY(raw.exec(QStringLiteral("UPDATE workflow_identity_authority SET authority_uuid='0123456789abcdef0123456789abcde';")));
        QVERIFY(!repo.getAccountIdentity(r.workflow_user_id, authority, account, error));
        QCOMPARE(error, QStringLiteral("Invalid account identity."));

        // A database whose migrations predate the identity tables.
        QVERIFY(raw.exec(QStringLiteral("DROP TABLE workflow_identity_authority;")));
        // A new repository opened after the drop, so it meets the database without the table from
        // the start.
        WorkflowUserRepository older(db.path());
        QVERIFY(!older.getAccountIdentity(r.workflow_user_id, authority, account, error));
        QCOMPARE(error, QStringLiteral("Workflow identity schema unavailable."));
    }

    // Covers lookup by login name: which spellings match, what a miss does to the target record,
    // and that uniqueness follows the same rule as lookup.
    void loginLookupIgnoresAsciiCase()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("Admin"));
        WorkflowUserRecord accented = newUser(QStringLiteral("\u00c9mile"));
        QString error;
        QVERIFY(repo.save(r, {}, error));
        QVERIFY(repo.save(accented, {}, error));
        for (const QString &asked : {QStringLiteral("admin"), QStringLiteral("ADMIN"), QStringLiteral("Admin")}) {
            WorkflowUserRecord found;
            QVERIFY2(repo.getByLoginName(asked, found, error), qPrintable(asked));
            QCOMPARE(found.workflow_user_id, r.workflow_user_id);
            // The record carries the spelling that was stored, not the one that was asked for.
            QCOMPARE(found.login_name, QStringLiteral("Admin"));
        }
        WorkflowUserRecord found;
        // The first letter is the same capital as in the stored name, so only the ASCII letters
        // after it need folding.
        QVERIFY(repo.getByLoginName(QStringLiteral("\u00c9MILE"), found, error));
        QCOMPARE(found.workflow_user_id, accented.workflow_user_id);
        // The engine folds ASCII letters only.
        WorkflowUserRecord kept = newUser(QStringLiteral("kept"));
        QVERIFY(!repo.getByLoginName(QStringLiteral("\u00e9mile"), kept, error));
        QCOMPARE(error, QStringLiteral("Workflow user was not found."));
        // A failed lookup leaves the target record alone, so a caller that ignores the return
        // value would go on with the previous user's data.
        QCOMPARE(kept.login_name, QStringLiteral("kept"));
        // The whole text counts, also past an embedded NUL.
        QVERIFY(!repo.getByLoginName(QStringLiteral("admin") + QChar(0) + QStringLiteral("x"), kept, error));
        QCOMPARE(error, QStringLiteral("Workflow user was not found."));
        // Names that differ in case cannot both be stored.
        WorkflowUserRecord twin = newUser(QStringLiteral("ADMIN"));
        QVERIFY(!repo.save(twin, {}, error));
        QCOMPARE(error, QStringLiteral("Failed to save workflow user: UNIQUE constraint failed: index 'ux_workflow_users_login_name'"));
    }

    // If two users match one login name, the lookup must refuse rather than pick one, since a
    // caller could otherwise sign in the wrong account.
    void ambiguousLoginNameIsRefused()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // A database that lost its case-blind unique index can hold two spellings of one name.
        QVERIFY(raw.exec(QStringLiteral(
            "DROP INDEX ux_workflow_users_login_name;"
            "INSERT INTO workflow_users (display_name, login_name, password_hash) VALUES "
            "('One', 'Admin', 'h1'), ('Two', 'admin', 'h2'), ('Three', 'other', 'h3');")));
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord kept = newUser(QStringLiteral("kept"));
        QString error;
        // Even "admin" and "Admin", which each equal one stored spelling exactly, are refused: an
        // exact match gets no preference over a case-blind one.
        for (const QString &asked : {QStringLiteral("admin"), QStringLiteral("Admin"), QStringLiteral("ADMIN")}) {
            QVERIFY(!repo.getByLoginName(asked, kept, error));
            QCOMPARE(error, QStringLiteral("Workflow login name matches more than one user."));
            QCOMPARE(kept.login_name, QStringLiteral("kept"));
        }
        // Ambiguity affects only the doubled name. "OTHER" has a single match and is still found.
        QVERIFY(repo.getByLoginName(QStringLiteral("OTHER"), kept, error));
        QCOMPARE(kept.display_name, QStringLiteral("Three"));
    }

    // An unknown id is an error, and the record passed in keeps its contents, the plain password
    // included.
    void getMissingUserLeavesTheRecord()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord kept = newUser(QStringLiteral("kept"));
        QString error;
        QVERIFY(!repo.get(3, kept, error));
        QCOMPARE(error, QStringLiteral("Workflow user was not found."));
        QCOMPARE(kept.login_name, QStringLiteral("kept"));
        QCOMPARE(kept.password, QStringLiteral("correct horse 12"));
    }

    // Despite its name, countCredentialedUsers answers yes or no through its first argument, while
    // the return value tells only whether the check ran. A user counts when it is both active and
    // has a password, so the two saved first, each lacking one of these, leave the answer false.
    void credentialCountIgnoresInactiveAndPasswordless()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        QString error;
        bool any = true;
        QVERIFY(repo.countCredentialedUsers(any, error));
        QVERIFY(!any);
        WorkflowUserRecord inactive = newUser(QStringLiteral("inactive"));
        inactive.active_flag = false;
        WorkflowUserRecord passwordless = newUser(QStringLiteral("nopass"), QString());
        QVERIFY(repo.save(inactive, {}, error));
        QVERIFY(repo.save(passwordless, {}, error));
        QVERIFY(repo.countCredentialedUsers(any, error));
        QVERIFY(!any);
        WorkflowUserRecord active = newUser(QStringLiteral("active"));
        QVERIFY(repo.save(active, {}, error));
        QVERIFY(repo.countCredentialedUsers(any, error));
        QVERIFY(any);
    }

    // The list shows active users first, sorted by display name within each group, and has an
    // upper limit. The test also covers the last-login stamp, which must reach one row only.
    void listIsActiveFirstByNameAndLastLoginIsStamped()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        QString error;
        // Saved in this order, the users get ids 1 to 4: zed, amy, bea and bea2.
        const QList<QPair<QString, bool>> input{{"zed", true}, {"amy", false}, {"bea", true}, {"bea2", true}};
        for (const auto &p : input) {
            WorkflowUserRecord r = newUser(p.first);
            // Gives bea and bea2 the same display name, so the expected order below also fixes how
            // a tie comes out: bea, the earlier row, stands first.
            r.display_name = p.first == QLatin1String("bea2") ? QStringLiteral("bea") : p.first;
            r.active_flag = p.second;
            QVERIFY(repo.save(r, {}, error));
        }
        // Id 3 is bea, which is why the first entry of the list must have a login time and the
        // second must not.
        QVERIFY(repo.touchLastLogin(3, error));
        // Stamping an id that matches no row still succeeds, so a true result does not prove that
        // the user exists.
        QVERIFY(repo.touchLastLogin(404, error));
        // Starts with one blank entry, which must be gone afterwards: list replaces the contents
        // and does not append.
        QVector<WorkflowUserRecord> list{WorkflowUserRecord()};
        QVERIFY(repo.list(list, error));
        QStringList got;
        for (const WorkflowUserRecord &r : list)
            got << r.login_name;
        QCOMPARE(got, (QStringList{"bea", "bea2", "zed", "amy"}));
        QVERIFY(!list.at(0).last_login_at.isEmpty());
        QVERIFY(list.at(1).last_login_at.isEmpty());
        QVERIFY(!list.at(3).active_flag);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM workflow_users WHERE last_login_at IS NOT NULL;")),
                 QStringLiteral("1"));

        RawConnection raw(db.path());
        // The recursive query counts from 1 to 1000 and adds users named u0001 to u1000, all of
        // which sort after bea.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) "
            "INSERT INTO workflow_users (display_name, login_name) SELECT printf('u%04d', i), 'bulk'||i FROM n;")));
        QVERIFY(repo.list(list, error));
        // The table now has 1004 users, so this check holds only while listLimit is no greater
        // than that. Raising the limit further means inserting more rows above.
        QCOMPARE(list.size(), WorkflowUserRepository::listLimit);
        QCOMPARE(list.first().login_name, QStringLiteral("bea"));
    }

    // Three separate violations that share one message, each starting from a record that is
    // otherwise acceptable.
    void firstAdministratorNeedsANewActiveAccount_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("short password") << 0;
        QTest::newRow("stored id") << 1;
        QTest::newRow("inactive") << 2;
    }

    // The preconditions for the first administrator are checked before any write, and a refusal
    // leaves both the database and the record unchanged.
    void firstAdministratorNeedsANewActiveAccount()
    {
        QFETCH(int, which);
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        const QString before = cliDump(db.path());
        // "twelve chars" is exactly 12 characters long, the shortest length accepted; "eleven
        // char" in case 0 has 11. Together they pin the boundary.
        WorkflowUserRecord r = newUser(QStringLiteral("root"), QStringLiteral("twelve chars"));
        switch (which) {
        case 0: r.password = QStringLiteral("eleven char"); break;
        // An id other than 0 marks a user that is already stored, and setup must create a new
        // account rather than promote an existing one.
        case 1: r.workflow_user_id = 5; break;
        default: r.active_flag = false; break;
        }
        const WorkflowUserRecord given = r;
        QString error;
        QVERIFY(!repo.createFirstAdministrator(r, error));
        QCOMPARE(error, QStringLiteral("First administrator requires a new active account and a password of at least 12 characters."));
        QCOMPARE(r.password, given.password);
        QCOMPARE(r.workflow_user_id, given.workflow_user_id);
        QCOMPARE(cliDump(db.path()), before);
    }

    // Setup stores the user, its admin role and an audit row, and from then on closes itself: the
    // stored credential is what blocks the next attempt.
    void firstAdministratorIsCreatedWithItsAuditRow()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("root"), QStringLiteral("twelve chars"));
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.createFirstAdministrator(r, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(r.workflow_user_id, 1);
        QVERIFY(r.password.isEmpty());
        QVERIFY(r.password_configured);
        QCOMPARE(r.password_hash, kHash + QStringLiteral("root"));
        // createFirstAdministrator takes no role list; it assigns the admin role itself.
        QCOMPARE(roleRows(db.path(), 1), QStringLiteral("admin:1"));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT entity_name||'|'||entity_id||'|'||action_type||'|'||performed_by||'|'||note "
                     "FROM audit_log WHERE action_type='bootstrap';")),
                 QStringLiteral("workflow_users|1|bootstrap|local_first_run|First credentialed administrator "
                                "created; no default password or developer session."));
        QString authority, account;
        QVERIFY(repo.getAccountIdentity(1, authority, account, error));
        bool any = false;
        QVERIFY(repo.countCredentialedUsers(any, error));
        QVERIFY(any);

        // A second setup is refused.
        const QString before = cliDump(db.path());
        // Uses another login name, so the refusal must come from the account that is already
        // configured and not from the unique index.
        WorkflowUserRecord second = newUser(QStringLiteral("root2"), QStringLiteral("twelve chars"));
        QVERIFY(!repo.createFirstAdministrator(second, error));
        QCOMPARE(error, QStringLiteral("Administrator setup is unavailable: an account was already configured. "
                                       "Sign in or use authorized recovery."));
        QCOMPARE(cliDump(db.path()), before);
    }

    // Setup uses a stricter test than countCredentialedUsers: an inactive user with a stored
    // password is ignored there but blocks setup here. Otherwise deactivating the accounts would
    // open first-run setup again.
    void anyStoredPasswordBlocksSetup()
    {
        WorkflowTestDatabase db;
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord inactive = newUser(QStringLiteral("old"));
        inactive.active_flag = false;
        QString error;
        QVERIFY(repo.save(inactive, {}, error));
        const QString before = cliDump(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("root"), QStringLiteral("twelve chars"));
        const WorkflowUserRecord given = r;
        QVERIFY(!repo.createFirstAdministrator(r, error));
        QCOMPARE(error, QStringLiteral("Administrator setup is unavailable: an account was already configured. "
                                       "Sign in or use authorized recovery."));
        QCOMPARE(cliDump(db.path()), before);
        // This refusal wipes the plain password, although hash and id stay. A record refused for
        // its own contents, or because the database was busy, keeps it.
        QVERIFY(r.password.isEmpty());
        QCOMPARE(r.password_hash, given.password_hash);
        QCOMPARE(r.workflow_user_id, 0);
    }

    // Places a fault at each stage of setup: the missing hash, the user row, the role row and the
    // audit row. A refused audit insert is reported as a failed commit, a missing audit table as a
    // failed record.
    void failedSetupRollsEverythingBack_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("expected");
        QTest::newRow("role refused inside the setup") << 0 << "Failed to save workflow user role: role store offline";
        QTest::newRow("audit refused") << 1 << "Cannot commit administrator setup.";
        QTest::newRow("audit table missing") << 2 << "Cannot record administrator setup.";
        QTest::newRow("password not hashed") << 3 << "Workflow user password must be hashed before saving.";
        QTest::newRow("login refused") << 4 << "Failed to save workflow user: CHECK constraint failed: length(login_name) BETWEEN 1 AND 100";
    }

    // The user, its role and the audit entry must be stored together or not at all, since an
    // administrator without an audit row would otherwise remain and block a later setup.
    void failedSetupRollsEverythingBack()
    {
        QFETCH(int, which);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // A passwordless user does not block setup.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO workflow_users (display_name, login_name) VALUES ('Clerk', 'clerk');")));
        if (which == 0)
            QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER refuse_roles BEFORE INSERT ON workflow_user_roles "
                                            "BEGIN SELECT RAISE(ABORT, 'role store offline'); END;")));
        if (which == 1)
            QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log "
                                            "BEGIN SELECT RAISE(ABORT, 'audit offline'); END;")));
        if (which == 2)
            QVERIFY(raw.exec(QStringLiteral("DROP TABLE audit_log;")));
        // Taken after the clerk row and the planted fault, so the rollback must return exactly to
        // this state.
        const QString before = cliDump(db.path());
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("root"), QStringLiteral("twelve chars"));
        if (which == 3)
            r.password_hash.clear();
        // An empty login has length 0, below the minimum of 1, so the user insert itself fails.
        if (which == 4)
            r.login_name.clear();
        // Copied after the changes for cases 3 and 4, so the comparisons below use what was
        // actually passed in.
        const WorkflowUserRecord given = r;
        QString error;
        QVERIFY(!repo.createFirstAdministrator(r, error));
        QCOMPARE(error, expected);
        // The user row and its identity, written inside the setup, are gone with it.
        QCOMPARE(cliDump(db.path()), before);
        QCOMPARE(r.workflow_user_id, 0);
        QCOMPARE(r.password_hash, given.password_hash);
        QCOMPARE(r.password_configured, given.password_configured);
        // Once setup has begun its work the plain password is wiped even on failure, so a retry
        // needs the password entered again.
        QVERIFY(r.password.isEmpty());
        // The connection is back in autocommit mode and usable.
        WorkflowUserRecord later = newUser(QStringLiteral("later"), QString());
        // The save is evaluated first and so always runs, but may fail in case 0, where the
        // trigger that refuses role rows is still in place. With the audit table dropped it must
        // still succeed, so an ordinary save does not depend on that table.
        QVERIFY2(repo.save(later, {QStringLiteral("examiner")}, error) || which == 0, qPrintable(error));
    }

    // When another connection holds the write lock, setup must give up with a message that invites
    // a retry, and must keep the password so that a retry is possible.
    void busySetupGivesUp()
    {
        WorkflowTestDatabase db;
        RawConnection holder(db.path());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so
        // setup meets a locked database from the start.
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE;")));
        WorkflowUserRepository repo(db.path());
        WorkflowUserRecord r = newUser(QStringLiteral("root"), QStringLiteral("twelve chars"));
        QString error;
        QVERIFY(!repo.createFirstAdministrator(r, error));
        QCOMPARE(error, QStringLiteral("Administrator setup is busy. Retry after reloading."));
        QCOMPARE(r.password, QStringLiteral("twelve chars"));
        // Releases the lock before the count, which confirms that the refused setup left no user
        // behind.
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK;")));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM workflow_users;")), QStringLiteral("0"));
    }

    // The path names a directory, which SQLite cannot open as a database. Each method must then
    // fail with its own message and leave its outputs in a defined state.
    void failuresWithoutHandle()
    {
        QTemporaryDir dir;
        WorkflowUserRepository repo(dir.path());
        WorkflowUserRecord r = newUser(QStringLiteral("x"));
        QString error;
        QVERIFY(!repo.get(1, r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow user lookup"));
        QVERIFY(!repo.getByLoginName(QStringLiteral("x"), r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow login lookup"));
        // Here the call fails and also sets the answer to false. Callers must look at the return
        // value first, or an unreadable database would look like one without any credentialed
        // user.
        bool any = true;
        QVERIFY(!repo.countCredentialedUsers(any, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow credential check"));
        QVERIFY(!any);
        // Starts with one entry to show that a failed list empties the vector, so old users are
        // not mistaken for a result.
        QVector<WorkflowUserRecord> users{r};
        QVERIFY(!repo.list(users, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow user list"));
        QVERIFY(users.isEmpty());
        QVector<WorkflowUserRoleRecord> roles{WorkflowUserRoleRecord()};
        QVERIFY(!repo.listRoles(1, roles, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow user role list"));
        QVERIFY(roles.isEmpty());
        QVERIFY(!repo.touchLastLogin(1, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow last-login update"));
        // r still has both password and hash, because the failed lookups left it alone. The save
        // therefore passes the hash check and fails on the database.
        QVERIFY(!repo.save(r, {}, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare workflow user save"));
        QString authority, account;
        QVERIFY(!repo.getAccountIdentity(1, authority, account, error));
        QCOMPARE(error, QStringLiteral("Workflow identity schema unavailable."));
        WorkflowUserRecord admin = newUser(QStringLiteral("root"), QStringLiteral("twelve chars"));
        QVERIFY(!repo.createFirstAdministrator(admin, error));
        // A database that cannot be opened gives the same message as a locked one, so this text
        // alone does not prove that another connection is at work.
        QCOMPARE(error, QStringLiteral("Administrator setup is busy. Retry after reloading."));
    }

    // The row readers return a default record when a row has too few columns: readRow needs ten
    // values and readRoleRow five.
    void readersNeedTheirColumns()
    {
        SqliteRow row;
        for (int i = 0; i < 9; ++i)
            row << QStringLiteral("1");
        QCOMPARE(WorkflowUserRepository::readRow(row).workflow_user_id, 0);
        QVERIFY(WorkflowUserRepository::readRow(row).active_flag);
        // The tenth value completes the row. It is the only "0", and password_configured comes out
        // false although the hash reads "1", so the flag is taken from the query result and not
        // worked out from the hash.
        row << QStringLiteral("0");
        const WorkflowUserRecord r = WorkflowUserRepository::readRow(row);
        QCOMPARE(r.workflow_user_id, 1);
        QVERIFY(!r.password_configured);
        QCOMPARE(r.password_hash, QStringLiteral("1"));
        QVERIFY(r.password.isEmpty());
        // Four values are one short, so the role record keeps its default id of 0 until the
        // creation time is added as the fifth.
        SqliteRow role = row.mid(0, 4);
        QCOMPARE(WorkflowUserRepository::readRoleRow(role).workflow_user_role_id, 0);
        role << QStringLiteral("created");
        QCOMPARE(WorkflowUserRepository::readRoleRow(role).created_at, QStringLiteral("created"));
    }
};

// The guiless form starts the tests with a QCoreApplication, so no display is needed. The moc file
// has to be included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_WorkflowUserRepository)
#include "tst_WorkflowUserRepository.moc"
