/*
 * Checks the workflow service's sign-in, sign-out, session, role and first-administrator behaviour
 * against real SQLite files. A test builds a database, usually through seeded(), drives one or
 * more WorkflowService objects on its path, and reads the tables back with separate SQL, so that
 * stored state is judged apart from what the service reports. Several services on one path stand
 * for copies of the program running together, and HeldWriteLock stands for another program that
 * blocks their writes. Audit rows the database cannot take at once are kept and stored later, so
 * tests that block them wait for waitingAuditRows() to reach 0 before they read the audit log. The
 * expensive Argon2id hash of alice's password is made once in initTestCase, which therefore has to
 * run before seeded().
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "tests/KilledChild.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "app/SqliteSingleAttempt.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <memory>
#include <thread>

using namespace ServiceTestSupport;

namespace {

// The answer of the sqlite3 program (with a busy timeout: a read lost to a lock fails the test).
QString sqlite3Answer(const QString &path, const QString &sql)
{
    return sqliteshell::query(path, sql);
}

// Another program holding the write lock (BEGIN IMMEDIATE) for its lifetime, when `held`. It
// takes the lock as such a program would, waiting out the program's own writers (the kept rows'
// writer may be storing a row just then), however slow the machine.
struct HeldWriteLock
{
    sqlite3 *db = nullptr;
    HeldWriteLock(const QString &path, bool held)
    {
        // With `held` false the object does nothing and `db` stays null. A data row can thus
        // switch the lock on or off while the test body keeps the same scopes.
        if (!held)
            return;
        // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the
        // first write, so the lock is held when the constructor returns. Other connections can
        // still read meanwhile, which the tests rely on. The busy timeout must be set before it,
        // or a writer active at that moment would make it fail immediately. Failure ends the whole
        // program, because a test that went on without the lock would prove nothing about waiting.
        if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK || sqlite3_busy_timeout(db, 120000) != SQLITE_OK
            || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("the write lock could not be taken");
    }
    ~HeldWriteLock()
    {
        // Nothing was written in the transaction, so the rollback only lets the lock go. The
        // closing brace of the scope that holds this object is therefore the moment other writers
        // can proceed.
        if (db)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        // Closing a null handle is a harmless no-op in SQLite, so the case without a lock needs no
        // check of its own.
        sqlite3_close(db);
    }
};

// The refusal tests use "correct horse 8", which differs from this in the last character alone, so
// a comparison that cut the password short would be noticed.
const QString kAlicePassword = QStringLiteral("correct horse 7");
const QString kLoginFailed = QStringLiteral("Login failed. Check the user name and password.");
// Given once, by the call that finds the account changed. That call also drops the session, so the
// next one answers with kNoSession instead.
const QString kRevalidationFailed =
    QStringLiteral("Workflow account could not be revalidated. Sign in again.");
const QString kNoSession =
    QStringLiteral("No active workflow session. Sign in to the workflow shell first.");
// The standard text form of an Argon2id hash: format 19, 65536 KiB of memory, two passes, one
// lane, then salt and digest in base64 without padding. Only the shape is tested, not the lengths
// of the last two parts, so a match does not prove that the value can be verified. A change of the
// cost settings in WorkflowPasswordHash has to be made here as well.
const QRegularExpression kArgon2Interactive(
    QStringLiteral("^\\$argon2id\\$v=19\\$m=65536,t=2,p=1\\$[A-Za-z0-9+/]+\\$[A-Za-z0-9+/]+$"));

// Reviewer "carol", whose password is stored in the old form under `salt`; that stored value.
QString addOldFormCarolSignIn(const QString &path, const QString &salt, const QString &password)
{
    // The same salt goes into the hash and into the row. If they differed, even the right password
    // could not be verified, and the tests of the rewrite would never reach it.
    const QString legacy = legacyHash(password, salt);
    addUser(path, QStringLiteral("carol"), QStringLiteral("Carol"), legacy, salt, true, {QStringLiteral("reviewer")});
    return legacy;
}

}

// Qt Test calls the private slots one by one, and runs a slot once for each row of the function
// with the same name and the ending _data. Tests open databases of their own, so the order of the
// slots does not matter after initTestCase.
class tst_WorkflowServiceSignIn : public QObject
{
    Q_OBJECT

private:
    // Shared by several users whose password_salt values differ. That works because an Argon2id
    // hash carries its own salt, so signing in with the current form does not depend on the text
    // in the column. The column still matters in other ways: an empty one refuses the sign-in, and
    // a changed one ends a session.
    QString m_aliceHash;

    // A migrated database holding alice (admin, examiner), an inactive user, a user without
    // password, and users whose stored hash is in neither known form.
    std::unique_ptr<WorkflowTestDatabase> seeded()
    {
        // A database that could not be set up is handed back without users, so the caller asks
        // isValid() before trusting any result. The users differ from alice in one respect or a
        // few, so that a refusal can be traced to its cause.
        auto db = std::make_unique<WorkflowTestDatabase>();
        if (!db->isValid())
            return db;
        addUser(db->path(), QStringLiteral("alice"), QStringLiteral("Alice Example"), m_aliceHash,
                QStringLiteral("salt-a"), true, {QStringLiteral("admin"), QStringLiteral("examiner")});
        // Holds alice's hash, so kAlicePassword is the right password here and the inactive flag
        // is the one reason to refuse.
        addUser(db->path(), QStringLiteral("inactive"), QStringLiteral("Ina"), m_aliceHash,
                QStringLiteral("salt-i"), false, {QStringLiteral("examiner")});
        addUser(db->path(), QStringLiteral("nopass"), QStringLiteral("No Pass"), QString(),
                QString(), true, {QStringLiteral("examiner")});
        // The stored value is the same text the login test types as password. A service that fell
        // back to comparing plain text would let this user in.
        addUser(db->path(), QStringLiteral("neither"), QStringLiteral("Neither"),
                QStringLiteral("plain-text-password"), QStringLiteral("salt-n"), true,
                {QStringLiteral("examiner")});
        // This value has the shape of the current form and would even match kArgon2Interactive, so
        // recognising the form is not enough to refuse it. The verification itself has to fail,
        // and fail as an ordinary wrong password does.
        addUser(db->path(), QStringLiteral("malformed"), QStringLiteral("Malformed"),
                QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$bm90LWEtaGFzaA"),
                QStringLiteral("salt-m"), true, {QStringLiteral("examiner")});
        // Hash and password are both right for this user. The empty salt column alone leads to the
        // refusal.
        addUser(db->path(), QStringLiteral("nosalt"), QStringLiteral("No Salt"), m_aliceHash,
                QString(), true, {QStringLiteral("examiner")});
        return db;
    }

    // The sign-in rows as stored, oldest first.
    static QString auditActions(const QString &path)
    {
        // In SQL, joining text with NULL gives NULL, so a row lacking one of these columns would
        // come back as an empty line and fail the comparison. The order is that of insertion, not
        // of performed_at, which lets a test see whether kept rows were stored in turn.
        return sqlite3Answer(path, "SELECT action_type||'|'||new_value||'|'||performed_by||'|'||note FROM audit_log "
                                   "WHERE entity_name='workflow_users' ORDER BY audit_id");
    }

    static QString storedHash(const QString &path, const QString &login)
    {
        return scalar(path, QStringLiteral("SELECT password_hash FROM workflow_users WHERE login_name=?1"),
                      {login});
    }

private slots:
    void initTestCase()
    {
        // When initTestCase fails, Qt Test runs none of the other tests. A database that cannot be
        // prepared is thus reported once, with its reason, and not as a failure of every test.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        m_aliceHash = WorkflowPasswordHash::hash(kAlicePassword);
        // Alice's hash has to be in the current form from the start. In an older form her first
        // sign-in would rewrite it, and the tests that expect m_aliceHash to be still stored
        // afterwards would fail.
        QVERIFY(kArgon2Interactive.match(m_aliceHash).hasMatch());
    }

    void login_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");

        QTest::newRow("right") << "alice" << kAlicePassword << "Workflow session started.";
        QTest::newRow("other letter case") << "ALiCE" << kAlicePassword << "Workflow session started.";
        // Blanks, tabs and line ends around a name are dropped and its letter case is ignored. The
        // password gets no such treatment: the row "trailing blank" adds one space to the right
        // password and is refused.
        QTest::newRow("name with blanks") << " \talice\r\n" << kAlicePassword
                                          << "Workflow session started.";
        QTest::newRow("empty name") << "" << kAlicePassword << "Login name is required.";
        QTest::newRow("blank name") << " \t " << kAlicePassword << "Login name is required.";
        QTest::newRow("empty password") << "alice" << "" << "Password is required.";
        // An unknown name, a wrong password and a stored hash that cannot be verified share one
        // message. An inactive account and one without a password have messages of their own.
        QTest::newRow("unknown") << "bob" << kAlicePassword << kLoginFailed;
        QTest::newRow("wrong password") << "alice" << "correct horse 8" << kLoginFailed;
        QTest::newRow("trailing blank") << "alice" << kAlicePassword + " " << kLoginFailed;
        QTest::newRow("inactive") << "inactive" << kAlicePassword << "This workflow user is inactive.";
        QTest::newRow("no password") << "nopass" << kAlicePassword
                                     << "This workflow user does not have a password configured yet.";
        QTest::newRow("hash in neither form") << "neither" << "plain-text-password" << kLoginFailed;
        QTest::newRow("malformed argon2id") << "malformed" << kAlicePassword << kLoginFailed;
        QTest::newRow("no salt") << "nosalt" << kAlicePassword << kLoginFailed;
    }

    void login()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, message);
        auto db = seeded();
        QVERIFY(db->isValid());
        WorkflowService service(db->path());

        // Signed in first, so that a refusal is seen to end the earlier session.
        QVERIFY(service.login(QStringLiteral("alice"), kAlicePassword).ok);
        const WorkflowResult result = service.login(name, password);
        // The outcome is derived from the expected text, so a data row needs no separate flag. If
        // the success message is reworded, this literal and the three rows that expect it must
        // change together, or the successful rows will be taken for refusals.
        const bool expectOk = message == QLatin1String("Workflow session started.");
        QCOMPARE(result.message, message);
        QCOMPARE(result.ok, expectOk);
        QVERIFY(result.warnings.isEmpty());

        WorkflowSession session;
        // The result of login() alone would not show whether the earlier session ended, so the
        // service is asked again. After a refusal it must report no session at all, although alice
        // was signed in a moment before.
        const WorkflowResult current = service.currentSession(session);
        QCOMPARE(current.ok, expectOk);
        QCOMPARE(session.active, expectOk);
        if (expectOk) {
            QCOMPARE(session.loginName, QStringLiteral("alice"));
            QCOMPARE(session.displayName, QStringLiteral("Alice Example"));
            QCOMPARE(session.roleCodes, (QStringList{"admin", "examiner"}));
            // Parsing is strict about the pattern, so a start time in another format, with a "T"
            // between date and time for instance, gives an invalid date and fails here.
            QVERIFY(QDateTime::fromString(session.startedAt, "yyyy-MM-dd HH:mm:ss").isValid());
        } else {
            QCOMPARE(current.message, kNoSession);
        }
        // Nothing about a refused sign-in changes the stored hashes.
        QCOMPARE(storedHash(db->path(), QStringLiteral("alice")), m_aliceHash);
    }

    // A refused name without a hash to verify runs one Argon2id verification (the decoy), as a
    // wrong password does, so that the answer's time does not tell which names exist. Counted
    // rather than timed: the times themselves are compared by bench_sign_in_refusal.
    void refusalCostHidesWhichNamesExist_data()
    {
        QTest::addColumn<QString>("name");
        // The one row in which the stored hash itself is verified. In the rows below it there is
        // no hash to verify, and the single count comes from the decoy.
        QTest::newRow("wrong password") << "alice";
        QTest::newRow("unknown") << "bob";
        // After trimming and ignoring case this is the unknown name "bob" again. It shows that
        // tidying up the name does not lead to a path that skips the decoy.
        QTest::newRow("unknown, blanks and capitals") << " BOB ";
        QTest::newRow("inactive") << "inactive";
        QTest::newRow("no password") << "nopass";
        QTest::newRow("hash in neither form") << "neither";
        QTest::newRow("no salt") << "nosalt";
    }

    void refusalCostHidesWhichNamesExist()
    {
        QFETCH(QString, name);
        auto db = seeded();
        QVERIFY(db->isValid());
        WorkflowService service(db->path());
        // The counter has been running since earlier tests, so only its growth says anything. A
        // growth of 0 would mean the refusal came noticeably faster than a wrong password, and 2
        // that it came slower.
        const quint64 before = WorkflowPasswordHash::argon2idVerifications();
        const WorkflowResult r = service.login(name, QStringLiteral("correct horse 8"));
        const quint64 after = WorkflowPasswordHash::argon2idVerifications();
        QVERIFY(!r.ok);
        QCOMPARE(after - before, quint64(1));
    }

    // A right password runs exactly the one verification of the stored hash.
    void signInVerifiesOnce()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        // Exactly one means that the decoy is not run on top of the real check, and that starting
        // the session does not verify the password a second time.
        const quint64 before = WorkflowPasswordHash::argon2idVerifications();
        QVERIFY(service.login(QStringLiteral("alice"), kAlicePassword).ok);
        QCOMPARE(WorkflowPasswordHash::argon2idVerifications() - before, quint64(1));
    }

    // The password is checked apart from the service (on a worker in the dialog); the session
    // starts only for the account as it was read. One changed by another copy of the program
    // between the read and the start is refused and nothing is written for it; a hash stored
    // anew meanwhile is checked again, and the typed password then decides.
    void accountChangedWhileChecked_data()
    {
        // In the SQL below, %1 stands for a hash of a different password and %2 for a new hash of
        // the same one; the test fills them in. The last column is the number of times
        // finishLogin() asks for another password check before it decides.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("rechecks");
        QTest::newRow("unchanged") << QString() << true << 0;
        // The first finishLogin() finds another hash and asks for a recheck. The typed password
        // then fails against the new hash, so the sign-in is refused after one round.
        QTest::newRow("password changed")
            << QStringLiteral("UPDATE workflow_users SET password_hash='%1' WHERE login_name='alice';") << false << 1;
        // Argon2id hashing draws a new salt each time, so the stored text differs although the
        // password does not. One recheck against the new text succeeds and the session starts.
        QTest::newRow("same password hashed anew")
            << QStringLiteral("UPDATE workflow_users SET password_hash='%2' WHERE login_name='alice';") << true << 1;
        QTest::newRow("password removed")
            << QStringLiteral("UPDATE workflow_users SET password_hash='' WHERE login_name='alice';") << false << 0;
        // A changed salt is refused at once, with no recheck, although the hash text is still the
        // same. Only a new hash earns a second check; a removed hash, a new salt, a new login name
        // or deactivation does not.
        QTest::newRow("salt changed")
            << QStringLiteral("UPDATE workflow_users SET password_salt='other' WHERE login_name='alice';") << false << 0;
        QTest::newRow("deactivated")
            << QStringLiteral("UPDATE workflow_users SET active_flag=0 WHERE login_name='alice';") << false << 0;
        QTest::newRow("renamed")
            << QStringLiteral("UPDATE workflow_users SET login_name='alicia' WHERE login_name='alice';") << false << 0;
        QTest::newRow("display name changed")
            << QStringLiteral("UPDATE workflow_users SET display_name='Alice Changed' WHERE login_name='alice';") << true << 0;
    }

    void accountChangedWhileChecked()
    {
        QFETCH(QString, change);
        QFETCH(bool, signedIn);
        QFETCH(int, rechecks);
        auto db = seeded();
        QVERIFY(db->isValid());
        WorkflowService service(db->path());
        PendingSignIn pending;
        // The sign-in is split into three steps that share `pending`: beginLogin() reads the
        // account, checkPassword() verifies against what was read, and finishLogin() compares with
        // the account as it is now. The change is made between the last two.
        service.beginLogin(QStringLiteral(" alice "), kAlicePassword, pending);
        QVERIFY(!pending.refused);
        QVERIFY(pending.found);
        // The check runs without the service, with `pending` as its only data. Joining before
        // anything else touches `pending` is what keeps the two threads from using it at the same
        // time.
        std::thread worker([&pending] { pending.checkPassword(); });
        worker.join();
        QVERIFY(pending.checked);
        QVERIFY(pending.verified);
        // arg() fills the lowest-numbered marker it finds, whatever its number, so %2 is put in
        // with replace() on a copy to keep the two cases plainly apart. exec() hands back an error
        // text, and an empty one means the statement went through.
        if (!change.isEmpty())
            QCOMPARE(exec(db->path(), change.contains(QLatin1String("%1"))
                                          ? change.arg(WorkflowPasswordHash::hash(QStringLiteral("another one 9")))
                                          : change.contains(QLatin1String("%2"))
                                          ? QString(change).replace(QLatin1String("%2"), WorkflowPasswordHash::hash(kAlicePassword))
                                          : change),
                     QString());
        const QString audits = QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE action_type='login';");
        // As the dialog does: a recheck runs on a worker, then the sign-in is finished again.
        WorkflowResult result = service.finishLogin(pending);
        int rounds = 0;
        // A request for a recheck is neither a success nor a refusal, so no session may exist
        // while it is open. Each round verifies against the hash finishLogin() has just found.
        // With "password changed" the loop runs once: first call asks, check fails, second call
        // refuses.
        while (pending.recheck) {
            WorkflowSession none;
            QVERIFY(!service.currentSession(none).ok);
            std::thread again([&pending] { pending.checkPassword(); });
            again.join();
            result = service.finishLogin(pending);
            ++rounds;
        }
        QCOMPARE(rounds, rechecks);
        // The typed password must not outlive the decision, whichever way it went. It has to
        // survive until then, because a recheck needs it again.
        QVERIFY(pending.password.isEmpty());
        QCOMPARE(result.ok, signedIn);
        WorkflowSession session;
        QCOMPARE(service.currentSession(session).ok, signedIn);
        // The database is new for every data row, so this counts the rows of this one sign-in. A
        // recheck must not leave an extra login row behind.
        QCOMPARE(scalar(db->path(), audits), signedIn ? QStringLiteral("1") : QStringLiteral("0"));
        if (signedIn) {
            QCOMPARE(session.loginName, QStringLiteral("alice"));
            // What the session shows is the account as it is now.
            QCOMPARE(session.displayName, scalar(db->path(), QStringLiteral("SELECT display_name FROM workflow_users "
                                                                            "WHERE login_name='alice';")));
        } else {
            // A deactivated or renamed account gets the general message here. The message about an
            // inactive user belongs to an account that was already inactive when beginLogin() read
            // it.
            QCOMPARE(result.message, kLoginFailed);
        }
    }

    // A refusal found before any check is handed back by finishLogin, which checks nothing.
    void refusalBeforeTheCheck()
    {
        auto db = seeded();
        QVERIFY(db->isValid());
        WorkflowService service(db->path());
        PendingSignIn pending;
        // An empty password is refused while the account is being read, so checkPassword() is
        // never called and finishLogin() merely passes the refusal on. The unchanged counter shows
        // that it does not run a verification to make up for it.
        service.beginLogin(QStringLiteral("alice"), QString(), pending);
        QVERIFY(pending.refused);
        const quint64 before = WorkflowPasswordHash::argon2idVerifications();
        const WorkflowResult result = service.finishLogin(pending);
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Password is required."));
        QCOMPARE(WorkflowPasswordHash::argon2idVerifications(), before);
    }

    void loginRecordsAuditAndLastLogin()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login(QStringLiteral("alice"), kAlicePassword).ok);
        QVERIFY(!scalar(db->path(), "SELECT last_login_at FROM workflow_users WHERE login_name='alice'").isEmpty());
        // Both performed_by and new_value hold the display name, not the login name. The query
        // returns the fields joined by bars, so one comparison covers all three.
        QCOMPARE(scalar(db->path(), "SELECT performed_by || '|' || new_value || '|' || note FROM audit_log "
                                    "WHERE entity_name='workflow_users' AND action_type='login'"),
                 QStringLiteral("Alice Example|Alice Example|Workflow shell login."));
        QVERIFY(service.signOut().ok);
        // The logout row still names the user, so the name has to be taken before the session is
        // cleared.
        QCOMPARE(scalar(db->path(), "SELECT performed_by || '|' || new_value || '|' || note FROM audit_log "
                                    "WHERE entity_name='workflow_users' AND action_type='logout'"),
                 QStringLiteral("Alice Example|Alice Example|Workflow shell logout."));
        WorkflowSession session;
        QCOMPARE(service.currentSession(session).message, kNoSession);
    }

    // Audit rows the database refuses never fail the sign-in and never end the sign-out: both
    // are said, kept and stored in order once the database takes them.
    void refusedAuditRowsAreKeptAndStoredInOrder()
    {
        auto db = seeded();
        // RAISE(ABORT) in a BEFORE INSERT trigger makes every insert into audit_log fail, while
        // the other tables go on accepting writes. This is a refusal by the database itself and
        // does not pass with time as a lock does, so the rows wait until the trigger is dropped.
        QCOMPARE(exec(db->path(), "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log "
                                  "BEGIN SELECT RAISE(ABORT, 'audit refused'); END;"),
                 QString());
        WorkflowService service(db->path());
        const WorkflowResult in = service.login(QStringLiteral("alice"), kAlicePassword);
        QVERIFY(in.ok);
        QCOMPARE(in.warnings.size(), 1);
        QVERIFY2(in.warnings.first().startsWith(QStringLiteral("The sign-in row waits to be written to the audit log")),
                 qPrintable(in.warnings.first()));
        // For a refusal of this kind the warning includes the database's own reason. A row that
        // waits on a lock is announced without any engine text, as
        // signInAndOutBehindAnotherCopysLock checks.
        QVERIFY2(in.warnings.first().contains(QStringLiteral("audit refused")), qPrintable(in.warnings.first()));
        WorkflowSession session;
        QVERIFY(service.currentSession(session).ok);
        const WorkflowResult out = service.signOut();
        QVERIFY(out.ok);
        QCOMPARE(out.warnings.size(), 1);
        QVERIFY2(out.warnings.first().startsWith(QStringLiteral("The sign-out row waits to be written to the audit log")),
                 qPrintable(out.warnings.first()));
        QCOMPARE(service.currentSession(session).message, kNoSession);
        // Both checks are needed: the empty table shows that nothing slipped past the trigger, and
        // the count of 2 that neither row was lost. The sign-out without a session that follows
        // must not add a third.
        QCOMPARE(auditActions(db->path()), QString());
        QCOMPARE(service.waitingAuditRows(), 2);
        // Nothing to record for no session.
        const WorkflowResult none = service.signOut();
        QVERIFY(none.ok);
        QVERIFY(none.warnings.isEmpty());
        QCOMPARE(exec(db->path(), "DROP TRIGGER no_audit;"), QString());
        // No further sign-in or sign-out prompts the writing; the kept rows must go in by
        // themselves. The macro keeps processing events and returns as soon as the count is 0, so
        // the long limit costs time only when the test fails.
        QTRY_COMPARE_WITH_TIMEOUT(service.waitingAuditRows(), 0, 120000);
        QCOMPARE(auditActions(db->path()),
                 QStringLiteral("login|Alice Example|Alice Example|Workflow shell login.\n"
                                "logout|Alice Example|Alice Example|Workflow shell logout."));
    }

    // Another copy of the program holds the write lock through the sign-in, the sign-out or both,
    // then lets go: afterwards exactly one login and one logout row, in that order.
    void signInAndOutBehindAnotherCopysLock_data()
    {
        QTest::addColumn<bool>("heldAtSignIn");
        QTest::addColumn<bool>("heldAtSignOut");
        QTest::newRow("held through the sign-in") << true << false;
        QTest::newRow("held through the sign-out") << false << true;
        QTest::newRow("held through both") << true << true;
    }

    void signInAndOutBehindAnotherCopysLock()
    {
        QFETCH(bool, heldAtSignIn);
        QFETCH(bool, heldAtSignOut);
        auto db = seeded();
        WorkflowService service(db->path());
        // A second copy on the same file signs in and out meanwhile, unhindered.
        WorkflowService other(db->path());
        {
            HeldWriteLock lock(db->path(), heldAtSignIn);
            const WorkflowResult in = service.login(QStringLiteral("alice"), kAlicePassword);
            QVERIFY2(in.ok, qPrintable(in.message));
            // A warning is expected exactly when the lock was held. Without the lock the row is
            // stored straight away and there is nothing to announce.
            QCOMPARE(in.warnings.isEmpty(), !heldAtSignIn);
        }
        WorkflowSession session;
        QVERIFY(service.currentSession(session).ok);
        // This puts the second copy's two rows between the first copy's login and logout. The
        // order of events is login (service), login (other), logout (other), logout (service),
        // which is the login,login,logout,logout expected below.
        QVERIFY(other.login(QStringLiteral("alice"), kAlicePassword).ok);
        QVERIFY(other.signOut().ok);
        {
            HeldWriteLock lock(db->path(), heldAtSignOut);
            const WorkflowResult out = service.signOut();
            QVERIFY2(out.ok, qPrintable(out.message));
            if (heldAtSignOut) {
                // It waits on the lock, or (when rows kept earlier still wait) behind them: either
                // way the row waits, said in the interface's words, never the engine's.
                QCOMPARE(out.warnings.size(), 1);
                const QString warning = out.warnings.first();
                // The whole sentence is compared, not just its beginning, so an engine text such
                // as "database is locked" added at the end would fail.
                QCOMPARE(warning, QStringLiteral("The sign-out row waits to be written to the audit log; it is "
                                                 "written as soon as the database allows."));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(service.waitingAuditRows(), 0, 120000);
        // Each row once, in the order things happened, each with the time it happened.
        QCOMPARE(sqlite3Answer(db->path(), "SELECT group_concat(action_type, ',') FROM "
                                           "(SELECT action_type FROM audit_log ORDER BY audit_id)"),
                 QStringLiteral("login,login,logout,logout"));
        // performed_at must be the time of the event and not of the delayed write. Rows that
        // waited would otherwise carry later times than rows that were stored directly.
        const QStringList times = sqlite3Answer(db->path(), "SELECT performed_at FROM audit_log "
                                                            "ORDER BY audit_id").split(QLatin1Char('\n'));
        QCOMPARE(times.size(), 4);
        for (int i = 0; i < times.size(); ++i) {
            QVERIFY2(QDateTime::fromString(times[i], QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid(), qPrintable(times[i]));
            // The format has a fixed width from year down to second, so comparing the texts
            // compares the times. Equal neighbours are allowed, because two events can fall within
            // one second.
            if (i > 0)
                QVERIFY2(times[i - 1] <= times[i], qPrintable(times.join(QLatin1Char(' '))));
        }
    }

    // Another copy holds the write lock through a sign-in, a sign-out and a second sign-in (made
    // while the first rows wait): none waits for the lock on the caller's thread, not one busy
    // retry; each says its row waits. Once the lock is gone, in a later second than every click,
    // the rows are stored in order with the times of the clicks, and the last sign-in's time is
    // the user's last sign-in.
    void signInAndOutNeverWaitOnAnotherCopysLock()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        // Uses the same UTC format as performed_at, so the two can be compared as plain text.
        // Local time here would shift every window by the zone's offset.
        const auto utcNow = [] { return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); };
        QStringList clicks;
        {
            HeldWriteLock lock(db->path(), true);
            // Counts the pauses SQLite's busy handling made on this thread. An unchanged count
            // after three calls shows that none of them waited for the lock, without measuring
            // time, which would depend on the speed of the machine.
            const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
            for (const char *action : {"login", "logout", "login"}) {
                const bool in = QByteArray(action) == "login";
                const QString before = utcNow();
                const WorkflowResult result = in ? service.login(QStringLiteral("alice"), kAlicePassword)
                                                 : service.signOut();
                const QString after = utcNow();
                QVERIFY2(result.ok, qPrintable(result.message));
                QCOMPARE(result.warnings.size(), 1);
                QVERIFY2(result.warnings.first().startsWith(in ? QStringLiteral("The sign-in row waits to be written")
                                                                : QStringLiteral("The sign-out row waits to be written")),
                         qPrintable(result.warnings.first()));
                // Keeps the earliest and latest second in which the click can have happened. A
                // slash does not occur in the time format, so section() can split the pair again
                // below.
                clicks << before + QLatin1Char('/') + after;
            }
            QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), pauses);
            QCOMPARE(service.waitingAuditRows(), 3);
            const QString last = utcNow();
            // Stays under the lock until the clock shows a later second than the last click. If
            // the clicks ended at 10:00:05, the rows are written at 10:00:06 or later, so a row
            // stamped with the time of writing would fall outside its window and be caught.
            // Without this wait both times could be the same second.
            QTRY_VERIFY_WITH_TIMEOUT(utcNow() > last, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(service.waitingAuditRows(), 0, 120000);
        const QStringList rows = sqlite3Answer(db->path(), "SELECT action_type||'|'||performed_at FROM audit_log "
                                                           "ORDER BY audit_id").split(QLatin1Char('\n'));
        QCOMPARE(rows.size(), 3);
        QStringList times;
        for (int i = 0; i < rows.size(); ++i) {
            // The clicks were login, logout, login, so only the middle row is a logout. The index
            // also pairs each row with its own window in `clicks`, which holds only if the rows
            // were stored in the order of the clicks.
            QCOMPARE(rows[i].section(QLatin1Char('|'), 0, 0), QString(i == 1 ? "logout" : "login"));
            const QString at = rows[i].section(QLatin1Char('|'), 1);
            QVERIFY2(at >= clicks[i].section(QLatin1Char('/'), 0, 0) && at <= clicks[i].section(QLatin1Char('/'), 1),
                     qPrintable(at + QLatin1Char(' ') + clicks[i]));
            times << at;
        }
        // The user's row could not be updated under the lock either. Its last sign-in must be the
        // time of the second sign-in click, neither that of the first one nor the moment the lock
        // was let go.
        QCOMPARE(sqlite3Answer(db->path(), "SELECT last_login_at FROM workflow_users WHERE login_name='alice'"),
                 times.last());
    }

    // The program ends (or is killed) while its sign-in row waits: the next start stores it once.
    void keptRowsOfAnEndedRunAreStoredAtTheNextStart_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("ended") << false;
        QTest::newRow("killed") << true;
    }

    void keptRowsOfAnEndedRunAreStoredAtTheNextStart()
    {
        QFETCH(bool, killed);
        auto db = seeded();
        {
            HeldWriteLock lock(db->path(), true);
            // The service lives only inside the lambda, so it is gone when the lambda returns,
            // while the lock is still held. The two rows can therefore reach the database only
            // through something kept outside it, which a later service picks up.
            const auto signInAndOut = [&db] {
                WorkflowService service(db->path());
                const bool in = service.login(QStringLiteral("alice"), kAlicePassword).ok;
                const bool out = service.signOut().ok;
                return in && out && service.waitingAuditRows() == 2;
            };
            if (killed) {
                // The callback has to run in a process of its own, since the test goes on after
                // the kill. The signal is raised only when both calls succeeded and two rows were
                // waiting, so a failed sign-in shows up as a child that was not killed. SIGKILL
                // cannot be caught, so nothing of that process runs after it.
                QVERIFY(diedKilled([&] {
                    if (signInAndOut())
                        ::raise(SIGKILL);
                }));
            } else {
                QVERIFY(signInAndOut());
            }
            // Read while the lock is still held. It shows that the rows found later were not
            // already stored by the run that ended.
            QCOMPARE(sqlite3Answer(db->path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("0"));
        }
        WorkflowService next(db->path());
        QTRY_COMPARE_WITH_TIMEOUT(next.waitingAuditRows(), 0, 120000);
        QCOMPARE(sqlite3Answer(db->path(), "SELECT group_concat(action_type, ',') FROM "
                                           "(SELECT action_type FROM audit_log ORDER BY audit_id)"),
                 QStringLiteral("login,logout"));
        // Another start finds nothing left to store.
        WorkflowService third(db->path());
        // The rows must be forgotten once they are stored. If they were not, each start would
        // store them again and the count below would be 4 instead of 2.
        QCOMPARE(third.waitingAuditRows(), 0);
        QCOMPARE(sqlite3Answer(db->path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("2"));
    }

    void legacyHashIsRewrittenOnSignIn()
    {
        auto db = seeded();
        const QString salt = QStringLiteral("0f8e2a1c-9d3b-4e5f-8a7b-6c5d4e3f2a1b");
        const QString password = QStringLiteral("old form secret");
        // The stored value a user would make with the shell's own tools.
        QProcess p;
        // With sh -c, the first argument after the script becomes $0 and the next $1, so this
        // hashes the password, a bar and the salt, with no line end. Passing them as arguments
        // keeps the shell from interpreting their characters.
        p.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                       QStringLiteral("printf '%s|%s' \"$0\" \"$1\" | sha256sum"),
                                       password, salt});
        QVERIFY(p.waitForFinished());
        // sha256sum prints 64 hex digits followed by a file name, of which only the digits are the
        // hash. Comparing them with legacyHash() ties that helper, which other tests use, to an
        // independent tool.
        const QString legacy = QString::fromLatin1(p.readAllStandardOutput()).left(64);
        QCOMPARE(legacy, legacyHash(password, salt));
        addUser(db->path(), QStringLiteral("carol"), QStringLiteral("Carol"), legacy, salt, true,
                {QStringLiteral("reviewer")});
        // Sets a date far in the past so that the rewrite visibly changes it. Left at the time of
        // creation, an update within the same second would look like no update.
        QCOMPARE(exec(db->path(), "UPDATE workflow_users SET updated_at='2000-01-01 00:00:00' "
                                  "WHERE login_name='carol'"),
                 QString());

        WorkflowService service(db->path());
        // A wrong password rewrites nothing.
        QCOMPARE(service.login(QStringLiteral("carol"), QStringLiteral("old form secreT")).message,
                 kLoginFailed);
        QCOMPARE(storedHash(db->path(), QStringLiteral("carol")), legacy);

        QVERIFY(service.login(QStringLiteral("carol"), password).ok);
        const QString rewritten = storedHash(db->path(), QStringLiteral("carol"));
        QVERIFY2(kArgon2Interactive.match(rewritten).hasMatch(), qPrintable(rewritten));
        // The new hash has its own salt inside, yet the column keeps its value. It has to, since
        // an empty or changed salt column counts against the account when a session is checked.
        QCOMPARE(scalar(db->path(), "SELECT password_salt FROM workflow_users WHERE login_name='carol'"),
                 salt);
        QVERIFY(scalar(db->path(), "SELECT updated_at FROM workflow_users WHERE login_name='carol'")
                != QLatin1String("2000-01-01 00:00:00"));
        // The session's fingerprint is the rewritten row's, so it stays valid.
        WorkflowSession session;
        QVERIFY(service.currentSession(session).ok);
        QCOMPARE(session.loginName, QStringLiteral("carol"));

        WorkflowService again(db->path());
        QVERIFY(again.login(QStringLiteral("carol"), password).ok);
        // A hash made anew would differ in text because of its fresh salt. An equal text therefore
        // shows that a value already in the current form is left alone.
        QCOMPARE(storedHash(db->path(), QStringLiteral("carol")), rewritten);
        QCOMPARE(again.login(QStringLiteral("carol"), password + "x").message, kLoginFailed);
    }

    void failedRewriteKeepsSignInAndOldHash()
    {
        auto db = seeded();
        const QString salt = QStringLiteral("s-1");
        const QString legacy = legacyHash(QStringLiteral("secret6"), salt);
        addUser(db->path(), QStringLiteral("dave"), QStringLiteral("Dave"), legacy, salt, true,
                {QStringLiteral("examiner")});
        // An UPDATE OF trigger fires only for statements that set this column, so other updates of
        // the user's row still go through. Only the rewrite of the hash fails.
        QCOMPARE(exec(db->path(), "CREATE TRIGGER keep_hash BEFORE UPDATE OF password_hash ON "
                                  "workflow_users BEGIN SELECT RAISE(ABORT, 'read-only'); END;"),
                 QString());
        WorkflowService service(db->path());
        QVERIFY(service.login(QStringLiteral("dave"), QStringLiteral("secret6")).ok);
        QCOMPARE(storedHash(db->path(), QStringLiteral("dave")), legacy);
        WorkflowSession session;
        // The session must be tied to the hash that is really stored. Had it taken over the new
        // hash although the rewrite failed, this first check would see a difference and end it.
        QVERIFY(service.currentSession(session).ok);
    }

    // Two copies of the program sign in at once to an account still stored in the older form:
    // both check the right password against it, the first to finish rewrites the hash, and the
    // second is checked again against the hash stored now and signed in too. A wrong password
    // in the second stays refused after its recheck.
    void twoCopiesSignInOverAnOldHash_data()
    {
        QTest::addColumn<QString>("secondPassword");
        QTest::addColumn<bool>("secondIn");
        QTest::newRow("both right") << "old form secret" << true;
        QTest::newRow("second wrong") << "old form secreT" << false;
    }

    void twoCopiesSignInOverAnOldHash()
    {
        QFETCH(QString, secondPassword);
        QFETCH(bool, secondIn);
        auto db = seeded();
        QVERIFY(db->isValid());
        const QString salt = QStringLiteral("9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f");
        const QString password = QStringLiteral("old form secret");
        const QString legacy = addOldFormCarolSignIn(db->path(), salt, password);
        WorkflowService first(db->path());
        WorkflowService second(db->path());
        PendingSignIn a;
        PendingSignIn b;
        // Both copies read the account before either of them finishes, so both hold the older-form
        // hash. Finishing the first one earlier would let the second read the new hash, and there
        // would be nothing to recheck.
        first.beginLogin(QStringLiteral("carol"), password, a);
        second.beginLogin(QStringLiteral("carol"), secondPassword, b);
        QCOMPARE(b.user.password_hash, legacy);
        // One worker makes both checks in turn; what matters is that both are done before the
        // first finishLogin() rewrites the hash. With the wrong password, b is already known to be
        // unverified here.
        std::thread checks([&a, &b] {
            a.checkPassword();
            b.checkPassword();
        });
        checks.join();
        QVERIFY(a.verified);
        QCOMPARE(b.verified, secondIn);

        const WorkflowResult firstIn = first.finishLogin(a);
        QVERIFY2(firstIn.ok, qPrintable(firstIn.message));
        const QString rewritten = storedHash(db->path(), QStringLiteral("carol"));
        QVERIFY2(kArgon2Interactive.match(rewritten).hasMatch(), qPrintable(rewritten));

        // The stored hash is no longer the one b was checked against. If b had verified,
        // finishLogin() asks for a new check against the stored value; if not, it refuses without
        // asking.
        WorkflowResult secondResult = second.finishLogin(b);
        int rounds = 0;
        // The limit keeps a service that went on asking from hanging the test. It then ends in the
        // comparison of `rounds` below.
        while (b.recheck && rounds < 5) {
            std::thread again([&b] { b.checkPassword(); });
            again.join();
            secondResult = second.finishLogin(b);
            ++rounds;
        }
        QCOMPARE(secondResult.ok, secondIn);
        // One recheck is enough for the right password, as nobody changes the hash again. The
        // wrong one is refused by the first finishLogin() call, so no round is run.
        QCOMPARE(rounds, secondIn ? 1 : 0);
        if (!secondIn)
            QCOMPARE(secondResult.message, kLoginFailed);
        QVERIFY(a.password.isEmpty());
        QVERIFY(b.password.isEmpty());
        // The second did not rewrite the hash again; both sessions hold the stored one.
        QCOMPARE(storedHash(db->path(), QStringLiteral("carol")), rewritten);
        WorkflowSession session;
        QVERIFY(first.currentSession(session).ok);
        QCOMPARE(second.currentSession(session).ok, secondIn);
        // The first copy's login always counts, so a refused second one must leave the number at
        // 1.
        QCOMPARE(scalar(db->path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='login' AND new_value='Carol'"),
                 QString::number(secondIn ? 2 : 1));
        // And the plain sign-in of a third copy passes against the rewritten hash.
        WorkflowService third(db->path());
        QVERIFY(third.login(QStringLiteral("carol"), password).ok);
    }

    // Copy B signs in over an older-form hash while another program holds the write lock, so its
    // rewrite fails; copy A then signs in as the same user and rewrites the hash. The rewrite of
    // the same password is not an account change: B's session stays. A real change still ends it.
    void anotherCopysRewriteKeepsTheSession_data()
    {
        // The first column is a keyword that the test turns into an SQL change made after A's
        // rewrite. An empty one means that the rewrite is all that happened to the account.
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("stays");
        QTest::newRow("A rewrites the same password") << "" << true;
        QTest::newRow("then the password is changed") << "changed" << false;
        // Here the hash text is exactly the one A stored, and only the salt column changes. A hash
        // in the current form that matches the password is thus not sufficient: the salt must also
        // be the one B signed in with.
        QTest::newRow("then a current-form hash under another salt") << "other salt" << false;
    }

    void anotherCopysRewriteKeepsTheSession()
    {
        QFETCH(QString, after);
        QFETCH(bool, stays);
        auto db = seeded();
        const QString salt = QStringLiteral("3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7");
        const QString password = QStringLiteral("old form secret");
        const QString legacy = addOldFormCarolSignIn(db->path(), salt, password);
        WorkflowService b(db->path());
        {
            // The lock lets B read and verify the older hash but not replace it. B's session
            // therefore starts from a value that A is about to replace.
            HeldWriteLock lock(db->path(), true);
            QVERIFY(b.login(QStringLiteral("carol"), password).ok);
        }
        QCOMPARE(storedHash(db->path(), QStringLiteral("carol")), legacy);
        // No call is made on B between the release of the lock and this sign-in. Otherwise B might
        // make up for its own failed rewrite, and the hash it meets later would not be another
        // copy's.
        WorkflowService a(db->path());
        QVERIFY(a.login(QStringLiteral("carol"), password).ok);
        const QString rewritten = storedHash(db->path(), QStringLiteral("carol"));
        QVERIFY2(kArgon2Interactive.match(rewritten).hasMatch(), qPrintable(rewritten));
        if (after == QLatin1String("changed"))
            QCOMPARE(exec(db->path(), QStringLiteral("UPDATE workflow_users SET password_hash='%1', password_salt='%2' "
                                                     "WHERE login_name='carol'")
                                          .arg(quickHash(QStringLiteral("new secret 99")),
                                               QUuid::createUuid().toString(QUuid::WithoutBraces))),
                     QString());
        else if (after == QLatin1String("other salt"))
            QCOMPARE(exec(db->path(), "UPDATE workflow_users SET password_salt='another-salt' WHERE login_name='carol'"),
                     QString());
        WorkflowSession session;
        // B now finds a hash it has never seen. With the salt unchanged and the same password
        // behind it, the session goes on; in the other two rows it must end.
        const WorkflowResult current = b.currentSession(session);
        QCOMPARE(current.ok, stays);
        if (!stays) {
            QCOMPARE(current.message, kRevalidationFailed);
            return;
        }
        QCOMPARE(session.loginName, QStringLiteral("carol"));
        // B follows the stored hash from now on, and rewrites nothing.
        QVERIFY(b.currentSession(session).ok);
        QCOMPARE(storedHash(db->path(), QStringLiteral("carol")), rewritten);
        QVERIFY(a.currentSession(session).ok);
        // A later change of password is still seen by B.
        QCOMPARE(exec(db->path(), QStringLiteral("UPDATE workflow_users SET password_hash='%1', password_salt='s2' "
                                                 "WHERE login_name='carol'")
                                      .arg(quickHash(QStringLiteral("new secret 99")))),
                 QString());
        // Accepting A's rewrite must not turn into accepting any new hash. B compares with the
        // value it has taken over, so this change ends its session like any other.
        QCOMPARE(b.currentSession(session).message, kRevalidationFailed);
    }

    // The rewrite (and the last sign-in time) that failed under another program's lock is tried
    // again once the lock is gone; the session stays, and another copy's later sign-in finds the
    // current form already stored.
    void failedRewriteIsTriedAgain()
    {
        auto db = seeded();
        const QString salt = QStringLiteral("5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d");
        const QString password = QStringLiteral("old form secret");
        const QString legacy = addOldFormCarolSignIn(db->path(), salt, password);
        WorkflowService b(db->path());
        {
            HeldWriteLock lock(db->path(), true);
            QVERIFY(b.login(QStringLiteral("carol"), password).ok);
            WorkflowSession session;
            // Asking for the session while the rewrite is still impossible must not end it, and
            // must leave the stored hash as it was.
            QVERIFY(b.currentSession(session).ok);
            QCOMPARE(storedHash(db->path(), QStringLiteral("carol")), legacy);
            // COALESCE turns a NULL into an empty text, so a user who never signed in reads the
            // same whether or not the column was ever filled. The time is missing here because its
            // write met the same lock.
            QCOMPARE(scalar(db->path(), "SELECT COALESCE(last_login_at,'') FROM workflow_users WHERE login_name='carol'"),
                     QString());
        }
        // The kept sign-in row goes in first; the retried rewrite takes no turn behind its write.
        QTRY_COMPARE_WITH_TIMEOUT(b.waitingAuditRows(), 0, 120000);
        WorkflowSession session;
        QVERIFY(b.currentSession(session).ok);
        const QString rewritten = storedHash(db->path(), QStringLiteral("carol"));
        QVERIFY2(kArgon2Interactive.match(rewritten).hasMatch(), qPrintable(rewritten));
        // The pattern shows only the form. This shows that the late rewrite was made from the
        // password typed at sign-in, which has to verify with the salt that was kept.
        QVERIFY(WorkflowPasswordHash::matches(rewritten, salt, password));
        QVERIFY(!scalar(db->path(), "SELECT COALESCE(last_login_at,'') FROM workflow_users WHERE login_name='carol'").isEmpty());
        // The service changed the hash under its own running session. It must have taken over the
        // new value, or it would mistake its own rewrite for an account change.
        QVERIFY(b.currentSession(session).ok);
        WorkflowService a(db->path());
        QVERIFY(a.login(QStringLiteral("carol"), password).ok);
        QCOMPARE(storedHash(db->path(), QStringLiteral("carol")), rewritten);
        QVERIFY(b.currentSession(session).ok);
        QVERIFY(a.currentSession(session).ok);
    }

    void replacePasswordHashOnlyWhileUnchanged()
    {
        auto db = seeded();
        WorkflowUserRepository users(db->path());
        const int id = scalar(db->path(), "SELECT workflow_user_id FROM workflow_users WHERE login_name='alice'").toInt();
        // Starts as true so that the call has to set it to false itself; a function that left it
        // alone would be caught.
        bool rewritten = true;
        QString error;
        // The replacement goes through only if the stored hash is still the one named. When it is
        // not, the call succeeds but reports that nothing was rewritten, so a newer password set
        // by somebody else is never overwritten by a late rewrite.
        QVERIFY(users.replacePasswordHash(id, QStringLiteral("not the stored hash"),
                                          QStringLiteral("new"), rewritten, error));
        QVERIFY(!rewritten);
        QCOMPARE(storedHash(db->path(), QStringLiteral("alice")), m_aliceHash);
        // An empty new hash is an error, unlike a hash that has changed meanwhile: the call itself
        // returns false. Storing it would leave the account without a password.
        QVERIFY(!users.replacePasswordHash(id, m_aliceHash, QString(), rewritten, error));
        QCOMPARE(storedHash(db->path(), QStringLiteral("alice")), m_aliceHash);
        QVERIFY(users.replacePasswordHash(id, m_aliceHash, QStringLiteral("next"), rewritten, error));
        QVERIFY(rewritten);
        QCOMPARE(storedHash(db->path(), QStringLiteral("alice")), QStringLiteral("next"));
    }

    void revalidation_data()
    {
        // Hash, salt, login name and active flag belong to what a session is checked against, and
        // a change to one of them ends it. Display name and roles do not belong to it and are
        // simply read again.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("staysValid");
        QTest::newRow("password changed")
            << "UPDATE workflow_users SET password_hash='" + legacyHash("other", "salt-a")
                   + "' WHERE login_name='alice'"
            << false;
        QTest::newRow("salt changed") << "UPDATE workflow_users SET password_salt='x' WHERE login_name='alice'"
                                      << false;
        QTest::newRow("renamed") << "UPDATE workflow_users SET login_name='alice2' WHERE login_name='alice'"
                                 << false;
        // Signing in ignores letter case, but a running session compares the name exactly, so even
        // this renaming ends it.
        QTest::newRow("renamed in letter case")
            << "UPDATE workflow_users SET login_name='Alice' WHERE login_name='alice'" << false;
        QTest::newRow("deactivated") << "UPDATE workflow_users SET active_flag=0 WHERE login_name='alice'"
                                     << false;
        QTest::newRow("password removed")
            << "UPDATE workflow_users SET password_hash=NULL WHERE login_name='alice'" << false;
        QTest::newRow("display name changed")
            << "UPDATE workflow_users SET display_name='Alice Renamed' WHERE login_name='alice'" << true;
        // The statement names no user, but alice is the only one in the seeded database with the
        // admin role. She keeps her examiner role.
        QTest::newRow("role removed")
            << "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code='admin'" << true;
    }

    void revalidation()
    {
        QFETCH(QString, change);
        QFETCH(bool, staysValid);
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login(QStringLiteral("alice"), kAlicePassword).ok);
        QCOMPARE(exec(db->path(), change), QString());

        WorkflowSession session;
        const WorkflowResult first = service.currentSession(session);
        QCOMPARE(first.ok, staysValid);
        // The first call explains why the session ended and removes it, so the second already
        // finds none. Callers that use only the name or role then get the fixed text
        // "unauthenticated" and an empty code.
        if (!staysValid) {
            QCOMPARE(first.message, kRevalidationFailed);
            QVERIFY(!session.active);
            QCOMPARE(service.currentSession(session).message, kNoSession);
            QCOMPARE(service.actorDisplayName(), QStringLiteral("unauthenticated"));
            QCOMPARE(service.primaryRoleCode(), QString());
            return;
        }
        // Name and roles take effect without ending the session.
        if (change.contains("display_name"))
            QCOMPARE(session.displayName, QStringLiteral("Alice Renamed"));
        else
            QCOMPARE(session.roleCodes, QStringList{"examiner"});
        QVERIFY(service.currentSession(session).ok);
    }

    void refusalsInTheInterfaceLanguage_data()
    {
        // Selects the language through RowsTranslator: 0 for the English texts and 1 for the
        // Hebrew ones. The refusal is put together from a sentence, an action name and role names,
        // each of which has to be translated.
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("expected");
        const QStringList reviewers{QStringLiteral("reviewer"), QStringLiteral("supervisor")};
        const QStringList admin{QStringLiteral("admin")};
        QTest::newRow("en role") << 0 << true << "question approval" << reviewers
                                 << "Current workflow user is not allowed to perform question approval. "
                                    "Required role: Reviewer, Supervisor.";
        QTest::newRow("he role") << 1 << true << "question approval" << reviewers
                                 << "משתמש תהליך העבודה הנוכחי אינו מורשה לבצע אישור שאלות. תפקיד נדרש: מבקר, מפקח.";
        QTest::newRow("en admin") << 0 << true << "workflow user administration" << admin
                                  << "Current workflow user is not allowed to perform workflow user administration. "
                                     "Required role: Admin.";
        QTest::newRow("he admin") << 1 << true << "workflow user administration" << admin
                                  << "משתמש תהליך העבודה הנוכחי אינו מורשה לבצע ניהול משתמשי תהליך העבודה. "
                                     "תפקיד נדרש: ניהול.";
        QTest::newRow("he backup") << 1 << true << "database backup administration" << admin
                                   << "משתמש תהליך העבודה הנוכחי אינו מורשה לבצע ניהול גיבוי מסד הנתונים. "
                                      "תפקיד נדרש: ניהול.";
        // Without a session the message names the action alone. The roles are listed only for a
        // signed-in user who lacks them.
        QTest::newRow("en signed out") << 0 << false << "report finalization" << reviewers
                                       << "You must sign in before performing report finalization.";
        QTest::newRow("he signed out") << 1 << false << "report finalization" << reviewers
                                       << "יש להיכנס למערכת לפני ביצוע סגירת הדוח.";
    }

    // A refusal reads whole in the interface language: its sentence, its action and its roles.
    void refusalsInTheInterfaceLanguage()
    {
        QFETCH(int, column);
        QFETCH(bool, signedIn);
        QFETCH(QString, action);
        QFETCH(QStringList, roles);
        QFETCH(QString, expected);
        auto db = seeded();
        // Erin is an examiner and nothing else, so every role list in the data rows shuts her out.
        addUser(db->path(), QStringLiteral("erin"), QStringLiteral("Erin"), m_aliceHash,
                QStringLiteral("salt-e"), true, {QStringLiteral("examiner")});
        WorkflowService service(db->path());
        if (signedIn)
            QVERIFY(service.login(QStringLiteral("erin"), kAlicePassword).ok);
        // Installed after the sign-in and removed before the checks, so it covers just the call
        // that builds the message. A failed check returns from the function at once, and a removal
        // placed after the checks would then be passed over.
        RowsTranslator translator(column);
        QCoreApplication::installTranslator(&translator);
        const WorkflowResult refused = service.authorizeCurrentUser(action, roles);
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(!refused.ok);
        QCOMPARE(refused.message, expected);
        // An untranslated part would fall back to its English text, so one Latin letter in a
        // Hebrew message gives it away.
        if (column > 0)
            QVERIFY2(!refused.message.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
                     qPrintable(refused.message));
    }

    // Every action a refusal names reads in the interface language: each action literal handed to the
    // role checks has its row, so a Hebrew refusal never carries an English action name.
    void refusedActionNamesHaveRows()
    {
        const RowsTranslator hebrew(1);
        // Finds role checks in the source text and captures what comes before the role list. For
        // authorize(QStringLiteral("question review"), { the capture is the QStringLiteral part.
        // The semicolon keeps a match within one statement, though it may span several lines. The
        // role list must start with a brace or one of the names given here, so a list under a new
        // name has to be added.
        const QRegularExpression call(QStringLiteral("authorize(?:CurrentUser)?\\(([^;]*?),\\s*(?:\\{|roles|allowedRoles|kAdminRoles)"),
                                      QRegularExpression::DotMatchesEverythingOption);
        // Covers actions that are first put into a variable called `action` and only then passed
        // to the check. The call itself holds no literal in that case.
        const QRegularExpression assigned(QStringLiteral("\\baction\\s*=\\s*QStringLiteral\\(\"([^\"]+)\"\\)"));
        const QRegularExpression literal(QStringLiteral("QStringLiteral\\(\"([^\"]+)\"\\)"));
        QStringList found;
        QStringList missing;
        // Only .cpp files below these folders are read, so a new folder with role checks has to be
        // added here. KESTRILON_SOURCE_DIR is joined at compile time, and the test needs the
        // source tree at that place when it runs.
        for (const char *folder : {"workflow", "next", "classic"}) {
            QDirIterator files(QStringLiteral(KESTRILON_SOURCE_DIR "/") + QLatin1String(folder),
                               {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString source = QString::fromUtf8(file.readAll());
                QStringList names;
                for (auto match = call.globalMatch(source); match.hasNext();) {
                    const QString argument = match.next().captured(1);
                    // The captured argument may hold more than one literal, for example when a
                    // condition picks between two actions, so all of them are collected.
                    for (auto name = literal.globalMatch(argument); name.hasNext();)
                        names << name.next().captured(1);
                }
                for (auto match = assigned.globalMatch(source); match.hasNext();)
                    names << match.next().captured(1);
                for (const QString &name : qAsConst(names)) {
                    found << name;
                    if (!hebrew.has(name))
                        missing << name;
                }
            }
        }
        // The scan must see the role checks, or an empty result proves nothing.
        QVERIFY(found.contains(QStringLiteral("question approval")));
        QVERIFY(found.contains(QStringLiteral("question review")));
        QVERIFY(found.contains(QStringLiteral("review override action")));
        QVERIFY(found.contains(QStringLiteral("pinned report save")));
        // One action may be checked in several places. Listing it once keeps the failure message
        // short, and collecting all names first reports every gap in a single run.
        missing.removeDuplicates();
        QVERIFY2(missing.isEmpty(), qPrintable(QLatin1String("actions without a row: ") + missing.join(QLatin1String(", "))));
    }

    void authorizeRoles()
    {
        auto db = seeded();
        addUser(db->path(), QStringLiteral("erin"), QStringLiteral("Erin"), m_aliceHash,
                QStringLiteral("salt-e"), true, {QStringLiteral("examiner")});
        WorkflowService service(db->path());
        // Without a session the refusal asks for a sign-in whatever roles are given; which role
        // would be required is not mentioned.
        QCOMPARE(service.authorizeCurrentUser(QStringLiteral("question approval"), {"reviewer"}).message,
                 QStringLiteral("You must sign in before performing question approval."));

        QVERIFY(service.login(QStringLiteral("erin"), kAlicePassword).ok);
        const WorkflowResult refused = service.authorizeCurrentUser(
            QStringLiteral("question approval"), {QStringLiteral("reviewer"), QStringLiteral("supervisor")});
        QVERIFY(!refused.ok);
        QCOMPARE(refused.message,
                 QStringLiteral("Current workflow user is not allowed to perform question approval. "
                                "Required role: Reviewer, Supervisor."));
        // One role in common is enough: erin is an examiner and not a reviewer, and still passes.
        QVERIFY(service.authorize(QStringLiteral("question review"),
                                  {QStringLiteral("examiner"), QStringLiteral("reviewer")}).ok);
        // Codes are compared exactly.
        QVERIFY(!service.authorize(QStringLiteral("x"), {QStringLiteral("Examiner")}).ok);
        QCOMPARE(service.primaryRoleCode(), QStringLiteral("examiner"));

        // An inactive role row grants nothing; a later role row takes effect at once.
        QCOMPARE(exec(db->path(), "INSERT INTO workflow_user_roles (workflow_user_id, role_code, active_flag) "
                                  "SELECT workflow_user_id, 'supervisor', 0 FROM workflow_users WHERE login_name='erin'"),
                 QString());
        QVERIFY(!service.authorize(QStringLiteral("y"), {QStringLiteral("supervisor")}).ok);
        QCOMPARE(exec(db->path(), "UPDATE workflow_user_roles SET active_flag=1 WHERE role_code='supervisor'"),
                 QString());
        // The role is switched on in the database during the session and counts at the next check,
        // with no new sign-in. From then on supervisor is her primary role, since it ranks above
        // the examiner role she still holds.
        QVERIFY(service.authorize(QStringLiteral("y"), {QStringLiteral("supervisor")}).ok);
        QCOMPARE(service.primaryRoleCode(), QStringLiteral("supervisor"));
    }

    void primaryRoleOutsideTheFour()
    {
        auto db = seeded();
        // Neither role is one of the four built-in ones, so the usual ranking does not decide.
        // "auditor" is expected although "zeta" was added before it. The blanks around the stored
        // display name are dropped when it is used as actor name.
        addUser(db->path(), QStringLiteral("frank"), QStringLiteral("  Frank  "), m_aliceHash,
                QStringLiteral("salt-f"), true, {QStringLiteral("zeta"), QStringLiteral("auditor")});
        WorkflowService service(db->path());
        QVERIFY(service.login(QStringLiteral("frank"), kAlicePassword).ok);
        QCOMPARE(service.primaryRoleCode(), QStringLiteral("auditor"));
        QCOMPARE(service.actorDisplayName(), QStringLiteral("Frank"));
    }

    void developerBypass()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        // Starts as true so that the call must set it to false. The database has no users yet,
        // which is the condition for the setup session below.
        bool any = true;
        QVERIFY(service.hasCredentialedUsers(any).ok);
        QVERIFY(!any);

        // The third argument asks for the setup session, so the empty name and password are not
        // refused as they would be in a normal sign-in.
        const WorkflowResult started = service.login(QString(), QString(), true);
        QVERIFY(started.ok);
        QCOMPARE(started.message, QStringLiteral("Developer bypass session started."));
        QCOMPARE(started.warnings, QStringList{QStringLiteral(
            "Developer bypass mode is active because no credentialed workflow users are configured yet.")});
        WorkflowSession session;
        QVERIFY(service.currentSession(session).ok);
        QVERIFY(session.developerBypass);
        // An id of 0 shows that no stored user stands behind this session. That is why
        // currentAccountReference() refuses it further down although all four roles are granted.
        QCOMPARE(session.workflowUserId, 0);
        QCOMPARE(session.displayName, QStringLiteral("Developer Bypass"));
        QCOMPARE(session.loginName, QStringLiteral("developer_bypass"));
        QCOMPARE(session.roleCodes, (QStringList{"admin", "supervisor", "reviewer", "examiner"}));

        // The check passes but adds a warning that names the action, so the relaxed rule is
        // visible wherever it was used.
        const WorkflowResult relaxed = service.authorize(QStringLiteral("pretest unlock"), {"reviewer"});
        QVERIFY(relaxed.ok);
        QCOMPARE(relaxed.warnings, QStringList{QStringLiteral(
            "Developer bypass mode is active for pretest unlock. Attribution remains explicit, but "
            "role restrictions are relaxed for local setup.")});
        QString authority, account;
        QCOMPARE(service.currentAccountReference(1, authority, account).message,
                 QStringLiteral("Authenticated Workflow account required."));

        // Signing out of the setup session writes no audit row.
        QVERIFY(service.signOut().ok);
        QCOMPARE(scalar(db.path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("0"));

        // Once a credentialed user exists the setup session ends and cannot start again.
        QVERIFY(service.login(QString(), QString(), true).ok);
        addUser(db.path(), QStringLiteral("alice"), QStringLiteral("Alice"), m_aliceHash,
                QStringLiteral("salt"), true, {QStringLiteral("admin")});
        // The session was started while there were no users. The condition is tested again at each
        // use, not just at the start, so adding one account with a password ends it.
        QCOMPARE(service.currentSession(session).message,
                 QStringLiteral("Setup session is no longer valid. Sign in again."));
        QCOMPARE(service.login(QString(), QString(), true).message,
                 QStringLiteral("Developer bypass is only available when no credentialed workflow "
                                "users are configured."));
    }

    void developerBypassTakesExaminerName()
    {
        WorkflowTestDatabase db;
        AppSettingsRepository settings(db.path());
        WorkflowAppSettings row;
        // The name saved in the settings takes the place of "Developer Bypass" as actor name,
        // without its surrounding blanks.
        row.examiner_display_name = QStringLiteral("  Setup Examiner ");
        QString error;
        QVERIFY2(settings.save(row, error), qPrintable(error));
        WorkflowService service(db.path());
        QVERIFY(service.login(QString(), QString(), true).ok);
        QCOMPARE(service.actorDisplayName(), QStringLiteral("Setup Examiner"));
    }

    void validateWorkflowUser_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // A name made up of blanks counts as missing. The minimum of six characters applies only
        // to a password that was entered; an empty one means that the stored password is kept, and
        // passes.
        QTest::newRow("no display name") << " \t" << "x" << "" << "Workflow user display name is required.";
        QTest::newRow("no login name") << "X" << "\r\n" << "" << "Workflow user login name is required.";
        QTest::newRow("5 characters") << "X" << "x" << "12345"
                                      << "Workflow user password must be at least 6 characters.";
        QTest::newRow("6 characters") << "X" << "x" << "123456" << "";
        QTest::newRow("kept password") << "X" << "x" << "" << "";
    }

    void validateWorkflowUser()
    {
        QFETCH(QString, display);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, message);
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        WorkflowUserRecord record;
        record.display_name = display;
        record.login_name = login;
        record.password = password;
        const WorkflowResult result = service.validateWorkflowUser(record);
        QCOMPARE(result.ok, message.isEmpty());
        QCOMPARE(result.message, message);
    }

    void createFirstAdministrator_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString twelve = QStringLiteral("First admin rule");
        // Two limits apply in turn. Five characters fail the general minimum of 6 and get its
        // message, 11 pass that one but fail the stricter minimum of 12 for the first
        // administrator, and 12 are accepted. An empty password passes the general rule and is
        // stopped by the second.
        QTest::newRow("5 characters") << "Admin" << "12345"
                                      << "Workflow user password must be at least 6 characters.";
        QTest::newRow("11 characters") << "Admin" << "12345678901"
                                       << "First administrator requires a new active account and a "
                                          "password of at least 12 characters.";
        QTest::newRow("no password") << "Admin" << ""
                                     << "First administrator requires a new active account and a "
                                        "password of at least 12 characters.";
        QTest::newRow("long display name") << QString(151, QLatin1Char('d')) << "123456789012"
                                           << "Administrator details exceed the supported length.";
        QTest::newRow("12 characters") << "Admin" << "123456789012"
                                       << "Administrator created. Sign in with the new account.";
    }

    void createFirstAdministrator()
    {
        QFETCH(QString, display);
        QFETCH(QString, password);
        QFETCH(QString, message);
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        WorkflowUserRecord record;
        record.display_name = display;
        record.login_name = QStringLiteral("Admin");
        record.password = password;
        // The call may change the record it is given, so a copy is kept for comparison. After a
        // refusal the record must be as before, with the typed password, so that the user can
        // correct the entry and try again.
        const WorkflowUserRecord given = record;
        const WorkflowResult result = service.createFirstAdministrator(record);
        QCOMPARE(result.message, message);
        const bool created = message.startsWith(QLatin1String("Administrator created"));
        QCOMPARE(result.ok, created);
        // Never signed in by this.
        WorkflowSession session;
        QVERIFY(!service.currentSession(session).ok);
        if (!created) {
            QCOMPARE(record.workflow_user_id, given.workflow_user_id);
            QCOMPARE(record.password, given.password);
            QCOMPARE(record.password_hash, given.password_hash);
            // A refused attempt must leave no account behind, not even an incomplete one, as an
            // account would block the next attempt.
            QCOMPARE(scalar(db.path(), "SELECT COUNT(*) FROM workflow_users"), QStringLiteral("0"));
            return;
        }
        QVERIFY(record.workflow_user_id > 0);
        const QString hash = storedHash(db.path(), QStringLiteral("Admin"));
        QVERIFY2(kArgon2Interactive.match(hash).hasMatch(), qPrintable(hash));
        const QString salt = scalar(db.path(), "SELECT password_salt FROM workflow_users");
        // QUuid reads the form with braces as well as the one without. The length settles it: 32
        // digits and 4 hyphens make 36, where braces would make 38.
        QVERIFY(!QUuid(salt).isNull());
        QCOMPARE(salt.size(), 36);
        QCOMPARE(scalar(db.path(), "SELECT role_code FROM workflow_user_roles"), QStringLiteral("admin"));
        // Creating the administrator is recorded under an action of its own and not as a login, in
        // keeping with the rule that this call signs nobody in.
        QCOMPARE(scalar(db.path(), "SELECT action_type FROM audit_log"), QStringLiteral("bootstrap"));

        // Sign-in by name in any letter case, then a second administrator is refused.
        QVERIFY(service.login(QStringLiteral("admin"), password).ok);
        WorkflowUserRecord second;
        second.display_name = QStringLiteral("Second");
        second.login_name = QStringLiteral("second");
        second.password = QStringLiteral("another long one");
        const WorkflowResult refused = service.createFirstAdministrator(second);
        QCOMPARE(refused.message, QStringLiteral(
            "Administrator setup is unavailable: an account was already configured. Sign in or "
            "use authorized recovery."));
        // The refusal leaves the second record untouched too: no id is assigned and the password
        // is still there.
        QCOMPARE(second.workflow_user_id, 0);
        QCOMPARE(second.password, QStringLiteral("another long one"));
    }

    void inactiveCredentialedUsersCountAsNone()
    {
        // The two questions have different answers for a database with only an inactive account.
        // No user can sign in, so hasCredentialedUsers() reports none, but an account was
        // configured once, so the administrator setup stays closed. Deactivating every user does
        // not open it again.
        WorkflowTestDatabase db;
        addUser(db.path(), QStringLiteral("old"), QStringLiteral("Old"), m_aliceHash,
                QStringLiteral("s"), false, {QStringLiteral("admin")});
        WorkflowService service(db.path());
        bool any = true;
        QVERIFY(service.hasCredentialedUsers(any).ok);
        QVERIFY(!any);
        WorkflowUserRecord record;
        record.display_name = QStringLiteral("New");
        record.login_name = QStringLiteral("new");
        record.password = QStringLiteral("123456789012");
        QCOMPARE(service.createFirstAdministrator(record).message, QStringLiteral(
            "Administrator setup is unavailable: an account was already configured. Sign in or "
            "use authorized recovery."));
    }

    void currentAccountReference()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        // Both texts start with a value that must disappear. A refused call has to clear them, or
        // a caller that overlooked the result would go on with an old reference.
        QString authority = QStringLiteral("stale"), account = QStringLiteral("stale");
        QCOMPARE(service.currentAccountReference(1, authority, account).message,
                 QStringLiteral("Authenticated Workflow account required."));
        QVERIFY(authority.isEmpty() && account.isEmpty());
        QVERIFY(service.login(QStringLiteral("alice"), kAlicePassword).ok);
        const int id = scalar(db->path(), "SELECT workflow_user_id FROM workflow_users WHERE login_name='alice'").toInt();
        const WorkflowResult result = service.currentAccountReference(id, authority, account);
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(authority, scalar(db->path(), "SELECT authority_uuid FROM workflow_identity_authority"));
        QCOMPARE(account, scalar(db->path(), "SELECT account_uuid FROM workflow_account_identities "
                                             "WHERE workflow_user_id=?1", {id}));
        // The identity is stored as 32 lowercase hex digits without hyphens, unlike the password
        // salt, which keeps the 36-character form.
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(account).hasMatch());
        // A session held by alice does not make the identity of the inactive account available to
        // her.
        const int inactive = scalar(db->path(), "SELECT workflow_user_id FROM workflow_users WHERE login_name='inactive'").toInt();
        QCOMPARE(service.currentAccountReference(inactive, authority, account).message,
                 QStringLiteral("Current account identity unavailable."));
    }

    void unopenedDatabaseFailsWithTheRepositoryText()
    {
        // SQLite creates a missing file but not a missing folder, so this path can never be
        // opened. The constructor does not report it; the error appears with the first query.
        WorkflowService service(QStringLiteral("/nonexistent-folder/for/sure/Kestrilon.db"));
        bool any = true;
        const WorkflowResult counted = service.hasCredentialedUsers(any);
        QVERIFY(!counted.ok);
        QVERIFY2(counted.message.startsWith(QLatin1String("Failed to prepare workflow credential check")),
                 qPrintable(counted.message));
        // The sign-in fails with the very text of the credential check. A database that cannot be
        // read is thus reported as such, and not as a wrong name or password.
        QCOMPARE(service.login(QStringLiteral("a"), QStringLiteral("b")).message, counted.message);
    }
};

QTEST_GUILESS_MAIN(tst_WorkflowServiceSignIn)
#include "tst_WorkflowServiceSignIn.moc"
