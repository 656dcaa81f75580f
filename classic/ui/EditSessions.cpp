#include "classic/ui/EditSessions.h"

#include "app/ClassicDatabase.h"
#include "classic/CatalogueSearch.h"
#include "classic/CatalogueWriteRefusal.h"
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
#include <QAbstractTableModel>
#include <QTableView>

using namespace ClassicDialogLook;

namespace {
const char contextEditSessions[] = "EditSessions";
}

// The rows of the session list as found: a list of every session holds its ids, names and starts,
// and makes a row's date and recorded length only when the row is shown or read, so that it formats
// no date and looks at no chart file for the rows nobody scrolls to.
class EditSessionsModel : public QAbstractTableModel
{
public:
    EditSessionsModel(const QString &sessionsFolder, QObject *parent)
        : QAbstractTableModel(parent), m_sessionsFolder(sessionsFolder)
    {
    }
    void setFound(SessionList::Found found)
    {
        beginResetModel();
        m_found = std::move(found);
        m_dates = QVector<QString>(m_found.ids.size());
        m_lengths = QVector<QString>(m_found.ids.size());
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_found.ids.size();
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const int row = index.row();
        if (role != Qt::DisplayRole || !index.isValid() || row < 0 || row >= m_found.ids.size())
            return QVariant();
        switch (index.column()) {
        case 0:
            return m_found.customerNames.at(row);
        case 1:
            if (m_dates.at(row).isNull())
                m_dates[row] = SessionList::startTimeText(m_found.times.at(row));
            return m_dates.at(row);
        case 2:
            if (m_lengths.at(row).isNull())
                m_lengths[row] = SessionList::recordedLengthText(
                    SessionList::chartFileSize(SessionList::chartFilePath(m_sessionsFolder, m_found.ids.at(row))));
            return m_lengths.at(row);
        default:
            return QVariant();
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (section) {
        case 0:
            return trInterface("Customer name");
        case 1:
            return trInterface("Date");
        case 2:
            return trInterface("Length");
        default:
            return QVariant();
        }
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    const QString m_sessionsFolder;
    SessionList::Found m_found;
    mutable QVector<QString> m_dates;
    mutable QVector<QString> m_lengths;
};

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
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("sessionsTable"));
    m_model = new EditSessionsModel(sessionsFolder, m_table);
    m_table->setModel(m_model);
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
    SessionList::Found found = SessionList::search(*database, filter);
    sessionIds = found.ids;
    const bool cut = found.cut;
    m_model->setFound(std::move(found));
    m_table->setCurrentIndex(QModelIndex());
    m_table->clearSelection();
    showCutNote(m_status, cut ? CatalogueSearch::cutNote(ClassicDatabase::sessionListLimit) : QString());
}

int EditSessions::currentRow() const
{
    const QModelIndex current = m_table->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void EditSessions::on_okButton_clicked()
{
    // A session chosen before the latest search is not the one asked for.
    if (m_typingPause->isActive())
        fillSessionsTable(m_filter->text());
    const int row = currentRow();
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
    const int row = currentRow();
    if (row < 0 || row >= sessionIds.size())
        return;
    // The row links the recording's files to its examinee: never dropped with one click.
    if (!m_ask.confirm(trInterface("Remove this session from the list? Its recording files are kept.")))
        return;
    if (!database->deleteSession(sessionIds.at(row)))
        m_ask.warn(CatalogueWriteRefusal::ofChange(*database));
    fillSessionsTable(m_filter->text());
}
