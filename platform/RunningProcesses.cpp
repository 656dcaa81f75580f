/*
 * Walks the numeric directories under a proc root and builds an entry from each one's stat text
 * and exe link. An entry whose stat cannot be read or parsed is skipped without any signal to the
 * caller.
 */
#include "platform/RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

namespace {

bool readSmallFile(const QString& path, QByteArray* out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *out = file.read(4096);
    // A read that fails after the open leaves empty bytes and still returns true; parseProcStat
    // then rejects them.
    return true;
}

bool toPid(const QByteArray& text, qint64* out)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Zero must pass, since Linux gives the first process parent 0.
    if (!ok || value < 0)
        return false;
    *out = value;
    return true;
}

}

bool parseProcStat(const QByteArray& stat, RunningProcess* out)
{
    // "<pid> (<comm>) <state> <ppid> <pgrp> ...": the name ends at the last ')'.
    const int open = stat.indexOf(" (");
    const int close = stat.lastIndexOf(')');
    // For "42 (a) b) S 1 42", open is 2 and close is 8, so the name is the 4 bytes "a) b".
    if (open <= 0 || close < open + 2)
        return false;
    RunningProcess entry;
    if (!toPid(stat.left(open), &entry.pid))
        return false;
    entry.name = QString::fromUtf8(stat.mid(open + 2, close - open - 2));
    const QList<QByteArray> rest = stat.mid(close + 1).simplified().split(' ');
    if (rest.size() < 3 || !toPid(rest.at(1), &entry.parentPid) || !toPid(rest.at(2), &entry.processGroup))
        return false;
    *out = entry;
    return true;
}

QVector<RunningProcess> runningProcesses(const QString& procRoot)
{
    QVector<RunningProcess> list;
    const QDir root(procRoot);
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool numeric = false;
        name.toLongLong(&numeric);
        if (!numeric)
            continue;
        QByteArray stat;
        RunningProcess entry;
        if (!readSmallFile(root.filePath(name + QStringLiteral("/stat")), &stat) || !parseProcStat(stat, &entry))
            continue;
        // An empty link target does not drop the entry.
        entry.executable = QFileInfo(root.filePath(name + QStringLiteral("/exe"))).symLinkTarget();
        list.append(entry);
    }
    return list;
}
