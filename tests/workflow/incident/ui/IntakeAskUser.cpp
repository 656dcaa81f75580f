/*
 * Answers a choice dialog from preset values, logging each question in asked, which askedOf
 * filters by kind.
 */
#include "IntakeAskUser.h"

bool IntakeAskUser::askChoiceOver(QWidget *, const QString &title, const QString &label,
                                   const QStringList &items, int current, QString &chosen)
{
    asked << QStringLiteral("item|") + title + QLatin1Char('|') + label;
    offeredItems = items;
    offeredCurrent = current;
    // The question is already logged by now, and chosen stays as the caller passed it.
    if (itemCancelled)
        return false;
    chosen = itemAnswer;
    return true;
}

QStringList IntakeAskUser::askedOf(const QString &kind) const
{
    QStringList found;
    for (const QString &entry : asked) {
        if (entry.startsWith(kind + QLatin1Char('|')))
            found << entry;
    }
    return found;
}
