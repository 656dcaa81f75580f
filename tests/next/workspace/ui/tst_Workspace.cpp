/*
 * Drives a real workspace window over a temporary database and checks its tabs, selectors, locks,
 * prompts, closing and development runner. Most tests build a Bench, write records straight into
 * its store, and call refreshSelectors or reopen so that the window reads them. The window's
 * questions go to a ScriptedAsk, which records each one and answers from a queue. An answer
 * therefore has to be queued before the action that asks, because the question is put and answered
 * inside that action; with an empty queue it counts as cancelled.
 */
#include "WorkspaceTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/next/OfficeTestSupport.h"
#include "tests/next/PlanTestSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/ui/LiveDeviceWidget.h"
#include "next/handoff/ui/OfficeWidget.h"
#include "next/intake/ui/ExamWorkflowWidget.h"
#include "next/review/RecordedWorkScope.h"
#include "next/review/ui/ExaminerGuideWidget.h"
#include "next/workspace/RecordedWorkClose.h"
#include "next/workspace/ui/RecordSelector.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

using namespace WorkspaceTest;
using KestrilonNext::Workspace;

namespace {

// The index in this list is the tab position that the tests use as a bare number: 4 is signal
// analysis, 5 the case question plan, 15 the workflow page, 17 the hardware lab and 20 Office.
// Moving a title means revisiting those numbers.
const QStringList developmentTitles{
    "Examinee", "Case, Sources & Assertions", "Questions & Review", "Preparation & Rehearsal",
    "Signal Analysis & Review", "Case Question Plan", "Wording & Comprehension", "Guided Rehearsal",
    "Recording Review", "Exam Review Summary", "Exam Setup", "Case Dossier", "Issue Coverage",
    "Guided Preparation", "Examinee Intake", "Workflow", "Database Recovery", "Hardware Lab", "Recorded Session",
    "Session Backup", "Office & Examiner Opinions", "Office Worklist", "Recorded File Playback"};

// Runs parallel to the titles, one entry for each tab. An empty string marks a position whose
// object name is not checked.
const QStringList developmentPages{
    "", "", "", "", "", "casePlanWorkspace", "questionReviewWorkspace", "guidedRehearsalWorkspace",
    "recordingReviewWorkspace", "examSummaryWorkspace", "examSetupWorkspace", "caseDossierWorkspace",
    "issueCoverageWorkspace", "guidedPreparationWorkspace", "examineeIntakeWorkspace", "examWorkflowWorkspace",
    "databaseRecoveryWorkspace", "liveDeviceWorkspace", "sessionRecordingWorkspace", "sessionBundleWorkspace",
    "officeWorkspace", "officeWorklist", "recordedFilePlayback"};

// Answers every interface text with a stand-in, as a full catalogue of another language would.
class EveryTextTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // A null string tells Qt that this translator has no entry, so texts of other contexts
        // keep their usual lookup.
        if (qstrcmp(context, "KestrilonInterface") != 0)
            return QString();
        // The added prefix makes a translated text differ from its English source, so a comparison
        // with the English shows whether a text went through translation.
        return QString::fromUtf8("\u05ea ") + QString::fromUtf8(source);
    }
    // A QTranslator without a loaded file reports itself empty, and installing an empty one sends
    // no LanguageChange event to the application.
    bool isEmpty() const override { return false; }
};

QStringList titles(QTabWidget *tabs)
{
    QStringList list;
    // Tab captions hold a literal ampersand as "&&", since a single one would mark a shortcut key.
    // Undoing that lets the expected titles be written as they are read.
    for (int i = 0; i < tabs->count(); ++i)
        list << tabs->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"));
    return list;
}

// Collects positions in ascending order, so the expected lists must be ascending too.
QList<int> disabledTabs(QTabWidget *tabs)
{
    QList<int> list;
    for (int i = 0; i < tabs->count(); ++i)
        if (!tabs->isTabEnabled(i))
            list << i;
    return list;
}

// Each control of the Office page that acts or takes text, with whether it can be used: buttons,
// check boxes and choices when enabled, text fields when enabled and not read-only.
QStringList officeControlsWorkspace(QWidget *office)
{
    QStringList controls;
    for (QWidget *widget : office->findChildren<QWidget *>()) {
        QString name = widget->objectName();
        bool usable = widget->isEnabled();
        // Check boxes are buttons as well, so this branch covers them.
        if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            if (qobject_cast<QTabBar *>(button->parentWidget()))
                continue; // the history tabs' own scroll arrows
            name += QLatin1Char('|') + button->text();
        } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            usable = usable && !edit->isReadOnly();
        } else if (auto *text = qobject_cast<QTextEdit *>(widget)) {
            // QTextEdit and QPlainTextEdit do not derive from one another, so each needs its own
            // branch.
            usable = usable && !text->isReadOnly();
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
            usable = usable && !plain->isReadOnly();
        } else if (!qobject_cast<QComboBox *>(widget)) {
            // Labels, containers and scroll bars are left out. They may stay enabled during a
            // lock, since reading and scrolling must go on working.
            continue;
        }
        // The last word is relied on: the paused exam test picks out usable controls by the ending
        // " enabled".
        controls << QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(widget->metaObject()->className()), name,
                                                   usable ? QStringLiteral("enabled") : QStringLiteral("unusable"));
    }
    // A tab widget raises the page it shows: the order of the children follows the clicks.
    controls.sort();
    return controls;
}

QLabel *navigatorStatus(Workspace *window)
{
    return child<QLabel>(window->page(15), QStringLiteral("workflowStatus"));
}

}

// The tests share no members. What could pass from one to the next is application-wide, namely
// installed translators and the kestrilonUiLocale property, and the tests that set these take them
// back at the end.
class tst_Workspace : public QObject
{
    Q_OBJECT

private slots:
    void developmentPageTable();
    void preparationModeHasSelectorAndTwentyTabs();
    void closeRoleOneNeedsAStandaloneRoot_data();
    void closeRoleOneNeedsAStandaloneRoot();
    void opensOnCasePlanWhenAPlanExists();
    void navigatorOpenStepRefusesBadOrLockedTabs_data();
    void navigatorOpenStepRefusesBadOrLockedTabs();
    void pausedExamLocksNavigation();
    void hardwareLabActivityLocksEverythingButItself();
    void caseWithoutExamsShowsNoExam();
    void recordSelectorKeepsCurrentAndFormatsLabels();
    void topSelectorsShowNameAndWholeId_data();
    void topSelectorsShowNameAndWholeId();
    void examineeViewShowsLabelledFields();
    void examineeWithoutExamClearsExamSelector();
    void officeTextCancelKeepsSelection();
    void guardedFailureIsShownAndGuideRefreshed();
    void scheduleCloseLimits();
    void closeWithOfficeTextCancelKeepsWindowAndText();
    void officePromptStaysEnglishUnderAnotherLanguage();
    void closeWithOfficeTextDiscardCloses();
    void closeRequestWhilePromptOpenIsRefusedWithoutSecondPrompt();
    void recordedWorkNoticeSpeaksTheLanguageOfTheWork();
    void destroyingTheWindowInsideTheOfficePromptIsSafe();
    void developmentRunnerRefusesBadDelays_data();
    void developmentRunnerRefusesBadDelays();
    void developmentRunnerClosesAfterDelay();
    void developmentRunnerShowsOpenFailure();
    void developmentRunnerRefusesALegacyDatabaseInHebrew();
};

void tst_Workspace::developmentPageTable()
{
    Bench bench;
    QTabWidget *tabs = bench.window->tabs();
    QCOMPARE(titles(tabs), developmentTitles);
    for (int i = 0; i < tabs->count(); ++i)
        if (!developmentPages.at(i).isEmpty())
            QCOMPARE(bench.window->page(i)->objectName(), developmentPages.at(i));
    QVERIFY(!tabs->tabBar()->isHidden());
    QVERIFY(!bench.window->findChild<QComboBox *>(QStringLiteral("nativePreparationSections")));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(bench.window->windowTitle(), QStringLiteral("Kestrilon Next — Isolated Development"));
    // The scope banner, the guide between the selector row and the tabs, the database line last.
    QVERIFY(bench.window->findChild<QWidget *>(QStringLiteral("examinerGuide")));
    QVERIFY(bench.window->findChild<QPushButton *>(QStringLiteral("openWorkflow")));
    // The label is recognised by how its text starts and ends, because the folder in between
    // changes with each run. The characters U+2066 and U+2069 isolate the path, so it reads left
    // to right inside right-to-left text too.
    bool databaseLine = false;
    for (QLabel *label : bench.window->findChildren<QLabel *>())
        databaseLine |= label->text().startsWith("Isolated database; payloads encrypted with the user key of this user "
                                                 "account: \u2066")
                        && label->text().endsWith(QStringLiteral("case.ksnext\u2069"));
    QVERIFY(databaseLine);
}

void tst_Workspace::preparationModeHasSelectorAndTwentyTabs()
{
    Bench bench(1);
    QTabWidget *tabs = bench.window->tabs();
    QStringList expected = developmentTitles;
    // Each removal moves the later titles down, so removing index 17 three times drops the old 17,
    // 18 and 19. Office lands on 17 and twenty titles remain.
    expected.removeAt(17);
    expected.removeAt(17);
    expected.removeAt(17);
    QCOMPARE(titles(tabs), expected);
    QCOMPARE(bench.window->page(17)->objectName(), QStringLiteral("officeWorkspace"));
    QVERIFY(tabs->tabBar()->isHidden());
    auto *sections = child<QComboBox>(bench.window.get(), QStringLiteral("nativePreparationSections"));
    QCOMPARE(sections->count(), 20);
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(sections->itemText(i), expected.at(i));
        // The item data carries the tab position, here equal to the row.
        QCOMPARE(sections->itemData(i).toInt(), i);
    }
    // Choosing a disabled entry keeps the page and puts the selector back.
    tabs->setCurrentIndex(4);
    // QTabWidget has no signal for a tab being enabled or disabled, so the selector has to be told
    // through syncSectionSelector before its entry can follow.
    tabs->setTabEnabled(7, false);
    bench.window->syncSectionSelector();
    auto *model = qobject_cast<QStandardItemModel *>(sections->model());
    QVERIFY(!model->item(7)->isEnabled());
    // Setting the index from code ignores an entry's disabled flag, so this reaches the window's
    // own handler, which has to refuse the page and put the selector back to 4.
    sections->setCurrentIndex(7);
    QCOMPARE(tabs->currentIndex(), 4);
    QCOMPARE(sections->currentIndex(), 4);
    sections->setCurrentIndex(9);
    QCOMPARE(tabs->currentIndex(), 9);
}

void tst_Workspace::closeRoleOneNeedsAStandaloneRoot_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("parent");
    QTest::addColumn<bool>("opens");
    QTest::newRow("standalone development") << 0 << false << true;
    QTest::newRow("with a parent") << 0 << true << false;
    QTest::newRow("preparation mode") << 1 << false << false;
}

void tst_Workspace::closeRoleOneNeedsAStandaloneRoot()
{
    QFETCH(int, mode);
    QFETCH(bool, parent);
    QFETCH(bool, opens);
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("role.ksnext"));
    ScriptedAsk ask;
    QWidget owner;
    // Declared after the folders, the script and the owner, so the window is destroyed before any
    // of them. It holds a pointer to the script and lives in the folder.
    std::unique_ptr<Workspace> window;
    const QString message = StoreTest::messageOf([&]() {
        // The 1 is the requested close role. The constructor reports a refusal by throwing, and
        // messageOf turns that into text for the comparison below.
        window.reset(new Workspace(path, parent ? &owner : nullptr, mode, true, {}, {}, 1, &ask));
    });
    if (opens) {
        QCOMPARE(message, QStringLiteral("<no error>"));
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(window->processCloseRole(), 1);
        return;
    }
    QCOMPARE(message, QStringLiteral("workspace_process_close_role_requires_standalone_root"));
    // The refusal has to come before anything is written, so neither the database nor its lock
    // file may exist.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(path + ".next-lock"));
    // Catches any other file starting with the same name, hidden ones included, that an opened
    // database could have left behind.
    QCOMPARE(QDir(folders.path(QString())).entryList({"role*"}, QDir::Files | QDir::Hidden | QDir::System),
             QStringList());
}

void tst_Workspace::opensOnCasePlanWhenAPlanExists()
{
    Bench bench;
    // Reopening without a plan still starts on page 0, which shows that the existing database
    // alone does not change the start page. Once a plan is saved, the next window starts on 5. The
    // page is looked at after a new construction each time.
    bench.reopen();
    QCOMPARE(bench.window->tabs()->currentIndex(), 0);
    const PlanTest::PlanScene scene = PlanTest::makePlanScene(bench.store());
    PlanTest::savePlan(bench.store(), scene, PlanTest::examplePlan(scene.planSourceId));
    bench.reopen();
    QCOMPARE(bench.window->tabs()->currentIndex(), 5);
}

void tst_Workspace::navigatorOpenStepRefusesBadOrLockedTabs_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("lockIt");
    QTest::addColumn<bool>("opens");
    QTest::newRow("-1") << -1 << false << false;
    // Positions run from 0 to 22, so 23 is the first one past the end.
    QTest::newRow("tab count") << 23 << false << false;
    QTest::newRow("beyond") << 400 << false << false;
    QTest::newRow("locked") << 6 << true << false;
    QTest::newRow("open") << 12 << false << true;
}

void tst_Workspace::navigatorOpenStepRefusesBadOrLockedTabs()
{
    QFETCH(int, index);
    QFETCH(bool, lockIt);
    QFETCH(bool, opens);
    Bench bench;
    addScene(bench.store());
    bench.window->refreshSelectors();
    QTabWidget *tabs = bench.window->tabs();
    if (lockIt)
        tabs->setTabEnabled(index, false);
    // No row uses 3 as its target, so staying here and moving there cannot be confused.
    tabs->setCurrentIndex(3);
    const QList<int> disabledBefore = disabledTabs(tabs);
    const QString examBefore = bench.window->currentExamId();
    auto *navigator = static_cast<KestrilonNext::ExamWorkflowWidget *>(bench.window->page(15));
    // Emits the page's signal from outside, as if a step had been chosen on it, so the window
    // receives indexes that the page itself might not offer.
    emit navigator->openStep(index);
    // Whatever the outcome, the request may not unlock a tab or change the exam.
    QCOMPARE(disabledTabs(tabs), disabledBefore);
    QCOMPARE(bench.window->currentExamId(), examBefore);
    if (opens) {
        QCOMPARE(tabs->currentIndex(), index);
        return;
    }
    QCOMPARE(tabs->currentIndex(), 3);
    // The refusal appears in the navigator's own status line, and the same text serves an index
    // out of range and a locked tab.
    QCOMPARE(navigatorStatus(bench.window.get())->text(),
             QStringLiteral("This destination is locked during rehearsal or background analysis. No tab was unlocked "
                            "and no data was changed."));
}

void tst_Workspace::pausedExamLocksNavigation()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store());
    // An Office history longer than the page: an assignment and a chain of opinion versions.
    const QString examiner = OfficeTest::registerExaminer(bench.store(), QStringLiteral("Dana Levi"), QStringLiteral("S-1"));
    OfficeTest::assign(bench.store(), scene.examId, examiner);
    // Each opinion names the latest one as its predecessor, which gives a chain of six versions.
    // With the assignment the history has seven rows, the number checked further down.
    for (int version = 1; version <= 6; ++version)
        OfficeTest::writeOpinion(bench.store(), scene.examId, examiner, QStringLiteral("Opinion %1").arg(version),
                                 OfficeTest::latestOpinionId(bench.store(), scene.examId));
    bench.window->refreshSelectors();
    // A small window makes the Office page taller than its view, and the scrolling checks depend
    // on that.
    bench.window->resize(900, 560);
    bench.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
    QTabWidget *tabs = bench.window->tabs();
    tabs->setCurrentIndex(20);
    auto *office = child<KestrilonNext::OfficeWidget>(bench.window.get(), "officeWorkspace");
    // Taken before the lock and compared again at the end, so a control that does not return to
    // its earlier state shows up by name.
    const QStringList unlocked = officeControlsWorkspace(office);
    QVERIFY(child<QPushButton>(office, "officeSaveOpinion")->isEnabled());
    QVERIFY(!child<QTextEdit>(office, "officeOpinionSummary")->isReadOnly());

    // Writes the state into the store behind the window's back. The tabs follow only once
    // setCurrentExam has made the window read the exam again.
    StoreTest::forceState(bench.store(), scene.examId, QStringLiteral("paused"));
    bench.window->setCurrentExam();
    QCOMPARE(bench.window->currentExamId(), scene.examId);
    // Office at 20 is missing from this list on purpose: its tab stays open for reading while the
    // controls on its page are locked.
    QCOMPARE(disabledTabs(tabs), (QList<int>{0, 1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 19}));
    for (const char *name : {"examineeSelector", "caseSelector", "examSelector"})
        QVERIFY(!child<QComboBox>(bench.window.get(), name)->isEnabled());
    QVERIFY(!child<QPushButton>(bench.window.get(), "createExam")->isEnabled());

    // The Office tab can still be opened and read: the page scrolls, its history tabs switch and
    // a history row can be selected.
    tabs->setCurrentIndex(4);
    // Leaves Office and comes back, because a tab that was merely current when the lock fell would
    // not prove that it can still be opened.
    tabs->setCurrentIndex(20);
    QCOMPARE(tabs->currentIndex(), 20);
    auto *scroll = child<QScrollArea>(office, "officeScrollArea");
    QVERIFY(scroll->isEnabled());
    QScrollBar *bar = scroll->verticalScrollBar();
    // The scroll range is known only after layout, so this waits for it instead of checking once.
    QTRY_VERIFY(bar->isVisible() && bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
    // Clicks in the groove near the bottom, one bar width and two pixels up, which clears an arrow
    // button as tall as the bar is wide. A groove click scrolls by a page.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - bar->width() - 2));
    QTRY_VERIFY(bar->value() > 0);
    auto *historyTabs = office->findChild<QTabWidget *>();
    QVERIFY(historyTabs);
    // Uses mouse clicks because setCurrentIndex also works on a disabled widget and would pass
    // even if the history tabs were locked.
    QTest::mouseClick(historyTabs->tabBar(), Qt::LeftButton, {}, historyTabs->tabBar()->tabRect(2).center());
    QCOMPARE(historyTabs->currentIndex(), 2);
    QTest::mouseClick(historyTabs->tabBar(), Qt::LeftButton, {}, historyTabs->tabBar()->tabRect(0).center());
    QCOMPARE(historyTabs->currentIndex(), 0);
    auto *history = child<QTreeWidget>(office, "officeHistory");
    QCOMPARE(history->topLevelItemCount(), 7);
    QTreeWidgetItem *firstDraft = history->topLevelItem(1);
    // Selects the row by mouse for the same reason; the status text then has to show that the page
    // reacted to the selection.
    QTest::mouseClick(history->viewport(), Qt::LeftButton, {}, history->visualItemRect(firstDraft).center());
    QCOMPARE(history->currentItem(), firstDraft);
    QVERIFY(child<QLabel>(office, "officeStatus")->text().contains(QStringLiteral("Opinion 1")));

    // Nothing on it writes or changes its editors meanwhile.
    QStringList writable;
    for (const QString &control : officeControlsWorkspace(office))
        if (control.endsWith(QLatin1String(" enabled")))
            writable << control;
    // Comparing with an empty list, not just a count, makes a failure print a control that was
    // left usable.
    QCOMPARE(writable, QStringList());
    auto *summary = child<QTextEdit>(office, "officeOpinionSummary");
    summary->setFocus();
    // Types into the editor as a user would. The text must stay empty, and the page must not
    // report unsaved work, which would bring up the Office prompt later.
    QTest::keyClicks(summary, QStringLiteral("typed during a pause"));
    QCOMPARE(summary->toPlainText(), QString());
    QVERIFY(!office->hasUnsavedEditorText());
    tabs->setCurrentIndex(4);
    for (int reachable : {4, 7, 8, 9})
        QVERIFY(tabs->isTabEnabled(reachable));

    // Back to draft: everything is reachable again and the Office page is as it was.
    StoreTest::forceState(bench.store(), scene.examId, QStringLiteral("draft"));
    bench.window->setCurrentExam();
    QCOMPARE(disabledTabs(tabs), QList<int>());
    QVERIFY(child<QComboBox>(bench.window.get(), "examSelector")->isEnabled());
    // Compares each control with the state from before the pause, so unlocking must neither leave
    // one closed nor open one that was closed at the start.
    QCOMPARE(officeControlsWorkspace(office), unlocked);
}

void tst_Workspace::hardwareLabActivityLocksEverythingButItself()
{
    Bench bench;
    addScene(bench.store());
    bench.window->refreshSelectors();
    QTabWidget *tabs = bench.window->tabs();
    QWidget *lab = bench.window->page(17);
    auto *probe = static_cast<KestrilonNext::LiveDeviceWidget *>(lab);
    // Emits the lab's activity signal by hand, which stands for running hardware without a device.
    emit probe->activityChanged(true);
    QList<int> expected;
    // Stricter than a paused exam: 4, 7, 8, 9, 15, 16 and Office are closed too, and only the
    // lab's own tab stays open so that the activity can be ended there.
    for (int i = 0; i < 23; ++i)
        if (i != 17)
            expected << i;
    QCOMPARE(disabledTabs(tabs), expected);
    QVERIFY(!child<QPushButton>(bench.window.get(), "createExam")->isEnabled());
    QVERIFY(!child<QPushButton>(bench.window.get(), "openWorkflow")->isEnabled());
    QVERIFY(!child<QComboBox>(bench.window.get(), "examSelector")->isEnabled());
    emit probe->activityChanged(false);
    // One signal with false has to undo the whole lock, the selectors and the create button
    // included.
    QCOMPARE(disabledTabs(tabs), QList<int>());
    QVERIFY(child<QPushButton>(bench.window.get(), "createExam")->isEnabled());
    QVERIFY(child<QComboBox>(bench.window.get(), "examSelector")->isEnabled());
}

void tst_Workspace::caseWithoutExamsShowsNoExam()
{
    Bench bench;
    // Creates a case with no examinee and no exam, so the exam selector has nothing to offer and
    // the state line must say so.
    bench.store().createCase(StoreTest::caseRecord(QStringLiteral("Empty case")));
    bench.window->refreshSelectors();
    QCOMPARE(child<QComboBox>(bench.window.get(), "examSelector")->count(), 0);
    QCOMPARE(bench.window->currentExamId(), QString());
    QCOMPARE(child<QLabel>(bench.window.get(), "examStateLine")->text(), QStringLiteral("No exam selected"));
}

void tst_Workspace::recordSelectorKeepsCurrentAndFormatsLabels()
{
    QComboBox combo;
    const QJsonArray records{QJsonObject{{"id", "6f1c2a3e-0b7d-4c55-9a10-3e2f4d5c6b7a"}, {"title", "Intake"}},
                             QJsonObject{{"id", "0a0a0a0a-1111-2222-3333-444444444444"}, {"title", "Other"}}};
    KestrilonNext::fillRecordSelector(&combo, records, QStringLiteral("title"));
    QCOMPARE(combo.itemText(0), QStringLiteral("Intake  [6f1c2a3e]"));
    combo.setCurrentIndex(1);
    int changes = 0;
    // Connected after the index was set to 1, so the counter sees only what the refill causes.
    connect(&combo, QOverload<int>::of(&QComboBox::currentIndexChanged), [&](int) { ++changes; });
    // The records come back in reverse order and the chosen one moves from row 1 to row 0. The
    // selection has to follow the id, not the row, and must do so without announcing a change.
    KestrilonNext::fillRecordSelector(&combo, QJsonArray{records.at(1), records.at(0)}, QStringLiteral("title"));
    QCOMPARE(combo.currentData().toString(), QStringLiteral("0a0a0a0a-1111-2222-3333-444444444444"));
    QCOMPARE(changes, 0);
    // A block left on the combo would also silence the user's later choices.
    QVERIFY(!combo.signalsBlocked());
}

void tst_Workspace::topSelectorsShowNameAndWholeId_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

// Names longer than the selectors are shortened; the short id stays whole and the name's start
// stays in sight, left to right and right to left.
void tst_Workspace::topSelectorsShowNameAndWholeId()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    // Installed before the window is built, so its texts are created in the chosen language. The
    // locale property goes with it and is cleared at the end.
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    {
        // The inner block destroys the window before the translator is removed, so the window does
        // not live through the switch back.
        Bench bench;
        KestrilonNext::Store &store = bench.store();
        const QString caseTitle = QStringLiteral("Synthetic equipment case — not a real investigation");
        const QString personName = QStringLiteral("Mira Castellan (synthetic) of the northern depot");
        const QString examTitle = QStringLiteral("Mira Castellan (synthetic) — development rehearsal");
        const QString caseId = store.createCase(StoreTest::caseRecord(caseTitle));
        const QString personId = store.createPerson(StoreTest::person(personName));
        store.linkParticipant(caseId, personId);
        const QString examId = store.createExam(caseId, personId, QJsonObject{{"title", examTitle}});
        bench.window->refreshSelectors();
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        const struct
        {
            const char *name;
            QString id;
            QString label;
        } selectors[] = {{"examineeSelector", personId, personName},
                         {"caseSelector", caseId, caseTitle},
                         {"examSelector", examId, examTitle}};
        for (const auto &expected : selectors) {
            // The cast gives null for an ordinary combo box, and the check below then names the
            // selector concerned.
            auto *selector = qobject_cast<KestrilonNext::RecordSelector *>(
                child<QComboBox>(bench.window.get(), expected.name));
            QVERIFY2(selector, expected.name);
            QCOMPARE(selector->currentData().toString(), expected.id);
            const QString shown = selector->shownText();
            // The short id must appear with both brackets, so a cut inside the id is noticed. The
            // next checks want the first ten characters of the name and the ellipsis U+2026, which
            // proves that shortening took place.
            QVERIFY2(shown.contains(QLatin1Char('[') + expected.id.left(8) + QLatin1Char(']')), qPrintable(shown));
            QVERIFY2(shown.contains(expected.label.left(10)), qPrintable(shown));
            QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
            // Measures the shortened text in the selector's own font, because it has to fit the
            // width really available.
            QVERIFY2(selector->fontMetrics().horizontalAdvance(shown) < selector->width(), qPrintable(shown));
            // The popup still lists the whole entry.
            QCOMPARE(selector->currentText(), expected.label + QStringLiteral("  [") + expected.id.left(8) + "]");
        }
    }
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

// The examinee page shows the chosen person as labelled fields, not as the stored JSON.
void tst_Workspace::examineeViewShowsLabelledFields()
{
    Bench bench;
    addScene(bench.store());
    QJsonObject person = StoreTest::person(QStringLiteral("Noa Katz"), QStringLiteral("Hebrew"));
    person.insert(QStringLiteral("occupation"), QStringLiteral("courier"));
    const QString personId = bench.store().createPerson(person);
    bench.window->refreshSelectors();
    selectById(bench.window.get(), "examineeSelector", personId);
    QPlainTextEdit *view = nullptr;
    // The page is searched for its read-only text field, as editable ones may be present too. If
    // several were read-only, the last one found would be used.
    for (QPlainTextEdit *edit : bench.window->tabs()->widget(0)->findChildren<QPlainTextEdit *>())
        if (edit->isReadOnly())
            view = edit;
    QVERIFY(view);
    // The id sits between U+2066 and U+2069, so its parts keep their order beside right-to-left
    // text.
    QCOMPARE(view->toPlainText(), QStringLiteral("Full name: Noa Katz\nLanguage / comprehension: Hebrew\n"
                                                 "Occupation / functional background: courier\nID: ")
                                      + QChar(0x2066) + personId + QChar(0x2069));
}

void tst_Workspace::examineeWithoutExamClearsExamSelector()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store());
    // This person is given no exam, so choosing them has to empty the exam selection, not keep the
    // one before. Index -1 is the combo's "nothing selected", and no warning may appear.
    const QString other = bench.store().createPerson(StoreTest::person(QStringLiteral("Noa Katz")));
    bench.window->refreshSelectors();
    QCOMPARE(bench.window->currentExamId(), scene.examId);
    selectById(bench.window.get(), "examineeSelector", other);
    QCOMPARE(child<QComboBox>(bench.window.get(), "examSelector")->currentIndex(), -1);
    QCOMPARE(bench.window->currentExamId(), QString());
    QVERIFY(bench.ask.texts("warn").isEmpty());
}

void tst_Workspace::officeTextCancelKeepsSelection()
{
    Bench bench;
    const StoreTest::Scene first = addScene(bench.store());
    const QString second = bench.store().createExam(first.caseId, first.personId, QJsonObject{{"title", "Second"}});
    bench.window->refreshSelectors();
    // Chooses the starting exam by id and does not rely on which of the two the refresh selects.
    selectById(bench.window.get(), "examSelector", first.examId);
    QCOMPARE(bench.window->currentExamId(), first.examId);
    auto *officeName = child<QLineEdit>(bench.window->page(20), "officeExaminerName");
    officeName->setText(QStringLiteral("Unsaved examiner"));
    // Queued first, because the prompt opens and is answered while the next line changes the
    // selector.
    bench.ask.answer(false); // Cancel
    selectById(bench.window.get(), "examSelector", second);
    QCOMPARE(bench.ask.asked.back().objectName, QStringLiteral("unsavedOfficePrompt"));
    QCOMPARE(bench.window->currentExamId(), first.examId);
    // The combo had already moved to the second exam when the question came, so a cancel has to
    // move it back. Otherwise it would show one exam while the window worked on another.
    QCOMPARE(child<QComboBox>(bench.window.get(), "examSelector")->currentData().toString(), first.examId);
    QCOMPARE(child<QComboBox>(bench.window.get(), "caseSelector")->currentData().toString(), first.caseId);
    QCOMPARE(officeName->text(), QStringLiteral("Unsaved examiner"));
    bench.ask.answer(true); // Discard
    // Selecting the second exam again is a real change only because the cancel restored the first;
    // an unchanged index would emit nothing.
    selectById(bench.window.get(), "examSelector", second);
    QCOMPARE(bench.window->currentExamId(), second);
    QCOMPARE(officeName->text(), QString());
}

void tst_Workspace::guardedFailureIsShownAndGuideRefreshed()
{
    Bench bench;
    // The scene gets no questions, so the review button below has nothing to work on and its
    // action fails.
    const StoreTest::Scene scene = addScene(bench.store(), 0);
    bench.window->refreshSelectors();
    auto *guide = child<KestrilonNext::ExaminerGuideWidget>(bench.window.get(), "examinerGuide");
    // Plants a wrong exam in the guide. Finding the right one there afterwards proves that the
    // guide was refreshed although the action failed.
    guide->setExam(QStringLiteral("stale-exam"), QString());
    clickButton(bench.window.get(), QStringLiteral("Review selected question"));
    QCOMPARE(guide->examId(), scene.examId);
    QCOMPARE(bench.ask.asked.size(), size_t(1));
    QCOMPARE(bench.ask.asked.back().title, QStringLiteral("Action not completed"));
    QCOMPARE(bench.ask.asked.back().text, QStringLiteral("Select a question"));
    bool ran = false;
    // An exception thrown inside the action must not get past runGuardedAction; its message is
    // shown as the question's text.
    bench.window->runGuardedAction([&]() {
        ran = true;
        throw std::runtime_error("Plain failure");
    });
    QVERIFY(ran);
    QCOMPARE(bench.ask.asked.back().text, QStringLiteral("Plain failure"));
}

void tst_Workspace::scheduleCloseLimits()
{
    Bench bench;
    // The longest delay accepted is 600000, and one more is refused without arming anything, so
    // the next call still succeeds.
    QVERIFY(!bench.window->scheduleClose(600001));
    QVERIFY(bench.window->scheduleClose(600000));
    // Refused although 10 is in range, because a close is already pending.
    QVERIFY(!bench.window->scheduleClose(10));
    bench.window->show();
    // A close attempt of any kind disarms the older timer.
    QVERIFY(bench.window->close());
    // Accepted only because the close before it dropped the older timer. The window is then shown
    // again, and QTRY_VERIFY runs the event loop that a delay of 0 still needs.
    QVERIFY(bench.window->scheduleClose(0));
    bench.window->show();
    QTRY_VERIFY(!bench.window->isVisible());
}

void tst_Workspace::closeWithOfficeTextCancelKeepsWindowAndText()
{
    Bench bench;
    bench.window->show();
    auto *officeName = child<QLineEdit>(bench.window->page(20), "officeExaminerName");
    officeName->setText(QStringLiteral("Draft opinion author"));
    bench.ask.answer(false);
    // A cancelled prompt makes the window reject its close event, and close() then returns false.
    QVERIFY(!bench.window->close());
    QVERIFY(bench.window->isVisible());
    QCOMPARE(officeName->text(), QStringLiteral("Draft opinion author"));
    QCOMPARE(bench.ask.asked.back().kind, QStringLiteral("discard"));
    QCOMPARE(bench.ask.asked.back().title, QStringLiteral("Unsaved Office work"));
}

// The prompt's title and text are fixed English whatever the interface language.
void tst_Workspace::officePromptStaysEnglishUnderAnotherLanguage()
{
    Bench bench;
    bench.window->show();
    child<QLineEdit>(bench.window->page(20), "officeExaminerName")->setText(QStringLiteral("Draft"));
    EveryTextTranslator translator;
    QCoreApplication::installTranslator(&translator);
    bench.ask.answer(false);
    // The result is kept in a variable so that the translator is removed before the first check,
    // since a failing check leaves the function at once.
    const bool closed = bench.window->close();
    QCoreApplication::removeTranslator(&translator);
    QVERIFY(!closed);
    QCOMPARE(bench.ask.asked.back().kind, QStringLiteral("discard"));
    QCOMPARE(bench.ask.asked.back().title, QStringLiteral("Unsaved Office work"));
    // EveryTextTranslator would have put a prefix before a translated text, so an exact match
    // means that the prompt was not translated.
    QCOMPARE(bench.ask.asked.back().text,
             QStringLiteral("Office has unsaved examiner details, assignment notes, opinion text or peer-review notes. "
                            "Cancel to return and save them explicitly in Office. Discard removes only unsaved editor "
                            "text; saved versions remain unchanged. Nothing is automatically signed or saved."));
}

void tst_Workspace::closeWithOfficeTextDiscardCloses()
{
    Bench bench;
    bench.window->show();
    auto *officeName = child<QLineEdit>(bench.window->page(20), "officeExaminerName");
    officeName->setText(QStringLiteral("Draft opinion author"));
    bench.ask.answer(true);
    QVERIFY(bench.window->close());
    // Discarding also empties the editor; it does not merely let the window go.
    QCOMPARE(officeName->text(), QString());
}

void tst_Workspace::closeRequestWhilePromptOpenIsRefusedWithoutSecondPrompt()
{
    Bench bench;
    bench.window->show();
    child<QLineEdit>(bench.window->page(20), "officeExaminerName")->setText(QStringLiteral("x"));
    bool armed = true;
    // The callback runs while the first close waits for its answer, so both calls in it reach the
    // window with the prompt still open.
    bench.ask.answer(false, QString(), [&]() {
        bench.window->close();
        armed = bench.window->scheduleClose(0);
    });
    QVERIFY(!bench.window->close());
    // The flag starts as true, so false proves both that the callback ran and that the new timer
    // was refused.
    QVERIFY(!armed);
    QVERIFY(bench.window->isVisible());
    QCOMPARE(bench.ask.texts("discard").size(), 1);
}

void tst_Workspace::recordedWorkNoticeSpeaksTheLanguageOfTheWork()
{
    Bench bench;
    bench.window->show();
    {
        // The work lasts as long as this object. Leaving the block destroys it, and after that the
        // window no longer reports pending work and can close.
        auto operation = bench.window->recordedWorkScope()->begin(QStringLiteral("he"));
        QVERIFY(operation);
        QVERIFY(bench.window->recordedWorkPending());
        QVERIFY(!bench.window->close());
        const Question &notice = bench.ask.asked.back();
        QCOMPARE(notice.objectName, QStringLiteral("recordedWorkCloseNotice"));
        // The notice is expected in the language given to begin(), although the interface itself
        // was not switched. Index 0 gives the title and 1 the text.
        QCOMPARE(notice.title, KestrilonNext::recordedWorkCloseText("he", 0));
        QCOMPARE(notice.text, KestrilonNext::recordedWorkCloseText("he", 1));
        QCOMPARE(notice.okCaption, QStringLiteral("אישור"));
        QCOMPARE(notice.direction, Qt::RightToLeft);
    }
    QVERIFY(!bench.window->recordedWorkPending());
    QVERIFY(bench.window->close());
}

void tst_Workspace::destroyingTheWindowInsideTheOfficePromptIsSafe()
{
    Bench bench;
    const StoreTest::Scene first = addScene(bench.store());
    const QString second = bench.store().createExam(first.caseId, first.personId, QJsonObject{{"title", "Second"}});
    bench.window->refreshSelectors();
    child<QLineEdit>(bench.window->page(20), "officeExaminerName")->setText(QStringLiteral("x"));
    auto *selector = child<QComboBox>(bench.window.get(), "examSelector");
    {
        // With signals blocked the combo moves to the second exam without the window reacting. The
        // switch, and with it the prompt, then happens inside the guarded action below.
        const QSignalBlocker blocker(selector);
        selector->setCurrentIndex(selector->findData(second));
    }
    // Destroys the window while its own setCurrentExam and runGuardedAction are still on the call
    // stack. Both have to return without touching a member again. The script belongs to the bench
    // and outlives the window.
    bench.ask.answer(true, QString(), [&]() { bench.window.reset(); });
    QPointer<Workspace> watched(bench.window.get());
    // The bench's pointer becomes empty during the call, so the call goes through a plain pointer,
    // which is not used after it returns.
    Workspace *raw = bench.window.get();
    raw->runGuardedAction([raw]() { raw->setCurrentExam(); });
    QVERIFY(!watched);
    // One question and no more: after the window is gone, no failure message may follow.
    QCOMPARE(bench.ask.asked.size(), size_t(1));
    // The lock file went with the window: the database opens again.
    bench.reopen();
    QCOMPARE(bench.window->currentExamId().isEmpty(), false);
}

void tst_Workspace::developmentRunnerRefusesBadDelays_data()
{
    QTest::addColumn<int>("delay");
    QTest::newRow("-2") << -2;
    QTest::newRow("600001") << 600001;
}

void tst_Workspace::developmentRunnerRefusesBadDelays()
{
    QFETCH(int, delay);
    StoreTest::Folders folders;
    ScriptedAsk ask;
    const QString path = folders.path(QStringLiteral("dev.ksnext"));
    // An out-of-range delay must be refused with code 2 before the database is created, and
    // without a dialog.
    QCOMPARE(KestrilonNext::runDevelopmentWorkspace(path, delay, &ask), 2);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(ask.asked.empty());
}

void tst_Workspace::developmentRunnerClosesAfterDelay()
{
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("dev.ksnext"));
    { std::make_unique<Workspace>(path, nullptr, 0, true, KestrilonNext::StoreAccessGuard(), KestrilonNext::StoreOfficePolicy(), 0); }
    ScriptedAsk ask;
    for (int delay : {0, 500}) {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(KestrilonNext::runDevelopmentWorkspace(path, delay, &ask), 0);
        // Only a lower bound is checked, so a slow machine cannot fail the test. For the delay of
        // 0 it holds trivially, and the return itself is what counts.
        QVERIFY(clock.elapsed() >= delay);
        // The lock file must be gone after each run; the second pass opens the same database
        // again.
        QVERIFY(!QFileInfo::exists(path + ".next-lock"));
    }
    QVERIFY(ask.asked.empty());
}

void tst_Workspace::developmentRunnerShowsOpenFailure()
{
    StoreTest::Folders folders;
    ScriptedAsk ask;
    const QString path = folders.path(QStringLiteral("notes.ksnext"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a database\n");
    file.close();
    // The hash is compared after the failed start, so even a change that kept the file's size
    // would be noticed.
    const QByteArray before = StoreTest::fileSha256(path);
    QCOMPARE(KestrilonNext::runDevelopmentWorkspace(path, 0, &ask), 2);
    // Exactly one dialog is expected, of the critical kind. Its wording is left open here beyond
    // not being empty.
    QCOMPARE(ask.asked.size(), size_t(1));
    QCOMPARE(ask.asked.back().kind, QStringLiteral("critical"));
    QCOMPARE(ask.asked.back().title, QStringLiteral("Kestrilon Next"));
    QVERIFY(!ask.asked.back().text.isEmpty());
    QCOMPARE(StoreTest::fileSha256(path), before);
    QVERIFY(!QFileInfo::exists(path + ".next-lock"));
}

// A database of another program is refused in the examiner's language, never in the store's
// English, and stays as it was.
void tst_Workspace::developmentRunnerRefusesALegacyDatabaseInHebrew()
{
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("legacy.db"));
    // The statements print nothing, so an empty result means that the table was created and
    // filled.
    QCOMPARE(StoreTest::sqlite(path, QStringLiteral("CREATE TABLE cases(id TEXT); INSERT INTO cases VALUES('c1');")),
             QString());
    const QByteArray before = StoreTest::fileSha256(path);
    RowsTranslator translator(1);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
    ScriptedAsk ask;
    const int code = KestrilonNext::runDevelopmentWorkspace(path, 0, &ask);
    // Both language settings are taken back before the first check, because a failing check would
    // return and leave the later tests in Hebrew.
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
    QCOMPARE(code, 2);
    QCOMPARE(ask.asked.size(), size_t(1));
    QCOMPARE(ask.asked.back().kind, QStringLiteral("critical"));
    QCOMPARE(ask.asked.back().text, QString::fromUtf8("זה אינו מסד נתונים של KestrilonNext. מסדי נתונים ישנים לעולם אינם "
                                                      "מוסבים כאן."));
    QCOMPARE(StoreTest::fileSha256(path), before);
    // Reads the row back as well, so the refused file is shown to be still usable by its own
    // program.
    QCOMPARE(StoreTest::sqlite(path, QStringLiteral("SELECT id FROM cases")), QStringLiteral("c1"));
    QVERIFY(!QFileInfo::exists(path + ".next-lock"));
}

// The tests create widgets, so a QApplication is needed here, unlike in the selection tests.
QTEST_MAIN(tst_Workspace)
#include "tst_Workspace.moc"
