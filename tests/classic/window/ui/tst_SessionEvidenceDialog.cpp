// A recorded prepared session opened for review through the window, and its evidence dialog:
// receipt, journal and markers from the hand-off, rows and source clock from the saver.
#include "classic/window/ui/SessionEvidenceDialog.h"

#include "PreparedSessionFixture.h"
#include "RoomAudioSessionFixture.h"
#include "acquisition/CameraRow.h"
#include "acquisition/HostReceipt.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/RecordingReport.h"
#include "acquisition/SaverEngine.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "camera/ClockContracts.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/NativeHostReplay.h"
#include "classic/ui/CellTextDirection.h"
#include "classic/ui/RecordingReview.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindow.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/SessionSidecar.h"
#include "tests/app/ui/UiTestSupport.h"
#include "workflow/service/WorkflowService.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

using namespace PreparedFixture;

namespace {

const QString stopped = QStringLiteral("Operator stopped; this does not certify signal coverage.");

class AskSessionEvidenceDialog : public AskUser {
public:
    void warn(const QString& text) override { warnings << text; }
    void inform(const QString&) override {}
    bool confirm(const QString&) override { return true; }
    bool chooseFolder(const QString&, QString&) override { return false; }
    void warnTitled(const QString& title, const QString& text) override { warnings << title + ": " + text; }
    void warnOver(QWidget*, const QString& title, const QString& text) override { warnings << title + ": " + text; }
    QStringList warnings;
};

class DialogsSessionEvidenceDialog : public DialogRunner {
public:
    int exec(QDialog& dialog) override
    {
        seen << dialog.objectName();
        if (act)
            act(dialog);
        return QDialog::Rejected;
    }
    void show(QWidget&) override {}
    std::function<void(QDialog&)> act;
    QStringList seen;
};

void recordRows(SaverEngine& saver, int from, int to)
{
    for (int i = from; i < to; ++i) {
        HostReceipt receipt = decodedReceiptNow(i);
        DevicePacket packet;
        packet.setU16At(0, std::uint16_t(30000 + i));
        // Camera measure k of row i is the float k + i / 100, stored little-endian.
        CameraRow camera;
        for (int k = 0; k < 20; ++k) {
            const float value = float(k) + float(i) / 100.0f;
            std::uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            for (int b = 0; b < 4; ++b)
                camera.bytes[std::size_t(4 * k + b)] = std::uint8_t(bits >> (8 * b));
        }
        saver.notifyKind5Packet(packet, &camera, &receipt);
    }
}

qint64 legacyId(const Session& s, int q)
{
    return qint64(s.transfer.value("mapping").toArray().at(q).toObject().value("legacy_question_id").toDouble());
}

// 60 rows, the operator's questions asked between rows 30 and 31, then 60 more; the window's
// markers for them; the save result as the window writes it.
QJsonObject recordWithQuestions(Session& s)
{
    SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
    if (!saver.openPreparedSession(s.sessionId, s.receipt.value("source_clock").toObject(), jsonDigest(s.receipt)))
        return QJsonObject();
    recordRows(saver, 0, 30);
    writeJournal(s);
    recordRows(saver, 30, 60);
    saver.closeSourceGate();
    const RecordingReport report = saver.finalizeSession();
    ClassicDatabase db(s.classicDatabase);
    for (int q = 0; q < 3; ++q) {
        if (!db.insertSessionQuestion(s.sessionId, 100 * q + 20, int(legacyId(s, q)), 3, 0)
            || !db.insertSessionAnswer(s.sessionId, 100 * q + 30, int(legacyId(s, q)), q % 2 == 0, 1))
            return QJsonObject();
    }
    const QJsonObject result = saveResultOf(s.receipt, report);
    writeSessionSidecar(preparedReceiptPath(s.sessionsFolder, s.sessionId) + ".save-result", result);
    return result;
}

template <typename T>
T* childSessionEvidenceDialog(QWidget& parent, const char* name)
{
    return parent.findChild<T*>(QLatin1String(name));
}

}

class tst_SessionEvidenceDialog : public QObject {
    Q_OBJECT
    TransferredExam m_exam;
    AskSessionEvidenceDialog m_ask;
    DialogsSessionEvidenceDialog m_dialogs;

    struct Opened {
        std::unique_ptr<ClassicDatabase> db;
        std::unique_ptr<WorkflowService> service;
        std::unique_ptr<SaverEngine> saver;
        std::unique_ptr<HrvEngine> hrv;
        std::unique_ptr<QMainWindow> window;
        MainWindow* main = nullptr;
    };

    void makeWindow(const Session& s, Opened& o)
    {
        o.db = std::make_unique<ClassicDatabase>(s.classicDatabase);
        o.service = std::make_unique<WorkflowService>(s.classicDatabase);
        o.saver = std::make_unique<SaverEngine>(s.sessionsFolder + QLatin1Char('/'));
        o.hrv = std::make_unique<HrvEngine>(nullptr);
        ClassicWindowInputs inputs;
        inputs.saver = o.saver.get();
        inputs.hrvEngine = o.hrv.get();
        inputs.classicDb = o.db.get();
        inputs.workflowService = o.service.get();
        inputs.localPort = 0;
        inputs.sessionsFolder = s.sessionsFolder + QLatin1Char('/');
        inputs.ask = &m_ask;
        inputs.dialogs = &m_dialogs;
        o.window = createClassicMainWindow(inputs);
        o.main = qobject_cast<MainWindow*>(o.window.get());
    }

    static void triggerEvidence(MainWindow* main)
    {
        auto* action = main->findChild<QAction*>(QStringLiteral("nativeSessionEvidenceAction"));
        QVERIFY(action);
        action->trigger();
    }

private slots:
    void initTestCase() { m_exam.make(3); }
    void cleanupTestCase() { m_exam.release(); }
    void init()
    {
        m_exam.useFolders();
        m_ask.warnings.clear();
        m_dialogs.seen.clear();
        m_dialogs.act = nullptr;
    }

    // The review proves the session, loads its rows from the held files, and the dialog lists
    // its presentations; "Question start" moves the review cursor to the recorded operator tick.
    void reviewAndEvidence_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void reviewAndEvidence()
    {
        QFETCH(QString, language);
        qApp->setProperty("kestrilonUiLocale", language);
        qApp->setLayoutDirection(language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->installTranslator(&translator);
        struct Restore {
            KestrilonNext::ApplicationUiTranslator* t;
            ~Restore()
            {
                qApp->removeTranslator(t);
                qApp->setLayoutDirection(Qt::LeftToRight);
                qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
            }
        } restore{&translator};

        Session s = m_exam.reserved(sourceClockRequirements());
        QVERIFY(!recordWithQuestions(s).isEmpty());
        Opened o;
        makeWindow(s, o);
        QVERIFY(o.main);
        o.main->show();
        QString error;
        QVERIFY2(o.main->openReview(s.sessionId, &error), qPrintable(error));
        ClassicWindowState& state = o.main->state();
        QVERIFY(state.reviewMode);
        QCOMPARE(state.sessionId, s.sessionId);
        for (const char* key : {"receipt", "save_result", "events", "marker_reconciliation", "recording_readability",
                                "recording_content_check", "source_clock"})
            QVERIFY2(state.reviewJson.contains(QLatin1String(key)), key);
        RecordingReview* review = o.main->recordingReview();
        QVERIFY(review && review->hostReplay());
        QCOMPARE(o.main->liveIntake()->channelData[0].size(), 60);
        QCOMPARE(o.main->liveIntake()->channelData[0].at(45), float(30045));
        QCOMPARE(state.reviewJson.value("recording_readability").toObject().value("legacy_camera_records").toDouble(),
                 60.0);
        QCOMPARE(o.main->liveIntake()->cameraChannelData[3].size(), 60);
        QCOMPARE(o.main->liveIntake()->cameraChannelData[3].at(45), 3.0f + 45.0f / 100.0f);

        review->replayAction()->setChecked(true);
        const int cursorBefore = review->currentReviewSample();
        bool shown = false;
        m_dialogs.act = [&](QDialog& dialog) {
            shown = true;
            QCOMPARE(dialog.layoutDirection(), Qt::LeftToRight);
            QVERIFY(!review->replayAction()->isChecked());
            QLabel* summary = childSessionEvidenceDialog<QLabel>(dialog, "nativePresentationSummary");
            QTableWidget* presentations = childSessionEvidenceDialog<QTableWidget>(dialog, "nativePresentationTable");
            QTableWidget* events = childSessionEvidenceDialog<QTableWidget>(dialog, "nativeOperatorEventTable");
            QVERIFY(summary && presentations && events);
            for (QTableWidget* table : {presentations, events}) {
                QCOMPARE(table->layoutDirection(), Qt::LeftToRight);
                QVERIFY(qobject_cast<CellTextDirectionDelegate*>(table->itemDelegate()));
            }
            QCOMPARE(childSessionEvidenceDialog<QLabel>(dialog, "nativePresentationTablePage")->text(),
                     trInterface("%1-%2 of %3").arg(1).arg(3).arg(3));
            QVERIFY(!childSessionEvidenceDialog<QPushButton>(dialog, "nativePresentationTablePrevious")->isEnabled());
            QVERIFY(!childSessionEvidenceDialog<QPushButton>(dialog, "nativePresentationTableNext")->isEnabled());
            QCOMPARE(presentations->rowCount(), 3);
            QCOMPARE(events->rowCount(), 11);
            QVERIFY(childSessionEvidenceDialog<QLabel>(dialog, "nativeSourceClockEvidence"));
            QVERIFY(childSessionEvidenceDialog<QLabel>(dialog, "nativeRecordingReadabilityStatus"));
            QVERIFY(childSessionEvidenceDialog<QLabel>(dialog, "nativeRecordingSaveStatus"));
            QVERIFY(!childSessionEvidenceDialog<QPushButton>(dialog, "nativeRoomAudioReview"));
            QVERIFY(!childSessionEvidenceDialog<QPushButton>(dialog, "nativeCameraReferenceCheck"));
            const QString firstQuestion =
                s.transfer.value("mapping").toArray().at(0).toObject().value("text").toString();
            QCOMPARE(childSessionEvidenceDialog<QTextEdit>(dialog, "nativePresentationWording")->toPlainText(), firstQuestion);
            QCOMPARE(presentations->item(0, 1)->text(), firstQuestion);
            QCOMPARE(events->item(1, 1)->text(), firstQuestion);
            if (language == QLatin1String("en")) {
                QCOMPARE(summary->text().section('\n', 0, 0),
                         QStringLiteral("3 presentations; 3 answer selections; 0 unanswered. ") + stopped);
                QCOMPARE(presentations->item(0, 2)->text(), QStringLiteral("Yes"));
                QCOMPARE(presentations->item(1, 2)->text(), QStringLiteral("No"));
                QCOMPARE(presentations->item(0, 7)->text(), QStringLiteral("Answer selected"));
                QCOMPARE(presentations->item(0, 4)->text(), QStringLiteral("3.000")); // held 3000 ms
                QCOMPARE(presentations->item(0, 5)->text(), QStringLiteral("0.500"));
                QCOMPARE(events->item(0, 0)->text(), QStringLiteral("Session started"));
                QCOMPARE(events->item(10, 0)->text(), QStringLiteral("Operator stopped"));
                QCOMPARE(events->item(1, 3)->text(), QStringLiteral("10"));
            } else {
                QVERIFY(!summary->text().contains(stopped));
                QVERIFY(summary->text().contains(trInterface("Operator stopped; this does not certify signal coverage.")));
            }
            dialog.show();
            QTest::qWait(100);
            saveScreenshot(&dialog, QStringLiteral("session-evidence-") + language);

            QPushButton* start = childSessionEvidenceDialog<QPushButton>(dialog, "nativeJumponset");
            QVERIFY(start->isEnabled());
            QLabel* navigation = childSessionEvidenceDialog<QLabel>(dialog, "nativeEvidenceNavigationStatus");
            const QString before = navigation->text();
            presentations->selectRow(2);
            QCOMPARE(childSessionEvidenceDialog<QTextEdit>(dialog, "nativePresentationWording")->toPlainText(),
                     s.transfer.value("mapping").toArray().at(2).toObject().value("text").toString());
            start->click();
            QVERIFY(navigation->text() != before);
            // The operator asked between rows 29 and 30: the cursor holds row 29.
            QCOMPARE(review->currentReviewSample(), 29);
            dialog.reject();
        };
        triggerEvidence(o.main);
        QVERIFY(shown);
        QCOMPARE(m_dialogs.seen, QStringList{QStringLiteral("nativeSessionEvidenceDialog")});
        QVERIFY(cursorBefore != 29);
        QVERIFY(!review->replayAction()->isChecked());
        QVERIFY(m_ask.warnings.isEmpty());
    }

    // Room audio is verified behind the busy dialog; the evidence dialog states it and opens the
    // room-audio review.
    void roomAudioSession()
    {
        Session s = m_exam.reserved(allRequirements());
        RoomAudioSessionFixture::recordAndClose(s, 9600);
        QVERIFY(!recordWithQuestions(s).isEmpty());
        Opened o;
        makeWindow(s, o);
        QString error;
        QVERIFY2(o.main->openReview(s.sessionId, &error), qPrintable(error));
        QVERIFY(!o.main->state().nativeFileWorkActive);
        QCOMPARE(o.main->state().reviewJson.value("room_audio").toObject().value("frames").toDouble(), 9600.0);
        QString roomAudioText;
        m_dialogs.act = [&](QDialog& dialog) {
            if (dialog.objectName() != QLatin1String("nativeSessionEvidenceDialog"))
                return;
            QLabel* audio = childSessionEvidenceDialog<QLabel>(dialog, "nativeRoomAudioEvidence");
            QVERIFY(audio);
            roomAudioText = audio->text();
            childSessionEvidenceDialog<QPushButton>(dialog, "nativeRoomAudioReview")->click();
        };
        triggerEvidence(o.main);
        QCOMPARE(m_dialogs.seen,
                 (QStringList{QStringLiteral("nativeSessionEvidenceDialog"), QStringLiteral("nativeAudioReviewDialog")}));
        QVERIFY2(roomAudioText.startsWith(QStringLiteral("Room audio: verified WAV, 9600 frames at 48000 Hz, 1 channel(s).")),
                 qPrintable(roomAudioText));
        QVERIFY2(m_ask.warnings.isEmpty(), qPrintable(m_ask.warnings.join('\n')));
    }

    // During the room-audio wait a second review is refused, and a window destroyed there ends the
    // first one silently.
    void interruptedRoomAudioWait_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("second review") << false;
        QTest::newRow("window destroyed") << true;
    }

    void interruptedRoomAudioWait()
    {
        QFETCH(bool, destroy);
        Session s = m_exam.reserved(allRequirements());
        RoomAudioSessionFixture::recordAndClose(s, 4800);
        QVERIFY(!recordWithQuestions(s).isEmpty());
        Opened o;
        makeWindow(s, o);
        o.main->show();
        QString second;
        bool secondOpened = true;
        bool acted = false;
        // Acts from the busy dialog's own event loop, as a timer or a late click would.
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (acted || !o.main || !o.main->state().nativeFileWorkActive)
                return;
            acted = true;
            if (destroy) {
                o.window.reset();
                o.main = nullptr;
            } else {
                secondOpened = o.main->openReview(s.sessionId, &second);
            }
        });
        poll.start();
        QString error = QStringLiteral("untouched");
        MainWindow* main = o.main;
        const bool opened = main->openReview(s.sessionId, &error);
        poll.stop();
        QVERIFY(acted);
        if (destroy) {
            QVERIFY(!opened);
            QCOMPARE(error, QStringLiteral("untouched"));
            return;
        }
        QVERIFY(!secondOpened);
        QCOMPARE(second, QStringLiteral("Room audio preservation is finishing in the background. Keep all session "
                                        "files; no complete recording is certified yet."));
        // The refused second call disturbed nothing: the first one completes and clears the flag.
        QVERIFY2(opened, qPrintable(error));
        QVERIFY(o.main->state().reviewMode);
        QVERIFY(!o.main->state().nativeFileWorkActive);
    }

    // A review asked for while other file work of the window runs is refused before anything is read.
    void busyWindowRefusesTheReview()
    {
        Session s = m_exam.reserved(sourceClockRequirements());
        QVERIFY(!recordWithQuestions(s).isEmpty());
        Opened o;
        makeWindow(s, o);
        o.main->state().nativeFileWorkActive = true;
        QString error;
        QVERIFY(!o.main->openReview(s.sessionId, &error));
        QCOMPARE(error, QStringLiteral("Room audio preservation is finishing in the background. Keep all session "
                                       "files; no complete recording is certified yet."));
        QVERIFY(!o.main->state().reviewMode);
    }

    // A refused review opens nothing and leaves the window as it was.
    void refusedReviewLoadsNothing()
    {
        Session s = m_exam.reserved(sourceClockRequirements());
        QVERIFY(!recordWithQuestions(s).isEmpty());
        QVERIFY(QFile::remove(preparedReceiptPath(s.sessionsFolder, s.sessionId) + ".save-result"));
        Opened o;
        makeWindow(s, o);
        QString error;
        QVERIFY(!o.main->openReview(s.sessionId, &error));
        QCOMPARE(error, QStringLiteral("Required recording finalization receipt is missing; retain all files for "
                                       "independent recovery"));
        QVERIFY(!o.main->state().reviewMode);
        QVERIFY(o.main->state().reviewJson.isEmpty());
        QVERIFY(o.main->liveIntake()->channelData[0].isEmpty());
        triggerEvidence(o.main);
        QVERIFY(m_dialogs.seen.isEmpty());
    }

    // Rows loaded that differ from the checked count stop the review and drop what was loaded.
    void loadedCountMismatchStopsTheReview()
    {
        Session s = m_exam.reserved(sourceClockRequirements());
        QVERIFY(!recordWithQuestions(s).isEmpty());
        Opened o;
        makeWindow(s, o);
        QString error;
        QVERIFY2(o.main->openReview(s.sessionId, &error), qPrintable(error));
        QJsonObject evidence = o.main->state().reviewJson;
        QJsonObject readability = evidence.value("recording_readability").toObject();
        readability.insert("chart_records", 61.0);
        evidence.insert("recording_readability", readability);
        QVERIFY(!o.main->loadReview(s.sessionId, evidence, nullptr, nullptr, nullptr, &error));
        QCOMPARE(error, QStringLiteral("Prepared recording load did not match the checked record counts. Review was "
                                       "stopped; retain the files and retry after diagnosis."));
        QCOMPARE(o.main->state().sessionId, -1);
        QVERIFY(!o.main->state().reviewMode);
        QVERIFY(o.main->state().reviewJson.isEmpty());
        QVERIFY(o.main->liveIntake()->channelData[0].isEmpty());
    }

    // Presentations that cannot be derived: a warning with the reader's own text, no dialog.
    void underivablePresentationsWarn()
    {
        Session s = m_exam.reserved(sourceClockRequirements());
        QVERIFY(!recordWithQuestions(s).isEmpty());
        Opened o;
        makeWindow(s, o);
        QString error;
        QVERIFY2(o.main->openReview(s.sessionId, &error), qPrintable(error));
        QJsonObject evidence = o.main->state().reviewJson;
        QJsonArray events = evidence.value("events").toArray();
        QJsonObject first = events.at(1).toObject();
        first.insert("kind", QStringLiteral("question_rewound"));
        events.replace(1, first);
        evidence.insert("events", events);
        o.main->state().reviewJson = evidence;
        triggerEvidence(o.main);
        QVERIFY(m_dialogs.seen.isEmpty());
        QCOMPARE(m_ask.warnings.size(), 1);
        QVERIFY2(m_ask.warnings.first().startsWith(QStringLiteral("Prepared Evidence Unavailable: ")),
                 qPrintable(m_ask.warnings.first()));
    }

    // The window destroyed under the dialog rejects it; its buttons then do nothing.
    void windowDestroyedUnderTheDialog()
    {
        Session s = m_exam.reserved(sourceClockRequirements());
        QVERIFY(!recordWithQuestions(s).isEmpty());
        Opened o;
        makeWindow(s, o);
        QString error;
        QVERIFY2(o.main->openReview(s.sessionId, &error), qPrintable(error));
        bool rejected = false;
        m_dialogs.act = [&](QDialog& dialog) {
            dialog.show();
            QLabel* navigation = childSessionEvidenceDialog<QLabel>(dialog, "nativeEvidenceNavigationStatus");
            const QString before = navigation->text();
            o.window.reset();
            rejected = !dialog.isVisible() && dialog.result() == QDialog::Rejected;
            childSessionEvidenceDialog<QPushButton>(dialog, "nativeJumponset")->click();
            childSessionEvidenceDialog<QTableWidget>(dialog, "nativeOperatorEventTable")->cellClicked(1, 0);
            QCOMPARE(navigation->text(), before);
        };
        triggerEvidence(o.main);
        QVERIFY(rejected);
    }

    void pager_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("firstIndex");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::newRow("0 rows") << 0 << 0 << 0 << -1 << "0-0 of 0" << false << false;
        QTest::newRow("0 rows, page 3 asked") << 0 << 3 << 0 << -1 << "0-0 of 0" << false << false;
        QTest::newRow("200 rows") << 200 << 0 << 200 << 0 << "1-200 of 200" << false << false;
        QTest::newRow("200 rows, page 1 asked") << 200 << 1 << 200 << 0 << "1-200 of 200" << false << false;
        QTest::newRow("201 rows") << 201 << 0 << 200 << 0 << "1-200 of 201" << false << true;
        QTest::newRow("201 rows, second page") << 201 << 1 << 1 << 200 << "201-201 of 201" << true << false;
        QTest::newRow("201 rows, page -1 asked") << 201 << -1 << 200 << 0 << "1-200 of 201" << false << true;
        QTest::newRow("401 rows, middle page") << 401 << 1 << 200 << 200 << "201-400 of 401" << true << true;
    }

    void pager()
    {
        QFETCH(int, total);
        QFETCH(int, requested);
        QFETCH(int, rows);
        QFETCH(int, firstIndex);
        QFETCH(QString, label);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        QTableWidget table(0, 2);
        QPushButton previousButton, nextButton;
        QLabel pageLabel;
        SessionEvidenceDialog::PageState state;
        state.total = total;
        state.table = &table;
        state.previous = &previousButton;
        state.next = &nextButton;
        state.label = &pageLabel;
        state.filler = [](QTableWidget* t, int row, int index) {
            t->setItem(row, 0, new QTableWidgetItem(QString::number(index)));
        };
        // A page shown before: the new one replaces its rows.
        SessionEvidenceDialog::showEvidencePage(state, 5);
        SessionEvidenceDialog::showEvidencePage(state, requested);
        QCOMPARE(table.rowCount(), rows);
        QCOMPARE(pageLabel.text(), label);
        QCOMPARE(previousButton.isEnabled(), previous);
        QCOMPARE(nextButton.isEnabled(), next);
        if (rows > 0) {
            QCOMPARE(table.item(0, 0)->data(Qt::UserRole).toInt(), firstIndex);
            QCOMPARE(table.item(rows - 1, 0)->text(), QString::number(firstIndex + rows - 1));
            QCOMPARE(table.currentRow(), 0);
        }
    }

    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1250 ms") << SessionEvidenceDialog::formatEvidenceSeconds(QJsonValue(1250)) << "1.250";
        QTest::newRow("0 ms") << SessionEvidenceDialog::formatEvidenceSeconds(QJsonValue(0)) << "0.000";
        QTest::newRow("missing ms") << SessionEvidenceDialog::formatEvidenceSeconds(QJsonValue(QJsonValue::Undefined))
                                    << "Not recorded";
        QTest::newRow("null ms") << SessionEvidenceDialog::formatEvidenceSeconds(QJsonValue()) << "Not recorded";
        QTest::newRow("text ms") << SessionEvidenceDialog::formatEvidenceSeconds(QJsonValue("1250")) << "Not recorded";
        QTest::newRow("stopped") << SessionEvidenceDialog::journalWording("operator_stopped_not_a_coverage_certificate")
                                 << stopped;
        QTest::newRow("torn tail") << SessionEvidenceDialog::journalWording("incomplete_torn_tail")
                                   << "Incomplete evidence: truncated final event.";
        QTest::newRow("unterminated") << SessionEvidenceDialog::journalWording("incomplete_unterminated")
                                      << "Incomplete evidence: no valid stop record.";
        QTest::newRow("no status") << SessionEvidenceDialog::journalWording(QString())
                                   << "Incomplete evidence: no valid stop record.";
        QTest::newRow("answer yes") << SessionEvidenceDialog::responseText("yes") << "Yes";
        QTest::newRow("answer empty") << SessionEvidenceDialog::responseText(QString()) << "Not selected";
        QTest::newRow("answer other") << SessionEvidenceDialog::responseText("maybe") << "maybe";
        QTest::newRow("state awaiting") << SessionEvidenceDialog::stateText("awaiting_answer_selection")
                                        << "No answer selection";
        QTest::newRow("state held") << SessionEvidenceDialog::stateText("question_control_held")
                                    << "No question-end mark";
        QTest::newRow("kind resumed") << SessionEvidenceDialog::eventKindLabel("resumed") << "Resumed";
        QTest::newRow("kind unknown") << SessionEvidenceDialog::eventKindLabel("rewound") << "Unverified event";
    }

    void texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void cameraChecksOffered_data()
    {
        QTest::addColumn<QString>("contract");
        QTest::addColumn<bool>("hostResult");
        QTest::addColumn<bool>("rowJournal");
        QTest::addColumn<bool>("offered");
        QTest::newRow("contract 4 with both files") << "native-prepared-session-4" << true << true << false;
        QTest::newRow("contract 5 with both files") << "native-prepared-session-5" << true << true << true;
        QTest::newRow("contract 6 with both files") << "native-prepared-session-6" << true << true << true;
        QTest::newRow("contract 6 without row journal") << "native-prepared-session-6" << true << false << false;
        QTest::newRow("contract 6 without host result") << "native-prepared-session-6" << false << true << false;
    }

    void cameraChecksOffered()
    {
        QFETCH(QString, contract);
        QFETCH(bool, hostResult);
        QFETCH(bool, rowJournal);
        QFETCH(bool, offered);
        QTemporaryDir dir;
        auto touch = [&](const QString& name) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        if (hostResult)
            touch(QStringLiteral("session-7.native-camera-host-result"));
        if (rowJournal)
            touch(QStringLiteral("camera-v1-7.jsonl"));
        const QJsonObject receipt{{"contract", contract}, {"session_id", 7}};
        QCOMPARE(SessionEvidenceDialog::cameraChecksOffered(receipt, dir.path() + QStringLiteral("/")), offered);
    }
};

QTEST_MAIN(tst_SessionEvidenceDialog)
#include "tst_SessionEvidenceDialog.moc"
