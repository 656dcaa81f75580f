/*
 * Looks through the running processes for another acquisition program and turns a hit, or a list
 * that cannot be relied on, into an exception.
 */
#include "next/device/SiblingProcessCheck.h"

#include "evidence/KestrilonNextError.h"

#include <QFileInfo>

#include <unistd.h>

namespace KestrilonNext {

bool siblingAcquisitionProcessRunning(const QVector<RunningProcess> &processes, qint64 ownPid)
{
    for (const RunningProcess &process : processes) {
        if (process.pid == ownPid)
            continue;
        // "/opt/Kestrilon-Next" is compared as "kestrilon-next" and matches by its prefix;
        // "harrowfield.exe.bak" matches nothing.
        const QString name =
            (process.executable.isEmpty() ? process.name : QFileInfo(process.executable).fileName()).toLower();
        if (name.startsWith(QLatin1String("kestrilon")) || name == QLatin1String("harrowfield.exe")
            || name == QLatin1String("pennaquay.exe"))
            return true;
    }
    return false;
}

void requireNoSiblingAcquisitionProcess(const ProcessListFunction &list)
{
    const QVector<RunningProcess> processes = list ? list() : runningProcesses();
    const qint64 own = qint64(::getpid());
    // A complete list holds this process, so an empty or partial one without it throws instead of
    // passing for "no sibling found".
    const bool readable =
        std::any_of(processes.begin(), processes.end(), [&](const RunningProcess &p) { return p.pid == own; });
    if (!readable || siblingAcquisitionProcessRunning(processes, own))
        throw Error(QStringLiteral("Close other Kestrilon / Harrowfield / Pennaquay acquisition processes first"));
}

}
