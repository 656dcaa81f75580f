/*
 * Appends event codes to a log in the sessions folder, opening the file anew for each line, so no
 * handle stays open between calls. An empty folder leaves the path empty and turns writing off.
 */
#include "camera/CameraDiagnosticsLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

CameraDiagnosticsLog::CameraDiagnosticsLog(const QString& sessionsFolder)
{
    setFolder(sessionsFolder);
}

void CameraDiagnosticsLog::setFolder(const QString& sessionsFolder)
{
    m_path = sessionsFolder.isEmpty() ? QString()
                                      : QDir(sessionsFolder).filePath(QStringLiteral("camera-diagnostics.log"));
}

void CameraDiagnosticsLog::write(const QString& code)
{
    if (code == m_last)
        return;
    // Stored before the path check, so a code counts as last even when nothing could be written.
    m_last = code;
    if (m_path.isEmpty())
        return;
    const QFileInfo info(m_path);
    if (info.exists() && info.size() > rotationSize) {
        const QString previous = m_path + QStringLiteral(".previous");
        // QFile::rename does not replace an existing file, so the older copy must go first.
        QFile::remove(previous);
        QFile::rename(m_path, previous);
    }
    QFile log(m_path);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + ' '
        + code.toLatin1() + '\n';
    log.write(line);
}
