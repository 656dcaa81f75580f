/*
 * Builds the per-user folders from the environment, falling back to the platform's generic data
 * location. Both getters send what they find through resolvedPath(), which creates nothing, and an
 * empty string for "no location" passes from userDataFolder() on to userKeyFolder().
 */
#include "platform/DataLocations.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString fromEnvironment(const char *name)
{
    return qEnvironmentVariable(name);
}

}

QString DataLocations::resolvedPath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QString absolute = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
    // A home folder reached through a link is normal; resolve what exists so that the
    // same folder always gets the same name, before and after it is created.
    QString existing = absolute;
    QStringList missing;
    // Moves trailing names to missing until something exists: for /home/a/x/y with only /home/a
    // present, existing ends as /home/a and missing as x, y. The root stops the loop at the
    // latest. A link whose target is gone counts as missing.
    while (!QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return absolute;
    for (const QString &part : qAsConst(missing)) {
        // Only the root already ends in a slash; without the test its children would start with
        // two.
        if (!real.endsWith(QLatin1Char('/')))
            real += QLatin1Char('/');
        real += part;
    }
    return real;
}

QString DataLocations::userDataFolder()
{
    const QString configured = fromEnvironment("KESTRILON_DATA_DIR");
    if (!configured.isEmpty())
        return resolvedPath(configured);
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (generic.isEmpty())
        return QString();
    return resolvedPath(generic + QStringLiteral("/Kestrilon"));
}

QString DataLocations::userKeyFolder()
{
    const QString configured = fromEnvironment("KESTRILON_KEY_DIR");
    if (!configured.isEmpty())
        return resolvedPath(configured);
    const QString data = userDataFolder();
    if (data.isEmpty())
        return QString();
    return data + QStringLiteral("/keys");
}
