#include "platform/LeftoverFile.h"

#include "platform/DiskWrite.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray leftoverAsideName()
{
    quint32 bits[4];
    QRandomGenerator::system()->fillRange(bits);
    return QByteArrayLiteral(".removing-") + QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex();
}

// Back under its own name, never over a name taken meanwhile (then it stays under the removal
// name, found again next time).
void putBack(int folderFd, const QByteArray &aside, const QByteArray &name)
{
    ::renameat2(folderFd, aside.constData(), folderFd, name.constData(), RENAME_NOREPLACE);
}

// A visible name in the quarantine folder, new-only.
bool moveToQuarantine(int folderFd, const QByteArray &aside, int quarantineFd, const QByteArray &name,
                      QByteArray &placed)
{
    QByteArray base = name;
    while (base.startsWith('.'))
        base.remove(0, 1);
    if (base.isEmpty())
        base = "leftover";
    for (int attempt = 0; attempt < 100; ++attempt) {
        placed = attempt == 0 ? base : base + '-' + QByteArray::number(attempt + 1);
        if (::renameat2(folderFd, aside.constData(), quarantineFd, placed.constData(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Everything below a held folder of leftovers, through descriptors: a link is removed itself,
// never followed. False when anything stayed.
bool removeLeftoverTree(int folderFd, int depth)
{
    if (depth > 32)
        return false;
    const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return false;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    QList<QByteArray> names;
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    bool emptied = true;
    for (const QByteArray &name : qAsConst(names)) {
        struct stat st {};
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                emptied = false;
                continue;
            }
            emptied = removeLeftoverTree(child, depth + 1) && emptied;
            ::close(child);
            emptied = ::unlinkat(folderFd, name.constData(), AT_REMOVEDIR) == 0 && emptied;
        } else {
            emptied = ::unlinkat(folderFd, name.constData(), 0) == 0 && emptied;
        }
    }
    return emptied;
}

}

bool LeftoverFile::isRemovalName(const QByteArray &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.removing-(?:[0-9]{1,20}-)?[0-9a-f]{32}\\z"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

int LeftoverFile::openQuarantineFolder(int parentFd, const QByteArray &name, bool *created)
{
    if (created)
        *created = false;
    if (name.isEmpty() || name.contains('\0'))
        return -1;
    if (::mkdirat(parentFd, name.constData(), 0700) == 0) {
        if (created)
            *created = true;
    } else if (errno != EEXIST) {
        return -1;
    }
    const int fd = ::openat(parentFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

LeftoverFile::Outcome LeftoverFile::settle(int folderFd, const QByteArray &name,
                                           const QSet<Identity> &protectedFiles, int quarantineFd,
                                           QByteArray *quarantinedAs)
{
    // One name directly in the folder, never a path into another one.
    if (name.isEmpty() || name.contains('/') || name.contains('\0') || name == "." || name == "..")
        return Outcome::Kept;
    // A file a live writer holds locked is left without touching its name: even a moment under
    // another name would fail that writer's own steps by name. A file found unlocked stays locked
    // by this probe until it is judged: its writer may have made it a moment ago and be about to
    // lock it; that writer then waits, and makes its file again if it was taken.
    int probe = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat probed {};
    if (probe >= 0) {
        bool locked = false;
        if (::fstat(probe, &probed) == 0 && S_ISREG(probed.st_mode)) {
            if (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
                locked = true;
            } else if (errno == EWOULDBLOCK) {
                ::close(probe);
                return Outcome::Kept;
            }
        }
        if (!locked) {
            ::close(probe);
            probe = -1;
        }
    }
    QByteArray aside;
    bool captured = false;
    for (int attempt = 0; attempt < 8 && !captured; ++attempt) {
        aside = leftoverAsideName();
        captured = ::renameat2(folderFd, name.constData(), folderFd, aside.constData(), RENAME_NOREPLACE) == 0;
        if (!captured && errno != EEXIST)
            break;
    }
    if (!captured) {
        if (probe >= 0)
            ::close(probe);
        return Outcome::Kept;
    }

    struct stat held {}, named {};
    int fd = -1;
    bool regular = false;
    bool unlocked = false;
    if (probe >= 0 && ::fstatat(folderFd, aside.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == probed.st_dev && named.st_ino == probed.st_ino && ::fstat(probe, &held) == 0) {
        // What was captured is what the probe holds locked.
        fd = probe;
        regular = true;
        unlocked = true;
    } else {
        if (probe >= 0)
            ::close(probe);
        fd = ::openat(folderFd, aside.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        regular = fd >= 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)
            && ::fstatat(folderFd, aside.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino;
        // A writer of this program holds its pending file locked while it lives: that one is not left over.
        unlocked = regular && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    const bool isProtected = protectedFiles.contains({quint64(held.st_dev), quint64(held.st_ino)});
    Outcome outcome = Outcome::Kept;
    if (!regular || !unlocked) {
        putBack(folderFd, aside, name);
    } else if (held.st_nlink > 1 || (quarantineFd < 0 && !isProtected)) {
        // Another name keeps the data, or the data is a copy the program can make again.
        if (::unlinkat(folderFd, aside.constData(), 0) == 0)
            outcome = Outcome::Removed;
    } else if (isProtected) {
        putBack(folderFd, aside, name);
    } else {
        QByteArray placed;
        if (moveToQuarantine(folderFd, aside, quarantineFd, name, placed)) {
            outcome = Outcome::Quarantined;
            if (quarantinedAs)
                *quarantinedAs = placed;
        }
    }
    // Lets a waiting writer go before the slow part.
    if (fd >= 0)
        ::close(fd);
    if (outcome == Outcome::Quarantined)
        DiskWrite::syncFolder(quarantineFd);
    if (outcome != Outcome::Kept)
        DiskWrite::syncFolder(folderFd);
    return outcome;
}

int LeftoverFile::settleCopiesIn(const QString &folderPath, const QRegularExpression &pendingPattern)
{
    const int folder = ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return 0;
    int settled = 0;
    const QStringList names = QDir(folderPath).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QByteArray native = QFile::encodeName(name);
        const QRegularExpressionMatch match = pendingPattern.match(name);
        if (!isRemovalName(native) && !match.hasMatch())
            continue;
        struct stat owner {};
        if (match.hasMatch() && match.lastCapturedIndex() >= 1
            && ::fstatat(folder, QFile::encodeName(match.captured(1)).constData(), &owner, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (settle(folder, native, {}, -1) != Outcome::Kept)
            ++settled;
    }
    ::close(folder);
    return settled;
}

int LeftoverFile::settleCopyFoldersIn(const QString &folderPath, const QRegularExpression &pendingPattern)
{
    const int parent = ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0)
        return 0;
    int settled = 0;
    const QStringList names = QDir(folderPath).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                         QDir::Name);
    for (const QString &name : names) {
        if (!pendingPattern.match(name).hasMatch())
            continue;
        const QByteArray native = QFile::encodeName(name);
        const int folder = ::openat(parent, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        struct stat held {}, named {};
        // Held by a live operation, or no longer the folder under that name: left alone.
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0 && ::fstat(folder, &held) == 0
            && ::fstatat(parent, native.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            const bool emptied = removeLeftoverTree(folder, 0);
            ::fsync(folder);
            if (emptied && ::unlinkat(parent, native.constData(), AT_REMOVEDIR) == 0)
                ++settled;
        }
        ::close(folder); // lets a waiting lockOwnFolder() find out
    }
    if (settled)
        DiskWrite::syncFolder(parent);
    ::close(parent);
    return settled;
}

int LeftoverFile::lockOwnFolder(int parentFd, const QByteArray &name)
{
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return -1;
    const int folder = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    int locked;
    do {
        locked = ::flock(folder, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat held {}, named {};
    if (locked != 0 || ::fstat(folder, &held) != 0 || ::fstatat(parentFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        ::close(folder);
        return -1;
    }
    return folder;
}
