/*
 * Drives ExamIdentityStore through preview, bind and load against a real database file: a preview
 * shows what would be frozen, bind writes it only if that preview still holds, and load hands the
 * frozen binding back. The tests start from scene(), except the bypass test, and act as whichever
 * user the fixture's service has signed in. Expected values come from the fixture's own SQL
 * connections and from the person and profile stores, so results are checked apart from the code
 * under test. Refusals are proved by comparing a full database dump taken just before the call
 * with one taken after it.
 */
#include "IdentityFixture.h"

#include "next/handoff/identity/ExamIdentityStore.h"
#include "next/handoff/identity/ExaminerProfileStore.h"
#include "next/handoff/identity/PersonMasterStore.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Taken from the store itself, so the tests check that different causes of refusal give one and
// the same text without fixing its wording here.
const QString kFailedExamIdentityStore = ExamIdentityStore::failureText();
// Written out in full because freeze() compares it with the audit row's note character by
// character; a changed wording in the store has to be changed here too.
const QString kFreezeNote = QStringLiteral(
    "Exam account and person revision explicitly frozen; no legacy text or recording changed.");

}

class tst_ExamIdentityStore : public QObject
{
    Q_OBJECT

private:
    // Administrator "ada", examiners "eve" (two profile revisions) and "ivan" (none), reviewer
    // "rex"; one incident whose participant is linked to revision 1 of a person; a draft
    // examination of that participant. ada signed in.
    struct Scene
    {
        // Owns the database and the service. Being a unique_ptr it makes Scene movable but not
        // copyable, and the stores in the tests keep using the service it holds, so the Scene has
        // to outlive them; declaring it before them ensures that.
        std::unique_ptr<IdentityFixture> f;
        // An id of 0 means the row was not made. ada doubles as the success flag of scene(), so a
        // test checks s.ada > 0 before it uses anything else.
        int ada = 0, eve = 0, ivan = 0, rex = 0;
        int incident = 0, participant = 0, exam = 0;
        // Filled by savePerson with the identifier of the new person, which the link and the
        // expected rows then use.
        QString person;
    };

    // Builds the common starting state and returns it even on failure, with ada at 0. It cannot
    // use QVERIFY to report problems, since that macro returns without a value and this function
    // returns a Scene.
    static Scene scene()
    {
        Scene s;
        s.f = std::make_unique<IdentityFixture>();
        if (!s.f->isValid())
            return s;
        s.ada = s.f->addUser(QStringLiteral("ada"), {QStringLiteral("admin")});
        // The two true arguments are the defaults for active and with a password, repeated here
        // only to reach the display name, which the preview and the binding are expected to carry.
        s.eve = s.f->addUser(QStringLiteral("eve"), {QStringLiteral("examiner")}, true, true,
                             QStringLiteral("Eve Examiner"));
        s.ivan = s.f->addUser(QStringLiteral("ivan"), {QStringLiteral("examiner")}, true, true,
                              QStringLiteral("Ivan Examiner"));
        s.rex = s.f->addUser(QStringLiteral("rex"), {QStringLiteral("reviewer")});
        s.incident = s.f->addIncident();
        s.participant = s.f->addCasePerson(s.incident, QStringLiteral("Dana"), QStringLiteral("Example"));
        s.exam = s.f->addExam(s.incident, s.participant);
        // The id is parked while ada is set to 0, so that the early returns below report failure;
        // it goes back once the person is linked to the participant.
        const int admin = s.ada;
        s.ada = 0;
        // Signing in has to come before the stores are used, because they act as the service's
        // current user: ada later appears as the actor of the preview and as the one who saved the
        // binding.
        if (s.exam <= 0 || !s.f->signIn(QStringLiteral("ada")).isEmpty())
            return s;
        PersonMasterStore persons(s.f->service());
        QString error;
        // An empty identifier with base 0 creates a new person at revision 1. The order matters:
        // savePerson fills s.person, and the link to revision 1 on the right of || runs only if
        // that save succeeded.
        if (!persons.savePerson(IdentityFixture::validFacts(), QString(), 0, s.person, error)
            || !persons.linkPersonToCase(s.person, 1, s.incident, s.participant, error))
            return s;
        s.ada = admin;
        ExaminerProfileStore profiles(s.f->service());
        // The base is the revision the save builds on, so base 0 produces revision 1 and base 1
        // produces revision 2. Eve therefore ends at revision 2, the number the preview and the
        // pin are expected to show, while ivan stays at 0.
        if (!profiles.saveExaminerProfile(s.f->accountOf(s.eve), 0,
                                          IdentityFixture::validProfileFields(QStringLiteral("Eve 1")), error)
            || !profiles.saveExaminerProfile(s.f->accountOf(s.eve), 1,
                                             IdentityFixture::validProfileFields(QStringLiteral("Eve 2")),
                                             error))
            s.ada = 0;
        return s;
    }

    // Drops both the return value and the error. A refused preview leaves the object empty, so a
    // test whose outcome depends on a good preview has to check for that itself, as bindRefusals()
    // does.
    static QJsonObject preview(ExamIdentityStore &store, const Scene &s)
    {
        QJsonObject result;
        QString error;
        store.previewExamIdentity(s.incident, s.exam, result, error);
        return result;
    }

private slots:
    // When this fails Qt Test runs none of the test functions, so a broken database setup shows up
    // once with its own message and not as a failure of each scene.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // Walks the whole life of one binding: not yet bound, previewed, bound, loaded, unaffected by
    // newer revisions, closed to a second binding, and guarded by triggers against direct SQL.
    void freeze()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExamIdentityStore store(s.f->service());
        // Both outputs start with leftovers to show that a successful call clears them. An
        // examination without a binding is no error: the load returns true with an empty object.
        QString error = QStringLiteral("stale");
        QJsonObject identity{{"stale", 1}};
        QVERIFY(store.loadExamIdentity(s.incident, s.exam, identity, error));
        QVERIFY(error.isEmpty());
        QVERIFY(identity.isEmpty());

        QJsonObject shown;
        QVERIFY(store.previewExamIdentity(s.incident, s.exam, shown, error));
        PersonMasterStore persons(s.f->service());
        QJsonObject link;
        QVERIFY(persons.loadCasePersonLink(s.incident, s.participant, link, error));
        // The preview's profile is the participant's link without the member that tells the newest
        // revision, so that member is taken out before the two are compared.
        link.remove(QStringLiteral("latest_revision"));
        const QString eveAccount = s.f->accountOf(s.eve);
        // Comparing whole objects also catches additional members. The examiners are eve with
        // profile revision 2 and ivan with 0, which stands for no profile; ada is missing although
        // she is administrator, since she does not hold the examiner role.
        QCOMPARE(shown,
                 (QJsonObject{{"contract", "native-exam-identity-preview-1"},
                              {"exam_id", s.exam},
                              {"incident_id", s.incident},
                              {"case_person_id", s.participant},
                              {"actor_user_id", s.ada},
                              {"profile", link},
                              {"examiners",
                               QJsonArray{QJsonObject{{"user_id", s.eve}, {"account_uuid", eveAccount},
                                                      {"display_name", "Eve Examiner"},
                                                      {"profile_revision", 2}},
                                          QJsonObject{{"user_id", s.ivan},
                                                      {"account_uuid", s.f->accountOf(s.ivan)},
                                                      {"display_name", "Ivan Examiner"},
                                                      {"profile_revision", 0}}}}}));

        QVERIFY(store.bindExamIdentity(s.incident, s.exam, s.eve, shown, error));
        QVERIFY(error.isEmpty());
        // Read over a separate connection, so it sees what was committed. The literal 1 after the
        // person identifier is the linked person revision, and the display name is stored as text
        // of its own next to the account identifier.
        QCOMPARE(s.f->rows(QStringLiteral("SELECT exam_id, incident_id, case_person_id, person_uuid, "
                                          "person_revision, examiner_user_id, examiner_account_uuid, "
                                          "examiner_display_name, saved_by_user_id, "
                                          "saved_by_account_uuid FROM office_exam_identities")),
                 QStringLiteral("%1|%2|%3|%4|1|%5|%6|Eve Examiner|%7|%8")
                     .arg(QString::number(s.exam), QString::number(s.incident),
                          QString::number(s.participant), s.person, QString::number(s.eve), eveAccount,
                          QString::number(s.ada), s.f->accountOf(s.ada)));
        // The profile revision is kept in a table of its own. It is 2 because that was eve's
        // latest when the binding was made.
        QCOMPARE(s.f->rows(QStringLiteral("SELECT exam_id, account_uuid, profile_revision FROM "
                                          "office_examiner_exam_profiles")),
                 QStringLiteral("%1|%2|2").arg(QString::number(s.exam), eveAccount));
        // Filtering on the action leaves out what the scene itself may have logged, and a second
        // freeze entry would add a line and fail the comparison.
        QCOMPARE(s.f->rows(QStringLiteral("SELECT entity_name, entity_id, performed_by, note FROM "
                                          "audit_log WHERE action_type='explicit_freeze'")),
                 QStringLiteral("office_exam_identities|%1|%2|%3")
                     .arg(QString::number(s.exam), QString::number(s.ada), kFreezeNote));
        // The examination's free-text examiner is left as it was.
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT examiner_name FROM kestrilon_exams")),
                 QStringLiteral("Free text examiner"));

        QVERIFY(store.loadExamIdentity(s.incident, s.exam, identity, error));
        QJsonObject person;
        // The last argument asks for revision 1 explicitly. That is the revision the binding
        // names, and the loaded identity has to embed exactly this object.
        QVERIFY(persons.loadPerson(s.person, person, error, 1));
        ExaminerProfileStore profiles(s.f->service());
        QJsonObject profile;
        QVERIFY(profiles.loadExaminerProfile(eveAccount, 2, profile, error));
        // Fourteen members in all for an examiner with a pinned profile. saved_by_user_id is in
        // the table but not in this object, which names the saving user by account identifier
        // alone.
        QCOMPARE(identity,
                 (QJsonObject{{"contract", "native-exam-identity-1"},
                              {"exam_id", s.exam},
                              {"incident_id", s.incident},
                              {"case_person_id", s.participant},
                              {"person_uuid", s.person},
                              {"person_revision", 1},
                              {"examiner_user_id", s.eve},
                              {"examiner_account_uuid", eveAccount},
                              {"examiner_display_name", "Eve Examiner"},
                              {"saved_by_account_uuid", s.f->accountOf(s.ada)},
                              {"saved_at", s.f->scalar(QStringLiteral(
                                               "SELECT saved_at FROM office_exam_identities"))},
                              {"profile", person},
                              {"professional_profile", profile},
                              {"professional_profile_revision", 2}}));

        // Newer revisions later change nothing of what was frozen.
        QString saved;
        // Base 1 makes person revision 2, and the profile save after it makes revision 3 from base
        // 2. Were the binding to follow the latest revisions, the next load would differ from the
        // first.
        QVERIFY(persons.savePerson(IdentityFixture::validFacts(QStringLiteral("Later")), s.person, 1,
                                   saved, error));
        QVERIFY(profiles.saveExaminerProfile(eveAccount, 2, IdentityFixture::validProfileFields(), error));
        QJsonObject again;
        QVERIFY(store.loadExamIdentity(s.incident, s.exam, again, error));
        QCOMPARE(again, identity);

        // Once bound: no preview, no second binding, nothing changed.
        const QString before = s.f->dump();
        // The leftover member shows that a refused preview empties its output, so a caller cannot
        // mistake old contents for a fresh preview.
        QJsonObject none{{"stale", 1}};
        QVERIFY(!store.previewExamIdentity(s.incident, s.exam, none, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        QVERIFY(none.isEmpty());
        // The preview passed here is the one used for the first binding, and it lists ivan as
        // well, so choosing a listed examiner does not help once the examination is bound.
        QVERIFY(!store.bindExamIdentity(s.incident, s.exam, s.ivan, shown, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        QCOMPARE(s.f->dump(), before);

        // exec() returns the engine's message, here the text raised by the table's trigger. These
        // checks need the rows written above, because a row trigger does not fire on an empty
        // table.
        QCOMPARE(s.f->exec(QStringLiteral("UPDATE office_exam_identities SET person_revision=9")),
                 QStringLiteral("Exam identity bindings cannot be overwritten"));
        QCOMPARE(s.f->exec(QStringLiteral("DELETE FROM office_exam_identities")),
                 QStringLiteral("Exam identity bindings cannot be deleted"));
        QCOMPARE(s.f->exec(QStringLiteral("UPDATE office_examiner_exam_profiles SET profile_revision=1")),
                 QStringLiteral("Examiner profile pins cannot be overwritten"));
    }

    // Revision 0 in the preview is no obstacle to binding: the binding row and the audit entry are
    // written, but no pin row.
    void examinerWithoutProfile()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExamIdentityStore store(s.f->service());
        QString error;
        QVERIFY(store.bindExamIdentity(s.incident, s.exam, s.ivan, preview(store, s), error));
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT COUNT(*) FROM office_exam_identities")),
                 QStringLiteral("1"));
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT COUNT(*) FROM office_examiner_exam_profiles")),
                 QStringLiteral("0"));
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE "
                                            "action_type='explicit_freeze'")),
                 QStringLiteral("1"));
        QJsonObject identity;
        QVERIFY(store.loadExamIdentity(s.incident, s.exam, identity, error));
        QCOMPARE(identity["examiner_user_id"].toInt(), s.ivan);
        // The two profile members are left out altogether and are not given as null or 0, so a
        // reader has to test for their presence.
        QVERIFY(!identity.contains(QStringLiteral("professional_profile")));
        QVERIFY(!identity.contains(QStringLiteral("professional_profile_revision")));
        // Fourteen members for a binding with a profile, less the two professional ones, makes 12;
        // the count catches any other difference in size.
        QCOMPARE(identity.size(), 12);
    }

    // "prepared" is as unstarted as "draft".
    void preparedExamCanBeFrozen()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        // No WHERE is needed, as the scene holds a single examination. The change comes before the
        // preview because bind compares the preview with the state at the time of the call.
        QVERIFY(s.f->exec(QStringLiteral("UPDATE kestrilon_exams SET exam_status='prepared'")).isEmpty());
        ExamIdentityStore store(s.f->service());
        QString error;
        QVERIFY(store.bindExamIdentity(s.incident, s.exam, s.eve, preview(store, s), error));
        QJsonObject identity;
        QVERIFY(store.loadExamIdentity(s.incident, s.exam, identity, error));
        QCOMPARE(identity["professional_profile_revision"].toInt(), 2);
    }

    // An examiner who is no administrator sees and binds only themselves.
    void examinerBindsThemselves()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        // Replaces ada as the current user; the store built afterwards works on the same service
        // and so acts as eve.
        QCOMPARE(s.f->signIn(QStringLiteral("eve")), QString());
        ExamIdentityStore store(s.f->service());
        const QJsonObject shown = preview(store, s);
        const QJsonArray examiners = shown["examiners"].toArray();
        QCOMPARE(examiners.size(), 1);
        QCOMPARE(examiners.at(0)["user_id"].toInt(), s.eve);
        QCOMPARE(shown["actor_user_id"].toInt(), s.eve);
        QString error;
        // ivan is an eligible examiner and ada could bind him, as examinerWithoutProfile() shows.
        // Here he is refused because eve's preview does not offer him.
        QVERIFY(!store.bindExamIdentity(s.incident, s.exam, s.ivan, shown, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        // The same preview is still good after the refusal, which shows that the failed call left
        // the state it is compared with unchanged.
        QVERIFY(store.bindExamIdentity(s.incident, s.exam, s.eve, shown, error));
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT saved_by_user_id FROM office_exam_identities")),
                 QString::number(s.eve));
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT performed_by FROM audit_log WHERE "
                                            "action_type='explicit_freeze'")),
                 QString::number(s.eve));
    }

    // An empty list of examiners is a successful preview and not a failure; it is the binding that
    // then has nobody to accept.
    void noEligibleExaminer()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        // Takes the role from eve and ivan in one statement, while the users themselves stay
        // active.
        QVERIFY(s.f->exec(QStringLiteral("UPDATE workflow_user_roles SET active_flag=0 WHERE "
                                         "role_code='examiner'")).isEmpty());
        ExamIdentityStore store(s.f->service());
        QJsonObject shown;
        QString error;
        QVERIFY(store.previewExamIdentity(s.incident, s.exam, shown, error));
        QVERIFY(shown["examiners"].toArray().isEmpty());
        const QString before = s.f->dump();
        // ada is tried too: being administrator allows her to bind others but does not make her an
        // examiner.
        for (int user : {s.ada, s.eve, s.ivan}) {
            QVERIFY(!store.bindExamIdentity(s.incident, s.exam, user, shown, error));
            QCOMPARE(error, kFailedExamIdentityStore);
        }
        QCOMPARE(s.f->dump(), before);
    }

    // The setup column holds either SQL to run, an upper-case word for a step that needs the
    // fixture, or nothing when only the ids are changed.
    void previewRefusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("incidentShift");
        QTest::addColumn<int>("examShift");
        QTest::newRow("classic-tied") << "UPDATE kestrilon_exams SET legacy_session_id=5" << 0 << 0;
        QTest::newRow("in progress") << "UPDATE kestrilon_exams SET exam_status='in_progress'" << 0 << 0;
        QTest::newRow("finalized") << "UPDATE kestrilon_exams SET exam_status='finalized'" << 0 << 0;
        // Differs from the accepted status in one capital letter, so the status is compared with
        // case.
        QTest::newRow("Draft") << "UPDATE kestrilon_exams SET exam_status='Draft'" << 0 << 0;
        QTest::newRow("unlinked participant") << "UNLINKED" << 0 << 0;
        QTest::newRow("another incident id") << "" << 1 << 0;
        QTest::newRow("unknown exam") << "" << 0 << 100;
        // A negative shift is a marker for id 0 and is not added to the real id.
        QTest::newRow("exam id 0") << "" << 0 << -1;
        QTest::newRow("reviewer") << "REVIEWER" << 0 << 0;
        QTest::newRow("nobody signed in") << "SIGNED_OUT" << 0 << 0;
    }

    // Each row changes one thing about a scene that would otherwise give a preview, so the refusal
    // can be put down to that change.
    void previewRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(int, incidentShift);
        QFETCH(int, examShift);
        Scene s = scene();
        QVERIFY(s.ada > 0);
        // Made for all rows but used in one: the incident exists, and the only thing wrong is that
        // the examination does not belong to it.
        const int other = s.f->addIncident(QStringLiteral("C-2"));
        // With examination id 1, a shift of 0 gives 1, a shift of 100 gives 101, which does not
        // exist, and a shift of -1 gives 0.
        int exam = examShift < 0 ? 0 : s.exam + examShift;
        if (setup == QLatin1String("UNLINKED")) {
            // A second participant of the same incident with a new draft examination of their own;
            // compared with the scene's examination it lacks just the link to a person.
            const int unlinked = s.f->addCasePerson(s.incident, QStringLiteral("U"), QStringLiteral("N"));
            exam = s.f->addExam(s.incident, unlinked);
        } else if (setup == QLatin1String("REVIEWER")) {
            QCOMPARE(s.f->signIn(QStringLiteral("rex")), QString());
        } else if (setup == QLatin1String("SIGNED_OUT")) {
            QVERIFY(s.f->service()->signOut().ok);
        } else if (!setup.isEmpty()) {
            QVERIFY(s.f->exec(setup).isEmpty());
        }
        const int incident = incidentShift ? other : s.incident;
        ExamIdentityStore store(s.f->service());
        QJsonObject shown{{"stale", 1}};
        QString error;
        QVERIFY(!store.previewExamIdentity(incident, exam, shown, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        QVERIFY(shown.isEmpty());
        // Binding with what a sound preview would have shown fails as well and writes nothing.
        const QString before = s.f->dump();
        QJsonObject guess{{"contract", "native-exam-identity-preview-1"}};
        QVERIFY(!store.bindExamIdentity(incident, exam, s.eve, guess, error));
        QCOMPARE(s.f->dump(), before);
        // Loading is refused too when the user may not read or the ids do not fit. The remaining
        // rows are left out because an examination without a binding can load successfully as an
        // empty object, as freeze() shows.
        if (incidentShift || setup == QLatin1String("REVIEWER") || setup == QLatin1String("SIGNED_OUT")
            || examShift) {
            QJsonObject identity;
            QVERIFY(!store.loadExamIdentity(incident, exam, identity, error));
        }
    }

    // What the user saw must be exactly what is written: any change in between refuses the binding.
    void bindRefusals_data()
    {
        // Holds SQL to run or an upper-case word that bindRefusals() turns into a step of its own;
        // text that is none of the known words goes to the database as it stands.
        QTest::addColumn<QString>("change");
        QTest::newRow("new profile revision") << "PROFILE";
        QTest::newRow("display name changed") << "UPDATE workflow_users SET display_name='Eve E.' WHERE login_name='eve'";
        QTest::newRow("examiner role withdrawn") << "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code='examiner' AND workflow_user_id=(SELECT workflow_user_id FROM workflow_users WHERE login_name='eve')";
        // Eve herself is unchanged here. The list has grown by one, and that alone outdates the
        // preview.
        QTest::newRow("another examiner became eligible") << "NEW_EXAMINER";
        // Eve may bind herself, but the preview names ada as its actor, so a preview cannot be
        // carried over to another session.
        QTest::newRow("another user signed in") << "SIGN_IN_EVE";
        QTest::newRow("exam started") << "UPDATE kestrilon_exams SET exam_status='in_progress'";
        QTest::newRow("person revision shown edited") << "EDIT_SHOWN";
        // Drops ivan, the last entry, and leaves eve in place; the examiner being bound is still
        // listed, so the whole list has to match and not just her entry.
        QTest::newRow("examiner list shown shortened") << "SHORTEN_SHOWN";
        QTest::newRow("examiner not in the list") << "NOT_LISTED";
        QTest::newRow("examiner id 0") << "ZERO";
        QTest::newRow("another incident id") << "OTHER_INCIDENT";
    }

    void bindRefusals()
    {
        QFETCH(QString, change);
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExamIdentityStore store(s.f->service());
        QJsonObject shown = preview(store, s);
        // Without this check a failed preview would hand an empty object to bind, and the rows
        // would pass for the wrong reason.
        QVERIFY(!shown.isEmpty());
        int examiner = s.eve;
        int incident = s.incident;
        QString error;
        if (change == QLatin1String("PROFILE")) {
            ExaminerProfileStore profiles(s.f->service());
            // Base 2 gives eve revision 3, while the preview still says 2.
            QVERIFY(profiles.saveExaminerProfile(s.f->accountOf(s.eve), 2,
                                                 IdentityFixture::validProfileFields(), error));
        } else if (change == QLatin1String("NEW_EXAMINER")) {
            QVERIFY(s.f->addUser(QStringLiteral("nia"), {QStringLiteral("examiner")}) > 0);
        } else if (change == QLatin1String("SIGN_IN_EVE")) {
            QCOMPARE(s.f->signIn(QStringLiteral("eve")), QString());
        } else if (change == QLatin1String("EDIT_SHOWN")) {
            // toObject() returns a copy, so the edited profile has to be inserted again or shown
            // would stay as it was. The revision goes from 1, the linked one, to 2.
            QJsonObject profile = shown["profile"].toObject();
            profile.insert(QStringLiteral("revision"), 2);
            shown.insert(QStringLiteral("profile"), profile);
        } else if (change == QLatin1String("SHORTEN_SHOWN")) {
            QJsonArray examiners = shown["examiners"].toArray();
            examiners.removeLast();
            shown.insert(QStringLiteral("examiners"), examiners);
        } else if (change == QLatin1String("NOT_LISTED")) {
            examiner = s.rex;
        } else if (change == QLatin1String("ZERO")) {
            examiner = 0;
        } else if (change == QLatin1String("OTHER_INCIDENT")) {
            incident = s.f->addIncident(QStringLiteral("C-2"));
        } else {
            QVERIFY(s.f->exec(change).isEmpty());
        }
        // Taken after the change, so that the comparison covers the refused binding and nothing
        // else.
        const QString before = s.f->dump();
        QVERIFY(!store.bindExamIdentity(incident, s.exam, examiner, shown, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        QCOMPARE(s.f->dump(), before);
    }

    // A finding saved before the freeze makes the database refuse the pin, and with it the binding.
    void pinRefusedTakesTheBindingWithIt()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExamIdentityStore store(s.f->service());
        const QJsonObject shown = preview(store, s);
        // The pin's own guard refuses it when a finding exists; a trigger stands in for one here,
        // since a finding of an unbound examination needs the finding pages' whole road.
        QVERIFY(s.f->exec(QStringLiteral(
                              "CREATE TRIGGER trg_test_pin_refused BEFORE INSERT ON "
                              "office_examiner_exam_profiles BEGIN SELECT RAISE(ABORT, "
                              "'Examiner profile pin is invalid'); END;"))
                    .isEmpty());
        // The dump contains the schema as well, so it must follow the creation of the trigger.
        // Equality afterwards means that neither a binding row nor an audit entry outlived the
        // refused pin.
        const QString before = s.f->dump();
        QString error;
        QVERIFY(!store.bindExamIdentity(s.incident, s.exam, s.eve, shown, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        QCOMPARE(s.f->dump(), before);
        // Without a profile there is no pin to refuse.
        QVERIFY(store.bindExamIdentity(s.incident, s.exam, s.ivan, shown, error));
    }

    // A stored binding that no longer agrees with its examination is not handed out.
    void storedBindingMismatch_data()
    {
        // The SQL first drops the trigger that would refuse the change and then alters the row.
        // The names after a colon are plain text filled in by the test and not bound parameters.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("otherIncident");
        QTest::newRow("participant changed")
            << "DROP TRIGGER trg_kestrilon_exams_bound_identity; UPDATE kestrilon_exams SET case_person_id=:participant"
            << false;
        QTest::newRow("incident changed, asked with the old one")
            << "DROP TRIGGER trg_kestrilon_exams_bound_identity; UPDATE kestrilon_exams SET incident_id=:incident"
            << false;
        // Together with the row before it this shows that a moved examination is refused from both
        // sides: the binding still names the old incident and the examination names the new one.
        QTest::newRow("incident changed, asked with the new one")
            << "DROP TRIGGER trg_kestrilon_exams_bound_identity; UPDATE kestrilon_exams SET incident_id=:incident"
            << true;
        // The new value has the form of an account identifier, 32 lower-case hex digits, so what
        // fails is the agreement with the binding and not the format.
        QTest::newRow("examiner account changed")
            << "DROP TRIGGER trg_workflow_account_identities_no_update; UPDATE workflow_account_identities "
               "SET account_uuid='0123456789abcdef0123456789abcdef' WHERE workflow_user_id=:eve"
            << false;
        QTest::newRow("examiner account gone")
            << "DROP TRIGGER trg_workflow_account_identities_no_delete; DELETE FROM "
               "workflow_account_identities WHERE workflow_user_id=:eve"
            << false;
        QTest::newRow("pin of another account")
            << "DROP TRIGGER trg_office_examiner_exam_profiles_no_update; UPDATE "
               "office_examiner_exam_profiles SET account_uuid=(SELECT account_uuid FROM "
               "workflow_account_identities WHERE workflow_user_id=:ivan)"
            << false;
        // Eve has revisions 1 and 2, so a pin on 5 points at nothing; the whole load fails and
        // does not fall back to an identity without a profile.
        QTest::newRow("pinned revision gone")
            << "DROP TRIGGER trg_office_examiner_exam_profiles_no_update; UPDATE "
               "office_examiner_exam_profiles SET profile_revision=5"
            << false;
    }

    void storedBindingMismatch()
    {
        QFETCH(QString, change);
        QFETCH(bool, otherIncident);
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExamIdentityStore store(s.f->service());
        QString error;
        // The binding has to exist before the change, since an unbound examination would load
        // successfully as empty.
        QVERIFY(store.bindExamIdentity(s.incident, s.exam, s.eve, preview(store, s), error));
        const int other = s.f->addIncident(QStringLiteral("C-2"));
        const int otherPerson = s.f->addCasePerson(s.incident, QStringLiteral("O"), QStringLiteral("P"));
        // replace() edits the string in place and returns it, hence the chain. None of the names
        // is the beginning of another, so the order does not matter; with an id of 2 for eve,
        // "workflow_user_id=:eve" becomes "workflow_user_id=2".
        change.replace(QLatin1String(":participant"), QString::number(otherPerson))
            .replace(QLatin1String(":incident"), QString::number(other))
            .replace(QLatin1String(":eve"), QString::number(s.eve))
            .replace(QLatin1String(":ivan"), QString::number(s.ivan));
        // Compared with an empty string so that a failure prints the engine's message. It would
        // also expose a renamed trigger, as DROP TRIGGER without IF EXISTS fails on an unknown
        // name.
        QCOMPARE(s.f->exec(change), QString());
        QJsonObject identity{{"stale", 1}};
        QVERIFY(!store.loadExamIdentity(otherIncident ? other : s.incident, s.exam, identity, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        QVERIFY(identity.isEmpty());
    }

    // The person and the profile inside a binding are readable only with the right key folder.
    // Without it the load gives no partial identity made of the plain columns.
    void anotherKeyFailsTheWholeLoad()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExamIdentityStore store(s.f->service());
        QString error;
        QVERIFY(store.bindExamIdentity(s.incident, s.exam, s.eve, preview(store, s), error));
        const QString digest = s.f->fileDigest();
        QTemporaryDir otherKeys;
        // Set after the store was built and still effective, so the folder is looked up at the
        // time of the call. The fresh folder has none of the fixture's keys.
        qputenv("KESTRILON_KEY_DIR", otherKeys.path().toUtf8());
        QJsonObject identity;
        QVERIFY(!store.loadExamIdentity(s.incident, s.exam, identity, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        QVERIFY(identity.isEmpty());
        qputenv("KESTRILON_KEY_DIR", s.f->keyFolder().toUtf8());
        // The digest covers the file's bytes, a stricter check than a dump that the failed load
        // wrote nothing. The load after it, with the first folder back, shows the stored data is
        // still readable.
        QCOMPARE(s.f->fileDigest(), digest);
        QVERIFY(store.loadExamIdentity(s.incident, s.exam, identity, error));
    }

    // The binding reads its profile under the current account before pinning it.
    void pinnedProfileMustOpen()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExamIdentityStore store(s.f->service());
        // Made while the fixture's keys are in place, so the preview is complete and the refusal
        // comes from the binding step.
        const QJsonObject shown = preview(store, s);
        QTemporaryDir otherKeys;
        qputenv("KESTRILON_KEY_DIR", otherKeys.path().toUtf8());
        const QString before = s.f->dump();
        QString error;
        QVERIFY(!store.bindExamIdentity(s.incident, s.exam, s.eve, shown, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        // The key folder is put back before the comparison; the dump reads stored rows and does
        // not depend on it.
        qputenv("KESTRILON_KEY_DIR", s.f->keyFolder().toUtf8());
        QCOMPARE(s.f->dump(), before);
    }

    // Builds its own small case because scene() signs in a real user. The incident, participant
    // and examination exist, so a refusal is not due to missing rows.
    void developerBypassRefused()
    {
        IdentityFixture f;
        QVERIFY(f.isValid());
        const int incident = f.addIncident();
        const int participant = f.addCasePerson(incident, QStringLiteral("A"), QStringLiteral("B"));
        const int exam = f.addExam(incident, participant);
        QVERIFY(exam > 0);
        // The third argument lets the login succeed with an empty name and password. The service
        // counts this as a session, but the store grants it neither a load nor a preview.
        QVERIFY(f.service()->login(QString(), QString(), true).ok);
        ExamIdentityStore store(f.service());
        QString error;
        QJsonObject object;
        QVERIFY(!store.loadExamIdentity(incident, exam, object, error));
        QCOMPARE(error, kFailedExamIdentityStore);
        QVERIFY(!store.previewExamIdentity(incident, exam, object, error));
        QCOMPARE(error, kFailedExamIdentityStore);
    }
};

// Provides main() with a QCoreApplication, so no display is needed. The .moc line after it is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_ExamIdentityStore)
#include "tst_ExamIdentityStore.moc"
