#pragma once

// A second program racing on names: a child process that swaps two names with
// renameat2(RENAME_EXCHANGE) as fast as it can until it is stopped (killed and reaped).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <csignal>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

class NameExchanger
{
public:
    NameExchanger(const QString &first, const QString &second)
    {
        const QByteArray a = QFile::encodeName(first), b = QFile::encodeName(second);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // A test killed mid-round (a timeout, a crash) must not leave this loop spinning.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(0);
            for (;;) {
                if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) != 0)
                    ::sched_yield();
            }
        }
    }
    ~NameExchanger() { stop(); }
    NameExchanger(const NameExchanger &) = delete;
    NameExchanger &operator=(const NameExchanger &) = delete;

    bool started() const { return m_pid > 0; }

    // True when the child was running and is now gone.
    bool stop()
    {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGKILL);
        const bool reaped = ::waitpid(m_pid, nullptr, 0) == m_pid;
        m_pid = -1;
        return reaped;
    }

private:
    pid_t m_pid = -1;
};
