/*
 * Drives the exam summary page through its child widgets, found by object name, against a real
 * store in a temporary folder. Most tests follow the user's path: pick an exam, build a summary,
 * tick the acknowledgement, export or print, then check the status line, the enabled controls and
 * the files on disk. A scripted AskUser takes the place of the folder chooser and the print
 * preview, so a test can change evidence, switch exams or destroy the page while the page waits
 * for an answer. Database dumps taken before and after show that building, exporting and printing
 * leave the store unchanged.
 */
#include "tests/next/intake/SummaryTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "classic/AskUser.h"
#include "evidence/JsonDigest.h"
#include "next/intake/ui/ExamSummaryWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

using namespace StoreTest;
using namespace SummaryTest;
using KestrilonNext::ExamSummaryWidget;

namespace {

// The expected texts are spelled out here and compared whole, so a change of wording or
// punctuation in the page fails the tests. The dash matters too: the export refusals use a long
// dash, the print refusals a plain hyphen.
const QString notBuilt = QStringLiteral("Refresh to build a current, read-only development review summary.");
const QString selectionChanged = QStringLiteral("Selection changed. Refresh before reviewing or exporting.");
const QString unavailableSelection = QStringLiteral("Selected analysis is unavailable for this examination.");
const QString experimental = QStringLiteral(
    "Experimental or unsupported analysis selected. This summary cannot be printed or exported; no professional "
    "approval is implied.");
const QString exportGate =
    QStringLiteral("Not Exported — Build a summary and explicitly acknowledge the plaintext development export first");
const QString printGate =
    QStringLiteral("Not Printed - Build and acknowledge the sensitive development report before print preview");

// Answers the page's questions from the test; each answer may act on the page first.
class ScriptedAsk : public AskUser
{
public:
    void warn(const QString &) override { ++boxes; }
    void inform(const QString &) override { ++boxes; }
    // Declines, like chooseFolder below, so code that goes ahead on a yes stops here.
    bool confirm(const QString &) override
    {
        ++boxes;
        return false;
    }
    bool chooseFolder(const QString &, QString &) override
    {
        ++boxes;
        return false;
    }
    // The arguments are recorded before the answer runs, because the answer may destroy the page
    // that asked. With no folderAnswer set the result is false, which the page takes as a
    // cancelled chooser.
    bool chooseFolderOver(QWidget *parent, const QString &title, const QString &current, QString &chosen) override
    {
        ++folderQuestions;
        lastParent = parent;
        lastTitle = title;
        lastStart = current;
        return folderAnswer ? folderAnswer(chosen) : false;
    }
    // The dialog is not executed here. A test that needs the dialog's own event loop calls exec()
    // inside previewAnswer; otherwise the preview returns as soon as the callback does.
    void runPrintPreview(QDialog &preview) override
    {
        ++previews;
        if (previewAnswer)
            previewAnswer(preview);
    }

    // Returns true for a chosen folder, whose path it writes through the reference, and false for
    // a cancelled question.
    std::function<bool(QString &)> folderAnswer;
    std::function<void(QDialog &)> previewAnswer;
    int folderQuestions = 0;
    int previews = 0;
    int boxes = 0;
    // A plain pointer that is not cleared when the page dies, so compare it only while the page is
    // known to be alive.
    QWidget *lastParent = nullptr;
    QString lastTitle;
    // Starts as a non-empty marker, so a test expecting an empty start folder can tell "asked with
    // an empty path" from "not asked at all".
    QString lastStart = QStringLiteral("<not asked>");
};

// The object names are the agreement between the page and these helpers. findChild returns null
// for an unknown name, and the result is used here at once, so a widget renamed in the page must
// be renamed here too.
QString statusExamSummaryWidget(ExamSummaryWidget &page)
{
    return page.findChild<QLabel *>(QStringLiteral("examSummaryStatus"))->text();
}
QCheckBox *consent(ExamSummaryWidget &page)
{
    return page.findChild<QCheckBox *>(QStringLiteral("summaryExportConsent"));
}
QComboBox *selector(ExamSummaryWidget &page)
{
    return page.findChild<QComboBox *>(QStringLiteral("summaryAnalysisSelector"));
}
QTextBrowser *preview(ExamSummaryWidget &page)
{
    return page.findChild<QTextBrowser *>(QStringLiteral("examSummaryPreview"));
}
QPushButton *button(ExamSummaryWidget &page, const char *name)
{
    return page.findChild<QPushButton *>(QString::fromLatin1(name));
}

// Not the opposite of actionsDisabled: with the checkbox enabled but the export button disabled,
// both return false. A test therefore has to ask for the state it expects rather than negate the
// other helper.
bool actionsEnabled(ExamSummaryWidget &page)
{
    return consent(page)->isEnabled() && button(page, "exportExamSummary")->isEnabled()
        && button(page, "printGraphicalExamReport")->isEnabled();
}
bool actionsDisabled(ExamSummaryWidget &page)
{
    return !consent(page)->isEnabled() && !button(page, "exportExamSummary")->isEnabled()
        && !button(page, "printGraphicalExamReport")->isEnabled();
}

// Uses click() because a click on a disabled checkbox does nothing, so the check below also proves
// that a build has enabled it. The page must have a built summary first.
void acknowledge(ExamSummaryWidget &page)
{
    consent(page)->click();
    QVERIFY(consent(page)->isChecked());
}

// Derives the expected status from the summary itself. With three questions, none missing and two
// saved analyses it reads "3 questions | 0 absent from selected analysis | 2 saved analysis
// versions".
QString builtStatus(const QJsonObject &summary)
{
    return QStringLiteral("Read-only draft | %1 questions | %2 absent from selected analysis | %3 saved analysis "
                          "versions | PDF may show sensitive waveform detail; raw sample arrays/private background "
                          "excluded from summary JSON")
        .arg(summary.value("questions").toArray().size())
        .arg(summary.value("questions_missing_from_selected_analysis").toInt())
        .arg(summary.value("analysis_history").toArray().size());
}

// Does nothing unless the environment variable names a folder, so ordinary runs need no exposed
// window here. The folder is created on demand, and the page is hidden again so that the calling
// test can go on with it.
void grabIfAskedExamSummaryWidget(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    page.resize(1400, 900);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(50);
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
    page.hide();
}

// Emits one page request of the preview on a printer that writes a PDF file.
void requestPdfPage(QDialog &dialog, const QString &path)
{
    // The printer can live on the stack because a directly connected slot runs inside the emit and
    // is done before this function returns. A refused request is expected to leave no file at the
    // path, which the refusal tests rely on.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    // AskUser passes the preview as a plain QDialog, but the paint signal belongs to
    // QPrintPreviewDialog. The cast also checks that the page really opened that kind of dialog.
    auto *preview = qobject_cast<QPrintPreviewDialog *>(&dialog);
    QVERIFY(preview);
    emit preview->paintRequested(&printer);
}

}

// Qt Test runs init() and cleanup() around each data row as well as each plain test, so every row
// starts with a new store and one frozen exam.
class tst_ExamSummaryWidget : public QObject
{
    Q_OBJECT

private:
    // Declared before the store so that it is destroyed after it: the database file lies inside
    // these folders.
    std::unique_ptr<Folders> m_folders;
    std::unique_ptr<Store> m_store;
    QString m_database;
    Exam m_exam;
    ScriptedAsk m_ask;

    // The directory exists when this returns, so a test can list it even when the export is
    // expected to write nothing.
    QString folder(const QString &name)
    {
        const QString path = m_folders->path(name);
        QDir().mkpath(path);
        return path;
    }

    // Returns a page with a current summary and an unticked acknowledgement. The exam must be set
    // before refresh(), or the build is refused for want of an exam. The page works on the raw
    // store pointer, so it has to be gone before cleanup() resets the store; the tests ensure this
    // by keeping it in a local variable.
    std::unique_ptr<ExamSummaryWidget> builtPage()
    {
        auto page = std::make_unique<ExamSummaryWidget>(m_store.get());
        page->setAskUser(&m_ask);
        page->setExam(m_exam.scene.examId);
        page->refresh();
        return page;
    }

    // The changes to saved evidence that a summary must notice.
    void changeEvidence(const QString &how)
    {
        // Each branch writes through the store and not through the page, so the page gets no call
        // about the change and has to find it by checking the evidence itself.
        if (how == "new analysis saved")
            m_store->saveAnalysis(m_exam.scene.examId, m_exam.analysis);
        else if (how == "analysis reviewed")
            m_store->reviewAnalysis(m_exam.analysisId, "accept_description", "Matches the chart", "Reviewer R");
        else if (how == "dossier entry added")
            m_store->saveCaseDossierEntry(m_exam.scene.caseId,
                                          [&] {
                                              QJsonObject entry = dossierEntry(m_exam.scene.sourceId);
                                              entry.insert("text", "A second sighting");
                                              return entry;
                                          }(),
                                          "Examiner A");
        else
            QFAIL(qPrintable("unknown change " + how));
    }

private slots:
    void init()
    {
        // The order matters: the folders give the database its path, and the exam is saved into
        // the opened store.
        m_folders = std::make_unique<Folders>();
        m_database = m_folders->path("case.ksnext");
        m_store = openStore(m_database);
        m_exam = frozenExam(*m_store, m_folders->path("recording.json"));
        // Drops the callbacks of the previous test, which capture that test's local variables by
        // reference and must not run after it has ended.
        m_ask = ScriptedAsk();
    }

    void cleanup()
    {
        // The store goes first, while the folder holding its database still exists.
        m_store.reset();
        m_folders.reset();
    }

    // Walks from no exam to an exam and back. Setting an exam enables the page but builds nothing:
    // the status stays at the refresh hint and the actions stay disabled until a build.
    void startsWithoutAnExam()
    {
        ExamSummaryWidget page(m_store.get());
        QCOMPARE(page.objectName(), QStringLiteral("examSummaryWorkspace"));
        QVERIFY(!page.isEnabled());
        QCOMPARE(statusExamSummaryWidget(page), notBuilt);
        QCOMPARE(selector(page)->count(), 0);
        QVERIFY(actionsDisabled(page));
        QVERIFY(button(page, "refreshExamSummary"));
        // With both settings off, a click on a link in the report neither replaces the preview's
        // content nor starts an external browser.
        QVERIFY(!preview(page)->openLinks());
        QVERIFY(!preview(page)->openExternalLinks());
        page.setExam(m_exam.scene.examId);
        QVERIFY(page.isEnabled());
        QCOMPARE(statusExamSummaryWidget(page), notBuilt);
        QVERIFY(actionsDisabled(page));
        page.setExam(QString());
        QVERIFY(!page.isEnabled());
        // Without an exam a build fails with its reason.
        page.refresh();
        // The page is disabled at this point, but refresh() is called directly, so the build
        // itself must refuse and put its reason in the status.
        QCOMPARE(statusExamSummaryWidget(page), QStringLiteral("Summary Unverified / unavailable — Select an exam first"));
    }

    void buildShowsTheLatestSummary()
    {
        // A second analysis makes "latest" differ from "first". The dump is taken after this save,
        // so the comparison at the end covers just the work of the page.
        const QString second = m_store->saveAnalysis(m_exam.scene.examId, m_exam.analysis);
        const QString dump = sqlite(m_database, ".dump");
        auto page = builtPage();
        const QJsonObject shown = page->shownSummary();
        // The page built with the empty "latest" choice, while the store is asked for the second
        // id by name. Equal results show that the latest was resolved correctly.
        QCOMPARE(shown, m_store->examReviewSummary(m_exam.scene.examId, second));
        QCOMPARE(shown.value("selected_analysis").toObject().value("id").toString(), second);
        QVERIFY(!page->shownAnalysisDigest().isEmpty());
        QCOMPARE(statusExamSummaryWidget(*page), builtStatus(shown));
        QVERIFY(statusExamSummaryWidget(*page).startsWith("Read-only draft | 3 questions | 0 absent from selected analysis | 2 saved"));

        // The first item asks for the latest; then every analysis, oldest first.
        QComboBox *box = selector(*page);
        // Two saved analyses plus the leading entry for the latest make three.
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(box->itemText(0), QStringLiteral("Latest saved analysis / none"));
        QCOMPARE(box->itemData(0).toString(), QString());
        QCOMPARE(box->itemData(1).toString(), m_exam.analysisId);
        QCOMPARE(box->itemData(2).toString(), second);
        // The creation time is read straight from the table, so the expected label does not depend
        // on the code under test. The label is the first eight characters of the id, a separator
        // and that time.
        const QString created = sqlite(m_database, QStringLiteral("SELECT created_at FROM analyses WHERE id='%1'").arg(second));
        QCOMPARE(box->itemText(2), second.left(8) + " | " + created);

        // The script-like question shows as text; the preview holds the rendered page.
        QVERIFY(preview(*page)->toPlainText().contains(scriptQuestion));
        // A private intake value must not reach the preview, even though the question text does.
        QVERIFY(!preview(*page)->toPlainText().contains(privateIntakeValue));
        QVERIFY(actionsEnabled(*page));
        QVERIFY(!consent(*page)->isChecked());
        QCOMPARE(sqlite(m_database, ".dump"), dump);
    }

    void selectorChangeClearsTheAcknowledgement()
    {
        const QString second = m_store->saveAnalysis(m_exam.scene.examId, m_exam.analysis);
        Q_UNUSED(second);
        auto page = builtPage();
        acknowledge(*page);
        // Entry 1 is the older analysis and entry 0 stands for the newer one. Moving from 0 to 1
        // must drop the summary along with the acknowledgement, since the tick was given for a
        // different selection.
        selector(*page)->setCurrentIndex(1);
        QVERIFY(!consent(*page)->isChecked());
        QVERIFY(actionsDisabled(*page));
        QVERIFY(preview(*page)->toPlainText().isEmpty());
        QVERIFY(page->shownSummary().isEmpty());
        QCOMPARE(statusExamSummaryWidget(*page), selectionChanged);
        // A refresh builds exactly the chosen one.
        page->refresh();
        QCOMPARE(page->shownSummary().value("selected_analysis").toObject().value("id").toString(), m_exam.analysisId);
        // The refresh must keep the choice instead of falling back to entry 0, which would build
        // the newer analysis.
        QCOMPARE(selector(*page)->currentIndex(), 1);
    }

    void selectAnalysis_data()
    {
        // The rows carry words and not ids, because Qt Test calls this function before init() has
        // created the exam for a row. The test turns each word into an id.
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("own analysis") << "own" << true << QString();
        QTest::newRow("empty id: the latest") << "empty" << true << QString();
        QTest::newRow("analysis of another exam") << "foreign" << false << unavailableSelection;
        QTest::newRow("unknown id") << "unknown" << false << unavailableSelection;
        QTest::newRow("experimental analysis") << "experimental" << false << experimental;
    }

    void selectAnalysis()
    {
        QFETCH(QString, which);
        QFETCH(bool, result);
        QFETCH(QString, message);
        QString id;
        // The foreign id is a saved analysis in the same store but under another exam, so finding
        // the id in the store is not enough to accept it. For "empty" the id is left as it is.
        if (which == "own")
            id = m_exam.analysisId;
        else if (which == "foreign")
            id = frozenExam(*m_store, m_folders->path("other.json")).analysisId;
        else if (which == "unknown")
            id = QStringLiteral("0f3c9a5e-0000-4000-8000-000000000000");
        else if (which == "experimental")
            id = saveExperimental(*m_store, m_exam.scene.examId, m_exam.analysis);
        // A newer analysis, so that selecting the own one is not the same as the latest.
        const QString newest = m_store->saveAnalysis(m_exam.scene.examId, m_exam.analysis);

        ExamSummaryWidget page(m_store.get());
        page.setAskUser(&m_ask);
        page.setExam(m_exam.scene.examId);
        // No refresh() comes before this call: selectAnalysis() makes the choice and builds the
        // summary itself, and its result tells whether that worked.
        QCOMPARE(page.selectAnalysis(id), result);
        if (result) {
            QCOMPARE(page.shownSummary().value("selected_analysis").toObject().value("id").toString(),
                     which == "own" ? m_exam.analysisId : newest);
            // Holds for the empty id as well, because the entry for the latest analysis carries an
            // empty string as its data.
            QCOMPARE(selector(page)->currentData().toString(), id);
            QVERIFY(actionsEnabled(page));
        } else {
            QCOMPARE(statusExamSummaryWidget(page), message);
            QVERIFY(page.shownSummary().isEmpty());
            QVERIFY(actionsDisabled(page));
            QVERIFY(preview(page)->toPlainText().isEmpty());
        }
        // An experimental analysis belongs to this exam, so it stays selected in the list while
        // the status explains the refusal. Foreign and unknown ids must not be added to the list
        // at all.
        if (which == "experimental")
            QCOMPARE(selector(page)->currentData().toString(), id);
        if (which == "foreign" || which == "unknown")
            QCOMPARE(selector(page)->findData(id), -1);
    }

    void exportAndPrintNeedTheAcknowledgement()
    {
        auto page = builtPage();
        // The summary is built but not acknowledged. Both refusals must come before any question,
        // hence the zero counts for the chooser and the preview.
        page->exportSummary();
        QCOMPARE(statusExamSummaryWidget(*page), exportGate);
        page->printPreview();
        QCOMPARE(statusExamSummaryWidget(*page), printGate);
        QCOMPARE(m_ask.folderQuestions, 0);
        QCOMPARE(m_ask.previews, 0);

        // Nothing built: the same refusal even with the box ticked.
        ExamSummaryWidget empty(m_store.get());
        empty.setAskUser(&m_ask);
        empty.setExam(m_exam.scene.examId);
        // setChecked() is used because the box is disabled without a summary and would ignore a
        // click. The tick alone must not open the gate, and the refused export clears it again.
        consent(empty)->setChecked(true);
        empty.exportSummary();
        QCOMPARE(statusExamSummaryWidget(empty), exportGate);
        QVERIFY(!consent(empty)->isChecked());
        QCOMPARE(m_ask.folderQuestions, 0);
    }

    void exportsTheReviewedSummary()
    {
        const QString dump = sqlite(m_database, ".dump");
        const QString parent = folder("exports");
        auto page = builtPage();
        const QJsonObject shown = page->shownSummary();
        acknowledge(*page);
        m_ask.folderAnswer = [&](QString &chosen) {
            chosen = parent;
            return true;
        };
        page->exportSummary();
        QCOMPARE(m_ask.folderQuestions, 1);
        QCOMPARE(m_ask.lastTitle, QStringLiteral("Parent for a NEW development summary folder"));
        QCOMPARE(m_ask.lastStart, QString());
        QCOMPARE(m_ask.lastParent, page.get());
        const QStringList made = entries(parent);
        QCOMPARE(made.size(), 1);
        // The status shows the resolved path, so the parent is made canonical first; otherwise a
        // temporary folder reached through a symbolic link would not match.
        const QString path = QFileInfo(parent).canonicalFilePath() + '/' + made.first();
        QCOMPARE(statusExamSummaryWidget(*page), QStringLiteral("Graphical development draft exported (Not encrypted): ") + path);
        // A finished export uses up the acknowledgement, so the second export below stops at the
        // gate and leaves the parent with its single folder.
        QVERIFY(!consent(*page)->isChecked());
        QVERIFY(!page->isBusy());
        QFile json(path + "/development-summary.json");
        QVERIFY(json.open(QIODevice::ReadOnly));
        // The file is parsed back and compared with what the page showed before the export, so
        // what was reviewed is what was written.
        QCOMPARE(QJsonDocument::fromJson(json.readAll()).object(), shown);
        QCOMPARE(sqlite(m_database, ".dump"), dump);

        // Each export needs a fresh acknowledgement.
        page->exportSummary();
        QCOMPARE(statusExamSummaryWidget(*page), exportGate);
        QCOMPARE(entries(parent).size(), 1);
    }

    // Cancelling is not a refusal: the tick, the status and the summary's readiness for another
    // try stay as they were, and the busy state is released.
    void cancelledChooserChangesNothing()
    {
        auto page = builtPage();
        acknowledge(*page);
        const QString before = statusExamSummaryWidget(*page);
        m_ask.folderAnswer = [](QString &) { return false; };
        page->exportSummary();
        QCOMPARE(m_ask.folderQuestions, 1);
        QCOMPARE(statusExamSummaryWidget(*page), before);
        QVERIFY(consent(*page)->isChecked());
        QVERIFY(!page->isBusy());
    }

    void evidenceChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("inChooser");
        // Three kinds of change at two moments give six rows.
        for (const char *change : {"new analysis saved", "analysis reviewed", "dossier entry added"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 after the build").arg(change))) << QString(change) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 in the chooser").arg(change))) << QString(change) << true;
        }
    }

    void evidenceChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, inChooser);
        const QString parent = folder("changed");
        auto page = builtPage();
        acknowledge(*page);
        // The page checks the evidence before it asks and again once a folder is chosen. When the
        // change comes before the export, the chooser must not open, so the callback below does
        // not run and the change is made just once.
        if (!inChooser)
            changeEvidence(change);
        m_ask.folderAnswer = [&](QString &chosen) {
            changeEvidence(change);
            chosen = parent;
            return true;
        };
        page->exportSummary();
        QCOMPARE(m_ask.folderQuestions, inChooser ? 1 : 0);
        QCOMPARE(statusExamSummaryWidget(*page),
                 inChooser ? QStringLiteral("Not Exported — Evidence changed while selecting a directory; refresh first")
                           : QStringLiteral("Not Exported — Saved evidence changed; refresh and review again before exporting"));
        QVERIFY(!consent(*page)->isChecked());
        // Neither refusal may leave a folder behind, not even a partial one.
        QCOMPARE(entries(parent), QStringList());
        QVERIFY(!page->isBusy());
    }

    // What a careless caller does from inside the chooser: each must stop the export silently.
    void chooserAnswersThatMoveThePageOn_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("page destroyed") << "destroy";
        QTest::newRow("another exam") << "exam";
        QTest::newRow("summary rebuilt") << "refresh";
        QTest::newRow("selection changed") << "select";
        QTest::newRow("export pressed again") << "export";
        QTest::newRow("print pressed") << "print";
    }

    void chooserAnswersThatMoveThePageOn()
    {
        QFETCH(QString, action);
        const QString parent = folder("moved-on");
        // The other exam and the extra analysis are saved before the page is built, so they do not
        // count as changed evidence. Whatever stops the export then comes from the action taken in
        // the chooser.
        const QString other = frozenExam(*m_store, m_folders->path("other.json")).scene.examId;
        m_store->saveAnalysis(m_exam.scene.examId, m_exam.analysis);
        auto page = builtPage();
        QPointer<ExamSummaryWidget> guard(page.get());
        acknowledge(*page);
        // Each action runs while exportSummary() is still waiting further up the call stack, and
        // the answer is still "folder chosen". The export has to notice by itself that its page or
        // summary is no longer the one it began with.
        m_ask.folderAnswer = [&](QString &chosen) {
            chosen = parent;
            if (action == "destroy")
                page.reset();
            else if (action == "exam")
                page->setExam(other);
            else if (action == "refresh")
                page->refresh();
            else if (action == "select")
                selector(*page)->setCurrentIndex(1);
            else if (action == "export")
                page->exportSummary();
            else if (action == "print")
                page->printPreview();
            return true;
        };
        // In the "destroy" row the page no longer exists when this call returns, so raw must not
        // be used afterwards. The QPointer guard becomes null by itself and can still be checked.
        ExamSummaryWidget *raw = page.get();
        raw->exportSummary();
        // One question shows that a nested export was ignored. Had it been let through, it would
        // have asked again and entered this same callback without end.
        QCOMPARE(m_ask.folderQuestions, 1);
        QCOMPARE(m_ask.previews, 0);
        if (action == "destroy") {
            QVERIFY(!guard);
            QCOMPARE(entries(parent), QStringList());
            return;
        }
        QVERIFY(!page->isBusy());
        if (action == "export" || action == "print") {
            // The nested press was ignored; the one running export went through.
            QCOMPARE(entries(parent).size(), 1);
            QVERIFY(statusExamSummaryWidget(*page).startsWith("Graphical development draft exported (Not encrypted): "));
            return;
        }
        // Holds for "refresh" too, although the evidence is the same: the rebuilt summary is not
        // the one that was acknowledged.
        QCOMPARE(entries(parent), QStringList());
        // The stale export left the statusExamSummaryWidget of what moved the page on.
        if (action == "exam")
            QCOMPARE(statusExamSummaryWidget(*page), notBuilt);
        else if (action == "refresh")
            QCOMPARE(statusExamSummaryWidget(*page), builtStatus(page->shownSummary()));
        else
            QCOMPARE(statusExamSummaryWidget(*page), selectionChanged);
    }

    void printsThroughThePreview()
    {
        const QString dump = sqlite(m_database, ".dump");
        auto page = builtPage();
        acknowledge(*page);
        const QString pdf = m_folders->path("printed.pdf");
        QPointer<QDialog> seen;
        m_ask.previewAnswer = [&](QDialog &dialog) {
            // A QPointer, so it turns null when the dialog is deleted and can be tested after
            // printPreview() returns.
            seen = &dialog;
            QCOMPARE(dialog.parentWidget(), page.get());
            QVERIFY(dialog.isModal());
            requestPdfPage(dialog, pdf);
        };
        const QString before = statusExamSummaryWidget(*page);
        page->printPreview();
        QCOMPARE(m_ask.previews, 1);
        QVERIFY(!seen); // deleted once it returned
        // A print that succeeds leaves the status alone but, like an export, uses up the
        // acknowledgement.
        QCOMPARE(statusExamSummaryWidget(*page), before);
        QVERIFY(!consent(*page)->isChecked());
        QVERIFY(!page->isBusy());
        // The PDF is judged by separate command line tools, pdfinfo and pdftotext, which must be
        // installed for this test to pass.
        QVERIFY(run("pdfinfo", {pdf}).contains("Pages:"));
        const QString text = QString::fromUtf8(run("pdftotext", {pdf, "-"}));
        QVERIFY2(text.contains("graphical", Qt::CaseInsensitive) || text.contains("Evidence", Qt::CaseInsensitive),
                 qPrintable(text.left(400)));
        QCOMPARE(privateTextCount(pdf), QStringLiteral("0"));
        QCOMPARE(sqlite(m_database, ".dump"), dump);
        const QByteArray shots = qgetenv("KESTRILON_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(shots));
            // QFile::copy() does not overwrite, so a PDF kept from an earlier run has to be
            // removed first or the copy fails.
            QFile::remove(QDir(QString::fromLocal8Bit(shots)).filePath("exam-summary-printed.pdf"));
            QVERIFY(QFile::copy(pdf, QDir(QString::fromLocal8Bit(shots)).filePath("exam-summary-printed.pdf")));
        }
    }

    // The evidence is checked before the dialog opens, so a stale summary does not reach the
    // preview and has to be acknowledged anew.
    void evidenceChangedBeforeThePreview()
    {
        auto page = builtPage();
        acknowledge(*page);
        changeEvidence("analysis reviewed");
        page->printPreview();
        QCOMPARE(m_ask.previews, 0);
        QCOMPARE(statusExamSummaryWidget(*page), QStringLiteral("Not Printed - Evidence changed; refresh and review before printing"));
        QVERIFY(!consent(*page)->isChecked());
    }

    // The preview runs its own loop; the evidence changes while it is open, and the next page
    // request refuses and closes the dialog.
    void evidenceChangedDuringThePreview()
    {
        auto page = builtPage();
        acknowledge(*page);
        const QString pdf = m_folders->path("refused.pdf");
        bool rejected = false;
        m_ask.previewAnswer = [&](QDialog &dialog) {
            QObject::connect(&dialog, &QDialog::rejected, [&] { rejected = true; });
            // A zero timer fires once exec() below is running its loop, so the evidence changes
            // while the preview is open. Making the dialog the context object cancels the timers
            // if the dialog goes away first.
            QTimer::singleShot(0, &dialog, [&] {
                changeEvidence("new analysis saved");
                requestPdfPage(dialog, pdf);
            });
            // Ends the loop after 20 seconds so that a failure does not hang the run. A result of
            // 42 is neither accepted nor rejected, so rejected stays false and the check after the
            // preview fails.
            QTimer::singleShot(20000, &dialog, [&] { dialog.done(42); }); // never reached when it works
            dialog.exec();
        };
        page->printPreview();
        QVERIFY(rejected);
        QCOMPARE(statusExamSummaryWidget(*page), QStringLiteral("Printing incomplete/refused - Evidence changed during preview; printing "
                                               "refused. Retain/check any partial physical output."));
        // The refusal has to come before painting starts, or a partial file would be left at this
        // path.
        QVERIFY(!QFile::exists(pdf));
        QVERIFY(!consent(*page)->isChecked());
    }

    void previewAnswersThatMoveThePageOn_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("another exam") << "exam";
        QTest::newRow("page destroyed") << "destroy";
        QTest::newRow("print pressed again") << "print";
    }

    void previewAnswersThatMoveThePageOn()
    {
        QFETCH(QString, action);
        const QString other = frozenExam(*m_store, m_folders->path("other.json")).scene.examId;
        auto page = builtPage();
        QPointer<ExamSummaryWidget> guard(page.get());
        acknowledge(*page);
        const QString pdf = m_folders->path("stale.pdf");
        m_ask.previewAnswer = [&](QDialog &dialog) {
            if (action == "exam") {
                // The dialog is still open after the switch and can still ask for pages. Such a
                // late request must not print the summary of the exam that was left.
                page->setExam(other);
                requestPdfPage(dialog, pdf);
            } else if (action == "destroy") {
                page.reset(); // takes the dialog with it
            } else if (action == "print") {
                // The second print must be ignored while the first is open; the single preview
                // counted below confirms it, as a nested one would call this answer again.
                page->printPreview();
            }
        };
        page->printPreview();
        QCOMPARE(m_ask.previews, 1);
        if (action == "destroy") {
            QVERIFY(!guard);
            return;
        }
        QVERIFY(!QFile::exists(pdf));
        QVERIFY(!consent(*page)->isChecked());
        QVERIFY(!page->isBusy());
        if (action == "exam")
            QCOMPARE(statusExamSummaryWidget(*page), notBuilt);
    }

    // A handler on the preview's own signal that destroys the page or switches the exam while a
    // build is running.
    void previewSignalHandlers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("destroy the page") << "destroy";
        QTest::newRow("switch the exam") << "exam";
    }

    void previewSignalHandlers()
    {
        QFETCH(QString, action);
        auto page = builtPage();
        QPointer<ExamSummaryWidget> guard(page.get());
        // Set before the action, because switching the exam clears the preview and may raise
        // textChanged again inside this handler.
        bool once = false;
        // Connected after the first build, so the handler first runs in the middle of the
        // refresh() below, when the page is replacing the preview's text.
        QObject::connect(preview(*page), &QTextEdit::textChanged, [&] {
            if (once)
                return;
            once = true;
            if (action == "destroy")
                page.reset();
            else
                page->setExam(QString());
        });
        ExamSummaryWidget *raw = page.get();
        // As in the chooser test, the call goes through a raw pointer that is dead afterwards in
        // the "destroy" row.
        raw->refresh();
        QVERIFY(once);
        if (action == "destroy") {
            QVERIFY(!guard);
            return;
        }
        // The interrupted build must not finish by showing its summary on a page that no longer
        // has an exam.
        QVERIFY(page->shownSummary().isEmpty());
        QVERIFY(actionsDisabled(*page));
        QCOMPARE(statusExamSummaryWidget(*page), notBuilt);
    }

    void textsAndScreenshots_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << 0 << "en";
        QTest::newRow("Hebrew") << 1 << "he";
    }

    void textsAndScreenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, language);
        // The column picks the language in the table of interface rows: 0 for English, 1 for
        // Hebrew.
        RowsTranslator translator(column);
        QVERIFY(!translator.isEmpty());
        // The translator and the locale property must be in place before the page is created, as
        // its texts and layout direction are checked without any later language switch.
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", language);
        {
            // The page lives in this inner block so that it is destroyed before the translator it
            // was built with is removed.
            auto page = builtPage();
            QCOMPARE(page->layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
            const QStringList texts{
                "Development Review Draft — Not a professional kestrilon report. Select an exact analysis. Rehearsal "
                "completion, recording coverage, descriptive measures and human review are separate evidence.",
                "Build / refresh review summary",
                "I reviewed this development draft and understand export is plaintext, contains sensitive data, is not "
                "a final professional report, and must be stored securely",
                "Export New graphical draft folder (PDF + HTML + JSON + manifest)",
                "Print / Preview Graphical Evidence Report",
                "Latest saved analysis / none"};
            for (const QString &text : texts)
                QVERIFY2(translator.has(text), qPrintable(text));
            QCOMPARE(button(*page, "refreshExamSummary")->text(), translator.value("Build / refresh review summary"));
            QCOMPARE(selector(*page)->itemText(0), translator.value("Latest saved analysis / none"));
            const QString built = translator.value(
                "Read-only draft | %1 questions | %2 absent from selected analysis | %3 saved analysis versions | PDF may "
                "show sensitive waveform detail; raw sample arrays/private background excluded from summary JSON");
            // init() saved one exam with three answered questions and one analysis, hence 3, 0 and
            // 1.
            QCOMPARE(statusExamSummaryWidget(*page), built.arg(3).arg(0).arg(1));
            grabIfAskedExamSummaryWidget(*page, QStringLiteral("exam-summary-%1.png").arg(language));

            // Failures show the translated message inside the translated form.
            page->exportSummary();
            // The refusal is put together from two translated pieces, a frame and a reason.
            // Translating the reason alone would leave the words around it in English.
            QCOMPARE(statusExamSummaryWidget(*page),
                     translator.value("Not Exported — %1")
                         .arg(translator.value(
                             "Build a summary and explicitly acknowledge the plaintext development export first")));
        }
        // Both settings belong to the whole application, so they are undone here to keep the next
        // row from starting in this one's language.
        QCoreApplication::removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }
};

// Supplies main() with an application object for the widgets. The include below it is needed
// because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(tst_ExamSummaryWidget)
#include "tst_ExamSummaryWidget.moc"
