/*
 * Builds a report for the chosen exam, shows it, and saves, finalizes, exports or prints it. A new
 * workspace, an exam change or a successful save leads to refresh(), which reloads the saved
 * versions and the finding and then rebuilds the preview. Two texts are kept apart: m_currentHtml
 * is the latest build and is what a save stores, while m_shownHtml is what is on screen, possibly
 * an older saved version, and is what PDF and print use. m_previewReady, m_bindingText and
 * m_reviewedMismatch decide which actions may go on. A timer clears the page once evidence access
 * is lost.
 */
#include "workflow/exam/ui/ReportTab.h"

#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/pinned/PinnedReportAccess.h"
#include "workflow/exam/FindingsTexts.h"
#include "workflow/exam/ReportDocument.h"
#include "workflow/incident/RuleHitDisplayText.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/ReportPdf.h"
#include "workflow/shell/WorkflowStatusLabels.h"
#include "classic/ui/CellTextDirection.h"
#include "evidence/SentenceIsolates.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

const char kReportTabTitle[] = "Report";
// Kept as the untranslated text; each use passes it through trInterface, so the status line and
// the warning box show the same sentence in the interface language.
const char kUnavailable[] = "Pinned report evidence changed or is unavailable. Reload before saving.";

// The labels show service messages, names and rule texts, so the format is fixed to plain text;
// with Qt's automatic detection, a value that looks like markup would be rendered as rich text. An
// empty style leaves the default look.
QLabel *plainLabel(QWidget *parent, const QString &style)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

QTableWidgetItem *readOnlyItemReportTab(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}

ReportTab::ReportTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(&MessageBoxAskUser::orDefault(ask)),
      m_exam(new QComboBox(this)),
      m_finalize(new QPushButton(trInterface("Finalize Report"), this)),
      m_governance(plainLabel(this, QStringLiteral("padding: 6px 10px; border: 1px solid #8a6d1f; background: #fff6de;"))),
      m_status(plainLabel(this, QStringLiteral("color: #1f4f7a; font-weight: bold;"))),
      m_latestFinalized(plainLabel(this, QString())),
      m_guidance(plainLabel(this, QStringLiteral("padding: 6px 10px; border: 1px solid #6d8aa8; background: #eef6fc;"))),
      m_crossEntity(plainLabel(this, QStringLiteral("padding: 6px 10px; border: 1px solid #caa24d; background: #fff6de;"))),
      m_versionSearch(new QLineEdit(this)),
      m_versionsNote(ClassicDialogLook::cutNoteLabel(this, "reportVersionsNote")),
      m_table(new QTableWidget(0, 4, this)),
      m_preview(new QTextBrowser(this)),
      m_accessTimer(new QTimer(this))
{
    setLayoutDirection(uiLayoutDirection());
    m_exam->setObjectName(QStringLiteral("reportExam"));
    m_finalize->setObjectName(QStringLiteral("finalizePinnedReport"));
    m_status->setObjectName(QStringLiteral("reportPreviewStatus"));
    m_guidance->setObjectName(QStringLiteral("reportGuidance"));
    m_latestFinalized->setObjectName(QStringLiteral("reportLatestFinalized"));
    m_preview->setObjectName(QStringLiteral("pinnedReportPreview"));
    // Both link settings are off, so a click on a link in the report neither replaces the shown
    // report with another page nor opens a browser.
    m_preview->setOpenLinks(false);
    m_preview->setOpenExternalLinks(false);
    // The report pane stays left to right even when uiLayoutDirection() turns the rest of the tab
    // around.
    m_preview->setLayoutDirection(Qt::LeftToRight);
    m_versionSearch->setObjectName(QStringLiteral("reportVersionSearch"));
    m_versionSearch->setPlaceholderText(trInterface("Find a report version by its number"));
    m_versionSearch->setClearButtonEnabled(true);
    m_versionsNote->setWordWrap(true);
    // A version search runs in SQL over every version once typing pauses.
    m_versionPause = ClassicDialogLook::typingPause(this, [this] { onVersionSearch(); });

    auto *preview = new QPushButton(trInterface("Preview Current"), this);
    auto *save = new QPushButton(trInterface("Save Report Snapshot"), this);
    save->setObjectName(QStringLiteral("savePinnedReport"));
    auto *pdf = new QPushButton(trInterface("Export PDF"), this);
    pdf->setObjectName(QStringLiteral("exportReportPdf"));
    auto *print = new QPushButton(trInterface("Print Preview"), this);
    print->setObjectName(QStringLiteral("printReportPreview"));

    m_table->setHorizontalHeaderLabels({trInterface("Version"), trInterface("Status"), trInterface("Finalized At"),
                                        trInterface("Finalized By")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setMinimumHeight(140);
    keepLeftToRight(m_table);

    auto *grid = new QGridLayout;
    grid->addWidget(m_exam, 0, 0, 1, 3);
    grid->addWidget(preview, 1, 0);
    grid->addWidget(save, 1, 1);
    grid->addWidget(m_finalize, 1, 2);
    grid->addWidget(pdf, 2, 0);
    grid->addWidget(print, 2, 1);

    auto *labels = new QWidget;
    auto *labelBox = new QVBoxLayout(labels);
    labelBox->setContentsMargins(0, 0, 0, 0);
    // The labels sit in a scroll area of 120 to 260 pixels, so a long guidance or rule list
    // scrolls there and does not squeeze the version table and the preview.
    for (QLabel *label : {m_governance, m_status, m_latestFinalized, m_guidance, m_crossEntity})
        labelBox->addWidget(label);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(120);
    scroll->setMaximumHeight(260);
    scroll->setWidget(labels);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_preview);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({170, 520});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addLayout(grid);
    layout->addWidget(scroll);
    auto *listHead = new QHBoxLayout;
    listHead->addWidget(new QLabel(trInterface("Saved report snapshots"), this));
    listHead->addStretch();
    listHead->addWidget(m_versionSearch);
    layout->addLayout(listHead);
    layout->addWidget(m_versionsNote);
    layout->addWidget(splitter, 1);

    connect(m_exam, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ReportTab::onExamChanged);
    connect(preview, &QPushButton::clicked, this, &ReportTab::onShowCurrentPreview);
    connect(save, &QPushButton::clicked, this, &ReportTab::onSaveSnapshot);
    connect(m_finalize, &QPushButton::clicked, this, &ReportTab::onFinalizeReport);
    connect(pdf, &QPushButton::clicked, this, &ReportTab::onExportPdf);
    connect(print, &QPushButton::clicked, this, &ReportTab::onPrintReport);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ReportTab::onSnapshotSelectionChanged);
    // Each keystroke restarts the pause timer, so typing "v12" leads to one search after the last
    // key and not to three. The overload without arguments keeps the interval the timer already
    // has.
    connect(m_versionSearch, &QLineEdit::textChanged, m_versionPause, qOverload<>(&QTimer::start));
    connect(m_accessTimer, &QTimer::timeout, this, &ReportTab::onAccessWatch);
    m_accessTimer->setInterval(1000);
    // The watch runs for the whole life of the tab, also while nobody touches it, so a report left
    // open is cleared about a second after access ends.
    m_accessTimer->start();
    // No report has been built yet, so m_bindingText is empty and the finalize button starts
    // disabled whatever the user's role.
    updateFinalizeAvailability();
}

ReportTab::~ReportTab() = default;

// Access is asked for anew on each call and never cached, because it can end while the tab is
// open. Without a service there is none.
bool ReportTab::hasAccess() const
{
    return m_service && hasPinnedReportEvidenceAccess(*m_service);
}

// Returns 0 when nothing is selected; callers treat ids below 1 as no exam.
int ReportTab::selectedExamId() const
{
    return m_exam->currentIndex() < 0 ? 0 : m_exam->currentData().toInt();
}

// The incident ids have to be compared before m_workspace is overwritten, or the change of
// incident would go unnoticed. The search box is cleared with its signals blocked, so no delayed
// search starts; the refresh() at the end reads the full list anyway.
void ReportTab::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    // A version searched in one incident says nothing of another's.
    if (snapshot.incident.incident_id != m_workspace.incident.incident_id) {
        const QSignalBlocker quiet(m_versionSearch);
        m_versionSearch->clear();
    }
    m_workspace = snapshot;
    // Read before the combo is cleared, since clearing loses the selection. With exam 7 remembered
    // and exams 4, 7 and 9 loaded, findData gives index 1 and exam 7 stays; with exams 12 and 15
    // it gives -1 and index 0, exam 12, is taken. With no exams the index stays -1.
    const int remembered = selectedExamId();
    {
        // Clearing the combo and adding the first item both change the current index. Unblocked,
        // each change would run refresh() on a half-filled list; the one call after this block
        // replaces them.
        const QSignalBlocker blocker(m_exam);
        m_exam->clear();
        for (const ExamRecord &exam : m_workspace.exams)
            m_exam->addItem(interfaceTextArgs("Exam %1", {QString::number(exam.exam_id)}), exam.exam_id);
        // An exam that is not part of this workspace (another incident was loaded) falls back
        // on the first exam, as no selection at all would show nothing.
        int index = remembered > 0 ? m_exam->findData(remembered) : -1;
        if (index < 0 && m_exam->count() > 0)
            index = 0;
        m_exam->setCurrentIndex(index);
    }
    refresh();
}

// An id that is not in the combo leaves the selection as it is. refresh() is called explicitly
// because setCurrentIndex emits nothing when the exam is already the current one, and the caller
// still gets fresh data.
void ReportTab::selectExam(int examId)
{
    const int index = m_exam->findData(examId);
    if (index >= 0)
        m_exam->setCurrentIndex(index);
    refresh();
}

void ReportTab::onExamChanged()
{
    refresh();
}

// The order matters. The versions are loaded first because the guidance asks whether there are
// any, the finding and scores come before showCurrentPreview() because the report is built from
// them, and the finalize button comes last because it depends on the binding text and mismatch
// flag of that build. The call ends with the current report on screen, so a caller that wants its
// own status message must set it afterwards.
void ReportTab::refresh()
{
    loadSnapshots();
    const int examId = selectedExamId();
    // Both are reset before the reads, so a failed read or a missing exam leaves them empty and
    // the report cannot pick up the finding or scores of the exam shown before.
    m_finding = FindingRecord();
    m_chartScores.clear();
    if (examId > 0 && m_service) {
        FindingRecord finding;
        if (m_service->getLatestFinding(examId, finding).ok)
            m_finding = finding;
        QVector<ChartScoreRecord> scores;
        if (m_service->listChartScores(examId, scores).ok)
            m_chartScores = scores;
    }
    if (m_service) {
        GovernanceSummary summary;
        const WorkflowResult read =
            m_service->buildGovernanceSummary(m_workspace, examId, QStringLiteral("report"), summary);
        if (read.ok) {
            // Active and policy counts are added for blockers and for warnings: 2 active blockers
            // and 1 policy block read as "3 blocker(s)". Overrides are shown on their own.
            QString text = interfaceTextArgs(
                "Governance: %1 blocker(s), %2 warning(s), %3 override(s).",
                {QString::number(summary.activeBlockerCount + summary.policyBlockCount),
                 QString::number(summary.activeWarningCount + summary.policyWarningCount),
                 QString::number(summary.overrideCount)});
            if (summary.legalReviewRequired)
                text += QLatin1Char(' ') + trInterface("Legal review warning is still active.");
            if (!summary.blockerMessages.isEmpty())
                text += QLatin1Char(' ') + trInterface("Governance review is not yet clear.");
            m_governance->setText(text);
        } else {
            m_governance->setText(interfaceTextArgs("Governance summary is unavailable: %1", {read.message}));
        }

        QStringList guidance;
        if (examId < 1)
            guidance << trInterface("Empty state: no exam is selected yet. The report becomes meaningful after an "
                                    "exam record and findings exist.");
        if (m_snapshots.isEmpty())
            guidance << trInterface("Empty state: no report snapshot has been saved yet. Preview the current report, "
                                    "then save a versioned snapshot when it is ready.");
        QVector<GuidanceItem> items;
        m_service->buildAreaGuidance(m_workspace, examId, QStringLiteral("report"), items);
        for (const GuidanceItem &item : items)
            guidance << guidanceItemDisplayText(item);
        guidance << trInterface("Report assistance: confirm that findings, governance cautions, and legal-review "
                                "status still match before finalization.");
        m_guidance->setText(guidance.join(QLatin1Char('\n')));

        QVector<RuleHit> hits;
        m_service->evaluateWorkflowRules(m_workspace, examId, QStringLiteral("findings"), hits);
        if (hits.isEmpty()) {
            m_crossEntity->setText(
                trInterface("Cross-entity QA: report output is aligned with the current findings/governance state."));
        } else {
            QStringList shown;
            // At most five hits are spelled out, but the number in the text is the full count:
            // with 7 hits it says 7 and lists the first five.
            for (int i = 0; i < hits.size() && i < 5; ++i)
                shown << ruleHitDisplayText(hits.at(i));
            m_crossEntity->setText(
                interfaceTextArgs("Cross-entity QA: %1 warning(s) should be reviewed before final output.\n%2",
                                  {QString::number(hits.size()), shown.join(QLatin1Char('\n'))}));
        }
    }
    showCurrentPreview();
    updateFinalizeAvailability();
}

// The table is refilled with its signals blocked, so the selection handler has to be called by
// hand. It brings the preview in line with the row that is now current, or goes back to the
// current report when there is none.
void ReportTab::onVersionSearch()
{
    loadSnapshots();
    onSnapshotSelectionChanged();
}

// Turns the search text into a version number, with or without a leading v in either case: "v12",
// "V12" and "12" all give 12. Text that is no number, a number too big for int, and values below 1
// give 0, which the caller takes as "names no version".
int ReportTab::searchedVersion() const
{
    QString text = m_versionSearch->text().trimmed();
    if (text.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
        text.remove(0, 1);
    bool ok = false;
    const int version = text.toInt(&ok);
    return ok && version >= 1 ? version : 0;
}

// Reads the list and the finalized line again from the service, either the newest versions or the
// one searched for. The old list, note and finalized line are cleared before anything can return
// early, so no path keeps them from the previous incident.
void ReportTab::loadSnapshots()
{
    // This read already uses the text now in the search box, so a search still waiting for its
    // pause would only repeat it.
    m_versionPause->stop();
    m_snapshots.clear();
    ClassicDialogLook::showCutNote(m_versionsNote, QString());
    m_latestFinalized->clear();
    if (!hasAccess()) {
        const QSignalBlocker blocker(m_table);
        m_table->setRowCount(0);
        return;
    }
    if (m_workspace.incident.incident_id <= 0)
        return;
    const int incidentId = m_workspace.incident.incident_id;
    const bool searching = !m_versionSearch->text().trimmed().isEmpty();
    const int version = searchedVersion();
    QVector<ReportSnapshotRecord> snapshots;
    bool cut = false;
    // Text that names no version finds none, as a number no version has.
    const WorkflowResult read = !searching ? m_service->listReportSnapshots(incidentId, snapshots, &cut)
                                : version > 0 ? m_service->findReportVersion(incidentId, version, snapshots)
                                              : WorkflowResult::success();
    // Nothing is copied into m_snapshots on failure, so the list stays empty and no snapshot can
    // be looked up from it.
    if (!read.ok) {
        m_status->setText(interfaceTextArgs("Report snapshots unavailable: %1", {read.message}));
        return;
    }
    m_snapshots = snapshots;
    fillSnapshotTable();
    // The two notes exclude each other: the cut flag is handed only to the full listing, so it
    // stays false during a search. The second note covers both a number that was not found and
    // text that is no number.
    if (cut)
        ClassicDialogLook::showCutNote(
            m_versionsNote, interfaceTextArgs("Only the newest %1 report versions are listed; find an older one by its "
                                              "number.",
                                              {QString::number(ReportSnapshotRepository::listLimit)}));
    else if (searching && m_snapshots.isEmpty())
        ClassicDialogLook::showCutNote(m_versionsNote,
                                       interfaceTextArgs("No saved report version has the number %1.",
                                                         {m_versionSearch->text().trimmed()}));
    // The latest finalized version is sought over every version, not only the listed ones.
    ReportSnapshotRecord latest;
    bool found = false;
    const WorkflowResult latestRead = m_service->latestFinalizedReport(incidentId, latest, found);
    if (!latestRead.ok)
        m_latestFinalized->setText(interfaceTextArgs("Report snapshots unavailable: %1", {latestRead.message}));
    else if (found)
        m_latestFinalized->setText(interfaceTextArgs("Latest finalized report: v%1 by %2 on %3",
                                                     {QString::number(latest.report_version), latest.finalized_by,
                                                      latest.finalized_at}));
    else
        m_latestFinalized->setText(trInterface("No finalized report snapshot yet."));
}

// Fills the table from m_snapshots. Signals are blocked because changing the rows can move the
// selection, which would load a snapshot into the preview halfway through the fill.
void ReportTab::fillSnapshotTable()
{
    {
        const QSignalBlocker blocker(m_table);
        m_table->setRowCount(m_snapshots.size());
        for (int row = 0; row < m_snapshots.size(); ++row) {
            const ReportSnapshotRecord &s = m_snapshots.at(row);
            auto *version = readOnlyItemReportTab(QStringLiteral("v%1").arg(s.report_version));
            // The snapshot id is kept on the first column's item; selectedSnapshot() reads it
            // there to find the record. A row without this item counts as no selection.
            version->setData(Qt::UserRole, s.report_snapshot_id);
            m_table->setItem(row, 0, version);
            m_table->setItem(row, 1, readOnlyItemReportTab(workflowStatusLabel(s.report_status)));
            m_table->setItem(row, 2, readOnlyItemReportTab(s.finalized_at));
            m_table->setItem(row, 3, readOnlyItemReportTab(s.finalized_by));
        }
        m_table->resizeColumnsToContents();
    }
}

// Builds the report from the workspace, finding and scores already held, so those must be loaded
// first. The three result fields are reset at the start, which means that without a service the
// tab is left with nothing that could be saved, finalized or exported.
QString ReportTab::buildReportHtml()
{
    m_bindingText.clear();
    m_reviewedMismatch = false;
    m_previewReady = false;
    if (!m_service)
        return unavailableReportHtml();
    const ReportRendering rendering =
        buildExamReportHtml(*m_service, m_workspace, selectedExamId(), m_finding, m_chartScores);
    m_reviewedMismatch = rendering.reviewedMismatch;
    m_bindingText = rendering.bindingText;
    // The filter, when one is set, may replace the binding text but is not run on an empty one. An
    // empty result blocks both saving and finalizing.
    if (m_bindingFilter && !m_bindingText.isEmpty())
        m_bindingText = m_bindingFilter(m_bindingText);
    m_previewReady = rendering.ready;
    return rendering.html;
}

QString ReportTab::governanceSummaryText(int examId, GovernanceSummary *summary)
{
    if (!m_service)
        return QString();
    return reportGovernanceSummaryText(*m_service, m_workspace, examId, summary);
}

// Keeps the source text beside the browser, because PDF export and printing build their own
// documents from m_shownHtml rather than from the widget. Code that changes the preview must go
// through here, or the output would differ from the screen.
void ReportTab::setPreviewHtml(const QString &html)
{
    m_shownHtml = html;
    if (html.isEmpty())
        m_preview->clear();
    else
        m_preview->setHtml(html);
}

// Rebuilds the report on every call rather than showing the last build again, so the page, the
// binding text and the ready flag belong to the same build.
void ReportTab::showCurrentPreview()
{
    m_currentHtml = buildReportHtml();
    setPreviewHtml(m_currentHtml);
    m_status->setText(m_previewReady
                          ? trInterface("Current workflow preview is shown. Saving creates a frozen versioned snapshot.")
                          : trInterface(kUnavailable));
}

void ReportTab::onShowCurrentPreview()
{
    // Clearing the selection keeps the table's current row, so the selection handler can put that
    // row's snapshot back on screen. The current report is therefore shown after this call and not
    // before it.
    m_table->clearSelection();
    showCurrentPreview();
}

// Goes by the table's current row and looks the id up in m_snapshots, so a row whose record is no
// longer in the list gives no result. The record is returned as a copy, which stays valid when the
// list is reloaded.
std::optional<ReportSnapshotRecord> ReportTab::selectedSnapshot() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem *item = row >= 0 ? m_table->item(row, 0) : nullptr;
    if (!item)
        return std::nullopt;
    const int id = item->data(Qt::UserRole).toInt();
    for (const ReportSnapshotRecord &s : m_snapshots)
        if (s.report_snapshot_id == id)
            return s;
    return std::nullopt;
}

void ReportTab::onSnapshotSelectionChanged()
{
    const std::optional<ReportSnapshotRecord> record = selectedSnapshot();
    if (record)
        showSnapshot(*record);
    else
        showCurrentPreview();
}

// Changes only what is shown and the ready flag; m_currentHtml and m_bindingText still belong to
// the last build. That is why save and finalize call showCurrentPreview() first.
void ReportTab::showSnapshot(const ReportSnapshotRecord &record)
{
    if (!hasAccess()) {
        setPreviewHtml(QString());
        m_previewReady = false;
        return;
    }
    // A record with a binding has its stored SHA-256 compared with one computed from its HTML. On
    // a difference the pane is emptied and the ready flag dropped, which also stops PDF export and
    // printing. Records without a binding are shown without this comparison.
    if (!record.binding_json.isEmpty() && sha256HexOfBytes(record.snapshot_html.toUtf8()) != record.html_sha256) {
        setPreviewHtml(QString());
        m_previewReady = false;
        return;
    }
    setPreviewHtml(record.snapshot_html);
    m_previewReady = true;
    m_status->setText(interfaceTextArgs("Showing saved snapshot v%1 (%2).",
                                        {QString::number(record.report_version),
                                         workflowStatusLabel(record.report_status)}));
}

// Packs the last build into a record, so showCurrentPreview() must have run just before. The
// finding's id and revision go in with the HTML, which ties the snapshot to the finding it was
// built from.
ReportSnapshotRecord ReportTab::snapshotRecord(const QString &status)
{
    ReportSnapshotRecord record;
    record.incident_id = m_workspace.incident.incident_id;
    record.exam_id = selectedExamId();
    record.finding_id = m_finding.finding_id;
    record.finding_revision = m_finding.revision;
    record.report_status = status;
    record.snapshot_html = m_currentHtml;
    record.binding_json = m_bindingText;
    // Hashed over the UTF-8 bytes of the same text that goes into snapshot_html. showSnapshot()
    // computes it the same way, so the two must change together or saved reports would no longer
    // open.
    record.html_sha256 = sha256HexOfBytes(m_currentHtml.toUtf8());
    record.governance_summary_snapshot = governanceSummaryText(record.exam_id);
    return record;
}

// Saves the current state as a draft, even when an older version was on screen, because the
// preview is rebuilt first. A reviewed mismatch does not stop a draft; it stops only finalization.
void ReportTab::onSaveSnapshot()
{
    showCurrentPreview();
    if (!m_previewReady || m_bindingText.isEmpty() || !m_service)
        return;
    ReportSnapshotRecord record = snapshotRecord(QStringLiteral("draft"));
    const WorkflowResult saved = m_service->saveReportSnapshot(record);
    if (!saved.ok) {
        m_ask->warnOver(this, trInterface(kReportTabTitle), reportSaveMessage(saved.message));
        return;
    }
    refresh();
    // Set after refresh(), which writes its own status text while showing the preview.
    m_status->setText(interfaceTextArgs("Draft report snapshot v%1 saved.", {QString::number(record.report_version)}));
}

// Tries the signed-in actor's display name, then the examiner name from the settings, then a fixed
// text, so finalized_by is never empty. m_service must not be null here; onFinalizeReport() has
// checked it before calling.
QString ReportTab::finalizerName()
{
    WorkflowActor actor;
    if (m_service->currentActor(actor).ok && !actor.displayName.isEmpty())
        return actor.displayName;
    WorkflowAppSettings settings;
    if (m_service->loadAppSettings(settings).ok && !settings.examiner_display_name.isEmpty())
        return settings.examiner_display_name;
    return QStringLiteral("workflow_shell");
}

// Passes several gates in order: a ready report with a binding and no reviewed mismatch, a
// readable governance summary, no "blocked" status, and a yes from the user when the status is
// "warning". Only then is a record with the status "finalized" saved. The report is rebuilt first,
// so the gates judge the present state and not an older version on screen.
void ReportTab::onFinalizeReport()
{
    showCurrentPreview();
    if (!m_previewReady || m_bindingText.isEmpty() || m_reviewedMismatch || !m_service) {
        m_ask->warnOver(this, trInterface(kReportTabTitle), trInterface(kUnavailable));
        return;
    }
    // Read again here instead of relying on the label, which shows the state at the last
    // refresh().
    GovernanceSummary summary;
    const WorkflowResult read =
        m_service->buildGovernanceSummary(m_workspace, selectedExamId(), QStringLiteral("report"), summary);
    if (!read.ok) {
        m_ask->warnOver(this, trInterface(kReportTabTitle), trInterfaceText(read.message));
        return;
    }
    if (summary.status == QLatin1String("blocked")) {
        m_ask->warnOver(this, trInterface(kReportTabTitle),
                        interfaceTextArgs("Report finalization is blocked by governance policy.\n\n%1",
                                          {governanceMessageTexts(summary.blockerMessages).join(QLatin1Char('\n'))}));
        return;
    }
    if (summary.status == QLatin1String("warning")) {
        const QString question =
            summary.warningMessages.isEmpty()
                ? trInterface("Governance warnings remain. Do you want to finalize the report anyway?")
                : interfaceTextArgs("Governance warnings remain.\n\n%1\n\nFinalize anyway?",
                                    {governanceMessageTexts(summary.warningMessages).join(QLatin1Char('\n'))});
        // The tab may be gone when the question returns (a handler closed the page).
        QPointer<ReportTab> self(this);
        const bool yes = m_ask->confirmYesNoOver(this, trInterface("Finalize Report"), question);
        if (!self || !yes)
            return;
    }
    ReportSnapshotRecord record = snapshotRecord(QStringLiteral("finalized"));
    record.finalized_by = finalizerName();
    record.finalized_at = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const WorkflowResult saved = m_service->saveReportSnapshot(record);
    if (!saved.ok) {
        m_ask->warnOver(this, trInterface(kReportTabTitle), reportSaveMessage(saved.message));
        return;
    }
    refresh();
    m_status->setText(interfaceTextArgs("Final report snapshot v%1 saved. Professional approval is separate.",
                                        {QString::number(record.report_version)}));
    // refresh() has already filled this label, so the line naming this finalization has to be
    // written after it.
    m_latestFinalized->setText(
        interfaceTextArgs("Finalized by %1 on %2", {record.finalized_by, leftToRightValue(record.finalized_at)}));
}

// The button needs three things: one of the listed roles, a binding text from the last build, and
// no reviewed mismatch. The tooltip depends on the role check alone. Without a service the check
// counts as failed with an empty message.
void ReportTab::updateFinalizeAvailability()
{
    const WorkflowResult allowed = m_service
        ? m_service->authorize(QStringLiteral("report finalization"),
                               {QStringLiteral("reviewer"), QStringLiteral("supervisor"), QStringLiteral("admin")})
        : WorkflowResult::failure(QString());
    m_finalize->setEnabled(allowed.ok && !m_bindingText.isEmpty() && !m_reviewedMismatch);
    m_finalize->setToolTip(allowed.ok ? trInterface("Finalize the current report snapshot.")
                                      : trInterfaceText(allowed.message));
}

// Exports what is on screen, which may be a saved version rather than the current report. An empty
// path counts as a cancelled choice.
void ReportTab::onExportPdf()
{
    if (!m_previewReady || !hasAccess())
        return;
    QPointer<ReportTab> self(this);
    QString path;
    const bool chosen = m_ask->chooseSaveFileOver(this, trInterface("Export Report PDF"),
                                                  reportPdfProposedName(m_workspace.incident.case_number),
                                                  trInterface("PDF Files (*.pdf)"), path);
    if (!self || !chosen || path.isEmpty())
        return;
    // Checked again: the access or the shown report may have changed while the chooser was open.
    if (!m_previewReady || !hasAccess())
        return;
    QTextDocument document;
    document.setHtml(m_shownHtml);
    if (writePdfFile(document, path))
        m_ask->informOver(this, trInterface(kReportTabTitle),
                          interfaceTextArgs("PDF export completed:\n%1", {leftToRightValue(path)}));
    else
        m_ask->warnOver(this, trInterface(kReportTabTitle), trInterface("PDF export failed. No complete PDF was published."));
}

void ReportTab::onPrintReport()
{
    if (!m_previewReady || !hasAccess())
        return;
    // The tab may be destroyed while the preview runs: the dialog lives on the heap, is deleted
    // exactly once, and nothing touches the tab after the preview returns unless it still exists.
    AskUser *ask = m_ask;
    // Declared before the dialog and released at the end of the function, so the printer outlives
    // the dialog that holds a plain pointer to it.
    const auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // The dialog is a child of the tab. If the tab is destroyed while the preview runs, the dialog
    // goes with it and the QPointer turns null, so the delete at the end does nothing; otherwise
    // that delete frees it.
    QPointer<QPrintPreviewDialog> preview = new QPrintPreviewDialog(printer.get(), this);
    preview->setObjectName(QStringLiteral("reportPrintPreview"));
    preview->setModal(true);
    // The dialog asks for the pages again whenever it has to redraw or print, so access is checked
    // on every request and not only at the start; once access is lost nothing is drawn. With the
    // tab as the context object, the connection ends when the tab does.
    connect(preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter *target) {
        if (!m_previewReady || !hasAccess())
            return;
        QTextDocument document;
        document.setHtml(m_shownHtml);
        document.print(target);
    });
    ask->runPrintPreview(*preview);
    delete preview.data();
}

// Runs once a second. When access is gone it empties the preview, the build, the labels and the
// version list, so nothing is left to read, save or export. It does not load anything when access
// comes back; that takes a new preview or refresh().
void ReportTab::onAccessWatch()
{
    if (!hasAccess()) {
        setPreviewHtml(QString());
        m_currentHtml.clear();
        m_bindingText.clear();
        m_previewReady = false;
        for (QLabel *label : {m_governance, m_guidance, m_crossEntity, m_latestFinalized})
            label->clear();
        {
            // Removing a selected row would otherwise run the selection handler, which would build
            // the report again and overwrite the fields just cleared.
            const QSignalBlocker blocker(m_table);
            m_table->setRowCount(0);
        }
        m_snapshots.clear();
        m_status->setText(trInterface(kUnavailable));
    }
    // Called with or without access, so a change of the user's role also reaches the finalize
    // button within about a second.
    updateFinalizeAvailability();
}
