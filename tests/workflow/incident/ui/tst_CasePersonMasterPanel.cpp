/*
 * Checks the widgets that show and create the identity link between a case participant and a
 * person master record. A test builds a scene with accounts, incidents and participants, drives
 * the real widget by object name or button text, and compares what it displays. Several tests also
 * compare a dump of the fixture from before and after, so an action that is refused, cancelled or
 * merely displayed must write nothing. Questions and windows go through an IntakeAskUser, which
 * records them and replies with a preset answer or callback, so the reply has to be set before the
 * click that needs it.
 */
#include "IdentityFixture.h"
#include "IntakeAskUser.h"

#include "evidence/InterfaceLanguage.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "workflow/incident/ui/CasePersonMasterPanel.h"
#include "workflow/incident/ui/LinkedPersonsTab.h"
#include "workflow/incident/ui/PersonLinkDialog.h"
#include "workflow/incident/ui/PersonProfileView.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// Expected texts are spelled out in full, so any change of wording in the widgets fails here. This
// one covers both a panel with no participant and one whose participant id is still 0.
const QString kSaveFirstCasePersonMasterPanel = QStringLiteral(
    "Select a saved case participant. Save case changes before linking a person.");
const QString kNotLinked = QStringLiteral(
    "No person master is linked to this participant. Existing case details remain unchanged.");
const QString kBrowse = QStringLiteral(
    "Select and review a person, then explicitly confirm the identity link. No matching by name "
    "is performed.");
const QString kUnavailable = QStringLiteral(
    "This case participant is unavailable or already linked. Reload the case before continuing.");

// Searches all descendants and gives null when the name or the type does not match. Most callers
// dereference the result at once, so a renamed widget has to be renamed here too.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// For buttons looked up by label. The match is exact and on the displayed text, so it relies on
// the untranslated interface and would have to include a shortcut ampersand if the label had one.
QPushButton *buttonText(QWidget *parent, const QString &text)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Takes a plain QWidget because the same label is looked up in the panel itself and in the
// LinkedPersonsTab that contains it.
QString summaryOf(QWidget *panel)
{
    return child<QLabel>(panel, "casePersonMasterSummary")->text();
}

// isEnabled is also false when a parent widget is disabled, so a false result does not prove that
// the button itself was switched off.
bool enabled(QWidget *panel, const char *name)
{
    return child<QPushButton>(panel, name)->isEnabled();
}

QListWidget *choices(QWidget *dialog)
{
    return child<QListWidget>(dialog, "linkPersonChoices");
}

QString statusOf(QWidget *dialog)
{
    return child<QLabel>(dialog, "linkPersonStatus")->text();
}

// Finds a person by the uuid in the item's user data, since names may repeat and the order is not
// known in advance. The result is -1 if the person is not on the page now loaded; passing that to
// setCurrentRow clears the selection.
int rowOf(QListWidget *list, const QString &uuid)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == uuid)
            return i;
    }
    return -1;
}

}

// Qt Test runs the private slots; one ending in _data supplies the rows for the slot of the same
// name, which then runs once per row. Every slot that touches the store builds its own scene, so
// none depends on data left by another.
class tst_CasePersonMasterPanel : public QObject
{
    Q_OBJECT

    // ada (admin), eli (examiner), rae (reviewer); incident C-21 with Dana and Eli, another
    // incident C-22 with Kim.
    struct Scene
    {
        // Owns the service the widgets point to. Tests declare the scene before any widget on the
        // stack, so the widgets are destroyed first.
        std::unique_ptr<IdentityFixture> f;
        // Account id of the user eli, needed to deactivate that account. The participant who is
        // also called Eli is a separate record, kept in second.
        int eli = 0;
        int incident = 0;
        int dana = 0;
        int second = 0;
        int otherIncident = 0;
        int kim = 0;
    };

    // Leaves ada signed in, so a test can save and link persons straight away and switch accounts
    // later.
    static Scene scene()
    {
        Scene s;
        s.f = std::make_unique<IdentityFixture>();
        s.f->addUser("ada", {"admin"});
        s.eli = s.f->addUser("eli", {"examiner"});
        s.f->addUser("rae", {"reviewer", "supervisor"});
        s.incident = s.f->addIncident("C-21");
        s.dana = s.f->addCasePerson(s.incident, "Dana", "Example");
        s.second = s.f->addCasePerson(s.incident, "Eli", "Other");
        s.otherIncident = s.f->addIncident("C-22");
        s.kim = s.f->addCasePerson(s.otherIncident, "Kim", "Far");
        // signIn returns an error text that is empty on success. QVERIFY cannot be used in a
        // function that returns a value, so a failed sign-in is reported by setting dana to 0,
        // which callers can test.
        if (!s.f->signIn("ada").isEmpty())
            s.dana = 0;
        return s;
    }

    // With the default arguments a new person is created at revision 1. Passing an existing uuid
    // and the revision it builds on adds the next one: uuid with base 1 stores revision 2 and
    // returns the same uuid. An empty result means the store refused.
    static QString savePerson(IdentityFixture &f, const QString &name, const QString &uuid = QString(),
                              unsigned base = 0)
    {
        PersonMasterStore store(f.service());
        QString saved;
        QString error;
        if (!store.savePerson(IdentityFixture::validFacts(name), uuid, base, saved, error))
            return QString();
        return saved;
    }

    // Links through the store directly, without any dialog, so a test can start from a linked
    // participant. The caller names the revision to pin, and it need not be the newest one.
    static bool link(IdentityFixture &f, const QString &uuid, int revision, int incident, int person)
    {
        PersonMasterStore store(f.service());
        QString error;
        return store.linkPersonToCase(uuid, revision, incident, person, error);
    }

private slots:
    // Runs after every test and every data row. Setting an invalid QVariant removes the property,
    // so an interface language cannot carry over to the next test.
    void cleanup() { qApp->setProperty("kestrilonUiLocale", QVariant()); }

    // The view and choose columns are never both true: a linked participant can only be viewed, an
    // unlinked one can only be linked, and all other states offer neither.
    void states_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("view");
        QTest::addColumn<bool>("choose");
        QTest::newRow("no participant") << "none" << kSaveFirstCasePersonMasterPanel << false << false;
        QTest::newRow("unsaved participant") << "unsaved" << kSaveFirstCasePersonMasterPanel << false << false;
        QTest::newRow("not linked") << "unlinked" << kNotLinked << false << true;
        // The %1 stays in the text because the uuid is created anew for each row; states() fills
        // it in just before comparing.
        QTest::newRow("linked") << "linked" << "Person %1 | profile revision 1" << true << false;
        QTest::newRow("linked, newer revision since")
            << "newer"
            << "Person %1 | profile revision 1\nA newer profile revision (2) exists. This case "
               "still uses its pinned revision."
            << true << false;
        // This row and the next two expect the same text, so the panel does not reveal whether the
        // participant, the role or the account caused the refusal.
        QTest::newRow("participant of another incident")
            << "other incident" << PersonMasterStore::failureText() << false << false;
        QTest::newRow("reviewer") << "reviewer" << PersonMasterStore::failureText() << false << false;
        QTest::newRow("deactivated") << "deactivated" << PersonMasterStore::failureText() << false
                                     << false;
    }

    // Brings the store into the named state as ada, switches account where the row asks for it,
    // and only then creates the panel and gives it the participant.
    void states()
    {
        QFETCH(QString, state);
        QFETCH(QString, summary);
        QFETCH(bool, view);
        QFETCH(bool, choose);
        Scene s = scene();
        QVERIFY(s.dana > 0);
        const QString uuid = savePerson(*s.f, "Dana Example");
        QVERIFY(!uuid.isEmpty());
        if (state == "linked" || state == "newer")
            QVERIFY(link(*s.f, uuid, 1, s.incident, s.dana));
        // Saving on top of revision 1 creates revision 2 while the link made above stays at 1,
        // which is what the two-line summary reports.
        if (state == "newer")
            QCOMPARE(savePerson(*s.f, "Dana E.", uuid, 1), uuid);
        if (state == "reviewer")
            QCOMPARE(s.f->signIn("rae"), QString());
        // The account is deactivated after signing in, directly in the database, so the panel
        // meets a session that is still open for an account no longer active.
        if (state == "deactivated") {
            QCOMPARE(s.f->signIn("eli"), QString());
            QCOMPARE(s.f->exec(QStringLiteral("UPDATE workflow_users SET active_flag = 0 WHERE "
                                              "workflow_user_id = %1").arg(s.eli)),
                     QString());
        }
        IntakeAskUser ask;
        // Taken after all setup writes, so the comparison at the end covers only what constructing
        // and filling the panel does.
        const QString before = s.f->dump();
        CasePersonMasterPanel panel(s.f->service(), true, nullptr, &ask);
        // A new panel must already ask for a saved participant before setParticipant is called.
        // The "none" row never calls it and so ends in this same state.
        QCOMPARE(summaryOf(&panel), kSaveFirstCasePersonMasterPanel);
        // Id 0 marks a participant not yet saved; having a name is not enough to enable linking.
        if (state == "unsaved")
            panel.setParticipant(s.incident, 0, "New Person");
        else if (state == "other incident")
            panel.setParticipant(s.incident, s.kim, "Kim Far");
        else if (state != "none")
            panel.setParticipant(s.incident, s.dana, "Dana Example");
        // replace() changes the string in place, so it works on a copy. Rows without the
        // placeholder are compared as they are.
        QCOMPARE(summaryOf(&panel), QString(summary).replace("%1", uuid));
        QCOMPARE(enabled(&panel, "viewCasePersonProfile"), view);
        QCOMPARE(enabled(&panel, "chooseCasePersonMaster"), choose);
        QVERIFY(enabled(&panel, "caseManagePeople"));
        QVERIFY(ask.asked.isEmpty());
        QCOMPARE(s.f->dump(), before);
    }

    // The second constructor argument decides whether linking is offered. When it is false, the
    // manage button is not created at all, while the choose button exists but stays hidden;
    // viewing the pinned profile still works.
    void readOnlyPanelHasNoLinking()
    {
        Scene s = scene();
        const QString uuid = savePerson(*s.f, "Dana Example");
        QVERIFY(link(*s.f, uuid, 1, s.incident, s.dana));
        CasePersonMasterPanel panel(s.f->service(), false);
        panel.setParticipant(s.incident, s.dana, QString());
        // isVisible is false for every child of a window that has not been shown, so without this
        // call the visibility check below would pass whatever the panel did.
        panel.show();
        QVERIFY(!child<QPushButton>(&panel, "caseManagePeople"));
        QVERIFY(!child<QPushButton>(&panel, "chooseCasePersonMaster")->isVisible());
        QVERIFY(child<QPushButton>(&panel, "viewCasePersonProfile")->isEnabled());
        QVERIFY(buttonText(&panel, "Refresh"));
    }

    // The check: a participant linked through the panel keeps the chosen revision, and
    // the linked persons tab then refuses its ordinary removal.
    void linkThroughPanelPinsChosenRevision()
    {
        Scene s = scene();
        QVERIFY(s.dana > 0);
        // A second person in the list makes the test depend on picking the right uuid and not
        // simply the only row.
        const QString other = savePerson(*s.f, "Another Person");
        const QString uuid = savePerson(*s.f, "Dana Example");
        // Revision 2 exists before the dialog opens, so 2 is the revision the link must pin.
        QCOMPARE(savePerson(*s.f, "Dana Example-Jones", uuid, 1), uuid);
        IntakeAskUser ask;
        ask.yesAnswer = true;
        // Filled inside the callback and compared afterwards, because QVERIFY and QCOMPARE expand
        // to a plain return, which does not compile in a lambda that returns an int.
        QStringList seenStatus;
        QString confirmText;
        // Plays the user while the panel waits for the dialog. The returned number stands for the
        // dialog's result: 0 equals QDialog::Rejected, so any early exit looks like a cancel and
        // makes the checks on the link fail.
        ask.dialogAnswer = [&](QDialog &dialog) {
            if (dialog.objectName() != QLatin1String("personLinkDialog"))
                return 0;
            seenStatus << statusOf(&dialog);
            QListWidget *list = choices(&dialog);
            const int row = rowOf(list, uuid);
            if (row < 0 || rowOf(list, other) < 0)
                return 0;
            // Nothing is chosen before the user picks a row.
            seenStatus << (child<QPushButton>(&dialog, "confirmPersonLink")->isEnabled()
                               ? QStringLiteral("confirm enabled")
                               : QStringLiteral("confirm disabled"));
            list->setCurrentRow(row);
            // The newest revision is shown; a directory person has no provenance line.
            seenStatus << child<QLabel>(&dialog, "profileIdentity")->text()
                       << child<QLabel>(&dialog, "profileProvenance")->text();
            // This click asks the yes/no question through the same ask object, which answers yes,
            // so the link is already stored when the result is read on the next line.
            child<QPushButton>(&dialog, "confirmPersonLink")->click();
            return dialog.result();
        };
        LinkedPersonsTab tab(s.f->service(), nullptr, &ask);
        IncidentWorkspaceSnapshot snapshot;
        // The tab works on a list of participants handed to it, so the test loads the incident as
        // the service sees it.
        QVERIFY(s.f->service()->loadIncidentWorkspace(s.incident, snapshot).ok);
        tab.setCasePersons(snapshot.casePersons);
        auto *table = tab.findChild<QTableWidget *>(QStringLiteral("linkedCasePersonsTable"));
        int danaRow = -1;
        // Looks for the participant id stored on column 0 instead of assuming a row order.
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->data(Qt::UserRole).toInt() == s.dana)
                danaRow = row;
        }
        QVERIFY(danaRow >= 0);
        table->setCurrentCell(danaRow, 0);
        QVERIFY(enabled(&tab, "chooseCasePersonMaster"));
        child<QPushButton>(&tab, "chooseCasePersonMaster")->click();
        // In order: the status on opening, the confirm button before a choice, then identity and
        // provenance after choosing. Any early return from the callback would leave the list
        // shorter and fail here.
        QCOMPARE(seenStatus, (QStringList{kBrowse, "confirm disabled", "Person " + uuid + " | profile revision 2", ""}));
        const QStringList questions = ask.askedOf("yes");
        QCOMPARE(questions.size(), 1);
        // Recorded questions have the form kind|title|message. The message names both sides of the
        // link: incident and participant ids with the case name, then uuid and revision with the
        // profile name, which may differ from the case name as it does here.
        QCOMPARE(questions.first(),
                 "yes|People|Confirm this identity link. Existing case details and historical "
                 "examinations will not be rewritten.\n"
                     + QString::number(s.incident) + " / " + QString::number(s.dana)
                     + " / Dana Example\n" + uuid + " / 2\nDana Example-Jones");
        // rows() joins the columns with a bar, so the expected value reads uuid, pinned revision
        // 2, incident id.
        QCOMPARE(s.f->rows("SELECT person_uuid, person_revision, incident_id FROM "
                           "office_person_case_links WHERE case_person_id = ?1",
                           {s.dana}),
                 uuid + "|2|" + QString::number(s.incident));
        QCOMPARE(s.f->scalar("SELECT count(*) FROM audit_log WHERE action_type = 'explicit_case_link'"),
                 QStringLiteral("1"));
        // The summary and buttons must follow the new link without the participant being selected
        // again.
        QCOMPARE(summaryOf(&tab), "Person " + uuid + " | profile revision 2");
        QVERIFY(!enabled(&tab, "chooseCasePersonMaster"));

        // Forgets the link question so that the next comparison sees only what removal asks.
        ask.asked.clear();
        const QString before = s.f->dump();
        table->setCurrentCell(danaRow, 0);
        buttonText(&tab, "Remove Person")->click();
        QCOMPARE(ask.asked,
                 QStringList{"inform|Linked Persons|This participant has a preserved person link. "
                             "Ordinary removal is refused; an audited correction is required."});
        // Two participants and no removed ids show that the refusal left the tab's own list alone,
        // besides the store.
        QCOMPARE(tab.casePersons().size(), 2);
        QVERIFY(tab.removedCasePersonIds().isEmpty());
        QCOMPARE(s.f->dump(), before);
    }

    // Cancelling the question keeps the chosen person; a newer revision saved meanwhile by
    // another window makes the store refuse, and the dialog stays open with nothing chosen.
    void confirmationCancelledAndRaceLost()
    {
        Scene s = scene();
        const QString uuid = savePerson(*s.f, "Dana Example");
        IntakeAskUser ask;
        // The dialog is built and clicked directly without being run, so the test can save a
        // revision between two clicks.
        PersonLinkDialog dialog(s.f->service(), s.incident, s.dana, "Dana Example", nullptr, &ask);
        QCOMPARE(dialog.objectName(), QStringLiteral("personLinkDialog"));
        QCOMPARE(dialog.size(), QSize(1100, 720));
        choices(&dialog)->setCurrentRow(rowOf(choices(&dialog), uuid));
        auto *confirm = child<QPushButton>(&dialog, "confirmPersonLink");
        QVERIFY(confirm->isEnabled());
        const QString before = s.f->dump();
        ask.yesAnswer = false;
        confirm->click();
        QCOMPARE(ask.askedOf("yes").size(), 1);
        QVERIFY(confirm->isEnabled());
        QCOMPARE(child<QLabel>(&dialog, "profileIdentity")->text(),
                 "Person " + uuid + " | profile revision 1");
        QCOMPARE(s.f->dump(), before);

        // Stands in for the other window. The dialog still holds revision 1 from when the person
        // was chosen, while the store now has revision 2.
        QCOMPARE(savePerson(*s.f, "Dana Newer", uuid, 1), uuid);
        // The save above was itself a write, so the earlier dump can no longer serve as the
        // baseline.
        const QString afterRevision = s.f->dump();
        ask.yesAnswer = true;
        confirm->click();
        // Rejected is also the value a dialog starts with, so this only shows that the refused
        // link did not accept it.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(statusOf(&dialog), PersonMasterStore::failureText());
        QVERIFY(!confirm->isEnabled());
        QCOMPARE(child<QLabel>(&dialog, "profileIdentity")->text(), QString());
        QCOMPARE(s.f->dump(), afterRevision);
        // Counts links of every participant, so a link stored under a wrong id would be noticed as
        // well.
        QCOMPARE(s.f->scalar("SELECT count(*) FROM office_person_case_links"), QStringLiteral("0"));
    }

    void unusableParticipant_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("already linked") << "linked";
        QTest::newRow("participant of another incident") << "other";
        QTest::newRow("no such participant") << "missing";
    }

    // A participant that is linked or cannot be read leaves only Cancel.
    void unusableParticipant()
    {
        QFETCH(QString, which);
        Scene s = scene();
        const QString uuid = savePerson(*s.f, "Dana Example");
        int person = s.dana;
        if (which == "linked")
            QVERIFY(link(*s.f, uuid, 1, s.incident, s.dana));
        else if (which == "other")
            person = s.kim;
        else
            person = 9999;
        const QString before = s.f->dump();
        IntakeAskUser ask;
        PersonLinkDialog dialog(s.f->service(), s.incident, person, "X", nullptr, &ask);
        QCOMPARE(statusOf(&dialog), kUnavailable);
        QVERIFY(!choices(&dialog)->isEnabled());
        QVERIFY(!buttonText(&dialog, "Previous")->isEnabled());
        QVERIFY(!buttonText(&dialog, "Next")->isEnabled());
        QVERIFY(!child<QPushButton>(&dialog, "confirmPersonLink")->isEnabled());
        // click() does nothing on a disabled button, so no question may be recorded.
        child<QPushButton>(&dialog, "confirmPersonLink")->click();
        QVERIFY(ask.asked.isEmpty());
        QVERIFY(buttonText(&dialog, "Cancel")->isEnabled());
        QCOMPARE(s.f->dump(), before);
    }

    void refusedAccount_data()
    {
        QTest::addColumn<QString>("who");
        QTest::newRow("reviewer and supervisor") << "rae";
        QTest::newRow("nobody signed in") << "";
        QTest::newRow("deactivated examiner") << "eli-deactivated";
    }

    // An account the store refuses sees the store's one text and can write nothing.
    void refusedAccount()
    {
        QFETCH(QString, who);
        Scene s = scene();
        // Saved while ada is signed in, so there is a person to list. The empty list further down
        // then comes from the refusal and not from an empty directory.
        QVERIFY(!savePerson(*s.f, "Dana Example").isEmpty());
        // The part before the first dash is the login: "eli-deactivated" gives "eli", and "rae"
        // stays as it is. The suffix only selects the deactivation step below.
        const QString login = who.section('-', 0, 0);
        if (login.isEmpty())
            (void)s.f->service()->signOut(); // signed out as a setup step; what follows is checked
        else
            QCOMPARE(s.f->signIn(login), QString());
        if (who.endsWith("deactivated"))
            QCOMPARE(s.f->exec(QStringLiteral("UPDATE workflow_users SET active_flag = 0 WHERE "
                                              "workflow_user_id = %1").arg(s.eli)),
                     QString());
        const QString before = s.f->dump();
        IntakeAskUser ask;
        PersonLinkDialog dialog(s.f->service(), s.incident, s.dana, "Dana", nullptr, &ask);
        QCOMPARE(choices(&dialog)->count(), 0);
        QCOMPARE(statusOf(&dialog), kUnavailable);
        QCOMPARE(s.f->dump(), before);
    }

    // Uses exactly 100 persons, the size of one page, because that is the case where a full page
    // cannot tell whether another follows.
    void paging()
    {
        Scene s = scene();
        QVector<QString> uuids;
        for (int i = 0; i < 100; ++i) {
            const QString uuid = savePerson(*s.f, QStringLiteral("Person %1").arg(i));
            QVERIFY(!uuid.isEmpty());
            uuids << uuid;
        }
        IntakeAskUser ask;
        PersonLinkDialog dialog(s.f->service(), s.incident, s.dana, "Dana", nullptr, &ask);
        QPushButton *previous = buttonText(&dialog, "Previous");
        QPushButton *next = buttonText(&dialog, "Next");
        QCOMPARE(choices(&dialog)->count(), 100);
        QCOMPARE(choices(&dialog)->currentRow(), -1);
        QVERIFY(!previous->isEnabled());
        // Exactly one full page: "Next" is offered although nobody follows.
        QVERIFY(next->isEnabled());
        // The first row has to be the smallest uuid, so the order does not come from the names or
        // from when the persons were created.
        std::sort(uuids.begin(), uuids.end());
        QListWidgetItem *first = choices(&dialog)->item(0);
        QCOMPARE(first->data(Qt::UserRole).toString(), uuids.first());
        // The uuid in brackets after the name lets the user tell persons with the same name apart.
        QVERIFY(first->text().endsWith(" [" + uuids.first() + "]"));
        QCOMPARE(first->toolTip(), first->text());
        // "Previous" on the first page does nothing.
        QMetaObject::invokeMethod(previous, "click");
        QCOMPARE(choices(&dialog)->count(), 100);
        // Moves on to an empty second page. Fewer rows than a full page switch Next off, while
        // Previous leads back to the 100 persons.
        next->click();
        QCOMPARE(choices(&dialog)->count(), 0);
        QVERIFY(previous->isEnabled());
        QVERIFY(!next->isEnabled());
        previous->click();
        QCOMPARE(choices(&dialog)->count(), 100);
        QVERIFY(!previous->isEnabled());
    }

    // Feeds one view three profiles in turn, which also checks that text from an earlier profile
    // does not remain.
    void profileView()
    {
        PersonProfileView view;
        QJsonObject facts = IdentityFixture::validFacts("Dana Example");
        // Uses a status the view has no wording for; the table must then show it as stored, unlike
        // the label given to the status in row 0.
        facts.insert("pronouns", IdentityFixture::fact("rumoured", "she/her", "neighbour", "address"));
        // Revision 2 with latest_revision 3 is what makes the notice add its second line about a
        // newer revision.
        QJsonObject profile{{"contract", "native-person-1"},
                            {"person_uuid", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                            {"revision", 2},
                            {"facts", facts},
                            {"saved_at", "2026-12-01 10:00:00"},
                            {"saved_by_account_uuid", "acc-1"},
                            {"latest_revision", 3}};
        view.showProfile(profile);
        QCOMPARE(child<QLabel>(&view, "profileIdentity")->text(),
                 QStringLiteral("Person 0f8fad5b-d9cb-469f-a165-70867728950e | profile revision 2"));
        QCOMPARE(child<QLabel>(&view, "profileProvenance")->text(),
                 QStringLiteral("Saved at 2026-12-01 10:00:00 UTC | account acc-1"));
        QCOMPARE(child<QLabel>(&view, "profileNotice")->text(),
                 QStringLiteral("Read-only sourced facts. Reported is not verified. No examination "
                                "or question text is changed.\nA newer profile revision (3) exists. "
                                "This case still uses its pinned revision."));
        auto *table = child<QTableWidget>(&view, "personProfileFacts");
        // The table has a row for every known fact, including those without an answer, which read
        // "Not asked" as row 1 does.
        QCOMPARE(table->rowCount(), 17);
        QCOMPARE(table->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(table->verticalHeaderItem(0)->text(), QStringLiteral("Preferred name"));
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Dana Example"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Reported by source"));
        QCOMPARE(table->item(0, 0)->toolTip(), QStringLiteral("Dana Example"));
        QCOMPARE(table->item(5, 1)->text(), QStringLiteral("rumoured"));
        QCOMPARE(table->item(5, 2)->text(), QStringLiteral("neighbour"));
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("Not asked"));

        // Without saved_at the whole provenance line disappears, even though the account uuid is
        // still present. With latest_revision equal to revision, the notice shrinks to one line.
        profile.remove("saved_at");
        profile.insert("latest_revision", 2);
        view.showProfile(profile);
        QCOMPARE(child<QLabel>(&view, "profileProvenance")->text(), QString());
        QVERIFY(!child<QLabel>(&view, "profileNotice")->text().contains('\n'));

        // An empty profile clears the view, which keeps a person's facts from staying on screen
        // once nothing is chosen.
        view.showProfile(QJsonObject());
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(child<QLabel>(&view, "profileIdentity")->text(), QString());
        QCOMPARE(child<QLabel>(&view, "profileNotice")->text(), QString());
    }

    // "View pinned person profile" opens the pinned revision with its provenance; the panel
    // may be destroyed from a handler while that window runs.
    void pinnedWindowAndCarelessCaller()
    {
        Scene s = scene();
        const QString uuid = savePerson(*s.f, "Dana Example");
        QVERIFY(link(*s.f, uuid, 1, s.incident, s.dana));
        // The newer revision has another name, so "Dana Example" in the window proves that it
        // loaded the pinned revision 1.
        QCOMPARE(savePerson(*s.f, "Dana Later", uuid, 1), uuid);
        IntakeAskUser ask;
        QStringList seen;
        ask.dialogAnswer = [&](QDialog &window) {
            // left(9) keeps only "Saved at ", since the time differs on every run. section('\n',
            // 1) skips the fixed first line of the notice and keeps the part about the newer
            // revision.
            seen << window.objectName() << window.windowTitle()
                 << child<QLabel>(&window, "profileProvenance")->text().left(9)
                 << child<QLabel>(&window, "profileNotice")->text().section('\n', 1)
                 << child<QTableWidget>(&window, "personProfileFacts")->item(0, 0)->text();
            return 0;
        };
        // Allocated on the heap because the second handler deletes it; a panel on the stack would
        // be destroyed twice.
        auto *panel = new CasePersonMasterPanel(s.f->service(), true, nullptr, &ask);
        panel->setParticipant(s.incident, s.dana, "Dana Example");
        child<QPushButton>(panel, "viewCasePersonProfile")->click();
        QCOMPARE(seen, (QStringList{"pinnedPersonProfileDialog", "View pinned person profile",
                                    "Saved at ",
                                    "A newer profile revision (2) exists. This case still uses its "
                                    "pinned revision.",
                                    "Dana Example"}));

        // QPointer turns null when the panel is destroyed, so the test can check for that without
        // touching the dangling raw pointer.
        QPointer<CasePersonMasterPanel> alive(panel);
        // Deletes the panel while its own click handler is still waiting for the window. After the
        // window returns, the handler must not use any member of the panel.
        ask.dialogAnswer = [panel](QDialog &) {
            delete panel;
            return 0;
        };
        child<QPushButton>(panel, "viewCasePersonProfile")->click();
        QVERIFY(alive.isNull());
    }
};

// Creates the application object that the widgets and qApp need, then runs the class. The
// generated moc file is included below because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_CasePersonMasterPanel)
#include "tst_CasePersonMasterPanel.moc"
