// The analysts' four judgments: editors filled from the selection, records handed to the
// service, which checks the role, validates, audits and stores.
#include "workflow/exam/ui/PostExamAnalyticsTab.h"

#include "classic/AskUser.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/exam/AnalyticsLabels.h"
#include "workflow/exam/AnalyticsReviewInput.h"
#include "workflow/exam/PostExamAnalyticsTexts.h"
#include "workflow/exam/ui/TabWidgets.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableWidget>

#include <initializer_list>

// The table row is used directly as an index into the loaded events, so the table has to list them
// in the same order. A row beyond the loaded data counts as no selection, and callers must test
// for -1 before indexing.
int PostExamAnalyticsTab::selectedQuestionRow() const
{
    const int row = m_questionTable->currentRow();
    return row >= 0 && row < m_data.events.size() ? row : -1;
}

int PostExamAnalyticsTab::selectedRepeatRow() const
{
    const int row = m_repeatTable->currentRow();
    return row >= 0 && row < m_data.repeatGroups.size() ? row : -1;
}

// The order is baseline start and end, response start and end, then recovery start and end, the
// same as when the fields are filled.
QStringList PostExamAnalyticsTab::boundaryTexts() const
{
    QStringList texts;
    for (QLineEdit *edit : m_boundaryEdits)
        texts << edit->text();
    return texts;
}

// Common end of the three review saves: shows a refusal, or marks the editor as stored, reloads
// and confirms. Its result tells a caller that is saving several editors whether to go on.
bool PostExamAnalyticsTab::reportSave(const QString &title, const WorkflowResult &result, FormInput &editor)
{
    // After a refusal the editor is neither marked nor reloaded, so the typed input stays in place
    // and still counts as unsaved.
    if (!result.ok) {
        m_ask->warnOver(this, title, trInterfaceText(result.message));
        return false;
    }
    // Stored: the reload below shows it, and only the other editors' input is carried over.
    editor.markShown();
    // When the reload reports false, the method leaves at once without touching the tab again.
    if (!reloadAndAnnounce())
        return false;
    m_ask->informOver(this, title, trInterfaceText(result.message));
    return true;
}

// 0 stands for no selected question, and the same value is kept in m_editorEvent when the editors
// are empty.
int PostExamAnalyticsTab::shownEventId() const
{
    const int row = selectedQuestionRow();
    return row < 0 ? 0 : m_data.events.at(row).event_id;
}

int PostExamAnalyticsTab::shownRepeatGroupId() const
{
    const int row = selectedRepeatRow();
    return row < 0 ? 0 : m_data.repeatGroups.at(row).question_repeat_group_id;
}

// Guards the event, window and exclusion editors when another question is chosen. The table has
// already moved by now, so the selection is compared with m_editorEvent, the question the editors
// were last filled for; choosing the same question again asks nothing.
void PostExamAnalyticsTab::onQuestionRowChosen()
{
    const int chosen = shownEventId();
    if (chosen != m_editorEvent && (m_eventInput.isEdited() || m_windowInput.isEdited() || m_exclusionInput.isEdited())) {
        // The tab may be destroyed while the box is open. The pointer then turns null, and no
        // member may be used after that.
        const QPointer<PostExamAnalyticsTab> alive(this);
        const ReplaceInput choice = askBeforeReplacingInput(*m_ask, this, trInterface("Post-Exam Analytics"));
        if (!alive)
            return;
        if (choice != ReplaceInput::Discard) {
            // The editors' event is selected again: kept, or stored before the chosen one shows.
            restoreSelection(m_editorEvent, shownRepeatGroupId());
            if (choice == ReplaceInput::Keep || !saveEventEditors() || !alive)
                return;
            restoreSelection(chosen, shownRepeatGroupId());
        }
    }
    onQuestionSelectionChanged();
}

// Follows the same steps as onQuestionRowChosen, but for the repeat editor alone; the selected
// question is passed along unchanged each time.
void PostExamAnalyticsTab::onRepeatSelectionChanged()
{
    const int chosen = shownRepeatGroupId();
    if (chosen != m_editorGroup && m_repeatInput.isEdited()) {
        const QPointer<PostExamAnalyticsTab> alive(this);
        const ReplaceInput choice = askBeforeReplacingInput(*m_ask, this, trInterface("Post-Exam Analytics"));
        if (!alive)
            return;
        if (choice != ReplaceInput::Discard) {
            restoreSelection(shownEventId(), m_editorGroup);
            if (choice == ReplaceInput::Keep || !saveRepeatReview() || !alive)
                return;
            restoreSelection(shownEventId(), chosen);
        }
    }
    refreshRepeatReviewEditor();
}

void PostExamAnalyticsTab::onSaveEventReview()
{
    saveEventReview();
}

bool PostExamAnalyticsTab::saveEventReview()
{
    const QString title = trInterface("Event Review");
    EventReviewInput input;
    // The codes come from the item data, not from the visible text, so what is stored does not
    // depend on the interface language.
    input.reviewedTiming = m_timingCombo->currentData().toString();
    input.reviewedQuality = m_qualityCombo->currentData().toString();
    input.artifactReview = m_artifactCombo->currentData().toString();
    input.note = m_eventNote->toPlainText();
    input.overrideReason = m_eventOverride->text();
    AnalyticsEventReviewRecord record;
    if (!buildEventReview(m_data, selectedQuestionRow(), input, record)) {
        m_ask->informOver(this, title, trInterface("Select a question event before saving a review."));
        return false;
    }
    // Only this editor is marked as stored; input typed into the others remains unsaved.
    return reportSave(title, m_service->saveEventReview(record), m_eventInput);
}

void PostExamAnalyticsTab::onSaveRepeatReview()
{
    saveRepeatReview();
}

bool PostExamAnalyticsTab::saveRepeatReview()
{
    const QString title = trInterface("Repeat Review");
    RepeatReviewInput input;
    input.reviewedConsistency = m_consistencyCombo->currentData().toString();
    input.note = m_repeatNote->toPlainText();
    input.overrideReason = m_repeatOverride->text();
    RepeatGroupReviewRecord record;
    if (!buildRepeatReview(m_data, selectedRepeatRow(), input, record)) {
        m_ask->informOver(this, title, trInterface("Select a repeat group before saving a review."));
        return false;
    }
    return reportSave(title, m_service->saveRepeatGroupReview(record), m_repeatInput);
}

void PostExamAnalyticsTab::onSaveWindowCorrection()
{
    saveWindowCorrection();
}

bool PostExamAnalyticsTab::saveWindowCorrection()
{
    const QString title = trInterface("Window Correction");
    AnalyticsWindowCorrectionRecord record;
    QString error;
    if (!buildWindowCorrection(m_data, selectedQuestionRow(), boundaryTexts(), m_correctionReason->text(), record,
                               error)) {
        // A failure without an error text means that no question is selected; otherwise the text
        // says what is wrong with the input.
        if (error.isEmpty())
            m_ask->informOver(this, title, trInterface("Select a question event before saving reviewed windows."));
        else
            m_ask->warnOver(this, title, error);
        return false;
    }
    return reportSave(title, m_service->saveWindowCorrection(record), m_windowInput);
}

void PostExamAnalyticsTab::onAddExclusion()
{
    const QString title = trInterface("Segment Exclusion");
    AnalyticsSegmentExclusionRecord record;
    QString error;
    if (!buildSegmentExclusion(m_data, selectedQuestionRow(), m_exclusionCombo->currentData().toString(),
                               m_exclusionStart->text(), m_exclusionEnd->text(), m_exclusionNote->text(), record,
                               error)) {
        if (error.isEmpty())
            m_ask->informOver(this, title, trInterface("Select a question event before adding an exclusion."));
        else
            m_ask->warnOver(this, title, error);
        return;
    }
    // This does not go through reportSave, but keeps its order: on refusal the fields stay as
    // typed, and on success they are marked before the reload so that they are not carried over as
    // unsaved.
    const WorkflowResult result = m_service->addSegmentExclusion(record);
    if (!result.ok) {
        m_ask->warnOver(this, title, trInterfaceText(result.message));
        return;
    }
    // Added: what its editor holds is stored.
    m_exclusionInput.markShown();
    if (reloadAndAnnounce())
        m_ask->informOver(this, title, trInterfaceText(result.message));
}

void PostExamAnalyticsTab::refreshEventReviewEditor()
{
    const int row = selectedQuestionRow();
    m_eventReviewState->setText(eventReviewStateText(m_data, row));
    // The row is tested first because -1 cannot index the events. A null review means either no
    // selection or no stored review, and the note and override are emptied in both cases.
    const AnalyticsEventReviewRecord *review =
        row < 0 ? nullptr : findEventReview(m_data.eventReviews, m_data.events.at(row).event_id);
    // The editor belongs to the chosen question: with none chosen, typing there would go nowhere.
    for (QWidget *field : std::initializer_list<QWidget *>{m_timingCombo, m_qualityCombo, m_artifactCombo,
                                                           m_eventNote, m_eventOverride})
        field->setEnabled(row >= 0);
    if (row < 0) {
        m_timingCombo->setCurrentIndex(0);
        m_qualityCombo->setCurrentIndex(0);
        m_artifactCombo->setCurrentIndex(0);
    } else {
        selectStoredCode(m_timingCombo, review ? review->reviewed_timing_confidence : QString());
        selectStoredCode(m_qualityCombo, review ? review->reviewed_quality_state : QString());
        selectStoredCode(m_artifactCombo, review ? review->artifact_review_state : QString());
    }
    m_eventNote->setPlainText(review ? review->review_note : QString());
    m_eventOverride->setText(review ? review->override_reason : QString());
    // Must follow the last field change above, or the values just loaded would be taken for typed
    // ones.
    m_eventInput.markShown();
    // Records which question the editors now belong to; onQuestionRowChosen relies on it to notice
    // a change and to find the way back.
    m_editorEvent = shownEventId();
}

void PostExamAnalyticsTab::refreshRepeatReviewEditor()
{
    const int row = selectedRepeatRow();
    m_repeatReviewState->setText(repeatReviewStateLineText(m_data, row));
    const RepeatGroupReviewRecord *review =
        row < 0 ? nullptr
                : findRepeatGroupReview(m_data.repeatReviews, m_data.repeatGroups.at(row).question_repeat_group_id);
    for (QWidget *field : std::initializer_list<QWidget *>{m_consistencyCombo, m_repeatNote, m_repeatOverride})
        field->setEnabled(row >= 0);
    if (row < 0)
        m_consistencyCombo->setCurrentIndex(0);
    else
        selectStoredCode(m_consistencyCombo, review ? review->reviewed_consistency_state : QString());
    m_repeatNote->setPlainText(review ? review->review_note : QString());
    m_repeatOverride->setText(review ? review->override_reason : QString());
    m_repeatInput.markShown();
    // The counterpart of m_editorEvent for the repeat editor, compared in
    // onRepeatSelectionChanged.
    m_editorGroup = shownRepeatGroupId();
}

// Fills the six boundaries from the stored correction if the question has one, otherwise from the
// machine windows, so the analyst starts from real positions and not from blanks.
void PostExamAnalyticsTab::refreshWindowCorrectionEditor()
{
    const int row = selectedQuestionRow();
    for (QLineEdit *edit : m_boundaryEdits)
        edit->setEnabled(row >= 0);
    for (QWidget *field : std::initializer_list<QWidget *>{m_correctionReason, m_exclusionCombo, m_exclusionStart,
                                                           m_exclusionEnd, m_exclusionNote})
        field->setEnabled(row >= 0);
    if (row < 0) {
        for (QLineEdit *edit : m_boundaryEdits)
            edit->clear();
        m_correctionReason->clear();
        m_exclusionStart->clear();
        m_exclusionEnd->clear();
        m_exclusionNote->clear();
        // Both inputs are marked because both sets of fields were just cleared; otherwise the
        // emptied fields could count as edits with no question to save them to.
        m_windowInput.markShown();
        m_exclusionInput.markShown();
        return;
    }
    const int eventId = m_data.events.at(row).event_id;
    if (const AnalyticsWindowCorrectionRecord *c = findWindowCorrection(m_data.corrections, eventId)) {
        // The order has to match that of m_boundaryEdits and of the machine windows read by index
        // below.
        const int values[6] = {c->reviewed_baseline_start, c->reviewed_baseline_end, c->reviewed_response_start,
                               c->reviewed_response_end,   c->reviewed_recovery_start, c->reviewed_recovery_end};
        for (int i = 0; i < 6; ++i)
            m_boundaryEdits[i]->setText(QString::number(values[i]));
        m_correctionReason->setText(c->correction_reason);
    } else {
        const AnalyticsWindows machine = machineWindows(m_data.segments, eventId);
        for (int i = 0; i < 6; ++i)
            m_boundaryEdits[i]->setText(QString::number(machine.at(i)));
        m_correctionReason->clear();
    }
    // Machine windows used as a starting point count as shown too, so merely looking at a question
    // leaves nothing unsaved.
    m_windowInput.markShown();
}

// Names the record an editor shows, for example "window:7:42" for event 42 of exam 7, or
// "window:7:0" with no question selected. The editor's name is needed because three editors share
// one event: without it, the edit of a first boundary field would also be reapplied to the first
// field of the event review.
QString PostExamAnalyticsTab::eventRecordKey(const char *editor) const
{
    const int row = selectedQuestionRow();
    return QStringLiteral("%1:%2:%3")
        .arg(QLatin1String(editor))
        .arg(m_data.examId)
        .arg(row < 0 ? 0 : m_data.events.at(row).event_id);
}

QString PostExamAnalyticsTab::repeatRecordKey() const
{
    const int row = selectedRepeatRow();
    return QStringLiteral("repeat:%1:%2")
        .arg(m_data.examId)
        .arg(row < 0 ? 0 : m_data.repeatGroups.at(row).question_repeat_group_id);
}

bool PostExamAnalyticsTab::hasUnsavedInput() const
{
    return m_eventInput.isEdited() || m_repeatInput.isEdited() || m_windowInput.isEdited()
        || m_exclusionInput.isEdited();
}

bool PostExamAnalyticsTab::saveEventEditors()
{
    // Checked before anything is saved, so a pending exclusion stops the whole step instead of
    // leaving it half done.
    if (m_exclusionInput.isEdited()) {
        m_ask->warnOver(this, trInterface("Segment Exclusion"),
                        trInterface("A segment exclusion takes data out of the analysis, so it is added only by Add "
                                    "Exclusion: add it or discard it."));
        return false;
    }
    const QPointer<PostExamAnalyticsTab> alive(this);
    // Each save can reload the data and show boxes, so the tab's existence is checked before the
    // next editor is touched.
    if (m_eventInput.isEdited() && (!saveEventReview() || !alive))
        return false;
    // With no window edits this is already a success; otherwise the save must succeed and the tab
    // must still exist.
    return !m_windowInput.isEdited() || (saveWindowCorrection() && alive);
}

bool PostExamAnalyticsTab::saveUnsavedInput()
{
    const QPointer<PostExamAnalyticsTab> alive(this);
    if (!saveEventEditors() || !alive)
        return false;
    if (m_repeatInput.isEdited() && (!saveRepeatReview() || !alive))
        return false;
    // Asked afresh after the saves, since each one reloads the tab; true is returned only when all
    // four editors are free of edits.
    return !hasUnsavedInput();
}

// The keys come from the present selection, so this must be called before the selection or the
// loaded exam changes.
TypedInput PostExamAnalyticsTab::typedInput() const
{
    return {{m_eventInput.edits(eventRecordKey("event")), m_repeatInput.edits(repeatRecordKey()),
             m_windowInput.edits(eventRecordKey("window")), m_exclusionInput.edits(eventRecordKey("exclusion"))},
            {}};
}

// Call this after the editors are refilled and the selection is back. Each editor takes only the
// edits whose key matches the record it shows now, so input typed for event 42 is not written over
// event 43.
void PostExamAnalyticsTab::restoreTypedInput(const TypedInput &typed)
{
    m_eventInput.reapply(typed, eventRecordKey("event"));
    m_repeatInput.reapply(typed, repeatRecordKey());
    m_windowInput.reapply(typed, eventRecordKey("window"));
    m_exclusionInput.reapply(typed, eventRecordKey("exclusion"));
}
