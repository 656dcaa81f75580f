#pragma once

#include <QString>

class QCheckBox;
class QComboBox;
class QDialog;
class QFormLayout;
class QPlainTextEdit;
class WorkflowService;

// The frame the record editors share: labelled rows over OK and Cancel, built in code.

// A form inside a frameless scroll area that takes all spare height, with OK (accept) and
// Cancel (reject) below; the dialog takes the interface language's direction.
QFormLayout *buildScrollingEditorForm(QDialog *dialog);
// The same without the scroll area: the form and the buttons directly in the dialog's layout.
QFormLayout *buildPlainEditorForm(QDialog *dialog);
// A check box in a row of its own, with an empty label.
void addCheckBoxRow(QFormLayout *form, QCheckBox *box);
// A multi-line field that takes and gives plain text only.
QPlainTextEdit *makePlainTextField(QDialog *dialog);
// Fills a fixed code list: data the code, text the code translated (an empty code shows empty).
void fillFixedCodes(QComboBox *combo, const QStringList &codes);
// Selects the item whose code equals `code` exactly. A code the list does not hold is added as
// an item of its own (text and data the code) and selected, so that OK hands it back unchanged.
void selectFixedCode(QComboBox *combo, const QString &code);
// The code (item data) of the current item; empty for an empty list.
QString currentCode(const QComboBox *combo);
// Fills a list with the active values of one vocabulary category, the first selected. A
// failed read leaves the list empty; the editor opens all the same.
void fillVocabularyCombo(WorkflowService *service, QComboBox *combo, const char *category);
