#pragma once

#include "workflow/admin/VocabularyLabels.h"
#include "workflow/repositories/QuestionRepository.h"
#include "workflow/repositories/QuestionSetRepository.h"
#include "workflow/repositories/WorkflowOverrideRepository.h"
#include "workflow/service/GovernanceRules.h"
#include "workflow/service/GovernanceSummary.h"

#include <QString>
#include <QStringList>
#include <QVector>

// What the question design tab shows beside its form, without widgets.

// "specific_issue", "knowledge_issue", "single_issue" with their untranslated labels.
const CodeTable &examTypeCodes();

// The translated label of an operator or QA status; a code outside the table as stored.
QString reviewStatusLabel(const QString &statusCode);

// "Draft source: %1" with the set's source type (or `fallbackType` when it is empty), then
// " (%1)" with the source detail when there is one.
QString draftSourceText(const QuestionSetRecord &set, const QString &fallbackType = QString());
// A loaded set: its draft source, or that none was stored for it.
QString loadedDraftSourceText(const QuestionSetRecord &set);

// The newest approval exception recorded for the set, or that none is on record.
QString questionSetGovernanceText(const QVector<WorkflowOverrideRecord> &overrides, int questionSetId);

// The empty-state lines and the guidance texts, or the standing advice when there is none.
QString questionDesignGuidanceText(bool hasIssue, bool hasExamineeCandidate, bool savedSetWithoutQuestions,
                                   const QVector<GuidanceItem> &items);
// The hit count and the first five hits, or that no drift was found.
QString questionDesignConsistencyText(const QVector<RuleHit> &hits);

// The ids of saved questions that a generated draft replaces, after those already listed.
QVector<QuestionRecord> withReplacedQuestions(const QVector<QuestionRecord> &removed,
                                              const QVector<QuestionRecord> &replaced);

// A confirmation followed by the result's warnings, one per line.
QString textWithWarnings(const QString &text, const QStringList &warnings);
