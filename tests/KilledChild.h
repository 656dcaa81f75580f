#pragma once

// A power cut at one step: the work runs in a forked child that kills itself (SIGKILL) when it
// reaches that step, so nothing after it runs, not even a destructor.

#include "platform/NewFile.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

// Runs `work` in a child (an exception ends it quietly, as a refusal would); true when the child
// died by SIGKILL, false when it ended by itself or could not be made.
inline bool diedKilled(const std::function<void()> &work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        try {
            work();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// In the child: dies at the `occurrence`-th NewFile operation of kind `operation` on a name
// starting with `namePrefix`.
inline void killAtNewFileStep(int operation, int occurrence = 1, const QByteArray &namePrefix = QByteArray())
{
    auto seen = std::make_shared<int>(0);
    NewFile::setFaultForTesting([=](NewFile::Operation op, const QByteArray &name) {
        if (int(op) == operation && name.startsWith(namePrefix) && ++*seen == occurrence)
            ::raise(SIGKILL);
        return 0;
    });
}
