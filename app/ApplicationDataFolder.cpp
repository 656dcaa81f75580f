/*
 * Picks the folder the program keeps its files in, falling back to the current directory when the
 * user data folder is empty, and holds one answer behind a mutex once it is pinned.
 */
#include "app/ApplicationDataFolder.h"

#include "platform/DataLocations.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace {

QString resolveFolder()
{
    QString folder = DataLocations::userDataFolder();
    if (folder.isEmpty())
        folder = DataLocations::resolvedPath(QDir::currentPath());
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

struct Pinned
{
    QMutex mutex;
    QString folder;
};

Pinned& pinned()
{
    static Pinned instance;
    return instance;
}

}

QString applicationDataFolder()
{
    Pinned& p = pinned();
    {
        QMutexLocker lock(&p.mutex);
        if (!p.folder.isEmpty())
            return p.folder;
    }
    // Resolved outside the lock and not stored, so an unpinned call never fixes the folder.
    return resolveFolder();
}

QString pinApplicationDataFolder()
{
    Pinned& p = pinned();
    QMutexLocker lock(&p.mutex);
    if (p.folder.isEmpty())
        p.folder = resolveFolder();
    return p.folder;
}
