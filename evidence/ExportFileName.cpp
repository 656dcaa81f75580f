/*
 * Makes one usable file name out of free text and tests whether a path is a direct entry of a
 * folder.
 */
#include "evidence/ExportFileName.h"

#include <QDir>

namespace ExportFileName {

QString fromText(const QString &text, int maxBytes)
{
    QString name;
    name.reserve(text.size());
    int bytes = 0;
    for (int i = 0; i < text.size(); ++i) {
        QString unit(text.at(i));
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            unit += text.at(++i);
        else if (text.at(i).isSurrogate())
            unit = QStringLiteral("_"); // half a pair has no UTF-8 form
        else if (text.at(i) == QLatin1Char('/') || text.at(i).category() == QChar::Other_Control)
            unit = QStringLiteral("_");
        // Holds for the first unit alone: ".." becomes "_.", while "a.b" stays as it is.
        if (name.isEmpty() && unit == QLatin1String("."))
            unit = QStringLiteral("_");
        const int unitBytes = unit.toUtf8().size();
        // Stops before a unit that does not fit: with maxBytes 4, "abcé" gives "abc", since 3 + 2
        // exceeds 4.
        if (bytes + unitBytes > maxBytes)
            break;
        bytes += unitBytes;
        name += unit;
    }
    return name;
}

bool liesDirectlyIn(const QString &folder, const QString &path)
{
    if (!QDir::isAbsolutePath(folder) || !QDir::isAbsolutePath(path))
        return false;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString leaf = path.mid(slash + 1);
    if (leaf.isEmpty() || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
        return false;
    // Keeping the slash makes the parent of "/x" come out as "/" and not as an empty text.
    return QDir::cleanPath(path.left(slash + 1)) == QDir::cleanPath(folder);
}

}
