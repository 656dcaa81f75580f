/*
 * Settles leftover files in one folder through descriptors rather than paths: the folder is opened
 * once, and entries are examined, published or settled relative to that descriptor. run() and
 * dropSecondNames() walk a list of names taken beforehand, so an entry may change before its turn
 * and is identified by device and inode number. These two and setAside() each use a quarantine
 * folder that is opened at the first request for its descriptor and removed again if it was made
 * for nothing. readAll() and the two ownership checks work on a descriptor the caller has opened,
 * and leave it open.
 */
#include "platform/PendingRecordSweep.h"

#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns the descriptor of the quarantine folder for one sweep. Whoever places a file there must
// call markUsed(), or the destructor tries to remove a folder this object made.
class SweepQuarantine
{
public:
    explicit SweepQuarantine(const QString &path) : m_path(path) {}
    ~SweepQuarantine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Made for nothing: it goes again (only while empty).
        if (m_created && !m_used)
            ::rmdir(QFile::encodeName(m_path).constData());
    }
    void markUsed() { m_used = true; }
    SweepQuarantine(const SweepQuarantine &) = delete;
    SweepQuarantine &operator=(const SweepQuarantine &) = delete;

    int descriptor()
    {
        // An open folder is handed out again. An empty path means there is no quarantine and gives
        // -1; after a failed attempt the next call tries once more.
        if (m_fd >= 0 || m_path.isEmpty())
            return m_fd;
        bool created = false;
        m_fd = LeftoverFile::openQuarantineFolder(AT_FDCWD, QFile::encodeName(m_path), &created);
        // Once set it stays set: a second attempt that finds the folder already there must not
        // forget that the first one made it.
        m_created = m_created || created;
        if (m_fd >= 0)
            NewFile::syncFolderOf(m_path);
        return m_fd;
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_created = false;
    bool m_used = false;
};

bool sweepSameFile(const struct stat &a, const struct stat &b)
{
    // Inode numbers are unique only within one file system, so the device must match too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}

bool PendingRecordSweep::readAll(int descriptor, qint64 size, qint64 limit, QByteArray &bytes)
{
    // Checked before the buffer is sized. 'limit' must itself fit an int, because resize() is
    // given int(size).
    if (size < 0 || size > limit)
        return false;
    bytes.resize(int(size));
    qint64 done = 0;
    while (done < size) {
        // pread() takes its own offset and leaves the descriptor's position alone. A short read
        // goes on where it stopped: of 10 bytes, after 6 have come, 4 more are asked for at offset
        // 6.
        const ssize_t n = ::pread(descriptor, bytes.data() + done, size_t(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero here means the file ended before 'size' bytes, so it shrank after it was measured.
        if (n <= 0)
            return false;
        done += n;
    }
    // One byte is tried past the end: only 0 confirms that the file did not grow. A byte read or
    // an error both answer false.
    char extra = 0;
    return ::pread(descriptor, &extra, 1, done) == 0;
}

PendingRecordSweep::Result PendingRecordSweep::run(const QString &folderPath, const QRegularExpression &pendingPattern,
                                                   const WholeFunction &isWhole, const QString &quarantinePath,
                                                   bool removalNames)
{
    Result result;
    QList<QByteArray> folders;
    QByteArray leaf;
    // The added "x" stands in for a file name, so the whole of folderPath comes back as folders;
    // 'leaf' is not used.
    if (!NewFile::splitPath(folderPath + QStringLiteral("/x"), folders, leaf))
        return result;
    const HeldFile held = NewFile::holdFolder(folders);
    if (!held.isValid())
        return result;
    const int folder = ::openat(held.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return result;
    SweepQuarantine quarantine(quarantinePath);

    // Data never goes for want of a place to keep it.
    const auto settle = [&](const QByteArray &name, bool holdsData) {
        QByteArray placed;
        // Only data needs a place to go, so empty files and second names never cause the
        // quarantine folder to be made.
        const int into = holdsData ? quarantine.descriptor() : -1;
        if (holdsData && into < 0)
            return;
        const LeftoverFile::Outcome outcome = LeftoverFile::settle(folder, name, {}, into, &placed);
        if (outcome == LeftoverFile::Outcome::Removed)
            ++result.removed;
        else if (outcome == LeftoverFile::Outcome::Quarantined) {
            quarantine.markUsed();
            result.quarantined.append(QFile::decodeName(placed));
        }
    };

    const QStringList names = QDir(folderPath).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QByteArray native = QFile::encodeName(name);
        const bool removal = removalNames && LeftoverFile::isRemovalName(native);
        const QRegularExpressionMatch match = pendingPattern.match(name);
        if (!removal && !match.hasMatch())
            continue;
        // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO without a
        // writer from hanging the sweep.
        const int fd = ::openat(folder, native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // 'opened' is the file behind fd, 'named' what the name means once the lock is held. If
        // they differ, the name was replaced in between and the entry is left alone.
        struct stat opened {}, named {};
        // A live writer holds its pending file locked: it is not left over.
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0
            || ::fstatat(folder, native.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sweepSameFile(opened, named)) {
            ::close(fd);
            continue;
        }
        // A flock belongs to the open file, so while fd stays open a second open of the same file
        // could not get the lock, even in this process.
        if (opened.st_size == 0 || opened.st_nlink > 1) {
            ::close(fd); // settle() takes the lock again itself
            settle(native, false);
            continue;
        }
        // A removal name has no record name to publish under, so its data goes to the quarantine
        // even if the name also matches the pattern.
        if (removal) {
            ::close(fd);
            settle(native, true);
            continue;
        }
        const QString ownName = match.captured(1);
        const QByteArray ownNative = QFile::encodeName(ownName);
        struct stat own {};
        // Only ENOENT proves the name free; any other error counts as taken, so doubt leads to the
        // quarantine and not to publishing.
        const bool ownTaken = ::fstatat(folder, ownNative.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
        // fd stays open and locked from the judgement to the publishing, so the file that was
        // judged is the one published.
        if (!ownTaken && !ownName.isEmpty() && isWhole && isWhole(fd, qint64(opened.st_size))) {
            const NewFile::Status status = NewFile::publishDescriptor(folder, fd, native, ownNative);
            ::close(fd);
            if (status == NewFile::Status::Ok || status == NewFile::Status::PendingNameLeft) {
                result.finished.append(ownName);
                continue;
            }
        } else {
            ::close(fd);
        }
        settle(native, true);
    }
    ::close(folder);
    return result;
}

QString PendingRecordSweep::setAside(const QString &folderPath, const QString &name, const QString &quarantinePath,
                                     bool *removed)
{
    if (removed)
        *removed = false;
    QList<QByteArray> folders;
    QByteArray leaf;
    // A name with a slash could lead out of the folder, so it is refused.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !NewFile::splitPath(folderPath + QStringLiteral("/x"), folders, leaf))
        return QString();
    const HeldFile held = NewFile::holdFolder(folders);
    if (!held.isValid())
        return QString();
    const int folder = ::openat(held.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return QString();
    SweepQuarantine quarantine(quarantinePath);
    QString placedName;
    const int into = quarantine.descriptor();
    if (into >= 0) {
        QByteArray placed;
        const LeftoverFile::Outcome outcome = LeftoverFile::settle(folder, QFile::encodeName(name), {}, into, &placed);
        if (outcome == LeftoverFile::Outcome::Quarantined) {
            quarantine.markUsed();
            placedName = QFile::decodeName(placed);
        } else if (outcome == LeftoverFile::Outcome::Removed && removed) {
            *removed = true;
        }
    }
    ::close(folder);
    return placedName;
}

bool PendingRecordSweep::ownPrivateFile(int descriptor)
{
    struct stat st {};
    // The mask 022 covers writing by group and others: mode 0644 passes, 0664 does not.
    return ::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1
        && (st.st_mode & 022) == 0;
}

bool PendingRecordSweep::ownPrivateFolder(int descriptor)
{
    struct stat st {};
    // Stricter than for files: 077 refuses any right of group or others, so 0700 passes and 0750
    // does not.
    return ::fstat(descriptor, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

int PendingRecordSweep::dropSecondNames(const QString &folderPath, const OwnNameFunction &ownNameOf,
                                        const QString &quarantinePath)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!NewFile::splitPath(folderPath + QStringLiteral("/x"), folders, leaf))
        return 0;
    const HeldFile held = NewFile::holdFolder(folders);
    if (!held.isValid())
        return 0;
    const int folder = ::openat(held.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;
    SweepQuarantine quarantine(quarantinePath);
    int dropped = 0;
    const QStringList names = QDir(folderPath).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString ownName = ownNameOf(name);
        if (ownName.isEmpty() || ownName == name)
            continue;
        const QByteArray native = QFile::encodeName(name);
        struct stat pending {}, own {};
        if (::fstatat(folder, native.constData(), &pending, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(pending.st_mode)
            || ::fstatat(folder, QFile::encodeName(ownName).constData(), &own, AT_SYMLINK_NOFOLLOW) != 0
            || !sweepSameFile(pending, own) || pending.st_nlink < 2)
            continue;
        // What settle() captures is judged again: a second name goes; a file that lost its other
        // name meanwhile goes back; anything swapped in moves to the quarantine, never away.
        const int into = quarantine.descriptor();
        // Without a quarantine no later name could be settled either, so the loop ends instead of
        // going on.
        if (into < 0)
            break;
        const LeftoverFile::Outcome outcome =
            LeftoverFile::settle(folder, native, {{quint64(own.st_dev), quint64(own.st_ino)}}, into);
        if (outcome == LeftoverFile::Outcome::Removed)
            ++dropped;
        else if (outcome == LeftoverFile::Outcome::Quarantined)
            quarantine.markUsed();
    }
    ::close(folder);
    return dropped;
}
