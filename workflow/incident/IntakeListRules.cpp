/*
 * Turns the intake lists into the wording the tabs show, and makes the few changes to those lists
 * that need a rule. The functions keep no state: each works from its arguments, and the fact types
 * come from one constant table read by both fact functions. Issue status ties the issue functions
 * together: issueFromTemplate starts an issue as "draft", markPrimaryIssue moves "primary" to one
 * entry, and issuesReadinessText looks for that entry.
 */
#include "workflow/incident/IntakeListRules.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/VocabularyLabels.h"
#include "workflow/incident/RuleHitDisplayText.h"

#include <QStringList>

QString vocabularyLabel(const QVector<LookupValue> &values, const QString &category,
                        const QString &code)
{
    for (const LookupValue &value : values) {
        // Both parts must match, because the same code may stand in several categories with
        // different labels.
        if (value.category_key == category && value.value_code == code)
            return lookupValueLabel(value);
    }
    return code;
}

namespace {

// The label is kept untranslated and goes through trInterface at each lookup, so the constant
// table does not depend on the interface language.
struct FactType
{
    const char *code;
    const char *label;
};

// The order here is the order factTypeCodes returns.
const FactType kFactTypes[] = {
    {"verified", "Verified"},           {"disputed", "Disputed"}, {"witness_claim", "Witness claim"},
    {"evidence_note", "Evidence note"}, {"timeline", "Timeline"}, {"statement", "Statement"},
    {"claim", "Claim"},
};

}

QStringList factTypeCodes()
{
    QStringList codes;
    for (const FactType &type : kFactTypes)
        codes << QString::fromLatin1(type.code);
    return codes;
}

QString factTypeLabel(const QString &code)
{
    for (const FactType &type : kFactTypes)
        if (code == QLatin1String(type.code))
            return trInterface(type.label);
    return code;
}

QString issueSourceText(const IncidentIssueRecord &issue)
{
    // The stored source by its label; a source this program does not know as stored.
    QString text = issue.source_type;
    if (text.isEmpty() || text == QLatin1String("manual"))
        text = trInterface("Manual entry");
    else if (text == QLatin1String("issue_template"))
        text = trInterface("Issue template");
    // The detail is added whatever the source is. Source "issue_template" with detail "Theft"
    // gives "Issue template (Theft)", and an empty source with the same detail gives "Manual entry
    // (Theft)", labels untranslated.
    if (!issue.source_detail.isEmpty())
        text += QStringLiteral(" (") + issue.source_detail + QLatin1Char(')');
    return text;
}

QString issuesReadinessText(const QVector<IncidentIssueRecord> &issues)
{
    if (issues.isEmpty())
        return trInterface("Readiness: blocked. No issue is defined yet.");
    // One primary issue is enough for "ready"; the warning is reached only after the whole list
    // has been searched without finding one.
    for (const IncidentIssueRecord &issue : issues) {
        if (issue.status_code == QLatin1String("primary"))
            return trInterface("Readiness: ready. Primary issue exists. Template-driven issue "
                               "framing is tracked in the source column.");
    }
    return trInterface("Readiness: warning. Issues exist but no primary issue is marked.");
}

QString issuesGuidanceText(const QVector<GuidanceItem> &items)
{
    if (items.isEmpty())
        return trInterface("Guidance: define one precise, testable issue before moving to "
                           "question design.");
    QStringList lines;
    for (const GuidanceItem &item : items)
        lines << guidanceItemDisplayText(item);
    return lines.join(QLatin1Char('\n'));
}

QString issuesConsistencyText(const QVector<RuleHit> &hits)
{
    if (hits.isEmpty())
        return trInterface("Consistency QA: no issue-scope drift detected for the current "
                           "incident framing.");
    QStringList lines;
    // The cap limits the lines, not the number reported below: with six hits the text says 6 and
    // lists the first four.
    for (int i = 0; i < hits.size() && i < 4; ++i)
        lines << ruleHitDisplayText(hits.at(i));
    return interfaceTextArgs("Consistency QA: %1 issue warning(s).\n%2",
                             {QString::number(hits.size()), lines.join(QLatin1Char('\n'))});
}

QVector<IssueTemplateRecord> activeIssueTemplates(const QVector<IssueTemplateRecord> &templates)
{
    QVector<IssueTemplateRecord> active;
    for (const IssueTemplateRecord &issueTemplate : templates) {
        if (issueTemplate.active_flag)
            active.append(issueTemplate);
    }
    return active;
}

IncidentIssueRecord issueFromTemplate(const IssueTemplateRecord &issueTemplate)
{
    IncidentIssueRecord issue;
    issue.issue_title = issueTemplate.default_issue_title;
    issue.issue_type = issueTemplate.issue_type;
    issue.issue_statement = issueTemplate.default_issue_statement;
    issue.action_verb = issueTemplate.default_action_verb;
    issue.target_object = issueTemplate.default_target_object_label;
    // As a draft, the new issue does not make the readiness line say "ready"; that takes
    // markPrimaryIssue.
    issue.status_code = QStringLiteral("draft");
    issue.source_type = QStringLiteral("issue_template");
    issue.source_detail = issueTemplate.template_name;
    // The bracketed text is a visible placeholder in the anchor field. A template that does not
    // require the anchor leaves the field at the record's default.
    if (issueTemplate.requires_time_anchor)
        issue.time_anchor_text = QStringLiteral("[required time anchor]");
    if (issueTemplate.requires_location_anchor)
        issue.location_anchor_text = QStringLiteral("[required location anchor]");
    return issue;
}

bool markPrimaryIssue(QVector<IncidentIssueRecord> &issues, int row)
{
    if (row < 0 || row >= issues.size())
        return false;
    // Only entries that were primary are demoted, so any other status survives. With statuses
    // primary, closed, draft and row 2, the result is draft, closed, primary.
    for (int i = 0; i < issues.size(); ++i) {
        if (i != row && issues.at(i).status_code == QLatin1String("primary"))
            issues[i].status_code = QStringLiteral("draft");
    }
    issues[row].status_code = QStringLiteral("primary");
    return true;
}
