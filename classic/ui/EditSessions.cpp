#include "classic/ui/EditSessions.h"

#include "app/ClassicDatabase.h"
#include "classic/CatalogueSearch.h"
#include "classic/SessionList.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>

using namespace ClassicDialogLook;

namespace {
const char contextEditSessions[] = "EditSessions";
}

EditSessions::EditSessions(ClassicDatabase *database, int *sessionIdOut,
                           const QString &sessionsFolder, QWidget *parent, AskUser *ask)
    : QDialog(parent), sessionsFolder(sessionsFolder), sessionIdOut(sessionIdOut),
      database(database), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("EditSessions"));
    resize(659, 423);
    applyDialogLook(this, 12);
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(formText(contextEditSessions, "Open session for review"));

    auto *grid = new QGridLayout(this);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    auto *label = new QLabel(formText(contextEditSessions, "Filter :"), splitter);
    label->setObjectName(QStringLiteral("searchLabel"));
    m_filter = new QLineEdit(splitter);
    m_filter->setObjectName(QStringLiteral("sessionsEdit"));
    grid->addWidget(splitter, 0, 1, Qt::AlignRight);
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("sessionsTable"));
    prepareItemView(m_table);
    grid->addWidget(m_table, 1, 0, 1, 2);
    m_status = cutNoteLabel(this, "sessionsStatusLabel");
    m_status->setWordWrap(true);
    grid->addWidget(m_status, 2, 0, 1, 2);
    m_typingPause = typingPause(this, [this] { fillSessionsTable(m_filter->text()); });
    auto *remove = new QPushButton(QIcon(QStringLiteral(":/main/res/Remove.png")),
                                   formText(contextEditSessions, "Remove"), this);
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setAutoDefault(false);
    grid->addWidget(remove, 3, 0, Qt::AlignLeft);
    auto *buttons = new QSplitter(Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("splitter_2"));
    auto *ok = new QPushButton(QIcon(QStringLiteral(":/main/res/Okay.png")), formText(contextEditSessions, "OK"), buttons);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(formText(contextEditSessions, "Cancel"), buttons);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    grid->addWidget(buttons, 3, 1, Qt::AlignRight);
    QMetaObject::connectSlotsByName(this);

    m_table->setColumnCount(3);
    // The whole date and length show whatever the font, the scroll bar and the dialog's size
    // (two sessions of one day must not look alike); the name takes what is left.
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    fillSessionsTable(QString());
}

void EditSessions::fillSessionsTable(const QString &filter)
{
    m_typingPause->stop();
    sessionIds.clear();
    m_table->clear();
    m_table->setRowCount(0);
    const SessionList::Result list = SessionList::read(*database, sessionsFolder, filter);
    m_table->setRowCount(list.rows.size());
    for (int row = 0; row < list.rows.size(); ++row) {
        const SessionListRow &entry = list.rows.at(row);
        sessionIds << entry.sessionId;
        m_table->setItem(row, 0, new QTableWidgetItem(entry.customerName));
        m_table->setItem(row, 1, new QTableWidgetItem(entry.startTime));
        m_table->setItem(row, 2, new QTableWidgetItem(entry.length));
    }
    m_table->setHorizontalHeaderLabels(
        {trInterface("Customer name"), trInterface("Date"), trInterface("Length")});
    m_table->setCurrentCell(-1, -1);
    showCutNote(m_status, list.cut ? CatalogueSearch::cutNote(ClassicDatabase::sessionListLimit) : QString());
}

void EditSessions::on_okButton_clicked()
{
    // A session chosen before the latest search is not the one asked for.
    if (m_typingPause->isActive())
        fillSessionsTable(m_filter->text());
    const int row = m_table->currentRow();
    if (row < 0 || row >= sessionIds.size()) {
        m_ask.inform(trInterface("Please, select the session."));
        return;
    }
    *sessionIdOut = sessionIds.at(row);
    closeQueued(this);
}

void EditSessions::on_cancelButton_clicked()
{
    *sessionIdOut = -1;
    closeQueued(this);
}

void EditSessions::on_sessionsEdit_textChanged(const QString &)
{
    m_typingPause->start();
}

void EditSessions::on_removeButton_clicked()
{
    const int row = m_table->currentRow();
    if (row < 0 || row >= sessionIds.size())
        return;
    // The row links the recording's files to its examinee: never dropped with one click.
    if (!m_ask.confirm(trInterface("Remove this session from the list? Its recording files are kept.")))
        return;
    database->deleteSession(sessionIds.at(row));
    fillSessionsTable(m_filter->text());
}
