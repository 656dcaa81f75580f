/*
 * Drives the evidence dialog through its named child widgets and checks what its tables, status
 * line, range boxes and export folder show. Five sessions are recorded into one exam and one store
 * is opened before the first test; each test then builds its own dialog over them and loads a
 * receipt by its path. A fake chooser answers the file and folder questions. Export needs a
 * consent tick made after the load, because a load withdraws an earlier one. The recordings are
 * shared by the tests, so one that damages a journal must use the sessions set aside for that.
 */
#include "DesignedRecording.h"

#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/ui/NativeRecordingEvidenceDialog.h"
#include "next/evidence/ui/Plot.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include "tests/next/InterfaceRowsTranslator.h"

using namespace PreparedFixture;
using KestrilonNext::NativeRecordingEvidenceDialog;
using KestrilonNext::Store;

namespace {

// Answers both of the dialog's questions from preset fields. An empty path plays the part of a
// cancelled choice, and one counter covers both questions, so a test can tell that the dialog
// really asked.
class AnswersNativeRecordingEvidenceDialog : public NativeRecordingEvidenceDialog::Chooser
{
public:
    QString receiptPath;
    QString parentFolder;
    int asked = 0;
    QString receipt(QWidget *) override { ++asked; return receiptPath; }
    QString exportParent(QWidget *) override { ++asked; return parentFolder; }
};

// Looks through the whole child tree for the object name. A missing name or a widget of another
// type than T ends the whole run through qFatal, so callers can use the pointer unchecked. The
// dialog keeps ownership.
template <typename T>
T *childNativeRecordingEvidenceDialog(QWidget &parent, const char *name)
{
    T *found = parent.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QString text(QTableWidget *table, int row, int column)
{
    QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

// Does nothing unless the environment variable names a folder, which must exist already because
// saving does not create it. The QVERIFY returns from this helper only: the test is marked as
// failed, but its remaining lines still run.
void saveShotNativeRecordingEvidenceDialog(QWidget &widget, const char *name)
{
    const QByteArray shots = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(widget.grab().save(QFile::decodeName(shots) + QLatin1Char('/') + QLatin1String(name)));
}

}

class tst_NativeRecordingEvidenceDialog : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    Session m_clocked;   // 1000 records, journal before the recording
    Session m_late;      // 400 records, journal after the gate
    Session m_plain;     // 350 records, no source clock; the stop marker at the end boundary
    Session m_changing[2]; // 400 records each, their journals cut by the test that uses them
    // Each dialog gets this store as a raw pointer, so it has to outlive them.
    std::unique_ptr<Store> m_store;
    // Each test that publishes or expects an empty result makes its own subfolder here, so that
    // one test's output cannot be counted by another.
    QTemporaryDir m_exports;
    AnswersNativeRecordingEvidenceDialog m_answers;

    QString receipt(const Session &s) const { return preparedReceiptPath(s.sessionsFolder, s.sessionId); }

    // The dialog borrows the chooser by address. Since that is a member of the test object,
    // answers can be set before or after this call.
    std::unique_ptr<NativeRecordingEvidenceDialog> dialog()
    {
        auto d = std::make_unique<NativeRecordingEvidenceDialog>(m_store.get(), m_exam.base.examId);
        d->setChooser(&m_answers);
        return d;
    }

    // Hidden entries are listed too, so a staging folder left behind under a dot name would also
    // break the checks for one entry or none. A folder that does not exist gives an empty list as
    // well, which is why the tests create the parent first.
    QStringList published(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        m_clocked = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        m_late = DesignedRecording::record(m_exam, sourceClockRequirements(), 400, DesignedRecording::plotDesign, true);
        // Only these two requirements are set, so this recording has no source clock and the
        // dialog has to fall back to its narrow tables.
        PreparedSessionRequirements plain;
        plain.finalization = plain.contentDigest = true;
        m_plain = DesignedRecording::record(m_exam, plain, 350, DesignedRecording::plotDesign);
        // Two separate recordings are needed because the cut made to a journal is never undone.
        for (Session &changing : m_changing)
            changing = DesignedRecording::record(m_exam, sourceClockRequirements(), 400, DesignedRecording::plotDesign);
        m_store = std::make_unique<Store>();
        m_store->open(m_exam.base.prepDatabase, false);
        QVERIFY(m_exports.isValid());
    }

    void cleanupTestCase()
    {
        // The store is closed first, since its database file belongs to the exam that is released
        // next.
        m_store.reset();
        m_exam.release();
    }

    void init()
    {
        // Runs before every test function and every data row. Assigning a fresh chooser clears the
        // paths and the counter but keeps the object's address.
        m_exam.useFolders();
        m_answers = AnswersNativeRecordingEvidenceDialog();
    }

    // Without evidence the tables have their narrow form of 15 and 5 columns, the same as for a
    // recording without a source clock.
    void opensEmpty()
    {
        auto d = dialog();
        QCOMPARE(d->objectName(), QStringLiteral("nativeIndexedEvidenceDialog"));
        QCOMPARE(childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedRecords")->columnCount(), 15);
        QCOMPARE(childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedMarkers")->columnCount(), 5);
        QVERIFY(!childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeIndexedExport")->isEnabled());
        QVERIFY(!childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeHostTimelineLocate")->isEnabled());
        // Consent without evidence enables nothing.
        childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->setChecked(true);
        QVERIFY(!childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeIndexedExport")->isEnabled());
        // A cancelled chooser changes nothing.
        QTest::mouseClick(childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeIndexedOpen"), Qt::LeftButton);
        // The count shows that the click reached the chooser, so the missing evidence below comes
        // from the empty answer and not from a dead button.
        QCOMPARE(m_answers.asked, 1);
        QVERIFY(!d->evidence());
    }

    void loadsAndShowsRecords()
    {
        auto d = dialog();
        m_answers.receiptPath = receipt(m_clocked);
        // Ticked before the load on purpose: the check after it proves that loading withdraws a
        // consent given earlier.
        childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->setChecked(true);
        QTest::mouseClick(childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeIndexedOpen"), Qt::LeftButton);
        QVERIFY(d->evidence());
        QVERIFY(!childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->isChecked());
        // The two layout counts add up to the total, 105 + 895 = 1000. Only the start is compared
        // because the status goes on with further text.
        QVERIFY(childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text().startsWith(
            "Verified immutable chart snapshot: 1000 records; layout0=105, layout1=895. "));
        auto *records = childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedRecords");
        // The source clock adds 12 columns behind the 15 basic ones, so those columns are
        // addressed below as 15 + n.
        QCOMPARE(records->columnCount(), 27);
        QCOMPARE(records->rowCount(), 200);
        // A page holds 200 records, so 1000 records need 1000 / 200 = 5 pages. Pages count from 1
        // but records from 0, which makes 999 the last record.
        QCOMPARE(childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedPage")->maximum(), 5);
        QCOMPARE(childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedLast")->value(), 999);
        QCOMPARE(text(records, 12, 3), QStringLiteral("9"));
        // Page 2 starts at record 200, so its row 101 is record 200 + 101 = 301.
        childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedPage")->setValue(2);
        // Record 301 is layout 0: pressure2 is stored but not supplied.
        QCOMPARE(text(records, 101, 0), QStringLiteral("301"));
        // The field values start at column 3, so this is field 7. The stored zero carries a mark,
        // which keeps it from being read as a measured zero.
        QCOMPARE(text(records, 101, 3 + 7), QStringLiteral("0 (layout-unsupplied)"));
        QCOMPARE(text(records, 101, 15), QStringLiteral("decoded_callback"));
        // This cell and the next keep two cases apart: a value that is absent reads "not
        // recorded", while a recorded zero reads "0".
        QCOMPARE(text(records, 101, 15 + 7), QStringLiteral("not recorded")); // counter_delta absent
        QCOMPARE(text(records, 101, 15 + 4), QStringLiteral("0"));            // simulated_source
        auto *events = childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedMarkers");
        QCOMPARE(events->columnCount(), 10);
        // A lower bound only, so further events in the journal do not break the test. The question
        // onsets below are counted exactly.
        QVERIFY(events->rowCount() >= 9);
        QCOMPARE(text(events, 0, 9), QStringLiteral("none"));
        int onsets = 0;
        for (int row = 0; row < events->rowCount(); ++row) {
            if (text(events, row, 0) == QLatin1String("question_onset")) {
                ++onsets;
                QVERIFY(!text(events, row, 4).isEmpty()); // the exact frozen wording
            }
        }
        QCOMPARE(onsets, 3);

        // Consent: a spin box withdraws it, the field chooser keeps it.
        auto *consent = childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent");
        consent->setChecked(true);
        QVERIFY(childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeIndexedExport")->isEnabled());
        childNativeRecordingEvidenceDialog<QComboBox>(*d, "nativeIndexedField")->setCurrentIndex(7);
        QVERIFY(consent->isChecked());
        // The value has to differ from the one in the box, because QSpinBox sends no change signal
        // for an equal value and the consent would then stay.
        childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedFirst")->setValue(5);
        QVERIFY(!consent->isChecked());
        QVERIFY(!childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeIndexedExport")->isEnabled());
        // The range boxes in either order.
        childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedLast")->setValue(2);
        auto *plot = childNativeRecordingEvidenceDialog<KestrilonNext::Plot>(*d, "nativeIndexedPlot");
        // First holds 5 and Last holds 2. Neither box corrects the other; the plot receives the
        // pair in order, as 2 to 5.
        QCOMPARE(plot->firstRecord, 2);
        QCOMPARE(plot->lastRecord, 5);

        // A failed load empties the dialog.
        QVERIFY(!d->loadReceipt(m_clocked.sessionsFolder + "/session-0.native-prepared"));
        // The earlier evidence is dropped and not kept, so the tables cannot show one recording
        // while the status speaks of a failed load of another. The plot has its own reference to
        // the evidence and must let go of it too.
        QVERIFY(!d->evidence());
        QCOMPARE(records->rowCount(), 0);
        QCOMPARE(events->rowCount(), 0);
        QVERIFY(!plot->evidence);
        QVERIFY(childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text().startsWith("Not loaded: "));
    }

    void locatesAnEvent()
    {
        auto d = dialog();
        QVERIFY(d->loadReceipt(receipt(m_clocked)));
        auto *events = childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedMarkers");
        auto *locate = childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeHostTimelineLocate");
        // A load selects no event, so there is nothing to locate until a cell becomes current.
        QVERIFY(!locate->isEnabled());
        events->setCurrentCell(1, 0);
        QVERIFY(locate->isEnabled());
        QTest::mouseClick(locate, Qt::LeftButton);
        // The journal came before the first admission: record 0.
        QCOMPARE(childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedFirst")->value(), 0);
        // The load had set Last to 999. Locating record 0 narrows the range to 0 to 100 and turns
        // to page 1, which holds record 0.
        QCOMPARE(childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedLast")->value(), 100);
        QCOMPARE(childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedPage")->value(), 1);
        QVERIFY(childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text().startsWith(
            "Host event located: first recorded admission at or after event = 0."));
        // A finished locate switches the button off again, although an event had been selected for
        // it.
        QVERIFY(!locate->isEnabled());
        // The dialog is never shown here. grab() renders a hidden widget as well, so the size has
        // to be set by hand.
        d->resize(1180, 800);
        saveShotNativeRecordingEvidenceDialog(*d, "indexed-evidence-located-en.png");
    }

    void eventsAfterTheGateAreNotLocated()
    {
        auto d = dialog();
        QVERIFY(d->loadReceipt(receipt(m_late)));
        auto *events = childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedMarkers");
        // No admission follows these events, and the cell says so in words instead of showing a
        // record number.
        QCOMPARE(text(events, 0, 7), QStringLiteral("not recorded"));
        // 7 is a value the dialog would not choose by itself, so finding it again at the end
        // proves that the failed locate left the range alone.
        childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedFirst")->setValue(7);
        events->setCurrentCell(0, 0);
        // Ticked after the spin box was changed, since that change would withdraw the consent. Its
        // loss below can then only come from the locate attempt.
        childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->setChecked(true);
        d->locateSelectedEvent();
        QVERIFY(!childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->isChecked());
        QVERIFY(childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text().startsWith(
            "No recorded admission at or after this operator event inside the admission gate."));
        QCOMPARE(childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedFirst")->value(), 7);
    }

    void withoutSourceClock()
    {
        auto d = dialog();
        QVERIFY2(d->loadReceipt(receipt(m_plain)), qPrintable(childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text()));
        QCOMPARE(childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedRecords")->columnCount(), 15);
        QCOMPARE(childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedMarkers")->columnCount(), 5);
        // 350 records fill one page of 200 and part of a second. Page 2 therefore has 350 - 200 =
        // 150 rows and starts with record 200.
        QCOMPARE(childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedPage")->maximum(), 2);
        childNativeRecordingEvidenceDialog<QSpinBox>(*d, "nativeIndexedPage")->setValue(2);
        QCOMPARE(childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedRecords")->rowCount(), 150);
        QCOMPARE(text(childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedRecords"), 0, 0), QStringLiteral("200"));
        auto *events = childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedMarkers");
        // The records run from 0 to 349, so position 350 lies one past the last of them. The cell
        // marks it as the end boundary, so that nobody looks for a record 350.
        QCOMPARE(text(events, events->rowCount() - 1, 3), QStringLiteral("350 (end boundary)"));
        childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedMarkers")->setCurrentCell(0, 0);
        // Selecting an event is enough for a recording with a source clock but not for this one.
        QVERIFY(!childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeHostTimelineLocate")->isEnabled());
    }

    void exportsThroughTheButton()
    {
        const QString parent = m_exports.filePath("button");
        QVERIFY(QDir().mkpath(parent));
        auto d = dialog();
        QVERIFY(d->loadReceipt(receipt(m_clocked)));
        // The parent is set after the load, which was given its path directly and did not use the
        // chooser.
        m_answers.parentFolder = parent;
        childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->setChecked(true);
        QTest::mouseClick(childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeIndexedExport"), Qt::LeftButton);
        const QStringList made = published(parent);
        // Exactly one entry, hidden ones included: the finished folder is there and no staging
        // folder is left beside it.
        QCOMPARE(made.size(), 1);
        QVERIFY(made.first().startsWith("native-indexed-evidence-"));
        QVERIFY(childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text().startsWith(
            "Exported NEW plaintext indexed evidence: " + parent + "/" + made.first() + ". "));
        // One consent covers one export. A second export needs a new tick.
        QVERIFY(!childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->isChecked());
        QVERIFY(!childNativeRecordingEvidenceDialog<QPushButton>(*d, "nativeIndexedExport")->isEnabled());
    }

    // Escape and the close button only ask the staging to stop; the export ends cancelled.
    void cancelledExport()
    {
        const QString parent = m_exports.filePath("cancel");
        QVERIFY(QDir().mkpath(parent));
        auto d = dialog();
        QVERIFY(d->loadReceipt(receipt(m_clocked)));
        // Set as the last step of the hook. A failed check inside the lambda returns from the
        // lambda only, and a hook that was never called would fail nothing, so the flag proves
        // that it ran to its end.
        bool checked = false;
        // The hook is called while exportTo is still running, with the progress dialog open. The
        // locals it captures by reference are therefore still alive.
        d->setExportProgressHook([&](QDialog *progress) {
            QVERIFY(progress->isVisible());
            QCOMPARE(progress->objectName(), QStringLiteral("nativeIndexedExportProgress"));
            QTest::keyClick(progress, Qt::Key_Escape);
            // close() returns false because the dialog refuses the close event. It has to stay
            // open until the staging has really stopped.
            QVERIFY(!progress->close());
            QVERIFY(progress->isVisible());
            auto *button = progress->findChild<QPushButton *>(QStringLiteral("nativeIndexedCancelExport"));
            // The changed text shows that the request was taken, and the disabled button keeps it
            // from being made twice.
            QCOMPARE(button->text(), QStringLiteral("Cancelling safely..."));
            QVERIFY(!button->isEnabled());
            checked = true;
        });
        childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->setChecked(true);
        // An empty path is how exportTo reports that nothing was published; the reason is in the
        // status line.
        QCOMPARE(d->exportTo(parent), QString());
        QVERIFY(checked);
        QCOMPARE(childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text(),
                 QStringLiteral("Not exported: Export cancelled; no completed folder published"));
        QVERIFY(published(parent).isEmpty());
        QVERIFY(!childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->isChecked());
    }

    void exportRefusals()
    {
        auto d = dialog();
        QVERIFY(d->loadReceipt(receipt(m_clocked)));
        // Without consent nothing happens.
        QCOMPARE(d->exportTo(m_exports.path()), QString());
        // With the consent given, only the folder can be the cause of the refusal below. The
        // folder "none" was not created beforehand, and the export does not create it.
        childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->setChecked(true);
        QCOMPARE(d->exportTo(m_exports.filePath("none")), QString());
        QCOMPARE(childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text(),
                 QStringLiteral("Not exported: Choose an existing local export directory"));
    }

    // The inspected recording's event journal changes (its last record cut short) before the export
    // is asked for, or while it is being staged: the export is refused and nothing is published.
    void changedSinceInspection_data()
    {
        QTest::addColumn<bool>("whileStaging");
        // The two texts differ slightly, which tells the check made before staging from the one
        // made during it.
        QTest::addColumn<QString>("status");
        QTest::newRow("before the export") << false
                                           << "Not exported: Native evidence changed; inspect again before export";
        QTest::newRow("while staging") << true
                                       << "Not exported: Native evidence changed; inspect it again before exporting";
    }
    void changedSinceInspection()
    {
        QFETCH(bool, whileStaging);
        QFETCH(QString, status);
        // Each data row cuts its own recording. With a shared one the second row would start from
        // a journal that is already torn, and its load could not be expected to succeed.
        const Session &s = m_changing[whileStaging ? 1 : 0];
        const QString parent = m_exports.filePath(QStringLiteral("changed-%1").arg(int(whileStaging)));
        QVERIFY(QDir().mkpath(parent));
        auto d = dialog();
        QVERIFY(d->loadReceipt(receipt(s)));
        // Shows that the cut really took place. Without it a failed resize or a hook that never
        // ran would be hard to tell from a fault in the dialog.
        bool torn = false;
        // The journal's last record (the operator's stop) loses its final byte.
        const auto tearJournal = [&] {
            // The journal lies beside the receipt, under the receipt's full name with ".events"
            // added.
            QFile journal(receipt(s) + ".events");
            torn = journal.size() > 1 && journal.resize(journal.size() - 1);
        };
        // Both rows load an intact journal first. One cuts it before exportTo is called, the other
        // from inside exportTo, when the first check has already passed.
        if (whileStaging)
            d->setExportProgressHook([&](QDialog *) { tearJournal(); });
        else
            tearJournal();
        childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->setChecked(true);
        QCOMPARE(d->exportTo(parent), QString());
        QVERIFY(torn);
        QCOMPARE(childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text(), status);
        QVERIFY(published(parent).isEmpty());
        QVERIFY(!childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->isChecked());
    }

    // A careless caller destroys the dialog while the export runs.
    void dialogDestroyedDuringExport()
    {
        const QString parent = m_exports.filePath("destroyed");
        QVERIFY(QDir().mkpath(parent));
        // A plain pointer, because the hook hands the deletion to Qt. A unique_ptr would delete
        // the dialog a second time.
        auto *d = new NativeRecordingEvidenceDialog(m_store.get(), m_exam.base.examId);
        QVERIFY(d->loadReceipt(receipt(m_clocked)));
        d->setExportProgressHook([d](QDialog *) { d->deleteLater(); });
        childNativeRecordingEvidenceDialog<QCheckBox>(*d, "nativeIndexedExportConsent")->setChecked(true);
        QPointer<NativeRecordingEvidenceDialog> guard(d);
        QCOMPARE(d->exportTo(parent), QString());
        // The dialog was already gone when exportTo returned, so d must not be used from here on.
        QVERIFY(guard.isNull());
        QVERIFY(published(parent).isEmpty());
    }

    // The loaded snapshot's status values and limitation text are shown by their rows, never as codes.
    void statusValuesShownInTheInterfaceLanguage_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("source clock") << 0;
        QTest::newRow("no source clock") << 1;
    }

    void statusValuesShownInTheInterfaceLanguage()
    {
        QFETCH(int, which);
        RowsTranslator hebrew(1);
        QCoreApplication::installTranslator(&hebrew);
        // The translator and this property are both in place before the dialog is built, so its
        // texts and layout start out in Hebrew.
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        // The text is copied out of the block so that the dialog is gone before the translator is
        // removed. The checks on it run after both settings are restored, so a failure there does
        // not leave later tests in Hebrew.
        QString status;
        {
            auto d = dialog();
            QVERIFY(d->loadReceipt(receipt(which == 0 ? m_clocked : m_plain)));
            status = childNativeRecordingEvidenceDialog<QLabel>(*d, "nativeIndexedStatus")->text();
        }
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&hebrew);
        // Matches lower-case words with at least two underscores, such as one_two_three. A word
        // with a single underscore, like decoded_callback, does not match.
        const QRegularExpression code(QStringLiteral("\\b[a-z]+(_[a-z0-9]+){2,}\\b"));
        QVERIFY2(!code.match(status).hasMatch(), qPrintable(status));
        QVERIFY2(!status.contains(QLatin1String("Stored chart records")) && !status.contains(QLatin1String("Per-record decoded")),
                 qPrintable(status));
        // Only the first ten characters of the translated row are compared, because its
        // placeholders are filled with numbers and text in the real status.
        QVERIFY2(status.contains(hebrew.value(QStringLiteral("Verified immutable chart snapshot: %1 records; layout0=%2, layout1=%3. %4\n%5\nRoom audio: %6"))
                                     .left(10)),
                 qPrintable(status));
    }

    void screenshotHebrew()
    {
        RowsTranslator hebrew(1);
        // The rows are looked up first, so a missing translation fails here and not as English
        // text in a picture.
        QVERIFY(hebrew.has("Open original prepared-session receipt"));
        QVERIFY(hebrew.has("Host event located: first recorded admission at or after event = %1. Host observation only, "
                           "NOT speech/sample/media synchronization. Equal-tick records are retained; missing intervals "
                           "are not filled."));
        QCoreApplication::installTranslator(&hebrew);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        {
            auto d = dialog();
            QCOMPARE(d->layoutDirection(), Qt::RightToLeft);
            // The dialog is mirrored for Hebrew, but the record table keeps its column order from
            // left to right.
            QCOMPARE(childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedRecords")->layoutDirection(), Qt::LeftToRight);
            QVERIFY(d->loadReceipt(receipt(m_clocked)));
            childNativeRecordingEvidenceDialog<QTableWidget>(*d, "nativeIndexedMarkers")->setCurrentCell(2, 0);
            d->locateSelectedEvent();
            d->resize(1180, 800);
            saveShotNativeRecordingEvidenceDialog(*d, "indexed-evidence-located-he.png");
        }
        // An invalid QVariant removes the dynamic property altogether, so later dialogs find no
        // locale set.
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&hebrew);
    }
};

// Creates the QApplication and runs the slots. The moc file has to be included because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_NativeRecordingEvidenceDialog)
#include "tst_NativeRecordingEvidenceDialog.moc"
