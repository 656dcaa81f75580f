/*
 * Edits an incident issue in a dialog whose type, verb and status lists come from the service's
 * vocabulary. The constructor builds and fills the widgets, setIssue loads a record into them, and
 * issue() merges their contents back into a copy of that record. A caller that skips setIssue gets
 * a new issue built on a default record.
 */
#include "workflow/incident/ui/IncidentIssueDialog.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/incident/ui/IntakeDialogFrame.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

IncidentIssueDialog::IncidentIssueDialog(WorkflowService *service, QWidget *parent)
    : QDialog(parent), service(service)
{
    setWindowTitle(trInterface("Incident Issue"));
    resize(700, 500);
    setMinimumSize(620, 420);
    QFormLayout *form = buildScrollingEditorForm(this);

    issueCode = new QLineEdit(this);
    // Keeps the characters of a code in left-to-right order when the interface runs right to left.
    issueCode->setLayoutDirection(Qt::LeftToRight);
    issueTitle = new QLineEdit(this);
    issueType = new QComboBox(this);
    issueStatement = makePlainTextField(this);
    actionVerb = new QComboBox(this);
    targetObject = new QLineEdit(this);
    timeAnchor = new QLineEdit(this);
    locationAnchor = new QLineEdit(this);
    status = new QComboBox(this);

    // The lists are filled here so that they are in place before setIssue selects stored codes in
    // them. They are not reloaded, so a vocabulary change made while the dialog is open does not
    // show in it.
    fillVocabularyCombo(service, issueType, "issue_type");
    fillVocabularyCombo(service, actionVerb, "action_verb");
    fillVocabularyCombo(service, status, "issue_status");

    form->addRow(trInterface("Issue code"), issueCode);
    form->addRow(trInterface("Issue title"), issueTitle);
    form->addRow(trInterface("Issue type"), issueType);
    form->addRow(trInterface("Issue statement"), issueStatement);
    form->addRow(trInterface("Action verb"), actionVerb);
    form->addRow(trInterface("Target object"), targetObject);
    form->addRow(trInterface("Time anchor"), timeAnchor);
    form->addRow(trInterface("Location anchor"), locationAnchor);
    form->addRow(trInterface("Status"), status);
}

IncidentIssueDialog::~IncidentIssueDialog() = default;

void IncidentIssueDialog::setIssue(const IncidentIssueRecord &issue)
{
    // Keeps the parts of the issue that have no field in the form; issue() needs them to hand back
    // a complete record.
    record = issue;
    issueCode->setText(issue.issue_code);
    issueTitle->setText(issue.issue_title);
    selectStoredCode(issueType, issue.issue_type);
    issueStatement->setPlainText(issue.issue_statement);
    selectStoredCode(actionVerb, issue.action_verb);
    targetObject->setText(issue.target_object);
    timeAnchor->setText(issue.time_anchor_text);
    locationAnchor->setText(issue.location_anchor_text);
    selectStoredCode(status, issue.status_code);
}

IncidentIssueRecord IncidentIssueDialog::issue() const
{
    // The local copy shares the method's name and hides it inside this body. Only the nine fields
    // shown in the form are overwritten, and the kept record stays untouched, so calling this
    // repeatedly is harmless. The texts are passed on as typed, empty ones included.
    IncidentIssueRecord issue = record;
    issue.issue_code = issueCode->text();
    issue.issue_title = issueTitle->text();
    issue.issue_type = currentCode(issueType);
    issue.issue_statement = issueStatement->toPlainText();
    issue.action_verb = currentCode(actionVerb);
    issue.target_object = targetObject->text();
    issue.time_anchor_text = timeAnchor->text();
    issue.location_anchor_text = locationAnchor->text();
    issue.status_code = currentCode(status);
    return issue;
}
