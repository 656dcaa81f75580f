/*
 * Shows a findings queue that is read once per refresh and then filtered in memory. refresh()
 * builds the complete list on a background worker, and its answer replaces m_items and calls
 * applyFilters(). Typing or changing a filter calls applyFilters() directly on the list held,
 * without a new read, so such changes show the data of the last successful refresh. The ids stored
 * in a row's first cell link the filtered table back to its incident and exam for the open
 * actions.
 */
#include "workflow/shell/ui/FindingsPage.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/OfficeReadWorker.h"
#include "workflow/shell/WorkflowStatusLabels.h"
#include "workflow/shell/ui/QueuePageParts.h"
#include "classic/ui/CellTextDirection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

FindingsPage::FindingsPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), m_service(service), m_ask(&MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(
        trInterface("Search by case, incident, examinee, issue, findings, or governance"));
    connect(m_search, &QLineEdit::textChanged, this, &FindingsPage::onSearchTextChanged);
    m_stateFilter = filterCombo(
        this, {"All findings states", "No findings yet", "Drafted", "Complete draft", "Finalized"});
    m_governanceFilter = filterCombo(this, {"Any governance", "Blocked", "Warning", "Ready"});
    m_legalFilter = filterCombo(this, {"Any legal state", "Legal review required", "No legal review"});
    // Connected after the combos are filled, so that no initial selection runs applyFilters()
    // while m_table is still null.
    for (QComboBox *combo : {m_stateFilter, m_governanceFilter, m_legalFilter})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &FindingsPage::onFiltersChanged);

    m_table = new QTableWidget(this);
    m_table->horizontalHeader()->setResizeContentsPrecision(kMeasuredQueueRows);
    keepLeftToRight(m_table);
    m_table->setColumnCount(10);
    m_table->setHorizontalHeaderLabels({trInterface("Case"), trInterface("Incident"), trInterface("Examinee"),
                                        trInterface("Issue"), trInterface("Findings Status"),
                                        trInterface("Governance"), trInterface("Legal Review"),
                                        trInterface("Finalized"), trInterface("Last Updated"),
                                        trInterface("Next")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click acts as the Open Findings Tab button, on the row it has just made current.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &FindingsPage::onOpenFindings);

    auto *openIncident = new QPushButton(trInterface("Open Incident Workspace"), this);
    auto *openFindings = new QPushButton(trInterface("Open Findings Tab"), this);
    auto *openReport = new QPushButton(trInterface("Open Report Tab"), this);
    connect(openIncident, &QPushButton::clicked, this, &FindingsPage::onOpenIncident);
    connect(openFindings, &QPushButton::clicked, this, &FindingsPage::onOpenFindings);
    connect(openReport, &QPushButton::clicked, this, &FindingsPage::onOpenReport);

    auto *intro = new QLabel(trInterface("Cross-case findings queue. This page helps us finish findings "
                                         "work and push the correct cases into final report output."),
                             this);
    intro->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    auto *filters = new QHBoxLayout;
    filters->addWidget(m_search, 2);
    filters->addWidget(m_stateFilter, 1);
    filters->addWidget(m_governanceFilter, 1);
    filters->addWidget(m_legalFilter, 1);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {openIncident, openFindings, openReport})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
}

// Defined here because deleting the worker needs its complete type, which the header need not
// know.
FindingsPage::~FindingsPage() = default;

void FindingsPage::refresh()
{
    // Every exam of the office is read: on the worker, and only the newest answer is shown.
    if (!m_worker)
        m_worker.reset(new OfficeReadWorker(m_service->databasePath()));
    // Read on the GUI thread and handed to the job as plain numbers, since the worker may not
    // touch the table.
    const int held = m_table->rowCount();
    const int columns = m_table->columnCount();
    m_worker->submit([this, held, columns](WorkflowService &service) -> std::function<void()> {
        auto items = std::make_shared<QVector<FindingsWorkItem>>();
        const WorkflowResult built = buildFindingsWorkItems(service, *items);
        // Sized for the whole list, because the filters are applied only later on the GUI thread.
        // When they hide rows, some of these cells go unused and are disposed of. A failed build
        // makes none.
        auto cells = std::make_shared<QueueCellStock>(
            built.ok ? QueueCellStock::needed(items->size(), held) : 0, columns,
            QVector<QueueCellRole>{{0, Qt::UserRole, 0}, {0, Qt::UserRole + 1, 0}});
        return [this, built, items, cells]() mutable {
            // A failure leaves both m_items and the table alone, so filtering goes on over the
            // last good list.
            if (!built.ok) {
                m_ask->warnOver(this, trInterface("Findings"), trInterfaceText(built.message));
            } else {
                // Must come before applyFilters(), which reads m_items. The search text and
                // filters are read now and not at the submit, so whatever was typed during the
                // read already counts.
                m_items = std::move(*items);
                applyFilters(m_search->text(), cells.get());
                // Given back after the fill, which still takes cells from it through a raw
                // pointer.
                m_worker->dispose(std::move(cells));
            }
            // Sent after a failure as well: it marks the end of the read, not new content.
            emit refreshed();
        };
    });
}

bool FindingsPage::isReading() const
{
    return m_worker && m_worker->isBusy();
}

// Runs entirely on the GUI thread. After a refresh it gets a stock of ready cells; a keystroke or
// filter change passes none, and the fill has to manage without it.
void FindingsPage::applyFilters(const QString &searchText, QueueCellStock *cells)
{
    const QString needle = searchText.trimmed().toLower();
    FindingsQueueFilter filter;
    filter.findingsState = m_stateFilter->currentData().toString();
    filter.governance = m_governanceFilter->currentData().toString();
    filter.legal = m_legalFilter->currentData().toString();

    // Points into m_items instead of copying the items. The pointers hold only while m_items is
    // unchanged, so they must not outlive this call. qAsConst keeps the loop from detaching the
    // shared list.
    QVector<const FindingsWorkItem *> shown;
    for (const FindingsWorkItem &item : qAsConst(m_items))
        if (findingsWorkItemPasses(item, needle, filter))
            shown.append(&item);
    LabelMemo stateLabel(workItemStateLabel);
    LabelMemo governanceLabel(governanceStatusLabel);
    LabelMemo translated(trInterfaceText);
    // The row count is that of the items that passed, so with 3 of 50 passing the table gets 3
    // rows.
    QueueTableFill fill(m_table, shown.size(), cells);
    for (int row = 0; row < shown.size(); ++row) {
        const FindingsWorkItem &item = *shown.at(row);
        // A table row is not an index into m_items once a filter hides something: row 0 may show
        // the tenth item. The ids therefore travel on the cell, where the selection methods read
        // them.
        fill.cell(row, 0, item.caseNumber,
                     {{Qt::UserRole, item.incidentId}, {Qt::UserRole + 1, item.examId}});
        fill.cell(row, 1, item.incidentTitle);
        fill.cell(row, 2, item.examineeName);
        fill.cell(row, 3, item.issueTitle);
        fill.cell(row, 4, stateLabel(item.findingsStatus));
        fill.cell(row, 5, governanceLabel(item.governanceState));
        // One memo serves three columns, since the work-item table also holds "Required", "No" and
        // "Not finalized"; a text it does not know is shown as it stands.
        fill.cell(row, 6, stateLabel(item.legalReview));
        fill.cell(row, 7, stateLabel(item.finalizedState));
        fill.cell(row, 8, item.lastUpdated);
        fill.cell(row, 9, translated(findingsNextText(item)));
    }
}

// Gives 0 without a current row or first cell, which the open actions take as no selection.
int FindingsPage::selectedIncidentId() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

int FindingsPage::selectedExamId() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    return item ? item->data(Qt::UserRole + 1).toInt() : 0;
}

void FindingsPage::askForSelection()
{
    m_ask->informOver(this, trInterface("Findings"), trInterface("Please select a findings work item first."));
}

void FindingsPage::onSearchTextChanged(const QString &text)
{
    // Filters the list already held, so it costs no read. Before the first successful refresh that
    // list is empty and the table gets no rows.
    applyFilters(text);
}

void FindingsPage::onFiltersChanged()
{
    applyFilters(m_search->text());
}

void FindingsPage::onOpenIncident()
{
    // The incident id alone is enough here, so a row without an exam id can still open its
    // workspace.
    const int incidentId = selectedIncidentId();
    if (incidentId > 0)
        emit openIncidentRequested(incidentId);
    else
        askForSelection();
}

void FindingsPage::onOpenFindings()
{
    const int incidentId = selectedIncidentId();
    const int examId = selectedExamId();
    // The tab is opened for one exam, so both ids must be above 0; if either is missing the user
    // is asked to select a row and no signal goes out.
    if (incidentId > 0 && examId > 0)
        emit openFindingsRequested(incidentId, examId);
    else
        askForSelection();
}

void FindingsPage::onOpenReport()
{
    const int incidentId = selectedIncidentId();
    const int examId = selectedExamId();
    // Checks the ids and nothing else: the finalized state shown in the row does not hold the
    // report back.
    if (incidentId > 0 && examId > 0)
        emit openReportRequested(incidentId, examId);
    else
        askForSelection();
}
