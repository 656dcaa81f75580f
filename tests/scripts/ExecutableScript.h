#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes a script that stands in for a program, readable and runnable by its owner only.
inline bool writeExecutableScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
