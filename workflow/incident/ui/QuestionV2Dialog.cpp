/*
 * Builds a scrolling form for one question and converts between its widgets and a QuestionRecord.
 * setQuestion keeps a copy of the incoming record and fills the widgets from it; question() starts
 * from that copy and overwrites the ten fields the form shows. Edits live only in the widgets
 * until question() is called. If setQuestion was not called, the result is a default record
 * combined with the constructor's starting values.
 */
#include "workflow/incident/ui/QuestionV2Dialog.h"

#include "evidence/InterfaceText.h"
#include "workflow/incident/ui/IntakeDialogFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

QuestionV2Dialog::QuestionV2Dialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(trInterface("Question"));
    resize(760, 560);
    setMinimumSize(680, 460);
    QFormLayout *form = buildScrollingEditorForm(this);

    sequence = new QSpinBox(this);
    sequence->setRange(1, 999);
    sequence->setValue(1);
    // The number, like the issue code below, stays left to right even when the interface runs
    // right to left.
    sequence->setLayoutDirection(Qt::LeftToRight);
    type = new QComboBox(this);
    fillFixedCodes(type, {QStringLiteral("relevant"), QStringLiteral("neutral"),
                          QStringLiteral("comparison"), QStringLiteral("symptomatic"),
                          QStringLiteral("intro"), QStringLiteral("other")});
    questionText = makePlainTextField(this);
    shortLabel = new QLineEdit(this);
    operationalDefinition = makePlainTextField(this);
    timeAnchor = new QLineEdit(this);
    locationAnchor = new QLineEdit(this);
    targetIssueCode = new QLineEdit(this);
    targetIssueCode->setLayoutDirection(Qt::LeftToRight);
    scored = new QCheckBox(trInterface("Scored"), this);
    scored->setChecked(true);
    active = new QCheckBox(trInterface("Active"), this);
    active->setChecked(true);

    form->addRow(trInterface("Sequence"), sequence);
    form->addRow(trInterface("Type"), type);
    form->addRow(trInterface("Question text"), questionText);
    form->addRow(trInterface("Short label"), shortLabel);
    form->addRow(trInterface("Operational definition"), operationalDefinition);
    form->addRow(trInterface("Time anchor"), timeAnchor);
    form->addRow(trInterface("Location anchor"), locationAnchor);
    form->addRow(trInterface("Target issue code"), targetIssueCode);
    addCheckBoxRow(form, scored);
    addCheckBoxRow(form, active);
}

QuestionV2Dialog::~QuestionV2Dialog() = default;

void QuestionV2Dialog::setQuestion(const QuestionRecord &question)
{
    // Keeps whatever the record holds beyond the fields shown here, so that question() can hand it
    // back unchanged.
    record = question;
    // The spin box clamps: 0 or less shows 1, above 999 shows 999.
    sequence->setValue(question.sequence_no <= 0 ? 1 : question.sequence_no);
    selectFixedCode(type, question.question_type);
    questionText->setPlainText(question.question_text);
    shortLabel->setText(question.short_label);
    operationalDefinition->setPlainText(question.operational_definition);
    timeAnchor->setText(question.time_anchor_text);
    locationAnchor->setText(question.location_anchor_text);
    targetIssueCode->setText(question.target_issue_code);
    scored->setChecked(question.is_scored);
    active->setChecked(question.is_active);
}

QuestionRecord QuestionV2Dialog::question() const
{
    // Working on a copy leaves the loaded record as it was, so each call reflects the widgets at
    // that moment. The texts come back as typed, without trimming.
    QuestionRecord question = record;
    // Always 1 to 999, so a question loaded with 0 comes back as 1 and one loaded with 1200 as
    // 999, even without an edit.
    question.sequence_no = sequence->value();
    question.question_type = currentCode(type);
    question.question_text = questionText->toPlainText();
    question.short_label = shortLabel->text();
    question.operational_definition = operationalDefinition->toPlainText();
    question.time_anchor_text = timeAnchor->text();
    question.location_anchor_text = locationAnchor->text();
    question.target_issue_code = targetIssueCode->text();
    question.is_scored = scored->isChecked();
    question.is_active = active->isChecked();
    return question;
}
