/*
 * Shows one prepared recording read-only, as a plot and two paged tables, and exports its evidence
 * on request. A successful loadReceipt puts an immutable evidence object in m_evidence, and
 * refresh rebuilds the plot and both tables from it and the current spin box values. User edits
 * reach refresh through signals, while code that moves several boxes at once does so silently and
 * then calls refresh itself. Export needs both loaded evidence and a ticked consent box. It stages
 * the files on a worker thread while a progress dialog runs, and publishes on the calling thread
 * once the worker has ended.
 */
#include "next/evidence/ui/NativeRecordingEvidenceDialog.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/evidence/PreparedRecordingReadback.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/ui/ExportProgress.h"
#include "next/evidence/ui/Plot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace KestrilonNext {

namespace {

// Page size for both tables. Page numbers start at 1, so page p begins at index (p - 1) * 200. The
// spin box prefixes spell out "200 rows" as text and have to change together with this value.
constexpr int kPageRows = 200;
// Records shown on each side of a located event, so a view away from the ends spans 201 records.
constexpr int kLocateSpan = 100;

// What the export worker hands back: a stage on success, or a message in error. An empty error is
// what exportTo reads as success, so a failure path must always fill it.
struct Outcome
{
    std::shared_ptr<NativeRecordingEvidence::ExportStage> stage;
    QString error;
};

// Sets a spin box without its signal, keeping its earlier blocking state.
void setQuietly(QSpinBox *box, int minimum, int maximum, int value)
{
    // Callers change several boxes in a row. If valueChanged got through, the connected handler
    // would run refresh with some boxes already new and others still old. The price is that
    // callers must call refresh, and withdraw consent, themselves.
    const bool blocked = box->blockSignals(true);
    // A minimum above the maximum means "keep the present range". locateSelectedEvent passes 1, 0
    // for this purpose, so only the value moves, and QSpinBox still clamps it to the range set at
    // load.
    if (minimum <= maximum)
        box->setRange(minimum, maximum);
    box->setValue(value);
    box->blockSignals(blocked);
}

QTableWidgetItem *cell(const QString &text)
{
    return new QTableWidgetItem(text);
}

// JSON numbers arrive as doubles, and the default formatting keeps six significant digits: 1234567
// would read 1.23457e+06. Fixed notation with no decimals prints 1234567. A value that is not a
// number gives 0.
QString wholeNumber(const QJsonValue &value)
{
    return QString::number(value.toDouble(), 'f', 0);
}

}

NativeRecordingEvidenceDialog::Chooser::~Chooser() = default;

// A cancelled file dialog returns an empty string, which the open button's handler takes as "do
// nothing", leaving the current recording and consent as they were.
QString NativeRecordingEvidenceDialog::Chooser::receipt(QWidget *parent)
{
    return QFileDialog::getOpenFileName(parent, interfaceText("Original prepared-session receipt"), QString(),
                                        interfaceText("Prepared session (session-*.native-prepared)"));
}

QString NativeRecordingEvidenceDialog::Chooser::exportParent(QWidget *parent)
{
    return QFileDialog::getExistingDirectory(parent, interfaceText("Existing protected export parent"), QString(),
                                             QFileDialog::ShowDirsOnly);
}

NativeRecordingEvidenceDialog::NativeRecordingEvidenceDialog(Store *store, const QString &examId, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_examId(examId)
    , m_chooser(&m_defaultChooser)
{
    setObjectName(QStringLiteral("nativeIndexedEvidenceDialog"));
    setWindowTitle(interfaceText("Original Prepared Recording - Indexed Evidence"));
    setLayoutDirection(uiLayoutDirection());
    resize(1180, 800);
    auto *layout = new QVBoxLayout(this);

    auto *open = new QPushButton(interfaceText("Open original prepared-session receipt"), this);
    open->setObjectName(QStringLiteral("nativeIndexedOpen"));
    layout->addWidget(open);

    m_status = new QLabel(interfaceText("Read-only chart inspection. No device is opened; no original database is written. "
                                        "Native chart records are NOT verified original device frames or seconds."),
                          this);
    m_status->setObjectName(QStringLiteral("nativeIndexedStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto *range = new QHBoxLayout;
    m_field = new QComboBox(this);
    m_field->setObjectName(QStringLiteral("nativeIndexedField"));
    // Filled before currentIndexChanged is connected further down. The first item selects itself,
    // and a refresh at this point would use spin boxes and tables that do not exist yet.
    m_field->addItems(nativeFieldNames());
    m_first = new QSpinBox(this);
    m_first->setObjectName(QStringLiteral("nativeIndexedFirst"));
    m_last = new QSpinBox(this);
    m_last->setObjectName(QStringLiteral("nativeIndexedLast"));
    range->addWidget(new QLabel(interfaceText("Native field / unsigned counts"), this));
    range->addWidget(m_field);
    range->addWidget(new QLabel(interfaceText("First record"), this));
    range->addWidget(m_first);
    range->addWidget(new QLabel(interfaceText("Last record"), this));
    range->addWidget(m_last);
    layout->addLayout(range);

    m_plot = new Plot(this);
    m_plot->setObjectName(QStringLiteral("nativeIndexedPlot"));
    m_plot->setMinimumHeight(230);
    layout->addWidget(m_plot, 0);

    auto *tabs = new QTabWidget(this);
    auto *recordTab = new QWidget(tabs);
    auto *recordLayout = new QVBoxLayout(recordTab);
    m_records = new QTableWidget(recordTab);
    m_records->setObjectName(QStringLiteral("nativeIndexedRecords"));
    m_records->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_recordPage = new QSpinBox(recordTab);
    m_recordPage->setObjectName(QStringLiteral("nativeIndexedPage"));
    m_recordPage->setPrefix(interfaceText("Record page (200 rows): "));
    recordLayout->addWidget(m_records);
    recordLayout->addWidget(m_recordPage);
    tabs->addTab(recordTab, interfaceText("Preserved record values"));

    auto *eventTab = new QWidget(tabs);
    auto *eventLayout = new QVBoxLayout(eventTab);
    m_events = new QTableWidget(eventTab);
    m_events->setObjectName(QStringLiteral("nativeIndexedMarkers"));
    m_events->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_eventPage = new QSpinBox(eventTab);
    m_eventPage->setObjectName(QStringLiteral("nativeIndexedMarkerPage"));
    m_eventPage->setPrefix(interfaceText("Operator event page (200 rows): "));
    auto *locate = new QPushButton(interfaceText("Locate selected operator event in recorded host timeline"), eventTab);
    // The button is not kept as a member. updateLocateButton and refresh look it up by this object
    // name, so a rename here must be made there too, or the button silently stays disabled.
    locate->setObjectName(QStringLiteral("nativeHostTimelineLocate"));
    locate->setEnabled(false);
    eventLayout->addWidget(m_events);
    eventLayout->addWidget(m_eventPage);
    eventLayout->addWidget(locate);
    tabs->addTab(eventTab, interfaceText("Operator marks and frozen wording"));
    layout->addWidget(tabs, 1);

    m_consent = new QCheckBox(interfaceText("I authorize a NEW plaintext CSV/JSON export containing sensitive "
                                            "questions/measurements; this is not a professional report or complete backup."),
                              this);
    m_consent->setObjectName(QStringLiteral("nativeIndexedExportConsent"));
    layout->addWidget(m_consent);
    m_exportButton = new QPushButton(interfaceText("Export verified indexed evidence (CSV + JSON + checksums)"), this);
    m_exportButton->setObjectName(QStringLiteral("nativeIndexedExport"));
    m_exportButton->setEnabled(false);
    layout->addWidget(m_exportButton);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);

    // Data widgets read left to right in every language.
    for (QWidget *w : std::initializer_list<QWidget *>{m_field, m_first, m_last, m_recordPage, m_eventPage, m_records,
                                                       m_events, m_plot})
        w->setLayoutDirection(Qt::LeftToRight);

    // The record table's headers before the first load.
    QStringList headers{interfaceText("Record index"), interfaceText("Layout"), interfaceText("Key")};
    headers << nativeFieldNames();
    m_records->setColumnCount(headers.size());
    m_records->setHorizontalHeaderLabels(headers);
    const QStringList eventHeaders{interfaceText("Operator event"), interfaceText("Frozen question ID"),
                                   interfaceText("Host elapsed ms (not sample time)"),
                                   interfaceText("Historical display prefix"), interfaceText("Exact frozen wording")};
    m_events->setColumnCount(eventHeaders.size());
    m_events->setHorizontalHeaderLabels(eventHeaders);
    m_events->horizontalHeader()->setStretchLastSection(true);

    connect(open, &QPushButton::clicked, this, [this] {
        const QString path = m_chooser->receipt(this);
        if (!path.isEmpty())
            loadReceipt(path);
    });
    // Changing the field redraws without withdrawing consent, unlike the range and page boxes
    // below. The field choice reaches only the plot and is not passed to the export.
    connect(m_field, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { refresh(); });
    for (QSpinBox *box : {m_first, m_last, m_recordPage, m_eventPage})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
            withdrawConsent();
            refresh();
        });
    connect(m_events, &QTableWidget::itemSelectionChanged, this, [this] { updateLocateButton(); });
    connect(locate, &QPushButton::clicked, this, [this] { locateSelectedEvent(); });
    // Consent alone does not enable the button; evidence must be loaded at the moment of ticking.
    // Loading a recording later cannot leave a stale tick behind, because loadReceipt clears the
    // box first.
    connect(m_consent, &QCheckBox::toggled, this,
            [this](bool checked) { m_exportButton->setEnabled(checked && m_evidence); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] {
        // Tested before a folder is asked for. exportTo repeats the test on entry, since it can
        // also be called directly and the state may change while the folder dialog is open.
        if (!m_evidence || !m_consent->isChecked())
            return;
        const QString folder = m_chooser->exportParent(this);
        if (!folder.isEmpty())
            exportTo(folder);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Runs last, when every widget it touches exists. With no evidence it sets up the plot,
    // empties the tables, disables the locate button and returns.
    refresh();
}

NativeRecordingEvidenceDialog::~NativeRecordingEvidenceDialog()
{
    // Drops only this dialog's share. An export worker holds its own shared pointer, so evidence
    // it is still reading outlives the dialog.
    m_evidence.reset();
}

// The chooser is not owned and must stay alive as long as a button click can reach it. Null
// returns to the built-in file dialogs, so m_chooser is never null.
void NativeRecordingEvidenceDialog::setChooser(Chooser *chooser)
{
    m_chooser = chooser ? chooser : &m_defaultChooser;
}

void NativeRecordingEvidenceDialog::setExportProgressHook(std::function<void(QDialog *)> hook)
{
    m_progressHook = std::move(hook);
}

// Unticking emits toggled, and that handler disables the export button. If the box is already
// clear, no signal is sent and nothing changes.
void NativeRecordingEvidenceDialog::withdrawConsent()
{
    m_consent->setChecked(false);
}

// Locating needs a current row and a recording that carries a host timeline; without the timeline
// there is nothing to look the event up in.
void NativeRecordingEvidenceDialog::updateLocateButton()
{
    if (auto *locate = findChild<QPushButton *>(QStringLiteral("nativeHostTimelineLocate")))
        locate->setEnabled(m_evidence && m_evidence->evidence().contains(QStringLiteral("host_timeline"))
                           && m_events->currentRow() >= 0);
}

// Replaces the shown recording or, on failure, removes it. Returns true only when the new evidence
// is loaded and displayed. Consent goes first, so even a failed attempt costs the earlier tick.
bool NativeRecordingEvidenceDialog::loadReceipt(const QString &receiptPath)
{
    withdrawConsent();
    std::shared_ptr<const NativeRecordingEvidence> loaded;
    try {
        if (!m_store)
            throw Error(QStringLiteral("Select the exact frozen exam first"));
        loaded = NativeRecordingEvidence::load(*m_store, m_examId, receiptPath);
    } catch (const std::exception &error) {
        // The previous recording is dropped as well, so the tables do not go on showing old data
        // under a "Not loaded" message. The refresh below then empties them.
        m_evidence.reset();
        m_status->setText(interfaceTextArgs("Not loaded: %1", {trInterfaceText(QString::fromUtf8(error.what()))}));
        refresh();
        return false;
    }
    m_evidence = loaded;
    const QJsonObject e = m_evidence->evidence();
    const int n = int(m_evidence->recordCount());
    const int events = e.value(QStringLiteral("events")).toArray().size();
    setQuietly(m_first, 0, n - 1, 0);
    setQuietly(m_last, 0, n - 1, n - 1);
    // Rounds up to whole pages: 450 records give (450 + 199) / 200 = 3 pages, and exactly 400 give
    // 2.
    setQuietly(m_recordPage, 1, (n + kPageRows - 1) / kPageRows, 1);
    // A recording without events computes 0 pages; the lower bound of 1 keeps the range valid and
    // shows one empty page.
    setQuietly(m_eventPage, 1, std::max(1, (events + kPageRows - 1) / kPageRows), 1);
    m_status->setText(interfaceTextArgs(
        "Verified immutable chart snapshot: %1 records; layout0=%2, layout1=%3. %4\n%5\nRoom audio: %6",
        {QString::number(n), QString::number(e.value(QStringLiteral("layout_0_records")).toInt()),
         QString::number(e.value(QStringLiteral("layout_1_records")).toInt()),
         trInterfaceText(e.value(QStringLiteral("journal_status")).toString()),
         trInterfaceText(e.value(QStringLiteral("limitations")).toString()),
         trInterfaceText(e.value(QStringLiteral("room_audio_requirement")).toString())}));
    refresh();
    return true;
}

// Rebuilds the whole view from m_evidence and the boxes, and changes neither. Emptying the event
// table also discards its selection, so the locate button goes off until a row is picked again.
void NativeRecordingEvidenceDialog::refresh()
{
    m_plot->evidence = m_evidence;
    m_plot->field = m_field->currentIndex();
    // First and last may be entered in either order; the plot receives them sorted.
    m_plot->firstRecord = std::min(m_first->value(), m_last->value());
    m_plot->lastRecord = std::max(m_first->value(), m_last->value());
    m_plot->update();
    m_records->setRowCount(0);
    m_events->setRowCount(0);
    if (auto *locate = findChild<QPushButton *>(QStringLiteral("nativeHostTimelineLocate")))
        locate->setEnabled(false);
    if (!m_evidence)
        return;

    const QJsonObject e = m_evidence->evidence();
    // Recordings with a source clock get extra columns in both tables. Column counts and headers
    // are set again on each refresh, so going from such a recording to one without it removes
    // them.
    const bool clock = e.contains(QStringLiteral("source_clock"));
    const qint64 n = m_evidence->recordCount();
    QStringList headers{interfaceText("Record index"), interfaceText("Layout"), interfaceText("Key")};
    headers << nativeFieldNames();
    if (clock)
        headers << sourceClockColumns();
    m_records->setColumnCount(headers.size());
    m_records->setHorizontalHeaderLabels(headers);
    const qint64 start = qint64(m_recordPage->value() - 1) * kPageRows;
    // The last page may be short: with 450 records, page 3 starts at 400 and gets min(200, 50) =
    // 50 rows. The lower bound of 0 covers a page that starts past the end.
    const int rows = int(std::max<qint64>(0, std::min<qint64>(kPageRows, n - start)));
    m_records->setRowCount(rows);
    for (int i = 0; i < rows; ++i) {
        const qint64 r = start + i;
        const QJsonObject record = m_evidence->recordObject(r);
        m_records->setItem(i, 0, cell(QString::number(r)));
        m_records->setItem(i, 1, cell(QString::number(record.value(QStringLiteral("packet_type")).toInt())));
        m_records->setItem(i, 2, cell(QString::number(record.value(QStringLiteral("key")).toInt())));
        for (int k = 0; k < 12; ++k) {
            const QString name = nativeFieldNames().at(k);
            QString text = QString::number(record.value(name).toInt());
            // Anything but an explicit true, a missing flag included, marks the value as not
            // supplied by the layout, so the number is not mistaken for a measured one.
            if (record.value(name + QStringLiteral("_layout_supplied")) != QJsonValue(true))
                text += interfaceText(" (layout-unsupplied)");
            m_records->setItem(i, 3 + k, cell(text));
        }
        if (clock) {
            const QJsonObject row = record.value(QStringLiteral("source_clock")).toObject();
            for (int c = 0; c < sourceClockColumns().size(); ++c) {
                const QString text = jsonCellText(row.value(sourceClockColumns().at(c)));
                // Column 15 follows the 3 leading columns and the 12 fields written above. If
                // either count changes, this offset and the header order must change with it.
                m_records->setItem(i, 15 + c, cell(text.isEmpty() ? interfaceText("not recorded") : text));
            }
        }
    }

    // Maps question IDs to their frozen text. For a repeated ID the later entry wins, and an event
    // whose ID is not listed gets an empty wording cell.
    QHash<QString, QString> wording;
    for (const QJsonValue &value : e.value(QStringLiteral("frozen_questions")).toArray())
        wording.insert(value.toObject().value(QStringLiteral("id")).toString(),
                       value.toObject().value(QStringLiteral("text")).toString());
    QStringList eventHeaders{interfaceText("Operator event"), interfaceText("Frozen question ID"),
                             interfaceText("Host elapsed ms (not sample time)"),
                             interfaceText("Historical display prefix"), interfaceText("Exact frozen wording")};
    if (clock)
        eventHeaders << interfaceText("Host QPC ticks") << interfaceText("Host seconds from frozen origin")
                     << interfaceText("First admission at/after event") << interfaceText("Host admission relation")
                     << interfaceText("Equal-tick record range");
    m_events->setColumnCount(eventHeaders.size());
    m_events->setHorizontalHeaderLabels(eventHeaders);
    const QJsonArray events = e.value(QStringLiteral("events")).toArray();
    const QJsonArray located = e.value(QStringLiteral("host_timeline")).toObject().value(QStringLiteral("events")).toArray();
    const int eventStart = (m_eventPage->value() - 1) * kPageRows;
    const int eventRows = std::max(0, std::min(kPageRows, events.size() - eventStart));
    m_events->setRowCount(eventRows);
    for (int j = 0; j < eventRows; ++j) {
        const int g = eventStart + j;
        const QJsonObject event = events.at(g).toObject();
        const QString questionId = event.value(QStringLiteral("question_id")).toString();
        QString position = wholeNumber(event.value(QStringLiteral("display_position")));
        // Record indices end at n - 1, so a position equal to n lies just after the last record.
        // With 450 records, 450 is labelled as the end boundary and 449 is not.
        if (qint64(event.value(QStringLiteral("display_position")).toDouble()) == n)
            position += interfaceText(" (end boundary)");
        m_events->setItem(j, 0, cell(event.value(QStringLiteral("kind")).toString()));
        m_events->setItem(j, 1, cell(questionId));
        m_events->setItem(j, 2, cell(wholeNumber(event.value(QStringLiteral("host_elapsed_ms")))));
        m_events->setItem(j, 3, cell(position));
        m_events->setItem(j, 4, cell(wording.value(questionId)));
        if (clock) {
            // Uses the same index g as the event list, so the host timeline entries must be in the
            // same order as the events.
            const QJsonObject at = located.at(g).toObject();
            const QJsonValue first = at.value(QStringLiteral("first_record_at_or_after"));
            const QJsonValue equalFirst = at.value(QStringLiteral("equal_first_record"));
            m_events->setItem(j, 5, cell(at.value(QStringLiteral("host_counter_ticks")).toString()));
            m_events->setItem(j, 6, cell(jsonCellText(at.value(QStringLiteral("host_seconds_from_origin")))));
            m_events->setItem(j, 7, cell(first.isNull() ? interfaceText("not recorded") : jsonCellText(first)));
            m_events->setItem(j, 8, cell(at.value(QStringLiteral("relation")).toString()));
            // Records sharing the event's tick appear as an inclusive range: 40 to 42 reads "40 -
            // 42", a single match "40 - 40". A null first record means there was no match.
            m_events->setItem(j, 9, cell(equalFirst.isNull()
                                             ? QStringLiteral("none")
                                             : QStringLiteral("%1 - %2")
                                                   .arg(equalFirst.toInt())
                                                   .arg(at.value(QStringLiteral("equal_last_record")).toInt())));
        }
    }
}

void NativeRecordingEvidenceDialog::locateSelectedEvent()
{
    if (!m_evidence || m_events->currentRow() < 0)
        return;
    const QJsonArray located =
        m_evidence->evidence().value(QStringLiteral("host_timeline")).toObject().value(QStringLiteral("events")).toArray();
    // Turns the table row into an index over all events: row 5 on page 2 is 200 + 5 = 205.
    const int g = (m_eventPage->value() - 1) * kPageRows + m_events->currentRow();
    if (g < 0 || g >= located.size())
        return;
    // The boxes are moved silently below, so the handler that normally withdraws consent does not
    // run.
    withdrawConsent();
    const QJsonObject at = located.at(g).toObject();
    const QJsonValue first = at.value(QStringLiteral("first_record_at_or_after"));
    // With no later record, or an event after the admission gate, the view stays put. Jumping to
    // the last record instead would suggest a match that the recording does not contain.
    if (first.isNull() || at.value(QStringLiteral("after_admission_gate")) == QJsonValue(true)) {
        m_status->setText(interfaceText("No recorded admission at or after this operator event inside the admission gate. "
                                        "Chart viewport unchanged; no end clamping or inferred media timing."));
        return;
    }
    const int r = first.toInt();
    const int n = int(m_evidence->recordCount());
    // The window is cut at both ends of the recording. For r = 1000 of 1050 records it is 900 to
    // 1049, and the page is 1000 / 200 + 1 = 6, whose first row is record 1000. For r = 30 it
    // starts at 0.
    setQuietly(m_first, 1, 0, std::max(0, r - kLocateSpan));
    setQuietly(m_last, 1, 0, std::min(n - 1, r + kLocateSpan));
    setQuietly(m_recordPage, 1, 0, r / kPageRows + 1);
    refresh();
    m_status->setText(interfaceTextArgs("Host event located: first recorded admission at or after event = %1. Host "
                                        "observation only, NOT speech/sample/media synchronization. Equal-tick records "
                                        "are retained; missing intervals are not filled.",
                                        {QString::number(r)}));
}

// Returns the published location, or an empty string if refused, cancelled, failed or the dialog
// was destroyed meanwhile. One tick of the consent box covers one attempt, as it is cleared before
// any work begins.
QString NativeRecordingEvidenceDialog::exportTo(const QString &parentFolder)
{
    if (!m_evidence || !m_consent->isChecked())
        return QString();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    withdrawConsent();
    // A caller may destroy this dialog while the progress dialog runs its event loop.
    const QPointer<NativeRecordingEvidenceDialog> self(this);
    QString published;
    try {
        // Reads the receipt again and compares the full evidence with what is on screen, so the
        // export cannot differ from what the user inspected.
        const auto fresh = NativeRecordingEvidence::load(*m_store, m_examId, m_evidence->receiptPath());
        if (fresh->evidence() != m_evidence->evidence())
            throw Error(QStringLiteral("Native evidence changed; inspect again before export"));
        // The worker captures this copy rather than the dialog, because m_evidence may be reset or
        // the dialog destroyed while staging still runs.
        const std::shared_ptr<const NativeRecordingEvidence> evidence = m_evidence;
        // The progress dialog is a child of this one and dies with it. The QPointer then turns
        // null, which makes the later delete harmless.
        const QPointer<ExportProgress> progress(new ExportProgress(cancel, this));
        // The staged folder goes with the last holder of its stage. The worker hands the stage over
        // and keeps no copy (a future's stored result lives until the pool drops its task, on the
        // worker thread, after this call returned), so a refused or abandoned export is cleaned up
        // here, before exportTo returns.
        const auto slot = std::make_shared<Outcome>();
        const std::weak_ptr<Outcome> into = slot;
        QFutureWatcher<void> watcher;
        // Connected before setFuture so that a very quick worker cannot finish unnoticed and leave
        // exec waiting.
        connect(&watcher, &QFutureWatcher<void>::finished, progress.data(), &QDialog::accept);
        watcher.setFuture(QtConcurrent::run([evidence, parentFolder, cancel, into] {
            Outcome outcome;
            try {
                outcome.stage = evidence->stageExport(parentFolder, cancel.get());
            } catch (const std::exception &error) {
                outcome.error = QString::fromUtf8(error.what());
            } catch (...) {
                // Exceptions of other types become a message too, so the worker always reports
                // through Outcome and a failure cannot look like success.
                outcome.error = QStringLiteral("Native export failed; no completed folder published");
            }
            if (const auto target = into.lock())
                *target = std::move(outcome);
        }));
        if (m_progressHook) {
            const auto hook = m_progressHook;
            // A zero timer fires once exec is running its event loop, so the hook meets an open
            // dialog. With the progress dialog as context, the call is dropped if that dialog is
            // gone first.
            QTimer::singleShot(0, progress.data(), [hook, progress] { hook(progress.data()); });
        }
        progress->exec();
        // exec can return before the worker is done, for example when the progress dialog is
        // closed. The slot may be read only after this wait, since the worker writes it from
        // another thread.
        watcher.waitForFinished();
        // Moves the stage into a local of the try block. On any throw below it is released during
        // unwinding, before the catch block reports the failure.
        const Outcome outcome = std::move(*slot);
        delete progress.data();
        if (!self)
            return QString(); // the staged folder goes with the outcome
        // Tested ahead of the error text, so a cancelled export is reported as cancelled even if
        // the worker also failed or had finished staging. Past this point the flag is not read
        // here again.
        if (cancel->load())
            throw Error(QStringLiteral("Export cancelled; no completed folder published"));
        if (!outcome.error.isEmpty())
            throw Error(outcome.error);
        published = m_evidence->publishExport(*m_store, m_examId, *outcome.stage);
        m_status->setText(interfaceTextArgs("Exported NEW plaintext indexed evidence: %1. No timing, sensor authenticity "
                                            "or professional conclusion certified.",
                                            {published}));
    } catch (const std::exception &error) {
        // The exception may arrive after the dialog was destroyed, so no member may be touched
        // until this check has passed.
        if (!self)
            return QString();
        published.clear();
        m_status->setText(interfaceTextArgs("Not exported: %1", {trInterfaceText(QString::fromUtf8(error.what()))}));
    }
    withdrawConsent();
    return published;
}

}
