#pragma once

#include "workflow/service/SystemHealthReport.h"

#include <QString>

// The system health rows as shown. The service writes English; a text in exactly the form the
// report's own fields give is shown from translated templates, any other text as it came.

QString schemaHealthText(const SystemHealthReport &report);
// SQLite's integrity result: its "ok" in the interface language, any finding as SQLite wrote it.
QString integrityResultText(const SystemHealthReport &report);
// Paths are isolated left to right inside a right-to-left interface.
QString backupStatusText(const SystemHealthReport &report, bool rightToLeft);
QString syncQueueText(const SystemHealthReport &report);
QString restoreSafetyText(const SystemHealthReport &report);
QString autosaveText(const SystemHealthReport &report);
// The newest restore candidate ("Kestrilon_RestoreCandidate_*.db") in the "restore-staging"
// folder beside the database; empty when there is none.
QString newestRestoreCandidate(const QString &databasePath);
// Where the staged candidate is and the steps a person takes with it (the program never replaces
// the live database); the candidate empty: that none is staged.
QString stagedRestoreText(const QString &candidatePath, const QString &databasePath, bool rightToLeft);
