/*
 * Signs an admin in to one case with two participants, puts person records behind them, and takes
 * each widget in turn through load, select, check and picture, once per language. One fixture and
 * one case serve the whole body, so the steps depend on their order: the link has to be made
 * before the panel can show it, and the admin has to be signed in again after the refused account.
 * Prompts and modal windows go to an IntakeAskUser object, so no step waits for a person. Layout
 * direction and a few texts are asserted along the way, while the pictures themselves are compared
 * with nothing.
 */
#include "IdentityFixture.h"
#include "IntakeAskUser.h"
#include "UiTestSupport.h"

#include "app/ApplicationUiTranslator.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "workflow/incident/ui/CasePersonDialog.h"
#include "workflow/incident/ui/CasePersonMasterPanel.h"
#include "workflow/incident/ui/FactsTab.h"
#include "workflow/incident/ui/IncidentFactDialog.h"
#include "workflow/incident/ui/IncidentIssueDialog.h"
#include "workflow/incident/ui/IssuesTab.h"
#include "workflow/incident/ui/LinkedPersonsTab.h"
#include "workflow/incident/ui/PersonLinkDialog.h"
#include "workflow/incident/ui/QuestionPretestReviewDialog.h"
#include "workflow/incident/ui/QuestionV2Dialog.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// The intake tabs, the person link panel in its four states, the link dialog, the pinned
// profile window and the five editors, in English and Hebrew. With KESTRILON_SCREENSHOT_DIR set
// each is saved as a picture to look at; the checks hold either way.
class tst_IntakeShots : public QObject
{
    Q_OBJECT

    static void shoot(QWidget *widget, const QString &name)
    {
        widget->show();
        // A failed QVERIFY returns from shoot alone. The row is then marked as failed, but the
        // test body goes on to its next step.
        QVERIFY(QTest::qWaitForWindowExposed(widget));
        // The wait runs the event loop, so pending layout and paint events are handled before the
        // picture is taken.
        QTest::qWait(50);
        saveScreenshot(widget, name);
    }

    static QString summaryOf(QWidget *w)
    {
        // The widget has to contain a label of this name, as the result of findChild is used at
        // once.
        return w->findChild<QLabel *>(QStringLiteral("casePersonMasterSummary"))->text();
    }

private slots:
    // Runs after each language row, also after one that ended early. An invalid QVariant removes
    // the dynamic property, so the next row starts without a language.
    void cleanup() { qApp->setProperty("kestrilonUiLocale", QVariant()); }

    void shots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void shots()
    {
        QFETCH(QString, language);
        // Declared before the fixture and the widgets, so it is destroyed after them. Translator
        // and locale property are both in place before the first widget is built, because texts
        // and direction are checked on widgets that are never told of a later change.
        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", language);
        const Qt::LayoutDirection direction = language == "he" ? Qt::RightToLeft : Qt::LeftToRight;
        // With "he" the tag is "intake-he-", so the first picture is named
        // "intake-he-panel-linked" and the two languages do not overwrite each other.
        const QString tag = QStringLiteral("intake-") + language + QLatin1Char('-');

        IdentityFixture f;
        QVERIFY(f.isValid());
        f.addUser("ada", {"admin"}, true, true, "Ada Admin");
        f.addUser("rae", {"reviewer"});
        // signIn returns a message, and an empty one means success.
        QCOMPARE(f.signIn("ada"), QString());
        const int incident = f.addIncident("C-2026-017");
        const int dana = f.addCasePerson(incident, "Dana", "Levi");
        const int omer = f.addCasePerson(incident, "Omer", "Katz");
        QString uuid;
        {
            PersonMasterStore store(f.service());
            QString error;
            QVERIFY(store.savePerson(IdentityFixture::validFacts("Dana Levi"), QString(), 0, uuid, error));
            // The order makes the first panel state. Dana's participant is linked to revision 1,
            // and then the same uuid is saved again on top of revision 1 as "Dana Levi-Cohen",
            // which leaves the link one revision behind. Noa is a second, unrelated person, needed
            // later as a choice in the link dialog.
            QVERIFY(store.linkPersonToCase(uuid, 1, incident, dana, error));
            QString same;
            QVERIFY(store.savePerson(IdentityFixture::validFacts("Dana Levi-Cohen"), uuid, 1, same, error));
            QString other;
            QVERIFY(store.savePerson(IdentityFixture::validFacts("Noa Shapiro"), QString(), 0, other, error));
        }
        IncidentWorkspaceSnapshot snapshot;
        QVERIFY(f.service()->loadIncidentWorkspace(incident, snapshot).ok);
        // The roles are set on the loaded copy only and are not written to the case. Here the
        // participant who is not Dana is Omer, so he becomes the witness.
        for (CasePersonRecord &p : snapshot.casePersons)
            p.person_role = p.case_person_id == dana ? QStringLiteral("suspect") : QStringLiteral("witness");

        // Declared ahead of the widgets that keep a pointer to it, so it outlives them.
        IntakeAskUser ask;
        // Persons tab with the panel: linked (newer revision exists), not linked, unsaved row.
        LinkedPersonsTab persons(f.service(), nullptr, &ask);
        QCOMPARE(persons.layoutDirection(), direction);
        persons.resize(1000, 520);
        persons.setCasePersons(snapshot.casePersons);
        auto *table = persons.findChild<QTableWidget *>(QStringLiteral("linkedCasePersonsTable"));
        // The table keeps its columns left to right in Hebrew too, although the tab around it is
        // mirrored.
        QCOMPARE(table->layoutDirection(), Qt::LeftToRight);
        table->setCurrentCell(0, 0);
        // A linked participant's summary runs over more than one line, which tells it from a
        // single-line prompt.
        QVERIFY(summaryOf(&persons).contains(QStringLiteral("\n")));
        shoot(&persons, tag + "panel-linked");
        table->setCurrentCell(1, 0);
        QVERIFY(persons.findChild<QPushButton *>(QStringLiteral("chooseCasePersonMaster"))->isEnabled());
        shoot(&persons, tag + "panel-not-linked");
        // No case_person_id is given, which is what makes this row an unsaved one. Its role code
        // has no label, so the picture also shows how such a code looks.
        CasePersonRecord added;
        added.first_name = QStringLiteral("New");
        added.last_name = QStringLiteral("Person");
        added.person_role = QStringLiteral("legacy_role");
        QVector<CasePersonRecord> withNew = snapshot.casePersons;
        withNew << added;
        persons.setCasePersons(withNew);
        table->setCurrentCell(2, 0);
        shoot(&persons, tag + "panel-save-first");
        // Error state: an account the person store refuses.
        QCOMPARE(f.signIn("rae"), QString());
        // Loading and selecting again makes the panel read the link under the new account. The
        // expected text goes through trInterfaceText because the panel shows it in the current
        // language.
        persons.setCasePersons(snapshot.casePersons);
        table->setCurrentCell(0, 0);
        QCOMPARE(summaryOf(&persons), trInterfaceText(PersonMasterStore::failureText()));
        shoot(&persons, tag + "panel-error");
        // The link dialog and the profile below need an account that may read persons.
        QCOMPARE(f.signIn("ada"), QString());

        // Link dialog with a person chosen for Omer.
        PersonLinkDialog link(f.service(), incident, omer, "Omer Katz", nullptr, &ask);
        QCOMPARE(link.layoutDirection(), direction);
        auto *list = link.findChild<QListWidget *>(QStringLiteral("linkPersonChoices"));
        // Three saves gave two persons, since two of them share a uuid, so the list offers two
        // choices and not three.
        QCOMPARE(list->count(), 2);
        // Picks Noa whichever way the list is sorted: row 0 if its text starts with "Noa",
        // otherwise row 1. The count checked above makes row 1 valid.
        list->setCurrentRow(list->item(0)->text().startsWith(QStringLiteral("Noa")) ? 0 : 1);
        shoot(&link, tag + "link-dialog");

        // Pinned profile window of Dana.
        CasePersonMasterPanel panel(f.service(), true, nullptr, &ask);
        panel.setParticipant(incident, dana, QStringLiteral("Dana Levi"));
        bool windowShown = false;
        // Neither language expects LayoutDirectionAuto, so this start value cannot pass for a real
        // result if the window never opens.
        Qt::LayoutDirection windowDirection = Qt::LayoutDirectionAuto;
        // Called from within the click below, while the captured locals are still alive. The
        // picture is taken here because the window exists only during this call. Returning 0 is
        // the same as QDialog::Rejected.
        ask.dialogAnswer = [&](QDialog &window) {
            windowShown = window.objectName() == QLatin1String("pinnedPersonProfileDialog");
            windowDirection = window.layoutDirection();
            if (windowShown) {
                window.resize(1000, 680);
                shoot(&window, tag + "pinned-profile");
            }
            return 0;
        };
        panel.findChild<QPushButton *>(QStringLiteral("viewCasePersonProfile"))->click();
        QVERIFY(windowShown);
        QCOMPARE(windowDirection, direction);

        // Facts and issues tabs.
        FactsTab facts(nullptr, &ask);
        facts.resize(900, 360);
        IncidentFactRecord fact;
        fact.fact_id = 3;
        fact.fact_type = QStringLiteral("witness_claim");
        fact.fact_text = QStringLiteral("The safe was found open at 07:40 on 2026-03-03.");
        fact.is_question_relevant = true;
        // A copy that differs in id, text, relevance and type. "hearsay" is a type without a
        // label, so the table shows one labelled type and one stored code.
        IncidentFactRecord legacy = fact;
        legacy.fact_id = 4;
        legacy.fact_type = QStringLiteral("hearsay");
        legacy.fact_text = QStringLiteral("A colleague says the key was lent out.");
        legacy.is_question_relevant = false;
        facts.setFacts({fact, legacy});
        shoot(&facts, tag + "facts-tab");

        IssuesTab issues(f.service(), nullptr, &ask);
        issues.resize(1000, 460);
        IncidentIssueRecord issue;
        issue.issue_id = 5;
        issue.issue_title = QStringLiteral("Cash box removal");
        issue.issue_type = QStringLiteral("theft");
        issue.issue_statement = QStringLiteral("Did you remove money from the office?");
        issue.action_verb = QStringLiteral("took");
        issue.target_object = QStringLiteral("cash box");
        issue.time_anchor_text = QStringLiteral("on 3 March 2026");
        issue.status_code = QStringLiteral("primary");
        issue.source_type = QStringLiteral("issue_template");
        issue.source_detail = QStringLiteral("Theft of cash");
        issues.setWorkspace(snapshot.incident, snapshot.casePersons, {issue});
        shoot(&issues, tag + "issues-tab");

        // The five editors, loaded with stored records (one with a retired fact type).
        CasePersonDialog personEditor(f.service());
        CasePersonRecord stored = snapshot.casePersons.first();
        stored.date_of_birth = QStringLiteral("1990-04-12");
        stored.phone = QStringLiteral("+972-3-555-0101");
        stored.email = QStringLiteral("dana@example.org");
        stored.suitability_status = QString();
        personEditor.setCasePerson(stored);
        shoot(&personEditor, tag + "editor-person");
        IncidentFactDialog factEditor;
        factEditor.setFact(legacy);
        // The editor has to hand a retired type back unchanged, or opening and accepting an old
        // fact would quietly change its type.
        QCOMPARE(factEditor.fact().fact_type, QStringLiteral("hearsay"));
        shoot(&factEditor, tag + "editor-fact");
        IncidentIssueDialog issueEditor(f.service());
        // The code is added only now, after the issues tab was loaded, and the question below
        // targets the same "ISS-001".
        issue.issue_code = QStringLiteral("ISS-001");
        issueEditor.setIssue(issue);
        shoot(&issueEditor, tag + "editor-issue");
        QuestionV2Dialog questionEditor;
        QuestionRecord question;
        question.sequence_no = 3;
        question.question_type = QStringLiteral("relevant");
        question.question_text = QStringLiteral("Did you take the cash box on 3 March 2026?");
        question.target_issue_code = QStringLiteral("ISS-001");
        questionEditor.setQuestion(question);
        shoot(&questionEditor, tag + "editor-question");
        QuestionPretestReviewDialog reviewEditor;
        QuestionPretestReviewRecord review;
        review.review_status = QStringLiteral("clarified");
        review.clarification_notes = QStringLiteral("Explained 'cash box'.");
        reviewEditor.setReview(review, question.question_text);
        shoot(&reviewEditor, tag + "editor-review");
        // The element type is spelled out because the five addresses have different types, from
        // which no common list type can be deduced.
        for (QDialog *dialog : std::initializer_list<QDialog *>{&personEditor, &factEditor, &issueEditor,
                                                               &questionEditor, &reviewEditor})
            QCOMPARE(dialog->layoutDirection(), direction);

        // The translator is a local, so it is taken off the application before it goes out of
        // scope.
        QCoreApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(tst_IntakeShots)
#include "tst_IntakeShots.moc"
