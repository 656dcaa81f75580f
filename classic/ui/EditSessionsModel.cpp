/*
 * Feeds a table view one row per found session: the name comes straight from the search result,
 * the date and length texts are worked out when a cell is first asked for. Those texts sit in two
 * caches that run parallel to the found lists, so one row number must mean the same session in all
 * of them. Setting or removing rows therefore changes them together.
 */
#include "classic/ui/EditSessionsModel.h"

#include "evidence/InterfaceText.h"

#include <QMetaObject>

EditSessionsModel::EditSessionsModel(const QString &sessionsFolder, QObject *parent)
    : QAbstractTableModel(parent), m_sessionsFolder(sessionsFolder)
{
}

void EditSessionsModel::setFound(SessionList::Found found)
{
    beginResetModel();
    m_found = std::move(found);
    // New vectors hold null strings, which data() takes as not made yet. The widest length is kept
    // from earlier lists.
    m_dates = QVector<QString>(m_found.ids.size());
    m_lengths = QVector<QString>(m_found.ids.size());
    m_textsMade = 0;
    endResetModel();
}

void EditSessionsModel::removeSessionRow(int row)
{
    if (row < 0 || row >= m_found.ids.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_found.ids.remove(row);
    m_found.customerNames.removeAt(row);
    m_found.times.remove(row);
    m_dates.remove(row);
    m_lengths.remove(row);
    endRemoveRows();
}

int EditSessionsModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : m_found.ids.size();
}

int EditSessionsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant EditSessionsModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (role != Qt::DisplayRole || !index.isValid() || row < 0 || row >= m_found.ids.size())
        return QVariant();
    switch (index.column()) {
    case 0:
        return m_found.customerNames.at(row);
    case 1:
        // The test is for null, not empty: an empty but non-null text counts as made.
        if (m_dates.at(row).isNull()) {
            m_dates[row] = SessionList::startTimeText(m_found.times.at(row));
            ++m_textsMade;
        }
        return m_dates.at(row);
    case 2:
        if (m_lengths.at(row).isNull()) {
            const QString length = SessionList::recordedLengthText(
                SessionList::chartFileSize(SessionList::chartFilePath(m_sessionsFolder, m_found.ids.at(row))));
            m_lengths[row] = length;
            ++m_textsMade;
            // The width starts at 8, so a first "100:00:00" with 9 characters signals once, and
            // further texts of 9 do not.
            if (length.size() > m_widestLength) {
                m_widestLength = length.size();
                QMetaObject::invokeMethod(const_cast<EditSessionsModel *>(this), &EditSessionsModel::lengthWidened,
                                          Qt::QueuedConnection);
            }
        }
        return m_lengths.at(row);
    default:
        return QVariant();
    }
}

QVariant EditSessionsModel::headerData(int section, Qt::Orientation orientation, int role) const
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

Qt::ItemFlags EditSessionsModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
