#pragma once

#include <QString>

class AskUser;
class QFormLayout;
class QWidget;

// A form label with a "?" button beside it; the button shows the help text in an information box
// titled with the label. `ask` answers that box (null: real message boxes).
QWidget *makeHelpLabel(const QString &label, const QString &help, QWidget *parent, AskUser *ask = nullptr);

// Adds `field` to `form` under a help label, and gives the field the help text as tool tip,
// status tip and What's This text (label and help HTML-escaped, line feeds as <br/>).
void addHelpFormRow(QFormLayout *form, const QString &label, const QString &help, QWidget *field,
                    AskUser *ask = nullptr);

// The What's This text `addHelpFormRow` gives a field.
QString helpWhatsThisText(const QString &label, const QString &help);
