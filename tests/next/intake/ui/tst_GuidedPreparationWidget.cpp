/*
 * Drives the guided preparation page as an operator would, through child widgets found by object
 * name, and checks both what the page shows and what reaches the case database. Each test builds
 * its own bench with a newly opened store, creates the page over that store and the bench's
 * attribution field, and calls setExam before using the inputs. Saves go through the page's button
 * and are then judged by the status label, the overview tree and row counts taken before and
 * after. Two tests insert a forged sources record straight into the store, so that the page has to
 * report broken evidence instead of confirmed steps.
 */
#include "tests/next/PlanTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/intake/ExamineeIntake.h"
#include "next/intake/GuidedPreparation.h"
#include "next/intake/ui/GuidedPreparationWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTranslator>
#include <QTreeWidget>

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::GuidedPreparationWidget;

namespace {

// findChild matches both the object name and the type T and gives null when either differs.
// Callers use the result directly, so the name must belong to an existing child of that type.
template <typename T>
T *childGuidedPreparationWidget(QWidget &page, const char *name)
{
    return page.findChild<T *>(QString::fromLatin1(name));
}

QString statusGuidedPreparationWidget(GuidedPreparationWidget &page)
{
    return childGuidedPreparationWidget<QLabel>(page, "preparationReviewStatus")->text();
}

// Members are destroyed in reverse order, so the store closes before folders goes away. Tests
// declare the page after the bench, which keeps the store and the attribution field alive for as
// long as the page points at them.
struct BenchGuidedPreparationWidget
{
    Folders folders;
    QString path;
    std::unique_ptr<Store> store;
    Scene scene;
    QLineEdit attribution;

    BenchGuidedPreparationWidget()
    {
        // The path is kept as a member because some checks read the database file by path and not
        // through the open store.
        path = folders.path(QStringLiteral("case.ksnext"));
        store = openStore(path);
        scene = makeScene(*store);
        attribution.setText(QStringLiteral("Examiner A"));
    }
    // The table name is joined into the SQL as plain text, so pass a fixed table name. Tests
    // compare counts taken before and after an action, which spares them from knowing how many
    // rows makeScene creates.
    qlonglong rows(const char *table) { return count(*store, QStringLiteral("SELECT COUNT(*) FROM ") + table); }
};

// Step and decision are combo box positions, not keys: step 1 is "scope", decision 0 is the entry
// with empty data and decision 1 is saved as "confirmed". The step is set first because moving to
// another step can clear what was typed, as rowClickSelectsTheStep shows.
void fill(GuidedPreparationWidget &page, int step, int decision, const QString &reference, const QString &note)
{
    childGuidedPreparationWidget<QComboBox>(page, "preparationStep")->setCurrentIndex(step);
    childGuidedPreparationWidget<QComboBox>(page, "preparationDecision")->setCurrentIndex(decision);
    childGuidedPreparationWidget<QLineEdit>(page, "preparationReference")->setText(reference);
    childGuidedPreparationWidget<QTextEdit>(page, "preparationNote")->setPlainText(note);
}

// Returns at once unless KESTRILON_SCREENSHOT_DIR names a folder, so an ordinary run neither shows
// the page nor writes an image.
void grabIfAskedGuidedPreparationWidget(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(1400, 900);
    page.show();
    // Runs the event loop for a moment so that pending layout and paint events are handled before
    // the grab.
    QTest::qWait(50);
    // A failed QVERIFY returns from this helper alone. The test is marked as failed, but the
    // caller goes on to its own clean-up.
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

}

class tst_GuidedPreparationWidget : public QObject
{
    Q_OBJECT

private slots:
    void startsDisabledAndFollowsTheExam();
    void savedReviewShowsInTheRow();
    void refusals_data();
    void refusals();
    void sameExamKeepsTypedInputs();
    void rowClickSelectsTheStep();
    void stateFailureLeavesNoRows();
    void dependencyFailureShowsUnverifiedSteps();
    void textsAreTranslated_data();
    void textsAreTranslated();
};

// Takes one page through three states: no exam yet, an exam set, and the exam cleared again. The
// last step matters because rows of the earlier exam must not stay visible on a disabled page.
void tst_GuidedPreparationWidget::startsDisabledAndFollowsTheExam()
{
    BenchGuidedPreparationWidget bench;
    GuidedPreparationWidget page(bench.store.get(), &bench.attribution);
    QCOMPARE(page.objectName(), QStringLiteral("guidedPreparationWorkspace"));
    QVERIFY(!page.isEnabled());
    QCOMPARE(childGuidedPreparationWidget<QComboBox>(page, "preparationStep")->count(), 6);
    // Empty data marks the first entry as "nothing decided". The "select decision" row of
    // refusals() saves with this entry and is turned down.
    QCOMPARE(childGuidedPreparationWidget<QComboBox>(page, "preparationDecision")->itemData(0).toString(), QString());
    page.setExam(bench.scene.examId);
    QVERIFY(page.isEnabled());
    QCOMPARE(childGuidedPreparationWidget<QTreeWidget>(page, "preparationOverview")->topLevelItemCount(), 6);
    // Only the start is compared, because the status goes on after the line break. With no review
    // saved, the count of confirmed steps is 0 of 6.
    QVERIFY(statusGuidedPreparationWidget(page).startsWith(QStringLiteral("legacy_not_upgraded | Current confirmed steps: 0 / 6\n")));
    page.setExam(QString());
    QVERIFY(!page.isEnabled());
    QCOMPARE(statusGuidedPreparationWidget(page), QStringLiteral("Select an exam. No preparation evidence is inferred."));
    QCOMPARE(childGuidedPreparationWidget<QTreeWidget>(page, "preparationOverview")->topLevelItemCount(), 0);
}

// Follows one accepted save from end to end: one signal, one new sources row, cleared inputs, an
// updated overview row and the note in the history.
void tst_GuidedPreparationWidget::savedReviewShowsInTheRow()
{
    BenchGuidedPreparationWidget bench;
    GuidedPreparationWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    QSignalSpy changed(&page, &GuidedPreparationWidget::preparationChanged);
    // Combo index 1 and tree row 1 both stand for "scope", so the row read further down is the
    // step that was saved here.
    fill(page, 1, 1, QStringLiteral("Procedure 12"), QStringLiteral("Reviewed the inquiry scope together"));
    // The baseline is taken after setExam, so a row written while opening the exam would not be
    // mistaken for the review.
    const qlonglong sources = bench.rows("sources");
    // The name is read at the moment of saving.
    bench.attribution.setText(QStringLiteral("Examiner B"));
    childGuidedPreparationWidget<QPushButton>(page, "savePreparationReview")->click();
    QCOMPARE(statusGuidedPreparationWidget(page), QStringLiteral("Preparation review saved with immutable history. Operator declaration "
                                          "only; other steps are not automatically confirmed."));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(bench.rows("sources"), sources + 1);
    // Decision 0 after the save means that a second click would be refused, not stored as a repeat
    // of the same review.
    QCOMPARE(childGuidedPreparationWidget<QComboBox>(page, "preparationDecision")->currentIndex(), 0);
    QCOMPARE(childGuidedPreparationWidget<QLineEdit>(page, "preparationReference")->text(), QString());
    const QTreeWidgetItem *row = childGuidedPreparationWidget<QTreeWidget>(page, "preparationOverview")->topLevelItem(1);
    QCOMPARE(row->data(0, Qt::UserRole).toString(), QStringLiteral("scope"));
    QCOMPARE(row->text(2), QStringLiteral("confirmed"));
    QCOMPARE(row->text(3), QStringLiteral("Examiner B"));
    QCOMPARE(row->text(4), QStringLiteral("1"));
    // Finding the note here shows that it was saved and can be read back. This gives meaning to
    // the zero count below, which would also result if nothing had been stored. The CAST there
    // lets LIKE search the payload as text.
    QVERIFY(childGuidedPreparationWidget<QPlainTextEdit>(page, "preparationHistory")->toPlainText().contains(
        QStringLiteral("Reviewed the inquiry scope together")));
    // The note never reaches the file in the clear.
    QCOMPARE(sqlite(bench.path, QStringLiteral("SELECT COUNT(*) FROM sources WHERE CAST(payload AS TEXT) LIKE "
                                               "'%inquiry scope together%'")),
             QStringLiteral("0"));
}

// The rows differ from one valid review by a single fault each: decision 0, a note of spaces, or
// inputs changed after loading. The message column holds what follows the "Not Saved — " prefix.
void tst_GuidedPreparationWidget::refusals_data()
{
    QTest::addColumn<int>("decision");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("changeInputsFirst");
    QTest::addColumn<QString>("message");
    QTest::newRow("select decision") << 0 << "Checked the card" << false
                                     << "Choose a valid step and explicit preparation decision";
    // Three spaces are not an empty string, so this row proves that a note is judged by its
    // visible content.
    QTest::newRow("blank note") << 1 << "   " << false
                                << "Operator, evidence reference and meaningful note required within their text limits";
    // Decision and note are both valid here, which leaves the changed inputs as the reason for
    // refusal.
    QTest::newRow("inputs changed since refresh") << 1 << "Checked the card" << true
                                                  << "Preparation inputs changed; refresh, perform/review the step "
                                                     "again and save explicitly";
}

// Expects a refused save to leave no trace: no signal, no sources row, no audit row, and the typed
// values still in place.
void tst_GuidedPreparationWidget::refusals()
{
    QFETCH(int, decision);
    QFETCH(QString, note);
    QFETCH(QString, message);
    QFETCH(bool, changeInputsFirst);
    BenchGuidedPreparationWidget bench;
    GuidedPreparationWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    fill(page, 0, decision, QStringLiteral("Procedure 12"), note);
    // The question goes straight into the store without a page refresh, so the page still works
    // from the inputs it saw in setExam.
    if (changeInputsFirst)
        bench.store->addManualQuestion(bench.scene.examId, manualQuestion());
    // Both counts are read after the optional question has been added, so rows written by that
    // call do not blur the comparison.
    const qlonglong sources = bench.rows("sources");
    const qlonglong audit = bench.rows("audit");
    QSignalSpy changed(&page, &GuidedPreparationWidget::preparationChanged);
    childGuidedPreparationWidget<QPushButton>(page, "savePreparationReview")->click();
    QCOMPARE(statusGuidedPreparationWidget(page), QStringLiteral("Not Saved — ") + message);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(bench.rows("sources"), sources);
    QCOMPARE(bench.rows("audit"), audit);
    // What was typed stays for the operator to correct.
    QCOMPARE(childGuidedPreparationWidget<QLineEdit>(page, "preparationReference")->text(), QStringLiteral("Procedure 12"));
    QCOMPARE(childGuidedPreparationWidget<QComboBox>(page, "preparationDecision")->currentIndex(), decision);
}

// Shows that a repeated setExam with the same id decides by the exam's inputs and not by the id
// alone: unchanged inputs keep the typed text, changed ones drop it.
void tst_GuidedPreparationWidget::sameExamKeepsTypedInputs()
{
    BenchGuidedPreparationWidget bench;
    GuidedPreparationWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    // Index 2 is set so that the inputs differ from the blank start; decision 1 and the reference
    // are the values watched through the next two calls.
    fill(page, 2, 1, QStringLiteral("Procedure 12"), QStringLiteral("Explained the procedure"));
    page.setExam(bench.scene.examId);
    QCOMPARE(childGuidedPreparationWidget<QLineEdit>(page, "preparationReference")->text(), QStringLiteral("Procedure 12"));
    QCOMPARE(childGuidedPreparationWidget<QComboBox>(page, "preparationDecision")->currentIndex(), 1);
    // New inputs elsewhere: what was typed against the old ones is dropped.
    bench.store->addManualQuestion(bench.scene.examId, manualQuestion());
    page.setExam(bench.scene.examId);
    QCOMPARE(childGuidedPreparationWidget<QLineEdit>(page, "preparationReference")->text(), QString());
    QCOMPARE(childGuidedPreparationWidget<QComboBox>(page, "preparationDecision")->currentIndex(), 0);
}

void tst_GuidedPreparationWidget::rowClickSelectsTheStep()
{
    BenchGuidedPreparationWidget bench;
    GuidedPreparationWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    fill(page, 0, 1, QStringLiteral("Procedure 12"), QStringLiteral("Checked the card"));
    auto *tree = childGuidedPreparationWidget<QTreeWidget>(page, "preparationOverview");
    // The signal is emitted by hand, which needs no visible window or mouse position. Row 0 is
    // already the current step, so the typed reference has to survive.
    emit tree->itemClicked(tree->topLevelItem(0), 0);
    QCOMPARE(childGuidedPreparationWidget<QLineEdit>(page, "preparationReference")->text(), QStringLiteral("Procedure 12"));
    // Row 5 is a different step, so the reference typed for step 0 must not carry over to it.
    emit tree->itemClicked(tree->topLevelItem(5), 0);
    QCOMPARE(childGuidedPreparationWidget<QComboBox>(page, "preparationStep")->currentData().toString(), QStringLiteral("equipment"));
    QCOMPARE(childGuidedPreparationWidget<QLineEdit>(page, "preparationReference")->text(), QString());
    QCOMPARE(childGuidedPreparationWidget<QLabel>(page, "preparationInstruction")->text(),
             KestrilonNext::preparationStepGuidance(QStringLiteral("equipment")));
    // The quotes are part of the search, so it matches the key as a quoted value and not the bare
    // word in running text.
    QVERIFY(childGuidedPreparationWidget<QPlainTextEdit>(page, "preparationHistory")->toPlainText().contains(QStringLiteral("\"equipment\"")));
}

// A single review that names another examinee must withdraw the whole overview, including the
// identity step that was properly confirmed just before.
void tst_GuidedPreparationWidget::stateFailureLeavesNoRows()
{
    BenchGuidedPreparationWidget bench;
    GuidedPreparationWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    // A real review is saved first to serve as the template for the forged one. Its dependencies
    // are read in the same call, so they are current when the save checks them.
    bench.store->savePreparationDecision(bench.scene.examId, QStringLiteral("identity"), QStringLiteral("confirmed"),
                                         examiner, QStringLiteral("P"), QStringLiteral("Checked"),
                                         bench.store->preparationDependencies(bench.scene.examId));
    // A review filed under another examinee.
    const QJsonArray sources = bench.store->listRecords(QStringLiteral("sources"), bench.scene.caseId);
    // Relies on listRecords placing the newest record last, which makes this the review just
    // saved.
    QJsonObject forged = sources.last().toObject();
    // The id is removed so that the copy does not reuse the real record's id, and case_id because
    // insertRecord is given it separately as a column value.
    forged.remove(QStringLiteral("id"));
    forged.remove(QStringLiteral("case_id"));
    forged.insert(QStringLiteral("subject_id"), QStringLiteral("someone-else"));
    {
        // The commit must come before the block ends and before page.refresh(), so that the page
        // reads the forged row as stored data.
        StoreTransaction t(*bench.store);
        bench.store->insertRecord(QStringLiteral("sources"), forged, {QStringLiteral("case_id")}, {bench.scene.caseId});
        t.commit();
    }
    page.refresh();
    QCOMPARE(statusGuidedPreparationWidget(page), QStringLiteral("Unverified — Preparation attribution mismatch"));
    QCOMPARE(childGuidedPreparationWidget<QTreeWidget>(page, "preparationOverview")->topLevelItemCount(), 0);
}

// The counterpart to stateFailureLeavesNoRows: when the intake behind the steps is inconsistent,
// the six rows stay but each one reads "unverified", and the reason appears in the status.
void tst_GuidedPreparationWidget::dependencyFailureShowsUnverifiedSteps()
{
    BenchGuidedPreparationWidget bench;
    const QJsonObject intake{{"contract", "examinee-intake-1"}, {"reference", "Interview 3"}, {"revision_reason", ""},
                             {"fields", KestrilonNext::defaultIntakeFields()}, {"use_confirmed", true}};
    // The empty last argument starts the chain, and the second save below passes v1 as its
    // predecessor. That gives a valid chain of two versions before the forgery.
    const QString v1 = bench.store->saveExamineeIntake(bench.scene.caseId, bench.scene.personId, intake, examiner, QString());
    QJsonObject second = intake;
    second.insert(QStringLiteral("revision_reason"), QStringLiteral("r"));
    bench.store->saveExamineeIntake(bench.scene.caseId, bench.scene.personId, second, examiner, v1);
    QJsonObject forged = bench.store->loadRecord(QStringLiteral("sources"), v1);
    forged.remove(QStringLiteral("id"));
    forged.remove(QStringLiteral("case_id"));
    // The copy of v1 claims v1 as its own predecessor, although the second version was already
    // saved on top of v1. The chain therefore no longer runs in a single line.
    forged.insert(QStringLiteral("previous_id"), v1);
    {
        StoreTransaction t(*bench.store);
        bench.store->insertRecord(QStringLiteral("sources"), forged, {QStringLiteral("case_id")}, {bench.scene.caseId});
        t.commit();
    }
    GuidedPreparationWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    auto *tree = childGuidedPreparationWidget<QTreeWidget>(page, "preparationOverview");
    QCOMPARE(tree->topLevelItemCount(), 6);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(tree->topLevelItem(i)->text(1), QStringLiteral("unverified"));
    // The reason stands on the second line, index 1. value() gives an empty string if that line is
    // absent, so the comparison fails instead of reading past the end.
    QCOMPARE(statusGuidedPreparationWidget(page).split(QLatin1Char('\n')).value(1), QStringLiteral("Intake version chain is inconsistent"));
}

// Column picks the text set used by RowsTranslator and language sets the interface locale. The two
// must agree: 0 goes with "en" and 1 with "he".
void tst_GuidedPreparationWidget::textsAreTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

void tst_GuidedPreparationWidget::textsAreTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    // Translator and locale are in place before the page is built, so texts looked up during
    // construction pass through them too.
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchGuidedPreparationWidget bench;
    // One confirmed and one deferred step, with the others left without a review, bring several
    // status texts into the lookup below.
    bench.store->savePreparationDecision(bench.scene.examId, QStringLiteral("identity"), QStringLiteral("confirmed"),
                                         examiner, QStringLiteral("Procedure 12"), QStringLiteral("Checked the card"),
                                         bench.store->preparationDependencies(bench.scene.examId));
    // Dependencies are read afresh for the second save and not reused from before the first one.
    bench.store->savePreparationDecision(bench.scene.examId, QStringLiteral("suitability"), QStringLiteral("deferred"),
                                         examiner, QStringLiteral("Procedure 12"), QStringLiteral("Needs review"),
                                         bench.store->preparationDependencies(bench.scene.examId));
    GuidedPreparationWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    const QJsonObject state = bench.store->guidedPreparationState(bench.scene.examId);
    for (const QJsonValue &step : state.value(QStringLiteral("steps")).toArray()) {
        // The key doubles as the failure message, so a missing translation is reported by the
        // field it came from.
        for (const char *key : {"step", "status", "instruction"})
            QVERIFY2(translator.has(step.toObject().value(QLatin1String(key)).toString()), key);
    }
    QVERIFY(translator.has(state.value(QStringLiteral("notice")).toString()));
    QVERIFY(translator.has(state.value(QStringLiteral("mode")).toString()));
    QCOMPARE(page.layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
    emit childGuidedPreparationWidget<QTreeWidget>(page, "preparationOverview")
        ->itemClicked(childGuidedPreparationWidget<QTreeWidget>(page, "preparationOverview")->topLevelItem(3), 0);
    grabIfAskedGuidedPreparationWidget(page, QStringLiteral("guided-preparation-%1.png").arg(language));
    // The application object outlives this test, so the local translator is taken out before it is
    // destroyed. Setting an invalid QVariant below removes the locale property, and the next data
    // row starts without it.
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

// Supplies main() with an application object, which widgets require. The moc include that follows
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_GuidedPreparationWidget)
#include "tst_GuidedPreparationWidget.moc"
