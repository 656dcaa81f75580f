/*
 * Builds a scrollable overview page and fills its counters and tables from a tally computed on a
 * background worker. refresh() submits the read, and the function it returns hands the result to
 * showTally(), which writes the widgets. The same index runs through kTables, m_tables and the
 * tally's tables, so their order must agree. A second worker looks up the newest draft so that the
 * two reads do not displace each other. The incident id stored in the first cell of a row is what
 * a double click later sends out.
 */
#include "workflow/shell/ui/DashboardPage.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/OfficeReadWorker.h"
#include "workflow/shell/DashboardPageCounters.h"
#include "workflow/shell/ui/QueuePageParts.h"
#include "classic/ui/CellTextDirection.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>

namespace {

struct TableSpec
{
    const char *title;
    const char *columns[3];
};

// The position here is the table's index in the tally as well: moving an entry would put its title
// and column heads over another table's rows.
const TableSpec kTables[] = {
    {"Recent Incidents", {"Case", "Title", "Status"}},
    {"Incidents Needing Issue Definition", {"Case", "Title", "Issue State"}},
    {"Question Sets Pending Review", {"Case", "Question Sets", "Review State"}},
    {"Unresolved QA / Consistency Drift", {"Case", "Priority QA", "Next Action"}},
    {"Reports / Findings Needing Attention", {"Case", "Findings", "Report State"}},
    {"Reviewed Analytics Changes Needing Oversight", {"Case", "Change", "Next Action"}},
};

}

DashboardPage::DashboardPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), m_service(service), m_ask(&MessageBoxAskUser::orDefault(ask))
{
    // showTally() indexes the tally with this page's own counts, so a mismatch has to stop the
    // build rather than read past an array or leave a widget unfilled.
    static_assert(kTableCount == DashboardTally::tableCount, "one table per tally table");
    static_assert(kCounterCount == DashboardTally::counterCount, "one label per counter");
    setLayoutDirection(uiLayoutDirection());

    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);

    auto *intro = new QLabel(
        trInterface("Guided workflow shell for case intake, issue definition, question design, and review."),
        content);
    intro->setWordWrap(true);
    contentLayout->addWidget(intro);

    auto *startBox = new QGroupBox(trInterface("Start / Continue"), content);
    auto *startGrid = new QGridLayout(startBox);
    auto addButton = [&](const char *text, int row, int column) {
        auto *button = new QPushButton(trInterface(text), startBox);
        startGrid->addWidget(button, row, column);
        return button;
    };
    connect(addButton("New Case", 0, 0), &QPushButton::clicked, this, &DashboardPage::newCaseRequested);
    connect(addButton("Open Existing Case", 0, 1), &QPushButton::clicked, this,
            &DashboardPage::openExistingRequested);
    m_continueDraft = addButton("Continue Draft Case", 0, 2);
    connect(m_continueDraft, &QPushButton::clicked, this, &DashboardPage::onContinueDraftClicked);
    connect(addButton("Resume Pretest Review", 1, 0), &QPushButton::clicked, this,
            &DashboardPage::reviewQueueRequested);
    connect(addButton("Resume Exam", 1, 1), &QPushButton::clicked, this, &DashboardPage::examsRequested);
    connect(addButton("Findings Queue", 1, 2), &QPushButton::clicked, this, &DashboardPage::findingsRequested);
    connect(addButton("Reports", 1, 3), &QPushButton::clicked, this, &DashboardPage::reportsRequested);
    contentLayout->addWidget(startBox);

    auto *summaryBox = new QGroupBox(trInterface("Oversight Summary"), content);
    auto *summaryGrid = new QGridLayout(summaryBox);
    for (int i = 0; i < kCounterCount; ++i) {
        auto *label = new QLabel(summaryBox);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("padding: 8px 10px; border: 1px solid #cfd7df; "
                                            "background: #f6f9fc; font-weight: bold;"));
        // The first nine counters fill a three by three grid: index 5 lands in row 1, column 2.
        // The tenth, index 9, takes the whole width of row 3.
        if (i < 9)
            summaryGrid->addWidget(label, i / 3, i % 3);
        else
            summaryGrid->addWidget(label, 3, 0, 1, 3);
        m_counterLabels[i] = label;
    }
    contentLayout->addWidget(summaryBox);

    for (int t = 0; t < kTableCount; ++t) {
        auto *box = new QGroupBox(trInterface(kTables[t].title), content);
        auto *boxLayout = new QVBoxLayout(box);
        auto *table = new QTableWidget(box);
        // Sets how many rows the header looks at when it sizes a column to its contents.
        table->horizontalHeader()->setResizeContentsPrecision(kMeasuredQueueRows);
        keepLeftToRight(table);
        table->setColumnCount(3);
        table->setHorizontalHeaderLabels({trInterface(kTables[t].columns[0]), trInterface(kTables[t].columns[1]),
                                          trInterface(kTables[t].columns[2])});
        table->horizontalHeader()->setStretchLastSection(true);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        boxLayout->addWidget(table);
        contentLayout->addWidget(box);
        m_tables[t] = table;
    }
    contentLayout->addStretch(1);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // content was created without a parent; the scroll area takes ownership of it here, after its
    // layout is in place.
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // The tables share one slot, which finds out through sender() which of them was
    // double-clicked.
    for (QTableWidget *table : m_tables)
        connect(table, &QTableWidget::cellDoubleClicked, this, &DashboardPage::onOpenSelectedIncident);
}

// Defined here because the header only forward-declares OfficeReadWorker, and the unique_ptr
// members need the complete type to delete it.
DashboardPage::~DashboardPage() = default;

void DashboardPage::refresh()
{
    // The tally reads every incident: on the worker, and only the newest answer is shown.
    if (!m_worker)
        m_worker.reset(new OfficeReadWorker(m_service->databasePath()));
    // Row counts are taken before the job is submitted, because widgets may be touched only on the
    // GUI thread. The job gets its own copy of them.
    std::array<int, kTableCount> held{};
    for (int t = 0; t < kTableCount; ++t)
        held[t] = m_tables[t]->rowCount();
    // The job works on the service passed to it, not on m_service, and returns the function that
    // shows the answer. The tally lives in a shared_ptr so that both steps can hold it.
    m_worker->submit([this, held](WorkflowService &service) -> std::function<void()> {
        auto tally = std::make_shared<DashboardTally>();
        const WorkflowResult built = buildDashboardTally(service, *tally);
        auto cells = std::make_shared<TableCells>();
        // After a failed build the loop does not run and the stocks stay null, which is harmless
        // since showTally() returns before using them. The role given matches the one showTally()
        // sets on the first cell of a row.
        for (int t = 0; built.ok && t < kTableCount; ++t)
            (*cells)[std::size_t(t)].reset(new QueueCellStock(QueueCellStock::needed(tally->tables[t].size(), held[t]), 3,
                                                              {{0, Qt::UserRole, 0}}));
        // The lambda is mutable so that the moves below really empty its captures. In a const
        // lambda they would copy the pointers, and the lambda would still hold a reference of its
        // own.
        return [this, built, tally, cells]() mutable {
            // The tally and the cells not taken are freed on the worker.
            showTally(built, *tally, cells.get());
            m_worker->dispose(std::move(cells));
            m_worker->dispose(std::move(tally));
            // Sent after a failed build too, so a listener learns that the read has ended, not
            // that it succeeded.
            emit refreshed();
        };
    });
}

bool DashboardPage::isReading() const
{
    return m_worker && m_worker->isBusy();
}

void DashboardPage::showTally(const WorkflowResult &built, const DashboardTally &tally, TableCells *cells)
{
    // Returns before any widget is changed, so the figures of the last good read stay in place.
    if (!built.ok) {
        m_ask->warnOver(this, trInterface("Dashboard"), trInterfaceText(built.message));
        return;
    }
    for (int t = 0; t < kTableCount; ++t) {
        QTableWidget *table = m_tables[t];
        const QVector<DashboardRow> &rows = tally.tables[t];
        // The items of the rows kept are reused, so that a refresh neither frees nor makes
        // thousands of cells again.
        QueueTableFill fill(table, rows.size(), cells ? (*cells)[std::size_t(t)].get() : nullptr);
        for (int row = 0; row < rows.size(); ++row) {
            const DashboardRow &rowData = rows.at(row);
            // A row with fewer than three cells shows blanks for the rest: with two cells, cell(2)
            // gives an empty string instead of indexing past the end.
            const auto cell = [&rowData](int c) { return c < rowData.cells.size() ? rowData.cells.at(c) : QString(); };
            // The incident id travels on column 0, where onOpenSelectedIncident() looks for it;
            // the other cells carry text alone.
            fill.cell(row, 0, cell(0), {{Qt::UserRole, rowData.incidentId}});
            fill.cell(row, 1, cell(1));
            fill.cell(row, 2, cell(2));
        }
    }
    // The format is translated first and filled afterwards, so the lookup uses the fixed text and
    // not one that changes with the number.
    for (int i = 0; i < kCounterCount; ++i)
        m_counterLabels[i]->setText(fillPlaceholders(
            trInterface(dashboardCounterFormat(DashboardTally::Counter(i))), {QString::number(tally.counters[i])}));
}

void DashboardPage::onContinueDraftClicked()
{
    // The newest draft is looked for over every incident, on a worker of its own: the refresh's
    // worker would drop a tally in flight for it. The button waits meanwhile.
    if (!m_draftWorker)
        m_draftWorker.reset(new OfficeReadWorker(m_service->databasePath()));
    // Disabled before the submit and enabled again as the first step of the answer, whichever way
    // the search ended. While it is disabled no second click can replace the search that is to
    // enable it.
    m_continueDraft->setEnabled(false);
    m_draftWorker->submit([this](WorkflowService &service) -> std::function<void()> {
        // Stays 0 unless the service sets it, so a successful search with 0 means that there is no
        // draft and leads to the information box, not to the warning.
        int incidentId = 0;
        const WorkflowResult found = service.findNewestDraftIncident(incidentId);
        return [this, found, incidentId] {
            m_continueDraft->setEnabled(true);
            if (!found.ok)
                m_ask->warnOver(this, trInterface("Dashboard"), trInterfaceText(found.message));
            else if (incidentId > 0)
                emit continueDraftRequested(incidentId);
            else
                m_ask->informOver(this, trInterface("Dashboard"),
                                  trInterface("No draft incidents are available right now."));
        };
    });
}

bool DashboardPage::isFindingDraft() const
{
    return m_draftWorker && m_draftWorker->isBusy();
}

// Depends on being invoked by a table's signal: called directly, sender() is null and nothing
// happens. The double click has already made its row current, so the row can be read from the
// table. A missing row or first cell gives id 0, which is ignored without a message.
void DashboardPage::onOpenSelectedIncident()
{
    // The double-clicked table decides; an older current row in an earlier table must not win.
    auto *clicked = qobject_cast<QTableWidget *>(sender());
    if (!clicked)
        return;
    const int row = clicked->currentRow();
    const QTableWidgetItem *item = row >= 0 ? clicked->item(row, 0) : nullptr;
    const int incidentId = item ? item->data(Qt::UserRole).toInt() : 0;
    if (incidentId > 0)
        emit openIncidentRequested(incidentId);
}
