/*
 * Lists saved report snapshots of all incidents in a filterable table, previews the selected one,
 * and exports or prints it. refresh() has a worker build the rows and hands its answer to
 * showQueue(), which keeps them in m_items; applyFilters() then fills the table from that list, so
 * typing or changing a filter reads nothing again. Table rows carry ids rather than positions, and
 * preview, export and print use them to load the snapshot's HTML afresh through
 * loadPinnedReportSnapshot(). checkAccess() guards these paths and a timer repeats the test, and
 * losing the access empties table, list and preview together.
 */
#include "workflow/shell/ui/ReportsPage.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/store/analysis/pinned/PinnedReportAccess.h"
#include "workflow/shell/ReportPdf.h"
#include "workflow/shell/WorkflowStatusLabels.h"
#include "workflow/shell/ui/QueuePageParts.h"
#include "classic/ui/CellTextDirection.h"
#include "evidence/SentenceIsolates.h"
#include "workflow/service/OfficeReadWorker.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

ReportsPage::ReportsPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), m_service(service), m_ask(&MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(
        trInterface("Search by case, incident, version, status, finalizer, or governance"));
    connect(m_search, &QLineEdit::textChanged, this, &ReportsPage::onSearchTextChanged);
    m_statusFilter = filterCombo(this, {"All report states", "draft", "finalized"});
    m_governanceFilter = filterCombo(this, {"Any governance", "Blocked", "Warning", "Ready"});
    m_finalizationFilter = filterCombo(this, {"Any finalization state", "Finalized only", "Draft only"});
    // Connected after the combos are filled, so filling them cannot reach applyFilters() while
    // m_table is still null.
    for (QComboBox *combo : {m_statusFilter, m_governanceFilter, m_finalizationFilter})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &ReportsPage::onFiltersChanged);

    m_table = new QTableWidget(this);
    // Sets how many rows Qt measures when it sizes a column to its contents, which counts in a
    // queue that spans all incidents.
    m_table->horizontalHeader()->setResizeContentsPrecision(kMeasuredQueueRows);
    m_table->setObjectName(QStringLiteral("savedReportQueueTable"));
    keepLeftToRight(m_table);
    // The column order is fixed by position: applyFilters() writes cells 0 to 7 in the order of
    // these headers, and selectedReportItem() expects the ids in column 0. Move a header and both
    // must follow.
    m_table->setColumnCount(8);
    m_table->setHorizontalHeaderLabels({trInterface("Case"), trInterface("Incident"), trInterface("Version"),
                                        trInterface("Status"), trInterface("Finalized By"),
                                        trInterface("Finalized At"), trInterface("Governance"),
                                        trInterface("Snapshots")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Preview, export and print work on one snapshot, taken from the table's current row.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setMinimumHeight(140);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ReportsPage::onSnapshotSelectionChanged);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &ReportsPage::onOpenReport);

    m_preview = new QTextBrowser(this);
    m_preview->setObjectName(QStringLiteral("savedReportQueuePreview"));
    m_preview->setLayoutDirection(Qt::LeftToRight);
    // A click on a link inside a snapshot neither replaces the preview nor opens a browser; the
    // page does not listen for the click either.
    m_preview->setOpenLinks(false);
    m_preview->setOpenExternalLinks(false);

    auto *openIncident = new QPushButton(trInterface("Open Incident Workspace"), this);
    auto *openReport = new QPushButton(trInterface("Open Report Tab"), this);
    auto *exportPdf = new QPushButton(trInterface("Export Selected Snapshot PDF"), this);
    exportPdf->setObjectName(QStringLiteral("savedReportQueueExport"));
    auto *print = new QPushButton(trInterface("Print Selected Snapshot"), this);
    connect(openIncident, &QPushButton::clicked, this, &ReportsPage::onOpenIncident);
    connect(openReport, &QPushButton::clicked, this, &ReportsPage::onOpenReport);
    connect(exportPdf, &QPushButton::clicked, this, &ReportsPage::onExportPdf);
    connect(print, &QPushButton::clicked, this, &ReportsPage::onPrintPreview);
    auto *buttons = new QGridLayout;
    buttons->addWidget(openIncident, 0, 0);
    buttons->addWidget(openReport, 0, 1);
    buttons->addWidget(exportPdf, 1, 0);
    buttons->addWidget(print, 1, 1);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_preview);
    // Extra height goes to the preview; the table keeps its share until the user drags the handle.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({190, 420});

    auto *intro = new QLabel(trInterface("Cross-case report output queue. Review saved report snapshots, "
                                         "reopen the right case context, and export finalized artifacts "
                                         "safely."),
                             this);
    intro->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(intro);
    auto *filters = new QHBoxLayout;
    filters->addWidget(m_search, 2);
    filters->addWidget(m_statusFilter, 1);
    filters->addWidget(m_governanceFilter, 1);
    filters->addWidget(m_finalizationFilter, 1);
    layout->addLayout(filters);
    layout->addLayout(buttons);
    layout->addWidget(new QLabel(trInterface("Snapshot Preview"), this));
    layout->addWidget(splitter, 1);

    m_accessTimer = new QTimer(this);
    m_accessTimer->setObjectName(QStringLiteral("savedReportAccessTimer"));
    m_accessTimer->setInterval(1000);
    connect(m_accessTimer, &QTimer::timeout, this, &ReportsPage::onAccessTick);
    m_accessTimer->start();
}

// Defined here because the header only forward-declares OfficeReadWorker, and std::unique_ptr
// needs the complete type to delete it.
ReportsPage::~ReportsPage() = default;

// Not a plain query: a failed check empties m_items, so a pointer from selectedReportItem() is
// dead after a false. Callers therefore check first and look the item up afterwards, or leave the
// pointer untouched on false.
bool ReportsPage::checkAccess()
{
    if (!hasPinnedReportEvidenceAccess(*m_service)) {
        clearReportQueue();
        return false;
    }
    setEnabled(true);
    return true;
}

void ReportsPage::onAccessTick()
{
    // Re-enabling reloads nothing: an emptied page stays empty until its next refresh.
    if (hasPinnedReportEvidenceAccess(*m_service))
        setEnabled(true);
    else
        clearReportQueue();
}

void ReportsPage::clearReportQueue()
{
    // An emptied page stays empty until its next refresh: a read still on its way is not shown.
    stopReading();
    // Removing rows can change the selection, which would run onSnapshotSelectionChanged(), then
    // checkAccess(), and come back into this method while the access is missing. The earlier
    // blocking state is put back at the end instead of a plain false, so a caller that had already
    // blocked the table keeps its block.
    const bool wasBlocked = m_table->blockSignals(true);
    m_table->setRowCount(0);
    m_items.clear();
    m_preview->clear();
    setEnabled(false);
    m_table->blockSignals(wasBlocked);
}

void ReportsPage::refresh()
{
    if (!checkAccess())
        return;
    // Every incident's reports are read: on the worker, and only the newest answer is shown.
    if (!m_worker)
        m_worker.reset(new OfficeReadWorker(m_service->databasePath()));
    // Row and column counts are taken here because the job runs on the worker, where widgets must
    // not be touched.
    const int held = m_table->rowCount();
    const int columns = m_table->columnCount();
    // The job has two halves: this body reads through the service it is handed, not through
    // m_service, and the function it returns does the widget work with the result.
    m_worker->submit([this, held, columns](WorkflowService &service) -> std::function<void()> {
        // Held by shared_ptr because the rows must outlive this body and because std::function
        // needs a closure it can copy.
        auto items = std::make_shared<QVector<ReportQueueItem>>();
        const WorkflowResult built = buildReportQueueItems(service, *items);
        // Cells are prepared here to spare the page's thread that work; the amount depends on the
        // rows read and the rows the table already holds, and a failed read asks for none. Both
        // roles belong to column 0 and must match what applyFilters() stores there: the incident
        // id under Qt::UserRole, the snapshot id one above it.
        auto cells = std::make_shared<QueueCellStock>(
            built.ok ? QueueCellStock::needed(items->size(), held) : 0, columns,
            QVector<QueueCellRole>{{0, Qt::UserRole, 0}, {0, Qt::UserRole + 1, 0}});
        return [this, built, items, cells]() mutable {
            // A handler of the warning may end the page.
            const QPointer<ReportsPage> self(this);
            showQueue(built, *items, cells.get());
            if (!self)
                return;
            // Cells left over are handed to the worker instead of being destroyed here with the
            // closure.
            if (m_worker)
                m_worker->dispose(std::move(cells));
            // Sent after a failed read too, once the warning has returned, so a listener waiting
            // for the end of a refresh is not left waiting.
            emit refreshed();
        };
    });
}

bool ReportsPage::isReading() const
{
    return m_worker && m_worker->isBusy();
}

void ReportsPage::stopReading()
{
    if (m_worker)
        m_worker->drop();
}

// Takes the rows out of `items`, which is left moved-from, and draws on `cells` while filling the
// table.
void ReportsPage::showQueue(const WorkflowResult &built, QVector<ReportQueueItem> &items, QueueCellStock *cells)
{
    // The access may have gone while the worker read: nothing read for it is shown.
    if (!checkAccess())
        return;
    if (!built.ok) {
        clearReportQueue();
        // clearReportQueue() disables the page, but here the read failed and the access still
        // holds, so the page is enabled again for another try.
        setEnabled(true);
        m_ask->warnOver(this, trInterface("Reports"), trInterfaceText(built.message));
        return;
    }
    m_items = std::move(items);
    // The search text is read now and not when the refresh began, so whatever was typed during the
    // read already applies.
    applyFilters(m_search->text(), cells);
    // The preview goes back to its prompt, because what it showed came from the list just
    // replaced.
    showSnapshotPreview(nullptr);
}

// Rebuilds the table from m_items with the search text and the three combos combined. `cells` is
// given right after a refresh; typing or changing a combo passes none.
void ReportsPage::applyFilters(const QString &searchText, QueueCellStock *cells)
{
    if (!checkAccess())
        return;
    // Trimmed and lowered once for the whole pass: "  Draft " searches as "draft".
    const QString needle = searchText.trimmed().toLower();
    ReportQueueFilter filter;
    // The combos' item data goes into the filter, not the text they display.
    filter.status = m_statusFilter->currentData().toString();
    filter.governance = m_governanceFilter->currentData().toString();
    filter.finalization = m_finalizationFilter->currentData().toString();

    // Pointers into m_items, valid because nothing in this method changes that list once the
    // access check has passed.
    QVector<const ReportQueueItem *> shown;
    for (const ReportQueueItem &item : qAsConst(m_items))
        if (reportQueueItemPasses(item, needle, filter))
            shown.append(&item);
    LabelMemo statusLabel(workflowStatusLabel);
    LabelMemo governanceLabel(governanceStatusLabel);
    QueueTableFill fill(m_table, shown.size(), cells);
    for (int row = 0; row < shown.size(); ++row) {
        const ReportQueueItem &item = *shown.at(row);
        const ReportSnapshotRecord &snapshot = item.snapshot;
        // The ids tie a row to its item, since row numbers shift with the filter. If m_items holds
        // snapshots 11, 12 and 13 and only the last passes, row 0 carries 13, and
        // selectedReportItem() finds the third item from it.
        fill.cell(row, 0, item.caseNumber,
                     {{Qt::UserRole, item.incidentId}, {Qt::UserRole + 1, snapshot.report_snapshot_id}});
        fill.cell(row, 1, item.incidentTitle);
        fill.cell(row, 2,
                     fillPlaceholders(QStringLiteral("v%1"), {QString::number(snapshot.report_version)}));
        fill.cell(row, 3, statusLabel(snapshot.report_status));
        fill.cell(row, 4, snapshot.finalized_by);
        fill.cell(row, 5, snapshot.finalized_at);
        fill.cell(row, 6, governanceLabel(item.governanceState));
        fill.cell(row, 7, QString::number(item.snapshotCount));
    }
}

// Returns a pointer into m_items, good until the list is replaced by a refresh or emptied. Null
// when no row is current or when the row's snapshot id is no longer in the list.
const ReportQueueItem *ReportsPage::selectedReportItem() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem *cell = row >= 0 ? m_table->item(row, 0) : nullptr;
    if (!cell)
        return nullptr;
    const int snapshotId = cell->data(Qt::UserRole + 1).toInt();
    for (const ReportQueueItem &item : m_items)
        if (item.snapshot.report_snapshot_id == snapshotId)
            return &item;
    return nullptr;
}

// Null shows the prompt. The item is not read before the access check, because a failed check
// empties the list it points into.
void ReportsPage::showSnapshotPreview(const ReportQueueItem *item)
{
    if (!checkAccess())
        return;
    if (!item) {
        m_preview->setHtml(
            trInterface("<p><i>Select a saved report snapshot to preview its final output here.</i></p>"));
        return;
    }
    ReportSnapshotRecord record;
    // A snapshot that cannot be loaded leaves the preview blank, so the previous one does not stay
    // beside the new selection.
    if (loadPinnedReportSnapshot(*m_service, item->incidentId, item->snapshot.report_snapshot_id, record))
        m_preview->setHtml(record.snapshot_html);
    else
        m_preview->clear();
}

// Loads the selected snapshot in full for export and print. The record is reset first, so a false
// for want of access or selection leaves it empty and not with old contents; a failed load also
// blanks the preview.
bool ReportsPage::loadSelectedPinnedSnapshot(ReportSnapshotRecord &record)
{
    record = ReportSnapshotRecord();
    if (!checkAccess())
        return false;
    const ReportQueueItem *item = selectedReportItem();
    if (!item)
        return false;
    if (!loadPinnedReportSnapshot(*m_service, item->incidentId, item->snapshot.report_snapshot_id, record)) {
        m_preview->clear();
        return false;
    }
    return true;
}

void ReportsPage::onSearchTextChanged(const QString &text)
{
    applyFilters(text);
}

void ReportsPage::onFiltersChanged()
{
    applyFilters(m_search->text());
}

void ReportsPage::onSnapshotSelectionChanged()
{
    showSnapshotPreview(selectedReportItem());
}

void ReportsPage::onOpenIncident()
{
    if (!checkAccess())
        return;
    const ReportQueueItem *item = selectedReportItem();
    if (!item) {
        m_ask->informOver(this, trInterface("Reports"), trInterface("Please select a saved report snapshot first."));
        return;
    }
    // The id is passed by value, so a listener may refresh or empty the page without leaving the
    // signal with a dangling item.
    emit openIncidentRequested(item->incidentId);
}

// Serves both the button and a double click on a cell. The clicked row and column are not passed
// on; the current row decides.
void ReportsPage::onOpenReport()
{
    if (!checkAccess())
        return;
    const ReportQueueItem *item = selectedReportItem();
    if (!item) {
        m_ask->informOver(this, trInterface("Reports"), trInterface("Please select a saved report snapshot first."));
        return;
    }
    emit openReportRequested(item->incidentId, item->examId);
}

void ReportsPage::onExportPdf()
{
    // Loaded before the chooser opens: it supplies the suggested file name and spares the user a
    // chooser when there is nothing to export.
    ReportSnapshotRecord selected;
    if (!loadSelectedPinnedSnapshot(selected))
        return;
    QString path;
    if (!m_ask->chooseSaveFileOver(this, trInterface("Export Report Snapshot PDF"), reportPdfFileName(selected),
                                 trInterface("PDF Files (*.pdf)"), path)
        || path.isEmpty())
        return;
    if (!checkAccess())
        return;
    // Read again: the access or the row may have changed while the chooser was open.
    ReportSnapshotRecord record;
    // Uses the ids kept in `selected`, not the table's current row, so the file holds the snapshot
    // whose name was offered even if a refresh rebuilt the table meanwhile.
    if (!loadPinnedReportSnapshot(*m_service, selected.incident_id, selected.report_snapshot_id, record))
        return;
    QTextDocument document;
    document.setHtml(record.snapshot_html);
    if (writePdfFile(document, path))
        m_ask->informOver(this, trInterface("Reports"),
                        fillPlaceholders(trInterface("Snapshot PDF export completed:\n%1"), {leftToRightValue(path)}));
    else
        m_ask->warnOver(this, trInterface("Reports"), trInterface("PDF export failed. No complete PDF was published."));
}

void ReportsPage::onPrintPreview()
{
    ReportSnapshotRecord selected;
    if (!loadSelectedPinnedSnapshot(selected))
        return;
    // Only the ids are kept; the HTML loaded above is not printed, since the paint handler reads
    // it again.
    const int incidentId = selected.incident_id;
    const int snapshotId = selected.report_snapshot_id;

    // The page (and with it the dialog) may be destroyed while the preview runs, for instance
    // when the shell closes: nothing below touches the page after the preview returns, and the
    // dialog lives on the heap so that it is deleted exactly once.
    AskUser *ask = m_ask;
    WorkflowService *service = m_service;
    // The dialog uses this printer without owning it, so the printer is declared first and
    // outlives the delete at the end.
    const auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPointer<QPrintPreviewDialog> preview = new QPrintPreviewDialog(printer.get(), this);
    preview->setModal(true);
    // Qt asks for a paint whenever the preview is generated, and again for the real print. Access
    // and snapshot are checked each time, so a print started after the access is gone draws
    // nothing.
    connect(preview, &QPrintPreviewDialog::paintRequested, this,
            [this, service, incidentId, snapshotId](QPrinter *target) {
                if (!checkAccess())
                    return;
                ReportSnapshotRecord record;
                if (!loadPinnedReportSnapshot(*service, incidentId, snapshotId, record))
                    return;
                QTextDocument document;
                document.setHtml(record.snapshot_html);
                document.print(target);
            });
    // A child of the dialog, so it stops with it, and the raw `dialog` pointer captured below
    // cannot outlive its target. The page's own timer could empty the page but knows nothing of
    // this dialog and could not close it.
    auto *watch = new QTimer(preview);
    watch->setObjectName(QStringLiteral("savedReportPreviewAccessTimer"));
    watch->setInterval(1000);
    QPrintPreviewDialog *dialog = preview;
    connect(watch, &QTimer::timeout, this, [this, service, dialog]() {
        if (hasPinnedReportEvidenceAccess(*service)) {
            setEnabled(true);
        } else {
            clearReportQueue();
            dialog->reject();
        }
    });
    watch->start();
    ask->runPrintPreview(*preview);
    // Null if the page has already deleted the dialog as its child; deleting null does nothing.
    delete preview.data();
}
