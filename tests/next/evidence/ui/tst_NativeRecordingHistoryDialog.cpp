/*
 * Checks how the history dialog turns a folder into a table of candidate recordings, and one
 * chosen row into admitted evidence. A scan, started through the chooser or directly, fills the
 * table; analyzing the selected row then reads that recording in full and closes the dialog as
 * accepted. Events are handled during both steps, so zero timers are used to close or delete the
 * dialog, or to start a second scan, in the middle of one. Workers can outlast a dialog, so each
 * test first waits for them to end. Two recordings in one folder are shared, and a test that moves
 * a file must put it back.
 */
#include "DesignedRecording.h"

#include "evidence/NativeAudioFileWork.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/ui/NativeRecordingHistoryDialog.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "tests/ToolDigests.h"
#include "tests/next/InterfaceRowsTranslator.h"

using ToolDigests::sha256sum;

using namespace PreparedFixture;
using KestrilonNext::NativeRecordingHistoryDialog;
using KestrilonNext::Store;

namespace {

// The texts here are compared word for word. The failure texts and the catalogue text are also
// looked up in the translation table by the screenshot test, so a change of wording has to be made
// in all of these places.
const QString emptyStatusNativeRecordingHistoryDialog = QStringLiteral(
    "No folder scanned and no recording selected. Choose a trusted local folder; nothing is loaded by default.");
// One text serves every kind of scan failure, so a test that expects it cannot tell the causes
// apart by the status.
const QString scanFailure = QStringLiteral(
    "Catalog unavailable, incomplete, cancelled, at its limit or already running; access or source identity may "
    "have changed. No recording was selected and no analysis or source file was changed.");
const QString admissionFailure = QStringLiteral(
    "The selected recording could not be admitted: selection, access, folder, receipt, frozen identity or original "
    "evidence is missing, changed, cancelled or unavailable. No analysis was created; retain the original files.");

// Builds the expected status for a finished scan. Zero rows use the same sentence, because an
// empty catalogue is a result and not a failure.
QString catalogueText(int rows)
{
    return QStringLiteral("Bounded catalog returned %1 candidate rows. Metadata remains declared/unverified; this is "
                          "not a complete recording inventory or a finalization check. Select one row explicitly to "
                          "request strict original-recording readback before opening analysis windows.")
        .arg(rows);
}

// Returns a preset folder, where an empty one stands for a cancelled choice. whileAsked runs
// before the answer is given, so a test can inspect or close the dialog while it is still waiting
// for the chooser.
class AnswersNativeRecordingHistoryDialog : public NativeRecordingHistoryDialog::Chooser
{
public:
    QString folderPath;
    int asked = 0;
    std::function<void()> whileAsked;
    QString folder(QWidget *) override
    {
        ++asked;
        // Most tests set no callback, and calling an empty std::function would throw.
        if (whileAsked)
            whileAsked();
        return folderPath;
    }
};

// Ends the whole run with the widget's name when no child of that name and type exists, so the
// callers need no null check.
template <typename T>
T *childNativeRecordingHistoryDialog(QWidget &parent, const char *name)
{
    T *found = parent.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QString statusOfNativeRecordingHistoryDialog(QWidget &dialog)
{
    return childNativeRecordingHistoryDialog<QLabel>(dialog, "nativeHistoryStatus")->text();
}

// NewOnly makes the open fail when the name is already taken, so a mistake in the fixture cannot
// overwrite a file unnoticed. A short write also gives false.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size();
}

// Without the environment variable no picture is written. A failed save marks the test as failed
// but leaves only this helper.
void saveShotNativeRecordingHistoryDialog(QWidget &widget, const char *name)
{
    const QByteArray shots = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(widget.grab().save(QFile::decodeName(shots) + QLatin1Char('/') + QLatin1String(name)));
}

// Selects one table row as a click would.
void selectRow(QTableWidget *table, int row)
{
    // The current cell and the row selection are two separate states in Qt. Both are set, so it
    // does not matter which of them the dialog reads.
    table->setCurrentCell(row, 0);
    table->selectRow(row);
}

}

class tst_NativeRecordingHistoryDialog : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    // 1000 records. Its chart file is moved away and back by one test.
    Session m_first;
    // 400 records, in the same sessions folder as the first, so one scan lists both.
    Session m_second;
    std::unique_ptr<Store> m_store;
    AnswersNativeRecordingHistoryDialog m_answers;

    std::unique_ptr<NativeRecordingHistoryDialog> dialog()
    {
        auto d = std::make_unique<NativeRecordingHistoryDialog>(m_store.get(), m_exam.base.examId);
        d->setChooser(&m_answers);
        return d;
    }

    // Searches column 0 for the session number, as the tests do not rely on the order of the rows.
    // Gives -1 when the session is not listed, which callers should check before using it as a
    // row.
    int rowOfSession(NativeRecordingHistoryDialog &d, qint32 session)
    {
        QTableWidget *table = childNativeRecordingHistoryDialog<QTableWidget>(d, "nativeHistoryRecordings");
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->text() == QString::number(session))
                return row;
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        m_first = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        m_second = DesignedRecording::record(m_exam, sourceClockRequirements(), 400, DesignedRecording::plotDesign);
        // Later tests scan the first session's folder and expect to find the second session there
        // too.
        QCOMPARE(m_first.sessionsFolder, m_second.sessionsFolder);
        m_store = std::make_unique<Store>();
        m_store->open(m_exam.base.prepDatabase, false);
    }

    void cleanupTestCase()
    {
        // A worker may still be reading the recordings, so the store and the exam's files are
        // taken away only after the workers have ended.
        QVERIFY(NativeAudioFileWork::waitForWorkers(60000));
        m_store.reset();
        m_exam.release();
    }

    void init()
    {
        m_exam.useFolders();
        m_answers = AnswersNativeRecordingHistoryDialog();
        // A test that closes or deletes its dialog in the middle of a scan can leave a worker
        // running. Since a scan is refused while another one is running, the next test would
        // otherwise fail for no fault of its own.
        QVERIFY(NativeAudioFileWork::waitForWorkers(60000));
    }

    void startsEmpty()
    {
        auto d = dialog();
        QCOMPARE(d->objectName(), QStringLiteral("nativeRecordingHistoryDialog"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Choose Original Prepared Recording"));
        QCOMPARE(d->size(), QSize(920, 600));
        QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), emptyStatusNativeRecordingHistoryDialog);
        // At the start a folder can be chosen and nothing else: the table and the Analyze button
        // wait for a scan.
        QVERIFY(childNativeRecordingHistoryDialog<QPushButton>(*d, "nativeHistoryChooseFolder")->isEnabled());
        QVERIFY(!childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings")->isEnabled());
        QVERIFY(!childNativeRecordingHistoryDialog<QPushButton>(*d, "nativeHistoryAnalyzeSelected")->isEnabled());
        QCOMPARE(childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings")->columnCount(), 4);
        QVERIFY(d->admittedReceiptPath().isEmpty());
        QVERIFY(!d->admittedEvidence());
    }

    void folderWithoutReceiptsGivesTheCatalogueTextWithZero()
    {
        QTemporaryDir dir;
        // The folder is not empty, but this name is not that of a receipt, so the file is passed
        // over without making the scan fail.
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("notes.txt")), "x"));
        m_answers.folderPath = dir.path();
        auto d = dialog();
        d->chooseRecordingFolder();
        QCOMPARE(m_answers.asked, 1);
        QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), catalogueText(0));
        QCOMPARE(childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings")->rowCount(), 0);
        // A finished scan enables the table even when it has no rows. Analyze stays off because
        // there is no row to select.
        QVERIFY(childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings")->isEnabled());
        QVERIFY(!childNativeRecordingHistoryDialog<QPushButton>(*d, "nativeHistoryAnalyzeSelected")->isEnabled());
    }

    void chooserCancelledScansNothing()
    {
        auto d = dialog();
        // Starts as false, so the test also fails if the chooser is never asked.
        bool disabledWhileAsked = false;
        // The button has to be off while the chooser is open, or a second choice could be started
        // inside the first.
        m_answers.whileAsked = [&] {
            disabledWhileAsked = !childNativeRecordingHistoryDialog<QPushButton>(*d, "nativeHistoryChooseFolder")->isEnabled();
        };
        d->chooseRecordingFolder();
        QVERIFY(disabledWhileAsked);
        QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), emptyStatusNativeRecordingHistoryDialog);
        // After a cancelled choice the button works again and the starting text is unchanged, as
        // if nothing had been asked.
        QVERIFY(childNativeRecordingHistoryDialog<QPushButton>(*d, "nativeHistoryChooseFolder")->isEnabled());
    }

    // Closing while the chooser is open: the chosen folder is never scanned.
    void closedWhileChoosingScansNothing()
    {
        QTemporaryDir dir;
        m_answers.folderPath = dir.path();
        auto d = dialog();
        // The dialog is closed from inside the chooser call, and the chooser still returns a valid
        // folder afterwards. The dialog has to notice that it was closed before it uses that
        // answer.
        m_answers.whileAsked = [&] { d->reject(); };
        d->chooseRecordingFolder();
        QCOMPARE(m_answers.asked, 1);
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), emptyStatusNativeRecordingHistoryDialog);
        QVERIFY(!childNativeRecordingHistoryDialog<QPushButton>(*d, "nativeHistoryChooseFolder")->isEnabled());
        // A closed dialog does not even ask again, so the count stays at 1.
        d->chooseRecordingFolder();
        QCOMPARE(m_answers.asked, 1);
    }

    void boundedScansShowNoRows_data()
    {
        QTest::addColumn<int>("candidates");
        QTest::addColumn<bool>("clean");
        // The two rows sit on either side of the limit: 128 candidates are still listed, and one
        // more makes the whole scan fail.
        QTest::newRow("128 candidate names") << 128 << true;
        QTest::newRow("129 candidate names") << 129 << false;
    }

    void boundedScansShowNoRows()
    {
        QFETCH(int, candidates);
        QFETCH(bool, clean);
        QTemporaryDir dir;
        // The numbers start at 500001, so 128 candidates end at session-500128. The names look
        // like receipts but the content is a single "x", so the rows cannot be verified.
        for (int i = 1; i <= candidates; ++i)
            QVERIFY(writeBytes(dir.filePath(QStringLiteral("session-%1.native-prepared").arg(500000 + i)), "x"));
        // Taken before and after, to show that scanning and the refused analysis leave the folder
        // as it was.
        const QStringList before = ToolDigests::folderDigests(dir.path());
        auto d = dialog();
        QCOMPARE(d->scanFolder(dir.path()), clean);
        QTableWidget *table = childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings");
        if (clean) {
            QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), catalogueText(candidates));
            QCOMPARE(table->rowCount(), candidates);
            QCOMPARE(table->item(0, 3)->text(), QStringLiteral("Unverified - cannot select for analysis"));
            // An unverified row can be selected but not analysed.
            selectRow(table, 0);
            QVERIFY(!childNativeRecordingHistoryDialog<QPushButton>(*d, "nativeHistoryAnalyzeSelected")->isEnabled());
            // Called directly although the button is off: analyzeSelected has to refuse an
            // unverified row by itself and not rely on the button.
            QVERIFY(!d->analyzeSelected());
            QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), admissionFailure);
        } else {
            QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), scanFailure);
            // Past the limit there is no partial list. The first 128 names are not shown either,
            // so nobody can take them for the whole folder.
            QCOMPARE(table->rowCount(), 0);
            QVERIFY(!table->isEnabled());
        }
        QCOMPARE(ToolDigests::folderDigests(dir.path()), before);
    }

    void refusedFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("trailing slash") << QStringLiteral("/tmp/");
        QTest::newRow("relative") << QStringLiteral("tmp");
        QTest::newRow("missing") << QStringLiteral("/no/such/folder/here");
    }

    // The path goes straight to scanFolder, so no chooser can tidy it first.
    void refusedFolders()
    {
        QFETCH(QString, folder);
        auto d = dialog();
        QVERIFY(!d->scanFolder(folder));
        QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), scanFailure);
    }

    // The sessions folder: both recordings are declared rows; choosing one reads it fully and
    // admits it; the files keep their bytes.
    void declaredRowIsAdmittedAfterTheFullRead()
    {
        const QStringList before = ToolDigests::folderDigests(m_first.sessionsFolder);
        m_answers.folderPath = m_first.sessionsFolder;
        auto d = dialog();
        d->chooseRecordingFolder();
        QTableWidget *table = childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings");
        // At least two, since the folder may hold other receipts beside these. The expected status
        // is therefore built from the real row count.
        QVERIFY(table->rowCount() >= 2);
        QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), catalogueText(table->rowCount()));
        const int row = rowOfSession(*d, m_second.sessionId);
        QVERIFY(row >= 0);
        QCOMPARE(table->item(row, 1)->text(), QStringLiteral("native-prepared-session-5"));
        QCOMPARE(table->item(row, 2)->text().size(), 12);
        // The scan takes over only what the receipt declares. Whether the recording is complete is
        // found out by the full read in analyzeSelected.
        QCOMPARE(table->item(row, 3)->text(), QStringLiteral("Declared same-exam binding; finalization unchecked"));
        QVERIFY(!(table->item(row, 0)->flags() & Qt::ItemIsEditable));
        QPushButton *analyze = childNativeRecordingHistoryDialog<QPushButton>(*d, "nativeHistoryAnalyzeSelected");
        QVERIFY(!analyze->isEnabled());
        selectRow(table, row);
        QVERIFY(analyze->isEnabled());
        QVERIFY(d->analyzeSelected());
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(d->admittedReceiptPath(), preparedReceiptPath(m_second.sessionsFolder, m_second.sessionId));
        QVERIFY(d->admittedEvidence());
        // The evidence has to come from the chosen row and not just from any recording in the
        // folder, so its session number is compared too.
        QCOMPARE(d->admittedEvidence()->evidence().value("session_id").toInt(), m_second.sessionId);
        // A second done is ignored.
        d->reject();
        // The dialog was already accepted, so the later reject changes neither the result nor the
        // admitted evidence. A finished dialog also refuses a new scan.
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QVERIFY(d->admittedEvidence());
        QVERIFY(!analyze->isEnabled());
        QVERIFY(!d->scanFolder(m_first.sessionsFolder));
        QCOMPARE(ToolDigests::folderDigests(m_first.sessionsFolder), before);
    }

    // A failed admission keeps the catalogue; another row then works without a new scan.
    void failedAdmissionKeepsTheCatalogue()
    {
        auto d = dialog();
        QVERIFY(d->scanFolder(m_first.sessionsFolder));
        QTableWidget *table = childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings");
        const int rows = table->rowCount();
        const int first = rowOfSession(*d, m_first.sessionId);
        const int second = rowOfSession(*d, m_second.sessionId);
        QVERIFY(first >= 0 && second >= 0);
        // The first recording's chart file is away while it is read: the full read fails.
        const QString chart = m_first.sessionsFolder + QLatin1Char('/') + QString::number(m_first.sessionId);
        // The chart file has the bare session number as its name. The receipt stays in place, so
        // the row remains listed and only the full read fails.
        QVERIFY(QFile::rename(chart, chart + QStringLiteral(".aside")));
        selectRow(table, first);
        const bool admitted = d->analyzeSelected();
        // Put back before the outcome is checked. A failing QVERIFY returns at once and would
        // leave the later tests without the file.
        QVERIFY(QFile::rename(chart + QStringLiteral(".aside"), chart));
        QVERIFY(!admitted);
        QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), admissionFailure);
        QCOMPARE(table->rowCount(), rows);
        QVERIFY(d->admittedReceiptPath().isEmpty());
        QVERIFY(!d->admittedEvidence());
        // Rejected is also the value a new QDialog starts with, so this shows only that the dialog
        // was not accepted.
        QCOMPARE(d->result(), int(QDialog::Rejected));

        // The rows found by the first scan are still usable, so another recording can be admitted
        // at once.
        selectRow(table, second);
        QVERIFY(d->analyzeSelected());
        QCOMPARE(d->admittedReceiptPath(), preparedReceiptPath(m_second.sessionsFolder, m_second.sessionId));
    }

    void aScanElsewhereInTheProgramRefusesTheSecond()
    {
        QTemporaryDir dir;
        auto first = dialog();
        auto second = dialog();
        // Starts as true, so a timer that never fires makes the check for a refusal fail.
        bool secondAnswer = true;
        QString secondStatus;
        // The timer is queued before the first scan starts and fires when that scan handles
        // events. The second dialog therefore asks while the first scan is still running.
        QTimer::singleShot(0, qApp, [&] {
            secondAnswer = second->scanFolder(dir.path());
            secondStatus = statusOfNativeRecordingHistoryDialog(*second);
        });
        QVERIFY(first->scanFolder(dir.path()));
        QVERIFY(!secondAnswer);
        QCOMPARE(secondStatus, scanFailure);
        QCOMPARE(statusOfNativeRecordingHistoryDialog(*first), catalogueText(0));
        // The refusal is not lasting: once the worker has ended, the same second dialog can scan
        // the folder.
        QVERIFY(NativeAudioFileWork::waitForWorkers(60000));
        QVERIFY(second->scanFolder(dir.path()));
    }

    void closingDuringTheScanRejectsItsProgress()
    {
        QTemporaryDir dir;
        auto d = dialog();
        QTimer::singleShot(0, qApp, [&] { d->reject(); });
        QVERIFY(!d->scanFolder(dir.path()));
        QCOMPARE(d->result(), int(QDialog::Rejected));
        // Closing is not shown as a scan failure, so the starting text stays and the result of the
        // scan is thrown away.
        QCOMPARE(statusOfNativeRecordingHistoryDialog(*d), emptyStatusNativeRecordingHistoryDialog);
        QVERIFY(d->admittedReceiptPath().isEmpty());
        QVERIFY(!d->scanFolder(dir.path()));
    }

    void destroyedDuringTheScan()
    {
        QTemporaryDir dir;
        // A plain pointer, because the timer deletes the dialog. A unique_ptr would delete it
        // again.
        auto *d = new NativeRecordingHistoryDialog(m_store.get(), m_exam.base.examId);
        QPointer<NativeRecordingHistoryDialog> guard(d);
        QTimer::singleShot(0, qApp, [d] { delete d; });
        // The object is deleted while its own scanFolder is still running. The method has to find
        // that out after its wait and return false without touching a member.
        QVERIFY(!d->scanFolder(dir.path()));
        QVERIFY(guard.isNull());
    }

    void destroyedDuringTheFullRead()
    {
        auto *d = new NativeRecordingHistoryDialog(m_store.get(), m_exam.base.examId);
        QPointer<NativeRecordingHistoryDialog> guard(d);
        QVERIFY(d->scanFolder(m_first.sessionsFolder));
        const int row = rowOfSession(*d, m_first.sessionId);
        QVERIFY(row >= 0);
        selectRow(childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings"), row);
        // Queued only after the scan is over, so the deletion falls into the full read that
        // analyzeSelected makes.
        QTimer::singleShot(0, qApp, [d] { delete d; });
        QVERIFY(!d->analyzeSelected());
        QVERIFY(guard.isNull());
    }

    void closingDuringTheFullReadAdmitsNothing()
    {
        auto d = dialog();
        QVERIFY(d->scanFolder(m_first.sessionsFolder));
        const int row = rowOfSession(*d, m_first.sessionId);
        selectRow(childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings"), row);
        // Here the close comes before the read is done, so the dialog ends as rejected and must
        // not keep a path or evidence, even though the recording itself is sound.
        QTimer::singleShot(0, qApp, [&] { d->reject(); });
        QVERIFY(!d->analyzeSelected());
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(d->admittedReceiptPath().isEmpty());
        QVERIFY(!d->admittedEvidence());
    }

    void screenshots_data()
    {
        // The column picks the language in the translation table: 0 is English and 1 is Hebrew.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("file");
        QTest::newRow("English") << 0 << QStringLiteral("recording-history-en.png");
        QTest::newRow("Hebrew") << 1 << QStringLiteral("recording-history-he.png");
    }

    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, file);
        // Always looks in the Hebrew column, so both data rows check that the texts have a
        // translation. The translator that may be installed is the separate one below.
        RowsTranslator table(1);
        QVERIFY(table.has(QStringLiteral("Choose Original Prepared Recording")));
        // The rows are stored with their placeholder, so the filled-in 0 is turned back into %1
        // before the lookup.
        QVERIFY(table.has(catalogueText(0).replace(QStringLiteral("returned 0"), QStringLiteral("returned %1"))));
        QVERIFY(table.has(scanFailure));
        QVERIFY(table.has(admissionFailure));
        RowsTranslator language(column);
        if (column != 0) {
            QCoreApplication::installTranslator(&language);
            qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        }
        {
            // The inner block ends the dialog's life before the translator and the locale are
            // taken away.
            auto d = dialog();
            QCOMPARE(d->layoutDirection(), column == 1 ? Qt::RightToLeft : Qt::LeftToRight);
            // Only the dialog follows the direction of the language; the columns of the table keep
            // their order.
            QCOMPARE(childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings")->layoutDirection(), Qt::LeftToRight);
            QTemporaryDir dir;
            QFile::copy(preparedReceiptPath(m_first.sessionsFolder, m_first.sessionId),
                        dir.filePath(QStringLiteral("session-7.native-prepared")));
            QVERIFY(d->scanFolder(m_first.sessionsFolder));
            QTableWidget *t = childNativeRecordingHistoryDialog<QTableWidget>(*d, "nativeHistoryRecordings");
            selectRow(t, rowOfSession(*d, m_first.sessionId));
            d->show();
            // Waits until the window is really on screen, so that the picture is taken after its
            // layout is done.
            QVERIFY(QTest::qWaitForWindowExposed(d.get()));
            saveShotNativeRecordingHistoryDialog(*d, qPrintable(file));
        }
        if (column != 0) {
            qApp->setProperty("kestrilonUiLocale", QVariant());
            QCoreApplication::removeTranslator(&language);
        }
    }
};

// Creates the QApplication, which the widgets and the zero timers need, and runs the test slots.
QTEST_MAIN(tst_NativeRecordingHistoryDialog)
#include "tst_NativeRecordingHistoryDialog.moc"
