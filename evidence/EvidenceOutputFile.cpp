/*
 * Writes sealed bytes under a pending name, reads them back, and then gives the file its final
 * name without replacing an existing one. A constructor creates the pending file or takes over an
 * abandoned empty one, locks it and records its device and inode numbers, which later steps
 * compare with what the descriptor or the name leads to. The calls go in the order construct,
 * writeSealed, commitAs; discardUnwritten instead drops a reservation that is still empty. File
 * names are resolved against the held folder descriptor, and a failed step throws the code the
 * caller supplied for it.
 */
#include "evidence/EvidenceOutputFile.h"

#include "evidence/KestrilonNextError.h"
#include "platform/NewFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One hook for the whole process, created on first use. Nothing here locks it, so set it while no
// other thread is using an output file.
EvidenceOutputFile::FaultFunction &faultFunction()
{
    static EvidenceOutputFile::FaultFunction function;
    return function;
}

// Returns 0 for no fault, also when no hook is set. The length pointer lets a hook shorten a
// write.
int injected(EvidenceOutputFile::Operation operation, const QByteArray &name, qint64 *length = nullptr)
{
    const EvidenceOutputFile::FaultFunction &function = faultFunction();
    return function ? function(operation, name, length) : 0;
}

constexpr qint64 writePiece = 65536;

// A file directly under the root, such as "/a", gives "/"; "/var/x/a" gives "/var/x".
QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Works in pieces so that beforePiece gets a turn regularly: 150000 bytes go out as 65536, 65536
// and 18928. If beforePiece throws, the pieces already written stay in the file.
bool writeAll(int fd, const QByteArray &name, const char *data, qint64 size, const std::function<void()> &beforePiece)
{
    qint64 done = 0;
    while (done < size) {
        if (beforePiece)
            beforePiece();
        qint64 length = std::min<qint64>(writePiece, size - done);
        const int error = injected(EvidenceOutputFile::Operation::Write, name, &length);
        // Keeps the hook's length between 0 and the bytes left. With an injected error the
        // shortened piece is still written before false is returned, which lets a test leave a
        // partly written file.
        length = std::max<qint64>(0, std::min<qint64>(length, size - done));
        // A short count is progress, not failure: only an error or no progress at all ends the write.
        qint64 written = 0;
        while (written < length) {
            const ssize_t n = ::write(fd, data + done + written, size_t(length - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            written += n;
        }
        done += written;
        if (error)
            return false;
    }
    return true;
}

bool readAll(int fd, char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before size bytes were read, which counts as failure like an
        // error.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Syncing a file does not make its directory entry durable, so the folder needs its own fsync
// after a rename. Opening "." through the held descriptor reaches the same folder even if its path
// has changed.
bool syncFolder(const HeldFile &folder, const QByteArray &name)
{
    if (injected(EvidenceOutputFile::Operation::SyncFolder, name))
        return false;
    const int fd = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// renameat2(RENAME_NOREPLACE); where the file system lacks it, a hard link (which never replaces
// either) followed by removing the pending name.
int renameNoReplace(const HeldFile &folder, const QByteArray &from, const QByteArray &to)
{
    if (const int error = injected(EvidenceOutputFile::Operation::Rename, to))
        return error;
    if (::renameat2(folder.descriptor(), from.constData(), folder.descriptor(), to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    // Only these two errors lead to the hard link. Others, such as EEXIST for a taken final name,
    // go straight back to the caller.
    if (error != EINVAL && error != ENOSYS)
        return error;
    if (::linkat(folder.descriptor(), from.constData(), folder.descriptor(), to.constData(), 0) != 0)
        return errno;
    // Between the link and this call the file has both names. If the removal fails, both remain
    // and the caller gets the error.
    if (::unlinkat(folder.descriptor(), from.constData(), 0) != 0)
        return errno;
    return 0;
}

}

void EvidenceOutputFile::setFaultForTesting(FaultFunction fault)
{
    faultFunction() = std::move(fault);
}

[[noreturn]] void EvidenceOutputFile::fail(const char *code) const
{
    throw KestrilonNext::Error(QString::fromLatin1(code));
}

// Keeps the path as the caller spelled it. verifyOpenFile compares m_path with the path the kernel
// reports, and commitAs compares m_folderPath as text, so an alias of the same folder does not
// match.
void EvidenceOutputFile::holdFolderOf(const QString &path)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!NewFile::splitPath(path, folders, leaf))
        fail(m_codes.unavailable);
    m_folder = NewFile::holdFolder(folders);
    if (!m_folder.isValid())
        fail(m_codes.unavailable);
    m_name = leaf;
    m_path = path;
    m_folderPath = folderOf(path);
}

EvidenceOutputFile::EvidenceOutputFile(const QString &path, const Codes &codes)
    : m_codes(codes)
{
    holdFolderOf(path);
    if (injected(Operation::Create, m_name))
        fail(m_codes.unavailable);
    // O_CREAT with O_EXCL fails if the name exists at all, even as a symbolic link, so an earlier
    // file is never reopened here.
    const int fd = ::openat(m_folder.descriptor(), m_name.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(m_codes.unavailable);
    m_fd = fd;
    struct stat st;
    // A reader that opened the new name before this lock would see a file still being written;
    // the file stays, empty, until a later run takes it over as abandoned.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor must be closed
        // before fail().
        close();
        fail(m_codes.unavailable);
    }
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
}

EvidenceOutputFile::EvidenceOutputFile(const QString &path, const Codes &codes, AbandonedReservation abandoned)
    : m_codes(codes)
{
    holdFolderOf(path);
    struct stat named;
    // Look before opening: only a plain file is ever opened for writing here.
    if (abandoned.olderThanNs <= 0
        || ::fstatat(m_folder.descriptor(), m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(named.st_mode))
        fail(m_codes.unavailable);
    // O_NONBLOCK keeps the open from waiting on a special file put under the name since the look
    // above. It is cleared again once the file is accepted.
    const int fd = ::openat(m_folder.descriptor(), m_name.constData(),
                            O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(m_codes.unavailable);
    m_fd = fd;
    struct stat st;
    // A live close holds its reservation locked; the lock of a killed one went with it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0) {
        close();
        fail(m_codes.unavailable);
    }
    const qint64 changedNs = changeTimeNs(st);
    // Judged on the fstat made under the lock: still empty, a single link, owned by this user, and
    // the same inode as the one looked at. A change time equal to the limit is already too recent.
    if (!S_ISREG(st.st_mode) || st.st_size != 0 || st.st_nlink != 1 || st.st_uid != ::geteuid()
        || st.st_dev != named.st_dev || st.st_ino != named.st_ino || changedNs >= abandoned.olderThanNs) {
        close();
        fail(m_codes.unavailable);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close();
        fail(m_codes.unavailable);
    }
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
}

// The change time is used because, unlike the modification time, a program cannot set it to a
// chosen value. For example, 5 s and 20 ns give 5000000020.
qint64 EvidenceOutputFile::changeTimeNs(const struct stat &st)
{
    return qint64(st.st_ctim.tv_sec) * 1000000000 + qint64(st.st_ctim.tv_nsec);
}

// Returns nanoseconds on the real-time clock, the scale of changeTimeNs, or 0 on failure, a limit
// that the takeover constructor refuses.
qint64 EvidenceOutputFile::processStartNs()
{
    // Field 22 of /proc/self/stat: clock ticks from boot to this process's start. The boot moment
    // on the real-time clock is now minus the time since boot.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The command name may itself contain spaces and parentheses, so only the last ')' marks its
    // end.
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    // Fields after the command name start at field 3.
    if (fields.size() < 20)
        return 0;
    bool ok = false;
    // Index 0 holds field 3, so field 22 is at 22 - 3 = 19.
    const qint64 startTicks = fields.at(19).toLongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || startTicks < 0 || ticksPerSecond <= 0)
        return 0;
    struct timespec real;
    struct timespec boot;
    if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return 0;
    const qint64 bootNs = (qint64(real.tv_sec) - qint64(boot.tv_sec)) * 1000000000
        + (qint64(real.tv_nsec) - qint64(boot.tv_nsec));
    // With 100 ticks per second a tick is 10000000 ns, so 2500 ticks put the start 25 s after
    // boot.
    return bootNs + startTicks * (1000000000 / ticksPerSecond);
}

EvidenceOutputFile::~EvidenceOutputFile()
{
    close();
}

// Gives up the lock along with the descriptor but leaves the name in place. The -1 makes a second
// call, such as the destructor's, do nothing.
void EvidenceOutputFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Removes the name only while the held file is empty and the name still leads to it. Otherwise the
// file stays and just the descriptor is closed.
void EvidenceOutputFile::discardUnwritten()
{
    if (m_fd < 0)
        return;
    struct stat held;
    struct stat named;
    if (::fstat(m_fd, &held) == 0 && held.st_size == 0 && quint64(held.st_dev) == m_device
        && quint64(held.st_ino) == m_inode
        && ::fstatat(m_folder.descriptor(), m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlinkat(m_folder.descriptor(), m_name.constData(), 0);
    close();
}

// Meant for one call per object: writing starts at the current offset, so a second call would
// append and fail the read-back or the size check.
void EvidenceOutputFile::writeSealed(const QByteArray &sealed, qint64 bound, const ReadBackCheck &check,
                                     const std::function<void()> &beforePiece)
{
    if (m_fd < 0)
        fail(m_codes.writeFailed);
    // Tested before the first write, so a refused size leaves the file empty and discardUnwritten
    // can still remove it.
    if (sealed.isEmpty() || sealed.size() > bound)
        fail(m_codes.outputBound);
    if (!writeAll(m_fd, m_name, sealed.constData(), sealed.size(), beforePiece))
        fail(m_codes.writeFailed);
    if (injected(Operation::Flush, m_name) || ::fsync(m_fd) != 0)
        fail(m_codes.flushFailed);
    // Writing left the offset at the end, where a read would return nothing.
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        fail(m_codes.rewindFailed);

    QByteArray back(sealed.size(), Qt::Uninitialized);
    if (!readAll(m_fd, back.data(), back.size()) || back != sealed)
        fail(m_codes.readbackFailed);
    // An empty check function counts as a failure, so the caller cannot skip its own judgement of
    // the bytes.
    if (!check || !check(back))
        fail(m_codes.readbackFailed);

    verifyOpenFile(sealed.size());
}

void EvidenceOutputFile::verifyOpenFile(qint64 expectedSize) const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || quint64(st.st_dev) != m_device
        || quint64(st.st_ino) != m_inode || qint64(st.st_size) != expectedSize || st.st_nlink == 0)
        fail(m_codes.identityFailed);

    // Where the descriptor lives now, compared exactly: Linux names are case-sensitive.
    char target[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd);
    const ssize_t length = ::readlink(link.constData(), target, PATH_MAX);
    // Linux adds " (deleted)" to the target of a removed file, so that fails the comparison too. A
    // length of PATH_MAX may mean a cut-off path and is refused.
    if (length <= 0 || length >= PATH_MAX || QByteArray(target, int(length)) != m_path.toUtf8())
        fail(m_codes.pathChanged);
}

// The final name must be in the same folder, since the rename and the sync both use the one held
// descriptor.
void EvidenceOutputFile::commitAs(const QString &finalPath)
{
    if (m_fd < 0)
        fail(m_codes.commitFailed);
    QList<QByteArray> folders;
    QByteArray finalName;
    if (!NewFile::splitPath(finalPath, folders, finalName) || folderOf(finalPath) != m_folderPath)
        fail(m_codes.commitFailed);
    if (injected(Operation::Flush, m_name) || ::fsync(m_fd) != 0)
        fail(m_codes.commitFailed);
    struct stat st;
    // Somebody may have put another file under the pending name; never give theirs the final name.
    if (::fstatat(m_folder.descriptor(), m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode)
        fail(m_codes.commitFailed);
    if (renameNoReplace(m_folder, m_name, finalName) != 0)
        fail(m_codes.commitFailed);
    // The outcome name must now lead to the file we wrote; if it does not, nothing is renamed back.
    if (::fstatat(m_folder.descriptor(), finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode)
        fail(m_codes.commitFailed);
    // Updated before the folder sync, so the object names the file correctly even if the sync
    // fails. A commitFailed code therefore does not prove that the final name is absent.
    m_name = finalName;
    m_path = finalPath;
    if (!syncFolder(m_folder, finalName))
        fail(m_codes.commitFailed);
}
