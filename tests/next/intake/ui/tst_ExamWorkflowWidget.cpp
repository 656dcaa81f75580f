/*
 * Drives the exam workflow page against a real store in its own folder and checks the rows it
 * shows, its status text and the tab number it requests through openStep. Tests change the store
 * behind the page's back and then press "Open next action", which has to read the saved state
 * again before it chooses a tab. Widgets are reached by object name, so those names are part of
 * what the page must keep. The translation test also changes application-wide state, the
 * translator and the locale property, and puts both back at its end.
 */
#include "tests/next/PlanTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/intake/ExamineeIntake.h"
#include "next/intake/ui/ExamWorkflowWidget.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QTreeWidget>

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::ExamWorkflowWidget;

namespace {

// Shown in place of the steps when the intake chain cannot be followed;
// brokenIntakeChainIsUnavailable compares the whole text, so a change of wording on the page must
// be made here too.
const char unavailable[] =
    "Workflow Unverified / unavailable. Inspect source evidence; no navigation or readiness inferred.";
const char locked[] = "This destination is locked during rehearsal or background analysis. No tab was unlocked and "
                      "no data was changed.";

// Gives a null pointer if the page has no tree of this name, and the callers use the result
// unchecked.
QTreeWidget *tree(ExamWorkflowWidget &page)
{
    return page.findChild<QTreeWidget *>(QStringLiteral("workflowSteps"));
}

QString statusExamWorkflowWidget(ExamWorkflowWidget &page)
{
    return page.findChild<QLabel *>(QStringLiteral("workflowStatus"))->text();
}

// What one press of "Open next action" requested; -1 for nothing.
int pressNext(ExamWorkflowWidget &page)
{
    // The spy has to exist before the click, because click() emits synchronously and an earlier
    // signal would go unrecorded.
    QSignalSpy spy(&page, &ExamWorkflowWidget::openStep);
    page.findChild<QPushButton *>(QStringLiteral("workflowOpenNext"))->click();
    if (spy.isEmpty())
        return -1;
    // A single request gives its tab number. Two or more give -100, which matches no expected tab,
    // so a doubled signal fails the comparison instead of passing on its first value.
    return spy.size() == 1 ? spy.first().first().toInt() : -100;
}

// Writes an analysis and a review of it straight into the tables. The review is tied to its
// analysis by the id that the first insert returns, so the order of the two inserts matters, and
// one commit covers both.
QString addAnalysisWithReview(Store &store, const QString &examId)
{
    StoreTransaction t(store);
    const QString id = store.insertRecord(QStringLiteral("analyses"), QJsonObject{{"source_recording", QJsonObject()}},
                                          {QStringLiteral("exam_id"), QStringLiteral("source_digest"),
                                           QStringLiteral("created_at")},
                                          {examId, QString(64, 'a'), QStringLiteral("2026-12-14T00:00:00Z")});
    store.insertRecord(QStringLiteral("reviews"), QJsonObject{{"reviewer", "R"}},
                       {QStringLiteral("analysis_id"), QStringLiteral("created_at")},
                       {id, QStringLiteral("2026-12-14T00:00:00Z")});
    t.commit();
    return id;
}

// A first version is saved with an empty reason and a later one with some text; the other fields
// are the same for both, so the versions differ by reason alone.
QJsonObject intakeOf(const QString &reason)
{
    return QJsonObject{{"contract", "examinee-intake-1"}, {"reference", "Interview 3"}, {"revision_reason", reason},
                       {"fields", KestrilonNext::defaultIntakeFields()}, {"use_confirmed", true}};
}

// Saves the page's picture when a screenshot folder is named.
void grabIfAskedExamWorkflowWidget(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(1400, 820);
    page.show();
    // Runs the event loop for a moment so that the shown page can be laid out and painted before
    // it is grabbed.
    QTest::qWait(50);
    // A QVERIFY that fails here marks the test as failed but returns only from this helper; the
    // calling test carries on.
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

}

class tst_ExamWorkflowWidget : public QObject
{
    Q_OBJECT

private slots:
    void withoutExamNothingIsOpened();
    void nextActionFollowsSavedEvidence();
    void nextActionReadsAfresh();
    void completedWithReviewedAnalysisOpensSummary();
    void brokenIntakeChainIsUnavailable();
    void partialProjectionStillNavigates();
    void selectedStepAndGuidance();
    void lockedDestinationChangesNothingElse();
    void rowsAreTranslated_data();
    void rowsAreTranslated();
};

// setExam is deliberately left out: the page must give an empty three-column tree, and neither
// button may request a tab.
void tst_ExamWorkflowWidget::withoutExamNothingIsOpened()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    ExamWorkflowWidget page(store.get());
    QCOMPARE(page.objectName(), QStringLiteral("examWorkflowWorkspace"));
    QCOMPARE(statusExamWorkflowWidget(page), QStringLiteral("Select an exam. No readiness is inferred."));
    QCOMPARE(tree(page)->topLevelItemCount(), 0);
    QCOMPARE(tree(page)->columnCount(), 3);
    QCOMPARE(tree(page)->headerItem()->text(1), QStringLiteral("Saved state / counts"));
    QCOMPARE(pressNext(page), -1);
    // A fresh spy for the other button, as the one inside pressNext is gone once that call
    // returns.
    QSignalSpy spy(&page, &ExamWorkflowWidget::openStep);
    page.findChild<QPushButton *>(QStringLiteral("workflowOpenSelected"))->click();
    QCOMPARE(spy.size(), 0);
}

// Walks one exam through its early stages while setExam is called only once. The requested tab
// moves from 2 (no questions) to 6 (approvals open), 13 (all approved) and 3 (preparation
// confirmed).
void tst_ExamWorkflowWidget::nextActionFollowsSavedEvidence()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    ExamWorkflowWidget page(store.get());
    page.setExam(scene.examId);
    QCOMPARE(tree(page)->topLevelItemCount(), 11);
    QCOMPARE(pressNext(page), 2);
    const QString q1 = store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("First?")));
    const QString q2 = store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Second?")));
    // Only the first of two questions is reviewed, so approvals stand at 1 of 2 and the next
    // action stays with them at tab 6.
    reviewBoth(*store, q1);
    QCOMPARE(pressNext(page), 6);
    reviewBoth(*store, q2);
    QCOMPARE(pressNext(page), 13);
    confirmPreparation(*store, scene.examId);
    QCOMPARE(pressNext(page), 3);
    // The press above also refreshed the page, so the status and the rows below can be compared
    // without another setExam.
    QCOMPARE(statusExamWorkflowWidget(page),
             QStringLiteral("projected | draft\nNext: Inspect legacy declarations and explicitly lock a rehearsal "
                            "snapshot; this is not professional approval."));
    QCOMPARE(tree(page)->topLevelItem(3)->text(1), QStringLiteral("2 / 2 current approvals"));
}

void tst_ExamWorkflowWidget::nextActionReadsAfresh()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    ExamWorkflowWidget page(store.get());
    page.setExam(scene.examId);
    QCOMPARE(tree(page)->topLevelItem(3)->text(1), QStringLiteral("0 / 0 current approvals"));
    // Saved after the page last showed the steps: the press must see it.
    store->addManualQuestion(scene.examId, manualQuestion());
    // An exam without questions leads to tab 2, as the test above shows, so 6 proves that the
    // press used the newly added question and not the state shown earlier.
    QCOMPARE(pressNext(page), 6);
    // The same press must redraw the rows as well: 0 / 0 becomes 0 / 1.
    QCOMPARE(tree(page)->topLevelItem(3)->text(1), QStringLiteral("0 / 1 current approvals"));
}

// Completes a rehearsal of two questions and checks that the next action then depends on analysis:
// tab 4 while there is none, tab 9 once an analysis with a saved review exists.
void tst_ExamWorkflowWidget::completedWithReviewedAnalysisOpensSummary()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene, 2);
    start(*store, scene.examId);
    markAll(*store, scene.examId);
    // The revision is read after markAll, so the call passes the exam's state as the marks left
    // it.
    store->completeGuidedRehearsal(scene.examId, revision(*store, scene.examId));
    ExamWorkflowWidget page(store.get());
    page.setExam(scene.examId);
    QCOMPARE(pressNext(page), 4);
    addAnalysisWithReview(*store, scene.examId);
    QCOMPARE(pressNext(page), 9);
    QCOMPARE(tree(page)->topLevelItem(9)->text(1), QStringLiteral("1 saved reviews"));
    QCOMPARE(tree(page)->topLevelItem(6)->text(2),
             QStringLiteral("2 / 2 questions have complete rehearsal markers; not recording coverage."));
}

// Breaks the version history after the page has shown it correctly. The next press must then
// request nothing, replace the status and empty the tree, so that no rows from the earlier good
// state remain.
void tst_ExamWorkflowWidget::brokenIntakeChainIsUnavailable()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString v1 = store->saveExamineeIntake(scene.caseId, scene.personId, intakeOf(QString()), examiner, QString());
    store->saveExamineeIntake(scene.caseId, scene.personId, intakeOf(QStringLiteral("r")), examiner, v1);
    ExamWorkflowWidget page(store.get());
    page.setExam(scene.examId);
    QCOMPARE(tree(page)->topLevelItemCount(), 11);

    // Builds a copy of the first version that names that same version as its predecessor. The real
    // revision was also saved on top of v1, so the chain now forks there.
    QJsonObject forged = store->loadRecord(QStringLiteral("sources"), v1);
    forged.remove(QStringLiteral("id"));
    forged.remove(QStringLiteral("case_id"));
    forged.insert(QStringLiteral("previous_id"), v1);
    {
        StoreTransaction t(*store);
        // Goes in through insertRecord and not saveExamineeIntake, which takes the expected base
        // version and is the normal way to add a link. The case id is passed as a column, having
        // been removed from the payload above.
        store->insertRecord(QStringLiteral("sources"), forged, {QStringLiteral("case_id")}, {scene.caseId});
        t.commit();
    }
    QCOMPARE(pressNext(page), -1);
    QCOMPARE(statusExamWorkflowWidget(page), QString::fromUtf8(unavailable));
    QCOMPARE(tree(page)->topLevelItemCount(), 0);
}

// Unlike a broken intake chain, a snapshot that fails its check spoils only part of the page: row
// 6 reads UNVERIFIED, the status says partial_unverified, and the next action still leads to tab
// 7.
void tst_ExamWorkflowWidget::partialProjectionStillNavigates()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene, 1);
    // Overwrites the stored digest and leaves the rest of the snapshot alone, so the two no longer
    // belong together.
    store->execute(QStringLiteral("UPDATE snapshots SET digest=? WHERE exam_id=?"), {QString(64, '0'), scene.examId});
    ExamWorkflowWidget page(store.get());
    page.setExam(scene.examId);
    QCOMPARE(tree(page)->topLevelItem(6)->text(1), QStringLiteral("UNVERIFIED"));
    QVERIFY(statusExamWorkflowWidget(page).startsWith(QStringLiteral("partial_unverified | ready\nNext: ")));
    QCOMPARE(pressNext(page), 7);
}

void tst_ExamWorkflowWidget::selectedStepAndGuidance()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    ExamWorkflowWidget page(store.get());
    page.setExam(scene.examId);
    QSignalSpy spy(&page, &ExamWorkflowWidget::openStep);
    // The tab requested by each row, in row order. Row and tab numbers are unrelated: row 0 asks
    // for tab 10, and rows 7, 8 and 9 all ask for tab 4.
    const QList<int> tabs{10, 14, 11, 6, 5, 3, 7, 4, 4, 4, 9};
    for (int row = 0; row < tabs.size(); ++row) {
        tree(page)->setCurrentItem(tree(page)->topLevelItem(row));
        page.findChild<QPushButton *>(QStringLiteral("workflowOpenSelected"))->click();
        // takeFirst removes the signal it reads, so each pass sees its own request and the spy is
        // empty again after the loop.
        QCOMPARE(spy.takeFirst().first().toInt(), tabs.at(row));
    }
    // Selecting without pressing: the guidance for row 2 must appear, and the empty spy at the end
    // shows that selection alone requests no tab.
    tree(page)->setCurrentItem(tree(page)->topLevelItem(2));
    QVERIFY(page.findChildren<QLabel *>().size() >= 3);
    bool shown = false;
    for (QLabel *label : page.findChildren<QLabel *>()) {
        if (label->text()
            == QStringLiteral("Case dossier — 0 current scoped entries\nShared case and exact examinee entries only. "
                              "Missing entries do not mean there are no case facts."))
            shown = true;
    }
    QVERIFY(shown);
    QCOMPARE(spy.size(), 0);
}

// Refusing a destination may change the status text and nothing else: rows, selection and database
// stay as they were, and no tab is requested.
void tst_ExamWorkflowWidget::lockedDestinationChangesNothingElse()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    auto store = openStore(path);
    const Scene scene = makeScene(*store);
    ExamWorkflowWidget page(store.get());
    page.setExam(scene.examId);
    tree(page)->setCurrentItem(tree(page)->topLevelItem(4));
    // The full dump is taken after setExam and the selection, so the comparison at the end covers
    // just the effect of showDestinationLocked.
    const QString dump = sqlite(path, QStringLiteral(".dump"));
    QSignalSpy spy(&page, &ExamWorkflowWidget::openStep);
    page.showDestinationLocked();
    QCOMPARE(statusExamWorkflowWidget(page), QString::fromUtf8(locked));
    QCOMPARE(tree(page)->topLevelItemCount(), 11);
    QCOMPARE(tree(page)->currentItem(), tree(page)->topLevelItem(4));
    QCOMPARE(spy.size(), 0);
    QCOMPARE(sqlite(path, QStringLiteral(".dump")), dump);
}

// The column tells RowsTranslator which texts to use; the language is the locale value given to
// the page.
void tst_ExamWorkflowWidget::rowsAreTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

void tst_ExamWorkflowWidget::rowsAreTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    QVERIFY(!translator.isEmpty());
    // Translator and locale are set before the page is built, so texts created in its constructor
    // are covered too.
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Second?")));
    reviewBoth(*store, q);
    ExamWorkflowWidget page(store.get());
    page.setExam(scene.examId);

    // Every step, state and guidance the page shows has a row in the table.
    const QJsonObject state = store->examWorkflowState(scene.examId);
    for (const QJsonValue &step : state.value(QStringLiteral("steps")).toArray()) {
        const QString name = step.toObject().value(QStringLiteral("step")).toString();
        // Looks up the untranslated step name from the store, so a step added there without a
        // table row fails here and is named in the message.
        QVERIFY2(translator.has(name), qPrintable(name));
        QVERIFY2(translator.has(step.toObject().value(QStringLiteral("detail")).toString()), qPrintable(name));
    }
    // One of the two questions was reviewed, so the translated template must come out with 1 and 2
    // filled in.
    QCOMPARE(tree(page)->topLevelItem(3)->text(1),
             translator.value(QStringLiteral("%1 / %2 current approvals"))
                 .replace(QStringLiteral("%1"), QStringLiteral("1"))
                 .replace(QStringLiteral("%2"), QStringLiteral("2")));
    // Only the state word is translated; the counter after it is the same in both languages.
    QCOMPARE(tree(page)->topLevelItem(5)->text(1),
             translator.value(QStringLiteral("legacy_not_upgraded")) + QStringLiteral(" | 0 / 6"));
    QCOMPARE(tree(page)->topLevelItem(0)->text(0), translator.value(QStringLiteral("Exam setup")));
    // The template and each of its three parts are looked up separately, so a part left in English
    // inside a translated status would be caught.
    QCOMPARE(statusExamWorkflowWidget(page), translator.value(QStringLiteral("%1 | %2\nNext: %3"))
                               .replace(QStringLiteral("%1"), translator.value(QStringLiteral("projected")))
                               .replace(QStringLiteral("%2"), translator.value(QStringLiteral("draft")))
                               .replace(QStringLiteral("%3"), translator.value(QString::fromLatin1(
                                   "Review the existing manual/assertion workflow; a shared case plan is not "
                                   "inferred."))));
    tree(page)->setCurrentItem(tree(page)->topLevelItem(3));
    grabIfAskedExamWorkflowWidget(page, QStringLiteral("workflow-navigator-%1.png").arg(language));
    QCOMPARE(page.layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
    QCoreApplication::removeTranslator(&translator);
    // An invalid QVariant removes the dynamic property, so a later test does not inherit this
    // language.
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

QTEST_MAIN(tst_ExamWorkflowWidget)
#include "tst_ExamWorkflowWidget.moc"
