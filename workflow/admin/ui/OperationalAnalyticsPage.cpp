#include "workflow/admin/ui/OperationalAnalyticsPage.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/CsvExport.h"
#include "workflow/admin/OfficeReadSource.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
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
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char *const kOperationalAnalyticsPageTitle = "Operational Analytics";

QTableWidget *createAnalyticsTable(const QList<const char *> &headers, QWidget *parent)
{
    auto *table = new QTableWidget(parent);
    table->horizontalHeader()->setResizeContentsPrecision(kMeasuredQueueRows);
    keepLeftToRight(table);
    table->setColumnCount(headers.size());
    QStringList labels;
    for (const char *header : headers)
        labels << trInterface(header);
    table->setHorizontalHeaderLabels(labels);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setMinimumHeight(180);
    return table;
}

QComboBox *filterComboOperationalAnalyticsPage(const QString &objectName, const QStringList &entries, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    fillTranslatedCombo(combo, entries);
    return combo;
}

QWidget *labelledDate(const char *label, QDateEdit *edit, QWidget *parent)
{
    auto *pair = new QWidget(parent);
    auto *layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(trInterface(label), pair));
    layout->addWidget(edit);
    return pair;
}

void setRow(QTableWidget *table, int row, const QStringList &texts)
{
    for (int column = 0; column < texts.size(); ++column)
        readOnlyCell(table, row, column, texts.at(column));
}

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

int incidentIdOf(const QTableWidget *table)
{
    const int row = table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? table->item(row, 0) : nullptr;
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

}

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
    m_examiner->addItem(trInterface("All examiners"));
    auto *open = new QPushButton(trInterface("Open Selected Incident"), content);
    open->setObjectName(QStringLiteral("analyticsOpenIncident"));
    auto *exportCsv = new QPushButton(trInterface("Export Analytics CSV"), content);
    exportCsv->setObjectName(QStringLiteral("analyticsExportCsv"));

    auto *filters = new OfficeFlowRow;
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(8);
    filters->addWidget(labelledDate("From", m_from, content));
    filters->addWidget(labelledDate("To", m_to, content));
    for (QWidget *widget : std::initializer_list<QWidget *>{m_governance, m_legal, m_finalization, m_examiner, open, exportCsv})
        filters->addWidget(widget);
    layout->addLayout(filters);

    auto *summaryBox = new QGroupBox(trInterface("Operational Summary"), content);
    auto *grid = new QGridLayout(summaryBox);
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
    m_detailTable = createAnalyticsTable({"Case", "Incident", "Stage", "Owner", "Age", "Governance"}, content);
    m_detailTable->setObjectName(QStringLiteral("analyticsDetail"));
    const QList<QPair<const char *, QTableWidget *>> groups{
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

    connect(m_from, &QDateEdit::dateChanged, this, &OperationalAnalyticsPage::onFiltersChanged);
    connect(m_to, &QDateEdit::dateChanged, this, &OperationalAnalyticsPage::onFiltersChanged);
    for (QComboBox *combo : {m_governance, m_legal, m_finalization, m_examiner})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &OperationalAnalyticsPage::onFiltersChanged);
    connect(m_detailTable, &QTableWidget::cellDoubleClicked, this, &OperationalAnalyticsPage::onOpenSelectedIncident);
    connect(m_escalationTable, &QTableWidget::cellDoubleClicked, this,
            &OperationalAnalyticsPage::onOpenSelectedIncident);
    connect(exportCsv, &QPushButton::clicked, this, &OperationalAnalyticsPage::onExportCsv);
    connect(open, &QPushButton::clicked, this, &OperationalAnalyticsPage::onOpenSelectedIncident);
}

OperationalAnalyticsPage::~OperationalAnalyticsPage() = default;

void OperationalAnalyticsPage::reload()
{
    // Every incident of the office counts, not only the newest the incident list holds.
    ServiceReadSource source(*m_service, false, false, true, true);
    reload(source);
}

void OperationalAnalyticsPage::reload(OfficeReadSource &source)
{
    computeAnalytics(source);
    populateTables();
}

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
    if (examiner.isValid())
        filters.examiner = examiner.toString();
    return filters;
}

void OperationalAnalyticsPage::computeAnalytics(OfficeReadSource &source)
{
    const QDateTime now = m_nowForTesting.isValid() ? m_nowForTesting : QDateTime::currentDateTime();
    OperationalAnalytics computed;
    if (!computeOperationalAnalytics(source, currentFilters(), now, computed)) {
        // Empty tables; the summaries and the examiner list keep what they showed.
        m_analytics = OperationalAnalytics();
        return;
    }
    m_analytics = computed;
    refreshExaminerFilter(m_analytics.examinerKeys);
    for (int i = 0; i < m_summaries.size() && i < m_analytics.summaries.size(); ++i)
        m_summaries.at(i)->setText(m_analytics.summaries.at(i));
}

void OperationalAnalyticsPage::refreshExaminerFilter(const QVector<ExaminerWorkloadRow> &rows)
{
    const QVariant remembered = m_examiner->currentData();
    const QSignalBlocker blocker(m_examiner);
    m_examiner->clear();
    m_examiner->addItem(trInterface("All examiners"));
    for (const ExaminerWorkloadRow &row : rows) {
        if (row.examinerName.trimmed().isEmpty())
            continue;
        bool present = false;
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

void OperationalAnalyticsPage::populateTables()
{
    const OperationalAnalytics &a = m_analytics;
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
        setRow(m_escalationTable, r,
               {row.ruleName, escalationMetricLabel(row.metricKey), row.scope, n(row.observed), n(row.threshold),
                enforcementLevelLabel(row.enforcementLevel),
                row.status == QLatin1String("Escalated") ? trInterface("Escalated") : row.status});
        m_escalationTable->item(r, 0)->setData(Qt::UserRole, row.incidentId);
    }
    // Every open case has a row, and their stages, ages and states repeat: each label is made once.
    QHash<QString, QString> stages;
    QHash<QString, QString> ages;
    QHash<QString, QString> states;
    const auto label = [](QHash<QString, QString> &made, const QString &text, QString (*labelOf)(const QString &)) {
        auto found = made.find(text);
        if (found == made.end())
            found = made.insert(text, labelOf(text));
        return found.value();
    };
    m_detailTable->setRowCount(a.details.size());
    // The cells are filled with the model's signals held back and their change announced once:
    // a signal for each of the open cases' cells cost as much as making the cells.
    QAbstractItemModel *detailModel = m_detailTable->model();
    QSignalBlocker held(detailModel);
    for (int r = 0; r < a.details.size(); ++r) {
        const BacklogDetailRow &row = a.details.at(r);
        readOnlyCell(m_detailTable, r, 0, row.caseNumber)->setData(Qt::UserRole, row.incidentId);
        readOnlyCell(m_detailTable, r, 1, row.incidentTitle);
        readOnlyCell(m_detailTable, r, 2, label(stages, row.stage, analyticsStageLabel));
        readOnlyCell(m_detailTable, r, 3, row.owner);
        readOnlyCell(m_detailTable, r, 4, label(ages, row.age, ageDaysLabel));
        readOnlyCell(m_detailTable, r, 5, label(states, row.governanceStatus, governanceStatusLabel));
    }
    held.unblock();
    if (!a.details.isEmpty())
        emit detailModel->dataChanged(detailModel->index(0, 0),
                                      detailModel->index(a.details.size() - 1, detailModel->columnCount() - 1));
    for (QTableWidget *table : {m_trendTable, m_reviewedTable, m_issueTable, m_backlogTable, m_throughputTable,
                                m_workloadTable, m_escalationTable, m_detailTable})
        table->resizeColumnsToContents();
}

void OperationalAnalyticsPage::onOpenSelectedIncident()
{
    // The detail table's current row wins, also for a double click on an escalation row.
    for (const QTableWidget *table : {m_detailTable, m_escalationTable}) {
        if (table->currentRow() < 0 || !table->item(table->currentRow(), 0))
            continue;
        const int incidentId = incidentIdOf(table);
        if (incidentId > 0) {
            emit openIncidentRequested(incidentId);
            return;
        }
    }
}

void OperationalAnalyticsPage::onExportCsv()
{
    QString path;
    const QPointer<OperationalAnalyticsPage> self(this);
    const bool chosen = m_ask->chooseSaveFileOver(this, trInterface("Export Operational Analytics CSV"),
                                                  QStringLiteral("operational_analytics.csv"),
                                                  trInterface("CSV Files (*.csv)"), path);
    if (!self || !chosen || path.isEmpty())
        return;
    if (!writeCsvFile(path, operationalAnalyticsCsv(m_analytics)))
        m_ask->warnOver(this, trInterface(kOperationalAnalyticsPageTitle), trInterface("Unable to write the selected CSV file."));
}
