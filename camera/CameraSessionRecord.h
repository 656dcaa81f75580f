#pragma once

#include "platform/NewFile.h"

#include <QJsonObject>
#include <QString>

// The camera record of one session: a JSON-lines file that is only ever created new (0600,
// exclusively locked while open) and appended to, one write per row. It is never opened again
// for writing, so an existing record is never overwritten or extended.
class CameraSessionRecord
{
public:
    // False when the name is taken or the folder refuses the file; nothing is touched then.
    bool create(const QString& path);
    bool isOpen() const { return m_file.isOpen(); }

    // One row: compact JSON (members in name order) and one line feed, written with one call.
    // False when the bytes could not all be written; the record is then closed (fsynced first,
    // so the rows before stay) and takes no more rows.
    bool append(const QJsonObject& row);

    // Makes the rows durable and closes; false when the sync failed.
    bool close();

    static QByteArray serialise(const QJsonObject& row);

private:
    NewFile m_file;
};
