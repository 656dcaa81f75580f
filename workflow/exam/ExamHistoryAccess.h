#pragma once

#include <QString>

class WorkflowService;
struct sqlite3_stmt;

// The gate of the direct history reads: an active sign-in that is not the developer bypass and
// that the service authorises for `action` as admin, examiner, reviewer or supervisor.
bool examHistoryAccessGranted(WorkflowService *service, const QString &action);

// sqlite3_step; the first step of a statement waits out a busy or locked database a bounded
// number of times (a later one is not retried: a reset would start the rows again).
int stepHistoryStatement(sqlite3_stmt *statement, bool firstStep);
