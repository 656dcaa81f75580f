/*
 * Lets an examiner load a prepared recording, mark record windows for its presentations and save a
 * descriptive analysis of them. Loading fills m_evidence and the table; buildWindowMarks() turns
 * the widgets into one JSON selection; saving computes from that selection in the background,
 * reads the recording again and stores the result only if evidence, path and selection are
 * unchanged. Edits clear the acknowledgement, without which no selection can be built. m_busy
 * keeps loading and saving from overlapping, and QPointer guards cover the dialog being deleted
 * while a call is running.
 */
#include "next/evidence/ui/NativeAnalysisReviewDialog.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "evidence/NativeAudioFileWork.h"
#include "evidence/recordingread/NativeRecordingReadJob.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/indexed/RecordedSourceDraft.h"
#include "next/evidence/indexed/ReviewedAnalysisInput.h"
#include "next/store/RecordingAnalysis.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace KestrilonNext {

namespace {

// Thrown by the failed checks in this dialog. Loading and saving catch it and show a fixed
// sentence instead of the code.
const char selectionInvalid[] = "native_review_selection_invalid";
const char loadRefusalText[] = "Recording unavailable or current question wording differs from its frozen binding. "
                               "No analysis was saved; retain all original files.";
// In the order of table columns 3 to 8; buildWindowMarks() finds a key by column - 3, so columns
// and keys must be moved together.
const char windowKeys[6][32] = {"baseline_start_record", "question_onset_record", "question_offset_record",
                                "answer_onset_record",   "answer_offset_record",  "recovery_end_record"};

[[noreturn]] void invalidSelection()
{
    throw std::runtime_error(selectionInvalid);
}

void requireSelection(bool condition)
{
    if (!condition)
        invalidSelection();
}

// Runs a function when the scope is left, by return or by exception. It cannot be copied, since a
// copy would run the function twice.
template <typename Function>
class ScopeExit
{
public:
    explicit ScopeExit(Function function) : m_function(std::move(function)) {}
    ~ScopeExit() { m_function(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    Function m_function;
};

template <typename Function>
ScopeExit<Function> onScopeExit(Function function)
{
    // Returning an unnamed object needs no copy or move under C++17, which is why this works
    // although copying is deleted.
    return ScopeExit<Function>(std::move(function));
}

// An empty 'member' reads an array of plain strings; otherwise that member is taken from each
// object. A value that is no array gives an empty list, and an element that does not fit gives an
// empty string, so positions are kept.
QStringList stringsOf(const QJsonValue &array, const QString &member)
{
    QStringList out;
    for (const QJsonValue &value : array.toArray())
        out << (member.isEmpty() ? value.toString() : value.toObject().value(member).toString());
    return out;
}

}

NativeAnalysisReviewDialog::Chooser::~Chooser() = default;

// Empty when the user leaves the file dialog without a choice.
QString NativeAnalysisReviewDialog::Chooser::receipt(QWidget *parent)
{
    return QFileDialog::getOpenFileName(parent, interfaceText("Original Prepared Session Receipt"), QString(),
                                        interfaceText("Prepared session (session-*.native-prepared)"));
}

// Builds the form with nothing loaded. Signals are connected only after a widget has its starting
// content, so that no slot runs before the widgets it touches exist; updateControls() comes last
// for the same reason.
NativeAnalysisReviewDialog::NativeAnalysisReviewDialog(Store *store, const QString &examId,
                                                       const QString &reviewerDefault, QWidget *parent)
    : QDialog(parent), m_commitReceipt(std::make_shared<CommitReceipt>()), m_store(store), m_examId(examId),
      m_chooser(&m_defaultChooser)
{
    setObjectName(QStringLiteral("nativeAnalysisReviewDialog"));
    setWindowTitle(interfaceText("Review Native Analysis Windows"));
    setLayoutDirection(uiLayoutDirection());
    resize(1260, 850);

    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(interfaceText(
        "Stored native counts and host-admission observations only. No calibrated units, device sample clock, speech "
        "boundaries or deception conclusion are inferred. Original evidence readback (up to 500,000 records), "
        "projection and descriptive calculation run in the background. Owner access and exact source bindings are "
        "rechecked before admission. Cancellation loads or saves nothing; a bounded read may still be finishing."));
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    layout->addWidget(intro);

    m_open = new QPushButton(interfaceText("Open Prepared Recording"));
    m_open->setObjectName(QStringLiteral("nativeAnalysisOpen"));
    connect(m_open, &QPushButton::clicked, this, [this] { chooseOriginalReceipt(); });
    layout->addWidget(m_open);

    auto *fieldGrid = new QGridLayout;
    const QStringList &names = nativeFieldNames();
    for (int i = 0; i < names.size(); ++i) {
        auto *box = new QCheckBox(names.at(i));
        box->setObjectName(QStringLiteral("nativeAnalysisField_") + names.at(i));
        connect(box, &QCheckBox::toggled, this, [this] { invalidateReview(); });
        // Six boxes to a row: field 7 goes to row 1, column 1. The position in m_fields is also
        // the position in nativeFieldNames(), which buildWindowMarks() relies on.
        fieldGrid->addWidget(box, i / 6, i % 6);
        m_fields.push_back(box);
    }
    layout->addLayout(fieldGrid);

    auto *boundsRow = new QWidget;
    // Keeps the record bounds in ascending order from left to right even when the interface
    // language runs the other way.
    boundsRow->setLayoutDirection(Qt::LeftToRight);
    auto *bounds = new QHBoxLayout(boundsRow);
    bounds->setContentsMargins(0, 0, 0, 0);
    const auto addEdit = [&](const char *label, const char *name) {
        auto *edit = new QLineEdit;
        edit->setObjectName(QLatin1String(name));
        bounds->addWidget(new QLabel(interfaceText(label)));
        bounds->addWidget(edit);
        connect(edit, &QLineEdit::textChanged, this, [this] { invalidateReview(); });
        return edit;
    };
    m_first = addEdit("First Record (0-based)", "nativeAnalysisFirstRecord");
    m_last = addEdit("Last Record (inclusive; maximum 10,000 rows)", "nativeAnalysisLastRecord");
    m_maxGap = addEdit("Explicit Maximum Gap (host seconds; >0 to 60)", "nativeAnalysisMaxGapSeconds");
    layout->addWidget(boundsRow);

    auto *windowsIntro = new QLabel(interfaceText(
        "Select actual presentations and enter all six absolute record indices explicitly. Every window starts "
        "empty. Question-control marks and a Yes/No click are not detected speech or answer duration. Do not infer "
        "missing boundaries."));
    windowsIntro->setWordWrap(true);
    windowsIntro->setTextFormat(Qt::PlainText);
    layout->addWidget(windowsIntro);

    m_windows = new QTableWidget(0, 9);
    m_windows->setObjectName(QStringLiteral("nativeAnalysisWindows"));
    m_windows->setLayoutDirection(Qt::LeftToRight);
    m_windows->setHorizontalHeaderLabels(
        {interfaceText("Use"), interfaceText("Presentation"), interfaceText("Exact Frozen Question"),
         interfaceText("Baseline Start"), interfaceText("Question Start"), interfaceText("Question End"),
         interfaceText("Answer Start"), interfaceText("Answer End"), interfaceText("Recovery End")});
    // Row i must stay presentation i of m_presentations, because buildWindowMarks() pairs them by
    // index; sorting would attach marks to the wrong question.
    m_windows->setSortingEnabled(false);
    m_windows->setWordWrap(false);
    m_windows->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_windows->setColumnWidth(0, 45);
    m_windows->setColumnWidth(1, 115);
    for (int column = 3; column <= 8; ++column)
        m_windows->setColumnWidth(column, 120);
    // Also fires while a load fills the table, which is why invalidateReview() looks at
    // m_populating.
    connect(m_windows, &QTableWidget::itemChanged, this, [this] { invalidateReview(); });
    layout->addWidget(m_windows, 1);

    layout->addWidget(new QLabel(interfaceText("Reviewer Attribution")));
    m_reviewer = new QLineEdit(reviewerDefault);
    m_reviewer->setObjectName(QStringLiteral("nativeAnalysisReviewer"));
    m_reviewer->setMaxLength(200);
    connect(m_reviewer, &QLineEdit::textChanged, this, [this] { invalidateReview(); });
    layout->addWidget(m_reviewer);

    layout->addWidget(new QLabel(interfaceText("Reason and Limitations for These Explicit Windows")));
    m_reason = new QTextEdit;
    m_reason->setObjectName(QStringLiteral("nativeAnalysisReviewReason"));
    m_reason->setAcceptRichText(false);
    m_reason->setMaximumHeight(85);
    connect(m_reason, &QTextEdit::textChanged, this, [this] { invalidateReview(); });
    layout->addWidget(m_reason);

    m_acknowledgement = new QCheckBox(interfaceText(
        "I reviewed these exact source fields, range, six window boundaries and gap tolerance. Host admission is not "
        "device sample or speech timing; this saves descriptive analysis only."));
    m_acknowledgement->setObjectName(QStringLiteral("nativeAnalysisAcknowledgement"));
    // Goes to updateControls() and not to invalidateReview(), which would clear the tick just
    // made.
    connect(m_acknowledgement, &QCheckBox::toggled, this, [this] { updateControls(); });
    layout->addWidget(m_acknowledgement);

    m_save = new QPushButton(interfaceText("Save Descriptive Analysis"));
    m_save->setObjectName(QStringLiteral("nativeAnalysisSave"));
    connect(m_save, &QPushButton::clicked, this, [this] { commitReviewedAnalysis(); });
    layout->addWidget(m_save);

    m_status = new QLabel(interfaceText("No recording selected. Nothing has been analyzed or saved."));
    m_status->setObjectName(QStringLiteral("nativeAnalysisStatus"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(interfaceText("Close"));
    // Close takes the same way as Escape, through the override of reject() that refuses while work
    // is running.
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    layout->addWidget(buttons);

    updateControls();
}

NativeAnalysisReviewDialog::~NativeAnalysisReviewDialog() = default;

// Null brings back the built-in chooser, so m_chooser can be used without a test. The dialog keeps
// only the pointer: a chooser passed in must live as long as it is in use here.
void NativeAnalysisReviewDialog::setChooser(Chooser *chooser)
{
    m_chooser = chooser ? chooser : &m_defaultChooser;
}

// Derives the enabled state of the controls from m_busy, m_evidence and the acknowledgement, so it
// must be called after one of these changes. The text fields need no recording, which lets
// reviewer and reason be written beforehand.
void NativeAnalysisReviewDialog::updateControls()
{
    const bool loaded = m_evidence != nullptr;
    m_open->setEnabled(!m_busy);
    for (QCheckBox *box : m_fields)
        box->setEnabled(!m_busy && loaded);
    for (QWidget *edit : {static_cast<QWidget *>(m_first), static_cast<QWidget *>(m_last),
                          static_cast<QWidget *>(m_maxGap), static_cast<QWidget *>(m_reviewer),
                          static_cast<QWidget *>(m_reason)})
        edit->setEnabled(!m_busy);
    m_windows->setEnabled(!m_busy && loaded);
    m_acknowledgement->setEnabled(!m_busy && loaded);
    m_save->setEnabled(!m_busy && loaded && m_acknowledgement->isChecked());
}

// An acknowledgement holds only for the exact content it was given for, so an edit takes it back
// and disables saving. Changes made by the load itself are skipped through m_populating.
void NativeAnalysisReviewDialog::invalidateReview()
{
    if (m_populating)
        return;
    m_acknowledgement->setChecked(false);
    updateControls();
}

// Accepts only the plain decimal form, by writing the number back and comparing. " 12 " gives 12;
// "007" comes back as "7" and is refused, as are "+5", "-1", an empty cell and a number too large
// for int.
int NativeAnalysisReviewDialog::parseRecordIndex(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    requireSelection(ok && value >= 0 && QString::number(value) == trimmed);
    return value;
}

void NativeAnalysisReviewDialog::chooseOriginalReceipt()
{
    // The file dialog runs its own event loop, in which this dialog can be deleted; the pointer is
    // then null and no member may be touched.
    QPointer<NativeAnalysisReviewDialog> self(this);
    QString path;
    try {
        path = m_chooser->receipt(this);
    } catch (...) {
        // A chooser that throws counts as no choice, and the recording loaded before stays.
        path.clear();
    }
    if (self && !path.isEmpty())
        loadPreparedRecording(path, nullptr);
}

// Leaves the dialog without a recording. The receipt path and the controls are not touched, so
// callers clear m_loadedReceiptPath and call updateControls() themselves.
void NativeAnalysisReviewDialog::resetLoaded()
{
    m_evidence.reset();
    m_presentations = QJsonArray();
    m_windows->setRowCount(0);
}

// Replaces the loaded recording with the one behind 'receiptPath'. The old one is dropped first,
// so a failed load leaves the dialog empty, not showing earlier evidence. With 'expected' set, the
// newly read evidence must also equal it. Reviewer and reason survive; fields, range and gap are
// cleared. Returns false while other work is running, without changing anything.
bool NativeAnalysisReviewDialog::loadPreparedRecording(const QString &receiptPath,
                                                       std::shared_ptr<const NativeRecordingEvidence> expected)
{
    if (m_busy)
        return false;
    QPointer<NativeAnalysisReviewDialog> self(this);
    // Set before the first clear(), because each of the changes below would otherwise pass through
    // invalidateReview().
    m_populating = true;
    resetLoaded();
    m_loadedReceiptPath.clear();
    m_acknowledgement->setChecked(false);
    m_first->clear();
    m_last->clear();
    m_maxGap->clear();
    for (QCheckBox *box : m_fields)
        box->setChecked(false);
    m_busy = true;
    updateControls();
    // Covers the early returns too, and does nothing once the dialog is gone. Without it a
    // leftover m_busy would block loading, saving and closing.
    const auto guard = onScopeExit([self] {
        if (self) {
            self->m_busy = false;
            self->m_populating = false;
            self->updateControls();
        }
    });
    try {
        requireSelection(m_store != nullptr);
        const NativeRecordingReadJob::RequestPtr request =
            NativeRecordingReadJob::makeRequest(*m_store, m_examId, receiptPath);
        // Asked again after the calls below as well: if the dialog was deleted meanwhile, even
        // reading m_store would be a use of freed memory.
        if (!self)
            return false;
        NativeRecordingReadJob::EvidencePtr evidence;
        const bool read = NativeRecordingReadJob::runWithoutHoldingEvidence(
            this, request, evidence,
            interfaceText("Reading the original prepared recording in the background. Leaving this operation loads "
                          "no evidence; the bounded read may finish after cancellation."));
        if (!self)
            return false;
        requireSelection(read && evidence);
        if (expected)
            requireSelection(evidence->evidence() == expected->evidence());
        verifyNativeIndexedEvidence(*m_store, request, evidence);
        if (!self)
            return false;
        // The questions must still read as they did when frozen; a recording whose wording has
        // since changed is refused before it is shown.
        requireCurrentFrozenQuestions(evidence->evidence());
        if (!self)
            return false;
        const QJsonValue presentations = evidence->evidence().value(QStringLiteral("presentations"));
        requireSelection(presentations.isArray());
        const QJsonArray list = presentations.toArray();
        requireSelection(!list.isEmpty() && list.size() <= 1000);
        m_presentations = list;
        m_windows->setRowCount(list.size());
        for (int i = 0; i < list.size(); ++i) {
            const QJsonObject presentation = list.at(i).toObject();
            // A malformed presentation throws in the middle of filling; the handler below then
            // removes the rows already added.
            requireSelection(list.at(i).isObject()
                             && presentation.value(QStringLiteral("question_id")).isString()
                             && presentation.value(QStringLiteral("text")).isString());
            auto *use = new QTableWidgetItem;
            use->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            use->setCheckState(Qt::Unchecked);
            m_windows->setItem(i, 0, use);
            const QJsonValue number = presentation.value(QStringLiteral("presentation"));
            // For display only: a value that is not a number shows as 0, while buildWindowMarks()
            // takes the original value from m_presentations.
            auto *numberItem =
                new QTableWidgetItem(QString::number(number.isDouble() ? qint64(number.toDouble()) : 0));
            numberItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            m_windows->setItem(i, 1, numberItem);
            auto *text = new QTableWidgetItem(presentation.value(QStringLiteral("text")).toString());
            text->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            m_windows->setItem(i, 2, text);
            // A new row has no items, and buildWindowMarks() refuses a missing one. The empty text
            // fails parseRecordIndex(), so a ticked row cannot be saved until all six cells are
            // filled.
            for (int column = 3; column <= 8; ++column)
                m_windows->setItem(i, column, new QTableWidgetItem);
        }
        // Set only after the whole table is filled, since a non-null m_evidence is what counts as
        // loaded and enables the review controls.
        m_evidence = evidence;
        m_loadedReceiptPath = receiptPath;
        m_status->setText(interfaceTextArgs(
            "Verified in-memory recording snapshot: %1 records and %2 actual presentations. Select channels and a "
            "bounded range, then explicitly review all required windows. No analysis has been saved.",
            {QString::number(evidence->recordCount()), QString::number(list.size())}));
        m_populating = false;
        updateControls();
        return true;
    } catch (...) {
        // Whatever failed, the outcome is the same: nothing loaded and one general message.
        if (self) {
            resetLoaded();
            m_loadedReceiptPath.clear();
            m_status->setText(interfaceText(loadRefusalText));
            m_populating = false;
            updateControls();
        }
        return false;
    }
}

// Compares the stored questions with those frozen in the evidence: same count, and at each
// position the same id, exam, text and type. Called on loading and twice during a save, since the
// wording can change in between. Whatever goes wrong inside, callers get the one selection code.
void NativeAnalysisReviewDialog::requireCurrentFrozenQuestions(const QJsonObject &evidence)
{
    try {
        QPointer<NativeAnalysisReviewDialog> self(this);
        const QJsonValue frozenValue = evidence.value(QStringLiteral("frozen_questions"));
        requireSelection(evidence.value(QStringLiteral("exam_id")) == QJsonValue(m_examId) && frozenValue.isArray()
                         && !frozenValue.toArray().isEmpty() && m_store);
        const QJsonArray frozen = frozenValue.toArray();
        QStringList ids;
        for (const QJsonValue &question : frozen)
            ids << question.toObject().value(QStringLiteral("id")).toString();
        // A local copy, because the comparison after the read must not depend on a member of a
        // dialog that may be gone.
        const QString examId = m_examId;
        const QJsonArray current = NativeOwnerRead::readQuestionWordings(*m_store, examId, ids);
        // A question no longer returned shows up as a smaller count. The loop compares by
        // position, so the answer has to come in the order of 'ids'.
        requireSelection(self && current.size() == frozen.size());
        for (int i = 0; i < frozen.size(); ++i) {
            const QJsonObject now = current.at(i).toObject();
            const QJsonObject then = frozen.at(i).toObject();
            requireSelection(now.value(QStringLiteral("id")) == then.value(QStringLiteral("id"))
                             && now.value(QStringLiteral("exam_id")) == QJsonValue(examId)
                             && now.value(QStringLiteral("text")) == then.value(QStringLiteral("text"))
                             && now.value(QStringLiteral("type")) == then.value(QStringLiteral("type")));
        }
    } catch (...) {
        invalidSelection();
    }
}

// Reads the widgets into field ids, record range and review, or throws if something is missing or
// out of range. Unchanged widgets give an equal object, so saving can call it again and compare
// the results to learn whether the examiner's input has changed.
QJsonObject NativeAnalysisReviewDialog::buildWindowMarks() const
{
    requireSelection(m_evidence && m_acknowledgement->isChecked());
    QJsonArray fieldIds;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i]->isChecked())
            fieldIds.append(nativeFieldNames().at(int(i)));
    }
    requireSelection(!fieldIds.isEmpty());
    const int first = parseRecordIndex(m_first->text());
    const int last = parseRecordIndex(m_last->text());
    // Both ends count, hence the + 1: records 5 to 10004 are 10000 rows and pass, 5 to 10005 are
    // refused. The arithmetic is done in 64 bits so that it cannot overflow.
    requireSelection(last >= first && qint64(last) < m_evidence->recordCount()
                     && qint64(last) - qint64(first) + 1 <= 10000);
    bool ok = false;
    const double gap = m_maxGap->text().trimmed().toDouble(&ok);
    requireSelection(ok && std::isfinite(gap) && gap > 0 && gap <= 60);
    const QString reviewer = m_reviewer->text().trimmed();
    requireSelection(!reviewer.isEmpty());
    const QString reason = m_reason->toPlainText();
    // The limit counts the text as typed, including outer spaces, although the review stores it
    // trimmed.
    requireSelection(!reason.trimmed().isEmpty() && reason.size() <= 4096);

    QJsonArray marks;
    for (int row = 0; row < m_windows->rowCount(); ++row) {
        requireSelection(row < m_presentations.size());
        const QTableWidgetItem *use = m_windows->item(row, 0);
        requireSelection(use != nullptr);
        // Cells of a row that is not ticked are never parsed, so half-filled indices there do not
        // stop a save.
        if (use->checkState() != Qt::Checked)
            continue;
        const QJsonObject presentation = m_presentations.at(row).toObject();
        QJsonObject mark{{QStringLiteral("presentation"), presentation.value(QStringLiteral("presentation"))},
                         {QStringLiteral("question_id"), presentation.value(QStringLiteral("question_id"))}};
        for (int column = 3; column <= 8; ++column) {
            const QTableWidgetItem *cell = m_windows->item(row, column);
            requireSelection(cell != nullptr);
            // Column 5, for instance, gives index 2, "question_offset_record". Here a cell is
            // checked only for being a plain non-negative index.
            mark.insert(QLatin1String(windowKeys[column - 3]), parseRecordIndex(cell->text()));
        }
        marks.append(mark);
    }
    requireSelection(!marks.isEmpty());

    // The digest ties the review to the loaded evidence. The digest of the source draft is added
    // later, in the background work, where that draft is first built.
    const QJsonObject review{
        {QStringLiteral("contract"), QStringLiteral("native-reviewed-window-marks-1")},
        {QStringLiteral("source_evidence_summary_digest"), jsonDigest(m_evidence->evidence())},
        {QStringLiteral("reviewer"), reviewer},
        {QStringLiteral("reason"), reason.trimmed()},
        {QStringLiteral("acknowledge_host_admission_not_device_or_speech"), true},
        {QStringLiteral("max_gap_seconds"), gap},
        {QStringLiteral("presentations"), marks},
    };
    return QJsonObject{{QStringLiteral("field_ids"), fieldIds},
                       {QStringLiteral("first_record"), first},
                       {QStringLiteral("last_record"), last},
                       {QStringLiteral("review"), review}};
}

// Saves in four steps: take the selection, compute the analysis in the background, read the
// recording a second time and compare it with the first, then store. Each step can take long
// enough for things to change, so the earlier conditions are tested again after it. A failure
// before the store call saves nothing, and the tick is cleared so that the examiner has to confirm
// again.
void NativeAnalysisReviewDialog::commitReviewedAnalysis()
{
    if (m_busy)
        return;
    QPointer<NativeAnalysisReviewDialog> self(this);
    // A shared copy, so that the result of a finished save can still be recorded if the dialog is
    // deleted during it.
    const std::shared_ptr<CommitReceipt> receipt = m_commitReceipt;
    m_busy = true;
    updateControls();
    // Declared outside the try block, so it runs after the handler: the controls come back once
    // the final status text is in place.
    const auto guard = onScopeExit([self] {
        if (self) {
            self->m_busy = false;
            self->updateControls();
        }
    });
    bool published = false;
    try {
        const QJsonObject selection = buildWindowMarks();
        const std::shared_ptr<const NativeRecordingEvidence> evidence = m_evidence;
        const QJsonObject evidenceObject = evidence->evidence();
        requireCurrentFrozenQuestions(evidenceObject);
        if (!self)
            return;
        const QString path = m_loadedReceiptPath;
        const QString examId = m_examId;
        const QStringList fieldIds = stringsOf(selection.value(QStringLiteral("field_ids")), QString());
        const QStringList questionIds =
            stringsOf(evidenceObject.value(QStringLiteral("frozen_questions")), QStringLiteral("id"));

        // Captures values only, no widget and no 'this', because it runs in the background while
        // the dialog may change or go.
        const NativeAudioFileWork::Work prepareReviewedAnalysis =
            [evidence, selection, fieldIds, questionIds](const NativeAudioFileWork::CancelQuery &cancelled) {
                const int first = selection.value(QStringLiteral("first_record")).toInt();
                const int last = selection.value(QStringLiteral("last_record")).toInt();
                const std::shared_ptr<const NativeAnalysisSource> source =
                    buildRecordedSourceDraft(evidence, fieldIds, first, last, cancelled);
                QJsonObject review = selection.value(QStringLiteral("review")).toObject();
                // Binds the review to the very draft it is joined with on the next line; the draft
                // depends on the chosen fields and range.
                review.insert(QStringLiteral("source_draft_digest"), jsonDigest(source->object()));
                const QJsonObject reviewed = buildReviewedAnalysisInput(evidence, source, review, cancelled);
                // Asked before and after the analysis, which is given no cancel query of its own;
                // a cancelled run thus ends without a success flag.
                if (cancelled && cancelled())
                    throw std::runtime_error("cancelled");
                NativeAudioFileWork::Result done;
                done.payload = analyzeRecordingV1(reviewed, questionIds);
                if (cancelled && cancelled())
                    throw std::runtime_error("cancelled");
                done.success = true;
                return done;
            };
        NativeAudioFileWork::Result prepared;
        const bool finished = NativeAudioFileWork::run(
            this, prepareReviewedAnalysis, prepared,
            interfaceText("Preparing reviewed native windows and descriptive analysis in the background. Leaving this "
                          "operation saves no analysis."));
        // 'self' stands first because the other conditions read members. buildWindowMarks() throws
        // if the acknowledgement was cleared during the work, which ends the save just as a
        // different selection does.
        requireSelection(self && finished && prepared.success && m_evidence == evidence
                         && m_loadedReceiptPath == path && buildWindowMarks() == selection);
        const QJsonObject payload = prepared.payload;

        // A fresh request for the same path, as the second read has to go back to the recording
        // and not to what is in memory.
        const NativeRecordingReadJob::RequestPtr request =
            NativeRecordingReadJob::makeRequest(*m_store, examId, path);
        if (!self)
            return;
        NativeRecordingReadJob::EvidencePtr again;
        const bool reread = NativeRecordingReadJob::runHoldingEvidence(
            this, request, again,
            interfaceText("Rechecking the original recording in the background before saving. Leaving this operation "
                          "saves no analysis."));
        if (!self)
            return;
        // Unlike loading, this read must hold leases on the evidence; a result without one is
        // refused. 'again' stays in scope until after the store call.
        requireSelection(reread && again && again->leaseCount() > 0);
        verifyNativeIndexedEvidence(*m_store, request, again);
        if (!self)
            return;
        // The payload was computed from the first read, so it may be stored only if the second
        // read gives equal evidence.
        requireSelection(again->evidence() == evidenceObject);
        requireCurrentFrozenQuestions(again->evidence());
        if (!self)
            return;
        requireSelection(buildWindowMarks() == selection);

        // Built before the store call, so that a failing digest or owner token stops the save
        // while nothing is written. The analysis id stays empty until the store returns it.
        auto commit = std::make_shared<Commit>(
            Commit{examId, QString(), jsonDigest(payload), NativeOwnerRead::requireOwnerToken(*m_store)});
        // Handed to the store call so that it can ask whether the review still stands.
        // buildWindowMarks() throws on incomplete input, which has to become a plain "no" here.
        const std::function<bool()> stillCurrent = [self, evidence, path, selection] {
            try {
                return self && self->m_evidence == evidence && self->m_loadedReceiptPath == path
                    && self->buildWindowMarks() == selection;
            } catch (...) {
                return false;
            }
        };
        commit->analysisId =
            NativeOwnerRead::saveIndexedEvidenceAnalysis(*m_store, examId, payload, evidenceObject, stillCurrent);
        // From here on the analysis exists. The receipt and the flag are set before any widget is
        // touched, so that a later exception is not reported as a failed save.
        receipt->commit = commit;
        published = true;
        if (self) {
            // Saving again takes a new tick. Clearing it runs the connected slots, hence the
            // second look at 'self'.
            m_acknowledgement->setChecked(false);
            if (self)
                m_status->setText(interfaceText(
                    "Descriptive analysis saved for this exact recording and explicitly reviewed windows. No workflow "
                    "completion, professional acceptance or deception conclusion was granted."));
        }
    } catch (...) {
        if (published || !self)
            return;
        m_acknowledgement->setChecked(false);
        // The receipt outlasts single attempts, so a failure after an earlier success names the
        // analysis already stored and does not suggest that nothing was saved.
        if (receipt->commit)
            m_status->setText(interfaceTextArgs("An earlier analysis was saved (%1). This attempt did not save "
                                                "another analysis. No original recording files were changed.",
                                                {receipt->commit->analysisId}));
        else
            m_status->setText(interfaceText("Analysis was not saved: evidence, selection or explicit review is "
                                            "missing, changed, cancelled or unavailable. No original files were "
                                            "changed."));
        updateControls();
    }
}

// Ignored while a load or save is running, so the dialog cannot be closed by Escape or Close under
// it; once m_busy is cleared, closing works as usual.
void NativeAnalysisReviewDialog::reject()
{
    if (m_busy)
        return;
    QDialog::reject();
}

}
