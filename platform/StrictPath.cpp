/*
 * Classifies a path by its text alone, without touching the file system; whole-path tests run
 * before the component scan.
 */
#include "platform/StrictPath.h"

#include <QStringList>

namespace StrictPath {

Problem check(const QString &path, int minimumLength, int maximumLength)
{
    if (path.contains(QChar(0)) || path.size() < minimumLength || path.size() > maximumLength)
        return Problem::Invalid;
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("//"))
        || path.endsWith(QLatin1Char('/')))
        return Problem::NotAbsolute;
    // Components left to right: the first one at fault decides.
    const QStringList components = path.mid(1).split(QLatin1Char('/'));
    // Order matters when a path has two faults: "/a/../b" with a tab after the b is Ambiguous,
    // while a tab in the a makes it Invalid.
    for (const QString &component : components) {
        if (component.isEmpty() || component == QLatin1String(".")
            || component == QLatin1String(".."))
            return Problem::Ambiguous;
        for (const QChar c : component) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return Problem::Invalid;
        }
    }
    return Problem::None;
}

}
