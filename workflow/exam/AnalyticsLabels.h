#pragma once

#include "workflow/admin/VocabularyLabels.h"
#include "workflow/service/AnalyticsComparison.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"
#include "workflow/service/WorkflowService.h"

#include <QString>
#include <QVector>

// Code lists, labels and lookups of the post-exam analytics tab. Codes are stored and compared;
// labels are translated only when shown, and a code no list knows is shown as stored.

// Selector lists, in the order the selectors offer them.
const CodeTable &reviewedTimingOptions();
const CodeTable &analyticsQualityCodes();
const CodeTable &artifactReviewOptions();
const CodeTable &repeatConsistencyOptions();
const CodeTable &exclusionTypeOptions();
const CodeTable &boundaryTargetOptions();
// The reviewed timing choices followed by the capture states only machine records carry.
const CodeTable &timingConfidenceOptions();

QString interpretationStateLabel(const QString &code);
QString reactionStrengthLabel(const QString &code);
// "label: start-end"; the pattern is not translated.
QString windowRangeText(const QString &label, int startPackage, int endPackage);

// The issue's title in the snapshot (also an empty one), else "Issue %1".
QString analyticsIssueLabel(const IncidentWorkspaceSnapshot &snapshot, int issueId);

// Review states shown in the tables: "Machine only", "Corrected" or "Confirmed", translated.
QString eventReviewStatusText(const AnalyticsEventReviewRecord *review);
QString repeatReviewStateText(const RepeatGroupReviewRecord *review);

// A run's failure message in the interface language, the three messages of the run's own saver
// among them.
QString analysisRunFailureText(const QString &message);
// What a successful machine run reports: "Machine analytics refreshed." and its warnings.
QString machineRunDoneText(const QStringList &warnings);

// First match in list order, or null.
const AnalyticsWindowCorrectionRecord *findWindowCorrection(
    const QVector<AnalyticsWindowCorrectionRecord> &list, int eventId);
const QuestionAnalyticsRecord *findQuestionAnalytics(const QVector<QuestionAnalyticsRecord> &list,
                                                     int eventId);
const QuestionSignalFeatureRecord *findSignalFeatures(
    const QVector<QuestionSignalFeatureRecord> &list, int eventId);
const AnalyticsEventReviewRecord *findEventReview(const QVector<AnalyticsEventReviewRecord> &list,
                                                  int eventId);
const QuestionAnalyticsDiff *findQuestionDiff(const QVector<QuestionAnalyticsDiff> &list, int eventId);
const RepeatGroupAnalyticsRecord *findRepeatGroup(const QVector<RepeatGroupAnalyticsRecord> &list,
                                                  const QString &canonicalKey);
const RepeatGroupReviewRecord *findRepeatGroupReview(const QVector<RepeatGroupReviewRecord> &list,
                                                     int repeatGroupId);
