#include "workflow/incident/ui/IncidentWorkflowDialog.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/incident/IncidentWorkflowTexts.h"
#include "workflow/incident/IntakeListRules.h"
#include "workflow/incident/ui/CasePersonDialog.h"
#include "workflow/incident/ui/IncidentFactDialog.h"
#include "workflow/incident/ui/IncidentIssueDialog.h"
#include "workflow/incident/ui/IntakeTable.h"
#include "workflow/incident/ui/QuestionPretestReviewDialog.h"
#include "workflow/incident/ui/QuestionV2Dialog.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char *const kIncidentWorkflowDialogTitle = "Incident Workflow";

QWidget *inScrollArea(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

QPushButton *button(const char *text, QWidget *parent)
{
    return new QPushButton(trInterface(text), parent);
}

QTableWidget *dialogTable(QWidget *parent, IncidentWorkflowTable table, const char *objectName = nullptr)
{
    QTableWidget *widget = makeIntakeTable(parent, incidentWorkflowHeaders(table));
    if (objectName)
        widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

QString comboCodeIncidentWorkflowDialog(const QComboBox *combo)
{
    const QVariant data = combo->currentData();
    return data.isValid() ? data.toString() : combo->currentText();
}

void selectData(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

QLineEdit *leftToRightIncidentWorkflowDialog(QLineEdit *field)
{
    field->setLayoutDirection(Qt::LeftToRight);
    return field;
}

} // namespace

IncidentWorkflowDialog::IncidentWorkflowDialog(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QDialog(parent), service(service), ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    // Incident list and form.
    incidentList = dialogTable(this, IncidentWorkflowTable::Incidents, "legacyIncidents");
    caseNumber = new QLineEdit(this);
    caseNumber->setObjectName(QStringLiteral("legacyCaseNumber"));
    incidentTitle = new QLineEdit(this);
    incidentTitle->setObjectName(QStringLiteral("legacyIncidentTitle"));
    incidentType = new QComboBox(this);
    incidentType->setObjectName(QStringLiteral("legacyIncidentType"));
    allegationSummary = new QLineEdit(this);
    fullNarrative = new QPlainTextEdit(this);
    incidentFrom = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    incidentTo = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    reportedDatetime = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    locationName = new QLineEdit(this);
    locationDetails = new QLineEdit(this);
    city = new QLineEdit(this);
    country = new QLineEdit(this);
    knownFacts = new QPlainTextEdit(this);
    disputedFacts = new QPlainTextEdit(this);
    unresolvedIssue = new QPlainTextEdit(this);
    actionVerb = new QComboBox(this);
    actionVerb->setObjectName(QStringLiteral("legacyAction"));
    targetObject = new QLineEdit(this);
    targetPerson = new QLineEdit(this);
    scopeStatement = new QPlainTextEdit(this);
    outOfScope = new QPlainTextEdit(this);
    caseStatus = new QComboBox(this);
    caseStatus->setObjectName(QStringLiteral("legacyCaseStatus"));
    casePersonsTable = dialogTable(this, IncidentWorkflowTable::CasePersons);
    factsTable = dialogTable(this, IncidentWorkflowTable::Facts);
    issuesTable = dialogTable(this, IncidentWorkflowTable::Issues);

    // Question set form and pretest review.
    setIssue = new QComboBox(this);
    setExaminee = new QComboBox(this);
    setName = new QLineEdit(this);
    setExamType = new QComboBox(this);
    setExamType->setObjectName(QStringLiteral("legacyExamType"));
    setTechnique = new QLineEdit(this);
    setLanguage = new QComboBox(this);
    setLanguage->setObjectName(QStringLiteral("legacyLanguage"));
    setVersion = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    setVersion->setReadOnly(true);
    setScope = new QPlainTextEdit(this);
    setPretestSummary = new QPlainTextEdit(this);
    setOperatorStatus = new QComboBox(this);
    setOperatorStatus->setObjectName(QStringLiteral("legacyOperator"));
    setQaStatus = new QComboBox(this);
    setQaStatus->setObjectName(QStringLiteral("legacyQA"));
    questionSetsTable = dialogTable(this, IncidentWorkflowTable::QuestionSets, "legacySets");
    questionsTable = dialogTable(this, IncidentWorkflowTable::Questions, "legacyQuestions");
    reviewStatus = new QLineEdit(this);
    reviewStatus->setReadOnly(true);
    reviewLockedAt = leftToRightIncidentWorkflowDialog(new QLineEdit(this));
    reviewLockedAt->setReadOnly(true);
    reviewNotes = new QPlainTextEdit(this);
    pretestTable = dialogTable(this, IncidentWorkflowTable::PretestReviews, "legacyPretest");

    // The vocabulary is read once; a failed read leaves the lists empty without a message.
    QVector<LookupValue> incidentTypes;
    QVector<LookupValue> actionVerbs;
    QVector<LookupValue> caseStatuses;
    service->listLookupCategory(QStringLiteral("incident_type"), true, incidentTypes);
    service->listLookupCategory(QStringLiteral("action_verb"), true, actionVerbs);
    service->listLookupCategory(QStringLiteral("case_status"), true, caseStatuses);
    populateLookupCombo(incidentType, incidentTypes, QString(), false, QString());
    populateLookupCombo(actionVerb, actionVerbs, QString(), true, trInterface("(None)"));
    populateLookupCombo(caseStatus, caseStatuses, QStringLiteral("draft"), false, QString());

    setWindowTitle(trInterface(kIncidentWorkflowDialogTitle));
    resize(1200, 860);

    fillCodeCombo(setExamType, incidentWorkflowExamTypeCodes());
    for (const auto &item : incidentWorkflowLanguageItems())
        setLanguage->addItem(item.first, item.second);
    fillCodeCombo(setOperatorStatus, reviewStatusCodes());
    fillCodeCombo(setQaStatus, reviewStatusCodes());

    // Left pane: the incident list.
    auto *left = new QWidget(this);
    auto *newIncident = button("New", left);
    auto *loadIncident = button("Load", left);
    auto *leftButtons = new QHBoxLayout;
    leftButtons->addWidget(newIncident);
    leftButtons->addWidget(loadIncident);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(incidentList);
    leftLayout->addLayout(leftButtons);

    // Right pane: the incident form, the five pages, Save and Close.
    auto *right = new QWidget(this);
    auto *details = new QGroupBox(trInterface("Incident Details"), right);
    auto *form = new QFormLayout(details);
    const QVector<QPair<const char *, QWidget *>> rows = {
        {"Case number", caseNumber},
        {"Incident title", incidentTitle},
        {"Incident type", incidentType},
        {"Allegation summary", allegationSummary},
        {"Full narrative", fullNarrative},
        {"Incident from", incidentFrom},
        {"Incident to", incidentTo},
        {"Reported datetime", reportedDatetime},
        {"Location name", locationName},
        {"Location details", locationDetails},
        {"City", city},
        {"Country", country},
        {"Known facts", knownFacts},
        {"Disputed facts", disputedFacts},
        {"Unresolved issue", unresolvedIssue},
        {"Action verb", actionVerb},
        {"Target object", targetObject},
        {"Target person", targetPerson},
        {"Scope statement", scopeStatement},
        {"Out of scope", outOfScope},
        {"Case status", caseStatus},
    };
    for (const auto &row : rows)
        form->addRow(trInterface(row.first), row.second);
    QWidget *detailsArea = inScrollArea(details, right);
    detailsArea->setMinimumHeight(220);
    detailsArea->setMaximumHeight(360);

    pages = new QTabWidget(right);

    auto *personsPage = new QWidget;
    auto *addPerson = button("Add Person", personsPage);
    auto *editPerson = button("Edit Person", personsPage);
    auto *removePerson = button("Remove Person", personsPage);
    auto *personButtons = new QHBoxLayout;
    for (QPushButton *b : {addPerson, editPerson, removePerson})
        personButtons->addWidget(b);
    auto *personsLayout = new QVBoxLayout(personsPage);
    personsLayout->addWidget(casePersonsTable);
    personsLayout->addLayout(personButtons);

    auto *factsPage = new QWidget;
    auto *addFact = button("Add Fact", factsPage);
    auto *editFact = button("Edit Fact", factsPage);
    auto *removeFact = button("Remove Fact", factsPage);
    auto *factButtons = new QHBoxLayout;
    for (QPushButton *b : {addFact, editFact, removeFact})
        factButtons->addWidget(b);
    auto *factsLayout = new QVBoxLayout(factsPage);
    factsLayout->addWidget(factsTable);
    factsLayout->addLayout(factButtons);

    auto *issuesPage = new QWidget;
    auto *addIssue = button("Add Issue", issuesPage);
    auto *editIssue = button("Edit Issue", issuesPage);
    auto *removeIssue = button("Remove Issue", issuesPage);
    auto *markPrimary = button("Mark Primary", issuesPage);
    auto *issueButtons = new QGridLayout;
    issueButtons->addWidget(addIssue, 0, 0);
    issueButtons->addWidget(editIssue, 0, 1);
    issueButtons->addWidget(removeIssue, 1, 0);
    issueButtons->addWidget(markPrimary, 1, 1);
    auto *issuesLayout = new QVBoxLayout(issuesPage);
    issuesLayout->addWidget(issuesTable);
    issuesLayout->addLayout(issueButtons);

    auto *designPage = new QWidget;
    auto *setGroup = new QGroupBox(trInterface("Question Set"), designPage);
    auto *setForm = new QFormLayout(setGroup);
    const QVector<QPair<const char *, QWidget *>> setRows = {
        {"Issue", setIssue},
        {"Examinee", setExaminee},
        {"Set name", setName},
        {"Exam type", setExamType},
        {"Technique", setTechnique},
        {"Language", setLanguage},
        {"Version", setVersion},
        {"Scope statement", setScope},
        {"Pretest summary", setPretestSummary},
        {"Operator status", setOperatorStatus},
        {"QA status", setQaStatus},
    };
    for (const auto &row : setRows)
        setForm->addRow(trInterface(row.first), row.second);
    auto *newSet = button("New Question Set", designPage);
    auto *generateDraft = button("Generate Draft", designPage);
    auto *saveSet = button("Save Question Set", designPage);
    auto *deleteSet = button("Delete Question Set", designPage);
    auto *setButtons = new QGridLayout;
    setButtons->addWidget(newSet, 0, 0);
    setButtons->addWidget(generateDraft, 0, 1);
    setButtons->addWidget(saveSet, 1, 0);
    setButtons->addWidget(deleteSet, 1, 1);
    auto *addQuestion = button("Add Question", designPage);
    auto *editQuestion = button("Edit Question", designPage);
    auto *removeQuestion = button("Remove Question", designPage);
    auto *questionButtons = new QHBoxLayout;
    for (QPushButton *b : {addQuestion, editQuestion, removeQuestion})
        questionButtons->addWidget(b);
    auto *designLayout = new QVBoxLayout(designPage);
    designLayout->addWidget(setGroup);
    designLayout->addLayout(setButtons);
    designLayout->addWidget(new QLabel(trInterface("Question Sets"), designPage));
    designLayout->addWidget(questionSetsTable, 1);
    designLayout->addWidget(new QLabel(trInterface("Questions"), designPage));
    designLayout->addWidget(questionsTable, 2);
    designLayout->addLayout(questionButtons);

    auto *pretestPage = new QWidget;
    auto *summary = new QGroupBox(trInterface("Pretest Review Summary"), pretestPage);
    auto *summaryForm = new QFormLayout(summary);
    summaryForm->addRow(trInterface("Review status"), reviewStatus);
    summaryForm->addRow(trInterface("Locked at"), reviewLockedAt);
    summaryForm->addRow(trInterface("Review notes"), reviewNotes);
    auto *reviewQuestion = button("Review Question", pretestPage);
    auto *saveReview = button("Save Review", pretestPage);
    auto *lockReview = button("Lock Review", pretestPage);
    auto *reviewButtons = new QHBoxLayout;
    for (QPushButton *b : {reviewQuestion, saveReview, lockReview})
        reviewButtons->addWidget(b);
    auto *pretestLayout = new QVBoxLayout(pretestPage);
    pretestLayout->addWidget(summary);
    pretestLayout->addWidget(pretestTable, 1);
    pretestLayout->addLayout(reviewButtons);

    const QVector<QPair<const char *, QWidget *>> pageList = {
        {"Persons", personsPage},
        {"Facts", factsPage},
        {"Issue Definition", issuesPage},
        {"Question Design", designPage},
        {"Pretest Review", pretestPage},
    };
    for (const auto &page : pageList)
        pages->addTab(inScrollArea(page.second, pages), trInterface(page.first));

    auto *save = button("Save", right);
    auto *closeButton = button("Close", right);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(save);
    bottom->addWidget(closeButton);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(detailsArea);
    rightLayout->addWidget(pages, 3);
    rightLayout->addLayout(bottom);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter);

    connect(incidentList, &QTableWidget::itemSelectionChanged, this,
            &IncidentWorkflowDialog::onIncidentSelectionChanged);
    connect(newIncident, &QPushButton::clicked, this, &IncidentWorkflowDialog::onNewIncident);
    connect(loadIncident, &QPushButton::clicked, this, &IncidentWorkflowDialog::onLoadIncident);
    connect(addPerson, &QPushButton::clicked, this, &IncidentWorkflowDialog::onAddCasePerson);
    connect(editPerson, &QPushButton::clicked, this, &IncidentWorkflowDialog::onEditCasePerson);
    connect(removePerson, &QPushButton::clicked, this, &IncidentWorkflowDialog::onRemoveCasePerson);
    connect(addFact, &QPushButton::clicked, this, &IncidentWorkflowDialog::onAddFact);
    connect(editFact, &QPushButton::clicked, this, &IncidentWorkflowDialog::onEditFact);
    connect(removeFact, &QPushButton::clicked, this, &IncidentWorkflowDialog::onRemoveFact);
    connect(addIssue, &QPushButton::clicked, this, &IncidentWorkflowDialog::onAddIssue);
    connect(editIssue, &QPushButton::clicked, this, &IncidentWorkflowDialog::onEditIssue);
    connect(removeIssue, &QPushButton::clicked, this, &IncidentWorkflowDialog::onRemoveIssue);
    connect(markPrimary, &QPushButton::clicked, this, &IncidentWorkflowDialog::onMarkPrimaryIssue);
    connect(save, &QPushButton::clicked, this, &IncidentWorkflowDialog::onSaveIncident);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(questionSetsTable, &QTableWidget::itemSelectionChanged, this,
            &IncidentWorkflowDialog::onQuestionSetSelectionChanged);
    connect(newSet, &QPushButton::clicked, this, &IncidentWorkflowDialog::onNewQuestionSet);
    connect(generateDraft, &QPushButton::clicked, this, &IncidentWorkflowDialog::onGenerateDraftQuestions);
    connect(saveSet, &QPushButton::clicked, this, &IncidentWorkflowDialog::onSaveQuestionSet);
    connect(deleteSet, &QPushButton::clicked, this, &IncidentWorkflowDialog::onDeleteQuestionSet);
    connect(addQuestion, &QPushButton::clicked, this, &IncidentWorkflowDialog::onAddQuestion);
    connect(editQuestion, &QPushButton::clicked, this, &IncidentWorkflowDialog::onEditQuestion);
    connect(removeQuestion, &QPushButton::clicked, this, &IncidentWorkflowDialog::onRemoveQuestion);
    connect(reviewQuestion, &QPushButton::clicked, this, &IncidentWorkflowDialog::onEditQuestionReview);
    connect(saveReview, &QPushButton::clicked, this, &IncidentWorkflowDialog::onSavePretestReview);
    connect(lockReview, &QPushButton::clicked, this, &IncidentWorkflowDialog::onLockPretestReview);

    resetIncident();
    refreshIncidentList();
}

IncidentWorkflowDialog::~IncidentWorkflowDialog() = default;

// ---- Messages

// The service speaks English; texts already translated here come back unchanged.
void IncidentWorkflowDialog::warn(const QString &text)
{
    ask.warnOver(this, trInterface(kIncidentWorkflowDialogTitle), trInterfaceText(text));
}

void IncidentWorkflowDialog::inform(const QString &text)
{
    ask.informOver(this, trInterface(kIncidentWorkflowDialogTitle), trInterfaceText(text));
}

// ---- Incident

void IncidentWorkflowDialog::onNewIncident()
{
    resetIncident();
}

void IncidentWorkflowDialog::resetIncident()
{
    snapshot = IncidentWorkspaceSnapshot();
    removedCasePersonIds.clear();
    removedFactIds.clear();
    removedIssueIds.clear();
    removedQuestionIds.clear();
    for (QLineEdit *field : {caseNumber, incidentTitle, allegationSummary, incidentFrom, incidentTo, reportedDatetime,
                             locationName, locationDetails, city, country, targetObject, targetPerson})
        field->clear();
    for (QPlainTextEdit *field :
         {fullNarrative, knownFacts, disputedFacts, unresolvedIssue, scopeStatement, outOfScope})
        field->clear();
    incidentType->setCurrentIndex(incidentType->count() > 0 ? 0 : -1);
    actionVerb->setCurrentIndex(actionVerb->count() > 0 ? 0 : -1);
    caseStatus->setCurrentIndex(caseStatus->findData(QStringLiteral("draft")));
    refreshCasePersons();
    refreshFacts();
    refreshIssues();
    refreshQuestionSetChoices();
    refreshQuestionSets();
    resetQuestionSet();
}

void IncidentWorkflowDialog::onIncidentSelectionChanged()
{
    // Selecting loads nothing: only "Load" replaces what is being edited.
}

int IncidentWorkflowDialog::selectedIncidentId() const
{
    const int row = incidentList->currentRow();
    const QTableWidgetItem *item = row >= 0 ? incidentList->item(row, 0) : nullptr;
    if (!item)
        return 0;
    bool ok = false;
    const int id = item->text().toInt(&ok);
    return ok ? id : 0;
}

void IncidentWorkflowDialog::onLoadIncident()
{
    const int id = selectedIncidentId();
    if (id <= 0) {
        inform(trInterface("Please select an incident to load."));
        return;
    }
    const WorkflowResult result = service->loadIncidentWorkspace(id, snapshot);
    if (!result.ok) {
        warn(result.message);
        return;
    }
    removedCasePersonIds.clear();
    removedFactIds.clear();
    removedIssueIds.clear();
    removedQuestionIds.clear();
    showIncident();
}

void IncidentWorkflowDialog::showIncident()
{
    const IncidentRecord &incident = snapshot.incident;
    caseNumber->setText(incident.case_number);
    incidentTitle->setText(incident.incident_title);
    selectStoredCode(incidentType, incident.incident_type);
    allegationSummary->setText(incident.allegation_summary);
    fullNarrative->setPlainText(incident.full_narrative);
    incidentFrom->setText(incident.incident_datetime_from);
    incidentTo->setText(incident.incident_datetime_to);
    reportedDatetime->setText(incident.reported_datetime);
    locationName->setText(incident.location_name);
    locationDetails->setText(incident.location_details);
    city->setText(incident.city);
    country->setText(incident.country);
    knownFacts->setPlainText(incident.known_facts);
    disputedFacts->setPlainText(incident.disputed_facts);
    unresolvedIssue->setPlainText(incident.unresolved_issue);
    selectStoredCode(actionVerb, incident.primary_action_verb);
    targetObject->setText(incident.target_object);
    targetPerson->setText(incident.target_person);
    scopeStatement->setPlainText(incident.event_scope_statement);
    outOfScope->setPlainText(incident.out_of_scope_statement);
    selectStoredCode(caseStatus, incident.case_status);

    refreshCasePersons();
    refreshFacts();
    refreshIssues();
    refreshQuestionSetChoices();
    refreshQuestionSets();

    if (snapshot.selectedQuestionSetId <= 0) {
        resetQuestionSet();
        return;
    }
    workingSet = QuestionSetRecord();
    for (const QuestionSetRecord &set : qAsConst(snapshot.questionSets)) {
        if (set.question_set_id == snapshot.selectedQuestionSetId) {
            workingSet = set;
            break;
        }
    }
    workingQuestions = snapshot.questions;
    workingReview = snapshot.pretestReview;
    workingQuestionReviews = snapshot.questionReviews;
    showQuestionSet();
}

void IncidentWorkflowDialog::collectIncident()
{
    IncidentRecord &incident = snapshot.incident;
    incident.case_number = caseNumber->text();
    incident.incident_title = incidentTitle->text();
    incident.incident_type = comboCodeIncidentWorkflowDialog(incidentType);
    incident.allegation_summary = allegationSummary->text();
    incident.full_narrative = fullNarrative->toPlainText();
    incident.incident_datetime_from = incidentFrom->text();
    incident.incident_datetime_to = incidentTo->text();
    incident.reported_datetime = reportedDatetime->text();
    incident.location_name = locationName->text();
    incident.location_details = locationDetails->text();
    incident.city = city->text();
    incident.country = country->text();
    incident.known_facts = knownFacts->toPlainText();
    incident.disputed_facts = disputedFacts->toPlainText();
    incident.unresolved_issue = unresolvedIssue->toPlainText();
    incident.primary_action_verb = comboCodeIncidentWorkflowDialog(actionVerb);
    incident.target_object = targetObject->text();
    incident.target_person = targetPerson->text();
    incident.event_scope_statement = scopeStatement->toPlainText();
    incident.out_of_scope_statement = outOfScope->toPlainText();
    incident.case_status = comboCodeIncidentWorkflowDialog(caseStatus);
}

void IncidentWorkflowDialog::onSaveIncident()
{
    collectIncident();
    // The service hands the snapshot back as given when it refuses, so the edits stay.
    const WorkflowResult result =
        service->saveIncidentWorkspace(snapshot, removedCasePersonIds, removedFactIds, removedIssueIds);
    if (!result.ok) {
        warn(result.message);
        return;
    }
    removedCasePersonIds.clear();
    removedFactIds.clear();
    removedIssueIds.clear();
    showIncident();
    refreshIncidentList();
    inform(trInterface("Incident workflow record saved.") + incidentWorkflowWarningsBlock(result.warnings));
}

void IncidentWorkflowDialog::refreshIncidentList()
{
    QVector<IncidentRecord> incidents;
    const WorkflowResult result = service->listIncidents(incidents);
    if (!result.ok) {
        warn(result.message);
        return;
    }
    incidentList->setRowCount(incidents.size());
    for (int row = 0; row < incidents.size(); ++row) {
        const IncidentRecord &incident = incidents.at(row);
        setIntakeCell(incidentList, row, 0, QString::number(incident.incident_id), incident.incident_id);
        setIntakeCell(incidentList, row, 1, incident.case_number);
        setIntakeCell(incidentList, row, 2, incident.incident_title);
    }
    incidentList->resizeColumnsToContents();
}

void IncidentWorkflowDialog::refreshCasePersons()
{
    QVector<LookupValue> vocabulary;
    service->listLookupValues(vocabulary);
    casePersonsTable->setRowCount(snapshot.casePersons.size());
    for (int row = 0; row < snapshot.casePersons.size(); ++row) {
        const CasePersonRecord &person = snapshot.casePersons.at(row);
        setIntakeCell(casePersonsTable, row, 0, QString::number(person.case_person_id), person.case_person_id);
        setIntakeCell(casePersonsTable, row, 1, person.first_name);
        setIntakeCell(casePersonsTable, row, 2, person.last_name);
        setIntakeCell(casePersonsTable, row, 3,
                      vocabularyLabel(vocabulary, QStringLiteral("person_role"), person.person_role));
    }
    casePersonsTable->resizeColumnsToContents();
}

void IncidentWorkflowDialog::refreshFacts()
{
    factsTable->setRowCount(snapshot.facts.size());
    for (int row = 0; row < snapshot.facts.size(); ++row) {
        const IncidentFactRecord &fact = snapshot.facts.at(row);
        setIntakeCell(factsTable, row, 0, QString::number(fact.fact_id), fact.fact_id);
        setIntakeCell(factsTable, row, 1, factTypeLabel(fact.fact_type));
        setIntakeCell(factsTable, row, 2, fact.fact_text);
        setIntakeCell(factsTable, row, 3, incidentWorkflowYesNo(fact.is_question_relevant));
    }
    factsTable->resizeColumnsToContents();
}

void IncidentWorkflowDialog::refreshIssues()
{
    QVector<LookupValue> vocabulary;
    service->listLookupValues(vocabulary);
    issuesTable->setRowCount(snapshot.issues.size());
    for (int row = 0; row < snapshot.issues.size(); ++row) {
        const IncidentIssueRecord &issue = snapshot.issues.at(row);
        setIntakeCell(issuesTable, row, 0, QString::number(issue.issue_id), issue.issue_id);
        setIntakeCell(issuesTable, row, 1, issue.issue_title);
        setIntakeCell(issuesTable, row, 2, vocabularyLabel(vocabulary, QStringLiteral("issue_type"), issue.issue_type));
        setIntakeCell(issuesTable, row, 3,
                      vocabularyLabel(vocabulary, QStringLiteral("action_verb"), issue.action_verb));
        setIntakeCell(issuesTable, row, 4,
                      vocabularyLabel(vocabulary, QStringLiteral("issue_status"), issue.status_code));
    }
    issuesTable->resizeColumnsToContents();
}

// ---- Persons, facts, issues (in memory until "Save")

void IncidentWorkflowDialog::onAddCasePerson()
{
    CasePersonRecord person;
    if (!runIntakeEditor<CasePersonDialog>(
            ask, this, [this] { return new CasePersonDialog(service, this); }, [](CasePersonDialog &) {},
            [&person](CasePersonDialog &dialog) { person = dialog.casePerson(); }))
        return;
    snapshot.casePersons.append(person);
    refreshCasePersons();
    refreshQuestionSetChoices();
}

void IncidentWorkflowDialog::onEditCasePerson()
{
    const int row = casePersonsTable->currentRow();
    if (row < 0 || row >= snapshot.casePersons.size()) {
        inform(trInterface("Please select a linked person to edit."));
        return;
    }
    CasePersonRecord person;
    if (!runIntakeEditor<CasePersonDialog>(
            ask, this, [this] { return new CasePersonDialog(service, this); },
            [&](CasePersonDialog &dialog) { dialog.setCasePerson(snapshot.casePersons.at(row)); },
            [&person](CasePersonDialog &dialog) { person = dialog.casePerson(); }))
        return;
    // A handler may have replaced the lists while the editor ran.
    if (row >= snapshot.casePersons.size())
        return;
    snapshot.casePersons[row] = person;
    refreshCasePersons();
    refreshQuestionSetChoices();
}

void IncidentWorkflowDialog::onRemoveCasePerson()
{
    if (!removeIntakeRow(snapshot.casePersons, casePersonsTable->currentRow(), &CasePersonRecord::case_person_id,
                         removedCasePersonIds)) {
        inform(trInterface("Please select a linked person to remove."));
        return;
    }
    refreshCasePersons();
    refreshQuestionSetChoices();
}

void IncidentWorkflowDialog::onAddFact()
{
    IncidentFactRecord fact;
    if (!runIntakeEditor<IncidentFactDialog>(
            ask, this, [this] { return new IncidentFactDialog(this); }, [](IncidentFactDialog &) {},
            [&fact](IncidentFactDialog &dialog) { fact = dialog.fact(); }))
        return;
    snapshot.facts.append(fact);
    refreshFacts();
}

void IncidentWorkflowDialog::onEditFact()
{
    const int row = factsTable->currentRow();
    if (row < 0 || row >= snapshot.facts.size()) {
        inform(trInterface("Please select a fact to edit."));
        return;
    }
    IncidentFactRecord fact;
    if (!runIntakeEditor<IncidentFactDialog>(
            ask, this, [this] { return new IncidentFactDialog(this); },
            [&](IncidentFactDialog &dialog) { dialog.setFact(snapshot.facts.at(row)); },
            [&fact](IncidentFactDialog &dialog) { fact = dialog.fact(); }))
        return;
    if (row >= snapshot.facts.size())
        return;
    snapshot.facts[row] = fact;
    refreshFacts();
}

void IncidentWorkflowDialog::onRemoveFact()
{
    if (!removeIntakeRow(snapshot.facts, factsTable->currentRow(), &IncidentFactRecord::fact_id, removedFactIds)) {
        inform(trInterface("Please select a fact to remove."));
        return;
    }
    refreshFacts();
}

void IncidentWorkflowDialog::onAddIssue()
{
    IncidentIssueRecord issue;
    if (!runIntakeEditor<IncidentIssueDialog>(
            ask, this, [this] { return new IncidentIssueDialog(service, this); }, [](IncidentIssueDialog &) {},
            [&issue](IncidentIssueDialog &dialog) { issue = dialog.issue(); }))
        return;
    snapshot.issues.append(issue);
    refreshIssues();
    refreshQuestionSetChoices();
}

void IncidentWorkflowDialog::onEditIssue()
{
    const int row = issuesTable->currentRow();
    if (row < 0 || row >= snapshot.issues.size()) {
        inform(trInterface("Please select an issue to edit."));
        return;
    }
    IncidentIssueRecord issue;
    if (!runIntakeEditor<IncidentIssueDialog>(
            ask, this, [this] { return new IncidentIssueDialog(service, this); },
            [&](IncidentIssueDialog &dialog) { dialog.setIssue(snapshot.issues.at(row)); },
            [&issue](IncidentIssueDialog &dialog) { issue = dialog.issue(); }))
        return;
    if (row >= snapshot.issues.size())
        return;
    snapshot.issues[row] = issue;
    refreshIssues();
    refreshQuestionSetChoices();
}

void IncidentWorkflowDialog::onRemoveIssue()
{
    if (!removeIntakeRow(snapshot.issues, issuesTable->currentRow(), &IncidentIssueRecord::issue_id,
                         removedIssueIds)) {
        inform(trInterface("Please select an issue to remove."));
        return;
    }
    refreshIssues();
    refreshQuestionSetChoices();
}

void IncidentWorkflowDialog::onMarkPrimaryIssue()
{
    if (!markPrimaryIssue(snapshot.issues, issuesTable->currentRow())) {
        inform(trInterface("Please select an issue to mark as primary."));
        return;
    }
    refreshIssues();
    refreshQuestionSetChoices();
}

// ---- Question sets

void IncidentWorkflowDialog::resetQuestionSet()
{
    workingSet = QuestionSetRecord();
    workingReview = QuestionSetPretestReviewRecord();
    workingQuestions.clear();
    workingQuestionReviews.clear();
    removedQuestionIds.clear();
    for (QLineEdit *field : {setName, setTechnique, setVersion})
        field->clear();
    setScope->clear();
    setPretestSummary->clear();
    for (QComboBox *combo : {setExamType, setLanguage, setOperatorStatus, setQaStatus})
        combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    refreshQuestions();
    reviewStatus->clear();
    reviewLockedAt->clear();
    reviewNotes->clear();
    refreshPretestReviews();
}

void IncidentWorkflowDialog::showQuestionSet()
{
    selectData(setIssue, workingSet.issue_id);
    selectData(setExaminee, workingSet.case_person_id);
    setName->setText(workingSet.set_name);
    setTechnique->setText(workingSet.technique_name);
    setScope->setPlainText(workingSet.scope_statement);
    setPretestSummary->setPlainText(workingSet.pretest_summary);
    selectStoredCode(setExamType, workingSet.exam_type);
    selectStoredCode(setLanguage, workingSet.language_code);
    selectStoredCode(setOperatorStatus, workingSet.operator_status);
    selectStoredCode(setQaStatus, workingSet.qa_status);
    setVersion->setText(workingSet.version_no > 0 ? QString::number(workingSet.version_no) : QString());
    refreshQuestions();
    showPretestReview();
}

void IncidentWorkflowDialog::showPretestReview()
{
    reviewStatus->setText(pretestReviewStatusLabel(workingReview.review_status));
    reviewLockedAt->setText(workingReview.locked_at);
    reviewNotes->setPlainText(workingReview.notes);
    refreshPretestReviews();
}

void IncidentWorkflowDialog::collectQuestionSet()
{
    workingSet.incident_id = snapshot.incident.incident_id;
    workingSet.issue_id = setIssue->count() > 0 ? setIssue->currentData().toInt() : 0;
    workingSet.case_person_id = setExaminee->count() > 0 ? setExaminee->currentData().toInt() : 0;
    workingSet.set_name = setName->text();
    workingSet.technique_name = setTechnique->text();
    workingSet.exam_type = setExamType->currentData().toString();
    workingSet.language_code = setLanguage->currentData().toString();
    workingSet.operator_status = setOperatorStatus->currentData().toString();
    workingSet.qa_status = setQaStatus->currentData().toString();
    workingSet.scope_statement = setScope->toPlainText();
    workingSet.pretest_summary = setPretestSummary->toPlainText();
}

void IncidentWorkflowDialog::refreshQuestionSetChoices()
{
    QVector<LookupValue> vocabulary;
    service->listLookupValues(vocabulary);
    const QVariant issueData = setIssue->currentData();
    const QVariant examineeData = setExaminee->currentData();

    setIssue->clear();
    for (const IncidentIssueRecord &issue : qAsConst(snapshot.issues))
        setIssue->addItem(questionSetIssueChoiceText(issue), issue.issue_id);
    setExaminee->clear();
    for (const CasePersonRecord &person : qAsConst(snapshot.casePersons)) {
        if (!person.is_examinee_candidate)
            continue;
        setExaminee->addItem(
            questionSetExamineeChoiceText(casePersonDisplayName(person),
                                          vocabularyLabel(vocabulary, QStringLiteral("person_role"), person.person_role)),
            person.case_person_id);
    }
    if (issueData.isValid())
        selectData(setIssue, issueData);
    if (examineeData.isValid())
        selectData(setExaminee, examineeData);
}

void IncidentWorkflowDialog::refreshQuestionSets()
{
    // Refilling is not a user's choice: it loads nothing, and a selection left from before would
    // name whatever set now stands on its row.
    const QSignalBlocker blocker(questionSetsTable);
    questionSetsTable->clearSelection();
    questionSetsTable->setCurrentCell(-1, -1);
    questionSetsTable->setRowCount(snapshot.questionSets.size());
    for (int row = 0; row < snapshot.questionSets.size(); ++row) {
        const QuestionSetRecord &set = snapshot.questionSets.at(row);
        const CasePersonRecord *examinee = casePersonById(snapshot.casePersons, set.case_person_id);
        setIntakeCell(questionSetsTable, row, 0, QString::number(set.question_set_id), set.question_set_id);
        setIntakeCell(questionSetsTable, row, 1, set.set_name);
        setIntakeCell(questionSetsTable, row, 2, issueTitleById(snapshot.issues, set.issue_id));
        setIntakeCell(questionSetsTable, row, 3, examinee ? casePersonDisplayName(*examinee) : QString());
        setIntakeCell(questionSetsTable, row, 4, QString::number(set.version_no));
        setIntakeCell(questionSetsTable, row, 5, codeTableLabel(reviewStatusCodes(), set.operator_status));
    }
    questionSetsTable->resizeColumnsToContents();
}

void IncidentWorkflowDialog::refreshQuestions()
{
    QVector<LookupValue> vocabulary;
    service->listLookupValues(vocabulary);
    questionsTable->setRowCount(workingQuestions.size());
    for (int row = 0; row < workingQuestions.size(); ++row) {
        const QuestionRecord &question = workingQuestions.at(row);
        setIntakeCell(questionsTable, row, 0, QString::number(question.sequence_no), question.question_id);
        setIntakeCell(questionsTable, row, 1,
                      vocabularyLabel(vocabulary, QStringLiteral("question_type"), question.question_type));
        setIntakeCell(questionsTable, row, 2, question.question_text);
        setIntakeCell(questionsTable, row, 3, question.time_anchor_text);
        setIntakeCell(questionsTable, row, 4, incidentWorkflowYesNo(question.is_scored));
        setIntakeCell(questionsTable, row, 5, incidentWorkflowYesNo(question.is_active));
    }
    questionsTable->resizeColumnsToContents();
}

void IncidentWorkflowDialog::refreshPretestReviews()
{
    pretestTable->setRowCount(workingQuestionReviews.size());
    for (int row = 0; row < workingQuestionReviews.size(); ++row) {
        const QuestionPretestReviewRecord &review = workingQuestionReviews.at(row);
        const QPair<QString, QString> question = pretestReviewRowQuestion(row, review.question_id, workingQuestions);
        setIntakeCell(pretestTable, row, 0, question.first, review.question_id);
        setIntakeCell(pretestTable, row, 1, question.second);
        setIntakeCell(pretestTable, row, 2, pretestReviewStatusLabel(review.review_status));
        setIntakeCell(pretestTable, row, 3, review.reviewed_at);
    }
    pretestTable->resizeColumnsToContents();
}

int IncidentWorkflowDialog::selectedQuestionSetId() const
{
    const int row = questionSetsTable->currentRow();
    const QTableWidgetItem *item = row >= 0 ? questionSetsTable->item(row, 0) : nullptr;
    return item ? item->text().toInt() : 0;
}

void IncidentWorkflowDialog::onQuestionSetSelectionChanged()
{
    const int id = selectedQuestionSetId();
    if (id <= 0)
        return;
    const WorkflowResult loaded = service->loadQuestionSet(id, workingSet, workingQuestions);
    if (!loaded.ok) {
        warn(loaded.message);
        return;
    }
    removedQuestionIds.clear();
    const WorkflowResult reviewed = service->loadPretestReview(id, workingQuestions, workingReview,
                                                               workingQuestionReviews);
    if (!reviewed.ok) {
        warn(reviewed.message);
        return;
    }
    showQuestionSet();
}

void IncidentWorkflowDialog::onNewQuestionSet()
{
    if (snapshot.incident.incident_id <= 0) {
        inform(trInterface("Save the incident before creating a question set."));
        return;
    }
    resetQuestionSet();
    workingSet.incident_id = snapshot.incident.incident_id;
    workingReview.question_set_id = 0;
    workingReview.review_status = QStringLiteral("pending");
}

void IncidentWorkflowDialog::onGenerateDraftQuestions()
{
    collectQuestionSet();
    const WorkflowResult result = service->generateDraftQuestionSet(workingSet, workingQuestions);
    if (!result.ok) {
        warn(result.message);
        return;
    }
    showQuestionSet();
    inform(trInterface("Draft questions generated.") + incidentWorkflowWarningsBlock(result.warnings));
}

void IncidentWorkflowDialog::onSaveQuestionSet()
{
    collectQuestionSet();
    const WorkflowResult saved = service->saveQuestionSet(workingSet, workingQuestions, removedQuestionIds);
    if (!saved.ok) {
        warn(saved.message);
        return;
    }
    const int id = workingSet.question_set_id;
    removedQuestionIds.clear();
    const WorkflowResult loaded = service->loadIncidentWorkspace(snapshot.incident.incident_id, snapshot);
    if (!loaded.ok) {
        warn(loaded.message);
        return;
    }
    removedCasePersonIds.clear();
    removedFactIds.clear();
    removedIssueIds.clear();
    snapshot.selectedQuestionSetId = id;
    const WorkflowResult reviewed = service->loadPretestReview(id, snapshot.questions, snapshot.pretestReview,
                                                               snapshot.questionReviews);
    if (!reviewed.ok) {
        warn(reviewed.message);
        return;
    }
    showIncident();
    inform(trInterface("Question set saved.") + incidentWorkflowWarningsBlock(saved.warnings));
}

void IncidentWorkflowDialog::onDeleteQuestionSet()
{
    const int id = selectedQuestionSetId();
    if (id <= 0) {
        inform(trInterface("Please select a question set to delete."));
        return;
    }
    // The selected set may not be the one the form shows: name it before anything is deleted.
    QString name;
    for (const QuestionSetRecord &set : qAsConst(snapshot.questionSets)) {
        if (set.question_set_id == id) {
            name = set.set_name;
            break;
        }
    }
    QPointer<IncidentWorkflowDialog> alive(this);
    const bool confirmed = ask.confirmYesCancelOver(this, trInterface(kIncidentWorkflowDialogTitle), deleteQuestionSetQuestion(id, name));
    if (!alive || !confirmed)
        return;
    const WorkflowResult deleted = service->deleteQuestionSet(id);
    if (!deleted.ok) {
        warn(deleted.message);
        return;
    }
    const WorkflowResult loaded = service->loadIncidentWorkspace(snapshot.incident.incident_id, snapshot);
    if (!loaded.ok) {
        warn(loaded.message);
        return;
    }
    removedCasePersonIds.clear();
    removedFactIds.clear();
    removedIssueIds.clear();
    removedQuestionIds.clear();
    showIncident();
}

// ---- Questions (in memory until "Save Question Set")

void IncidentWorkflowDialog::onAddQuestion()
{
    QuestionRecord question;
    question.sequence_no = workingQuestions.size() + 1;
    QuestionRecord edited;
    if (!runIntakeEditor<QuestionV2Dialog>(
            ask, this, [this] { return new QuestionV2Dialog(this); },
            [&question](QuestionV2Dialog &dialog) { dialog.setQuestion(question); },
            [&edited](QuestionV2Dialog &dialog) { edited = dialog.question(); }))
        return;
    workingQuestions.append(edited);
    refreshQuestions();
}

void IncidentWorkflowDialog::onEditQuestion()
{
    const int row = questionsTable->currentRow();
    if (row < 0 || row >= workingQuestions.size()) {
        inform(trInterface("Please select a question to edit."));
        return;
    }
    QuestionRecord edited;
    if (!runIntakeEditor<QuestionV2Dialog>(
            ask, this, [this] { return new QuestionV2Dialog(this); },
            [&](QuestionV2Dialog &dialog) { dialog.setQuestion(workingQuestions.at(row)); },
            [&edited](QuestionV2Dialog &dialog) { edited = dialog.question(); }))
        return;
    if (row >= workingQuestions.size())
        return;
    workingQuestions[row] = edited;
    refreshQuestions();
}

void IncidentWorkflowDialog::onRemoveQuestion()
{
    if (!removeIntakeRow(workingQuestions, questionsTable->currentRow(), &QuestionRecord::question_id,
                         removedQuestionIds)) {
        inform(trInterface("Please select a question to remove."));
        return;
    }
    refreshQuestions();
    refreshPretestReviews();
}

// ---- Pretest review

void IncidentWorkflowDialog::onEditQuestionReview()
{
    const int row = pretestTable->currentRow();
    if (row < 0 || row >= workingQuestionReviews.size()) {
        inform(trInterface("Please select a question review to edit."));
        return;
    }
    const QuestionRecord *question = questionById(workingQuestions, workingQuestionReviews.at(row).question_id);
    const QString text = question ? question->question_text : QString();
    QuestionPretestReviewRecord edited;
    if (!runIntakeEditor<QuestionPretestReviewDialog>(
            ask, this, [this] { return new QuestionPretestReviewDialog(this); },
            [&](QuestionPretestReviewDialog &dialog) { dialog.setReview(workingQuestionReviews.at(row), text); },
            [&edited](QuestionPretestReviewDialog &dialog) { edited = dialog.review(); }))
        return;
    if (row >= workingQuestionReviews.size())
        return;
    workingQuestionReviews[row] = edited;
    refreshPretestReviews();
}

void IncidentWorkflowDialog::onSavePretestReview()
{
    if (workingSet.question_set_id <= 0) {
        inform(trInterface("Select or save a question set before saving pretest review."));
        return;
    }
    workingReview.question_set_id = workingSet.question_set_id;
    workingReview.notes = reviewNotes->toPlainText();
    if (workingReview.review_status.isEmpty())
        workingReview.review_status = QStringLiteral("in_progress");
    const WorkflowResult result = service->savePretestReview(workingReview, workingQuestionReviews);
    if (!result.ok) {
        warn(result.message);
        return;
    }
    showPretestReview();
    inform(result.message);
}

void IncidentWorkflowDialog::onLockPretestReview()
{
    if (workingSet.question_set_id <= 0) {
        inform(trInterface("Select or save a question set before locking pretest review."));
        return;
    }
    workingReview.question_set_id = workingSet.question_set_id;
    workingReview.notes = reviewNotes->toPlainText();
    QPointer<IncidentWorkflowDialog> alive(this);
    QString answer;
    if (!ask.askTextOver(this, trInterface("Lock Pretest Review"),
                         trInterface("Enter the reason for locking this reviewed material:"), QString(), true, answer))
        answer.clear();
    if (!alive)
        return;
    const QString reason = answer.trimmed();
    if (reason.isEmpty()) {
        inform(trInterface("A lock reason is required."));
        return;
    }
    const WorkflowResult result = service->lockPretestReview(workingReview, workingQuestionReviews, reason);
    if (!result.ok) {
        warn(result.message);
        return;
    }
    showPretestReview();
    inform(trInterface("Pretest review locked."));
}
