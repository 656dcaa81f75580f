/*
 * Edits one case person in a scrolling form. The constructor creates the fields and fills the code
 * lists, setCasePerson loads a record into them, and casePerson reads them back into a copy of
 * that record. Nothing is saved or checked here: the service serves only to fill the lists, and
 * the caller decides what happens to the returned record. A new editable field needs a widget and
 * row in the constructor and a line in both setCasePerson and casePerson.
 */
#include "workflow/incident/ui/CasePersonDialog.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/incident/ui/IntakeDialogFrame.h"
#include "workflow/service/WorkflowService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// Sets the direction and hands the same field back, so that creation and setting fit in one
// expression. Used for dates, numbers and addresses, which read left to right even in a
// right-to-left interface.
QLineEdit *leftToRight(QLineEdit *field)
{
    field->setLayoutDirection(Qt::LeftToRight);
    return field;
}

}

CasePersonDialog::CasePersonDialog(WorkflowService *service, QWidget *parent)
    : QDialog(parent), service(service)
{
    setWindowTitle(trInterface("Case Person"));
    resize(720, 620);
    setMinimumSize(640, 500);
    QFormLayout *form = buildScrollingEditorForm(this);

    // The dialog is given as parent of each field, so Qt deletes them with it and the destructor
    // has nothing to free.
    firstName = new QLineEdit(this);
    lastName = new QLineEdit(this);
    dateOfBirth = leftToRight(new QLineEdit(this));
    governmentId = leftToRight(new QLineEdit(this));
    phone = leftToRight(new QLineEdit(this));
    email = leftToRight(new QLineEdit(this));
    role = new QComboBox(this);
    relationship = new QLineEdit(this);
    examineeCandidate = new QCheckBox(trInterface("Examinee candidate"), this);
    suitabilityStatus = new QComboBox(this);
    examPriority = new QComboBox(this);
    examStatus = new QComboBox(this);
    accessNotes = makePlainTextField(this);
    opportunityNotes = makePlainTextField(this);
    motiveNotes = makePlainTextField(this);
    alibiNotes = makePlainTextField(this);
    priorStatementNotes = makePlainTextField(this);

    // The lists are filled here, before setCasePerson can be called, because that method selects
    // stored codes in them. Each list draws on its own vocabulary category.
    fillVocabularyCombo(service, role, "person_role");
    fillVocabularyCombo(service, suitabilityStatus, "case_person_suitability_status");
    fillVocabularyCombo(service, examPriority, "case_person_exam_priority");
    fillVocabularyCombo(service, examStatus, "case_person_exam_status");

    // The order of these calls is the order of the rows on screen; the order of creation above
    // does not affect it.
    form->addRow(trInterface("First name"), firstName);
    form->addRow(trInterface("Last name"), lastName);
    form->addRow(trInterface("Date of birth"), dateOfBirth);
    form->addRow(trInterface("Government ID"), governmentId);
    form->addRow(trInterface("Phone"), phone);
    form->addRow(trInterface("Email"), email);
    form->addRow(trInterface("Role"), role);
    form->addRow(trInterface("Relationship"), relationship);
    addCheckBoxRow(form, examineeCandidate);
    form->addRow(trInterface("Suitability status"), suitabilityStatus);
    form->addRow(trInterface("Exam priority"), examPriority);
    form->addRow(trInterface("Exam status"), examStatus);
    form->addRow(trInterface("Access notes"), accessNotes);
    form->addRow(trInterface("Opportunity notes"), opportunityNotes);
    form->addRow(trInterface("Motive notes"), motiveNotes);
    form->addRow(trInterface("Alibi notes"), alibiNotes);
    form->addRow(trInterface("Prior statement notes"), priorStatementNotes);
}

CasePersonDialog::~CasePersonDialog() = default;

// Loads a person for editing and overwrites whatever the fields held, so it belongs before the
// user starts typing.
void CasePersonDialog::setCasePerson(const CasePersonRecord &person)
{
    // The whole record is kept, not just the parts with a field, because casePerson starts from
    // it.
    record = person;
    firstName->setText(person.first_name);
    lastName->setText(person.last_name);
    dateOfBirth->setText(person.date_of_birth);
    governmentId->setText(person.government_id);
    phone->setText(person.phone);
    email->setText(person.email);
    // The record holds codes while the list shows labels, so the entry is chosen by code. The
    // three status and priority lists below work the same way.
    selectStoredCode(role, person.person_role);
    relationship->setText(person.relationship_to_incident);
    examineeCandidate->setChecked(person.is_examinee_candidate);
    selectStoredCode(suitabilityStatus, person.suitability_status);
    selectStoredCode(examPriority, person.exam_priority);
    selectStoredCode(examStatus, person.exam_status);
    accessNotes->setPlainText(person.access_notes);
    opportunityNotes->setPlainText(person.opportunity_notes);
    motiveNotes->setPlainText(person.motive_notes);
    alibiNotes->setPlainText(person.alibi_notes);
    priorStatementNotes->setPlainText(person.prior_statement_notes);
}

// Returns the person as the form now stands, without changing the dialog, so it can be called more
// than once. Text is taken as typed, with no trimming and no check for empty names.
CasePersonRecord CasePersonDialog::casePerson() const
{
    // Starting from the kept record carries over any value that has no field in the form. A person
    // built from scratch here would lose those values when an existing record is saved. If
    // setCasePerson was not called, the copy starts from the record member's initial state.
    CasePersonRecord person = record;
    person.first_name = firstName->text();
    person.last_name = lastName->text();
    person.date_of_birth = dateOfBirth->text();
    person.government_id = governmentId->text();
    person.phone = phone->text();
    person.email = email->text();
    // Reads the code back, not the label on screen, so the stored value does not depend on the
    // interface language.
    person.person_role = currentCode(role);
    person.relationship_to_incident = relationship->text();
    person.is_examinee_candidate = examineeCandidate->isChecked();
    person.suitability_status = currentCode(suitabilityStatus);
    person.exam_priority = currentCode(examPriority);
    person.exam_status = currentCode(examStatus);
    person.access_notes = accessNotes->toPlainText();
    person.opportunity_notes = opportunityNotes->toPlainText();
    person.motive_notes = motiveNotes->toPlainText();
    person.alibi_notes = alibiNotes->toPlainText();
    person.prior_statement_notes = priorStatementNotes->toPlainText();
    return person;
}
