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
// The incidents the search finds over the whole office (`needle` trimmed and lower-cased; empty:
// every incident), newest first and cut as the incident list is, with `total` every match.
WorkflowResult searchIncidentListItems(WorkflowService &service, const QString &needle,
                                       QVector<IncidentListItem> &items, int &total);
// "Showing the newest N of M — refine the search" when the list holds fewer than all the
// matches, else empty.
QString cutListNotice(int shown, int total);
// `needle` is already trimmed and lower-cased; the date and readiness texts are not searched.
bool incidentListItemMatches(const IncidentListItem &item, const QString &needle);
