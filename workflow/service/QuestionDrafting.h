#pragma once

#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/repositories/QuestionTemplateRepository.h"

#include <QString>

// The built-in wording of draft relevant questions. Pure functions of their arguments.

// Every occurrence replaced, searching on behind each inserted replacement; an empty needle
// changes nothing.
QString replaceAllOccurrences(const QString &text, const QString &needle,
                              const QString &replacement);
// The template's text with the six issue placeholders filled, trimmed.
QString renderQuestionTemplate(const QuestionTemplateRecord &questionTemplate,
                               const IncidentIssueRecord &issue);
bool isKnowledgeIssueType(const QString &issueType);
QString composeQuestionSentence(const QString &lead, const QString &objectText,
                                const QString &timeAnchor, const QString &locationAnchor);
// A direct question asks "Did you " with the verb's base form when one is given (the seeded
// verbs are past tense); a knowledge question keeps the verb as stored.
QString fallbackDraftQuestionText(const IncidentIssueRecord &issue, const QString &baseForm = QString());
