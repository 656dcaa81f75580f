/*
 * Builds the display strings for pretest review from records passed in by the caller, and maps
 * between a stored review status and a pair of choice indexes. Each function works only from its
 * arguments and keeps no state, so they can be called in any order. Fixed wording goes through the
 * interface translation helpers, while status codes are compared and returned as untranslated
 * literals.
 */
#include "workflow/exam/PretestReviewTexts.h"

#include "evidence/InterfaceText.h"
#include "workflow/incident/RuleHitDisplayText.h"

#include <QStringList>

namespace {

constexpr int kListedHits = 5;

// Only these four characters count as blank; a non-breaking space, for example, is part of the
// wording.
bool isWordingBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

QString trimmedWording(const QString &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && isWordingBlank(text.at(begin)))
        ++begin;
    while (end > begin && isWordingBlank(text.at(end - 1)))
        --end;
    // For text that is entirely blank, begin has reached end, so the result is empty.
    return text.mid(begin, end - begin);
}

} // namespace

// Counts settled questions over active scored ones: three such questions with reviews
// "understood", "pending" and none give "1 / 3".
QString pretestProgressText(const QVector<QuestionRecord> &questions,
                            const QVector<QuestionPretestReviewRecord> &reviews)
{
    int counted = 0;
    int settled = 0;
    for (const QuestionRecord &question : questions) {
        if (!question.is_scored || !question.is_active)
            continue;
        ++counted;
        for (const QuestionPretestReviewRecord &review : reviews) {
            if (review.question_id != question.question_id)
                continue;
            if (review.review_status == QLatin1String("understood")
                || review.review_status == QLatin1String("clarified"))
                ++settled;
            // The first review found for a question decides, so duplicates cannot push settled
            // above counted.
            break;
        }
    }
    return QStringLiteral("%1 / %2").arg(settled).arg(counted);
}

// Each reason appears whenever it is non-empty, whatever the lock state, so an unlocked set can
// still show its earlier lock reason.
QString pretestLockStateText(const QuestionSetPretestReviewRecord &review)
{
    QString text = review.is_locked ? trInterface("Locked") : trInterface("Unlocked");
    if (!review.lock_reason.isEmpty())
        text += interfaceTextArgs(" | Reason: %1", {review.lock_reason});
    if (!review.unlock_reason.isEmpty())
        text += interfaceTextArgs(" | Unlock: %1", {review.unlock_reason});
    return text;
}

PretestChoices pretestChoicesForStatus(const QString &statusCode)
{
    if (statusCode == QLatin1String("understood"))
        return {1, 0};
    if (statusCode == QLatin1String("not_understood"))
        return {2, 1};
    if (statusCode == QLatin1String("clarified"))
        return {1, 1};
    // Any other code, an empty one included, selects index 0 twice, which pretestStatusFromChoices
    // turns into "pending".
    return {0, 0};
}

QString pretestStatusFromChoices(const PretestChoices &choices)
{
    if (choices.understood == 1 && choices.clarification == 0)
        return QStringLiteral("understood");
    if (choices.clarification == 1)
        return QStringLiteral("clarified");
    if (choices.understood == 2)
        return QStringLiteral("not_understood");
    return QStringLiteral("pending");
}

// Differences in case or inner spacing count; those in leading or trailing blanks do not.
bool pretestWordingDiffers(const QString &first, const QString &second)
{
    return trimmedWording(first) != trimmedWording(second);
}

QString pretestGuidanceText(bool hasQuestionSets, bool setHasQuestions, const QVector<GuidanceItem> &items)
{
    QStringList lines;
    if (!hasQuestionSets)
        lines << trInterface("Empty state: there is no reviewed question set yet. Finish Question Design before "
                             "starting pretest review.");
    else if (!setHasQuestions)
        lines << trInterface("Empty state: the selected question set has no active scored questions to review.");
    for (const GuidanceItem &item : items)
        lines << guidanceItemDisplayText(item);
    // The general guidance appears only when there is neither an empty state nor an item.
    if (lines.isEmpty())
        return trInterface("Guidance: confirm understanding, preserve scope, and document wording changes clearly.");
    return lines.join(QLatin1Char('\n'));
}

QString pretestConsistencyText(const QVector<RuleHit> &hits)
{
    if (hits.isEmpty())
        return trInterface("Consistency QA: no pretest wording drift or unresolved review issues detected.");
    QStringList listed;
    for (int i = 0; i < hits.size() && i < kListedHits; ++i)
        listed << ruleHitDisplayText(hits.at(i));
    // The number covers all hits, though the list is capped: 8 hits give "8" above five lines.
    return interfaceTextArgs("Consistency QA: %1 pretest warning(s).\n%2",
                             {QString::number(hits.size()), listed.join(QLatin1Char('\n'))});
}
