/*
 * Builds the incident list with a short readiness text for issues and for question sets, and
 * matches items against a search. Whether facts come from a full snapshot or from the service's
 * grouped read, the same overload turns them into texts, so both routes word readiness alike. The
 * list and search builders fetch incidents first, then their facts, and join the two by incident
 * id while keeping the incident order.
 */
#include "workflow/shell/IncidentsPageItems.h"

#include "evidence/InterfaceText.h"

#include <QStringList>

IncidentListItem makeIncidentListItem(const IncidentRecord &incident,
                                      const IncidentWorkspaceSnapshot &snapshot)
{
    IncidentReadinessFacts facts;
    facts.issueCount = snapshot.issues.size();
    // One primary issue among several is enough, and the flag never goes back to false once set.
    for (const IncidentIssueRecord &issue : snapshot.issues)
        facts.primaryIssue = facts.primaryIssue || issue.status_code == QLatin1String("primary");
    facts.questionSetCount = snapshot.questionSets.size();
    for (const QuestionSetRecord &set : snapshot.questionSets) {
        facts.approvedSet = facts.approvedSet || set.operator_status == QLatin1String("approved");
        facts.reviewedSet = facts.reviewedSet || set.operator_status == QLatin1String("reviewed");
    }
    return makeIncidentListItem(incident, facts);
}

IncidentListItem makeIncidentListItem(const IncidentRecord &incident, const IncidentReadinessFacts &facts)
{
    IncidentListItem item;
    item.incident = incident;

    if (facts.issueCount == 0)
        item.issueReadiness = trInterface("Needs issue");
    else
        item.issueReadiness = facts.primaryIssue ? trInterface("Primary ready") : trInterface("Draft issues only");

    if (facts.questionSetCount == 0) {
        item.questionReadiness = trInterface("Needs questions");
    } else {
        // Approved outranks reviewed: with one approved, one reviewed and one other set the text
        // is "Approved". "Drafted" means sets exist but none is in either state.
        item.questionReadiness = facts.approvedSet   ? trInterface("Approved")
                                 : facts.reviewedSet ? trInterface("Reviewed")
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
    // One grouped read for every incident instead of a workspace load per incident.
    QHash<int, IncidentReadinessFacts> facts;
    const WorkflowResult read = service.listIncidentReadiness(facts);
    if (!read.ok)
        return read;
    items.reserve(incidents.size());
    // An incident missing from the hash gets default-constructed facts instead of failing the
    // list.
    for (const IncidentRecord &incident : incidents)
        items.append(makeIncidentListItem(incident, facts.value(incident.incident_id)));
    return listed;
}

WorkflowResult searchIncidentListItems(WorkflowService &service, const QString &needle,
                                       QVector<IncidentListItem> &items, int &total)
{
    items.clear();
    QVector<IncidentRecord> incidents;
    const WorkflowResult found = service.searchIncidents(needle, incidents, total);
    if (!found.ok)
        return found;
    // Readiness is read only for the incidents found, not for the whole office.
    QVector<int> ids;
    ids.reserve(incidents.size());
    for (const IncidentRecord &incident : qAsConst(incidents))
        ids.append(incident.incident_id);
    QHash<int, IncidentReadinessFacts> facts;
    const WorkflowResult read = service.listIncidentReadinessOf(ids, facts);
    if (!read.ok) {
        // The search has already filled in the total, so it is reset to keep an empty list from
        // being shown with a match count.
        total = 0;
        return read;
    }
    items.reserve(incidents.size());
    for (const IncidentRecord &incident : qAsConst(incidents))
        items.append(makeIncidentListItem(incident, facts.value(incident.incident_id)));
    return found;
}

QString cutListNotice(int shown, int total)
{
    // Nothing was cut when the counts are equal: 200 of 200 gives no notice, while 200 of 350
    // gives "Showing the newest 200 of 350".
    if (shown >= total)
        return QString();
    return fillPlaceholders(trInterface("Showing the newest %1 of %2 — refine the search"),
                            {QString::number(shown), QString::number(total)});
}

bool incidentListItemMatches(const IncidentListItem &item, const QString &needle)
{
    if (needle.isEmpty())
        return true;
    const IncidentRecord &i = item.incident;
    // Fields are joined with spaces in this order, so a needle can span neighbours: status "open"
    // and city "Paris" match "open paris".
    const QString haystack =
        QStringList{i.case_number, i.incident_title, i.incident_type, i.case_status, i.city}
            .join(QLatin1Char(' '))
            .toLower();
    return haystack.contains(needle);
}
