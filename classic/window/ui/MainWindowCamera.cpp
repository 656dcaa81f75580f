// The window's camera controls: the settings, capture and classic camera actions, the review
// video action's state, and the 3D face-tracking camera run on a thread of its own.
#include "classic/window/ui/MainWindow.h"

#include "camera/CameraSettings.h"
#include "camera/evidence/NativeCameraCloseJob.h"
#include "camera/media/CameraVideoEncoder.h"
#include "camera/ui/CameraDialog.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraSupport.h"
#include "camera/ui/FaceTrackingRenderer.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/DialogRunner.h"
#include "classic/window/CameraControls.h"
#include "classic/window/CameraPreservationRules.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindowForm.h"
#include "evidence/InterfaceText.h"
#include "platform/RealSenseSdk.h"

#include <QAction>
#include <QApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QProgressDialog>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVariant>

#include <atomic>
#include <system_error>
#include <thread>

// What the window keeps for the 3D camera: the SDK session, the worker thread and the dialog whose
// renderer that thread reads. The thread uses the session and the renderer without taking
// ownership, so it must be joined before either goes. The close job sits here too, but belongs to
// the camera preservation and not to the thread.
struct MainWindow::CameraParts {
    std::unique_ptr<RealSenseSdk::Session> session; // null while the 3D camera is off
    std::thread thread;
    // Set by the window and polled by the worker between two devices. It does not interrupt a step
    // already under way.
    std::atomic<bool> stop{false};
    QPointer<CameraDialog> dialog;
    FaceTrackingRenderer* renderer = nullptr; // a child of the dialog
    CameraVideoEncoder* encoder = nullptr;    // borrowed from the recording when one runs
    NativeCameraCloseJob* closeJob = nullptr; // a child of the window

    // Asks the worker to stop and blocks until it has ended. The flag stays true afterwards, so
    // the next start has to clear it. A second call finds nothing joinable and returns at once.
    void join()
    {
        stop = true;
        if (!thread.joinable())
            return;
        // A thread that waits for itself would never wake, so this case throws instead of hanging.
        if (thread.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        thread.join();
    }
};

void MainWindow::RoomAudioAndCameraDeleter::operator()(CameraParts* parts) const
{
    // The thread reads the renderer, which the dialog (a child of the window) still owns here.
    parts->stop = true;
    // Destroying a std::thread that is still joinable terminates the program, so the join must
    // come before the delete. The dialog and the close job are not deleted here: they are children
    // of the window and go with it.
    if (parts->thread.joinable())
        parts->thread.join();
    delete parts;
}

// Has to run before the camera action can start the 3D camera, since that path dereferences
// m_cameraParts without a test. The camera support may be null, and its signals are then left
// unconnected.
void MainWindow::createCameraParts()
{
    m_cameraParts.reset(new CameraParts);
    connect(m_cameraSettingsAction, &QAction::triggered, this, &MainWindow::openCameraSettings);
    connect(m_cameraCaptureAction, &QAction::triggered, this, &MainWindow::toggleCameraCapture);
    if (m_cameraSupport)
        connect(m_cameraSupport, &CameraSupport::statusChanged, this, &MainWindow::showCameraStatus);
    // Created before sessionClosed is connected, so that the slot finds a job as soon as a session
    // closes.
    m_cameraParts->closeJob = new NativeCameraCloseJob(this);
    if (m_cameraSupport)
        connect(m_cameraSupport, &CameraSupport::sessionClosed, this, &MainWindow::startCameraPreservation);
    connect(m_cameraParts->closeJob, &NativeCameraCloseJob::finished, this, &MainWindow::finishCameraPreservation);
    // Comes last because updateCameraControls does nothing until m_cameraParts exists.
    updateCameraControls();
}

// Null until createCameraParts has run, so callers test the result.
NativeCameraCloseJob* MainWindow::cameraCloseJob() const
{
    return m_cameraParts ? m_cameraParts->closeJob : nullptr;
}

void MainWindow::startCameraPreservation(const QJsonObject& closeRequest)
{
    NativeCameraCloseJob* job = cameraCloseJob();
    const QJsonObject receipt = m_state.preparedReceipt;
    // Without a prepared receipt there is nothing to seal under, and the request is dropped
    // without a message.
    if (!job || receipt.isEmpty())
        return;
    // A close request of another session never starts a job: its files would be sealed under
    // this session's receipt.
    const bool started = CameraPreservationRules::closeRequestMatchesReceipt(closeRequest, receipt)
        && job->start(QDir::cleanPath(m_inputs.sessionsFolder), receipt, closeRequest, 45000);
    // The failed text covers both a close request that does not match the receipt and a job that
    // refuses to start.
    statusBar()->showMessage(interfaceText(started ? CameraPreservationRules::finishingText
                                                   : CameraPreservationRules::failedText),
                             20000);
}

void MainWindow::finishCameraPreservation(const QJsonObject& result)
{
    statusBar()->showMessage(interfaceText(CameraPreservationRules::resultText(result)), 20000);
}

// Lets the user wait for a running preservation job. True means that no job is running any more,
// not that it succeeded. False means that the user left it pending, or that the window or the job
// went away during the wait.
bool MainWindow::waitForCameraPreservation()
{
    NativeCameraCloseJob* job = cameraCloseJob();
    if (!job || !job->isRunning())
        return true;
    // The dialog runs an event loop in which the window or the job can be destroyed. These guarded
    // pointers turn null then, and they are tested before anything else is touched after the wait.
    QPointer<MainWindow> alive(this);
    QPointer<NativeCameraCloseJob> guardedJob(job);
    // On the heap: the window may go while the dialog runs, and its children with it.
    QPointer<QProgressDialog> dialog = new QProgressDialog(interfaceText(CameraPreservationRules::finishingText),
                                                           interfaceText(CameraPreservationRules::leavePendingText),
                                                           0, 0, this);
    dialog->setObjectName(QStringLiteral("cameraPreservationWait"));
    dialog->setWindowModality(Qt::WindowModal);
    // A progress dialog otherwise holds back its own appearance for some seconds. Its range of 0
    // to 0 shows a busy indicator, as the job gives no progress here.
    dialog->setMinimumDuration(0);
    connect(job, &NativeCameraCloseJob::finished, dialog.data(), &QDialog::accept);
    // Leaving only hides the dialog: a cancelled preservation could never be attempted again, so
    // the job goes on, bounded by its own time-out, and its completion handler reports.
    connect(dialog.data(), &QProgressDialog::canceled, dialog.data(), &QDialog::reject);
    m_dialogs->exec(*dialog);
    // If the window took the dialog with it, the pointer is null and the delete does nothing.
    delete dialog.data();
    if (!alive || !guardedJob)
        return false;
    return !guardedJob->isRunning();
}

CameraDialog* MainWindow::cameraDialog() const
{
    return m_cameraParts ? m_cameraParts->dialog.data() : nullptr;
}

// Tells whether a session exists, not whether the worker still runs. The worker may have ended
// after all devices failed, and this stays true until stopRealSenseCamera drops the session.
bool MainWindow::realSenseOn() const
{
    return m_cameraParts && m_cameraParts->session != nullptr;
}

bool MainWindow::hasFreshFaceMeasurement() const
{
    if (!m_cameraSupport || !m_cameraSupport->isActive() || !m_cameraSupport->measurementValid())
        return false;
    // A negative time means that no frame has come yet. Otherwise a frame counts as fresh up to
    // and including 3000 ms: with the last one at 5000, a session timer of 8000 still passes and
    // 8001 does not.
    const qint64 last = m_cameraSupport->lastFrameTimeMs();
    return last >= 0 && m_cameraSupport->sessionTimerMs() - last <= 3000;
}

// Derives the camera actions anew from the current state, so it can be called after any change and
// needs no record of what changed. It returns early until the support, both actions and the camera
// parts exist.
void MainWindow::updateCameraControls()
{
    if (!m_cameraSupport || !m_cameraSettingsAction || !m_cameraCaptureAction || !m_cameraParts)
        return;
    CameraControlInputs in;
    in.mode = m_cameraSupport->settings().cameraMode;
    in.supportRunning = m_cameraSupport->isActive();
    in.realSenseOn = realSenseOn();
    // Freshness is asked only for the computer camera; in the other modes it is reported as false.
    in.freshMeasurement = in.mode == CameraSettings::ComputerCamera && hasFreshFaceMeasurement();
    in.lastError = m_cameraSupport->statusText();
    in.sessionActive = m_state.sessionActive;
    in.reviewMode = m_state.reviewMode;
    const CameraControlView v = cameraControlView(in);

    m_cameraSettingsAction->setEnabled(v.settingsEnabled);
    m_cameraSettingsAction->setToolTip(interfaceText(v.settingsToolTip));
    m_cameraCaptureAction->setVisible(v.captureVisible);
    m_cameraCaptureAction->setEnabled(v.captureEnabled);
    {
        // Setting the check mark from code must not look like a click or toggle to connected
        // slots. blockSignals returns the earlier setting, which is put back so that an outer
        // block stays in force.
        const bool blocked = m_cameraCaptureAction->blockSignals(true);
        m_cameraCaptureAction->setChecked(v.captureChecked);
        m_cameraCaptureAction->blockSignals(blocked);
    }
    m_cameraCaptureAction->setIconText(interfaceText(v.captureIconText));
    QString tip = v.error ? interfaceTextArgs(v.captureToolTip, {trInterfaceText(in.lastError)})
                          : interfaceText(v.captureToolTip);
    m_cameraCaptureAction->setToolTip(tip + QLatin1Char('\n') + v.modeKey);
    // The state last drawn is kept as a property on the action, so the icon is made again only
    // when the state changes and not on every refresh.
    if (m_cameraCaptureAction->property("cameraState").toString() != v.state) {
        m_cameraCaptureAction->setIcon(makeToolbarIcon(2, QColor(v.colour)));
        m_cameraCaptureAction->setProperty("cameraState", v.state);
    }

    // The review tool bar's video action, when a review built it.
    if (QAction* video = findChild<QAction*>(QStringLiteral("reviewVideo"))) {
        ReviewVideoInputs r;
        r.reviewMode = m_state.reviewMode;
        r.reviewVideoAllowed = m_state.reviewVideoAllowed;
        r.playerExists = m_playerDialog != nullptr;
        r.playerVisible = m_playerDialog && m_playerDialog->isVisible();
        r.recordedVideoVerified = m_state.recordedCameraVideoVerified;
        r.recordedCameraRows = m_cameraSupport->recordedRowCount() > 0;
        r.monitorVisible = m_cameraSupport->monitorDialog() && m_cameraSupport->monitorDialog()->isVisible();
        const ReviewVideoView rv = reviewVideoView(r);
        video->setEnabled(rv.enabled);
        video->setIconText(interfaceText(rv.iconText));
        // An action that is not checkable does not report itself as checked, so this must precede
        // setChecked.
        video->setCheckable(true);
        const bool blocked = video->blockSignals(true);
        video->setChecked(rv.open);
        video->blockSignals(blocked);
        video->setToolTip(interfaceText(rv.toolTip));
        if (video->property("videoState").toString() != rv.state) {
            video->setIcon(makeToolbarIcon(rv.iconKind, QColor(rv.colour)));
            video->setProperty("videoState", rv.state);
        }
    }
}

// The name fits the pattern that connectSlotsByName looks for when setupUi ends, so renaming this
// method or the form's action would break that link. toggleCameraCapture also calls it directly to
// start the 3D camera.
void MainWindow::on_actionCamera_triggered(bool checked)
{
    // When reviewing a camera recording, the action only shows or hides the player and the signal
    // bar; no camera is started or stopped.
    if (m_state.cameraModeReview) {
        if (m_playerDialog) {
            m_playerDialog->setVisible(checked);
            ui->cameraSignals->setVisible(checked);
        }
        return;
    }
    // Without camera support the mode counts as the 3D camera, which is why the computer camera
    // branch can use the pointer untested.
    const int mode = m_cameraSupport ? m_cameraSupport->settings().cameraMode : CameraSettings::RealSense3d;
    if (mode == CameraSettings::ComputerCamera) {
        if (checked)
            m_cameraSupport->start();
        else
            m_cameraSupport->stop();
        return;
    }
    if (mode == CameraSettings::NoCamera)
        return;
    CameraParts& cam = *m_cameraParts;
    if (!cam.session && checked) {
        // An earlier join left the flag true; a new worker would see it and quit before trying its
        // first device.
        cam.stop = false;
        // Without the SDK no session exists: the action then only shows or hides a dialog.
        cam.session = RealSenseSdk::createSession();
        if (cam.session) {
            cam.dialog = new CameraDialog(this);
            CameraDialog* dialog = cam.dialog;
            // Closing the dialog also switches the camera off. The work is put off to the next
            // event loop turn because stopRealSenseCamera deletes the dialog, which is still
            // inside its own signal here.
            connect(dialog, &QDialog::finished, this, [this, dialog](int) {
                QTimer::singleShot(0, this, [this, dialog] {
                    // By now the camera may have been stopped and started again with another
                    // dialog. The captured pointer is only compared until it proves to be the
                    // current one, and a dialog shown again in the meantime keeps its camera.
                    if (!m_cameraParts || m_cameraParts->dialog != dialog || m_state.reviewMode)
                        return;
                    if (!dialog->isVisible()) {
                        stopRealSenseCamera();
                        updateCameraControls();
                    }
                });
            });
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            // Keeps a gap of 20 at the right edge: on a screen 1920 wide, a dialog 400 wide starts
            // at x = 1500.
            dialog->move(screen.width() - dialog->width() - 20, 150);
            cam.renderer = new FaceTrackingRenderer(dialog);
            dialog->setScene(cam.renderer);
            // Started only after the session, dialog and renderer are set, because the worker
            // reads the session and the renderer at once and no lock guards those pointers.
            cam.thread = std::thread([this] { runRealSenseCamera(); });
            delete m_playerDialog;
            m_playerDialog = new PlayerDialog(this, QStringLiteral("en"));
        }
    }
    // Null when no session could be made; otherwise later clicks pass through here just to show or
    // hide the dialog of the running session.
    if (cam.dialog) {
        cam.dialog->setVisible(checked);
        ui->cameraSignals->setVisible(checked);
    }
}

// Changes the camera mode, which is refused during an exam or a review. After an accepted change
// both camera actions are unticked and the live state and channel table are built afresh, so the
// user has to activate the new camera explicitly.
void MainWindow::openCameraSettings()
{
    if (m_state.sessionActive || m_state.reviewMode) {
        statusBar()->showMessage(
            interfaceText("Finish the current exam or close review before changing camera mode."), 8000);
        return;
    }
    // The window may be gone when the settings dialog returns, so this is tested before any member
    // is used.
    QPointer<MainWindow> alive(this);
    const bool accepted = m_cameraSupport->showSettingsDialog(this);
    if (!alive || !accepted)
        return;
    stopRealSenseCamera();
    m_cameraSupport->showMonitorDialog(false);
    for (QAction* a : {ui->actionCamera, m_cameraCaptureAction}) {
        const bool blocked = a->blockSignals(true);
        a->setChecked(false);
        a->blockSignals(blocked);
    }
    ui->cameraSignals->setVisible(false);
    m_cameraSupport->resetLiveState();
    // The table is emptied in both cases, so that rebuilding adds no channel twice. With device
    // channels the full table comes back; without them only the camera curves are registered.
    if (m_deviceChannelCount > 0) {
        clearChannelTable();
        ensureChannelTable(m_extendedChannels);
    } else {
        clearChannelTable();
        registerCameraGraphCurves();
    }
    statusBar()->showMessage(
        interfaceTextArgs("Camera mode: %1. Activate the camera explicitly before starting an exam.",
                          {interfaceText(cameraModeLabel(m_cameraSupport->settings().cameraMode))}),
        10000);
    updateCameraControls();
}

// Decides from what is running and not from the action's check mark, which the click has already
// flipped. The final updateCameraControls sets the mark to the real state, also when a start
// failed.
void MainWindow::toggleCameraCapture()
{
    if (m_state.reviewMode)
        return;
    const int mode = m_cameraSupport->settings().cameraMode;
    if (mode == CameraSettings::ComputerCamera) {
        if (m_cameraSupport->isActive()) {
            m_cameraSupport->stop();
            m_cameraSupport->showMonitorDialog(false);
        } else {
            m_cameraSupport->start();
        }
    } else if (mode == CameraSettings::RealSense3d) {
        if (realSenseOn())
            stopRealSenseCamera();
        else
            on_actionCamera_triggered(true);
    } else {
        statusBar()->showMessage(interfaceText("No camera selected. Use Camera settings to select a camera."), 6000);
    }
    updateCameraControls();
}

void MainWindow::showCameraStatus(const QString& status)
{
    statusBar()->showMessage(status, 15000);
    // The status text feeds the capture action's tool tip, so the controls are refreshed with it.
    updateCameraControls();
}

// Ends only the worker. Session, dialog and renderer stay, so realSenseOn remains true;
// stopRealSenseCamera is the full shutdown.
void MainWindow::stopCameraThread()
{
    if (m_cameraParts)
        m_cameraParts->join();
}

void MainWindow::stopRealSenseCamera()
{
    if (!m_cameraParts)
        return;
    CameraParts& cam = *m_cameraParts;
    // The order matters: the worker must have ended before the session it checks and the renderer
    // it locks are destroyed.
    cam.join();
    cam.session.reset();
    delete cam.dialog.data(); // the renderer goes with it
    cam.dialog = nullptr;
    cam.renderer = nullptr;
    // Clears all the latest values, so that the last face measured does not linger as live data.
    // It takes the same mutex under which copyFaceMeasures writes them.
    std::lock_guard<std::mutex> lock(m_intake->channelMutex);
    m_intake->latestValues.fill(0.0f);
}

bool MainWindow::listRealSenseDevices(QStringList* names)
{
    // The SDK layer offers no capture modules on this platform, so no name qualifies.
    names->clear();
    return !names->isEmpty();
}

bool MainWindow::configureRealSenseDevice(const QString& name, int trackingMode)
{
    (void)name;
    (void)trackingMode;
    return m_cameraParts && m_cameraParts->session && RealSenseSdk::available();
}

// Body of the camera thread. Each early return just ends the thread and leaves the session in
// place for the window to release.
void MainWindow::runRealSenseCamera()
{
    CameraParts& cam = *m_cameraParts;
    if (!cam.session || !cam.renderer)
        return;
    QStringList names;
    if (!listRealSenseDevices(&names))
        return;
    QStringList devices;
    for (const QString& n : names) {
        if (isRealSenseDeviceName(n))
            devices << n;
    }
    if (devices.isEmpty())
        return;
    // Each device in turn, tracking mode 1 then 0; the thread ends when all have failed.
    for (int mode : {1, 0}) {
        // With devices A and B the attempts run A in mode 1, B in mode 1, A in mode 0, B in mode
        // 0.
        for (const QString& device : devices) {
            // Tested before each attempt, so a join waits for one attempt at most.
            if (cam.stop)
                return;
            std::this_thread::yield();
            if (!configureRealSenseDevice(device, mode)) {
                // The frame is freed and its pointer cleared under one lock, so that code holding
                // frameLock never meets a dangling frame.
                std::lock_guard<std::mutex> lock(cam.renderer->frameLock);
                delete cam.renderer->currentFrame;
                cam.renderer->currentFrame = nullptr;
                continue;
            }
            return; // a configured device's frame loop needs the SDK, which this platform lacks
        }
    }
}

void MainWindow::copyFaceMeasures()
{
    CameraParts& cam = *m_cameraParts;
    if (!cam.renderer)
        return;
    // Held over both the clamping and the copy, so a reader under this mutex sees one complete set
    // of 20 clamped values, in the first 20 places of latestValues.
    std::lock_guard<std::mutex> lock(m_intake->channelMutex);
    std::array<float, 20> values = cam.renderer->faceValues();
    clampFaceMeasures(values);
    for (std::size_t i = 0; i < values.size(); ++i)
        m_intake->latestValues[i] = values[i];
}
