/*
 * Runs one chart export on the GUI thread as a chain of modal steps: check the recording, ask for
 * channels and detail, ask for a parent folder, copy the chosen data, then render on a worker
 * thread behind a progress dialog. A step that is declined or fails its check returns early, and
 * small local structs then delete the dialogs and clear the busy flag. Nested event loops may
 * destroy the command, so a weak reference to its life token is tested before members are used
 * again. GUI and worker communicate through a shared control block, with cancel going one way and
 * progress the other, and a result read after the worker has ended.
 */
#include "classic/window/ui/ChartImageExportCommand.h"

#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/ui/ExecDialogRunner.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"
#include "evidence/SentenceIsolates.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <new>
#include <stdexcept>

namespace {

// Context and disambiguation are part of the lookup key, so the translation entries need this same
// pair; without a match the source text itself is returned.
QString windowText(const char *source)
{
    return QCoreApplication::translate("MainWindow", source, "kestrilon-interface-1");
}

// The modal progress of one export. It closes only once the worker has ended: until then
// closing, Escape and its own destruction only ask the worker to cancel.
class ExportProgress : public QDialog
{
public:
    // The control is made here, before any worker exists, so that dialog, timer and worker share
    // one block and the last holder frees it.
    explicit ExportProgress(QWidget *parent)
        : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
        , control(std::make_shared<ChartImageExport::WorkerControl>())
    {
    }
    // The worker's own reference keeps the control alive beyond this point, so the request still
    // reaches a worker that is running when the window takes the dialog with it.
    ~ExportProgress() override { control->cancelRequested.exchange(true); }

    std::shared_ptr<ChartImageExport::WorkerControl> control; // shared with the worker
    // Set by the thread's finished handler just before accept(); while false, closing and
    // rejecting become cancel requests.
    bool finished = false;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // Ignoring the event keeps the dialog open, so exec() does not return while the worker is
        // still running.
        if (!finished) {
            control->cancelRequested.exchange(true);
            event->ignore();
            return;
        }
        QDialog::closeEvent(event);
    }
    // Escape arrives here without a close event, so the same guard is needed. accept() has no
    // guard; that is how the finished handler ends the dialog.
    void reject() override
    {
        if (!finished) {
            control->cancelRequested.exchange(true);
            return;
        }
        QDialog::reject();
    }
};

}

ChartImageExportCommand::ChartImageExportCommand(QWidget *window, AskUser *ask, DialogRunner *dialogs, Hooks hooks)
    : m_window(window)
    , m_ask(ask)
    , m_dialogs(dialogs)
    , m_hooks(std::move(hooks))
{
}

void ChartImageExportCommand::run()
{
    using namespace ChartImageExport;
    // The nested dialogs keep the event loop turning, so the command can be triggered again while
    // an export is under way.
    if (m_busy)
        return;
    AskUser &ask = MessageBoxAskUser::orDefault(m_ask);
    DialogRunner &dialogs = ExecDialogRunner::orDefault(m_dialogs);
    const QString title = windowText("Export chart");
    // One fetch serves the channel list, the size estimate and the copy.
    const ChartExportSource source = m_hooks.source ? m_hooks.source() : ChartExportSource();
    if (!source.reviewLoaded || source.recordingInProgress) {
        ask.informTitled(title, windowText("Open a recorded session in Review Mode before exporting an image."));
        return;
    }
    // The window (and this command with it) may go while a nested dialog runs.
    const std::weak_ptr<int> alive = m_life;
    m_busy = true;
    // Drops the busy flag on each return below. Locals are destroyed in reverse order, so the
    // dialogs are deleted first. If the command is gone, the raw pointer is left alone.
    struct Clear
    {
        ChartImageExportCommand *command;
        std::weak_ptr<int> alive;
        ~Clear()
        {
            if (!alive.expired())
                command->m_busy = false;
        }
    } clear{this, alive};
    QWidget *window = m_window.data();

    const QVector<ChannelChoice> rows = ChartExportData::channelChoices(source);
    if (rows.isEmpty()) {
        ask.warnTitled(title, windowText("No recorded channels are available."));
        return;
    }

    // Dialogs parented to the window go with it when it is destroyed meanwhile.
    struct Owned
    {
        // Turns null when the window deletes the dialog first; the destructor then deletes a null
        // pointer, which does nothing, so there is no double delete.
        QPointer<QDialog> dialog;
        ~Owned() { delete dialog.data(); }
    };
    QPointer<QDialog> options = new QDialog(window, Qt::Dialog | Qt::WindowStaysOnTopHint);
    Owned ownOptions{options};
    options->setObjectName(QStringLiteral("chartImageExportOptions"));
    options->setWindowTitle(windowText("Export chart to PNG"));
    options->resize(650, 650);
    auto *layout = new QVBoxLayout(options);
    auto *intro = new QLabel(windowText("Choose channels and image detail. Each strip has its own scale; missing "
                                        "measurements remain gaps. Source data is not changed."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("imageExportChannels"));
    // Keeps name, unit and check box in the same order when the interface runs right to left.
    list->setLayoutDirection(Qt::LeftToRight);
    for (const ChannelChoice &row : rows) {
        auto *item = new QListWidgetItem(row.name + QStringLiteral("  [") + row.unit + QLatin1Char(']'), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // List row i stays rows[i], which is how the check states are read back after the dialog.
        item->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(list);
    auto *buttons = new QHBoxLayout;
    auto *selectAll = new QPushButton(windowText("Select all"));
    auto *clearAll = new QPushButton(windowText("Clear all"));
    selectAll->setObjectName(QStringLiteral("imageExportSelectAll"));
    clearAll->setObjectName(QStringLiteral("imageExportClearAll"));
    QObject::connect(selectAll, &QPushButton::clicked, list, [list] {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Checked);
    });
    QObject::connect(clearAll, &QPushButton::clicked, list, [list] {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Unchecked);
    });
    buttons->addWidget(selectAll);
    buttons->addWidget(clearAll);
    buttons->addStretch();
    layout->addLayout(buttons);
    auto *interval = new QComboBox;
    interval->setObjectName(QStringLiteral("imageExportInterval"));
    // The item data is the number of seconds per image, 0 for the whole recording. It is read back
    // as data, not as text, so labels may be translated; reordering the items also means moving
    // the default index.
    interval->addItem(windowText("Detail: 30 seconds per image"), 30);
    interval->addItem(windowText("Detail: 60 seconds per image (recommended)"), 60);
    interval->addItem(windowText("Detail: 120 seconds per image"), 120);
    interval->addItem(windowText("Overview: entire recording in one image"), 0);
    interval->setCurrentIndex(1);
    layout->addWidget(interval);
    auto *resolution = new QComboBox;
    resolution->setObjectName(QStringLiteral("imageExportResolution"));
    resolution->addItem(windowText("Standard - 1800 pixels wide"), 1800);
    resolution->addItem(windowText("High resolution - 2600 pixels wide"), 2600);
    resolution->setCurrentIndex(0);
    layout->addWidget(resolution);
    auto *note = new QLabel(windowText("A new uniquely named folder contains numbered PNG images and events.csv with "
                                       "complete marker labels. Existing exports are never overwritten. Up to 32 "
                                       "channels; long recordings may require Overview or fewer channels."));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    box->button(QDialogButtonBox::Save)->setText(windowText("Choose destination..."));
    box->button(QDialogButtonBox::Cancel)->setText(windowText("Cancel"));
    QObject::connect(box, &QDialogButtonBox::accepted, options, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, options, &QDialog::reject);
    layout->addWidget(box);

    const int answer = dialogs.exec(*options);
    // The list and combo boxes are children of the dialog, so they may be read only once it is
    // known to have survived the nested loop.
    if (alive.expired() || !options)
        return;
    if (answer != QDialog::Accepted)
        return;

    QVector<bool> checked;
    int count = 0;
    for (int i = 0; i < list->count(); ++i) {
        // One entry for each listed row, ticked or not, keeps `checked` parallel to `rows`.
        checked << (list->item(i)->checkState() == Qt::Checked);
        count += checked.last() ? 1 : 0;
    }
    // The estimate comes last, so it is made only for an allowed number of channels. The message
    // spells out both limits, so changing either constant means changing the text and its
    // translations.
    if (count == 0 || count > maxChannels
        || ChartExportData::estimateBytes(source, rows, checked) > std::uint64_t(snapshotBudgetBytes)) {
        ask.warnTitled(title, windowText("Select 1-32 channels within the 96 MiB snapshot budget. Reduce the "
                                         "number of channels and retry."));
        return;
    }
    const Options chosenOptions{resolution->currentData().toInt(), interval->currentData().toInt()};

    QString parent;
    const QString start = m_hooks.startFolder ? m_hooks.startFolder() : QDir::current().filePath(QStringLiteral("export"));
    const bool picked = ask.chooseFolderTitled(windowText("Choose parent folder for the new chart export"), start, parent);
    if (alive.expired())
        return;
    // A chooser that reports success with an empty path counts as declined.
    if (!picked || parent.isEmpty())
        return;

    std::shared_ptr<Snapshot> snapshot;
    try {
        // Copied on the GUI thread before the worker starts, so rendering works from the snapshot
        // and not from the window's data. Catching everything turns a failed allocation into a
        // message instead of an exception passing through the event loop.
        snapshot = ChartExportData::copySnapshot(source, rows, checked);
    } catch (...) {
        ask.warnTitled(title, windowText("Unable to create a bounded snapshot. Select fewer channels or review the "
                                         "event count."));
        return;
    }
    // An empty string means valid. Checking here tells of an unsuitable choice before a dialog or
    // thread is made.
    const QString invalid = validateSnapshot(*snapshot, chosenOptions);
    if (!invalid.isEmpty()) {
        ask.warnTitled(title, invalid);
        return;
    }

    // m_window is read again because the raw `window` pointer dates from before the nested
    // dialogs.
    QPointer<ExportProgress> progress = new ExportProgress(m_window.data());
    Owned ownProgress{progress.data()};
    progress->setObjectName(QStringLiteral("chartImageExportProgress"));
    progress->setWindowTitle(windowText("Exporting chart images"));
    auto *progressLayout = new QVBoxLayout(progress);
    auto *label = new QLabel(windowText("Rendering recorded traces. You can cancel safely."));
    label->setObjectName(QStringLiteral("chartImageExportStatus"));
    auto *bar = new QProgressBar;
    bar->setRange(0, 100);
    bar->setValue(0);
    auto *cancel = new QPushButton(windowText("Cancel"));
    cancel->setObjectName(QStringLiteral("chartImageExportCancel"));
    progressLayout->addWidget(label);
    progressLayout->addWidget(bar);
    progressLayout->addWidget(cancel);
    const std::shared_ptr<WorkerControl> control = progress->control;
    QObject::connect(cancel, &QPushButton::clicked, progress, [control] { control->cancelRequested.exchange(true); });
    auto *timer = new QTimer(progress);
    timer->setInterval(50);
    // The worker is given no widget; the GUI thread polls the control every 50 ms, about 20 times
    // a second. The cancel flag drives the text, so Escape and the close button give the same
    // feedback as the Cancel button.
    QObject::connect(timer, &QTimer::timeout, progress, [control, bar, cancel, label] {
        bar->setValue(control->progress.load());
        if (control->cancelRequested.load()) {
            cancel->setEnabled(false);
            label->setText(windowText("Canceling safely; finishing the current bounded image write..."));
        }
    });

    // The result lives here until the worker has been waited for; the worker holds its own
    // references to the snapshot and the control.
    auto result = std::make_shared<Result>();
    ExportJob job{snapshot, chosenOptions, parent, control.get(), result.get()};
    QThread *thread = nullptr;
    try {
        // `job` carries raw pointers to control and result. The two shared pointers are captured
        // beside it, though the body does not name them, to keep both objects alive for as long as
        // the thread's function exists.
        thread = QThread::create([job, control, result]() mutable { job.run(); });
    } catch (...) {
        thread = nullptr;
    }
    if (!thread) {
        result->error = windowText("Unable to start the image worker.");
    } else {
        // With `progress` as context the handler is queued to the GUI thread and dropped if the
        // dialog goes first. It is connected before start(), so even a worker that ends before
        // exec() is noticed: exec's own loop delivers the call.
        QObject::connect(thread, &QThread::finished, progress, [progress, timer] {
            timer->stop();
            progress->finished = true;
            progress->accept();
        });
        timer->start();
        thread->start();
        dialogs.exec(*progress);
        // exec() can also return because the dialog was destroyed, whose destructor asked for
        // cancel. The worker may still be running then, and a QThread must not be deleted before
        // it has ended.
        thread->wait();
        delete thread;
    }
    // Tested only after the thread has been waited for and deleted, so returning here leaves no
    // worker behind.
    if (alive.expired())
        return;

    if (result->canceled) {
        if (m_hooks.status)
            m_hooks.status(windowText("Image export canceled. No partial export was published."), 8000);
    } else if (result->ok) {
        if (m_hooks.status)
            m_hooks.status(windowText("Exported %1 PNG images.").arg(result->imagesWritten), 10000);
        // Native separators are for display only; opening the folder uses the path as the worker
        // gave it.
        const QString text = windowText("Saved %1 images and the complete event index in:").arg(result->imagesWritten)
                             + QLatin1Char('\n') + leftToRightValue(QDir::toNativeSeparators(result->folder));
        // The life token is tested after the box has closed, because the box runs a nested loop
        // and m_hooks belongs to the command.
        if (ask.informWithAction(windowText("Chart export complete"), text, windowText("Open folder"))
            && !alive.expired()) {
            if (m_hooks.openFolder)
                m_hooks.openFolder(result->folder);
            else
                QDesktopServices::openUrl(QUrl::fromLocalFile(result->folder));
        }
    } else {
        ask.warnTitled(windowText("Image export failed"), trInterfaceComposed(result->error, {"PNG could not be saved: %1 %2"}));
    }
}
