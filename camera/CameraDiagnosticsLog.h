#pragma once

#include <QString>

// "camera-diagnostics.log": one line per event, "<UTC time>Z <code>". The same code twice in a
// row is written once; past 1 MiB the log moves to "<name>.previous" first. A log that cannot
// be written is skipped silently: diagnostics never stop the camera.
class CameraDiagnosticsLog
{
public:
    explicit CameraDiagnosticsLog(const QString& sessionsFolder = QString());

    void setFolder(const QString& sessionsFolder);
    QString path() const { return m_path; }

    void write(const QString& code);

    // A fresh helper start logs its first code even when it repeats the last one.
    void forgetLast() { m_last.clear(); }
    QString last() const { return m_last; }

    static constexpr qint64 rotationSize = 1048576;

private:
    QString m_path;
    QString m_last;
};
