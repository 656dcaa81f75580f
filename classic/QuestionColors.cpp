/*
 * Maps stored question colour texts to display names, colours for drawing and a readable text
 * colour. The functions are independent, and the two parsers differ: questionColor() takes bare
 * keywords only, while questionMarkFill() accepts whatever QColor can parse, including "#rrggbb".
 */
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
    // The match is case-sensitive, so "red" comes back untranslated although questionColor()
    // accepts it.
    if (questionColorNames().contains(stored, Qt::CaseSensitive))
        return trInterface(stored.toUtf8().constData());
    return stored;
}

QColor questionColor(const QString &stored)
{
    // Keywords only: a stored "#rrggbb" is no colour name of the catalogue.
    if (stored.isEmpty() || stored.startsWith(QLatin1Char('#')))
        return QColor();
    // Digits, blanks and non-ASCII letters end the attempt before QColor sees the text.
    for (const QChar c : stored) {
        if (!c.isLetter() || c.unicode() > 127)
            return QColor();
    }
    return QColor(stored.toLower());
}

QColor questionMarkFill(const QString &stored)
{
    // Trimming lets a name with surrounding blanks still count.
    const QColor colour(stored.trimmed());
    return colour.isValid() ? colour : QColor(Qt::lightGray);
}

QColor questionMarkTextColor(const QColor &fill)
{
    // Perceived brightness (ITU-R BT.601 weights); a fill mostly transparent shows the white chart.
    const double brightness = 0.299 * fill.redF() + 0.587 * fill.greenF() + 0.114 * fill.blueF();
    // Opaque pure red scores 0.299 and gets white text, pure green 0.587 and gets black.
    return brightness >= 0.5 || fill.alphaF() < 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}
