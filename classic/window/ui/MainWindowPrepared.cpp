// The examination window's prepared session: the integrated preparation and its transfer, the
// prepared start and recorder, and the finalization with its modal waits.
#include "classic/window/ui/MainWindow.h"

#include "app/ClassicDatabase.h"
#include "audio/NativeAudioCloseJob.h"
#include "audio/RoomAudioController.h"
#include "camera/ui/CameraSupport.h"
#include "classic/DialogRunner.h"
#include "classic/window/NativeAudioSession.h"
#include "classic/window/PreparedFinalizer.h"
#include "classic/window/PreparedStart.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionControl.h"
#include "classic/window/WorkflowAccountRules.h"
#include "classic/window/ui/CameraGraphPanel.h"
#include "classic/window/ui/PrepareOriginalSessionDialog.h"
#include "evidence/InterfaceText.h"
#include "next/handoff/PreparedTransfer.h"
#include "next/handoff/ui/NativePreparationDialog.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ui/WorkflowLoginDialog.h"

#include <QAction>
#include <QPointer>
#include <QProgressDialog>
#include <QStatusBar>

// One object implements the ports of both the prepared start and the finalizer, so the two parts
// ask the same window through the same code. It holds a plain reference and must not outlive that
// window. The two waiting methods can see the window destroyed while they wait; they then report
// WindowGone and do not touch the reference again.
class MainWindow::PreparedPort : public PreparedStart::Port, public PreparedFinalizer::Port {
public:
    explicit PreparedPort(MainWindow& window) : w(window) {}

    // Prepared start.
    QJsonObject audioSetup() override { return w.audioSetup(); }
    QJsonArray microphoneInventory() override { return w.microphoneInventory(); }
    RoomAudioController* roomAudio() override { return &w.roomAudio(); }
    std::shared_ptr<NativeAudioSession>& nativeAudioSession() override { return w.nativeAudioSession(); }
    void resetLiveView() override { w.resetLiveView(); }
    void resetSessionControls() override { w.setSessionUiMode(false, true); }
    // The start reaches the finalizer by this detour: the port calls the window, and the window
    // forwards to the finalizer held beside the start in PreparedParts. Neither part needs a
    // pointer to the other.
    bool finalizePreparedRecording(QString& text) override { return w.finalizePreparedRecording(text); }
    bool preparationDialogOpen() override { return !w.m_preparationDialog.isNull(); }
    void showStatus(const QString& text, int timeoutMs) override { w.statusBar()->showMessage(text, timeoutMs); }
    // Without a classic database the name stays empty. The note is received only because the
    // lookup hands out both values.
    QString customerName(int customerId) override
    {
        QString name, note;
        if (w.m_inputs.classicDb)
            w.m_inputs.classicDb->customer(customerId, name, note);
        return name;
    }

    // Finalization. "Leave pending" hides the wait only: the close goes on, and a later Stop or
    // the window's close waits for that same close and verifies it.
    PreparedFinalizer::Wait waitForAudioClose(NativeAudioCloseJob& job) override
    {
        // Both pointers are guarded because exec() below runs its own event loop, in which the
        // window can be destroyed and take the progress dialog, its child, with it.
        QPointer<MainWindow> alive(&w);
        QPointer<QProgressDialog> progress = new QProgressDialog(PreparedFinalizer::backgroundText(),
                                                                 interfaceText("Leave pending"), 0, 0, &w);
        progress->setObjectName(QStringLiteral("nativeAudioCloseProgress"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        // The wait has no percentage to show, so its range is 0 to 0 and the dialog must not close
        // or reset itself on a progress value. It ends by the job's signal or by the user.
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        // Connected before isRunning() is read: a job that ends after that read still reaches
        // accept(). In the opposite order its signal could be lost and the dialog would stay open
        // with nothing left to wait for.
        QObject::connect(&job, &NativeAudioCloseJob::finishedWithEvidence, progress.data(), &QDialog::accept);
        // A close that ended between the check and the connection is not waited for.
        const int answer = job.isRunning() ? progress->exec() : int(QDialog::Accepted);
        // The window took its child dialog along, so there is nothing left to delete here and w
        // may no longer be used.
        if (!alive)
            return PreparedFinalizer::Wait::WindowGone;
        delete progress.data();
        // Accepted comes from the job's signal or from a job that was no longer running. Leaving
        // the dialog in another way counts as left pending, and nothing here tells the job to
        // stop.
        return answer == QDialog::Accepted ? PreparedFinalizer::Wait::Finished : PreparedFinalizer::Wait::LeftPending;
    }
    PreparedFinalizer::Wait runFileWork(const NativeAudioFileWork::Work& work,
                                        NativeAudioFileWork::Result& out) override
    {
        QPointer<MainWindow> alive(&w);
        const bool done = NativeAudioFileWork::run(&w, work, out, QString());
        if (!alive)
            return PreparedFinalizer::Wait::WindowGone;
        // A run that reports false with the window still there is treated as left pending, so the
        // finalizer can tell it apart from a window that has gone.
        return done ? PreparedFinalizer::Wait::Finished : PreparedFinalizer::Wait::LeftPending;
    }

private:
    MainWindow& w;
};

// The order of the members matters. Both the finalizer and the start are given the port, so it is
// constructed before them and, as C++ destroys members in reverse, outlives them.
struct MainWindow::PreparedParts {
    PreparedPort port;
    PreparedFinalizer finalizer;
    PreparedStart start;
    PreparedParts(MainWindow& w, const QString& workflowDatabase)
        : port(w), finalizer(w.m_state, w.m_inputs.saver, &w.roomAudio(), w.nativeAudioSession(), w.audioCloseJob(),
                             port, w.m_inputs.sessionsFolder),
          start(w.m_state, *w.sessionControl(), *w.questionMarks(), w.m_inputs.saver, w.m_inputs.hrvEngine, *w.m_ask,
                port, w.m_inputs.sessionsFolder, workflowDatabase)
    {
    }
};

// PreparedParts is a complete type only in this source, so the delete has to be here; whoever
// holds the pointer elsewhere can do with the bare declaration.
void MainWindow::PreparedPartsDeleter::operator()(PreparedParts* parts) const
{
    delete parts;
}

// Call this only once the session control, the question marks, m_ask and the preparation action
// exist: the constructor of the parts dereferences the first three, and the action is connected
// here.
void MainWindow::createPreparedParts()
{
    const QString workflowDatabase = m_inputs.workflowService ? m_inputs.workflowService->databasePath() : QString();
    m_preparedParts.reset(new PreparedParts(*this, workflowDatabase));
    // The session control receives raw pointers into m_preparedParts. Replacing the parts later
    // would leave those pointers dangling unless they are handed over again.
    sessionControl()->setPreparedParts(&m_preparedParts->start, &m_preparedParts->finalizer);
    connect(m_nativePreparationAction, &QAction::triggered, this, &MainWindow::openIntegratedPreparation);
    // Who may prepare, and who a prepared office action is authorised for: the workflow
    // accounts as the service holds them, read anew at every call.
    WorkflowService* service = m_inputs.workflowService;
    // The three rules capture the service pointer as it is, even when it is null. That holds
    // because openIntegratedPreparation() refuses to go on without a service before it calls one
    // of them.
    PreparationAccountRules rules;
    rules.hasCredentialedUser = [service] { return WorkflowAccountRules(service, 0).hasCredentialedWorkflowUser(); };
    rules.accountGuard = [service](int accountId) { return WorkflowAccountRules(service, accountId).guard(); };
    rules.officeAuthorizer = [service](int accountId) { return WorkflowAccountRules(service, accountId).authorizer(); };
    setPreparationAccountRules(rules);
}

// Null until createPreparedParts() has run. The forwarding methods below use the result without a
// test, so they may be called only after that.
PreparedStart* MainWindow::preparedStart() const
{
    return m_preparedParts ? &m_preparedParts->start : nullptr;
}

PreparedFinalizer* MainWindow::preparedFinalizer() const
{
    return m_preparedParts ? &m_preparedParts->finalizer : nullptr;
}

QDialog* MainWindow::preparationDialog() const
{
    return m_preparationDialog.data();
}

bool MainWindow::startPreparedSession(QString& message)
{
    return preparedStart()->startPreparedSession(message);
}

bool MainWindow::openPreparedRecorder(QString& error)
{
    return preparedStart()->openPreparedRecorder(error);
}

bool MainWindow::finalizePreparedRecording(QString& text)
{
    return preparedFinalizer()->finalizePreparedRecording(text);
}

void MainWindow::setPreparationAccountRules(const PreparationAccountRules& rules)
{
    m_preparationAccountRules = rules;
}

// The method first refuses whatever would collide with preparation, then settles who is preparing,
// runs the dialog and finally passes its offer to prepareOriginalSession(). Each wait in between
// may destroy the window, which is why the guard is tested before members are used again.
void MainWindow::openIntegratedPreparation()
{
    // 1-4.
    if (m_state.nativeFileWorkActive || (audioCloseJob() && audioCloseJob()->isRunning()))
        return;
    if (audioSetupOpen()) {
        statusBar()->showMessage(interfaceText("Close audio setup before opening preparation."), 10000);
        return;
    }
    // A second request brings the open dialog forward instead of stacking another one;
    // m_preparationDialog is filled before the dialog starts, so it is found here while the first
    // call still waits.
    if (m_preparationDialog) {
        m_preparationDialog->raise();
        m_preparationDialog->activateWindow();
        return;
    }
    if (m_state.sessionActive || m_state.reviewMode || workflowShell()
        || (m_cameraSupport && m_cameraSupport->isActive())) {
        statusBar()->showMessage(interfaceText("Stop the current session, close the workflow shell and stop camera "
                                               "capture before opening integrated preparation."),
                                 10000);
        return;
    }
    // 5. Without the account rules nothing can say who prepares: the preparation stays closed.
    const PreparationAccountRules rules = m_preparationAccountRules;
    const QString unverifiable = interfaceText("Preparation cannot verify workflow accounts.");
    if (!rules.hasCredentialedUser || !rules.accountGuard || !rules.officeAuthorizer || !m_inputs.workflowService) {
        statusBar()->showMessage(unverifiable, 10000);
        return;
    }
    bool credentialed = false;
    // A failed account lookup refuses the preparation. Reading it as "no credentialed user" would
    // skip the sign-in and open the dialog with account 0.
    try {
        credentialed = rules.hasCredentialedUser();
    } catch (const std::exception&) {
        statusBar()->showMessage(unverifiable, 10000);
        return;
    }
    QPointer<MainWindow> alive(this);
    WorkflowService* service = m_inputs.workflowService;
    // A session opened by the developer bypass is active but does not count as signed in, so it
    // leads to the login dialog like no session at all.
    auto signedIn = [service](WorkflowSession& session) {
        return service->currentSession(session).ok && session.active && !session.developerBypass;
    };
    auto signIn = [this, service]() {
        WorkflowLoginDialog login(service, this, m_ask);
        return m_dialogs->exec(login) == QDialog::Accepted;
    };
    int accountId = 0;
    // With no credentialed user there is nobody to sign in, and accountId stays 0. Otherwise the
    // session is read again after the login: an accepted dialog alone is not enough, the service
    // must now report an active session without bypass.
    if (credentialed) {
        WorkflowSession session;
        if (!signedIn(session) && !signIn())
            return;
        if (!alive)
            return;
        if (!signedIn(session))
            return;
        accountId = session.workflowUserId;
    }
    // 6-7.
    KestrilonNext::NativePreparationDialog::Reauthenticate reauthenticate;
    KestrilonNext::NativePreparationDialog::OfficePolicy authorizer;
    // Account 0 leaves both callbacks empty, so the dialog can neither ask for a new sign-in nor
    // authorise an office action. The access guard is still made for it below.
    if (accountId != 0) {
        reauthenticate = signIn;
        authorizer = rules.officeAuthorizer(accountId);
    }
    const KestrilonNext::NativePreparationDialog::AccessGuard guard = rules.accountGuard(accountId);
    // 8.
    QPointer<KestrilonNext::NativePreparationDialog> dialog =
        new KestrilonNext::NativePreparationDialog(this, true, guard, reauthenticate, authorizer, m_ask);
    // Recorded before exec(), so that preparationDialogOpen() and a repeated request see the
    // dialog for as long as it is up.
    m_preparationDialog = dialog.data();
    m_dialogs->exec(*dialog);
    if (!alive)
        return;
    // The offer is copied out before the dialog is deleted. If the dialog was destroyed during its
    // own loop the offer is empty, and no transfer follows.
    const QJsonObject offer = dialog ? dialog->preparedOffer() : QJsonObject();
    m_preparationDialog.clear();
    delete dialog.data();
    // 9.
    if (!offer.isEmpty())
        prepareOriginalSession(offer);
}

void MainWindow::prepareOriginalSession(const QJsonObject& offer)
{
    // Tested again because the preparation dialog ran an event loop in between, and a session or a
    // review may have begun since the first test.
    if (m_state.sessionActive || m_state.reviewMode)
        return;
    const QString workflowDatabase = m_inputs.workflowService ? m_inputs.workflowService->databasePath() : QString();
    const QString folder = m_inputs.sessionsFolder;
    // Offer, database path and folder are captured by value, so the transfer works on what was
    // prepared even if the window's own values change while the dialog is open.
    PrepareOriginalSessionDialog::Transfer transfer = [offer, workflowDatabase, folder](
                                                          qint32 customerId, const QJsonArray& expected, bool consent) {
        return transferPreparedQuestions(offer, customerId, expected, workflowDatabase, folder, consent);
    };
    QPointer<MainWindow> alive(this);
    QPointer<PrepareOriginalSessionDialog> dialog =
        new PrepareOriginalSessionDialog(offer, m_inputs.classicDb, transfer, this);
    const int answer = m_dialogs->exec(*dialog);
    if (!alive)
        return;
    // The receipt replaces an older selection only after its transfer succeeded.
    const QJsonObject receipt = dialog ? dialog->receipt() : QJsonObject();
    delete dialog.data();
    if (answer != QDialog::Accepted || receipt.isEmpty())
        return;
    // Only the selection is stored here; the recorder is opened by a separate start. Both an
    // accepted dialog and a non-empty receipt are needed to get this far.
    m_state.pendingPreparedSelection = receipt;
    setSessionUiMode(false, true);
    statusBar()->showMessage(interfaceText("Prepared transfer saved. Use Start Prepared to confirm and start the original "
                                           "recorder; no device has started automatically."),
                             15000);
}
