/*
 * Creates, lists, syncs and deletes folder trees. The recursive walks open a starting folder once
 * and reach what lies below through the descriptor of the folder that holds it, so renaming a
 * folder higher up does not lead them elsewhere. Listing throws Error on anything unexpected,
 * while creating, removing and syncing report failure by their return value.
 * RecoveryTemporaryFolder joins a lock to removal: take() locks a folder that already exists, and
 * remove() deletes it before letting the lock go.
 */
#include "next/recovery/native/RecoveryFolders.h"

#include "evidence/KestrilonNextError.h"
#include "platform/HeldFile.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void failRecoveryFolders(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Owns one descriptor and closes it on every way out, exceptions included. A failed open may be
// stored as it is: a negative value is not closed. Copying is forbidden because two owners would
// close the same number twice.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

// The names in a held folder, "." and ".." left out; false when it cannot be read.
bool namesIn(int folderFd, QList<QByteArray> &names)
{
    // Opening "." gives a separate directory stream with its own read offset. closedir can then
    // close it without touching the caller's descriptor, and the same folder can be listed again
    // from its start.
    const int copy = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return false;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
        errno = 0;
    }
    const bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

// Opens a folder from "/" without following any link: O_RDONLY so that it can be listed.
int openFolder(const QString &path)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!NewFile::splitPath(absolute, folders, leaf))
        return -1;
    const HeldFile parent = NewFile::holdFolder(folders);
    if (!parent.isValid())
        return -1;
    // The result does not depend on the parent handle, which closes on return. The caller owns it
    // and has to close it.
    return ::openat(parent.descriptor(), leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Appends a folder before its contents: a folder "a" holding "b.txt" gives "a/" and "a/b.txt". The
// prefix is empty or ends in "/", so names can simply be appended to it.
void listInto(int folderFd, const QString &prefix, QStringList &out, int depth)
{
    // The starting folder has depth 0, so sixteen nested levels are listed and a folder on the
    // seventeenth throws, even an empty one. The limit also bounds the descriptors held open at
    // once, one for each level.
    if (depth > 16)
        failRecoveryFolders("Unsupported restored entry");
    QList<QByteArray> names;
    if (!namesIn(folderFd, names))
        failRecoveryFolders("Restored inventory has a reparse point");
    for (const QByteArray &name : names) {
        struct stat info;
        if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            failRecoveryFolders("Restored inventory has a reparse point");
        const QString relative = prefix + QFile::decodeName(name);
        if (S_ISLNK(info.st_mode))
            failRecoveryFolders("Restored inventory redirects");
        if (S_ISREG(info.st_mode)) {
            out.append(relative);
        } else if (S_ISDIR(info.st_mode)) {
            out.append(relative + QLatin1Char('/'));
            Descriptor child(::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The entry may have changed since fstatat. ELOOP or ENOTDIR means that a link or
            // something else now stands where a folder was, so it is reported as a redirect.
            if (child.fd < 0)
                failRecoveryFolders(errno == ELOOP || errno == ENOTDIR ? "Restored inventory redirects"
                                                        : "Restored inventory has a reparse point");
            listInto(child.fd, relative + QLatin1Char('/'), out, depth + 1);
        } else {
            failRecoveryFolders("Unsupported restored entry");
        }
    }
}

// Empties a folder depth first, since a directory can be unlinked only when nothing is left in it.
// A failure is remembered in ok but does not stop the loop, so as much as possible is removed.
bool removeInside(int folderFd, int depth)
{
    if (depth > 64)
        return false;
    QList<QByteArray> names;
    if (!namesIn(folderFd, names))
        return false;
    bool ok = true;
    for (const QByteArray &name : names) {
        struct stat info;
        if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            Descriptor child(::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.fd >= 0) {
                // The call stands before "&& ok" so that it still runs after an earlier failure;
                // the other way round, it would be skipped.
                ok = removeInside(child.fd, depth + 1) && ok;
                ok = ::unlinkat(folderFd, name.constData(), AT_REMOVEDIR) == 0 && ok;
                continue;
            }
        }
        // A file, a link (removed itself, never followed) or a name that changed kind meanwhile.
        ok = ::unlinkat(folderFd, name.constData(), 0) == 0 && ok;
    }
    return ok;
}

// Syncs contents before the folder that names them. An entry that cannot be examined or opened, or
// that is a link, ends the walk at once, whereas a failed fsync is only recorded and the other
// entries are still synced.
bool syncInside(int folderFd, int depth)
{
    if (depth > 16)
        return false;
    QList<QByteArray> names;
    if (!namesIn(folderFd, names))
        return false;
    bool ok = true;
    for (const QByteArray &name : names) {
        struct stat info;
        if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode))
            return false;
        const bool folder = S_ISDIR(info.st_mode);
        // O_NONBLOCK keeps the open from waiting for a writer if the entry is a FIFO.
        Descriptor child(::openat(folderFd, name.constData(),
                                  (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (child.fd < 0)
            return false;
        if (folder)
            ok = syncInside(child.fd, depth + 1) && ok;
        ok = ::fsync(child.fd) == 0 && ok;
    }
    return ok;
}

}

QStringList listRestoredEntries(const QString &folder)
{
    Descriptor root(openFolder(folder));
    if (root.fd < 0)
        failRecoveryFolders("Restored inventory has a reparse point");
    QStringList out;
    listInto(root.fd, QString(), out, 0);
    // readdir gives names in no defined order, so sorting makes two listings of equal trees
    // comparable.
    std::sort(out.begin(), out.end()); // QString's operator< compares UTF-16 code units
    return out;
}

QString makeRecoveryFolder(const QString &parent, const QString &prefix)
{
    // mkdtemp writes the chosen characters over the six X's in this buffer, so afterwards it holds
    // the real path.
    QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return QString();
    // mkdtemp makes 0700; the parent's name becomes durable once the folder is kept.
    return QFile::decodeName(pattern);
}

bool removeRecoveryFolder(const QString &folder)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!NewFile::splitPath(absolute, folders, leaf))
        return false;
    const HeldFile parent = NewFile::holdFolder(folders);
    if (!parent.isValid())
        return false;
    bool ok = true;
    {
        Descriptor held(::openat(parent.descriptor(), leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A folder that is already gone counts as removed; any other failure to open it does not.
        if (held.fd < 0)
            return errno == ENOENT;
        ok = removeInside(held.fd, 0);
    }
    // The folder goes last, through its parent's descriptor. The result is true only if everything
    // inside went as well.
    return ::unlinkat(parent.descriptor(), leaf.constData(), AT_REMOVEDIR) == 0 && ok;
}

bool syncRecoveryTree(const QString &folder)
{
    Descriptor root(openFolder(folder));
    if (root.fd < 0)
        return false;
    bool ok = syncInside(root.fd, 0);
    ok = ::fsync(root.fd) == 0 && ok;
    // Syncing the parent makes the folder's own name durable, not just its contents.
    return NewFile::syncFolderOf(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())) && ok;
}

// Each early return leaves m_path empty, so a folder that could not be locked is not deleted by
// this object either.
void RecoveryTemporaryFolder::take(const QString &path)
{
    m_path.clear();
    if (path.isEmpty())
        return;
    QList<QByteArray> folders;
    QByteArray leaf;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!NewFile::splitPath(absolute, folders, leaf))
        return;
    const HeldFile parent = NewFile::holdFolder(folders);
    if (!parent.isValid())
        return;
    m_lock = LeftoverFile::lockOwnFolder(parent.descriptor(), leaf);
    if (m_lock >= 0)
        m_path = path;
}

// The lock is held until the folder is gone, so a sweep cannot take it halfway through. After
// keep() the path is empty and only the lock is released. A second call does nothing.
void RecoveryTemporaryFolder::remove()
{
    if (!m_path.isEmpty())
        removeRecoveryFolder(m_path);
    m_path.clear();
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
}

}
