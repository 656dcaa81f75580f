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
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

// The digests of many files from one sha256sum run, in the order given; empty for a file it
// cannot read. One process instead of one per file keeps large folders cheap to check.
inline QStringList sha256sums(const QStringList &paths)
{
    QStringList out;
    for (int k = 0; k < paths.size(); ++k)
        out << QString();
    if (paths.isEmpty())
        return out;
    QProcess process;
    // NUL-ended records leave every name as it is, newlines and backslashes included.
    process.start(QStringLiteral("sha256sum"), QStringList{QStringLiteral("--zero"), QStringLiteral("--")} + paths);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return out;
    const QList<QByteArray> records = process.readAllStandardOutput().split('\0');
    int next = 0;
    for (const QByteArray &record : records) {
        if (record.size() < 66)
            continue;
        const QByteArray name = record.mid(66);
        // Unreadable files write no record: match each record to the next path of its name.
        while (next < paths.size() && paths[next].toLocal8Bit() != name)
            ++next;
        if (next == paths.size())
            break;
        out[next++] = QString::fromLatin1(record.left(64));
    }
    return out;
}

// "name digest" for every file of a folder, hidden ones included, in name order.
inline QStringList folderDigests(const QString &folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QStringList paths;
    for (const QString &name : names)
        paths << folder + QLatin1Char('/') + name;
    const QStringList digests = sha256sums(paths);
    QStringList out;
    for (int k = 0; k < names.size(); ++k)
        out << names[k] + QLatin1Char(' ') + digests[k];
    return out;
}

} // namespace ToolDigests
