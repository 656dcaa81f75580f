/*
 * Creates the tab's widgets, connects them and moves one exam's data from the service into them.
 * setWorkspace and selectExam choose an exam in the combo, and both end in reloadAnalytics, which
 * refills m_data and redraws cards, tables, editors and signal panel from it. Rows of the question
 * and repeat tables serve as indexes into the lists in m_data, so data and tables must be replaced
 * together. The two runs call the service first and then reloadAndAnnounce, which carries typed
 * input over the reload and tells the caller whether the tab still exists.
 */
#include "workflow/exam/ui/PostExamAnalyticsTab.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/exam/AnalyticsLabels.h"
#include "workflow/exam/PostExamAnalyticsTexts.h"
#include "workflow/exam/ui/AnalysisInputHistoryDialog.h"
#include "workflow/exam/ui/AnalyticsSignalReviewWidget.h"
#include "workflow/service/WorkflowService.h"
#include "classic/ui/CellTextDirection.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char *const kStateStyle = "padding: 6px; border: 1px solid #b8c6d2; background: #f6f9fc;";
// One style per summary card: the constructor uses the same index for m_cards and for this array,
// so the two sizes must stay equal.
const char *const kCardStyles[4] = {
    "padding: 8px; border: 1px solid #7aa2c7; background: #eef6fc;",
    "padding: 8px; border: 1px solid #c7a95a; background: #fff8e7;",
    "padding: 8px; border: 1px solid #8a6d1f; background: #fff6de;",
    "padding: 8px; border: 1px solid #4f7d68; background: #eefaf3;",
};

// Role codes that applyRoleGate hands to the service's authorize call. They are passed as they
// stand, never translated.
QStringList reviewRoles()
{
    return {QStringLiteral("reviewer"), QStringLiteral("supervisor"), QStringLiteral("admin")};
}

// Combos for a reviewed value pass true and get an extra entry that lets the machine value stand.
// The exclusion type and the boundary target have no machine value to fall back on, so they pass
// false.
void fillReviewCodeCombo(QComboBox *combo, const CodeTable &options, bool withKeepItem)
{
    if (withKeepItem)
        fillCodeCombo(combo, options, QStringLiteral("No override - keep machine value"));
    else
        fillCodeCombo(combo, options);
    // With the policy set below, the combo's width hint comes from this length and not from its
    // longest entry, so a long label cannot force the left column wide.
    combo->setMinimumContentsLength(10);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

// Makes an empty, read-only table whose column count is the length of the header list. Headers
// arrive untranslated and are translated here. Single selection of whole rows matters: the tab
// keeps one selected event and one selected group, and reads each as a row number.
QTableWidget *makeTable(QWidget *parent, const char *objectName, const QVector<const char *> &headers)
{
    auto *table = new QTableWidget(0, headers.size(), parent);
    table->setObjectName(QString::fromLatin1(objectName));
    QStringList labels;
    for (const char *h : headers)
        labels << trInterface(h);
    table->setHorizontalHeaderLabels(labels);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    keepLeftToRight(table);
    return table;
}

// The direction is set explicitly because a child otherwise inherits the tab's, which follows the
// interface language. Package numbers thus read left to right in a right-to-left interface too.
QLineEdit *packageEdit(QWidget *parent, const char *placeholder)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(trInterface(placeholder));
    edit->setLayoutDirection(Qt::LeftToRight);
    return edit;
}

QLabel *stateLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Qt's default would guess the format and could render text that looks like markup. Plain text
    // shows it literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QString::fromLatin1(kStateStyle));
    return label;
}

// The area is returned without a parent, so the caller must put it into a layout or splitter,
// which then owns it. The area in turn takes ownership of the content and, being resizable, fits
// it to the visible width where its minimum size allows.
QScrollArea *frameless(QWidget *content)
{
    auto *area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

// The row and its "to" label have no parent yet; they get one when the caller adds the row to a
// form.
QHBoxLayout *rangeRow(QLineEdit *start, QLineEdit *end)
{
    auto *row = new QHBoxLayout;
    row->addWidget(start);
    row->addWidget(new QLabel(trInterface("to")));
    row->addWidget(end);
    return row;
}

} // namespace

// The order matters: the pointer members have no value until they are assigned here, so the
// layout, the connections, the input groups and the first refreshes all come after the widgets
// exist.
PostExamAnalyticsTab::PostExamAnalyticsTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent), m_service(service), m_ask(&MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    m_examCombo = new QComboBox(this);
    m_examCombo->setObjectName(QStringLiteral("postAnalyticsExam"));
    for (int i = 0; i < 4; ++i) {
        m_cards[i] = new QLabel(this);
        m_cards[i]->setTextFormat(Qt::PlainText);
        m_cards[i]->setWordWrap(true);
        m_cards[i]->setStyleSheet(QString::fromLatin1(kCardStyles[i]));
    }
    // The length of each list fixes the column count: twelve here, six for repeats and eight for
    // issues. A column added or moved here must also be changed where the rows are filled.
    m_questionTable = makeTable(this, "postAnalyticsQuestions",
                                {"Seq", "Question", "Answer", "Quality", "Timing", "Artifact", "Reaction",
                                 "Consistency", "Interpretation", "Confidence", "Review", "Reviewed Delta"});
    m_repeatTable = makeTable(this, "postAnalyticsRepeats",
                              {"Repeat Group", "Count", "Consistency", "Reviewed", "Summary", "Review"});
    m_issueTable = makeTable(this, "postAnalyticsIssues",
                             {"Issue", "Interpretation", "Reviewed", "Confidence", "Reviewed Conf.", "Support",
                              "Conflicts", "Diff"});
    m_eventReviewState = stateLabel(this);
    m_timingCombo = new QComboBox(this);
    m_timingCombo->setObjectName(QStringLiteral("postAnalyticsTiming"));
    fillReviewCodeCombo(m_timingCombo, reviewedTimingOptions(), true);
    m_qualityCombo = new QComboBox(this);
    m_qualityCombo->setObjectName(QStringLiteral("postAnalyticsQuality"));
    fillReviewCodeCombo(m_qualityCombo, analyticsQualityCodes(), true);
    m_artifactCombo = new QComboBox(this);
    m_artifactCombo->setObjectName(QStringLiteral("postAnalyticsArtifact"));
    fillReviewCodeCombo(m_artifactCombo, artifactReviewOptions(), true);
    // Six edits make three start and end pairs, with the start at the even index: 0 and 1, 2 and
    // 3, 4 and 5. buildLayout assigns the pairs to the windows.
    for (int i = 0; i < 6; ++i)
        m_boundaryEdits[i] = packageEdit(this, i % 2 == 0 ? "pkg start" : "pkg end");
    m_correctionReason = new QLineEdit(this);
    m_correctionReason->setPlaceholderText(
        trInterface("Required when reviewed windows materially change machine boundaries"));
    m_eventNote = new QPlainTextEdit(this);
    m_eventNote->setObjectName(QStringLiteral("postAnalyticsReviewNote"));
    m_eventNote->setPlaceholderText(trInterface(
        "Document why the event timing, quality, or artifact judgment was confirmed or corrected."));
    m_eventOverride = new QLineEdit(this);
    m_eventOverride->setObjectName(QStringLiteral("postAnalyticsOverride"));
    m_eventOverride->setPlaceholderText(
        trInterface("Required when reviewed event state differs from machine state"));
    m_saveEventReview = new QPushButton(trInterface("Save Event Review"), this);
    m_saveWindowCorrection = new QPushButton(trInterface("Save Window Correction"), this);
    m_exclusionCombo = new QComboBox(this);
    m_exclusionCombo->setObjectName(QStringLiteral("postAnalyticsExclusion"));
    fillReviewCodeCombo(m_exclusionCombo, exclusionTypeOptions(), false);
    m_exclusionStart = packageEdit(this, "pkg start");
    m_exclusionEnd = packageEdit(this, "pkg end");
    m_exclusionNote = new QLineEdit(this);
    m_exclusionNote->setPlaceholderText(trInterface("Explain why this interval should be excluded"));
    m_addExclusion = new QPushButton(trInterface("Add Exclusion"), this);
    m_repeatReviewState = stateLabel(this);
    m_consistencyCombo = new QComboBox(this);
    m_consistencyCombo->setObjectName(QStringLiteral("postAnalyticsConsistency"));
    fillReviewCodeCombo(m_consistencyCombo, repeatConsistencyOptions(), true);
    m_repeatNote = new QPlainTextEdit(this);
    m_repeatNote->setPlaceholderText(
        trInterface("Document why the repeat-group consistency was confirmed or corrected."));
    m_repeatOverride = new QLineEdit(this);
    m_repeatOverride->setPlaceholderText(
        trInterface("Required when reviewed consistency differs from machine state"));
    m_saveRepeatReview = new QPushButton(trInterface("Save Repeat Review"), this);
    m_runReviewed = new QPushButton(trInterface("Run Reviewed Recalculation"), this);
    m_signal = new AnalyticsSignalReviewWidget(this);
    m_visualState = stateLabel(this);
    m_visualState->setText(visualReviewInitialText());
    m_boundaryCombo = new QComboBox(this);
    m_boundaryCombo->setObjectName(QStringLiteral("postAnalyticsBoundary"));
    fillReviewCodeCombo(m_boundaryCombo, boundaryTargetOptions(), false);
    m_useHover = new QPushButton(trInterface("Use Hover Position"), this);
    m_useSelection = new QPushButton(trInterface("Use Selected Range as Exclusion"), this);
    m_detail = new QPlainTextEdit(this);
    m_detail->setObjectName(QStringLiteral("postAnalyticsDetail"));
    m_detail->setReadOnly(true);
    // These two buttons stay local because only the layout and the connections below need them.
    // They are not in applyRoleGate's list, so the role gate does not switch them off.
    auto *runMachine = new QPushButton(trInterface("Run / Refresh Machine Analytics"), this);
    auto *inputHistory = new QPushButton(trInterface("Analysis input history"), this);
    inputHistory->setObjectName(QStringLiteral("openAnalysisProvenance"));

    buildLayout(runMachine, inputHistory);

    // QOverload picks the signal variant that carries the index, which is ambiguous in Qt 5
    // without it. The slot ignores the index and reads the exam id from the combo.
    connect(m_examCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PostExamAnalyticsTab::onExamChanged);
    connect(runMachine, &QPushButton::clicked, this, &PostExamAnalyticsTab::onRunAnalytics);
    connect(inputHistory, &QPushButton::clicked, this, &PostExamAnalyticsTab::onOpenInputHistory);
    // Only a selection signal goes to onQuestionRowChosen, which may ask about typed input. Code
    // that has already settled the selection calls onQuestionSelectionChanged directly and so
    // skips that question.
    connect(m_questionTable, &QTableWidget::itemSelectionChanged, this, &PostExamAnalyticsTab::onQuestionRowChosen);
    connect(m_repeatTable, &QTableWidget::itemSelectionChanged, this,
            &PostExamAnalyticsTab::onRepeatSelectionChanged);
    connect(m_saveEventReview, &QPushButton::clicked, this, &PostExamAnalyticsTab::onSaveEventReview);
    connect(m_saveRepeatReview, &QPushButton::clicked, this, &PostExamAnalyticsTab::onSaveRepeatReview);
    connect(m_saveWindowCorrection, &QPushButton::clicked, this, &PostExamAnalyticsTab::onSaveWindowCorrection);
    connect(m_addExclusion, &QPushButton::clicked, this, &PostExamAnalyticsTab::onAddExclusion);
    connect(m_runReviewed, &QPushButton::clicked, this, &PostExamAnalyticsTab::onRunReviewedAnalytics);
    connect(m_signal, &AnalyticsSignalReviewWidget::selectionRangeChanged, this,
            &PostExamAnalyticsTab::onSignalSelectionRangeChanged);
    connect(m_signal, &AnalyticsSignalReviewWidget::hoverPackageChanged, this,
            &PostExamAnalyticsTab::onSignalHoverPackageChanged);
    connect(m_signal, &AnalyticsSignalReviewWidget::clickedPackage, this,
            &PostExamAnalyticsTab::onSignalClickedPackage);
    connect(m_useHover, &QPushButton::clicked, this, &PostExamAnalyticsTab::onApplyHoverToBoundary);
    connect(m_useSelection, &QPushButton::clicked, this, &PostExamAnalyticsTab::onUseSelectionForExclusion);

    // Each group holds the inputs that one save button stores, so unsaved input can be judged and
    // carried over per editor. A new input field must be added to its group, or its text would not
    // be noticed as unsaved.
    m_eventInput = FormInput{m_timingCombo, m_qualityCombo, m_artifactCombo, m_eventNote, m_eventOverride};
    m_repeatInput = FormInput{m_consistencyCombo, m_repeatNote, m_repeatOverride};
    m_windowInput = FormInput{m_boundaryEdits[0], m_boundaryEdits[1], m_boundaryEdits[2], m_boundaryEdits[3],
                              m_boundaryEdits[4], m_boundaryEdits[5], m_correctionReason};
    m_exclusionInput = FormInput{m_exclusionCombo, m_exclusionStart, m_exclusionEnd, m_exclusionNote};
    // Records the untouched form as the shown state, so that a fresh tab does not count as having
    // a typed exclusion.
    m_exclusionInput.markShown();

    // Comes before the refreshes, as in reloadAnalytics, so that m_reviewAllowed is already
    // settled when the editors are drawn.
    applyRoleGate();
    // The empty states until the page hands over its incident.
    refreshSummaryCards();
    // Called by hand, since no row has been selected yet and no signal would bring the detail and
    // editors into their empty state.
    onQuestionSelectionChanged();
    refreshRepeatReviewEditor();
}

PostExamAnalyticsTab::~PostExamAnalyticsTab() = default;

// Places the widgets the constructor made; adding them to a group or column moves them from the
// tab to that container as their parent. Containers made here without a parent get one when they
// are added in turn. It must run once only, because a widget accepts a single layout.
void PostExamAnalyticsTab::buildLayout(QPushButton *runMachine, QPushButton *inputHistory)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(8);

    auto *top = new QVBoxLayout;
    top->addWidget(m_examCombo);
    top->addWidget(runMachine);
    top->addWidget(inputHistory);
    top->addWidget(m_runReviewed);
    outer->addLayout(top);

    auto *cards = new QWidget;
    auto *cardLayout = new QVBoxLayout(cards);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    for (QLabel *card : m_cards)
        cardLayout->addWidget(card);
    QScrollArea *cardArea = frameless(cards);
    // The cards take between 120 and 260 pixels of height; longer texts scroll, so they cannot
    // push the tables off the tab.
    cardArea->setMinimumHeight(120);
    cardArea->setMaximumHeight(260);
    outer->addWidget(cardArea);

    outer->addWidget(new QLabel(trInterface("Per-question analytics"), this));

    // Left column: the graphical review and the three editors.
    auto *signalGroup = new QGroupBox(trInterface("Graphical Signal Review"));
    auto *signalForm = new QFormLayout(signalGroup);
    signalForm->addRow(trInterface("Visual review state"), m_visualState);
    signalForm->addRow(trInterface("Boundary target"), m_boundaryCombo);
    signalForm->addRow(m_useHover);
    signalForm->addRow(trInterface("Signal overlay"), m_signal);

    auto *eventGroup = new QGroupBox(trInterface("Event Review"));
    auto *eventForm = new QFormLayout(eventGroup);
    eventForm->addRow(trInterface("Event review state"), m_eventReviewState);
    eventForm->addRow(trInterface("Reviewed timing"), m_timingCombo);
    eventForm->addRow(trInterface("Reviewed quality"), m_qualityCombo);
    eventForm->addRow(trInterface("Artifact review"), m_artifactCombo);
    eventForm->addRow(trInterface("Review note"), m_eventNote);
    eventForm->addRow(trInterface("Override reason"), m_eventOverride);
    eventForm->addRow(m_saveEventReview);

    auto *windowGroup = new QGroupBox(trInterface("Window Correction"));
    auto *windowForm = new QFormLayout(windowGroup);
    // These rows give the index its meaning: 0 and 1 are the baseline, 2 and 3 the response, 4 and
    // 5 the recovery. Index 3, for example, is the end of the response window.
    windowForm->addRow(trInterface("Baseline window"), rangeRow(m_boundaryEdits[0], m_boundaryEdits[1]));
    windowForm->addRow(trInterface("Response window"), rangeRow(m_boundaryEdits[2], m_boundaryEdits[3]));
    windowForm->addRow(trInterface("Recovery window"), rangeRow(m_boundaryEdits[4], m_boundaryEdits[5]));
    windowForm->addRow(trInterface("Correction reason"), m_correctionReason);
    windowForm->addRow(m_saveWindowCorrection);

    auto *exclusionGroup = new QGroupBox(trInterface("Segment Exclusions"));
    auto *exclusionForm = new QFormLayout(exclusionGroup);
    exclusionForm->addRow(trInterface("Exclusion type"), m_exclusionCombo);
    exclusionForm->addRow(trInterface("Excluded interval"), rangeRow(m_exclusionStart, m_exclusionEnd));
    exclusionForm->addRow(trInterface("Note"), m_exclusionNote);
    exclusionForm->addRow(m_useSelection);
    exclusionForm->addRow(m_addExclusion);

    auto *left = new QWidget;
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(8);
    leftLayout->addWidget(signalGroup);
    leftLayout->addWidget(eventGroup);
    leftLayout->addWidget(windowGroup);
    leftLayout->addWidget(exclusionGroup);
    leftLayout->addStretch(1);

    // Right column: repeats, their review, issues and the selected question's detail.
    auto *repeatGroup = new QGroupBox(trInterface("Repeat-Group Review"));
    auto *repeatForm = new QFormLayout(repeatGroup);
    repeatForm->addRow(trInterface("Repeat review state"), m_repeatReviewState);
    repeatForm->addRow(trInterface("Reviewed consistency"), m_consistencyCombo);
    repeatForm->addRow(trInterface("Review note"), m_repeatNote);
    repeatForm->addRow(trInterface("Override reason"), m_repeatOverride);
    repeatForm->addRow(m_saveRepeatReview);

    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(8);
    rightLayout->addWidget(new QLabel(trInterface("Repeated-question comparison")));
    rightLayout->addWidget(m_repeatTable, 1);
    rightLayout->addWidget(repeatGroup);
    rightLayout->addWidget(new QLabel(trInterface("Issue aggregation")));
    rightLayout->addWidget(m_issueTable, 1);
    rightLayout->addWidget(new QLabel(trInterface("Selected question detail")));
    rightLayout->addWidget(m_detail, 1);

    auto *columns = new QSplitter(Qt::Horizontal);
    // Each column scrolls on its own, so the tall editors on the left do not move the tables on
    // the right.
    columns->addWidget(frameless(left));
    columns->addWidget(frameless(right));
    columns->setStretchFactor(0, 1);
    columns->setStretchFactor(1, 1);
    columns->setSizes({560, 560});

    auto *vertical = new QSplitter(Qt::Vertical);
    vertical->addWidget(m_questionTable);
    vertical->addWidget(columns);
    vertical->setStretchFactor(0, 1);
    vertical->setStretchFactor(1, 2);
    // Starting heights are relative, as Qt scales them to the space there is: 240 of 860 gives the
    // question table about 28 percent, unless minimum sizes demand otherwise.
    vertical->setSizes({240, 620});
    outer->addWidget(vertical, 1);
}

// Asks the service whether the active session may review, keeps the answer in m_reviewAllowed and
// applies it to the seven buttons that change or prepare a review. The input fields themselves are
// not touched here.
void PostExamAnalyticsTab::applyRoleGate()
{
    // A tab without a service counts as refused, so the review buttons stay off.
    const WorkflowResult gate = m_service
        ? m_service->authorize(QStringLiteral("analytics event review"), reviewRoles())
        : WorkflowResult::failure(QString());
    m_reviewAllowed = gate.ok;
    // On a refusal the tooltip carries the service's own reason; Qt shows tooltips on disabled
    // buttons too.
    const QString tip = gate.ok ? trInterface("Reviewer controls are available for the active session.")
                                : trInterfaceText(gate.message);
    for (QPushButton *control : {m_saveEventReview, m_saveWindowCorrection, m_addExclusion, m_saveRepeatReview,
                                 m_runReviewed, m_useHover, m_useSelection}) {
        control->setEnabled(gate.ok);
        control->setToolTip(tip);
    }
}

// An empty combo has no current data, which converts to 0. Callers therefore treat 0 as "no exam"
// and test for ids above it.
int PostExamAnalyticsTab::selectedExamId() const
{
    return m_examCombo->currentData().toInt();
}

// Takes a copy of the incident's snapshot, rebuilds the exam list and keeps the chosen exam if it
// is still there. It reloads even when the exam stays the same, since the stored analytics may
// differ.
void PostExamAnalyticsTab::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    m_snapshot = snapshot;
    // Read before the combo is cleared, because the combo is the only place that holds the choice.
    const int remembered = selectedExamId();
    {
        // Clearing, the first insertion and setCurrentIndex can each change the current index, and
        // each change would start a reload on a half-built list. The block ends before the single
        // reload below.
        const QSignalBlocker block(m_examCombo);
        m_examCombo->clear();
        // The id travels as item data, so lookups do not depend on the translated label.
        for (const ExamRecord &exam : m_snapshot.exams)
            m_examCombo->addItem(interfaceTextArgs("Exam %1", {QString::number(exam.exam_id)}), exam.exam_id);
        // If exam 12 was chosen and the new list holds only 7 and 9, findData gives -1 and nothing
        // is set; the combo then stays on 7, which Qt made current when it was inserted. With no
        // exams at all, selectedExamId returns 0.
        const int wanted = remembered > 0 ? remembered
                                          : (m_snapshot.exams.isEmpty() ? 0 : m_snapshot.exams.first().exam_id);
        const int index = m_examCombo->findData(wanted);
        if (index >= 0)
            m_examCombo->setCurrentIndex(index);
    }
    reloadAnalytics();
}

// Works on the list from the last setWorkspace. An id that is not in it leaves the choice alone
// and just reloads the current exam.
void PostExamAnalyticsTab::selectExam(int examId)
{
    const int index = m_examCombo->findData(examId);
    if (index >= 0 && index != m_examCombo->currentIndex()) {
        // The change reloads through onExamChanged; one reload is enough.
        m_examCombo->setCurrentIndex(index);
        return;
    }
    reloadAnalytics();
}

void PostExamAnalyticsTab::onExamChanged()
{
    reloadAnalytics();
}

// Replaces m_data and redraws everything that depends on it. Text typed in the editors is not kept
// here; a caller who needs it must take it before and put it back afterwards, as reloadAndAnnounce
// does.
void PostExamAnalyticsTab::reloadAnalytics()
{
    // Who is signed in may have changed since the last load.
    applyRoleGate();
    // Forgets a boundary written by a press on the panel. Its old text belongs to the editor as it
    // was before the reload, and a later drag must not put it back.
    m_clickBoundary = -1;
    // After a save the same event and group stay selected, so that the editors show what was
    // stored; another exam starts without a selection.
    const int examId = selectedExamId();
    // m_data still holds the previous load here, so this compares the old exam with the one now
    // chosen. The test above zero keeps "no exam" from passing as the same exam.
    const bool sameExam = examId > 0 && examId == m_data.examId;
    const int questionRow = selectedQuestionRow();
    const int repeatRow = selectedRepeatRow();
    // Rows are turned into ids while the old lists are still in place, because a reload may
    // reorder them: an event with id 57 in row 3 can come back in row 4. The value 0 means nothing
    // to restore.
    const int keptEvent = sameExam && questionRow >= 0 ? m_data.events.at(questionRow).event_id : 0;
    const int keptGroup =
        sameExam && repeatRow >= 0 ? m_data.repeatGroups.at(repeatRow).question_repeat_group_id : 0;
    if (m_service)
        loadPostExamAnalytics(*m_service, examId, m_data);
    else
        m_data = PostExamAnalyticsData();
    refreshSummaryCards();
    populateQuestionTable();
    populateRepeatTable();
    populateIssueTable();
    // Needs the filled tables, and the rows must match the new m_data. It sends no selection
    // signals, so the calls after it bring editors and detail up to date.
    restoreSelection(keptEvent, keptGroup);
    onQuestionSelectionChanged();
    refreshRepeatReviewEditor();
    refreshSignalReview();
}

// Selects the rows of the given ids, or leaves a table without a selection if its id is 0 or no
// longer present.
void PostExamAnalyticsTab::restoreSelection(int eventId, int repeatGroupId)
{
    // Without the blocks, each step would run the handlers for a person's choice, which may ask
    // about typed input. The highlighting still follows, because the selection model is a separate
    // object and is not blocked.
    const QSignalBlocker blockQuestions(m_questionTable);
    const QSignalBlocker blockRepeats(m_repeatTable);
    m_questionTable->clearSelection();
    // A view keeps its current cell apart from its selection, so clearing the selection alone
    // would leave the old cell current.
    m_questionTable->setCurrentCell(-1, -1);
    m_repeatTable->clearSelection();
    m_repeatTable->setCurrentCell(-1, -1);
    // By its cell: a right-to-left table's selectRow looks for its column past the last one when
    // the columns do not fill the view, and then selects nothing.
    for (int row = 0; eventId > 0 && row < m_data.events.size(); ++row)
        if (m_data.events.at(row).event_id == eventId) {
            // One cell is enough: the table selects by rows, so making this cell current selects
            // the whole row.
            m_questionTable->setCurrentCell(row, 0);
            break;
        }
    for (int row = 0; repeatGroupId > 0 && row < m_data.repeatGroups.size(); ++row)
        if (m_data.repeatGroups.at(row).question_repeat_group_id == repeatGroupId) {
            m_repeatTable->setCurrentCell(row, 0);
            break;
        }
}

// For use after the service has accepted a change. Callers must check the result before they touch
// the tab again.
bool PostExamAnalyticsTab::reloadAndAnnounce()
{
    // The other editors keep what is typed in them over the reload.
    const TypedInput typed = typedInput();
    reloadAnalytics();
    restoreTypedInput(typed);
    // A handler of analyticsChanged may delete this tab. The guarded pointer lives on the stack
    // and turns null in that case, so it can be read after the signal where members cannot.
    const QPointer<PostExamAnalyticsTab> alive(this);
    emit analyticsChanged();
    return !alive.isNull();
}

// Runs the machine analytics for the chosen exam. A refusal leaves through an early return without
// a reload, so tables and typed input stay as they were.
void PostExamAnalyticsTab::onRunAnalytics()
{
    const QString title = trInterface("Post-Exam Analytics");
    const int examId = selectedExamId();
    if (examId <= 0) {
        m_ask->informOver(this, title, trInterface("Select an exam before running analytics."));
        return;
    }
    const WorkflowResult result = m_service->runMachineAnalytics(examId);
    if (!result.ok) {
        m_ask->warnOver(this, title, analysisRunFailureText(result.message));
        return;
    }
    // The box comes after the reload, so the new results are already visible behind it. If the tab
    // is gone there is no box, as both m_ask and the box's parent belong to it.
    if (reloadAndAnnounce())
        m_ask->informOver(this, title, machineRunDoneText(result.warnings));
}

// Same course as onRunAnalytics, but through the reviewed run. On success it shows the service's
// message, where the machine run builds its text from the warnings.
void PostExamAnalyticsTab::onRunReviewedAnalytics()
{
    const QString title = trInterface("Reviewed Analytics");
    const int examId = selectedExamId();
    if (examId <= 0) {
        m_ask->informOver(this, title, trInterface("Select an exam before recalculating reviewed analytics."));
        return;
    }
    const WorkflowResult result = m_service->runReviewedAnalytics(examId);
    if (!result.ok) {
        m_ask->warnOver(this, title, analysisRunFailureText(result.message));
        return;
    }
    if (reloadAndAnnounce())
        m_ask->informOver(this, title, trInterfaceText(result.message));
}

// Passes the selected exam id on unchecked, so it is 0 when no exam is chosen.
void PostExamAnalyticsTab::onOpenInputHistory()
{
    showAnalysisInputHistory(m_service, m_snapshot.incident.incident_id, selectedExamId(), this, m_ask);
}

// Looks in the incident snapshot and not in m_data, so the label is as recent as the last
// setWorkspace; reloadAnalytics does not renew it.
QString PostExamAnalyticsTab::issueLabel(int issueId) const
{
    return analyticsIssueLabel(m_snapshot, issueId);
}

// Searches the reviews of the last load, so a newly stored review appears only after a reload.
QString PostExamAnalyticsTab::eventReviewStatusLabel(int eventId) const
{
    return eventReviewStatusText(findEventReview(m_data.eventReviews, eventId));
}

QString PostExamAnalyticsTab::featureSummaryText(int eventId) const
{
    // The leading colons pick the free function. Without them the name would find this method,
    // which takes one argument, and the call would not compile.
    return ::featureSummaryText(m_data, eventId);
}
