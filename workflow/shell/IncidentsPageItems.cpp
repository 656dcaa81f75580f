#include "workflow/shell/IncidentsPageItems.h"

#include "evidence/InterfaceText.h"

#include <QStringList>

IncidentListItem makeIncidentListItem(const IncidentRecord &incident,
                                      const IncidentWorkspaceSnapshot &snapshot)
{
    IncidentListItem item;
    item.incident = incident;

    if (snapshot.issues.isEmpty()) {
        item.issueReadiness = trInterface("Needs issue");
    } else {
        bool primary = false;
        for (const IncidentIssueRecord &issue : snapshot.issues)
            primary = primary || issue.status_code == QLatin1String("primary");
        item.issueReadiness = primary ? trInterface("Primary ready") : trInterface("Draft issues only");
    }

    if (snapshot.questionSets.isEmpty()) {
        item.questionReadiness = trInterface("Needs questions");
    } else {
        bool approved = false;
        bool reviewed = false;
        for (const QuestionSetRecord &set : snapshot.questionSets) {
            approved = approved || set.operator_status == QLatin1String("approved");
            reviewed = reviewed || set.operator_status == QLatin1String("reviewed");
        }
        item.questionReadiness = approved   ? trInterface("Approved")
                                 : reviewed ? trInterface("Reviewed")
                                            : trInterface("Drafted");
    }
    return item;
}

WorkflowResult buildIncidentListItems(WorkflowService &service, QVector<IncidentListItem> &items)
{
    items.clear();
    QVector<IncidentRecord> incidents;
    const WorkflowResult listed = service.listIncidents(incidents);
    if (!listed.ok)
        return listed;
    items.reserve(incidents.size());
    for (const IncidentRecord &incident : incidents) {
        IncidentWorkspaceSnapshot snapshot;
        if (service.loadIncidentWorkspace(incident.incident_id, snapshot).ok)
            items.append(makeIncidentListItem(incident, snapshot));
    }
    return listed;
}

bool incidentListItemMatches(const IncidentListItem &item, const QString &needle)
{
    if (needle.isEmpty())
        return true;
    const IncidentRecord &i = item.incident;
    const QString haystack =
        QStringList{i.case_number, i.incident_title, i.incident_type, i.case_status, i.city}
            .join(QLatin1Char(' '))
            .toLower();
    return haystack.contains(needle);
}
