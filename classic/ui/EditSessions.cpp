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
#include <QSignalBlocker>
#include <QTableWidget>

using namespace ClassicDialogLook;

namespace {
const char contextEditSessions[] = "EditSessions";

// A cell of the session list that keeps its value and makes its text when the cell is first shown
// or read: a list of every session then formats no date and looks at no chart file for the rows
// nobody scrolls to, and holds no item data beyond its value.
class SessionCellEditSessions : public QTableWidgetItem
{
public:
    enum Kind { CustomerName, StartTime, Length };
    SessionCellEditSessions(Kind kind, int value, const QString &text)
        : QTableWidgetItem(UserType), m_kind(kind), m_value(value), m_text(text)
    {
    }
    QVariant data(int role) const override
    {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QTableWidgetItem::data(role);
        if (m_kind != CustomerName && !m_made) {
            // m_text holds the sessions folder until the length is made.
            m_text = m_kind == StartTime ? SessionList::startTimeText(m_value)
                                         : SessionList::recordedLengthText(SessionList::chartFileSize(
                                               SessionList::chartFilePath(m_text, m_value)));
            m_made = true;
        }
        return m_text;
    }
    QTableWidgetItem *clone() const override
    {
        auto *copy = new SessionCellEditSessions(m_kind, m_value, m_text);
        copy->m_made = m_made;
        return copy;
    }

private:
    const Kind m_kind;
    const int m_value; // the start (seconds since the epoch) or the session id
    mutable QString m_text;
    mutable bool m_made = false;
};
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
    const SessionList::Found list = SessionList::search(*database, filter);
    sessionIds = list.ids;
    m_table->setRowCount(list.ids.size());
    {
        // The new rows' cells are told to the views at once, not one signal per cell (the table is
        // never sorted, so a cell set moves no row).
        QAbstractItemModel *model = m_table->model();
        const QSignalBlocker quietModel(model);
        for (int row = 0; row < list.ids.size(); ++row) {
            m_table->setItem(row, 0, new SessionCellEditSessions(SessionCellEditSessions::CustomerName, 0,
                                                                 list.customerNames.at(row)));
            m_table->setItem(row, 1, new SessionCellEditSessions(SessionCellEditSessions::StartTime,
                                                                 list.times.at(row), QString()));
            m_table->setItem(row, 2, new SessionCellEditSessions(SessionCellEditSessions::Length, list.ids.at(row),
                                                                 sessionsFolder));
        }
    }
    if (!list.ids.isEmpty())
        emit m_table->model()->dataChanged(m_table->model()->index(0, 0),
                                           m_table->model()->index(list.ids.size() - 1, 2));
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
