/*
 * Runs one bundle job at a time: a button handler asks for paths, runOperation copies the inputs
 * into a SessionBundleJob and starts it on the global thread pool, and a future watcher brings the
 * JSON result back to finishOperation on the page's thread. The job never touches the widget; both
 * sides meet only in shared atomics for the byte counters and the cancel flag. m_busy is the gate:
 * it is set before activityChanged(true), cleared before activityChanged(false), and tested again
 * after each dialog.
 */
#include "next/recovery/ui/SessionBundleWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/recovery/SessionBundle.h"
#include "next/recovery/SessionBundleOperations.h"
#include "next/recovery/ui/SessionBundleAskUser.h"
#include "evidence/ui/WrappedLabel.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <exception>

namespace KestrilonNext {

namespace {

// Kept as untranslated literals; each use passes them through interfaceText, so the language is
// chosen when the text is shown.
const char *const kNoSession = "No recorded session selected. Open or prepare one on Recorded Session first.";
const char *const kFilter = "Protected session (*.ksnbundle)";
const char *const kBundleTitle = "Protected session bundle";

// Copies of everything one operation needs; the counters and the cancel flag are shared with
// the page, each outliving whichever side finishes last.
struct SessionBundleJob
{
    std::shared_ptr<std::atomic<qint64>> done;
    std::shared_ptr<std::atomic<qint64>> total;
    SessionBundleOperation kind = SessionBundleOperation::Verify;
    // Create reads journalPath and binding; Verify and Restore work from bundlePath, and Restore
    // alone also reads restoreParent.
    QString journalPath;
    QJsonObject binding;
    QString bundlePath;
    std::shared_ptr<std::atomic_bool> cancel;
    QString restoreParent;

    QJsonObject run() const
    {
        // Nothing may leave a worker thread as an exception.
        try {
            const auto counters = done;
            const auto totals = total;
            // Captures the two shared pointers by value, not the job, so the callback stays valid
            // for as long as the operation holds it. The counters are stored one after the other,
            // so the page may briefly show a new count beside an old total.
            const BundleProgress progress = [counters, totals](qint64 d, qint64 t) {
                counters->store(d);
                totals->store(t);
            };
            switch (kind) {
            case SessionBundleOperation::Create:
                return writeSessionBundle(journalPath, binding, bundlePath, cancel, progress);
            case SessionBundleOperation::Verify:
                return verifySessionBundle(bundlePath, cancel, progress);
            case SessionBundleOperation::Restore:
                return restoreSessionBundle(bundlePath, restoreParent, true, cancel, progress);
            }
            // Reached only when kind holds a value outside the enum. The switch has no default
            // label, so a compiler can warn when an operation is added but not handled.
            return QJsonObject{{QStringLiteral("error"), QStringLiteral("Unknown operation")}};
        } catch (const std::exception &error) {
            // QtConcurrent would hand an escaped exception on to result() in finishOperation,
            // which would then skip clearing m_busy and leave the buttons disabled. As an "error"
            // entry it becomes an ordinary status line.
            return QJsonObject{{QStringLiteral("error"), QString::fromUtf8(error.what())}};
        } catch (...) {
            return QJsonObject{{QStringLiteral("error"), QStringLiteral("Unknown operation")}};
        }
    }
};

}

// An "error" key wins, whatever else the result holds. Otherwise a missing field does not fail but
// shows as 0 or as empty text. A Create result with three entries in files and total_bytes 2048
// starts, in English, with "Protected backup verified: 3 files, 2048 bytes."
QString sessionBundleResultText(SessionBundleOperation kind, const QJsonObject &result)
{
    if (result.contains(QStringLiteral("error")))
        return interfaceTextArgs("Not Completed — %1",
                                 {trInterfaceText(result.value(QStringLiteral("error")).toString())});
    const char *label = kind == SessionBundleOperation::Create   ? "Protected backup"
                        : kind == SessionBundleOperation::Verify ? "Protected byte integrity"
                                                                 : "Isolated restore";
    // total_bytes is read as a double, so it is exact up to 2^53. staged_folder fills the last
    // place and leaves it blank when the result has no such key.
    return interfaceTextArgs(
        "%1 verified: %2 files, %3 bytes. Journal state: %4; media state: %5. Database not included; no automatic "
        "activation. %6",
        {interfaceText(label), QString::number(result.value(QStringLiteral("files")).toArray().size()),
         QString::number(qint64(result.value(QStringLiteral("total_bytes")).toDouble())),
         result.value(QStringLiteral("journal_state")).toString(),
         result.value(QStringLiteral("media_state")).toString(),
         result.value(QStringLiteral("staged_folder")).toString()});
}

// Create starts disabled because no session is set yet; Verify and Restore are usable at once, as
// they need only a bundle file.
SessionBundleWidget::SessionBundleWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sessionBundleWorkspace"));
    setLayoutDirection(uiLayoutDirection());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(
        interfaceText("Protected Session Backup — includes the selected stopped encrypted signal journal And its "
                      "adjacent media/PCM/annotation folder. Full archive encryption uses the user key of this user account, "
                      "not a portable password/key. Keep the separate database backup too: this archive is Not "
                      "a workspace/database backup. Original recordings remain unchanged. Staged restore creates New "
                      "plaintext media; no live database overwrite or automatic resume."),
        this));
    m_context = wrappedLabel(interfaceText(kNoSession), this);
    layout->addWidget(m_context);
    m_status = wrappedLabel(interfaceText("No operation performed."), this);
    m_status->setObjectName(QStringLiteral("sessionBundleStatus"));
    layout->addWidget(m_status);
    m_create = new QPushButton(interfaceText("Create and verify New encrypted session bundle"), this);
    m_create->setObjectName(QStringLiteral("createSessionBundle"));
    m_create->setEnabled(false);
    m_verify = new QPushButton(interfaceText("Verify protected session bundle (no plaintext media extraction)"), this);
    m_restore = new QPushButton(interfaceText("Stage New isolated session restore"), this);
    m_cancel = new QPushButton(interfaceText("Cancel current operation"), this);
    m_cancel->setEnabled(false);
    m_consent = new QCheckBox(interfaceText("I authorize plaintext restored media in the selected secure isolated folder"),
                              this);
    // The casts give the braced list a single element type; a mix of QPushButton and QCheckBox
    // pointers would not compile.
    for (QWidget *w : {static_cast<QWidget *>(m_create), static_cast<QWidget *>(m_verify),
                       static_cast<QWidget *>(m_restore), static_cast<QWidget *>(m_cancel),
                       static_cast<QWidget *>(m_consent)})
        layout->addWidget(w);
    layout->addStretch(1);

    // Only set up here: runOperation starts it and finishOperation stops it, so it ticks just
    // while a job runs.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(250);
    connect(m_create, &QPushButton::clicked, this, &SessionBundleWidget::createBundle);
    connect(m_verify, &QPushButton::clicked, this, &SessionBundleWidget::verifyBundle);
    connect(m_restore, &QPushButton::clicked, this, &SessionBundleWidget::stageRestore);
    connect(m_cancel, &QPushButton::clicked, this, &SessionBundleWidget::requestCancel);
    connect(m_progressTimer, &QTimer::timeout, this, &SessionBundleWidget::showProgress);
}

// Raises the cancel flag first and then blocks until the job has ended. In the other order the
// wait would last for the whole operation.
SessionBundleWidget::~SessionBundleWidget()
{
    if (m_cancelFlag)
        m_cancelFlag->store(true);
    if (m_watcher) {
        // The job holds only copies and shared counters; waiting keeps its end inside our life.
        m_watcher->disconnect(this);
        // The disconnect comes before the wait so that a finished signal can't call
        // finishOperation on a page being destroyed.
        m_watcher->waitForFinished();
    }
}

// The pointer is kept without ownership, so the object must outlive its use here. Null brings back
// the default dialogs.
void SessionBundleWidget::setAskUser(SessionBundleAskUser *ask)
{
    m_ask = ask;
}

// The default is created on first need and then kept by the page, so an asker set beforehand means
// it is never built.
SessionBundleAskUser &SessionBundleWidget::ask()
{
    if (!m_ask) {
        if (!m_defaultAsk)
            m_defaultAsk = std::make_unique<DialogSessionBundleAskUser>();
        return *m_defaultAsk;
    }
    return *m_ask;
}

// Stores what runOperation later copies into the job. An empty path means no session: Create is
// disabled and the no-session text returns. The binding is stored either way, and the label takes
// session_id from it.
void SessionBundleWidget::setSessionContext(const QString &journalPath, const QJsonObject &binding)
{
    if (m_busy)
        throw Error(QStringLiteral("Wait for session recovery operation"));
    m_journalPath = journalPath;
    m_binding = binding;
    m_create->setEnabled(!m_journalPath.isEmpty());
    m_context->setText(m_journalPath.isEmpty()
                           ? interfaceText(kNoSession)
                           : interfaceTextArgs("Selected session: %1. Stop/finalize before backup; partial status is "
                                               "preserved, never upgraded.",
                                               {m_binding.value(QStringLiteral("session_id")).toString()}));
}

// The dialog runs its own event loop, in which the page may be deleted or an operation started
// through runOperation. Hence the QPointer and the second m_busy test. self must be tested first,
// because m_busy can't be read from a deleted page. The other two handlers follow the same
// pattern.
void SessionBundleWidget::createBundle()
{
    if (m_busy)
        return;
    QPointer<SessionBundleWidget> self(this);
    const QString path = ask().chooseSaveFile(this, interfaceText("New encrypted session bundle"), interfaceText(kFilter));
    if (!self || path.isEmpty() || m_busy)
        return;
    runOperation(SessionBundleOperation::Create, path, QString());
}

void SessionBundleWidget::verifyBundle()
{
    if (m_busy)
        return;
    QPointer<SessionBundleWidget> self(this);
    const QString path = ask().chooseOpenFile(this, interfaceText(kBundleTitle), interfaceText(kFilter));
    if (!self || path.isEmpty() || m_busy)
        return;
    runOperation(SessionBundleOperation::Verify, path, QString());
}

void SessionBundleWidget::stageRestore()
{
    if (m_busy)
        return;
    // Asked before either dialog opens, so nobody picks a bundle and folder only to be turned
    // back. runOperation itself doesn't look at the box.
    if (!m_consent->isChecked()) {
        m_status->setText(interfaceText("Acknowledge plaintext isolated restore first."));
        return;
    }
    QPointer<SessionBundleWidget> self(this);
    const QString bundle = ask().chooseOpenFile(this, interfaceText(kBundleTitle), interfaceText(kFilter));
    if (!self || bundle.isEmpty() || m_busy)
        return;
    const QString parent = ask().chooseFolder(this, interfaceText("Secure parent for New isolated restore"));
    // The second dialog opens the same gap as the first, so the page and m_busy are tested again.
    if (!self || parent.isEmpty() || m_busy)
        return;
    runOperation(SessionBundleOperation::Restore, bundle, parent);
}

// Takes the page from idle to busy and starts the job. m_busy goes up before the signal, so a slot
// that calls setSessionContext or runOperation in reply gets an Error, not a second job.
void SessionBundleWidget::runOperation(SessionBundleOperation kind, const QString &bundlePath,
                                       const QString &restoreParent)
{
    if (m_busy)
        throw Error(QStringLiteral("Another recovery job is active"));
    m_busy = true;
    // New objects for each run, not reset ones: requestCancel also works on the flag of a job that
    // has ended, and reusing that flag would cancel this job at its start.
    m_cancelFlag = std::make_shared<std::atomic_bool>(false);
    m_done = std::make_shared<std::atomic<qint64>>(0);
    m_total = std::make_shared<std::atomic<qint64>>(0);
    m_create->setEnabled(false);
    m_verify->setEnabled(false);
    m_restore->setEnabled(false);
    m_consent->setEnabled(false);
    m_cancel->setEnabled(true);
    QPointer<SessionBundleWidget> self(this);
    emit activityChanged(true);
    // A slot of activityChanged may have deleted the page; in that case no job is started.
    if (!self)
        return;
    m_progressTimer->start();

    m_watcher = new QFutureWatcher<QJsonObject>(this);
    // Connected before setFuture, so even a job that ends at once is reported.
    connect(m_watcher, &QFutureWatcher<QJsonObject>::finished, this, [this, kind] { finishOperation(kind); });
    SessionBundleJob job;
    job.done = m_done;
    job.total = m_total;
    job.kind = kind;
    job.journalPath = m_journalPath;
    job.binding = m_binding;
    job.bundlePath = bundlePath;
    job.cancel = m_cancelFlag;
    job.restoreParent = restoreParent;
    // The lambda holds its own copy of the job, so the pool thread reads nothing from the page's
    // members.
    m_watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [job] { return job.run(); }));
}

// Called through the watcher's finished signal. The watcher is still emitting at that point, so it
// is released with deleteLater and not deleted directly.
void SessionBundleWidget::finishOperation(SessionBundleOperation kind)
{
    m_progressTimer->stop();
    QFutureWatcher<QJsonObject> *watcher = m_watcher;
    m_watcher = nullptr;
    const QJsonObject result = watcher ? watcher->result() : QJsonObject();
    if (watcher)
        watcher->deleteLater();
    // State, buttons and status are settled before the signal, and no member is touched after it:
    // a slot may start the next operation or delete the page.
    m_busy = false;
    m_create->setEnabled(!m_journalPath.isEmpty());
    m_verify->setEnabled(true);
    m_restore->setEnabled(true);
    m_consent->setEnabled(true);
    m_cancel->setEnabled(false);
    m_status->setText(sessionBundleResultText(kind, result));
    emit activityChanged(false);
}

// Only raises the flag. The page stays busy until the worker ends and finishOperation runs. Before
// the first operation there is no flag, and the call does nothing.
void SessionBundleWidget::requestCancel()
{
    if (m_cancelFlag)
        m_cancelFlag->store(true);
}

void SessionBundleWidget::showProgress()
{
    // Drops a tick that arrives outside an operation, so it can't overwrite the result text. Until
    // the first progress callback the line reads 0 / 0.
    if (!m_busy || !m_done || !m_total)
        return;
    m_status->setText(interfaceTextArgs("Working / verifying: %1 / %2 bytes. No source files are modified.",
                                        {QString::number(m_done->load()), QString::number(m_total->load())}));
}

}
