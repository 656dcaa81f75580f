#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// The eleven question colours, stored in the database by their English names.
const QStringList &questionColorNames();
// The translated name when `stored` is one of the eleven names exactly, else `stored` itself.
QString questionColorDisplayName(const QString &stored);
// The colour a stored text names as a colour keyword, matched without regard to case;
// an invalid colour for anything else.
QColor questionColor(const QString &stored);
