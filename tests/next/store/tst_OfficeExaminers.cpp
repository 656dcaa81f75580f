/*
 * Exercises the Office side of Store on real database files: examiner profiles, assignments,
 * account bindings, opinions and peer reviews. Records form version chains, in which a write names
 * the version it follows and a stale one is refused. Host plays the signed-in account, and its
 * policy is handed to Store at opening; without one, Store works unauthenticated. Many tests
 * compare the whole .dump before and after a refusal, so a stray row in any table shows.
 * makeOfficeScene and runWrite serve the last two tests, which break a write by a trigger or by
 * SIGKILL and then look at the file.
 */
#include "tests/next/OfficeTestSupport.h"
#include "tests/next/PlanTestSupport.h"

#include <QProcess>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace StoreTest;
using namespace OfficeTest;
using KestrilonNext::Store;

namespace {

const QString noErrorOfficeExaminers = QStringLiteral("<no error>");
const QString schema5 = QStringLiteral("Authenticated Office writes require schema 5. Use Database Recovery to create a "
                                       "verified upgraded COPY; the current database is not upgraded automatically.");
// One text covers several causes: in bindingRules a missing binding, an inactive profile and a
// different signed-in account all give it.
const QString bindingRule = QStringLiteral("The signed-in account must have a durable explicit binding to this active "
                                           "examiner profile; legacy bindings require reviewed recovery");

// Two bound examiners (A to account 42, B to account 45), one unbound (C), an exam assigned to
// A with A's first draft; the host is signed in as 42.
struct OfficeScene
{
    Scene scene;
    // Examiner ids, which stay the same from version to version; the id of a version is looked up
    // with latestProfile when it is needed.
    QString a;
    QString b;
    QString c;
};

// Leaves the store one step short of the writes that runWrite makes: C is still unbound, and A's
// draft is there to be revised or reviewed.
OfficeScene makeOfficeScene(Store &store, Host &host)
{
    OfficeScene s;
    s.scene = makeScene(store);
    s.a = registerExaminer(store, "Avi Cohen", "ST-A");
    s.b = registerExaminer(store, "Bella Roth", "ST-B");
    s.c = registerExaminer(store, "Carmel Dror", "ST-C");
    // Binding names the current version id, so that is read back after registration. A's account
    // is given by identifier and B's by login; accountTexts covers both forms.
    store.bindExaminerAccount(s.a, "42", "Admin", latestProfile(store, s.a).value("id").toString());
    store.bindExaminerAccount(s.b, "yoav", "Admin", latestProfile(store, s.b).value("id").toString());
    assign(store, s.scene.examId, s.a);
    // An opinion is written under the account bound to its examiner, so the host switches to A's
    // account before the draft.
    host.signedInIndex = 1;
    writeOpinion(store, s.scene.examId, s.a);
    return s;
}

// Runs one Office write of the scene; answers the table it appends to.
QString runWrite(Store &store, Host &host, const OfficeScene &s, const QString &write)
{
    // No examiner of the scene uses ST-D. Running this write twice works only if the first try
    // left nothing behind, because a taken staff reference is refused.
    if (write == QLatin1String("profile")) {
        registerExaminer(store, "Dina New", "ST-D");
    } else if (write == QLatin1String("assignment")) {
        // A draft exam of its own: the scene's exam already carries A.
        assign(store, s.scene.examId, s.b);
    } else if (write == QLatin1String("binding")) {
        // C is the examiner without a binding, and account 41 is not one of the two already taken.
        // A bound profile or a taken account would be refused.
        store.bindExaminerAccount(s.c, "41", "Admin", latestProfile(store, s.c).value("id").toString());
    } else if (write == QLatin1String("opinion")) {
        // The sign-in is set here so that the write does not depend on what ran before. The latest
        // opinion id names the draft that this one follows.
        host.signedInIndex = 1;
        writeOpinion(store, s.scene.examId, s.a, "Second thoughts", latestOpinionId(store, s.scene.examId));
    } else if (write == QLatin1String("peer_review")) {
        // The review is made by B, who did not write the opinion. The digest and the latest review
        // id are read just before the write, so they describe the state that is being reviewed.
        host.signedInIndex = 4;
        const QJsonObject status = store.peerReviewStatus(s.scene.examId);
        store.appendPeerReview(s.scene.examId, s.b, "reviewed_no_changes", "Checked", "Reviewer R", true,
                               status.value("dependencies_digest").toString(), status.value("latest_review_id").toString());
    }
    // Two writes share office_examiners, since a binding is stored as a new version of the
    // profile.
    static const QHash<QString, QString> tables = {{"profile", "office_examiners"},
                                                   {"assignment", "office_assignments"},
                                                   {"binding", "office_examiners"},
                                                   {"opinion", "office_opinions"},
                                                   {"peer_review", "office_peer_reviews"}};
    return tables.value(write);
}

// Counts the lines containing needle among the printable runs that the strings tool finds; -a
// makes it scan the whole file. A line counts once, however often the text occurs in it. If the
// tool cannot start, the answer is a text that equals no number, so a check for 0 cannot pass by
// accident.
QString stringsCount(const QString &path, const QString &needle)
{
    QProcess strings;
    strings.start("strings", {"-a", path});
    if (!strings.waitForFinished(-1))
        return "<strings failed>";
    const QStringList lines = QString::fromUtf8(strings.readAllStandardOutput()).split('\n');
    return QString::number(lines.filter(needle).size());
}

}

// A slot ending in _data feeds the slot of the same name row by row, and the rows that open a
// database start from a fresh folder.
class tst_OfficeExaminers : public QObject
{
    Q_OBJECT

private slots:
    void schemaGates_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<bool>("office");
        // Office begins at schema 3. Peer review begins at 4, which the test works out from the
        // schema text itself.
        QTest::newRow("2") << "2" << false;
        QTest::newRow("3") << "3" << true;
        QTest::newRow("4") << "4" << true;
        QTest::newRow("5") << "5" << true;
    }
    void schemaGates()
    {
        QFETCH(QString, schema);
        QFETCH(bool, office);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        createEdition(db, schema);
        auto store = openEdition(db);
        const Scene scene = makeScene(*store);
        // Taken after the scene is made, so it holds the very rows that the refused calls must
        // leave alone.
        const QString dump = sqlite(db, ".dump");
        QCOMPARE(store->hasOfficeSchema(), office);
        QCOMPARE(store->hasPeerReviewSchema(), schema == "4" || schema == "5");
        if (!office) {
            // Reads and writes are both refused at schema 2, and the wording differs between
            // calls, so they are checked one by one.
            QCOMPARE(messageOf([&] { store->listOfficeExaminers(false); }),
                     QStringLiteral("Office requires a NEW schema-3 database; schema-2 data is not migrated"));
            QCOMPARE(messageOf([&] { store->saveOfficeExaminerProfile(profile("Avi", "S1"), "Clerk", ""); }),
                     QStringLiteral("Office requires schema 3"));
            QCOMPARE(messageOf([&] { store->officeExamState(scene.examId); }), QStringLiteral("Office requires schema 3"));
            QCOMPARE(messageOf([&] { store->officePersonHistory(scene.personId); }),
                     QStringLiteral("Office requires schema 3"));
            QCOMPARE(messageOf([&] { store->officeWorklist(); }),
                     QStringLiteral("Office worklist requires schema 3, 4 or 5; no automatic migration"));
            QCOMPARE(messageOf([&] { store->inspectOfficeHistory(scene.examId, "assignment", "x"); }),
                     QStringLiteral("Office history requires schema 3 or later"));
            QCOMPARE(sqlite(db, ".dump"), dump);
            return;
        }
        const QString examiner = registerExaminer(*store, "Avi Cohen", "S1");
        QVERIFY(!assign(*store, scene.examId, examiner).isEmpty());
        QCOMPARE(store->officeExamState(scene.examId).value("assignments").toArray().size(), 1);
        const QJsonObject status = store->peerReviewStatus(scene.examId);
        // Schema 3 has assignments but no peer reviews: the status call does not throw but answers
        // with an "unavailable" object. From schema 4 on it goes on to look for an opinion, and
        // this exam has none.
        if (schema == "3")
            QCOMPARE(status, (QJsonObject{{"available", false}, {"state", "schema_upgrade_required"}, {"professional_ready", false}}));
        else
            QCOMPARE(status.value("state").toString(), QStringLiteral("no_opinion_draft"));
    }

    void authenticatedWritesNeedSchema5_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::newRow("3") << "3";
        QTest::newRow("4") << "4";
    }
    void authenticatedWritesNeedSchema5()
    {
        QFETCH(QString, schema);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        createEdition(db, schema);
        Host host;
        // The policy is what makes these writes authenticated. In schemaGates, profiles and
        // assignments are saved at schemas 3 and 4 by a store opened without one.
        auto store = openEdition(db, host.policy());
        const Scene scene = makeScene(*store);
        const QString dump = sqlite(db, ".dump");
        // Refused before any other check: even an empty name.
        QCOMPARE(messageOf([&] { store->saveOfficeExaminerProfile(profile("", ""), "", ""); }), schema5);
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer(scene.examId, "", "", "", ""); }), schema5);
        QCOMPARE(messageOf([&] { store->bindExaminerAccount("x", "42", "Admin", "y"); }), schema5);
        // No call reached the host, so the schema is checked before the account.
        QVERIFY(host.calls.isEmpty());
        QCOMPARE(sqlite(db, ".dump"), dump);
    }

    void profileBadInput_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("operatorText");
        QTest::addColumn<QString>("expected");
        const QString name199(199, QLatin1Char('n'));
        // Length is measured before trimming: 1 + 199 + 1 = 201 characters, over the limit of 200,
        // although the name itself would fit.
        QTest::newRow("199 inside blanks") << profile(" " + name199 + " ", "S1") << "Clerk"
                                           << "Examiner name required, up to 200 characters";
        // Short enough as entered, but nothing is left once the blanks are trimmed, so it counts
        // as no name.
        QTest::newRow("blank name") << profile("   ", "S1") << "Clerk" << "Examiner name required, up to 200 characters";
        QTest::newRow("staff 101") << profile("Avi", QString(101, 'r')) << "Clerk" << "Unique office staff reference required";
        QTest::newRow("operator 201") << profile("Avi", "S1") << QString(201, 'o')
                                      << "Operator attribution required (not authentication)";
        QTest::newRow("operator blank") << profile("Avi", "S1") << "  " << "Operator attribution required (not authentication)";
        // active must be a JSON boolean. The text "true", the number 1 and an absent key are
        // refused and not converted, so a loosely typed value cannot switch an examiner on or off.
        QTest::newRow("active text") << profile("Avi", "S1", "true") << "Clerk" << "Explicit active status required";
        QTest::newRow("active 1") << profile("Avi", "S1", 1) << "Clerk" << "Explicit active status required";
        QJsonObject missing = profile("Avi", "S1");
        missing.remove("active");
        QTest::newRow("active missing") << missing << "Clerk" << "Explicit active status required";
        // The fourth argument names an existing examiner. An id that nobody has is treated as an
        // edit whose base is gone, not as a new registration.
        QTest::newRow("unknown examiner") << profile("Avi", "S1", true, "nobody") << "Clerk"
                                          << "Examiner changed; reload before saving";
    }
    void profileBadInput()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, operatorText);
        QFETCH(QString, expected);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        // Taken once the new database has its tables, so an equal dump afterwards means that
        // neither a profile nor an audit row was added.
        const QString dump = sqlite(db, ".dump");
        QCOMPARE(messageOf([&] { store->saveOfficeExaminerProfile(input, operatorText, ""); }), expected);
        QCOMPARE(sqlite(db, ".dump"), dump);
    }

    void nameLimitsCountAsEntered()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const QString name200(200, QLatin1Char('n'));
        // The accepted side of the limit in profileBadInput: exactly 200 characters pass. The
        // staff reference and the operator are trimmed before they are stored.
        const QString id = store->saveOfficeExaminerProfile(profile(name200, "  S1  "), "  Clerk  ", "");
        const QJsonObject record = store->loadRecord("office_examiners", id);
        QCOMPARE(record.value("name").toString(), name200);
        QCOMPARE(record.value("staff_reference").toString(), QStringLiteral("S1"));
        QCOMPARE(record.value("operator").toString(), QStringLiteral("Clerk"));
        QCOMPARE(record.value("contract").toString(), QStringLiteral("office-examiner-profile-1"));
        // Without a host the operator is just typed text, and the record says so. A bound profile
        // carries a different status, checked in accountTexts.
        QCOMPARE(record.value("identity_status").toString(), QStringLiteral("operator_declared_not_authenticated"));
        // 36 characters is a UUID with its 4 hyphens and without braces.
        QCOMPARE(record.value("examiner_id").toString().size(), 36);
        // UTC with exactly three digits of milliseconds. The fixed width means that such texts
        // sort in order of time.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                    .match(record.value("created_at").toString())
                    .hasMatch());
    }

    void versionsOfOneExaminer()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        // An unusual name, so that a hit in the raw file could hardly come from anything but this
        // record.
        const QString examiner = registerExaminer(*store, "Zebulun Quartermain", "ST-9");
        // A toggle saves a new version with active reversed and leaves the earlier rows in place,
        // so the three versions read true, false, true.
        const QString v2 = toggle(*store, examiner);
        const QString v3 = toggle(*store, examiner);
        // Rowid order is the order of insertion here, so this checks the numbers and also that
        // they grew as the versions were written.
        QCOMPARE(sqlite(db, QStringLiteral("SELECT version FROM office_examiners WHERE examiner_id='%1' ORDER BY rowid").arg(examiner)),
                 QStringLiteral("1\n2\n3"));
        // With false the list holds the newest version of the examiner, with true the older ones
        // too: one row against three.
        const QJsonArray latest = store->listOfficeExaminers(false);
        QCOMPARE(latest.size(), 1);
        QCOMPARE(latest.at(0).toObject().value("id").toString(), v3);
        QCOMPARE(latest.at(0).toObject().value("active").toBool(), true);
        QCOMPARE(latest.at(0).toObject().value("previous_id").toString(), v2);
        QCOMPARE(store->loadRecord("office_examiners", v2).value("active").toBool(), false);
        QCOMPARE(store->listOfficeExaminers(true).size(), 3);
        // The name exists only sealed.
        store.reset();
        // The Store has been closed by now, so the scan reads the file as it is left on disk.
        QCOMPARE(stringsCount(db, "Zebulun"), QStringLiteral("0"));
        // One audit row per version: later versions are logged under the same action as the first.
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM audit WHERE action='create_office_examiners'"), QStringLiteral("3"));
    }

    void staffReferencesAndStaleVersions()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-1");
        // Kept to serve as the stale id: after the toggle below it is no longer the latest
        // version.
        const QString first = latestProfile(*store, a).value("id").toString();
        // References are compared without regard to letter case, so st-1 collides with ST-1 even
        // under another name.
        QCOMPARE(messageOf([&] { registerExaminer(*store, "Other Person", "st-1"); }),
                 QStringLiteral("Staff reference already registered; do not merge people by name"));
        // Within one examiner the rule is stricter: the spelling is fixed too, so going from ST-1
        // to st-1 counts as a rename.
        QCOMPARE(messageOf([&] { store->saveOfficeExaminerProfile(profile("Avi Cohen", "st-1", true, a), "Clerk", first); }),
                 QStringLiteral("Stable staff reference cannot be renamed"));
        // Without an examiner id this is a new registration, and that must not name a version to
        // follow.
        QCOMPARE(messageOf([&] { store->saveOfficeExaminerProfile(profile("New", "ST-2"), "Clerk", first); }),
                 QStringLiteral("New examiner cannot replace an existing version"));
        toggle(*store, a);
        QCOMPARE(messageOf([&] { store->saveOfficeExaminerProfile(profile("Avi C.", "ST-1", true, a), "Clerk", first); }),
                 QStringLiteral("Examiner changed; reload before saving"));
        // The registration and one toggle make 2; the four refused saves added nothing.
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM office_examiners"), QStringLiteral("2"));
        // The same reference with the same letters is the examiner's own.
        QCOMPARE(messageOf([&] { toggle(*store, a); }), noErrorOfficeExaminers);
    }

    void assignments()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        // The last argument is the id of the current assignment, empty while there is none. A
        // wrong id is refused even for a first assignment.
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer(scene.examId, a, "Rota", "Clerk", "stale"); }),
                 QStringLiteral("Assignment changed; reload first"));
        const QString first = store->assignOfficeExaminer(scene.examId, a, "  Rota  ", "Clerk", "");
        // The right predecessor is given, so the refusal comes from naming the same examiner
        // again.
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer(scene.examId, a, "Again", "Clerk", first); }),
                 QStringLiteral("Examiner already assigned; duplicate assignment refused"));
        // An empty id claims that the exam is unassigned, which stopped being true with first.
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer(scene.examId, b, "Rota", "Clerk", ""); }),
                 QStringLiteral("Assignment changed; reload first"));
        // In this call and the next two the predecessor is right and one other argument is bad: a
        // reason of 2001 characters, a blank operator, an empty examiner.
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer(scene.examId, b, QString(2001, 'r'), "Clerk", first); }),
                 QStringLiteral("Assignment reason required"));
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer(scene.examId, b, "Rota", " ", first); }),
                 QStringLiteral("Operator attribution required"));
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer(scene.examId, "", "Rota", "Clerk", first); }),
                 QStringLiteral("Select an active registered examiner"));
        const QString second = store->assignOfficeExaminer(scene.examId, b, "Leave", "Clerk", first);
        // An inactive examiner cannot be chosen; the second toggle lifts that. A may then return
        // although A held the exam before, because the duplicate rule looks only at the current
        // assignment. The chain becomes A, B, A.
        toggle(*store, a);
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer(scene.examId, a, "Back", "Clerk", second); }),
                 QStringLiteral("Select an active registered examiner"));
        toggle(*store, a);
        const QString third = store->assignOfficeExaminer(scene.examId, a, "Back", "Clerk", second);
        QCOMPARE(sqlite(db, QStringLiteral("SELECT version FROM office_assignments WHERE exam_id='%1' ORDER BY rowid").arg(scene.examId)),
                 QStringLiteral("1\n2\n3"));
        const QJsonObject record = store->loadRecord("office_assignments", third);
        QCOMPARE(record.value("previous_id").toString(), second);
        QCOMPARE(record.value("examiner_name").toString(), QStringLiteral("Avi Cohen"));
        // The assignment records the profile version in force when it was made, here the one from
        // A's second toggle.
        QCOMPARE(record.value("examiner_version_id").toString(), latestProfile(*store, a).value("id").toString());
        // The version number is kept in the table's column, as queried above, and not in the
        // record.
        QVERIFY(!record.contains("version"));
        // The first assignment can still be read after two successors, with its reason trimmed
        // from "  Rota  ".
        QCOMPARE(store->loadRecord("office_assignments", first).value("reason").toString(), QStringLiteral("Rota"));

        // A frozen exam keeps its chain.
        const Scene other = makeScene(*store);
        // Freezing takes the exam out of the draft state, which assigning depends on.
        PlanTest::freezeManual(*store, other, 1);
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer(other.examId, a, "Rota", "Clerk", ""); }),
                 QStringLiteral("Assign or reassign only a draft exam; historical/active assignments are never rewritten"));
        // A is active again at this point, so the unknown exam is the only thing wrong.
        QCOMPARE(messageOf([&] { store->assignOfficeExaminer("missing", a, "Rota", "Clerk", ""); }),
                 QStringLiteral("Record not found"));
    }

    void accountTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("foreignTarget");
        // 42 is the identifier of one account and the login of another. Plain, it gives account
        // 42; with the prefix in the next row it is read as a login and gives 43.
        QTest::newRow("identifier") << "42" << "42" << "";
        QTest::newRow("login prefix") << "login:42" << "43" << "";
        QTest::newRow("plain login") << "rivka" << "42" << "";
        QTest::newRow("other letter case prefix") << "Login:x" << "44" << "";
        QTest::newRow("unknown") << "login:nobody" << "" << "";
        // The host answers with an account under another authority. That is no valid target, even
        // though the same text succeeds in the first row.
        QTest::newRow("another authority") << "42" << "" << hex32(0xf00);
    }
    void accountTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, accountId);
        QFETCH(QString, foreignTarget);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        Host host;
        host.targetAuthority = foreignTarget;
        auto store = openEdition(db, host.policy());
        const QString examiner = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString version = latestProfile(*store, examiner).value("id").toString();
        // An empty expected id marks the rows that must fail. Resolving and binding refuse with
        // the same message, and the dump shows that neither wrote anything.
        if (accountId.isEmpty()) {
            const QString dump = sqlite(db, ".dump");
            QCOMPARE(messageOf([&] { store->resolveBindingTarget(text); }), QStringLiteral("Host did not validate the target account"));
            QCOMPARE(messageOf([&] { store->bindExaminerAccount(examiner, text, "Admin", version); }),
                     QStringLiteral("Host did not validate the target account"));
            QCOMPARE(sqlite(db, ".dump"), dump);
            return;
        }
        QCOMPARE(store->resolveBindingTarget(text).value("account_id").toString(), accountId);
        // Emptied so that the list below holds the calls of the binding alone, without those of
        // the steps before it.
        host.calls.clear();
        const QString bound = store->bindExaminerAccount(examiner, text, " Admin ", version);
        // One binding asks the host twice, both times with the text as typed, prefix included.
        QCOMPARE(host.calls, (QStringList{"office_bind|" + text, "office_bind|" + text}));
        const QJsonObject record = store->loadRecord("office_examiners", bound);
        const QJsonObject binding = record.value("workflow_account_binding").toObject();
        QCOMPARE(binding.value("contract").toString(), QStringLiteral("office-workflow-account-binding-2"));
        QCOMPARE(binding.value("account").toObject().value("account_id").toString(), accountId);
        // bound_by is the account signed in at the host while binding, which need not be the
        // account being bound.
        QCOMPARE(binding.value("bound_by").toObject(), reference(host.authority, host.signedIn()));
        QCOMPARE(record.value("identity_status").toString(), QStringLiteral("workflow_account_bound_not_person_verified"));
        // Registration made version 1, and binding adds version 2 with the first as its
        // predecessor.
        QCOMPARE(record.value("version").toInt(), 2);
        QCOMPARE(record.value("previous_id").toString(), version);
        QCOMPARE(record.value("operator").toString(), QStringLiteral("Admin"));
    }

    void bindingRules()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        Host host;
        auto store = openEdition(db, host.policy());
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        const QString aFirst = latestProfile(*store, a).value("id").toString();
        // A is registered and active but not yet bound, and that alone is enough to refuse.
        QCOMPARE(messageOf([&] { store->requireBoundExaminerPrincipal(a, "office_opinion"); }), bindingRule);
        const QString aBound = store->bindExaminerAccount(a, "42", "Admin", aFirst);
        // An account serves one examiner: this login leads to account 42, which A already has.
        QCOMPARE(messageOf([&] { store->bindExaminerAccount(b, "rivka", "Admin", latestProfile(*store, b).value("id").toString()); }),
                 QStringLiteral("This account is already bound to an examiner profile"));
        // That account 45 is still free does not help, because a profile keeps the binding it was
        // given.
        QCOMPARE(messageOf([&] { store->bindExaminerAccount(a, "45", "Admin", aBound); }),
                 QStringLiteral("Existing account binding is immutable; rebinding needs a separate audited recovery workflow"));
        // aFirst is a version of A, so it cannot stand for B's current version.
        QCOMPARE(messageOf([&] { store->bindExaminerAccount(b, "45", "Admin", aFirst); }),
                 QStringLiteral("Select the current active examiner version; reload on a stale selection"));
        QCOMPARE(messageOf([&] { store->bindExaminerAccount(b, "45", "", latestProfile(*store, b).value("id").toString()); }),
                 QStringLiteral("Operator attribution required"));

        // The principal joins both sides: the profile version it was checked against and the key
        // of the signed-in account.
        const QJsonObject principal = store->requireBoundExaminerPrincipal(a, "office_opinion");
        QCOMPARE(principal.value("examiner_version_id").toString(), aBound);
        QCOMPARE(principal.value("key").toString(), host.keyOf(1));

        // The binding rides along every later version; inactive refuses, active restores.
        const QString v3 = toggle(*store, a);
        const QString v4 = toggle(*store, a);
        // v3 is inactive and v4 active, yet binding and status are the same in both: deactivating
        // an examiner does not release the account.
        for (const QString &id : {v3, v4}) {
            const QJsonObject record = store->loadRecord("office_examiners", id);
            QCOMPARE(record.value("workflow_account_binding"), store->loadRecord("office_examiners", aBound).value("workflow_account_binding"));
            QCOMPARE(record.value("identity_status").toString(), QStringLiteral("workflow_account_bound_not_person_verified"));
        }
        // The check looks at the latest version at the moment of asking. It therefore refuses
        // after this toggle, accepts after the next, and then returns the id of the newest
        // version, no longer aBound.
        toggle(*store, a);
        QCOMPARE(messageOf([&] { store->requireBoundExaminerPrincipal(a, "office_opinion"); }), bindingRule);
        toggle(*store, a);
        QCOMPARE(store->requireBoundExaminerPrincipal(a, "office_opinion").value("examiner_version_id").toString(),
                 latestProfile(*store, a).value("id").toString());
        // Another signed-in account is not the bound one.
        host.signedInIndex = 4;
        QCOMPARE(messageOf([&] { store->requireBoundExaminerPrincipal(a, "office_opinion"); }), bindingRule);
        // The host's own refusal and a broken principal pass through.
        host.refusal = "Role Examiner required";
        // The wrong account is still signed in here, yet the host's text comes out and not the
        // binding rule, so the host is asked before the binding is compared.
        QCOMPARE(messageOf([&] { store->requireBoundExaminerPrincipal(a, "office_opinion"); }), QStringLiteral("Role Examiner required"));
        // Cleared first, since the refusal would otherwise hide the next case: a host that agrees
        // but supplies an unusable account reference.
        host.refusal.clear();
        host.brokenPrincipal = true;
        QCOMPARE(messageOf([&] { store->saveOfficeExaminerProfile(profile("X", "X"), "Clerk", ""); }),
                 QStringLiteral("Host did not provide a durable authenticated account reference"));
    }

    void withoutOfficePolicy()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        // With no policy there is nobody to ask, so both calls answer with an empty object and do
        // not throw, even though A has no binding.
        QCOMPARE(store->requireOfficePrincipal("office_profile", ""), QJsonObject());
        QCOMPARE(store->requireBoundExaminerPrincipal(a, "office_opinion"), QJsonObject());
        // Binding is different: the account has to be confirmed by a host, so without one it is an
        // error and not an empty answer.
        QCOMPARE(messageOf([&] { store->resolveBindingTarget("42"); }),
                 QStringLiteral("Account binding requires an authenticated native Workflow host"));
        QCOMPARE(messageOf([&] { store->bindExaminerAccount(a, "42", "Admin", latestProfile(*store, a).value("id").toString()); }),
                 QStringLiteral("Authenticated native Office required"));
    }

    void workflowAccountReferences_data()
    {
        QTest::addColumn<QJsonObject>("reference");
        QTest::addColumn<bool>("valid");
        const Account account{7, hex32(7), "login", "Name"};
        const QJsonObject good = reference(hex32(1), account);
        QTest::newRow("good") << good << true;
        QJsonObject numeric = good;
        // The id is accepted as a JSON number as well as text, with the key left as it was.
        numeric.insert("account_id", 7);
        QTest::newRow("numeric id") << numeric << true;
        QJsonObject zero = good;
        zero.insert("account_id", "0");
        QTest::newRow("id 0") << zero << false;
        // toUpper leaves digits alone, so the zeros are turned into A to bring in capital letters.
        QJsonObject upper = reference(hex32(1).toUpper().replace('0', 'A'), account);
        QTest::newRow("upper authority") << upper << false;
        QJsonObject wrongKey = good;
        // A genuine digest but of other data, so checking the shape of the key is not enough: it
        // has to match the rest of the reference.
        wrongKey.insert("key", jsonDigest(QJsonObject{{"authority", hex32(2)}}));
        QTest::newRow("key of other") << wrongKey << false;
        QJsonObject contract = good;
        contract.insert("contract", "workflow-account-reference-1");
        QTest::newRow("old contract") << contract << false;
    }
    void workflowAccountReferences()
    {
        // From here on, reference is the fetched value and hides the helper function of the same
        // name that the data slot calls.
        QFETCH(QJsonObject, reference);
        QFETCH(bool, valid);
        QCOMPARE(KestrilonNext::isWorkflowAccountReference(reference), valid);
    }

    void personHistory()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        // A known person without exams gives an empty list, while an unknown id is an error.
        const QString lonely = store->createPerson(person("Nobody Here"));
        QCOMPARE(store->officePersonHistory(lonely), QJsonArray());
        QCOMPARE(messageOf([&] { store->officePersonHistory("missing"); }), QStringLiteral("Record not found"));
        // Created later and without title, examiner or opinion, so it has to come first and shows
        // what a bare row looks like.
        const QString second = store->createExam(scene.caseId, scene.personId, QJsonObject{});
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        assign(*store, scene.examId, a);
        writeOpinion(*store, scene.examId, a);
        const QJsonArray rows = store->officePersonHistory(scene.personId);
        QCOMPARE(rows.size(), 2);
        const QJsonObject newest = rows.at(0).toObject();
        QCOMPARE(newest.value("exam_id").toString(), second);
        // Absent texts are left out of the row, but last_opinion_at is present with a JSON null:
        // isNull() is false for a key that is not there.
        QVERIFY(!newest.contains("examiner_name"));
        QVERIFY(!newest.contains("exam_title"));
        QVERIFY(newest.value("last_opinion_at").isNull());
        QCOMPARE(newest.value("opinion_versions").toInt(), 0);
        const QJsonObject older = rows.at(1).toObject();
        QCOMPARE(older.value("examiner_name").toString(), QStringLiteral("Avi Cohen"));
        QCOMPARE(older.value("case_title").toString(), QStringLiteral("Warehouse shortfall"));
        QCOMPARE(older.value("exam_title").toString(), QStringLiteral("Development exam"));
        QCOMPARE(older.value("opinion_versions").toInt(), 1);
        QVERIFY(!older.value("last_opinion_at").toString().isEmpty());
    }

    void failingWritesLeaveTheFile_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("atCommit");
        QTest::addColumn<QString>("commitMessage");
        // The second text is what a failed COMMIT must report. The "at insert" rows carry it too
        // but do not use it.
        const QList<QPair<QString, QString>> writes = {{"profile", "Cannot commit office profile"},
                                                       {"assignment", "Cannot commit assignment"},
                                                       {"binding", "Cannot commit account binding"},
                                                       {"opinion", "Cannot commit opinion"},
                                                       {"peer_review", "Cannot commit peer review"}};
        // Two rows per write, 5 x 2 = 10 in all: one breaks at the INSERT, the other only at
        // COMMIT.
        for (const auto &w : writes) {
            QTest::newRow(qPrintable(w.first + " at insert")) << w.first << false << w.second;
            QTest::newRow(qPrintable(w.first + " at commit")) << w.first << true << w.second;
        }
    }
    void failingWritesLeaveTheFile()
    {
        QFETCH(QString, write);
        QFETCH(bool, atCommit);
        QFETCH(QString, commitMessage);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        Host host;
        auto store = openEdition(db, host.policy());
        OfficeScene s = makeOfficeScene(*store, host);
        if (write == "assignment") {
            // Assignments are made on draft exams: a second one, unassigned.
            s.scene.examId = store->createExam(s.scene.caseId, s.scene.personId, QJsonObject{});
        }
        static const QHash<QString, QString> tables = {{"profile", "office_examiners"},
                                                       {"assignment", "office_assignments"},
                                                       {"binding", "office_examiners"},
                                                       {"opinion", "office_opinions"},
                                                       {"peer_review", "office_peer_reviews"}};
        const QString target = tables.value(write);
        // For the commit case the trigger adds a child row pointing to parent -1, which does not
        // exist. The foreign key is deferred, so the insert succeeds and COMMIT fails; this needs
        // foreign keys enforced on the Store's connection. For the insert case RAISE(ABORT) stops
        // the statement at once.
        const QString injected =
            atCommit ? QStringLiteral("CREATE TABLE fault_parent(id INTEGER PRIMARY KEY);"
                                      "CREATE TABLE fault_child(pid INTEGER REFERENCES fault_parent(id) DEFERRABLE INITIALLY DEFERRED);"
                                      "CREATE TRIGGER fault AFTER INSERT ON %1 BEGIN INSERT INTO fault_child VALUES(-1); END;")
                           .arg(target)
                     : QStringLiteral("CREATE TRIGGER fault BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT,'injected'); END;")
                           .arg(target);
        // A trigger is part of the schema in the file, so the Store that is already open meets it
        // too, although it was created from outside.
        QCOMPARE(sqlite(db, injected), QString());
        // Taken after the fault is in place, so that only the failed write could make a
        // difference.
        const QString dump = sqlite(db, ".dump");
        const QString message = messageOf([&] { runWrite(*store, host, s, write); });
        // 19 is SQLITE_CONSTRAINT, the code that RAISE(ABORT) yields. A failed insert gives this
        // general message, a failed commit the one belonging to the write.
        QCOMPARE(message, atCommit ? commitMessage : QStringLiteral("Database operation failed (19)"));
        QCOMPARE(sqlite(db, ".dump"), dump);
        // The store stays usable: the next write without the fault goes through.
        QCOMPARE(sqlite(db, "DROP TRIGGER fault"), QString());
        // The same write with the same inputs would be refused if the first try had left a staff
        // reference or a binding behind, so its success also confirms the rollback.
        QCOMPARE(messageOf([&] { runWrite(*store, host, s, write); }), noErrorOfficeExaminers);
    }

    void killedInsideTheTransaction_data()
    {
        QTest::addColumn<QString>("write");
        for (const char *w : {"profile", "assignment", "binding", "opinion", "peer_review"})
            QTest::newRow(w) << QString::fromLatin1(w);
    }
    void killedInsideTheTransaction()
    {
        QFETCH(QString, write);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        Host host;
        OfficeScene s;
        {
            // This scope closes the Store before fork(), because an open SQLite connection must
            // not be carried into a child process.
            auto store = openEdition(db, host.policy());
            s = makeOfficeScene(*store, host);
            if (write == "assignment")
                s.scene.examId = store->createExam(s.scene.caseId, s.scene.personId, QJsonObject{});
        }
        // Records and their create_ audit rows are counted together, so a half-kept write would
        // show as a record without its log entry, or the reverse.
        const QString counts = QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM office_examiners),(SELECT COUNT(*) FROM office_assignments),"
            "(SELECT COUNT(*) FROM office_opinions),(SELECT COUNT(*) FROM office_peer_reviews),"
            "(SELECT COUNT(*) FROM audit WHERE action LIKE 'create_%')");
        const QString before = sqlite(db, counts);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        // The child ends by the signal or by _exit and never returns from here. Otherwise it would
        // run the rest of the tests a second time and destroy objects it shares with the parent.
        if (child == 0) {
            // The guard runs while sealing the payload, which happens inside the write's transaction.
            Store *storePointer = nullptr;
            // storePointer stays null until open() is done, so transactions made while opening are
            // let through. After that, sqlite3_get_autocommit returns 0 while a transaction is
            // open, and the first guard call inside one kills the process with no chance to clean
            // up.
            Store store([&storePointer] {
                if (storePointer && storePointer->ownerConnection() && !sqlite3_get_autocommit(storePointer->ownerConnection()))
                    raise(SIGKILL);
            },
                        host.policy());
            try {
                store.open(db, false);
                storePointer = &store;
                runWrite(store, host, s, write);
            } catch (...) {
                // 4 means that the write threw, 3 below that it finished without being killed.
                // Either fails the parent's check, which prints the raw status: on Linux the code
                // times 256, so 1024 or 768.
                _exit(4);
            }
            _exit(3);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(QString::number(status)));
        // The first opening since the kill: SQLite undoes what the broken transaction may have
        // left before it reads the pages.
        QCOMPARE(sqlite(db, "PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(sqlite(db, counts), before);
        // A later Store opens the file and sees the records as they were.
        auto reopened = openEdition(db, host.policy());
        // The assignment row uses its fresh exam, which has no opinion. The others look at the
        // scene's exam, where A's first draft is the only one, even after the broken second
        // opinion.
        QCOMPARE(reopened->officeExamState(s.scene.examId).value("opinions").toArray().size(), write == "assignment" ? 0 : 1);
    }
};

// The test class is declared in this .cpp, so the moc output has to be included here, after it.
QTEST_GUILESS_MAIN(tst_OfficeExaminers)
#include "tst_OfficeExaminers.moc"
