/*
 * Turns one exam's saved analysis into a summary, shows it as HTML and opens export and print once
 * a consent box is ticked. A refresh reads the store for the selected analysis, refills the
 * selector and keeps the summary with its analysis digest. Export and print start from that pair,
 * read the store again and go on only while both digests still match. Signals and nested event
 * loops can re-enter the page in the middle of a method, so a change of exam or selection and a
 * new build raise m_generation, and the methods check it, or a ticket holding it, before they
 * touch the page again. Failures travel as exceptions and end as text in the status line.
 */
#include "next/intake/ui/ExamSummaryWidget.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/ui/WrappedLabel.h"
#include "next/intake/ExamSummaryExport.h"
#include "next/intake/ExamSummaryHtml.h"
#include "next/review/ui/GraphicalEvidenceReportPrint.h"
#include "next/store/NativeOwnerRead.h"
#include "evidence/SentenceIsolates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace KestrilonNext {

namespace {

// The texts stay in English here. Those shown directly pass through interfaceText at the point of
// use; those thrown travel inside an Error and are translated when caught.
const char banner[] = "Development Review Draft — Not a professional kestrilon report. Select an exact analysis. "
                      "Rehearsal completion, recording coverage, descriptive measures and human review are separate "
                      "evidence.";
const char latestItem[] = "Latest saved analysis / none";
const char notBuilt[] = "Refresh to build a current, read-only development review summary.";
const char noExam[] = "Select an exam first";
const char experimentalText[] = "Experimental or unsupported analysis selected. This summary cannot be printed or "
                                "exported; no professional approval is implied.";
// refresh fills the three places in this order: size of the questions array, count of missing
// questions, size of the analysis history. With 12, 2 and 3 the line starts "12 questions | 2
// absent from selected analysis | 3 saved analysis versions".
const char builtText[] = "Read-only draft | %1 questions | %2 absent from selected analysis | %3 saved analysis "
                         "versions | PDF may show sensitive waveform detail; raw sample arrays/private background "
                         "excluded from summary JSON";
const char buildFailed[] = "Summary Unverified / unavailable — %1";
const char selectionChanged[] = "Selection changed. Refresh before reviewing or exporting.";
const char selectionUnavailable[] = "Selected analysis is unavailable for this examination.";
const char exportGate[] = "Build a summary and explicitly acknowledge the plaintext development export first";
const char exportChanged[] = "Saved evidence changed; refresh and review again before exporting";
const char chooserTitle[] = "Parent for a NEW development summary folder";
const char chooserChanged[] = "Evidence changed while selecting a directory; refresh first";
const char exported[] = "Graphical development draft exported (Not encrypted): %1";
const char notExported[] = "Not Exported — %1";
const char printGate[] = "Build and acknowledge the sensitive development report before print preview";
const char printChanged[] = "Evidence changed; refresh and review before printing";
const char notPrinted[] = "Not Printed - %1";
const char previewChanged[] = "Evidence changed during preview; printing refused";
const char printRefused[] = "Printing incomplete/refused - %1. Retain/check any partial physical output.";
const char ownerReadFailed[] = "Native owner read is unavailable or changed";

// Reads the message as UTF-8. The texts thrown in this file are plain ASCII, so building them with
// fromLatin1 loses nothing; one with a long dash, such as buildFailed, would come out garbled that
// way.
QString translatedMessage(const std::exception &error)
{
    return trInterfaceText(QString::fromUtf8(error.what()));
}

// Gives an empty string when either key is absent. Export and print re-read the store with this id
// and not with the selector's data, because the selector's first entry holds an empty string and
// names no particular analysis.
QString selectedAnalysisId(const QJsonObject &summary)
{
    return summary.value(QStringLiteral("selected_analysis")).toObject().value(QStringLiteral("id")).toString();
}

// The stored analysis and every input of the summary are read again and compared with what the
// request captured, never trusted from memory.
bool evidenceChanged(const ReadOnlySummaryView &view, const QString &analysisDigest, const QString &summaryDigest)
{
    // The analysis digest covers the stored analysis, the summary digest everything else the
    // summary was made from. An experimental view counts as changed because refresh never keeps a
    // summary for one.
    return view.experimental || view.analysisDigest != analysisDigest || jsonDigest(view.summary) != summaryDigest;
}

}

// What one request captured when it started; it stops at once when the page has moved on.
struct SummaryRequestTicket
{
    // Becomes null when the page is destroyed, which is why isCurrent tests it before reading any
    // member.
    QPointer<ExamSummaryWidget> page;
    // Catches changes that the ids alone would miss: going from exam A to B and back to A restores
    // the id, but the generation has moved on, for example from 5 to 7.
    std::uint64_t generation = 0;
    QString examId;
    QString selection;
    // Filled only on request. refresh goes without it because it replaces the summary while its
    // own ticket is in use, and compares a local digest instead.
    QString summaryDigest;

    // Copies the page's state as it is at the call, so a method that raises m_generation must do
    // so first; otherwise its own ticket would be stale from the start.
    static SummaryRequestTicket take(ExamSummaryWidget *page, bool withSummary)
    {
        SummaryRequestTicket ticket;
        ticket.page = page;
        ticket.generation = page->m_generation;
        ticket.examId = page->m_examId;
        ticket.selection = page->selectorData();
        if (withSummary)
            ticket.summaryDigest = jsonDigest(page->m_summary);
        return ticket;
    }
    bool isCurrent() const
    {
        return page && page->m_generation == generation && page->m_examId == examId
            && page->selectorData() == selection;
    }
    // Computes the digest anew at each call, so a summary replaced within the same generation is
    // noticed too.
    bool isCurrentWithSummary() const { return isCurrent() && jsonDigest(page->m_summary) == summaryDigest; }
};

ExamSummaryWidget::ExamSummaryWidget(Store *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("examSummaryWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(interfaceText(banner), this));

    auto *row = new QHBoxLayout;
    // Widgets created with this page as parent are deleted by Qt along with it, so the raw
    // pointers need no cleanup.
    m_selector = new QComboBox(this);
    m_selector->setObjectName(QStringLiteral("summaryAnalysisSelector"));
    m_refreshButton = new QPushButton(interfaceText("Build / refresh review summary"), this);
    m_refreshButton->setObjectName(QStringLiteral("refreshExamSummary"));
    row->addWidget(m_selector, 1);
    row->addWidget(m_refreshButton);
    layout->addLayout(row);

    m_status = wrappedLabel(interfaceText(notBuilt), this);
    m_status->setObjectName(QStringLiteral("examSummaryStatus"));
    layout->addWidget(m_status);

    auto *preview = new QTextBrowser(this);
    preview->setObjectName(QStringLiteral("examSummaryPreview"));
    // The page is evidence to read, never a way out: no link is followed, internal or external.
    preview->setOpenLinks(false);
    preview->setOpenExternalLinks(false);
    m_preview = preview;
    layout->addWidget(preview, 1);

    m_consent = new QCheckBox(interfaceText("I reviewed this development draft and understand export is plaintext, "
                                            "contains sensitive data, is not a final professional report, and must "
                                            "be stored securely"),
                              this);
    m_consent->setObjectName(QStringLiteral("summaryExportConsent"));
    layout->addWidget(m_consent);

    m_exportButton = new QPushButton(interfaceText("Export New graphical draft folder (PDF + HTML + JSON + manifest)"), this);
    m_exportButton->setObjectName(QStringLiteral("exportExamSummary"));
    m_printButton = new QPushButton(interfaceText("Print / Preview Graphical Evidence Report"), this);
    m_printButton->setObjectName(QStringLiteral("printGraphicalExamReport"));
    layout->addWidget(m_exportButton);
    layout->addWidget(m_printButton);

    // The page starts with everything off. setExam enables the page for a non-empty exam id, and
    // only a successful refresh enables these three.
    m_consent->setEnabled(false);
    m_exportButton->setEnabled(false);
    m_printButton->setEnabled(false);
    setEnabled(false);

    // Connected last, so that setting up the widgets above cannot trigger an action. With the page
    // as context object, the connections end when it is destroyed.
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(m_selector, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { onSelectionChanged(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { exportSummary(); });
    connect(m_printButton, &QPushButton::clicked, this, [this] { printPreview(); });
}

ExamSummaryWidget::~ExamSummaryWidget() = default;

void ExamSummaryWidget::setAskUser(AskUser *ask)
{
    m_ask = ask;
}

AskUser &ExamSummaryWidget::ask() const
{
    return MessageBoxAskUser::orDefault(m_ask);
}

QString ExamSummaryWidget::selectorData() const
{
    // A selector without entries and its first entry both give an empty string, so a first refresh
    // before the list is filled makes the same request as choosing the latest analysis.
    return m_selector->currentIndex() < 0 ? QString() : m_selector->currentData().toString();
}

void ExamSummaryWidget::showStatus(const QString &text)
{
    m_status->setText(text);
}

void ExamSummaryWidget::clearConsent()
{
    m_consent->setChecked(false);
}

// Switches consent, export and print together and always removes the tick, so a consent never
// carries over to another summary. Returns true only if exam, selection, generation and summary
// are the same afterwards as before; callers must stop on false.
bool ExamSummaryWidget::setActionsEnabled(bool enable)
{
    // Without a preview there is nothing the user could have reviewed, so the actions cannot be
    // opened.
    if (enable && !m_preview)
        return false;
    // Changing a widget can emit signals whose handlers change or destroy the page. The ticket is
    // therefore tested again before each widget is touched.
    const SummaryRequestTicket ticket = SummaryRequestTicket::take(this, true);
    clearConsent();
    if (ticket.isCurrentWithSummary())
        m_consent->setEnabled(enable);
    if (ticket.isCurrentWithSummary())
        m_exportButton->setEnabled(enable);
    if (ticket.isCurrentWithSummary())
        m_printButton->setEnabled(enable);
    return ticket.isCurrentWithSummary();
}

// Replaces the preview's content, or clears it for an empty string. Returns false if the page or
// the preview no longer exists afterwards, in which case the caller must not touch members.
bool ExamSummaryWidget::setPreviewHtml(const QString &html)
{
    QPointer<ExamSummaryWidget> self(this);
    QPointer<QTextBrowser> preview = m_preview;
    if (preview) {
        // Signals are held back during the replacement and textChanged is sent once at the end, so
        // listeners run when the new content is complete. If signals were already blocked by
        // someone else, that state is restored and nothing is sent.
        const bool wasBlocked = preview->blockSignals(true);
        if (html.isEmpty())
            preview->clear();
        else
            preview->setHtml(html);
        preview->blockSignals(wasBlocked);
        if (!wasBlocked)
            emit preview->textChanged();
    }
    // Listeners of textChanged may have destroyed the page, so self is tested before the member is
    // read.
    return self && self->m_preview;
}

void ExamSummaryWidget::setExam(const QString &examId)
{
    QPointer<ExamSummaryWidget> self(this);
    // Has to be worked out before m_examId is overwritten below.
    const bool sameExam = examId == m_examId;
    const std::uint64_t generation = ++m_generation;
    m_examId = examId;
    // Summary and digest are dropped before any widget changes, so a handler that runs in between
    // cannot find the former exam's data under the new id.
    m_summary = QJsonObject();
    m_analysisDigest.clear();
    // The order of the tests matters: self is checked before m_generation, since the call may have
    // ended with the page destroyed. A differing generation means a newer request has taken over
    // and will set the page itself.
    if (!setActionsEnabled(false) || !self || m_generation != generation)
        return;
    if (!setPreviewHtml(QString()) || !self || m_generation != generation)
        return;
    // Setting the same exam again keeps the list and its selection; another exam's analyses must
    // not stay selectable. The blocker keeps clear from running onSelectionChanged, which would
    // raise the generation and replace the status text.
    if (!sameExam) {
        const QSignalBlocker blocker(m_selector);
        m_selector->clear();
    }
    if (self && m_generation == generation && m_examId == examId) {
        showStatus(interfaceText(notBuilt));
        setEnabled(!examId.isEmpty());
    }
}

void ExamSummaryWidget::refresh()
{
    const QString examId = m_examId;
    // Saved now because the selector is emptied and refilled further down.
    const QString requested = selectorData();
    // Makes tickets of earlier requests stale, and comes before take so that this request's ticket
    // carries the new number.
    ++m_generation;
    const SummaryRequestTicket ticket = SummaryRequestTicket::take(this, false);
    m_summary = QJsonObject();
    m_analysisDigest.clear();
    if (!setActionsEnabled(false) || !ticket.isCurrent() || !setPreviewHtml(QString()) || !ticket.isCurrent())
        return;
    try {
        if (examId.isEmpty())
            throw Error(QString::fromLatin1(noExam));
        if (!m_store)
            throw Error(QString::fromLatin1(ownerReadFailed));
        const ReadOnlySummaryView view = NativeOwnerRead::readSummaryView(*m_store, examId, requested);
        // After the read, the request continues only if nothing newer has started; the same test
        // follows each step that can run other code.
        if (!ticket.isCurrent())
            return;

        {
            // Without the blocker, refilling would run onSelectionChanged and make this very
            // request stale. The inner scope releases it as soon as the list is complete.
            const QSignalBlocker blocker(m_selector);
            m_selector->clear();
            m_selector->addItem(interfaceText(latestItem), QString(QLatin1String("")));
            // Index 0 is the entry for the latest analysis. If the requested id is second in
            // view.analyses, the count is 3 after it is added, so current becomes 2.
            int current = 0;
            for (const QJsonValue &value : view.analyses) {
                const QJsonObject analysis = value.toObject();
                const QString id = analysis.value(QStringLiteral("id")).toString();
                // The label shows only the first 8 characters of the id and the creation time; the
                // full id is kept as item data, which is what selectorData returns.
                m_selector->addItem(id.left(8) + QStringLiteral(" | ")
                                        + analysis.value(QStringLiteral("created_at")).toString(),
                                    id);
                if (!requested.isEmpty() && id == requested)
                    current = m_selector->count() - 1;
            }
            m_selector->setCurrentIndex(current);
        }
        // The ticket compares the selector's data, so it holds only if the refill ended on the
        // entry that was requested. An id not in the list leaves index 0 with empty data, and the
        // request ends here.
        if (!ticket.isCurrent())
            return;

        // The list is already filled, so another analysis can be chosen, but summary and digest
        // stay empty and the actions stay disabled.
        if (view.experimental) {
            showStatus(interfaceText(experimentalText));
            return;
        }
        m_summary = view.summary;
        m_analysisDigest = view.analysisDigest;
        // The ticket was taken before this summary existed, so this digest is what shows whether a
        // handler replaced it during the next two steps.
        const QString digest = jsonDigest(m_summary);
        const QString html = renderExamSummaryHtml(m_summary);
        if (!setPreviewHtml(html) || !ticket.isCurrent() || jsonDigest(m_summary) != digest)
            return;
        // The actions open only after the preview holds the new summary, so consent cannot be
        // given before there is something to read.
        if (!setActionsEnabled(true) || !ticket.isCurrent() || jsonDigest(m_summary) != digest)
            return;
        // A count that is missing or not a number is shown as 0, and so is the size of a missing
        // array.
        showStatus(interfaceTextArgs(
            builtText,
            {QString::number(m_summary.value(QStringLiteral("questions")).toArray().size()),
             QString::number(m_summary.value(QStringLiteral("questions_missing_from_selected_analysis")).toInt()),
             QString::number(m_summary.value(QStringLiteral("analysis_history")).toArray().size())}));
    } catch (const std::exception &error) {
        // An outdated request must not write its error over the state of a newer one.
        if (!ticket.isCurrent())
            return;
        // A failed build leaves nothing usable behind.
        m_summary = QJsonObject();
        m_analysisDigest.clear();
        if (!setActionsEnabled(false) || !ticket.isCurrent())
            return;
        showStatus(interfaceTextArgs(buildFailed, {translatedMessage(error)}));
    }
}

// Reads nothing from the store. The summary belonged to the former selection, so it is dropped at
// once and the user has to refresh before reviewing or exporting.
void ExamSummaryWidget::onSelectionChanged()
{
    QPointer<ExamSummaryWidget> self(this);
    const std::uint64_t generation = ++m_generation;
    m_summary = QJsonObject();
    m_analysisDigest.clear();
    setActionsEnabled(false);
    if (!self)
        return;
    setPreviewHtml(QString());
    // If a handler started another request during the steps above, that one owns the status line.
    if (self && m_generation == generation)
        showStatus(interfaceText(selectionChanged));
}

// Works in two stages: a trial read shows that the analysis can be read before the selector is
// touched, then refresh builds the summary through the same path as the button.
bool ExamSummaryWidget::selectAnalysis(const QString &analysisId)
{
    QPointer<ExamSummaryWidget> self(this);
    const std::uint64_t generation = ++m_generation;
    const QString examId = m_examId;
    try {
        if (examId.isEmpty())
            throw Error(QString::fromLatin1(noExam));
        if (!m_store)
            throw Error(QString::fromLatin1(ownerReadFailed));
        // Fails when the exam has no saved analysis with this id.
        NativeOwnerRead::readSummaryView(*m_store, examId, analysisId);
        if (!self || m_examId != examId || m_generation != generation)
            return false;
        // Lives until the end of the try block, so moving the selector does not run
        // onSelectionChanged, and it is gone again before refresh starts.
        const QSignalBlocker blocker(m_selector);
        if (m_selector->count() == 0)
            m_selector->addItem(interfaceText(latestItem), QString(QLatin1String("")));
        int index = m_selector->findData(analysisId);
        // The list may not be filled yet, or may be older than this analysis. The entry added here
        // is provisional: refresh rebuilds the list with full labels.
        if (index < 0) {
            m_selector->addItem(analysisId.left(8), analysisId);
            index = m_selector->count() - 1;
        }
        m_selector->setCurrentIndex(index);
    } catch (const std::exception &) {
        // The failure is reported only if no newer request has begun, and each step is followed by
        // the same test.
        if (self && m_generation == generation) {
            m_summary = QJsonObject();
            m_analysisDigest.clear();
            if (setActionsEnabled(false) && self && m_generation == generation && setPreviewHtml(QString())
                && self && m_generation == generation)
                showStatus(interfaceText(selectionUnavailable));
        }
        return false;
    }
    refresh();
    // An empty summary covers a failed build, an experimental analysis and a request that was
    // overtaken.
    if (!self || m_summary.isEmpty())
        return false;
    // Compares with the id recorded in the summary itself, not with the selector.
    if (!analysisId.isEmpty())
        return selectedAnalysisId(m_summary) == analysisId;
    return true;
}

// Checks the consent, compares the store with the summary, asks for a folder, compares again and
// only then writes. The second comparison is needed because the chooser can stay open for any
// length of time.
void ExamSummaryWidget::exportSummary()
{
    // Events still run while the chooser or preview is open, so a second export or print could be
    // started from there; m_busy is shared by both and turns it away.
    if (m_busy)
        return;
    QPointer<ExamSummaryWidget> self(this);
    m_busy = true;
    // Clears the flag on every way out, including exceptions. It holds a QPointer because the page
    // may be destroyed while the chooser is open.
    const auto notBusy = qScopeGuard([self] {
        if (self)
            self->m_busy = false;
    });

    // Local copies, so the work after the chooser uses what was on screen at the click and not
    // what the members hold by then.
    const QString examId = m_examId;
    const QString analysisDigest = m_analysisDigest;
    const QJsonObject summary = m_summary;
    const QString summaryDigest = jsonDigest(summary);
    const SummaryRequestTicket ticket = SummaryRequestTicket::take(this, true);
    try {
        if (!m_preview || summary.isEmpty() || !m_consent->isChecked())
            throw Error(QString::fromLatin1(exportGate));
        if (!m_store)
            throw Error(QString::fromLatin1(ownerReadFailed));
        Store &store = *m_store;
        const QString analysisId = selectedAnalysisId(summary);
        // This first comparison comes before the chooser so that nobody picks a folder for a
        // summary that is already outdated.
        const ReadOnlySummaryView before = NativeOwnerRead::readSummaryView(store, examId, analysisId);
        if (!ticket.isCurrentWithSummary())
            return;
        if (evidenceChanged(before, analysisDigest, summaryDigest)) {
            clearConsent();
            throw Error(QString::fromLatin1(exportChanged));
        }

        QString parent;
        // Cancelling leaves status and consent as they were, so the user can try again at once.
        if (!ask().chooseFolderOver(this, interfaceText(chooserTitle), QString(), parent))
            return;
        if (!ticket.isCurrentWithSummary())
            return;
        const ReadOnlySummaryView after = NativeOwnerRead::readSummaryView(store, examId, analysisId);
        if (!ticket.isCurrentWithSummary())
            return;
        if (evidenceChanged(after, analysisDigest, summaryDigest))
            throw Error(QString::fromLatin1(chooserChanged));

        // The summary written is the one the examiner reviewed; the fresh read only proves it
        // unchanged and supplies the analysis the report draws.
        const QString folder = exportExamSummaryFolder(summary, parent, after.analysis);
        // The folder is already written here; an outdated ticket only means that the page no
        // longer reports it. After a reported export the consent is used up, and the next one
        // needs a new tick.
        if (ticket.isCurrentWithSummary()) {
            showStatus(interfaceTextArgs(exported, {leftToRightValue(folder)}));
            clearConsent();
        }
    } catch (const std::exception &error) {
        if (self) {
            clearConsent();
            showStatus(interfaceTextArgs(notExported, {translatedMessage(error)}));
        }
    }
}

// Follows the same gate and comparison as exportSummary, then leaves the later checks to the paint
// handler, which repeats them for each page request.
void ExamSummaryWidget::printPreview()
{
    if (m_busy)
        return;
    QPointer<ExamSummaryWidget> self(this);
    m_busy = true;
    const auto notBusy = qScopeGuard([self] {
        if (self)
            self->m_busy = false;
    });

    const QString examId = m_examId;
    const QString analysisDigest = m_analysisDigest;
    const QJsonObject summary = m_summary;
    const QString summaryDigest = jsonDigest(summary);
    const SummaryRequestTicket ticket = SummaryRequestTicket::take(this, true);
    try {
        if (!m_preview || summary.isEmpty() || !m_consent->isChecked())
            throw Error(QString::fromLatin1(printGate));
        if (!m_store)
            throw Error(QString::fromLatin1(ownerReadFailed));
        Store *store = m_store;
        const QString analysisId = selectedAnalysisId(summary);
        const ReadOnlySummaryView view = NativeOwnerRead::readSummaryView(*store, examId, analysisId);
        if (!ticket.isCurrentWithSummary())
            return;
        if (evidenceChanged(view, analysisDigest, summaryDigest))
            throw Error(QString::fromLatin1(printChanged));

        // Must outlive the dialog, which draws on it; the dialog is deleted explicitly further
        // down while the printer still exists.
        QPrinter printer(QPrinter::HighResolution);
        QPointer<QPrintPreviewDialog> dialog = new QPrintPreviewDialog(&printer, this);
        dialog->setModal(true);
        // Runs for every page request of the preview, on screen and for the printer; the report
        // is built on the first and kept for the preview's life.
        auto preview = std::make_shared<GraphicalEvidenceReportPreview>(summary, view.analysis);
        // The values are captured by copy and the page through QPointers, because the handler runs
        // inside the nested loop, when the page may have changed or gone. With the dialog as
        // context object, the connection ends with it.
        connect(dialog.data(), &QPrintPreviewDialog::paintRequested, dialog.data(),
                [self, ticket, store, examId, analysisId, analysisDigest, summaryDigest, preview,
                 dialog](QPrinter *target) {
                    // Exceptions are caught inside the handler because Qt does not support letting
                    // them pass through its signal delivery.
                    try {
                        if (!ticket.isCurrentWithSummary())
                            return;
                        // Read again for each request, so evidence that changes between the
                        // preview on screen and the actual printing still stops the print.
                        const ReadOnlySummaryView now = NativeOwnerRead::readSummaryView(*store, examId, analysisId);
                        if (!ticket.isCurrentWithSummary())
                            return;
                        if (evidenceChanged(now, analysisDigest, summaryDigest))
                            throw Error(QString::fromLatin1(previewChanged));
                        preview->print(target);
                    } catch (const std::exception &error) {
                        if (self)
                            self->showStatus(interfaceTextArgs(printRefused, {translatedMessage(error)}));
                        // Closing the dialog ends the preview loop. The message set above stays
                        // visible, since the code after the loop only clears the consent.
                        if (dialog)
                            dialog->reject();
                    }
                });
        ask().runPrintPreview(*dialog);
        // If the page was destroyed during the preview, it took the dialog along as its child; the
        // QPointer is then null and the delete does nothing.
        delete dialog.data();
        if (self)
            clearConsent();
    } catch (const std::exception &error) {
        if (self) {
            clearConsent();
            showStatus(interfaceTextArgs(notPrinted, {translatedMessage(error)}));
        }
    }
}

}
