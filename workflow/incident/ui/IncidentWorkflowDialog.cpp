#include "workflow/incident/ui/IncidentWorkflowDialog.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

IncidentWorkflowDialog::IncidentWorkflowDialog(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QDialog(parent), service(service), ask(MessageBoxAskUser::orDefault(ask))
{
    setWindowTitle(trInterface("Incident Workflow"));
    resize(1200, 860);
}

IncidentWorkflowDialog::~IncidentWorkflowDialog() = default;

void IncidentWorkflowDialog::onNewIncident() {}
void IncidentWorkflowDialog::onSaveIncident() {}
void IncidentWorkflowDialog::onLoadIncident() {}
void IncidentWorkflowDialog::onIncidentSelectionChanged() {}
void IncidentWorkflowDialog::onAddCasePerson() {}
void IncidentWorkflowDialog::onEditCasePerson() {}
void IncidentWorkflowDialog::onRemoveCasePerson() {}
void IncidentWorkflowDialog::onAddFact() {}
void IncidentWorkflowDialog::onEditFact() {}
void IncidentWorkflowDialog::onRemoveFact() {}
void IncidentWorkflowDialog::onAddIssue() {}
void IncidentWorkflowDialog::onEditIssue() {}
void IncidentWorkflowDialog::onRemoveIssue() {}
void IncidentWorkflowDialog::onMarkPrimaryIssue() {}
void IncidentWorkflowDialog::onQuestionSetSelectionChanged() {}
void IncidentWorkflowDialog::onNewQuestionSet() {}
void IncidentWorkflowDialog::onGenerateDraftQuestions() {}
void IncidentWorkflowDialog::onSaveQuestionSet() {}
void IncidentWorkflowDialog::onDeleteQuestionSet() {}
void IncidentWorkflowDialog::onAddQuestion() {}
void IncidentWorkflowDialog::onEditQuestion() {}
void IncidentWorkflowDialog::onRemoveQuestion() {}
void IncidentWorkflowDialog::onEditQuestionReview() {}
void IncidentWorkflowDialog::onSavePretestReview() {}
void IncidentWorkflowDialog::onLockPretestReview() {}

void IncidentWorkflowDialog::resetIncident() {}
void IncidentWorkflowDialog::showIncident() {}
void IncidentWorkflowDialog::collectIncident() {}
void IncidentWorkflowDialog::refreshIncidentList() {}
void IncidentWorkflowDialog::refreshCasePersons() {}
void IncidentWorkflowDialog::refreshFacts() {}
void IncidentWorkflowDialog::refreshIssues() {}
int IncidentWorkflowDialog::selectedIncidentId() const { return 0; }
void IncidentWorkflowDialog::resetQuestionSet() {}
void IncidentWorkflowDialog::showQuestionSet() {}
void IncidentWorkflowDialog::showPretestReview() {}
void IncidentWorkflowDialog::collectQuestionSet() {}
void IncidentWorkflowDialog::refreshQuestionSetChoices() {}
void IncidentWorkflowDialog::refreshQuestionSets() {}
void IncidentWorkflowDialog::refreshQuestions() {}
void IncidentWorkflowDialog::refreshPretestReviews() {}
int IncidentWorkflowDialog::selectedQuestionSetId() const { return 0; }

void IncidentWorkflowDialog::warn(const QString &text)
{
    ask.warnOver(this, trInterface("Incident Workflow"), text);
}

void IncidentWorkflowDialog::inform(const QString &text)
{
    ask.informOver(this, trInterface("Incident Workflow"), text);
}
