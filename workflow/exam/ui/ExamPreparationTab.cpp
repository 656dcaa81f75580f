/*
 * Prepares one exam record from a form, checks whether it is ready, and hands it to the live exam
 * window. The record in m_exam is the centre: the form is collected into it before a save, and the
 * view, the two panels, the checklist and the governance line are refreshed from it afterwards. A
 * launch runs in a fixed order: collect, check, save, ask for a reason if there are warnings,
 * start the window, then read the stored exam again. Boxes and signals can lead to the tab being
 * deleted, so steps after them test a guarded pointer before touching members. Unsaved input has
 * two sources, the form fields and an examiner chosen but not yet frozen in the identity panel.
 */
#include "workflow/exam/ui/ExamPreparationTab.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "classic/window/LiveExamWindow.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/exam/ui/ExamIdentityPanel.h"
#include "workflow/exam/ui/TabWidgets.h"
#include "workflow/incident/ui/CasePersonMasterPanel.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/WorkflowStatusLabels.h"
#include "classic/ui/CellTextDirection.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char kExamPreparationTabTitle[] = "Exam Preparation";

// Gives 0 when nothing is selected, which the exam record and the checks then carry as "no
// choice".
int comboId(const QComboBox *combo)
{
    return combo->currentIndex() < 0 ? 0 : combo->currentData().toInt();
}

// With no service, or when the lookup fails, the combo is left as it is and no message is shown;
// during construction that means an empty list.
void fillVocabulary(WorkflowService *service, QComboBox *combo, const char *category, const char *preselected)
{
    QVector<LookupValue> values;
    if (!service || !service->listLookupCategory(QString::fromLatin1(category), true, values).ok)
        return;
    populateLookupCombo(combo, values, QString::fromLatin1(preselected), false, QString());
}

QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

// The window may be null: the tab still prepares and saves exams, and only the launch reports that
// no live window is available.
ExamPreparationTab::ExamPreparationTab(WorkflowService *service, LiveExamWindow *window, QWidget *parent,
                                       AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_window(window),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    auto *group = new QGroupBox(trInterface(kExamPreparationTabTitle), this);
    auto *form = new QFormLayout(group);
    m_incident = new QLineEdit(group);
    m_incident->setObjectName(QStringLiteral("preparationIncident"));
    m_incident->setReadOnly(true);
    m_examinee = new QComboBox(group);
    m_examinee->setObjectName(QStringLiteral("preparationExaminee"));
    m_issue = new QComboBox(group);
    m_issue->setObjectName(QStringLiteral("preparationIssue"));
    m_questionSet = new QComboBox(group);
    m_questionSet->setObjectName(QStringLiteral("preparationQuestionSet"));
    m_version = new QLineEdit(group);
    m_version->setObjectName(QStringLiteral("preparationQuestionSetVersion"));
    m_version->setReadOnly(true);
    m_version->setLayoutDirection(Qt::LeftToRight);
    m_dateTime = new QLineEdit(group);
    m_dateTime->setObjectName(QStringLiteral("preparationDateTime"));
    m_dateTime->setLayoutDirection(Qt::LeftToRight);
    m_dateTime->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
    m_examiner = new QLineEdit(group);
    m_examiner->setObjectName(QStringLiteral("preparationExaminer"));
    m_status = new QComboBox(group);
    m_status->setObjectName(QStringLiteral("preparationStatus"));
    m_mode = new QComboBox(group);
    m_mode->setObjectName(QStringLiteral("preparationMode"));
    m_notes = new QPlainTextEdit(group);
    m_notes->setObjectName(QStringLiteral("preparationNotes"));
    // The checklist below takes the spare height.
    m_notes->setMaximumHeight(m_notes->fontMetrics().lineSpacing() * 5);
    form->addRow(trInterface("Incident"), m_incident);
    form->addRow(trInterface("Examinee"), m_examinee);
    form->addRow(trInterface("Issue"), m_issue);
    form->addRow(trInterface("Question set"), m_questionSet);
    form->addRow(trInterface("Question set version"), m_version);
    form->addRow(trInterface("Exam date / time"), m_dateTime);
    form->addRow(trInterface("Examiner"), m_examiner);
    form->addRow(trInterface("Exam status"), m_status);
    form->addRow(trInterface("Exam mode"), m_mode);
    form->addRow(trInterface("Notes"), m_notes);

    // Both panels receive this tab's own AskUser, so their questions are answered by the same
    // object as the tab's.
    m_personPanel = new CasePersonMasterPanel(service, false, this, &m_ask);
    m_identityPanel = new ExamIdentityPanel(service, this, &m_ask);

    m_checklist = new QTableWidget(0, 3, this);
    m_checklist->setObjectName(QStringLiteral("preparationChecklist"));
    m_checklist->setHorizontalHeaderLabels(
        {trInterface("Checklist Item"), trInterface("State"), trInterface("Detail")});
    keepLeftToRight(m_checklist);
    m_checklist->horizontalHeader()->setStretchLastSection(true);
    m_checklist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_checklist->setSelectionMode(QAbstractItemView::NoSelection);

    m_governance = new QLabel(this);
    m_governance->setObjectName(QStringLiteral("preparationGovernance"));
    m_governance->setTextFormat(Qt::PlainText);
    m_governance->setWordWrap(true);

    auto *create = new QPushButton(trInterface("Create Exam Record"), this);
    create->setObjectName(QStringLiteral("createExamRecord"));
    auto *save = new QPushButton(trInterface("Save Preparation"), this);
    save->setObjectName(QStringLiteral("savePreparation"));
    auto *live = new QPushButton(trInterface("Open Live Exam"), this);
    live->setObjectName(QStringLiteral("openLiveExam"));
    auto *clear = new QPushButton(trInterface("Cancel / Clear Selection"), this);
    clear->setObjectName(QStringLiteral("clearPreparation"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(create);
    buttons->addWidget(save);
    buttons->addWidget(live);
    buttons->addWidget(clear);
    buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_personPanel);
    layout->addWidget(m_identityPanel);
    layout->addWidget(m_checklist, 1);
    layout->addWidget(m_governance);
    layout->addLayout(buttons);

    fillVocabulary(service, m_status, "exam_status", "draft");
    fillVocabulary(service, m_mode, "exam_mode", "workflow_guided");

    connect(create, &QPushButton::clicked, this, &ExamPreparationTab::onCreateExamRecord);
    connect(save, &QPushButton::clicked, this, &ExamPreparationTab::onSavePreparation);
    connect(live, &QPushButton::clicked, this, &ExamPreparationTab::onOpenLiveExam);
    connect(clear, &QPushButton::clicked, this, &ExamPreparationTab::onClearSelection);
    // Connected after the vocabularies are filled. Later refills of these three selectors do run
    // the slots, which is why the filling methods set m_filling.
    connect(m_issue, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ExamPreparationTab::onIssueChanged);
    connect(m_questionSet, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ExamPreparationTab::onQuestionSetChanged);
    connect(m_examinee, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ExamPreparationTab::onExamineeChanged);
    // The order is relied on elsewhere: onQuestionSetChanged removes edits 0 to 2 by position, so
    // the three selectors must stay first and in front of the typed fields.
    m_input = FormInput{m_examinee, m_issue, m_questionSet, m_dateTime, m_examiner, m_status, m_mode, m_notes};
}

ExamPreparationTab::~ExamPreparationTab() = default;

// Reads the ids from the screen, not from m_exam, so the checks see a choice that has not been
// collected yet.
ExamSelection ExamPreparationTab::selection() const
{
    return ExamSelection{comboId(m_examinee), comboId(m_issue), comboId(m_questionSet)};
}

// Refills the three lists from the snapshot and preselects from m_exam. Changing the lists fires
// the selector slots, so callers hold m_filling true around it.
void ExamPreparationTab::populateSelectors()
{
    m_examinee->clear();
    for (const CasePersonRecord &person : qAsConst(m_snapshot.casePersons))
        if (person.case_person_id > 0 && person.is_examinee_candidate)
            m_examinee->addItem(casePersonDisplayName(person), person.case_person_id);
    m_issue->clear();
    for (const IncidentIssueRecord &issue : qAsConst(m_snapshot.issues))
        m_issue->addItem(issue.issue_title, issue.issue_id);
    m_questionSet->clear();
    for (const QuestionSetRecord &set : qAsConst(m_snapshot.questionSets))
        m_questionSet->addItem(questionSetChoiceText(set), set.question_set_id);

    selectId(m_examinee, m_exam.case_person_id);
    // The exam's own issue wins if the snapshot still lists it; otherwise the first issue with
    // status "primary" is proposed.
    if (m_issue->findData(m_exam.issue_id) >= 0) {
        selectId(m_issue, m_exam.issue_id);
    } else {
        for (const IncidentIssueRecord &issue : qAsConst(m_snapshot.issues)) {
            if (issue.status_code == QLatin1String("primary")) {
                selectId(m_issue, issue.issue_id);
                break;
            }
        }
    }
    // An exam that names no set falls back to the snapshot's selected one: with question_set_id 0
    // and selectedQuestionSetId 4, set 4 is asked for.
    selectId(m_questionSet, m_exam.question_set_id > 0 ? m_exam.question_set_id : m_snapshot.selectedQuestionSetId);
}

// The version is looked up in the snapshot by set id. The index test stops an empty selection,
// read as id 0, from matching a record; the field is cleared when no set matches.
void ExamPreparationTab::showSelectedVersion()
{
    const int setId = comboId(m_questionSet);
    for (const QuestionSetRecord &set : qAsConst(m_snapshot.questionSets)) {
        if (m_questionSet->currentIndex() >= 0 && set.question_set_id == setId) {
            m_version->setText(QString::number(set.version_no));
            return;
        }
    }
    m_version->clear();
}

// Copies the form into m_exam without touching exam_id, so a later save still refers to the same
// record. The callers that save set exam_status themselves afterwards, which makes the status
// combo's value here provisional.
void ExamPreparationTab::collectForm()
{
    m_exam.incident_id = m_snapshot.incident.incident_id;
    m_exam.case_person_id = comboId(m_examinee);
    m_exam.issue_id = comboId(m_issue);
    m_exam.question_set_id = comboId(m_questionSet);
    m_exam.exam_datetime = m_dateTime->text().trimmed();
    m_exam.examiner_name = m_examiner->text().trimmed();
    m_exam.exam_status = comboCode(m_status);
    m_exam.exam_mode = comboCode(m_mode);
    m_exam.notes = m_notes->toPlainText();
    showSelectedVersion();
}

// Writes m_exam over the form and rebuilds what depends on it. Text not yet collected is lost, so
// a caller must collect first, intend the replacement, or reapply the edits afterwards as
// onQuestionSetChanged does.
void ExamPreparationTab::refreshView()
{
    m_incident->setText(fillPlaceholders(QStringLiteral("%1 | %2"), {m_snapshot.incident.case_number,
                                                                      m_snapshot.incident.incident_title}));
    selectId(m_examinee, m_exam.case_person_id);
    selectId(m_issue, m_exam.issue_id);
    selectId(m_questionSet, m_exam.question_set_id);
    showSelectedVersion();
    m_dateTime->setText(m_exam.exam_datetime);
    m_examiner->setText(m_exam.examiner_name);
    // An empty code leaves the combo on its present entry, so a new record without a status keeps
    // the one already shown.
    if (!m_exam.exam_status.isEmpty())
        selectStoredCode(m_status, m_exam.exam_status);
    if (!m_exam.exam_mode.isEmpty())
        selectStoredCode(m_mode, m_exam.exam_mode);
    m_notes->setPlainText(m_exam.notes);

    // Read after the selectors are set, so the panels and the checklist describe the examinee,
    // issue and set now on screen.
    const ExamSelection chosen = selection();
    m_personPanel->setParticipant(m_snapshot.incident.incident_id, chosen.casePersonId, QString());
    m_identityPanel->setExamContext(m_snapshot.incident.incident_id, m_exam.exam_id, chosen.casePersonId);

    const QVector<ReadinessRow> rows = readinessRows(m_service, m_snapshot, chosen, m_exam.exam_id);
    // Going through zero rows removes the old items before the new rows are filled.
    m_checklist->setRowCount(0);
    m_checklist->setRowCount(rows.size());
    int warnings = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const ReadinessRow &row = rows.at(i);
        m_checklist->setItem(i, 0, readOnlyItem(readinessCheckLabel(row.code, row.label)));
        QTableWidgetItem *state = readOnlyItem(governanceStatusLabel(row.state));
        // The cell shows a translated label; the untranslated state code is kept beside it as
        // data.
        state->setData(Qt::UserRole, row.state);
        m_checklist->setItem(i, 1, state);
        m_checklist->setItem(i, 2, readOnlyItem(readinessMessageText(m_snapshot, chosen, row)));
        // The comparison adds 1 for a warning row and 0 for another: three rows with two warnings
        // give 2, which the governance line below receives.
        warnings += row.state == QLatin1String("warning");
    }
    m_checklist->resizeColumnsToContents();

    const GovernanceLine line = examPreparationGovernanceLine(m_service, m_snapshot, m_exam.exam_id, warnings);
    m_governance->setText(line.text);
    m_governance->setStyleSheet(line.styleSheet);
}

// Takes over a new snapshot while keeping the open exam, which is found again by id and replaced
// with the snapshot's copy. If exam 5 was open and is no longer listed, the tab falls back to a
// blank record.
void ExamPreparationTab::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    const QScopedValueRollback<bool> filling(m_filling, true);
    m_snapshot = snapshot;
    if (m_exam.exam_id > 0) {
        const int examId = m_exam.exam_id;
        m_exam = ExamRecord();
        for (const ExamRecord &exam : qAsConst(m_snapshot.exams))
            if (exam.exam_id == examId)
                m_exam = exam;
    }
    // An exam of another incident must not stay in the form, or a save would move it, since
    // collectForm writes the current incident's id.
    if (m_exam.incident_id != m_snapshot.incident.incident_id)
        m_exam = ExamRecord();
    populateSelectors();
    if (m_exam.exam_id <= 0)
        m_exam.incident_id = m_snapshot.incident.incident_id;
    refreshView();
    markShown();
}

void ExamPreparationTab::markShown()
{
    m_input.markShown();
}

void ExamPreparationTab::loadExam(int examId)
{
    // Reloading the exam already shown replaces edits without a question. With exam 5 open and
    // edited, loadExam(5) goes ahead, while loadExam(6) or loadExam(0) asks first.
    if (m_input.isEdited() && (examId <= 0 || examId != m_exam.exam_id)) {
        // Another exam replaces the form: what is typed is asked about first.
        const QPointer<ExamPreparationTab> alive(this);
        const ReplaceInput choice = askBeforeReplacingInput(m_ask, this, trInterface(kExamPreparationTabTitle));
        // The pointer is tested twice: the question may outlast the tab, and saving emits
        // examsChanged, after which the page may have dropped it.
        if (!alive || choice == ReplaceInput::Keep || (choice == ReplaceInput::Save && !saveUnsavedInput()) || !alive)
            return;
    }
    // Set only after the question. Its destructor writes to m_filling, so starting it earlier
    // would touch a deleted tab on the return above, and would also treat the save's selector
    // changes as filling.
    const QScopedValueRollback<bool> filling(m_filling, true);
    if (examId <= 0) {
        m_exam = ExamRecord();
        m_exam.incident_id = m_snapshot.incident.incident_id;
        refreshView();
        markShown();
        return;
    }
    // Read into a local record, so a failed read leaves the form and m_exam as they were.
    ExamRecord exam;
    const WorkflowResult result = m_service->getExam(examId, exam);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface(kExamPreparationTabTitle), trInterfaceText(result.message));
        return;
    }
    m_exam = exam;
    populateSelectors();
    refreshView();
    markShown();
}

// Stores m_exam as it stands and shows the service's message on refusal. The form must have been
// collected and the status decided before the call.
bool ExamPreparationTab::saveRecord()
{
    // The service hands a refused record back as it came; the collected values stay.
    const WorkflowResult result = m_service->saveExamRecord(m_exam);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface(kExamPreparationTabTitle), trInterfaceText(result.message));
        return false;
    }
    return true;
}

// Replaces the form with a blank record of the same incident, without asking and without changing
// the stored exam.
void ExamPreparationTab::onClearSelection()
{
    const QScopedValueRollback<bool> filling(m_filling, true);
    m_exam = ExamRecord();
    m_exam.incident_id = m_snapshot.incident.incident_id;
    populateSelectors();
    refreshView();
    markShown();
}

void ExamPreparationTab::onCreateExamRecord()
{
    collectForm();
    // The status combo does not count here: whatever it shows, the record is stored as a draft.
    m_exam.exam_status = QStringLiteral("draft");
    if (m_exam.exam_mode.isEmpty())
        m_exam.exam_mode = QStringLiteral("workflow_guided");
    if (!saveRecord())
        return;
    // After the save the identity panel has to be given the record's exam_id, which happens inside
    // this refresh.
    refreshView();
    markShown();
    emit examsChanged();
}

void ExamPreparationTab::onSavePreparation()
{
    savePreparation();
}

bool ExamPreparationTab::savePreparation()
{
    collectForm();
    // A failed check does not stop the save; it only decides between "prepared" and "draft". A
    // launch, in contrast, is refused by the same check.
    const LaunchCheck check = checkLaunchReadiness(m_service, m_snapshot, selection(), m_exam.exam_id);
    m_exam.exam_status = check.passed ? QStringLiteral("prepared") : QStringLiteral("draft");
    if (m_exam.exam_mode.isEmpty())
        m_exam.exam_mode = QStringLiteral("workflow_guided");
    if (!saveRecord())
        return false;
    refreshView();
    markShown();
    // The page refills the tab from this signal and may drop it.
    const QPointer<ExamPreparationTab> alive(this);
    emit examsChanged();
    // False if the signal's receivers deleted the tab, which tells the caller to touch no member
    // afterwards.
    return alive;
}

void ExamPreparationTab::onQuestionSetChanged()
{
    const int setId = comboId(m_questionSet);
    if (setId > 0) {
        for (const QuestionSetRecord &set : qAsConst(m_snapshot.questionSets)) {
            if (set.question_set_id == setId) {
                selectId(m_issue, set.issue_id);
                selectId(m_examinee, set.case_person_id);
                break;
            }
        }
    }
    // A person's choice of another set keeps what they typed in the fields after the selectors.
    FormEdits typed = m_filling ? FormEdits() : m_input.edits(QString());
    // Positions 0 to 2 are the examinee, issue and question set; their edits are left out so that
    // only later fields, such as the date, examiner and notes, are put back.
    for (int selector = 0; selector < 3; ++selector)
        typed.values.remove(selector);
    // This rewrites the text fields from m_exam, which is why the edits were taken before it and
    // are reapplied after it. While the tab is being filled there is nothing to put back.
    refreshView();
    m_input.reapply(typed, QString());
}

void ExamPreparationTab::onIssueChanged()
{
    // Read when the form is collected.
}

// Both panels follow the examinee at once. The checklist is not rebuilt here; it catches up at the
// next refreshView.
void ExamPreparationTab::onExamineeChanged()
{
    const int casePersonId = comboId(m_examinee);
    m_personPanel->setParticipant(m_snapshot.incident.incident_id, casePersonId, QString());
    m_identityPanel->setExamContext(m_snapshot.incident.incident_id, m_exam.exam_id, casePersonId);
}

void ExamPreparationTab::onOpenLiveExam()
{
    launchLiveExam();
}

// Returns true only if the window started the exam and the stored record could be read back and
// shown.
bool ExamPreparationTab::launchLiveExam()
{
    const QString title = trInterface(kExamPreparationTabTitle);
    // The copy's status is the stored one: the save below refuses a copy that is no longer current.
    const QString storedStatus = m_exam.exam_id > 0 ? m_exam.exam_status : QString();
    // Overwrites m_exam.exam_status with the combo's code, so the stored status had to be taken
    // before this call.
    collectForm();
    const LaunchCheck check = checkLaunchReadiness(m_service, m_snapshot, selection(), m_exam.exam_id);
    // Only a failed check ends the launch here. Warnings pass, and are dealt with in
    // handOffToLiveWindow once the record is saved.
    if (!check.passed) {
        m_ask.warnOver(this, title, trInterfaceText(check.message));
        return false;
    }
    // Linking a started session sets the exam in progress; a launch that starts nothing must not
    // set back an exam already past preparation.
    m_exam.exam_status = launchStatus(storedStatus);
    if (m_exam.exam_mode.isEmpty())
        m_exam.exam_mode = QStringLiteral("workflow_guided");
    if (!saveRecord())
        return false;
    // Stored from here: launched, refused or cancelled, the tab then shows the exam as it is stored
    // (the window's start may have changed it too).
    QPointer<ExamPreparationTab> alive(this);
    const bool started = handOffToLiveWindow(check, title);
    if (!alive)
        return false;
    const bool shown = showStoredExam(title);
    // The signal comes last, and only locals are used after it, because its receivers may delete
    // the tab.
    if (started && shown)
        emit examsChanged();
    return started && shown;
}

// Collects and stores the reason for going on despite warnings, then starts the window. A
// cancelled question, a blank reason or a refused override record ends it before the window is
// reached.
bool ExamPreparationTab::handOffToLiveWindow(const LaunchCheck &check, const QString &title)
{
    QPointer<ExamPreparationTab> alive(this);
    if (check.hasWarnings) {
        QString reason;
        const bool accepted = m_ask.askTextOver(
            this, trInterface("Workflow Override Required"),
            interfaceTextArgs("The workflow still has warning-level items.\nPlease record why you are proceeding "
                              "anyway:\n\n%1",
                              {check.shownWarningLines.join(QLatin1Char('\n'))}),
            QString(), true, reason);
        if (!alive || !accepted)
            return false;
        if (reason.trimmed().isEmpty()) {
            m_ask.warnOver(this, title, trInterface("Override reason is required to continue with warnings."));
            return false;
        }
        // The question showed shownWarningLines, while the record keeps warningLines. It is stored
        // before the start, so no launch with warnings goes ahead without its reason on record.
        WorkflowOverrideRecord record =
            launchWarningOverride(m_snapshot, m_exam.exam_id, reason, check.warningLines);
        const WorkflowResult stored = m_service->recordWorkflowOverride(record);
        if (!stored.ok) {
            m_ask.warnOver(this, title, trInterfaceText(stored.message));
            return false;
        }
    }
    if (!m_window) {
        m_ask.warnOver(this, title, trInterface("Live runtime window is not available."));
        return false;
    }
    const ExamSelection chosen = selection();
    const LiveExamLaunch launch = liveExamLaunch(m_exam, m_snapshot, chosen.casePersonId, chosen.questionSetId);
    QString message;
    const bool started = m_window->startWorkflowExam(launch, &message);
    // Starting the window may delete the tab, so m_ask must not be used before this test.
    if (!alive)
        return false;
    if (!message.isEmpty())
        m_ask.informOver(this, title, message);
    // The message box can also outlast the tab, hence the second test; the message itself is shown
    // whether or not the exam started.
    return alive && started;
}

// Replaces m_exam with the stored copy and marks the form as shown. If the read fails, m_exam
// keeps the collected values and the form is not refreshed.
bool ExamPreparationTab::showStoredExam(const QString &title)
{
    ExamRecord exam;
    const WorkflowResult reread = m_service->getExam(m_exam.exam_id, exam);
    if (!reread.ok) {
        m_ask.warnOver(this, title, trInterfaceText(reread.message));
        return false;
    }
    m_exam = exam;
    refreshView();
    markShown();
    return true;
}

namespace {

// For example "exam:3:8" for exam 8 of incident 3. The incident id keeps apart the forms of two
// incidents whose exams have no record yet.
QString examRecordKey(const ExamRecord &exam)
{
    return QStringLiteral("exam:%1:%2").arg(exam.incident_id).arg(exam.exam_id);
}

// A prefix of its own keeps the examiner choice from being taken for field edits, as both travel
// in one TypedInput.
QString identityRecordKey(const ExamRecord &exam)
{
    return QStringLiteral("identity:%1:%2").arg(exam.incident_id).arg(exam.exam_id);
}

} // namespace

bool ExamPreparationTab::hasUnsavedInput() const
{
    return m_input.isEdited() || m_identityPanel->chosenExaminer() > 0;
}

// True only when nothing is left unsaved. An unfrozen examiner is tested first, so the form is not
// saved while that choice is still open.
bool ExamPreparationTab::saveUnsavedInput()
{
    const QString title = trInterface(kExamPreparationTabTitle);
    if (m_identityPanel->chosenExaminer() > 0) {
        m_ask.warnOver(this, title,
                       trInterface("The examiner chosen for this exam's identity is not frozen. Freezing cannot be "
                                   "undone, so it is done only by its own button: freeze it or discard the choice."));
        return false;
    }
    if (!m_input.isEdited())
        return true;
    if (m_exam.exam_id <= 0) {
        m_ask.warnOver(this, title,
                       trInterface("This exam has no record yet and leaving does not create one: use Create Exam "
                                   "Record or discard the input."));
        return false;
    }
    // The order matters: savePreparation returns false if the tab was deleted, and then
    // hasUnsavedInput is not called on it.
    return savePreparation() && !hasUnsavedInput();
}

TypedInput ExamPreparationTab::typedInput() const
{
    TypedInput typed = m_input.typedInput(examRecordKey(m_exam));
    // Examiner 7 chosen for exam 8 of incident 3 adds the record "identity:3:8" with the single
    // value "7" at position 0; with no examiner chosen nothing is added.
    if (const int examiner = m_identityPanel->chosenExaminer())
        typed.forms << FormEdits{identityRecordKey(m_exam), {{0, QString::number(examiner)}}};
    return typed;
}

// Both keys are built from m_exam, so the exam must be loaded before its input is restored. An
// examiner choice is taken only from an entry whose key matches that exam.
void ExamPreparationTab::restoreTypedInput(const TypedInput &typed)
{
    m_input.reapply(typed, examRecordKey(m_exam));
    for (const FormEdits &form : typed.forms)
        if (form.record == identityRecordKey(m_exam))
            m_identityPanel->chooseExaminer(form.values.value(0).toInt());
}

// Drops only the examiner choice; the form's fields and m_exam are not changed here.
void ExamPreparationTab::discardUnsavedInput()
{
    m_identityPanel->dropChosenExaminer();
}
