/*
 * Asks for the name of a questions set and hands it back through the caller's string, which must
 * outlive the dialog. OK copies the field, refuses an empty name, calls the store if one is set
 * and marks the dialog accepted. A close without that mark empties the string, which is how the
 * caller sees a cancel.
 */
#include "classic/ui/AddQuestionsSet.h"

#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace ClassicDialogLook;

namespace {
const char contextAddQuestionsSet[] = "AddQuestionsSet";
}

AddQuestionsSet::AddQuestionsSet(QString &name, QWidget *parent, AskUser *ask)
    : QDialog(parent), m_name(name), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("AddQuestionsSet"));
    setWindowTitle(formText(contextAddQuestionsSet, "Edit questions set name"));
    applyDialogLook(this, 12);
    resize(601, 130);
    auto *grid = new QGridLayout(this);
    auto *label = new QLabel(formText(contextAddQuestionsSet, "Questions set name :"), this);
    label->setObjectName(QStringLiteral("questionLabel"));
    grid->addWidget(label, 0, 0);
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("lineEdit"));
    grid->addWidget(m_lineEdit, 0, 1, 1, 3);
    auto *ok = new QPushButton(QIcon(QStringLiteral(":/main/res/Okay.png")), formText(contextAddQuestionsSet, "OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(formText(contextAddQuestionsSet, "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    grid->addWidget(ok, 1, 2);
    grid->addWidget(cancel, 1, 3);
    // Matches the slots to the buttons' object names, so both buttons must be named before this
    // call.
    QMetaObject::connectSlotsByName(this);
    m_lineEdit->setText(m_name);
}

void AddQuestionsSet::reject()
{
    // Without this check a close after OK would empty the accepted name.
    if (!m_accepted)
        m_name.clear();
    QDialog::reject();
}

void AddQuestionsSet::on_cancelButton_clicked()
{
    m_name.clear();
    closeQueued(this);
}

void AddQuestionsSet::on_okButton_clicked()
{
    // Stored already and closing: a second click must not store it again.
    if (m_accepted)
        return;
    m_name = m_lineEdit->text();
    if (m_name.isEmpty()) {
        m_ask.warn(trInterface("Please enter the questions set name."));
        return;
    }
    // A store that answers false leaves m_accepted unset, so the dialog stays open and OK can run
    // again.
    if (m_store && !m_store())
        return;
    m_accepted = true;
    closeQueued(this);
}
