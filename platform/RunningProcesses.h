#pragma once

#include <QString>
#include <QVector>

// One entry of the system's process list, read from /proc.
struct RunningProcess
{
    qint64 pid = 0;
    qint64 parentPid = 0;
    qint64 processGroup = 0;
    QString name;        // the kernel's short command name (/proc/<pid>/comm), at most 15 bytes
    QString executable;  // the target of /proc/<pid>/exe; empty when it cannot be read
};

// A snapshot of the processes the current user can see. Processes that end while the list is
// read are left out; `procRoot` lets tests read a prepared tree.
QVector<RunningProcess> runningProcesses(const QString& procRoot = QStringLiteral("/proc"));

// Parses the text of /proc/<pid>/stat into `out` (pid, name, parent, group); false when the
// text is not of that form. The name may itself hold blanks and parentheses.
bool parseProcStat(const QByteArray& stat, RunningProcess* out);
