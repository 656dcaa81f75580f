/*
 * Fills a table with incidents that match a search text. Refreshes and typed text go through
 * submitSearch() to a worker, whose answer closure updates the page; applyFilter() does the same
 * read on the calling thread. Both paths meet in showFound(), which replaces m_items and sets the
 * notice, and then in fillTable(), which turns m_items into cells. Labels for stored codes are
 * loaded by refresh() alone, so a table filled before the first refresh shows bare codes.
 */
#include "workflow/shell/ui/IncidentsPage.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/shell/ui/QueuePageParts.h"
#include "classic/ui/CellTextDirection.h"
#include "workflow/service/OfficeReadWorker.h"

#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

IncidentsPage::IncidentsPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), m_service(service), m_ask(&MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(trInterface("Search by case number, title, type, city, or status"));
    // textChanged also fires when code sets the text, so a setText() on the field starts a search
    // just as typing does.
    connect(m_search, &QLineEdit::textChanged, this, &IncidentsPage::onSearchTextChanged);

    m_table = new QTableWidget(this);
    m_table->horizontalHeader()->setResizeContentsPrecision(kMeasuredQueueRows);
    keepLeftToRight(m_table);
    m_table->setColumnCount(8);
    m_table->setHorizontalHeaderLabels({trInterface("Case Number"), trInterface("Title"), trInterface("Type"),
                                        trInterface("Status"), trInterface("City"), trInterface("Reported"),
                                        trInterface("Issue Readiness"), trInterface("Question Readiness")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The clicked row and column are dropped; the handler goes by the table's current row, which
    // the double click has already set.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &IncidentsPage::onOpenClicked);

    auto *newIncident = new QPushButton(trInterface("New Incident"), this);
    auto *openIncident = new QPushButton(trInterface("Open Incident Workspace"), this);
    connect(newIncident, &QPushButton::clicked, this, &IncidentsPage::newIncidentRequested);
    connect(openIncident, &QPushButton::clicked, this, &IncidentsPage::onOpenClicked);

    auto *header = new QHBoxLayout;
    header->addWidget(new QLabel(trInterface("Incidents"), this));
    header->addStretch(1);
    header->addWidget(m_search, 2);
    header->addWidget(newIncident);
    header->addWidget(openIncident);
    m_cutNotice = new QLabel(this);
    m_cutNotice->setObjectName(QStringLiteral("officeListCut"));
    m_cutNotice->setTextFormat(Qt::PlainText);
    m_cutNotice->setVisible(false);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_cutNotice);
    layout->addWidget(m_table, 1);
}

// Defined here because unique_ptr needs the complete OfficeReadWorker to delete it, and the header
// only forward-declares it.
IncidentsPage::~IncidentsPage() = default;

// The worker object is kept, and nothing is created if no search was ever submitted.
void IncidentsPage::stopReading()
{
    if (m_worker)
        m_worker->drop();
}

bool IncidentsPage::isSearching() const
{
    return m_worker && m_worker->isBusy();
}

void IncidentsPage::refresh()
{
    // Stored codes are shown by their labels; a code the vocabulary lacks shows as stored.
    m_codeLabels.clear();
    QVector<LookupValue> vocabulary;
    // If this read fails, the map stays empty and the next fill shows all types and statuses as
    // stored codes. The newline in the key keeps category and code apart, and fillTable() must
    // build its keys the same way.
    if (m_service->listLookupValues(vocabulary).ok) {
        for (const LookupValue &value : qAsConst(vocabulary))
            if (value.category_key == QLatin1String("incident_type")
                || value.category_key == QLatin1String("case_status"))
                m_codeLabels.insert(value.category_key + QLatin1Char('\n') + value.value_code,
                                    trInterfaceText(value.display_label));
    }
    // The search over every incident runs on the worker; the rows shown stay until its answer.
    submitSearch(m_search->text(), true);
}

// The result of search() can be ignored: after a failure m_items is empty, so the fill clears the
// table. The search field is not changed, so a later refresh() goes back to the field's own text.
void IncidentsPage::applyFilter(const QString &text)
{
    search(text);
    fillTable();
    emit searchShown(text);
}

bool IncidentsPage::search(const QString &text)
{
    // What is read here is newer than any typed search still on its way.
    if (m_worker)
        m_worker->drop();
    QVector<IncidentListItem> items;
    int total = 0;
    // The text is trimmed and lowercased exactly as in submitSearch(), so "  Fire " searches for
    // "fire" on either path.
    const WorkflowResult found = searchIncidentListItems(*m_service, text.trimmed().toLower(), items, total);
    return showFound(found, items, total);
}

// Takes over the contents of `items` on success. On failure m_items is left empty even if the
// caller keeps the old rows on screen, so table rows must not be used as indexes into m_items
// outside a fill.
bool IncidentsPage::showFound(const WorkflowResult &found, QVector<IncidentListItem> &items, int total)
{
    m_items.clear();
    if (!found.ok) {
        m_cutNotice->setVisible(false);
        m_ask->warnOver(this, trInterface("Incidents"), trInterfaceText(found.message));
        return false;
    }
    m_items = std::move(items);
    // Counted from m_items, since `items` has just been moved from. An empty notice hides the
    // label.
    const QString notice = cutListNotice(m_items.size(), total);
    m_cutNotice->setText(notice);
    m_cutNotice->setVisible(!notice.isEmpty());
    return true;
}

void IncidentsPage::fillTable(QueueCellStock *cells)
{
    // The rows kept are refilled in place with updates off: a refresh that changes nothing
    // neither allocates nor updates a cell, and thousands of rows cost one layout.
    QueueTableFill fill(m_table, m_items.size(), cells);
    // Each type and status word looked up once per fill: an office has few of them.
    QHash<QString, QString> types;
    QHash<QString, QString> statuses;
    // The first sight of a code goes to m_codeLabels, and repeats come from the small per-fill
    // hash: 500 rows with 4 different statuses build 4 combined keys, not 500. A code without a
    // label is returned as it is.
    const auto label = [this](QHash<QString, QString> &known, const QString &category, const QString &code) {
        auto found = known.constFind(code);
        if (found == known.constEnd())
            found = known.insert(code, m_codeLabels.value(category + code, code));
        return *found;
    };
    const QString typeCategory = QStringLiteral("incident_type\n");
    const QString statusCategory = QStringLiteral("case_status\n");
    for (int row = 0; row < m_items.size(); ++row) {
        const IncidentListItem &item = m_items.at(row);
        const IncidentRecord &incident = item.incident;
        // The incident id travels in column 0 under Qt::UserRole, where onOpenClicked() reads it;
        // moving it means changing both places and the cell role given in submitSearch().
        fill.cell(row, 0, incident.case_number, {{Qt::UserRole, incident.incident_id}});
        fill.cell(row, 1, incident.incident_title);
        fill.cell(row, 2, label(types, typeCategory, incident.incident_type));
        fill.cell(row, 3, label(statuses, statusCategory, incident.case_status));
        fill.cell(row, 4, incident.city);
        fill.cell(row, 5, incident.reported_datetime);
        fill.cell(row, 6, item.issueReadiness);
        fill.cell(row, 7, item.questionReadiness);
    }
}

// Passing false empties the table when the search fails, so that rows found for an earlier text
// don't stand under the new one.
void IncidentsPage::onSearchTextChanged(const QString &text)
{
    // Searched on the worker, so that each key is answered at once however large the office.
    submitSearch(text, false);
}

void IncidentsPage::submitSearch(const QString &text, bool keepRowsOnFailure)
{
    // Only the answer for the newest request is shown: an older one still on its way is dropped.
    if (!m_worker)
        m_worker.reset(new OfficeReadWorker(m_service->databasePath()));
    const QString needle = text.trimmed().toLower();
    // Table sizes are read here, before submitting, because the job runs on the worker and must
    // not touch widgets.
    const int held = m_table->rowCount();
    const int columns = m_table->columnCount();
    m_worker->submit([this, text, needle, keepRowsOnFailure, held, columns](WorkflowService &service)
                         -> std::function<void()> {
        // Shared pointers let the answer closure be copied, as std::function requires, without
        // copying the items or cells.
        auto items = std::make_shared<QVector<IncidentListItem>>();
        int total = 0;
        const WorkflowResult found = searchIncidentListItems(service, needle, *items, total);
        auto cells = std::make_shared<QueueCellStock>(QueueCellStock::needed(items->size(), held), columns,
                                                      QVector<QueueCellRole>{{0, Qt::UserRole, 0}});
        return [this, text, found, items, total, keepRowsOnFailure, cells]() mutable {
            // showFound() runs in either case, for its warning and notice; the fill is skipped
            // only for a failed refresh. searchShown is emitted even then.
            if (showFound(found, *items, total) || !keepRowsOnFailure)
                fillTable(cells.get());
            // Must come after the fill, which uses the cells through a raw pointer.
            m_worker->dispose(std::move(cells));
            emit searchShown(text);
        };
    });
}

void IncidentsPage::onOpenClicked()
{
    const int row = m_table->currentRow();
    // The id comes from the cell and not from m_items, which is empty after a failed refresh
    // although the old rows can still be selected.
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    if (item)
        emit openIncidentRequested(item->data(Qt::UserRole).toInt());
    else
        m_ask->informOver(this, trInterface("Incidents"), trInterface("Please select an incident to open."));
}
