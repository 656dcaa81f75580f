/*
 * Turns a suitability status code and the active jurisdiction rules into display colours, style
 * sheets and translated notices; it keeps no state, so the calls are independent and can come in
 * any order.
 */
#include "workflow/exam/SuitabilityConsentTexts.h"

#include "evidence/InterfaceText.h"

QString suitabilityResultColour(const QString &finalStatusCode)
{
    if (finalStatusCode == QLatin1String("suitable"))
        return QStringLiteral("#2f7d32");
    if (finalStatusCode == QLatin1String("suitable_with_caution"))
        return QStringLiteral("#9a6a00");
    if (finalStatusCode == QLatin1String("postpone") || finalStatusCode == QLatin1String("not_suitable"))
        return QStringLiteral("#b71c1c");
    // Codes are compared exactly, so a different letter case or an added space also ends here.
    return QStringLiteral("#6b7280");
}

QString suitabilityResultStyleSheet(const QString &finalStatusCode)
{
    return QStringLiteral("padding: 6px; color: white; background: %1;").arg(suitabilityResultColour(finalStatusCode));
}

ComplianceNotice complianceNotice(const QVector<JurisdictionRuleRecord> &rules)
{
    if (rules.isEmpty())
        return {trInterface("Compliance status: informational. No active jurisdiction rules are configured."),
                QStringLiteral("color: #1f4e79; font-weight: bold;")};
    // One rule that needs legal review decides the notice, wherever it stands in the list; the
    // general warning is reached only after all rules have been checked.
    for (const JurisdictionRuleRecord &rule : rules) {
        if (rule.requires_legal_review)
            return {trInterface("Workflow warning: one or more active jurisdiction rules require legal review "
                                "before workflow launch."),
                    QStringLiteral("color: #8a1f11; font-weight: bold;")};
    }
    return {trInterface("Compliance warning: active jurisdiction rules exist. Review the rule summary table before "
                        "continuing."),
            QStringLiteral("color: #8a6d1f; font-weight: bold;")};
}

QString jurisdictionRuleSummaryText(const JurisdictionRuleRecord &rule)
{
    // Only the prefix is translated; the summary is shown as stored.
    return rule.requires_legal_review ? trInterface("[Legal Review] ") + rule.rule_summary : rule.rule_summary;
}
