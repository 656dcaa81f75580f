#pragma once

// Digests taken by the system's own sha256sum, independent of the code under test, so a test
// can prove that evidence files were left byte for byte as they were.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ToolDigests {

// Empty when the file cannot be read.
inline QString sha256sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

// "name digest" for every file of a folder, hidden ones included, in name order.
inline QStringList folderDigests(const QString &folder)
{
    QStringList out;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        out << name + QLatin1Char(' ') + sha256sum(folder + QLatin1Char('/') + name);
    return out;
}

} // namespace ToolDigests
