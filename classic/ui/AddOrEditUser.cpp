/*
 * Edits a customer's name and note in the caller's strings, which are held by reference and must
 * outlive the dialog. The constructor shows them, and OK copies the fields back, checks the name,
 * calls the store if one is set and marks the dialog accepted. A close without that mark empties
 * both strings, and the empty name tells the caller to store nothing.
 */
#include "classic/ui/AddOrEditUser.h"

#include "app/ClassicDatabase.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace ClassicDialogLook;

namespace {
const char contextAddOrEditUser[] = "AddOrEditUser";
}

AddOrEditUser::AddOrEditUser(QString &name, QString &note, QWidget *parent, AskUser *ask)
    : QDialog(parent), m_name(name), m_note(note), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("AddOrEditUser"));
    setWindowTitle(formText(contextAddOrEditUser, "Edit customer information"));
    applyDialogLook(this, 12);
    resize(671, 247);
    auto *grid = new QGridLayout(this);
    auto *nameLabel = new QLabel(formText(contextAddOrEditUser, "Person name :"), this);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("lineEdit"));
    auto *noteLabel = new QLabel(formText(contextAddOrEditUser, "Note :"), this);
    noteLabel->setObjectName(QStringLiteral("NoteLabel"));
    m_textEdit = new QPlainTextEdit(this);
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_lineEdit, 0, 1, 1, 3);
    grid->addWidget(noteLabel, 1, 0, Qt::AlignTop);
    grid->addWidget(m_textEdit, 1, 1, 1, 3);
    auto *ok = new QPushButton(QIcon(QStringLiteral(":/main/res/Okay.png")), formText(contextAddOrEditUser, "OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(formText(contextAddOrEditUser, "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    grid->addWidget(ok, 2, 2);
    grid->addWidget(cancel, 2, 3);
    // Connects the two button slots by object name, so it has to follow the setObjectName calls.
    QMetaObject::connectSlotsByName(this);
    m_lineEdit->setText(m_name);
    m_textEdit->setPlainText(m_note);
}

void AddOrEditUser::reject()
{
    // Once accepted, the strings are the caller's result and must survive the close.
    if (!m_accepted) {
        m_name.clear();
        m_note.clear();
    }
    QDialog::reject();
}

void AddOrEditUser::on_cancelButton_clicked()
{
    m_name.clear();
    m_note.clear();
    closeQueued(this);
}

void AddOrEditUser::on_okButton_clicked()
{
    // Stored already and closing: a second click must not store it again.
    if (m_accepted)
        return;
    // Copied before the checks: a refused name stays in the caller's string until OK is clicked
    // again or the dialog is cancelled.
    m_name = m_lineEdit->text();
    m_note = m_textEdit->toPlainText();
    if (m_name.isEmpty()) {
        m_ask.warn(trInterface("Please enter customer name."));
        return;
    }
    // Refused rather than cut: a stored name is never changed behind the examiner's back.
    if (m_name.size() > ClassicDatabase::customerNameLimit) {
        // size() counts UTF-16 units, so a character outside the basic plane counts as two. A name
        // of exactly the limit is accepted.
        m_ask.warn(trInterface("The customer's name is longer than %1 characters.")
                       .arg(ClassicDatabase::customerNameLimit));
        return;
    }
    if (m_store && !m_store())
        return;
    // Reached only when there is no store or it succeeded; after a failure the dialog stays open
    // for another try.
    m_accepted = true;
    closeQueued(this);
}
