// The window's room audio: the microphone setup, the prepared session's room audio it holds and
// the tick's health check of the running capture.
#include "classic/window/ui/MainWindow.h"

#include "audio/NativeAudioCloseJob.h"
#include "audio/RoomAudioController.h"
#include "audio/WaveInputRing.h"
#include "classic/DialogRunner.h"
#include "classic/window/NativeAudioSession.h"
#include "classic/window/RoomAudioSetup.h"
#include "classic/window/ui/NativeAudioSetupDialog.h"
#include "workflow/shell/ui/WorkflowShellWindow.h"
#include "evidence/InterfaceText.h"

#include <QAction>
#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QStatusBar>

struct MainWindow::RoomAudioParts {
    RoomAudioController controller; // its 200 ms worker runs for the life of the window
    QJsonObject audioSetup;         // kept in memory only: nothing is remembered as consent
    bool audioSetupOpen = false;
    std::shared_ptr<NativeAudioSession> session;
    NativeAudioCloseJob* closeJob = nullptr; // a child of the window
};

void MainWindow::RoomAudioAndCameraDeleter::operator()(RoomAudioParts* parts) const
{
    delete parts;
}

void MainWindow::createRoomAudioAndCameraParts()
{
    m_roomAudioParts.reset(new RoomAudioParts);
    m_roomAudioParts->closeJob = new NativeAudioCloseJob(this);
    connect(m_nativeAudioSetupAction, &QAction::triggered, this, &MainWindow::openAudioSetup);
    createCameraParts();
}

RoomAudioController& MainWindow::roomAudio()
{
    return m_roomAudioParts->controller;
}

std::shared_ptr<NativeAudioSession>& MainWindow::nativeAudioSession()
{
    return m_roomAudioParts->session;
}

QJsonObject MainWindow::audioSetup() const
{
    return m_roomAudioParts->audioSetup;
}

void MainWindow::setAudioSetup(const QJsonObject& setup)
{
    m_roomAudioParts->audioSetup = setup;
}

bool MainWindow::audioSetupOpen() const
{
    return m_roomAudioParts && m_roomAudioParts->audioSetupOpen;
}

NativeAudioCloseJob* MainWindow::audioCloseJob() const
{
    return m_roomAudioParts->closeJob;
}

QJsonArray MainWindow::microphoneInventory() const
{
    QMap<QString, int> devices;
    listWaveInputDevices(&devices);
    return microphoneInventoryFrom(devices);
}

void MainWindow::openAudioSetup()
{
    RoomAudioParts& parts = *m_roomAudioParts;
    if (m_state.nativeFileWorkActive || (parts.closeJob && parts.closeJob->isRunning()))
        return;
    if (parts.audioSetupOpen || m_state.sessionActive || m_state.reviewMode || m_preparationDialog || m_workflowShell
        || !parts.controller.isIdleFor(0)) {
        statusBar()->showMessage(
            interfaceText("Stop the session and close other workspaces before audio setup. No microphone was opened."),
            10000);
        return;
    }
    const bool wasOpen = parts.audioSetupOpen;
    parts.audioSetupOpen = true;
    QPointer<MainWindow> alive(this);
    // The window may go while the dialog runs: it then takes the dialog with it.
    QPointer<NativeAudioSetupDialog> dialog =
        new NativeAudioSetupDialog([this] { return microphoneInventory(); }, this);
    const int answer = m_dialogs ? m_dialogs->exec(*dialog) : dialog->exec();
    if (!alive)
        return;
    parts.audioSetupOpen = wasOpen;
    const QJsonObject kept = dialog ? dialog->keptSetup() : QJsonObject();
    delete dialog.data();
    if (answer != QDialog::Accepted || kept.isEmpty())
        return;
    parts.audioSetup = kept;
    statusBar()->showMessage(
        interfaceText("Audio setup kept in memory only. Microphone recording is NOT armed or started."), 15000);
}

void MainWindow::checkRoomAudioHealth()
{
    RoomAudioParts& parts = *m_roomAudioParts;
    if (!m_state.sessionActive || !parts.session || m_state.evidenceHalted)
        return;
    const std::uint64_t generation = parts.session->generation();
    if (generation == 0 || !parts.session->result().isEmpty())
        return;
    // A capture that is no longer open and unfinalized, or that carries an error, has failed.
    const PcmFinalState state = parts.controller.pollOwned(generation);
    if (!state.opened || state.finalized || !state.error.isEmpty())
        haltOnEvidenceFailure(
            interfaceText("Room audio input failed. Recording will stop; retain all partial files and this process for recovery."));
}
