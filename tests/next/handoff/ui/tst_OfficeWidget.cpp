/*
 * Exercises the whole office page on a real Store: registering examiners, assigning an exam,
 * writing and amending opinions, binding accounts, choosing analyses and opening another exam. The
 * usual path is to fill editors, tick the acknowledgement, click, and then compare the status line
 * with what the database holds. A refused action must explain itself and keep the user's text,
 * while a successful save empties the editors. The peer review and history pages are embedded in
 * this one, so their widgets are found through it too. Order matters in the steps: changed text
 * withdraws an acknowledgement, so ticks come after the writing.
 */
#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/OfficeUiTestSupport.h"

#include "app/ApplicationUiTranslator.h"
#include "app/InterfaceTextTable.h"
#include "evidence/InterfaceText.h"
#include "next/handoff/ui/OfficeAskUser.h"
#include "next/handoff/ui/OfficeWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include <functional>

using namespace StoreTest;
using namespace OfficeTest;
using KestrilonNext::OfficeWidget;

namespace {

// Stands in for the confirmation dialog, so that a test can answer without a modal window waiting
// for input. It notes what was asked, runs an optional step while the question is still open, and
// then gives the prepared answer.
class ScriptedAskOfficeWidget : public KestrilonNext::OfficeAskUser
{
public:
    // The answer is read after the step in "during" has run, so the page can be changed between
    // the question being shown and the reply reaching it.
    bool confirmWarning(QWidget *, const QString &title, const QString &text) override
    {
        asked << title + "|" + text;
        if (during)
            during();
        return answer;
    }
    // One entry per question, title and text joined by "|". The length of the list also shows how
    // often the page asked.
    QStringList asked;
    // Declines unless a test says otherwise, so nothing is confirmed by accident.
    bool answer = false;
    // May stay empty. The check before the call is needed because calling an empty std::function
    // throws.
    std::function<void()> during;
};

QString statusOfficeWidget(QWidget &page)
{
    return child<QLabel>(page, "officeStatus")->text();
}

// Finds buttons by their visible text, so it works only while the interface is in English. The
// match is exact and the first hit wins.
QPushButton *button(QWidget &page, const QString &text)
{
    for (QPushButton *b : page.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    // qFatal ends the program, so callers can use the result without a null check.
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

void chooseOfficeWidget(QComboBox *combo, const QString &data)
{
    const int index = combo->findData(data);
    // QVERIFY returns from this helper only. When the id is missing the failure is recorded, the
    // combo keeps its selection, and the calling test goes on.
    QVERIFY(index >= 0);
    combo->setCurrentIndex(index);
}

// Call this before ticking the authorship box: a change to the basis text clears that tick, so a
// tick set earlier would be lost.
void writeEditors(QWidget &page, const QString &summary)
{
    child<QTextEdit>(page, "officeOpinionSummary")->setPlainText(summary);
    child<QTextEdit>(page, "officeOpinionBasis")->setPlainText("Charts");
    child<QTextEdit>(page, "officeOpinionLimitations")->setPlainText("Development only");
}

}

class tst_OfficeWidget : public QObject
{
    Q_OBJECT

private slots:
    void schema2DisablesEverything()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        createEdition(db, "2");
        auto store = openEdition(db);
        const Scene scene = makeScene(*store);
        // Taken after the scene is saved and before the page exists. The equal dump at the end
        // therefore shows that building the page and loading an exam wrote nothing to the
        // database.
        const QString dump = sqlite(db, ".dump");
        QLineEdit attribution;
        OfficeWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        QCOMPARE(page.objectName(), QStringLiteral("officeWorkspace"));
        // findChildren searches the whole widget tree, so buttons inside the embedded pages are
        // covered as well.
        for (QPushButton *b : page.findChildren<QPushButton *>())
            QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
        QVERIFY(!child<QLineEdit>(page, "officeExaminerName")->isEnabled());
        // The introduction is found by its opening words, and it must be enabled so that the
        // explanation stays readable while the buttons are off.
        bool introShown = false;
        for (QLabel *label : page.findChildren<QLabel *>())
            introShown |= label->isEnabled() && label->text().startsWith("Office requires a NEW schema-3 development database.");
        QVERIFY(introShown);
        QCOMPARE(sqlite(db, ".dump"), dump);
    }

    void operatorDeclaredRoad()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        QLineEdit attribution;
        attribution.setText("Clerk C");
        OfficeWidget page(store.get(), &attribution);
        // This store is opened without a host policy, so account binding is not offered. The
        // binding test opens its store with one and expects the field to be enabled.
        QVERIFY(!child<QLineEdit>(page, "officeWorkflowAccountId")->isEnabled());
        QVERIFY(!child<QPushButton>(page, "officeBindAccount")->isEnabled());
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Select an exam. Profiles may be registered without one."));

        child<QLineEdit>(page, "officeExaminerName")->setText("Avi Cohen");
        child<QLineEdit>(page, "officeStaffReference")->setText("ST-A");
        button(page, "Register examiner profile")->click();
        // The emptied name field is the sign that the registration was accepted; after a refusal
        // the text stays.
        QCOMPARE(child<QLineEdit>(page, "officeExaminerName")->text(), QString());
        // The same staff reference in other letters is refused and the fields keep their text.
        child<QLineEdit>(page, "officeExaminerName")->setText("Other");
        // "st-a" against the registered "ST-A" shows that the comparison of staff references
        // ignores case.
        child<QLineEdit>(page, "officeStaffReference")->setText("st-a");
        button(page, "Register examiner profile")->click();
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Not saved — Staff reference already registered; do not merge people by name"));
        QCOMPARE(child<QLineEdit>(page, "officeStaffReference")->text(), QStringLiteral("st-a"));
        page.clearEditors();

        page.setExam(scene.examId);
        auto *examiners = child<QComboBox>(page, "officeExaminers");
        // The first real profile sits at index 1, which is also the index selected next.
        QCOMPARE(examiners->itemText(1), QStringLiteral("Avi Cohen [ST-A]"));
        examiners->setCurrentIndex(1);
        child<QLineEdit>(page, "officeAssignmentReason")->setText("Rota");
        button(page, "Save new assignment")->click();
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Exact exam: %1 | 1 assignments | 0 opinion versions. History is append-only "
                                              "through this API; not a tamper-proof signature.")
                                   .arg(scene.examId));

        // Without the authorship tick nothing is saved and the editors keep their text.
        writeEditors(page, "First view");
        child<QPushButton>(page, "officeSaveOpinion")->click();
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Not saved — Explicit examiner authorship acknowledgement required; not an "
                                              "authenticated signature"));
        QCOMPARE(child<QTextEdit>(page, "officeOpinionSummary")->toPlainText(), QStringLiteral("First view"));
        // Ticked after the text is in place. The text kept from the refused save is then saved as
        // it stands.
        child<QCheckBox>(page, "officeAuthorConfirmed")->setChecked(true);
        child<QPushButton>(page, "officeSaveOpinion")->click();
        QCOMPARE(child<QTextEdit>(page, "officeOpinionSummary")->toPlainText(), QString());
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM office_opinions"), QStringLiteral("1"));

        auto *history = child<QTreeWidget>(page, "officeHistory");
        // Rows follow the order of saving, so the assignment is row 0 and the first opinion row 1.
        // The steps below rely on these positions.
        QCOMPARE(history->topLevelItemCount(), 2);
        QCOMPARE(history->topLevelItem(0)->text(0), QStringLiteral("Assignment"));
        QCOMPARE(history->topLevelItem(1)->text(0), QStringLiteral("Opinion draft v1"));

        // Amendment: refused with text in an editor, refused on an assignment row.
        child<QTextEdit>(page, "officeOpinionBasis")->setPlainText("x");
        // A single "x" in one editor is enough to block loading a draft, because loading would
        // replace text that has not been saved.
        history->setCurrentItem(history->topLevelItem(1));
        child<QPushButton>(page, "officeAmendOpinion")->click();
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Not saved — Save or explicitly clear the current editor before loading a draft"));
        child<QPushButton>(page, "officeClearOpinion")->click();
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Editor cleared explicitly. Saved opinion history is unchanged."));
        // Selecting an assignment shows its reason in the status line, here the "Rota" entered
        // above.
        history->setCurrentItem(history->topLevelItem(0));
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Rota"));
        child<QPushButton>(page, "officeAmendOpinion")->click();
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Not saved — Select an opinion draft, not an assignment"));
        // Loading for amendment copies v1 into the editors. Saving then appends a second record
        // that refers to the first, and v1 stays as it was.
        history->setCurrentItem(history->topLevelItem(1));
        child<QPushButton>(page, "officeAmendOpinion")->click();
        QCOMPARE(child<QTextEdit>(page, "officeOpinionSummary")->toPlainText(), QStringLiteral("First view"));
        QVERIFY(statusOfficeWidget(page).startsWith("Amending draft "));
        child<QTextEdit>(page, "officeOpinionLimitations")->setPlainText("Only one chart");
        child<QCheckBox>(page, "officeAuthorConfirmed")->setChecked(true);
        child<QPushButton>(page, "officeSaveOpinion")->click();
        // Ordering by rowid gives the order of insertion, so the text "1\n2" shows both that v1 is
        // still there and that the amendment became version 2.
        QCOMPARE(sqlite(db, QStringLiteral("SELECT version FROM office_opinions WHERE exam_id='%1' ORDER BY rowid").arg(scene.examId)),
                 QStringLiteral("1\n2"));
        const QJsonArray opinions = store->officeExamState(scene.examId).value("opinions").toArray();
        // The link must name the exact record that was amended, not just carry a higher version
        // number.
        QCOMPARE(opinions.at(1).toObject().value("amends_opinion_id").toString(), opinions.at(0).toObject().value("id").toString());
        QCOMPARE(opinions.at(1).toObject().value("operator").toString(), QStringLiteral("Clerk C"));
    }

    // An acknowledgement covers one text under one operator name, so a change to either withdraws
    // it. Unsaved text belongs to one exam: a reload of that exam keeps it, and a switch to
    // another clears it.
    void acknowledgementsAndExamSwitch()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const Scene other = makeScene(*store);
        QLineEdit attribution;
        OfficeWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        auto *author = child<QCheckBox>(page, "officeAuthorConfirmed");
        writeEditors(page, "Draft text");
        author->setChecked(true);
        // The attribution field lies outside the page, so the page has to follow its changes for
        // the tick to be withdrawn.
        attribution.setText("Someone else");
        QVERIFY(!author->isChecked());
        // Ticked again because the previous step cleared it; otherwise the check after the append
        // would pass without testing anything.
        author->setChecked(true);
        child<QTextEdit>(page, "officeOpinionBasis")->append("more");
        QVERIFY(!author->isChecked());

        QVERIFY(page.hasUnsavedEditorText());
        page.setExam(scene.examId);
        QCOMPARE(child<QTextEdit>(page, "officeOpinionSummary")->toPlainText(), QStringLiteral("Draft text"));
        page.setExam(other.examId);
        QCOMPARE(child<QTextEdit>(page, "officeOpinionSummary")->toPlainText(), QString());
        QVERIFY(!page.hasUnsavedEditorText());

        // Text typed into the embedded peer review page must count as unsaved too, and
        // clearEditors has to reach both its notes and its acknowledgement.
        child<QTextEdit>(page, "officeReviewNotes")->setPlainText("A note");
        QVERIFY(page.hasUnsavedEditorText());
        child<QCheckBox>(page, "officeReviewerConfirmed")->setChecked(true);
        page.clearEditors();
        QVERIFY(!page.hasUnsavedEditorText());
        QVERIFY(!child<QCheckBox>(page, "officeReviewerConfirmed")->isChecked());
    }

    void analysisChoices()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        assign(*store, scene.examId, a);
        PlanTest::freezeManual(*store, scene, 2);
        const QJsonObject analysis = AnalysisTest::importedAnalysis(*store, scene.examId, folders.path("r.json"));
        const QString analysisId = store->saveAnalysis(scene.examId, analysis);
        // A copy with one more field gives a second saved analysis whose stored payload can later
        // be put in place of the first one's.
        QJsonObject changed = analysis;
        changed.insert("exam_id", scene.examId);
        const QString donor = store->saveAnalysis(scene.examId, changed);

        QLineEdit attribution;
        attribution.setText("Examiner E");
        OfficeWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        auto *choice = child<QComboBox>(page, "officeOpinionAnalysis");
        auto *bound = child<QCheckBox>(page, "officeOpinionAnalysisConfirmed");
        // Three entries: the one at index 0 that binds no analysis, and the two saved analyses.
        QCOMPARE(choice->count(), 3);
        QCOMPARE(choice->itemText(1), "rec-0001 | " + analysisId);
        // The binding acknowledgement stays off until an analysis is chosen, since before that
        // there is nothing to confirm.
        QVERIFY(!bound->isEnabled());
        chooseOfficeWidget(choice, analysisId);
        QVERIFY(bound->isEnabled());
        // Choosing an analysis counts as unsaved work even while the text editors are empty.
        QVERIFY(page.hasUnsavedEditorText());

        // Bound save through the page.
        writeEditors(page, "Bound view");
        // A bound opinion is saved with two separate acknowledgements, one for the analysis and
        // one for authorship.
        bound->setChecked(true);
        child<QCheckBox>(page, "officeAuthorConfirmed")->setChecked(true);
        child<QPushButton>(page, "officeSaveOpinion")->click();
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM office_opinions"), QStringLiteral("1"));
        const QJsonObject draft = store->officeExamState(scene.examId).value("opinions").toArray().at(0).toObject();
        QCOMPARE(draft.value("analysis_binding").toObject().value("analysis_id").toString(), analysisId);
        // After the save the choice returns to index 0, so the next opinion does not inherit the
        // analysis unnoticed.
        QCOMPARE(choice->currentIndex(), 0);
        QVERIFY(!bound->isEnabled());

        // The chosen analysis changes behind the page: the choice turns stale and stays so.
        chooseOfficeWidget(choice, analysisId);
        // The row keeps its id but takes over the payload of the other analysis. The analysis can
        // still be found, so the page must compare its content, not just look for the id.
        store->execute("UPDATE analyses SET payload=(SELECT payload FROM analyses WHERE id=?) WHERE id=?", {donor, analysisId});
        child<QPushButton>(page, "officeRefreshAnalysisChoices")->click();
        QCOMPARE(choice->currentText(), QStringLiteral("Previously selected analysis changed - choose explicitly"));
        QVERIFY(!bound->isEnabled());
        // The text is complete and authorship is ticked, so the refusal below can come only from
        // the stale choice.
        writeEditors(page, "Another view");
        child<QCheckBox>(page, "officeAuthorConfirmed")->setChecked(true);
        child<QPushButton>(page, "officeSaveOpinion")->click();
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Not saved — Previously selected analysis changed or disappeared; explicitly "
                                              "choose an analysis or an unbound opinion before saving"));
        // A second refresh must not quietly turn the stale choice into an unbound one; the user
        // has to choose. The count stays at the 1 opinion saved earlier.
        child<QPushButton>(page, "officeRefreshAnalysisChoices")->click();
        QCOMPARE(choice->currentText(), QStringLiteral("Previously selected analysis changed - choose explicitly"));
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM office_opinions"), QStringLiteral("1"));
    }

    // Follows a binding through its three outcomes: refused without a profile, declined in the
    // question, and confirmed. What the question displayed is what must be saved.
    void bindingAsksFirst()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        // Declared before the store, so it is destroyed after it and outlasts the policy handed to
        // the store.
        Host host;
        auto store = openEdition(db, host.policy());
        const Scene scene = makeScene(*store);
        const Scene other = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        QLineEdit attribution;
        attribution.setText("Admin A");
        OfficeWidget page(store.get(), &attribution);
        ScriptedAskOfficeWidget ask;
        page.setAskUser(&ask);
        page.setExam(scene.examId);
        auto *account = child<QLineEdit>(page, "officeWorkflowAccountId");
        QVERIFY(account->isEnabled());
        // This click must be refused before any question is put. The later check that the list
        // holds exactly one entry would fail if it had asked.
        child<QPushButton>(page, "officeBindAccount")->click();
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Not saved — Select an examiner profile first"));

        chooseOfficeWidget(child<QComboBox>(page, "officeExaminers"), a);
        // The spaces and the lower case are deliberate: "  rivka " must still lead to account 42,
        // and the question must show the account found and not the raw input.
        account->setText("  rivka ");
        const QString dump = sqlite(db, ".dump");
        child<QPushButton>(page, "officeBindAccount")->click();
        QCOMPARE(ask.asked, (QStringList{"Confirm explicit account binding|Bind profile Avi Cohen [ST-A] to Workflow account "
                                         "42 (Rivka Adler)?\nNames are not matched automatically. This binding is immutable "
                                         "through this API and is not a digital signature."}));
        // Declining leaves the database unchanged, and the field keeps the input exactly as typed,
        // spaces included.
        QCOMPARE(sqlite(db, ".dump"), dump);
        QCOMPARE(account->text(), QStringLiteral("  rivka "));

        // Yes, with the workspace switching exams from inside the answer: the shown version is bound.
        ask.answer = true;
        // Runs while the question is open and reloads the page for another exam. The binding must
        // still go to the profile named in the question, whatever the page has selected by then.
        ask.during = [&] { page.setExam(other.examId); };
        child<QPushButton>(page, "officeBindAccount")->click();
        QCOMPARE(account->text(), QString());
        // Read back from the store, because the page alone could show a binding that had not been
        // saved.
        const QJsonObject latest = latestProfile(*store, a);
        QCOMPARE(latest.value("workflow_account_binding").toObject().value("account").toObject().value("account_id").toString(),
                 QStringLiteral("42"));
        QCOMPARE(latest.value("operator").toString(), QStringLiteral("Admin A"));
        auto *examiners = child<QComboBox>(page, "officeExaminers");
        // Looked up again by profile id, since the list has been refilled. The same id still finds
        // the entry after binding, now with the account added to its text.
        QCOMPARE(examiners->itemText(examiners->findData(a)), QStringLiteral("Avi Cohen [ST-A] | Bound account 42"));
        // No profile is selected again before this click, so the refreshed list must have kept the
        // bound profile as its current entry.
        child<QPushButton>(page, "officeToggleExaminer")->click();
        QCOMPARE(examiners->itemText(examiners->findData(a)), QStringLiteral("Avi Cohen [ST-A] | Bound account 42 — inactive"));
    }

    // The page's own refusals reach a Hebrew interface in Hebrew, inside the page's Hebrew frame.
    void refusalsInTheInterfaceLanguage()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        Host host;
        auto store = openEdition(db, host.policy());
        const Scene scene = makeScene(*store);
        QLineEdit attribution;
        attribution.setText("Admin A");
        // Installed before the page is built, so that its fixed texts as well as its later
        // messages go through the translator.
        KestrilonNext::ApplicationUiTranslator hebrew(QStringLiteral("he"));
        QCoreApplication::installTranslator(&hebrew);
        OfficeWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        child<QPushButton>(page, "officeBindAccount")->click();
        const QString shown = statusOfficeWidget(page);
        // The status text is already copied at this point. The expected text is looked up with an
        // explicit language, so it does not need the installed translator.
        QCoreApplication::removeTranslator(&hebrew);
        const QString refusal = translatedInterfaceText("he", QStringLiteral("Select an examiner profile first"));
        // Without this check a missing translation would leave an empty refusal in the expected
        // text, and the comparison would say little.
        QVERIFY(!refusal.isEmpty());
        // Frame and reason are translated separately and then joined, as in "Not saved — %1" with
        // %1 replaced by the Hebrew refusal. A page that put an English reason into a Hebrew frame
        // would fail here.
        const QString expected = fillPlaceholders(translatedInterfaceText("he", QStringLiteral("Not saved — %1")), {refusal});
        QCOMPARE(shown, expected);
    }

    void openExamFromPersonHistory()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        // This exam belongs to the same person and case but has an empty payload, so the history
        // shows its id where the other row shows "Development exam". The newer exam is listed
        // first.
        const QString second = store->createExam(scene.caseId, scene.personId, QJsonObject{});
        QLineEdit attribution;
        OfficeWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        // Set up before the first click, so it also counts a signal sent by mistake from a refused
        // attempt.
        QSignalSpy spy(&page, &OfficeWidget::openExam);
        auto *people = child<QTreeWidget>(page, "officePersonHistory");
        QCOMPARE(people->topLevelItemCount(), 2);
        QCOMPARE(people->topLevelItem(0)->text(1), second);
        QCOMPARE(people->topLevelItem(1)->text(1), QStringLiteral("Development exam"));
        child<QPushButton>(page, "officeOpenExam")->click();
        QCOMPARE(statusOfficeWidget(page), QStringLiteral("Not saved — Select an examination first"));
        people->setCurrentItem(people->topLevelItem(0));
        // Opening another exam would drop these texts, so the page must hold the signal back. The
        // count of 0 covers both this click and the earlier one without a selection.
        writeEditors(page, "Unsaved");
        child<QPushButton>(page, "officeOpenExam")->click();
        QCOMPARE(spy.size(), 0);
        // Clearing the editors leaves the selected row alone, so the same button now succeeds
        // without a new selection.
        page.clearEditors();
        child<QPushButton>(page, "officeOpenExam")->click();
        QCOMPARE(spy.size(), 1);
        // The signal carries the case id first and the exam id second; a receiver that swaps them
        // would look for the wrong records.
        QCOMPARE(spy.at(0).at(0).toString(), scene.caseId);
        QCOMPARE(spy.at(0).at(1).toString(), second);
    }

    void screenshots_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << 0 << "en";
        QTest::newRow("he") << 1 << "he";
    }
    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, language);
        Language switched(column, language);
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        const QString assignment = assign(*store, scene.examId, a);
        const QString v1 = writeOpinion(*store, scene.examId, a);
        QJsonObject amendment = opinionRequest(a, "No significant findings", v1);
        amendment.insert("limitations", "Only the second chart");
        store->appendOfficeOpinion(scene.examId, assignment, amendment, "Examiner E", v1);
        // Hides the helper function of the same name for the rest of this test. The digest is
        // taken after both opinions are saved, so the review applies to the second.
        const QJsonObject statusOfficeWidget = store->peerReviewStatus(scene.examId);
        store->appendPeerReview(scene.examId, b, "changes_requested", "Basis is thin", "Reviewer R", true,
                                statusOfficeWidget.value("dependencies_digest").toString(), "");
        QLineEdit attribution;
        attribution.setText("Examiner E");
        OfficeWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        QCOMPARE(page.layoutDirection(), column == 1 ? Qt::RightToLeft : Qt::LeftToRight);
        auto *tabs = page.findChild<QTabWidget *>();
        QVERIFY(tabs);
        if (column == 1)
            QVERIFY(tabs->tabText(1) != QStringLiteral("Peer review (declared)"));
        // Index 2 is the history tab and index 1 peer review. Each tab is made current before its
        // picture is taken, because a tab widget shows only the current page.
        tabs->setCurrentIndex(2);
        auto *records = child<QTreeWidget>(page, "officeInspectionRecords");
        // The records run from oldest to newest: assignment, v1, v2, review. Index 2 is therefore
        // v2, which fills the pane for the previous version as well.
        records->setCurrentItem(records->topLevelItem(2));
        grabIfAsked(page, QStringLiteral("office-history-%1.png").arg(language), QSize(1400, 1500));
        tabs->setCurrentIndex(1);
        grabIfAsked(page, QStringLiteral("office-peer-review-tab-%1.png").arg(language), QSize(1400, 1500));
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in this .cpp and
// not in a header; without it the test would not link.
QTEST_MAIN(tst_OfficeWidget)
#include "tst_OfficeWidget.moc"
