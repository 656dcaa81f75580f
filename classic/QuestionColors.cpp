#include "classic/QuestionColors.h"

#include "evidence/InterfaceText.h"

const QStringList &questionColorNames()
{
    static const QStringList names = {
        QStringLiteral("White"),     QStringLiteral("Cyan"),      QStringLiteral("Red"),
        QStringLiteral("Green"),     QStringLiteral("Yellow"),    QStringLiteral("Magenta"),
        QStringLiteral("LightBlue"), QStringLiteral("Gray"),      QStringLiteral("DarkGreen"),
        QStringLiteral("LightGray"), QStringLiteral("DarkRed")};
    return names;
}

QString questionColorDisplayName(const QString &stored)
{
    if (questionColorNames().contains(stored, Qt::CaseSensitive))
        return trInterface(stored.toUtf8().constData());
    return stored;
}

QColor questionColor(const QString &stored)
{
    // Keywords only: a stored "#rrggbb" is no colour name of the catalogue.
    if (stored.isEmpty() || stored.startsWith(QLatin1Char('#')))
        return QColor();
    for (const QChar c : stored) {
        if (!c.isLetter() || c.unicode() > 127)
            return QColor();
    }
    return QColor(stored.toLower());
}
