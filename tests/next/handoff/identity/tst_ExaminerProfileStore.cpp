/*
 * Checks the rules for examiner profile fields and account identifiers as plain functions, then
 * ExaminerProfileStore against a real database. A profile is a chain of revisions per account: a
 * save names the revision it builds on and appends the next one, and loads take a revision number
 * or 0 for the latest. Most store tests begin with scene(), which leaves the administrator signed
 * in, and switch user when a role is tested. Failed saves are checked for the store's single
 * failure text and, in most tests, for an unchanged database dump.
 */
#include "IdentityFixture.h"

#include "next/handoff/identity/ExaminerProfileStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kFailedExaminerProfileStore = ExaminerProfileStore::failureText();

// Starts from fields that validate and replaces one value, so the outcome of a row depends on that
// value. The key has to be one of the known ones: an unknown key would add a twelfth field and
// make the object invalid for that reason.
QJsonObject fieldsWith(const QString &key, const QString &value)
{
    QJsonObject fields = IdentityFixture::validProfileFields();
    fields.insert(key, value);
    return fields;
}

}

class tst_ExaminerProfileStore : public QObject
{
    Q_OBJECT

private:
    // Administrator "ada", examiners "eve" and "ivan", reviewer "rex", supervisor "sue", an
    // examiner "old" whose role is no longer active; ada signed in.
    struct Scene
    {
        // Keeps the database and service alive for the stores that the tests build on them, so it
        // has to be declared before those stores.
        std::unique_ptr<IdentityFixture> f;
        // ada is set to 0 when the setup fails, and the tests check it first. The role of old is
        // still active when scene() returns: tests that need it lapsed switch it off themselves,
        // which lets lapsedExaminer() save a revision beforehand.
        int ada = 0, eve = 0, ivan = 0, rex = 0, sue = 0, old = 0;
        // Profiles are keyed by these account identifiers and not by user ids, so they are read
        // once here for use in calls and expected rows.
        QString eveAccount, ivanAccount, oldAccount, adaAccount;
    };

    static Scene scene()
    {
        Scene s;
        s.f = std::make_unique<IdentityFixture>();
        if (!s.f->isValid())
            return s;
        s.ada = s.f->addUser(QStringLiteral("ada"), {QStringLiteral("admin")});
        s.eve = s.f->addUser(QStringLiteral("eve"), {QStringLiteral("examiner")}, true, true,
                             QStringLiteral("Eve Examiner"));
        s.ivan = s.f->addUser(QStringLiteral("ivan"), {QStringLiteral("examiner")});
        s.rex = s.f->addUser(QStringLiteral("rex"), {QStringLiteral("reviewer")});
        s.sue = s.f->addUser(QStringLiteral("sue"), {QStringLiteral("supervisor")});
        s.old = s.f->addUser(QStringLiteral("old"), {QStringLiteral("examiner")});
        s.eveAccount = s.f->accountOf(s.eve);
        s.ivanAccount = s.f->accountOf(s.ivan);
        s.oldAccount = s.f->accountOf(s.old);
        s.adaAccount = s.f->accountOf(s.ada);
        // The stores act as the service's current user, so a failed sign-in would turn the later
        // saves into refusals; marking the scene as failed stops the test before that.
        if (!s.f->signIn(QStringLiteral("ada")).isEmpty())
            s.ada = 0;
        return s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // Rows come mostly in pairs around a limit, one just inside and one just outside. A valid
    // object has exactly eleven string fields.
    void validateFields_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<bool>("valid");

        QTest::newRow("valid") << IdentityFixture::validProfileFields() << true;
        QTest::newRow("empty template") << emptyExaminerProfileFields() << false;
        QJsonObject ten = IdentityFixture::validProfileFields();
        ten.remove(QStringLiteral("languages"));
        QTest::newRow("10 fields") << ten << false;
        QJsonObject twelve = IdentityFixture::validProfileFields();
        // An empty value is enough to be refused, since the set of keys is fixed and unknown ones
        // are not ignored.
        twelve.insert(QStringLiteral("hobbies"), QString());
        QTest::newRow("12 fields") << twelve << false;
        QJsonObject number = IdentityFixture::validProfileFields();
        number.insert(QStringLiteral("languages"), 2);
        QTest::newRow("field not a string") << number << false;
        // Tab and line feed are the control characters accepted in text; the three rows after it
        // show that carriage return, U+007F and U+0001 are not. Text with Windows line ends is
        // therefore refused and not converted.
        QTest::newRow("tab and line feed") << fieldsWith(QStringLiteral("training_summary"),
                                                         QStringLiteral("a\tb\nc"))
                                           << true;
        QTest::newRow("carriage return") << fieldsWith(QStringLiteral("training_summary"),
                                                       QStringLiteral("a\r\nb"))
                                         << false;
        QTest::newRow("U+007F") << fieldsWith(QStringLiteral("organization"), QStringLiteral("a\x7f"))
                                << false;
        QTest::newRow("U+0001") << fieldsWith(QStringLiteral("organization"), QStringLiteral("a\x01"))
                                << false;
        // The limit is inclusive and counts QString units, that is UTF-16 code units; a character
        // outside the basic plane uses two of them.
        QTest::newRow("2000 units") << fieldsWith(QStringLiteral("experience_summary"),
                                                  QString(2000, QLatin1Char('e')))
                                    << true;
        QTest::newRow("2001 units") << fieldsWith(QStringLiteral("experience_summary"),
                                                  QString(2001, QLatin1Char('e')))
                                    << false;
        // Blank, tab and line feed are all permitted characters, so this row fails because nothing
        // is left of the name once white space is disregarded.
        QTest::newRow("blank name") << fieldsWith(QStringLiteral("professional_name"),
                                                  QStringLiteral(" \t\n "))
                                    << false;
        // Claims need a source that is more than white space, as the next rows show, whereas a
        // source without a claim is accepted.
        QTest::newRow("claims without sources")
            << fieldsWith(QStringLiteral("credential_claims"), QStringLiteral("Licensed")) << false;
        QJsonObject claimsBlankSources = fieldsWith(QStringLiteral("credential_claims"),
                                                    QStringLiteral("Licensed"));
        claimsBlankSources.insert(QStringLiteral("credential_sources"), QStringLiteral("  "));
        QTest::newRow("claims with blank sources") << claimsBlankSources << false;
        // QJsonObject copies by value, so changing this copy does not touch the object already put
        // into the row above.
        QJsonObject claimsWithSources = claimsBlankSources;
        claimsWithSources.insert(QStringLiteral("credential_sources"), QStringLiteral("Registry"));
        QTest::newRow("claims with sources") << claimsWithSources << true;
        QTest::newRow("sources without claims")
            << fieldsWith(QStringLiteral("credential_sources"), QStringLiteral("Registry")) << true;
        // An expired date is valid: the check concerns the form of the date and does not compare
        // it with today, so the result does not change as time passes.
        QTest::newRow("valid_until long past")
            << fieldsWith(QStringLiteral("valid_until"), QStringLiteral("1999-12-31")) << true;
        QTest::newRow("valid_until future")
            << fieldsWith(QStringLiteral("valid_until"), QStringLiteral("2099-01-01")) << true;
        // Has the right pattern but April ends on the 30th, so the date must also exist in the
        // calendar.
        QTest::newRow("2024-04-31") << fieldsWith(QStringLiteral("valid_until"), QStringLiteral("2024-04-31"))
                                    << false;
        QTest::newRow("with a time")
            << fieldsWith(QStringLiteral("valid_until"), QStringLiteral("2024-04-30T00:00:00")) << false;
        QTest::newRow("leading blank")
            << fieldsWith(QStringLiteral("valid_until"), QStringLiteral(" 2024-04-30")) << false;
        // Guards against a pattern that ends in $, which in Qt's regular expressions also matches
        // before a final line feed.
        QTest::newRow("trailing line feed")
            << fieldsWith(QStringLiteral("valid_until"), QStringLiteral("2024-04-30\n")) << false;
        // A single blank is not treated as if no date had been given.
        QTest::newRow("blank valid_until")
            << fieldsWith(QStringLiteral("valid_until"), QStringLiteral(" ")) << false;
    }

    void validateFields()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(bool, valid);
        QCOMPARE(validateExaminerProfileFields(fields), valid);
    }

    // The accepted form is exactly 32 lower-case hex digits; 31 and 33 test both sides of the
    // length, and the line feed row tests the same trap as for dates.
    void accountUuid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("32 lower hex") << QStringLiteral("0123456789abcdef0123456789abcdef") << true;
        QTest::newRow("upper case") << QStringLiteral("0123456789ABCDEF0123456789abcdef") << false;
        QTest::newRow("31") << QStringLiteral("0123456789abcdef0123456789abcde") << false;
        QTest::newRow("33") << QStringLiteral("0123456789abcdef0123456789abcdef0") << false;
        QTest::newRow("trailing line feed") << QStringLiteral("0123456789abcdef0123456789abcdef\n") << false;
        QTest::newRow("not hex") << QStringLiteral("0123456789abcdef0123456789abcdeg") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void accountUuid()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isAccountUuid(text), valid);
    }

    // Follows one account from no profile to two revisions and checks the rows, the audit entries,
    // both ways of loading, the two lists and the triggers.
    void saveAndLoad()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        // Old has no revision at this point, so with the role switched off the account should
        // vanish from listExaminers() below. With a revision it would stay listed, which
        // lapsedExaminer() checks.
        QVERIFY(s.f->exec(QStringLiteral("UPDATE workflow_user_roles SET active_flag=0 WHERE "
                                         "workflow_user_id=%1").arg(s.old)).isEmpty());
        ExaminerProfileStore store(s.f->service());
        QString error = QStringLiteral("stale");
        QJsonObject profile{{"stale", 1}};
        // No revision yet: the latest is nothing, a given one is a failure.
        QVERIFY(store.loadExaminerProfile(s.eveAccount, 0, profile, error));
        QVERIFY(error.isEmpty());
        QVERIFY(profile.isEmpty());
        // Revision 0 means whatever is latest and may be nothing, but a number asks for something
        // definite and its absence is a failure.
        QVERIFY(!store.loadExaminerProfile(s.eveAccount, 1, profile, error));
        QCOMPARE(error, kFailedExaminerProfileStore);

        // The outer blanks, the line feed and the tab must come back unchanged when revision 1 is
        // loaded, so a save that trimmed or tidied the text would fail the comparison.
        QJsonObject first = IdentityFixture::validProfileFields(QStringLiteral("  Eve E.  "));
        first.insert(QStringLiteral("training_summary"), QStringLiteral("Course A\n\tmodule 2"));
        // Base 0 says that no revision exists yet and produces revision 1; the next save passes 1
        // and produces revision 2.
        QVERIFY(store.saveExaminerProfile(s.eveAccount, 0, first, error));
        QVERIFY(error.isEmpty());
        const QJsonObject second = fieldsWith(QStringLiteral("valid_until"), QStringLiteral("2030-06-30"));
        QVERIFY(store.saveExaminerProfile(s.eveAccount, 1, second, error));

        // The user and account of ada appear in both lines, because the row records who saved the
        // profile and not whose profile it is.
        QCOMPARE(s.f->rows(QStringLiteral("SELECT account_uuid, revision, saved_by_user_id, "
                                          "saved_by_account_uuid FROM office_examiner_profiles "
                                          "ORDER BY revision")),
                 QStringLiteral("%1|1|%2|%3\n%1|2|%2|%3")
                     .arg(s.eveAccount, QString::number(s.ada), s.adaAccount));
        const QString note = QStringLiteral(
            "Declared examiner profile saved; credentials not verified and permissions unchanged.");
        // One entry is expected for each save, in the order written; the entry holds a fixed note
        // and none of the profile text.
        QCOMPARE(s.f->rows(QStringLiteral("SELECT entity_name, entity_id, action_type, performed_by, "
                                          "note FROM audit_log WHERE action_type='append_revision' "
                                          "ORDER BY audit_id")),
                 QStringLiteral("office_examiner_profiles|1|append_revision|%1|%2\n"
                                "office_examiner_profiles|2|append_revision|%1|%2")
                     .arg(QString::number(s.ada), note));

        // Asking for 0 returns the second revision, with its real number 2 in the result.
        QVERIFY(store.loadExaminerProfile(s.eveAccount, 0, profile, error));
        QCOMPARE(profile,
                 (QJsonObject{{"contract", "native-examiner-profile-1"},
                              {"account_uuid", s.eveAccount},
                              {"revision", 2},
                              {"fields", second},
                              {"saved_by_account_uuid", s.adaAccount},
                              {"saved_at", s.f->scalar(QStringLiteral(
                                               "SELECT saved_at FROM office_examiner_profiles "
                                               "WHERE revision=2"))},
                              {"qualification_verified", false}}));
        QVERIFY(store.loadExaminerProfile(s.eveAccount, 1, profile, error));
        // The older revision is still whole after the newer save, since saving appends and does
        // not replace.
        QCOMPARE(profile["fields"].toObject(), first);
        QCOMPARE(profile["qualification_verified"], QJsonValue(false));
        // One past the latest is refused and the output is emptied, although it still held
        // revision 1 from the load before.
        QVERIFY(!store.loadExaminerProfile(s.eveAccount, 3, profile, error));
        QVERIFY(profile.isEmpty());
        QVERIFY(!store.loadExaminerProfile(s.eveAccount, -1, profile, error));

        QJsonArray revisions;
        QVERIFY(store.listProfileRevisions(s.eveAccount, revisions, error));
        QCOMPARE(revisions.size(), 2);
        // The list runs from newest to oldest.
        QCOMPARE(revisions.at(0)["revision"].toInt(), 2);
        QCOMPARE(revisions.at(1)["revision"].toInt(), 1);
        QVERIFY(!revisions.at(0)["saved_at"].toString().isEmpty());

        QJsonArray examiners;
        QVERIFY(store.listExaminers(examiners, error));
        // ada, rex and sue are absent for want of the examiner role, and old because that role has
        // lapsed with no history. ivan was added without a display name, and the fixture gave him
        // "ivan Name"; a latest revision of 0 means he has no profile.
        QCOMPARE(examiners,
                 (QJsonArray{QJsonObject{{"user_id", s.eve}, {"account_uuid", s.eveAccount},
                                         {"display_name", "Eve Examiner"}, {"editable", true},
                                         {"latest_revision", 2}},
                             QJsonObject{{"user_id", s.ivan}, {"account_uuid", s.ivanAccount},
                                         {"display_name", "ivan Name"}, {"editable", true},
                                         {"latest_revision", 0}}}));

        // Both statements need the rows saved above, since a row trigger has nothing to fire on in
        // an empty table. The messages are those raised by the triggers.
        QCOMPARE(s.f->exec(QStringLiteral("UPDATE office_examiner_profiles SET revision=7")),
                 QStringLiteral("Examiner profile revisions cannot be overwritten"));
        QCOMPARE(s.f->exec(QStringLiteral("DELETE FROM office_examiner_profiles")),
                 QStringLiteral("Examiner profile revisions cannot be deleted"));
    }

    // An account whose examiner role lapsed keeps its history, listed and readable, and takes
    // no new revision; the same for a deactivated one.
    void lapsedExaminer_data()
    {
        // Three separate ways to lose eligibility, each a single column: the role, the user, or
        // the password. %1 takes the id of old.
        QTest::addColumn<QString>("change");
        QTest::newRow("role inactive") << "UPDATE workflow_user_roles SET active_flag=0 WHERE workflow_user_id=%1";
        QTest::newRow("user inactive") << "UPDATE workflow_users SET active_flag=0 WHERE workflow_user_id=%1";
        QTest::newRow("password removed") << "UPDATE workflow_users SET password_hash=NULL WHERE workflow_user_id=%1";
    }

    void lapsedExaminer()
    {
        QFETCH(QString, change);
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExaminerProfileStore store(s.f->service());
        QString error;
        // Has to come before the change, because once the account has lapsed no first revision can
        // be saved and there would be no history to list.
        QVERIFY(store.saveExaminerProfile(s.oldAccount, 0, IdentityFixture::validProfileFields(), error));
        QVERIFY(s.f->exec(change.arg(s.old)).isEmpty());
        QJsonArray examiners;
        QVERIFY(store.listExaminers(examiners, error));
        bool listed = false;
        // qAsConst keeps the loop from detaching the array, which a range-for over a non-const Qt
        // container may do.
        for (const QJsonValue &entry : qAsConst(examiners)) {
            if (entry["user_id"].toInt() == s.old) {
                listed = true;
                QCOMPARE(entry["editable"].toBool(), false);
                QCOMPARE(entry["latest_revision"].toInt(), 1);
            }
        }
        // Without this flag the checks inside the loop would pass unnoticed if the account were
        // missing from the list.
        QVERIFY(listed);
        QJsonObject profile;
        QVERIFY(store.loadExaminerProfile(s.oldAccount, 1, profile, error));
        const QString before = s.f->dump();
        // Base 1 is the true latest and the fields are valid, so the refusal comes from the lapsed
        // account alone.
        QVERIFY(!store.saveExaminerProfile(s.oldAccount, 1, IdentityFixture::validProfileFields(), error));
        QCOMPARE(error, kFailedExaminerProfileStore);
        QCOMPARE(s.f->dump(), before);
    }

    // Reading is wider than listing: reviewer and supervisor can load a known account's profile
    // but get no list of examiners. The administrator cannot save for her own account because she
    // is no examiner.
    void roles_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("canList");
        QTest::addColumn<bool>("canRead");
        QTest::addColumn<bool>("canSaveOwn");
        QTest::addColumn<bool>("canSaveOther");
        QTest::newRow("administrator") << "ada" << true << true << false << true;
        QTest::newRow("examiner") << "eve" << true << true << true << false;
        QTest::newRow("reviewer") << "rex" << false << true << false << false;
        QTest::newRow("supervisor") << "sue" << false << true << false << false;
        QTest::newRow("nobody") << "" << false << false << false << false;
    }

    void roles()
    {
        QFETCH(QString, login);
        QFETCH(bool, canList);
        QFETCH(bool, canRead);
        QFETCH(bool, canSaveOwn);
        QFETCH(bool, canSaveOther);
        Scene s = scene();
        QVERIFY(s.ada > 0);
        {
            // Done while ada is still signed in, so that ivan has a revision 1 for the others to
            // read and to build on. The block ends this store before the user changes.
            ExaminerProfileStore store(s.f->service());
            QString error;
            QVERIFY(store.saveExaminerProfile(s.ivanAccount, 0, IdentityFixture::validProfileFields(), error));
        }
        if (login.isEmpty())
            QVERIFY(s.f->service()->signOut().ok);
        else
            QCOMPARE(s.f->signIn(login), QString());
        ExaminerProfileStore store(s.f->service());
        QString error;
        QJsonArray array;
        QJsonObject object;
        QCOMPARE(store.listExaminers(array, error), canList);
        // ada's list is covered by saveAndLoad(); here the point is that the same call returns
        // less to an examiner.
        if (login == QLatin1String("eve")) {
            // An examiner sees only their own account.
            QCOMPARE(array.size(), 1);
            QCOMPARE(array.at(0)["user_id"].toInt(), s.eve);
        }
        // The account asked for is ivan's, so eve is reading the history of somebody else, which
        // is allowed.
        QCOMPARE(store.listProfileRevisions(s.ivanAccount, array, error), canRead);
        // The array is reused from the call before. Size 0 after a refusal shows that nothing
        // readable is left in it.
        QCOMPARE(array.size(), canRead ? 1 : 0);
        QCOMPARE(store.loadExaminerProfile(s.ivanAccount, 1, object, error), canRead);
        QCOMPARE(error, canRead ? QString() : kFailedExaminerProfileStore);
        if (canRead)
            QCOMPARE(object["qualification_verified"], QJsonValue(false));

        // With nobody signed in there is no own account, so eve's is used; otherwise the login is
        // looked up for its user id and that for its account.
        const QString ownAccount = login.isEmpty() ? s.eveAccount : s.f->accountOf(
            s.f->scalar(QStringLiteral("SELECT workflow_user_id FROM workflow_users WHERE login_name=?1"),
                        {login}).toInt());
        QString before = s.f->dump();
        // Base 0 is right for eve, who has no revision in this scene, so her save can succeed. The
        // others fail on their role.
        const bool savedOwn = store.saveExaminerProfile(ownAccount, 0, IdentityFixture::validProfileFields(),
                                                        error);
        QCOMPARE(savedOwn, canSaveOwn);
        if (!savedOwn) {
            QCOMPARE(error, kFailedExaminerProfileStore);
            QCOMPARE(s.f->dump(), before);
        }
        // Taken again because eve's own save may just have changed the database.
        before = s.f->dump();
        // Base 1 is ivan's latest, so a refusal is not caused by an outdated base.
        const bool savedOther = store.saveExaminerProfile(s.ivanAccount, 1,
                                                          IdentityFixture::validProfileFields(), error);
        QCOMPARE(savedOther, canSaveOther);
        if (!savedOther) {
            QCOMPARE(error, kFailedExaminerProfileStore);
            QCOMPARE(s.f->dump(), before);
        }
    }

    // Eve has revision 1 when these run, so base 1 is the correct one. The account column holds a
    // word for a form derived from the scene, nothing for eve, or a literal identifier.
    void saveRefusals_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<uint>("base");
        QTest::addColumn<QJsonObject>("fields");
        const QJsonObject fields = IdentityFixture::validProfileFields();
        QTest::newRow("upper-case account") << "UPPER" << 1u << fields;
        QTest::newRow("31-character account") << "SHORT" << 1u << fields;
        // Well formed but belonging to no user, with the base that a first save would need; only
        // the missing account is wrong.
        QTest::newRow("unknown account") << "0123456789abcdef0123456789abcdef" << 0u << fields;
        QTest::newRow("base no longer the latest") << "" << 0u << fields;
        QTest::newRow("base ahead") << "" << 2u << fields;
        QTest::newRow("base 1,000,000,000") << "" << 1000000000u << fields;
        // Converting -1 to unsigned gives the largest value of the type, 4294967295 for 32 bits,
        // which is what a negative number turns into on its way here.
        QTest::newRow("negative base") << "" << uint(-1) << fields;
        QTest::newRow("invalid fields") << "" << 1u << emptyExaminerProfileFields();
        // An existing account with a fitting base, refused because ada does not hold the examiner
        // role.
        QTest::newRow("administrator's own account") << "ADMIN" << 0u << fields;
    }

    void saveRefusals()
    {
        QFETCH(QString, account);
        QFETCH(uint, base);
        QFETCH(QJsonObject, fields);
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExaminerProfileStore store(s.f->service());
        QString error;
        QVERIFY(store.saveExaminerProfile(s.eveAccount, 0, IdentityFixture::validProfileFields(), error));
        // The data function runs before the scene exists and cannot know the generated
        // identifiers, so the words are resolved here.
        QString target = account;
        if (account.isEmpty())
            target = s.eveAccount;
        else if (account == QLatin1String("UPPER"))
            target = s.eveAccount.toUpper();
        else if (account == QLatin1String("SHORT"))
            target = s.eveAccount.left(31);
        else if (account == QLatin1String("ADMIN"))
            target = s.adaAccount;
        const QString before = s.f->dump();
        QVERIFY(!store.saveExaminerProfile(target, base, fields, error));
        QCOMPARE(error, kFailedExaminerProfileStore);
        QCOMPARE(s.f->dump(), before);
        QJsonArray revisions;
        // A malformed identifier is also refused for reading. That differs from a well-formed
        // account without revisions, whose latest profile loads as empty.
        if (account == QLatin1String("UPPER") || account == QLatin1String("SHORT")) {
            QJsonObject profile;
            QVERIFY(!store.loadExaminerProfile(target, 0, profile, error));
            QVERIFY(!store.listProfileRevisions(target, revisions, error));
            QCOMPARE(error, kFailedExaminerProfileStore);
        }
    }

    // Two editors start from the same state. The first save makes revision 1, so the second one's
    // base 0 is no longer the latest and its text is refused, not appended as revision 2.
    void twoSavesFromOneBase()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        ExaminerProfileStore one(s.f->service());
        ExaminerProfileStore two(s.f->service());
        QString error;
        QVERIFY(one.saveExaminerProfile(s.eveAccount, 0, IdentityFixture::validProfileFields(), error));
        QVERIFY(!two.saveExaminerProfile(s.eveAccount, 0,
                                         IdentityFixture::validProfileFields(QStringLiteral("Other")),
                                         error));
        QCOMPARE(error, kFailedExaminerProfileStore);
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT COUNT(*) FROM office_examiner_profiles")),
                 QStringLiteral("1"));
        // The refused save leaves no audit entry either, so the log and the revisions stay in
        // step.
        QCOMPARE(s.f->scalar(QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE "
                                            "action_type='append_revision'")),
                 QStringLiteral("1"));
    }

    void anotherKeyFails()
    {
        Scene s = scene();
        QVERIFY(s.ada > 0);
        {
            ExaminerProfileStore store(s.f->service());
            QString error;
            QVERIFY(store.saveExaminerProfile(s.eveAccount, 0, IdentityFixture::validProfileFields(), error));
        }
        // Taken after the save, so it covers a file that already holds the protected profile.
        const QString digest = s.f->fileDigest();
        QTemporaryDir otherKeys;
        // Points the process at an empty key folder. The stored row is untouched, but the profile
        // in it cannot be opened.
        qputenv("KESTRILON_KEY_DIR", otherKeys.path().toUtf8());
        {
            ExaminerProfileStore store(s.f->service());
            QString error;
            QJsonObject profile;
            // An unreadable latest profile is a failure and is kept apart from having no profile,
            // which would return true with an empty object.
            QVERIFY(!store.loadExaminerProfile(s.eveAccount, 0, profile, error));
            QCOMPARE(error, kFailedExaminerProfileStore);
            QVERIFY(profile.isEmpty());
            // The revision list reads no profile and still answers.
            QJsonArray revisions;
            QVERIFY(store.listProfileRevisions(s.eveAccount, revisions, error));
            QCOMPARE(revisions.size(), 1);
        }
        qputenv("KESTRILON_KEY_DIR", s.f->keyFolder().toUtf8());
        // Equal bytes show that failing to open the profile neither rewrote the row nor changed
        // anything else in the file.
        QCOMPARE(s.f->fileDigest(), digest);
    }

    // Each row describes the content to be protected and stored as revision 1. The sound row
    // proves that a row written by hand can be loaded, so the others fail because of their one
    // change.
    void damagedRows_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("loads");
        // A placeholder, since the real account identifier is generated by the scene later on;
        // damagedRows() puts it in.
        const QString account = QStringLiteral("ACCOUNT");
        // Builds a sound record of four members and applies the changes: a null value removes the
        // member, anything else replaces or adds it. {"fields": null} leaves three members, and a
        // new key makes five.
        auto record = [&](const QJsonObject &changes) {
            QJsonObject r{{"contract", "native-examiner-profile-1"}, {"account_uuid", account},
                          {"revision", 1}, {"fields", IdentityFixture::validProfileFields()}};
            for (auto it = changes.begin(); it != changes.end(); ++it) {
                if (it.value().isNull())
                    r.remove(it.key());
                else
                    r.insert(it.key(), it.value());
            }
            return r;
        };
        QTest::newRow("sound") << record({}) << true;
        QTest::newRow("other contract") << record({{"contract", "native-person-1"}}) << false;
        QTest::newRow("other account") << record({{"account_uuid", "0123456789abcdef0123456789abcdef"}})
                                       << false;
        // The row's own column says 1, so the number inside the protected content must agree with
        // the one outside.
        QTest::newRow("other revision") << record({{"revision", 2}}) << false;
        QTest::newRow("fields invalid") << record({{"fields", emptyExaminerProfileFields()}}) << false;
        QTest::newRow("fields missing") << record({{"fields", QJsonValue::Null}}) << false;
        // Loaded profiles carry this member with the value false, but it is not part of what is
        // stored; content that claims true is refused as a whole.
        QTest::newRow("fifth member") << record({{"qualification_verified", true}}) << false;
    }

    void damagedRows()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, loads);
        Scene s = scene();
        QVERIFY(s.ada > 0);
        // Leaves the row with another account as it is, so that its content disagrees with the
        // account of the table row.
        if (record.value(QLatin1String("account_uuid")) == QJsonValue(QStringLiteral("ACCOUNT")))
            record.insert(QStringLiteral("account_uuid"), s.eveAccount);
        // The content is protected in the regular way, so it opens without trouble and the
        // refusals come from the checks made on the opened record.
        const QByteArray blob =
            protectExaminerProfile(QJsonDocument(record).toJson(QJsonDocument::Compact), true);
        QVERIFY(!blob.isEmpty());
        // Inserted by plain SQL because a save would not produce such content. The hex text inside
        // X'...' becomes the blob's bytes; the columns around it are sound in all rows.
        QVERIFY(s.f->exec(QStringLiteral("INSERT INTO office_examiner_profiles(account_uuid, revision, "
                                         "protected_profile, saved_by_user_id, saved_by_account_uuid) "
                                         "VALUES('%1', 1, X'%2', %3, '%4')")
                              .arg(s.eveAccount, QString::fromLatin1(blob.toHex()),
                                   QString::number(s.ada), s.adaAccount))
                    .isEmpty());
        ExaminerProfileStore store(s.f->service());
        QJsonObject profile;
        QString error;
        // Revision 0 picks the row as the latest. A damaged latest revision gives a failure and
        // not an empty success.
        QCOMPARE(store.loadExaminerProfile(s.eveAccount, 0, profile, error), loads);
        QCOMPARE(profile.isEmpty(), !loads);
        QCOMPARE(error, loads ? QString() : kFailedExaminerProfileStore);
    }

    // No users or profiles are needed, as the session itself is what is refused.
    void developerBypassRefused()
    {
        IdentityFixture f;
        QVERIFY(f.isValid());
        // Succeeds with an empty name and password because of the third argument, so the refusals
        // below happen although the service reports a successful login.
        QVERIFY(f.service()->login(QString(), QString(), true).ok);
        ExaminerProfileStore store(f.service());
        QString error;
        QJsonArray array;
        QJsonObject object;
        QVERIFY(!store.listExaminers(array, error));
        QCOMPARE(error, kFailedExaminerProfileStore);
        // The identifier is well formed, which rules out its format as the cause of the refusal.
        QVERIFY(!store.loadExaminerProfile(QStringLiteral("0123456789abcdef0123456789abcdef"), 0,
                                           object, error));
        QCOMPARE(error, kFailedExaminerProfileStore);
        QVERIFY(!store.listProfileRevisions(QStringLiteral("0123456789abcdef0123456789abcdef"), array,
                                            error));
        QCOMPARE(error, kFailedExaminerProfileStore);
    }
};

// Generates main() without a GUI application; the .moc line below it supplies the meta-object code
// for the class defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_ExaminerProfileStore)
#include "tst_ExaminerProfileStore.moc"
