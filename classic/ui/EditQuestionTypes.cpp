/*
 * Edits a list of question types as one line of text joined by commas. The constructor fills the
 * text from the caller's list, and Save splits it back into that same list before closing. The
 * static entry point wraps this in a read and a write of the stored types, with the modal dialog
 * between them.
 */
#include "classic/ui/EditQuestionTypes.h"

#include "classic/QuestionTypes.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace ClassicDialogLook;

namespace {
const char contextEditQuestionTypes[] = "EditQuestionTypes";
}

EditQuestionTypes::EditQuestionTypes(QStringList &types, QWidget *parent, AskUser *ask)
    : QDialog(parent), m_types(types), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("EditQuestionTypes"));
    setWindowTitle(formText(contextEditQuestionTypes, "Dialog"));
    // Only the direction is set here and the larger font goes to the label alone, so the editor
    // and buttons keep the dialog's own font.
    setLayoutDirection(uiLayoutDirection());
    resize(400, 230);
    auto *grid = new QGridLayout(this);
    auto *label = new QLabel(formText(contextEditQuestionTypes, "Add Comma Separated Question Types:"), this);
    label->setObjectName(QStringLiteral("label"));
    QFont font = label->font();
    font.setPointSize(12);
    label->setFont(font);
    grid->addWidget(label, 0, 0, 1, 2);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("questionTypes"));
    grid->addWidget(m_text, 1, 0, 1, 2);
    auto *save = new QPushButton(formText(contextEditQuestionTypes, "Save"), this);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setDefault(true);
    auto *cancel = new QPushButton(formText(contextEditQuestionTypes, "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    grid->addWidget(save, 2, 0);
    grid->addWidget(cancel, 2, 1);
    QMetaObject::connectSlotsByName(this);
    // The types "A" and "B" appear as "A,B"; an empty list gives an empty text.
    m_text->setPlainText(m_types.join(QLatin1Char(',')));
}

void EditQuestionTypes::editTypesFile(QWidget *parent, AskUser *ask)
{
    QStringList types = readQuestionTypes();
    EditQuestionTypes editor(types, parent, ask);
    editor.exec();
    // exec() returns only once the dialog has closed. After Cancel the list is still as read, so
    // that same list is written back.
    writeQuestionTypes(types);
}

void EditQuestionTypes::on_saveButton_clicked()
{
    const QString text = m_text->toPlainText();
    // Only a text without a single character is refused, and the dialog stays open; a lone space
    // still goes on to the split.
    if (text.isEmpty()) {
        m_ask.warn(trInterface("Please enter valid question types."));
        return;
    }
    // Replaces the caller's whole list rather than adding to it, so a type deleted from the text
    // is gone.
    m_types = splitQuestionTypesText(text);
    closeQueued(this);
}

void EditQuestionTypes::on_cancelButton_clicked()
{
    closeQueued(this);
}
