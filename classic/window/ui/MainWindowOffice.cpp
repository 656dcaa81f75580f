// The office action: the workflow login in front of the office shell, one shell at a time.
#include "classic/window/ui/MainWindow.h"

#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "workflow/shell/ui/WorkflowLoginDialog.h"
#include "workflow/shell/ui/WorkflowShellWindow.h"

#include <QPointer>

void MainWindow::on_actionIncident_Workflow_triggered()
{
    WorkflowService* service = m_inputs.workflowService;
    if (!service)
        return;
    const bool wasPaused = m_state.paused;
    m_state.officeHold = true;
    m_state.paused = true;
    if (m_workflowShell) {
        // Charts stay paused while the office is open.
        m_workflowShell->show();
        m_workflowShell->raise();
        m_workflowShell->activateWindow();
        return;
    }
    // The window may go while the login runs: it then takes the dialog with it.
    const QPointer<MainWindow> alive(this);
    QPointer<WorkflowLoginDialog> login = new WorkflowLoginDialog(service, this, m_ask);
    const int answer = m_dialogs->exec(*login);
    if (!alive)
        return;
    delete login.data();
    if (answer != QDialog::Accepted) {
        // The hold as it was: a review stays closed to live packets.
        m_state.officeHold = false;
        m_state.paused = wasPaused;
        return;
    }
    auto* shell = new WorkflowShellWindow(service, this, this, this, m_ask);
    m_workflowShell = shell;
    connect(shell, &WorkflowShellWindow::shellClosed, this, [this] {
        m_workflowShell = nullptr;
        // Only the office lets go: a loaded review stays closed to live packets and the
        // examiner's Pause stays until Resume.
        m_state.officeHold = false;
        m_state.paused = m_state.examinerPaused || m_state.reviewMode;
    });
    shell->show();
    shell->raise();
    shell->activateWindow();
}

WorkflowShellWindow* MainWindow::workflowShell() const
{
    return m_workflowShell.data();
}

bool MainWindow::closeOfficeFirst()
{
    if (!m_workflowShell)
        return true;
    const QPointer<MainWindow> alive(this);
    const bool closed = m_workflowShell->close();
    return alive && closed;
}
