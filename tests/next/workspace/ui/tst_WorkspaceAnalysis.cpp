/*
 * Drives the workspace window's analysis features (import, display, review, export and handoff)
 * and checks what reaches the store, the disk and the user. Each test builds a Bench, queues
 * replies in `ask` before the action that consumes them, triggers that action, then compares the
 * questions asked, the display text and the stored rows. Imports run in the background, so those
 * tests wait until analysisRunning() turns false before judging the result. Tests that only need a
 * saved analysis call saveDirect(), which writes to the store and makes the window load the exam
 * again.
 */
#include "WorkspaceTestSupport.h"
#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/next/PlanTestSupport.h"
#include "tests/next/RecordingTestSupport.h"

#include "next/intake/ui/ExamSummaryWidget.h"
#include "next/review/ui/ExaminerGuideWidget.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/StoreTransaction.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

using namespace WorkspaceTest;

namespace {

// Compared with the display for exact equality, so a change of this wording in the window must be
// repeated here. selectionDuringASelectionIsRefused() spells out the same sentence itself.
const QString selectionChanged =
    QStringLiteral("Analysis selection changed or became unavailable. No review or export was performed.");
const QString experimentalText = QStringLiteral(
    "Experimental or unsupported saved analysis selected. Ordinary display, review and JSON export are disabled. No "
    "verification or professional approval has been performed.");

// toPlainText() drops the markup, so comparisons made through this helper cover wording and not
// formatting.
QString display(Bench &bench)
{
    return child<QTextEdit>(bench.window.get(), "analysisDisplay")->toPlainText();
}

// Looks up by object name, which does not depend on the visible label or its translation.
QPushButton *button(Bench &bench, const char *name)
{
    return child<QPushButton>(bench.window.get(), name);
}

// Entries carry the analysis id as item data, so tests pick with findData(id) and read with
// currentData() instead of relying on position or label.
QComboBox *analyses(Bench &bench)
{
    return child<QComboBox>(bench.window.get(), "analysisHistorySelector");
}

// A scene with two questions and a recording file over them.
struct AnalysisBench : Bench
{
    StoreTest::Scene scene;
    QString recording;

    // The order matters: the scene must exist before its question ids can be read, and the
    // recording is built from those ids so that an analysis has something to correlate. The
    // selectors are refreshed last because the scene went straight into the store, without the
    // window taking part.
    AnalysisBench()
    {
        scene = addScene(store(), 2);
        recording = folders.path(QStringLiteral("recording.json"));
        const QStringList ids = AnalysisTest::questionIds(store(), scene.examId);
        RecordingTest::writeJson(recording, RecordingTest::regularRecording(ids, 2, 20, 3));
        window->refreshSelectors();
    }
    // Counts the whole table, not just the current exam, and returns text, so callers compare with
    // "0" rather than 0.
    QString analysisCount() const { return sql(QStringLiteral("SELECT count(*) FROM analyses")); }
    // Saves an analysis of the recording directly and shows the exam again.
    QString saveDirect()
    {
        // Analyzes the file in the calling thread, so the analysis is stored by the time this
        // returns and no waiting is needed.
        const QString id = store().saveAnalysis(
            scene.examId, KestrilonNext::analyzeRecordingFile(recording, AnalysisTest::questionIds(store(), scene.examId)));
        // The save bypassed the window; setting the exam again makes it pick up the new analysis
        // and show it, which exportWritesThePrivateStoredAnalysis() confirms by comparing ids.
        window->setCurrentExam();
        return id;
    }
};

}

// Qt Test runs the private slots as tests in declaration order. A slot ending in _data is not a
// test of its own: it supplies the rows for the slot of the same name. Each test creates its own
// bench, so no stored rows carry over from one to the next.
class tst_WorkspaceAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void importSavesSelectsAndShows();
    void importLocksEveryActionUntilItEnds();
    void failingImportSavesNothing();
    void failingImportIsShownInTheExaminersLanguage_data();
    void failingImportIsShownInTheExaminersLanguage();
    void importRefusals_data();
    void importRefusals();
    void experimentalAnalysisIsContained();
    void selectionDuringASelectionIsRefused();
    void exportWritesThePrivateStoredAnalysis();
    void exportAnsweredNoWritesNothing();
    void exportStopsWhenTheExamChangesInTheSaveDialog();
    void exportToAnUncreatableTargetLeavesNothing();
    void exportWhileDisplayBusyOrNothingShown();
    void reviewRecordsTheCodeNotTheLabel();
    void destroyingTheWindowInsideTheReviewChoiceIsSafe();
    void handoffOfAnotherExamIsRefused();
    void nativeDialogsRefuseWithoutExamOrDuringImport();
};

void tst_WorkspaceAnalysis::importSavesSelectsAndShows()
{
    AnalysisBench bench;
    // Taken before the import so that the later comparison can show the source file was only read.
    const QByteArray before = StoreTest::fileSha256(bench.recording);
    QCOMPARE(bench.analysisCount(), QStringLiteral("0"));
    // Must be queued before the click, because the file question is put and answered while the
    // click is being handled.
    bench.ask.answer(true, bench.recording);
    clickButton(bench.window.get(), QStringLiteral("Import & analyze recording"));
    QCOMPARE(bench.ask.asked.at(0).kind, QStringLiteral("open"));
    QCOMPARE(bench.ask.asked.at(0).title, QStringLiteral("Recording source — file remains unchanged"));
    QCOMPARE(bench.ask.asked.at(0).text, QStringLiteral("JSON (*.json)"));
    // The click returns while the analysis is still running. QTRY_VERIFY then keeps processing
    // events until it ends, or fails on timeout.
    QVERIFY(bench.window->analysisRunning());
    QTRY_VERIFY(!bench.window->analysisRunning());
    QCOMPARE(bench.analysisCount(), QStringLiteral("1"));
    QCOMPARE(StoreTest::fileSha256(bench.recording), before);
    // The id comes from the store, so the selector and the shown analysis are checked against a
    // source other than the window itself.
    const QString id = bench.store().listRecords(QStringLiteral("analyses"), bench.scene.examId)
                           .at(0).toObject().value("id").toString();
    QCOMPARE(analyses(bench)->currentData().toString(), id);
    QCOMPARE(bench.window->shownAnalysisId(), id);
    QVERIFY(display(bench).contains(QStringLiteral("Descriptive changes around questions and answers")));
    QVERIFY(button(bench, "saveAnalysisReview")->isEnabled());
    QVERIFY(button(bench, "exportAnalysisDescription")->isEnabled());
    // The file question is the only one: a successful import adds no warning or confirmation.
    QCOMPARE(bench.ask.asked.size(), size_t(1));
}

void tst_WorkspaceAnalysis::importLocksEveryActionUntilItEnds()
{
    AnalysisBench bench;
    bench.window->show();
    // Passing the path directly puts no file question.
    bench.window->importPathGuarded(bench.recording);
    QVERIFY(bench.window->analysisRunning());
    QVERIFY(!child<QComboBox>(bench.window.get(), "examSelector")->isEnabled());
    QVERIFY(!bench.window->tabs()->isTabEnabled(0));
    // The lock is selective: tab 4 stays usable while tab 0 is shut.
    QVERIFY(bench.window->tabs()->isTabEnabled(4));
    QCOMPARE(display(bench),
             QStringLiteral("Analyzing in background; exam navigation is locked until this import finishes."));
    // The locked pages' buttons cannot be reached; any guarded action, a second import
    // included, is refused.
    QVERIFY(!bench.window->page(0)->isEnabled());
    // Two clicks and one direct call make three attempts, and each must leave exactly one warning.
    // A shorter list would mean an action was dropped silently or let through.
    clickButton(bench.window.get(), QStringLiteral("Inspect original prepared chart records (not time/phase analysis)"));
    clickButton(bench.window.get(), QStringLiteral("Import & analyze recording"));
    bench.window->importPathGuarded(bench.recording);
    QCOMPARE(bench.ask.texts("warn"),
             (QStringList{"Analysis is running", "Analysis is running", "Analysis is running"}));
    // Closing is refused with a paragraph in the display; nothing is discarded.
    QVERIFY(!bench.window->close());
    QVERIFY(display(bench).contains(
        QStringLiteral("Wait for the background analysis to finish before closing; its result must not be discarded.")));
    QTRY_VERIFY(!bench.window->analysisRunning());
    // One row and not two: the import refused while the first was running was not queued for
    // later.
    QCOMPARE(bench.analysisCount(), QStringLiteral("1"));
    QVERIFY(child<QComboBox>(bench.window.get(), "examSelector")->isEnabled());
    QVERIFY(bench.window->tabs()->isTabEnabled(0));
    // The same call that was refused during the import now succeeds, so the refusal leaves no
    // lasting block.
    QVERIFY(bench.window->close());
}

void tst_WorkspaceAnalysis::failingImportSavesNothing()
{
    AnalysisBench bench;
    const QString broken = bench.folders.path(QStringLiteral("broken.json"));
    // The object is opened but never closed, so the text is not valid JSON and the import fails on
    // parsing.
    QVERIFY(RecordingTest::writeBytes(broken, QByteArrayLiteral("{\"format\": \"kestrilon-next-recording-1\"")));
    const QByteArray before = StoreTest::fileSha256(broken);
    bench.window->importPathGuarded(broken);
    QTRY_VERIFY(!bench.window->analysisRunning());
    QCOMPARE(bench.analysisCount(), QStringLiteral("0"));
    // Together these two checks show that the failure text replaced the progress text, whatever
    // its exact wording; the next test fixes the wording.
    QVERIFY(!display(bench).isEmpty());
    QVERIFY(!display(bench).startsWith(QStringLiteral("Analyzing")));
    QVERIFY(!button(bench, "exportAnalysisDescription")->isEnabled());
    QCOMPARE(StoreTest::fileSha256(broken), before);
    // The failure is reported in the display alone, without a dialog.
    QVERIFY(bench.ask.asked.empty());
}

// `column` picks the translator's text column and must agree with `language`: 0 goes with "en", 1
// with "he". `shown` is the complete display text expected for that pair.
void tst_WorkspaceAnalysis::failingImportIsShownInTheExaminersLanguage_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::newRow("English") << 0 << "en" << QStringLiteral("Invalid recording JSON");
    QTest::newRow("Hebrew") << 1 << "he" << QString::fromUtf8("JSON הקלטה לא תקין");
}

void tst_WorkspaceAnalysis::failingImportIsShownInTheExaminersLanguage()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    QFETCH(QString, shown);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    // Set before the bench is built, so the window lives its whole life under this language.
    qApp->setProperty("kestrilonUiLocale", language);
    {
        // The inner scope destroys the window before the translator is removed, so no widget
        // outlives the language it was created under.
        AnalysisBench bench;
        const QString broken = bench.folders.path(QStringLiteral("broken.json"));
        QVERIFY(RecordingTest::writeBytes(broken, QByteArrayLiteral("{\"format\": \"kestrilon-next-recording-1\"")));
        bench.window->importPathGuarded(broken);
        QTRY_VERIFY(!bench.window->analysisRunning());
        QCOMPARE(display(bench), shown);
        QCOMPARE(bench.analysisCount(), QStringLiteral("0"));
    }
    QCoreApplication::removeTranslator(&translator);
    // Setting an invalid QVariant removes a dynamic property, so later tests start without a
    // language set.
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

// The first row has nothing to select; the second has an exam with zero questions, so the
// recording's events have no ids to be matched with.
void tst_WorkspaceAnalysis::importRefusals_data()
{
    QTest::addColumn<bool>("withExam");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QString>("message");
    QTest::newRow("no exam") << false << 0 << "Select exam";
    QTest::newRow("no questions") << true << 0 << "No question identifiers to correlate";
}

void tst_WorkspaceAnalysis::importRefusals()
{
    QFETCH(bool, withExam);
    QFETCH(int, questions);
    QFETCH(QString, message);
    // A plain Bench, because AnalysisBench would add a scene with two questions and neither
    // refusal could occur.
    Bench bench;
    if (withExam)
        addScene(bench.store(), questions);
    bench.window->refreshSelectors();
    const QString path = bench.folders.path(QStringLiteral("r.json"));
    RecordingTest::writeJson(path, RecordingTest::regularRecording({"q1"}));
    // The reply is there in case the file question is put. Only warnings are compared below, so
    // the test does not fix whether the refusal comes before or after that question.
    bench.ask.answer(true, path);
    clickButton(bench.window.get(), QStringLiteral("Import & analyze recording"));
    // No waiting here: the refusal is immediate and no background work has started.
    QVERIFY(!bench.window->analysisRunning());
    QCOMPARE(bench.ask.texts("warn"), QStringList{message});
    QCOMPARE(bench.sql(QStringLiteral("SELECT count(*) FROM analyses")), QStringLiteral("0"));
}

void tst_WorkspaceAnalysis::experimentalAnalysisIsContained()
{
    AnalysisBench bench;
    // Writes the record with insertRecord() instead of saveAnalysis(), so that a changed engine
    // name can be stored. commit() has to run before the transaction object leaves the scope.
    const QString id = [&]() {
        KestrilonNext::StoreTransaction transaction(bench.store());
        QJsonObject analysis = KestrilonNext::analyzeRecordingFile(
            bench.recording, AnalysisTest::questionIds(bench.store(), bench.scene.examId));
        // insert() overwrites the existing key; the rest of the JSON stays as
        // analyzeRecordingFile() returned it.
        analysis.insert("engine", "descriptive-signals-2");
        // The column names and the values pair up by position: exam_id takes the scene's exam,
        // source_digest the 64 characters, created_at the timestamp. Reordering one list means
        // reordering the other.
        const QString saved = bench.store().insertRecord("analyses", analysis, {"exam_id", "source_digest", "created_at"},
                                                         {bench.scene.examId, QString(64, 'b'),
                                                          "2026-01-01T00:00:00.000Z"});
        transaction.commit();
        return saved;
    }();
    bench.window->setCurrentExam();
    QCOMPARE(analyses(bench)->currentData().toString(), id);
    QCOMPARE(display(bench), experimentalText);
    // The selected id is kept in this property while shownAnalysisId() stays empty. Selected and
    // shown are separate states, and review and export depend on the latter.
    QCOMPARE(analyses(bench)->property("containedAnalysisSelection").toString(), id);
    QVERIFY(!button(bench, "saveAnalysisReview")->isEnabled());
    QVERIFY(!button(bench, "exportAnalysisDescription")->isEnabled());
    QCOMPARE(bench.window->shownAnalysisId(), QString());
    // Contained, not hidden: the summary page and the examiner guide are given that analysis.
    auto *summary = bench.window->findChild<KestrilonNext::ExamSummaryWidget *>(QStringLiteral("examSummaryWorkspace"));
    auto *guide = bench.window->findChild<KestrilonNext::ExaminerGuideWidget *>(QStringLiteral("examinerGuide"));
    QVERIFY(summary && guide);
    QCOMPARE(summary->findChild<QComboBox *>(QStringLiteral("summaryAnalysisSelector"))->currentData().toString(), id);
    QCOMPARE(guide->examId(), bench.scene.examId);
    QCOMPARE(guide->selectedAnalysisId(), id);
    // The export refuses it without a dialog.
    bench.window->exportDescriptionJson();
    QCOMPARE(display(bench), QStringLiteral("Select a saved v1 descriptive analysis before review or JSON export."));
    QVERIFY(bench.ask.asked.empty());
}

// Code run from inside a selection (here a handler of the display's text) picks another
// analysis: that pick is refused with the sentence, and the first one shows nothing stale.
void tst_WorkspaceAnalysis::selectionDuringASelectionIsRefused()
{
    AnalysisBench bench;
    const QString first = bench.saveDirect();
    const QString second = bench.saveDirect();
    QComboBox *selector = analyses(bench);
    QTextEdit *text = child<QTextEdit>(bench.window.get(), "analysisDisplay");
    // Start from the first analysis so that picking the second below is a real index change.
    // Setting the index a combo box already has emits no change signal, and the nested handler
    // would not run.
    selector->setCurrentIndex(selector->findData(first));
    QCOMPARE(bench.window->shownAnalysisId(), first);
    bool picked = false;
    // textChanged is delivered directly, so the handler runs inside the outer setCurrentIndex()
    // call, while that selection is still in progress. `picked` limits it to one nested pick;
    // without it, text written in response would call the handler again.
    const QMetaObject::Connection nested = connect(text, &QTextEdit::textChanged, this, [&]() {
        if (picked)
            return;
        picked = true;
        selector->setCurrentIndex(selector->findData(first));
    });
    selector->setCurrentIndex(selector->findData(second));
    // The handler is needed for one pick only, and it captures locals by reference.
    disconnect(nested);
    QVERIFY(picked);
    // Neither analysis wins: the outer pick of the second is abandoned as well, so nothing is
    // shown and both actions go off.
    QCOMPARE(display(bench), QStringLiteral("Analysis selection changed or became unavailable. No review or export was "
                                            "performed."));
    QCOMPARE(bench.window->shownAnalysisId(), QString());
    QVERIFY(!button(bench, "saveAnalysisReview")->isEnabled());
    QVERIFY(!button(bench, "exportAnalysisDescription")->isEnabled());
    // The refused pick left nothing busy: the next pick shows its analysis.
    selector->setCurrentIndex(selector->findData(second));
    QCOMPARE(bench.window->shownAnalysisId(), second);
    QVERIFY(button(bench, "exportAnalysisDescription")->isEnabled());
}

void tst_WorkspaceAnalysis::exportWritesThePrivateStoredAnalysis()
{
    AnalysisBench bench;
    const QString id = bench.saveDirect();
    QCOMPARE(bench.window->shownAnalysisId(), id);
    const QString target = bench.folders.path(QStringLiteral("export.json"));
    // Replies are consumed in order: the first accepts the notice that the export is not
    // encrypted, the second supplies the path to the save question.
    bench.ask.answer(true);
    bench.ask.answer(true, target);
    bench.window->exportDescriptionJson();
    QCOMPARE(bench.ask.asked.at(0).title, QStringLiteral("Export is not encrypted"));
    QCOMPARE(bench.ask.asked.at(1).title, QStringLiteral("Descriptive export"));
    QVERIFY(QFileInfo::exists(target));
    QProcess mode;
    // stat prints the permission bits in octal. 600 is read plus write (4 + 2) for the owner and
    // nothing for group or others, so a file created with usual defaults such as 644 would fail.
    mode.start(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), target});
    QVERIFY(mode.waitForFinished());
    QCOMPARE(QString::fromUtf8(mode.readAllStandardOutput()).trimmed(), QStringLiteral("600"));
    QProcess parse;
    // json.tool exits with a non-zero code on invalid JSON, which gives a check independent of
    // Qt's own parser.
    parse.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("json.tool"), target});
    QVERIFY(parse.waitForFinished());
    QCOMPARE(parse.exitCode(), 0);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject exported = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(exported.value("id").toString(), id);
    // Whole objects are compared, so a field dropped, added or altered on the way to the file
    // fails the test.
    QCOMPARE(exported, KestrilonNext::NativeOwnerRead::readAnalysis(bench.store(), bench.scene.examId, id).analysis);
    // A leftover working file such as export.json.tmp would also match the pattern and make the
    // list longer than one.
    QCOMPARE(QDir(bench.folders.path(QString())).entryList({"export*"}, QDir::Files | QDir::Hidden),
             QStringList{"export.json"});
}

void tst_WorkspaceAnalysis::exportAnsweredNoWritesNothing()
{
    AnalysisBench bench;
    bench.saveDirect();
    // Taken after saveDirect(), so files created by the bench itself are already in the list and
    // only the export could change it.
    const QStringList before = QDir(bench.folders.path(QString())).entryList(QDir::Files | QDir::Hidden);
    bench.ask.answer(false);
    bench.window->exportDescriptionJson();
    // Declining the first question ends the export before a save path is asked for.
    QCOMPARE(bench.ask.asked.size(), size_t(1));
    QCOMPARE(QDir(bench.folders.path(QString())).entryList(QDir::Files | QDir::Hidden), before);
    QVERIFY(button(bench, "exportAnalysisDescription")->isEnabled());
}

void tst_WorkspaceAnalysis::exportStopsWhenTheExamChangesInTheSaveDialog()
{
    AnalysisBench bench;
    bench.saveDirect();
    const QString second =
        bench.store().createExam(bench.scene.caseId, bench.scene.personId, QJsonObject{{"title", "Second"}});
    bench.window->refreshSelectors();
    // The refresh makes the new exam selectable; the first one is then chosen explicitly so that
    // the export starts from the exam that has the analysis.
    selectById(bench.window.get(), "examSelector", bench.scene.examId);
    const QString target = bench.folders.path(QStringLiteral("switched.json"));
    bench.ask.answer(true);
    // The callback switches exams while the save question is open. The question still returns an
    // accepted path, so the export must check the exam again afterwards, or it would write the
    // first exam's analysis while the second is current.
    bench.ask.answer(true, target, [&]() { selectById(bench.window.get(), "examSelector", second); });
    bench.window->exportDescriptionJson();
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(bench.window->currentExamId(), second);
    // The stop is silent as far as dialogs go: no warning is raised.
    QVERIFY(bench.ask.texts("warn").isEmpty());
}

void tst_WorkspaceAnalysis::exportToAnUncreatableTargetLeavesNothing()
{
    AnalysisBench bench;
    bench.saveDirect();
    // The parent folder does not exist, so the file cannot be created there.
    const QString target = bench.folders.path(QStringLiteral("missing-folder/export.json"));
    bench.ask.answer(true);
    bench.ask.answer(true, target);
    bench.window->exportDescriptionJson();
    // Checking the folder and not just the file shows that the export does not create missing
    // directories.
    QVERIFY(!QFileInfo::exists(bench.folders.path(QStringLiteral("missing-folder"))));
    // A failed write is reported with the changed-selection sentence, and the export button goes
    // off with it.
    QCOMPARE(display(bench), selectionChanged);
    QVERIFY(!button(bench, "exportAnalysisDescription")->isEnabled());
}

void tst_WorkspaceAnalysis::exportWhileDisplayBusyOrNothingShown()
{
    AnalysisBench bench;
    // Nothing has been saved yet, so the call ends with a sentence in the display and puts no
    // question.
    bench.window->exportDescriptionJson();
    QCOMPARE(display(bench), QStringLiteral("Select a saved v1 descriptive analysis before review or JSON export."));
    bench.saveDirect();
    // A second export from inside the first one's question is refused without a dialog.
    bench.ask.answer(false, QString(), [&]() { bench.window->exportDescriptionJson(); });
    // The callback calls the export again while this one's first question is open. The count stays
    // at one because the inner call asks nothing and the "no" ends the outer one.
    bench.window->exportDescriptionJson();
    QCOMPARE(bench.ask.asked.size(), size_t(1));
}

void tst_WorkspaceAnalysis::reviewRecordsTheCodeNotTheLabel()
{
    AnalysisBench bench;
    const QString id = bench.saveDirect();
    // The stored reviewer name is expected to come from this field, so it is filled in before the
    // review starts.
    child<QLineEdit>(bench.window.get(), "examinerAttribution")->setText(QStringLiteral("Reviewer R"));
    // The review asks twice: first for the decision, then for the rationale.
    bench.ask.answer(true, QStringLiteral("defer"));
    bench.ask.answer(true, QStringLiteral("Need a second recording"));
    bench.window->reviewSavedAnalysis();
    QCOMPARE(bench.ask.asked.at(0).kind, QStringLiteral("choice"));
    // The items offered are the codes themselves, in this order, and the chosen code is what the
    // stored decision must equal.
    QCOMPARE(bench.ask.asked.at(0).items,
             (QStringList{"accept_description", "disagree", "defer", "request_reanalysis"}));
    const QJsonArray reviews = bench.store().listRecords(QStringLiteral("reviews"), id);
    QCOMPARE(reviews.size(), 1);
    QCOMPARE(reviews.at(0).toObject().value("decision").toString(), QStringLiteral("defer"));
    QCOMPARE(reviews.at(0).toObject().value("reviewer").toString(), QStringLiteral("Reviewer R"));
    // Cancelling the rationale writes nothing.
    bench.ask.answer(true, QStringLiteral("disagree"));
    bench.ask.answer(false);
    bench.window->reviewSavedAnalysis();
    // Still the one review from the first round: a decision alone, without its rationale, is not
    // stored.
    QCOMPARE(bench.store().listRecords(QStringLiteral("reviews"), id).size(), 1);
}

void tst_WorkspaceAnalysis::destroyingTheWindowInsideTheReviewChoiceIsSafe()
{
    AnalysisBench bench;
    bench.saveDirect();
    // The window is destroyed while its own reviewSavedAnalysis() is still on the call stack,
    // waiting for the choice. Once the question returns, that method may not touch any member.
    bench.ask.answer(true, QStringLiteral("defer"), [&]() { bench.window.reset(); });
    // A QPointer becomes null when its object is destroyed, so it can be tested afterwards, unlike
    // `raw`, which is left dangling and is not used again.
    QPointer<Workspace> watched(bench.window.get());
    Workspace *raw = bench.window.get();
    raw->reviewSavedAnalysis();
    QVERIFY(!watched);
    bench.reopen();
    // The choice was accepted, yet no review was stored because the window was gone before the
    // review could finish.
    QCOMPARE(bench.sql(QStringLiteral("SELECT count(*) FROM reviews")), QStringLiteral("0"));
}

void tst_WorkspaceAnalysis::handoffOfAnotherExamIsRefused()
{
    AnalysisBench bench;
    const QString shown = bench.saveDirect();
    const QString htmlBefore = display(bench);
    auto receipt = std::make_shared<KestrilonNext::NativeAnalysisReviewDialog::CommitReceipt>();
    auto commit = std::make_shared<KestrilonNext::NativeAnalysisReviewDialog::Commit>();
    // These ids belong to neither the shown exam nor its analysis. The owner token is read from
    // the open store, so the refusal does not come from a wrong token.
    commit->examId = QStringLiteral("00000000-0000-4000-8000-000000000000");
    commit->analysisId = QStringLiteral("11111111-2222-4333-8444-555555555555");
    commit->resultDigest = QString(64, 'a');
    commit->ownerToken = KestrilonNext::NativeOwnerRead::requireOwnerToken(bench.store());
    receipt->commit = commit;
    QVERIFY(!bench.window->showSavedAnalysisHandoff(receipt));
    // The refusal goes to a separate status label that names the analysis, while the display and
    // the shown analysis stay as they were.
    QCOMPARE(child<QLabel>(bench.window.get(), "nativeAnalysisHandoffStatus")->text(),
             QStringLiteral("Saved-analysis handoff is unavailable for 11111111-2222-4333-8444-555555555555. A display "
                            "failure does not undo an earlier commit."));
    QCOMPARE(bench.window->shownAnalysisId(), shown);
    QCOMPARE(display(bench), htmlBefore);
    // A missing receipt is refused through the return value as well.
    QVERIFY(!bench.window->showSavedAnalysisHandoff(nullptr));
}

void tst_WorkspaceAnalysis::nativeDialogsRefuseWithoutExamOrDuringImport()
{
    Bench bench;
    // No scene is added, so there is no exam to select when the two buttons are clicked.
    bench.window->refreshSelectors();
    clickButton(bench.window.get(), QStringLiteral("Analyze Original Prepared Recording"));
    // back() is the latest question, so each check has to follow its own click directly.
    QCOMPARE(bench.ask.asked.back().objectName, QStringLiteral("nativeAnalysisHandoffNotice"));
    QCOMPARE(bench.ask.asked.back().text,
             QStringLiteral("Native recording analysis was not opened or completed. No successful save was reported "
                            "by this dialog."));
    clickButton(bench.window.get(), QStringLiteral("Native full database/session backup and isolated recovery"));
    QCOMPARE(bench.ask.asked.back().title, QStringLiteral("Action not completed"));
    QCOMPARE(bench.ask.asked.back().text,
             QStringLiteral("Recovery could not be completed. Authorization, selection or evidence may have changed. "
                            "No result is accepted."));
    // Goes through all the questions recorded in this test: notices were shown, but no native
    // dialog was opened.
    for (const Question &q : bench.ask.asked)
        QVERIFY(q.kind != QLatin1String("dialog"));
}

// Supplies main() and the application object the widgets need. The moc include has to follow
// because the Q_OBJECT class is defined in this .cpp file and not in a header.
QTEST_MAIN(tst_WorkspaceAnalysis)
#include "tst_WorkspaceAnalysis.moc"
