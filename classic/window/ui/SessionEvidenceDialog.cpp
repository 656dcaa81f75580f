/*
 * Shows the evidence of a reviewed session in two paged tables, one of question presentations and
 * one of operator events, under labels that depend on which sections the evidence holds.
 * SessionEvidenceDialog::open takes a snapshot, derives the presentations, pauses the replay and
 * checks that the window still shows the same review before it runs the dialog. The tables are
 * filled one page at a time from arrays taken out of that snapshot, and the first cell of each row
 * stores the array index that leads back to its entry. Jump buttons and clicked events hand a
 * marker and the snapshot to the main window, and the message it returns is shown at the bottom.
 */
#include "classic/window/ui/SessionEvidenceDialog.h"

#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/ui/CellTextDirection.h"
#include "classic/ui/RecordingReview.h"
#include "classic/window/ui/CameraEvidenceChecks.h"
#include "classic/window/ui/MainWindow.h"
#include "classic/window/ui/NativeAudioReviewDialog.h"
#include "evidence/InterfaceText.h"
#include "next/handoff/PreparedMarkers.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Keys of the markers inside a presentation object. They also end the object names of the jump
// buttons, and their order must match jumpTexts and m_jump.
const char* const jumpKeys[3] = {"onset", "offset", "answer_selection"};

// Plain text matters because some callers insert strings from the evidence, which must not be read
// as markup. The label is created without a parent and gets one through the layout.
QLabel* addLabel(QVBoxLayout* layout, const QString& objectName, const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

// A missing key or a value that is not a whole number reads as 0, so the label prints "0" instead
// of leaving a gap.
QString count(const QJsonObject& object, const char* key)
{
    return QString::number(object.value(QLatin1String(key)).toInt(0));
}

// Prints a number without decimals or exponent. Going through double keeps values beyond the int
// range: 3000000000 prints in full, where toInt would fall back to its default. A missing value
// prints "0".
QString fixed0(const QJsonValue& value)
{
    return QString::number(value.toDouble(0), 'f', 0);
}

}

// Clamps any requested page into the valid range, so callers may pass one below or above it. If
// pageSize were 50, a total of 120 and a request for page 5 would give last page 2, start 100,
// count 20, the label "101-120 of 120" and no next page.
SessionEvidenceDialog::Page SessionEvidenceDialog::pageOf(int total, int requested)
{
    Page p;
    total = std::max(total, 0);
    // For an empty list the numerator is -1; the outer max keeps the last page at 0 whatever the
    // page size.
    const int last = std::max((total - 1) / pageSize, 0);
    p.page = std::min(std::max(requested, 0), last);
    p.start = p.page * pageSize;
    p.count = std::max(std::min(total - p.start, pageSize), 0);
    p.previousEnabled = p.page > 0;
    p.nextEnabled = p.start + p.count < total;
    // An empty list reads "0-0 of 0", since start + 1 would claim a first entry that does not
    // exist.
    p.label = trInterface("%1-%2 of %3")
                  .arg(total == 0 ? 0 : p.start + 1)
                  .arg(p.start + p.count)
                  .arg(total);
    return p;
}

// Fills the table with one page and stores the clamped page number through state.page. The stored
// number, not the requested one, is the base for the next step of the Previous and Next buttons.
void SessionEvidenceDialog::showEvidencePage(const PageState& state, int requested)
{
    if (!state.table)
        return;
    const Page p = pageOf(state.total, requested);
    *state.page = p.page;
    state.table->clearContents();
    state.table->setRowCount(p.count);
    for (int r = 0; r < p.count; ++r) {
        if (state.filler)
            state.filler(state.table, r, p.start + r);
        // The row number restarts on each page, so the absolute index is kept in the first cell. A
        // filler must therefore create an item in column 0, or the row cannot be traced back to
        // its entry.
        if (QTableWidgetItem* first = state.table->item(r, 0))
            first->setData(Qt::UserRole, p.start + r);
    }
    if (state.previous)
        state.previous->setEnabled(p.previousEnabled);
    if (state.next)
        state.next->setEnabled(p.nextEnabled);
    if (state.label)
        state.label->setText(p.label);
    // Selected only after the rows are filled, because updatePresentationSelection reads the index
    // stored in the first cell.
    if (p.count > 0)
        state.table->selectRow(0);
}

// Turns milliseconds into seconds with three decimals: 1500 gives "1.500". A missing or
// non-numeric value gets words instead, so it can't be mistaken for a real 0.000.
QString SessionEvidenceDialog::formatEvidenceSeconds(const QJsonValue& value)
{
    if (!value.isDouble())
        return trInterface("Not recorded");
    return QString::number(value.toDouble() / 1000.0, 'f', 3);
}

// Any status other than the two tested, an empty one included, is worded as a missing stop record,
// so an unknown status is never presented as a completed session.
QString SessionEvidenceDialog::journalWording(const QString& journalStatus)
{
    if (journalStatus == QLatin1String("operator_stopped_not_a_coverage_certificate"))
        return trInterface("Operator stopped; this does not certify signal coverage.");
    if (journalStatus == QLatin1String("incomplete_torn_tail"))
        return trInterface("Incomplete evidence: truncated final event.");
    return trInterface("Incomplete evidence: no valid stop record.");
}

// An empty answer means that none was selected. An unknown non-empty answer is shown as recorded
// instead of being forced into Yes or No.
QString SessionEvidenceDialog::responseText(const QString& answer)
{
    if (answer == QLatin1String("yes"))
        return trInterface("Yes");
    if (answer == QLatin1String("no"))
        return trInterface("No");
    if (answer.isEmpty())
        return trInterface("Not selected");
    return answer;
}

// Any state other than the two tested ends in the last wording, an empty or unknown one too.
QString SessionEvidenceDialog::stateText(const QString& state)
{
    if (state == QLatin1String("answer_selected"))
        return trInterface("Answer selected");
    if (state == QLatin1String("awaiting_answer_selection"))
        return trInterface("No answer selection");
    return trInterface("No question-end mark");
}

// Looks the kind up by exact match. An unknown kind gets a neutral label and its raw text is not
// shown; a new kind needs an entry in this table to be named.
QString SessionEvidenceDialog::eventKindLabel(const QString& kind)
{
    static const struct {
        const char* kind;
        const char* label;
    } labels[] = {{"session_started", "Session started"}, {"question_onset", "Question start"},
                  {"question_offset", "Question end"},     {"answer_selected", "Answer selected"},
                  {"paused", "Paused"},                    {"resumed", "Resumed"},
                  {"operator_stopped", "Operator stopped"}};
    for (const auto& entry : labels) {
        if (kind == QLatin1String(entry.kind))
            return trInterface(entry.label);
    }
    return trInterface("Unverified event");
}

// The checks are offered only for the two listed contracts and only when both files of the session
// exist. For session 12 these are "session-12.native-camera-host-result" and "camera-v1-12.jsonl".
// Only existence is tested here; the content is not read.
bool SessionEvidenceDialog::cameraChecksOffered(const QJsonObject& receipt, const QString& sessionsFolder)
{
    const QString contract = receipt.value(QStringLiteral("contract")).toString();
    if (contract != QLatin1String("native-prepared-session-5") && contract != QLatin1String("native-prepared-session-6"))
        return false;
    const QString folder = QDir::cleanPath(sessionsFolder);
    const QString id = QString::number(receipt.value(QStringLiteral("session_id")).toInt());
    return QFileInfo::exists(folder + QStringLiteral("/session-") + id + QStringLiteral(".native-camera-host-result"))
        && QFileInfo::exists(folder + QStringLiteral("/camera-v1-") + id + QStringLiteral(".jsonl"));
}

// Does nothing unless the window is in review mode with evidence loaded. The presentations are
// built before the replay is touched, so when that step fails the user gets a warning and the
// replay keeps running.
void SessionEvidenceDialog::open(MainWindow& window, AskUser& ask, DialogRunner& dialogs, const QString& databasePath,
                                 const QString& sessionsFolder)
{
    ClassicWindowState& state = window.state();
    if (!state.reviewMode || state.reviewJson.isEmpty())
        return;
    const EvidenceReviewSnapshot snapshot = window.captureEvidenceSnapshot();
    QJsonObject presentations;
    try {
        presentations = buildPreparedPresentations(snapshot.evidence.value(QStringLiteral("receipt")).toObject(),
                                                   snapshot.evidence);
    } catch (const std::exception& failure) {
        ask.warnOver(&window, trInterface("Prepared Evidence Unavailable"),
                     trInterfaceText(QString::fromUtf8(failure.what())));
        return;
    }
    // Unchecking the replay action runs whatever is connected to it, which could change the review
    // or destroy the window. The window and state references may be used afterwards only while
    // this guard is not null.
    QPointer<MainWindow> guard(&window);
    // The replay pauses for the dialog and stays paused after it.
    if (RecordingReview* review = window.recordingReview()) {
        // This goes through the action, not the player, so the button and the replay stay in step.
        // An action that is already unchecked emits no toggled signal.
        if (QAction* replay = review->replayAction())
            replay->setChecked(false);
    }
    // The guard comes first because state belongs to the window. The rest compares the snapshot
    // with the current session, replay, review generation and evidence; any difference means the
    // dialog would show one review and seek in another, so it is not opened.
    if (!guard || !state.reviewMode || state.sessionActive || snapshot.sessionId != state.sessionId
        || !window.recordingReview() || snapshot.hostReplay != window.recordingReview()->hostReplay()
        || snapshot.reviewGeneration != window.reviewGeneration() || snapshot.evidence != state.reviewJson)
        return;

    // The dialog has no parent widget, so this pointer is its only owner and destroys it when
    // open() ends.
    std::unique_ptr<SessionEvidenceDialog> dialog(
        new SessionEvidenceDialog(window, ask, dialogs, databasePath, sessionsFolder, snapshot, presentations));
    // The camera buttons, when offered, run the reference and recorded-video checks.
    connectCameraEvidenceChecks(&window, dialog.get());
    dialogs.exec(*dialog);
}

SessionEvidenceDialog::SessionEvidenceDialog(MainWindow& window, AskUser& ask, DialogRunner& dialogs,
                                             const QString& databasePath, const QString& sessionsFolder,
                                             const EvidenceReviewSnapshot& snapshot, const QJsonObject& presentations)
    : QDialog(nullptr)
    , m_window(&window)
    , m_ask(ask)
    , m_dialogs(dialogs)
    , m_databasePath(databasePath)
    , m_sessionsFolder(QDir::cleanPath(sessionsFolder))
    , m_snapshot(snapshot)
{
    // These arrays must be set before the tables are built, because addEvidenceTablePage fills the
    // first page at once and its fillers read them. Missing sections become empty arrays and give
    // empty tables.
    m_receipt = snapshot.evidence.value(QStringLiteral("receipt")).toObject();
    m_presentations = presentations.value(QStringLiteral("presentations")).toArray();
    m_events = snapshot.evidence.value(QStringLiteral("events")).toArray();
    m_mapping = m_receipt.value(QStringLiteral("transfer")).toObject().value(QStringLiteral("mapping")).toArray();
    const QJsonObject& evidence = snapshot.evidence;

    setObjectName(QStringLiteral("nativeSessionEvidenceDialog"));
    setWindowTitle(trInterface("Prepared Session Evidence"));
    // Tables of times and identifiers read the same way in every language.
    setLayoutDirection(Qt::LeftToRight);
    resize(1180, 730);
    // Without a parent the dialog would outlive its window; this closes it when the window is
    // destroyed.
    connect(&window, &QObject::destroyed, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);

    addLabel(layout, QStringLiteral("nativePresentationSummary"),
             interfaceTextArgs("%1 presentations; %2 answer selections; %3 unanswered. %4",
                               {QString::number(m_presentations.size()),
                                count(presentations, "answered_presentations"),
                                count(presentations, "unanswered_presentations"),
                                journalWording(presentations.value(QStringLiteral("journal_status")).toString())})
                 + QLatin1Char('\n')
                 + trInterface("Frozen wording and operator marks only. Host elapsed times INCLUDE pauses; they are "
                               "NOT detected speech or verified device timing. Replay remains paused after closing."));

    // A missing section reads as an empty object and its label is left out, so absent evidence
    // isn't shown as a row of zeros. The readability and room audio sections follow the same rule.
    const QJsonObject clock = evidence.value(QStringLiteral("source_clock")).toObject();
    if (!clock.isEmpty())
        addLabel(layout, QStringLiteral("nativeSourceClockEvidence"),
                 interfaceTextArgs("Per-record host clock checked: %1 decoded callbacks; %2 interpolated; %3 unknown; "
                                   "%4 simulated. Host receipt/admission only, not device sample or speech time.",
                                   {count(clock, "decoded_callback_records"), count(clock, "legacy_interpolated_records"),
                                    count(clock, "unknown_callback_records"), count(clock, "simulated_records")}));

    const QJsonObject readability = evidence.value(QStringLiteral("recording_readability")).toObject();
    if (!readability.isEmpty())
        addLabel(layout, QStringLiteral("nativeRecordingReadabilityStatus"),
                 interfaceTextArgs("Stored chart records: %1; legacy camera records: %2 (%3). File readability/layout "
                                   "checked, NOT recording origin or signal coverage.",
                                   {count(readability, "chart_records"), count(readability, "legacy_camera_records"),
                                    readability.value(QStringLiteral("legacy_camera_status")).toString()}));

    const QJsonObject roomAudio = evidence.value(QStringLiteral("room_audio")).toObject();
    if (!roomAudio.isEmpty()) {
        addLabel(layout, QStringLiteral("nativeRoomAudioEvidence"),
                 interfaceTextArgs("Room audio: verified WAV, %1 frames at %2 Hz, %3 channel(s). Estimated host "
                                   "request offset: %4 ms. This does NOT certify room coverage, speakers or "
                                   "speech/sensor synchronization.",
                                   {fixed0(roomAudio.value(QStringLiteral("frames"))),
                                    count(roomAudio, "sample_rate"), count(roomAudio, "channels"),
                                    fixed0(roomAudio.value(QStringLiteral("host_request_ms")))}));
        auto* listen = new QPushButton(trInterface("Listen / Export Room Audio"));
        listen->setObjectName(QStringLiteral("nativeRoomAudioReview"));
        connect(listen, &QPushButton::clicked, this, &SessionEvidenceDialog::openRoomAudioReview);
        layout->addWidget(listen);
    }

    // The camera checks find these buttons and labels by name (connectCameraEvidenceChecks).
    if (cameraChecksOffered(m_receipt, m_sessionsFolder)) {
        // Neither camera button is connected in this constructor; open() has that done once the
        // dialog exists, so the object names must stay as they are.
        auto* references = new QPushButton(trInterface("Check Camera References"));
        references->setObjectName(QStringLiteral("nativeCameraReferenceCheck"));
        layout->addWidget(references);
        addLabel(layout, QStringLiteral("nativeCameraReferenceStatus"),
                 trInterface("Camera references have not been checked. Stored video is not qualified for synchronized "
                             "Replay."));
        auto* video = new QPushButton(trInterface("Check Recorded Video"));
        video->setObjectName(QStringLiteral("nativeEncodedVideoCheck"));
        layout->addWidget(video);
        addLabel(layout, QStringLiteral("nativeEncodedVideoStatus"),
                 trInterface("Recorded video has not been decoded and checked. This does not qualify synchronized "
                             "Replay."));
    }

    const QJsonObject saveResult = evidence.value(QStringLiteral("save_result")).toObject();
    // Compared with a JSON true, so a string "true" or the number 1 does not count as success, and
    // without success no save label appears.
    if (saveResult.value(QStringLiteral("success")) == QJsonValue(true)) {
        // Only this exact value selects the wording that claims matching digests. Anything else, a
        // missing entry included, gets the weaker text about record counts.
        const bool digests = evidence.value(QStringLiteral("recording_content_check"))
            == QJsonValue(QStringLiteral("matched_sha256"));
        addLabel(layout, QStringLiteral("nativeRecordingSaveStatus"),
                 digests ? trInterface("The system acknowledged file writes and flush; stored record counts and SHA-256 "
                                       "content digests match. This is NOT independent sensor authenticity, "
                                       "coverage, speech timing or a physical power-loss certificate.")
                         : trInterface("The system acknowledged file writes and flush; stored record counts match. "
                                       "Historical recording has no required content digest. This is NOT a "
                                       "sensor-coverage, speech-timing or physical power-loss certificate."));
    }

    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("nativeEvidenceTabs"));
    layout->addWidget(tabs, 1);
    m_presentationTable = addEvidenceTablePage(
        tabs, QStringLiteral("nativePresentationTable"), trInterface("Question presentations"),
        {trInterface("#"), trInterface("Frozen question"), trInterface("Response"), trInterface("Start (s)"),
         trInterface("Held (s)"), trInterface("Delay (s)"), trInterface("Pauses"), trInterface("State")},
        m_presentations.size(),
        [this](QTableWidget* table, int row, int index) { fillPresentationRow(table, row, index); });
    // Widths, tips and headers are matched by column position, and both loops run to 8. Adding or
    // moving a column means changing all of them and the cell order in fillPresentationRow
    // together.
    const int presentationWidths[] = {50, 380, 100, 95, 95, 95, 70, 170};
    for (int c = 0; c < 8; ++c)
        m_presentationTable->setColumnWidth(c, presentationWidths[c]);
    // A null entry leaves the header without a tooltip. The others say what a time does not mean,
    // mainly that pauses are included.
    const char* const tips[] = {
        nullptr,
        nullptr,
        "Actual operator-selected Yes/No response, not the expected-answer setting.",
        "Question-control onset on the recorded host clock, in seconds.",
        "Elapsed time from control press to release, INCLUDING pauses; not detected speech duration.",
        "Elapsed time from control release to answer selection, INCLUDING pauses; not detected response latency.",
        "Pause marks between question start and answer selection.",
        nullptr};
    for (int c = 0; c < 8; ++c) {
        if (tips[c] && m_presentationTable->horizontalHeaderItem(c))
            m_presentationTable->horizontalHeaderItem(c)->setToolTip(trInterface(tips[c]));
    }

    m_eventTable = addEvidenceTablePage(
        tabs, QStringLiteral("nativeOperatorEventTable"), trInterface("Operator event journal"),
        {trInterface("Operator event"), trInterface("Frozen question"), trInterface("Host elapsed (ms)"),
         trInterface("Legacy display position")},
        m_events.size(), [this](QTableWidget* table, int row, int index) { fillOperatorEventRow(table, row, index); });
    // The fourth column needs no width because addEvidenceTablePage lets the last section stretch.
    m_eventTable->setColumnWidth(0, 180);
    m_eventTable->setColumnWidth(1, 500);
    m_eventTable->setColumnWidth(2, 170);

    // Shows the selected question in full, since the tables do not wrap and a long wording is cut
    // off in its cell.
    m_wording = new QTextEdit;
    m_wording->setObjectName(QStringLiteral("nativePresentationWording"));
    m_wording->setReadOnly(true);
    m_wording->setMinimumHeight(45);
    m_wording->setMaximumHeight(80);
    layout->addWidget(m_wording);

    auto* jumps = new QHBoxLayout;
    const char* const jumpTexts[3] = {"Question start", "Question end", "Answer selection"};
    for (int i = 0; i < 3; ++i) {
        m_jump[i] = new QPushButton(trInterface(jumpTexts[i]));
        m_jump[i]->setObjectName(QStringLiteral("nativeJump") + QLatin1String(jumpKeys[i]));
        const QString key = QLatin1String(jumpKeys[i]);
        // The key is captured by value, one per button. The presentation is looked up at the time
        // of the click, so the button follows the current row and page without being connected
        // again.
        connect(m_jump[i], &QPushButton::clicked, this, [this, key] {
            if (!m_presentationTable || !m_presentationTable->currentItem())
                return;
            jumpToEvidenceMarker(currentPresentation().value(key).toObject());
        });
        jumps->addWidget(m_jump[i]);
    }
    layout->addLayout(jumps);

    m_navigation = addLabel(layout, QStringLiteral("nativeEvidenceNavigationStatus"),
                            trInterface("Select a presentation or operator event to inspect. Host-timed recordings "
                                        "use the exact recorded operator tick; audio/video remain independent."));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected only now because the slot updates the wording field and the jump buttons created
    // above. The first row was selected before this connection existed, so its signal was missed
    // and the slot is called once by hand.
    connect(m_presentationTable, &QTableWidget::itemSelectionChanged, this,
            &SessionEvidenceDialog::updatePresentationSelection);
    updatePresentationSelection();
    // Listens to clicks and not to selection changes: turning a page selects its first row by
    // code, and that must not move the replay.
    connect(m_eventTable, &QTableWidget::cellClicked, this, [this](int row, int) {
        QTableWidgetItem* first = m_eventTable->item(row, 0);
        if (!first)
            return;
        const int index = first->data(Qt::UserRole).toInt();
        if (index >= 0 && index < m_events.size())
            jumpToEvidenceMarker(m_events.at(index).toObject());
    });
}

// Builds one tab with a table and its paging row, and shows the first page before returning. The
// filler is kept in the button connections and called again at each page change, so what it
// captures must live as long as the dialog.
QTableWidget* SessionEvidenceDialog::addEvidenceTablePage(QTabWidget* tabs, const QString& objectName,
                                                          const QString& title, const QStringList& headers, int total,
                                                          const RowFiller& filler)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* table = new QTableWidget;
    table->setObjectName(objectName);
    table->setColumnCount(headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // While a page is filled, row r must stay entry start + r. With sorting on, QTableWidget can
    // move a row as soon as a cell is set, and the remaining cells would land in another row.
    table->setSortingEnabled(false);
    table->setWordWrap(false);
    table->horizontalHeader()->setStretchLastSection(true);
    // Left to right like the whole dialog; a Hebrew or Arabic wording still reads in its own
    // direction inside its cell.
    keepLeftToRight(table);
    layout->addWidget(table);

    auto* row = new QHBoxLayout;
    auto* previous = new QPushButton(trInterface("Previous page"));
    previous->setObjectName(objectName + QStringLiteral("Previous"));
    auto* label = new QLabel;
    label->setObjectName(objectName + QStringLiteral("Page"));
    auto* next = new QPushButton(trInterface("Next page"));
    next->setObjectName(objectName + QStringLiteral("Next"));
    row->addWidget(previous);
    row->addWidget(label);
    row->addStretch();
    row->addWidget(next);
    layout->addLayout(row);

    PageState state;
    state.total = total;
    state.table = table;
    state.filler = filler;
    state.previous = previous;
    state.next = next;
    state.label = label;
    // Each lambda holds its own copy of state, but the copies point to the same page number, so
    // Previous and Next step from the same place. A step past either end is clamped by pageOf.
    connect(previous, &QPushButton::clicked, this, [state] { showEvidencePage(state, *state.page - 1); });
    connect(next, &QPushButton::clicked, this, [state] { showEvidencePage(state, *state.page + 1); });
    showEvidencePage(state, 0);
    tabs->addTab(page, title);
    return table;
}

// Here row is the position on the visible page and index the position in m_presentations. On a
// later page the entry with index 60 may fill row 10 and is numbered 61. The cells must follow the
// header order given in the constructor.
void SessionEvidenceDialog::fillPresentationRow(QTableWidget* table, int row, int index) const
{
    const QJsonObject p = m_presentations.at(index).toObject();
    const QStringList cells{
        QString::number(index + 1),
        p.value(QStringLiteral("text")).toString(),
        responseText(p.value(QStringLiteral("answer")).toString()),
        formatEvidenceSeconds(p.value(QStringLiteral("onset")).toObject().value(QStringLiteral("host_elapsed_ms"))),
        formatEvidenceSeconds(p.value(QStringLiteral("control_held_ms"))),
        formatEvidenceSeconds(p.value(QStringLiteral("selection_delay_ms"))),
        QString::number(p.value(QStringLiteral("pause_events")).toInt(0)),
        stateText(p.value(QStringLiteral("state")).toString())};
    for (int c = 0; c < cells.size(); ++c)
        table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

void SessionEvidenceDialog::fillOperatorEventRow(QTableWidget* table, int row, int index) const
{
    const QJsonObject e = m_events.at(index).toObject();
    // The default of -1 marks an event that belongs to no question and leaves its wording empty. A
    // default of 0 would show the first question's text beside it.
    const int question = e.value(QStringLiteral("question_index")).toInt(-1);
    const QString wording = question >= 0 && question < m_mapping.size()
        ? m_mapping.at(question).toObject().value(QStringLiteral("text")).toString()
        : QString();
    const QStringList cells{eventKindLabel(e.value(QStringLiteral("kind")).toString()), wording,
                            fixed0(e.value(QStringLiteral("host_elapsed_ms"))),
                            fixed0(e.value(QStringLiteral("display_position")))};
    for (int c = 0; c < cells.size(); ++c)
        table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

// Goes from the current table row through the stored index to the presentation. Without a row, a
// first cell or a valid index it returns an empty object, which callers treat as no selection.
QJsonObject SessionEvidenceDialog::currentPresentation() const
{
    const int row = m_presentationTable ? m_presentationTable->currentRow() : -1;
    QTableWidgetItem* first = row >= 0 ? m_presentationTable->item(row, 0) : nullptr;
    if (!first)
        return QJsonObject();
    const int index = first->data(Qt::UserRole).toInt();
    return index >= 0 && index < m_presentations.size() ? m_presentations.at(index).toObject() : QJsonObject();
}

// Brings the wording field and jump buttons in line with the current row. With nothing selected
// the wording is cleared and all three buttons are disabled.
void SessionEvidenceDialog::updatePresentationSelection()
{
    const QJsonObject presentation = currentPresentation();
    if (m_wording)
        m_wording->setPlainText(presentation.value(QStringLiteral("text")).toString());
    for (int i = 0; i < 3; ++i) {
        if (!m_jump[i])
            continue;
        const QJsonObject marker = presentation.value(QLatin1String(jumpKeys[i])).toObject();
        // Each button has its own marker, so a presentation without an answer selection can still
        // offer its start and end. The window decides against the snapshot whether the marker can
        // be reached.
        m_jump[i]->setEnabled(m_window && !presentation.isEmpty()
                              && m_window->canSeekToEvidenceMarker(marker, m_snapshot));
    }
}

void SessionEvidenceDialog::jumpToEvidenceMarker(const QJsonObject& marker)
{
    if (!m_window || !m_navigation)
        return;
    QString message;
    m_window->seekToEvidenceMarker(marker, m_snapshot, &message);
    // Both pointers are tested again because the seek runs the main window's code between the two
    // checks.
    if (m_window && m_navigation)
        m_navigation->setText(message);
}

// Building or running the audio review may throw. The review is destroyed while the exception
// leaves the try block, so it is gone before the warning appears. The warning uses a fixed text
// and leaves out the exception's own message.
void SessionEvidenceDialog::openRoomAudioReview()
{
    if (!m_window)
        return;
    QPointer<SessionEvidenceDialog> self(this);
    try {
        std::unique_ptr<NativeAudioReviewDialog> review(
            new NativeAudioReviewDialog(m_databasePath, m_sessionsFolder, m_receipt, this, QStringLiteral("en")));
        m_dialogs.exec(*review);
    } catch (const std::exception&) {
        if (m_window && self)
            m_ask.warnOver(this, trInterface("Room Audio Unavailable"),
                           trInterface("Audio evidence changed or is unavailable. No playback or export opened; "
                                       "retain all original files."));
    }
}
