#pragma once

#include "workflow/repositories/QuestionPretestReviewRepository.h"
#include "workflow/repositories/QuestionRepository.h"
#include "workflow/repositories/QuestionSetPretestReviewRepository.h"
#include "workflow/service/GovernanceRules.h"
#include "workflow/service/GovernanceSummary.h"

#include <QString>
#include <QVector>

// What the pretest review tab computes and shows, without widgets.

// "%1 / %2": of the scored active questions (%2), those whose first review is understood or
// clarified (%1).
QString pretestProgressText(const QVector<QuestionRecord> &questions,
                            const QVector<QuestionPretestReviewRecord> &reviews);

// "Locked"/"Unlocked", then the lock and unlock reasons when recorded.
QString pretestLockStateText(const QuestionSetPretestReviewRecord &review);

// The two choice lists of one question: Understood (0 Unknown, 1 Yes, 2 No) and
// Clarification needed (0 No, 1 Yes).
struct PretestChoices
{
    int understood = 0;
    int clarification = 0;
};
PretestChoices pretestChoicesForStatus(const QString &statusCode);
// The status the two lists record; "pending" when they say nothing definite.
QString pretestStatusFromChoices(const PretestChoices &choices);

// True when the two wordings differ once blanks, tabs and line breaks are cut from both ends.
bool pretestWordingDiffers(const QString &first, const QString &second);

// The empty-state line (when there is no set, or the set has no question) and the guidance
// texts, or the standing advice when there is none.
QString pretestGuidanceText(bool hasQuestionSets, bool setHasQuestions, const QVector<GuidanceItem> &items);
// The hit count and the first five hits, or that nothing was found.
QString pretestConsistencyText(const QVector<RuleHit> &hits);
