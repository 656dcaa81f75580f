/*
 * Scans one chosen folder for recording receipts, shows them as rows and accepts only after the
 * selected recording has been read in full and checked. scanFolder runs the scan on a worker and
 * publishes request and catalogue as a pair; analyzeSelected works from that pair and stores
 * receipt path and evidence just before accept(). The folder chooser and both background waits run
 * nested event loops, so the code tests through a QPointer that the dialog still exists and is not
 * closing before it touches members again. The flags m_busy, m_choosingFolder and m_closing keep
 * these steps from overlapping, and updateControls derives the enabled controls from them.
 */
#include "next/evidence/ui/NativeRecordingHistoryDialog.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/NativeAudioFileWork.h"
#include "evidence/recordingread/NativeRecordingReadJob.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

namespace KestrilonNext {

namespace {

const char scanFailureText[] =
    "Catalog unavailable, incomplete, cancelled, at its limit or already running; access or source identity may "
    "have changed. No recording was selected and no analysis or source file was changed.";
const char admissionFailureText[] =
    "The selected recording could not be admitted: selection, access, folder, receipt, frozen identity or original "
    "evidence is missing, changed, cancelled or unavailable. No analysis was created; retain the original files.";
// Compared exactly, both by selectedRow() and when the status column is filled. A catalogue row
// with another state is listed but cannot be analysed.
const char declaredState[] = "declared_same_exam_binding_not_full_readback";

// Process-wide, so it also covers scans started from different dialogs. It is true from a
// successful acquire() until the last share of that reservation is released.
std::atomic<bool> scanReserved{false};

// The one history scan of the program. The worker keeps a share, so a scan left pending keeps the
// next one out until it has really ended.
class ScanReservation
{
public:
    // Returns null at once when another scan holds the flag, instead of waiting. scanFolder turns
    // that null into its general failure text.
    static std::shared_ptr<ScanReservation> acquire()
    {
        bool expected = false;
        // Test and set are one atomic step, so of two callers arriving together just one gets the
        // reservation.
        if (!scanReserved.compare_exchange_strong(expected, true))
            return nullptr;
        return std::shared_ptr<ScanReservation>(new ScanReservation);
    }
    // Runs with the last share, which may be on the worker thread after the dialog has gone; the
    // flag is atomic for that reason.
    ~ScanReservation() { scanReserved.store(false); }
    ScanReservation(const ScanReservation &) = delete;
    ScanReservation &operator=(const ScanReservation &) = delete;

private:
    // Private, so that an object can exist only after acquire() has set the flag. Otherwise its
    // destructor would clear a flag that belongs to another scan.
    ScanReservation() = default;
};

// Handed from the worker to the GUI thread.
class CatalogueSlot
{
public:
    // Called on the worker as the last thing before it reports success, so a scan that throws
    // earlier leaves the slot empty.
    void put(NativeRecordingHistory::ResultPtr result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = std::move(result);
    }
    // Moves the result out and leaves null behind, so a second call gets nothing. Null also means
    // that the worker put nothing, which scanFolder treats as a failure.
    NativeRecordingHistory::ResultPtr take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        NativeRecordingHistory::ResultPtr result = std::move(m_result);
        m_result.reset();
        return result;
    }

private:
    std::mutex m_mutex;
    NativeRecordingHistory::ResultPtr m_result;
};

// This text does not reach the examiner: scanFolder and analyzeSelected catch everything and show
// their own fixed message.
[[noreturn]] void selectionUnavailable()
{
    throw Error(QStringLiteral("Native recording selection unavailable"));
}

void requireSelectionNativeRecordingHistoryDialog(bool condition)
{
    if (!condition)
        selectionUnavailable();
}

// Also false when no application object exists, so that the public entry points refuse instead of
// touching widgets.
bool onGuiThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread();
}

// Runs `onExit` when the scope ends, whatever way.
template <typename Function>
class ScopeExitNativeRecordingHistoryDialog
{
public:
    // The function runs inside a destructor, which is noexcept by default: if it threw, the
    // program would terminate. What is passed here must therefore handle its own exceptions.
    explicit ScopeExitNativeRecordingHistoryDialog(Function function) : m_function(std::move(function)) {}
    ~ScopeExitNativeRecordingHistoryDialog() { m_function(); }
    ScopeExitNativeRecordingHistoryDialog(const ScopeExitNativeRecordingHistoryDialog &) = delete;
    ScopeExitNativeRecordingHistoryDialog &operator=(const ScopeExitNativeRecordingHistoryDialog &) = delete;

private:
    Function m_function;
};

template <typename Function>
ScopeExitNativeRecordingHistoryDialog<Function> onScopeExitNativeRecordingHistoryDialog(Function function)
{
    // The type can be neither copied nor moved, so returning it by value depends on the guaranteed
    // elision of C++17; the function still runs exactly once.
    return ScopeExitNativeRecordingHistoryDialog<Function>(std::move(function));
}

// Leaves out the editable flag, so a cell can be selected but not changed. The table takes
// ownership of the item with setItem().
QTableWidgetItem *catalogueItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}

NativeRecordingHistoryDialog::Chooser::~Chooser() = default;

QString NativeRecordingHistoryDialog::Chooser::folder(QWidget *parent)
{
    // The parent may be destroyed while exec() runs its event loop, and the file dialog with it.
    // The QPointer then turns null, the answer is dropped and the delete below has nothing to do.
    QPointer<QFileDialog> chooser = new QFileDialog(parent, interfaceText("Explicit Local Recording Folder"));
    // done() finds the open chooser by this name to reject it, so the two strings must stay equal.
    chooser->setObjectName(QStringLiteral("nativeHistoryFolderChooser"));
    chooser->setFileMode(QFileDialog::Directory);
    // A chosen link is reported under its own path and not replaced by its target.
    chooser->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    const int answer = chooser->exec();
    QString chosen;
    if (chooser && answer == QDialog::Accepted) {
        const QStringList selected = chooser->selectedFiles();
        // Anything but exactly one non-empty path leaves the result empty, which callers read as a
        // cancel.
        if (selected.size() == 1 && !selected.front().isEmpty())
            chosen = selected.front();
    }
    delete chooser.data();
    return chosen;
}

// Builds and connects the widgets without scanning anything. As there is no catalogue yet, the
// closing updateControls() leaves the table and the analyse button disabled.
NativeRecordingHistoryDialog::NativeRecordingHistoryDialog(Store *store, const QString &examId, QWidget *parent)
    : QDialog(parent), m_store(store), m_examId(examId), m_chooser(&m_defaultChooser)
{
    setObjectName(QStringLiteral("nativeRecordingHistoryDialog"));
    setWindowTitle(interfaceText("Choose Original Prepared Recording"));
    setLayoutDirection(uiLayoutDirection());
    resize(920, 600);

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(interfaceText(
        "Choose a local folder explicitly, then select one exact recording. This bounded catalog shows declared "
        "receipt metadata only. It does not verify finalization, chart/audio/camera coverage, authenticity or "
        "professional readiness. No latest recording is chosen automatically; scanning never analyzes, saves or "
        "changes an examination."));
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    layout->addWidget(intro);

    m_chooseFolder = new QPushButton(interfaceText("Choose Recording Folder"));
    m_chooseFolder->setObjectName(QStringLiteral("nativeHistoryChooseFolder"));
    connect(m_chooseFolder, &QPushButton::clicked, this, [this] { chooseRecordingFolder(); });
    layout->addWidget(m_chooseFolder);

    m_table = new QTableWidget(0, 4);
    m_table->setObjectName(QStringLiteral("nativeHistoryRecordings"));
    m_table->setHorizontalHeaderLabels({interfaceText("Declared Session"), interfaceText("Receipt Contract"),
                                        interfaceText("Frozen Snapshot (short ID)"),
                                        interfaceText("Catalog Status - Not Full Readback")});
    // Keeps the column order fixed even when the dialog itself follows a right-to-left interface
    // language.
    m_table->setLayoutDirection(Qt::LeftToRight);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Table row numbers serve directly as indexes into m_catalogue->rows. Sorting the view would
    // make a selected row stand for a different recording.
    m_table->setSortingEnabled(false);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // A change of selection drops an earlier admission, so stored evidence cannot stay behind for
    // a row that is no longer the selected one.
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        forgetAdmission();
        updateControls();
    });
    layout->addWidget(m_table, 1);

    m_analyze = new QPushButton(interfaceText("Analyze Selected Recording"));
    m_analyze->setObjectName(QStringLiteral("nativeHistoryAnalyzeSelected"));
    connect(m_analyze, &QPushButton::clicked, this, [this] { analyzeSelected(); });
    layout->addWidget(m_analyze);

    m_status = new QLabel(interfaceText("No folder scanned and no recording selected. Choose a trusted local folder; "
                                        "nothing is loaded by default."));
    m_status->setObjectName(QStringLiteral("nativeHistoryStatus"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(interfaceText("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    layout->addWidget(buttons);

    updateControls();
}

NativeRecordingHistoryDialog::~NativeRecordingHistoryDialog() = default;

void NativeRecordingHistoryDialog::setChooser(Chooser *chooser)
{
    m_chooser = chooser ? chooser : &m_defaultChooser;
}

// Has to be called after a change to the flags, the catalogue or the selection. After a scan with
// 3 rows, for example, the table is enabled while the analyse button still waits for a selected
// row in the declared state.
void NativeRecordingHistoryDialog::updateControls()
{
    const bool idle = !m_busy && !m_choosingFolder && !m_closing;
    m_chooseFolder->setEnabled(idle);
    m_table->setEnabled(idle && m_catalogue != nullptr);
    m_analyze->setEnabled(idle && selectedRow() != -1);
}

// Returns the one row that may be analysed, or -1. The selection must be a single range of one
// row, equal to the current row and inside both catalogue and table: with 3 rows, row 2 passes and
// row 3 does not. It ignores m_busy, so analyzeSelected can still ask while the controls are
// disabled.
int NativeRecordingHistoryDialog::selectedRow() const
{
    if (m_closing || !m_catalogue || !NativeRecordingHistory::isCleanScan(m_catalogue->summary))
        return -1;
    const QList<QTableWidgetSelectionRange> ranges = m_table->selectedRanges();
    if (ranges.size() != 1 || ranges.front().rowCount() != 1)
        return -1;
    const int row = ranges.front().topRow();
    if (row < 0 || std::size_t(row) >= m_catalogue->rows.size() || row >= m_table->rowCount()
        || row != m_table->currentRow())
        return -1;
    // An exception must not leave this method: updateControls() calls it, and that also runs from
    // the scope-exit destructors, where a throw would end the program. A row that cannot be read
    // simply counts as not selectable.
    try {
        if (m_catalogue->rowJson(row).value(QStringLiteral("state")) != QJsonValue(QLatin1String(declaredState)))
            return -1;
    } catch (...) {
        return -1;
    }
    return row;
}

void NativeRecordingHistoryDialog::clearTable()
{
    // Without the blocker, removing selected rows could run the selection handler, and with it
    // updateControls(), in the middle of a reset.
    const QSignalBlocker blocker(m_table);
    m_table->setRowCount(0);
}

// Does not touch m_admitted; that flag is set right before accept() and cleared again in done().
void NativeRecordingHistoryDialog::forgetAdmission()
{
    m_admittedReceiptPath.clear();
    m_admittedEvidence.reset();
}

void NativeRecordingHistoryDialog::chooseRecordingFolder()
{
    if (m_busy || m_choosingFolder || m_closing || !onGuiThread())
        return;
    QPointer<NativeRecordingHistoryDialog> self(this);
    m_choosingFolder = true;
    updateControls();
    QString folder;
    {
        // This guard sits in an inner block so that it ends before scanFolder() is called, which
        // refuses to run while m_choosingFolder is set.
        const auto guard = onScopeExitNativeRecordingHistoryDialog([self] {
            if (self) {
                self->m_choosingFolder = false;
                self->updateControls();
            }
        });
        try {
            folder = m_chooser->folder(this);
        } catch (...) {
            // A chooser that throws is treated like a cancel.
            folder.clear();
        }
    }
    // self is tested first because m_closing can be read only while the dialog still exists.
    if (!self || m_closing || folder.isEmpty())
        return;
    scanFolder(folder);
}

// Returns true only when a checked catalogue has been published. The previous catalogue, request
// and admission are dropped before the new scan starts, so a failed scan leaves an empty table and
// not the rows of an earlier folder.
bool NativeRecordingHistoryDialog::scanFolder(const QString &folder)
{
    if (m_busy || m_choosingFolder || m_closing || !onGuiThread())
        return false;
    QPointer<NativeRecordingHistoryDialog> self(this);
    const QString examId = m_examId;
    const QString chosen = folder;
    m_busy = true;
    // Ends the busy state on every way out, including exceptions, and does nothing if the dialog
    // was destroyed during the wait.
    const auto guard = onScopeExitNativeRecordingHistoryDialog([self] {
        if (self) {
            self->m_busy = false;
            self->updateControls();
        }
    });
    forgetAdmission();
    m_catalogue.reset();
    m_request.reset();
    clearTable();
    updateControls();

    const auto alive = [&] { return self && !self->m_closing; };
    try {
        const std::shared_ptr<ScanReservation> reservation = ScanReservation::acquire();
        requireSelectionNativeRecordingHistoryDialog(reservation != nullptr && m_store != nullptr);
        const NativeRecordingHistory::RequestPtr request =
            NativeRecordingHistory::makeRequest(*m_store, examId, chosen);

        if (!alive())
            return false;
        const auto slot = std::make_shared<CatalogueSlot>();
        // The worker captures shared pointers and not the dialog. A scan that outlives its dialog
        // can therefore still finish, write into the slot and release the reservation.
        const NativeAudioFileWork::Work scanInBackground =
            [request, slot, reservation](const NativeAudioFileWork::CancelQuery &cancelled) {
                requireSelectionNativeRecordingHistoryDialog(!(cancelled && cancelled()));
                NativeRecordingHistory::ResultPtr catalogue = NativeRecordingHistory::scan(request, cancelled);
                // Asked a second time because a scan may run to its end despite a cancel; throwing
                // here keeps that catalogue out of the slot.
                requireSelectionNativeRecordingHistoryDialog(!(cancelled && cancelled()));
                requireSelectionNativeRecordingHistoryDialog(catalogue && NativeRecordingHistory::isCleanScan(catalogue->summary));
                slot->put(std::move(catalogue));
                NativeAudioFileWork::Result done;
                done.success = true;
                return done;
            };
        NativeAudioFileWork::Result out;
        const bool finished = NativeAudioFileWork::run(
            this, scanInBackground, out,
            interfaceText("Scanning declared prepared-session receipts in the selected local folder. Leaving this "
                          "operation admits no catalog; a bounded cancelled scan may still finish."));

        // run() waits while events are handled, so done() may have closed the dialog meanwhile.
        // Members are used again only after this test.
        if (!alive())
            return false;
        const NativeRecordingHistory::ResultPtr catalogue = slot->take();
        // The wait, the worker's own result and the catalogue must all report success; one of them
        // alone is not enough.
        requireSelectionNativeRecordingHistoryDialog(finished && out.success && catalogue != nullptr);
        NativeRecordingHistory::verifyBinding(*m_store, request, catalogue);

        if (!alive())
            return false;
        // The row count is held to the bound before it is cast to int and table rows are created
        // from it.
        requireSelectionNativeRecordingHistoryDialog(NativeRecordingHistory::isCleanScan(catalogue->summary)
                         && catalogue->rows.size() <= std::size_t(NativeRecordingHistory::candidateBound));

        // Set together, after the last check. analyzeSelected compares both pointers to notice
        // that a newer scan has replaced them.
        m_request = request;
        m_catalogue = catalogue;
        {
            // Signals stay blocked until the rows are filled and the selection is cleared, so the
            // selection handler does not run on a half-filled table.
            const QSignalBlocker blocker(m_table);
            const int rows = int(catalogue->rows.size());
            m_table->setRowCount(rows);
            for (int row = 0; row < rows; ++row) {
                const QJsonObject json = catalogue->rowJson(row);
                const QJsonValue session = json.value(QStringLiteral("session_id"));
                // A numeric session_id such as 17 is shown as "17"; a missing or non-numeric one
                // is shown as unavailable and the row stays in the list.
                m_table->setItem(row, 0,
                                 catalogueItem(session.isDouble() ? QString::number(qint64(session.toDouble()))
                                                                  : interfaceText("Unavailable")));
                m_table->setItem(row, 1, catalogueItem(json.value(QStringLiteral("receipt_contract")).toString()));
                m_table->setItem(row, 2, catalogueItem(json.value(QStringLiteral("short_snapshot_id")).toString()));
                m_table->setItem(
                    row, 3,
                    catalogueItem(json.value(QStringLiteral("state")) == QJsonValue(QLatin1String(declaredState))
                                      ? interfaceText("Declared same-exam binding; finalization unchecked")
                                      : interfaceText("Unverified - cannot select for analysis")));
            }
            m_table->clearSelection();
            // The current cell is cleared as well as the selection, because selectedRow() compares
            // the two. The examiner starts with no row chosen.
            m_table->setCurrentCell(-1, -1);
        }
        m_status->setText(interfaceTextArgs(
            "Bounded catalog returned %1 candidate rows. Metadata remains declared/unverified; this is not a "
            "complete recording inventory or a finalization check. Select one row explicitly to request strict "
            "original-recording readback before opening analysis windows.",
            {QString::number(catalogue->rows.size())}));
        // The guard runs after this return, and its updateControls() is what enables the newly
        // filled table.
        return true;
    } catch (...) {
        if (alive()) {
            m_catalogue.reset();
            m_request.reset();
            clearTable();
            forgetAdmission();
            m_status->setText(interfaceText(scanFailureText));
        }
        return false;
    }
}

// Turns the selected row into an admitted recording: receipt path, read request, background read,
// then the checks against store, catalogue row and current selection. A failure clears the
// admission but keeps the catalogue, so the examiner can try again or pick another row.
bool NativeRecordingHistoryDialog::analyzeSelected()
{
    if (m_busy || m_choosingFolder || m_closing || !onGuiThread())
        return false;
    QPointer<NativeRecordingHistoryDialog> self(this);
    forgetAdmission();
    const QString examId = m_examId;
    m_busy = true;
    updateControls();
    const auto guard = onScopeExitNativeRecordingHistoryDialog([self] {
        if (self) {
            self->m_busy = false;
            self->updateControls();
        }
    });
    const auto alive = [&] { return self && !self->m_closing; };
    try {
        const int row = selectedRow();
        requireSelectionNativeRecordingHistoryDialog(row >= 0 && m_request && m_catalogue && m_store);
        const NativeRecordingHistory::RequestPtr request = m_request;
        const NativeRecordingHistory::ResultPtr catalogue = m_catalogue;
        // Compares pointers, not contents, so a rescan counts as a change even if it found the
        // same rows. The local copies keep the old objects alive, so a new catalogue cannot turn
        // up at the same address.
        const auto sameSelection = [&] {
            return m_request == request && m_catalogue == catalogue && selectedRow() == row;
        };
        const QString receiptPath = NativeRecordingHistory::selectedReceiptPath(*m_store, request, catalogue, row);

        if (!alive())
            return false;
        const NativeRecordingReadJob::RequestPtr readRequest =
            NativeRecordingReadJob::makeRequest(*m_store, examId, receiptPath);

        if (!alive())
            return false;
        NativeRecordingReadJob::EvidencePtr evidence;
        const bool read = NativeRecordingReadJob::runWithoutHoldingEvidence(
            this, readRequest, evidence,
            interfaceText("Reading the explicitly selected original recording. Leaving this operation admits no "
                          "selection and creates no analysis."));

        if (!alive())
            return false;
        requireSelectionNativeRecordingHistoryDialog(read && evidence && sameSelection());
        verifyNativeIndexedEvidence(*m_store, readRequest, evidence);

        if (!alive())
            return false;
        NativeRecordingHistory::verifyFullReadback(*m_store, request, catalogue, row, evidence);

        if (!alive())
            return false;
        // Repeated as the last step before the admission, since the selection may have changed
        // after the first test.
        requireSelectionNativeRecordingHistoryDialog(sameSelection());

        // All three must be set before accept(), which leads to done(); if one were missing there,
        // the result would be turned into Rejected.
        m_admittedReceiptPath = receiptPath;
        m_admittedEvidence = evidence;
        m_admitted = true;
        accept();
        return true;
    } catch (...) {
        if (alive()) {
            forgetAdmission();
            m_status->setText(interfaceText(admissionFailureText));
        }
        return false;
    }
}

// The common way out for accept, reject and the Close button. An Accepted result stands only with
// the flag, the evidence and the receipt path in place, so an accept() without an admitted
// recording ends as Rejected.
void NativeRecordingHistoryDialog::done(int result)
{
    // Rejecting the nested dialogs below can lead back here; the second call must do nothing.
    if (m_closing)
        return;
    const bool accepted =
        result == QDialog::Accepted && m_admitted && m_admittedEvidence && !m_admittedReceiptPath.isEmpty();
    if (!accepted)
        forgetAdmission();
    // Set before the nested dialogs are rejected, so that the methods waiting on them find the
    // dialog closing when they resume and return without publishing a result.
    m_closing = true;
    m_admitted = false;
    QPointer<NativeRecordingHistoryDialog> self(this);
    updateControls();
    // Nested waits end with the dialog: the folder chooser, then a pending scan or read.
    if (QDialog *chooser = findChild<QDialog *>(QStringLiteral("nativeHistoryFolderChooser")))
        chooser->reject();
    // Handlers run by the rejected chooser may have destroyed this dialog, so self is tested
    // before each further use.
    if (!self)
        return;
    if (QDialog *progress = findChild<QDialog *>(QStringLiteral("nativeAudioFileWorkProgress")))
        progress->reject();
    if (self)
        QDialog::done(accepted ? QDialog::Accepted : QDialog::Rejected);
}

// Goes through done(), so that Escape and the Close button also end nested waits and drop an
// admission.
void NativeRecordingHistoryDialog::reject()
{
    done(QDialog::Rejected);
}

}
