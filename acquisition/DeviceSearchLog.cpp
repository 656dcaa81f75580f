/*
 * Writes a log line as three pieces in order: time stamp, text, line end.
 */
#include "acquisition/DeviceSearchLog.h"

DeviceSearchLog::DeviceSearchLog(const QString& dataFolder)
{
    m_file.openInFolder(dataFolder, QString::fromLatin1(fileName));
}

void DeviceSearchLog::line(const QByteArray& text)
{
    m_file.writeTimestamp();
    m_file.write(text);
    m_file.write("\r\n");
}
