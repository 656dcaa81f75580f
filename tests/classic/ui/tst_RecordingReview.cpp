/*
 * Drives a recording review through a fake window that supplies the sample count, flags and
 * evidence and notes what the review asks of it. Classic recordings turn a sample into time at 60
 * Hz; host recordings carry a tick for each row, and the last row reached is held until the next.
 * initTestCase makes one host recording, which the host tests share through m_replay. Most tests
 * open a window with openHost or openClassic, then move the slider, trigger actions or pass a
 * chosen number of milliseconds to advanceReplay, so results do not depend on the wall clock.
 */
#include "FakeReviewWindow.h"
#include "HostReplayRecording.h"

#include "classic/ReviewTiming.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QJsonArray>
#include <QtEndian>
#include <QtTest>

namespace {

// One tick is a nanosecond here. The origin is not zero, so an absolute tick mistaken for elapsed
// time gives a visibly wrong result.
const std::uint64_t origin = 3000000000ULL;
const std::uint64_t second = 1000000000ULL;

// 20 rows: 10 at 60 Hz from origin + 100 ms, a pause of 2 s, 10 more; the gate 1 s after.
QVector<std::uint64_t> rowTicks()
{
    // Measured from the origin, row 0 is at 100 ms, row 8 at 233.333336 ms, row 9 at 250.000003
    // ms, row 10 at 2250.000003 ms and row 19 at 2400.000006 ms. The gate therefore falls at
    // 3400.000006 ms.
    QVector<std::uint64_t> ticks;
    std::uint64_t t = origin + second / 10;
    for (int i = 0; i < 20; ++i) {
        ticks << t;
        // The step is added after the row is stored, so i == 9 puts the pause between rows 9 and
        // 10. The 16666667 is a sixtieth of a second rounded up, which places row 9 three ticks
        // past 250 ms.
        t += i == 9 ? 2 * second : 16666667ULL;
    }
    return ticks;
}

// Builds evidence that agrees with the recording: clock, row counts and gate come from rec and
// only the events are chosen by the test. Ticks are written as decimal strings because a JSON
// number read as a double is exact only up to 2^53.
QJsonObject hostEvidence(const HostReplayRecording &rec, const QJsonArray &events)
{
    return QJsonObject{
        {"receipt", QJsonObject{{"contract", "native-prepared-session-5"}, {"session_id", 12},
                                {"source_clock_required", true}, {"source_clock", rec.sourceClock}}},
        {"save_result", QJsonObject{{"success", true}, {"source_clock_required", true},
                                    {"accepted_chart_records", double(rec.report.accepted_chart_records)},
                                    {"source_clock_rows", double(rec.report.source_clock_rows)},
                                    {"source_gate_ticks", QString::number(quint64(rec.report.source_gate_ticks))}}},
        {"events", events}};
}

// Takes the clock id from the same recording, so two markers from here differ only in their tick.
// Tests use that to vary the tick alone.
QJsonObject hostMarker(const HostReplayRecording &rec, std::uint64_t tick)
{
    return QJsonObject{{"kind", "question_started"},
                       {"source_clock_id", rec.sourceClock["clock_id"]},
                       {"host_counter_ticks", QString::number(quint64(tick))}};
}

}

class tst_RecordingReview : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled once by initTestCase. Tests read its paths, clock and report but leave it unchanged,
    // because later tests use the same recording.
    HostReplayRecording m_rec;
    // Shared and const, so several windows can be given the same replay without one test altering
    // it for the next.
    std::shared_ptr<const NativeHostReplay> m_replay;

    // The order matters: the toolbar call creates the slider that the reset then works on, and the
    // replay is set before the cursor is placed, so the cursor starts at the origin, with no row
    // held, instead of on sample 0. The sample count of 20 has to match the rows of m_replay.
    void openHost(FakeReviewWindow &window)
    {
        window.samples = 20;
        window.review->createRecordingReviewToolbar();
        window.review->resetSampleSlider();
        window.review->setHostReplay(m_replay);
        window.review->placeInitialCursor();
    }

    // Same order as openHost, but a null replay selects the 60 Hz timing. The cursor then starts
    // on sample 0, and 601 samples run from 0.0 to 10.0 s.
    void openClassic(FakeReviewWindow &window, int samples)
    {
        window.samples = samples;
        window.review->createRecordingReviewToolbar();
        window.review->resetSampleSlider();
        window.review->setHostReplay(nullptr);
        window.review->placeInitialCursor();
    }

private slots:
    // QtTest runs this once before the other slots, and a failure here skips them all, so they can
    // rely on m_replay being set.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the recording is made, so anything that reads these variables while it is
        // written is pointed into the temporary folder, which is removed with m_dir.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        const QString folder = m_dir.filePath("sessions") + "/";
        QVERIFY(QDir().mkpath(folder));
        const QVector<std::uint64_t> ticks = rowTicks();
        // An empty string means success; otherwise the text becomes the failure message. The gate
        // is passed as one second after the last row, which creates the tail that the replay test
        // runs into.
        const QString error = recordHostReplay(folder, 12, origin, ticks, ticks.last() + second, m_rec);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_replay = std::make_shared<const NativeHostReplay>(
            m_rec.sourceClock, m_rec.clockBytes, m_rec.report.source_gate_ticks,
            qint64(m_rec.report.accepted_chart_records));
    }

    void toolbarIsBuiltOnce()
    {
        FakeReviewWindow window;
        // With a toolbar already in the window, the later count of 2 means this one plus a single
        // review toolbar, although the create call is made twice.
        window.addToolBar(QStringLiteral("main"));
        RecordingReview &review = *window.review;
        review.createRecordingReviewToolbar();
        QAction *replay = review.replayAction();
        review.createRecordingReviewToolbar();
        QCOMPARE(review.replayAction(), replay);
        QCOMPARE(window.findChildren<QToolBar *>().size(), 2);
        QToolBar *bar = review.reviewToolbar();
        QCOMPARE(bar->objectName(), QStringLiteral("recordingReviewToolbar"));
        QCOMPARE(bar->windowTitle(), QStringLiteral("Recording review"));
        QVERIFY(!bar->isMovable());
        QCOMPARE(window.toolBarArea(bar), Qt::TopToolBarArea);
        // The break puts the review toolbar on a row of its own beneath the main one.
        QVERIFY(window.toolBarBreak(bar));
        const QList<QAction *> actions = bar->actions();
        QCOMPARE(actions.size(), 6);
        QCOMPARE(actions.at(0), replay);
        QCOMPARE(actions.at(1)->objectName(), QStringLiteral("reviewBackward"));
        QCOMPARE(actions.at(2)->objectName(), QStringLiteral("reviewForward"));
        QVERIFY(actions.at(4)->isSeparator());
        QCOMPARE(actions.at(5), review.exportCsvAction());
        // These two actions exist and can be triggered, but are not placed on the review toolbar.
        QVERIFY(!actions.contains(review.subjectsHistoryAction()));
        QVERIFY(!actions.contains(review.reviewVideoAction()));
        QVERIFY(replay->isCheckable());
        QCOMPARE(replay->text(), QStringLiteral("Replay / Pause"));
        QCOMPARE(replay->toolTip(), QStringLiteral("Move the review cursor through the original recording. No exam is created or uploaded."));
        QCOMPARE(review.sampleSlider()->minimumWidth(), 160);
        QCOMPARE(review.speedCombo()->count(), 5);
        const QStringList texts{"0.25x", "0.5x", "1x", "2x", "4x"};
        const QList<double> data{0.25, 0.5, 1.0, 2.0, 4.0};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(review.speedCombo()->itemText(i), texts.at(i));
            QCOMPARE(review.speedCombo()->itemData(i).toDouble(), data.at(i));
        }
        // Index 2 is 1x. Tests that choose a speed by index depend on this order: 0 is 0.25x and 4
        // is 4x.
        QCOMPARE(review.speedCombo()->currentIndex(), 2);
        QCOMPARE(review.replayTimer()->interval(), 8);
        QCOMPARE(review.replayTimer()->timerType(), Qt::PreciseTimer);
        QVERIFY(!review.replayTimer()->isActive());
        review.exportCsvAction()->trigger();
        review.subjectsHistoryAction()->trigger();
        // A count of exactly 1 also shows that the second create call did not connect the actions
        // again; a double connection would give 2.
        QCOMPARE(window.exports, 1);
        QCOMPARE(window.subjectDialogs, 1);
    }

    void hostReplayFollowsTheRecordedTicks()
    {
        // The hashes are compared again at the end, to show that replaying and seeking leave the
        // recorded files as they were.
        const QString clockBefore = sha256sumOf(m_rec.clockPath);
        const QString chartBefore = sha256sumOf(m_rec.chartPath);
        // A failed read could give two empty hashes that compare equal, so the first one must have
        // content.
        QVERIFY(!clockBefore.isEmpty());
        FakeReviewWindow window;
        window.videoAvailable = true;
        window.player = true;
        RecordingReview &review = *window.review;
        openHost(window);
        QCOMPARE(review.playheadTick(), origin);
        // The origin lies 100 ms before row 0, so no row has been reached and the sample is -1.
        QCOMPARE(review.currentReviewSample(), -1);
        QVERIFY(review.timingText().endsWith(QStringLiteral("| before first record")));
        // Nothing lies before the origin, so Backward is hidden there, just as Forward is hidden
        // at the gate.
        QVERIFY(!review.backwardAction()->isVisible());
        QVERIFY(review.forwardAction()->isVisible());
        QCOMPARE(review.timingToolTip(), ReviewTiming::hostTimingToolTip());
        QCOMPARE(review.sampleSlider()->toolTip(), ReviewTiming::hostSliderToolTip());

        // Play at the origin plays forward; 250 ms at 1x is 250,000,000 ticks.
        review.replayAction()->setChecked(true);
        QVERIFY(review.replayTimer()->isActive());
        QCOMPARE(review.replayDirection(), 1);
        QCOMPARE(review.replayAction()->text(), QStringLiteral("Pause"));
        review.advanceReplay(250);
        QCOMPARE(review.playheadTick(), origin + 250000000ULL);
        // 100 ms + 9 rows later: row 8 is held, in a gap between rows.
        QCOMPARE(review.currentReviewSample(), 8);
        QCOMPARE(review.sampleSlider()->value(), 8);
        QCOMPARE(window.cursor, 8);
        // The total is worked out from the gate and reads 3.400. The first number is the
        // playhead's distance from the origin, not the time of the held row, which is about 0.233.
        QCOMPARE(review.timingText(), QStringLiteral("Host graph 0.250 / %1 s | gap: held record")
                                          .arg(QString::number(double(m_replay->gateTicks() - origin) / 1e9, 'f', 3)));

        // A speed change sets a new anchor; 250 ms at 0.25x is 62,500,000 ticks.
        review.speedCombo()->setCurrentIndex(0);
        const std::uint64_t anchor = review.playheadTick();
        review.advanceReplay(250);
        QCOMPARE(review.playheadTick(), anchor + 62500000ULL);

        // Into the 2 s pause: row 9 stays held.
        review.speedCombo()->setCurrentIndex(2);
        review.advanceReplay(1000);
        // The playhead is now at 250 + 62.5 + 1000 = 1312.5 ms, still short of row 10 at 2250 ms.
        QCOMPARE(review.currentReviewSample(), 9);
        QVERIFY(review.timingText().endsWith(QStringLiteral("| gap: held record")));

        // On a row exactly: the slider seeks by the row's admission tick.
        review.replayAction()->setChecked(false);
        review.sampleSlider()->setValue(12);
        // Row 12 lies two steps after row 10, about 2283.333 ms from the origin. The playhead
        // takes exactly that tick, so the label says admission and not gap.
        QCOMPARE(review.playheadTick(), m_replay->admissionTick(12));
        QVERIFY(review.timingText().endsWith(QStringLiteral("| admission")));

        // However long the time, play stops at the gate, on the tail.
        review.replayAction()->setChecked(true);
        // An hour of elapsed time against a recording of 3.4 s: the step is cut at the gate and
        // replay switches itself off, which also stops the timer.
        review.advanceReplay(3600000);
        QCOMPARE(review.playheadTick(), m_replay->gateTicks());
        QVERIFY(!review.replayAction()->isChecked());
        QVERIFY(!review.replayTimer()->isActive());
        // The last row is at 2400 ms and the gate at 3400 ms, so row 19 is held through the final
        // second.
        QCOMPARE(review.currentReviewSample(), 19);
        QVERIFY(review.timingText().endsWith(QStringLiteral("| tail: held record")));
        QVERIFY(review.forwardAction()->isVisible() == false);

        // Play at the gate plays backwards, down to the origin.
        review.replayAction()->setChecked(true);
        QCOMPARE(review.replayDirection(), -1);
        review.advanceReplay(3600000);
        // The same hour backwards is cut at the origin. The playhead must not go below it, since
        // ticks are unsigned and a subtraction past zero would wrap to a huge value.
        QCOMPARE(review.playheadTick(), origin);
        QVERIFY(!review.replayAction()->isChecked());
        QCOMPARE(review.currentReviewSample(), -1);
        QVERIFY(review.timingText().endsWith(QStringLiteral("| before first record")));

        // Host timing moves neither the video nor the camera.
        QVERIFY(window.playerSeeks.isEmpty());
        QVERIFY(window.camera.positions.isEmpty());
        QCOMPARE(sha256sumOf(m_rec.clockPath), clockBefore);
        QCOMPARE(sha256sumOf(m_rec.chartPath), chartBefore);
    }

    void backwardAndForwardStartReplay()
    {
        FakeReviewWindow window;
        RecordingReview &review = *window.review;
        openHost(window);
        // Row 10 is neither the first nor the last position, so both directions have something to
        // play and the action alone decides which is used.
        review.sampleSlider()->setValue(10);
        review.backwardAction()->trigger();
        QCOMPARE(review.replayDirection(), -1);
        QVERIFY(review.replayAction()->isChecked());
        review.advanceReplay(1000);
        // One second back from row 10 lands at about 1250 ms, inside the pause, so row 9 is the
        // held one. Backward play subtracts ticks and does not step from row to row.
        QCOMPARE(review.playheadTick(), m_replay->admissionTick(10) - second);
        QCOMPARE(review.currentReviewSample(), 9);
        // Forward is triggered while the backward replay is still on, so it has to turn the
        // direction without stopping the timer.
        review.forwardAction()->trigger();
        QCOMPARE(review.replayDirection(), 1);
        QVERIFY(review.replayTimer()->isActive());
    }

    void hostTimingThatCannotBeUsedStops_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<double>("speed");
        // The replay has 20 rows. With 19 samples in the window, a row number would no longer name
        // the same sample on both sides.
        QTest::newRow("row count differs") << 19 << 1.0;
        QTest::newRow("unsupported speed") << 20 << 3.0;
        // NaN is unequal to every number and makes ordinary range comparisons false, so a check
        // such as "speed <= 0" would not catch it.
        QTest::newRow("speed not a number") << 20 << std::nan("");
    }

    void hostTimingThatCannotBeUsedStops()
    {
        QFETCH(int, samples);
        QFETCH(double, speed);
        FakeReviewWindow window;
        RecordingReview &review = *window.review;
        openHost(window);
        // Index 2 is the current entry. Replacing its data changes the speed that is read while
        // the selected index stays the same.
        review.speedCombo()->setItemData(2, speed);
        // Changed only after opening, so the mismatch appears in a review that had started with
        // matching timing.
        window.samples = samples;
        review.replayAction()->setChecked(true);
        review.advanceReplay(100);
        QVERIFY(!review.replayAction()->isChecked());
        QVERIFY(!review.replayTimer()->isActive());
        QCOMPARE(review.timingText(), QStringLiteral("Host replay unavailable. Timing was not replaced by 60 Hz."));
        // Refused steps leave the playhead where it was: 100 ms at 1x would have moved it
        // 100,000,000 ticks past the origin.
        QCOMPARE(review.playheadTick(), origin);
        // Only a differing row count is expected to make the playhead itself invalid and hide both
        // direction actions. The speed cases end after the common checks.
        if (samples != 20) {
            QVERIFY(!review.hostPlayheadValid());
            QVERIFY(!review.backwardAction()->isVisible());
            QVERIFY(!review.forwardAction()->isVisible());
            // A slider move does not fall back to a 60 Hz position either.
            review.sampleSlider()->setValue(5);
            QCOMPARE(review.playheadTick(), origin);
            QCOMPARE(review.timingText(), QStringLiteral("Host replay unavailable. Timing was not replaced by 60 Hz."));
        }
    }

    void originEqualToGateHasNothingToPlay()
    {
        // One row, admitted at the origin, which is also the gate.
        QByteArray file = m_rec.clockBytes.left(72);
        QByteArray row(72, '\0');
        qToLittleEndian<quint64>(0, row.data());
        qToLittleEndian<quint64>(origin, row.data() + 8);
        file += row;
        auto replay = std::make_shared<const NativeHostReplay>(m_rec.sourceClock, file, origin, 1);
        FakeReviewWindow window;
        window.samples = 1;
        RecordingReview &review = *window.review;
        review.createRecordingReviewToolbar();
        review.setHostReplay(replay);
        review.placeInitialCursor();
        QVERIFY(review.timingText().endsWith(QStringLiteral("| admission")));
        // With origin and gate on the same tick there is no distance to cover in either direction,
        // so the action unchecks itself at once, and the label stays on the row instead of
        // reporting an error.
        review.replayAction()->setChecked(true);
        QVERIFY(!review.replayAction()->isChecked());
        QVERIFY(!review.replayTimer()->isActive());
        QVERIFY(review.timingText().endsWith(QStringLiteral("| admission")));
    }

    void classicReplayAtSixtyHertz_data()
    {
        QTest::addColumn<int>("speedIndex");
        QTest::addColumn<int>("target");
        // One second at 60 Hz is 60 samples times the speed, counted from sample 100: 100 + 60 =
        // 160, 100 + 240 = 340 and 100 + 15 = 115.
        QTest::newRow("1x") << 2 << 160;
        QTest::newRow("4x") << 4 << 340;
        QTest::newRow("0.25x") << 0 << 115;
    }

    void classicReplayAtSixtyHertz()
    {
        QFETCH(int, speedIndex);
        QFETCH(int, target);
        FakeReviewWindow window;
        window.videoAvailable = true;
        window.player = true;
        RecordingReview &review = *window.review;
        openClassic(window, 601);
        QCOMPARE(window.cursor, 0);
        QCOMPARE(review.timingText(), QStringLiteral("0.0 / 10.0 s"));
        // Placing the first cursor already seeks the video once, to 0 ms.
        QCOMPARE(window.playerSeeks, QList<qint32>{0});
        review.sampleSlider()->setValue(100);
        review.speedCombo()->setCurrentIndex(speedIndex);
        review.replayAction()->setChecked(true);
        QCOMPARE(review.replayDirection(), 1);
        review.advanceReplay(1000);
        QCOMPARE(review.currentReviewSample(), target);
        QCOMPARE(review.sampleSlider()->value(), target);
        QCOMPARE(window.playerSeeks.last(), qint32(recordedSampleMs(target)));
        // The first number is the time in milliseconds. The second is 1 for a position set by a
        // replay step and 0 for one set by a seek or a drag; the last is 1 only on the final
        // sample.
        QCOMPARE(window.camera.positions.last(),
                 QStringLiteral("%1/1/1/0").arg(recordedSampleMs(target)));
        QVERIFY(review.replayAction()->isChecked());
        // Running past the end stops on the last sample.
        review.advanceReplay(3600000);
        QCOMPARE(review.currentReviewSample(), 600);
        QVERIFY(!review.replayAction()->isChecked());
        // The second number is still 1: the camera gets the last position as part of the replay
        // step, although the action is unchecked by the time the step returns.
        QCOMPARE(window.camera.positions.last(), QStringLiteral("10000/1/1/1"));
        QCOMPARE(review.timingText(), QStringLiteral("10.0 / 10.0 s"));
    }

    void playerFollowsTheCursor_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("ms");
        // 1000 / 60 is 16.67, and the milliseconds are cut down to 16, not rounded.
        QTest::newRow("1") << 1 << 16;
        QTest::newRow("60") << 60 << 1000;
        QTest::newRow("beyond the end is the last") << 5000 << 10000;
        QTest::newRow("negative is the first") << -3 << 0;
    }

    void playerFollowsTheCursor()
    {
        QFETCH(int, sample);
        QFETCH(int, ms);
        FakeReviewWindow window;
        window.videoAvailable = true;
        window.player = true;
        // Half zoom draws two pixels per sample, so a viewport of 100 pixels shows 50 samples and
        // its middle is 25 samples from the left edge.
        window.zoom = 0.5;
        window.viewport = 100;
        openClassic(window, 601);
        window.review->setReviewSamplePosition(sample, false);
        QCOMPARE(window.playerSeeks.last(), ms);
        const int e = qBound(0, sample, 600);
        QCOMPARE(window.cursor, e);
        // The view keeps the cursor in the middle once there is room to its left. Sample 60 gives
        // first sample 35 and pixel 50; sample 1 cannot scroll below 0 and gives pixel 2.
        QCOMPARE(window.firstVisible, qMax(0, e - 25));
        QCOMPARE(window.cursorPixel, (e - qMax(0, e - 25)) * 2);
        // The values use the clamped sample, so a request for 5000 is reported as 10000 ms with
        // the end mark set.
        QCOMPARE(window.camera.positions.last(), QStringLiteral("%1/0/1/%2").arg(ms).arg(e == 600));
        QCOMPARE(window.review->backwardAction()->isVisible(), e > 0);
        QCOMPARE(window.review->forwardAction()->isVisible(), e < 600);
    }

    // Dragging the chart cursor pauses the replay and moves the slider; without host timing the
    // video and camera follow, with it the playhead takes the row's admission tick.
    void draggedCursor_data()
    {
        QTest::addColumn<bool>("host");
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("shown");
        QTest::newRow("classic 60") << false << 60 << 60;
        QTest::newRow("classic beyond the end") << false << 900 << 600;
        QTest::newRow("classic negative") << false << -4 << 0;
        QTest::newRow("host row 12") << true << 12 << 12;
        // Row numbers beyond the recording are clamped to the last row, 19, and not to the gate
        // that lies one second later.
        QTest::newRow("host beyond the end") << true << 50 << 19;
    }

    void draggedCursor()
    {
        QFETCH(bool, host);
        QFETCH(int, sample);
        QFETCH(int, shown);
        FakeReviewWindow window;
        window.videoAvailable = true;
        window.player = true;
        if (host)
            openHost(window);
        else
            openClassic(window, 601);
        RecordingReview &review = *window.review;
        review.replayAction()->setChecked(true);
        QVERIFY(review.replaying());
        // Cleared after the replay has started, so the lists checked below hold only what the drag
        // itself causes.
        window.playerSeeks.clear();
        window.camera.positions.clear();
        review.followDraggedCursor(sample);
        QVERIFY(!review.replaying());
        QVERIFY(!review.replayAction()->isChecked());
        QCOMPARE(review.sampleSlider()->value(), shown);
        QCOMPARE(review.currentReviewSample(), shown);
        if (host) {
            // The host label decides: neither the origin nor the gate is a row's tick here.
            QVERIFY(review.backwardAction()->isVisible());
            QVERIFY(review.forwardAction()->isVisible());
        } else {
            QCOMPARE(review.backwardAction()->isVisible(), shown > 0);
            QCOMPARE(review.forwardAction()->isVisible(), shown < int(window.samples) - 1);
        }
        if (host) {
            // Compared with the ticks the recording was made from, and not with what m_replay
            // reports, which makes it an independent check.
            QCOMPARE(review.playheadTick(), rowTicks().at(shown));
            QVERIFY(window.playerSeeks.isEmpty());
            QVERIFY(window.camera.positions.isEmpty());
        } else {
            const int ms = int(qint64(shown) * 1000 / 60);
            // The list has exactly one entry: stopping the replay and moving the slider must not
            // add a second seek for the same drag.
            QCOMPARE(window.playerSeeks, QList<qint32>{ms});
            QCOMPARE(window.camera.positions, QStringList{QStringLiteral("%1/0/1/%2").arg(ms).arg(shown == 600)});
            // A replay started afterwards runs from there.
            review.replayAction()->setChecked(true);
            review.advanceReplay(1000);
            // From the last sample the replay can only run backwards, so one second gives 600 - 60
            // = 540. Elsewhere it runs forwards: 60 becomes 120.
            QCOMPARE(review.currentReviewSample(), shown == 600 ? 540 : shown + 60);
        }
    }

    // A handler of Backward or Forward may destroy the review while the cursor moves.
    void reviewDestroyedFromAnActionHandler_data()
    {
        QTest::addColumn<bool>("dragged");
        QTest::newRow("replay step") << false;
        QTest::newRow("dragged cursor") << true;
    }

    void reviewDestroyedFromAnActionHandler()
    {
        QFETCH(bool, dragged);
        FakeReviewWindow window;
        openClassic(window, 600);
        // A QPointer becomes null when its object is deleted, so the end of the test can tell that
        // the handler ran without touching freed memory.
        QPointer<RecordingReview> review = window.review;
        QVERIFY(!review->backwardAction()->isVisible());
        // At sample 0 Backward is hidden. Moving off it makes the action visible, which emits
        // changed() and deletes the review in the middle of its own cursor update.
        connect(review->backwardAction(), &QAction::changed, &window, [&window] {
            delete window.review;
            window.review = nullptr;
        });
        const int moves = window.cursorMoves;
        if (dragged) {
            review->followDraggedCursor(100);
        } else {
            review->replayAction()->setChecked(true);
            review->advanceReplay(1000);
        }
        QVERIFY(!review);
        // After the handler returns, the review must not go on to move the window's cursor. An
        // update that continues past the visibility change would use a deleted object.
        QCOMPARE(window.cursorMoves, moves);
        QVERIFY(window.camera.positions.size() <= 1);
    }

    void replayDirectionAtTheEnds()
    {
        FakeReviewWindow window;
        RecordingReview &review = *window.review;
        openClassic(window, 100);
        // Sample 99 is the last of 100, so only backward play is possible; at sample 0 it is
        // forward again.
        review.sampleSlider()->setValue(99);
        review.replayAction()->setChecked(true);
        QCOMPARE(review.replayDirection(), -1);
        review.replayAction()->setChecked(false);
        review.sampleSlider()->setValue(0);
        review.replayAction()->setChecked(true);
        QCOMPARE(review.replayDirection(), 1);
    }

    void oneSampleStopsAtOnce()
    {
        FakeReviewWindow window;
        RecordingReview &review = *window.review;
        openClassic(window, 1);
        QCOMPARE(review.sampleSlider()->maximum(), 0);
        review.replayAction()->setChecked(true);
        // A single sample is both first and last. Direction 1 shows that the test for the
        // beginning wins over the one for the end.
        QCOMPARE(review.replayDirection(), 1);
        review.advanceReplay(8);
        QCOMPARE(review.currentReviewSample(), 0);
        QVERIFY(!review.replayAction()->isChecked());
    }

    void pressingTheSliderPauses()
    {
        FakeReviewWindow window;
        RecordingReview &review = *window.review;
        openClassic(window, 600);
        review.replayAction()->setChecked(true);
        QVERIFY(review.replayTimer()->isActive());
        // Emits the signal without a mouse press. The slider's value does not change, so the pause
        // comes from the press alone.
        QMetaObject::invokeMethod(review.sampleSlider(), "sliderPressed");
        QVERIFY(!review.replayAction()->isChecked());
        QVERIFY(!review.replayTimer()->isActive());
        review.sampleSlider()->setValue(300);
        QCOMPARE(review.currentReviewSample(), 300);
        // Choosing a new position after the press leaves the replay paused; it does not resume by
        // itself.
        QVERIFY(!review.replayAction()->isChecked());
    }

    void graphWaitsForTheVideo()
    {
        FakeReviewWindow window;
        RecordingReview &review = *window.review;
        openClassic(window, 600);
        review.sampleSlider()->setValue(100);
        review.replayAction()->setChecked(true);
        // The camera is 10 frames behind its target with a request still open, so the step returns
        // without moving the graph.
        window.camera.inFlight = true;
        window.camera.shown = 10;
        window.camera.target = 20;
        review.advanceReplay(1000);
        QCOMPARE(review.currentReviewSample(), 100);
        window.camera.target = 12; // two frames away: no longer held
        review.advanceReplay(1000);
        // The result is 160 and not 220: the second spent waiting is dropped, and replay goes on
        // from where the graph stood.
        QCOMPARE(review.currentReviewSample(), 160);
    }

    void replayRefusesOutsideReview_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<int>("samples");
        QTest::newRow("not reviewing") << false << false << 100;
        QTest::newRow("recording") << true << true << 100;
        QTest::newRow("no samples") << true << false << 0;
    }

    void replayRefusesOutsideReview()
    {
        QFETCH(bool, loaded);
        QFETCH(bool, recording);
        QFETCH(int, samples);
        FakeReviewWindow window;
        RecordingReview &review = *window.review;
        // Opened in a valid state first and changed afterwards, so each refusal comes from the
        // flags at the time of the call and not from a failed opening.
        openClassic(window, 100);
        window.cursorMoves = 0;
        window.loaded = loaded;
        window.recording = recording;
        window.samples = samples;
        review.replayAction()->setChecked(true);
        QVERIFY(!review.replayAction()->isChecked());
        // Called although the replay is off, to show that the step checks the state for itself.
        // The direct position call below has to refuse as well.
        review.advanceReplay(1000);
        review.setReviewSamplePosition(50, false);
        QCOMPARE(window.cursorMoves, 0);
    }

    void reviewVideoToggle()
    {
        FakeReviewWindow window;
        RecordingReview &review = *window.review;
        openClassic(window, 100);
        window.videoAvailable = true;
        window.player = true;
        review.reviewVideoAction()->trigger();
        QVERIFY(window.playerShown);
        review.reviewVideoAction()->trigger();
        QVERIFY(!window.playerShown);
        QCOMPARE(window.cameraControlUpdates, 2);
        // Without the session video: the recorded camera's monitor, when it has something.
        window.player = false;
        review.reviewVideoAction()->trigger();
        // The recorded camera has no rows yet, so the monitor stays closed, but the trigger still
        // updates the camera controls. That is why the total reaches 5: two triggers with the
        // player and three without.
        QVERIFY(!window.camera.monitor);
        window.camera.rows = true;
        review.reviewVideoAction()->trigger();
        QVERIFY(window.camera.monitor);
        review.reviewVideoAction()->trigger();
        QVERIFY(!window.camera.monitor);
        QCOMPARE(window.cameraControlUpdates, 5);
        window.loaded = false;
        review.reviewVideoAction()->trigger();
        // With no recording loaded the trigger returns early, and the count stays at 5.
        QCOMPARE(window.cameraControlUpdates, 5);
    }

    void hostMarkerSeeksTheHeldRowAndKeepsTheTick()
    {
        FakeReviewWindow window;
        RecordingReview &review = *window.review;
        // One second into the pause, about 1250 ms from the origin. No row has this tick, so a
        // seek that snapped to a row would show up.
        const std::uint64_t gapTick = m_replay->admissionTick(9) + second;
        window.evidence = hostEvidence(m_rec, {hostMarker(m_rec, gapTick), hostMarker(m_rec, origin)});
        openHost(window);
        const EvidenceReviewSnapshot snapshot = review.captureEvidenceSnapshot();
        QVERIFY(review.isSnapshotCurrent(snapshot, 20, window.folder));
        QVERIFY(review.canSeekToEvidenceMarker(hostMarker(m_rec, gapTick), snapshot));
        // One tick later still lies inside the recording, but no such event is in the evidence. A
        // marker has to match a recorded event, not just fall in range.
        QVERIFY(!review.canSeekToEvidenceMarker(hostMarker(m_rec, gapTick + 1), snapshot));

        // Started first, so the test also covers a seek that has to stop a running replay.
        review.replayAction()->setChecked(true);
        QString message;
        QVERIFY(review.seekToEvidenceMarker(hostMarker(m_rec, gapTick), snapshot, &message));
        QCOMPARE(message, QStringLiteral("Showing the exact recorded operator host tick. A held row is not a measurement at that tick; audio/video remain independent. This is not detected speech or device timing."));
        QVERIFY(!review.replayAction()->isChecked());
        QVERIFY(!review.replayTimer()->isActive());
        QCOMPARE(review.playheadTick(), gapTick);
        QCOMPARE(review.currentReviewSample(), 9);
        // The slider shows row 9, but its change must not seek to that row's own tick, or the
        // playhead would lose the second between the row and the marker.
        QCOMPARE(review.sampleSlider()->value(), 9);
        QVERIFY(review.timingText().endsWith(QStringLiteral("| gap: held record")));
        // Play continues from the marker's own tick.
        review.replayAction()->setChecked(true);
        review.advanceReplay(250);
        QCOMPARE(review.playheadTick(), gapTick + 250000000ULL);
        review.replayAction()->setChecked(false);

        // At the origin no row is held.
        QVERIFY(review.seekToEvidenceMarker(hostMarker(m_rec, origin), snapshot, &message));
        // The origin comes before row 0. The seek still succeeds, with -1 as the sample.
        QCOMPARE(review.currentReviewSample(), -1);
        QCOMPARE(review.playheadTick(), origin);

        // The same session opened again: the old snapshot no longer seeks.
        window.generation = std::make_shared<const ReviewGeneration>();
        const std::uint64_t before = review.playheadTick();
        QVERIFY(!review.isSnapshotCurrent(snapshot, 20, window.folder));
        QVERIFY(!review.seekToEvidenceMarker(hostMarker(m_rec, gapTick), snapshot, &message));
        QCOMPARE(message, QStringLiteral("The loaded recording changed. Reopen the evidence dialog; no seek was performed."));
        // A refused seek returns false with a message and leaves the playhead on its tick.
        QCOMPARE(review.playheadTick(), before);
    }

    void legacyMarkerSeeksTheDisplayPosition()
    {
        FakeReviewWindow window;
        window.videoAvailable = true;
        window.player = true;
        // Legacy evidence has no source clock, and its event names a display position, which is
        // used directly as a sample number: 60 seeks the video to 1000 ms.
        window.evidence = QJsonObject{
            {"receipt", QJsonObject{{"contract", "native-prepared-session-4"}, {"session_id", 12}}},
            {"events", QJsonArray{QJsonObject{{"display_position", 60}}}}};
        RecordingReview &review = *window.review;
        openClassic(window, 600);
        const EvidenceReviewSnapshot snapshot = review.captureEvidenceSnapshot();
        QString message;
        QVERIFY(review.seekToEvidenceMarker(QJsonObject{{"display_position", 60}}, snapshot, &message));
        QCOMPARE(message, QStringLiteral("Showing the recorded legacy display position; speech/device synchronization is not certified."));
        QCOMPARE(review.currentReviewSample(), 60);
        QCOMPARE(window.playerSeeks.last(), 1000);
        // Position 61 would fit in the 600 samples, but no event carries it, so it is refused and
        // the cursor stays on 60.
        QVERIFY(!review.seekToEvidenceMarker(QJsonObject{{"display_position", 61}}, snapshot, &message));
        QCOMPARE(message, QStringLiteral("Marker unavailable or outside the loaded recording. No seek performed."));
        QCOMPARE(review.currentReviewSample(), 60);
    }

    // A window that drops its review while the review is calling it.
    void reviewDestroyedFromTheWindowsCallback()
    {
        FakeReviewWindow window;
        window.evidence = QJsonObject{
            {"receipt", QJsonObject{{"contract", "native-prepared-session-4"}, {"session_id", 12}}},
            {"events", QJsonArray{QJsonObject{{"display_position", 60}}}}};
        openClassic(window, 600);
        const EvidenceReviewSnapshot snapshot = window.review->captureEvidenceSnapshot();
        // Set only after the window is open, because placing the first cursor would also run it
        // and delete the review too early.
        window.onCursor = [&window] {
            delete window.review;
            window.review = nullptr;
        };
        // The callback sets window.review to null, so the calls go through a copy of the pointer.
        // It must not be used once advanceReplay has returned.
        RecordingReview *review = window.review;
        review->replayAction()->setChecked(true);
        review->advanceReplay(1000);
        QVERIFY(!window.review);
        // The toolbar has to go with the review, or its actions would stay in the window with
        // nothing behind them.
        QVERIFY(window.findChildren<QToolBar *>().isEmpty());

        // Removed before the new review is opened, since opening moves the cursor and would delete
        // it again.
        window.onCursor = nullptr;
        window.review = new RecordingReview(&window, &window);
        openClassic(window, 600);
        window.onCursor = [&window] {
            delete window.review;
            window.review = nullptr;
        };
        QString message;
        QVERIFY(!window.review->seekToEvidenceMarker(QJsonObject{{"display_position", 60}}, snapshot, &message));
        // The missing review proves that the seek got as far as moving the cursor. Its false
        // result therefore comes from the deletion and not from a snapshot that was refused.
        QVERIFY(!window.review);

        // And a host step.
        window.onCursor = nullptr;
        window.review = new RecordingReview(&window, &window);
        openHost(window);
        window.onCursor = [&window] {
            delete window.review;
            window.review = nullptr;
        };
        window.review->replayAction()->setChecked(true);
        // 250 ms takes the playhead from the origin to row 8, so the held row changes and the
        // window's cursor callback runs.
        window.review->advanceReplay(250);
        QVERIFY(!window.review);
    }

    void labelNumbersIgnoreTheLocale()
    {
        // French writes 1.5 as 1,5. The default is set before the windows are created, so a label
        // that used it would show a comma.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        FakeReviewWindow window;
        openClassic(window, 601);
        window.review->setReviewSamplePosition(90, false);
        QCOMPARE(window.review->timingText(), QStringLiteral("1.5 / 10.0 s"));
        FakeReviewWindow host;
        openHost(host);
        host.review->setReviewSamplePosition(0, false);
        // Row 0 was recorded 100 ms after the origin, which gives 0.100 with three decimals.
        QVERIFY(host.review->timingText().startsWith(QStringLiteral("Host graph 0.100 / ")));
        // The default locale belongs to the whole process, so it is set back to C for whatever
        // runs afterwards.
        QLocale::setDefault(QLocale::c());
    }
};

// The windows and toolbars need a QApplication, which this macro creates when the Widgets module
// is in use.
QTEST_MAIN(tst_RecordingReview)
#include "tst_RecordingReview.moc"
