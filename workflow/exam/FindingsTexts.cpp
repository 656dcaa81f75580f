/*
 * Composes the texts of the findings stage from records the caller has already loaded. Each
 * function is independent and keeps no state, so they can be called in any order. Load results
 * come in as flags or a WorkflowResult, and a failed or empty load turns into an explanatory
 * sentence. Fixed sentences go through the interface translation, while stored interpretations,
 * limitations and chart outcomes are inserted as they are.
 */
#include "workflow/exam/FindingsTexts.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/VocabularyLabels.h"
#include "workflow/incident/RuleHitDisplayText.h"
#include "workflow/shell/WorkflowStatusLabels.h"

#include <QStringList>

QString chartScoreOutcomeText(const QVector<ChartScoreRecord> &scores, ChartOutcomeColumn column)
{
    QStringList collected;
    for (const ChartScoreRecord &score : scores) {
        // Any column other than the first two falls through to procedural quality, so a new enum
        // value needs its own branch here.
        const QString &raw = column == ChartOutcomeColumn::Physiological ? score.physiological_outcome
            : column == ChartOutcomeColumn::DataQuality                 ? score.data_quality_outcome
                                                                        : score.procedural_quality_outcome;
        const QString value = raw.trimmed();
        // Comparison follows trimming, so " Normal" and "Normal" count once, while "normal" is
        // kept as a second value: the result is "Normal, normal".
        if (!value.isEmpty() && !collected.contains(value, Qt::CaseSensitive))
            collected << value;
    }
    if (collected.isEmpty())
        return trInterface("No chart scoring metadata is available yet.");
    return collected.join(QStringLiteral(", "));
}

QStringList governanceMessageTexts(const QStringList &messages)
{
    QStringList shown;
    for (const QString &message : messages)
        shown << trInterfaceText(message);
    return shown;
}

QString findingsGovernanceText(const WorkflowResult &read, const GovernanceSummary &summary)
{
    // After a failed read the summary is not consulted, so its default zeros cannot pass for a
    // clear governance state.
    if (!read.ok)
        return interfaceTextArgs("Governance summary is unavailable: %1", {read.message});
    QStringList lines;
    lines << interfaceTextArgs("Governance state: %1", {governanceStatusLabel(summary.status)});
    // Recorded blockers and policy blocks are added up: 2 active blockers and 1 policy block show
    // as 3. The warnings line below works the same way.
    lines << interfaceTextArgs("Active blockers: %1",
                               {QString::number(summary.activeBlockerCount + summary.policyBlockCount)});
    lines << interfaceTextArgs("Active warnings: %1",
                               {QString::number(summary.activeWarningCount + summary.policyWarningCount)});
    lines << interfaceTextArgs("Recorded overrides: %1", {QString::number(summary.overrideCount)});
    lines << interfaceTextArgs("Approval exceptions: %1", {QString::number(summary.approvalExceptionCount)});
    lines << interfaceTextArgs("Pretest unlock events: %1", {QString::number(summary.pretestUnlockCount)});
    if (summary.legalReviewRequired)
        lines << trInterface("Legal review remains active in the workflow path.");
    // Blocker sentences come before warning sentences, and both follow the counts. An empty list
    // adds no line.
    lines << governanceMessageTexts(summary.blockerMessages) << governanceMessageTexts(summary.warningMessages);
    return lines.join(QLatin1Char('\n'));
}

QString findingsAnalyticsText(bool analyticsLoaded, const ExamAnalyticsRecord &exam, bool comparisonLoaded,
                              const ExamAnalyticsDiff &examDiff, const QVector<QuestionAnalyticsDiff> &questionDiffs)
{
    // The flag alone is not enough: a successful load whose record has no positive exam id also
    // counts as nothing saved.
    if (!analyticsLoaded || exam.exam_id <= 0)
        return trInterface("No machine-assisted post-exam analytics are saved for this exam yet.");
    QString text = interfaceTextArgs("%1\nConfidence: %2\nLimitations: %3",
                                     {exam.machine_interpretation, confidenceLevelLabel(exam.confidence_level),
                                      exam.limitations_text});
    // The comparison is optional and is appended to the machine text, so a failed one leaves the
    // machine part intact. An empty reviewed interpretation or confidence falls back to the
    // machine value, each on its own.
    if (comparisonLoaded && examDiff.exam_id > 0) {
        text += interfaceTextArgs(
            "\n\nSupervisor decision support:\n%1\nChange level: %2\nReviewed interpretation: %3\nReviewed "
            "confidence: %4",
            {trInterfaceText(examDiff.explanation_text), reviewedChangeLabel(examDiff.change_level),
             examDiff.reviewed_interpretation.isEmpty() ? examDiff.machine_interpretation
                                                        : examDiff.reviewed_interpretation,
             confidenceLevelLabel(examDiff.reviewed_confidence_level.isEmpty()
                                      ? examDiff.machine_confidence_level
                                      : examDiff.reviewed_confidence_level)});
        // Counts the questions flagged as material, not all compared ones. With 10 diffs and 3
        // flagged the line reports 3; with none flagged the line is left out.
        int changed = 0;
        for (const QuestionAnalyticsDiff &diff : questionDiffs)
            if (diff.material_change)
                ++changed;
        if (changed > 0)
            text += interfaceTextArgs("\nReviewed analytics materially changed %1 question-level result(s).",
                                      {QString::number(changed)});
    }
    return text;
}

QString findingsGuidanceText(int examId, const QVector<GuidanceItem> &items, const QString &limitationSummary,
                             const QString &recommendationSummary)
{
    QStringList lines;
    // This does not return early: guidance items and the two suggestions below still follow the
    // empty state.
    if (examId <= 0)
        lines << trInterface("Empty state: no exam is selected yet. Create or select an exam record before "
                             "drafting findings.");
    for (const GuidanceItem &item : items)
        lines << guidanceItemDisplayText(item);
    // Tests for an empty string without trimming, so a text of blanks counts as written and
    // suppresses the suggestion.
    if (limitationSummary.isEmpty())
        lines << trInterface("Limitation suggestion: explain any data-quality, procedural, or governance concerns "
                             "that reduce confidence.");
    if (recommendationSummary.isEmpty())
        lines << trInterface("Recommendation suggestion: state any follow-up review, legal/compliance review, or "
                             "re-testing recommendation explicitly.");
    return lines.join(QLatin1Char('\n'));
}

QString findingsCrossEntityText(const QVector<RuleHit> &hits)
{
    if (hits.isEmpty())
        return trInterface("Cross-entity QA: findings are not currently showing cross-stage consistency warnings.");
    QStringList shown;
    // Only the listing is capped. Eight hits give a heading that says 8 above five lines.
    for (int i = 0; i < hits.size() && i < 5; ++i)
        shown << ruleHitDisplayText(hits.at(i));
    return interfaceTextArgs("Cross-entity QA: %1 finding/report warning(s).\n%2",
                             {QString::number(hits.size()), shown.join(QLatin1Char('\n'))});
}

QString findingsBlockedText(const GovernanceSummary &summary)
{
    // With no blocker messages the heading stands alone, followed by blank space.
    return interfaceTextArgs("Findings finalization is blocked by governance policy.\n\n%1",
                             {governanceMessageTexts(summary.blockerMessages).join(QLatin1Char('\n'))});
}

QString findingSaveMessage(const QString &serviceMessage)
{
    if (serviceMessage == QLatin1String("Finding changed or is unavailable. Reload before saving."))
        return trInterfaceText(serviceMessage);
    // Matched as a part of the message, so words the service puts around it do not matter. The
    // user then sees the reload advice in place of the service's sentence.
    if (serviceMessage.contains(QLatin1String("Authenticated finding author required")))
        return trInterface("Finding history unavailable. Reload and check your account.");
    return trInterfaceText(serviceMessage);
}
