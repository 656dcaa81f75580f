/*
 * Shows a filterable exam queue in which each refresh, keystroke or filter change runs a new
 * search on a background worker. All three go through applyFilters(), whose answer passes to
 * showFound() and then fillTable(). The text and filters are copied before the job starts, so the
 * worker never touches the widgets. The table's first column carries the incident and exam ids,
 * and the open actions read them from there, not from m_items. Each action emits a signal with
 * those ids or asks the user to select a row.
 */
#include "workflow/shell/ui/ExamsPage.h"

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

ExamsPage::ExamsPage(WorkflowService *service, MainWindow *classicWindow, QWidget *parent, AskUser *ask)
    : QWidget(parent), m_service(service), m_classicWindow(classicWindow),
      m_ask(&MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(trInterface("Search by case, incident, examinee, issue, status, or session"));
    connect(m_search, &QLineEdit::textChanged, this, &ExamsPage::onSearchTextChanged);

    m_statusFilter = filterCombo(this, {"All statuses", "Draft", "Prepared", "In progress", "Completed"});
    m_governanceFilter = filterCombo(this, {"Any governance", "Blocked", "Warning", "Ready"});
    m_legalFilter = filterCombo(this, {"Any legal state", "Legal review required", "No legal review"});
    // Connected after filterCombo() has filled the combos, so that their initial selection cannot
    // start a search. A search at this point would reach m_table before it exists.
    for (QComboBox *combo : {m_statusFilter, m_governanceFilter, m_legalFilter})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ExamsPage::onFiltersChanged);

    m_table = new QTableWidget(this);
    m_table->horizontalHeader()->setResizeContentsPrecision(kMeasuredQueueRows);
    keepLeftToRight(m_table);
    m_table->setColumnCount(10);
    m_table->setHorizontalHeaderLabels({trInterface("Case"), trInterface("Incident"), trInterface("Examinee"),
                                        trInterface("Issue"), trInterface("Exam Date / Time"),
                                        trInterface("Status"), trInterface("Legacy Session"),
                                        trInterface("Findings"), trInterface("Governance"),
                                        trInterface("Queue")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double click does the same as the Open Exam Preparation button. The slot ignores the
    // clicked cell's coordinates and reads the current row, which the click has just set.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &ExamsPage::onOpenPreparation);

    auto *openIncident = new QPushButton(trInterface("Open Incident Workspace"), this);
    auto *openPreparation = new QPushButton(trInterface("Open Exam Preparation"), this);
    auto *openExams = new QPushButton(trInterface("Open Exams Tab"), this);
    auto *openLive = new QPushButton(trInterface("Open Live Exam"), this);
    auto *openLegacy = new QPushButton(trInterface("Open Legacy Review"), this);
    connect(openIncident, &QPushButton::clicked, this, &ExamsPage::onOpenIncident);
    connect(openPreparation, &QPushButton::clicked, this, &ExamsPage::onOpenPreparation);
    connect(openExams, &QPushButton::clicked, this, &ExamsPage::onOpenExamsTab);
    connect(openLive, &QPushButton::clicked, this, &ExamsPage::onOpenLiveExam);
    connect(openLegacy, &QPushButton::clicked, this, &ExamsPage::onOpenLegacyReview);

    auto *intro = new QLabel(trInterface("Cross-case operational exam queue. Use this page to resume "
                                         "preparation, jump back into the correct case, or reach the "
                                         "protected runtime safely."),
                             this);
    intro->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    auto *filters = new QHBoxLayout;
    filters->addWidget(m_search, 2);
    filters->addWidget(m_statusFilter, 1);
    filters->addWidget(m_governanceFilter, 1);
    filters->addWidget(m_legalFilter, 1);
    layout->addLayout(filters);
    m_cutNotice = new QLabel(this);
    m_cutNotice->setObjectName(QStringLiteral("officeListCut"));
    // Plain text keeps the label from interpreting anything in the notice as markup. The label
    // stays hidden until showFound() has a notice to show.
    m_cutNotice->setTextFormat(Qt::PlainText);
    m_cutNotice->setVisible(false);
    layout->addWidget(m_cutNotice);
    layout->addWidget(m_table, 1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {openIncident, openPreparation, openExams, openLive, openLegacy})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
}

// Defined where OfficeReadWorker is a complete type, as the unique_ptr member needs for deleting
// it.
ExamsPage::~ExamsPage() = default;

void ExamsPage::stopReading()
{
    // No worker exists until the first search, so there may be nothing to drop.
    if (m_worker)
        m_worker->drop();
}

void ExamsPage::refresh()
{
    // The text and filters have not changed, so the rows on screen still answer them and may stay
    // if the read fails.
    applyFilters(m_search->text(), true);
}

bool ExamsPage::isSearching() const
{
    return m_worker && m_worker->isBusy();
}

ExamQueueFilter ExamsPage::currentFilter() const
{
    // Takes the item data of the combos, not their captions, which are display text. It reads
    // widgets, so it has to run on the GUI thread, before the job is submitted.
    ExamQueueFilter filter;
    filter.status = m_statusFilter->currentData().toString();
    filter.governance = m_governanceFilter->currentData().toString();
    filter.legal = m_legalFilter->currentData().toString();
    return filter;
}

void ExamsPage::applyFilters(const QString &searchText, bool keepOnFailure)
{
    // Searched on the worker, so that a refresh, a filter or a key returns at once however large
    // the office: only the answer for the text and filters as they stand is shown, an older one
    // still on its way is dropped.
    if (!m_worker)
        m_worker.reset(new OfficeReadWorker(m_service->databasePath()));
    // The needle is trimmed and lower-cased for matching, so " In Progress " searches as "in
    // progress". The text as typed is kept beside it for searchShown().
    const QString needle = searchText.trimmed().toLower();
    const ExamQueueFilter filter = currentFilter();
    // The table's size is read here because the worker may not ask the widget for it. The job uses
    // it to decide how many cells to make ahead.
    const int held = m_table->rowCount();
    const int columns = m_table->columnCount();
    m_worker->submit([this, searchText, needle, filter, keepOnFailure, held, columns](WorkflowService &service)
                         -> std::function<void()> {
        auto items = std::make_shared<QVector<ExamWorkItem>>();
        QString notice;
        const WorkflowResult built = searchExamWorkItems(service, needle, filter, *items, notice);
        // The two roles are the ones fillTable() sets on column 0, the incident id and the exam
        // id, and have to change together with it.
        auto cells = std::make_shared<QueueCellStock>(QueueCellStock::needed(items->size(), held), columns,
                                                      QVector<QueueCellRole>{{0, Qt::UserRole, 0}, {0, Qt::UserRole + 1, 0}});
        // Mutable because showFound() moves the items out and the stock is moved to the worker for
        // disposal. The stock goes last, after fillTable() has taken what it needs from it.
        return [this, searchText, built, items, notice, keepOnFailure, cells]() mutable {
            showFound(built, *items, notice, keepOnFailure, cells.get());
            m_worker->dispose(std::move(cells));
            // Carries the text as typed, not the needle, so a listener can compare it with the
            // field's content. It is sent after a failed search as well.
            emit searchShown(searchText);
        };
    });
}

void ExamsPage::showFound(const WorkflowResult &built, QVector<ExamWorkItem> &items, const QString &notice,
                          bool keepOnFailure, QueueCellStock *cells)
{
    // Cleared before the result is checked, so after a failure no work item is left. Rows kept on
    // screen still open their exams, because the ids are read from the cells.
    m_items.clear();
    if (!built.ok) {
        m_cutNotice->setVisible(false);
        m_ask->warnOver(this, trInterface("Exams"), trInterfaceText(built.message));
        // For a new text or filter the old rows would be answers to a different question, so the
        // table is emptied: m_items has no entries at this point and the fill gets zero rows.
        if (!keepOnFailure)
            fillTable();
        return;
    }
    m_items = std::move(items);
    m_cutNotice->setText(notice);
    // An empty notice hides the label, which also removes the notice of an earlier search.
    m_cutNotice->setVisible(!notice.isEmpty());
    fillTable(cells);
}

void ExamsPage::fillTable(QueueCellStock *cells)
{
    // Each label function gets its own LabelMemo, because one text can be known to several of
    // them: "Unavailable" is both a work-item state and a governance state.
    LabelMemo statusLabel(workflowStatusLabel);
    LabelMemo stateLabel(workItemStateLabel);
    LabelMemo governanceLabel(governanceStatusLabel);
    LabelMemo translated(trInterfaceText);
    QueueTableFill fill(m_table, m_items.size(), cells);
    for (int row = 0; row < m_items.size(); ++row) {
        const ExamWorkItem &item = m_items.at(row);
        // selectedIncidentId() and selectedExamId() read these two roles back, so they must stay
        // on column 0.
        fill.cell(row, 0, item.caseNumber,
                     {{Qt::UserRole, item.incidentId}, {Qt::UserRole + 1, item.examId}});
        fill.cell(row, 1, item.incidentTitle);
        fill.cell(row, 2, item.examineeName);
        fill.cell(row, 3, item.issueTitle);
        fill.cell(row, 4, item.examDateTime);
        fill.cell(row, 5, statusLabel(item.examStatus));
        // A session id of 0 or below means none and leaves the cell blank instead of showing a
        // number.
        fill.cell(row, 6, item.legacySessionId > 0 ? QString::number(item.legacySessionId) : QString());
        fill.cell(row, 7, stateLabel(item.findingsState));
        fill.cell(row, 8, governanceLabel(item.governanceState));
        fill.cell(row, 9, translated(examQueueText(item)));
    }
}

// Returns 0 when no row is current or its first cell is missing; callers treat anything not above
// 0 as no selection.
int ExamsPage::selectedIncidentId() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

int ExamsPage::selectedExamId() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    return item ? item->data(Qt::UserRole + 1).toInt() : 0;
}

// Shared gate of the actions that need an exam. It overwrites both outputs even when it returns
// false, and has then already told the user to select a row, so a caller just stops.
bool ExamsPage::selectedExam(int &incidentId, int &examId)
{
    incidentId = selectedIncidentId();
    examId = selectedExamId();
    if (incidentId > 0 && examId > 0)
        return true;
    askForSelection();
    return false;
}

void ExamsPage::askForSelection()
{
    m_ask->informOver(this, trInterface("Exams"), trInterface("Please select an exam work item first."));
}

void ExamsPage::onSearchTextChanged(const QString &text)
{
    // Each edit starts a search without keepOnFailure, so a failed one empties the table.
    applyFilters(text);
}

void ExamsPage::onFiltersChanged()
{
    applyFilters(m_search->text());
}

void ExamsPage::onOpenIncident()
{
    // Needs no exam id, so a row that has an incident but no exam can still open its workspace
    // here, while selectedExam() would refuse it.
    const int incidentId = selectedIncidentId();
    if (incidentId > 0)
        emit openIncidentRequested(incidentId);
    else
        askForSelection();
}

void ExamsPage::onOpenPreparation()
{
    int incidentId = 0;
    int examId = 0;
    if (selectedExam(incidentId, examId))
        emit openExamPreparationRequested(incidentId, examId);
}

void ExamsPage::onOpenExamsTab()
{
    int incidentId = 0;
    int examId = 0;
    if (selectedExam(incidentId, examId))
        emit openExamsRequested(incidentId, examId);
}

void ExamsPage::onOpenLiveExam()
{
    int incidentId = 0;
    int examId = 0;
    if (selectedExam(incidentId, examId))
        emit openLiveExamRequested(incidentId, examId);
}

void ExamsPage::onOpenLegacyReview()
{
    int incidentId = 0;
    int examId = 0;
    // Passes the exam's id, not the legacy session id. A row with a blank Legacy Session column is
    // passed on too, so the receiver has to handle an exam without one.
    if (selectedExam(incidentId, examId))
        emit openLegacyReviewRequested(incidentId, examId);
}
