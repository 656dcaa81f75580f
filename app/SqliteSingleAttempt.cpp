#include "app/SqliteSingleAttempt.h"

namespace {

thread_local int t_singleAttempts = 0;
thread_local quint64 t_retryPauses = 0;

}

SqliteSingleAttempt::SqliteSingleAttempt()
{
    ++t_singleAttempts;
}

SqliteSingleAttempt::~SqliteSingleAttempt()
{
    --t_singleAttempts;
}

bool SqliteSingleAttempt::activeOnThisThread()
{
    return t_singleAttempts > 0;
}

quint64 SqliteSingleAttempt::retryPausesOnThisThread()
{
    return t_retryPauses;
}

void SqliteSingleAttempt::countRetryPause()
{
    ++t_retryPauses;
}
