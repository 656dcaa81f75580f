#pragma once

#include "workflow/repositories/ChartScoreRepository.h"
#include "workflow/service/AnalyticsComparison.h"
#include "workflow/service/GovernanceRules.h"
#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/WorkflowResult.h"

#include <QString>
#include <QVector>

// The texts of the findings tab, apart from its widgets. All translated.

enum class ChartOutcomeColumn { Physiological, DataQuality, ProceduralQuality };

// The distinct trimmed non-empty values of one outcome column in chart-score order (exact,
// case-sensitive), joined by ", "; the empty-state text when there is none.
QString chartScoreOutcomeText(const QVector<ChartScoreRecord> &scores, ChartOutcomeColumn column);

// The governance summary's blocker or warning sentences as shown, each translated; a sentence
// without a row as it came.
QStringList governanceMessageTexts(const QStringList &messages);

// The governance lines of the findings stage, or the unavailable line with the service's message.
QString findingsGovernanceText(const WorkflowResult &read, const GovernanceSummary &summary);

// The machine-assisted analytics text: the exam record (when its exam id is above 0) and, when
// the comparison succeeded for the exam, the supervisor decision support lines.
QString findingsAnalyticsText(bool analyticsLoaded, const ExamAnalyticsRecord &exam, bool comparisonLoaded,
                              const ExamAnalyticsDiff &examDiff, const QVector<QuestionAnalyticsDiff> &questionDiffs);

// The examiner guidance: the empty state without an exam, the guidance items, then the
// suggestions for an empty limitation or recommendation.
QString findingsGuidanceText(int examId, const QVector<GuidanceItem> &items, const QString &limitationSummary,
                             const QString &recommendationSummary);

// The cross-entity QA text: a count of all hits and the first five display texts.
QString findingsCrossEntityText(const QVector<RuleHit> &hits);

// The refusal box text when finalizing under a blocked governance: one blocker per line.
QString findingsBlockedText(const GovernanceSummary &summary);

// A save's failure message as the user sees it.
QString findingSaveMessage(const QString &serviceMessage);
