// The workspace as the examiner sees it, with the real message boxes: pictures are saved to
// KESTRILON_SCREENSHOT_DIR when it is set (run under xvfb-run to get the screen's own pixels).

#include "WorkspaceTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/next/PlanTestSupport.h"
#include "tests/next/RecordingTestSupport.h"

#include "next/review/RecordedWorkScope.h"
#include "next/store/RecordingAnalysis.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

using namespace WorkspaceTest;

// The slots share nothing but the application object, because every one builds its own store and
// window. The windows are really shown, since the checks on popups, enabled state and message
// boxes need live widgets, and a grab needs something painted.
class tst_WorkspaceScreens : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every slot, including one that a failed QVERIFY left early. Setting an invalid
    // QVariant removes the dynamic property, so a Hebrew locale can't leak into the next test.
    void cleanup() { qApp->setProperty("kestrilonUiLocale", QVariant()); }
    void developmentWorkspaceWithAnalysisTable();
    void hebrewWorkspaceIsRightToLeft();
    void preparationSectionSelectorOpen();
    void pausedExamGreysNavigation();
    void hebrewRecordedWorkNotice();
};

void tst_WorkspaceScreens::developmentWorkspaceWithAnalysisTable()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store(), 2);
    const QString recording = bench.folders.path(QStringLiteral("recording.json"));
    const QStringList ids = AnalysisTest::questionIds(bench.store(), scene.examId);
    // The same id list goes into the recording and into its analysis below, so both speak of the
    // questions of this scene's exam.
    RecordingTest::writeJson(recording, RecordingTest::regularRecording(ids, 2, 20, 3));
    bench.store().saveAnalysis(scene.examId, KestrilonNext::analyzeRecordingFile(recording, ids));
    bench.window->refreshSelectors();
    bench.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
    saveScreenGrab(bench.window.get(), QStringLiteral("workspace_development_en"));
    bench.window->tabs()->setCurrentIndex(4);
    // Runs the event loop for a moment so the newly chosen page is laid out and painted before it
    // is grabbed.
    QTest::qWait(50);
    const QString html = child<QTextEdit>(bench.window.get(), "analysisDisplay")->toHtml();
    QVERIFY(html.contains(QStringLiteral("Change from baseline")));
    QVERIFY(html.contains(QStringLiteral("waiting_for_answer")));
    saveScreenGrab(bench.window.get(), QStringLiteral("workspace_analysis_table"));
}

void tst_WorkspaceScreens::hebrewWorkspaceIsRightToLeft()
{
    // The property and the translator must both be in place before Bench builds the window,
    // because text translated during construction uses whatever is installed at that time.
    qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
    RowsTranslator hebrew(1);
    qApp->installTranslator(&hebrew);
    {
        // The inner block destroys the window before the translator is removed, so no living
        // window gets the language change. On an early return the order holds too, as the bench is
        // declared after the translator.
        Bench bench;
        addScene(bench.store(), 2);
        bench.window->refreshSelectors();
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        QCOMPARE(bench.window->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(bench.window->tabs()->tabText(2), QStringLiteral("שאלות וסקירה"));
        QCOMPARE(bench.window->tabs()->tabText(1), QStringLiteral("תיק, מקורות וטענות"));
        saveScreenGrab(bench.window.get(), QStringLiteral("workspace_development_he"));
    }
    qApp->removeTranslator(&hebrew);
}

void tst_WorkspaceScreens::preparationSectionSelectorOpen()
{
    Bench bench(1);
    addScene(bench.store(), 2);
    bench.window->refreshSelectors();
    bench.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
    auto *sections = child<QComboBox>(bench.window.get(), "nativePreparationSections");
    sections->showPopup();
    QTRY_VERIFY(sections->view()->isVisible());
    // Pins the number of preparation sections: adding or removing one means changing this number
    // as well.
    QCOMPARE(sections->view()->model()->rowCount(), 20);
    QTest::qWait(100);
    saveScreenGrab(bench.window.get(), QStringLiteral("workspace_preparation_sections"));
    sections->hidePopup();
}

void tst_WorkspaceScreens::pausedExamGreysNavigation()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store(), 2);
    // The state is written straight into the store, so it has to come before refreshSelectors()
    // for the window to show the exam as paused.
    StoreTest::forceState(bench.store(), scene.examId, QStringLiteral("paused"));
    bench.window->refreshSelectors();
    bench.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
    bench.window->tabs()->setCurrentIndex(4);
    QVERIFY(!bench.window->tabs()->isTabEnabled(0));
    QVERIFY(!child<QComboBox>(bench.window.get(), "examSelector")->isEnabled());
    QTest::qWait(50);
    saveScreenGrab(bench.window.get(), QStringLiteral("workspace_paused_exam"));
    // The Office tab still opens; its page reads and scrolls, but nothing on it writes.
    bench.window->tabs()->setCurrentIndex(20);
    QCOMPARE(bench.window->tabs()->currentIndex(), 20);
    // A Qt widget counts as disabled when any ancestor is, so these three checks rule out greying
    // the whole page. The buttons below must therefore be disabled more selectively.
    QVERIFY(child<QWidget>(bench.window.get(), "officeWorkspace")->isEnabled());
    QVERIFY(child<QWidget>(bench.window.get(), "officeScrollArea")->isEnabled());
    QVERIFY(child<QWidget>(bench.window.get(), "officeHistory")->isEnabled());
    for (const char *writing : {"officeSaveOpinion", "officeAmendOpinion", "officeClearOpinion", "officeOpenExam",
                                "officeToggleExaminer", "officeRefreshAnalysisChoices", "officeAuthorConfirmed"})
        QVERIFY2(!child<QAbstractButton>(bench.window.get(), writing)->isEnabled(), writing);
    // Read-only rather than disabled, so the text can still be selected and scrolled.
    QVERIFY(child<QTextEdit>(bench.window.get(), "officeOpinionSummary")->isReadOnly());
    QTest::qWait(50);
    saveScreenGrab(bench.window.get(), QStringLiteral("workspace_paused_office"));
}

void tst_WorkspaceScreens::hebrewRecordedWorkNotice()
{
    // Declared before the window so that the folder outlives the window that has its file open.
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    Workspace window(path, nullptr, 0, true, {}, {}, 0); // the real message boxes
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The language goes in here: this test sets no locale property and installs no translator. The
    // returned handle keeps the work open until it is reset.
    auto operation = window.recordedWorkScope()->begin(QStringLiteral("he"));
    QVERIFY(operation);
    QString caption;
    QString objectName;
    // Starts as the opposite of the expected value, so a notice that never appeared can't pass the
    // direction check.
    Qt::LayoutDirection direction = Qt::LeftToRight;
    // Must exist before close() is called, since the notice comes up during that call and this
    // callback dismisses it. What the checks need is copied out, because the box may be gone
    // afterwards.
    ModalDriver driver([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        objectName = box->objectName();
        direction = box->layoutDirection();
        // value(0) gives a null pointer when the box has no buttons, which leaves the caption
        // empty and fails the comparison instead of crashing.
        caption = box->buttons().value(0) ? box->buttons().value(0)->text() : QString();
        // The grab is a picture to look at; the checks below hold without it.
        if (!QTest::qWaitForWindowExposed(box))
            qWarning("the notice was not exposed before its grab");
        QTest::qWait(150);
        saveScreenGrab(box, QStringLiteral("workspace_recorded_work_notice_he"));
        box->accept();
    });
    // Closing is refused while the operation is open; once it is reset below, the same call
    // succeeds.
    QVERIFY(!window.close());
    QVERIFY(driver.acted());
    QCOMPARE(objectName, QStringLiteral("recordedWorkCloseNotice"));
    QCOMPARE(caption, QStringLiteral("אישור"));
    QCOMPARE(direction, Qt::RightToLeft);
    operation.reset();
    QVERIFY(window.close());
}

QTEST_MAIN(tst_WorkspaceScreens)
#include "tst_WorkspaceScreens.moc"
