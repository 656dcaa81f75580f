/*
 * Runs one native recovery action at a time from a dialog, with the heavy work on a pool thread
 * and the database owner's checks on the GUI thread. runAction reserves an operation, collects
 * consent and paths, and calls runOperation, which reads the owner exam, starts the worker and
 * waits behind a modal progress dialog. A timer answers the worker's authorization request by
 * reading the exam again and comparing it with the first reading. The shared operation object
 * carries cancellation, the request and the result between the threads. Choosers and the progress
 * dialog run nested event loops in which this dialog may be destroyed, so QPointer checks follow
 * them.
 */
#include "next/recovery/ui/NativeRecoveryDialog.h"

#include "classic/AskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/recovery/native/RecoveryDatabaseVerification.h"
#include "next/store/Store.h"

#include <QApplication>
#include <QCheckBox>
#include <QChildEvent>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <sqlite3.h>

namespace KestrilonNext {

namespace {

// Throws the Error type that runAction catches by name, so the message reaches the status label
// instead of the general couldNotComplete text.
[[noreturn]] void fail(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Shown for exceptions other than Error, whose own text is not displayed.
const char *const couldNotComplete =
    "Recovery could not be completed. Authorization, selection or evidence may have changed. No result is accepted.";

// Stays open while a cancelled worker winds down: the button, Escape and the window's close
// control just request a cancel. It goes away when closeOnCompletion or done is called, or when it
// is destroyed with its parent.
class RecoveryProgress : public QDialog
{
public:
    RecoveryProgress(std::shared_ptr<NativeRecoveryOperation> operation, QWidget *parent)
        : QDialog(parent)
        , m_operation(std::move(operation))
    {
        setObjectName(QStringLiteral("nativeRecoveryProgress"));
        setWindowModality(Qt::ApplicationModal);
        setLayoutDirection(uiLayoutDirection());
        auto *layout = new QVBoxLayout(this);
        auto *label = new QLabel(trInterface("Processing protected native recovery. Original files are not overwritten."));
        label->setWordWrap(true);
        layout->addWidget(label);
        auto *bar = new QProgressBar;
        // An equal minimum and maximum of 0 makes Qt show a busy indicator, since no progress
        // figure is available.
        bar->setRange(0, 0);
        layout->addWidget(bar);
        m_cancel = new QPushButton(trInterface("Cancel safely"));
        m_cancel->setObjectName(QStringLiteral("nativeRecoveryCancel"));
        layout->addWidget(m_cancel);
        connect(m_cancel, &QPushButton::clicked, this, [this] { requestCancel(); });
    }
    ~RecoveryProgress() override
    {
        // Destruction before completion, for instance along with the parent dialog, must still
        // tell the worker to stop. After closeOnCompletion a cancel would spoil the finished
        // result, hence the flag.
        if (!m_closedOnCompletion)
            m_operation->cancel();
    }

    void requestCancel()
    {
        m_operation->cancel();
        // The disabled button shows that the request was taken; the dialog itself waits for the
        // worker.
        m_cancel->setEnabled(false);
        m_cancel->setText(trInterface("Cancelling safely..."));
    }
    // The worker finished: close without cancelling.
    void closeOnCompletion()
    {
        m_closedOnCompletion = true;
        // Calls the base version on purpose, because the override below would cancel the operation
        // that has just finished.
        QDialog::done(QDialog::Accepted);
    }
    // The forced way out, used by NativeRecoveryDialog::done: it cancels and closes at once
    // without waiting for the worker.
    void done(int result) override
    {
        m_operation->cancel();
        QDialog::done(result);
    }
    void reject() override { requestCancel(); }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        requestCancel();
        // Ignoring the event keeps the dialog visible until the poll timer sees the worker finish.
        event->ignore();
    }

private:
    std::shared_ptr<NativeRecoveryOperation> m_operation;
    QPushButton *m_cancel = nullptr;
    bool m_closedOnCompletion = false;
};

QString statusFor(const QString &message)
{
    return interfaceTextArgs("Not completed: %1", {trInterfaceText(message)});
}

}

// Must run on the Store's owner thread, since it uses the Store's own connection. It throws on any
// doubt about the dialog, selection, database or row, and otherwise returns an object that can be
// compared as a whole with a later reading.
QJsonObject readRecoveryOwnerExam(Store *store, const QString &examId, const std::function<bool()> &dialogAlive,
                                  const std::function<QString()> &currentExamId)
{
    if (!store || !store->isOpen() || !store->ownerConnection() || !store->isOwnerThread())
        fail("Recovery owner database unavailable");
    // Copies are taken because examId may refer to a member of the dialog, which can change or
    // vanish during checkAccess. The checks after that call let the read go on only if the dialog,
    // the selection and the database are still the same.
    const QString rememberedExam = examId;
    const QString databaseName = store->connectionDatabaseName();
    store->checkAccess();
    if (!dialogAlive())
        fail("Recovery owner authorization unavailable");
    if (currentExamId() != rememberedExam || store->connectionDatabaseName() != databaseName || !store->isOpen())
        fail("Recovery owner selection changed");
    sqlite3_stmt *statement = nullptr;
    // The length limit is 16 * 1024 * 1024 bytes for a blob. A larger or NULL payload gives no
    // row, so it ends as "Recovery exam unavailable" without being loaded.
    if (sqlite3_prepare_v2(store->ownerConnection(),
                           "SELECT payload,state,revision,case_id,person_id FROM exams WHERE id=? AND "
                           "length(payload)<=16777216",
                           -1, &statement, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail("Recovery exam query unavailable");
    }
    // Finalizes the statement on the throwing paths below as well as on return.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> guard(statement, sqlite3_finalize);
    const QByteArray id = rememberedExam.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy of the id bytes.
    sqlite3_bind_text(statement, 1, id.constData(), id.size(), SQLITE_TRANSIENT);
    if (sqlite3_step(statement) != SQLITE_ROW)
        fail("Recovery exam unavailable");
    auto text = [&](int column) {
        const unsigned char *value = sqlite3_column_text(statement, column);
        return value ? QString::fromUtf8(reinterpret_cast<const char *>(value)) : QString();
    };
    // QByteArray copies the blob here, since SQLite's pointer is valid only until the next step or
    // finalize.
    const QByteArray payload(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                             sqlite3_column_bytes(statement, 0));
    QJsonObject exam = unprotectRecoveryPayload(payload);
    // These inserts replace keys of the same name in the opened payload, so the values of the row
    // win over those stored inside it.
    exam.insert(QStringLiteral("id"), rememberedExam);
    exam.insert(QStringLiteral("state"), text(1));
    exam.insert(QStringLiteral("revision"), double(sqlite3_column_int64(statement, 2)));
    exam.insert(QStringLiteral("case_id"), text(3));
    exam.insert(QStringLiteral("person_id"), text(4));
    exam.insert(QStringLiteral("recovery_source_path"), databaseName);
    // The order matters: the columns must be read before the second step moves off the row. That
    // step must report the end, so a second row with the same id is refused, as is an empty path,
    // case or person.
    if (databaseName.isEmpty() || text(3).isEmpty() || text(4).isEmpty() || sqlite3_step(statement) != SQLITE_DONE)
        fail("Recovery exam identity unavailable");
    return exam;
}

// The store, ask and examId are kept for later actions; nothing is read or opened here. An empty
// presetReceipt makes Create ask for one.
NativeRecoveryDialog::NativeRecoveryDialog(Store *store, const QString &examId, const QString &presetReceipt,
                                           AskUser *ask, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_examId(examId)
    , m_presetReceipt(presetReceipt)
    , m_ask(ask)
{
    setObjectName(QStringLiteral("nativeRecoveryDialog"));
    setWindowTitle(trInterface("Native Recording Backup and Isolated Recovery"));
    setLayoutDirection(uiLayoutDirection());
    resize(820, 420);
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(trInterface(
        "Creates an encrypted archive of both full databases, selected native chart/camera, protected "
        "receipts/events/source clock and available room audio/computer-camera artifacts. The databases may "
        "contain other examinees and cases. Backup also creates temporary plaintext database/media copies in the "
        "chosen parent. Choose a protected folder: permissions are inherited, and temporary deletion is not secure "
        "erasure. The user key of this user account is required; this is not portable-key disaster recovery. "
        "Restores are isolated, never activated or relinked. Byte preservation is separate from "
        "incomplete/unqualified recording evidence."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_consent = new QCheckBox(trInterface("I authorize both full databases/media and temporary plaintext staging or restore."));
    m_consent->setObjectName(QStringLiteral("nativeRecoveryConsent"));
    layout->addWidget(m_consent);
    m_status = new QLabel(trInterface("No operation performed. No device is opened."));
    m_status->setObjectName(QStringLiteral("nativeRecoveryStatus"));
    // The status can hold paths and error messages, which plain text shows literally instead of as
    // markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    const char *const actions[] = {"Create new encrypted native archive", "Verify encrypted archive bytes (no extraction)",
                                   "Stage new isolated full recovery"};
    // The index is cast to NativeRecoveryAction, so the captions must stay in the order of that
    // enum's values. The index also ends the object name, as in nativeRecoveryAction0.
    for (int i = 0; i < 3; ++i) {
        auto *button = new QPushButton(trInterface(actions[i]));
        button->setObjectName(QStringLiteral("nativeRecoveryAction%1").arg(i));
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, i] { runAction(NativeRecoveryAction(i)); });
    }
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::rejected, this, &NativeRecoveryDialog::reject);
}

NativeRecoveryDialog::~NativeRecoveryDialog()
{
    // The worker holds its own reference to the operation, so it can still see this cancel after
    // the dialog is gone.
    if (m_currentOperation)
        m_currentOperation->cancel();
}

QString NativeRecoveryDialog::statusText() const
{
    return m_status->text();
}

void NativeRecoveryDialog::setStatus(const QString &text)
{
    m_status->setText(text);
}

// Returns null with a status text when the reservation is taken, and throws off the GUI thread. On
// success the reservation moves into the operation, which also becomes m_currentOperation.
std::shared_ptr<NativeRecoveryOperation> NativeRecoveryDialog::beginOperation()
{
    if (QThread::currentThread() != qApp->thread())
        fail("Recovery requires its GUI owner thread");
    std::shared_ptr<RecoveryReservation> reservation = RecoveryReservation::acquire();
    if (!reservation) {
        setStatus(trInterface("Another native recovery operation is still active or cleaning up. Wait for it to finish "
                              "before starting another."));
        return nullptr;
    }
    m_currentOperation = std::make_shared<NativeRecoveryOperation>(std::move(reservation));
    return m_currentOperation;
}

// Mode 0 opens a file, 1 names a file to save and any other value picks a folder. A cancel, or a
// missing AskUser, gives an empty string.
QString NativeRecoveryDialog::choose(const char *objectName, const QString &caption, int mode, const QString &filter)
{
    if (!m_ask)
        return QString();
    // Each chooser is the dialog's own child, so that closing the dialog closes the chooser too.
    QPointer<NativeRecoveryDialog> self(this);
    m_chooserName = QString::fromLatin1(objectName);
    QString chosen;
    bool accepted = false;
    if (mode == 0)
        accepted = m_ask->chooseOpenFileOver(this, caption, QString(), filter, chosen);
    else if (mode == 1)
        accepted = m_ask->chooseSaveFileOver(this, caption, QString(), filter, chosen);
    else
        accepted = m_ask->chooseFolderOver(this, caption, QString(), chosen);
    // The chooser's event loop may have destroyed this dialog, so the member is cleared only if it
    // still exists; the return value uses locals alone.
    if (self)
        m_chooserName.clear();
    return accepted ? chosen : QString();
}

// Outside choose the pending name is empty, so ordinary children such as the progress dialog pass
// through unchanged. A child that already has a name keeps it.
void NativeRecoveryDialog::childEvent(QChildEvent *event)
{
    // A chooser is named as it is made, before it shows.
    if (event->added() && !m_chooserName.isEmpty() && event->child()->isWidgetType()
        && event->child()->objectName().isEmpty())
        event->child()->setObjectName(m_chooserName);
    QDialog::childEvent(event);
}

void NativeRecoveryDialog::runAction(NativeRecoveryAction action)
{
    QPointer<NativeRecoveryDialog> self(this);
    std::shared_ptr<NativeRecoveryOperation> operation;
    // Kept apart from the main try block because there is no operation to cancel until this
    // succeeds.
    try {
        operation = beginOperation();
    } catch (const Error &error) {
        setStatus(statusFor(QString::fromUtf8(error.what())));
        return;
    }
    if (!operation)
        return;
    // Clears m_currentOperation on every way out, including early returns and exceptions. The
    // comparison leaves a different operation alone, and the QPointer covers a dialog destroyed
    // meanwhile.
    struct ClearOnLeave
    {
        QPointer<NativeRecoveryDialog> dialog;
        std::shared_ptr<NativeRecoveryOperation> operation;
        ~ClearOnLeave()
        {
            if (dialog && dialog->m_currentOperation == operation)
                dialog->m_currentOperation.reset();
        }
    } clear{self, operation};
    // Asked after each chooser and before its answer is used. The dialog test comes first, and a
    // true result means leaving without touching members.
    auto stopped = [&] { return !self || operation->cancelled(); };
    try {
        const bool consent = m_consent->isChecked();
        // Consent counts for one attempt: the box is cleared at once, even for Verify, which
        // doesn't need it, so the next Create or restore must be ticked again.
        m_consent->setChecked(false);
        if (action != NativeRecoveryAction::Verify && !consent)
            fail("Fresh full-database/plaintext authorization is required");
        QString receipt = m_presetReceipt;
        if (action == NativeRecoveryAction::Create && receipt.isEmpty()) {
            receipt = choose("nativeRecoveryReceiptChooser", trInterface("Exact original prepared receipt"), 0,
                             trInterface("Prepared receipt (session-*.native-prepared)"));
            if (stopped() || receipt.isEmpty())
                return;
        }
        // Create names a new file through the save chooser, while Verify and StageRestore pick an
        // existing one. Cancelling returns quietly and leaves the old status.
        const QString archive = choose(
            "nativeRecoveryArchiveChooser",
            action == NativeRecoveryAction::Create ? trInterface("NEW encrypted native archive")
                                                   : trInterface("Protected native archive"),
            action == NativeRecoveryAction::Create ? 1 : 0, trInterface("Native recovery (*.ksnnative)"));
        if (stopped() || archive.isEmpty())
            return;
        QString parentFolder;
        if (action == NativeRecoveryAction::StageRestore) {
            parentFolder = choose("nativeRecoveryParentChooser",
                                  trInterface("Protected parent for sensitive isolated restore"), 2, QString());
            if (stopped() || parentFolder.isEmpty())
                return;
        }
        runOperation(operation, action, archive, parentFolder, receipt, consent);
    } catch (const Error &error) {
        // Cancelling here stops a worker that may already have been started before the exception.
        operation->cancel();
        if (self)
            setStatus(statusFor(QString::fromUtf8(error.what())));
    } catch (...) {
        operation->cancel();
        if (self)
            setStatus(trInterface(couldNotComplete));
    }
}

// The callbacks hold a QPointer rather than this, so they can still be called if the dialog goes
// away during the read; the reader then throws instead of using it.
QJsonObject NativeRecoveryDialog::readOwnerExam()
{
    QPointer<NativeRecoveryDialog> self(this);
    return readRecoveryOwnerExam(
        m_store, m_examId, [self] { return !self.isNull(); }, [self] { return self ? self->m_examId : QString(); });
}

void NativeRecoveryDialog::runOperation(const std::shared_ptr<NativeRecoveryOperation> &operation,
                                        NativeRecoveryAction action, const QString &archivePath,
                                        const QString &parentFolder, const QString &receipt, bool consent)
{
    QPointer<NativeRecoveryDialog> self(this);
    if (action != NativeRecoveryAction::Verify && !consent)
        fail("Fresh full-database/plaintext authorization is required");
    // Cancellation is tested on both sides of the exam read, so an operation stopped during it
    // starts no worker.
    throwIfRecoveryCancelled(operation->cancelFlag());
    const QJsonObject ownerExam = readOwnerExam();
    if (!self)
        return;
    throwIfRecoveryCancelled(operation->cancelFlag());

    // The progress dialog is a child of this one and may be deleted with it; the QPointer then
    // turns null, which makes the later delete harmless.
    QPointer<RecoveryProgress> progress(new RecoveryProgress(operation, this));
    QTimer poll;
    poll.setInterval(10);
    const QString examId = m_examId;
    // Runs on the GUI thread inside the event loop of progress->exec(), which lets the worker have
    // the exam checked without using the Store's connection itself.
    QObject::connect(&poll, &QTimer::timeout, [self, operation, progress, ownerExam] {
        if (self && progress && self->m_currentOperation == operation) {
            if (operation->takeAuthorizationRequest()) {
                bool granted = false;
                try {
                    // The whole object is compared, so a revision going from 7 to 8 refuses, and
                    // so does a new selection, whose id differs. Dialog, progress and cancellation
                    // are tested again afterwards, because they may have changed during the read.
                    granted = !operation->cancelled() && self->readOwnerExam() == ownerExam && self && progress
                        && self->m_currentOperation == operation && !operation->cancelled();
                } catch (...) {
                    // A failed read counts as a refusal. Catching it here also keeps the exception
                    // out of Qt's event loop and lets the request be answered.
                    granted = false;
                }
                operation->answerAuthorization(granted);
            }
            if (operation->finished() && progress)
                progress->closeOnCompletion();
        } else {
            operation->cancel();
        }
    });
    poll.start();
    const QString editionDatabase = ownerExam.value(QStringLiteral("recovery_source_path")).toString();
    // Everything is captured by value and no dialog pointer is passed, so the worker doesn't
    // depend on the dialog's lifetime.
    QThreadPool::globalInstance()->start([operation, action, receipt, editionDatabase, examId, archivePath,
                                          parentFolder, consent] {
        runNativeRecoveryWorker(operation, action, receipt, editionDatabase, examId, archivePath, parentFolder, consent);
    });
    // Blocks here while events keep running. A worker that finishes before the loop starts is
    // noticed at the next timer tick.
    progress->exec();
    poll.stop();
    if (!self) {
        operation->cancel();
        return;
    }
    // A result counts only if the worker finished and no cancel was requested; a finished but
    // cancelled operation falls into the interrupted branch.
    if (operation->finished() && !operation->cancelled()) {
        const QJsonObject result = operation->result();
        if (result.contains(QStringLiteral("error"))) {
            // The throw skips the delete at the end, so the progress dialog is removed first.
            // runAction then shows the worker's message.
            delete progress.data();
            throw Error(result.value(QStringLiteral("error")).toString());
        }
        if (action == NativeRecoveryAction::Verify) {
            setStatus(trInterface("Encrypted byte integrity verified only. No isolated restore, media, recording coverage "
                                  "or professional qualification performed by this check."));
        } else {
            // Create nests the inspection inside its result, while StageRestore returns it as the
            // result itself. The staged folder is read from the top level in both cases.
            const QJsonObject inspection = action == NativeRecoveryAction::Create
                ? result.value(QStringLiteral("inspection")).toObject()
                : result;
            // Only a JSON true qualifies; a missing key, 1 or the string "true" is reported as not
            // qualified.
            const bool qualified = inspection.value(QStringLiteral("recording_evidence_qualified")) == QJsonValue(true);
            setStatus(interfaceTextArgs(
                "%1 verified. All inventoried bytes preserved; sealed recording evidence verified=%2. No activation, "
                "coverage or professional qualification. %3",
                {action == NativeRecoveryAction::Create ? trInterface("Encrypted backup + isolated restore")
                                                        : trInterface("Isolated full restore"),
                 qualified ? trInterface("yes") : trInterface("NO / partial or media unqualified"),
                 result.value(QStringLiteral("staged_folder")).toString()}));
        }
    } else {
        operation->cancel();
        setStatus(trInterface("Recovery was interrupted. No result is accepted; a worker may still be cleaning up. "
                              "Check the chosen destination before retrying."));
    }
    delete progress.data();
}

// Cancels first, then closes the progress dialog and any open chooser so that their nested loops
// can end, and closes this dialog last. The progress dialog is found by the object name that its
// constructor sets.
void NativeRecoveryDialog::done(int result)
{
    QPointer<NativeRecoveryDialog> self(this);
    if (m_currentOperation)
        m_currentOperation->cancel();
    if (auto *progress = findChild<QDialog *>(QStringLiteral("nativeRecoveryProgress")))
        progress->done(0);
    // Closing a nested dialog may lead to this one being destroyed, so it is checked before its
    // children are searched and again before the base call.
    if (!self)
        return;
    for (QFileDialog *chooser : findChildren<QFileDialog *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (chooser->isVisible())
            chooser->reject();
    }
    if (!self)
        return;
    QDialog::done(result);
}

// Sends Escape and the Close button through done, so they cancel a running operation too.
void NativeRecoveryDialog::reject()
{
    done(0);
}

}
