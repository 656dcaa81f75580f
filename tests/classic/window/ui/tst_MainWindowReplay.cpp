#include "classic/window/ui/MainWindow.h"
#include "tests/app/ui/UiTestSupport.h"
#include "LiveWindowSupport.h"

#include "HostReplayRecording.h"
#include "acquisition/tools/FrameGenerator.h"
#include "acquisition/DeviceEngine.h"
#include "RecordedSessionFixture.h"

#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/NativeHostReplay.h"
#include "classic/ui/RecordingReview.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindowForm.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Answers the window's questions without a person and keeps what it said, so that a test can
// require that no warning came up.
class AskMainWindowReplay : public AskUser {
public:
    void warn(const QString& text) override { warnings << text; }
    void inform(const QString& text) override { messages << text; }
    // Every confirmation is answered yes, so a step that asks first goes ahead unattended.
    bool confirm(const QString&) override { return true; }
    // Acts as a cancelled folder choice: the path argument is left untouched.
    bool chooseFolder(const QString&, QString&) override { return false; }
    void warnTitled(const QString& title, const QString& text) override { warnings << title + QStringLiteral(": ") + text; }
    QStringList warnings, messages;
};

// Stands in for modal dialogs. No event loop is started by exec, so a dialog does just what `act`
// does to its widgets, and `seen` keeps the object names in the order they were run.
class DialogsMainWindowReplay : public DialogRunner {
public:
    int exec(QDialog& dialog) override
    {
        seen << dialog.objectName();
        // Without an `act` the dialog is left as it was built. Accepted is returned in either
        // case, whatever the dialog's own result is, so the code that ran it must cope with an
        // accepted dialog in which nothing was picked.
        if (act)
            act(dialog);
        return QDialog::Accepted;
    }
    void show(QWidget&) override {}
    std::function<void(QDialog&)> act;
    QStringList seen;
};

// Host ticks are nanoseconds here: one second is 1,000,000,000 of them. The session number goes to
// the recorder, into the receipt and to loadReview, and has to be the same in these places.
const std::uint64_t originMainWindowReplay = 5000000000ULL;
const std::uint64_t secondMainWindowReplay = 1000000000ULL;
const int hostSessionMainWindowReplay = 900;

// 20 rows: 10 at 60 Hz from originMainWindowReplay + 100 ms, a pause of 2 s, 10 more; the gate 1 s after.
QVector<std::uint64_t> rowTicksMainWindowReplay()
{
    QVector<std::uint64_t> ticks;
    std::uint64_t t = originMainWindowReplay + secondMainWindowReplay / 10;
    for (int i = 0; i < 20; ++i) {
        ticks << t;
        // The long step follows row 9. Row 0 is at 5,100,000,000, row 9 at 5,250,000,003, row 10
        // at 7,250,000,003 and row 19 at 7,400,000,006. The tests count on these indexes: 9 is the
        // row held during the pause.
        t += i == 9 ? 2 * secondMainWindowReplay : 16666667ULL;
    }
    return ticks;
}

// Builds an operator marker on the recording's own clock, whose id is copied from it. The tick
// travels as decimal text, so it keeps its 64 bits and never passes through a double; the seek
// tests depend on single ticks.
QJsonObject hostMarker(const HostReplayRecording& rec, std::uint64_t tick)
{
    return QJsonObject{{"source_clock_id", rec.sourceClock["clock_id"]},
                       {"host_counter_ticks", QString::number(quint64(tick))}};
}

// Puts together the evidence that loadReview takes along with the replay. The counts and the gate
// come from the recording's own report, so receipt and save result agree with the files on disk;
// `events` holds the markers a test wants to seek to.
QJsonObject hostEvidence(const HostReplayRecording& rec, const QJsonArray& events)
{
    return QJsonObject{
        {"receipt", QJsonObject{{"contract", "native-prepared-session-5"}, {"session_id", hostSessionMainWindowReplay},
                                {"source_clock_required", true}, {"source_clock", rec.sourceClock}}},
        {"save_result", QJsonObject{{"success", true}, {"source_clock_required", true},
                                    {"accepted_chart_records", double(rec.report.accepted_chart_records)},
                                    {"source_clock_rows", double(rec.report.source_clock_rows)},
                                    {"source_gate_ticks", QString::number(quint64(rec.report.source_gate_ticks))}}},
        {"events", events}};
}

// 60 Hz milliseconds of a sample as seconds with one decimal, computed here on its own.
QString classicSeconds(int sample)
{
    // The division to whole milliseconds comes first and drops the remainder: sample 340 gives
    // 5666 ms and the text 5.7, sample 1199 gives 19983 ms and 20.0.
    return QString::number(double(qint64(sample) * 1000 / 60) / 1000.0, 'f', 1);
}

}

// Runs the tests over one set of recordings made in initTestCase. The tests build windows of their
// own but share the recordings, so the replay tests for both kinds compare file digests to show
// that a review leaves them unchanged.
class tst_MainWindowReplay : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_data;
    QString m_sessions;
    std::unique_ptr<ClassicDatabase> m_db;
    std::unique_ptr<SaverEngine> m_saver;
    std::unique_ptr<HrvEngine> m_hrv;
    // The windows get plain pointers to these two objects, so they stay in place for the whole run
    // and init clears their contents between tests.
    AskMainWindowReplay m_ask;
    DialogsMainWindowReplay m_dialogs;
    RecordedSession m_first;
    RecordedSession m_second;
    HostReplayRecording m_host;
    // Built once from the recorded clock and handed to several loads; the review is expected to
    // give back this same object.
    std::shared_ptr<const NativeHostReplay> m_replay;

    // Builds a window on the shared engines and database, which it borrows: a test must let the
    // window go before cleanupTestCase resets them. Without an engine argument there is no device,
    // which is enough for reviews; the test that reaches the start dialog passes a connected one.
    std::unique_ptr<QMainWindow> makeWindow(DeviceEngine* engine = nullptr)
    {
        ClassicWindowInputs inputs;
        inputs.deviceEngine = engine;
        inputs.saver = m_saver.get();
        inputs.hrvEngine = m_hrv.get();
        inputs.classicDb = m_db.get();
        inputs.localPort = 0;
        inputs.sessionsFolder = m_sessions;
        inputs.ask = &m_ask;
        inputs.dialogs = &m_dialogs;
        return createClassicMainWindow(inputs);
    }

    static void setSpeed(RecordingReview* review, double factor)
    {
        QComboBox* speed = review->speedCombo();
        // The factor is looked up in the combo's item data and not in its text, so the choice
        // works in any interface language. A factor that is not offered gives -1 and fails here.
        const int index = speed->findData(factor);
        QVERIFY(index >= 0);
        speed->setCurrentIndex(index);
    }

    // Opens the classic session and starts the replay forward from 'from' at 'factor'.
    static void playFrom(MainWindow* main, int from, double factor)
    {
        RecordingReview* review = main->recordingReview();
        // The review must already be open. Position and speed are set before Play is checked,
        // because Play also picks its direction from where the cursor stands: at the last sample
        // it would run backwards.
        review->sampleSlider()->setValue(from);
        setSpeed(review, factor);
        review->replayAction()->setChecked(true);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_data = m_dir.filePath(QStringLiteral("data"));
        m_sessions = m_data + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        // The data and key folders are redirected into the temporary directory before the database
        // and the engines are created, so that whatever looks them up from then on finds the
        // test's own folders.
        qputenv("KESTRILON_DATA_DIR", m_data.toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        m_db = std::make_unique<ClassicDatabase>(m_data + QStringLiteral("/Kestrilon.db"));
        QVERIFY(m_db->isOpen());
        m_saver = std::make_unique<SaverEngine>(m_sessions);
        m_hrv = std::make_unique<HrvEngine>(nullptr);

        RecordingPlan plan;
        plan.customer = QStringLiteral("Dana Levi");
        plan.rows = 1200;
        plan.questions = QStringList{QStringLiteral("Is your name Dana?"), QString::fromUtf8("האם לקחת את הכסף?")};
        plan.askedAt = {120, 420};
        plan.answeredAt = {200, 500};
        plan.answers = {true, false};
        plan.pulseAt = {60, 130, 250};
        m_first = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(m_first.id > 0);
        // The plan is reused with the same questions and answers, but its row numbers have to
        // shrink with it: the first session's second question at row 420 would lie beyond the 300
        // rows of this one.
        plan.customer = QStringLiteral("Avi Cohen");
        plan.rows = 300;
        plan.askedAt = {50, 150};
        plan.answeredAt = {90, 200};
        plan.pulseAt = {40};
        m_second = recordClassicSession(*m_db, m_sessions, plan);
        // Distinct ids let later tests tell from the window's sessionId which of the two reviews
        // is standing. The different lengths, 1200 and 300 rows, do the same for the slider and
        // the chart data.
        QVERIFY(m_second.id > m_first.id);

        const QVector<std::uint64_t> ticks = rowTicksMainWindowReplay();
        // The gate is placed one second after the last row, at 8,400,000,006. That leaves a tail
        // without rows, in which the review holds the last record.
        const QString error = recordHostReplay(m_sessions, hostSessionMainWindowReplay, originMainWindowReplay, ticks, ticks.last() + secondMainWindowReplay, m_host);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_replay = std::make_shared<const NativeHostReplay>(m_host.sourceClock, m_host.clockBytes,
                                                            m_host.report.source_gate_ticks,
                                                            qint64(m_host.report.accepted_chart_records));
    }

    void cleanupTestCase()
    {
        // The engines go before the database, and the files are let go here while the temporary
        // folder still exists; m_dir removes it when the test object is destroyed.
        m_hrv.reset();
        m_saver.reset();
        m_db.reset();
    }

    void init()
    {
        m_ask = AskMainWindowReplay();
        // The handler captures locals of the test that set it by reference, so it must not survive
        // into the next test. Qt Test calls init before every test function and every data row.
        m_dialogs.act = nullptr;
        m_dialogs.seen.clear();
    }

    // The replay tool bar follows the window's mode; a classic recording replays at 60 Hz.
    void classicReplay()
    {
        // The digest is taken before a window exists and compared after the window is destroyed,
        // so a write during teardown would be noticed too.
        const QString digest = sha256sum(m_first.chartPath);
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->resize(1600, 1000);
        window->show();
        RecordingReview* review = main->recordingReview();
        QVERIFY(review && review->reviewToolbar());
        // Outside a review the replay bar is hidden and the main tool bar offers the subjects
        // history; inside one the video action takes its place, as the checks after openReview
        // show.
        QVERIFY(!review->reviewToolbar()->isVisible());
        QVERIFY(main->form()->mainToolBar->actions().contains(review->subjectsHistoryAction()));

        QString error;
        QVERIFY2(main->openReview(m_first.id, &error), qPrintable(error));
        QVERIFY(review->reviewToolbar()->isVisible());
        QVERIFY(main->form()->mainToolBar->actions().contains(review->reviewVideoAction()));
        QVERIFY(!main->form()->mainToolBar->actions().contains(review->subjectsHistoryAction()));
        QVERIFY(!review->hostReplay());
        QCOMPARE(review->sampleSlider()->maximum(), 1199);
        QCOMPARE(review->sampleSlider()->value(), 0);
        QCOMPARE(review->currentReviewSample(), 0);
        QCOMPARE(review->timingText(), QStringLiteral("0.0 / %1 s").arg(classicSeconds(1199)));
        // At the first sample there is nothing to go back to, so Backward is hidden. The test that
        // acts from inside a replay step relies on this to get a signal from the first move.
        QVERIFY(!review->backwardAction()->isVisible());
        QVERIFY(review->forwardAction()->isVisible());

        // The slider moves the chart cursor; the tick's clock follows it.
        review->sampleSlider()->setValue(130);
        QCOMPARE(review->currentReviewSample(), 130);
        // 130 samples at 60 Hz are 2.17 s, shown as whole seconds. The label is refreshed by the
        // window's tick and not by the slider, hence the retrying comparison.
        QTRY_COMPARE(main->form()->timerLabel->text(), QStringLiteral("Session timer : 00:00:02"));

        // 1 s at 4x from sample 100 reaches 340.
        playFrom(main, 100, 4.0);
        QVERIFY(review->replaying());
        // The elapsed time is passed in directly, and the test processes no events between Play
        // and this call, so the result does not depend on the machine's speed: 1 s x 60 x 4 is 240
        // samples.
        review->advanceReplay(1000);
        QCOMPARE(review->currentReviewSample(), 340);
        QCOMPARE(review->sampleSlider()->value(), 340);
        QCOMPARE(review->timingText(), QStringLiteral("%1 / %2 s").arg(classicSeconds(340), classicSeconds(1199)));

        // Played by the timer to the end, where it stops by itself.
        playFrom(main, 1150, 4.0);
        QTRY_VERIFY_WITH_TIMEOUT(!review->replaying(), 30000);
        QCOMPARE(review->currentReviewSample(), 1199);
        QVERIFY(!review->replayAction()->isChecked());
        QVERIFY(!review->forwardAction()->isVisible());
        // Play with the slider at the end plays backwards.
        review->replayAction()->setChecked(true);
        // Starting at the end turns the direction round instead of stopping at once. The next half
        // second at 4x is worth 120 samples, though the check asks just for a move back.
        QCOMPARE(review->replayDirection(), -1);
        review->advanceReplay(500);
        QVERIFY(review->currentReviewSample() < 1199);

        // Leaving the review stops the replay and hides its tool bar.
        main->form()->actionStop->trigger();
        QVERIFY(!review->replaying());
        QVERIFY(!review->reviewToolbar()->isVisible());
        QVERIFY(!main->reviewGeneration());
        window.reset();
        QCOMPARE(sha256sum(m_first.chartPath), digest);
    }

    // A host-timed recording: the cursor is a host tick, a marker seeks to its exact tick, and
    // reopening makes an old snapshot stale.
    void hostReplayAndMarkerSeek()
    {
        // Both the chart and its clock file are covered, since a host review reads its timing from
        // the second.
        const QString digest = sha256sum(m_host.chartPath);
        const QString clockDigest = sha256sum(m_host.clockPath);
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->resize(1600, 1000);
        window->show();
        const QVector<std::uint64_t> ticks = rowTicksMainWindowReplay();
        const std::uint64_t gapTick = ticks[9] + secondMainWindowReplay; // inside the 2 s pause
        // These are the two ticks the evidence vouches for: one inside the pause, where no row was
        // recorded, and one exactly on row 3.
        const QJsonArray events{hostMarker(m_host, gapTick), hostMarker(m_host, ticks[3])};
        const QJsonObject evidence = hostEvidence(m_host, events);
        QString error;
        QVERIFY2(main->loadReview(hostSessionMainWindowReplay, evidence, m_replay, &error), qPrintable(error));
        RecordingReview* review = main->recordingReview();
        QCOMPARE(review->hostReplay(), m_replay);
        QCOMPARE(main->liveIntake()->channelData[0].size(), 20);
        // The originMainWindowReplay precedes the first row: nothing is held and the label says so.
        QCOMPARE(review->playheadTick(), originMainWindowReplay);
        // The first row comes 100 ms after the origin, so -1 stands for a playhead that has not
        // reached a row yet. Code that indexes rows with the current sample must allow for it.
        QCOMPARE(review->currentReviewSample(), -1);
        QVERIFY2(review->timingText().endsWith(QStringLiteral("| before first record")), qPrintable(review->timingText()));
        QTRY_COMPARE(main->form()->timerLabel->text(), QStringLiteral("Host graph: 0.0 s"));
        QVERIFY(main->form()->timerLabel->toolTip().startsWith(QStringLiteral("Graph playback uses verified host")));

        // 250 ms at 1x moves the playhead exactly 250,000,000 ticks; at 0.25x 62,500,000.
        setSpeed(review, 1.0);
        // The playhead goes to 5,250,000,000, three ticks short of row 9, so row 8 is the latest
        // one reached; either wording of the label is accepted there. The quarter-speed step then
        // adds a quarter of the ticks and ends at 5,312,500,000, inside the pause.
        review->replayAction()->setChecked(true);
        QVERIFY(review->replaying());
        review->advanceReplay(250);
        QCOMPARE(review->playheadTick(), originMainWindowReplay + 250000000ULL);
        QVERIFY(review->timingText().endsWith(QStringLiteral("| admission"))
                || review->timingText().endsWith(QStringLiteral("| gap: held record")));
        review->replayAction()->setChecked(false);
        setSpeed(review, 0.25);
        review->replayAction()->setChecked(true);
        review->advanceReplay(250);
        QCOMPARE(review->playheadTick(), originMainWindowReplay + 250000000ULL + 62500000ULL);
        review->replayAction()->setChecked(false);

        // A marker in the pause seeks to the held row while the playhead keeps the marker's tick.
        const EvidenceReviewSnapshot snapshot = main->captureEvidenceSnapshot();
        QVERIFY(main->isSnapshotCurrent(snapshot, 20, m_sessions));
        QVERIFY(main->canSeekToEvidenceMarker(hostMarker(m_host, gapTick), snapshot));
        // One tick further is still within the pause and the recording, but no event has that
        // tick: a marker must match exactly and is not moved to a near one.
        QVERIFY(!main->canSeekToEvidenceMarker(hostMarker(m_host, gapTick + 1), snapshot));
        QString message;
        QVERIFY(main->seekToEvidenceMarker(hostMarker(m_host, gapTick), snapshot, &message));
        QVERIFY(message.startsWith(QStringLiteral("Showing the exact recorded operator host tick.")));
        QCOMPARE(review->playheadTick(), gapTick);
        // Row 9 is the last one at or before the marker's 6,250,000,003. The slider and the chart
        // show that row while the playhead keeps the exact tick, so the two must not be derived
        // from each other.
        QCOMPARE(review->currentReviewSample(), 9);
        QCOMPARE(review->sampleSlider()->value(), 9);
        QVERIFY(review->timingText().endsWith(QStringLiteral("| gap: held record")));
        QVERIFY(!review->replaying());
        QTRY_COMPARE(main->form()->timerLabel->text(),
                     QStringLiteral("Host graph: %1 s")
                         .arg(QString::number(double(gapTick - originMainWindowReplay) / double(secondMainWindowReplay), 'f', 1)));
        // One tick beyond the gate is outside the recording.
        QVERIFY(!main->seekToEvidenceMarker(hostMarker(m_host, m_replay->gateTicks() + 1), snapshot, &message));
        QCOMPARE(message, QStringLiteral("The marker is outside the closed host-admission interval. No seek was performed."));
        // A refused seek leaves the playhead where the last good one put it.
        QCOMPARE(review->playheadTick(), gapTick);

        // Reopening the same session: the old snapshot is stale.
        QVERIFY2(main->loadReview(hostSessionMainWindowReplay, evidence, m_replay, &error), qPrintable(error));
        QVERIFY(!main->isSnapshotCurrent(snapshot, 20, m_sessions));
        QVERIFY(!main->seekToEvidenceMarker(hostMarker(m_host, ticks[3]), snapshot, &message));
        QCOMPARE(message, QStringLiteral("The loaded recording changed. Reopen the evidence dialog; no seek was performed."));
        QCOMPARE(review->playheadTick(), originMainWindowReplay);
        // A snapshot of the new load seeks.
        QVERIFY(main->seekToEvidenceMarker(hostMarker(m_host, ticks[3]), main->captureEvidenceSnapshot(), &message));
        QCOMPARE(review->currentReviewSample(), 3);
        QCOMPARE(review->playheadTick(), ticks[3]);
        QVERIFY(review->timingText().endsWith(QStringLiteral("| admission")));

        // At the gate Play runs backwards.
        QVERIFY(main->seekToEvidenceMarker(hostMarker(m_host, ticks[3]), main->captureEvidenceSnapshot(), &message));
        setSpeed(review, 4.0);
        review->replayAction()->setChecked(true);
        // At 4x this is 4000 s for a recording of 3.4 s, so the step must be cut off at the gate,
        // where the replay stops by itself.
        review->advanceReplay(1000000);
        QCOMPARE(review->playheadTick(), m_replay->gateTicks());
        QVERIFY(!review->replaying());
        QVERIFY(review->timingText().endsWith(QStringLiteral("| tail: held record")));
        review->replayAction()->setChecked(true);
        QCOMPARE(review->replayDirection(), -1);
        review->advanceReplay(250);
        // A quarter second at 4x is one second back from the gate, which is exactly the tick of
        // the last row, 7,400,000,006.
        QCOMPARE(review->playheadTick(), m_replay->gateTicks() - 4 * 250000000ULL);
        review->replayAction()->setChecked(false);

        // A classic review afterwards has no host replay and no snapshot of the host one holds.
        QVERIFY2(main->openReview(m_first.id, &error), qPrintable(error));
        QVERIFY(!review->hostReplay());
        QVERIFY(!main->isSnapshotCurrent(snapshot, 20, m_sessions));
        QTRY_COMPARE(main->form()->timerLabel->text(), QStringLiteral("Session timer : 00:00:00"));
        window.reset();
        QCOMPARE(sha256sum(m_host.chartPath), digest);
        QCOMPARE(sha256sum(m_host.clockPath), clockDigest);
    }

    // A handler that runs while the replay moves the cursor leaves, reopens, closes or destroys
    // the window; the replay step that called it does nothing more.
    void stopFromInsideACallback_data()
    {
        QTest::addColumn<QString>("act");
        QTest::newRow("stop") << QStringLiteral("stop");
        QTest::newRow("reopen other") << QStringLiteral("reopen");
        QTest::newRow("close") << QStringLiteral("close");
        QTest::newRow("destroy") << QStringLiteral("destroy");
    }

    void stopFromInsideACallback()
    {
        QFETCH(QString, act);
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        QVERIFY2(main->openReview(m_first.id, &error), qPrintable(error));
        // Guarded pointers, here and for the window below, because one of the cases deletes the
        // window in the middle of the step; they turn null where a plain pointer would dangle.
        QPointer<RecordingReview> review = main->recordingReview();
        QVERIFY(!review->backwardAction()->isVisible());
        int calls = 0;
        QPointer<MainWindow> guard(main);
        // The first step off sample 0 shows Backward: the handler runs from inside that step.
        connect(review->backwardAction(), &QAction::changed, main, [&] {
            // Stopping, reopening or closing may change the action again and call this handler
            // while it is still running, so just the first call acts.
            if (calls++)
                return;
            // In the destroy case the window is released from its unique_ptr before it is deleted,
            // so the pointer is already empty and does not delete it a second time at the end of
            // the test.
            if (act == QLatin1String("stop"))
                main->form()->actionStop->trigger();
            else if (act == QLatin1String("reopen"))
                QVERIFY(main->openReview(m_second.id, &error));
            else if (act == QLatin1String("close"))
                main->close();
            else
                delete window.release();
        });
        setSpeed(review, 1.0);
        review->replayAction()->setChecked(true);
        // The step is worth 60 samples. The handler runs before this call returns, and what the
        // step had left to do must not touch the state that the handler set up.
        review->advanceReplay(1000);
        QVERIFY(calls >= 1);
        if (act == QLatin1String("destroy")) {
            // The review goes along with its window. From here neither may be used, so this case
            // ends after a short wait in which leftover events or timers would show themselves.
            QVERIFY(!guard);
            QVERIFY(!review);
            QTest::qWait(50);
            return;
        }
        QVERIFY(guard);
        QVERIFY(!review->replaying());
        if (act == QLatin1String("stop")) {
            QVERIFY(!main->state().reviewMode);
            QCOMPARE(main->liveIntake()->channelData[0].size(), 0);
            QVERIFY(!review->reviewToolbar()->isVisible());
        } else if (act == QLatin1String("reopen")) {
            // The secondMainWindowReplay review stands as its own load placed it.
            QCOMPARE(main->state().sessionId, m_second.id);
            QCOMPARE(main->liveIntake()->channelData[0].size(), 300);
            // Had the interrupted step gone on, its position from the first recording would have
            // landed in this review; the cursor is still where the new load put it.
            QCOMPARE(review->currentReviewSample(), 0);
            QCOMPARE(review->sampleSlider()->value(), 0);
            QCOMPARE(review->sampleSlider()->maximum(), 299);
        } else {
            QVERIFY(!main->isVisible());
            QVERIFY(!main->reviewGeneration());
        }
        QTest::qWait(50);
    }

    // A secondMainWindowReplay review asked for while the first is still loading wins; the first one's remaining
    // steps are left undone and it reports no error of its own.
    void secondReviewWhileLoading_data()
    {
        QTest::addColumn<bool>("fromTheList");
        QTest::newRow("direct") << false;
        QTest::newRow("session list") << true;
    }

    void secondReviewWhileLoading()
    {
        QFETCH(bool, fromTheList);
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        RecordingReview* review = main->recordingReview();
        int inner = 0;
        QString innerError;
        // The load makes the replay bar visible, and this signal arrives in the middle of it, so
        // the second openReview runs nested in the first. The counter keeps the nested load from
        // starting a third.
        connect(review->reviewToolbar(), &QToolBar::visibilityChanged, main, [&](bool visible) {
            if (!visible || inner++)
                return;
            QVERIFY2(main->openReview(m_second.id, &innerError), qPrintable(innerError));
        });
        // The bar becomes really visible just in a shown window; without this the signal would not
        // come and the nested load would never start.
        window->show();
        // A text that is neither empty nor a real message, so that the later check proves the
        // overtaken load cleared it.
        QString error = QStringLiteral("untouched");
        bool opened = false;
        if (fromTheList) {
            m_dialogs.act = [&](QDialog& dialog) {
                auto* table = dialog.findChild<QTableView*>(QStringLiteral("sessionsTable"));
                QVERIFY(table);
                // The table may fill after the dialog is built, so its rows are waited for. The
                // recording is then found by customer name, whatever the order of the list.
                QTRY_VERIFY(table->model()->rowCount() >= 1);
                for (int row = 0; row < table->model()->rowCount(); ++row)
                    if (table->model()->index(row, 0).isValid() && table->model()->index(row, 0).data().toString() == QLatin1String("Dana Levi"))
                        table->setCurrentIndex(table->model()->index(row, 0));
                dialog.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
            };
            main->form()->actionReview_Session->trigger();
            QVERIFY2(m_ask.warnings.isEmpty(), qPrintable(m_ask.warnings.join('\n')));
        } else {
            opened = main->openReview(m_first.id, &error);
            // Being overtaken is not a failure to tell the user about: the first call returns
            // false with an empty message. The menu route has no return value, so there the
            // absence of warnings is checked.
            QVERIFY(!opened);
            QVERIFY(error.isEmpty());
        }
        QCOMPARE(inner, 1);
        QCOMPARE(main->state().sessionId, m_second.id);
        QVERIFY(main->state().reviewMode);
        QCOMPARE(main->liveIntake()->channelData[0].size(), 300);
        QCOMPARE(review->sampleSlider()->maximum(), 299);
        QCOMPARE(review->currentReviewSample(), 0);
        // The text argument also carries a notice after a successful open, so callers must go by
        // the returned value and not by whether the text is empty.
        QCOMPARE(innerError, QStringLiteral("Legacy chart review opened for session %1.").arg(m_second.id));
        QVERIFY(main->state().sessionLabel.startsWith(QStringLiteral("Avi Cohen-")));
        // The replay works on the review that stands.
        playFrom(main, 0, 1.0);
        review->advanceReplay(1000);
        QCOMPARE(review->currentReviewSample(), 60);
        review->replayAction()->setChecked(false);
    }

    void closeWhileLoading()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->show();
        connect(main->recordingReview()->reviewToolbar(), &QToolBar::visibilityChanged, main, [&](bool visible) {
            if (visible)
                main->close();
        });
        // Closing in the middle of a load ends the same way as being overtaken: false and no
        // message. No review is left behind, the sample is -1, and checking Play afterwards starts
        // nothing.
        QString error = QStringLiteral("untouched");
        QVERIFY(!main->openReview(m_first.id, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!main->isVisible());
        QVERIFY(!main->reviewGeneration());
        QCOMPARE(main->recordingReview()->currentReviewSample(), -1);
        main->recordingReview()->replayAction()->setChecked(true);
        QVERIFY(!main->recordingReview()->replaying());
    }

    // The window goes while its replay timer runs.
    void destroyDuringReplay()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->show();
        QString error;
        QVERIFY2(main->openReview(m_first.id, &error), qPrintable(error));
        QPointer<RecordingReview> review = main->recordingReview();
        playFrom(main, 10, 4.0);
        // This waits for the review's own timer to move the cursor. From sample 10 at 4x about
        // five seconds remain, so the replay is still running when the window goes.
        QTRY_VERIFY(review->currentReviewSample() > 10);
        QVERIFY(review->replaying());
        // The window is destroyed from the event loop, while the replay timer is active. The
        // lambda refers to the local pointer, so the wait that follows must see it done before the
        // test returns.
        QTimer::singleShot(0, [&] { window.reset(); });
        QTRY_VERIFY(!window);
        QVERIFY(!review);
        QTest::qWait(100);
    }

    // The subjects dialog's calls: a recording opens its review, a subject starts an exam with
    // that customer preselected, and the preselection is cleared afterwards.
    void subjectsDialogCalls()
    {
        // A connected sensor, so that a start reaches its dialog.
        FrameGenerator generator;
        FrameGenerator::Stream stream;
        stream.kind = 5;
        generator.startStream(stream);
        DeviceDescriptor device;
        device.comPort = generator.devicePath();
        DeviceEngine engine(device, nullptr, quickDeviceTiming());
        // The test waits for the connection before the window is built. The generator and engine
        // are declared before the window and outlive it, as it borrows the engine.
        QTRY_VERIFY_WITH_TIMEOUT(engine.isConnected(), 15000);
        auto window = makeWindow(&engine);
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        QVERIFY2(main->openReview(m_first.id, &error), qPrintable(error));
        RecordingReview* review = main->recordingReview();
        playFrom(main, 0, 1.0);
        QVERIFY(review->replaying());

        m_dialogs.act = [&](QDialog& dialog) {
            if (dialog.objectName() != QLatin1String("subjectsHistoryDialog"))
                return;
            QVERIFY(!review->replaying()); // a pick stops the replay first
            auto* subjects = dialog.findChild<QTableWidget*>(QStringLiteral("subjectsTable"));
            auto* recordings = dialog.findChild<QTableWidget*>(QStringLiteral("recordingsTable"));
            QVERIFY(subjects && recordings);
            for (int row = 0; row < subjects->rowCount(); ++row)
                if (subjects->item(row, 1)->text() == QLatin1String("Avi Cohen"))
                    subjects->setCurrentCell(row, 0);
            // Choosing the subject fills the recordings table at once, without waiting for events.
            // This customer has one recording, so row 0 is the right one.
            QCOMPARE(recordings->rowCount(), 1);
            recordings->setCurrentCell(0, 0);
            dialog.findChild<QPushButton*>(QStringLiteral("reviewRecording"))->click();
        };
        review->subjectsHistoryAction()->trigger();
        QCOMPARE(m_dialogs.seen, QStringList{QStringLiteral("subjectsHistoryDialog")});
        QCOMPARE(main->state().sessionId, m_second.id);

        // A new exam for the subject: the start dialog opens with that customer current.
        main->form()->actionStop->trigger();
        m_dialogs.seen.clear();
        // Filled by the handler whenever the start dialog is run, and left empty when no customer
        // row is current. It is cleared before the second start so that an old value cannot decide
        // the check.
        QString current;
        m_dialogs.act = [&](QDialog& dialog) {
            if (dialog.objectName() == QLatin1String("subjectsHistoryDialog")) {
                auto* subjects = dialog.findChild<QTableWidget*>(QStringLiteral("subjectsTable"));
                for (int row = 0; row < subjects->rowCount(); ++row)
                    if (subjects->item(row, 1)->text() == QLatin1String("Avi Cohen"))
                        subjects->setCurrentCell(row, 0);
                dialog.findChild<QPushButton*>(QStringLiteral("newExamForSubject"))->click();
            } else if (dialog.objectName() == QLatin1String("StartSession")) {
                auto* customers = dialog.findChild<QTableWidget*>(QStringLiteral("usersTable"));
                QVERIFY(customers);
                current = customers->currentRow() >= 0 && customers->item(customers->currentRow(), 0)
                    ? customers->item(customers->currentRow(), 0)->text()
                    : QString();
            }
        };
        main->showSubjectsAndHistory();
        // The order matters: the history dialog has to finish before the start dialog is run,
        // because the pick made in the first one sets the customer for the second.
        QCOMPARE(m_dialogs.seen, (QStringList{QStringLiteral("subjectsHistoryDialog"), QStringLiteral("StartSession")}));
        QCOMPARE(current, QStringLiteral("Avi Cohen"));
        QVERIFY(!main->state().sessionActive); // nothing was chosen in the start dialog
        // The next start has no preselection.
        m_dialogs.seen.clear();
        current.clear();
        main->form()->actionStart_New_Session->trigger();
        QCOMPARE(m_dialogs.seen, QStringList{QStringLiteral("StartSession")});
        // The preselection is good for one start, even when that start was given up without a
        // session.
        QVERIFY(current != QStringLiteral("Avi Cohen"));
        window.reset();
    }

    // The window in review with the replay tool bar, English and Hebrew.
    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("he") << QStringLiteral("he");
    }

    void screenshots()
    {
        QFETCH(QString, language);
        std::unique_ptr<KestrilonNext::ApplicationUiTranslator> translator;
        if (language == QLatin1String("he")) {
            // The language, translator and layout direction are set before the window is built, so
            // its texts and layout come up in that language from the beginning.
            qApp->setProperty("kestrilonUiLocale", language);
            translator = std::make_unique<KestrilonNext::ApplicationUiTranslator>(language);
            QCoreApplication::installTranslator(translator.get());
            qApp->setLayoutDirection(Qt::RightToLeft);
        }
        {
            // The window lives in an inner block so that it is gone before the translator is
            // removed and the direction is turned back.
            auto window = makeWindow();
            auto* main = qobject_cast<MainWindow*>(window.get());
            window->resize(1600, 1000);
            window->show();
            QString error;
            QVERIFY2(main->openReview(m_first.id, &error), qPrintable(error));
            RecordingReview* review = main->recordingReview();
            main->form()->zoomSpinBox->setValue(1.0);
            review->sampleSlider()->setValue(450);
            if (language == QLatin1String("he"))
                QVERIFY(review->replayAction()->text() != QStringLiteral("Replay / Pause"));
            QTest::qWait(400);
            saveScreenGrab(window.get(), QStringLiteral("replay-classic-") + language);
            // The tick lies in the middle of the pause, so the picture shows a held row with the
            // playhead beyond it. The evidence holds this one marker, and loading it replaces the
            // classic review in the same window.
            const QJsonObject marker = hostMarker(m_host, rowTicksMainWindowReplay()[9] + secondMainWindowReplay);
            QVERIFY2(main->loadReview(hostSessionMainWindowReplay, hostEvidence(m_host, {marker}), m_replay, &error), qPrintable(error));
            QString message;
            QVERIFY(main->seekToEvidenceMarker(marker, main->captureEvidenceSnapshot(), &message));
            main->form()->zoomSpinBox->setValue(0.1);
            QTest::qWait(400);
            saveScreenGrab(window.get(), QStringLiteral("replay-host-") + language);
        }
        if (translator) {
            qApp->setLayoutDirection(Qt::LeftToRight);
            QCoreApplication::removeTranslator(translator.get());
            qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
        }
    }
};

// Supplies a main with a QApplication, which the widgets need. The moc output is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(tst_MainWindowReplay)
#include "tst_MainWindowReplay.moc"
