#pragma once

#include "workflow/service/SystemHealthReport.h"

#include <QString>

// The system health rows as shown. The service writes English; a text in exactly the form the
// report's own fields give is shown from translated templates, any other text as it came.

QString schemaHealthText(const SystemHealthReport &report);
// Paths are isolated left to right inside a right-to-left interface.
QString backupStatusText(const SystemHealthReport &report, bool rightToLeft);
QString syncQueueText(const SystemHealthReport &report);
QString restoreSafetyText(const SystemHealthReport &report);
QString autosaveText(const SystemHealthReport &report);
