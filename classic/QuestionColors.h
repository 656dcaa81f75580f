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
// The fill a question's marks are drawn in: the stored colour, or light grey when the text names
// none (a question saved without a colour), so that its label stays readable.
QColor questionMarkFill(const QString &stored);
// Black text on a light fill, white on a dark one.
QColor questionMarkTextColor(const QColor &fill);
