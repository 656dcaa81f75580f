/*
 * Shows the review queue as a filterable table and records supervisor actions on its rows. One
 * refresh() reads on a worker and the other reads directly from a source the caller supplies; both
 * go through readQueue() and then showQueue(), which stores the rows in m_rows and fills the
 * table. Changing a filter only runs populateTable() over m_rows again, without a new read. The
 * open and supervisor slots find their target through ids kept in the first cell of the current
 * row, so that cell links the table to the rest of the page.
 */
#include "workflow/admin/ui/GovernanceDashboardPage.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/CsvExport.h"
#include "workflow/admin/OfficeReadSource.h"
#include "workflow/admin/VocabularyLabels.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/service/OfficeReadWorker.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/WorkflowStatusLabels.h"
#include "workflow/shell/ui/QueuePageParts.h"
#include "classic/ui/CellTextDirection.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Kept untranslated; each use passes it through trInterface() when a box is shown.
const char *const kGovernanceDashboardPageTitle = "Governance Dashboard";

// populateTable() reads the data of the chosen entry, not its visible text, so filtering does not
// rest on the interface language.
QComboBox *filterCombo(const QString &objectName, const QStringList &entries, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    fillTranslatedCombo(combo, entries);
    return combo;
}

// A count's text; those of small counts, nearly every count of the queue, are made once.
QString countText(int count)
{
    // Built on the first call and kept. Handing out a stored QString shares its characters instead
    // of allocating new ones. The list covers 0 to 63: a count of 5 comes from it, while 64 or a
    // negative number is formatted afresh.
    static const QVector<QString> small = [] {
        QVector<QString> texts;
        for (int n = 0; n < 64; ++n)
            texts.append(QString::number(n));
        return texts;
    }();
    return count >= 0 && count < small.size() ? small.at(count) : QString::number(count);
}

}

GovernanceDashboardPage::GovernanceDashboardPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), m_service(service), m_ask(&MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("governanceSearch"));
    m_search->setPlaceholderText(trInterface("Search by case, title, findings status, or queue type"));
    m_queueFilter = filterCombo(QStringLiteral("governanceQueue"), reviewQueueTypes(), this);
    m_severityFilter = filterCombo(QStringLiteral("governanceSeverity"), reviewSeverityFilters(), this);
    m_drillFilter = filterCombo(QStringLiteral("governanceDrill"), reviewDrillFilters(), this);

    auto *filters = new OfficeFlowRow;
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(8);
    filters->addWidget(m_queueFilter);
    filters->addWidget(m_severityFilter);
    filters->addWidget(m_drillFilter);

    auto *openIncident = new QPushButton(trInterface("Open Incident Workspace"), this);
    openIncident->setObjectName(QStringLiteral("governanceOpenIncident"));
    auto *openAnalytics = new QPushButton(trInterface("Open Post-Exam Analytics"), this);
    openAnalytics->setObjectName(QStringLiteral("governanceOpenAnalytics"));
    auto *openFindings = new QPushButton(trInterface("Open Findings"), this);
    openFindings->setObjectName(QStringLiteral("governanceOpenFindings"));
    auto *openReport = new QPushButton(trInterface("Open Report"), this);
    openReport->setObjectName(QStringLiteral("governanceOpenReport"));
    m_acknowledge = new QPushButton(trInterface("Acknowledge Warning"), this);
    m_acknowledge->setObjectName(QStringLiteral("governanceAcknowledge"));
    m_rework = new QPushButton(trInterface("Request Rework"), this);
    m_rework->setObjectName(QStringLiteral("governanceRework"));
    auto *exportCsv = new QPushButton(trInterface("Export Queue CSV"), this);
    exportCsv->setObjectName(QStringLiteral("governanceExportCsv"));
    auto *buttons = new OfficeFlowRow;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    for (QPushButton *button : {openIncident, openAnalytics, openFindings, openReport, m_acknowledge, m_rework, exportCsv})
        buttons->addWidget(button);

    m_table = new QTableWidget(this);
    // Limits how many rows are measured when a column is sized to its contents, so that the cost
    // does not grow with the length of the queue.
    m_table->horizontalHeader()->setResizeContentsPrecision(kMeasuredQueueRows);
    m_table->setObjectName(QStringLiteral("governanceQueueTable"));
    keepLeftToRight(m_table);
    // Must equal the number of headers below and of cells in populateTable(). The order is shared
    // as well: columns 0, 4, 7, 9 and 16 carry extra data, and refresh() names the same columns
    // for the cells it prepares.
    m_table->setColumnCount(18);
    QStringList headers;
    for (const char *header : {"Case", "Title", "Examinee", "Issue", "Queue", "Machine", "Reviewed", "Change",
                               "Confidence", "State", "Blocked", "Warnings", "Consistency", "Overrides",
                               "Approval Exceptions", "Legal Review", "Findings", "Report"})
        headers << trInterface(header);
    m_table->setHorizontalHeaderLabels(headers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One whole row at a time, because the actions work on a single incident and exam, taken from
    // the current row.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_search);
    layout->addLayout(filters);
    layout->addLayout(buttons);
    m_cutNotice = new QLabel(this);
    m_cutNotice->setObjectName(QStringLiteral("officeListCut"));
    m_cutNotice->setTextFormat(Qt::PlainText);
    m_cutNotice->setWordWrap(true);
    // Hidden until showQueue() has a count of exams that are left out.
    m_cutNotice->setVisible(false);
    layout->addWidget(m_cutNotice);
    layout->addWidget(m_table, 1);

    connect(m_search, &QLineEdit::textChanged, this, &GovernanceDashboardPage::onFilterChanged);
    // Connected after the combos were filled, so filling them does not run populateTable() on a
    // page still being built.
    for (QComboBox *combo : {m_queueFilter, m_severityFilter, m_drillFilter})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &GovernanceDashboardPage::onFilterChanged);
    connect(openIncident, &QPushButton::clicked, this, &GovernanceDashboardPage::onOpenIncident);
    connect(openAnalytics, &QPushButton::clicked, this, &GovernanceDashboardPage::onOpenAnalytics);
    connect(openFindings, &QPushButton::clicked, this, &GovernanceDashboardPage::onOpenFindings);
    connect(openReport, &QPushButton::clicked, this, &GovernanceDashboardPage::onOpenReport);
    connect(m_acknowledge, &QPushButton::clicked, this, &GovernanceDashboardPage::onAcknowledgeWarning);
    connect(m_rework, &QPushButton::clicked, this, &GovernanceDashboardPage::onRequestRework);
    connect(exportCsv, &QPushButton::clicked, this, &GovernanceDashboardPage::onExportCsv);
    // The slot takes no arguments and drops the row and column of the signal; the double click has
    // already made its row the current one.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &GovernanceDashboardPage::onOpenIncident);
}

// Defined in this file, where OfficeReadWorker is a complete type, as destroying an owning pointer
// to it requires.
GovernanceDashboardPage::~GovernanceDashboardPage() = default;

// What one read brings back, so that reading and showing can happen on different threads. The
// message matters only when ok is false; the two older counts feed the notice above the table.
struct GovernanceDashboardPage::QueueRead
{
    bool ok = false;
    QString message;
    QVector<ReviewQueueRow> rows;
    int olderIncidents = 0;
    int olderExams = 0;
};

void GovernanceDashboardPage::refresh()
{
    // Every exam of the newest incidents is read: on the worker, and only the newest answer is
    // shown.
    if (!m_worker)
        m_worker.reset(new OfficeReadWorker(m_service->databasePath()));
    // Widgets may be used only on the page's own thread, so the table's size is taken here and
    // passed to the worker by value.
    const int held = m_table->rowCount();
    const int columns = m_table->columnCount();
    // Works in two steps: this function does the reading with the service it is handed, and the
    // function it returns does the showing. Anything that touches a widget or a member belongs in
    // the returned one.
    m_worker->submit([this, held, columns](WorkflowService &service) -> std::function<void()> {
        // Held by shared pointer because both steps use it and a std::function must be copyable
        // along with all it captures.
        auto read = std::make_shared<QueueRead>();
        // An empty table's cells are made beside the read, for one exam of each listed incident
        // at a guess; a table that holds rows already reuses them.
        QueueCellStockAhead ahead(held > 0 ? 0 : IncidentRepository::listLimit, columns,
                                  {{0, Qt::UserRole, 0}, {0, Qt::UserRole + 1, 0}, {4, Qt::UserRole, QString()},
                                   {7, Qt::UserRole, QString()}, {9, Qt::UserRole, QString()},
                                   {16, Qt::UserRole, QString()}});
        // The queue alone needs only the queue pages' columns of the office.
        ServiceReadSource source(service, false, true);
        // Can run off the page's thread because readQueue() uses nothing but its two arguments.
        readQueue(source, *read);
        // A failed read asks for no cells, since showQueue() will then leave the table alone.
        std::shared_ptr<QueueCellStock> cells =
            ahead.take(read->ok ? QueueCellStock::needed(read->rows.size(), held) : 0);
        return [this, read, cells]() mutable {
            // The order matters: the table is filled from the stock first, and only then is what
            // remains given to the worker to dispose of. The signal comes last and is sent after a
            // failed read too, so it tells that the refresh ended, not that it succeeded.
            showQueue(*read, cells.get());
            m_worker->dispose(std::move(cells));
            emit refreshed();
        };
    });
}

// Reads on the calling thread and has shown the result when it returns. It prepares no cells ahead
// and does not emit refreshed().
void GovernanceDashboardPage::refresh(OfficeReadSource &source)
{
    // What is read here is newer than any refresh still on its way.
    if (m_worker)
        m_worker->drop();
    QueueRead read;
    readQueue(source, read);
    showQueue(read);
}

// The worker is created by the first background refresh(); before that there is none and the
// answer is false.
bool GovernanceDashboardPage::isReading() const
{
    return m_worker && m_worker->isBusy();
}

// Shared by both refresh() overloads. A failed derivation ends the read with its message, but a
// failed count of older incidents does not: it sets olderExams to 0, which hides the notice while
// the rows are still shown.
void GovernanceDashboardPage::readQueue(OfficeReadSource &source, QueueRead &read)
{
    read.ok = deriveReviewQueueRows(source, read.rows, read.message);
    if (!read.ok)
        return;
    // The queue lists the newest incidents only: the exams of older ones are counted over the
    // whole table, so that none waits unseen.
    if (!source.countUnlisted(read.olderIncidents, read.olderExams).ok)
        read.olderExams = 0;
}

// Moves the rows out of the read, so the caller must not use read.rows afterwards. The cell stock
// is optional and stays the caller's; the direct refresh() passes none.
void GovernanceDashboardPage::showQueue(QueueRead &read, QueueCellStock *cells)
{
    // A failed read leaves the queue's rows as the derivation left them and the table as shown.
    m_rows = std::move(read.rows);
    if (!read.ok) {
        m_ask->warnOver(this, trInterface(kGovernanceDashboardPageTitle), trInterfaceText(read.message));
        return;
    }
    const int olderExams = read.olderExams;
    // With 7 exams in 3 older incidents the text begins "7 exams of 3 older incidents"; the third
    // number is the list limit. With no such exams the text is emptied and the label hidden, so it
    // takes no space in the layout.
    m_cutNotice->setText(olderExams > 0 ? interfaceTextArgs("%1 exams of %2 older incidents are not listed here: the "
                                                            "queue holds the newest %3 incidents. Find them with "
                                                            "the Exams page's search.",
                                                            {QString::number(olderExams), QString::number(read.olderIncidents),
                                                             QString::number(IncidentRepository::listLimit)})
                                        : QString());
    m_cutNotice->setVisible(olderExams > 0);
    // Asked again with each successful read, so the buttons follow the rights of whoever is signed
    // in by then.
    updateSupervisorActions();
    populateTable(cells);
}

// Enables both supervisor buttons for a supervisor or an admin. On refusal the service's own
// message becomes the tooltip, so a greyed button explains itself.
void GovernanceDashboardPage::updateSupervisorActions()
{
    const WorkflowResult allowed = m_service->authorize(QStringLiteral("supervisor governance action"),
                                                        {QStringLiteral("supervisor"), QStringLiteral("admin")});
    const QString tip =
        allowed.ok ? trInterface("Supervisor governance actions are available.") : trInterfaceText(allowed.message);
    for (QPushButton *button : {m_acknowledge, m_rework}) {
        button->setEnabled(allowed.ok);
        button->setToolTip(tip);
    }
}

// Rebuilds the table from m_rows and the four filters. It reads nothing from the office, which
// lets each filter change call it directly; such calls pass no cell stock.
void GovernanceDashboardPage::populateTable(QueueCellStock *stock)
{
    const QString queue = m_queueFilter->currentData().toString();
    const QString severity = m_severityFilter->currentData().toString();
    const QString drill = m_drillFilter->currentData().toString();
    const QString search = m_search->text();

    // Points into m_rows instead of copying rows, so m_rows must not change before this function
    // ends. The rows keep the order of the derivation.
    QVector<const ReviewQueueRow *> shown;
    for (const ReviewQueueRow &row : m_rows)
        if (reviewQueueRowShown(row, queue, severity, drill, search))
            shown.append(&row);
    // The texts every row shares, looked up once.
    const QString unavailable = trInterface("Unavailable");
    const QString awaitingSignoff = trInterface("Awaiting signoff");
    const QString finalized = trInterface("Finalized");
    const QString notReady = trInterface("Draft / not ready");
    const QString noMachine = trInterface("No machine analytics");
    const QString noReviewed = trInterface("No reviewed analytics");
    const QString yes = trInterface("Yes");
    const QString no = trInterface("No");
    // The confidence texts, each pair of levels made once: a queue holds few pairs.
    struct Confidence
    {
        QString machine;
        QString reviewed;
        QString text;
    };
    // Searched from the front, which is cheap for so short a list. Pairs are compared by their
    // level codes, before any label is made.
    QVector<Confidence> confidences;
    LabelMemo queueLabel(reviewQueueTypeLabel);
    LabelMemo changeLabel(reviewedChangeLabel);
    LabelMemo governanceLabel(governanceStatusLabel);
    LabelMemo findingsLabel(findingsQueueStatusLabel);
    QueueTableFill fill(m_table, shown.size(), stock);
    for (int r = 0; r < shown.size(); ++r) {
        const ReviewQueueRow &row = *shown.at(r);
        // Stays "Unavailable" for a row without a reviewed diff; the Machine and Reviewed columns
        // then show their own "No ..." texts.
        QString confidence = unavailable;
        if (row.hasReviewedDiff) {
            const auto known = std::find_if(confidences.cbegin(), confidences.cend(), [&row](const Confidence &c) {
                return c.machine == row.machineConfidence && c.reviewed == row.reviewedConfidence;
            });
            if (known != confidences.cend()) {
                confidence = known->text;
            } else {
                // The machine's level stands first and the reviewed one second. Ten rows with the
                // same two levels format this text once and find it nine times.
                confidence = fillPlaceholders(QStringLiteral("%1 -> %2"), {confidenceLevelLabel(row.machineConfidence),
                                                                          confidenceLevelLabel(row.reviewedConfidence)});
                // Bounds the search: once 32 pairs are held, a new pair is still formatted for its
                // row but no longer remembered.
                if (confidences.size() < 32)
                    confidences.append({row.machineConfidence, row.reviewedConfidence, confidence});
            }
        }
        // Waiting for signoff is tested first, so it wins if a report is marked as finalized too.
        const QString report = row.reportAwaitingSignoff ? awaitingSignoff
                               : row.reportFinalized     ? finalized
                                                         : notReady;
        // The position in this array is the column number. Moving an entry means moving its
        // header, its case in the switch below and, if it carries data, its column in the list in
        // refresh().
        const QString cells[] = {
            row.caseNumber,
            row.title,
            row.examinee,
            row.issue,
            queueLabel(row.queueType),
            row.hasReviewedDiff ? row.machineInterpretation : noMachine,
            row.hasReviewedDiff ? row.reviewedInterpretation : noReviewed,
            changeLabel(row.changeLevel),
            confidence,
            governanceLabel(row.governanceState),
            countText(row.blockedCount),
            countText(row.warningCount),
            countText(row.consistencyCount),
            countText(row.overrideCount),
            countText(row.approvalExceptionCount),
            row.legalReviewRequired ? yes : no,
            findingsLabel(row.findingsStatus),
            report,
        };
        // The bound is the array's own length, 18 at present, so the loop follows the array while
        // the column count set in the constructor does not.
        for (int c = 0; c < int(sizeof cells / sizeof *cells); ++c) {
            switch (c) {
            case 0:
                // Both ids sit on the first cell: the incident under Qt::UserRole and the exam one
                // role above. selectedIncidentId() and selectedExamId() read them there.
                fill.cell(r, c, cells[c],
                             {{Qt::UserRole, row.incidentId}, {Qt::UserRole + 1, row.examId}});
                break;
            case 4:
                // The cell shows a translated label, so the untranslated code is kept as data
                // beside it. Columns 7, 9 and 16 do the same.
                fill.cell(r, c, cells[c], {{Qt::UserRole, row.queueType}});
                break;
            case 7:
                fill.cell(r, c, cells[c], {{Qt::UserRole, row.changeLevel}});
                break;
            case 9:
                fill.cell(r, c, cells[c], {{Qt::UserRole, row.governanceState}});
                break;
            case 16:
                fill.cell(r, c, cells[c], {{Qt::UserRole, row.findingsStatus}});
                break;
            default:
                fill.cell(r, c, cells[c]);
            }
        }
    }
}

// Returns 0 for no selection: when no row is current, when the cell is missing, or when it holds
// no number. Callers therefore treat ids below 1 as nothing selected.
int GovernanceDashboardPage::selectedIncidentId() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

// Takes the exam from the same cell as the incident, one role higher, with 0 again for none. The
// two are checked separately because not every action needs an exam.
int GovernanceDashboardPage::selectedExamId() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    return item ? item->data(Qt::UserRole + 1).toInt() : 0;
}

// Needs the incident alone and does nothing without one. Like the other open slots it only emits a
// request; going to the workspace is up to the receiver.
void GovernanceDashboardPage::onOpenIncident()
{
    const int incidentId = selectedIncidentId();
    if (incidentId >= 1)
        emit openIncidentRequested(incidentId);
}

// Requires both ids, as do the two slots below; if either is 0 the click has no effect and no box
// appears.
void GovernanceDashboardPage::onOpenAnalytics()
{
    const int incidentId = selectedIncidentId();
    const int examId = selectedExamId();
    if (incidentId >= 1 && examId >= 1)
        emit openAnalyticsRequested(incidentId, examId);
}

void GovernanceDashboardPage::onOpenFindings()
{
    const int incidentId = selectedIncidentId();
    const int examId = selectedExamId();
    if (incidentId >= 1 && examId >= 1)
        emit openFindingsRequested(incidentId, examId);
}

void GovernanceDashboardPage::onOpenReport()
{
    const int incidentId = selectedIncidentId();
    const int examId = selectedExamId();
    if (incidentId >= 1 && examId >= 1)
        emit openReportRequested(incidentId, examId);
}

// Runs on each keystroke in the search field as well as on each combo change, so work added to
// populateTable() is felt while typing.
void GovernanceDashboardPage::onFilterChanged()
{
    populateTable();
}

// The title and label are translated for the dialog, while the type and the notes go into the
// record in English as written here.
void GovernanceDashboardPage::onAcknowledgeWarning()
{
    recordSupervisorAction("Acknowledge Warning", "Record the supervisor acknowledgement reason for this workflow warning.",
                           "supervisor_acknowledge", "Supervisor acknowledgement recorded from review queue.");
}

void GovernanceDashboardPage::onRequestRework()
{
    recordSupervisorAction("Request Rework", "Record the reason this case needs follow-up or rework.",
                           "supervisor_rework_request", "Supervisor follow-up / rework request recorded from review queue.");
}

// Asks for a reason, stores it as a workflow override for the selected incident and reads the
// queue again. Unlike the open slots, it tells the user when no row is selected.
void GovernanceDashboardPage::recordSupervisorAction(const char *title, const char *label, const char *overrideType,
                                                     const char *notes)
{
    const int incidentId = selectedIncidentId();
    if (incidentId < 1) {
        m_ask->informOver(this, trInterface(kGovernanceDashboardPageTitle), trInterface("Please select a queue item first."));
        return;
    }
    // Both ids are taken before the dialog opens, so a refresh or a new selection while it is open
    // cannot redirect the record to another case.
    const int examId = selectedExamId();
    const QPointer<GovernanceDashboardPage> self(this);
    QString reason;
    const bool accepted = m_ask->askTextOver(this, trInterface(title), trInterface(label), QString(), true, reason);
    // The dialog's event loop may have destroyed the page.
    if (!self || !accepted || reason.trimmed().isEmpty())
        return;
    // Filed against the incident, which is why the incident id appears twice. The exam id comes
    // along as it was read, and may be 0 because only the incident was checked.
    WorkflowOverrideRecord record;
    record.incident_id = incidentId;
    record.entity_id = incidentId;
    record.exam_id = examId;
    record.entity_name = QStringLiteral("incidents");
    record.override_type = QString::fromLatin1(overrideType);
    record.override_reason = reason.trimmed();
    record.notes = QString::fromLatin1(notes);
    const WorkflowResult saved = m_service->recordWorkflowOverride(record);
    if (!saved.ok) {
        m_ask->warnOver(this, trInterface(kGovernanceDashboardPageTitle), trInterfaceText(saved.message));
        return;
    }
    // The table is not edited in place; a fresh read brings in what the stored override changes in
    // the queue.
    refresh();
}

// Exports m_rows, not the filtered table: with 40 rows read and 5 passing the filters, all 40 are
// handed to the CSV. The rows are taken after the chooser closes, so a refresh that finishes
// meanwhile decides the content.
void GovernanceDashboardPage::onExportCsv()
{
    QString path;
    const QPointer<GovernanceDashboardPage> self(this);
    const bool chosen = m_ask->chooseSaveFileOver(this, trInterface("Export Review Queue CSV"),
                                                  QStringLiteral("workflow_review_queue.csv"),
                                                  trInterface("CSV Files (*.csv)"), path);
    // The page is tested first because it may have been destroyed while the chooser was open, and
    // m_rows below belongs to it.
    if (!self || !chosen || path.isEmpty())
        return;
    if (!writeCsvFile(path, reviewQueueCsv(m_rows)))
        m_ask->warnOver(this, trInterface(kGovernanceDashboardPageTitle), trInterface("Unable to write the selected CSV file."));
}
