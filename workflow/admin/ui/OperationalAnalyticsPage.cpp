/*
 * Computes the office's operational figures for the chosen filters and shows them as summaries,
 * seven small tables and one model-backed detail table. A filter change calls reload(), which
 * computes and labels the result on a worker and then shows it on the page; the overload with a
 * shared source does the same at once. Both end in showComputed(), which swaps the new result with
 * the old one, so that the old data can be freed elsewhere. The CSV export writes the figures held
 * in m_analytics, and is therefore blocked while newer ones are being computed.
 */
#include "workflow/admin/ui/OperationalAnalyticsPage.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/CsvExport.h"
#include "workflow/admin/OfficeReadSource.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/service/OfficeReadWorker.h"
#include "workflow/shell/WorkflowStatusLabels.h"
#include "workflow/shell/ui/QueuePageParts.h"
#include "classic/ui/CellTextDirection.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QAbstractTableModel>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char *const kOperationalAnalyticsPageTitle = "Operational Analytics";

// The settings every analytics table shares.
void setUpAnalyticsView(QTableView *table)
{
    // Sets how many rows are measured when populateTables() fits the columns, so that fitting need
    // not look at every row of a long table.
    table->horizontalHeader()->setResizeContentsPrecision(kMeasuredQueueRows);
    keepLeftToRight(table);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setMinimumHeight(180);
}

// The header count fixes the column count; populateTables() must supply its texts in the same
// order.
QTableWidget *createAnalyticsTable(const QList<const char *> &headers, QWidget *parent)
{
    auto *table = new QTableWidget(parent);
    table->setColumnCount(headers.size());
    QStringList labels;
    for (const char *header : headers)
        labels << trInterface(header);
    table->setHorizontalHeaderLabels(labels);
    setUpAnalyticsView(table);
    return table;
}

// The entries are English keys. currentFilters() reads the item data and not the visible text, so
// filtering does not depend on the display language.
QComboBox *filterComboOperationalAnalyticsPage(const QString &objectName, const QStringList &entries, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    fillTranslatedCombo(combo, entries);
    return combo;
}

// Wraps label and field in one widget, so the flow row moves them to the next line together and
// never parts them.
QWidget *labelledDate(const char *label, QDateEdit *edit, QWidget *parent)
{
    auto *pair = new QWidget(parent);
    auto *layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(trInterface(label), pair));
    layout->addWidget(edit);
    return pair;
}

// The row must already exist, so callers set the row count first.
void setRow(QTableWidget *table, int row, const QStringList &texts)
{
    for (int column = 0; column < texts.size(); ++column)
        readOnlyCell(table, row, column, texts.at(column));
}

// Only the marker for missing dates is translated; any other period is shown exactly as computed.
QString periodLabel(const QString &period)
{
    return period == QLatin1String("Undated") ? trInterface("Undated") : period;
}

QString n(int value)
{
    return QString::number(value);
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

// The id travels in the user data of column 0, where populateTables() puts it. Returns 0 when no
// row is current, the cell is missing or it carries no id.
int incidentIdOf(const QTableWidget *table)
{
    const int row = table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? table->item(row, 0) : nullptr;
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

}

// Read-only table model over the open cases. It holds finished rows and labels and creates no item
// per cell, so a new result is shown by exchanging its contents instead of rebuilding cells.
class BacklogDetailModel : public QAbstractTableModel
{
public:
    // The rows with the labels they show. Stages, ages and states repeat over the open cases:
    // each label is made once, on the thread that computed the rows.
    struct Texts
    {
        QVector<BacklogDetailRow> rows;
        // Each map goes from the raw value in a row to its translated label; data() looks labels
        // up and never creates them.
        QHash<QString, QString> stages;
        QHash<QString, QString> ages;
        QHash<QString, QString> states;
    };

    // Static and free of widgets, so the worker can call it before the model sees the result.
    static Texts labelled(const QVector<BacklogDetailRow> &rows)
    {
        const auto label = [](QHash<QString, QString> &made, const QString &text,
                              QString (*labelOf)(const QString &)) {
            // The check comes first so that labelOf runs once per distinct value: 500 rows in 6
            // stages cost 6 stage labels.
            if (!made.contains(text))
                made.insert(text, labelOf(text));
        };
        Texts texts;
        texts.rows = rows;
        for (const BacklogDetailRow &row : rows) {
            label(texts.stages, row.stage, analyticsStageLabel);
            label(texts.ages, row.age, ageDaysLabel);
            label(texts.states, row.governanceStatus, governanceStatusLabel);
        }
        return texts;
    }

    BacklogDetailModel(const QStringList &headers, QObject *parent) : QAbstractTableModel(parent), m_headers(headers)
    {
    }

    // Shows `texts`, which is left holding what was shown before.
    void swapTexts(Texts &texts)
    {
        // Both counts are taken before the swap, because the begin calls must announce the change
        // while the model still has its old size.
        const int before = m_texts.rows.size();
        const int after = texts.rows.size();
        if (after > before)
            beginInsertRows(QModelIndex(), before, after - 1);
        else if (after < before)
            beginRemoveRows(QModelIndex(), after, before - 1);
        // Constant time whatever the size, and it stays between the begin and end calls, as Qt
        // requires for a change of row count.
        std::swap(m_texts, texts);
        if (after > before)
            endInsertRows();
        else if (after < before)
            endRemoveRows();
        // Rows present before and after keep their place but have new contents. Going from 10 rows
        // to 7 removes rows 7 to 9 and then reports 0 to 6 as changed; with no rows left there is
        // nothing to report.
        if (after > 0)
            emit dataChanged(index(0, 0), index(after - 1, columnCount() - 1));
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A valid parent has no children: the model is a flat table, not a tree.
        return parent.isValid() ? 0 : m_texts.rows.size();
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_headers.size();
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // An index kept from before a shrink may point past the end, so the row is checked against
        // the current data.
        if (!index.isValid() || index.row() >= m_texts.rows.size())
            return QVariant();
        const BacklogDetailRow &row = m_texts.rows.at(index.row());
        // The incident id is given for column 0 only, so a caller with some other cell must first
        // go to column 0 of that row.
        if (role == Qt::UserRole)
            return index.column() == 0 ? QVariant(row.incidentId) : QVariant();
        // Edit and display roles give the same text; for all other roles the view uses its
        // defaults.
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        switch (index.column()) {
        case 0:
            return row.caseNumber;
        case 1:
            return row.incidentTitle;
        case 2:
            // labelled() made an entry for each row's value, so the lookup succeeds as long as
            // rows and maps are swapped together.
            return m_texts.stages.value(row.stage);
        case 3:
            return row.owner;
        case 4:
            return m_texts.ages.value(row.age);
        case 5:
            return m_texts.states.value(row.governanceStatus);
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return section >= 0 && section < m_headers.size() ? QVariant(m_headers.at(section)) : QVariant();
        // Vertical headers fall through to the base class, which numbers the rows from 1.
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    // As a read-only table cell: selectable and copyable, not editable.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled
            | Qt::ItemIsDropEnabled;
    }

private:
    // Fixed for the model's life, so swapTexts() has to announce changes in rows only.
    const QStringList m_headers;
    Texts m_texts;
};

// What a page showed before its newest answer, freed off the GUI thread.
struct OperationalAnalyticsShown
{
    // Analytics and detail labels come from the same computation and travel as one unit.
    OperationalAnalytics analytics;
    BacklogDetailModel::Texts details;
};

// A null `ask` is replaced by the default message boxes, so m_ask can be used without a check.
// Nothing is computed here; the tables stay empty until a reload.
OperationalAnalyticsPage::OperationalAnalyticsPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), m_service(service), m_ask(&MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(content);

    const QDate today = QDate::currentDate();
    // Six calendar months back. QDate shortens the day where needed, so 31 August leads to the
    // last day of February.
    m_from = new QDateEdit(today.addMonths(-6), content);
    m_to = new QDateEdit(today, content);
    for (QDateEdit *edit : {m_from, m_to}) {
        // Before the format: a right-to-left date edit reverses the order of its sections.
        edit->setLayoutDirection(Qt::LeftToRight);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    m_from->setObjectName(QStringLiteral("analyticsFrom"));
    m_to->setObjectName(QStringLiteral("analyticsTo"));
    m_governance = filterComboOperationalAnalyticsPage(QStringLiteral("analyticsSeverity"),
                               {QStringLiteral("Any governance"), QStringLiteral("Blocked only"),
                                QStringLiteral("Warning or blocked"), QStringLiteral("Ready only")},
                               content);
    m_legal = filterComboOperationalAnalyticsPage(QStringLiteral("analyticsLegal"),
                          {QStringLiteral("Any legal state"), QStringLiteral("Legal review required"),
                           QStringLiteral("No legal review")},
                          content);
    m_finalization = filterComboOperationalAnalyticsPage(QStringLiteral("analyticsFinalization"),
                                 {QStringLiteral("Any finalization state"), QStringLiteral("Finalized only"),
                                  QStringLiteral("Draft / pending only")},
                                 content);
    m_examiner = new QComboBox(content);
    m_examiner->setObjectName(QStringLiteral("analyticsExaminer"));
    // Added without item data: currentFilters() takes the invalid value as no examiner filter.
    m_examiner->addItem(trInterface("All examiners"));
    auto *open = new QPushButton(trInterface("Open Selected Incident"), content);
    open->setObjectName(QStringLiteral("analyticsOpenIncident"));
    auto *exportCsv = new QPushButton(trInterface("Export Analytics CSV"), content);
    exportCsv->setObjectName(QStringLiteral("analyticsExportCsv"));
    // Kept as a member because showComputing() disables the button during a read.
    m_exportCsv = exportCsv;

    // Has no parent until addLayout() below adopts it.
    auto *filters = new OfficeFlowRow;
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(8);
    filters->addWidget(labelledDate("From", m_from, content));
    filters->addWidget(labelledDate("To", m_to, content));
    for (QWidget *widget : std::initializer_list<QWidget *>{m_governance, m_legal, m_finalization, m_examiner, open, exportCsv})
        filters->addWidget(widget);
    layout->addLayout(filters);
    m_computing = new QLabel(trInterface("Computing the analytics…"), content);
    m_computing->setObjectName(QStringLiteral("analyticsComputing"));
    m_computing->setTextFormat(Qt::PlainText);
    m_computing->setVisible(false);
    layout->addWidget(m_computing);

    auto *summaryBox = new QGroupBox(trInterface("Operational Summary"), content);
    auto *grid = new QGridLayout(summaryBox);
    // Six fixed slots in two columns; showComputed() fills them by position from the computed
    // summaries.
    for (int i = 0; i < 6; ++i) {
        auto *label = new QLabel(summaryBox);
        label->setObjectName(QStringLiteral("analyticsSummary%1").arg(i));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral(
            "padding: 8px 10px; border: 1px solid #cfd7df; background: #f6f9fc; font-weight: bold;"));
        grid->addWidget(label, i / 2, i % 2);
        m_summaries.append(label);
    }
    layout->addWidget(summaryBox, 0);

    // In this and the following tables the header order is the column order that populateTables()
    // writes.
    m_trendTable = createAnalyticsTable(
        {"Period", "Blockers", "Warnings", "Overrides", "Legal Review", "Findings Finalized", "Reports Finalized"}, content);
    m_reviewedTable =
        createAnalyticsTable({"Period", "Major Changes", "Interpretation Changes", "Confidence Drops"}, content);
    m_issueTable = createAnalyticsTable(
        {"Issue Type", "Material Changes", "Interpretation Changes", "Confidence Drops", "Quality Category"}, content);
    m_backlogTable = createAnalyticsTable({"Stage", "Cases", "Oldest (days)", "Average Age (days)"}, content);
    m_backlogTable->setObjectName(QStringLiteral("analyticsBacklog"));
    m_throughputTable = createAnalyticsTable({"Metric", "Count", "Average Days"}, content);
    m_throughputTable->setObjectName(QStringLiteral("analyticsThroughput"));
    m_workloadTable =
        createAnalyticsTable({"Examiner", "Open Exams", "Draft Findings", "Draft Reports", "Overrides"}, content);
    m_escalationTable =
        createAnalyticsTable({"Rule", "Metric", "Scope", "Observed", "Threshold", "Level", "Status"}, content);
    QStringList detailHeaders;
    // The order must match the column numbers in BacklogDetailModel::data().
    for (const char *header : {"Case", "Incident", "Stage", "Owner", "Age", "Governance"})
        detailHeaders << trInterface(header);
    m_detailTable = new QTableView(content);
    // The table is the model's parent, so both go together.
    m_detailModel = new BacklogDetailModel(detailHeaders, m_detailTable);
    m_detailTable->setModel(m_detailModel);
    setUpAnalyticsView(m_detailTable);
    m_detailTable->setObjectName(QStringLiteral("analyticsDetail"));
    const QList<QPair<const char *, QTableView *>> groups{
        {"Trend Summaries", m_trendTable},
        {"Reviewed-Change Trends", m_reviewedTable},
        {"Reviewed Changes by Issue Type / Quality", m_issueTable},
        {"Backlog / Aging", m_backlogTable},
        {"Throughput", m_throughputTable},
        {"Examiner Workload", m_workloadTable},
        {"Escalation Dashboard / Queue", m_escalationTable},
        {"Stage / Backlog Detail", m_detailTable},
    };
    for (const auto &group : groups) {
        auto *box = new QGroupBox(trInterface(group.first), content);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->addWidget(group.second);
        group.second->setParent(box);
        layout->addWidget(box, 1);
    }

    // Connected after the dates and entries are set, so that building the page starts no
    // computation.
    connect(m_from, &QDateEdit::dateChanged, this, &OperationalAnalyticsPage::onFiltersChanged);
    connect(m_to, &QDateEdit::dateChanged, this, &OperationalAnalyticsPage::onFiltersChanged);
    for (QComboBox *combo : {m_governance, m_legal, m_finalization, m_examiner})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &OperationalAnalyticsPage::onFiltersChanged);
    connect(m_detailTable, &QTableView::doubleClicked, this, &OperationalAnalyticsPage::onOpenSelectedIncident);
    connect(m_escalationTable, &QTableWidget::cellDoubleClicked, this,
            &OperationalAnalyticsPage::onOpenSelectedIncident);
    connect(exportCsv, &QPushButton::clicked, this, &OperationalAnalyticsPage::onExportCsv);
    connect(open, &QPushButton::clicked, this, &OperationalAnalyticsPage::onOpenSelectedIncident);
}

OperationalAnalyticsPage::~OperationalAnalyticsPage() = default;

void OperationalAnalyticsPage::reload()
{
    // Every incident of the office counts, not only the newest the incident list holds: on the
    // worker, since that grows with the office.
    if (!m_worker)
        m_worker.reset(new OfficeReadWorker(m_service->databasePath()));
    // Taken from the widgets here, on the GUI thread; the worker gets the copy and touches no
    // widget.
    const OperationalAnalyticsFilters filters = currentFilters();
    // One moment is fixed for the whole computation, so all ages are measured against the same
    // time.
    const QDateTime now = m_nowForTesting.isValid() ? m_nowForTesting : QDateTime::currentDateTime();
    // The read may outlive the page: it takes copies, never the page.
    const std::function<void()> before = m_beforeCompute;
    // The outer function computes on the worker; the function it returns updates the page. `this`
    // is captured only to be handed to that second part and must not be used in the first.
    m_worker->submit([this, filters, now, before](WorkflowService &service) -> std::function<void()> {
        if (before)
            before();
        ServiceReadSource source(service, false, false, true, true);
        // Shared, because a std::function must be copyable and the result should not be copied
        // along with it.
        auto computed = std::make_shared<OperationalAnalyticsShown>();
        const bool ok = computeOperationalAnalytics(source, filters, now, computed->analytics);
        // Labels are prepared here too, which leaves only swaps and table filling for the GUI
        // thread.
        if (ok)
            computed->details = BacklogDetailModel::labelled(computed->analytics.details);
        // Mutable, since the captured pointer is moved away below.
        return [this, ok, computed]() mutable {
            showComputing(false);
            // `computed` is left holding what the page showed before; handed over whole, so
            // that no reference to it stays here.
            showComputed(ok, *computed);
            m_worker->dispose(std::move(computed));
            emit analyticsShown();
        };
    });
    showComputing(true);
}

// Computes on the calling thread and returns with the new figures shown.
void OperationalAnalyticsPage::reload(OfficeReadSource &source)
{
    // A pending read is dropped first, so its older answer cannot replace the figures computed
    // here.
    if (m_worker)
        m_worker->drop();
    showComputing(false);
    computeAnalytics(source);
    emit analyticsShown();
}

void OperationalAnalyticsPage::showComputing(bool computing)
{
    m_computing->setVisible(computing);
    // The figures on screen belong to the filters before the change until the answer comes: an
    // export then would write them under filters they were not computed for.
    m_exportCsv->setEnabled(!computing);
}

bool OperationalAnalyticsPage::isComputing() const
{
    // The worker exists only after the first asynchronous reload; before that nothing can be
    // running.
    return m_worker && m_worker->isBusy();
}

// Gives up a running read without showing its answer. The export button is left as it is: after a
// dropped read the figures still belong to earlier filters, so it stays disabled until a later
// reload is shown.
void OperationalAnalyticsPage::stopReading()
{
    if (m_worker)
        m_worker->drop();
    m_computing->setVisible(false);
}

// Every change recomputes everything, because the filters are applied in the computation and not
// to the rows on screen.
void OperationalAnalyticsPage::onFiltersChanged()
{
    reload();
}

OperationalAnalyticsFilters OperationalAnalyticsPage::currentFilters() const
{
    OperationalAnalyticsFilters filters;
    filters.from = m_from->date();
    filters.to = m_to->date();
    filters.governance = m_governance->currentData().toString();
    filters.legal = m_legal->currentData().toString();
    filters.finalization = m_finalization->currentData().toString();
    const QVariant examiner = m_examiner->currentData();
    // With "All examiners" the data is invalid and filters.examiner keeps its default.
    if (examiner.isValid())
        filters.examiner = examiner.toString();
    return filters;
}

void OperationalAnalyticsPage::computeAnalytics(OfficeReadSource &source)
{
    const QDateTime now = m_nowForTesting.isValid() ? m_nowForTesting : QDateTime::currentDateTime();
    // Holds the page's previous contents after showComputed() and frees them on return, here on
    // the calling thread.
    OperationalAnalyticsShown computed;
    const bool ok = computeOperationalAnalytics(source, currentFilters(), now, computed.analytics);
    if (ok)
        computed.details = BacklogDetailModel::labelled(computed.analytics.details);
    showComputed(ok, computed);
}

// Exchanges the page's contents with `shown`: afterwards the page holds the new result and `shown`
// the old one, for the caller to free. Must run on the GUI thread.
void OperationalAnalyticsPage::showComputed(bool computed, OperationalAnalyticsShown &shown)
{
    if (!computed) {
        // Empty tables; the summaries and the examiner list keep what they showed.
        shown = OperationalAnalyticsShown();
        // `shown` was just emptied, so this clears the page's figures while the old ones still go
        // back to the caller.
        std::swap(m_analytics, shown.analytics);
    } else {
        std::swap(m_analytics, shown.analytics);
        // Rebuilt from the new result, so the list offers the examiners that result names.
        refreshExaminerFilter(m_analytics.examinerKeys);
        for (int i = 0; i < m_summaries.size() && i < m_analytics.summaries.size(); ++i)
            m_summaries.at(i)->setText(m_analytics.summaries.at(i));
    }
    // After a failure the details are empty, so the model removes all of its rows.
    m_detailModel->swapTexts(shown.details);
    populateTables();
}

// Rebuilds the examiner list and restores the previous choice by its data, since its position may
// have changed. A choice no longer listed falls back to "All examiners".
void OperationalAnalyticsPage::refreshExaminerFilter(const QVector<ExaminerWorkloadRow> &rows)
{
    const QVariant remembered = m_examiner->currentData();
    // Clearing and refilling changes the current index; unblocked, that would reach
    // onFiltersChanged() and start another reload from within the showing of this one.
    const QSignalBlocker blocker(m_examiner);
    m_examiner->clear();
    m_examiner->addItem(trInterface("All examiners"));
    for (const ExaminerWorkloadRow &row : rows) {
        // A blank name would make an entry nobody could recognise.
        if (row.examinerName.trimmed().isEmpty())
            continue;
        bool present = false;
        // The search starts at 1 because entry 0 is "All examiners". It keeps a name that occurs
        // in several rows to a single entry; the comparison is exact, so names differing in case
        // stay apart.
        for (int i = 1; i < m_examiner->count() && !present; ++i)
            present = m_examiner->itemData(i).toString() == row.examinerName;
        if (!present)
            m_examiner->addItem(row.examinerName, row.examinerName);
    }
    int current = 0;
    if (remembered.isValid()) {
        for (int i = 1; i < m_examiner->count(); ++i) {
            if (m_examiner->itemData(i).toString() == remembered.toString()) {
                current = i;
                break;
            }
        }
    }
    m_examiner->setCurrentIndex(current);
}

// Writes m_analytics into the seven item tables; the detail table already has its rows from
// swapTexts() and takes part only in the column fitting.
void OperationalAnalyticsPage::populateTables()
{
    const OperationalAnalytics &a = m_analytics;
    // Row counts are set before the cells: a smaller count drops surplus rows, a larger one makes
    // room for setRow().
    m_trendTable->setRowCount(a.trends.size());
    for (int r = 0; r < a.trends.size(); ++r) {
        const AnalyticsTrendRow &row = a.trends.at(r);
        setRow(m_trendTable, r,
               {periodLabel(row.period), n(row.blockers), n(row.warnings), n(row.overrides), n(row.legalReviews),
                n(row.findingsFinalized), n(row.reportsFinalized)});
    }
    m_reviewedTable->setRowCount(a.reviewedChanges.size());
    for (int r = 0; r < a.reviewedChanges.size(); ++r) {
        const ReviewedChangeTrendRow &row = a.reviewedChanges.at(r);
        setRow(m_reviewedTable, r,
               {periodLabel(row.period), n(row.majorChanges), n(row.interpretationChanges), n(row.confidenceDrops)});
    }
    m_issueTable->setRowCount(a.issueTypes.size());
    for (int r = 0; r < a.issueTypes.size(); ++r) {
        const IssueTypeChangeRow &row = a.issueTypes.at(r);
        setRow(m_issueTable, r,
               {row.issueType, n(row.materialChanges), n(row.interpretationChanges), n(row.confidenceDrops),
                row.qualityCategory});
    }
    m_backlogTable->setRowCount(a.backlog.size());
    for (int r = 0; r < a.backlog.size(); ++r) {
        const BacklogAgingRow &row = a.backlog.at(r);
        // Raw stage keys are turned into labels here, on the GUI thread; the table has a row per
        // backlog entry and not per case.
        setRow(m_backlogTable, r,
               {analyticsStageLabel(row.stage), n(row.cases), n(row.oldestAgeDays), oneDecimal(row.averageAgeDays)});
    }
    m_throughputTable->setRowCount(a.throughput.size());
    for (int r = 0; r < a.throughput.size(); ++r) {
        const ThroughputRow &row = a.throughput.at(r);
        setRow(m_throughputTable, r, {throughputMetricLabel(row.metric), n(row.count), oneDecimal(row.averageDays)});
    }
    m_workloadTable->setRowCount(a.workload.size());
    for (int r = 0; r < a.workload.size(); ++r) {
        const ExaminerWorkloadRow &row = a.workload.at(r);
        setRow(m_workloadTable, r,
               {row.examinerName, n(row.openExams), n(row.draftFindings), n(row.draftReports), n(row.overrides)});
    }
    m_escalationTable->setRowCount(a.escalations.size());
    for (int r = 0; r < a.escalations.size(); ++r) {
        const EscalationQueueRow &row = a.escalations.at(r);
        // Rule name and scope are shown as computed, while metric and level go through label
        // functions. Of the states only "Escalated" is translated; others appear unchanged.
        setRow(m_escalationTable, r,
               {row.ruleName, escalationMetricLabel(row.metricKey), row.scope, n(row.observed), n(row.threshold),
                enforcementLevelLabel(row.enforcementLevel),
                row.status == QLatin1String("Escalated") ? trInterface("Escalated") : row.status});
        // Comes after setRow(), which creates the cell. incidentIdOf() reads this value when the
        // row is opened.
        m_escalationTable->item(r, 0)->setData(Qt::UserRole, row.incidentId);
    }
    // Done once after all tables are filled, so the widths fit the new contents.
    for (QTableView *table : std::initializer_list<QTableView *>{m_trendTable, m_reviewedTable, m_issueTable,
                                                                 m_backlogTable, m_throughputTable, m_workloadTable,
                                                                 m_escalationTable, m_detailTable})
        table->resizeColumnsToContents();
}

void OperationalAnalyticsPage::onOpenSelectedIncident()
{
    // The detail table's current row wins, also for a double click on an escalation row.
    const QModelIndex detail = m_detailTable->currentIndex();
    // The id is read from column 0 of the current row, whichever column was clicked; 0 stands for
    // no selection.
    const int detailIncident =
        detail.isValid() ? m_detailModel->index(detail.row(), 0).data(Qt::UserRole).toInt() : 0;
    if (detailIncident > 0) {
        emit openIncidentRequested(detailIncident);
        return;
    }
    // Reached when the detail table yields no incident. Without a current escalation row, or
    // without a cell in it, the click does nothing.
    if (m_escalationTable->currentRow() < 0 || !m_escalationTable->item(m_escalationTable->currentRow(), 0))
        return;
    const int incidentId = incidentIdOf(m_escalationTable);
    // An escalation whose id is 0 or less names no single incident to open, so nothing is emitted.
    if (incidentId > 0)
        emit openIncidentRequested(incidentId);
}

void OperationalAnalyticsPage::onExportCsv()
{
    // Repeats the button's condition for calls that do not come through the button.
    if (isComputing())
        return;
    // What is shown now, whatever a reload started while the chooser is open does to it.
    const OperationalAnalytics shown = m_analytics;
    QString path;
    // The chooser can keep events running, and the page may be deleted meanwhile; the guarded
    // pointer then turns null.
    const QPointer<OperationalAnalyticsPage> self(this);
    const bool chosen = m_ask->chooseSaveFileOver(this, trInterface("Export Operational Analytics CSV"),
                                                  QStringLiteral("operational_analytics.csv"),
                                                  trInterface("CSV Files (*.csv)"), path);
    // The page is checked first, as no member may be used once it is gone. A cancelled chooser or
    // an empty path ends the export without a message.
    if (!self || !chosen || path.isEmpty())
        return;
    // Writes the copy taken before the chooser opened. Only a failure is reported; success is
    // silent.
    if (!writeCsvFile(path, operationalAnalyticsCsv(shown)))
        m_ask->warnOver(this, trInterface(kOperationalAnalyticsPageTitle), trInterface("Unable to write the selected CSV file."));
}
