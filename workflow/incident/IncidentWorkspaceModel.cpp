/*
 * Keeps two snapshots in step: one that is edited and one that mirrors the last load or save.
 * Loading and saving both work on a local copy and take it over only after the service reports
 * success, then reset the mirror and the removed ids together. Removed ids must be handed over
 * through setRemovedIds before save, which turns them into full records with the help of the
 * mirror.
 */
#include "workflow/incident/IncidentWorkspaceModel.h"

#include "workflow/service/WorkflowService.h"

// The service is neither owned nor checked for null, so it must outlive the model.
IncidentWorkspaceModel::IncidentWorkspaceModel(WorkflowService *service) : m_service(service) {}

void IncidentWorkspaceModel::setRemovedIds(const QVector<int> &casePersons, const QVector<int> &facts,
                                           const QVector<int> &issues)
{
    m_removedCasePersonIds = casePersons;
    m_removedFactIds = facts;
    m_removedIssueIds = issues;
}

void IncidentWorkspaceModel::clear()
{
    m_snapshot = IncidentWorkspaceSnapshot();
    m_loaded = m_snapshot;
    setRemovedIds({}, {}, {});
}

WorkflowResult IncidentWorkspaceModel::reload(int incidentId)
{
    // Loaded into a copy: the page's working copy changes only when the whole load succeeded.
    IncidentWorkspaceSnapshot loaded;
    const WorkflowResult result = m_service->loadIncidentWorkspace(incidentId, loaded);
    if (!result.ok)
        return result;
    // The move comes first because the mirror is then copied from the new working snapshot;
    // `loaded` must not be read after it.
    m_snapshot = std::move(loaded);
    m_loaded = m_snapshot;
    setRemovedIds({}, {}, {});
    return result;
}

WorkflowResult IncidentWorkspaceModel::save()
{
    IncidentWorkspaceSnapshot working = m_snapshot;
    // If fact 7 was removed, the working list no longer holds it, so its record is looked up by id
    // in m_loaded and passed along as a removal.
    const WorkflowResult result = m_service->saveIncidentWorkspace(
        working, loadedRowsWithIds(m_loaded.casePersons, m_removedCasePersonIds, &CasePersonRecord::case_person_id),
        loadedRowsWithIds(m_loaded.facts, m_removedFactIds, &IncidentFactRecord::fact_id),
        loadedRowsWithIds(m_loaded.issues, m_removedIssueIds, &IncidentIssueRecord::issue_id));
    if (!result.ok)
        return result;
    m_snapshot = std::move(working);
    m_loaded = m_snapshot;
    setRemovedIds({}, {}, {});
    return result;
}

WorkflowResult IncidentWorkspaceModel::markStructureChanged()
{
    // Reported as success so that callers need no special case for a new incident.
    if (!isSaved())
        return WorkflowResult::success();
    WorkflowAutosaveRecord marker;
    marker.incident_id = incidentId();
    marker.entity_id = incidentId();
    marker.entity_name = QStringLiteral("incident_workspace_live");
    marker.autosave_text = QStringLiteral("Workspace structure changed and draft recovery marker was updated.");
    return m_service->saveAutosave(marker);
}

QVector<LookupValue> IncidentWorkspaceModel::vocabulary() const
{
    QVector<LookupValue> values;
    // A failed read may have filled part of the list; clearing it keeps the result all or nothing.
    if (!m_service->listLookupValues(values).ok)
        values.clear();
    return values;
}
