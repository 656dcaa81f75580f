#include "platform/ChildProcess.h"

#include <csignal>

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

ChildProcess::ChildProcess(QObject* parent)
    : QProcess(parent)
    , m_ownerPid(static_cast<qint64>(::getpid()))
{
}

ChildProcess::~ChildProcess()
{
    killGroupAndWait(3000);
}

bool ChildProcess::killGroup()
{
    const qint64 pid = processId();
    if (state() == QProcess::NotRunning || pid <= 1)
        return false;
    // The child made itself the leader of a group numbered after its own pid.
    if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    return true;
}

bool ChildProcess::killGroupAndWait(int waitMs)
{
    if (!killGroup())
        return state() == QProcess::NotRunning;
    return waitForFinished(waitMs);
}

void ChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: only async-signal-safe calls here.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The owner may have died before the request above took effect.
    if (m_ownerPid != 0 && ::getppid() != static_cast<pid_t>(m_ownerPid))
        ::_exit(127);
}
