#pragma once

#include <QString>

// The subjects dialog's search: an empty filter lists everyone; otherwise the name or the note
// contains the filter in any letter case, or the id in decimal equals it exactly. The filter
// is taken without the blanks around it.
bool subjectMatchesFilter(int id, const QString &name, const QString &note, const QString &filter);
