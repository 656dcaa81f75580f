#pragma once

#include <QString>

// Display labels of stored workflow state codes, shared by the queue pages and the per-incident
// tabs. Each returns the translated label of a known code and anything else unchanged.

// "draft", "prepared", "in_progress", ... (exact, case-sensitive).
QString workflowStatusLabel(const QString &code);
// "blocked", "warning", "ready", "Unavailable", each also with the suffix " + legal review".
QString governanceStatusLabel(const QString &text);
// The English work-item state texts ("No findings yet", "Finalized", "Required", ...).
QString workItemStateLabel(const QString &text);
