/*
 * Evaluates rules, area guidance and the governance summary for a snapshot the caller supplies.
 * Each method completes the snapshot with verb forms and leaves the work to a compute function,
 * which fills the output argument.
 */
#include "workflow/service/WorkflowService.h"

namespace {

// The pages evaluate snapshots they put together themselves; the verb forms come from here.
IncidentWorkspaceSnapshot withVerbForms(const IncidentWorkspaceSnapshot &snapshot,
                                        WorkflowLookupValueRepository &lookupValues)
{
    // The caller's snapshot is const, so the forms go into a copy. Forms already present save the
    // lookup; a failed lookup leaves the map empty and evaluation goes on.
    IncidentWorkspaceSnapshot copy = snapshot;
    if (copy.actionVerbBaseForms.isEmpty()) {
        QString error;
        if (!lookupValues.listActionVerbBaseForms(copy.actionVerbBaseForms, error))
            copy.actionVerbBaseForms.clear();
    }
    return copy;
}

}

WorkflowResult WorkflowService::evaluateWorkflowRules(const IncidentWorkspaceSnapshot &snapshot,
                                                      int questionSetId, const QString &area,
                                                      QVector<RuleHit> &hits)
{
    // The result is a success whatever the rules find, so callers must look at the hits.
    evaluateGovernanceRuleHits(withVerbForms(snapshot, m_workflowLookupValues), questionSetId, area, hits);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::buildAreaGuidance(const IncidentWorkspaceSnapshot &snapshot,
                                                  int questionSetId, const QString &area,
                                                  QVector<GuidanceItem> &items)
{
    computeAreaGuidance(withVerbForms(snapshot, m_workflowLookupValues), questionSetId, area, items);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot,
                                                       int examId, const QString &stage,
                                                       GovernanceSummary &summary)
{
    QVector<WorkflowPolicyRuleRecord> policies;
    // Read before anything is computed: on failure the summary stays untouched.
    const WorkflowResult read = listWorkflowPolicyRules(policies);
    if (!read.ok)
        return read;
    computeGovernanceSummary(withVerbForms(snapshot, m_workflowLookupValues), examId, stage, policies, summary);
    return WorkflowResult::success();
}
