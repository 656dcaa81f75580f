#pragma once

#include "app/SqliteConnection.h"
#include "workflow/repositories/AuditLogRepository.h"
#include "workflow/repositories/ExamRepository.h"
#include "workflow/repositories/QuestionRepeatGroupRepository.h"
#include "workflow/repositories/WorkflowOverrideRepository.h"
#include "workflow/service/AnalyticsComputation.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

#include <functional>

// Saves one machine or reviewed analysis run of an examination whole, in one transaction: the
// projections, the summary with its receipt, an optional escalation override, the audit row and
// the retained archive of what was written. Before writing it proves the run's inputs are the
// ones its manifest names and that nothing changed since the caller's input-context snapshot.
// True only when everything was committed (the error text is then empty); otherwise the
// database is unchanged and the error text says so. Ids inside the run are rewritten.
bool saveAnalysisRunAtomically(const QString &databasePath, const ExamRecord &exam,
                               AnalyticsComputation &run, bool reviewed,
                               const QJsonObject &expectedInputContext, AuditLogRecord audit,
                               const WorkflowOverrideRecord *escalation, QString &error);

// Runs once, on the saving thread, as the next save begins (before its transaction), so that tests
// can let another program write while a run is under way.
void setBeforeNextAnalysisSaveForTesting(std::function<void()> hook);

// The repeat groups of a machine run: each updated in place or inserted, the exam's other
// groups deleted. Writes each group's row id into it.
bool saveMachineRepeatGroups(SqliteConnection &connection, int examId,
                             QVector<RepeatGroupAnalyticsRecord> &groups);

// The one stored group matching the group's key, question and issue: id 0 when none, false
// when several match or the query fails.
bool findRepeatGroupId(SqliteConnection &connection, int examId,
                       const RepeatGroupAnalyticsRecord &group, int &id);

extern const char kAnalysisRunNotSaved[];
