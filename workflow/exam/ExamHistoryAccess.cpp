/*
 * Decides whether the signed-in user may read exam history directly, and steps SQLite statements
 * with a bounded wait while the database is busy or locked.
 */
#include "workflow/exam/ExamHistoryAccess.h"

#include "app/SqliteConnection.h"
#include "app/SqliteSingleAttempt.h"
#include "workflow/service/WorkflowService.h"

#include <QThread>

#include <sqlite3.h>

bool examHistoryAccessGranted(WorkflowService *service, const QString &action)
{
    if (!service)
        return false;
    WorkflowSession session;
    if (!service->currentSession(session).ok || !session.active || session.developerBypass)
        return false;
    return service
        ->authorize(action, {QStringLiteral("admin"), QStringLiteral("examiner"), QStringLiteral("reviewer"),
                             QStringLiteral("supervisor")})
        .ok;
}

int stepHistoryStatement(sqlite3_stmt *statement, bool firstStep)
{
    // Stays the result when the attempt count is zero or less; the statement is then not stepped
    // at all.
    int rc = SQLITE_ERROR;
    const int attempts = SqliteSingleAttempt::attemptsOnThisThread(SqliteConnection::statementAttempts);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        rc = sqlite3_step(statement);
        if (!firstStep || (rc != SQLITE_BUSY && rc != SQLITE_LOCKED))
            return rc;
        // The last attempt returns the busy code without a reset or pause, so three attempts mean
        // at most two pauses.
        if (attempt + 1 == attempts)
            return rc;
        sqlite3_reset(statement);
        SqliteSingleAttempt::countRetryPause();
        QThread::msleep(SqliteConnection::retryPauseMs);
    }
    return rc;
}
