// The exam identity panel over real identity stores, driven as an office user would: each of
// its states, the freeze (one bound row, its audit, and a binding the database then refuses
// to overwrite), a cancelled or outdated question, a panel destroyed while it asks, and the two
// read-only views.
#include "ExamTestSupport.h"
#include "app/ApplicationUiTranslator.h"
#include "app/InterfaceTextTable.h"
#include "IdentityFixture.h"
#include "RecordingAskUser.h"
#include "next/handoff/identity/ExaminerProfileStore.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "workflow/exam/ExaminerProfileLabels.h"
#include "workflow/exam/ui/ExamIdentityPanel.h"
#include "workflow/exam/ui/ExamPreparationTab.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// The expected texts are spelled out in full and compared with the whole label, so a wording
// change in the panel has to be repeated here. This one is expected when either the incident id or
// the exam id is 0.
const char kNoContext[] = "Save and select an exam with a linked person before freezing its identity.";
// Expected when both ids are set but the exam is started, completed or has a participant without a
// person link.
const char kNotFreezable[] =
    "Only an unstarted saved exam with a valid linked person can be frozen. Save or reload the exam.";
const char kFreezable[] = "No exam identity is frozen. Select an eligible examiner explicitly and freeze before Open "
                          "Live Exam; a started exam can no longer be frozen. The legacy examiner text remains "
                          "unchanged.";
// Needs an identity that is already frozen. Before a freeze, switching to the unlinked participant
// gives kNotFreezable instead, as freezeNotCarriedOut() checks.
const char kOtherParticipant[] =
    "Unsaved participant selection differs from the saved exam. Save or cancel the changes.";
const char kProfileUnavailable[] = "Examiner profile unavailable or changed. Reload and check your account, selected "
                                   "examiner and the user key.";

// Answers the freeze question and can act while it is open.
class FreezeAsk : public RecordingAskUser
{
public:
    // Runs once the question has been recorded and its answer fixed; an empty function is skipped.
    std::function<void()> whileAsked;
    bool confirmYesCancelOver(QWidget *parent, const QString &title, const QString &text) override
    {
        // The answer is fetched before the callback runs, so the caller still gets "yes" after the
        // callback has changed the context or the database. The parent is not touched after the
        // callback, which may have deleted the panel.
        const bool answer = RecordingAskUser::confirmYesCancelOver(parent, title, text);
        if (whileAsked)
            whileAsked();
        return answer;
    }
};

}

// Each test, and each data row, gets its own fixture from init(), so a freeze made in one does not
// reach the next. Widgets are looked up by object name, so the names used here must stay the same
// as those the panel sets.
class tst_ExamIdentityPanel : public QObject
{
    Q_OBJECT

    // Administrator "ada" (signed in), examiners "eve" (two profile revisions) and "ivan" (none);
    // one incident with two participants, the first linked to a person; a draft exam of it.
    std::unique_ptr<IdentityFixture> f;
    // These are the numeric user ids that the selector keeps as item data. The profile store and
    // the visible texts use the account string from accountOf() instead.
    int ada = 0, eve = 0, ivan = 0;
    int incident = 0, participant = 0, other = 0, exam = 0;
    // Filled by savePerson() in init(), and later compared with the person_uuid column of the
    // frozen row.
    QString person;
    // Panels receive the address of this member, so it has to outlive them; init() therefore
    // assigns over it before each test and does not create a new object.
    FreezeAsk ask;

    QString status(ExamIdentityPanel &panel) { return panel.findChild<QLabel *>("examIdentityStatus")->text(); }
    QComboBox *examiner(ExamIdentityPanel &panel) { return panel.findChild<QComboBox *>("examIdentityExaminer"); }
    QPushButton *button(ExamIdentityPanel &panel, const char *name)
    {
        return panel.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // Picks the entry by user id, not by position. The selector must already be filled by
    // setExamContext(): findData() gives -1 for an id that is not listed, and setting that index
    // clears the selection.
    void choose(ExamIdentityPanel &panel, int userId)
    {
        QComboBox *combo = examiner(panel);
        combo->setCurrentIndex(combo->findData(userId));
    }
    // The count comes back as text, so callers compare it with "0".
    QString identities() { return f->scalar("SELECT COUNT(*) FROM office_exam_identities"); }

private slots:
    // Qt Test skips the test functions when this one fails, so a broken database setup is reported
    // once with its own message.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        // Clears the recorded questions, the answer and the callbacks. The callbacks capture local
        // variables of the test that set them, so they must not survive into the next one.
        ask = FreezeAsk();
        f = std::make_unique<IdentityFixture>();
        QVERIFY(f->isValid());
        ada = f->addUser("ada", {"admin"});
        eve = f->addUser("eve", {"examiner"}, true, true, "Eve Examiner");
        ivan = f->addUser("ivan", {"examiner"}, true, true, "Ivan Examiner");
        incident = f->addIncident();
        participant = f->addCasePerson(incident, "Dana", "Example");
        other = f->addCasePerson(incident, "Omar", "Other");
        exam = f->addExam(incident, participant);
        QVERIFY(exam > 0);
        QCOMPARE(f->signIn("ada"), QString());
        PersonMasterStore persons(f->service());
        QString error;
        // The empty id with revision 0 creates a new person, whose id comes back in "person". The
        // link on the next line needs that id, so the order matters.
        QVERIFY2(persons.savePerson(IdentityFixture::validFacts(), QString(), 0, person, error), qPrintable(error));
        QVERIFY2(persons.linkPersonToCase(person, 1, incident, participant, error), qPrintable(error));
        ExaminerProfileStore profiles(f->service());
        // The number after the account is the revision the save builds on: 0 for the first
        // profile, then 1 for the next. That leaves revision 2, with "Eve 2", as the latest, which
        // the freeze question and the profile view are checked against.
        QVERIFY(profiles.saveExaminerProfile(f->accountOf(eve), 0, IdentityFixture::validProfileFields("Eve 1"), error));
        QVERIFY(profiles.saveExaminerProfile(f->accountOf(eve), 1, IdentityFixture::validProfileFields("Eve 2"), error));
    }

    // Qt Test calls this after failed tests too. A panel on a test's stack is already gone by
    // then, so it does not outlive the service it was given.
    void cleanup() { f.reset(); }

    void statesWithoutAFreezableExam_data()
    {
        // Only the sign is used: a negative value passes incident id 0 to the panel.
        QTest::addColumn<int>("incidentOffset"); // 0: the incident, -1: none
        QTest::addColumn<QString>("examKind");   // "none", "draft", "started", "completed", "other"
        QTest::addColumn<QString>("expected");
        QTest::newRow("unsaved exam") << 0 << "none" << kNoContext;
        // The exam id is valid here, which shows that a missing incident alone is enough for the
        // message.
        QTest::newRow("no incident") << -1 << "draft" << kNoContext;
        QTest::newRow("recording started") << 0 << "started" << kNotFreezable;
        QTest::newRow("completed exam") << 0 << "completed" << kNotFreezable;
        QTest::newRow("participant without person link") << 0 << "other" << kNotFreezable;
    }

    void statesWithoutAFreezableExam()
    {
        QFETCH(int, incidentOffset);
        QFETCH(QString, examKind);
        QFETCH(QString, expected);
        // The "draft" row matches no branch below and keeps the fixture's own exam and
        // participant.
        int examId = exam;
        int personId = participant;
        if (examKind == "none")
            examId = 0;
        else if (examKind == "started")
            examId = f->addExam(incident, participant, "in_progress", 7);
        else if (examKind == "completed")
            examId = f->addExam(incident, participant, "completed");
        else if (examKind == "other")
            examId = f->addExam(incident, personId = other);
        // In the "other" row the assignment inside the call changes personId too, so the panel
        // gets the same participant the new exam was saved with. The message then comes from the
        // missing person link, not from a differing selection. Id 0 must pass because the "none"
        // row uses it.
        QVERIFY(examId >= 0);
        // Hashed after the row's exam has been added, so the comparison at the end covers the
        // panel alone: showing a state must leave the database file unchanged byte for byte.
        const QString before = ExamTestSupport::sha256sum(f->path());
        ExamIdentityPanel panel(f->service(), nullptr, &ask);
        panel.setExamContext(incidentOffset < 0 ? 0 : incident, examId, personId);
        QCOMPARE(status(panel), expected);
        // The panel is never shown here, so isVisible() would be false for every child. isHidden()
        // tells whether the selector itself was hidden.
        QVERIFY(examiner(panel)->isHidden());
        QVERIFY(!button(panel, "freezeExamIdentity")->isEnabled());
        QVERIFY(!button(panel, "viewExamPersonSnapshot")->isEnabled());
        QVERIFY(!button(panel, "viewExaminerProfessionalProfile")->isEnabled());
        QCOMPARE(ExamTestSupport::sha256sum(f->path()), before);
    }

    // A signed-in user the store does not serve: its one text, no selector.
    void storeRefusesAReviewer()
    {
        QVERIFY(f->addUser("rex", {"reviewer"}) > 0);
        QCOMPARE(f->signIn("rex"), QString());
        ExamIdentityPanel panel(f->service(), nullptr, &ask);
        panel.setExamContext(incident, exam, participant);
        QCOMPARE(status(panel), ExamIdentityStore::failureText());
        QVERIFY(examiner(panel)->isHidden());
        QVERIFY(!button(panel, "freezeExamIdentity")->isEnabled());
        QVERIFY(!button(panel, "viewExamPersonSnapshot")->isEnabled());
    }

    // The same refusal in a Hebrew interface is shown in Hebrew, never as the English text.
    void storeRefusalInTheInterfaceLanguage()
    {
        QVERIFY(f->addUser("rex", {"reviewer"}) > 0);
        QCOMPARE(f->signIn("rex"), QString());
        // The translator has to be installed before the panel is built and filled, because the
        // texts are looked up then. The shown text is copied and the translator removed before the
        // checks, so a check that fails and returns early does not leave later tests in Hebrew.
        KestrilonNext::ApplicationUiTranslator hebrew(QStringLiteral("he"));
        QCoreApplication::installTranslator(&hebrew);
        ExamIdentityPanel panel(f->service(), nullptr, &ask);
        panel.setExamContext(incident, exam, participant);
        const QString shown = status(panel);
        QCoreApplication::removeTranslator(&hebrew);
        const QString expected = translatedInterfaceText(QStringLiteral("he"), ExamIdentityStore::failureText());
        // Without this, a missing table entry and an empty label would compare as equal.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(shown, expected);
    }

    // Takes one panel through the whole sequence: offered, chosen, asked, bound, then read-only.
    // Each step relies on the state the one before it left.
    void freezeOnceAndForAll()
    {
        ExamIdentityPanel panel(f->service(), nullptr, &ask);
        panel.setExamContext(incident, exam, participant);
        QCOMPARE(status(panel), QString::fromLatin1(kFreezable));
        QVERIFY(!examiner(panel)->isHidden());
        // The prompt plus eve and ivan. The administrator ada is not offered, as she lacks the
        // examiner role.
        QCOMPARE(examiner(panel)->count(), 3);
        QCOMPARE(examiner(panel)->itemText(0), QStringLiteral("Select examiner"));
        QCOMPARE(examiner(panel)->itemText(1), "Eve Examiner | " + f->accountOf(eve));
        QCOMPARE(examiner(panel)->itemData(2).toInt(), ivan);
        // Nothing chosen yet: no freeze.
        QVERIFY(!button(panel, "freezeExamIdentity")->isEnabled());
        QVERIFY(!button(panel, "viewExaminerProfessionalProfile")->isEnabled());

        choose(panel, eve);
        QVERIFY(button(panel, "freezeExamIdentity")->isEnabled());
        QVERIFY(button(panel, "viewExaminerProfessionalProfile")->isEnabled());
        // Must be set before the click: the question is answered inside click(), so the freeze and
        // the new status are complete when it returns.
        ask.yesAnswer = true;
        button(panel, "freezeExamIdentity")->click();
        QCOMPARE(ask.asked.size(), 1);
        // The first arg() fills %1 with the exam id. The two-argument arg() then fills %2 and %3
        // in a single pass, so text inside the account cannot be mistaken for a placeholder.
        QCOMPARE(ask.asked.at(0),
                 QStringLiteral("yes|Exam identity snapshot|Freeze exam %1 with examiner Eve Examiner | %2 and person "
                                "%3 revision 1? This is immutable. No recording starts and no professional approval "
                                "is granted.\nProfessional profile revision 2 will be preserved. Credentials are "
                                "not verified.")
                     .arg(exam)
                     .arg(f->accountOf(eve), person));

        // The whole result is compared, so a second row would fail as well. The fixed 1 is the
        // person's revision, not the examiner's profile revision, which is 2.
        QCOMPARE(f->rows("SELECT exam_id, case_person_id, person_uuid, person_revision, examiner_user_id FROM "
                         "office_exam_identities"),
                 QStringLiteral("%1|%2|%3|1|%4").arg(exam).arg(participant).arg(person).arg(eve));
        // The audit entry carries the exam id as its entity id. Comparing the full result also
        // proves that the freeze was logged exactly once.
        QCOMPARE(f->rows("SELECT entity_name, entity_id FROM audit_log WHERE action_type='explicit_freeze'"),
                 QStringLiteral("office_exam_identities|%1").arg(exam));
        QCOMPARE(status(panel), QStringLiteral("Frozen examiner: Eve Examiner\nAccount: %1\nPerson %2 revision 1")
                                    .arg(f->accountOf(eve), person));
        QVERIFY(examiner(panel)->isHidden());
        QVERIFY(!button(panel, "freezeExamIdentity")->isEnabled());
        QVERIFY(button(panel, "viewExamPersonSnapshot")->isEnabled());
        QVERIFY(button(panel, "viewExaminerProfessionalProfile")->isEnabled());

        // The binding cannot be changed behind the panel's back either.
        QString error;
        // The update goes through the sqlite shell and not through the service, so the refusal has
        // to come from the database itself. The revision must then still read 1 and not 9.
        ExamTestSupport::sqliteShell(f->path(), "UPDATE office_exam_identities SET person_revision=9", &error);
        QVERIFY2(error.contains("Exam identity bindings cannot be overwritten"), qPrintable(error));
        QCOMPARE(f->scalar("SELECT person_revision FROM office_exam_identities"), QStringLiteral("1"));

        // Another participant chosen in the host tab, then the frozen one again.
        panel.setExamContext(incident, exam, other);
        QCOMPARE(status(panel), QString::fromLatin1(kOtherParticipant));
        QVERIFY(!button(panel, "viewExamPersonSnapshot")->isEnabled());
        // Going back to the bound participant brings the frozen state back from the stored row,
        // without another question.
        panel.setExamContext(incident, exam, participant);
        QVERIFY(status(panel).startsWith("Frozen examiner: Eve Examiner"));
    }

    void examinerWithoutProfile()
    {
        ExamIdentityPanel panel(f->service(), nullptr, &ask);
        panel.setExamContext(incident, exam, participant);
        choose(panel, ivan);
        // A missing profile blocks only the profile view; the freeze stays possible.
        QVERIFY(button(panel, "freezeExamIdentity")->isEnabled());
        QVERIFY(!button(panel, "viewExaminerProfessionalProfile")->isEnabled());
        ask.yesAnswer = true;
        button(panel, "freezeExamIdentity")->click();
        // value(0) gives an empty string when nothing was asked, so the check fails cleanly where
        // at(0) would be out of range.
        QVERIFY(ask.asked.value(0).endsWith(
            "granted.\nNo professional profile will be preserved. Credentials are not verified."));
        QCOMPARE(f->scalar("SELECT examiner_user_id FROM office_exam_identities"), QString::number(ivan));
        QCOMPARE(f->scalar("SELECT COUNT(*) FROM office_examiner_exam_profiles"), QStringLiteral("0"));
        QVERIFY(!button(panel, "viewExaminerProfessionalProfile")->isEnabled());
    }

    // Cancel, a context changed while the question was open, and the panel destroyed meanwhile:
    // nothing is bound.
    void freezeNotCarriedOut_data()
    {
        QTest::addColumn<QString>("how");
        // Only this row answers no. The other three answer yes, so the panel has to notice for
        // itself, after the question closes, that its basis has changed or that it no longer
        // exists.
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("participant changed while asked") << "participant";
        QTest::newRow("exam changed in the database while asked") << "database";
        QTest::newRow("panel destroyed while asked") << "destroy";
    }

    void freezeNotCarriedOut()
    {
        QFETCH(QString, how);
        // Created on the heap because the "destroy" row deletes it from inside its own question.
        // The raw pointer keeps its old value after that; only the guard becomes null.
        auto *panel = new ExamIdentityPanel(f->service(), nullptr, &ask);
        QPointer<ExamIdentityPanel> guard(panel);
        panel->setExamContext(incident, exam, participant);
        choose(*panel, eve);
        ask.yesAnswer = how != "cancel";
        // Runs while the click is still being handled, between the question and whatever the panel
        // does with the answer. A failing QCOMPARE in here leaves only the lambda, not the test.
        ask.whileAsked = [&]() {
            if (how == "participant")
                panel->setExamContext(incident, exam, other);
            else if (how == "database")
                QCOMPARE(f->exec(QStringLiteral("UPDATE kestrilon_exams SET legacy_session_id=5 WHERE exam_id=%1")
                                     .arg(exam)),
                         QString());
            else if (how == "destroy")
                delete panel;
        };
        // Taken just before the click and compared as a difference, so audit rows written during
        // setup do not matter.
        const QString before = f->scalar("SELECT COUNT(*) FROM audit_log");
        QTest::mouseClick(guard ? guard->findChild<QPushButton *>("freezeExamIdentity") : nullptr, Qt::LeftButton);
        QCOMPARE(ask.asked.size(), 1);
        QCOMPARE(identities(), QStringLiteral("0"));
        QCOMPARE(f->scalar("SELECT COUNT(*) FROM audit_log"), before);
        // Returns before the delete at the end, which would otherwise free the panel a second
        // time.
        if (how == "destroy") {
            QVERIFY(guard.isNull());
            return;
        }
        // The other participant has no person link and nothing was frozen, so the text is
        // kNotFreezable and not kOtherParticipant.
        if (how == "participant")
            QCOMPARE(status(*panel), QString::fromLatin1(kNotFreezable));
        else if (how == "database")
            // The store refuses a preview that no longer matches; the panel shows its text.
            QCOMPARE(status(*panel), ExamIdentityStore::failureText());
        delete panel;
    }

    void personSnapshotView()
    {
        ExamIdentityPanel panel(f->service(), nullptr, &ask);
        panel.setExamContext(incident, exam, participant);
        choose(panel, eve);
        ask.yesAnswer = true;
        // The freeze comes first because the snapshot button is enabled only for a frozen
        // identity.
        button(panel, "freezeExamIdentity")->click();
        QString seen;
        // Called with the dialog in place of a user. Everything needed is copied into "seen" here,
        // as the dialog may not exist after the click. If no dialog opens, "seen" stays empty and
        // the comparison fails.
        ask.dialogAnswer = [&](QDialog &dialog) {
            seen = dialog.objectName() + '|' + dialog.windowTitle() + '|'
                   + QString::number(dialog.width()) + 'x' + QString::number(dialog.height());
            const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
            // Each label containing the person id adds the mark once, so the expected text demands
            // exactly one such label.
            for (QLabel *label : labels)
                if (label->text().contains(person))
                    seen += QStringLiteral("|names the person");
            return 0;
        };
        button(panel, "viewExamPersonSnapshot")->click();
        QCOMPARE(seen, QStringLiteral("examPersonSnapshotDialog|View exam person snapshot|1000x680|names the person"));
    }

    void examinerProfileView()
    {
        ExamIdentityPanel panel(f->service(), nullptr, &ask);
        panel.setExamContext(incident, exam, participant);
        choose(panel, eve);
        QString text;
        ask.dialogAnswer = [&](QDialog &dialog) {
            if (dialog.objectName() == "examinerProfileReadDialog")
                text = dialog.findChild<QPlainTextEdit *>("examinerProfileReadText")->toPlainText();
            return 0;
        };
        // Before the freeze: the selected examiner's latest revision.
        button(panel, "viewExaminerProfessionalProfile")->click();
        // Exactly one entry: opening the view asks no question and gives no warning.
        QCOMPARE(ask.asked, QStringList{"dialog||"});
        const QStringList labels = examinerProfileFieldLabel();
        // Labels and keys are parallel lists joined by index below, so they must keep the same
        // length and order.
        QCOMPARE(labels.size(), examinerProfileFieldKeys().size());
        // "Revision: 2", then per field in key order an empty line, its label and its value.
        const QStringList lines = text.split(QLatin1Char('\n'));
        // One revision line plus three lines per field; two fields would give 7. This holds only
        // while no field value contains a line break, which would shift all later lines.
        QCOMPARE(lines.size(), 1 + 3 * labels.size());
        QCOMPARE(lines.at(0), QStringLiteral("Revision: 2"));
        const QJsonObject fields = IdentityFixture::validProfileFields("Eve 2");
        for (int i = 0; i < labels.size(); ++i) {
            QCOMPARE(lines.at(1 + 3 * i), QString());
            QCOMPARE(lines.at(2 + 3 * i), labels.at(i));
            QCOMPARE(lines.at(3 + 3 * i), fields.value(examinerProfileFieldKeys().at(i)).toString());
        }
        QCOMPARE(lines.at(3), QStringLiteral("Eve 2"));
        QCOMPARE(labels.last(), QStringLiteral("Declared validity date (YYYY-MM-DD)"));
    }

    void unreadableProfileRevision()
    {
        ExamIdentityPanel panel(f->service(), nullptr, &ask);
        // Eve has only revisions 1 and 2, so 9 cannot be found; ivan, on the next line, has no
        // profile at all. Both must end in the same warning, with no dialog recorded.
        showExaminerProfileReadDialog(f->service(), f->accountOf(eve), 9, &panel, ask);
        showExaminerProfileReadDialog(f->service(), f->accountOf(ivan), 0, &panel, ask);
        const QString warning = QStringLiteral("warn|Examiner professional profiles|") + kProfileUnavailable;
        QCOMPARE(ask.asked, QStringList({warning, warning}));
    }
    // No examiner is ever preselected: a refresh of the same exam, the panel shown again, or
    // another participant each start from "Select examiner" with the freeze off; nothing is frozen.
    void refreshSelectsNoExaminer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("refresh") << "refresh";
        QTest::newRow("Refresh button") << "button";
        QTest::newRow("shown again") << "show";
        QTest::newRow("same context set again") << "context";
        QTest::newRow("another participant") << "other";
    }

    void refreshSelectsNoExaminer()
    {
        QFETCH(QString, how);
        ExamIdentityPanel panel(f->service(), nullptr, &ask);
        panel.setExamContext(incident, exam, participant);
        QCOMPARE(panel.chosenExaminer(), 0);
        choose(panel, eve);
        QCOMPARE(panel.chosenExaminer(), eve);
        // Proves the button was on before the refresh, so finding it off at the end is the work of
        // the refresh.
        QVERIFY(button(panel, "freezeExamIdentity")->isEnabled());
        if (how == "refresh") {
            panel.refresh();
        } else if (how == "button") {
            QPushButton *refresh = nullptr;
            // The button is found by its visible text, which works because no translator is
            // installed in this test.
            for (QPushButton *b : panel.findChildren<QPushButton *>())
                if (b->text() == QLatin1String("Refresh"))
                    refresh = b;
            QVERIFY(refresh);
            refresh->click();
        } else if (how == "show") {
            panel.show();
            // Waits until the window is really on screen, so that the handling of the show event
            // is done before the checks.
            QVERIFY(QTest::qWaitForWindowExposed(&panel));
        } else if (how == "context") {
            panel.setExamContext(incident, exam, participant);
        } else {
            panel.setExamContext(incident, exam, other);
        }
        QCOMPARE(panel.chosenExaminer(), 0);
        // The other participant has no person link, so the exam is not freezable and there is no
        // selector state to check.
        if (how != "other") {
            QVERIFY(examiner(panel)->isEnabled());
            QCOMPARE(examiner(panel)->currentIndex(), 0);
            QCOMPARE(examiner(panel)->currentData().toInt(), 0);
            // Eve must still be listed after the prompt at index 0: the choice was reset, not the
            // list emptied.
            QCOMPARE(examiner(panel)->findData(eve) > 0, true);
        }
        QVERIFY(!button(panel, "freezeExamIdentity")->isEnabled());
        QCOMPARE(identities(), QStringLiteral("0"));
    }

    // In the exam preparation tab the chosen examiner counts as unsaved input that a refill
    // carries over; leaving with Save never freezes it (the freeze is deliberate and final).
    void preparationTabNeverFreezesOnTheWayOut()
    {
        // The tab offers only examinee candidates.
        QCOMPARE(f->exec(QStringLiteral("UPDATE case_persons SET is_examinee_candidate=1")), QString());
        // Loaded after the update above, so that the snapshot already carries the participants as
        // examinee candidates.
        IncidentWorkspaceSnapshot snapshot;
        QVERIFY(f->service()->loadIncidentWorkspace(incident, snapshot).ok);
        ExamPreparationTab tab(f->service(), nullptr, nullptr, &ask);
        tab.setWorkspace(snapshot);
        tab.loadExam(exam);
        // Loading an exam must not count as input; otherwise the check after the choice would
        // prove nothing.
        QVERIFY(!tab.hasUnsavedInput());
        auto *combo = tab.findChild<QComboBox *>("examIdentityExaminer");
        QVERIFY(combo && combo->isEnabled());
        combo->setCurrentIndex(combo->findData(eve));
        QVERIFY(tab.hasUnsavedInput());

        // The input has to be taken before setWorkspace() refills the tab and put back afterwards.
        // The check compares the user id, so it does not depend on the order of the list.
        const TypedInput typed = tab.typedInput();
        tab.setWorkspace(snapshot);
        tab.restoreTypedInput(typed);
        QCOMPARE(combo->currentData().toInt(), eve);

        // Cleared so that the count below covers only what the save attempt reports.
        ask.asked.clear();
        // False tells the caller that input is still open. The choice stays selected and unsaved,
        // and the user gets one warning in place of a freeze.
        QVERIFY(!tab.saveUnsavedInput());
        QCOMPARE(ask.asked.size(), 1);
        QVERIFY2(ask.asked.first().startsWith(
                     "warn|Exam Preparation|The examiner chosen for this exam's identity is not frozen."),
                 qPrintable(ask.asked.first()));
        QCOMPARE(identities(), QStringLiteral("0"));
        QCOMPARE(combo->currentData().toInt(), eve);
        QVERIFY(tab.hasUnsavedInput());

        // Discarding is the way out without a freeze: the choice no longer counts as unsaved and
        // still nothing is bound.
        tab.discardUnsavedInput();
        QVERIFY(!tab.hasUnsavedInput());
        QCOMPARE(identities(), QStringLiteral("0"));
    }
};

// Supplies main() with an application object for the widgets. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_ExamIdentityPanel)
#include "tst_ExamIdentityPanel.moc"
