#pragma once

#include "workflow/service/IncidentWorkspaceSnapshot.h"
#include "workflow/service/WorkflowResult.h"
#include "workflow/repositories/WorkflowLookupValueRepository.h"

#include <QVector>

class WorkflowService;

// The incident workspace page's working copy without widgets: the snapshot, the ids the intake
// tabs removed since the last load, and the load, save and recovery-marker rules around them.
// A failed load or save leaves the snapshot and the removed ids as they were, so that a retry
// sends the same edits and deletes once.
class IncidentWorkspaceModel
{
public:
    explicit IncidentWorkspaceModel(WorkflowService *service);

    const IncidentWorkspaceSnapshot &snapshot() const { return m_snapshot; }
    IncidentWorkspaceSnapshot &snapshot() { return m_snapshot; }
    int incidentId() const { return m_snapshot.incident.incident_id; }
    bool isSaved() const { return incidentId() > 0; }

    const QVector<int> &removedCasePersonIds() const { return m_removedCasePersonIds; }
    const QVector<int> &removedFactIds() const { return m_removedFactIds; }
    const QVector<int> &removedIssueIds() const { return m_removedIssueIds; }
    // Replaces (never appends to) the three lists: each tab keeps its own since its last load.
    void setRemovedIds(const QVector<int> &casePersons, const QVector<int> &facts, const QVector<int> &issues);

    // A new, unsaved incident; removed ids forgotten.
    void clear();
    // On success the snapshot is the loaded incident and removed ids are forgotten.
    WorkflowResult reload(int incidentId);
    // One service call for the incident, persons, facts, issues and removals; on success the
    // snapshot is the saved incident (with its new ids) and removed ids are forgotten.
    WorkflowResult save();
    // The draft-recovery marker after an unsaved change of persons, facts or issues; nothing
    // for an unsaved incident (which has no row to attach it to).
    WorkflowResult markStructureChanged();
    // The whole controlled vocabulary; empty when it cannot be read.
    QVector<LookupValue> vocabulary() const;

private:
    WorkflowService *m_service;
    IncidentWorkspaceSnapshot m_snapshot;
    // The persons, facts and issues as last loaded or saved: a removal is checked against the
    // copy it was read as, which the working lists no longer hold.
    IncidentWorkspaceSnapshot m_loaded;
    QVector<int> m_removedCasePersonIds;
    QVector<int> m_removedFactIds;
    QVector<int> m_removedIssueIds;
};
