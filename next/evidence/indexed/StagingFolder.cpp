/*
 * Makes a private folder beside an export's final place and ends by either renaming it there or
 * deleting it with its contents. create() records the device and inode of the new folder;
 * stillHeld(), which the destructor asks first, and publishAs() compare against that pair, so
 * another folder put under the same name is not taken for this one. m_published tells the
 * destructor to leave the folder alone.
 */
#include "next/evidence/indexed/StagingFolder.h"

#include "platform/NewFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes everything below the folder held by 'folderFd'; links are removed, never followed.
void removeContents(int folderFd, int depth)
{
    // Bounds the recursion and the descriptors it holds open, one or more per level. Anything
    // nested deeper stays, and so do the folders above it, because AT_REMOVEDIR removes only an
    // empty folder.
    if (depth > 64)
        return;
    // Opening "." gives the listing a descriptor of its own: fdopendir takes it over and closedir
    // closes it, while folderFd stays usable for the removals below.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    // The names are gathered before anything is removed, so that deleting does not disturb the
    // running readdir.
    QList<QByteArray> names;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    for (const QByteArray &name : names) {
        struct stat st;
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            // The entry may be replaced between fstatat and openat, so the opened folder must have
            // the same device and inode before it is emptied and removed.
            struct stat opened;
            const bool same = ::fstat(sub, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
            if (same)
                removeContents(sub, depth + 1);
            ::close(sub);
            if (same)
                ::unlinkat(folderFd, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folderFd, name.constData(), 0);
        }
    }
}

}

std::unique_ptr<StagingFolder> StagingFolder::create(const QString &parent, const QString &prefix)
{
    std::unique_ptr<StagingFolder> staging(new StagingFolder);
    staging->m_parent = parent;
    const QByteArray nativeParent = QFile::encodeName(parent);
    // O_PATH is enough here, as this descriptor only anchors the later calls that take a name
    // relative to the parent.
    staging->m_parentFd = ::open(nativeParent.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staging->m_parentFd < 0)
        return nullptr;
    QByteArray templ = nativeParent + '/' + QFile::encodeName(prefix) + "XXXXXX";
    if (!::mkdtemp(templ.data()))
        return nullptr;
    // mkdtemp has overwritten the six X in place. With parent "/a" and prefix ".x-", mid(3) skips
    // "/a/" and leaves a name such as ".x-Ab12Cd".
    staging->m_name = QFile::decodeName(templ.mid(nativeParent.size() + 1));
    const QByteArray name = QFile::encodeName(staging->m_name);
    staging->m_folderFd = ::openat(staging->m_parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (staging->m_folderFd < 0 || ::fstat(staging->m_folderFd, &st) != 0 || st.st_uid != ::geteuid()
        || (st.st_mode & 07777) != 0700) {
        // Not provably the folder mkdtemp made: leave it, whatever it is.
        staging->m_published = true;
        return nullptr;
    }
    staging->m_device = st.st_dev;
    staging->m_inode = st.st_ino;
    return staging;
}

StagingFolder::~StagingFolder()
{
    // On an early failure in create() m_folderFd is still -1, so nothing is removed and only the
    // open descriptors are closed.
    if (!m_published && m_folderFd >= 0 && stillHeld()) {
        removeContents(m_folderFd, 0);
        ::unlinkat(m_parentFd, QFile::encodeName(m_name).constData(), AT_REMOVEDIR);
    }
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    if (m_parentFd >= 0)
        ::close(m_parentFd);
}

bool StagingFolder::stillHeld() const
{
    struct stat st;
    return m_folderFd >= 0
           && ::fstatat(m_parentFd, QFile::encodeName(m_name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
           && S_ISDIR(st.st_mode) && st.st_dev == m_device && st.st_ino == m_inode;
}

bool StagingFolder::entries(QStringList &names) const
{
    names.clear();
    const int listFd = ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return false;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return false;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be zero before the loop.
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    const bool ok = errno == 0;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return ok;
}

int StagingFolder::publishAs(const QString &finalName)
{
    int error = 0;
    const NewFile::Status status = NewFile::publishFolder(m_parentFd, QFile::encodeName(m_name), quint64(m_device),
                                                          quint64(m_inode), QFile::encodeName(finalName), &error);
    if (status == NewFile::Status::Ok || status == NewFile::Status::SyncFailed) {
        // A folder sync that fails after the rename still leaves the whole folder, its files each
        // synced, under its final name: it is published, and removing it now would lose it.
        struct stat st;
        // The final name must lead to the recorded folder before success is reported; m_name then
        // changes too, so that path() gives the new place.
        if (::fstatat(m_parentFd, QFile::encodeName(finalName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && st.st_dev == m_device && st.st_ino == m_inode) {
            m_name = finalName;
            m_published = true;
            return 0;
        }
    }
    // EIO stands in when no error number was given, since 0 would read as success.
    return error ? error : EIO;
}
