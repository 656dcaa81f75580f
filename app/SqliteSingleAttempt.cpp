#include "app/SqliteSingleAttempt.h"

#include <QCoreApplication>
#include <QThread>

namespace {

thread_local int t_singleAttempts = 0;
thread_local quint64 t_retryPauses = 0;
// The application this thread was last judged against, and the verdict: asked before every
// statement, so the class name is compared once per application and thread.
thread_local const QCoreApplication *t_judgedApplication = nullptr;
thread_local bool t_windowThread = false;

}

SqliteSingleAttempt::SqliteSingleAttempt()
{
    ++t_singleAttempts;
}

SqliteSingleAttempt::~SqliteSingleAttempt()
{
    --t_singleAttempts;
}

bool SqliteSingleAttempt::onWindowThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return false;
    if (application != t_judgedApplication) {
        // A command-line run (a QCoreApplication) has no window to keep answering.
        t_windowThread = application->thread() == QThread::currentThread()
            && application->inherits("QGuiApplication");
        t_judgedApplication = application;
    }
    return t_windowThread;
}

bool SqliteSingleAttempt::activeOnThisThread()
{
    return t_singleAttempts > 0 || onWindowThread();
}

int SqliteSingleAttempt::attemptsOnThisThread(int attempts)
{
    return activeOnThisThread() ? 1 : attempts;
}

quint64 SqliteSingleAttempt::retryPausesOnThisThread()
{
    return t_retryPauses;
}

void SqliteSingleAttempt::countRetryPause()
{
    ++t_retryPauses;
}
