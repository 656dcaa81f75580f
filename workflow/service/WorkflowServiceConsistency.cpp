/*
 * Evaluates the governance rules for one incident and brings its stored consistency hits into line
 * with the result. The rules run first, outside the transaction, and their hits are grouped by
 * entity. The stored rows are then read inside saveWhole, and the two sides are compared entity by
 * entity; an entity whose hits differ has its active rows replaced.
 */
#include "workflow/service/WorkflowService.h"

#include <QMap>
#include <algorithm>

namespace {

const QString kConsistencyCheck = QStringLiteral("consistency_check");

using EntityKey = QPair<QString, int>;

// Position counts: the same hits in another order are taken as a difference and lead to a
// replacement. Ids are left out, because a freshly built record has none to compare with a stored
// one.
bool sameHits(const QVector<WorkflowRuleHitRecord> &current,
              const QVector<WorkflowRuleHitRecord> &stored)
{
    if (current.size() != stored.size())
        return false;
    for (int i = 0; i < current.size(); ++i) {
        if (current.at(i).rule_name != stored.at(i).rule_name
            || current.at(i).severity != stored.at(i).severity
            || current.at(i).message_text != stored.at(i).message_text)
            return false;
    }
    return true;
}

}

WorkflowRuleHitRecord WorkflowService::makeRuleHitRecord(int incidentId, const QString &entityName,
                                                         int entityId, const QString &ruleName,
                                                         const QString &ruleType,
                                                         const QString &severity,
                                                         const QString &message)
{
    WorkflowRuleHitRecord hit;
    hit.incident_id = incidentId;
    hit.entity_name = entityName;
    hit.entity_id = entityId;
    hit.rule_name = ruleName;
    hit.rule_type = ruleType;
    hit.severity = severity;
    hit.message_text = message;
    hit.is_active = true;
    return hit;
}

WorkflowResult WorkflowService::refreshConsistencyRuleHits(const IncidentWorkspaceSnapshot &snapshot)
{
    const int incidentId = snapshot.incident.incident_id;
    QVector<RuleHit> hits;
    IncidentWorkspaceSnapshot withForms = snapshot;
    // Forms the snapshot brings along are used as they are. A failed lookup does not stop the
    // refresh: the map is emptied of anything half read and the rules run without it.
    if (withForms.actionVerbBaseForms.isEmpty()) {
        QString formError;
        if (!m_workflowLookupValues.listActionVerbBaseForms(withForms.actionVerbBaseForms, formError))
            withForms.actionVerbBaseForms.clear();
    }
    evaluateGovernanceRuleHits(withForms, 0, QStringLiteral("workspace"), hits);

    // QMap orders the keys by entity name (code units), then id.
    QMap<EntityKey, QVector<WorkflowRuleHitRecord>> groups;
    for (const RuleHit &hit : qAsConst(hits)) {
        // A hit without an entity name has no key to be stored under, so it is dropped.
        if (hit.entityName.isEmpty())
            continue;
        groups[qMakePair(hit.entityName, hit.entityId)].append(
            makeRuleHitRecord(incidentId, hit.entityName, hit.entityId, hit.code,
                              kConsistencyCheck, hit.severity, hit.message));
    }

    return saveWhole([&]() -> WorkflowResult {
        // The stored rows are read again inside the transaction: another program may have
        // refreshed the same incident since the snapshot was read.
        QVector<WorkflowRuleHitRecord> stored;
        QString error;
        if (!m_workflowRuleHits.listByIncident(incidentId, stored, error))
            return WorkflowResult::failure(error);
        // sameHits compares by position, so the stored rows need a fixed order. Ascending id
        // matches the order of evaluation as long as ids grow with insertion.
        std::stable_sort(stored.begin(), stored.end(),
                         [](const WorkflowRuleHitRecord &a, const WorkflowRuleHitRecord &b) {
                             return a.workflow_rule_hit_id < b.workflow_rule_hit_id;
                         });
        QMap<EntityKey, QVector<WorkflowRuleHitRecord>> active;
        // Collects the entities to look at from the new hits, the stored rows and the snapshot. An
        // entity whose problems are solved is found through its stored rows alone: with 0 current
        // and 2 active hits the sizes differ, and the replacement gets an empty list.
        QMap<EntityKey, bool> keys;
        for (auto it = groups.cbegin(); it != groups.cend(); ++it)
            keys.insert(it.key(), true);
        for (const WorkflowRuleHitRecord &row : qAsConst(stored)) {
            if (row.rule_type != kConsistencyCheck)
                continue;
            const EntityKey key(row.entity_name, row.entity_id);
            keys.insert(key, true);
            if (row.is_active)
                active[key].append(row);
        }
        // A key known from the snapshot alone compares empty with empty below and is skipped.
        for (const WorkflowRuleHitRecord &row : qAsConst(snapshot.ruleHits)) {
            if (row.rule_type == kConsistencyCheck)
                keys.insert(EntityKey(row.entity_name, row.entity_id), true);
        }
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            const QVector<WorkflowRuleHitRecord> current = groups.value(it.key());
            // Still the same problems: the rows stay as they are, so that reading an
            // unchanged incident adds nothing to the table.
            if (sameHits(current, active.value(it.key())))
                continue;
            if (!m_workflowRuleHits.replaceActiveHitsOfType(incidentId, it.key().first,
                                                            it.key().second, kConsistencyCheck,
                                                            current, error))
                return WorkflowResult::failure(error);
        }
        return WorkflowResult::success();
    });
}
