#pragma once

#include "workflow/repositories/JurisdictionRuleRepository.h"

#include <QString>
#include <QVector>

// Colours and notices of the suitability and consent tabs, apart from their widgets.

// Background of the suitability result banner for a final status code (exact comparison):
// green, amber, red, or grey for an unset or unknown code.
QString suitabilityResultColour(const QString &finalStatusCode);
// The banner's style sheet for that code.
QString suitabilityResultStyleSheet(const QString &finalStatusCode);

struct ComplianceNotice
{
    QString text;
    QString styleSheet;
};
// What the consent tab says of the active jurisdiction rules: informational without rules, the
// legal-review warning when any rule asks for one, else the general compliance warning.
ComplianceNotice complianceNotice(const QVector<JurisdictionRuleRecord> &rules);
// The rule summary as the rules table shows it: flagged when legal review is required.
QString jurisdictionRuleSummaryText(const JurisdictionRuleRecord &rule);
