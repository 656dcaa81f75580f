/*
 * Runs the window's actions behind a failure box and decides whether the window may close. A close
 * request is first held up by running analysis, recovery, recording or recorded work, with a
 * message that says why. After that the user is asked about unsaved Office text, and the
 * conditions are tested again before the request is accepted. A delayed close takes the same path,
 * because its timer ends in close(). Flags for a running close and an open Office prompt are
 * shared by these steps, so events handled while a box is open do not start a second round.
 */
#include "next/workspace/ui/Workspace.h"

#include "classic/AskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/ui/SessionRecordingWidget.h"
#include "next/handoff/ui/OfficeWidget.h"
#include "next/recovery/ui/SessionBundleWidget.h"
#include "next/review/RecordedWorkScope.h"
#include "next/review/ui/ExaminerGuideWidget.h"
#include "next/workspace/RecordedWorkClose.h"
#include "next/workspace/ui/WorkspaceBusyFlag.h"

#include <QCloseEvent>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <limits>

namespace KestrilonNext {

// The window can be destroyed while the action runs, for example from a dialog's event loop, so
// members are used afterwards only while self is live. The guide is set again after a failure too,
// since the action may have changed the exam or selection before it threw.
void Workspace::runGuardedAction(const std::function<void()> &action)
{
    QPointer<Workspace> self(this);
    try {
        // Thrown inside the try, so a refused action ends in the same box as a failed one.
        if (m_analysisRunning)
            throw Error(QStringLiteral("Analysis is running"));
        action();
        if (self && m_guide)
            m_guide->setExam(m_currentExamId, guideSelection());
    } catch (const std::exception &failure) {
        const QString message = QString::fromUtf8(failure.what());
        if (self && m_guide) {
            try {
                m_guide->setExam(m_currentExamId, guideSelection());
            } catch (const std::exception &) {
                // The box below still reports the action's own failure.
            }
        }
        if (self)
            showActionFailure(message);
    }
}

void Workspace::showActionFailure(const QString &message)
{
    m_ask->warnNamedOver(this, QString(), interfaceText("Action not completed"),
                         trInterfaceText(message));
}

// Unlike runGuardedAction, this neither refuses during an analysis nor sets the guide again.
void Workspace::reportFailure(const std::function<void()> &reaction)
{
    QPointer<Workspace> self(this);
    try {
        reaction();
    } catch (const std::exception &failure) {
        if (self)
            showActionFailure(QString::fromUtf8(failure.what()));
    }
}

void Workspace::setCurrentExamFromSignal()
{
    reportFailure([this]() { setCurrentExam(); });
}

// Silent form of the tests in closeEvent, used there again after steps during which the state may
// have changed.
bool Workspace::closeConditionsHold() const
{
    if (m_analysisRunning)
        return false;
    if (m_sessionBundle && m_sessionBundle->isBusy())
        return false;
    if (m_sessionRecording && m_sessionRecording->isActive())
        return false;
    if (m_office && m_office->hasUnsavedEditorText())
        return false;
    return !recordedWorkPending();
}

void Workspace::closeEvent(QCloseEvent *event)
{
    // Refused up front, so each early return below leaves the window open.
    event->ignore();
    const bool alreadyRunning = m_closeInProgress;
    // A close attempt uses up a pending timed close, even if it returns early; closeIfScheduled
    // then finds the flag cleared.
    m_closeScheduled = false;
    if (alreadyRunning || m_officePromptOpen)
        return;
    QPointer<Workspace> self(this);
    WorkspaceBusyFlag running(this, m_closeInProgress);
    if (m_analysisRunning) {
        m_analysisDisplay->append(
            QStringLiteral("Wait for the background analysis to finish before closing; its result must not be discarded."));
        return;
    }
    if (m_sessionBundle && m_sessionBundle->isBusy()) {
        m_sessionBundle->requestCancel();
        if (self)
            showCloseNotice(QStringLiteral("Recovery operation"),
                            QStringLiteral("Cancellation requested. Wait for the current recovery operation to stop, "
                                           "then close again. No live files are overwritten."));
        return;
    }
    if (m_sessionRecording && m_sessionRecording->isActive()) {
        m_sessionRecording->stopForClose();
        if (self)
            showCloseNotice(QStringLiteral("Recording finalization"),
                            QStringLiteral("STOP requested. Wait for media finalization, then close again. Partial "
                                           "recordings are never declared complete automatically."));
        return;
    }
    if (recordedWorkPending()) {
        showRecordedWorkCloseNotice();
        return;
    }
    const bool confirmed = confirmDiscardUnsavedOfficeWork();
    if (!confirmed || !self || !closeConditionsHold())
        return;
    if (m_sessionRecording)
        m_sessionRecording->stopMediaReview();
    if (!self || !closeConditionsHold())
        return;
    event->accept();
}

bool Workspace::confirmDiscardUnsavedOfficeWork()
{
    if (!m_office || !m_office->hasUnsavedEditorText())
        return true;
    if (m_officePromptOpen)
        return false;
    QPointer<Workspace> self(this);
    WorkspaceBusyFlag open(this, m_officePromptOpen);
    const bool discard = m_ask->confirmDiscardNamedOver(
        this, QStringLiteral("unsavedOfficePrompt"), QStringLiteral("Unsaved Office work"),
        QStringLiteral("Office has unsaved examiner details, assignment notes, opinion text or peer-review notes. "
                       "Cancel to return and save them explicitly in Office. Discard removes only unsaved editor "
                       "text; saved versions remain unchanged. Nothing is automatically signed or saved."));
    if (!discard || !self)
        return false;
    // closeEvent asks Office again after this, so the close is still refused if unsaved text
    // remains.
    if (m_office)
        m_office->clearEditors();
    return true;
}

void Workspace::showCloseNotice(const QString &title, const QString &text)
{
    m_ask->informNamedOver(this, QString(), title, text, QString(), Qt::LayoutDirectionAuto);
}

bool Workspace::recordedWorkPending() const
{
    if (m_workScope->state()->runningOperations.load() != 0)
        return true;
    // Role 1 also waits for work counted across the process. With 0 own operations and 2 in the
    // process, work is pending for role 1 and not for another role.
    if (m_processCloseRole == 1)
        return RecordedWorkScope::processRunningOperations() != 0 || recordedJobRunning.load();
    return false;
}

void Workspace::showRecordedWorkCloseNotice()
{
    // Own work decides both the wording and the language. For other work the text is English, and
    // a language that cannot be resolved is laid out left to right.
    const bool ownWork = m_workScope->state()->runningOperations.load() != 0;
    const QString language = ownWork ? m_workScope->state()->language : QStringLiteral("en");
    InterfaceLanguage resolved;
    const Qt::LayoutDirection direction =
        resolveInterfaceLanguage(language, &resolved) ? resolved.layoutDirection : Qt::LeftToRight;
    m_ask->informNamedOver(this, QStringLiteral("recordedWorkCloseNotice"),
                           recordedWorkCloseText(language, RecordedWorkCloseTitle),
                           recordedWorkCloseText(language, ownWork ? RecordedWorkCloseOwnWork
                                                                   : RecordedWorkCloseOtherWork),
                           recordedWorkCloseText(language, RecordedWorkCloseOkButton), direction);
}

bool Workspace::scheduleClose(int delayMs)
{
    // Takes 0 to 600000 ms, both included, on the window's own thread, with one close pending at a
    // time. The counter is tested against its maximum so that the increment below cannot wrap
    // round to an earlier generation.
    if (QThread::currentThread() != thread() || delayMs < 0 || delayMs > 600000 || m_closeScheduled
        || m_closeInProgress || m_officePromptOpen
        || m_closeGeneration == std::numeric_limits<std::uint64_t>::max())
        return false;
    m_closeScheduled = true;
    const std::uint64_t generation = ++m_closeGeneration;
    QTimer::singleShot(delayMs, this, [this, generation]() { closeIfScheduled(generation); });
    return true;
}

void Workspace::closeIfScheduled(std::uint64_t generation)
{
    // Drops a timer that has been overtaken. If generation 1 is scheduled, a manual close is
    // refused and generation 2 is scheduled, the first timer arrives with 1 while the counter
    // holds 2, and nothing closes early.
    if (!m_closeScheduled || m_closeGeneration != generation)
        return;
    m_closeScheduled = false;
    close();
}

}
