/*
 * Builds and runs the examination window: it assembles the form, tool bars, chart scenes and lane
 * table, and switches them between the live, recording and review arrangements. Device packets and
 * HRV results arrive through the intake object, whose series the lane table points into, and a 50
 * ms timer drives the drawing. The state in m_state decides which actions and controls an
 * arrangement shows, so it has to be set before the arrangement functions run. Closing is a chain
 * of steps that can be refused, and the destructor detaches the engines before the objects they
 * report to are gone.
 */
#include "classic/window/ui/MainWindow.h"

#include "app/ApplicationDataFolder.h"
#include "classic/window/ExaminationWindowTitle.h"
#include "classic/window/SessionCsvExport.h"
#include "classic/ui/QuestionsDialog.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/ui/RecordingReview.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowService.h"
#include "evidence/ui/ScreenFit.h"
#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/LiveDataServer.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/ui/KestrilonQwtScene.h"

#include <qwt_plot.h>
#include <QListWidget>
#include "camera/CameraGraphChannels.h"
#include "camera/CameraSettings.h"
#include "camera/ui/CameraSupport.h"
#include "classic/window/CameraControls.h"
#include "classic/NativeHostReplay.h"
#include "classic/ui/ExecDialogRunner.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "classic/window/ChartChannelTable.h"
#include "audio/NativeAudioCloseJob.h"
#include "audio/RoomAudioController.h"
#include "classic/AskUser.h"
#include "classic/window/HeldKeys.h"
#include "classic/window/PreparedStart.h"
#include "platform/MonotonicClock.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/WindowSettings.h"
#include "classic/window/ui/CameraGraphPanel.h"
#include "classic/window/ui/ChartRenderers.h"
#include "classic/window/ui/MainWindowForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontMetrics>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <utility>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

// Whether 'w' or a widget it lies in, up to its window, takes typed text.
bool inTextField(QWidget* w)
{
    // The walk stops before the window itself is tested, so a text field counts only when it is
    // the widget or one of its ancestors inside that window.
    for (; w && !w->isWindow(); w = w->parentWidget()) {
        // QAbstractSpinBox is the base of the double spin box used for the zoom, so a key aimed at
        // the box itself is caught as well as one aimed at the line edit inside it.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTextEdit*>(w)
            || qobject_cast<QPlainTextEdit*>(w))
            return true;
        // A combo box that only offers a list takes no text, so a key pressed on it can still mark
        // the chart.
        if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->isEditable())
            return true;
    }
    // A null widget skips the loop and ends here, as does a widget that is itself a window.
    return false;
}

// A key press marks the chart when it reaches this window itself: not a dialog or another window,
// and not one of its text fields (the zoom box takes "?" as text, not as a mark). A key the text
// field passes on to its parents still came from the text field.
bool acceptsKeyMark(QWidget* window, QObject* receiver)
{
    // A filter on the whole application also sees receivers that are no widgets, such as the
    // QWindow a key passes through first. The cast gives null for those, so they mark nothing.
    auto* target = qobject_cast<QWidget*>(receiver);
    if (!target || target->window() != window || inTextField(target))
        return false;
    // The receiver alone does not settle it: a key the zoom box ignored arrives again at the box's
    // parent, which is no text field, while the focus is still in the box. With no focus widget,
    // or with the focus in another window, the receiver's own test is enough.
    QWidget* focus = QApplication::focusWidget();
    return !focus || focus->window() != window || !inTextField(focus);
}

// The zoom row's widths where the screen has room for them.
constexpr int timerLabelFullWidth = 290;
// The constructor and fitContentsToScreen both use these widths; the latter takes them as the
// upper end from which a control gives up room.
constexpr int zoomBoxFullWidth = 215;
// A translation whose widest amplitude text needs more than this raises the label's full width in
// fitContentsToScreen.
constexpr int amplitudeLabelFullWidth = 260;
// The amplitude label's padding and border (neutralAmplitudeStyle and the alarm styles).
constexpr int amplitudeLabelFrame = 2 * 8 + 2 * 1;

// The chart font: Liberation Sans stands in for Segoe UI.
QFont toolbarFont()
{
    // styleToolbars gives this one font to the bars, their buttons and the zoom row, and
    // keepButtonWidth measures with it, so a change here moves button widths too.
    QFont font(QStringLiteral("Liberation Sans"), 11);
    font.setWeight(63);
    return font;
}

// The handle's negative vertical margin lets it stand out above and below the 14 px groove.
const char sliderStyle[] =
    "QSlider::groove:horizontal { border: 1px solid #6f6f6f; height: 14px; background: #efefef; border-radius: 7px;}"
    "QSlider::sub-page:horizontal { background: #9aa9b8; border-radius: 7px;}"
    "QSlider::add-page:horizontal { background: #f8f8f8; border-radius: 7px;}"
    "QSlider::handle:horizontal { background: #4d6278; border: 1px solid #2d3c4b; width: 28px; margin: -12px 0; "
    "border-radius: 7px;}";

const char toolbarStyle[] =
    "QToolBar{background:#f8fafc;border-bottom:1px solid #cbd5e1;spacing:3px;padding:3px;}"
    "QToolButton{padding:5px;border:1px solid transparent;border-radius:5px;}"
    "QToolButton:hover{background:#e2e8f0;border-color:#cbd5e1;}"
    "QToolButton:checked{background:#dbeafe;border-color:#93c5fd;}"
    // The overflow arrow's button is only a few pixels wide: the padding above would leave its
    // arrow no room, and a bar that does not fit would hide its last actions (Exit) unseen.
    "QToolButton#qt_toolbar_ext_button{padding:0px;border-radius:2px;}";

// The 8 px side padding and 1 px border are what amplitudeLabelFrame adds to the text's width.
// Change them together, or the label is sized for another frame than it draws.
const char neutralAmplitudeStyle[] =
    "QLabel { color: rgb(70, 70, 70); background-color: rgb(245, 245, 245); border: 1px solid rgb(190, 190, 190); "
    "border-radius: 4px; padding: 3px 8px; }";
// The A and B styles of a pair take turns in updateBvpAmplitudeLabel, which makes the label blink.
const char alarmStyleA[] = "QLabel { color: white; background-color: rgb(220, 35, 35); border: 2px solid rgb(140, 0, "
                           "0); border-radius: 4px; padding: 3px 8px; }";
const char alarmStyleB[] = "QLabel { color: rgb(140, 0, 0); background-color: rgb(255, 228, 228); border: 2px solid "
                           "rgb(220, 35, 35); border-radius: 4px; padding: 3px 8px; }";
const char lowStyleA[] = "QLabel { color: rgb(150, 0, 0); background-color: rgb(255, 215, 215); border: 1px solid "
                         "rgb(220, 90, 90); border-radius: 4px; padding: 3px 8px; }";
const char lowStyleB[] = "QLabel { color: rgb(150, 0, 0); background-color: rgb(255, 245, 245); border: 1px solid "
                         "rgb(235, 170, 170); border-radius: 4px; padding: 3px 8px; }";
const char goodStyle[] = "QLabel { color: rgb(0, 90, 0); background-color: rgb(223, 255, 223); border: 1px solid "
                         "rgb(70, 170, 70); border-radius: 4px; padding: 3px 8px; }";

// Milliseconds of the monotonic clock, which a change of the wall clock does not move. The
// nanoseconds are cut, not rounded: 5 s and 250,900,000 ns give 5250. A difference means something
// only between readings of this same clock, which binds the pulse and session start ticks compared
// with it.
std::uint64_t monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * 1000u + std::uint64_t(t.tv_nsec / 1000000);
}

}

// The order of the steps carries dependencies. The form comes before anything that touches ui, the
// actions and the review before the first arrangement that puts them on a bar, the stored line
// width before the control that selects it, and the scenes before applyLineThickness has to
// repaint them. The engines get their listener near the end, when the window they feed is largely
// built.
MainWindow::MainWindow(const ClassicWindowInputs& inputs, QWidget* parent)
    : QMainWindow(parent), m_inputs(inputs), m_settingsPath(WindowSettings::settingsPath())
{
    // What a killed export left in the default export folder goes before anything else is shown.
    SessionCsvExport::settleLeftovers(SessionCsvExport::defaultFolder(applicationDataFolder()));
    // 1-2: members, the form.
    m_intake = std::make_unique<LiveIntake>(m_state, inputs.saver, inputs.hrvEngine);
    m_drawTimer = new QTimer(this);
    // The form object is owned through a raw pointer and deleted at the end of the destructor.
    ui = new MainWindowForm;
    ui->setupUi(this);
    m_renderers = std::make_unique<ChartRenderers>(this);
    // The charts read left to right in every interface language.
    for (QWidget* chart : {static_cast<QWidget*>(ui->mainGraphics), static_cast<QWidget*>(ui->hrvGraphics),
                           static_cast<QWidget*>(ui->labelsView), static_cast<QWidget*>(ui->scrollGraphics),
                           static_cast<QWidget*>(ui->questionsView)})
        chart->setLayoutDirection(Qt::LeftToRight);

    // 3: texts the window replaces.
    ui->actionPRESURE->setText(interfaceText("Pressure"));
    ui->actionPRESURE->setToolTip(interfaceText("Show or hide the pressure graph"));
    ui->actionPRESURE2->setText(interfaceText("Pressure 2"));
    ui->actionPRESURE2->setToolTip(interfaceText("Show or hide pressure graph 2"));
    ui->actionPRESURE3->setText(interfaceText("Pressure 3"));
    ui->actionPRESURE3->setToolTip(interfaceText("Show or hide pressure graph 3"));
    ui->actionRESISTANCE1->setText(interfaceText("Resistance 1"));
    ui->actionRESISTANCE_2->setText(interfaceText("Resistance 2"));
    ui->timerLabel->setText(interfaceText("Session Timer: 00:00:00"));

    // 4-6: the camera object, its signals panel, its actions.
    m_cameraSupport = new CameraSupport(inputs.sessionsFolder, this);
    m_cameraPanel = new CameraGraphPanel(this, m_cameraSupport, inputs.sessionsFolder,
                                         ExecDialogRunner::orDefault(inputs.dialogs));
    // The tick's count of checked lanes lives in m_state, so a change in the chooser has to be
    // counted again here.
    connect(m_cameraPanel, &CameraGraphPanel::checkedChannelsChanged, this, &MainWindow::countCheckedChannels);
    connect(m_cameraPanel, &CameraGraphPanel::activeChanged, this, [this](bool active) {
        // Also before the first device packet: the camera-only view draws these rows.
        if (active)
            registerCameraGraphCurves();
        // Turning the panel off removes no rows from the lane table; only the controls follow in
        // both directions.
        updateCameraControls();
    });
    // The monitor's slider and Play drive the chart only where the chart's own replay is the clock.
    connect(m_cameraSupport, &CameraSupport::reviewPositionRequested, this, [this](qlonglong sample) {
        // With a host replay open, the chart's slider is not the clock, and the request is
        // dropped. The slider may also not exist yet.
        if (!cameraReviewFollowsChart() || !m_recordingReview->sampleSlider())
            return;
        // The slider takes an int while the request is 64 bits wide, so it is held to the range
        // first: -5 becomes 0 and 3,000,000,000 becomes 2,147,483,647.
        m_recordingReview->sampleSlider()->setValue(int(std::max<qlonglong>(0, std::min<qlonglong>(sample, INT32_MAX))));
    });
    // Toggling the action, instead of starting the replay directly, keeps its checked state right;
    // styleToolbars reads that state to choose between Pause and Replay.
    connect(m_cameraSupport, &CameraSupport::reviewPlaybackRequested, this, [this] {
        if (cameraReviewFollowsChart() && m_recordingReview->replayAction())
            m_recordingReview->replayAction()->toggle();
    });
    createWindowActions();

    // 8: settings.
    readSettings();

    // 14: the prompt label.
    m_newLabel = new QLabel(this);
    m_newLabel->setStyleSheet(QStringLiteral("color: red"));
    m_newLabel->setFont(toolbarFont());
    m_newLabelAction = new QWidgetAction(this);
    m_newLabelAction->setDefaultWidget(m_newLabel);
    m_newLabelAction->setText(interfaceText("New"));
    // The next-question countdown lives at the status bar's end, beside Ask, in a room sized for its
    // widest text and always there: its coming, counting and going move no control, and the tool
    // bar keeps room for every action in every language from 1024 pixels.
    m_promptLabel = new QLabel(this);
    m_promptLabel->setObjectName(QStringLiteral("nextQuestionPrompt"));
    m_promptLabel->setStyleSheet(QStringLiteral("color: red"));
    m_promptLabel->setFont(toolbarFont());
    m_promptLabel->setAlignment(Qt::AlignCenter);
    // Four digits stand for the widest count, measured in the current language, with 12 px to
    // spare. A longer count would need more digits here, since the width is fixed.
    m_promptLabel->setFixedWidth(
        m_promptLabel->fontMetrics().horizontalAdvance(
            interfaceTextArgs("Ask the Next Question in %1 Seconds", {QStringLiteral("8888")}))
        + 12);
    // A permanent widget is not covered by the messages showMessage puts into the bar, so the
    // countdown and the status texts can stand side by side.
    statusBar()->addPermanentWidget(m_promptLabel);

    // 19: scenes (before the first arrangement, which applies the line width to them).
    m_mainScene = new KestrilonQwtScene(ui->mainGraphics, true, this);
    ui->mainGraphics->setScene(m_mainScene);
    m_hrvScene = new KestrilonQwtScene(ui->hrvGraphics, true, this);
    ui->hrvGraphics->setScene(m_hrvScene);
    m_labelsScene = new KestrilonQwtScene(ui->labelsView, false, this);
    ui->labelsView->setScene(m_labelsScene);
    m_overviewScene = new KestrilonQwtScene(ui->scrollGraphics, false, this);
    ui->scrollGraphics->setScene(m_overviewScene);

    // 15-17: arrangement, sizes, model selector.
    createRecordingReview();
    // This first arrangement runs while the amplitude label, the question scene and the room-audio
    // parts do not exist yet. The null checks in styleToolbars and setSessionUiMode are there for
    // this call, so keep them when adding a control.
    setSessionUiMode(false, true);
    ui->timerLabel->setFixedWidth(260);
    ui->zoomSpinBox->setFixedWidth(180);
    ui->deviceModelComboBox->setFixedWidth(150);
    ui->zoomScrollBar->setMinimumWidth(zoomSliderMinimumWidth);
    ui->zoomScrollBar->setFixedHeight(34);
    // The slider counts tenths of the zoom: a page step of 25 moves the zoom by 2.5, and a tick
    // mark stands at each 10.0.
    ui->zoomScrollBar->setPageStep(25);
    ui->zoomScrollBar->setTickPosition(QSlider::TicksBelow);
    ui->zoomScrollBar->setTickInterval(100);
    ui->zoomScrollBar->setStyleSheet(QString::fromLatin1(sliderStyle));
    // A typed zoom is taken when it is complete (Enter or leaving the box): taken keystroke by
    // keystroke, the slider would write each partial value back into the text being typed.
    ui->zoomSpinBox->setKeyboardTracking(false);
    // Connected after readSettings has put the stored model into the box, so loading the settings
    // does not write them back.
    connect(ui->deviceModelComboBox, &QComboBox::currentTextChanged, this, &MainWindow::saveDeviceModel);

    // 18, 20-23.
    createLineWidthControl();
    ui->hrvGraphics->hide();
    ui->scrollGraphics->setToolTip(interfaceText(
        "Session overview navigator. Drag the blue viewport left or right to scroll horizontally through the session."));
    ui->scrollGraphics->setCursor(Qt::OpenHandCursor);
    ui->scrollGraphics->viewport()->setCursor(Qt::OpenHandCursor);
    // These are the widths for a screen with room enough; fitContentsToScreen, called further
    // down, takes away what the screen lacks.
    ui->zoomSpinBox->setFixedWidth(zoomBoxFullWidth);
    ui->horizontalLayout_2->setSpacing(12);
    ui->timerLabel->setFixedWidth(timerLabelFullWidth);
    ui->timerLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ui->timerLabel->setStyleSheet(QStringLiteral("QLabel { padding-top: 4px; }"));
    // Has to exist before fitContentsToScreen runs, which counts its width only when the label is
    // there.
    createBvpAmplitudeLabel();
    m_questionsScene = new KestrilonQwtScene(ui->questionsView, false, this);
    ui->questionsView->setScene(m_questionsScene);
    for (QWidget* wdg : {static_cast<QWidget*>(ui->questionsView), static_cast<QWidget*>(ui->scrollQuestionsLeft),
                         static_cast<QWidget*>(ui->scrollQuestionsRight), static_cast<QWidget*>(ui->askButton),
                         static_cast<QWidget*>(ui->yesButton), static_cast<QWidget*>(ui->noButton)})
        wdg->hide();

    ScreenFit::watchApplication();
    fitContentsToScreen();

    // 24: the tick.
    m_state.checkedChannelCount = 1;
    connect(m_drawTimer, &QTimer::timeout, this, &MainWindow::timer_overflow);
    // 20 ticks a second. The timeouts come from the event loop, so the session parts created below
    // are in place before the first tick, as long as no step in between runs a loop of its own.
    m_drawTimer->start(50);

    // Keys held on this window become the chart rows' key marks; typing in a text field or in
    // another window marks nothing.
    m_heldKeys = new HeldKeys(this);
    m_heldKeys->setWindow(this);
    m_heldKeys->setAcceptsPress([this](QObject* receiver) { return acceptsKeyMark(this, receiver); });
    // Installed on the application, so it sees keys for other windows as well; the press test set
    // above sorts those out. The destructor takes it off again.
    qApp->installEventFilter(m_heldKeys);

    // 25: listeners.
    if (m_inputs.deviceEngine)
        m_inputs.deviceEngine->setListener(m_intake.get());
    // Both engines now hold a plain pointer to the intake object. The destructor has to clear them
    // before m_intake goes.
    if (m_inputs.hrvEngine)
        m_inputs.hrvEngine->setNotifier(m_intake.get());

    // 27-29.
    ui->questionsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->questionsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Visibility is set on the action, not on the label: a tool bar shows and hides an embedded
    // widget by its action.
    m_newLabelAction->setVisible(false);
    const std::int32_t srl = 0;
    // The server listens on the loopback address, so it is reached from this computer alone.
    m_liveDataServer = std::make_unique<LiveDataServer>(QStringLiteral("127.0.0.1"), m_inputs.localPort, srl);
    m_liveDataServer->start();
    // Handed over once the server has been started. The destructor undoes this in reverse: pointer
    // cleared, server stopped, server destroyed.
    m_intake->setLiveDataServer(m_liveDataServer.get());
    createSessionParts();
    createRoomAudioAndCameraParts();
    createPreparedParts();
}

// Takes the window apart from the outside in: open finalization first, then the timer, the review
// and the dialog that call back into the window, then the camera and the device listener, and
// after those the end of a recording still running. Members are still whole at this point, so a
// step may use whatever was not torn down above it.
MainWindow::~MainWindow()
{
    // Raised before anything else, so that code called from the steps below can tell that the
    // window is ending.
    m_state.destroying = true;
    const bool recording = m_state.sessionActive && !m_state.reviewMode;
    // Only the window's end cancels a room-audio close: nobody is left to wait for it.
    if (audioCloseJob())
        audioCloseJob()->requestCancel();
    // Compared with a JSON true: a missing key or a text "true" does not count. The message is
    // dropped because there is no window left to show it in. Clearing sessionActive is why the
    // recording flag was read above; read after this, it would miss a recording that still has to
    // be ended.
    if (m_state.preparedReceipt.value(QStringLiteral("recording_finalization_required")) == QJsonValue(true)) {
        m_state.sessionActive = false;
        QString ignored;
        finalizePreparedRecording(ignored);
    }
    // No tick may draw once the objects below start to go.
    m_drawTimer->stop();
    // The replay calls into the window; it goes while the window is whole.
    delete m_recordingReview;
    // The arrangement and styling functions test these pointers, so they must not be left dangling
    // while later steps still call into the window.
    m_recordingReview = nullptr;
    m_reviewToolbar = nullptr;
    m_reviewGeneration.reset();
    // The dialog calls into the session parts, which go before the window's children.
    delete m_questionsDialog;
    m_questionsDialog = nullptr;
    if (m_heldKeys)
        qApp->removeEventFilter(m_heldKeys);
    delete m_cameraSupport;
    m_cameraSupport = nullptr;
    // No packet or HRV result reaches the window after this; both calls wait for one in flight.
    if (m_inputs.deviceEngine)
        m_inputs.deviceEngine->setListener(nullptr);
    // A recording the window never closed ends here as it would at Exit, and gaps a last packet
    // noted after its recording's end are stored under their session.
    if (recording) {
        // The session is marked over before its end is stored, in the same order closeEvent uses.
        m_state.sessionActive = false;
        endRecording(m_state.sessionId);
    }
    storeRecordingGaps(-1);
    if (m_inputs.hrvEngine)
        m_inputs.hrvEngine->setNotifier(nullptr);
    // The intake stops handing data to the server before the server is stopped, so nothing is sent
    // to one that is shutting down.
    m_intake->setLiveDataServer(nullptr);
    if (m_liveDataServer)
        m_liveDataServer->stop();
    {
        // addPendingMux and pollPendingMuxes take the same lock for this list.
        std::lock_guard<std::mutex> lock(m_muxMutex);
        m_pendingMuxes.clear(); // the processes are the window's children
    }
    m_liveDataServer.reset();
    delete ui;
    ui = nullptr;
}

// Fills the stored line width and device model into m_state and the model box. It needs the form,
// and it has to run before createLineWidthControl, which picks its entry from
// m_state.lineThickness.
void MainWindow::readSettings()
{
    const WindowSettings::Values values = WindowSettings::readAndNormalize(m_settingsPath);
    m_state.lineThickness = values.lineThickness;
    // The previous blocking state is kept and put back, so a caller that had already blocked the
    // box finds it still blocked.
    const bool blocked = ui->deviceModelComboBox->blockSignals(true);
    // In a box that is not editable, Qt leaves the selection alone when the text is not in the
    // list. m_state takes the stored model either way.
    ui->deviceModelComboBox->setCurrentText(values.deviceModel);
    ui->deviceModelComboBox->blockSignals(blocked);
    m_state.deviceModel = values.deviceModel;
    m_state.deviceModelText = values.deviceModel;
}

// The actions are created once and belong to the window. Each arrangement clears the tool bar and
// adds them again, which keeps their connections and checked states.
void MainWindow::createWindowActions()
{
    m_cameraSettingsAction = new QAction(interfaceText("Camera settings..."), this);
    m_cameraCaptureAction = new QAction(interfaceText("Camera capture"), this);
    m_cameraCaptureAction->setCheckable(true);

    m_officeAction = new QAction(MainWindowForm::formIcon(QStringLiteral(":/main/res/QuestionsSet.png")),
                                 interfaceText("Incidents"), this);
    QFont small = m_officeAction->font();
    small.setPointSize(7);
    m_officeAction->setFont(small);
    connect(m_officeAction, &QAction::triggered, this, &MainWindow::on_actionIncident_Workflow_triggered);
    // Without a workflow service the action stays visible but disabled.
    m_officeAction->setEnabled(m_inputs.workflowService != nullptr);

    m_nativePreparationAction =
        new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), interfaceText("Prepare"), this);
    m_nativePreparationAction->setObjectName(QStringLiteral("nativePreparationAction"));
    m_nativePreparationAction->setToolTip(interfaceText(
        "Integrated examinees, cases and preparation preview - independent development database, no automatic live handoff"));
    m_nativeAudioSetupAction =
        new QAction(style()->standardIcon(QStyle::SP_MediaVolume), interfaceText("Audio Setup"), this);
    m_nativeAudioSetupAction->setObjectName(QStringLiteral("nativeAudioSetupAction"));
    m_nativeAudioSetupAction->setToolTip(interfaceText("Room microphone setup only - does not start or arm recording"));
    m_nativeSessionEvidenceAction =
        new QAction(style()->standardIcon(QStyle::SP_FileDialogInfoView), QStringLiteral("Session Evidence"), this);
    m_nativeSessionEvidenceAction->setObjectName(QStringLiteral("nativeSessionEvidenceAction"));
    connect(m_nativeSessionEvidenceAction, &QAction::triggered, this, &MainWindow::showSessionEvidence);
    m_clearPreparedAction =
        new QAction(style()->standardIcon(QStyle::SP_DialogResetButton), QStringLiteral("Clear Prepared"), this);
    connect(m_clearPreparedAction, &QAction::triggered, this, &MainWindow::clearPreparedSelection);
}

// Each arrangement calls this before filling its bar; the first call builds the control and later
// ones return at once. The container belongs to the widget action, which moves from one
// arrangement to the next.
void MainWindow::createLineWidthControl()
{
    if (m_lineWidthAction)
        return;
    auto* container = new QWidget(this);
    container->setToolTip(interfaceText("Graph line width"));
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(0);
    m_lineWidthCombo = new QComboBox(container);
    m_lineWidthCombo->setToolTip(interfaceText("Choose how thick the chart lines will be."));
    QFont font = m_lineWidthCombo->font();
    font.setPointSize(font.pointSize() + 1);
    m_lineWidthCombo->setFont(font);
    m_lineWidthCombo->setFixedSize(100, 32);
    // Finds the entry for the stored width, entry index being width minus one: 3.0 selects index
    // 2. A width between the entries, such as 2.5, matches none and falls back to 1.0 in memory;
    // the settings file is not written for that.
    int current = -1;
    for (int i = 1; i <= 5; ++i) {
        m_lineWidthCombo->addItem(QString::number(i), double(i));
        if (std::fabs(i - m_state.lineThickness) < 0.01)
            current = i - 1;
    }
    if (current < 0) {
        current = 0;
        m_state.lineThickness = 1.0;
    }
    // Selected before the signal is connected below, so the initial choice is not taken for one by
    // the user.
    m_lineWidthCombo->setCurrentIndex(current);
    layout->addWidget(m_lineWidthCombo);
    m_lineWidthAction = new QWidgetAction(this);
    m_lineWidthAction->setDefaultWidget(container);
    const QString path = m_settingsPath;
    // An index of -1 means an empty selection. The test written as !(width > 0) also refuses a
    // NaN, and a width equal to the current one within 0.01 causes neither a write nor a repaint.
    connect(m_lineWidthCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, path](int index) {
        if (index < 0)
            return;
        bool ok = false;
        const double width = m_lineWidthCombo->itemData(index).toDouble(&ok);
        if (!ok || !(width > 0) || std::fabs(width - m_state.lineThickness) < 0.01)
            return;
        // Set before applyLineThickness, which reads the width from m_state.
        m_state.lineThickness = width;
        WindowSettings::saveLineThickness(path, width);
        applyLineThickness();
    });
}

// Creates the amplitude label once and puts it into the zoom row. Its texts and colours come from
// updateBvpAmplitudeLabel; its font is set here because the first styleToolbars call came too
// early for it.
void MainWindow::createBvpAmplitudeLabel()
{
    if (m_bvpAmplitudeLabel)
        return;
    m_bvpAmplitudeLabel = new QLabel(this);
    m_bvpAmplitudeLabel->setFont(ui->timerLabel->font());
    m_bvpAmplitudeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // These limits hold until fitContentsToScreen gives the label one fixed width.
    m_bvpAmplitudeLabel->setMinimumWidth(amplitudeLabelFullWidth);
    m_bvpAmplitudeLabel->setMaximumWidth(280);
    m_bvpAmplitudeLabel->setText(interfaceText("BVP Amplitude: --"));
    m_bvpAmplitudeLabel->setFont(toolbarFont());
    m_bvpAmplitudeLabel->setStyleSheet(QString::fromLatin1(neutralAmplitudeStyle));
    // The index counts the row's layout items, spacers included, so adding or removing an item in
    // the form's row moves the label.
    if (ui->horizontalLayout_2)
        ui->horizontalLayout_2->insertWidget(4, m_bvpAmplitudeLabel);
}

// Gives the current width to each lane pen and repaints. It is called after a change of width and
// also after rows are added, since a new row's pen comes from its table with a width of its own.
// Scenes not created yet are skipped.
void MainWindow::applyLineThickness()
{
    for (QPen& pen : m_channelPens)
        pen.setWidthF(m_state.lineThickness);
    m_appliedScale = -1.0;
    for (KestrilonQwtScene* scene : {m_mainScene, m_overviewScene, m_hrvScene})
        if (scene)
            scene->update();
}

// Paints an icon in a square of 24 by 24 units: kind 1 is a gear, kind 2 a video camera, and any
// other kind a small chart with axes.
QIcon MainWindow::makeToolbarIcon(int kind, const QColor& colour) const
{
    QPixmap pixmap(48, 48);
    // 48 pixels at a ratio of 2 give 24 logical units with double detail. Set before the painter
    // is opened, so the coordinates below count in those units.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (kind == 1) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // The origin moves to the centre, so that eight turns of 45 degrees place the teeth evenly
        // around it.
        painter.translate(12, 12);
        for (int i = 0; i < 8; ++i) {
            painter.drawRoundedRect(QRectF(-2, -11, 4, 7), 1, 1);
            painter.rotate(45);
        }
        painter.drawEllipse(QPointF(0, 0), 7.5, 7.5);
        // The gear's hole is painted in the tool bar's background colour, not cut out. Another
        // background in toolbarStyle needs the same colour here.
        painter.setBrush(QColor(QStringLiteral("#f8fafc")));
        painter.drawEllipse(QPointF(0, 0), 3.5, 3.5);
    } else if (kind == 2) {
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(2, 6, 13, 12), 2, 2);
        painter.drawPolygon(QPolygonF({QPointF(16, 10), QPointF(22, 6), QPointF(22, 18), QPointF(16, 14)}));
    } else {
        painter.drawLine(QPointF(3, 3), QPointF(3, 21));
        painter.drawLine(QPointF(3, 21), QPointF(22, 21));
        painter.drawPolyline(
            QPolygonF({QPointF(5, 16), QPointF(9, 12), QPointF(12, 16), QPointF(16, 6), QPointF(21, 9)}));
    }
    // The painter has to let go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(pixmap);
}

// An expanding empty widget takes up free width. addToolbarTail uses two of them, which share the
// room and hold the label between them while the actions behind stay at the right end.
void MainWindow::addSpacer(QToolBar* bar)
{
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
}

// The right end every arrangement shares: the new-question label between two spacers, then the
// view actions and Exit.
void MainWindow::addToolbarTail(QToolBar* bar, bool labelVisible)
{
    addSpacer(bar);
    bar->addAction(m_newLabelAction);
    // False hides the label; true leaves its visibility as it was and does not show it.
    if (!labelVisible)
        m_newLabelAction->setVisible(false);
    addSpacer(bar);
    bar->addAction(ui->actionSmoothScrolliing);
    bar->addAction(ui->actionFull_Screen);
    bar->addAction(ui->actionExit);
}

// Gives an action's button a minimum width that fits the widest of the texts it can show, so
// neighbouring buttons stay put when the text changes. Call it after the font, icon size and
// button style are set, because the measuring button copies them.
void MainWindow::keepButtonWidth(QToolBar* bar, QAction* action, const QStringList& texts)
{
    // Null when the action is not on this bar, or its widget is no tool button. styleToolbars can
    // therefore ask for the same actions on both bars.
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
    if (!button)
        return;
    // A hidden button of the same bar measures each text; the action's own text stays as it is.
    QToolButton probe(bar);
    // As a child of the bar, the probe takes on the bar's style sheet, whose padding and border
    // count in the size hint. It lives on the stack and leaves the bar when the function returns.
    probe.hide();
    probe.setFont(button->font());
    probe.setIconSize(button->iconSize());
    probe.setToolButtonStyle(button->toolButtonStyle());
    probe.setIcon(action->icon());
    int width = 0;
    for (const QString& text : texts) {
        probe.setText(text);
        width = std::max(width, probe.sizeHint().width());
    }
    // A minimum only: a text not in the list can still widen the button.
    button->setMinimumWidth(width);
}

// Expects a bar that was just cleared, as do the two functions after it: actions are appended, and
// the order of the calls is the order on screen.
void MainWindow::fillLiveToolbar()
{
    QToolBar* bar = ui->mainToolBar;
    bar->addAction(ui->actionStart_New_Session);
    bar->addAction(ui->actionReview_Session);
    bar->addAction(m_officeAction);
    bar->addAction(m_nativePreparationAction);
    bar->addAction(m_nativeAudioSetupAction);
    // Offered only while a prepared selection waits. The bar does not follow the selection by
    // itself, so whoever changes it has to arrange again, as clearPreparedSelection does.
    if (!m_state.pendingPreparedSelection.isEmpty())
        bar->addAction(m_clearPreparedAction);
    bar->addAction(ui->actionUpdate_Customers);
    bar->addAction(ui->actionUpdate_Questions_List);
    bar->addAction(ui->actionImport_to_DB);
    if (m_recordingReview)
        bar->addAction(m_recordingReview->subjectsHistoryAction());
    if (m_lineWidthAction)
        bar->addAction(m_lineWidthAction);
    bar->addAction(m_cameraSettingsAction);
    bar->addAction(m_cameraCaptureAction);
    addToolbarTail(bar, false);
}

// The bar for a recording under review, with stop, export and image actions in place of the
// preparation ones.
void MainWindow::fillReviewToolbar()
{
    QToolBar* bar = ui->mainToolBar;
    bar->addAction(ui->actionStop);
    bar->addAction(ui->actionStart_New_Session);
    bar->addAction(ui->actionReview_Session);
    // The evidence action depends on reviewJson, which therefore has to be filled before
    // setSessionUiMode(true, ...) is called.
    if (!m_state.reviewJson.isEmpty())
        bar->addAction(m_nativeSessionEvidenceAction);
    bar->addAction(ui->actionExport);
    bar->addAction(ui->actionActionSaveJpeg);
    bar->addAction(ui->actionexport_from_DB);
    if (m_lineWidthAction)
        bar->addAction(m_lineWidthAction);
    bar->addAction(m_cameraSettingsAction);
    if (m_recordingReview)
        bar->addAction(m_recordingReview->reviewVideoAction());
    addToolbarTail(bar, false);
}

// Holds no action to start or review another session, so on this bar a running one is ended by
// Stop or Exit.
void MainWindow::fillRecordingToolbar()
{
    QToolBar* bar = ui->mainToolBar;
    bar->addAction(ui->actionPause);
    bar->addAction(ui->actionStop);
    bar->addAction(ui->actionDraw_IBI);
    bar->addAction(ui->actionMixMode);
    bar->addAction(m_cameraCaptureAction);
    if (m_lineWidthAction)
        bar->addAction(m_lineWidthAction);
    addToolbarTail(bar, false);
}

// Fills the signals bar with the device lanes only; rows from m_deviceChannelCount on belong to
// the cameras and are left out. The first device lane is checked each time, so an arrangement
// starts with at least that lane shown when there is one.
void MainWindow::rebuildSignalsButtons(bool withHrv)
{
    ui->signalsButtons->clear();
    for (int i = 0; i < m_deviceChannelCount && i < m_channelActions.size(); ++i)
        ui->signalsButtons->addAction(m_channelActions[i]);
    if (withHrv) {
        ui->signalsButtons->addSeparator();
        ui->signalsButtons->addAction(ui->actionHRV);
        // setChecked does not emit triggered, so on_actionHRV_triggered does not run and the HRV
        // view has to be shown by hand.
        ui->actionHRV->setChecked(true);
        ui->hrvGraphics->show();
    }
    if (m_deviceChannelCount > 0 && !m_channelActions.isEmpty())
        m_channelActions[0]->setChecked(true);
}

// Arranges the window for live use or for review. It first empties the bars and stops a replay,
// then writes the mode into m_state, and fills and styles the bars last, since those steps read
// the mode. A session being recorded gets its arrangement from showRecordingUi instead.
void MainWindow::setSessionUiMode(bool reviewMode, bool videoLoaded)
{
    ui->mainToolBar->clear();
    hideNextQuestionPrompt();
    // videoLoaded counts only together with reviewMode: the live calls pass (false, true) and
    // still get false here.
    m_state.reviewVideoAllowed = reviewMode && videoLoaded;
    if (m_recordingReview) {
        m_recordingReview->stopReplay();
        m_recordingReview->createRecordingReviewToolbar();
    }
    if (m_reviewToolbar)
        m_reviewToolbar->setVisible(reviewMode);
    // Before the fill functions, which add the line width action only if it exists.
    createLineWidthControl();
    ui->signalsButtons->clear();
    // The model can be chosen only when neither a review nor a session is using it.
    ui->deviceModelComboBox->setEnabled(!reviewMode && !m_state.sessionActive);
    // HRV starts out hidden in both modes; rebuildSignalsButtons checks and shows it again for a
    // review.
    ui->actionHRV->setChecked(false);
    ui->hrvGraphics->hide();
    ui->scrollGraphics->hide();
    m_state.reviewMode = reviewMode;
    // Not while a native capture holds the microphone.
    m_nativeAudioSetupAction->setEnabled(!reviewMode && !m_state.sessionActive
                                         && (!m_roomAudioParts || roomAudio().isIdleFor(0)));
    // A review's title is left alone here, as this function does not know whose recording it is.
    if (!reviewMode)
        updateWindowTitle(QString());
    m_state.noChannels = m_deviceChannelCount == 0;
    ui->signalsButtons->show();
    m_state.uiModeReview = reviewMode;
    ui->actionOnOff->setVisible(false);
    ui->actionOnOff->setEnabled(false);
    ui->actionCamera->setVisible(false);
    ui->actionCamera->setEnabled(false);
    rebuildSignalsButtons(reviewMode);
    m_state.cameraModeReview = reviewMode;
    if (reviewMode)
        ui->scrollGraphics->show();
    ui->signalsButtons->addSeparator();
    if (reviewMode)
        fillReviewToolbar();
    else
        fillLiveToolbar();
    if (reviewMode && m_recordingReview)
        m_recordingReview->resetSampleSlider();
    for (QWidget* wdg : {static_cast<QWidget*>(ui->questionsView), static_cast<QWidget*>(ui->scrollQuestionsLeft),
                         static_cast<QWidget*>(ui->scrollQuestionsRight), static_cast<QWidget*>(ui->askButton),
                         static_cast<QWidget*>(ui->yesButton), static_cast<QWidget*>(ui->noButton)})
        wdg->hide();
    statusBar()->showMessage(interfaceText("Ready."));
    // Comes last, because the tool buttons it styles exist only once the actions are on the bars.
    styleToolbars();
}

// The arrangement while a session records: question strip shown, overview hidden, model choice and
// audio setup locked. Yes and No start out hidden beside the visible Ask button. It clears the
// main bar itself and does not pass through setSessionUiMode, so a control added to one of the two
// usually needs a thought in the other.
void MainWindow::showRecordingUi()
{
    m_nativeAudioSetupAction->setEnabled(false);
    m_state.cameraModeReview = false;
    ui->mainToolBar->clear();
    createLineWidthControl();
    ui->deviceModelComboBox->setEnabled(false);
    ui->actionHRV->setVisible(true);
    rebuildSignalsButtons(true);
    fillRecordingToolbar();
    ui->scrollGraphics->hide();
    ui->questionsView->show();
    ui->scrollQuestionsLeft->show();
    ui->scrollQuestionsRight->show();
    ui->askButton->show();
    ui->yesButton->hide();
    ui->noButton->hide();
    // A session started from a review records under the recording tool bar alone.
    if (m_reviewToolbar)
        m_reviewToolbar->setVisible(false);
    m_cursorX = -1;
    reserveLegendRoom();
    styleToolbars();
    // A key held from the first second marks: the focus leaves the zoom box (or any text field),
    // which would take letters and digits as text. A click into the box still types a zoom.
    ui->mainGraphics->setFocus(Qt::OtherFocusReason);
}

// Gives icons, short texts and fonts to whatever the current arrangement put on the bars. It runs
// again after each arrangement, so each step must bear repetition: texts that depend on state are
// worked out anew from m_state, and the line width icon is added only once.
void MainWindow::styleToolbars()
{
    const QFont f = toolbarFont();
    struct Standard {
        QAction* action;
        QStyle::StandardPixmap pixmap;
    };
    for (const Standard& s : {Standard{ui->actionStart_New_Session, QStyle::SP_MediaPlay},
                              Standard{ui->actionPause, QStyle::SP_MediaPause},
                              Standard{ui->actionStop, QStyle::SP_MediaStop},
                              Standard{ui->actionImport_to_DB, QStyle::SP_ArrowDown},
                              Standard{ui->actionexport_from_DB, QStyle::SP_ArrowUp},
                              Standard{ui->actionExit, QStyle::SP_DialogCloseButton},
                              Standard{ui->actionFull_Screen, QStyle::SP_TitleBarMaxButton},
                              Standard{ui->actionSmoothScrolliing, QStyle::SP_ArrowRight}})
        s.action->setIcon(style()->standardIcon(s.pixmap));
    // Null without a review. The choices below test it before asking whether it is checked, and a
    // row without an action is skipped.
    QAction* replayAction = m_recordingReview ? m_recordingReview->replayAction() : nullptr;
    if (m_recordingReview) {
        for (const Standard& s :
             {Standard{m_recordingReview->subjectsHistoryAction(), QStyle::SP_FileDialogInfoView},
              Standard{replayAction, replayAction && replayAction->isChecked() ? QStyle::SP_MediaPause
                                                                               : QStyle::SP_MediaPlay},
              Standard{m_recordingReview->forwardAction(), QStyle::SP_ArrowRight},
              Standard{m_recordingReview->backwardAction(), QStyle::SP_ArrowLeft},
              Standard{m_recordingReview->exportCsvAction(), QStyle::SP_DialogSaveButton}})
            if (s.action)
                s.action->setIcon(style()->standardIcon(s.pixmap));
    }
    m_cameraSettingsAction->setIcon(makeToolbarIcon(1, QColor(QStringLiteral("#475569"))));

    struct IconText {
        QAction* action;
        const char* text;
    };
    // The icon text is what a tool button shows under its icon; the action's own text, used
    // elsewhere, is not touched. Pause or Resume follows the paused state, so restyling in the
    // middle of a pause does not turn the label back.
    for (const IconText& t : {IconText{ui->actionStart_New_Session, m_state.pendingPreparedSelection.isEmpty()
                                                                         ? "Start"
                                                                         : "Start Prepared"},
                              IconText{ui->actionReview_Session, "Review"},
                              IconText{ui->actionImport_to_DB, "DB Import"},
                              IconText{ui->actionexport_from_DB, "DB Export"},
                              IconText{ui->actionUpdate_Customers, "Customers"}, IconText{m_officeAction, "Incidents"},
                              IconText{m_nativePreparationAction, "Prepare"},
                              IconText{ui->actionUpdate_Questions_List, "Questions"},
                              IconText{m_cameraSettingsAction, "Settings"}, IconText{m_cameraCaptureAction, "Cam On"},
                              IconText{ui->actionExport, "Export"}, IconText{ui->actionActionSaveJpeg, "Image"},
                              IconText{ui->actionPause,
                                       m_state.sessionActive && m_state.examinerPaused ? "Resume" : "Pause"},
                              IconText{ui->actionStop, "Stop"},
                              IconText{ui->actionExit, "Exit"}, IconText{ui->actionSmoothScrolliing, "Smooth"},
                              IconText{ui->actionFull_Screen, "Full Screen"}, IconText{ui->actionDraw_IBI, "Draw IBI"},
                              IconText{ui->actionMixMode, "Mix Mode"}})
        t.action->setIconText(interfaceText(t.text));
    if (m_recordingReview) {
        for (const IconText& t :
             {IconText{m_recordingReview->subjectsHistoryAction(), "History"},
              IconText{replayAction, replayAction && replayAction->isChecked() ? "Pause" : "Replay"},
              IconText{m_recordingReview->forwardAction(), "Forward"},
              IconText{m_recordingReview->backwardAction(), "Backward"}})
            if (t.action)
                t.action->setIconText(interfaceText(t.text));
        if (QAction* csv = m_recordingReview->exportCsvAction())
            csv->setIconText(QCoreApplication::translate("MainWindow", "CSV", "kestrilon-interface-1"));
    }

    for (QToolBar* bar : {ui->mainToolBar, m_reviewToolbar}) {
        if (!bar)
            continue;
        bar->setFont(f);
        bar->setIconSize(QSize(24, 24));
        bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        bar->setStyleSheet(QString::fromLatin1(toolbarStyle));
        for (QAction* a : bar->actions()) {
            // A separator has no button or text to style.
            if (a->isSeparator())
                continue;
            a->setFont(f);
            // For a widget action this is the embedded widget, not a tool button; such widgets get
            // their font in the loop over the children below.
            if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a))) {
                // With text under the icon, a button without one would stand out from its
                // neighbours, so it gets a plain file icon.
                if (a->icon().isNull())
                    a->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
                button->setFont(f);
                button->setIconSize(QSize(24, 24));
            }
        }
        for (QWidget* child : bar->findChildren<QWidget*>())
            if (child != m_newLabel)
                child->setFont(f);
        // Texts that change while a session records keep their button's width. The camera's mode
        // is locked while a session records: only capture turns on and off.
        keepButtonWidth(bar, ui->actionPause, {interfaceText("Pause"), interfaceText("Resume")});
        // Asks the camera's control rules whether capture is on offer in the current mode. If it
        // is, the button has to fit both Cam On and Cam Off; if not, No Camera is the one text to
        // measure.
        CameraControlInputs camera;
        camera.supportExists = m_cameraSupport != nullptr;
        camera.mode = m_cameraSupport ? m_cameraSupport->settings().cameraMode : 0;
        keepButtonWidth(bar, m_cameraCaptureAction,
                        cameraControlView(camera).available
                            ? QStringList{interfaceText("Cam On"), interfaceText("Cam Off")}
                            : QStringList{interfaceText("No Camera")});
    }
    for (QToolBar* bar : {ui->signalsButtons, ui->cameraSignals, m_cameraPanel ? m_cameraPanel->toolbar() : nullptr}) {
        if (!bar)
            continue;
        bar->setFont(f);
        for (QWidget* child : bar->findChildren<QWidget*>())
            child->setFont(f);
    }
    // The amplitude label is null during the constructor's first arrangement, hence the test in
    // the loop.
    for (QWidget* wdg : {static_cast<QWidget*>(ui->deviceModelComboBox), static_cast<QWidget*>(ui->zoomSpinBox),
                         static_cast<QWidget*>(ui->deviceModelLabel), static_cast<QWidget*>(ui->timerLabel),
                         static_cast<QWidget*>(ui->questionsView), static_cast<QWidget*>(ui->askButton),
                         static_cast<QWidget*>(ui->yesButton), static_cast<QWidget*>(ui->noButton),
                         static_cast<QWidget*>(m_bvpAmplitudeLabel)})
        if (wdg)
            wdg->setFont(f);
    // The property on the container records that the icon is in place. Without it, each new
    // arrangement would stack another icon above the combo box.
    if (m_lineWidthAction) {
        QWidget* container = m_lineWidthAction->defaultWidget();
        if (container && !container->property("toolbarIconAdded").toBool()) {
            auto* icon = new QLabel(container);
            icon->setObjectName(QStringLiteral("lineWidthGraphIcon"));
            icon->setAlignment(Qt::AlignCenter);
            icon->setPixmap(makeToolbarIcon(0, QColor(QStringLiteral("#475569"))).pixmap(24, 24));
            if (auto* box = qobject_cast<QBoxLayout*>(container->layout()))
                box->insertWidget(0, icon);
            container->setProperty("toolbarIconAdded", true);
        }
    }
    // The capture action's text above is the off state's; the camera's own state replaces it at
    // once rather than at the next tick.
    updateCameraControls();
}

// Builds the title from the device's serial number and kind, the chosen model and the given name.
// Without a device engine the first two stay empty, and an empty name stands for no examinee.
void MainWindow::updateWindowTitle(const QString& customerName)
{
    QString serial, kind;
    if (m_inputs.deviceEngine) {
        serial = m_inputs.deviceEngine->serialNumberText();
        kind = m_inputs.deviceEngine->deviceKindName();
    }
    setWindowTitle(examinationWindowTitle(serial, kind, m_state.deviceModelText, customerName));
}

// Takes the new model into m_state and the settings file. While a session is active the title is
// left alone, because rebuilding it with an empty name would wipe the examinee's name from it.
void MainWindow::saveDeviceModel(const QString& model)
{
    m_state.deviceModelText = model;
    m_state.deviceModel = model;
    WindowSettings::saveDeviceModel(m_settingsPath, model);
    if (!m_state.sessionActive)
        updateWindowTitle(QString());
}

// No is the default answer, and anything but a yes leaves the selection as it is. After a yes, the
// live arrangement is built again, which removes the Clear Prepared action and turns Start
// Prepared back into Start.
void MainWindow::clearPreparedSelection()
{
    if (!MessageBoxAskUser::orDefault(m_inputs.ask)
             .confirmTitled(trInterface("Clear Prepared Selection"),
                            trInterface("Keep the transfer receipt and questions, but clear this pending start selection?"),
                            AskUser::Answer::No))
        return;
    m_state.pendingPreparedSelection = QJsonObject();
    setSessionUiMode(false, true);
}

void MainWindow::resetWorkflowExam()
{
    m_state.clearWorkflowExam();
}

// Builds the lane table: parallel lists in which one index stands for one lane's action, samples,
// name and pen. The order is device rows, camera rows, then camera graph rows, and other functions
// rely on the device rows coming first. A table that is already filled is kept, so the kind passed
// on a later call has no effect until the table has been cleared.
void MainWindow::ensureChannelTable(bool twelveChannelKind)
{
    // The camera-only view may have registered its graph rows before a device was known. A table
    // with no device rows and a graph row at index 0 is thrown away, so that the device rows can
    // take the front places.
    if (!m_channelActions.isEmpty() && m_deviceChannelCount == 0 && isCameraGraphChannel(0))
        clearChannelTable();
    if (!m_channelActions.isEmpty())
        return;
    m_extendedChannels = twelveChannelKind;
    const QVector<ChartChannelRow> device = ChartChannelTable::deviceRows(twelveChannelKind);
    const QVector<ChartChannelRow> camera = ChartChannelTable::cameraRows();
    auto actionNamed = [this](const char* name) { return findChild<QAction*>(QString::fromLatin1(name)); };
    for (const ChartChannelRow& row : device) {
        m_channelActions.append(actionNamed(row.actionName));
        // The table keeps the address of the intake's series, not a copy: samples added later show
        // up without a rebuild, and m_intake has to outlive the table.
        m_channelSamples.append(&m_intake->channelData[std::size_t(row.index)]);
        m_channelNames.append(ChartChannelTable::laneName(row.name));
        m_channelPens.append(ChartChannelTable::lanePen(row.colour));
    }
    // Taken before the camera rows are added, so it marks where the device rows end.
    m_deviceChannelCount = device.size();
    for (const ChartChannelRow& row : camera) {
        m_channelActions.append(actionNamed(row.actionName));
        m_channelSamples.append(&m_intake->cameraChannelData[std::size_t(row.index)]);
        m_channelNames.append(ChartChannelTable::laneName(row.name));
        m_channelPens.append(ChartChannelTable::lanePen(row.colour));
    }
    // Camera graph channels, in the computer-camera mode or while a review holds its rows.
    registerCameraGraphCurves();
    applyLineThickness();
    m_channelTableReady = true;
}

// Appends the rows of the camera graph panel that the table does not hold yet. It may be called
// any number of times, from the panel's signal or from ensureChannelTable, and a second call adds
// nothing.
void MainWindow::registerCameraGraphCurves()
{
    if (!m_cameraPanel || !m_cameraSupport)
        return;
    // Outside the computer-camera mode, rows are wanted only when a review has brought recorded
    // ones.
    if (m_cameraSupport->settings().cameraMode != CameraSettings::ComputerCamera
        && m_cameraSupport->recordedRowCount() == 0)
        return;
    const int known = m_channelActions.size();
    for (int i = 0; i < m_cameraPanel->actions().size(); ++i) {
        QAction* a = m_cameraPanel->actions()[i];
        if (m_channelActions.indexOf(a) >= 0)
            continue;
        m_channelActions.append(a);
        // i is the channel's number in the panel and the camera object, not its lane number; the
        // lane follows from how many rows are already there. As with the device rows, only the
        // address is kept.
        m_channelSamples.append(&m_cameraSupport->channelSamples(i));
        // The action keeps the key (the chooser's settings are stored under it); the lane shows
        // the examiner's words.
        const char* label = cameraGraphChannelLabel(i);
        // A channel without a label of its own shows the action's text.
        m_channelNames.append(label ? interfaceText(label) : a->text());
        m_channelPens.append(CameraGraphPanel::curvePen(i));
    }
    // Pens and the checked count are refreshed only if a row was added, which keeps a repeated
    // call from repainting.
    if (m_channelActions.size() != known) {
        applyLineThickness();
        countCheckedChannels();
    }
}

bool MainWindow::computerCameraMode() const
{
    return m_cameraSupport && m_cameraSupport->settings().cameraMode == CameraSettings::ComputerCamera;
}

// True when the chart's own replay is the clock: a review is open, no session is active, and the
// review holds no host replay. The camera monitor's position and playback requests are obeyed only
// then.
bool MainWindow::cameraReviewFollowsChart() const
{
    return m_state.reviewMode && !m_state.sessionActive && m_recordingReview && !m_recordingReview->hostReplay();
}

// Tells whether the samples shown can be placed on the host replay's time line at the playhead.
// Outside a review, or in one without a host replay, there is nothing to map and the answer is
// true.
bool MainWindow::hostMappingPresent(int sampleCount) const
{
    if (!m_state.reviewMode || !m_recordingReview)
        return true;
    // The shared pointer is held for the whole check, because the reference to the admission ticks
    // below points into the replay.
    const std::shared_ptr<const NativeHostReplay> replay = m_recordingReview->hostReplay();
    if (!replay)
        return true;
    const std::uint64_t tick = m_recordingReview->playheadTick();
    const std::vector<std::uint64_t>& admitted = replay->admissionTicks();
    // One admission tick is needed per sample. If the counts differ, sample numbers and ticks
    // cannot be matched, and the answer is false.
    if (std::int64_t(admitted.size()) != std::int64_t(sampleCount))
        return false;
    // Both ends belong to the range. With origin 100, gate 900 and a first admission at 150, the
    // ticks 150 and 900 pass, 901 fails here, and 120 fails at the last test because no sample had
    // been admitted yet.
    if (tick < replay->originTicks() || tick > replay->gateTicks())
        return false;
    // The test for empty has to come first, since front() on an empty vector is undefined. With no
    // samples at all, any tick inside the range passes.
    return admitted.empty() || tick >= admitted.front();
}

// The lists are emptied together because they share their index. The actions and sample series
// belong to others and live on; only the pointers to them are dropped.
void MainWindow::clearChannelTable()
{
    m_channelActions.clear();
    m_channelSamples.clear();
    m_channelNames.clear();
    m_channelPens.clear();
    m_deviceChannelCount = 0;
}

// A row outside the table gives false, so callers may ask about row 0 of an empty table.
bool MainWindow::isCameraGraphChannel(int row) const
{
    return row >= 0 && row < m_channelActions.size() && m_cameraPanel
        && m_cameraPanel->isChannelAction(m_channelActions[row]);
}

// Counts over the whole table, camera rows included; missing actions are passed over.
void MainWindow::countCheckedChannels()
{
    int count = 0;
    for (QAction* a : m_channelActions)
        if (a && a->isChecked())
            ++count;
    m_state.checkedChannelCount = count;
}

void MainWindow::on_actionHRV_triggered(bool)
{
    ui->hrvGraphics->setVisible(ui->actionHRV->isChecked());
}

// Switching on brings back the strip and Ask but not Yes and No; switching off hides those two as
// well.
void MainWindow::on_actionAsk_questions_toggled(bool on)
{
    ui->questionsView->setVisible(on);
    ui->scrollQuestionsLeft->setVisible(on);
    ui->scrollQuestionsRight->setVisible(on);
    ui->askButton->setVisible(on);
    if (!on) {
        ui->yesButton->hide();
        ui->noButton->hide();
    }
}

// The slider carries tenths, so 100 sets the zoom to 10.0. The step of the box grows with the zoom
// and stays at 4 percent of it: 100 / 250 gives 0.4.
void MainWindow::on_zoomScrollBar_valueChanged(int value)
{
    ui->zoomSpinBox->setSingleStep(value / 250.0);
    ui->zoomSpinBox->setValue(value / 10.0);
}

void MainWindow::on_zoomSpinBox_valueChanged(double value)
{
    // The slider only follows the box: past its end it stops there and writes no smaller zoom back.
    const QSignalBlocker quiet(ui->zoomScrollBar);
    // The fraction is cut: a zoom of 12.34 puts the slider at 123. Without the blocker above, the
    // slider would answer with 12.3 and overwrite the typed value.
    ui->zoomScrollBar->setValue(int(value * 10));
}

// The member flag, not the window's state, decides the direction, so a change to full screen made
// elsewhere has to keep it in step. Leaving full screen always ends in a maximized window,
// whatever size it had before.
void MainWindow::on_actionFull_Screen_triggered()
{
    m_fullScreenActive = !m_fullScreenActive;
    if (!m_fullScreenActive) {
        showMaximized();
        ui->actionFull_Screen->setText(interfaceText("Full screen"));
    } else {
        showFullScreen();
        ui->actionFull_Screen->setText(interfaceText("Back to maximized"));
    }
}

void MainWindow::on_actionExit_triggered()
{
    if (!closeOfficeFirst())
        return;
    stopCameraThread();
    // Queued, so that this slot and the action that called it have returned before closeEvent
    // starts its questions and waits. closeEvent repeats the office check, since things may have
    // changed by then.
    QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
}

namespace {

// What the Exit box says of the writes still waiting: the question marks and answers counted
// alone, each other kind of the session's rows with its own count (a raw fill as its chart's
// rows), each exam whose completion waits named.
QString exitQuestion(const MarkWriter::Waiting& parts)
{
    // Only marks and answers wait. If some of them are kept in no file, the text counts those
    // alone, as they are what an exit would lose; otherwise it counts them all and says they will
    // be stored later.
    if (parts.rows == 0 && parts.exams.isEmpty())
        return parts.unkeptMarks > 0
                   ? interfaceText("%1 question marks or answers are not stored in the database yet; the window "
                                   "keeps trying while it stays open. Exit anyway and lose them?")
                         .arg(parts.unkeptMarks)
                   : interfaceText("%1 question marks or answers are not stored in the database yet. They are "
                                   "kept beside the session's recording and stored at the next start; the window "
                                   "keeps trying while it stays open. Exit now?")
                         .arg(parts.marks);
    // One sentence for each kind that waits, kinds with a zero count left out, joined by spaces
    // into one paragraph.
    QStringList lines;
    if (parts.marks > 0)
        lines << interfaceText("%1 question marks or answers are not stored in the database yet.").arg(parts.marks);
    if (parts.pulses > 0)
        lines << interfaceText("%1 pulse rows are not stored in the database yet.").arg(parts.pulses);
    if (parts.outages > 0)
        lines << interfaceText("%1 device outages are not stored in the database yet.").arg(parts.outages);
    if (parts.gaps > 0)
        lines << interfaceText("%1 recording gaps are not stored in the database yet.").arg(parts.gaps);
    if (parts.storageStops > 0)
        lines << interfaceText("The row where the recording stopped storing is not stored in the database yet.");
    if (parts.rawRows > 0)
        lines << interfaceText("%1 raw signal rows of the chart are not stored in the database yet.").arg(parts.rawRows);
    for (int exam : parts.exams)
        lines << interfaceText("Workflow exam %1 will be marked completed and analysed once they are stored.").arg(exam);
    // Exams whose completion is kept nowhere add one to the sum, however many there are: 2 unkept
    // marks, 3 unkept rows and unkept exams give 6.
    const int lost = parts.unkeptMarks + parts.unkeptRows + (parts.examsUnkept ? 1 : 0);
    lines << (lost > 0 ? interfaceText("%1 of them are kept nowhere and are lost if you exit; the window keeps trying "
                                       "while it stays open. Exit anyway and lose them?")
                             .arg(lost)
                       : interfaceText("They are kept beside the session's recording and stored at the next start; the "
                                       "window keeps trying while it stays open. Exit now?"));
    return lines.join(QLatin1Char(' '));
}

// The box's title names what waits: question marks alone, or the session's rows.
QString exitTitle(const MarkWriter::Waiting& parts)
{
    // The same test as the first branch of exitQuestion, so that title and text speak of the same
    // thing. Change both together.
    return parts.rows == 0 && parts.exams.isEmpty() ? interfaceText("Question Marks Not Stored")
                                                    : interfaceText("Session Rows Not Stored");
}

}

// Runs the whole way out: the checks that may refuse, the rows still waiting, the end of the
// recording, then the camera. A refusal ignores the event and returns. The questions and waits can
// let other events run, during which the window may be destroyed; after each of them the QPointer
// is tested before a member is touched. A refusal after the recording was ended leaves the window
// open with that session over.
void MainWindow::closeEvent(QCloseEvent* event)
{
    // Native file work must not be cut off, so the close is refused without a question.
    if (m_state.nativeFileWorkActive) {
        event->ignore();
        return;
    }
    if (!closeOfficeFirst()) {
        event->ignore();
        return;
    }
    // The dialog may refuse its own close, and then the window stays open too.
    if (m_preparationDialog && !m_preparationDialog->close()) {
        event->ignore();
        return;
    }
    // Rows the database has not taken yet: the window never waits for the writer. It says what it
    // finishes and closes itself once the writer is done; when the database refuses them (those
    // kept in their file are stored at the next start, those no file took would be lost), or on
    // a second Exit meanwhile, the examiner decides.
    MarkWriter* writer = questionMarks() ? questionMarks()->markWriter() : nullptr;
    // The permission is good for one close. It is taken out here whatever happens next, so a later
    // Exit asks again.
    const bool leaveAnyway = std::exchange(m_exitLeaveAnyway, false);
    if (writer && !leaveAnyway) {
        if (m_exitFinishing) {
            QPointer<MainWindow> alive(this);
            // The writer may answer while the question is open: this close is under way, so its
            // answer is taken here rather than by a close of its own.
            m_exitAsking = true;
            // -1 means no answer yet; exitWriterSettled puts 1 for stored or 0 for failed here
            // while the question is open.
            m_exitSettledWhileAsking = -1;
            const MarkWriter::Waiting parts = writer->waitingParts();
            const bool leave = m_ask->confirmTitled(exitTitle(parts), exitQuestion(parts), AskUser::Answer::No);
            if (!alive) {
                event->ignore();
                return;
            }
            m_exitAsking = false;
            // Read and reset in one step, so an old answer cannot decide a later close.
            const int settled = std::exchange(m_exitSettledWhileAsking, -1);
            // No: the window still closes itself once the writer is done, as the status bar said;
            // done already, it closes now. A try that failed meanwhile was answered by this No.
            if (!leave && settled != 1) {
                event->ignore();
                return;
            }
            // From here on, a late call of exitWriterSettled returns at its first test and does
            // not start a second close.
            m_exitFinishing = false;
            statusBar()->clearMessage();
        } else {
            QPointer<MainWindow> self(this);
            // finish returns true when there is nothing to wait for, and the close goes on.
            // Otherwise this close is refused and the callback starts a new one later; it holds a
            // QPointer because it can come after the window is gone.
            if (!writer->finish([self](bool stored) {
                    if (self)
                        self->exitWriterSettled(stored);
                })) {
                m_exitFinishing = true;
                statusBar()->showMessage(interfaceText("Finishing: the session's rows are being stored in the "
                                                       "database. The window closes when they are."));
                event->ignore();
                return;
            }
        }
    }
    // A sign-in or sign-out row the office kept behind another program's lock is written by a
    // writer that ends with the program: the examiner learns where it goes from here.
    if (const int rows = m_inputs.workflowService ? m_inputs.workflowService->waitingAuditRows() : 0; rows > 0) {
        // This box only informs. The close goes on after it, unless the window was destroyed while
        // it was open.
        QPointer<MainWindow> alive(this);
        m_ask->inform(interfaceText("%1 sign-in or sign-out rows are not written to the audit log yet. They are kept "
                                    "beside the database and written at the next start.")
                          .arg(rows));
        if (!alive) {
            event->ignore();
            return;
        }
    }
    // Time, sample count and elapsed time are read before the finalization, which may take a
    // while. stopJournal gets them further down, so the journal shows when the close began and not
    // when the last question was answered.
    const quint64 ticks = MonotonicClock::ticks();
    const qint64 recorded = m_intake ? m_intake->channelData[0].size() : 0;
    // Stays 0 without a journal or when the session clock was never started.
    const qint64 elapsed = preparedStart() && preparedStart()->hasJournal() && m_state.sessionElapsed.isValid()
                               ? m_state.sessionElapsed.elapsed()
                               : 0;
    QPointer<MainWindow> alive(this);
    // Read before sessionActive is cleared on the next line. With the flag cleared, the destructor
    // finds no active session and does not end the same recording a second time.
    const bool recording = m_state.sessionActive && !m_state.reviewMode;
    m_state.sessionActive = false;
    QString message;
    const bool ok = finalizePreparedRecording(message);
    if (!alive) {
        event->ignore();
        return;
    }
    // Exit ends a recording as Stop does.
    if (recording)
        endRecording(m_state.sessionId);
    // The recording could not be finalized. Questions are locked and the camera session is closed
    // before the examiner is asked, so nothing more is added while the box is open. A No keeps the
    // window open in this halted state.
    if (!ok) {
        m_state.evidenceHalted = true;
        ui->askButton->setEnabled(false);
        ui->yesButton->setEnabled(false);
        ui->noButton->setEnabled(false);
        if (m_cameraSupport)
            m_cameraSupport->closeSession();
        muxSessionMedia();
        if (!m_ask->confirmTitled(interfaceText("Recording Save Failed"),
                                  message + interfaceText(" Unsaved data may remain only in memory. Exit anyway and risk "
                                                          "losing them?"),
                                  AskUser::Answer::No)) {
            event->ignore();
            return;
        }
    }
    if (preparedStart())
        preparedStart()->stopJournal(recorded, elapsed, ticks);
    // No tick may run while the camera shuts down. If the window has to stay open after all, the
    // timer is started again below with the interval it had.
    m_drawTimer->stop();
    // A review still loading or replaying does nothing more.
    m_reviewGeneration.reset();
    if (m_recordingReview)
        m_recordingReview->stopReplay();
    if (m_cameraSupport)
        m_cameraSupport->shutdown();
    {
        // A camera close left pending keeps the window open; a later close waits again.
        QPointer<MainWindow> alive(this);
        // Waits for the camera's files to be settled after the shutdown above, and may let events
        // run meanwhile.
        const bool settled = waitForCameraPreservation();
        if (!alive) {
            event->ignore();
            return;
        }
        if (!settled) {
            m_drawTimer->start();
            event->ignore();
            return;
        }
    }
    if (m_playerDialog)
        m_playerDialog->stopAndHide();
    stopCameraThread();
    // With an empty message the receipt is done with, and the destructor finds nothing left to
    // finalize. With a message the receipt is kept, and the destructor tries once more if the
    // receipt still asks for it.
    if (message.isEmpty())
        m_state.preparedReceipt = QJsonObject();
    QWidget::closeEvent(event);
}

// The writer's answer to the close that is waiting for it. Stored closes the window; a failure
// asks the examiner first; and while the second Exit's question is open, the answer is only noted
// for closeEvent to pick up.
void MainWindow::exitWriterSettled(bool stored)
{
    // No close waits any more, for example because the examiner already chose to leave, so the
    // answer has no use.
    if (!m_exitFinishing)
        return;
    m_exitFinishing = false;
    statusBar()->clearMessage();
    // The second Exit's question is open: it decides, with this answer.
    if (m_exitAsking) {
        m_exitSettledWhileAsking = stored ? 1 : 0;
        return;
    }
    if (!stored) {
        MarkWriter* writer = questionMarks() ? questionMarks()->markWriter() : nullptr;
        QPointer<MainWindow> alive(this);
        // Without a writer the counts stay empty, no question is asked, and the window stays open.
        const MarkWriter::Waiting parts = writer ? writer->waitingParts() : MarkWriter::Waiting();
        const bool leave = writer && m_ask->confirmTitled(exitTitle(parts), exitQuestion(parts), AskUser::Answer::No);
        if (!alive || !leave)
            return;
        // Set just before close(), so that closeEvent passes over the waiting rows the examiner
        // has agreed to leave.
        m_exitLeaveAnyway = true;
    }
    close();
}

// The window becomes the owner of the process, which must therefore live in the window's thread,
// as Qt asks of a parent and its child. pollPendingMuxes releases it once it has ended.
void MainWindow::addPendingMux(QProcess* process, const QString& outputPath)
{
    process->setParent(this);
    std::lock_guard<std::mutex> lock(m_muxMutex);
    m_pendingMuxes.push_back({process, outputPath});
}

void MainWindow::pollPendingMuxes()
{
    bool running = false;
    QString finished;
    {
        std::lock_guard<std::mutex> lock(m_muxMutex);
        std::vector<PendingMux> kept;
        for (PendingMux& mux : m_pendingMuxes) {
            finished.clear();
            // Never waits: the process's state is current as of the last event loop pass.
            if (mux.process && mux.process->state() != QProcess::NotRunning) {
                kept.push_back(mux);
                running = true;
            } else {
                // Released through the event loop, because signals of the process may still be on
                // their way.
                if (mux.process)
                    mux.process->deleteLater();
                finished = mux.outputPath;
            }
        }
        // The list is replaced while the lock is held, so an entry added from elsewhere is either
        // in the old list looked at here or in the new one.
        m_pendingMuxes.swap(kept);
    }
    // A review opened while its video was still converting shows it once it is done; another
    // session's video never enters this review's player.
    const QString reviewedVideo = m_inputs.sessionsFolder + QStringLiteral("video")
        + QString::number(m_state.sessionId) + QStringLiteral(".mp4");
    // The path is rebuilt from the session number and has to equal the one given to addPendingMux,
    // character for character. The file is looked for as well, since a process that ended need not
    // have written one.
    if (m_state.cameraModeReview && m_state.reviewMode && !finished.isEmpty() && finished == reviewedVideo
        && QFile::exists(finished)) {
        if (!m_playerDialog)
            m_playerDialog = new PlayerDialog(this, QStringLiteral("en"));
        m_playerDialog->show();
        m_playerDialog->loadVideo(QFile::encodeName(finished), false);
        m_state.reviewVideoAllowed = true;
    }
    if (running)
        statusBar()->showMessage(interfaceText("Converting video ..."));
}

// Picks text and style from the first case that fits. A missing pulse comes first and hides the
// amplitude, which could be an old one. After that, negative means no reading, up to 99 is bad,
// 100 to 299 is low, and 300 or more is good.
void MainWindow::updateBvpAmplitudeLabel(int amplitude)
{
    if (!m_bvpAmplitudeLabel)
        return;
    // Zero means no pulse yet, and the session's start then serves as the reference, so a sensor
    // that never delivers also raises the alarm. If both are zero there is no alarm.
    std::uint64_t t = m_intake->lastPulseTick.load();
    if (t == 0)
        t = m_sessionStartTick;
    QString text;
    const char* style;
    // With the last pulse at 10,000 ms, the alarm shows from 12,000 ms on. Outside a running
    // recording it never shows.
    if (m_state.sessionActive && !m_state.reviewMode && t != 0 && monotonicMs() - t >= 2000) {
        text = interfaceText("No PPG Signals");
        // The integer division holds each style for four ticks: counts 0 to 3 give A, 4 to 7 give
        // B. The low warning below changes every seven ticks and so blinks more slowly.
        style = (m_tickCount / 4) % 2 == 0 ? alarmStyleA : alarmStyleB;
    } else if (amplitude < 0) {
        text = interfaceText("BVP Amplitude: --");
        style = neutralAmplitudeStyle;
    } else if (amplitude < 100) {
        text = interfaceText("Bad BVP Amplitude: %1").arg(amplitude);
        style = (m_tickCount / 4) % 2 == 0 ? alarmStyleA : alarmStyleB;
    } else if (amplitude < 300) {
        text = interfaceText("Low BVP Amplitude: %1").arg(amplitude);
        style = (m_tickCount / 7) % 2 == 0 ? lowStyleA : lowStyleB;
    } else {
        text = interfaceText("BVP Amplitude: %1").arg(amplitude);
        style = goodStyle;
    }
    // Written only on a change, since this can run many times a second and a new style sheet makes
    // Qt work out the widget's style again.
    if (m_bvpAmplitudeLabel->text() != text)
        m_bvpAmplitudeLabel->setText(text);
    if (m_bvpAmplitudeLabel->styleSheet() != QLatin1String(style))
        m_bvpAmplitudeLabel->setStyleSheet(QString::fromLatin1(style));
}

// Empties the window of the last session or review: series, scenes, marks, pause flags and the
// workflow exam. It also closes the saver's session, so a recording has to be ended before this is
// called.
void MainWindow::resetLiveView()
{
    m_reviewGeneration.reset();
    // Sets the remembered count to -1, which no series can have, so the old outline cannot pass
    // for the new one.
    m_renderers->forgetOverview();
    m_renderers->forgetLegendWidth();
    if (m_recordingReview)
        m_recordingReview->setHostReplay(nullptr);
    if (m_cameraSupport) {
        m_cameraSupport->resetReviewState();
        m_cameraSupport->resetLiveState();
    }
    m_state.recordedCameraVideoVerified = false;
    m_reviewSeekSample = -1;
    // Stores nothing: a recording's gaps are stored by its end, under its own session.
    m_intake->resetSeries();
    if (m_inputs.hrvEngine)
        m_inputs.hrvEngine->reset();
    if (m_inputs.saver)
        m_inputs.saver->closeSession();
    m_mainScene->clear();
    m_hrvScene->clear();
    if (QuestionMarks* marks = questionMarks())
        marks->clear();
    if (m_questionsDialog)
        m_questionsDialog->questionsWidget()->clear();
    m_sessionStartTick = 0;
    // With this and the session start both at 0, updateBvpAmplitudeLabel has no reference time and
    // raises no alarm until one of them is set.
    m_intake->lastPulseTick.store(0);
    m_state.paused = false;
    m_state.examinerPaused = false;
    m_state.officeHold = false;
    // Text and icon text are set apart because styleToolbars changes the icon text alone; without
    // the second line the button could go on showing Resume.
    ui->actionPause->setText(interfaceText("Pause"));
    ui->actionPause->setIconText(interfaceText("Pause"));
    resetWorkflowExam();
}

// Writes to the status bar only on the first call or when the connection changes, so other
// messages are not overwritten each time it is called. Having no device engine counts as not
// connected.
void MainWindow::updateConnectionMessage()
{
    const bool connected = m_inputs.deviceEngine && m_inputs.deviceEngine->isConnected();
    if (!m_statusShown || connected != m_lastConnected) {
        m_statusShown = true;
        m_lastConnected = connected;
        statusBar()->showMessage(connected ? interfaceText("Ready.")
                                           : interfaceText("Please, connect sensor to the PC."));
    }
}

void MainWindow::fitContentsToScreen()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The real frame can be measured only once the window is shown; before that, an assumed width
    // stands in.
    const int frame = isVisible() && frameGeometry().width() > width() ? frameGeometry().width() - width()
                                                                        : ScreenFit::assumedFrameWidth;
    const int room = screen->availableGeometry().width() - frame;
    // The zoom row's controls give up width, in this order, so that the window's contents never
    // ask for more than the screen has and the window (its tool bar's Exit with it) never grows
    // past it: the zoom slider down to its smallest, then the zoom box, the session timer and the
    // amplitude label down to what their texts need. Where there is room they keep their widths.
    struct Giving {
        QWidget* widget;
        // The width the control has when there is room.
        int full;
        // The width it never goes below here, taken from what its content needs.
        int least;
        bool fixed; // a fixed width, else a minimum one
    };
    // The position in this list is the order of giving: a control is narrowed only when those
    // before it have nothing left to give.
    std::vector<Giving> giving{
        {ui->zoomScrollBar, zoomSliderMinimumWidth, zoomSliderSmallestWidth, false},
        {ui->zoomSpinBox, zoomBoxFullWidth, ui->zoomSpinBox->minimumSizeHint().width(), true},
        {ui->timerLabel, timerLabelFullWidth,
         ui->timerLabel->fontMetrics().horizontalAdvance(ui->timerLabel->text())
             + ui->timerLabel->contentsMargins().left() + ui->timerLabel->contentsMargins().right() + 8,
         true},
    };
    if (m_bvpAmplitudeLabel) {
        // The widest of the texts the label takes, so that a value never comes and goes at its end.
        const QFontMetrics metrics = m_bvpAmplitudeLabel->fontMetrics();
        // Five digits stand for the widest reading.
        const QString value = QStringLiteral("88888");
        int widest = 0;
        for (const QString& text :
             {interfaceText("BVP Amplitude: --"), interfaceText("No PPG Signals"),
              interfaceText("Bad BVP Amplitude: %1").arg(value), interfaceText("Low BVP Amplitude: %1").arg(value),
              interfaceText("BVP Amplitude: %1").arg(value)})
            widest = std::max(widest, metrics.horizontalAdvance(text));
        // One width for all of them: the zoom box and slider after it stay where they are as the
        // reading changes.
        const int least = widest + amplitudeLabelFrame;
        // If the texts need more than the usual full width, full and least are equal and the label
        // gives up nothing.
        giving.push_back({m_bvpAmplitudeLabel, std::max(amplitudeLabelFullWidth, least), least, true});
    }
    // What the contents would ask for with the controls at full width. The layout's present
    // minimum already reflects earlier narrowing, so the difference is added back: 1300 now with
    // the slider 50 narrower than full gives 1350. Without this, repeated calls would work from a
    // shrunken figure and not widen the controls again.
    int asked = centralWidget()->minimumSizeHint().width();
    for (const Giving& g : giving)
        asked += g.full - g.widget->minimumWidth();
    // Zero or less when the contents fit; then the controls all go to their full widths.
    int over = asked - room;
    for (const Giving& g : giving) {
        // A control whose least width exceeds its full width has nothing to give. For the others,
        // with 100 px over and spares of 60 and 70, the first gives 60, the second 40, and the
        // rest keep their full width.
        const int spare = std::max(0, g.full - std::min(g.least, g.full));
        const int given = std::min(std::max(0, over), spare);
        over -= given;
        const int wanted = g.full - given;
        // Nothing is set when nothing changed, which spares a new layout pass. For a fixed width
        // both limits have to match, as setFixedWidth sets both.
        if (g.widget->minimumWidth() == wanted && (!g.fixed || g.widget->maximumWidth() == wanted))
            continue;
        if (g.fixed)
            g.widget->setFixedWidth(wanted);
        else
            g.widget->setMinimumWidth(wanted);
    }
}

// Shrinks a dialog to the free area of the window's screen and centres it there. A dialog that
// already fits keeps its size.
void MainWindow::fitToScreen(QWidget& dialog) const
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Room for the window frame the window manager adds around the dialog.
    const QRect free = screen->availableGeometry();
    // On a free area of 1024 by 768 this allows 1008 by 720. The lower bounds keep a very small or
    // misreported screen from giving a useless or negative size.
    const QSize most(std::max(200, free.width() - 16), std::max(150, free.height() - 48));
    // The minimum size is lowered first, because resize cannot go below it.
    dialog.setMinimumSize(dialog.minimumSize().boundedTo(most));
    dialog.resize(dialog.size().boundedTo(most));
    // Half of what is left over goes to each side: 800 by 600 on 1024 by 768 starts 112 right and
    // 84 down. A widget embedded in another is placed by its parent and is not moved.
    if (dialog.isWindow())
        dialog.move(free.topLeft() + QPoint((free.width() - dialog.width()) / 2, (free.height() - dialog.height()) / 2));
}

// The caller owns the window. The engines given in the inputs have to outlive it, because the
// destructor still calls them to take its listeners off.
std::unique_ptr<QMainWindow> createClassicMainWindow(const ClassicWindowInputs& inputs)
{
    return std::make_unique<MainWindow>(inputs);
}
