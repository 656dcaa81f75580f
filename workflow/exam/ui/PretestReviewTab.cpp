/*
 * Shows one question set's pretest review and lets the user record, mark, complete, lock and
 * unlock it through WorkflowService. setWorkspace supplies the lists and picks a set;
 * reloadQuestionSet then reads that set again and refills the summary, table, guidance and
 * question panel from the member copies. The table row is the link between the panel and the data:
 * row n stands for m_questionReviews[n]. Button slots write into those copies, hand them to the
 * service, and after success refresh the tab and emit pretestReviewChanged. Two FormInput objects,
 * one for the set notes and one for the question fields, track typed text that has not been
 * stored.
 */
#include "workflow/exam/ui/PretestReviewTab.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/VocabularyLabels.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/exam/PretestReviewTexts.h"
#include "workflow/exam/ui/TabHelp.h"
#include "workflow/exam/ui/TabWidgets.h"
#include "workflow/service/WorkflowService.h"
#include "classic/ui/CellTextDirection.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace {

const char *const kPretestReviewTabTitle = "Pretest Review";
// refuse compares the service's message with this text character by character, so it has to stay
// identical to what the service returns, and it must be the untranslated form.
const char kStaleReview[] = "Pretest review changed or is unavailable. Reload before saving.";

// A read-only line for values the tab only displays. With leftToRight set, the field keeps that
// direction even when the tab itself is laid out right to left; it is used for the version,
// progress, review time and sequence fields.
QLineEdit *readOnlyLine(QWidget *parent, bool leftToRight = false)
{
    auto *line = new QLineEdit(parent);
    line->setReadOnly(true);
    if (leftToRight)
        line->setLayoutDirection(Qt::LeftToRight);
    return line;
}

QPlainTextEdit *textBox(QWidget *parent, int minimumHeight, bool readOnly)
{
    auto *box = new QPlainTextEdit(parent);
    box->setMinimumHeight(minimumHeight);
    box->setReadOnly(readOnly);
    return box;
}

} // namespace

// Builds the widgets, wires the buttons and ends with an empty question panel; no question set is
// loaded until setWorkspace or a choice in the set box asks for one. The order matters towards the
// end: the FormInput objects need their widgets, and refreshItemPanel needs m_itemInput.
PretestReviewTab::PretestReviewTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    auto *left = new QWidget(this);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(8);
    auto *summary = new QGroupBox(trInterface("Pretest Review Summary"), left);
    auto *summaryForm = new QFormLayout(summary);
    summaryForm->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_set = new QComboBox(summary);
    m_set->setObjectName(QStringLiteral("pretestSet"));
    m_examinee = readOnlyLine(summary);
    m_issue = readOnlyLine(summary);
    m_version = readOnlyLine(summary, true);
    m_progress = readOnlyLine(summary, true);
    m_progress->setObjectName(QStringLiteral("pretestProgress"));
    m_status = readOnlyLine(summary);
    m_status->setObjectName(QStringLiteral("pretestStatus"));
    m_reviewedBy = readOnlyLine(summary);
    m_reviewedAt = readOnlyLine(summary, true);
    m_lock = readOnlyLine(summary);
    m_lock->setObjectName(QStringLiteral("pretestLock"));
    m_notes = textBox(summary, 90, false);
    m_notes->setObjectName(QStringLiteral("pretestNotes"));

    // One form row: an English label and help text, both translated when the row is added, and the
    // field they describe. The struct copies the widget pointer, so each field has to be created
    // before the array that lists it.
    struct Row
    {
        const char *label;
        QWidget *field;
        const char *help;
    };
    const Row summaryRows[] = {
        {"Question set", m_set,
         "Choose the question set to review. The selected set determines which questions and review records are "
         "shown."},
        {"Examinee", m_examinee, "This shows which examinee the selected question set belongs to."},
        {"Issue", m_issue, "This shows which issue the selected question set is intended to test."},
        {"Version", m_version, "This shows the saved version number of the selected question set."},
        {"Review progress", m_progress,
         "This shows how many scored active questions have already been completed in pretest review."},
        {"Review status", m_status, "This shows the overall pretest review status for the selected set."},
        {"Reviewed by", m_reviewedBy, "This shows who last updated the pretest review record."},
        {"Reviewed at", m_reviewedAt, "This shows when the pretest review record was last updated."},
        {"Lock state", m_lock,
         "This shows whether the reviewed set is locked and any recorded lock or unlock reason."},
        {"Review notes", m_notes, "Use this area for overall review notes that apply to the whole question set."},
    };
    for (const Row &row : summaryRows)
        addHelpFormRow(summaryForm, trInterface(row.label), trInterface(row.help), row.field, &m_ask);

    m_guidance = infoLabel("padding: 6px 8px; border: 1px solid #6d8aa8; background: #eef6fc;", left);
    m_guidance->setObjectName(QStringLiteral("pretestGuidance"));
    m_consistency = infoLabel("padding: 6px 8px; border: 1px solid #caa24d; background: #fff6de;", left);
    m_consistency->setObjectName(QStringLiteral("pretestConsistency"));
    m_table = new QTableWidget(0, 5, left);
    m_table->setObjectName(QStringLiteral("pretestReviews"));
    m_table->setHorizontalHeaderLabels({trInterface("Seq"), trInterface("Question"), trInterface("Status"),
                                        trInterface("Reviewed At"), trInterface("Active")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setMinimumHeight(220);
    // Columns stay in left-to-right order even when the interface language turns the tab's layout
    // around.
    keepLeftToRight(m_table);
    leftLayout->addWidget(summary);
    leftLayout->addWidget(m_guidance);
    leftLayout->addWidget(m_consistency);
    leftLayout->addWidget(m_table, 1);

    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(8);
    auto *item = new QGroupBox(trInterface("Question Review"), right);
    auto *itemForm = new QFormLayout(item);
    itemForm->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_sequence = readOnlyLine(item, true);
    m_type = readOnlyLine(item);
    m_questionText = textBox(item, 90, true);
    m_questionText->setObjectName(QStringLiteral("pretestQuestion"));
    m_definition = textBox(item, 80, true);
    m_timeAnchor = readOnlyLine(item);
    m_locationAnchor = readOnlyLine(item);
    m_understood = new QComboBox(item);
    m_understood->setObjectName(QStringLiteral("pretestUnderstood"));
    // The position is the stored meaning: 0 Unknown, 1 Yes, 2 No. pretestChoicesForStatus and
    // pretestStatusFromChoices exchange these indexes, so reordering the entries would change
    // which status gets saved.
    m_understood->addItems({trInterface("Unknown"), trInterface("Yes"), trInterface("No")});
    m_clarification = new QComboBox(item);
    m_clarification->setObjectName(QStringLiteral("pretestClarification"));
    // Here 0 is No and 1 is Yes, unlike the box above, where 1 is Yes and 2 is No. The index is
    // again what the status conversion works with.
    m_clarification->addItems({trInterface("No"), trInterface("Yes")});
    m_clarificationNotes = textBox(item, 70, false);
    m_clarificationNotes->setObjectName(QStringLiteral("pretestClarificationNotes"));
    m_clarificationReason = textBox(item, 70, false);
    m_clarificationReason->setObjectName(QStringLiteral("pretestClarificationReason"));
    m_finalWording = textBox(item, 90, false);
    m_finalWording->setObjectName(QStringLiteral("pretestFinalWording"));
    m_wordingChanged = readOnlyLine(item);
    m_itemStatus = readOnlyLine(item);
    m_itemStatus->setObjectName(QStringLiteral("pretestItemStatus"));
    const Row itemRows[] = {
        {"Sequence", m_sequence, "This shows the sequence position of the currently selected question."},
        {"Question type", m_type, "This shows the configured type of the currently selected question."},
        {"Question text", m_questionText, "This shows the current wording of the selected question."},
        {"Operational definition", m_definition,
         "This shows the operational definition linked to the selected question."},
        {"Time anchor", m_timeAnchor, "This shows the time anchor associated with the selected question."},
        {"Location anchor", m_locationAnchor, "This shows the location anchor associated with the selected question."},
        {"Understood", m_understood, "Record whether the examinee understood the selected question during pretest."},
        {"Clarification needed", m_clarification, "Record whether the selected question needed clarification."},
        {"Clarification notes", m_clarificationNotes, "Record what clarification or explanation was given."},
        {"Clarification reason", m_clarificationReason,
         "Explain why clarification was needed for the selected question."},
        {"Final approved wording", m_finalWording,
         "Use this field for the final approved wording if the question text needs to be changed."},
        {"Wording changed", m_wordingChanged, "This shows whether the wording changed during pretest review."},
        {"Item review status", m_itemStatus, "This shows the review status for the selected question item."},
    };
    for (const Row &row : itemRows)
        addHelpFormRow(itemForm, trInterface(row.label), trInterface(row.help), row.field, &m_ask);

    auto *markUnderstood = new QPushButton(trInterface("Mark Understood"), right);
    auto *markClarification = new QPushButton(trInterface("Mark Needs Clarification"), right);
    auto *saveClarification = new QPushButton(trInterface("Save Clarification"), right);
    auto *updateWording = new QPushButton(trInterface("Update Final Wording"), right);
    auto *saveNotes = new QPushButton(trInterface("Save Review Notes"), right);
    auto *itemButtons = new QGridLayout;
    itemButtons->addWidget(markUnderstood, 0, 0);
    itemButtons->addWidget(markClarification, 0, 1);
    itemButtons->addWidget(saveClarification, 1, 0);
    itemButtons->addWidget(updateWording, 1, 1);
    itemButtons->addWidget(saveNotes, 2, 0, 1, 2);
    auto *complete = new QPushButton(trInterface("Complete Pretest Review"), right);
    auto *lock = new QPushButton(trInterface("Lock Reviewed Question Set"), right);
    auto *unlock = new QPushButton(trInterface("Unlock with Reason"), right);
    auto *setButtons = new QVBoxLayout;
    setButtons->addWidget(complete);
    setButtons->addWidget(lock);
    setButtons->addWidget(unlock);
    rightLayout->addWidget(item);
    rightLayout->addLayout(itemButtons);
    rightLayout->addLayout(setButtons);
    rightLayout->addStretch(1);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(scrollPane(left, splitter));
    splitter->addWidget(scrollPane(right, splitter));
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(splitter);

    // The buttons are kept only as locals, and nothing later in the tab enables or disables them.
    // The slots that act on a question therefore check for a current review row themselves and
    // return without effect when there is none.
    connectNamedButtons<PretestReviewTab>(this, {
        {markUnderstood, "markUnderstood", &PretestReviewTab::onMarkUnderstood},
        {markClarification, "markNeedsClarification", &PretestReviewTab::onMarkNeedsClarification},
        {saveClarification, "saveClarification", &PretestReviewTab::onSaveQuestionReview},
        {updateWording, "updateFinalWording", &PretestReviewTab::onUpdateFinalWording},
        {saveNotes, "saveReviewNotes", &PretestReviewTab::onSaveReviewNotes},
        {complete, "completePretestReview", &PretestReviewTab::onCompleteReview},
        {lock, "lockPretestReview", &PretestReviewTab::onLockReview},
        {unlock, "unlockPretestReview", &PretestReviewTab::onUnlockReview},
    });
    m_notesInput = FormInput{m_notes};
    // The two choices lead: a mark sets them.
    m_itemInput = FormInput{m_understood, m_clarification, m_clarificationNotes, m_clarificationReason, m_finalWording};
    // Connected only after the widgets are filled, so building the tab triggers no load.
    connect(m_set, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PretestReviewTab::onQuestionSetSelectionChanged);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &PretestReviewTab::onReviewSelectionChanged);
    // The table is still empty, so this takes the branch without a question: it disables the five
    // input fields and marks the blank panel as shown.
    refreshItemPanel();
}

PretestReviewTab::~PretestReviewTab() = default;

// Shows a service message over the tab, translated for the interface. Callers pass the raw
// message, which refuse also needs for its comparison.
void PretestReviewTab::warn(const QString &serviceMessage)
{
    m_ask.warnOver(this, trInterface(kPretestReviewTabTitle), trInterfaceText(serviceMessage));
}

// Common end of a rejected save, completion, lock or unlock. The user sees the message first; only
// the stale-review message leads to a reload, while after other messages the fields are left as
// typed so the user can correct them and try again.
void PretestReviewTab::refuse(const QString &serviceMessage)
{
    // The tab may be destroyed while the message is on screen. The guard is taken before the
    // message and tested before any member is used again.
    QPointer<PretestReviewTab> alive(this);
    warn(serviceMessage);
    // Another instance changed the review since it was loaded: show what is stored now.
    if (alive && serviceMessage == QLatin1String(kStaleReview))
        reloadQuestionSet(m_currentSet.question_set_id);
}

// Takes over a fresh workspace and decides which set to show: the set holding unsaved input if it
// is still listed, else questionSetId, else the first in the list. With sets 7 and 4 and
// questionSetId 0, set 7 is shown; with unsaved typing in set 4, set 4 stays whatever id was
// passed.
void PretestReviewTab::setWorkspace(const QVector<CasePersonRecord> &casePersons,
                                    const QVector<IncidentIssueRecord> &issues,
                                    const QVector<QuestionSetRecord> &questionSets, int questionSetId,
                                    const QuestionSetPretestReviewRecord &setReview,
                                    const QVector<QuestionRecord> &questions,
                                    const QVector<QuestionPretestReviewRecord> &questionReviews)
{
    m_casePersons = casePersons;
    m_issues = issues;
    m_questionSets = questionSets;
    m_setReview = setReview;
    m_questions = questions;
    m_questionReviews = questionReviews;
    int chosen = questionSetId;
    // The set that holds typed input stays chosen: a refill after another tab's save does not
    // move the typing over to the newest set.
    const int shown = m_currentSet.question_set_id;
    if (shown > 0 && hasUnsavedInput()
        && std::any_of(m_questionSets.cbegin(), m_questionSets.cend(),
                       [shown](const QuestionSetRecord &set) { return set.question_set_id == shown; }))
        chosen = shown;
    // Zero or a negative id means that the caller has no preference. If the list is empty too,
    // chosen stays at or below zero and the tab is blanked at the end.
    if (chosen <= 0 && !m_questionSets.isEmpty())
        chosen = m_questionSets.first().question_set_id;
    {
        // Clearing and refilling the box moves its current index. Without the blocker each move
        // would call onQuestionSetSelectionChanged and load a set in the middle of the refill.
        const QSignalBlocker blocker(m_set);
        m_set->clear();
        for (const QuestionSetRecord &set : qAsConst(m_questionSets)) {
            m_set->addItem(set.set_name, set.question_set_id);
            if (set.question_set_id == chosen)
                m_currentSet = set;
        }
        const int index = m_set->findData(chosen, Qt::UserRole);
        if (index >= 0)
            m_set->setCurrentIndex(index);
    }
    // The reload reads the set, questions and reviews from the service again, so the copies taken
    // from the arguments above are replaced once both reads succeed.
    if (chosen > 0) {
        reloadQuestionSet(chosen);
        return;
    }
    // Reached only when there is no set to show. The current set is reset first because the
    // refresh calls below read it.
    m_currentSet = QuestionSetRecord();
    refreshSummary();
    refreshReviewTable();
    refreshGuidance();
    refreshItemPanel();
}

void PretestReviewTab::onQuestionSetSelectionChanged()
{
    // An empty box has no data, which toInt turns into 0, and reloadQuestionSet treats 0 as no
    // set.
    reloadQuestionSet(m_set->currentData(Qt::UserRole).toInt());
}

// Reads one set with its review and swaps it in only after both reads succeed. It refills both
// forms from the stored records, so a caller that wants to keep typed text has to take the edits
// beforehand and reapply them afterwards, as reloadAndSignal does for the notes.
void PretestReviewTab::reloadQuestionSet(int questionSetId)
{
    if (questionSetId <= 0) {
        m_currentSet = QuestionSetRecord();
        m_questions.clear();
        m_questionReviews.clear();
        m_setReview = QuestionSetPretestReviewRecord();
        refreshSummary();
        refreshReviewTable();
        return;
    }
    // Read into copies: a failed read leaves the tab showing what it showed.
    QuestionSetRecord set;
    QVector<QuestionRecord> questions;
    WorkflowResult loaded = m_service->loadQuestionSet(questionSetId, set, questions);
    if (!loaded.ok) {
        warn(loaded.message);
        return;
    }
    QuestionSetPretestReviewRecord review;
    QVector<QuestionPretestReviewRecord> reviews;
    // The second read needs the questions from the first one, so the two cannot change places.
    loaded = m_service->loadPretestReview(questionSetId, questions, review, reviews);
    if (!loaded.ok) {
        warn(loaded.message);
        return;
    }
    // The question under review stays chosen when its set is read again.
    const QuestionRecord *chosen = selectedQuestion();
    // The id is copied out now because the pointer leads into m_questions, which is replaced two
    // lines below. It must also be compared with the old m_currentSet. Example: with question 12
    // of set 4 selected, reloading set 4 gives 12, while loading set 7 gives 0 and no row is
    // looked for.
    const int chosenId = chosen && set.question_set_id == m_currentSet.question_set_id ? chosen->question_id : 0;
    m_currentSet = set;
    m_questions = questions;
    m_setReview = review;
    m_questionReviews = reviews;
    refreshSummary();
    refreshReviewTable();
    // The row is found again by question id and not by its old number, since the reviews may come
    // back in another order or number.
    for (int row = 0; chosenId > 0 && row < m_questionReviews.size(); ++row) {
        if (m_questionReviews.at(row).question_id == chosenId) {
            // Keeps selectRow from calling refreshItemPanel through the selection signal; the
            // panel is refreshed once below, after the guidance.
            const QSignalBlocker blocker(m_table);
            m_table->selectRow(row);
            break;
        }
    }
    refreshGuidance();
    refreshItemPanel();
}

// Fills the summary group from the current set and its review. The examinee and issue are looked
// up by id in the workspace lists and stay empty when no entry matches.
void PretestReviewTab::refreshSummary()
{
    QString examinee;
    for (const CasePersonRecord &person : qAsConst(m_casePersons)) {
        if (person.case_person_id == m_currentSet.case_person_id) {
            examinee = casePersonDisplayName(person);
            break;
        }
    }
    QString issue;
    for (const IncidentIssueRecord &record : qAsConst(m_issues)) {
        if (record.issue_id == m_currentSet.issue_id) {
            issue = record.issue_title;
            break;
        }
    }
    m_examinee->setText(examinee);
    m_issue->setText(issue);
    // Version numbers start at 1; the 0 or lower of an unsaved or empty record is shown as blank.
    m_version->setText(m_currentSet.version_no >= 1 ? QString::number(m_currentSet.version_no) : QString());
    m_progress->setText(pretestProgressText(m_questions, m_questionReviews));
    m_status->setText(pretestReviewStatusLabel(m_setReview.review_status));
    m_reviewedBy->setText(m_setReview.reviewed_by);
    m_reviewedAt->setText(m_setReview.reviewed_at);
    m_lock->setText(pretestLockStateText(m_setReview));
    m_notes->setPlainText(m_setReview.notes);
    // Has to follow setPlainText: it makes the text just shown the state that later typing is
    // compared with. Before it, the program's own fill would count as an unsaved edit.
    m_notesInput.markShown();
}

// Draws one row per review, in the order of m_questionReviews. currentReview and selectedQuestion
// use the row number as an index into that vector, so the rows must not be sorted or filtered on
// their own.
void PretestReviewTab::refreshReviewTable()
{
    // Replacing the rows can change the selection. With the signals blocked, the question panel is
    // not refilled from a half-built table, and callers refresh it when the rows are complete.
    const QSignalBlocker blocker(m_table);
    m_table->clearContents();
    m_table->setRowCount(m_questionReviews.size());
    for (int row = 0; row < m_questionReviews.size(); ++row) {
        const QuestionPretestReviewRecord &review = m_questionReviews.at(row);
        const QuestionRecord *question = nullptr;
        for (const QuestionRecord &candidate : qAsConst(m_questions)) {
            if (candidate.question_id == review.question_id) {
                question = &candidate;
                break;
            }
        }
        // A review whose question is not in m_questions still gets its row, so that row numbers
        // keep matching the vector. It shows sequence 0, no text and No in the last column.
        QTableWidgetItem *seq = readOnlyCell(QString::number(question ? question->sequence_no : 0));
        seq->setData(Qt::UserRole, review.question_id);
        QTableWidgetItem *status = readOnlyCell(pretestReviewStatusLabel(review.review_status));
        status->setData(Qt::UserRole, review.review_status);
        m_table->setItem(row, 0, seq);
        m_table->setItem(row, 1, readOnlyCell(question ? question->question_text : QString()));
        m_table->setItem(row, 2, status);
        m_table->setItem(row, 3, readOnlyCell(review.reviewed_at));
        // Yes needs both flags: an active question that is not scored is shown as No.
        m_table->setItem(row, 4,
                         readOnlyCell(question && question->is_scored && question->is_active ? trInterface("Yes")
                                                                                       : trInterface("No")));
    }
    m_table->resizeColumnsToContents();
}

// Returns the review behind the current row, or null without one. The pointer leads into
// m_questionReviews, so changes through it are part of what the save slots pass to the service,
// and it must not be kept across a reload.
QuestionPretestReviewRecord *PretestReviewTab::currentReview()
{
    const int row = m_table->currentRow();
    return row >= 0 && row < m_questionReviews.size() ? &m_questionReviews[row] : nullptr;
}

// Goes from the table row to the review and from there by id to the question. It returns null
// without a current row and also when the review's question is not among m_questions. The pointer
// becomes invalid when m_questions is replaced.
const QuestionRecord *PretestReviewTab::selectedQuestion() const
{
    const int row = m_table->currentRow();
    if (row < 0 || row >= m_questionReviews.size())
        return nullptr;
    for (const QuestionRecord &question : m_questions) {
        if (question.question_id == m_questionReviews.at(row).question_id)
            return &question;
    }
    return nullptr;
}

// Fills the question panel from the current row, or blanks it when either the review or its
// question cannot be found. Both paths end with markShown, so text placed here by the program does
// not count as typing. Any typed text is overwritten, which is why mark saves and reapplies it
// around this call.
void PretestReviewTab::refreshItemPanel()
{
    const QuestionPretestReviewRecord *review = currentReview();
    const QuestionRecord *question = selectedQuestion();
    // What is typed here belongs to the chosen question's review: with none chosen it has nowhere
    // to go.
    for (QWidget *field : std::initializer_list<QWidget *>{m_understood, m_clarification, m_clarificationNotes,
                                                           m_clarificationReason, m_finalWording})
        field->setEnabled(review && question);
    if (!review || !question) {
        for (QLineEdit *line : {m_sequence, m_type, m_timeAnchor, m_locationAnchor, m_wordingChanged, m_itemStatus})
            line->clear();
        for (QPlainTextEdit *box :
             {m_questionText, m_definition, m_clarificationNotes, m_clarificationReason, m_finalWording})
            box->clear();
        // Index 0 is Unknown for the first box and No for the second, the neutral pair for a panel
        // without a question.
        m_understood->setCurrentIndex(0);
        m_clarification->setCurrentIndex(0);
        m_itemInput.markShown();
        return;
    }
    // The raw type code is the fallback: it stays visible if the lookup fails or holds no matching
    // value.
    QString type = question->question_type;
    QVector<LookupValue> types;
    if (m_service->listLookupCategory(QStringLiteral("question_type"), false, types).ok) {
        for (const LookupValue &value : qAsConst(types)) {
            if (value.category_key == QLatin1String("question_type") && value.value_code == question->question_type) {
                type = lookupValueLabel(value);
                break;
            }
        }
    }
    m_sequence->setText(QString::number(question->sequence_no));
    m_type->setText(type);
    m_questionText->setPlainText(question->question_text);
    m_definition->setPlainText(question->operational_definition);
    m_timeAnchor->setText(question->time_anchor_text);
    m_locationAnchor->setText(question->location_anchor_text);
    m_clarificationNotes->setPlainText(review->clarification_notes);
    m_clarificationReason->setPlainText(review->clarification_reason);
    // An empty paraphrase_notes means no final wording is recorded yet, so the box starts from the
    // question's own text. Saving without touching the box then compares that text with itself and
    // records no change of wording.
    m_finalWording->setPlainText(review->paraphrase_notes.isEmpty() ? question->question_text
                                                                    : review->paraphrase_notes);
    m_wordingChanged->setText(review->wording_changed_flag ? trInterface("Yes") : trInterface("No"));
    m_itemStatus->setText(pretestReviewStatusLabel(review->review_status));
    // The two choices are not stored on their own. They are worked out from the review status
    // here, and onSaveQuestionReview turns them back into a status.
    const PretestChoices choices = pretestChoicesForStatus(review->review_status);
    m_understood->setCurrentIndex(choices.understood);
    m_clarification->setCurrentIndex(choices.clarification);
    m_itemInput.markShown();
}

// Gathers the tab's current copies into a snapshot and asks the service for guidance and rule hits
// on the pretest area. It works from memory, so it has to run after the members have been
// replaced.
void PretestReviewTab::refreshGuidance()
{
    IncidentWorkspaceSnapshot snapshot;
    snapshot.casePersons = m_casePersons;
    snapshot.issues = m_issues;
    snapshot.questionSets = m_questionSets;
    snapshot.selectedQuestionSetId = m_currentSet.question_set_id;
    snapshot.pretestReview = m_setReview;
    snapshot.questions = m_questions;
    snapshot.questionReviews = m_questionReviews;

    QVector<GuidanceItem> items;
    m_service->buildAreaGuidance(snapshot, 0, QStringLiteral("pretest_review"), items);
    m_guidance->setText(pretestGuidanceText(!m_questionSets.isEmpty(), !m_questions.isEmpty(), items));
    QVector<RuleHit> hits;
    m_service->evaluateWorkflowRules(snapshot, 0, QStringLiteral("pretest_review"), hits);
    m_consistency->setText(pretestConsistencyText(hits));
}

void PretestReviewTab::onReviewSelectionChanged()
{
    refreshItemPanel();
}

// Puts a status on the current review in memory and shows the matching choices, without storing
// anything. The table is not refilled, so its status column keeps the old text until the next
// reload.
void PretestReviewTab::mark(const QString &status)
{
    QuestionPretestReviewRecord *review = currentReview();
    if (!review)
        return;
    // Set before the refresh, because refreshItemPanel derives the two choices from this status.
    review->review_status = status;
    // The mark is not stored until a save: the panel still compares with the stored review and
    // keeps the text typed into it.
    const FormInput stored = m_itemInput;
    FormEdits typed = m_itemInput.edits(itemRecordKey());
    // Keys 0 and 1 are the understood and clarification boxes, the first two fields given to
    // m_itemInput. Reapplying their old edits would undo the mark, so only the three text fields
    // are carried over. A changed field order in the constructor needs the same change here.
    typed.values.remove(0);
    typed.values.remove(1);
    refreshItemPanel();
    m_itemInput = stored;
    m_itemInput.reapply(typed, itemRecordKey());
}

void PretestReviewTab::onMarkUnderstood()
{
    mark(QStringLiteral("understood"));
}

void PretestReviewTab::onMarkNeedsClarification()
{
    mark(QStringLiteral("not_understood"));
}

// Follows a successful save, completion, lock or unlock. The signal is sent last, when the tab
// already shows what was read back from the service.
void PretestReviewTab::reloadAndSignal()
{
    // The review notes are a form of their own: what was typed there stays.
    const FormEdits notes = m_notesInput.edits(notesRecordKey());
    reloadQuestionSet(m_currentSet.question_set_id);
    m_notesInput.reapply(notes, notesRecordKey());
    emit pretestReviewChanged();
}

// Copies the whole question panel into the current review and stores it. m_setReview.notes is left
// alone, so unsaved text in the notes box is not stored as the set's notes by this save;
// reloadAndSignal carries it over as an open edit.
void PretestReviewTab::onSaveQuestionReview()
{
    QuestionPretestReviewRecord *review = currentReview();
    if (!review)
        return;
    const QuestionRecord *question = selectedQuestion();
    review->review_status =
        pretestStatusFromChoices({m_understood->currentIndex(), m_clarification->currentIndex()});
    review->clarification_notes = m_clarificationNotes->toPlainText();
    review->clarification_reason = m_clarificationReason->toPlainText();
    review->paraphrase_notes = m_finalWording->toPlainText();
    // The set-wide notes box is also recorded with the question's review, as its operator notes.
    review->operator_notes = m_notes->toPlainText();
    // The comparison is with the question's present text. The note below follows the flag and is
    // emptied when the wording matches again.
    review->wording_changed_flag =
        pretestWordingDiffers(review->paraphrase_notes, question ? question->question_text : QString());
    review->wording_change_note = review->wording_changed_flag
        ? QStringLiteral("Final approved wording differs from the question wording shown during review.")
        : QString();
    const WorkflowResult saved = m_service->savePretestReview(m_setReview, m_questionReviews);
    if (!saved.ok) {
        refuse(saved.message);
        return;
    }
    reloadAndSignal();
}

// Unlike onSaveQuestionReview, this changes the question's own text as well as the review, and the
// service receives both in one call.
void PretestReviewTab::onUpdateFinalWording()
{
    QuestionPretestReviewRecord *review = currentReview();
    const QuestionRecord *selected = selectedQuestion();
    if (!review || !selected)
        return;
    // selectedQuestion returns a const pointer, so its offset in the vector is used to get a
    // writable reference. The non-const access may detach a shared QVector and leave the old
    // pointer on other storage, so only the reference is used from here on.
    QuestionRecord &question = m_questions[int(selected - m_questions.constData())];
    // Filled on the first update only, which keeps the starting wording through later ones. If A
    // becomes B and then C, the stored original is still A, and C is compared with A and not with
    // B.
    if (review->original_question_text.isEmpty())
        review->original_question_text = question.question_text;
    const QString replaced = question.question_text;
    question.question_text = m_finalWording->toPlainText();
    review->paraphrase_notes = question.question_text;
    review->wording_changed_flag = pretestWordingDiffers(question.question_text, review->original_question_text);
    if (review->wording_changed_flag)
        review->wording_change_note = QStringLiteral("Question wording changed during pretest review.");
    // The default reason is added only when this update altered the text and no reason is
    // recorded, so an existing explanation is never replaced.
    if (question.question_text != replaced && review->clarification_reason.isEmpty())
        review->clarification_reason = QStringLiteral("Wording updated during pretest review.");
    const WorkflowResult saved = m_service->saveQuestionFinalWording(question, m_setReview, m_questionReviews);
    if (!saved.ok) {
        refuse(saved.message);
        return;
    }
    reloadAndSignal();
}

// Stores only the set notes and does not reload. refreshSummary marks the notes as shown, while
// the question panel is left untouched, so a half-typed question review survives this save.
void PretestReviewTab::onSaveReviewNotes()
{
    m_setReview.notes = m_notes->toPlainText();
    const WorkflowResult saved = m_service->savePretestReview(m_setReview, m_questionReviews);
    if (!saved.ok) {
        refuse(saved.message);
        return;
    }
    refreshSummary();
    emit pretestReviewChanged();
}

void PretestReviewTab::onCompleteReview()
{
    // Takes the notes as they stand in the box, so completing the review includes notes that were
    // typed but not saved separately.
    m_setReview.notes = m_notes->toPlainText();
    const WorkflowResult completed = m_service->completePretestReview(m_setReview, m_questions, m_questionReviews);
    if (!completed.ok) {
        refuse(completed.message);
        return;
    }
    reloadAndSignal();
}

// Asks for a reason, then locks the set together with the notes now in the box. Cancelling leaves
// everything as it was.
void PretestReviewTab::onLockReview()
{
    QPointer<PretestReviewTab> alive(this);
    QString reason;
    const bool given = m_ask.askTextOver(this, trInterface("Lock Reviewed Question Set"), trInterface("Lock reason"),
                                         QString(), true, reason);
    // The tab may be gone when the question is answered, so alive is tested before any member is
    // touched.
    if (!alive || !given)
        return;
    m_setReview.notes = m_notes->toPlainText();
    const WorkflowResult locked = m_service->lockPretestReview(m_setReview, m_questionReviews, reason.trimmed());
    if (!locked.ok) {
        refuse(locked.message);
        return;
    }
    reloadAndSignal();
}

// Asks for a reason and unlocks the set. In contrast to locking, the notes box is not copied into
// m_setReview; typed notes stay an open edit that reloadAndSignal puts back.
void PretestReviewTab::onUnlockReview()
{
    QPointer<PretestReviewTab> alive(this);
    QString reason;
    const bool given = m_ask.askTextOver(this, trInterface("Unlock Pretest Review"), trInterface("Unlock reason"),
                                         QString(), false, reason);
    if (!alive || !given)
        return;
    const WorkflowResult unlocked = m_service->unlockPretestReview(m_setReview, reason);
    if (!unlocked.ok) {
        refuse(unlocked.message);
        return;
    }
    reloadAndSignal();
}

// Names the record that the notes belong to, so that edits can be tied to their set. Set 4 gives
// "set:4".
QString PretestReviewTab::notesRecordKey() const
{
    return QStringLiteral("set:%1").arg(m_currentSet.question_set_id);
}

// Names the question whose review is in the panel: question 12 of set 4 gives "set:4:question:12",
// and no selection gives "set:4:question:0". The set is part of the key, so the result depends on
// both m_currentSet and the current row.
QString PretestReviewTab::itemRecordKey() const
{
    const QuestionRecord *question = selectedQuestion();
    return QStringLiteral("set:%1:question:%2").arg(m_currentSet.question_set_id).arg(question ? question->question_id : 0);
}

bool PretestReviewTab::itemEdited() const
{
    // Without a chosen question the panel has no record to hold its text.
    return selectedQuestion() && m_itemInput.isEdited();
}

bool PretestReviewTab::hasUnsavedInput() const
{
    return m_notesInput.isEdited() || itemEdited();
}

// Stores whatever is typed in either form and returns true when neither counts as edited
// afterwards. The slots return no result, so the outcome is read from the forms themselves.
bool PretestReviewTab::saveUnsavedInput()
{
    const QPointer<PretestReviewTab> alive(this);
    // The notes first: a question's save reloads the set, which keeps typed notes but not a
    // question's typed review.
    if (m_notesInput.isEdited()) {
        onSaveReviewNotes();
        // A slot can show a message or emit a signal, and the tab may be destroyed meanwhile;
        // alive comes first because m_notesInput is a member. Notes that still count as edited
        // stop the work before the question is saved.
        if (!alive || m_notesInput.isEdited())
            return false;
    }
    if (itemEdited()) {
        onSaveQuestionReview();
        if (!alive)
            return false;
    }
    return !hasUnsavedInput();
}

// Packs the edits of both forms, each with the key of its record, so that they can be handed to
// restoreTypedInput later.
TypedInput PretestReviewTab::typedInput() const
{
    return {{m_notesInput.edits(notesRecordKey()), m_itemInput.edits(itemRecordKey())}, {}};
}

// Offers the same typed input to both forms under their current keys. The set and question that
// the text belongs to therefore have to be shown again before this is called.
void PretestReviewTab::restoreTypedInput(const TypedInput &typed)
{
    m_notesInput.reapply(typed, notesRecordKey());
    m_itemInput.reapply(typed, itemRecordKey());
}
