/*
 * Supplies the rule and template editors with their fixed choices, an exact-match row filter and
 * ready-made copies of records. Each table pairs a stored code with an English label, is built on
 * first use and is then handed out by reference. The copy functions take their record by value, so
 * the caller's own stays as it was; the id is cleared, and where a suffix applies it goes on the
 * names and codes.
 */
#include "workflow/admin/EditorRules.h"

namespace {

// The leading space belongs to the suffix: "Leading question" becomes "Leading question Copy".
const QString kCopy = QStringLiteral(" Copy");
// Codes get an underscore and lower case instead, so the suffix brings no space into them: "hold"
// becomes "hold_copy".
const QString kCodeCopy = QStringLiteral("_copy");

}

const CodeTable &questionRuleTypeOptions()
{
    // A function-local static is built once, at the first call, and lives until the program ends,
    // so a caller may keep the returned reference.
    static const CodeTable options = {
        {QStringLiteral("banned_word"), "Banned word"},
        {QStringLiteral("warning_word"), "Warning word"},
        {QStringLiteral("required_anchor"), "Required anchor"},
        {QStringLiteral("max_length"), "Maximum length"},
        {QStringLiteral("style_rule"), "Style rule"},
    };
    return options;
}

const CodeTable &questionRuleSeverityOptions()
{
    static const CodeTable options = {
        {QStringLiteral("info"), "Informational"},
        {QStringLiteral("warning"), "Warning"},
        {QStringLiteral("block"), "Block"},
    };
    return options;
}

const CodeTable &policyScopeOptions()
{
    static const CodeTable options = {
        {QStringLiteral("global"), "Global"},
        {QStringLiteral("question_design"), "Question Design"},
        {QStringLiteral("pretest_review"), "Pretest Review"},
        {QStringLiteral("exam_preparation"), "Exam Preparation"},
        {QStringLiteral("findings"), "Findings"},
        {QStringLiteral("report"), "Report"},
    };
    return options;
}

const CodeTable &qualityCategoryOptions()
{
    static const CodeTable options = {
        {QStringLiteral("poor_data_quality"), "Poor data quality"},
        {QStringLiteral("low_confidence_alignment"), "Low-confidence alignment"},
        {QStringLiteral("partially_contaminated"), "Partially contaminated"},
        {QStringLiteral("artifact_overlap"), "Artifact overlap"},
    };
    return options;
}

bool passesCodeFilter(const QString &storedCode, const QString &filterCode)
{
    // The comparison is case-sensitive: the filter "Block" does not find the stored code "block".
    return filterCode.isEmpty() || storedCode == filterCode;
}

QuestionRuleRecord duplicatedRecord(QuestionRuleRecord record)
{
    record.question_rule_id = 0;
    record.rule_name += kCopy;
    return record;
}

WorkflowPolicyRuleRecord duplicatedRecord(WorkflowPolicyRuleRecord record)
{
    record.workflow_policy_rule_id = 0;
    // Code and name are both changed, each with its own suffix, so the copy differs from its
    // source in either column.
    record.policy_code += kCodeCopy;
    record.policy_name += kCopy;
    return record;
}

ReviewedChangeEscalationRuleRecord duplicatedRecord(ReviewedChangeEscalationRuleRecord record)
{
    record.reviewed_change_escalation_rule_id = 0;
    record.rule_code += kCodeCopy;
    record.rule_name += kCopy;
    return record;
}

IssueTemplateRecord duplicatedRecord(IssueTemplateRecord record)
{
    record.issue_template_id = 0;
    record.template_name += kCopy;
    return record;
}

QuestionTemplateRecord duplicatedRecord(QuestionTemplateRecord record)
{
    record.question_template_id = 0;
    record.template_name += kCopy;
    return record;
}

// The same jurisdiction and use case may hold several rules: the copy is exact.
JurisdictionRuleRecord duplicatedRecord(JurisdictionRuleRecord record)
{
    record.rule_id = 0;
    return record;
}

LookupValue duplicatedRecord(LookupValue value)
{
    value.lookup_value_id = 0;
    value.value_code += kCodeCopy;
    value.display_label += kCopy;
    return value;
}
