/*
 * Decides whether a question may join a set and at which level, then has the database write it.
 * Reads come first and the single write last, so an early return leaves the set unchanged.
 */
#include "classic/QuestionSetRules.h"

#include "app/ClassicDatabase.h"
#include "classic/CatalogueWriteRefusal.h"
#include "evidence/InterfaceText.h"

#include <algorithm>

// Levels 1, 2, 5 give 6; gaps are not refilled. If all levels are negative, numbering restarts at
// 1.
int QuestionSetRules::nextLevel(const QVector<int> &levels)
{
    if (levels.isEmpty())
        return 1;
    const int highest = *std::max_element(levels.cbegin(), levels.cend());
    return highest < 0 ? 1 : highest + 1;
}

QuestionSetRules::AddResult QuestionSetRules::addQuestionToSet(ClassicDatabase &database,
                                                               int setId, int questionId,
                                                               QString &warning)
{
    warning.clear();
    QString text, color, type;
    bool badflag = false;
    int sn = 0, timer = 0;
    // A failed read returns with the warning still empty, unlike a failed write.
    if (!database.question(questionId, text, badflag, color, type, sn, timer))
        return AddResult::Failed;
    QVector<int> entries, levels;
    if (!database.questionsInSet(setId, entries, levels))
        return AddResult::Failed;
    for (const int entry : qAsConst(entries)) {
        QString entryText, entryColor, entryType;
        bool entryFlag = false;
        int entrySn = 0, entryTimer = 0;
        // An entry whose question cannot be read is left out of the comparison, but its level
        // still counts in nextLevel().
        if (!database.question(entry, entryText, entryFlag, entryColor, entryType, entrySn,
                               entryTimer))
            continue;
        if (entryType == type && entrySn == sn) {
            // Serial number 0 is shown as no number at all.
            warning = interfaceTextArgs(
                "Question with type %1%2 is already in this set.",
                {entryType, entrySn == 0 ? QString() : QString::number(entrySn)});
            return AddResult::Duplicate;
        }
    }
    bool idWouldNotFit = false;
    if (database.addQuestionToSet(setId, questionId, nextLevel(levels), &idWouldNotFit))
        return AddResult::Added;
    warning = CatalogueWriteRefusal::ofChange(database, idWouldNotFit);
    return AddResult::Failed;
}
