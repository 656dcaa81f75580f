/*
 * Decides whether one subject passes the search; as an id, 12 does not find 112.
 */
#include "classic/SubjectsHistory.h"

bool subjectMatchesFilter(int id, const QString &name, const QString &note, const QString &filter)
{
    const QString wanted = filter.trimmed();
    return wanted.isEmpty() || name.contains(wanted, Qt::CaseInsensitive)
           || note.contains(wanted, Qt::CaseInsensitive) || QString::number(id) == wanted;
}
