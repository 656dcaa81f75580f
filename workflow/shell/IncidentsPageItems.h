#pragma once

#include "workflow/service/WorkflowService.h"

#include <QString>
#include <QVector>

// One incident of the incidents list with its two readiness texts (translated when built).
struct IncidentListItem
{
    IncidentRecord incident;
    QString issueReadiness;
    QString questionReadiness;
};

IncidentListItem makeIncidentListItem(const IncidentRecord &incident,
                                      const IncidentWorkspaceSnapshot &snapshot);
IncidentListItem makeIncidentListItem(const IncidentRecord &incident, const IncidentReadinessFacts &facts);
// Every listed incident, newest first, from the list and one grouped read of issues and question
// sets. Fails when either read fails, leaving no items.
WorkflowResult buildIncidentListItems(WorkflowService &service, QVector<IncidentListItem> &items);
// `needle` is already trimmed and lower-cased; the date and readiness texts are not searched.
bool incidentListItemMatches(const IncidentListItem &item, const QString &needle);
