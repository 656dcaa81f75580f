#include "classic/ui/StartSession.h"

#include "app/ClassicDatabase.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>

using namespace ClassicDialogLook;

namespace {
const char contextStartSession[] = "StartSession";
}

StartSession::StartSession(ClassicDatabase *database, int *customerIdOut, int *questionSetIdOut,
                           QWidget *parent, int preselectedCustomerId, AskUser *ask,
                           int preselectedQuestionSetId)
    : QDialog(parent), customerIdOut(customerIdOut), questionSetIdOut(questionSetIdOut),
      database(database), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("StartSession"));
    resize(664, 644);
    applyDialogLook(this, 12);
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(formText(contextStartSession, "Start new session"));

    auto *grid = new QGridLayout(this);
    auto *customerLabel = new QLabel(formText(contextStartSession, "Customer filter :"), this);
    customerLabel->setObjectName(QStringLiteral("searchLabel"));
    auto *customerEdit = new QLineEdit(this);
    customerEdit->setObjectName(QStringLiteral("custormerEdit"));
    grid->addWidget(customerLabel, 0, 0);
    grid->addWidget(customerEdit, 0, 1);
    m_customers = new QTableWidget(this);
    m_customers->setObjectName(QStringLiteral("usersTable"));
    prepareItemView(m_customers);
    grid->addWidget(m_customers, 1, 0, 1, 2);
    auto *setLabel = new QLabel(formText(contextStartSession, "Questions set filter :"), this);
    setLabel->setObjectName(QStringLiteral("searchLabel_2"));
    auto *setEdit = new QLineEdit(this);
    setEdit->setObjectName(QStringLiteral("questionsEdit"));
    grid->addWidget(setLabel, 2, 0);
    grid->addWidget(setEdit, 2, 1);
    m_sets = new QTableWidget(this);
    m_sets->setObjectName(QStringLiteral("questionsTable"));
    prepareItemView(m_sets);
    grid->addWidget(m_sets, 3, 0, 1, 2);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    auto *ok = new QPushButton(QIcon(QStringLiteral(":/main/res/Okay.png")), formText(contextStartSession, "OK"), splitter);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(formText(contextStartSession, "Cancel"), splitter);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("startSessionNote"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->hide();
    grid->addWidget(m_note, 4, 0, 1, 2);
    grid->addWidget(splitter, 5, 1, Qt::AlignRight);
    QMetaObject::connectSlotsByName(this);

    layout()->activate(); // the tables get their size before the columns are set
    m_customers->setColumnCount(2);
    m_sets->setColumnCount(1);
    m_customers->setColumnWidth(0, m_customers->width() - 100);
    m_customers->setColumnWidth(1, 80);
    m_sets->setColumnWidth(0, m_sets->width() - 20);
    fillCustomersTable(QString());
    fillQuestionSetsTable(QString());
    for (int row = 0; row < customerIds.size(); ++row) {
        if (customerIds.at(row) == preselectedCustomerId)
            m_customers->setCurrentCell(row, 0);
    }
    for (int row = 0; row < questionSetIds.size(); ++row) {
        if (questionSetIds.at(row) == preselectedQuestionSetId)
            m_sets->setCurrentCell(row, 0);
    }
}

void StartSession::setNote(const QString &text)
{
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

QString StartSession::note() const
{
    return m_note->text();
}

void StartSession::fillCustomersTable(const QString &filter)
{
    customerIds.clear();
    m_customers->clear();
    m_customers->setRowCount(0);
    QVector<int> ids;
    QStringList names, notes;
    if (database->customers(ids, names, notes) && ids.size() == names.size()
        && ids.size() == notes.size()) {
        QVector<int> kept;
        for (int i = 0; i < ids.size(); ++i) {
            if (names.at(i).contains(filter, Qt::CaseSensitive)
                || notes.at(i).contains(filter, Qt::CaseSensitive))
                kept << i;
        }
        m_customers->setRowCount(kept.size());
        for (int row = 0; row < kept.size(); ++row) {
            m_customers->setItem(row, 0, new QTableWidgetItem(names.at(kept.at(row))));
            m_customers->setItem(row, 1, new QTableWidgetItem(notes.at(kept.at(row))));
            customerIds << ids.at(kept.at(row));
        }
    }
    m_customers->setHorizontalHeaderLabels({trInterface("Customer name"), trInterface("Note")});
}

void StartSession::fillQuestionSetsTable(const QString &filter)
{
    questionSetIds.clear();
    m_sets->clear();
    m_sets->setRowCount(0);
    QVector<int> ids;
    QStringList names;
    if (database->questionSets(ids, names) && ids.size() == names.size()) {
        QVector<int> kept;
        for (int i = 0; i < ids.size(); ++i) {
            if (names.at(i).contains(filter, Qt::CaseSensitive))
                kept << i;
        }
        m_sets->setRowCount(kept.size());
        for (int row = 0; row < kept.size(); ++row) {
            m_sets->setItem(row, 0, new QTableWidgetItem(names.at(kept.at(row))));
            questionSetIds << ids.at(kept.at(row));
        }
    }
    m_sets->setHorizontalHeaderLabels({trInterface("Questions set")});
}

void StartSession::on_okButton_clicked()
{
    const int customerRow = m_customers->currentRow();
    const int setRow = m_sets->currentRow();
    if (customerRow < 0 || customerRow >= customerIds.size()) {
        m_ask.inform(trInterface("Please, select customer."));
        return;
    }
    if (setRow < 0 || setRow >= questionSetIds.size()) {
        m_ask.inform(trInterface("Please, select questions set."));
        return;
    }
    *questionSetIdOut = questionSetIds.at(setRow);
    *customerIdOut = customerIds.at(customerRow);
    closeQueued(this);
}

void StartSession::on_cancelButton_clicked()
{
    *customerIdOut = -1;
    *questionSetIdOut = -1;
    closeQueued(this);
}

void StartSession::on_questionsEdit_textChanged(const QString &text)
{
    fillQuestionSetsTable(text);
}

void StartSession::on_custormerEdit_textChanged(const QString &text)
{
    fillCustomersTable(text);
}
