#pragma once

#include "classic/SessionList.h"

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

// The rows of the session list as found: a list of every session holds its ids, names and starts,
// and makes a row's date and recorded length only when the row is shown or read (then kept), so
// that it formats no date and looks at no chart file for the rows nobody scrolls to.
class EditSessionsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    EditSessionsModel(const QString &sessionsFolder, QObject *parent);

    void setFound(SessionList::Found found);
    // Takes a removed session's row out of the list as it stands.
    void removeSessionRow(int row);
    const QVector<int> &sessionIds() const { return m_found.ids; }
    // Whether the list was cut at its limit.
    bool isCut() const { return m_found.cut; }

    // How many dates and lengths were made since the list was last set: what showing it cost.
    int textsMade() const { return m_textsMade; }
    // The most characters of a length made so far (at least those of "00:00:00").
    int widestLength() const { return m_widestLength; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // A length longer than any before was made (over 99 hours): its column is to widen. Queued, so
    // that a view asking for a cell is not laid out again inside that ask.
    void lengthWidened();

private:
    const QString m_sessionsFolder;
    SessionList::Found m_found;
    mutable QVector<QString> m_dates;
    mutable QVector<QString> m_lengths;
    mutable int m_textsMade = 0;
    mutable int m_widestLength = 8;
};
