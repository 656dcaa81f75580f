#pragma once

#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QString>
#include <QVector>

// One consistency finding of the governance rules over an incident snapshot.
struct RuleHit
{
    QString area;       // "issues", "question_design", "pretest_review" or "findings"
    QString entityName; // table of the entity the hit is about
    int entityId = 0;   // 0 for a placeholder review or when no set is selected
    QString code;
    QString severity;   // "warning" or "block"
    QString message;
};

// The eighteen consistency rules over one snapshot, in evaluation order. Reads only the
// snapshot. An empty area or "workspace" keeps every hit; another area keeps the hits of
// exactly that area (an unknown one keeps none). The question set id is accepted but the
// snapshot's selected set is the one evaluated.
void evaluateGovernanceRuleHits(const IncidentWorkspaceSnapshot &snapshot, int questionSetId,
                                const QString &area, QVector<RuleHit> &hits);
