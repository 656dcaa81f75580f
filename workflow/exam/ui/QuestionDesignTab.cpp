#include "workflow/exam/ui/QuestionDesignTab.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/exam/QuestionDesignTexts.h"
#include "workflow/exam/ui/TabHelp.h"
#include "workflow/exam/ui/TabWidgets.h"
#include "workflow/incident/ui/QuestionV2Dialog.h"
#include "workflow/service/WorkflowService.h"
#include "classic/ui/CellTextDirection.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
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

namespace {

const char *const kQuestionDesignTabTitle = "Question Design";

QLabel *infoLabelQuestionDesignTab(const QString &text, const char *styleSheet, QWidget *parent)
{
    QLabel *label = ::infoLabel(styleSheet, parent);
    label->setText(text);
    return label;
}

QTableWidget *readOnlyTableQuestionDesignTab(const QStringList &columns, QWidget *parent)
{
    auto *table = new QTableWidget(0, columns.size(), parent);
    table->setHorizontalHeaderLabels(columns);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    keepLeftToRight(table);
    return table;
}

int currentId(const QComboBox *combo)
{
    return combo->currentIndex() >= 0 ? combo->currentData(Qt::UserRole).toInt() : 0;
}

QString currentCode(const QComboBox *combo)
{
    return combo->currentIndex() >= 0 ? combo->currentData(Qt::UserRole).toString() : QString();
}

QString yesNo(bool flag)
{
    return flag ? trInterface("Yes") : trInterface("No");
}

} // namespace

QuestionDesignTab::QuestionDesignTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    auto *group = new QGroupBox(trInterface("Question Set"), this);
    auto *form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_issue = new QComboBox(group);
    m_examinee = new QComboBox(group);
    m_name = new QLineEdit(group);
    m_name->setObjectName(QStringLiteral("questionDesignName"));
    m_examType = new QComboBox(group);
    m_examType->setObjectName(QStringLiteral("questionDesignExamType"));
    fillCodeCombo(m_examType, examTypeCodes());
    m_technique = new QLineEdit(group);
    m_language = new QComboBox(group);
    m_language->setObjectName(QStringLiteral("questionDesignLanguage"));
    fillLanguages();
    m_version = new QLineEdit(group);
    m_version->setReadOnly(true);
    m_version->setLayoutDirection(Qt::LeftToRight);
    m_scope = new QPlainTextEdit(group);
    m_scope->setObjectName(QStringLiteral("questionDesignScope"));
    m_scope->setMinimumHeight(80);
    m_pretest = new QPlainTextEdit(group);
    m_pretest->setObjectName(QStringLiteral("questionDesignPretest"));
    m_pretest->setMinimumHeight(80);
    m_operatorStatus = new QComboBox(group);
    m_operatorStatus->setObjectName(QStringLiteral("questionDesignOperator"));
    fillCodeCombo(m_operatorStatus, reviewStatusCodes());
    m_qaStatus = new QComboBox(group);
    m_qaStatus->setObjectName(QStringLiteral("questionDesignQA"));
    fillCodeCombo(m_qaStatus, reviewStatusCodes());

    struct Row
    {
        const char *label;
        QWidget *field;
        const char *help;
    };
    const Row rows[] = {
        {"Issue", m_issue,
         "Choose the issue that this question set is designed to test. This drives scope checks, draft warnings, "
         "and downstream workflow logic."},
        {"Examinee", m_examinee,
         "Choose the examinee for whom this set is being prepared so the workflow keeps the correct person-context "
         "link."},
        {"Set name", m_name, "Enter a descriptive set name so operators can identify the correct question set later."},
        {"Exam type", m_examType,
         "Choose the exam type used for this question set. This influences how the set is interpreted and "
         "reviewed."},
        {"Technique", m_technique, "Enter the technique or methodology associated with this question set."},
        {"Language", m_language, "Choose the language in which the question wording is written and reviewed."},
        {"Version", m_version, "This shows the current saved version of the question set."},
        {"Scope statement", m_scope,
         "Describe the scope boundaries the question set should remain within. This helps prevent drift during "
         "drafting and review."},
        {"Pretest summary", m_pretest, "Summarize key pretest guidance or context that should be preserved with this set."},
        {"Operator status", m_operatorStatus,
         "Set the operator status for the question set, such as draft, reviewed, or approved."},
        {"QA status", m_qaStatus,
         "Set the QA status for the question set. This affects workflow readiness and governance handling."},
    };
    for (const Row &row : rows)
        addHelpFormRow(form, trInterface(row.label), trInterface(row.help), row.field, &m_ask);

    auto *list = new QWidget(this);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(8);
    m_setTable = readOnlyTableQuestionDesignTab({trInterface("ID"), trInterface("Set Name"), trInterface("Issue"),
                                trInterface("Examinee"), trInterface("Version"), trInterface("Status")},
                               list);
    m_setTable->setObjectName(QStringLiteral("questionDesignSets"));
    m_setTable->setMinimumHeight(170);
    m_setTable->setMaximumHeight(230);
    m_draftSource = infoLabelQuestionDesignTab(trInterface("Draft source: waiting for generation or saved-set reload."), nullptr, list);
    m_draftSource->setObjectName(QStringLiteral("questionDesignDraftSource"));
    m_governance = infoLabelQuestionDesignTab(trInterface("Governance: no approval exception recorded for the current set."),
                             "color: #8a6d1f;", list);
    m_governance->setObjectName(QStringLiteral("questionDesignGovernance"));
    m_guidance = infoLabelQuestionDesignTab(QString(), "padding: 6px 8px; border: 1px solid #6d8aa8; background: #eef6fc;", list);
    m_guidance->setObjectName(QStringLiteral("questionDesignGuidance"));
    m_consistency = infoLabelQuestionDesignTab(QString(), "padding: 6px 8px; border: 1px solid #caa24d; background: #fff6de;", list);
    m_consistency->setObjectName(QStringLiteral("questionDesignConsistency"));
    m_questionTable = readOnlyTableQuestionDesignTab({trInterface("Seq"), trInterface("Type"), trInterface("Question"),
                                     trInterface("Time"), trInterface("Scored"), trInterface("Active"),
                                     trInterface("Warnings")},
                                    list);
    m_questionTable->setObjectName(QStringLiteral("questionDesignQuestions"));
    m_questionTable->setMinimumHeight(220);
    m_warnings = new QPlainTextEdit(list);
    m_warnings->setObjectName(QStringLiteral("questionDesignWarnings"));
    m_warnings->setReadOnly(true);
    m_warnings->setMaximumHeight(140);

    auto *add = new QPushButton(trInterface("Add Question"), list);
    auto *edit = new QPushButton(trInterface("Edit Question"), list);
    auto *remove = new QPushButton(trInterface("Remove Question"), list);
    auto *questionButtons = new QHBoxLayout;
    questionButtons->addWidget(add);
    questionButtons->addWidget(edit);
    questionButtons->addWidget(remove);
    questionButtons->addStretch(1);

    listLayout->addWidget(new QLabel(trInterface("Question Sets"), list));
    listLayout->addWidget(m_setTable);
    listLayout->addWidget(m_draftSource);
    listLayout->addWidget(m_governance);
    listLayout->addWidget(m_guidance);
    listLayout->addWidget(m_consistency);
    listLayout->addWidget(new QLabel(trInterface("Questions"), list));
    listLayout->addLayout(questionButtons);
    listLayout->addWidget(m_questionTable, 1);
    listLayout->addWidget(new QLabel(trInterface("Triggered Rule Warnings"), list));
    listLayout->addWidget(m_warnings);

    auto *container = new QWidget(this);
    auto *containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(8);
    auto *newSet = new QPushButton(trInterface("New Question Set"), container);
    auto *generate = new QPushButton(trInterface("Generate Draft"), container);
    auto *save = new QPushButton(trInterface("Save Question Set"), container);
    auto *remove_set = new QPushButton(trInterface("Delete Question Set"), container);
    auto *setButtons = new QGridLayout;
    setButtons->addWidget(newSet, 0, 0);
    setButtons->addWidget(generate, 0, 1);
    setButtons->addWidget(save, 1, 0);
    setButtons->addWidget(remove_set, 1, 1);
    containerLayout->addLayout(setButtons);
    auto *splitter = new QSplitter(Qt::Vertical, container);
    splitter->addWidget(scrollPane(group, splitter));
    splitter->addWidget(scrollPane(list, splitter));
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 540});
    containerLayout->addWidget(splitter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(container);

    connectNamedButtons<QuestionDesignTab>(this, {
        {newSet, "newQuestionSet", &QuestionDesignTab::onNewQuestionSet},
        {generate, "generateDraftQuestions", &QuestionDesignTab::onGenerateDraftQuestions},
        {save, "saveQuestionSet", &QuestionDesignTab::onSaveQuestionSet},
        {remove_set, "deleteQuestionSet", &QuestionDesignTab::onDeleteQuestionSet},
        {add, "addQuestion", &QuestionDesignTab::onAddQuestion},
        {edit, "editQuestion", &QuestionDesignTab::onEditQuestion},
        {remove, "removeQuestion", &QuestionDesignTab::onRemoveQuestion},
    });
    m_input = FormInput{m_issue,     m_examinee, m_name,  m_examType,       m_technique,
                        m_language,  m_scope,    m_pretest, m_operatorStatus, m_qaStatus};
    connect(m_setTable, &QTableWidget::itemSelectionChanged, this, &QuestionDesignTab::onQuestionSetSelectionChanged);
    connect(m_questionTable, &QTableWidget::itemSelectionChanged, this,
            &QuestionDesignTab::onQuestionSelectionChanged);
}

QuestionDesignTab::~QuestionDesignTab() = default;

void QuestionDesignTab::fillLanguages()
{
    const QString chosen = currentCode(m_language);
    m_language->clear();
    for (const InterfaceLanguage &language : supportedInterfaceLanguages())
        m_language->addItem(trInterfaceText(language.englishName), language.code);
    const int index = m_language->findData(chosen.isEmpty() ? QStringLiteral("en") : chosen, Qt::UserRole);
    m_language->setCurrentIndex(index >= 0 ? index : 0);
}

void QuestionDesignTab::warn(const QString &serviceMessage)
{
    m_ask.warnOver(this, trInterface(kQuestionDesignTabTitle), trInterfaceText(serviceMessage));
}

void QuestionDesignTab::inform(const QString &text)
{
    m_ask.informOver(this, trInterface(kQuestionDesignTabTitle), text);
}

void QuestionDesignTab::setWorkspace(int incidentId, const QVector<IncidentIssueRecord> &issues,
                                     const QVector<CasePersonRecord> &casePersons,
                                     const QVector<QuestionSetRecord> &questionSets, int currentQuestionSetId)
{
    // The set that holds typed input stays in the form: a refill after another tab's save
    // does not move the typing over to the newest set.
    if (hasUnsavedInput() && m_currentSet.incident_id == incidentId) {
        const int shown = m_currentSet.question_set_id;
        if (shown <= 0
            || std::any_of(questionSets.cbegin(), questionSets.cend(),
                           [shown](const QuestionSetRecord &set) { return set.question_set_id == shown; }))
            currentQuestionSetId = shown;
    }
    m_incidentId = incidentId;
    m_issues = issues;
    m_casePersons = casePersons;
    m_questionSets = questionSets;
    m_removedQuestions.clear();
    m_questionsEdited = false;
    refillIssueAndExamineeCombos();
    refillSetTable();
    if (currentQuestionSetId > 0) {
        QuestionSetRecord set;
        QVector<QuestionRecord> questions;
        // A failed load is not reported: the tab then starts a new set.
        if (m_service->loadQuestionSet(currentQuestionSetId, set, questions).ok) {
            m_currentSet = set;
            m_questions = questions;
            showCurrentSet();
            m_draftSource->setText(loadedDraftSourceText(m_currentSet));
            return;
        }
    }
    resetToNewSet();
    refreshGuidanceLabels();
}

void QuestionDesignTab::refillIssueAndExamineeCombos()
{
    const int issueId = currentId(m_issue);
    const int examineeId = currentId(m_examinee);
    m_issue->clear();
    for (const IncidentIssueRecord &issue : qAsConst(m_issues)) {
        if (issue.issue_id > 0)
            m_issue->addItem(issue.issue_title, issue.issue_id);
    }
    m_examinee->clear();
    for (const CasePersonRecord &person : qAsConst(m_casePersons)) {
        if (person.case_person_id > 0 && person.is_examinee_candidate)
            m_examinee->addItem(casePersonDisplayName(person), person.case_person_id);
    }
    if (issueId > 0)
        selectId(m_issue, issueId);
    if (examineeId > 0)
        selectId(m_examinee, examineeId);
}

void QuestionDesignTab::refillSetTable()
{
    const QSignalBlocker blocker(m_setTable);
    m_setTable->clearContents();
    m_setTable->setRowCount(m_questionSets.size());
    for (int row = 0; row < m_questionSets.size(); ++row) {
        const QuestionSetRecord &set = m_questionSets.at(row);
        QString issueTitle;
        for (const IncidentIssueRecord &issue : qAsConst(m_issues)) {
            if (issue.issue_id == set.issue_id) {
                issueTitle = issue.issue_title;
                break;
            }
        }
        QString examinee;
        for (const CasePersonRecord &person : qAsConst(m_casePersons)) {
            if (person.case_person_id == set.case_person_id) {
                examinee = casePersonDisplayName(person);
                break;
            }
        }
        QTableWidgetItem *id = readOnlyCell(QString::number(set.question_set_id));
        id->setData(Qt::UserRole, set.question_set_id);
        m_setTable->setItem(row, 0, id);
        m_setTable->setItem(row, 1, readOnlyCell(set.set_name));
        m_setTable->setItem(row, 2, readOnlyCell(issueTitle));
        m_setTable->setItem(row, 3, readOnlyCell(examinee));
        m_setTable->setItem(row, 4, readOnlyCell(QString::number(set.version_no)));
        m_setTable->setItem(row, 5, readOnlyCell(reviewStatusLabel(set.operator_status)));
    }
    m_setTable->resizeColumnsToContents();
}

int QuestionDesignTab::selectedQuestionSetId() const
{
    const int row = m_setTable->currentRow();
    const QTableWidgetItem *id = row >= 0 ? m_setTable->item(row, 0) : nullptr;
    return id ? id->text().toInt() : 0;
}

void QuestionDesignTab::showCurrentSet()
{
    selectId(m_issue, m_currentSet.issue_id);
    selectId(m_examinee, m_currentSet.case_person_id);
    m_name->setText(m_currentSet.set_name);
    m_technique->setText(m_currentSet.technique_name);
    // Refilled first, so a marker item of an earlier set's unrecognised code does not linger
    // as a choice.
    fillCodeCombo(m_examType, examTypeCodes());
    fillLanguages();
    fillCodeCombo(m_operatorStatus, reviewStatusCodes());
    fillCodeCombo(m_qaStatus, reviewStatusCodes());
    selectStoredCode(m_examType, m_currentSet.exam_type);
    selectStoredCode(m_language, m_currentSet.language_code);
    selectStoredCode(m_operatorStatus, m_currentSet.operator_status);
    selectStoredCode(m_qaStatus, m_currentSet.qa_status);
    m_version->setText(m_currentSet.version_no >= 1 ? QString::number(m_currentSet.version_no) : QString());
    m_scope->setPlainText(m_currentSet.scope_statement);
    m_pretest->setPlainText(m_currentSet.pretest_summary);
    QVector<WorkflowOverrideRecord> overrides;
    if (m_service->listWorkflowOverrides(m_incidentId, overrides).ok)
        m_governance->setText(questionSetGovernanceText(overrides, m_currentSet.question_set_id));
    refillQuestionTable();
    refreshGuidanceLabels();
    m_input.markShown();
}

void QuestionDesignTab::collectForm()
{
    m_currentSet.incident_id = m_incidentId;
    m_currentSet.issue_id = currentId(m_issue);
    m_currentSet.case_person_id = currentId(m_examinee);
    m_currentSet.set_name = m_name->text();
    m_currentSet.technique_name = m_technique->text();
    m_currentSet.exam_type = currentCode(m_examType);
    m_currentSet.language_code = currentCode(m_language);
    m_currentSet.operator_status = currentCode(m_operatorStatus);
    m_currentSet.qa_status = currentCode(m_qaStatus);
    m_currentSet.scope_statement = m_scope->toPlainText();
    m_currentSet.pretest_summary = m_pretest->toPlainText();
}

void QuestionDesignTab::resetToNewSet()
{
    m_currentSet = QuestionSetRecord();
    m_currentSet.incident_id = m_incidentId;
    m_questions.clear();
    m_removedQuestions.clear();
    m_name->clear();
    m_technique->clear();
    m_version->clear();
    m_scope->clear();
    m_pretest->clear();
    // Any marker item of a loaded set's unrecognised status goes with the reset.
    fillCodeCombo(m_operatorStatus, reviewStatusCodes());
    fillCodeCombo(m_qaStatus, reviewStatusCodes());
    m_operatorStatus->setCurrentIndex(0);
    m_qaStatus->setCurrentIndex(0);
    if (m_issue->count() > 0)
        m_issue->setCurrentIndex(0);
    if (m_examinee->count() > 0)
        m_examinee->setCurrentIndex(0);
    m_draftSource->setText(trInterface("Draft source: waiting for generation or saved-set reload."));
    m_governance->setText(trInterface("Governance: no approval exception recorded for the current set."));
    m_warnings->clear();
    m_questionsEdited = false;
    refillQuestionTable();
    refreshGuidanceLabels();
    m_input.markShown();
}

void QuestionDesignTab::refillQuestionTable()
{
    m_questionWarnings.clear();
    if (m_currentSet.issue_id > 0 && !m_questions.isEmpty()) {
        QVector<QStringList> warnings;
        if (m_service->validateQuestions(m_currentSet.issue_id, m_questions, warnings).ok)
            m_questionWarnings = warnings;
    }
    QVector<LookupValue> types;
    if (!m_service->listLookupCategory(QStringLiteral("question_type"), false, types).ok)
        types.clear();

    const QSignalBlocker blocker(m_questionTable);
    const int previousRow = m_questionTable->currentRow();
    m_questionTable->clearContents();
    m_questionTable->setRowCount(m_questions.size());
    for (int row = 0; row < m_questions.size(); ++row) {
        const QuestionRecord &question = m_questions.at(row);
        QString typeText = question.question_type;
        for (const LookupValue &value : qAsConst(types)) {
            if (value.category_key == QLatin1String("question_type") && value.value_code == question.question_type) {
                typeText = lookupValueLabel(value);
                break;
            }
        }
        QTableWidgetItem *seq = readOnlyCell(QString::number(question.sequence_no));
        seq->setData(Qt::UserRole, question.question_id);
        QTableWidgetItem *type = readOnlyCell(typeText);
        type->setData(Qt::UserRole, question.question_type);
        m_questionTable->setItem(row, 0, seq);
        m_questionTable->setItem(row, 1, type);
        m_questionTable->setItem(row, 2, readOnlyCell(question.question_text));
        m_questionTable->setItem(row, 3, readOnlyCell(question.time_anchor_text));
        m_questionTable->setItem(row, 4, readOnlyCell(yesNo(question.is_scored)));
        m_questionTable->setItem(row, 5, readOnlyCell(yesNo(question.is_active)));
        const int count = row < m_questionWarnings.size() ? m_questionWarnings.at(row).size() : 0;
        m_questionTable->setItem(row, 6, readOnlyCell(QString::number(count)));
    }
    if (previousRow >= m_questions.size())
        m_questionTable->setCurrentCell(-1, -1);
    m_questionTable->resizeColumnsToContents();
    showSelectedQuestionWarnings();
}

void QuestionDesignTab::showSelectedQuestionWarnings()
{
    const int row = m_questionTable->currentRow();
    if (row < 0 || row >= m_questionWarnings.size()) {
        m_warnings->clear();
        return;
    }
    QString text;
    for (const QString &warning : m_questionWarnings.at(row))
        text += warning + QLatin1Char('\n');
    m_warnings->setPlainText(text.trimmed());
}

void QuestionDesignTab::refreshGuidanceLabels()
{
    IncidentWorkspaceSnapshot snapshot;
    snapshot.incident.incident_id = m_incidentId;
    snapshot.casePersons = m_casePersons;
    snapshot.issues = m_issues;
    snapshot.questionSets = m_questionSets;
    snapshot.questions = m_questions;
    if (m_currentSet.question_set_id > 0) {
        bool replaced = false;
        for (QuestionSetRecord &set : snapshot.questionSets) {
            if (set.question_set_id == m_currentSet.question_set_id) {
                set = m_currentSet;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            snapshot.questionSets << m_currentSet;
        snapshot.selectedQuestionSetId = m_currentSet.question_set_id;
    }

    QVector<GuidanceItem> items;
    m_service->buildAreaGuidance(snapshot, 0, QStringLiteral("question_design"), items);
    const bool hasCandidate = std::any_of(m_casePersons.cbegin(), m_casePersons.cend(),
                                          [](const CasePersonRecord &p) { return p.is_examinee_candidate; });
    m_guidance->setText(questionDesignGuidanceText(!m_issues.isEmpty(), hasCandidate,
                                                   m_questions.isEmpty() && m_currentSet.question_set_id > 0, items));

    QVector<RuleHit> hits;
    m_service->evaluateWorkflowRules(snapshot, 0, QStringLiteral("question_design"), hits);
    m_consistency->setText(questionDesignConsistencyText(hits));
}

void QuestionDesignTab::onNewQuestionSet()
{
    resetToNewSet();
}

void QuestionDesignTab::onQuestionSetSelectionChanged()
{
    const int id = selectedQuestionSetId();
    if (id <= 0)
        return;
    QuestionSetRecord set;
    QVector<QuestionRecord> questions;
    const WorkflowResult loaded = m_service->loadQuestionSet(id, set, questions);
    if (!loaded.ok) {
        // The form keeps the set it showed.
        warn(loaded.message);
        return;
    }
    m_currentSet = set;
    m_questions = questions;
    m_removedQuestions.clear();
    m_questionsEdited = false;
    showCurrentSet();
    m_draftSource->setText(loadedDraftSourceText(m_currentSet));
}

void QuestionDesignTab::onQuestionSelectionChanged()
{
    showSelectedQuestionWarnings();
}

void QuestionDesignTab::onGenerateDraftQuestions()
{
    collectForm();
    QuestionSetRecord set = m_currentSet;
    QVector<QuestionRecord> drafted = m_questions;
    const WorkflowResult generated = m_service->generateDraftQuestionSet(set, drafted);
    if (!generated.ok) {
        warn(generated.message);
        return;
    }
    // The draft replaces the set's questions: the stored ones it displaces are deleted with the
    // next save instead of staying beside the new ones.
    if (m_currentSet.question_set_id > 0)
        m_removedQuestions = withReplacedQuestions(m_removedQuestions, m_questions);
    m_currentSet = set;
    m_questions = drafted;
    showCurrentSet();
    // The form shows the draft, which is stored only when the set is saved.
    m_questionsEdited = true;
    m_draftSource->setText(draftSourceText(m_currentSet, QStringLiteral("fallback_generator")));
    refreshGuidanceLabels();
    inform(textWithWarnings(trInterface("Draft questions generated."), generated.warnings));
}

bool QuestionDesignTab::editQuestion(QuestionRecord &question)
{
    // On the heap behind guards: the tab may be destroyed while the editor runs.
    QPointer<QuestionDesignTab> alive(this);
    QPointer<QuestionV2Dialog> dialog = new QuestionV2Dialog(this);
    dialog->setQuestion(question);
    const int result = m_ask.runDialog(*dialog);
    if (!alive || !dialog)
        return false;
    const bool accepted = result == QDialog::Accepted;
    if (accepted)
        question = dialog->question();
    delete dialog.data();
    return accepted;
}

void QuestionDesignTab::onAddQuestion()
{
    QuestionRecord question;
    question.sequence_no = m_questions.size() + 1;
    if (!editQuestion(question))
        return;
    m_questions << question;
    m_questionsEdited = true;
    refillQuestionTable();
    refreshGuidanceLabels();
}

void QuestionDesignTab::onEditQuestion()
{
    const int row = m_questionTable->currentRow();
    if (row < 0 || row >= m_questions.size()) {
        inform(trInterface("Please select a question to edit."));
        return;
    }
    QuestionRecord question = m_questions.at(row);
    if (!editQuestion(question))
        return;
    m_questions[row] = question;
    m_questionsEdited = true;
    refillQuestionTable();
    refreshGuidanceLabels();
}

void QuestionDesignTab::onRemoveQuestion()
{
    const int row = m_questionTable->currentRow();
    if (row < 0 || row >= m_questions.size()) {
        inform(trInterface("Please select a question to remove."));
        return;
    }
    if (m_questions.at(row).question_id > 0)
        m_removedQuestions << m_questions.at(row);
    m_questions.remove(row);
    m_questionsEdited = true;
    refillQuestionTable();
    refreshGuidanceLabels();
}

void QuestionDesignTab::onDeleteQuestionSet()
{
    const int id = selectedQuestionSetId();
    if (id <= 0) {
        inform(trInterface("Please select a question set to delete."));
        return;
    }
    // The table's selection need not be the set in the form: name the one that goes.
    QuestionSetRecord listed;
    listed.question_set_id = id;
    for (const QuestionSetRecord &set : qAsConst(m_questionSets)) {
        if (set.question_set_id == id) {
            listed = set;
            break;
        }
    }
    const QString name = listed.set_name;
    QPointer<QuestionDesignTab> alive(this);
    const bool confirmed = m_ask.confirmYesCancelOver(this, trInterface(kQuestionDesignTabTitle), deleteQuestionSetQuestion(id, name));
    if (!alive || !confirmed)
        return;
    const WorkflowResult deleted = m_service->deleteQuestionSet(listed);
    if (!deleted.ok) {
        warn(deleted.message);
        return;
    }
    resetToNewSet();
    emit questionSetsChanged();
}

void QuestionDesignTab::onSaveQuestionSet()
{
    collectForm();
    QVector<WorkflowPolicyRuleRecord> policies;
    const WorkflowResult listed = m_service->listWorkflowPolicyRules(policies);
    if (!listed.ok) {
        warn(listed.message);
        return;
    }
    QVector<QStringList> warnings;
    const WorkflowResult validated = m_service->validateQuestions(m_currentSet.issue_id, m_questions, warnings);
    if (!validated.ok) {
        warn(validated.message);
        return;
    }
    const bool hasWarnings = std::any_of(warnings.cbegin(), warnings.cend(),
                                         [](const QStringList &list) { return !list.isEmpty(); });

    QString reason;
    const bool approving = m_currentSet.operator_status == QLatin1String("reviewed")
        || m_currentSet.operator_status == QLatin1String("approved");
    if (approving && hasWarnings) {
        bool required = true;
        for (const WorkflowPolicyRuleRecord &policy : qAsConst(policies)) {
            if (policy.active_flag && policy.policy_code == QLatin1String("question_warning_approval_requires_reason")) {
                required = policy.enforcement_level != QLatin1String("off");
                break;
            }
        }
        if (required) {
            QPointer<QuestionDesignTab> alive(this);
            QString typed;
            const bool given = m_ask.askTextOver(
                this, trInterface("Approval Exception Reason"),
                trInterface("This question set is being saved as reviewed/approved while warnings still "
                            "exist.\nPlease record the approval reason:"),
                QString(), true, typed);
            if (!alive)
                return;
            if (!given || typed.trimmed().isEmpty()) {
                warn(QStringLiteral("Approval reason is required by current workflow policy."));
                return;
            }
            reason = typed;
        }
    }

    // The service records the approval exception in the save's own transaction, so a set is
    // never stored as approved without its reason.
    QuestionSetRecord set = m_currentSet;
    QVector<QuestionRecord> questions = m_questions;
    const WorkflowResult saved = m_service->saveQuestionSet(set, questions, m_removedQuestions, reason);
    if (!saved.ok) {
        warn(saved.message);
        return;
    }
    m_currentSet = set;
    m_questions = questions;
    m_removedQuestions.clear();
    // Stored: what the form holds is no longer unsaved input, whatever the page refills.
    m_questionsEdited = false;
    m_input.markShown();
    QPointer<QuestionDesignTab> alive(this);
    emit questionSetsChanged();
    if (!alive)
        return;
    inform(textWithWarnings(trInterface("Question set saved."), saved.warnings));
}

namespace {

QString setRecordKey(const QuestionSetRecord &set)
{
    return QStringLiteral("set:%1").arg(set.question_set_id);
}

// The question list as it was edited, for the set it belongs to.
struct KeptQuestions
{
    QString record;
    QVector<QuestionRecord> questions;
    QVector<QuestionRecord> removed;
};

} // namespace

QVector<int> QuestionDesignTab::removedQuestionIds() const
{
    QVector<int> ids;
    for (const QuestionRecord &question : m_removedQuestions)
        ids << question.question_id;
    return ids;
}

bool QuestionDesignTab::hasUnsavedInput() const
{
    return m_questionsEdited || m_input.isEdited();
}

bool QuestionDesignTab::saveUnsavedInput()
{
    if (!hasUnsavedInput())
        return true;
    const QPointer<QuestionDesignTab> alive(this);
    onSaveQuestionSet();
    return alive && !hasUnsavedInput();
}

TypedInput QuestionDesignTab::typedInput() const
{
    TypedInput typed = m_input.typedInput(setRecordKey(m_currentSet));
    if (m_questionsEdited)
        typed.kept = std::make_shared<const KeptQuestions>(
            KeptQuestions{setRecordKey(m_currentSet), m_questions, m_removedQuestions});
    return typed;
}

void QuestionDesignTab::restoreTypedInput(const TypedInput &typed)
{
    const QString record = setRecordKey(m_currentSet);
    m_input.reapply(typed, record);
    const auto kept = std::static_pointer_cast<const KeptQuestions>(typed.kept);
    if (!kept || kept->record != record)
        return;
    m_questions = kept->questions;
    m_removedQuestions = kept->removed;
    m_questionsEdited = true;
    refillQuestionTable();
    refreshGuidanceLabels();
}
