/*
 * Turns question set records, override records, guidance items and rule hits into the strings
 * shown beside the question design form. Apart from one constant table the functions keep no
 * state, so they may be called in any order and their results follow from the arguments and the
 * interface language. Where a list has nothing to report, the governance, guidance and consistency
 * texts answer with a full sentence instead of an empty string. One helper works on records rather
 * than text: it merges the questions a new draft replaces into the list of removed ones.
 */
#include "workflow/exam/QuestionDesignTexts.h"

#include <algorithm>

#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowResultText.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/incident/RuleHitDisplayText.h"

namespace {

// Limits the listed lines, not the reported number of hits.
constexpr int kQuestionDesignTextsListedHits = 5;

} // namespace

const CodeTable &examTypeCodes()
{
    // Built on the first call and kept, so the returned reference stays valid. The labels stay
    // untranslated because translating them here would fix them in the language of that first
    // call.
    static const CodeTable table = {
        {QStringLiteral("specific_issue"), "Specific Issue"},
        {QStringLiteral("knowledge_issue"), "Knowledge Issue"},
        {QStringLiteral("single_issue"), "Single Issue"},
    };
    return table;
}

QString reviewStatusLabel(const QString &statusCode)
{
    for (const CodeOption &option : reviewStatusCodes()) {
        if (option.code == statusCode)
            return trInterface(option.label);
    }
    return statusCode;
}

QString draftSourceText(const QuestionSetRecord &set, const QString &fallbackType)
{
    // The fallback type goes through the same label mapping as a stored one: an empty source type
    // with "fallback_generator" as fallback reads "Fallback generator".
    QString type = set.source_type.isEmpty() ? fallbackType : set.source_type;
    // The stored source by its label; a source this program does not know as stored.
    if (type == QLatin1String("question_template"))
        type = trInterface("Question template");
    else if (type == QLatin1String("fallback_generator"))
        type = trInterface("Fallback generator");
    QString text = interfaceTextArgs("Draft source: %1", {type});
    // The detail is added after translation and appears as stored.
    if (!set.source_detail.isEmpty())
        text += fillPlaceholders(QStringLiteral(" (%1)"), {set.source_detail});
    return text;
}

QString loadedDraftSourceText(const QuestionSetRecord &set)
{
    // This check has to come first: draftSourceText is called without a fallback type and would
    // show an empty source.
    if (set.source_type.isEmpty())
        return trInterface("Draft source: not persisted for this saved set yet.");
    return draftSourceText(set);
}

QString questionSetGovernanceText(const QVector<WorkflowOverrideRecord> &overrides, int questionSetId)
{
    // The first match is returned and nothing is sorted here, so the caller must pass the
    // overrides newest first.
    for (const WorkflowOverrideRecord &record : overrides) {
        // The entity name is compared too, since a record of another kind may carry the same id.
        if (record.entity_name == QLatin1String("question_sets_v2") && record.entity_id == questionSetId
            && (record.override_type == QLatin1String("question_approval_warning")
                || record.override_type == QLatin1String("question_review_warning")))
            return interfaceTextArgs("Governance: %1 by %2 on %3",
                                     {record.override_reason, record.performed_by, record.performed_at});
    }
    return trInterface("Governance: no approval exception recorded for the current set.");
}

QString questionDesignGuidanceText(bool hasIssue, bool hasExamineeCandidate, bool savedSetWithoutQuestions,
                                   const QVector<GuidanceItem> &items)
{
    // The three conditions are independent, so up to three empty-state lines can stand before the
    // guidance items.
    QStringList lines;
    if (!hasIssue)
        lines << trInterface("Empty state: no issue is available yet. Define a primary issue first so question "
                             "drafting has a clear target.");
    if (!hasExamineeCandidate)
        lines << trInterface("Empty state: no examinee candidate is marked. Select an examinee in Linked Persons "
                             "before drafting a scored set.");
    if (savedSetWithoutQuestions)
        lines << trInterface("Empty state: this question set has no draft questions yet. Generate a draft or add "
                             "questions manually.");
    for (const GuidanceItem &item : items)
        lines << guidanceItemDisplayText(item);
    if (lines.isEmpty())
        return trInterface("Guidance: keep scored questions short, yes/no, and aligned with the issue scope.");
    return lines.join(QLatin1Char('\n'));
}

QString questionDesignConsistencyText(const QVector<RuleHit> &hits)
{
    if (hits.isEmpty())
        return trInterface("Consistency QA: no question-to-issue drift detected in the current draft set.");
    QStringList listed;
    // With 7 hits the loop stops at index 5, while the count below still says 7.
    for (int i = 0; i < hits.size() && i < kQuestionDesignTextsListedHits; ++i)
        listed << ruleHitDisplayText(hits.at(i));
    return interfaceTextArgs("Consistency QA: %1 cross-entity warning(s).\n%2",
                             {QString::number(hits.size()), listed.join(QLatin1Char('\n'))});
}

QVector<QuestionRecord> withReplacedQuestions(const QVector<QuestionRecord> &removed,
                                              const QVector<QuestionRecord> &replaced)
{
    QVector<QuestionRecord> all = removed;
    for (const QuestionRecord &question : replaced) {
        // A question without a positive id has no saved row to replace.
        if (question.question_id <= 0)
            continue;
        // The search covers the growing list, so repeats inside `replaced` are dropped as well:
        // removed ids 4 and replaced ids 4, 0, 7, 7 give 4, 7.
        const bool listed = std::any_of(all.cbegin(), all.cend(), [&](const QuestionRecord &r) {
            return r.question_id == question.question_id;
        });
        if (!listed)
            all << question;
    }
    return all;
}

QString textWithWarnings(const QString &text, const QStringList &warnings)
{
    if (warnings.isEmpty())
        return text;
    QString result = text + QStringLiteral("\n\n") + trInterface("Warnings:") + QLatin1Char('\n');
    // Each warning ends with a line feed, the last one included.
    for (const QString &warning : warnings)
        result += workflowResultText(warning) + QLatin1Char('\n');
    return result;
}
