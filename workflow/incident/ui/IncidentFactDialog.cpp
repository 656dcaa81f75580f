/*
 * Edits a fact in a dialog built from fixed code lists and plain text fields. setFact keeps the
 * whole record and fills the widgets; fact() copies that record and overwrites what the widgets
 * show. FactsTab uses it for both adding and editing, and skips setFact when adding.
 */
#include "workflow/incident/ui/IncidentFactDialog.h"

#include "evidence/InterfaceText.h"
#include "workflow/incident/IntakeListRules.h"
#include "workflow/incident/ui/IntakeDialogFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

IncidentFactDialog::IncidentFactDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(trInterface("Incident Fact"));
    resize(640, 420);
    setMinimumSize(560, 360);
    QFormLayout *form = buildScrollingEditorForm(this);

    factType = new QComboBox(this);
    // Each item shows the label and carries the code as its data, so the wording on screen can
    // differ from the stored value.
    for (const QString &code : factTypeCodes())
        factType->addItem(factTypeLabel(code), code);
    factText = makePlainTextField(this);
    sourceType = new QLineEdit(this);
    sourceReference = new QLineEdit(this);
    sourceReference->setLayoutDirection(Qt::LeftToRight);
    confidence = new QComboBox(this);
    // The empty code comes first, so a fact can be left without a confidence level.
    fillFixedCodes(confidence, {QString(), QStringLiteral("low"), QStringLiteral("medium"),
                                QStringLiteral("high")});
    questionRelevant = new QCheckBox(trInterface("Relevant for question design"), this);

    form->addRow(trInterface("Fact type"), factType);
    form->addRow(trInterface("Fact text"), factText);
    form->addRow(trInterface("Source type"), sourceType);
    form->addRow(trInterface("Source reference"), sourceReference);
    form->addRow(trInterface("Confidence"), confidence);
    addCheckBoxRow(form, questionRelevant);
}

IncidentFactDialog::~IncidentFactDialog() = default;

void IncidentFactDialog::setFact(const IncidentFactRecord &fact)
{
    // The full record is kept because some of its fields, such as fact_id, have no widget here.
    record = fact;
    selectFixedCode(factType, fact.fact_type);
    factText->setPlainText(fact.fact_text);
    sourceType->setText(fact.source_type);
    sourceReference->setText(fact.source_reference);
    selectFixedCode(confidence, fact.confidence_level);
    questionRelevant->setChecked(fact.is_question_relevant);
}

IncidentFactRecord IncidentFactDialog::fact() const
{
    // Starting from the kept record carries the id through an edit. If setFact was never called,
    // the copy is a default record, which is how a new fact comes about.
    IncidentFactRecord fact = record;
    fact.fact_type = currentCode(factType);
    fact.fact_text = factText->toPlainText();
    fact.source_type = sourceType->text();
    fact.source_reference = sourceReference->text();
    fact.confidence_level = currentCode(confidence);
    fact.is_question_relevant = questionRelevant->isChecked();
    return fact;
}
