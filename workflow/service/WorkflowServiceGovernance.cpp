#include "workflow/service/WorkflowService.h"

WorkflowResult WorkflowService::evaluateWorkflowRules(const IncidentWorkspaceSnapshot &snapshot,
                                                      int questionSetId, const QString &area,
                                                      QVector<RuleHit> &hits)
{
    evaluateGovernanceRuleHits(snapshot, questionSetId, area, hits);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::buildAreaGuidance(const IncidentWorkspaceSnapshot &snapshot,
                                                  int questionSetId, const QString &area,
                                                  QVector<GuidanceItem> &items)
{
    computeAreaGuidance(snapshot, questionSetId, area, items);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot,
                                                       int examId, const QString &stage,
                                                       GovernanceSummary &summary)
{
    QVector<WorkflowPolicyRuleRecord> policies;
    const WorkflowResult read = listWorkflowPolicyRules(policies);
    if (!read.ok)
        return read;
    computeGovernanceSummary(snapshot, examId, stage, policies, summary);
    return WorkflowResult::success();
}
