#pragma once

#include "workflow/admin/VocabularyLabels.h"
#include "workflow/repositories/IssueTemplateRepository.h"
#include "workflow/repositories/JurisdictionRuleRepository.h"
#include "workflow/repositories/QuestionRuleRepository.h"
#include "workflow/repositories/QuestionTemplateRepository.h"
#include "workflow/repositories/ReviewedChangeEscalationRuleRepository.h"
#include "workflow/repositories/WorkflowLookupValueRepository.h"
#include "workflow/repositories/WorkflowPolicyRuleRepository.h"

// Code tables, filters and copies of the rule and template editors, without widgets.

const CodeTable &questionRuleTypeOptions();
const CodeTable &questionRuleSeverityOptions();
const CodeTable &policyScopeOptions();
const CodeTable &qualityCategoryOptions();

// An empty filter keeps every row; otherwise the stored code must equal it exactly.
bool passesCodeFilter(const QString &storedCode, const QString &filterCode);

// Copies for Duplicate: id 0 and the editor's suffixes appended to the stored texts as they
// are, so a copy of a copy gets them twice.
QuestionRuleRecord duplicatedRecord(QuestionRuleRecord record);
WorkflowPolicyRuleRecord duplicatedRecord(WorkflowPolicyRuleRecord record);
ReviewedChangeEscalationRuleRecord duplicatedRecord(ReviewedChangeEscalationRuleRecord record);
IssueTemplateRecord duplicatedRecord(IssueTemplateRecord record);
QuestionTemplateRecord duplicatedRecord(QuestionTemplateRecord record);
JurisdictionRuleRecord duplicatedRecord(JurisdictionRuleRecord record);
LookupValue duplicatedRecord(LookupValue value);
