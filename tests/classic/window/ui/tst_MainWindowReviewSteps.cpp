// The examination window over recorded sessions as an examiner uses it: the recorded camera's
// curves, tool bar and monitor in a review, the legends and cursor where the host replay does not
// reach, the frozen wording of a prepared review, the player through conversions and stops, the
// review tool bar's texts, and the dialogs on a small screen. The real window over sessions the
// recording writer made.
#include "classic/window/ui/MainWindow.h"
#include "tests/app/ui/UiTestSupport.h"

#include "HostReplayRecording.h"
#include "RecordedSessionFixture.h"

#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/ui/KestrilonQwtScene.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraSupport.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/NativeHostReplay.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/ui/RecordingReview.h"
#include "classic/window/ClassicReviewLoader.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionControl.h"
#include "classic/window/ui/MainWindowForm.h"
#include "tests/SqliteShell.h"

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Takes the place of the window's message and folder prompts, so a test runs without anyone to
// answer them. What the window says is kept in lists the tests compare. Both folder choosers
// return false with the path argument untouched, so a flow that asks for a folder gets none.
class AskMainWindowReviewSteps : public AskUser {
public:
    void warn(const QString& text) override { warnings << text; }
    void inform(const QString& text) override { messages << text; }
    // A yes is given at once and leaves no trace in the lists, so a test can't learn from this
    // class that a confirmation was asked.
    bool confirm(const QString&) override { return true; }
    // The fixed marker shows up in folderTitles when a caller uses the chooser without a title. A
    // test that compares the whole list thereby also proves which of the two choosers ran.
    bool chooseFolder(const QString&, QString&) override
    {
        folderTitles << QStringLiteral("<untitled>");
        return false;
    }
    bool chooseFolderTitled(const QString& title, const QString&, QString&) override
    {
        folderTitles << title;
        return false;
    }
    // Title and text are joined into one entry, so "A" and "b" are stored as "A: b" in the same
    // list that warn() fills.
    void warnTitled(const QString& title, const QString& text) override { warnings << title + QStringLiteral(": ") + text; }
    QStringList warnings, messages, folderTitles;
};

// Runs a dialog without a modal loop: exec() notes the object name, lets the test's callback work
// on the dialog, then returns the prepared answer. The dialog isn't shown here, so a callback that
// needs real geometry or visible children must show and hide it itself.
class DialogsMainWindowReviewSteps : public DialogRunner {
public:
    int exec(QDialog& dialog) override
    {
        // The name is noted before the callback runs, so seen lists dialogs in the order they were
        // opened even if the callback opens another.
        seen << dialog.objectName();
        if (act)
            act(dialog);
        return answer;
    }
    void show(QWidget&) override {}
    // Callbacks capture a test's local variables by reference. They must be dropped before those
    // locals go out of use, which init() does ahead of the next test.
    std::function<void(QDialog&)> act;
    QStringList seen;
    int answer = QDialog::Accepted;
};

// Ticks are nanoseconds: one second is 1000000000, so the host recording's origin lies at 5 s.
const std::uint64_t originMainWindowReviewSteps = 5000000000ULL;
const std::uint64_t secondMainWindowReviewSteps = 1000000000ULL;
// The host session's number is chosen here and handed to the recording helper, while the two
// classic sessions get theirs when they are recorded. The evidence and loadReview() must name the
// same number.
const int hostSessionMainWindowReviewSteps = 900;
// Camera row i is tied to chart sample 2 * i, so rows 0 to 300 span samples 0 to 600, the length
// of the 600-row chart they accompany.
const int cameraRows = 301;

// 20 rows at 60 Hz from originMainWindowReviewSteps + 100 ms; the gate 1 s after the last.
QVector<std::uint64_t> rowTicksMainWindowReviewSteps()
{
    // The first row falls at 5100000000 and the last, i = 19, at 5416666673. The 100 ms between
    // the origin and the first row are left empty on purpose: a playhead at the origin stands
    // before any row, which noValuesWhereTheHostReplayDoesNotReach() depends on.
    QVector<std::uint64_t> ticks;
    for (int i = 0; i < 20; ++i)
        ticks << originMainWindowReviewSteps + secondMainWindowReviewSteps / 10 + std::uint64_t(i) * 16666667ULL;
    return ticks;
}

// The compact form has no line breaks, which the camera record needs because it holds one JSON
// object per line.
QByteArray compact(const QJsonObject& row)
{
    return QJsonDocument(row).toJson(QJsonDocument::Compact);
}

// The computer camera's record of a session: a frame every secondMainWindowReviewSteps chart row, "yaw" rising.
void writeCameraRecord(const QString& path, int sessionId)
{
    // Truncating replaces an earlier record of the same session. A failed QVERIFY leaves just this
    // helper and not its caller, but it still marks the running test function as failed.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The first line describes the session and carries its id; the frame lines that follow have no
    // session id of their own.
    file.write(compact(QJsonObject{{"automated_deception_scoring", false}, {"camera_active", true},
                                   {"camera_index", 0}, {"contract", "kestrilon-camera-1.0.0"},
                                   {"kind", "session"}, {"legacy_format_changed", false},
                                   {"provider", "computer_camera"}, {"session_id", sessionId}})
               + '\n');
    for (int i = 0; i < cameraRows; ++i) {
        // Row i carries three numbers that tests can trace back to it: yaw 100 + i, time 33 * i ms
        // and chart sample 2 * i. Row 100, for example, has yaw 200, 3300 ms and sample 200. The
        // other two graph metrics stay constant, so yaw is the value that tells rows apart.
        const QJsonObject row{{"kind", "frame"},
                              {"contract", "kestrilon-camera-1.0.0"},
                              {"provider", "computer_camera"},
                              {"sequence", i},
                              {"source_timestamp_ms", 1700000000000.0 + i * 33.0},
                              {"face_count", 1},
                              {"measurement_valid", true},
                              {"camera_ok", true},
                              {"metrics", QJsonObject{{"tracking_quality", 0.5}}},
                              {"harrowfield_graph_metrics",
                               QJsonObject{{"yaw", 100 + i}, {"eye_openness", 5000}, {"face_present", 65535}}},
                              {"relative_time_ms", i * 33.0},
                              {"recorded_sample_index", 2 * i}};
        file.write(compact(row) + '\n');
    }
}

// The texts of the labels a scene shows after its last frame.
QStringList shownLabels(QGraphicsView* view)
{
    // Reads the labels from the plot's marker items and not from pixels. A scene of another type
    // gives an empty list, so callers that loop over the result need a separate check that it
    // isn't empty.
    QStringList texts;
    auto* scene = dynamic_cast<KestrilonQwtScene*>(view->scene());
    if (!scene)
        return texts;
    // Filtering by the marker's runtime type is what makes the static_cast below valid.
    for (QwtPlotItem* item : scene->plot()->itemList(QwtPlotItem::Rtti_PlotMarker))
        if (item->isVisible())
            texts << static_cast<QwtPlotMarker*>(item)->label().text();
    return texts;
}

// Visible vertical lines of the chart drawn in the cursor's green.
int greenLines(MainWindow* main)
{
    // A curve counts as the cursor when it is visible, pure green and has exactly two points. The
    // point count keeps a green signal curve with more samples out of the result.
    int count = 0;
    for (QwtPlotItem* item : main->mainScene()->plot()->itemList(QwtPlotItem::Rtti_PlotCurve)) {
        auto* curve = static_cast<QwtPlotCurve*>(item);
        if (curve->isVisible() && curve->pen().color() == QColor(0, 255, 0) && curve->dataSize() == 2)
            ++count;
    }
    return count;
}

int cameraRowsInTable(MainWindow* main)
{
    // Walks the channel table by row index and asks the window about each row, so the result
    // covers camera channels whether or not they are checked.
    int count = 0;
    for (int row = 0; row < main->channelActions().size(); ++row)
        if (main->isCameraGraphChannel(row))
            ++count;
    return count;
}

// QIcon has no comparison of its own, so two icons are rendered at the same 24 x 24 size and
// compared as images.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(24, 24).toImage();
}

}

// Builds one database and three recordings in initTestCase() and opens a new window over them in
// each test. The recordings are shared, and some tests change them: the wording test edits a
// question of m_plain, and the Stop test deletes raw packets of m_camera. Qt Test runs the slots
// in the order they are declared, so moving a test can change the data it meets.
class tst_MainWindowReviewSteps : public QObject {
    Q_OBJECT
private:
    // Declared first and therefore destroyed last, so the folder outlives the members that have
    // files in it.
    QTemporaryDir m_dir;
    QString m_data;
    QString m_sessions;
    std::unique_ptr<ClassicDatabase> m_db;
    std::unique_ptr<SaverEngine> m_saver;
    std::unique_ptr<HrvEngine> m_hrv;
    // Windows get the addresses of these two objects, so they must outlive every window. They do,
    // because the windows are local to the tests.
    AskMainWindowReviewSteps m_ask;
    DialogsMainWindowReviewSteps m_dialogs;
    RecordedSession m_camera;   // chart rows and a computer-camera record
    RecordedSession m_plain;    // chart rows only
    HostReplayRecording m_host;
    // Built once from m_host and shared as const, so the host tests read the same replay and none
    // of them can alter it through this pointer.
    std::shared_ptr<const NativeHostReplay> m_replay;

    // Hands the window raw pointers to the fixture's engines, database and prompts; the caller
    // owns just the window. It comes back as a QMainWindow, and the tests cast it to MainWindow to
    // reach its own methods.
    std::unique_ptr<QMainWindow> makeWindow()
    {
        ClassicWindowInputs inputs;
        inputs.saver = m_saver.get();
        inputs.hrvEngine = m_hrv.get();
        inputs.classicDb = m_db.get();
        inputs.localPort = 0;
        inputs.sessionsFolder = m_sessions;
        inputs.ask = &m_ask;
        inputs.dialogs = &m_dialogs;
        return createClassicMainWindow(inputs);
    }

    QJsonObject hostEvidence() const
    {
        // The counts and the source clock come from the actual recording in m_host, so the
        // evidence agrees with the replay it is loaded with. The gate tick is written as text
        // because a JSON number is a double, which holds whole numbers exactly only up to 53 bits.
        return QJsonObject{
            {"receipt", QJsonObject{{"contract", "native-prepared-session-5"}, {"session_id", hostSessionMainWindowReviewSteps},
                                    {"source_clock_required", true}, {"source_clock", m_host.sourceClock}}},
            {"save_result", QJsonObject{{"success", true}, {"source_clock_required", true},
                                        {"accepted_chart_records", double(m_host.report.accepted_chart_records)},
                                        {"source_clock_rows", double(m_host.report.source_clock_rows)},
                                        {"source_gate_ticks", QString::number(quint64(m_host.report.source_gate_ticks))}}},
            {"events", QJsonArray()}};
    }

    // Makes a one-second test pattern, 10 frames of 160 x 120, under the session's own file name.
    // It needs ffmpeg on the path and returns an empty string when ffmpeg can't start or reports
    // an error.
    QString makeVideo(int sessionId)
    {
        const QString video = m_sessions + QStringLiteral("video%1.mp4").arg(sessionId);
        // The -n option makes ffmpeg refuse to overwrite, so a file left under this name has to go
        // first or the call would fail.
        QFile::remove(video);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-n"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=duration=1:size=160x120:rate=10"), QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"), video});
        // The -1 removes the time limit. If ffmpeg could not be started, waitForFinished() returns
        // false and the exit code isn't looked at.
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
            return QString();
        return video;
    }

private slots:
    void initTestCase()
    {
        // Each step here needs the one before it: the folder, then the paths in it, then the
        // database, then the recordings. A failure makes Qt Test skip the test functions, so they
        // don't meet half-built data.
        QVERIFY(m_dir.isValid());
        m_data = m_dir.filePath(QStringLiteral("data"));
        m_sessions = m_data + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        // Both variables are set before the database and engines are created, so code that looks
        // them up from then on is pointed into the temporary folder.
        qputenv("KESTRILON_DATA_DIR", m_data.toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        m_db = std::make_unique<ClassicDatabase>(m_data + QStringLiteral("/Kestrilon.db"));
        QVERIFY(m_db->isOpen());
        m_saver = std::make_unique<SaverEngine>(m_sessions);
        m_hrv = std::make_unique<HrvEngine>(nullptr);

        // The lists run in parallel: question i is asked at askedAt[i] and answered at
        // answeredAt[i] with answers[i]. The first is asked at 120 and answered yes at 200, the
        // second asked at 420 and answered no at 500. All positions lie below the 600 rows.
        RecordingPlan plan;
        plan.customer = QStringLiteral("Dana Levi");
        plan.rows = 600;
        plan.questions = QStringList{QStringLiteral("Is your name Dana?"), QStringLiteral("Did you take the money?")};
        plan.askedAt = {120, 420};
        plan.answeredAt = {200, 500};
        plan.answers = {true, false};
        plan.pulseAt = {60, 130, 250};
        m_camera = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(m_camera.id > 0);
        // The record's file name contains the session id, so it can be written only after the
        // session was recorded.
        writeCameraRecord(m_sessions + QStringLiteral("camera-v1-%1.jsonl").arg(m_camera.id), m_camera.id);
        // Only the customer changes, so the second session has the same chart plan as the first.
        // The two then differ for the camera tests by the missing camera record.
        plan.customer = QStringLiteral("Avi Cohen");
        m_plain = recordClassicSession(*m_db, m_sessions, plan);
        // The ids must differ and rise, which shows that the second recording made its own session
        // and didn't reuse the first.
        QVERIFY(m_plain.id > m_camera.id);

        const QVector<std::uint64_t> ticks = rowTicksMainWindowReviewSteps();
        // The gate is set at 6416666673, one second after the last row. The helper returns its
        // error as text, empty on success, and fills m_host, which the replay and hostEvidence()
        // are then built from.
        const QString error = recordHostReplay(m_sessions, hostSessionMainWindowReviewSteps, originMainWindowReviewSteps, ticks, ticks.last() + secondMainWindowReviewSteps, m_host);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_replay = std::make_shared<const NativeHostReplay>(m_host.sourceClock, m_host.clockBytes,
                                                            m_host.report.source_gate_ticks,
                                                            qint64(m_host.report.accepted_chart_records));
    }

    void cleanupTestCase()
    {
        // Releases the engines before the database and all three before the temporary folder is
        // removed, the reverse of the order they were made in.
        m_hrv.reset();
        m_saver.reset();
        m_db.reset();
    }

    // Qt Test calls this before each test function and again before each data row, so the recorded
    // prompts and dialogs start empty. The callback is cleared too, because it may refer to locals
    // of the test that has just ended.
    void init()
    {
        m_ask = AskMainWindowReviewSteps();
        m_dialogs.act = nullptr;
        m_dialogs.seen.clear();
        m_dialogs.answer = QDialog::Accepted;
    }

    // A review of a session with camera rows draws its camera curves under the camera tool bar,
    // though no camera runs; a review without them shows neither.
    void recordedCameraCurves_data()
    {
        QTest::addColumn<bool>("withCamera");
        QTest::newRow("camera rows") << true;
        QTest::newRow("no camera rows") << false;
    }
    void recordedCameraCurves()
    {
        QFETCH(bool, withCamera);
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->resize(1600, 900);
        window->show();
        QString error;
        // openReview() reports a refusal through its result and the reason through error, which
        // QVERIFY2 prints on failure.
        QVERIFY2(main->openReview(withCamera ? m_camera.id : m_plain.id, &error), qPrintable(error));
        QVERIFY(!main->cameraSupport()->isActive());
        QCOMPARE(main->cameraSupport()->recordedRowCount(), withCamera ? cameraRows : 0);
        // The table is expected to offer 23 camera channels although the frames carry just three
        // graph metrics, so this number doesn't follow the keys in the record.
        QCOMPARE(cameraRowsInTable(main), withCamera ? 23 : 0);
        main->form()->zoomSpinBox->setValue(1.0);
        // The tick is called by hand, so the frame is drawn at a known point and the test needn't
        // wait for a timer.
        main->timer_overflow();
        auto* bar = window->findChild<QToolBar*>(QStringLiteral("computerCameraSignals"));
        QVERIFY(bar);
        QCOMPARE(bar->isVisible(), withCamera);
        if (withCamera)
            QVERIFY(main->form()->labelsView->width() >= 240);
        // "yaw" is checked by default and its recorded value at the cursor is the first frame's;
        // its lane reads "Yaw", the examiner's word, not the key.
        // Every lane label fits the labels view in its own font, the longest camera names too.
        main->form()->actionBPHEG->setChecked(true);
        // The first tick takes in the newly checked channel, the event loop then delivers pending
        // layout changes, and the last tick draws again. Labels and viewport width are therefore
        // read from the same settled state.
        main->timer_overflow();
        QCoreApplication::processEvents();
        main->timer_overflow();
        const QStringList labels = shownLabels(main->form()->labelsView);
        // The measure uses the view's own font, since another font would give other widths and the
        // comparison with the viewport would mean nothing.
        const QFontMetrics metrics(main->form()->labelsView->font());
        for (const QString& label : labels)
            QVERIFY2(metrics.horizontalAdvance(label) <= main->form()->labelsView->viewport()->width(),
                     qPrintable(QStringLiteral("%1 in %2 px").arg(label).arg(main->form()->labelsView->viewport()->width())));
        // A label with a value is the name, two spaces and the number. The pattern asks for
        // exactly one such lane, so a missing value and a doubled lane both fail.
        QVERIFY2(labels.filter(QRegularExpression(QStringLiteral("^BPHEG  \\d+$"))).size() == 1,
                 qPrintable(labels.join(QStringLiteral(" | "))));
        QCOMPARE(labels.filter(QRegularExpression(QStringLiteral("^Yaw"))).size(), withCamera ? 1 : 0);
        // Catches the raw key being drawn next to or in place of the readable name; the patterns
        // are case-sensitive.
        QCOMPARE(labels.filter(QRegularExpression(QStringLiteral("^yaw"))).size(), 0);
        // The cursor is at sample 0, which belongs to camera row 0, so the value is 100 + 0.
        if (withCamera)
            QVERIFY2(labels.contains(QStringLiteral("Yaw  100")), qPrintable(labels.join(QStringLiteral(" | "))));
    }

    // The monitor's slider and Play drive the chart's cursor and replay in a review without host
    // timing, and nothing while a recording runs.
    void monitorDrivesTheChart()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->resize(1600, 900);
        window->show();
        QString error;
        QVERIFY2(main->openReview(m_camera.id, &error), qPrintable(error));
        CameraSupport* camera = main->cameraSupport();
        RecordingReview* review = main->recordingReview();
        QVERIFY(review && review->sampleSlider());
        // The starting point must be 0, or the later 200 would not prove that the monitor moved
        // the cursor.
        QCOMPARE(review->sampleSlider()->value(), 0);
        camera->onReviewSliderMoved(100); // row 100 was recorded at chart sample 200
        QCOMPARE(review->sampleSlider()->value(), 200);
        // A tick after the move must leave the cursor where the monitor put it.
        main->timer_overflow();
        QCOMPARE(review->sampleSlider()->value(), 200);

        QVERIFY(!review->replayAction()->isChecked());
        // The replay action's checked state is what the test reads as playing: the first call
        // starts the replay and the second stops it.
        camera->toggleRecordedPlayback();
        QVERIFY(review->replayAction()->isChecked());
        camera->toggleRecordedPlayback();
        QVERIFY(!review->replayAction()->isChecked());

        // A recording holds the chart: the monitor moves nothing.
        main->state().sessionActive = true;
        // Row 10 would be sample 20, so a cursor still at 200 proves that the request was ignored.
        camera->onReviewSliderMoved(10);
        QCOMPARE(review->sampleSlider()->value(), 200);
        camera->toggleRecordedPlayback();
        QVERIFY(!review->replayAction()->isChecked());
        // The flag was set by hand with no recording behind it, so it is taken back before the
        // window is destroyed.
        main->state().sessionActive = false;
    }

    // With a host replay the monitor never moves the host-timed cursor.
    void monitorLeavesAHostReviewAlone()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        // loadReview() with evidence and a replay gives the host-timed review, where openReview()
        // with an id alone gives the classic one.
        QVERIFY2(main->loadReview(hostSessionMainWindowReviewSteps, hostEvidence(), m_replay, &error), qPrintable(error));
        RecordingReview* review = main->recordingReview();
        const int before = review->sampleSlider()->value();
        // The signals are emitted directly, so the test reaches the window's reaction without any
        // recorded camera rows. Row 7 is among the 20 recorded ones, so the request isn't simply
        // out of range.
        emit main->cameraSupport()->reviewPositionRequested(7);
        QCOMPARE(review->sampleSlider()->value(), before);
        emit main->cameraSupport()->reviewPlaybackRequested();
        QVERIFY(!review->replayAction()->isChecked());
    }

    // The channel chooser opens over a visible camera monitor, never behind it.
    void chooserBelongsToTheMonitor()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->show();
        QString error;
        QVERIFY2(main->openReview(m_camera.id, &error), qPrintable(error));
        auto* button = window->findChild<QToolButton*>(QStringLiteral("cameraGraphChannelsButton"));
        QVERIFY(button);
        // The parent is read inside the callback, while the dialog certainly exists. A dialog
        // without a native window yet has no window handle, which leaves this null and fails the
        // check after the click.
        QWindow* parentSeen = nullptr;
        // The chooser is answered with a rejection, so the window is told that the examiner
        // cancelled the channel choice.
        m_dialogs.answer = QDialog::Rejected;
        m_dialogs.act = [&parentSeen](QDialog& dialog) {
            parentSeen = dialog.windowHandle() ? dialog.windowHandle()->transientParent() : nullptr;
        };
        // The monitor must be visible before the click, since the expected parent depends on it at
        // the moment the chooser opens.
        main->cameraSupport()->showMonitorDialog(true);
        QVERIFY(main->cameraSupport()->monitorDialog()->isVisible());
        button->click();
        QCOMPARE(m_dialogs.seen, QStringList{QStringLiteral("cameraGraphSelection")});
        QVERIFY(parentSeen);
        QCOMPARE(parentSeen, main->cameraSupport()->monitorDialog()->windowHandle());

        // With the monitor hidden the chooser must not belong to it, as a dialog tied to a hidden
        // window could be hard to find. The pointer is cleared first so the earlier parent isn't
        // compared again.
        main->cameraSupport()->showMonitorDialog(false);
        parentSeen = nullptr;
        button->click();
        QVERIFY(!parentSeen || parentSeen != main->cameraSupport()->monitorDialog()->windowHandle());
    }

    // Before the first admitted row the host replay maps no row: the legends and the HRV labels
    // carry names only and no cursor line is drawn; at a held row the values and cursor return.
    void noValuesWhereTheHostReplayDoesNotReach()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->resize(1600, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QString error;
        QVERIFY2(main->loadReview(hostSessionMainWindowReviewSteps, hostEvidence(), m_replay, &error), qPrintable(error));
        {
            // The recording writer's rows carry pulses here, so the HRV labels would have values.
            std::lock_guard<std::mutex> lock(main->liveIntake()->pulseMutex);
            // Replaces whatever pulses were loaded with one known record. Its time, 2, comes
            // before row 5, where the cursor is put later, so heart rate 71 is the value expected
            // there. The enclosing block ends the lock before the next tick, since std::mutex
            // can't be locked twice by one thread.
            PulseRecord pulse;
            pulse.time = 2;
            pulse.hr = 71;
            pulse.p1 = 420;
            pulse.stats.vlfPowerEpoch = 1;
            pulse.stats.lfPowerEpoch = 1;
            pulse.stats.hfPowerEpoch = 2;
            main->liveIntake()->pulseRecords.assign(1, pulse);
        }
        RecordingReview* review = main->recordingReview();
        // The playhead starts at 5000000000, 100 ms ahead of the first row at 5100000000, which is
        // why no row applies yet.
        QCOMPARE(review->playheadTick(), originMainWindowReviewSteps);
        main->form()->zoomSpinBox->setValue(1.0);
        main->timer_overflow();
        QStringList labels = shownLabels(main->form()->labelsView);
        // Without this check an empty list would let the loop below pass having tested nothing.
        QVERIFY(!labels.isEmpty());
        for (const QString& label : labels)
            QVERIFY2(!label.contains(QRegularExpression(QStringLiteral("\\d"))), qPrintable(labels.join(" | ")));
        // The bare names must still be there: the lanes stay labelled and lose just their values.
        QVERIFY2(labels.contains(QStringLiteral("BVP")), qPrintable(labels.join(" | ")));
        QVERIFY2(labels.contains(QStringLiteral("HR")), qPrintable(labels.join(" | ")));
        QCOMPARE(main->bvpAmplitudeLabel()->text(), QStringLiteral("BVP Amplitude: --"));
        QCOMPARE(greenLines(main), 0);

        // Row 5 is held: the host replay maps it.
        review->setReviewSamplePosition(5, false);
        // Row 5 was recorded at tick 5183333335, inside the replay's range, so the playhead
        // becomes valid.
        QVERIFY(review->hostPlayheadValid());
        main->timer_overflow();
        labels = shownLabels(main->form()->labelsView);
        QVERIFY2(labels.filter(QRegularExpression(QStringLiteral("^BVP  \\d+$"))).size() == 1,
                 qPrintable(labels.join(" | ")));
        QVERIFY2(labels.filter(QRegularExpression(QStringLiteral("^HR  71$"))).size() == 1,
                 qPrintable(labels.join(" | ")));
        // Exactly one line is expected here against none before the move, so a cursor left over
        // from an earlier frame would be noticed as well.
        QCOMPARE(greenLines(main), 1);
    }

    // A prepared review names its questions in the receipt's frozen wording, whatever the classic
    // question says today; a plain classic review follows the classic row.
    void frozenWordingOfAPreparedReview()
    {
        // value() gives 0 for an index the list doesn't have, so the check below also catches a
        // recording without two questions.
        const int first = m_plain.questionIds.value(0);
        // Within this method the name holds the second question's id and hides the tick constant
        // of the same name.
        const int secondMainWindowReviewSteps = m_plain.questionIds.value(1);
        QVERIFY(first > 0 && secondMainWindowReviewSteps > 0);
        // Each mapping entry is tied to a classic question by legacy_question_id, so the ids must
        // be those of the recorded session for the frozen text to be found.
        const QJsonObject receipt{
            {"contract", "native-prepared-session-5"},
            {"transfer",
             QJsonObject{{"mapping", QJsonArray{QJsonObject{{"legacy_question_id", first},
                                                            {"text", "Frozen: is your name Dana?"},
                                                            {"expected_yes", true},
                                                            {"color", "yellow"},
                                                            {"legacy_type", "R"}},
                                                QJsonObject{{"legacy_question_id", secondMainWindowReviewSteps},
                                                            {"text", "Frozen: did you take it?"},
                                                            {"expected_yes", false},
                                                            {"color", "red"},
                                                            {"legacy_type", "C"}}}}}}};
        // The classic question is edited after the recording.
        const sqliteshell::Result edited = sqliteshell::run(
            m_data + QStringLiteral("/Kestrilon.db"), QStringLiteral("UPDATE questions SET text='Edited later' WHERE id=%1;").arg(first));
        // The edit stays in the shared database, so later tests over m_plain also meet the text
        // "Edited later" for its first question.
        QVERIFY2(edited.ok(), qPrintable(edited.text()));

        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        // The evidence holds a receipt and nothing else, and the replay is null: the frozen
        // wording must not depend on host timing.
        QVERIFY2(main->loadReview(m_plain.id, QJsonObject{{"receipt", receipt}}, nullptr, &error), qPrintable(error));
        QCOMPARE(main->reviewMarkers().entries.size(), 2);
        // The suffix is "(Yes)" here and "(No)" for the second question. The receipt's expected
        // answers and the recorded answers agree in both cases, so these lines don't show which of
        // them supplies it.
        QCOMPARE(main->reviewMarkers().entries[0].text, QStringLiteral("Frozen: is your name Dana? (Yes)"));
        QCOMPARE(main->reviewMarkers().entries[1].text, QStringLiteral("Frozen: did you take it? (No)"));
        // The label joins the receipt's type "C" with the question's place, 2.
        QCOMPARE(main->reviewMarkers().questionMarks[1].label, QStringLiteral("C2"));
        // The strip, the overlay's tool tips and the CSV read the marks' entries.
        QCOMPARE(main->questionMarks()->entries()[0].text, QStringLiteral("Frozen: is your name Dana? (Yes)"));

        // The same window then opens the same session without a receipt, so frozen texts must not
        // linger from the review before.
        QVERIFY2(main->openReview(m_plain.id, &error), qPrintable(error));
        QVERIFY(main->reviewMarkers().entries[0].text.startsWith(QStringLiteral("Edited later")));
    }

    // While the audio setup runs no review opens.
    void noReviewWhileTheAudioSetupRuns()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        // Starts as true, so only a real refusal from openReview() can turn it to false; a
        // callback that never ran would fail the test.
        bool opened = true;
        QString error;
        m_dialogs.answer = QDialog::Rejected;
        // The callback runs inside exec(), which is the time the window regards the audio setup as
        // open.
        m_dialogs.act = [&](QDialog& dialog) {
            if (dialog.objectName() == QLatin1String("nativeAudioSetupDialog"))
                opened = main->openReview(m_plain.id, &error);
        };
        QVERIFY(main->nativeAudioSetupAction()->isEnabled());
        main->nativeAudioSetupAction()->trigger();
        QCOMPARE(m_dialogs.seen, QStringList{QStringLiteral("nativeAudioSetupDialog")});
        QVERIFY(!opened);
        QCOMPARE(error, QStringLiteral("Close audio setup before opening Review."));
        QVERIFY(!main->state().reviewMode);
        // No samples may have been loaded, which shows that the refusal came before the session's
        // data reached the chart.
        QCOMPARE(main->liveIntake()->channelData[0].size(), 0);
    }

    // A conversion that ends during the review of its session shows that video; the review's
    // camera action then shows and hides the player, and Stop hides it.
    void playerThroughConversionAndStop()
    {
        const QString video = makeVideo(m_plain.id);
        QVERIFY(!video.isEmpty());
        const QString otherVideo = makeVideo(m_camera.id);
        QVERIFY(!otherVideo.isEmpty());
        // The digest is taken before the window knows the file and compared after the window is
        // gone, to prove that reviewing leaves the video's bytes unchanged.
        const QString digest = sha256sum(video);
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->show();
        // A sleeping process plays the part of a conversion still at work. The video file already
        // exists, so the player is held back by the running process and not by a missing file.
        auto* conversion = new QProcess;
        conversion->start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(conversion->waitForStarted());
        main->addPendingMux(conversion, video);
        QString error;
        QVERIFY2(main->openReview(m_plain.id, &error), qPrintable(error));
        // The player may not have been created yet, so a null dialog counts as hidden.
        QVERIFY(!main->playerDialog() || !main->playerDialog()->isVisible());
        main->timer_overflow();
        QVERIFY(!main->playerDialog() || !main->playerDialog()->isVisible());
        // Another session's conversion ending never puts its video into this review's player.
        auto* other = new QProcess;
        // This process exits at once and is waited for before it is handed over, so the next tick
        // is sure to find it finished.
        other->start(QStringLiteral("true"), QStringList());
        QVERIFY(other->waitForFinished());
        main->addPendingMux(other, otherVideo);
        main->timer_overflow();
        QVERIFY(!main->playerDialog() || !main->playerDialog()->isVisible());
        // Checked apart from the dialog: the review must not even be permitted to show a video
        // yet.
        QVERIFY(!main->state().reviewVideoAllowed);

        // Killing the process ends it abnormally, and the video is still expected to appear. The
        // test therefore ties the player to the end of the process and not to a successful exit.
        conversion->kill();
        QVERIFY(conversion->waitForFinished());
        main->timer_overflow();
        QVERIFY(main->playerDialog());
        QVERIFY(main->playerDialog()->isVisible());
        QVERIFY(main->state().reviewVideoAllowed);

        // The camera action mirrors the player, so toggling it hides the player.
        main->timer_overflow();
        // The tick copies the player's visibility to the action, so the action is checked although
        // nobody clicked it.
        QVERIFY(main->form()->actionCamera->isChecked());
        // The handler is called directly with the opposite state, which leaves the action's own
        // check mark alone. The next tick has to bring the mark in line with the player, and the
        // check after it proves that it does.
        main->on_actionCamera_triggered(!main->form()->actionCamera->isChecked());
        QVERIFY(!main->playerDialog()->isVisible());
        main->timer_overflow();
        QVERIFY(!main->form()->actionCamera->isChecked());
        main->on_actionCamera_triggered(!main->form()->actionCamera->isChecked());
        QVERIFY(main->playerDialog()->isVisible());

        main->form()->actionStop->trigger();
        QVERIFY(!main->state().reviewMode);
        QVERIFY(!main->playerDialog()->isVisible());
        // The window is destroyed before the digest is compared, so the comparison also covers
        // what closing does to the file.
        window.reset();
        QCOMPARE(sha256sum(video), digest);
        // The videos are removed so that later reviews of these two sessions don't find one in the
        // sessions folder.
        QVERIFY(QFile::remove(video));
        QVERIFY(QFile::remove(otherVideo));
    }

    // The review tool bar's actions read and look as the examiner expects; the .bst export asks
    // for a folder under its own title.
    void reviewToolbarTextsAndExportChooser()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        QVERIFY2(main->openReview(m_plain.id, &error), qPrintable(error));
        RecordingReview* review = main->recordingReview();
        // The expected icons are taken from the window's own style, because another style could
        // draw the same standard icon differently.
        QStyle* style = window->style();
        QCOMPARE(review->subjectsHistoryAction()->iconText(), QStringLiteral("History"));
        QCOMPARE(review->replayAction()->iconText(), QStringLiteral("Replay"));
        QCOMPARE(review->exportCsvAction()->iconText(), QStringLiteral("CSV"));
        QCOMPARE(review->forwardAction()->iconText(), QStringLiteral("Forward"));
        QCOMPARE(review->backwardAction()->iconText(), QStringLiteral("Backward"));
        QCOMPARE(iconImage(review->subjectsHistoryAction()->icon()),
                 iconImage(style->standardIcon(QStyle::SP_FileDialogInfoView)));
        QCOMPARE(iconImage(review->forwardAction()->icon()), iconImage(style->standardIcon(QStyle::SP_ArrowRight)));
        QCOMPARE(iconImage(review->backwardAction()->icon()), iconImage(style->standardIcon(QStyle::SP_ArrowLeft)));
        QCOMPARE(iconImage(review->exportCsvAction()->icon()),
                 iconImage(style->standardIcon(QStyle::SP_DialogSaveButton)));
        // The action's text follows its checked state, so a running replay offers Pause. It is
        // unchecked again before the export is tried.
        review->replayAction()->setChecked(true);
        QCOMPARE(review->replayAction()->iconText(), QStringLiteral("Pause"));
        review->replayAction()->setChecked(false);

        main->form()->actionexport_from_DB->trigger();
        // The chooser returns false, so the window gets no folder to export to. Comparing the full
        // list proves that it asked once and through the titled chooser.
        QCOMPARE(m_ask.folderTitles, QStringList{QStringLiteral("Export from DB")});
    }

    // The Pause button tells the examiner that the recording is held.
    void pauseButtonShowsThePausedState()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->show();
        // No recording is started: the flag and the recording layout are enough for Pause to act,
        // and the flag is cleared again at the end.
        main->state().sessionActive = true;
        main->showRecordingUi();
        // The text is read from the tool bar's button, since that is what the examiner sees and it
        // could differ from the action's own text.
        auto* button = qobject_cast<QToolButton*>(main->form()->mainToolBar->widgetForAction(main->form()->actionPause));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Pause"));
        main->form()->actionPause->trigger();
        QVERIFY(main->state().paused);
        QCOMPARE(button->text(), QStringLiteral("Resume"));
        main->form()->actionPause->trigger();
        QVERIFY(!main->state().paused);
        QCOMPARE(button->text(), QStringLiteral("Pause"));
        main->state().sessionActive = false;
    }

    // A question awaiting its answer keeps its text in the status bar through the ticks.
    void pendingQuestionKeepsTheStatusBar()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QuestionMarks* marks = main->questionMarks();
        // The questions must be loaded before the onset, which marks one of them as asked and
        // leaves it pending.
        marks->load(m_plain.questionIds);
        main->state().sessionActive = true;
        marks->recordQuestionOnset();
        QVERIFY(marks->questionPending());
        // The text is kept before the tick and compared after it, so the test doesn't depend on
        // how the question is worded. The checks that follow rule out an empty message and the
        // sensor message itself.
        const QString asked = window->statusBar()->currentMessage();
        QVERIFY(!asked.isEmpty());
        QVERIFY(asked != QStringLiteral("Please, connect sensor to the PC."));
        main->timer_overflow(); // the first tick would report the missing sensor
        QCOMPARE(window->statusBar()->currentMessage(), asked);
        main->state().sessionActive = false;
    }

    // The window's dialogs fit the screen they open on, their buttons inside; the review list
    // shows whole dates.
    void dialogsFitTheScreen()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->show();
        // The available area leaves out panels and task bars, so it is smaller than the full
        // screen where those exist.
        const QRect free = window->screen()->availableGeometry();
        QSize seen;
        bool buttonsInside = false;
        // The size is read before the dialog is shown, as the window set it. Showing it and
        // processing events then settles the layout, without which the buttons would have no final
        // positions and would not count as visible.
        m_dialogs.act = [&](QDialog& dialog) {
            seen = dialog.size();
            dialog.show();
            QCoreApplication::processEvents();
            buttonsInside = true;
            // A button's position is relative to its own parent, so it is mapped to the dialog
            // before the rectangles are compared. Hidden buttons are skipped because they take no
            // part in the layout.
            for (QPushButton* b : dialog.findChildren<QPushButton*>())
                if (b->isVisible() && !dialog.rect().contains(QRect(b->mapTo(&dialog, QPoint(0, 0)), b->size())))
                    buttonsInside = false;
            dialog.hide();
        };
        main->form()->actionUpdate_Questions_List->trigger();
        // A default QSize is -1 x -1 and would pass the limits below, so this line proves that a
        // dialog was really measured.
        QVERIFY(seen.isValid());
        QVERIFY2(seen.width() <= free.width() && seen.height() <= free.height(),
                 qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(seen.width()).arg(seen.height()).arg(free.width()).arg(free.height())));
        QVERIFY(buttonsInside);

        QStringList dates;
        // Starts as false, so a list that never opens, or one whose table isn't found, fails the
        // check at the end.
        bool datesFit = false;
        m_dialogs.act = [&](QDialog& dialog) {
            auto* table = dialog.findChild<QTableView*>(QStringLiteral("sessionsTable"));
            QVERIFY(table);
            // Waits for the table to fill, since the rows may arrive after the dialog is built.
            // Two sessions were recorded in the database, so at least two rows are due.
            QTRY_VERIFY(table->model()->rowCount() >= 2);
            datesFit = true;
            for (int row = 0; row < table->model()->rowCount(); ++row) {
                dates << table->model()->index(row, 1).data().toString();
                // The text's width in the table's font must not exceed the width of column 1, or
                // the date would be cut off.
                const int needed = table->fontMetrics().horizontalAdvance(table->model()->index(row, 1).data().toString());
                if (table->columnWidth(1) < needed)
                    datesFit = false;
            }
        };
        main->form()->actionReview_Session->trigger();
        QVERIFY2(datesFit, qPrintable(dates.join(QStringLiteral(" | "))));
    }

    // In Hebrew the preparation and audio setup actions speak Hebrew too.
    void hebrewActionTexts()
    {
        // The locale and the translator are in place before the window is built, so texts set
        // during its construction are already translated. The inner block destroys the window
        // before the translator is removed.
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("he"));
        QCoreApplication::installTranslator(&translator);
        {
            auto window = makeWindow();
            auto* main = qobject_cast<MainWindow*>(window.get());
            auto* prepare = window->findChild<QAction*>(QStringLiteral("nativePreparationAction"));
            QVERIFY(prepare);
            QCOMPARE(prepare->iconText(), QString::fromUtf8("הכנה"));
            QCOMPARE(main->nativeAudioSetupAction()->text(), QString::fromUtf8("הגדרת שמע"));
            QVERIFY(main->nativeAudioSetupAction()->toolTip().startsWith(QString::fromUtf8("הגדרת מיקרופון")));
            QVERIFY(prepare->toolTip().startsWith(QString::fromUtf8("נבדקים")));
        }
        QCoreApplication::removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
    }
    // Stop tells the examiner that the recording is stored and how many rows it holds.
    void stopReportsTheStoredRows()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->show();
        // The window's recording of m_camera has just ended: its chart file holds 600 rows, none of
        // them stored as raw packets yet.
        QVERIFY(m_db->execute(QStringLiteral("DELETE FROM rawpacket WHERE sessionID=%1").arg(m_camera.id)));
        // The state names m_camera as the session being recorded, so Stop works on a chart file
        // that already exists.
        main->state().sessionActive = true;
        main->state().sessionId = m_camera.id;
        main->showRecordingUi();
        // The window's first connection message may follow it here (no device): what was said counts.
        const auto said = std::make_shared<QStringList>();
        // Connected before Stop is triggered, so no message that Stop causes is missed.
        connect(window->statusBar(), &QStatusBar::messageChanged, window->statusBar(),
                [said](const QString& text) { *said << text; });
        main->form()->actionStop->trigger();
        QVERIFY(!main->state().sessionActive);
        // Stored by the session's writer after Stop, then said.
        QTRY_COMPARE(main->sessionControl()->lastRawFill(), SessionControl::RawFillOutcome::Stored);
        // The list is searched as a whole and repeatedly until the time limit, because the report
        // may arrive late and other messages may surround it.
        QTRY_VERIFY2(said->contains(QStringLiteral("Session %1 was stored: 600 rows.").arg(m_camera.id)),
                     qPrintable(said->join(QLatin1Char('|'))));
    }

    // English and Hebrew at 1600 x 900: a review with its camera curves and tool bar, the monitor's
    // slider moving the chart cursor, and the Questions dialog with its buttons.
    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("he") << QStringLiteral("he");
    }
    void screenshots()
    {
        QFETCH(QString, language);
        // Declared outside the inner block so the translator outlives the window that uses its
        // texts.
        std::unique_ptr<KestrilonNext::ApplicationUiTranslator> translator;
        // Hebrew needs its locale, translator and right-to-left layout before the window is built.
        // English runs with the defaults and leaves the translator null.
        if (language == QLatin1String("he")) {
            qApp->setProperty("kestrilonUiLocale", language);
            translator = std::make_unique<KestrilonNext::ApplicationUiTranslator>(language);
            QCoreApplication::installTranslator(translator.get());
            qApp->setLayoutDirection(Qt::RightToLeft);
        }
        {
            auto window = makeWindow();
            auto* main = qobject_cast<MainWindow*>(window.get());
            window->setGeometry(window->screen()->availableGeometry());
            window->show();
            QString error;
            QVERIFY2(main->openReview(m_camera.id, &error), qPrintable(error));
            main->form()->zoomSpinBox->setValue(1.0);
            // Here the test waits and doesn't call the tick itself, so the picture shows the
            // window as its own event loop draws it.
            QTest::qWait(400);
            QTRY_COMPARE_WITH_TIMEOUT(cameraRowsInTable(main), 23, 30000);
            saveScreenGrab(window.get(), QStringLiteral("review-camera-") + language);
            main->cameraSupport()->showMonitorDialog(true);
            main->cameraSupport()->monitorDialog()->move(900, 420);
            main->cameraSupport()->onReviewSliderMoved(150);
            // Camera row 150 belongs to chart sample 300, so the second picture shows the cursor
            // in the middle of the 600-row chart.
            QCOMPARE(main->recordingReview()->sampleSlider()->value(), 300);
            QTest::qWait(400);
            saveScreenGrab(window.get(), QStringLiteral("review-camera-monitor-") + language);
            main->cameraSupport()->showMonitorDialog(false);
            // exec() in the test's runner doesn't show the dialog, so the callback shows it, gives
            // it time to paint, grabs it and hides it again.
            m_dialogs.act = [&](QDialog& dialog) {
                dialog.show();
                QTest::qWait(400);
                saveScreenGrab(&dialog, QStringLiteral("questions-dialog-") + language);
                dialog.hide();
            };
            main->form()->actionUpdate_Questions_List->trigger();
            // The callback refers to local variables of this test, so it is dropped as soon as the
            // dialog has run.
            m_dialogs.act = nullptr;
        }
        // Undoes the Hebrew settings, which belong to the whole application and would otherwise
        // reach whatever runs next. The window is already gone at this point.
        if (translator) {
            qApp->setLayoutDirection(Qt::LeftToRight);
            QCoreApplication::removeTranslator(translator.get());
            qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
        }
    }
};

// Creates the application and runs the slots. The moc file is included after it because the class
// with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(tst_MainWindowReviewSteps)
#include "tst_MainWindowReviewSteps.moc"
