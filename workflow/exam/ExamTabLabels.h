#pragma once

#include "workflow/admin/VocabularyLabels.h"
#include "workflow/repositories/CasePersonRepository.h"

#include <QString>

// Labels and questions that the exam tabs and the incident workflow dialog share.

// First name, one blank and last name, trimmed at both ends.
QString casePersonDisplayName(const CasePersonRecord &person);

// "draft", "reviewed", "approved" with their untranslated labels, in that order.
const CodeTable &reviewStatusCodes();

// The translated label of a pretest review status; any other code, the empty one included,
// comes back unchanged. Exact and case-sensitive.
QString pretestReviewStatusLabel(const QString &statusCode);

// The translated question asked before a question set is deleted, naming its id and name.
QString deleteQuestionSetQuestion(int questionSetId, const QString &setName);
