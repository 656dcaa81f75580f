/*
 * Drives the workspace window's forms the way an operator would, by filling fields and clicking
 * buttons, then compares the store, the recorded dialogs and the widgets with what the action
 * should have left. Each test builds its own Bench, so no records or dialogs carry over. Records
 * written straight to the store reach the window through refreshSelectors, which has to run before
 * a test relies on a selector or the question tree. Dialog answers are queued on bench.ask before
 * the click that opens the dialogs, and bench.ask.asked keeps what was shown.
 */
#include "WorkspaceTestSupport.h"
#include "tests/next/PlanTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

using namespace WorkspaceTest;

namespace {

// A write to a table that is not listed here goes unnoticed by the "nothing was written" checks.
// Including audit means that a refused action must not leave an audit row either.
const QStringList countedTables{"persons", "cases", "sources", "assertions", "exams", "questions", "preparations",
                                "audit"};

// Gives one "table=count" entry per table, such as "persons=1", so a failed comparison names the
// table that changed. Counts show added or removed rows only; an update in place needs its own
// check.
QStringList rowCounts(const Bench &bench)
{
    QStringList counts;
    for (const QString &table : countedTables)
        counts << table + "=" + bench.sql("SELECT count(*) FROM " + table);
    return counts;
}

// The form fields of the built-in pages, in layout order of their page.
QList<QLineEdit *> lineEdits(QWidget *page)
{
    // The tests address fields by index in this list, which follows the object tree: a parent's
    // children in order, each followed by its own descendants. A field inserted earlier on a page
    // shifts every later index, and a line edit inside a compound widget such as a spin box is
    // counted too.
    return page->findChildren<QLineEdit *>(QString(), Qt::FindChildrenRecursively);
}

QList<QPlainTextEdit *> plainEdits(QWidget *page)
{
    return page->findChildren<QPlainTextEdit *>(QString(), Qt::FindChildrenRecursively);
}

using Setup = std::function<void(Bench &)>;

}
// Lets a Setup travel through a QTest data column and back out through QFETCH. The macro has to
// stand outside any namespace, which is why it follows the closing brace.
Q_DECLARE_METATYPE(Setup)

class tst_WorkspaceForms : public QObject
{
    Q_OBJECT

private slots:
    void badInputWritesNothing_data();
    void badInputWritesNothing();
    void savedExamineeIsSelectedAndSealed();
    void caseSourceAndAssertionFromTheForms();
    void editWordingAsksAndStoresTheAnswer();
    void planRunWordingNeedsAReason();
    void manualDraftUsesTheBasisDialog();
    void attributionIsReadWhenTheActionRuns();
    void preparationBoxFollowsTheStoredState();
    void questionSelectionFeedsThePromptPreview();
};

void tst_WorkspaceForms::badInputWritesNothing_data()
{
    // Two kinds of row share these columns. A row with a message expects exactly one warning with
    // that text, and its answers value is not read. A row with an empty message expects the action
    // to be cancelled after as many dialogs as answers says.
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answers");
    QTest::addColumn<QString>("message");
    // Two spaces rather than an empty string: a name of blanks only has to be refused as well.
    QTest::newRow("empty name") << Setup([](Bench &b) { lineEdits(b.window->tabs()->widget(0)).at(0)->setText("  "); })
                                << "Save new examinee" << 0 << "Name is required";
    QTest::newRow("empty case title") << Setup([](Bench &) {}) << "Save new case" << 0 << "Case title is required";
    QTest::newRow("source without reference")
        << Setup([](Bench &) {}) << "Add source to case" << 0 << "Source reference is required";
    QTest::newRow("assertion without text")
        << Setup([](Bench &) {}) << "Add sourced assertion" << 0 << "Assertion text required";
    // The refreshed tree has a current question, so the selection is removed explicitly to reach
    // the refusal.
    QTest::newRow("edit wording without selection")
        << Setup([](Bench &b) { b.window->findChild<QTreeWidget *>("questionTree")->setCurrentItem(nullptr); })
        << "Edit selected wording" << 0 << "Select a question";
    QTest::newRow("review without selection")
        << Setup([](Bench &b) { b.window->findChild<QTreeWidget *>("questionTree")->setCurrentItem(nullptr); })
        << "Review selected question" << 0 << "Select a question";
    // No answer is queued for this row or the next, so the text dialog they open counts as
    // cancelled.
    QTest::newRow("edit wording cancelled") << Setup([](Bench &) {}) << "Edit selected wording" << 1 << "";
    QTest::newRow("manual draft cancelled") << Setup([](Bench &) {}) << "Add manual draft — review required" << 1
                                            << "";
}

void tst_WorkspaceForms::badInputWritesNothing()
{
    QFETCH(Setup, setup);
    QFETCH(QString, button);
    QFETCH(int, answers);
    QFETCH(QString, message);
    Bench bench;
    addScene(bench.store());
    bench.window->refreshSelectors();
    setup(bench);
    // Taken after the scene and the setup, so the rows they add are part of the baseline and only
    // the click can make a difference.
    const QStringList before = rowCounts(bench);
    const size_t asked = bench.ask.asked.size();
    clickButton(bench.window.get(), button);
    QCOMPARE(rowCounts(bench), before);
    if (message.isEmpty()) {
        // Every dialog cancelled: only the dialogs were shown.
        QCOMPARE(int(bench.ask.asked.size() - asked), answers);
        QCOMPARE(bench.ask.asked.back().kind, QStringLiteral("text"));
        return;
    }
    QCOMPARE(int(bench.ask.asked.size() - asked), 1);
    QCOMPARE(bench.ask.asked.back().title, QStringLiteral("Action not completed"));
    QCOMPARE(bench.ask.asked.back().text, message);
}

void tst_WorkspaceForms::savedExamineeIsSelectedAndSealed()
{
    Bench bench;
    QWidget *page = bench.window->tabs()->widget(0);
    lineEdits(page).at(0)->setText(QStringLiteral("Yael Ben-Ami"));
    // The second field comes prefilled, which also confirms that the indexes still point at the
    // expected fields.
    QCOMPARE(lineEdits(page).at(1)->text(), QStringLiteral("English"));
    lineEdits(page).at(4)->setText(QStringLiteral("+972-50-555-0101"));
    clickButton(bench.window.get(), QStringLiteral("Save new examinee"));
    // A successful save shows no dialog at all; the warning texts are joined only to explain a
    // failure.
    QVERIFY2(bench.ask.asked.empty(), qPrintable(bench.ask.texts("warn").join("|")));
    QCOMPARE(bench.sql("SELECT count(*) FROM persons"), QStringLiteral("1"));
    const QJsonArray persons = bench.store().listRecords(QStringLiteral("persons"));
    const QString id = persons.at(0).toObject().value("id").toString();
    QCOMPARE(child<QComboBox>(bench.window.get(), "examineeSelector")->currentData().toString(), id);
    const QJsonObject stored = bench.store().loadRecord(QStringLiteral("persons"), id);
    QCOMPARE(stored.value("name").toString(), QStringLiteral("Yael Ben-Ami"));
    QCOMPARE(stored.value("contact").toString(), QStringLiteral("+972-50-555-0101"));
    QCOMPARE(stored.value("source").toString(), QStringLiteral("operator_entry_unverified"));
    // The form keeps its texts; the file holds no readable name or number.
    QCOMPARE(lineEdits(page).at(0)->text(), QStringLiteral("Yael Ben-Ami"));
    // The window is destroyed before the raw file is read, and bench.window is null from here on.
    bench.window.reset();
    QFile file(bench.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.contains("Ben-Ami"));
    QVERIFY(!bytes.contains("555-0101"));
}

void tst_WorkspaceForms::caseSourceAndAssertionFromTheForms()
{
    Bench bench;
    QWidget *page = bench.window->tabs()->widget(1);
    lineEdits(page).at(0)->setText(QStringLiteral("Depot inventory gap"));
    clickButton(bench.window.get(), QStringLiteral("Save new case"));
    // Saving the case also selects it, and the source and assertion below are filed under that
    // selection, so the case has to come first.
    const QString caseId = child<QComboBox>(bench.window.get(), "caseSelector")->currentData().toString();
    QVERIFY(!caseId.isEmpty());
    lineEdits(page).at(1)->setText(QStringLiteral("Shift log 12"));
    clickButton(bench.window.get(), QStringLiteral("Add source to case"));
    QCOMPARE(bench.store().listRecords(QStringLiteral("sources"), caseId).size(), 1);
    plainEdits(page).at(1)->setPlainText(QStringLiteral("The van left at 22:10"));
    // Relies on the status box being the last combo box in the page's object tree; one added after
    // it would be picked instead.
    auto *status = page->findChildren<QComboBox *>().last();
    status->setCurrentIndex(status->findData(QStringLiteral("disputed")));
    clickButton(bench.window.get(), QStringLiteral("Add sourced assertion"));
    // Covers all three clicks, since any warning since the start of the test would still be in the
    // list.
    QVERIFY2(bench.ask.asked.empty(), qPrintable(bench.ask.texts("warn").join("|")));
    const QJsonArray assertions = bench.store().listRecords(QStringLiteral("assertions"), caseId);
    QCOMPARE(assertions.size(), 1);
    QCOMPARE(assertions.at(0).toObject().value("status").toString(), QStringLiteral("disputed"));
    QCOMPARE(assertions.at(0).toObject().value("text").toString(), QStringLiteral("The van left at 22:10"));
}

void tst_WorkspaceForms::editWordingAsksAndStoresTheAnswer()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store(), 1);
    bench.window->refreshSelectors();
    auto *tree = child<QTreeWidget>(bench.window.get(), "questionTree");
    QCOMPARE(tree->topLevelItemCount(), 1);
    // The tree keeps the record id in the user data of column 0 and shows the wording in column 1.
    const QString id = tree->currentItem()->data(0, Qt::UserRole).toString();
    bench.ask.answer(true, QStringLiteral("Did you drive the van on 3 May?"));
    clickButton(bench.window.get(), QStringLiteral("Edit selected wording"));
    QCOMPARE(bench.ask.asked.size(), size_t(1));
    QCOMPARE(bench.ask.asked.at(0).title, QStringLiteral("Edit draft"));
    QCOMPARE(bench.ask.asked.at(0).text, QStringLiteral("Changes invalidate previous approval"));
    // The dialog opens with the current wording. value(0) yields an empty string for an empty
    // list, so a missing prefill fails the comparison instead of asserting.
    QCOMPARE(bench.ask.asked.at(0).items.value(0), QStringLiteral("Did you take van 1?"));
    QCOMPARE(bench.store().loadRecord(QStringLiteral("questions"), id).value("text").toString(),
             QStringLiteral("Did you drive the van on 3 May?"));
    // The item is fetched again after the click rather than held across it, because a refresh may
    // replace the tree's items.
    QCOMPARE(tree->topLevelItem(0)->text(1), QStringLiteral("Did you drive the van on 3 May?"));
    (void)scene;
}

void tst_WorkspaceForms::planRunWordingNeedsAReason()
{
    Bench bench;
    const PlanTest::PlanScene scene = PlanTest::makePlanScene(bench.store());
    PlanTest::savePlan(bench.store(), scene, PlanTest::examplePlan(scene.planSourceId));
    PlanTest::saveContext(bench.store(), scene);
    PlanTest::generate(bench.store(), scene.examId);
    bench.window->refreshSelectors();
    selectById(bench.window.get(), "caseSelector", scene.caseId);
    selectById(bench.window.get(), "examSelector", scene.examId);
    auto *tree = child<QTreeWidget>(bench.window.get(), "questionTree");
    QVERIFY(tree->topLevelItemCount() > 0);
    const QString id = tree->currentItem()->data(0, Qt::UserRole).toString();
    const QString before = bench.store().loadRecord(QStringLiteral("questions"), id).value("text").toString();
    const QStringList counts = rowCounts(bench);
    // Reason cancelled: nothing stored, the tree still refreshed.
    bench.ask.answer(true, QStringLiteral("New wording"));
    // The first queued answer supplies the wording, and this one cancels the reason dialog that
    // follows it.
    bench.ask.answer(false);
    clickButton(bench.window.get(), QStringLiteral("Edit selected wording"));
    QCOMPARE(bench.ask.asked.back().title, QStringLiteral("Manual wording change"));
    QCOMPARE(rowCounts(bench), counts);
    // An empty reason is refused by the Store.
    bench.ask.answer(true, QStringLiteral("New wording"));
    // Blanks get through the dialog as an accepted answer, so the refusal comes from the save and
    // arrives as a further warning, the last entry in asked.
    bench.ask.answer(true, QStringLiteral("   "));
    clickButton(bench.window.get(), QStringLiteral("Edit selected wording"));
    QCOMPARE(bench.ask.asked.back().text, QStringLiteral("Manual plan wording changes require a reason"));
    QCOMPARE(rowCounts(bench), counts);
    // Equal row counts would not reveal a question reworded in place, so the text itself is
    // compared.
    QCOMPARE(bench.store().loadRecord(QStringLiteral("questions"), id).value("text").toString(), before);
}

void tst_WorkspaceForms::manualDraftUsesTheBasisDialog()
{
    Bench bench;
    // The scene starts with no questions, so the single one found later must be the draft.
    const StoreTest::Scene scene = addScene(bench.store(), 0);
    bench.window->refreshSelectors();
    QWidget *page = bench.window->tabs()->widget(2);
    plainEdits(page).at(0)->setPlainText(QStringLiteral("Were you in the depot after 22:00?"));
    bench.ask.answer(true, QStringLiteral("Template T-4; shift log"));
    clickButton(bench.window.get(), QStringLiteral("Add manual draft — review required"));
    QCOMPARE(bench.ask.asked.at(0).title, QStringLiteral("Source and rationale"));
    const QJsonArray questions = bench.store().listRecords(QStringLiteral("questions"), scene.examId);
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.at(0).toObject().value("basis").toString(), QStringLiteral("Template T-4; shift log"));
    // The test never picks a type; this is the one the form offers by default.
    QCOMPARE(questions.at(0).toObject().value("type").toString(), QStringLiteral("relevant"));
    QCOMPARE(child<QTreeWidget>(bench.window.get(), "questionTree")->topLevelItemCount(), 1);
}

void tst_WorkspaceForms::attributionIsReadWhenTheActionRuns()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store(), 1);
    bench.window->refreshSelectors();
    auto *attribution = child<QLineEdit>(bench.window.get(), "examinerAttribution");
    // The same code names the check box, after the "preparationStep_" prefix, and keys the stored
    // confirmation.
    const QStringList steps = KestrilonNext::preparationStepCodes();
    attribution->setText(QStringLiteral("Examiner One"));
    child<QCheckBox>(bench.window.get(), "preparationStep_" + steps.at(0))->click();
    // The name changes between two clicks in the same window. An attribution captured when the
    // window was built or refreshed would give both steps the same actor.
    attribution->setText(QStringLiteral("Examiner Two"));
    child<QCheckBox>(bench.window.get(), "preparationStep_" + steps.at(1))->click();
    const QJsonObject confirmations = bench.store().preparationConfirmations(scene.examId);
    QCOMPARE(confirmations.value(steps.at(0)).toObject().value("actor").toString(), QStringLiteral("Examiner One"));
    QCOMPARE(confirmations.value(steps.at(1)).toObject().value("actor").toString(), QStringLiteral("Examiner Two"));
}

void tst_WorkspaceForms::preparationBoxFollowsTheStoredState()
{
    Bench bench;
    addScene(bench.store(), 1);
    bench.window->refreshSelectors();
    // With no attribution the confirmation is refused, which the first click below depends on.
    child<QLineEdit>(bench.window.get(), "examinerAttribution")->clear();
    auto *box = child<QCheckBox>(bench.window.get(), "preparationStep_" + KestrilonNext::preparationStepCodes().at(0));
    const QStringList before = rowCounts(bench);
    // click() toggles the box before the handlers run, so after a refusal the window has to set it
    // back itself.
    box->click();
    // A refused confirmation leaves the box at the stored (unchecked) state.
    QCOMPARE(bench.ask.texts("warn"), QStringList{"Invalid preparation confirmation"});
    QVERIFY(!box->isChecked());
    QCOMPARE(rowCounts(bench), before);
    child<QLineEdit>(bench.window.get(), "examinerAttribution")->setText(QStringLiteral("Examiner A"));
    box->click();
    QVERIFY(box->isChecked());
    box->click();
    QVERIFY(!box->isChecked());
    // Still only the first refusal: neither confirming the step nor withdrawing it opens a dialog.
    QCOMPARE(bench.ask.asked.size(), size_t(1));
}

void tst_WorkspaceForms::questionSelectionFeedsThePromptPreview()
{
    Bench bench;
    addScene(bench.store(), 2);
    bench.window->refreshSelectors();
    auto *tree = child<QTreeWidget>(bench.window.get(), "questionTree");
    // Picks the second row, whose wording differs from the first, so a preview stuck on the first
    // question would fail.
    tree->setCurrentItem(tree->topLevelItem(1));
    QCOMPARE(child<QLabel>(bench.window.get(), "promptPreview")->text(), QStringLiteral("Did you take van 2?"));
}

// Supplies main() with a QApplication, which widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_WorkspaceForms)
#include "tst_WorkspaceForms.moc"
