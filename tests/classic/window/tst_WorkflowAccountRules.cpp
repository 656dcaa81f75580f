// The workflow account rules of the classic window over a migrated database: the probe, the guard,
// the Office authorizer with its account references, and that none of them writes a byte.
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "classic/window/WorkflowAccountRules.h"
#include "evidence/KestrilonNextError.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;

namespace {

// Every seeded account that has a password shares this one: initTestCase hashes it for the
// database and signIn types it, so both sides must keep using the same constant.
const QString kPassword = QStringLiteral("correct horse 7");

// What the sqlite3 tool prints for the whole database.
QByteArray dump(const QString &path)
{
    // The text holds the schema and the rows, so two equal dumps mean that nothing a query can
    // read has changed; page layout is not compared.
    return sqliteshell::run(path, QStringLiteral(".dump")).printed();
}

// Runs `call`; answers the refusal's text, or "" when it passed.
template <typename Call>
QString refusalOf(Call call)
{
    // The call runs inside this try block, so a refusal ends as text to compare and never leaves
    // the test function as an exception.
    try {
        call();
    } catch (const KestrilonNext::Error &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // This marker equals none of the expected texts, so a foreign exception fails the
        // comparison instead of passing for a refusal.
        return QStringLiteral("<other exception>");
    }
    return QString();
}

// Owns the database of one test. A service opened on its path has to be declared after it, so that
// the service is destroyed first.
struct Seeded
{
    std::unique_ptr<WorkflowTestDatabase> db;
    QMap<QString, int> ids; // login -> workflow user id
};

}

// Apart from probeWithoutReadableUsers, each test seeds its own database, opens a service on it
// and builds the rules from that service and the id of the original account, with 0 for a
// preparation opened without one. No test depends on what another one stored; they share only the
// password hash.
class tst_WorkflowAccountRules : public QObject
{
    Q_OBJECT

    QString m_hash;

    // "full": alice (admin, examiner), eve (examiner), rita (reviewer), nora (no workflow role),
    // an inactive credentialed examiner and an active one without a password.
    // "open": only accounts without a password. "inactive": one inactive account with a password.
    Seeded seed(const QString &kind)
    {
        // A kind other than "full" or "inactive" ends in the last branch and gives the "open"
        // accounts.
        Seeded s;
        s.db = std::make_unique<WorkflowTestDatabase>();
        // The ids are still empty here, so a caller has to check isValid() before it looks up a
        // login.
        if (!s.db->isValid())
            return s;
        const QString path = s.db->path();
        // Hash and salt are either both given or both empty; two empty ones are what makes an
        // account one without a password.
        const auto add = [&](const char *login, const char *name, bool password, bool active,
                             const QStringList &roles) {
            s.ids.insert(QString::fromLatin1(login),
                         addUser(path, QString::fromLatin1(login), QString::fromLatin1(name),
                                 password ? m_hash : QString(), password ? QStringLiteral("salt") : QString(),
                                 active, roles));
        };
        if (kind == QLatin1String("full")) {
            add("alice", "Alice Example", true, true, {"admin", "examiner"});
            add("eve", "Eve Examiner", true, true, {"examiner"});
            add("rita", "Rita Reviewer", true, true, {"reviewer"});
            // She does hold a role, "auditor", but the rules do not count it as a Workflow role:
            // her row in rules_data expects "Workflow role required".
            add("nora", "Nora Norole", true, true, {"auditor"});
            add("ina", "Ina Inactive", true, false, {"examiner"});
            add("nopass", "No Pass", false, true, {"examiner"});
        } else if (kind == QLatin1String("inactive")) {
            // The only password here belongs to an inactive account and the only active account
            // has none, so a probe answering true must have counted the inactive one.
            add("ina", "Ina Inactive", true, false, {"examiner"});
            add("nopass", "No Pass", false, true, {"admin"});
        } else {
            add("nopass", "No Pass", false, true, {"admin"});
        }
        return s;
    }

    // The reference the rules must give for `login`, built from the stored identity by hand.
    static QJsonObject expectedReference(const Seeded &s, const QString &login, const QString &displayName)
    {
        // A login that was not seeded gives id 0 here, so the caller must name one from `ids`.
        const int id = s.ids.value(login);
        // There is no WHERE clause: the authority belongs to the database as a whole, while the
        // account's uuid below is looked up by user id.
        const QString authority = scalar(s.db->path(), "SELECT authority_uuid FROM workflow_identity_authority");
        const QString account = scalar(s.db->path(),
                                       "SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=?1",
                                       {id});
        // The digest is taken over exact bytes: names in alphabetical order, no spaces. For
        // account A and authority B the text is {"account_uuid":"A","authority":"B"}, and its
        // SHA-256 is written as 64 lower-case hex digits. Another order or one added space would
        // give a different key.
        const QByteArray keyText = "{\"account_uuid\":\"" + account.toLatin1() + "\",\"authority\":\""
            + authority.toLatin1() + "\"}";
        return QJsonObject{{"contract", "workflow-account-reference-2"},
                           {"authority", authority},
                           {"account_uuid", account},
                           {"account_id", QString::number(id)},
                           {"display_name", displayName},
                           {"key", QString::fromLatin1(QCryptographicHash::hash(keyText, QCryptographicHash::Sha256).toHex())}};
    }

    static bool signIn(WorkflowService &service, const QString &who)
    {
        // Nobody signing in counts as success, so the caller can check the answer the same way for
        // every row.
        if (who.isEmpty())
            return true;
        // No seeded login begins with "#", so the marker cannot be mistaken for an account. The
        // bypass passes no name and no password, only the flag.
        if (who == QLatin1String("#bypass"))
            return service.login(QString(), QString(), true).ok;
        return service.login(who, kPassword).ok;
    }

private slots:
    void initTestCase()
    {
        // Checked before anything is seeded, so a broken setup is reported once with its own text
        // rather than as a string of failed rows.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        // Most functions sign in: the hash's cost is not what these tests are about.
        m_hash = quickHash(kPassword);
        // An empty hash would turn the accounts with a password into accounts without one, and the
        // rows would then fail for a misleading reason.
        QVERIFY(!m_hash.isEmpty());
    }

    void probe_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("credentialed");
        QTest::newRow("only accounts without password") << "open" << false;
        QTest::newRow("an inactive account with password") << "inactive" << true;
        QTest::newRow("active accounts with password") << "full" << true;
    }

    void probe()
    {
        QFETCH(QString, kind);
        QFETCH(bool, credentialed);
        const Seeded s = seed(kind);
        QVERIFY(s.db->isValid());
        WorkflowService service(s.db->path());
        // Taken after the service has opened the database, so the comparison covers the probe
        // alone and not the opening.
        const QByteArray before = dump(s.db->path());
        QCOMPARE(WorkflowAccountRules(&service, 0).hasCredentialedWorkflowUser(), credentialed);
        QCOMPARE(dump(s.db->path()), before);
    }

    void probeWithoutReadableUsers()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("not-a-database.db");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // SQLite accepts an empty file as an empty database, so the file is filled with bytes that
        // lack the SQLite header and reading the users fails.
        f.write(QByteArray(4096, 'x'));
        f.close();
        WorkflowService service(path);
        const WorkflowAccountRules rules(&service, 0);
        QCOMPARE(refusalOf([&] { rules.hasCredentialedWorkflowUser(); }), QString("Account state unavailable"));
        // With original id 0 the guard depends on whether credentialed accounts exist. An
        // unreadable database must not count as "none exist", which would let the call pass.
        QCOMPARE(refusalOf([&] { rules.requireOriginalWorkflowAccount(); }), QString("Account state unavailable"));
        QCOMPARE(refusalOf([&] { rules.authorizeOfficeAction("office_opinion", QString()); }),
                 QString("Account state unavailable"));
        // Having no service at all is refused with the same text as an unreadable database.
        const WorkflowAccountRules none(nullptr, 0);
        QCOMPARE(refusalOf([&] { none.requireOriginalWorkflowAccount(); }), QString("Account state unavailable"));
    }

    // The guard and the authorizer for one sign-in and one Office request; `argument` may name a
    // seeded account as "{login}" for its id. An empty `refusal` expects the call to pass.
    void rules_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("original");   // the login the preparation was opened under, "" for 0
        QTest::addColumn<QString>("signedIn");   // "" none, "#bypass" the developer bypass
        QTest::addColumn<QString>("guardRefusal");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("target");     // the bound account's login

        // These texts are compared whole, so a changed word in a refusal fails its rows.
        const QString origin = "Original account sign-in required";
        const QString choose = "Choose an exact Workflow account ID or login";
        const QString noTarget = "Target account must be active and credentialed";
        const QString role = "Your current Workflow role does not permit this Office action";
        const QString authenticated = "Authenticated account required";

        QTest::newRow("admin profile") << "full" << "alice" << "alice" << "" << "office_profile" << "" << "" << "";
        QTest::newRow("bind login") << "full" << "alice" << "alice" << "" << "office_bind" << "login:eve" << "" << "eve";
        // Text without the "login:" prefix that is no number is taken as a login.
        QTest::newRow("bind bare login") << "full" << "alice" << "alice" << "" << "office_bind" << "rita" << "" << "rita";
        QTest::newRow("bind id") << "full" << "alice" << "alice" << "" << "office_bind" << "{eve}" << "" << "eve";
        QTest::newRow("bind own id") << "full" << "alice" << "alice" << "" << "office_bind" << "{alice}" << "" << "alice";
        // Nothing but blanks after the prefix counts as no choice at all, which is a different
        // refusal from a login that matches nobody.
        QTest::newRow("bind login:") << "full" << "alice" << "alice" << "" << "office_bind" << "login:" << choose << "";
        QTest::newRow("bind login: blank") << "full" << "alice" << "alice" << "" << "office_bind" << "login:  " << choose << "";
        // Zero and negative numbers are no possible ids and get the "choose" text; 9999 further
        // down is a possible id that no account has, so it gets the "target" text.
        QTest::newRow("bind 0") << "full" << "alice" << "alice" << "" << "office_bind" << "0" << choose << "";
        QTest::newRow("bind -5") << "full" << "alice" << "alice" << "" << "office_bind" << "-5" << choose << "";
        QTest::newRow("bind empty") << "full" << "alice" << "alice" << "" << "office_bind" << "" << choose << "";
        QTest::newRow("bind blank") << "full" << "alice" << "alice" << "" << "office_bind" << "   " << choose << "";
        // Logins match exactly. Neither the capital letter here nor the leading space in the next
        // row is smoothed away, so both name an account that does not exist.
        QTest::newRow("bind login:Alice") << "full" << "alice" << "alice" << "" << "office_bind" << "login:Alice" << noTarget << "";
        QTest::newRow("bind login: alice") << "full" << "alice" << "alice" << "" << "office_bind" << "login: alice" << noTarget << "";
        QTest::newRow("bind inactive id") << "full" << "alice" << "alice" << "" << "office_bind" << "{ina}" << noTarget << "";
        QTest::newRow("bind inactive login") << "full" << "alice" << "alice" << "" << "office_bind" << "login:ina" << noTarget << "";
        QTest::newRow("bind no password") << "full" << "alice" << "alice" << "" << "office_bind" << "{nopass}" << noTarget << "";
        QTest::newRow("bind unknown id") << "full" << "alice" << "alice" << "" << "office_bind" << "9999" << noTarget << "";
        // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, which may be a real account's
        // id, so the row checks that the number is refused and not shortened.
        QTest::newRow("bind id past int") << "full" << "alice" << "alice" << "" << "office_bind" << "4294967297" << noTarget << "";
        QTest::newRow("unknown action") << "full" << "alice" << "alice" << "" << "office_delete" << "" << "Unknown office action" << "";
        QTest::newRow("action case") << "full" << "alice" << "alice" << "" << "Office_profile" << "" << "Unknown office action" << "";
        // From here on the role decides: the examiner may only give an opinion and the reviewer
        // only a peer review, while profile and bind passed above for the admin.
        QTest::newRow("examiner opinion") << "full" << "eve" << "eve" << "" << "office_opinion" << "" << "" << "";
        QTest::newRow("examiner assignment") << "full" << "eve" << "eve" << "" << "office_assignment" << "" << role << "";
        QTest::newRow("examiner peer review") << "full" << "eve" << "eve" << "" << "office_peer_review" << "" << role << "";
        QTest::newRow("examiner profile") << "full" << "eve" << "eve" << "" << "office_profile" << "" << role << "";
        // The target is a valid one, so the refusal can only come from the role of the person
        // asking.
        QTest::newRow("examiner bind") << "full" << "eve" << "eve" << "" << "office_bind" << "login:alice" << role << "";
        QTest::newRow("reviewer peer review") << "full" << "rita" << "rita" << "" << "office_peer_review" << "" << "" << "";
        QTest::newRow("reviewer opinion") << "full" << "rita" << "rita" << "" << "office_opinion" << "" << role << "";
        // The guard already refuses here, and the authorizer repeats the guard's text instead of
        // the role text.
        QTest::newRow("no workflow role") << "full" << "nora" << "nora" << "Workflow role required" << "office_opinion" << "" << "Workflow role required" << "";
        QTest::newRow("another account signed in") << "full" << "alice" << "eve" << origin << "office_opinion" << "" << origin << "";
        QTest::newRow("nobody signed in") << "full" << "alice" << "" << origin << "office_opinion" << "" << origin << "";
        // Original id 0 is accepted only as long as no account has a password; after that even a
        // properly signed-in admin is turned away.
        QTest::newRow("opened without account, now credentialed")
            << "full" << "" << "alice" << "Close development preparation and sign in again" << "office_opinion" << ""
            << "Close development preparation and sign in again" << "";
        QTest::newRow("opened without account, inactive credentialed")
            << "inactive" << "" << "" << "Close development preparation and sign in again" << "office_opinion" << ""
            << "Close development preparation and sign in again" << "";
        // In the "open" database the guard lets original id 0 pass, yet the authorizer still
        // refuses, because a reference needs a real account behind it.
        QTest::newRow("developer bypass") << "open" << "" << "#bypass" << "" << "office_opinion" << "" << authenticated << "";
        QTest::newRow("developer bypass bind") << "open" << "" << "#bypass" << "" << "office_bind" << "login:nopass" << authenticated << "";
        QTest::newRow("opened without account, nobody signed in") << "open" << "" << "" << "" << "office_profile" << "" << authenticated << "";
        // The original id is not 0 here, and the bypass does not stand in for that account.
        QTest::newRow("bypass under an original account") << "open" << "nopass" << "#bypass" << origin << "office_opinion" << "" << origin << "";
    }

    void rules()
    {
        QFETCH(QString, kind);
        QFETCH(QString, original);
        QFETCH(QString, signedIn);
        QFETCH(QString, guardRefusal);
        QFETCH(QString, action);
        QFETCH(QString, argument);
        QFETCH(QString, refusal);
        QFETCH(QString, target);

        const Seeded s = seed(kind);
        QVERIFY(s.db->isValid());
        for (auto it = s.ids.cbegin(); it != s.ids.cend(); ++it) {
            // With an id of 0, "{eve}" would become "0" and the row would be refused for quite
            // another reason than the one it tests.
            QVERIFY(it.value() > 0);
            argument.replace('{' + it.key() + '}', QString::number(it.value()));
        }
        WorkflowService service(s.db->path());
        QVERIFY(signIn(service, signedIn));
        const WorkflowAccountRules rules(&service, original.isEmpty() ? 0 : s.ids.value(original));

        // Taken after the sign-in, so whatever that stores is not blamed on the guard or the
        // authorizer.
        const QByteArray before = dump(s.db->path());
        QCOMPARE(refusalOf(rules.guard()), guardRefusal);
        QCOMPARE(dump(s.db->path()), before);

        QJsonObject result;
        // `result` is assigned only when the call passes; after a refusal it stays empty and the
        // test ends below.
        QCOMPARE(refusalOf([&] { result = rules.authorizer()(action, argument); }), refusal);
        QCOMPARE(dump(s.db->path()), before);
        if (!refusal.isEmpty())
            return;
        QVector<WorkflowUserRecord> users;
        QVERIFY(service.listWorkflowUsers(users).ok);
        // An unknown login gives an empty name, which then fails the comparison of the references.
        const auto nameOf = [&](const QString &login) {
            for (const WorkflowUserRecord &u : users) {
                if (u.login_name == login)
                    return u.display_name;
            }
            return QString();
        };
        QCOMPARE(result.value("principal").toObject(), expectedReference(s, signedIn, nameOf(signedIn)));
        if (target.isEmpty()) {
            // Without a target the key is absent altogether, not present with an empty value.
            QCOMPARE(result.keys(), QStringList{"principal"});
        } else {
            // The target carries its login on top of the reference; the principal above must match
            // the plain reference, without a login.
            QJsonObject expected = expectedReference(s, target, nameOf(target));
            expected.insert("login_name", target);
            QCOMPARE(result.value("target").toObject(), expected);
            QCOMPARE(result.size(), 2);
        }
    }

    // A password changed behind the session: the signed-in account can no longer be revalidated.
    void guardAfterCredentialChange()
    {
        const Seeded s = seed("full");
        WorkflowService service(s.db->path());
        QVERIFY(service.login("alice", kPassword).ok);
        const WorkflowAccountRules rules(&service, s.ids.value("alice"));
        // Passing first shows that the later refusal comes from the update and not from the
        // sign-in.
        QCOMPARE(refusalOf(rules.guard()), QString());
        QVERIFY(exec(s.db->path(), QString("UPDATE workflow_users SET password_salt='changed' WHERE login_name='alice'"))
                    .isEmpty());
        // The service object and its session are the same as before, so the refusal shows that the
        // guard checks against the stored credentials each time.
        QCOMPARE(refusalOf(rules.guard()), QString("Original account sign-in required"));
        QCOMPARE(refusalOf([&] { rules.authorizeOfficeAction("office_profile", QString()); }),
                 QString("Original account sign-in required"));
    }

    // The reference: account_id as text, the key over authority and account only.
    void accountReference()
    {
        const Seeded s = seed("full");
        WorkflowService service(s.db->path());
        QVERIFY(service.login("alice", kPassword).ok);
        const WorkflowAccountRules rules(&service, s.ids.value("alice"));
        const QByteArray before = dump(s.db->path());
        const QJsonObject a = rules.classicAccountReference(s.ids.value("eve"), "Eve Examiner");
        // The same account under another name must keep its key, and below a different account
        // under the same name must get another one. Together they show that the key follows the
        // account and not the label.
        const QJsonObject b = rules.classicAccountReference(s.ids.value("eve"), "Someone Else");
        QCOMPARE(a, expectedReference(s, "eve", "Eve Examiner"));
        QVERIFY(a.value("account_id").isString());
        QCOMPARE(b.value("key"), a.value("key"));
        QCOMPARE(b.value("display_name").toString(), QString("Someone Else"));
        QVERIFY(a.value("key") != rules.classicAccountReference(s.ids.value("rita"), "Eve Examiner").value("key"));
        QCOMPARE(dump(s.db->path()), before);

        const QString unavailable = "Durable Workflow identity unavailable; reviewed migration required";
        QCOMPARE(refusalOf([&] { rules.classicAccountReference(s.ids.value("ina"), "Ina"); }), unavailable);
        QCOMPARE(refusalOf([&] { rules.classicAccountReference(s.ids.value("nopass"), "No Pass"); }), unavailable);
        QCOMPARE(refusalOf([&] { rules.classicAccountReference(0, "Nobody"); }), unavailable);
        QVERIFY(service.signOut().ok);
        // The same id gave a reference before the sign-out, so a reference also depends on
        // somebody being signed in.
        QCOMPARE(refusalOf([&] { rules.classicAccountReference(s.ids.value("eve"), "Eve"); }), unavailable);
    }
};

QTEST_GUILESS_MAIN(tst_WorkflowAccountRules)
#include "tst_WorkflowAccountRules.moc"
