#include "workflow/exam/ExamHistoryAccess.h"

#include "app/SqliteConnection.h"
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
    int rc = SQLITE_ERROR;
    for (int attempt = 0; attempt < SqliteConnection::statementAttempts; ++attempt) {
        rc = sqlite3_step(statement);
        if (!firstStep || (rc != SQLITE_BUSY && rc != SQLITE_LOCKED))
            return rc;
        sqlite3_reset(statement);
        QThread::msleep(SqliteConnection::retryPauseMs);
    }
    return rc;
}
