/*
 * Turns a chosen examinee, issue and question set into a stored exam plan through the service, and
 * lets an operator confirm or override its steps. The page hands in a snapshot; from it the combos
 * are filled and one plan is loaded into the plan, step and confirmation members that the banners,
 * table and detail text read. Generating, confirming and overriding go to the service first, then
 * the plan is read again and examPlanChanged is emitted. The combos are also watched as a form, so
 * a choice that differs from the one last marked as shown counts as unsaved input.
 */
#include "workflow/exam/ui/ExamPlanTab.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/exam/ExamPlanTexts.h"
#include "workflow/exam/ui/TabWidgets.h"
#include "workflow/service/WorkflowService.h"
#include "classic/ui/CellTextDirection.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char *const kExamPlanTabTitle = "Exam Plan";

QLabel *infoLabel(const char *objectName, const char *styleSheet, QWidget *parent)
{
    // The leading :: picks the shared two-argument helper declared outside this namespace; this
    // overload only adds the object name to its label.
    QLabel *label = ::infoLabel(styleSheet, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

} // namespace

// Builds an empty tab: the combos and the table get their content only when setWorkspace hands in
// a snapshot.
ExamPlanTab::ExamPlanTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    auto *context = new QGroupBox(trInterface("Machine-Led Exam Plan Context"), this);
    auto *form = new QFormLayout(context);
    m_examinee = new QComboBox(context);
    m_examinee->setObjectName(QStringLiteral("examPlanExaminee"));
    m_issue = new QComboBox(context);
    m_issue->setObjectName(QStringLiteral("examPlanIssue"));
    m_questionSet = new QComboBox(context);
    m_questionSet->setObjectName(QStringLiteral("examPlanQuestionSet"));
    form->addRow(trInterface("Examinee"), m_examinee);
    form->addRow(trInterface("Issue"), m_issue);
    form->addRow(trInterface("Question set"), m_questionSet);

    m_summary = infoLabel("examPlanSummary", "padding: 8px; border: 1px solid #4f7da5; background: #eef6fc;", this);
    m_status = infoLabel("examPlanStatus", "padding: 8px; border: 1px solid #7aa35c; background: #f0f8ec;", this);
    m_strategy = infoLabel("examPlanStrategy", "padding: 8px; border: 1px solid #c7a95a; background: #fff8e7;", this);

    m_stepTable = new QTableWidget(0, 6, this);
    m_stepTable->setObjectName(QStringLiteral("examPlanSteps"));
    m_stepTable->setHorizontalHeaderLabels({trInterface("Seq"), trInterface("Step"), trInterface("Status"),
                                            trInterface("Required"), trInterface("Override"),
                                            trInterface("Latest Confirmation")});
    m_stepTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_stepTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_stepTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_stepTable->horizontalHeader()->setStretchLastSection(true);
    keepLeftToRight(m_stepTable);

    m_stepDetail = new QPlainTextEdit(this);
    m_stepDetail->setObjectName(QStringLiteral("examPlanStepDetail"));
    m_stepDetail->setReadOnly(true);

    auto *generate = new QPushButton(trInterface("Generate / Refresh Plan"), this);
    generate->setObjectName(QStringLiteral("examPlanGenerate"));
    auto *reload = new QPushButton(trInterface("Reload Plan"), this);
    reload->setObjectName(QStringLiteral("examPlanReload"));
    auto *confirm = new QPushButton(trInterface("Confirm Step"), this);
    confirm->setObjectName(QStringLiteral("examPlanConfirmStep"));
    auto *override = new QPushButton(trInterface("Override Step"), this);
    override->setObjectName(QStringLiteral("examPlanOverrideStep"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(generate);
    buttons->addWidget(reload);
    buttons->addStretch(1);
    buttons->addWidget(confirm);
    buttons->addWidget(override);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(context);
    layout->addWidget(m_summary);
    layout->addWidget(m_status);
    layout->addWidget(m_strategy);
    layout->addWidget(m_stepTable, 1);
    layout->addWidget(new QLabel(trInterface("Selected step detail"), this));
    layout->addWidget(m_stepDetail, 1);
    layout->addLayout(buttons);

    // Needs the three combos to exist already. Generating reads the same three, so what counts as
    // unsaved here is just what a new plan would be made from.
    m_input = FormInput{m_examinee, m_issue, m_questionSet};
    connect(generate, &QPushButton::clicked, this, &ExamPlanTab::onGeneratePlan);
    connect(reload, &QPushButton::clicked, this, &ExamPlanTab::onReloadPlan);
    connect(confirm, &QPushButton::clicked, this, &ExamPlanTab::onConfirmStep);
    connect(override, &QPushButton::clicked, this, &ExamPlanTab::onOverrideStep);
    connect(m_stepTable, &QTableWidget::itemSelectionChanged, this, &ExamPlanTab::onStepSelectionChanged);
}

ExamPlanTab::~ExamPlanTab() = default;

void ExamPlanTab::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    m_snapshot = snapshot;
    // This first fill matters when the plan cannot be loaded: reloadPlan then returns without
    // refilling, and the combos must still list the new snapshot's records. On its other paths
    // reloadPlan fills them again, by then knowing which plan to preselect.
    fillContextCombos();
    reloadPlan();
}

// Gives 0 for an empty combo or one with no current entry; callers treat ids below 1 as "nothing
// chosen".
int ExamPlanTab::comboId(const QComboBox *combo)
{
    return combo->count() > 0 ? combo->currentData(Qt::UserRole).toInt() : 0;
}

// Rebuilds the three lists from the snapshot, then preselects from the plan shown. Without a plan
// issue the first issue with status "primary" is taken, and without a plan question set the
// snapshot's selected one.
void ExamPlanTab::fillContextCombos()
{
    m_examinee->clear();
    for (const CasePersonRecord &person : qAsConst(m_snapshot.casePersons)) {
        // Only participants who are stored and marked as examinee candidates can be offered for a
        // plan.
        if (person.case_person_id > 0 && person.is_examinee_candidate)
            m_examinee->addItem((person.first_name + QLatin1Char(' ') + person.last_name).trimmed(),
                                person.case_person_id);
    }
    m_issue->clear();
    for (const IncidentIssueRecord &issue : qAsConst(m_snapshot.issues))
        m_issue->addItem(issue.issue_title, issue.issue_id);
    m_questionSet->clear();
    for (const QuestionSetRecord &set : qAsConst(m_snapshot.questionSets))
        m_questionSet->addItem(fillPlaceholders(QStringLiteral("%1 (v%2)"),
                                                {set.set_name, QString::number(set.version_no)}),
                               set.question_set_id);

    if (m_plan.case_person_id > 0)
        selectId(m_examinee, m_plan.case_person_id);
    if (m_plan.issue_id > 0) {
        selectId(m_issue, m_plan.issue_id);
    } else {
        for (const IncidentIssueRecord &issue : qAsConst(m_snapshot.issues)) {
            if (issue.status_code == QLatin1String("primary")) {
                selectId(m_issue, issue.issue_id);
                break;
            }
        }
    }
    if (m_plan.question_set_id > 0)
        selectId(m_questionSet, m_plan.question_set_id);
    else if (m_snapshot.selectedQuestionSetId > 0)
        selectId(m_questionSet, m_snapshot.selectedQuestionSetId);
    // The preselection becomes the new baseline, so filling the combos is not mistaken for a
    // choice made by the operator.
    m_input.markShown();
}

// Picks the snapshot's selected plan or else its first one, and shows it. With selectedExamPlanId
// 0 and a first plan of id 7, plan 7 is loaded; with no plan at all the views are refreshed in
// their empty state.
void ExamPlanTab::reloadPlan()
{
    // The old plan is dropped before the load, so a failed load cannot leave its steps open to
    // confirmation.
    m_plan = ExamPlanRecord();
    m_steps.clear();
    m_confirmations.clear();
    int planId = m_snapshot.selectedExamPlanId;
    if (planId < 1 && !m_snapshot.examPlans.isEmpty())
        planId = m_snapshot.examPlans.first().exam_plan_id;
    if (planId < 1) {
        fillContextCombos();
        refreshBanners();
        refreshStepTable();
        onStepSelectionChanged();
        return;
    }
    ExamPlanRecord plan;
    QVector<ExamPlanStepRecord> steps;
    QVector<StepConfirmationRecord> confirmations;
    const WorkflowResult loaded = m_service->loadExamPlan(planId, plan, steps, confirmations);
    if (!loaded.ok) {
        m_summary->setText(interfaceTextArgs("Exam plan is unavailable: %1", {loaded.message}));
        m_status->setText(trInterface("Generate a new plan if the prior plan could not be loaded."));
        m_strategy->clear();
        // The detail is cleared after the rows, because removing a selected row can run
        // onStepSelectionChanged, which writes its prompt there.
        m_stepTable->setRowCount(0);
        m_stepDetail->clear();
        return;
    }
    m_plan = plan;
    m_steps = steps;
    m_confirmations = confirmations;
    fillContextCombos();
    refreshBanners();
    refreshStepTable();
    onStepSelectionChanged();
}

// Asks the service for readiness only when both an incident and a plan are present; otherwise the
// banners are built with "not ready" and an empty message.
void ExamPlanTab::refreshBanners()
{
    bool ready = false;
    QString readiness;
    if (m_snapshot.incident.incident_id > 0 && m_plan.exam_plan_id > 0) {
        // A failed check leaves "not ready" and no message: the banner then says incomplete.
        m_service->checkRequiredPlanSteps(m_plan.exam_plan_id, ready, readiness);
    }
    const ExamPlanBanners banners = examPlanBanners(m_snapshot, m_plan, m_steps, ready, readiness);
    m_summary->setText(banners.summary);
    m_status->setText(banners.status);
    m_strategy->setText(banners.strategy);
}

void ExamPlanTab::refreshStepTable()
{
    // Keeps onStepSelectionChanged from running against a half-filled table. Since the signal is
    // held back, callers have to call that slot themselves after this method, or the detail text
    // would still describe the old step.
    const QSignalBlocker blocker(m_stepTable);
    m_stepTable->clearContents();
    m_stepTable->setRowCount(m_steps.size());
    for (int row = 0; row < m_steps.size(); ++row) {
        const ExamPlanStepRecord &step = m_steps.at(row);
        // The order must match the six header labels set in the constructor, and the count must
        // match the column loop below.
        const QString cells[] = {
            QString::number(step.sequence_no),
            localizedStepTitle(step),
            planStepStatusLabel(step.status_code),
            trInterface(step.required_confirmation ? "Yes" : "No"),
            trInterface(step.allow_override ? "Yes" : "No"),
            latestConfirmationText(step.exam_plan_step_id, m_confirmations),
        };
        for (int column = 0; column < 6; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            // The step id travels in the first column only, which is where selectedStepId looks
            // for it.
            if (column == 0)
                item->setData(Qt::UserRole, step.exam_plan_step_id);
            m_stepTable->setItem(row, column, item);
        }
    }
    m_stepTable->resizeColumnsToContents();
}

// Returns the id stored in the current row, or 0 when there is no such row or cell. The row is
// checked against m_steps because the table and the list are replaced at different moments.
int ExamPlanTab::selectedStepId() const
{
    const int row = m_stepTable->currentRow();
    if (row < 0 || row >= m_steps.size())
        return 0;
    const QTableWidgetItem *first = m_stepTable->item(row, 0);
    return first ? first->data(Qt::UserRole).toInt() : 0;
}

// Finds the step by its id, not by its row number, and falls back to the prompt when nothing is
// selected or the id is no longer in m_steps.
void ExamPlanTab::onStepSelectionChanged()
{
    const int stepId = selectedStepId();
    for (const ExamPlanStepRecord &step : qAsConst(m_steps)) {
        if (stepId > 0 && step.exam_plan_step_id == stepId) {
            m_stepDetail->setPlainText(planStepDetailText(step, m_plan, m_snapshot, m_confirmations));
            return;
        }
    }
    m_stepDetail->setPlainText(trInterface("Select a machine-generated plan step to review the instruction, "
                                           "confirmation requirement, and latest operator action."));
}

void ExamPlanTab::onReloadPlan()
{
    reloadPlan();
}

// Checks the choices, lets the service generate the plan, reads the stored plan back and only then
// replaces what the tab shows. If either service call fails, the members stay as they were and the
// combos still count as edited.
void ExamPlanTab::onGeneratePlan()
{
    const int examineeId = comboId(m_examinee);
    const int issueId = comboId(m_issue);
    const int questionSetId = comboId(m_questionSet);
    if (m_snapshot.incident.incident_id <= 0 || examineeId <= 0 || issueId <= 0 || questionSetId <= 0) {
        m_ask.informOver(this, trInterface(kExamPlanTabTitle),
                         trInterface("Select an examinee, issue, and question set before generating an exam plan."));
        return;
    }
    ExamPlanRecord plan;
    QVector<ExamPlanStepRecord> steps;
    WorkflowResult result = m_service->generateExamPlan(m_snapshot.incident.incident_id, examineeId, issueId,
                                                        questionSetId, plan, steps);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface(kExamPlanTabTitle), trInterfaceText(result.message));
        return;
    }
    // The generate call returns no confirmations, so the plan is loaded once more by its new id to
    // fill all three lists from the same read.
    QVector<StepConfirmationRecord> confirmations;
    result = m_service->loadExamPlan(plan.exam_plan_id, plan, steps, confirmations);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface(kExamPlanTabTitle), trInterfaceText(result.message));
        return;
    }
    m_plan = plan;
    m_steps = steps;
    m_confirmations = confirmations;
    refreshBanners();
    refreshStepTable();
    onStepSelectionChanged();
    // The chosen context is now the stored plan's.
    m_input.markShown();
    // The page reloads the incident from this signal and may drop the tab.
    QPointer<ExamPlanTab> alive(this);
    emit examPlanChanged();
    if (alive)
        m_ask.informOver(this, trInterface(kExamPlanTabTitle),
                         trInterface("Machine-led exam plan generated. Confirm each required step before workflow "
                                     "launch."));
}

void ExamPlanTab::onConfirmStep()
{
    const int stepId = selectedStepId();
    if (m_plan.exam_plan_id <= 0 || stepId <= 0) {
        m_ask.informOver(this, trInterface(kExamPlanTabTitle), trInterface("Select a plan step to confirm."));
        return;
    }
    // True with empty texts means a plain confirmation; an override sends false and a reason
    // through the same call. The plan's row_state goes back as it was loaded.
    const WorkflowResult result = m_service->confirmPlanStep(m_plan.exam_plan_id, stepId, true, QString(), QString(), m_plan.row_state);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface(kExamPlanTabTitle), trInterfaceText(result.message));
        return;
    }
    // Reading again brings in the new confirmation and the plan's present row_state, which the
    // next confirmation has to send.
    reloadPlan();
    emit examPlanChanged();
}

void ExamPlanTab::onOverrideStep()
{
    const int stepId = selectedStepId();
    const int planId = m_plan.exam_plan_id;
    // Taken before the question opens, together with the two ids, so the call below sends one
    // matching set of values even if m_plan is replaced meanwhile.
    const QString planState = m_plan.row_state;
    if (planId < 1 || stepId < 1) {
        m_ask.informOver(this, trInterface(kExamPlanTabTitle), trInterface("Select a step before recording an override."));
        return;
    }
    QString answer;
    if (!m_ask.askTextOver(this, trInterface("Override Step"),
                           trInterface("Record why this step is being overridden. This will remain visible in "
                                       "governance and audit views."),
                           QString(), true, answer))
        return;
    // A cancelled question has already returned silently; an accepted answer of blanks only, such
    // as "   ", trims to nothing and is refused with a warning.
    const QString reason = answer.trimmed();
    if (reason.isEmpty()) {
        m_ask.warnOver(this, trInterface(kExamPlanTabTitle), trInterface("Override reason is required."));
        return;
    }
    // The step chosen before the question, even if the plan was reloaded while it was open.
    const WorkflowResult result = m_service->confirmPlanStep(planId, stepId, false, reason,
                                                             QStringLiteral("Exam plan step overridden from workflow shell."), planState);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface(kExamPlanTabTitle), trInterfaceText(result.message));
        return;
    }
    reloadPlan();
    emit examPlanChanged();
}

namespace {

// Names the plan that typed choices belong to, for example "plan:12". Taking and restoring typed
// input must build the key the same way.
QString planRecordKey(const ExamPlanRecord &plan)
{
    return QStringLiteral("plan:%1").arg(plan.exam_plan_id);
}

} // namespace

bool ExamPlanTab::hasUnsavedInput() const
{
    return m_input.isEdited();
}

// onGeneratePlan reports no result, so success is read from the form: each of its early returns
// leaves the combos edited, while a finished run marks them as shown. The pointer is tested first
// because the emitted signal may have deleted the tab.
bool ExamPlanTab::saveUnsavedInput()
{
    if (!hasUnsavedInput())
        return true;
    const QPointer<ExamPlanTab> alive(this);
    onGeneratePlan();
    return alive && !hasUnsavedInput();
}

TypedInput ExamPlanTab::typedInput() const
{
    return m_input.typedInput(planRecordKey(m_plan));
}

void ExamPlanTab::restoreTypedInput(const TypedInput &typed)
{
    m_input.reapply(typed, planRecordKey(m_plan));
}
