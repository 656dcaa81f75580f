#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class WorkflowService;

// The preserved versions of the findings of one exam, read directly from the immutable
// finding_versions rows on a connection of its own, after a role check; never written here.

// Fills `rows` (emptied first) with up to 101 versions, newest finding first and within a
// finding the highest revision first; one object per row keyed by column name (NULL: null,
// INTEGER: number, anything else: text). False when access is refused, an id is not positive
// or the read fails.
bool loadFindingHistory(WorkflowService *service, int incidentId, int examId, QJsonArray &rows);

// Frozen identity, then result, confidence, limitations and recommendations as stored.
QString findingHistoryDetailsText(const QJsonObject &row);
// Revision line, declared profile revisions, save author and frozen examiner.
QString frozenIdentityText(const QJsonObject &row);
// The version list's line: "Finding %1 revision %2 | <saved_at>".
QString findingHistoryListText(const QJsonObject &row);
