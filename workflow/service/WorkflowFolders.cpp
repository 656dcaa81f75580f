/*
 * Checks and creates folders by absolute path, and identifies files by what the file system holds
 * instead of by spelling. The queries use stat(), which follows symbolic links, so a link is
 * judged by its target. A failed lookup yields false or zero, without a reason.
 */
#include "workflow/service/WorkflowFolders.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

namespace WorkflowFolders {

// Returns the path with repeated and trailing slashes removed, so "/a//b/" becomes "/a/b"; an
// empty result means refused.
QString usableAbsoluteFolder(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QString();
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    }
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Only whole components are refused: "/a/../b" fails, while "/a/..b" passes.
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool isFolder(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolders(const QString &path, mode_t mode)
{
    const QString folder = usableAbsoluteFolder(path);
    if (folder.isEmpty())
        return false;
    if (isFolder(folder))
        return true;
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        // EEXIST is expected for parents already present, but a plain file gives it too, so the
        // closing isFolder() decides. Folders made before a failure stay.
        if (::mkdir(QFile::encodeName(current).constData(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return isFolder(folder);
}

bool identityOf(const QString &path, Identity &identity)
{
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return true;
}

bool sameFile(const QString &first, const QString &second)
{
    Identity a;
    Identity b;
    // Inode numbers are unique only within one device, so both must match. Two missing paths never
    // count as the same file.
    return identityOf(first, a) && identityOf(second, b) && a.device == b.device
        && a.inode == b.inode;
}

qint64 regularFileSize(const QString &path)
{
    struct stat st;
    // Zero can mean an empty file as well as a missing or non-regular one; isRegularFile() tells
    // them apart.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return qint64(st.st_size);
}

bool isRegularFile(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0
        && S_ISREG(st.st_mode);
}

}
