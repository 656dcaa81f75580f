/*
 * Drives the native analysis review dialog from choosing a receipt to the stored analysis, against
 * one recording made once for the whole run. The tests find widgets by object name, fill in a
 * review, tick the acknowledgement and call the commit. They then check the status text, the
 * shared commit receipt and the number of rows in the database. Saved rows stay for later tests,
 * so a count is compared with one taken beforehand. Some tests use zero-delay timers to act on the
 * dialog while a load or commit is still running.
 */
#include "DesignedRecording.h"

#include "evidence/JsonDigest.h"
#include "evidence/NativeAudioFileWork.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/ui/NativeAnalysisReviewDialog.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include "tests/ToolDigests.h"
#include "tests/next/InterfaceRowsTranslator.h"

using ToolDigests::sha256sum;

using namespace PreparedFixture;
using KestrilonNext::NativeAnalysisReviewDialog;
using KestrilonNext::Store;

namespace {

// These texts are compared whole with the status label, and screenshots() also looks them up in
// the Hebrew rows. A change of wording has to be made in the dialog, here and in those rows
// together.
const QString emptyStatusNativeAnalysisReviewDialog = QStringLiteral("No recording selected. Nothing has been analyzed or saved.");
const QString loadRefusal = QStringLiteral("Recording unavailable or current question wording differs from its frozen "
                                           "binding. No analysis was saved; retain all original files.");
const QString notSaved = QStringLiteral("Analysis was not saved: evidence, selection or explicit review is missing, "
                                        "changed, cancelled or unavailable. No original files were changed.");
const QString saved = QStringLiteral("Descriptive analysis saved for this exact recording and explicitly reviewed "
                                     "windows. No workflow completion, professional acceptance or deception "
                                     "conclusion was granted.");

QString loadedText(int records, int presentations)
{
    // screenshots() turns the numbers back into %1 and %2 to look up the untranslated template, so
    // the words around the numbers matter there too.
    return QStringLiteral("Verified in-memory recording snapshot: %1 records and %2 actual presentations. Select "
                          "channels and a bounded range, then explicitly review all required windows. No analysis "
                          "has been saved.")
        .arg(records)
        .arg(presentations);
}

QString earlierText(const QString &id)
{
    return QStringLiteral("An earlier analysis was saved (%1). This attempt did not save another analysis. No "
                          "original recording files were changed.")
        .arg(id);
}

// Replaces the interactive choice of a receipt: it hands back the path set by the test and counts
// how often it was asked, so no window has to be operated.
class AnswersNativeAnalysisReviewDialog : public NativeAnalysisReviewDialog::Chooser
{
public:
    QString path;
    int asked = 0;
    QString receipt(QWidget *) override
    {
        ++asked;
        return path;
    }
};

template <typename T>
T *childNativeAnalysisReviewDialog(QWidget &parent, const char *name)
{
    // The search includes nested children. A wrong name or a widget of another type ends the run
    // through qFatal, so callers can use the result without a null check.
    T *found = parent.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QString statusOfNativeAnalysisReviewDialog(QWidget &d)
{
    return childNativeAnalysisReviewDialog<QLabel>(d, "nativeAnalysisStatus")->text();
}

void saveShotNativeAnalysisReviewDialog(QWidget &widget, const QString &name)
{
    // Without this environment variable no picture is written and the test still runs. If saving
    // fails, QVERIFY records the failure but returns only from this helper, so the caller carries
    // on.
    const QByteArray shots = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(widget.grab().save(QFile::decodeName(shots) + QLatin1Char('/') + name));
}

// Fields bvpAmp, pressure2 and co2 over records 0 to 999; presentation k windowed at 100(k-1).
void fillValidReview(NativeAnalysisReviewDialog &d, int presentations = 3)
{
    // Call this after a load: before it the table has no rows, so the loop below would enter no
    // windows. Setting widgets from code works whether or not they are enabled.
    for (const char *field : {"nativeAnalysisField_bvpAmp", "nativeAnalysisField_pressure2", "nativeAnalysisField_co2"})
        childNativeAnalysisReviewDialog<QCheckBox>(d, field)->setChecked(true);
    childNativeAnalysisReviewDialog<QLineEdit>(d, "nativeAnalysisFirstRecord")->setText(QStringLiteral("0"));
    childNativeAnalysisReviewDialog<QLineEdit>(d, "nativeAnalysisLastRecord")->setText(QStringLiteral("999"));
    childNativeAnalysisReviewDialog<QLineEdit>(d, "nativeAnalysisMaxGapSeconds")->setText(QStringLiteral("2.5"));
    childNativeAnalysisReviewDialog<QLineEdit>(d, "nativeAnalysisReviewer")->setText(QStringLiteral("Examiner A"));
    childNativeAnalysisReviewDialog<QTextEdit>(d, "nativeAnalysisReviewReason")->setPlainText(QStringLiteral("Windows on the question controls."));
    QTableWidget *table = childNativeAnalysisReviewDialog<QTableWidget>(d, "nativeAnalysisWindows");
    for (int row = 0; row < presentations && row < table->rowCount(); ++row) {
        const int base = 100 * row;
        table->item(row, 0)->setCheckState(Qt::Checked);
        // The six numbers go into columns 3 to 8. Row 2 has base 200 and gets 200, 210, 220, 220,
        // 230 and 260, inside the record range 0 to 999. The repeated 20 puts columns 5 and 6 on
        // the same record.
        const int offsets[6] = {0, 10, 20, 20, 30, 60};
        for (int i = 0; i < 6; ++i)
            table->item(row, 3 + i)->setText(QString::number(base + offsets[i]));
    }
    // Ticked last, because editing the review clears the acknowledgement. A test that changes an
    // input after this helper has to tick it again.
    childNativeAnalysisReviewDialog<QCheckBox>(d, "nativeAnalysisAcknowledgement")->setChecked(true);
}

}

class tst_NativeAnalysisReviewDialog : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    Session m_session;
    std::unique_ptr<Store> m_store;
    AnswersNativeAnalysisReviewDialog m_answers;

    QString receipt() const { return preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId); }

    std::unique_ptr<NativeAnalysisReviewDialog> dialog()
    {
        auto d = std::make_unique<NativeAnalysisReviewDialog>(m_store.get(), m_session.examId,
                                                              QStringLiteral("Examiner A"));
        // The dialog gets the address of a fixture member. init() resets that member by
        // assignment, so the address stays the same for the whole run.
        d->setChooser(&m_answers);
        return d;
    }

    int analysisCount() const
    {
        // Asks the database file directly instead of going through m_store or the dialog, so the
        // number does not depend on what either of them reports.
        return StoreTest::sqlite(m_session.prepDatabase, QStringLiteral("SELECT count(*) FROM analyses")).toInt();
    }

private slots:
    void initTestCase()
    {
        // Three presentations and 1000 records are the figures the other tests rely on, in
        // loadedText(1000, 3) and in the rows that try record 1000. Recording once keeps the run
        // short, but means that the tests share these files.
        m_exam.make(3);
        m_exam.useFolders();
        m_session = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        m_store = std::make_unique<Store>();
        m_store->open(m_session.prepDatabase, false);
    }

    void cleanupTestCase()
    {
        // Background work must have ended before the store is closed and the exam released. If the
        // wait of 60 seconds runs out, QVERIFY leaves the method before either happens.
        QVERIFY(NativeAudioFileWork::waitForWorkers(60000));
        m_store.reset();
        m_exam.release();
    }

    void init()
    {
        m_exam.useFolders();
        m_answers = AnswersNativeAnalysisReviewDialog();
        // A test that destroys its dialog during a load can leave a worker behind. Waiting here
        // keeps that work from overlapping with the next test.
        QVERIFY(NativeAudioFileWork::waitForWorkers(60000));
    }

    void startsEmpty()
    {
        auto d = dialog();
        QCOMPARE(d->objectName(), QStringLiteral("nativeAnalysisReviewDialog"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Review Native Analysis Windows"));
        QCOMPARE(d->size(), QSize(1260, 850));
        QCOMPARE(statusOfNativeAnalysisReviewDialog(*d), emptyStatusNativeAnalysisReviewDialog);
        QCOMPARE(childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisReviewer")->text(), QStringLiteral("Examiner A"));
        QCOMPARE(childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisReviewer")->maxLength(), 200);
        // Until a recording is loaded, opening one is possible, while the field box, the table,
        // the acknowledgement and the save button stay disabled.
        QVERIFY(childNativeAnalysisReviewDialog<QPushButton>(*d, "nativeAnalysisOpen")->isEnabled());
        QVERIFY(!childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisField_bvpAmp")->isEnabled());
        QVERIFY(!childNativeAnalysisReviewDialog<QTableWidget>(*d, "nativeAnalysisWindows")->isEnabled());
        QVERIFY(!childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisAcknowledgement")->isEnabled());
        QVERIFY(!childNativeAnalysisReviewDialog<QPushButton>(*d, "nativeAnalysisSave")->isEnabled());
        QCOMPARE(childNativeAnalysisReviewDialog<QTableWidget>(*d, "nativeAnalysisWindows")->columnCount(), 9);
        // The receipt object exists from the start. Its commit member is what tells a saved
        // analysis from none, and it is empty until a save succeeds.
        QVERIFY(!d->commitReceipt()->commit);
    }

    // Accepted text is plain decimal digits, with spaces allowed only around them: no sign,
    // leading zero, fraction or grouping. 2147483648 is one above the largest 32-bit int, so it
    // has to be refused and not wrap round.
    void parseRecordIndex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -1: refused
        QTest::newRow("7") << QStringLiteral("7") << 7;
        QTest::newRow("spaces around") << QStringLiteral("  7 ") << 7;
        QTest::newRow("0") << QStringLiteral("0") << 0;
        QTest::newRow("07") << QStringLiteral("07") << -1;
        QTest::newRow("+7") << QStringLiteral("+7") << -1;
        QTest::newRow("-1") << QStringLiteral("-1") << -1;
        QTest::newRow("7.0") << QStringLiteral("7.0") << -1;
        QTest::newRow("7 a") << QStringLiteral("7 a") << -1;
        QTest::newRow("1 000") << QStringLiteral("1 000") << -1;
        QTest::newRow("1,000") << QStringLiteral("1,000") << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("2147483648") << QStringLiteral("2147483648") << -1;
    }

    void parseRecordIndex()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        // A throw is right only for rows marked -1, and only with this exact message. A row with a
        // real value fails in the catch block if the parser throws.
        try {
            QCOMPARE(NativeAnalysisReviewDialog::parseRecordIndex(text), value);
        } catch (const std::exception &error) {
            QCOMPARE(value, -1);
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("native_review_selection_invalid"));
        }
    }

    void loadShowsThePresentations()
    {
        auto d = dialog();
        m_answers.path = receipt();
        // The load is complete when this call returns, so the table and the status can be checked
        // straight away.
        d->chooseOriginalReceipt();
        QCOMPARE(m_answers.asked, 1);
        QTableWidget *table = childNativeAnalysisReviewDialog<QTableWidget>(*d, "nativeAnalysisWindows");
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(statusOfNativeAnalysisReviewDialog(*d), loadedText(1000, 3));
        // Presentations are numbered from 1, while table rows count from 0.
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("1"));
        QVERIFY(!table->item(0, 2)->text().isEmpty());
        QVERIFY(!(table->item(0, 2)->flags() & Qt::ItemIsEditable));
        QCOMPARE(table->item(0, 0)->checkState(), Qt::Unchecked);
        // The window cells start editable and empty: the dialog proposes no record numbers, so the
        // reviewer has to enter them.
        QVERIFY(table->item(0, 3)->flags() & Qt::ItemIsEditable);
        QVERIFY(table->item(0, 3)->text().isEmpty());
        QVERIFY(childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisField_co2")->isEnabled());
        QVERIFY(!childNativeAnalysisReviewDialog<QPushButton>(*d, "nativeAnalysisSave")->isEnabled());
        // The acknowledgement alone enables saving, although no field, range or window has been
        // entered yet. The entries are judged at commit time, which refusedSelections() covers.
        childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisAcknowledgement")->setChecked(true);
        QVERIFY(childNativeAnalysisReviewDialog<QPushButton>(*d, "nativeAnalysisSave")->isEnabled());
        // Any edit withdraws the acknowledgement.
        childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisFirstRecord")->setText(QStringLiteral("3"));
        QVERIFY(!childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisAcknowledgement")->isChecked());
        QVERIFY(!childNativeAnalysisReviewDialog<QPushButton>(*d, "nativeAnalysisSave")->isEnabled());
    }

    void refusedLoads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing receipt") << QStringLiteral("missing");
        QTest::newRow("expected evidence differs") << QStringLiteral("expected");
        QTest::newRow("relative path") << QStringLiteral("relative");
    }

    void refusedLoads()
    {
        QFETCH(QString, kind);
        auto d = dialog();
        // A good load comes first, so that the checks below show a refused load clearing the
        // earlier recording instead of leaving it on screen.
        QVERIFY(d->loadPreparedRecording(receipt(), nullptr));
        QString path = receipt();
        std::shared_ptr<const NativeRecordingEvidence> expected;
        if (kind == QLatin1String("missing"))
            path = m_session.sessionsFolder + QStringLiteral("/session-999999.native-prepared");
        else if (kind == QLatin1String("relative"))
            path = QFileInfo(receipt()).fileName();
        else {
            // The path stays valid in this case. Only the expected evidence differs, by its
            // exam_id, so the refusal must come from comparing it with what was loaded.
            const auto loaded = NativeRecordingEvidence::load(*m_store, m_session.examId, receipt());
            QJsonObject changed = loaded->evidence();
            changed.insert(QStringLiteral("exam_id"), QStringLiteral("other"));
            expected = NativeRecordingEvidence::assembleForTesting(loaded->chartBytes(), loaded->sourceClockBytes(),
                                                                   changed, loaded->clock());
        }
        QVERIFY(!d->loadPreparedRecording(path, expected));
        QCOMPARE(statusOfNativeAnalysisReviewDialog(*d), loadRefusal);
        QCOMPARE(childNativeAnalysisReviewDialog<QTableWidget>(*d, "nativeAnalysisWindows")->rowCount(), 0);
        QVERIFY(!childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisField_co2")->isEnabled());
        // The reviewer's name belongs to the dialog and not to the recording, so it outlasts the
        // cleared load.
        QCOMPARE(childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisReviewer")->text(), QStringLiteral("Examiner A"));
    }

    void loadWithTheAdmittedEvidence()
    {
        auto d = dialog();
        // Counterpart of the \"expected\" row in refusedLoads(): evidence loaded separately from
        // the same receipt matches, so passing it does not block the load.
        const auto admitted = NativeRecordingEvidence::load(*m_store, m_session.examId, receipt());
        QVERIFY(d->loadPreparedRecording(receipt(), admitted));
        QCOMPARE(statusOfNativeAnalysisReviewDialog(*d), loadedText(1000, 3));
    }

    // Each bad selection refuses the save with the one text; nothing is stored.
    void refusedSelections_data()
    {
        // edit names the input that refusedSelections() spoils and value is the text put there. A
        // range row packs the first and last record into one string, split at the space; rows
        // without a text leave value empty.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("value");
        QTest::newRow("no field") << QStringLiteral("fields") << QString();
        QTest::newRow("first 07") << QStringLiteral("first") << QStringLiteral("07");
        QTest::newRow("last before first") << QStringLiteral("range") << QStringLiteral("500 499");
        // Both ends of a range are included and records count from 0. With 1000 records the last
        // valid index is 999, and 0 to 10000 covers 10,001 records.
        QTest::newRow("last = record count") << QStringLiteral("range") << QStringLiteral("0 1000");
        QTest::newRow("10,001 records") << QStringLiteral("range") << QStringLiteral("0 10000");
        QTest::newRow("gap 0") << QStringLiteral("gap") << QStringLiteral("0");
        // Just above the limit: saveStoresOneReviewedAnalysis() has exactly 60 accepted.
        QTest::newRow("gap 60.0000001") << QStringLiteral("gap") << QStringLiteral("60.0000001");
        QTest::newRow("gap inf") << QStringLiteral("gap") << QStringLiteral("inf");
        QTest::newRow("gap nan") << QStringLiteral("gap") << QStringLiteral("nan");
        QTest::newRow("gap with comma") << QStringLiteral("gap") << QStringLiteral("2,5");
        QTest::newRow("no reviewer") << QStringLiteral("reviewer") << QStringLiteral("   ");
        QTest::newRow("no reason") << QStringLiteral("reason") << QStringLiteral("  ");
        // 4095 letters and two spaces make 4097 characters. Trimmed, the text would be 4095 long
        // and fit the limit of 4096, so this row shows that the spaces count towards the length.
        QTest::newRow("reason 4,097 with trailing spaces") << QStringLiteral("reason")
                                                           << QString(4095, QLatin1Char('r')) + QStringLiteral("  ");
        QTest::newRow("no Use box") << QStringLiteral("use") << QString();
        QTest::newRow("checked row with an empty cell") << QStringLiteral("cell") << QString();
    }

    void refusedSelections()
    {
        QFETCH(QString, edit);
        QFETCH(QString, value);
        auto d = dialog();
        QVERIFY(d->loadPreparedRecording(receipt(), nullptr));
        // Every row starts from a review that would be accepted, so the one edit below is the
        // reason for the refusal.
        fillValidReview(*d);
        QTableWidget *table = childNativeAnalysisReviewDialog<QTableWidget>(*d, "nativeAnalysisWindows");
        // Goes through all field names, not just the three that fillValidReview() ticks, so that
        // no field is left selected.
        if (edit == QLatin1String("fields")) {
            for (const QString &field : nativeFieldNames())
                d->findChild<QCheckBox *>(QStringLiteral("nativeAnalysisField_") + field)->setChecked(false);
        } else if (edit == QLatin1String("first")) {
            childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisFirstRecord")->setText(value);
        } else if (edit == QLatin1String("range")) {
            childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisFirstRecord")->setText(value.section(QLatin1Char(' '), 0, 0));
            childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisLastRecord")->setText(value.section(QLatin1Char(' '), 1, 1));
        } else if (edit == QLatin1String("gap")) {
            childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisMaxGapSeconds")->setText(value);
        } else if (edit == QLatin1String("reviewer")) {
            childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisReviewer")->setText(value);
        } else if (edit == QLatin1String("reason")) {
            childNativeAnalysisReviewDialog<QTextEdit>(*d, "nativeAnalysisReviewReason")->setPlainText(value);
        } else if (edit == QLatin1String("use")) {
            for (int row = 0; row < table->rowCount(); ++row)
                table->item(row, 0)->setCheckState(Qt::Unchecked);
        } else if (edit == QLatin1String("cell")) {
            // Row 1 stays ticked while one of its six cells is emptied. A ticked row has to be
            // complete; it is not skipped.
            table->item(1, 6)->setText(QString());
        }
        // The edit above has withdrawn the acknowledgement. Without ticking it again, the save
        // would be refused for that reason and the row would say nothing about its own input.
        childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisAcknowledgement")->setChecked(true);
        const int before = analysisCount();
        d->commitReviewedAnalysis();
        QCOMPARE(statusOfNativeAnalysisReviewDialog(*d), notSaved);
        QVERIFY(!d->commitReceipt()->commit);
        QVERIFY(!childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisAcknowledgement")->isChecked());
        QCOMPARE(analysisCount(), before);
        // Unlike a refused load, a refused save keeps the recording, so the reviewer can correct
        // the entry and try again.
        QCOMPARE(table->rowCount(), 3);
    }

    // The whole chain: one more analysis row, a native reviewed recording id, an attribution that
    // verifies; the recording's files keep their bytes. A second save needs a new acknowledgement.
    void saveStoresOneReviewedAnalysis()
    {
        // Digests taken before the dialog exists are compared at the end, after two saves and one
        // refused attempt, to show that none of them altered the session files.
        const QStringList filesBefore = ToolDigests::folderDigests(m_session.sessionsFolder);
        const int before = analysisCount();
        auto d = dialog();
        // Fetched before the save and kept to the end: the commit fills in this same shared
        // object, and it must still be readable once the dialog is gone.
        const auto receiptShared = d->commitReceipt();
        QVERIFY(d->loadPreparedRecording(receipt(), nullptr));
        fillValidReview(*d);
        // 4,096 characters of reason are accepted.
        childNativeAnalysisReviewDialog<QTextEdit>(*d, "nativeAnalysisReviewReason")->setPlainText(QString(4094, QLatin1Char('r')) + "  ");
        // Exactly 60 is the largest gap accepted, the other side of the 60.0000001 row.
        childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisMaxGapSeconds")->setText(QStringLiteral("60"));
        childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisAcknowledgement")->setChecked(true);
        d->commitReviewedAnalysis();
        QCOMPARE(statusOfNativeAnalysisReviewDialog(*d), saved);
        QVERIFY(receiptShared->commit);
        const QString id = receiptShared->commit->analysisId;
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(id).hasMatch());
        QCOMPARE(receiptShared->commit->examId, m_session.examId);
        QVERIFY(receiptShared->commit->ownerToken.isLive());
        QCOMPARE(analysisCount(), before + 1);
        QVERIFY(!childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisAcknowledgement")->isChecked());
        QVERIFY(!childNativeAnalysisReviewDialog<QPushButton>(*d, "nativeAnalysisSave")->isEnabled());

        const QJsonObject stored = m_store->loadRecord(QStringLiteral("analyses"), id);
        QVERIFY(QRegularExpression(QStringLiteral("^native-reviewed-[0-9a-f]{64}$"))
                    .match(stored.value("recording_id").toString()).hasMatch());
        // The result digest covers the record without its own id, so the id has to be removed
        // before the digest is worked out again.
        QJsonObject payload = stored;
        payload.remove(QStringLiteral("id"));
        QCOMPARE(receiptShared->commit->resultDigest, jsonDigest(payload));
        const QJsonObject recording = stored.value("source_recording").toObject();
        // Verification needs only the stored recording object and the exam id, so it can be
        // repeated later without the dialog.
        const QJsonObject attribution = verifyNativeReviewedAttribution(recording, m_session.examId);
        QCOMPARE(attribution.value("reviewer").toString(), QStringLiteral("Examiner A"));
        // One stored count changed inside the preserved draft.
        QJsonObject changed = recording;
        // Qt's JSON objects and arrays are values, so each level taken out is a copy. The changed
        // count has to be put back step by step from the innermost value up to the outer object;
        // recording itself stays as it was stored.
        QJsonObject draft = changed.value("native_source_draft").toObject();
        QJsonArray rows = draft.value("rows").toArray();
        QJsonObject row = rows.at(5).toObject();
        QJsonArray values = row.value("values").toArray();
        QJsonObject value = values.at(0).toObject();
        value.insert("stored_value", value.value("stored_value").toInt() + 1);
        values.replace(0, value);
        row.insert("values", values);
        rows.replace(5, row);
        draft.insert("rows", rows);
        changed.insert("native_source_draft", draft);
        bool refused = false;
        // Raising a single count by 1 must make verification throw. The flag is checked after the
        // block because reaching the end of the try without an exception is the failure.
        try {
            verifyNativeReviewedAttribution(changed, m_session.examId);
        } catch (const std::exception &) {
            refused = true;
        }
        QVERIFY(refused);

        // The same windows again: a second analysis after a new acknowledgement.
        childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisAcknowledgement")->setChecked(true);
        // The windows and other entries are still in the form after the first save, so a fresh
        // acknowledgement is enough. It yields a new id and a new row, and does not overwrite the
        // first analysis.
        d->commitReviewedAnalysis();
        QCOMPARE(analysisCount(), before + 2);
        QVERIFY(receiptShared->commit->analysisId != id);
        const QString second = receiptShared->commit->analysisId;

        // A failed third attempt names the earlier analysis and keeps it.
        childNativeAnalysisReviewDialog<QLineEdit>(*d, "nativeAnalysisLastRecord")->setText(QStringLiteral("1000"));
        childNativeAnalysisReviewDialog<QCheckBox>(*d, "nativeAnalysisAcknowledgement")->setChecked(true);
        d->commitReviewedAnalysis();
        QCOMPARE(statusOfNativeAnalysisReviewDialog(*d), earlierText(second));
        QCOMPARE(receiptShared->commit->analysisId, second);
        QCOMPARE(analysisCount(), before + 2);
        // Destroying the dialog must not empty the receipt, as whoever holds it may read the
        // result only after the dialog has closed.
        d.reset();
        QVERIFY(receiptShared->commit);
        QCOMPARE(ToolDigests::folderDigests(m_session.sessionsFolder), filesBefore);
    }

    void busyRefusesLoadCommitAndEscape()
    {
        auto d = dialog();
        // Both flags start with the value that fails the checks below, so the test also fails if
        // the timer never fires during the load.
        bool loadAnswer = true;
        bool visibleAfterReject = false;
        // The timer fires inside the event loop that runs while the outer load waits. In that
        // state a second load must return false, reject() must leave the dialog visible and a
        // commit must do nothing. The outer load then still ends with its normal status.
        QTimer::singleShot(0, qApp, [&] {
            loadAnswer = d->loadPreparedRecording(receipt(), nullptr);
            d->show();
            d->reject();
            visibleAfterReject = d->isVisible();
            d->commitReviewedAnalysis();
        });
        QVERIFY(d->loadPreparedRecording(receipt(), nullptr));
        QVERIFY(!loadAnswer);
        QVERIFY(visibleAfterReject);
        QCOMPARE(statusOfNativeAnalysisReviewDialog(*d), loadedText(1000, 3));
        // The same call closes the dialog once nothing is running, so the earlier refusal came
        // from the busy state.
        d->reject();
        QVERIFY(!d->isVisible());
    }

    void destroyedDuringTheLoad()
    {
        // A raw pointer, because the timer deletes the dialog itself and a smart pointer would
        // delete it a second time.
        auto *d = new NativeAnalysisReviewDialog(m_store.get(), m_session.examId, QString());
        QPointer<NativeAnalysisReviewDialog> guard(d);
        QTimer::singleShot(0, qApp, [d] { delete d; });
        // The dialog is deleted while its own method is still on the stack. After waiting, that
        // method has to notice this and return false without touching its members.
        QVERIFY(!d->loadPreparedRecording(receipt(), nullptr));
        QVERIFY(guard.isNull());
    }

    void destroyedDuringTheCommitSavesNothing()
    {
        const int before = analysisCount();
        auto *d = new NativeAnalysisReviewDialog(m_store.get(), m_session.examId, QString());
        QPointer<NativeAnalysisReviewDialog> guard(d);
        const auto receiptShared = d->commitReceipt();
        QVERIFY(d->loadPreparedRecording(receipt(), nullptr));
        fillValidReview(*d);
        // Set only after the load has finished, so the deletion happens in the event loop of the
        // commit and not in that of the load.
        QTimer::singleShot(0, qApp, [d] { delete d; });
        d->commitReviewedAnalysis();
        QVERIFY(guard.isNull());
        QVERIFY(!receiptShared->commit);
        // Work already started may outlast the dialog. Counting only after it has ended ensures
        // that a late write would be seen.
        QVERIFY(NativeAudioFileWork::waitForWorkers(60000));
        QCOMPARE(analysisCount(), before);
    }

    void screenshots_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("file");
        QTest::newRow("English") << 0 << QStringLiteral("analysis-review-en.png");
        QTest::newRow("Hebrew") << 1 << QStringLiteral("analysis-review-he.png");
    }

    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, file);
        RowsTranslator hebrew(1);
        // The Hebrew rows are checked in both runs, including the English one, before any window
        // is shown.
        for (const QString &text : {emptyStatusNativeAnalysisReviewDialog, loadRefusal, notSaved, saved,
                                    QStringLiteral("Review Native Analysis Windows"), QStringLiteral("Recovery End")})
            QVERIFY2(hebrew.has(text), qPrintable(text));
        // loadedText(1, 2) has its numbers filled in, while the translator is asked for the
        // template. \": 1 records and 2\" therefore becomes \": %1 records and %2\" before the
        // lookup.
        QVERIFY(hebrew.has(loadedText(1, 2).replace(QStringLiteral(": 1 records and 2"),
                                                    QStringLiteral(": %1 records and %2"))));
        RowsTranslator language(column);
        if (column != 0) {
            QCoreApplication::installTranslator(&language);
            // Set together with the translator and before the dialog is built, since its layout
            // direction is checked right after construction.
            qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        }
        {
            auto d = dialog();
            QCOMPARE(d->layoutDirection(), column == 1 ? Qt::RightToLeft : Qt::LeftToRight);
            // The table keeps its left-to-right order in Hebrew too, so the columns stay in the
            // same sequence while the dialog around it is mirrored.
            QCOMPARE(childNativeAnalysisReviewDialog<QTableWidget>(*d, "nativeAnalysisWindows")->layoutDirection(), Qt::LeftToRight);
            QVERIFY(d->loadPreparedRecording(receipt(), nullptr));
            // Fills two of the three rows, so the picture shows ticked and unticked presentations
            // side by side.
            fillValidReview(*d, 2);
            d->show();
            QVERIFY(QTest::qWaitForWindowExposed(d.get()));
            saveShotNativeAnalysisReviewDialog(*d, file);
        }
        // The block above has already destroyed the dialog, so it never sees the language change
        // back. Setting an invalid QVariant removes the property, and later dialogs start in the
        // default language.
        if (column != 0) {
            qApp->setProperty("kestrilonUiLocale", QVariant());
            QCoreApplication::removeTranslator(&language);
        }
    }
};

// Widgets need a QApplication, which this macro creates in a build with Qt Widgets; a guiless main
// would not do here.
QTEST_MAIN(tst_NativeAnalysisReviewDialog)
#include "tst_NativeAnalysisReviewDialog.moc"
