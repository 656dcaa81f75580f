/*
 * Writes JSON rows to a newly created file and stops at the first write that fails. create() has
 * to succeed before append() can write, and close() may be called on a record that is not open.
 */
#include "camera/CameraSessionRecord.h"

#include <QJsonDocument>

bool CameraSessionRecord::create(const QString& path)
{
    if (m_file.isOpen())
        return false;
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(path, 0600, status);
    if (status != NewFile::Status::Ok || !file.isOpen())
        return false;
    m_file = std::move(file);
    // The name itself must survive a power cut, not only the rows.
    NewFile::syncFolderOf(path);
    return true;
}

QByteArray CameraSessionRecord::serialise(const QJsonObject& row)
{
    return QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n';
}

bool CameraSessionRecord::append(const QJsonObject& row)
{
    if (!m_file.isOpen())
        return false;
    if (m_file.write(serialise(row)) == NewFile::Status::Ok)
        return true;
    close();
    return false;
}

bool CameraSessionRecord::close()
{
    if (!m_file.isOpen())
        return true;
    // Syncing needs the open file, so it comes first; the file is closed even if that fails.
    const bool synced = m_file.sync() == NewFile::Status::Ok;
    m_file.close();
    return synced;
}
