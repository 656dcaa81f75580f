/*
 * Drives the recorded-source review dialog through its named widgets and public calls, then checks
 * the numeric status key it shows and the files it leaves on disk. A typical test builds a dialog,
 * waits for the first source check to finish, fills table rows, and then saves, opens, previews or
 * exports. Questions that would go to a user are answered by a scripted object held in the
 * fixture, and the live context comes from a fixture field that tests change to imitate a context
 * that moved on. Work runs in a background job whose running flag is shared between dialogs, so a
 * test waits for both the dialog and that flag before it looks at results.
 */
#include "ReviewTestSupport.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/review/RecordedReportLabels.h"
#include "next/review/RecordedReviewFile.h"
#include "next/review/ReviewDialogText.h"
#include "next/review/ui/IndexPlot.h"
#include "next/review/ui/RecordedSourceReviewDialog.h"
#include "next/review/ui/ReviewAskUser.h"
#include "platform/MonotonicClock.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QThread>

#include <sys/stat.h>

using namespace KestrilonNext;
using namespace ReviewTest;

namespace {

// Answers the dialog's questions; may destroy the dialog from inside an answer.
struct ScriptedAsk : ReviewAskUser
{
    // Must be set before the action that asks: the chooser is called from inside the click, and
    // whatever is here at that moment is the answer.
    QString savePath;
    QString openPath;
    bool accept = false;
    // Counts confirmations; the two file choosers do not raise it.
    int questions = 0;
    // Holds the caption of the latest file chooser or confirmation, whichever came last, so
    // compare it right after the action under test.
    QString lastCaption;
    QString previewHtml;
    QString previewTitle;
    // Not owned until it fires: the next question deletes this widget, so a dialog put here must
    // not also sit in a unique_ptr.
    QWidget *destroyOnAsk = nullptr;

    // Works once. The pointer is cleared after the delete so that a later question cannot delete
    // the same widget again. Each caller records its caption first and returns its answer
    // afterwards, which means the dialog's code resumes with a valid answer although the dialog
    // itself is gone.
    void maybeDestroy()
    {
        if (destroyOnAsk) {
            delete destroyOnAsk;
            destroyOnAsk = nullptr;
        }
    }
    QString chooseSaveFile(QWidget *, const QString &caption, const QString &) override
    {
        lastCaption = caption;
        maybeDestroy();
        return savePath;
    }
    QString chooseOpenFile(QWidget *, const QString &caption, const QString &) override
    {
        lastCaption = caption;
        maybeDestroy();
        return openPath;
    }
    bool confirm(QWidget *, const QString &title, const QString &, const QString &, const QString &, bool,
                 Qt::LayoutDirection) override
    {
        ++questions;
        lastCaption = title;
        maybeDestroy();
        return accept;
    }
    void showReportPreview(QWidget *parent, const QString &html, const QString &title, const QString &close) override
    {
        previewHtml = html;
        previewTitle = title;
        // The program's own window, built and closed at once.
        QDialog *window = makeReportPreviewWindow(parent, html, title, close);
        auto *browser = window->findChild<QTextBrowser *>("recordedReportPreviewDocument");
        QVERIFY(browser && !browser->openLinks() && !browser->openExternalLinks());
        QCOMPARE(window->objectName(), QStringLiteral("recordedReportPreviewDialog"));
        // Goes before maybeDestroy(): a window parented to the dialog would be deleted along with
        // it by Qt, and this pointer would then be deleted twice.
        delete window;
        maybeDestroy();
    }
};

// Searches the whole widget tree by object name and type, and gives nullptr when either does not
// match. Callers use the result directly, so the object names are a contract between the dialog
// and these tests.
template <typename T>
T *child(QWidget *dialog, const char *name)
{
    return dialog->findChild<T *>(QLatin1String(name));
}

// Atomic so that readings from several threads still get distinct, growing values. It is not reset
// between uses, so the fake time does not run backwards.
std::atomic<std::uint64_t> fakeTicks{0};
// fetch_add returns the value before the addition, hence the second addition: starting from 0, the
// first reading is 1 x frequency and the next is 2 x frequency.
std::uint64_t steppingClock()
{
    // Every reading is one second later: a five-second wait ends after a handful of readings.
    return fakeTicks.fetch_add(MonotonicClock::frequency) + MonotonicClock::frequency;
}

}

// Qt Test runs all the slots on one object, so these members outlive a single test. make()
// rewrites `current` and cleanup() resets `ask`, but `dir` keeps its files until the end of the
// run, so a test that expects a fresh save needs a file name no earlier test has created.
class tst_RecordedSourceReviewDialog : public QObject
{
    Q_OBJECT

    QByteArray bytes = recording(600);
    // The dialog's context provider returns this value at the time it is called. Assigning it
    // after make() leaves the dialog with its old binding while the live context says something
    // else.
    QJsonObject current = binding(3);
    ScriptedAsk ask;
    QTemporaryDir dir;

    // Sets `current` to the same binding before the constructor runs, so the provider agrees with
    // the dialog from its first call. This also affects a dialog made earlier in the same test,
    // because both read the one field. The scripted answers are attached before control returns to
    // the event loop, where the first source check starts.
    std::unique_ptr<RecordedSourceReviewDialog> make(const QJsonObject &b = binding(3))
    {
        current = b;
        auto dialog = std::make_unique<RecordedSourceReviewDialog>(
            copyOf(bytes), rawSha256(bytes), b, [this] { return current; }, nullptr, nullptr);
        dialog->setAskUser(&ask);
        return dialog;
    }

    // The waits process events, which is what lets a job's result reach the dialog. Both
    // conditions matter: isBusy() speaks for this dialog, recordedJobRunning for a job of any
    // dialog. It returns at once when nothing has started yet, so call it after the action.
    static void waitIdle(RecordedSourceReviewDialog &dialog)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isBusy(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!recordedJobRunning.load(), 20000);
    }

    // Waits for the snapshot first, because a new dialog has not begun its check and would already
    // count as idle. Use it where the check is expected to succeed; after a refused check the
    // snapshot stays empty and this times out.
    void checked(RecordedSourceReviewDialog &dialog)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.sourceSnapshot().isEmpty(), 20000);
        waitIdle(dialog);
    }

    // Column 0 holds the question, so cells.at(0) goes to column 1, and a full list of seven
    // covers six frame numbers and the note. A shorter list leaves the remaining cells as they
    // were: {"10"} changes column 1 alone.
    void fillRow(RecordedSourceReviewDialog &dialog, int row, const QStringList &cells)
    {
        auto *table = child<QTableWidget>(&dialog, "recordedReviewWindows");
        for (int column = 1; column <= cells.size(); ++column)
            table->item(row, column)->setText(cells.at(column - 1));
    }

    // Supplies the reason and the acknowledgement so that the table contents and the target path
    // decide the outcome. The path is returned whether or not a file was written; callers check
    // the status key to learn which.
    QString saveDraft(RecordedSourceReviewDialog &dialog, const QString &name)
    {
        child<QPlainTextEdit>(&dialog, "recordedReviewReason")->setPlainText("Purpose, basis and limits");
        child<QCheckBox>(&dialog, "recordedReviewAcknowledgement")->setChecked(true);
        ask.savePath = dir.filePath(name);
        child<QPushButton>(&dialog, "recordedReviewSave")->click();
        waitIdle(dialog);
        return ask.savePath;
    }

    // Does nothing unless the environment variable names a folder. The dialog is shown and given
    // 50 ms of event handling so that its layout is settled before it is grabbed.
    void screenshot(QWidget &dialog, const QString &name)
    {
        const QByteArray folder = qgetenv("KESTRILON_REVIEW_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        dialog.show();
        QTest::qWait(50);
        QVERIFY(dialog.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png"));
    }

private slots:
    void initTestCase()
    {
        useTemporaryFolders();
    }

    // Runs after each test and each data row, including failed ones, whose checks return early.
    // Resetting here therefore keeps the fake clock and a leftover destroyOnAsk pointer out of the
    // next test.
    void cleanup()
    {
        MonotonicClock::setSourceForTesting(nullptr);
        ask = ScriptedAsk();
    }

    // Everything before checked() looks at the dialog while no event has been processed, so the
    // source check has not started: editing and saving are closed and just the retry button is
    // open. The second half looks at the same widgets after the check succeeded.
    void construction()
    {
        auto dialog = make();
        QCOMPARE(dialog->objectName(), QStringLiteral("recordedSourceReviewDialog"));
        QCOMPARE(dialog->statusTextKey(), 0);
        QCOMPARE(child<QLabel>(dialog.get(), "recordedReviewStatus")->text(), reviewStatusText("en", 0));
        QVERIFY(child<QLabel>(dialog.get(), "recordedReviewIdentity")->text().isEmpty());
        QVERIFY(!child<QWidget>(dialog.get(), "recordedReviewWindows")->isEnabled()
                || !child<QTableWidget>(dialog.get(), "recordedReviewWindows")->parentWidget()->isEnabled());
        QVERIFY(!child<QPushButton>(dialog.get(), "recordedReviewSave")->isEnabled());
        QVERIFY(!child<QPushButton>(dialog.get(), "recordedReviewPreview")->parentWidget()->isEnabled());
        QVERIFY(child<QPushButton>(dialog.get(), "recordedReviewRetry")->isEnabled());
        auto *table = child<QTableWidget>(dialog.get(), "recordedReviewWindows");
        QCOMPARE(table->rowCount(), 3);
        // The visible number is the row plus one, so row 2 shows "3.", while the question's
        // identifier travels separately in the item's user data.
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("3. Question number 3?"));
        QCOMPARE(table->item(2, 0)->data(Qt::UserRole).toString(), QStringLiteral("q3"));
        QCOMPARE(dialog->selectedReportChannels(), (QStringList{"BVP", "GSR", "BPHEG", "RESP1", "RESP2"}));

        checked(*dialog);
        QCOMPARE(dialog->statusTextKey(), 6);
        // The last argument is the first 12 hex digits, that is 6 bytes, of the recording's
        // SHA-256.
        QCOMPARE(child<QLabel>(dialog.get(), "recordedReviewIdentity")->text(),
                 reviewStatusText("en", 5, {"3", "Reviewer A", "600", QString::fromLatin1(rawSha256(bytes).toHex().left(12))}));
        QVERIFY(child<QPushButton>(dialog.get(), "recordedReviewSave")->isEnabled());
        // Frames count from 0, so a recording of 600 ends at 599.
        QCOMPARE(child<QSpinBox>(dialog.get(), "recordedReviewPreviewFrame")->maximum(), 599);
        QVERIFY(!child<QPushButton>(dialog.get(), "recordedReportPreview")->isEnabled());
        screenshot(*dialog, "dialog-en-checked");
    }

    // Covers a table of 1000 questions, where row 999 is labelled 1000, and the empty list, which
    // the constructor refuses by throwing; failureOf turns that into the error name.
    void bindingBounds()
    {
        auto many = make(binding(1000));
        QCOMPARE(child<QTableWidget>(many.get(), "recordedReviewWindows")->rowCount(), 1000);
        QCOMPARE(child<QTableWidget>(many.get(), "recordedReviewWindows")->item(999, 0)->text(),
                 QStringLiteral("1000. Question number 1000?"));
        waitIdle(*many);
        QJsonObject none = binding(1);
        none.insert("questions", QJsonArray());
        QCOMPARE(failureOf([&] { make(none); }), QStringLiteral("recorded_review_question_bound"));
    }

    // Each row is a separate run of frameCells. Outer spaces are accepted, as are 0 and six
    // digits; a leading zero, a sign, an exponent, a seventh digit or an empty cell is refused.
    // 999999 passes although the recording has 600 frames, so collecting the windows judges how a
    // number is written and not whether that frame exists.
    void frameCells_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("accepted");
        QTest::newRow(" 12 ") << " 12 " << true;
        QTest::newRow("999999") << "999999" << true;
        QTest::newRow("0") << "0" << true;
        QTest::newRow("012") << "012" << false;
        QTest::newRow("-1") << "-1" << false;
        QTest::newRow("1e3") << "1e3" << false;
        QTest::newRow("1000000") << "1000000" << false;
        QTest::newRow("empty among filled") << "" << false;
    }

    // The cell under test is the baseline start in row 1, and its neighbours are valid, so a
    // refusal can come from that cell alone. Rows 0 and 2 stay blank and are left out, which gives
    // one window, for q2. The empty case shows that a row with some cells filled is not treated as
    // blank.
    void frameCells()
    {
        QFETCH(QString, cell);
        QFETCH(bool, accepted);
        auto dialog = make();
        checked(*dialog);
        fillRow(*dialog, 1, {cell, "30", "40", "40", "50", "60", "note"});
        QCOMPARE(failureOf([&] { dialog->collectReviewWindows(); }),
                 accepted ? QStringLiteral("<no error>") : QStringLiteral("recorded_review_explicit_integer_fields_required"));
        if (accepted) {
            const QJsonArray windows = dialog->collectReviewWindows();
            QCOMPARE(windows.size(), 1);
            QCOMPARE(windows.at(0).toObject().value("question_id").toString(), QStringLiteral("q2"));
            QCOMPARE(windows.at(0).toObject().value("baseline_start_frame").toInt(), cell.trimmed().toInt());
        } else {
            // The same bad cell must also stop a save, with key 9 and no file. Since nothing is
            // written, the refused rows can share one file name.
            const QString path = saveDraft(*dialog, "refused.ksnreview");
            QCOMPARE(dialog->statusTextKey(), 9);
            QVERIFY(!QFile::exists(path));
        }
    }

    void saveOpenAndNeverOverwrite()
    {
        auto dialog = make();
        checked(*dialog);
        fillRow(*dialog, 0, {"10", "20", "30", "30", "40", "50", "first <b>note</b>"});
        fillRow(*dialog, 2, {"100", "120", "140", "150", "160", "199", "third"});
        QVERIFY(dialog->draftEdited());
        const QString path = saveDraft(*dialog, "saved.ksnreview");
        QCOMPARE(dialog->statusTextKey(), 8);
        QVERIFY(!dialog->draftEdited());
        QCOMPARE(dialog->property("lastSavedPath").toString(), path);
        // What is on disk, what the dialog holds as saved and the digest it keeps for the next
        // save must all describe the same review. The blank row 1 is not stored, so there are two
        // windows.
        QCOMPARE(readRecordedReviewFile(path, nullptr), dialog->savedReview());
        QCOMPARE(dialog->parentPlanDigest(), jsonDigest(dialog->savedReview()));
        QCOMPARE(dialog->savedReview().value("windows").toArray().size(), 2);
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask keeps the permission bits: the file is readable and writable by its owner and
        // closed to group and others.
        QCOMPARE(int(info.st_mode & 0777), 0600);
        QVERIFY(child<QPushButton>(dialog.get(), "recordedReportPreview")->isEnabled());
        screenshot(*dialog, "dialog-en-saved");

        // A second save onto the same name creates nothing and says so.
        const QString before = sha256Hex(path);
        fillRow(*dialog, 1, {"60", "70", "80", "80", "90", "95", "second"});
        saveDraft(*dialog, "saved.ksnreview");
        QCOMPARE(dialog->statusTextKey(), 3);
        QCOMPARE(sha256Hex(path), before);
        // The wildcard and the Hidden filter would also catch a temporary file with this prefix,
        // so a count of 1 shows that the refused save left nothing beside the original.
        QCOMPARE(QDir(dir.path()).entryList({"saved.ksnreview*"}, QDir::Files | QDir::Hidden).size(), 1);

        // Another reviewer opens it: regions load, both names show, the next save names them.
        auto other = make(binding(3, "Reviewer B"));
        // Making this dialog moved `current` to Reviewer B, so the first dialog's context no
        // longer matches. From here on just its stored results are read.
        checked(*other);
        ask.openPath = path;
        child<QPushButton>(other.get(), "recordedReviewLoad")->click();
        waitIdle(*other);
        QCOMPARE(other->statusTextKey(), 10);
        QCOMPARE(other->identityTextKey(), 12);
        QVERIFY(child<QLabel>(other.get(), "recordedReviewIdentity")->text().contains("Loaded review author: Reviewer A"));
        QVERIFY(child<QLabel>(other.get(), "recordedReviewIdentity")->text().contains("current reviewer: Reviewer B"));
        auto *table = child<QTableWidget>(other.get(), "recordedReviewWindows");
        QCOMPARE(table->item(2, 6)->text(), QStringLiteral("199"));
        QCOMPARE(table->item(0, 7)->text(), QStringLiteral("first <b>note</b>"));
        QVERIFY(!other->draftEdited());
        const QString second = saveDraft(*other, "second.ksnreview");
        QCOMPARE(other->statusTextKey(), 8);
        const QJsonObject saved2 = readRecordedReviewFile(second, nullptr);
        QCOMPARE(saved2.value("binding").toObject().value("actor").toString(), QStringLiteral("Reviewer B"));
        // The new file carries the digest of the review it was loaded from, which links Reviewer
        // B's version to Reviewer A's.
        QCOMPARE(saved2.value("parent_plan_digest").toString(), jsonDigest(dialog->savedReview()));
    }

    // The dialog is not told about the change; each action asks the provider when it is used and
    // refuses with its own key: 15 for reports, 14 for the frame preview, 11 for opening, 9 for
    // saving and 7 for the source check. A valid save comes first so that the report actions have
    // something to work on. Retry comes last because its refusal also drops the source snapshot.
    void changedContextRefusesEveryAction()
    {
        auto dialog = make();
        checked(*dialog);
        fillRow(*dialog, 0, {"10", "20", "30", "30", "40", "50", "n"});
        const QString path = saveDraft(*dialog, "ctx.ksnreview");
        QCOMPARE(dialog->statusTextKey(), 8);
        // Without this tick a report is refused silently and the key would not move, so the test
        // could not see the context refusal.
        child<QCheckBox>(dialog.get(), "recordedReportDisclosure")->setChecked(true);

        current = binding(3, "Someone Else");
        QVERIFY(dialog->startReport(false, QString(), false) == false);
        QCOMPARE(dialog->statusTextKey(), 15);
        QVERIFY(!dialog->startReport(true, dir.filePath("ctx.html"), false));
        QCOMPARE(dialog->statusTextKey(), 15);
        child<QPushButton>(dialog.get(), "recordedReviewPreview")->click();
        QCOMPARE(dialog->statusTextKey(), 14);
        QVERIFY(!dialog->openReview(path, true));
        QCOMPARE(dialog->statusTextKey(), 11);
        // Ticked again so that a missing acknowledgement cannot be what stops the save.
        child<QCheckBox>(dialog.get(), "recordedReviewAcknowledgement")->setChecked(true);
        QVERIFY(!dialog->saveReview(dir.filePath("ctx2.ksnreview")));
        QCOMPARE(dialog->statusTextKey(), 9);
        child<QPushButton>(dialog.get(), "recordedReviewRetry")->click();
        QCOMPARE(dialog->statusTextKey(), 7);
        QVERIFY(dialog->sourceSnapshot().isEmpty());
        QVERIFY(!child<QPushButton>(dialog.get(), "recordedReviewSave")->isEnabled());
        QVERIFY(!QFile::exists(dir.filePath("ctx.html")) && !QFile::exists(dir.filePath("ctx2.ksnreview")));
    }

    // saveReview() returning true means that the job started, not that a file exists. The worker
    // needs an answer from the GUI thread before it publishes, and that answer waits for event
    // processing. No event runs between the save and the change of `current`, so the outcome does
    // not depend on thread timing. saveDraft() would not do here, as it waits for the end itself.
    void contextChangesWhileSaving()
    {
        auto dialog = make();
        checked(*dialog);
        fillRow(*dialog, 0, {"10", "20", "30", "30", "40", "50", "n"});
        child<QPlainTextEdit>(dialog.get(), "recordedReviewReason")->setPlainText("Reason");
        child<QCheckBox>(dialog.get(), "recordedReviewAcknowledgement")->setChecked(true);
        const QString path = dir.filePath("racing.ksnreview");
        QVERIFY(dialog->saveReview(path));
        current = binding(3, "Someone Else"); // before the GUI answers the publication request
        waitIdle(*dialog);
        QCOMPARE(dialog->statusTextKey(), 3);
        QVERIFY(!QFile::exists(path));
        QVERIFY(dialog->savedReview().isEmpty());
    }

    void unansweredPublicationCreatesNothing()
    {
        auto dialog = make();
        checked(*dialog);
        fillRow(*dialog, 0, {"10", "20", "30", "30", "40", "50", "n"});
        child<QPlainTextEdit>(dialog.get(), "recordedReviewReason")->setPlainText("Reason");
        child<QCheckBox>(dialog.get(), "recordedReviewAcknowledgement")->setChecked(true);
        const QString path = dir.filePath("unanswered.ksnreview");
        // Installed after the source check has finished, so the fake clock is first in force for
        // the save.
        MonotonicClock::setSourceForTesting(&steppingClock);
        QVERIFY(dialog->saveReview(path));
        // The GUI thread does not run its tick meanwhile (no event is processed here): the worker
        // gives up on its own.
        for (int i = 0; i < 4000 && recordedJobRunning.load(); ++i)
            QThread::msleep(5);
        QVERIFY(!recordedJobRunning.load());
        // The worker has ended but its result is still queued, so the key set at the start
        // remains. It becomes 3 once waitIdle() processes events.
        QCOMPARE(dialog->statusTextKey(), 2);
        waitIdle(*dialog);
        QCOMPARE(dialog->statusTextKey(), 3);
        QVERIFY(!QFile::exists(path));
        QVERIFY(QDir(dir.path()).entryList({"unanswered*"}, QDir::Files | QDir::Hidden).isEmpty());
    }

    // Setting the flag by hand imitates a job of some other dialog. Retry must then report key 1
    // without making this dialog busy. The flag has to be cleared before the second retry, which
    // otherwise would be refused too, and waitIdle() would time out.
    void anotherJobRunning()
    {
        auto dialog = make();
        checked(*dialog);
        recordedJobRunning.store(true);
        child<QPushButton>(dialog.get(), "recordedReviewRetry")->click();
        QCOMPARE(dialog->statusTextKey(), 1);
        QVERIFY(!dialog->isBusy());
        recordedJobRunning.store(false);
        child<QPushButton>(dialog.get(), "recordedReviewRetry")->click();
        QCOMPARE(dialog->statusTextKey(), 2);
        waitIdle(*dialog);
        QCOMPARE(dialog->statusTextKey(), 6);
    }

    // A preview takes up to 300 frames from the chosen one, and the status arguments are the count
    // and the first frame. From 599 there is 600 - 599 = 1 frame left, giving {"1", "599"}; from
    // 100 there are 500 left, cut to 300. Previewing does not count as an edit, and choosing
    // another channel updates the plot at once, with no new job.
    void framePreview()
    {
        auto dialog = make();
        checked(*dialog);
        auto *spin = child<QSpinBox>(dialog.get(), "recordedReviewPreviewFrame");
        spin->setValue(599);
        child<QPushButton>(dialog.get(), "recordedReviewPreview")->click();
        waitIdle(*dialog);
        QCOMPARE(dialog->statusTextKey(), 13);
        QCOMPARE(dialog->statusTextArgs(), (QStringList{"1", "599"}));
        spin->setValue(100);
        child<QPushButton>(dialog.get(), "recordedReviewPreview")->click();
        waitIdle(*dialog);
        QCOMPARE(dialog->statusTextArgs(), (QStringList{"300", "100"}));
        auto *plot = child<IndexPlot>(dialog.get(), "recordedReviewPlot");
        QCOMPARE(plot->frames.size(), 300);
        QCOMPARE(plot->frames.first().toObject().value("receipt_index").toInt(), 100);
        QVERIFY(!dialog->draftEdited());
        child<QComboBox>(dialog.get(), "recordedReviewPreviewChannel")->setCurrentText("GSR");
        QCOMPARE(plot->channelName, QStringLiteral("GSR"));
        screenshot(*dialog, "dialog-en-preview");
    }

    void reportPreviewAndExports()
    {
        auto dialog = make();
        checked(*dialog);
        fillRow(*dialog, 0, {"10", "40", "70", "80", "110", "150", "note"});
        saveDraft(*dialog, "report.ksnreview");
        QCOMPARE(dialog->statusTextKey(), 8);
        auto *disclosure = child<QCheckBox>(dialog.get(), "recordedReportDisclosure");
        auto *html = child<QPushButton>(dialog.get(), "recordedReportExport");
        auto *pdf = child<QPushButton>(dialog.get(), "recordedReportPdf");
        QVERIFY(!html->isEnabled() && !pdf->isEnabled());
        QVERIFY(!dialog->startReport(true, dir.filePath("no.html"), false)); // no disclosure: silent
        QCOMPARE(dialog->statusTextKey(), 8);

        // The preview is available without the disclosure tick that the two exports need.
        child<QPushButton>(dialog.get(), "recordedReportPreview")->click();
        waitIdle(*dialog);
        QVERIFY(ask.previewHtml.contains("<div><p><b>BVP</b></p>"));
        QCOMPARE(ask.previewTitle, QStringLiteral("Recorded signal review"));
        // Under this key the status line is taken from the report labels, in the report's
        // language, and not from the review texts.
        QCOMPARE(dialog->statusTextKey(), 27);
        QCOMPARE(child<QLabel>(dialog.get(), "recordedReviewStatus")->text(), recordedReportLabel("en", 1));

        // The report language box and channel toggles clear the disclosure.
        disclosure->setChecked(true);
        QVERIFY(html->isEnabled());
        child<QComboBox>(dialog.get(), "recordedReportLanguage")->setCurrentIndex(2); // Arabic
        QVERIFY(!disclosure->isChecked());
        QCOMPARE(html->text(), recordedReportLabel("ar", 24));
        QCOMPARE(pdf->toolTip(), recordedReportLabel("ar", 24).replace("HTML", "PDF"));
        disclosure->setChecked(true);
        // TEMP is not among the channels selected by default, so switching it on is a real change.
        // It is switched off again to export the default set, and the disclosure is ticked after
        // that because a toggle clears it.
        dialog->findChild<QAction *>("recordedReportChannel_TEMP")->setChecked(true);
        QVERIFY(!disclosure->isChecked());
        dialog->findChild<QAction *>("recordedReportChannel_TEMP")->setChecked(false);
        disclosure->setChecked(true);

        // The upper-case ending is deliberate: the export must accept it and keep the path exactly
        // as given.
        ask.savePath = dir.filePath("report.HTML");
        html->click();
        waitIdle(*dialog);
        QCOMPARE(dialog->property("lastReportPath").toString(), ask.savePath);
        QCOMPARE(ask.lastCaption, recordedReportLabel("ar", 24));
        // The report follows its own language box: it comes out in Arabic, right to left, while
        // the dialog is still in English.
        QVERIFY(readFile(ask.savePath).startsWith("<!doctype html><html lang='ar' dir='rtl'>"));
        QCOMPARE(child<QLabel>(dialog.get(), "recordedReviewStatus")->text(), recordedReportLabel("ar", 22));
        // The review language changes; the report line stays.
        QVERIFY(dialog->setReviewLanguage("he"));
        QCOMPARE(child<QLabel>(dialog.get(), "recordedReviewStatus")->text(), recordedReportLabel("ar", 22));

        disclosure->setChecked(true);
        ask.savePath = dir.filePath("report.pdf");
        pdf->click();
        waitIdle(*dialog);
        QVERIFY(readFile(ask.savePath).startsWith("%PDF-"));
        QCOMPARE(dialog->property("lastReportPath").toString(), ask.savePath);

        // Onto an existing name: nothing changes, text 3.
        const QString before = sha256Hex(ask.savePath);
        disclosure->setChecked(true);
        pdf->click();
        waitIdle(*dialog);
        QCOMPARE(dialog->statusTextKey(), 3);
        QCOMPARE(sha256Hex(ask.savePath), before);

        // Any edit closes the report actions until the next save.
        child<QTableWidget>(dialog.get(), "recordedReviewWindows")->item(0, 7)->setText("changed");
        QVERIFY(!child<QPushButton>(dialog.get(), "recordedReportPreview")->isEnabled());
        QVERIFY(!disclosure->isChecked());
    }

    void languageSwitch()
    {
        auto dialog = make();
        // Makes the dialog busy straight away, without relying on events, so that the refused
        // language change can be tested at a known moment.
        dialog->startSourceCheck(); // what the zero-delay timer does first
        QVERIFY(dialog->isBusy());
        QVERIFY(!dialog->setReviewLanguage("ar"));
        QCOMPARE(dialog->reviewLanguage(), QStringLiteral("en"));
        checked(*dialog);
        auto *box = child<QComboBox>(dialog.get(), "recordedReviewLanguage");
        box->setCurrentIndex(box->findData("ar"));
        QCOMPARE(dialog->reviewLanguage(), QStringLiteral("ar"));
        QCOMPARE(dialog->layoutDirection(), Qt::RightToLeft);
        // The table, the frame box and the plot stay left to right although the dialog around them
        // is mirrored, so frame numbers and the index axis keep their direction.
        QCOMPARE(child<QTableWidget>(dialog.get(), "recordedReviewWindows")->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(child<QSpinBox>(dialog.get(), "recordedReviewPreviewFrame")->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(child<IndexPlot>(dialog.get(), "recordedReviewPlot")->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(dialog->windowTitle(), reviewLabelText("ar", 0));
        QCOMPARE(child<QTableWidget>(dialog.get(), "recordedReviewWindows")->horizontalHeaderItem(1)->text(),
                 reviewLabelText("ar", 5));
        QCOMPARE(child<QLabel>(dialog.get(), "recordedReviewStatus")->text(), reviewStatusText("ar", 6));
        // The report button stays in English because the report language is a separate choice from
        // the review language.
        QCOMPARE(child<QPushButton>(dialog.get(), "recordedReportPreview")->text(), recordedReportLabel("en", 23));
        QVERIFY(!dialog->draftEdited());
        // Columns widen for headers wider than their minimum.
        auto *table = child<QTableWidget>(dialog.get(), "recordedReviewWindows");
        const QFontMetrics metrics(table->horizontalHeader()->font());
        for (int column = 1; column <= 6; ++column) {
            int widest = 0;
            for (const QString &line : reviewLabelText("ar", 4 + column).split('\n'))
                widest = std::max(widest, metrics.horizontalAdvance(line));
            // Label 4 + column is the header of that column, so column 1 uses label 5. Headers may
            // have several lines and the widest one counts: 80 pixels gives 104 and is raised to
            // 110, while 100 pixels gives 124.
            QCOMPARE(table->columnWidth(column), std::max(110, widest + 24));
        }
        // An unsupported language is refused and the current one stays.
        QVERIFY(!dialog->setReviewLanguage("de"));
        QCOMPARE(dialog->reviewLanguage(), QStringLiteral("ar"));
        screenshot(*dialog, "dialog-ar-checked");
        QVERIFY(dialog->setReviewLanguage("he"));
        fillRow(*dialog, 0, {"10", "20", "30", "30", "40", "50", "הערה"});
        child<QSpinBox>(dialog.get(), "recordedReviewPreviewFrame")->setValue(10);
        child<QPushButton>(dialog.get(), "recordedReviewPreview")->click();
        waitIdle(*dialog);
        screenshot(*dialog, "dialog-he-preview");
        saveDraft(*dialog, "hebrew.ksnreview");
        QCOMPARE(dialog->statusTextKey(), 8);
        screenshot(*dialog, "dialog-he-saved");
        dialog->setReviewLanguage("ar");
        screenshot(*dialog, "dialog-ar-saved");
    }

    // One filled cell is enough to count as an unsaved draft, even though the row could not be
    // saved. The dialog is shown first because visibility tells whether it closed. Both ways out,
    // reject() and the close button, go through the same question: refusing keeps the window and
    // its text, accepting hides it.
    void closingWithADraft()
    {
        auto dialog = make();
        checked(*dialog);
        dialog->show();
        fillRow(*dialog, 0, {"10"});
        ask.accept = false;
        dialog->reject();
        QCOMPARE(ask.questions, 1);
        QCOMPARE(ask.lastCaption, QStringLiteral("Discard unsaved review?"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(child<QTableWidget>(dialog.get(), "recordedReviewWindows")->item(0, 1)->text(), QStringLiteral("10"));
        ask.accept = true;
        child<QPushButton>(dialog.get(), "recordedReviewClose")->click();
        QVERIFY(!dialog->isVisible());
    }

    // The dialogs are held by raw pointers because something other than this scope deletes them;
    // each QPointer turns null when its dialog dies and so can be checked afterwards.
    void destroyedFromInside()
    {
        // The dialog destroyed while the user answers a file dialog.
        auto *dialog = make().release();
        checked(*dialog);
        QPointer<QWidget> alive(dialog);
        ask.savePath = dir.filePath("never.ksnreview");
        ask.destroyOnAsk = dialog;
        // The chooser deletes the dialog and still returns a usable path. The click handler must
        // notice this and neither touch its members nor write the file.
        child<QPushButton>(dialog, "recordedReviewSave")->click();
        QVERIFY(!alive);
        QVERIFY(!QFile::exists(ask.savePath));

        // Destroyed while a check runs: the job sees its cancel flag and its result goes nowhere.
        auto *running = make().release();
        running->startSourceCheck();
        QVERIFY(running->isBusy());
        delete running;
        QTRY_VERIFY_WITH_TIMEOUT(!recordedJobRunning.load(), 20000);
        // Gives events a moment to run, so that a result still queued for the deleted dialog would
        // show its effect inside this test.
        QTest::qWait(20);

        // Destroyed from the context provider during a check.
        auto *third = new RecordedSourceReviewDialog(copyOf(bytes), rawSha256(bytes), binding(3), nullptr, nullptr, nullptr);
        QPointer<QWidget> thirdAlive(third);
        third->setAskUser(&ask);
        QTRY_COMPARE(third->statusTextKey(), 7); // no provider: the context cannot be proven
        QVERIFY(third->sourceSnapshot().isEmpty());
        delete third;
        bool destroy = false;
        // Declared before it is assigned so that the provider can capture it by reference and
        // delete the very dialog that calls it. `destroy` stays false during the first check,
        // which must succeed.
        RecordedSourceReviewDialog *fourth = nullptr;
        fourth = new RecordedSourceReviewDialog(
            copyOf(bytes), rawSha256(bytes), binding(3),
            [&]() -> QJsonObject {
                if (destroy)
                    delete fourth;
                return binding(3);
            },
            nullptr, nullptr);
        QPointer<QWidget> fourthAlive(fourth);
        checked(*fourth);
        destroy = true;
        // The provider is called within this call, so the dialog is already gone when it returns,
        // without any event being processed. The flag must be clear too: no job may be left behind
        // by a dialog that no longer exists.
        fourth->startSourceCheck();
        QVERIFY(!fourthAlive);
        QVERIFY(!recordedJobRunning.load());
    }

    // The save makes the draft clean and the extra cell makes it edited again, so loading has to
    // ask. A refusal starts no job and keeps the cell. Calling openReview() directly with false is
    // refused for the same draft, while true lets the replacement go ahead.
    void openOverAnEditedDraft()
    {
        auto dialog = make();
        checked(*dialog);
        fillRow(*dialog, 0, {"10", "20", "30", "30", "40", "50", "n"});
        const QString path = saveDraft(*dialog, "draft.ksnreview");
        fillRow(*dialog, 1, {"1"});
        ask.openPath = path;
        ask.accept = false;
        child<QPushButton>(dialog.get(), "recordedReviewLoad")->click();
        QCOMPARE(ask.lastCaption, QStringLiteral("Replace unsaved review?"));
        QVERIFY(!dialog->isBusy());
        QCOMPARE(child<QTableWidget>(dialog.get(), "recordedReviewWindows")->item(1, 1)->text(), QStringLiteral("1"));
        QVERIFY(!dialog->openReview(path, false));
        ask.accept = true;
        child<QPushButton>(dialog.get(), "recordedReviewLoad")->click();
        waitIdle(*dialog);
        QCOMPARE(dialog->statusTextKey(), 10);
        // The file holds a window for row 0 alone; loading replaces the whole table, so the cell
        // typed into row 1 is cleared.
        QVERIFY(child<QTableWidget>(dialog.get(), "recordedReviewWindows")->item(1, 1)->text().isEmpty());
        // A file of another recorded source is refused and the draft stays.
        fillRow(*dialog, 1, {"2"});
        // One frame more gives different bytes under the same binding, so the recorded source is
        // what differs.
        const QByteArray otherBytes = recording(601);
        const QString other = dir.filePath("other.ksnreview");
        writeRecordedReviewFile(other, review(otherBytes, binding(3), QJsonArray{window("q1", {1, 2, 3, 3, 4, 5})}), nullptr);
        // Returns true because the mismatch is found by the job, after the open has started; the
        // refusal then arrives as key 3.
        QVERIFY(dialog->openReview(other, true));
        waitIdle(*dialog);
        QCOMPARE(dialog->statusTextKey(), 3);
        QCOMPARE(child<QTableWidget>(dialog.get(), "recordedReviewWindows")->item(1, 1)->text(), QStringLiteral("2"));
    }
};

// Supplies main() with the application object the widgets need. The moc include has to follow the
// class, since a Q_OBJECT class defined in a .cpp file gets its meta-object code that way.
QTEST_MAIN(tst_RecordedSourceReviewDialog)
#include "tst_RecordedSourceReviewDialog.moc"
