#pragma once

#include <QString>
#include <QStringList>

// Values put into a translated sentence. In a right-to-left interface an id, path, date, time or
// number is wrapped in U+2066 LEFT-TO-RIGHT ISOLATE ... U+2069 POP DIRECTIONAL ISOLATE, so that
// "/x/demo.ksnext" or "2026-12-15 10:00" keep their order; free text a person typed (a name, a
// reason, a question's wording) is wrapped in U+2068 FIRST STRONG ISOLATE ... U+2069, so that it
// takes its own direction and its punctuation stays with it. In a left-to-right interface both
// come back unchanged.
QString leftToRightValue(const QString &value);
QStringList leftToRightValues(const QStringList &values);
QString ownDirectionText(const QString &text);
