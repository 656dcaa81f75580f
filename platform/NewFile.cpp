/*
 * Creates files and folders under names that must be free, fills them, and publishes them under a
 * final name without replacing one. Paths are walked folder by folder from the root, and later
 * calls work relative to the held folder descriptor, so renaming a parent does not redirect them.
 * A file goes through create(), write() or writeFrom(), then publishAs() or discard(); the object
 * keeps the descriptor, the current name and the last error throughout. The static publish
 * functions do the same for folders and for files opened elsewhere. Removal by name of files goes
 * through removeOwnName(), and the test hooks are process-wide state.
 */
#include "platform/NewFile.h"

#include "platform/DiskWrite.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The static is built on the first call, so a hook can be set whatever order the program's other
// statics are built in.
NewFile::FaultFunction &faultFunction()
{
    static NewFile::FaultFunction function;
    return function;
}

NewFile::LockGapFunction &lockGapFunction()
{
    static NewFile::LockGapFunction function;
    return function;
}

// An empty hook gives 0, the same answer as a hook that lets the operation run, so callers need
// only one test.
int injected(NewFile::Operation operation, const QByteArray &name)
{
    const NewFile::FaultFunction &function = faultFunction();
    return function ? function(operation, name) : 0;
}

// An injected error skips the real sync. publishFolder() and publishDescriptor() repeat this pair
// of steps themselves because they have a bare descriptor, not a HeldFile.
int syncFolder(const HeldFile &folder, const QByteArray &nameForFaults)
{
    if (const int error = injected(NewFile::Operation::SyncFolder, nameForFaults))
        return error;
    return DiskWrite::syncFolder(folder.descriptor());
}

// An inode number is unique only within its device, so both must match. The callers keep the file
// open while comparing, which stops the number from being reused for another file.
bool sameObject(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray asideName()
{
    // Four 32-bit values are 16 bytes, hence 32 hex digits after the prefix: the form LeftoverFile
    // documents as a removal name, so an entry stranded here by a kill can be found again.
    quint32 bits[4];
    QRandomGenerator::system()->fillRange(bits);
    return QByteArrayLiteral(".removing-")
        + QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex();
}

// Moves an entry to a new name in the same folder without replacing anything.
int moveAside(int folder, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Just these two errors mean that the file system or kernel lacks the flag. Others, EEXIST
    // among them, are real answers and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // Without the no-replace rename: a link never replaces either (files only).
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0)
        return errno;
    // Between the link and this unlink the file has both names; if the unlink fails, both remain
    // and the error is returned.
    return ::unlinkat(folder, from.constData(), 0) == 0 ? 0 : errno;
}

enum class Removal { Removed, Elsewhere, Gone, Failed };

// Removes 'name' only if it is the file 'own'. Checking the name and then unlinking it would
// act on whatever another process put there in between, so the entry is first moved to a fresh
// random name (an atomic capture of what the name held), checked there by inode, and removed if
// ours; anything else goes back under its name.
Removal removeOwnName(int dir, const QByteArray &name, const struct stat &own, int &error)
{
    // The fault strikes before anything moves, so an injected failure leaves the name exactly as
    // it was.
    error = injected(NewFile::Operation::Remove, name);
    if (error)
        return Removal::Failed;
    QByteArray aside;
    // Only a clash with an existing random name is worth another try. After eight clashes the
    // error is still EEXIST and the answer is Failed.
    for (int attempt = 0; attempt < 8; ++attempt) {
        aside = asideName();
        // On a file system without the no-replace rename a fresh random name is free anyway.
        if (::renameat2(dir, name.constData(), dir, aside.constData(), RENAME_NOREPLACE) == 0
            || ((errno == EINVAL || errno == ENOSYS)
                && ::renameat(dir, name.constData(), dir, aside.constData()) == 0)) {
            error = 0;
            break;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    // Nothing has moved in either case. ENOENT is told apart because a name that is already gone
    // needs no removal, which the publishing functions accept as success.
    if (error)
        return error == ENOENT ? Removal::Gone : Removal::Failed;

    struct stat captured;
    // A failed fstatat counts as not ours, so an entry that cannot be identified is put back, not
    // deleted. Links are not followed: a link to our file is a different object from the file.
    const bool ours = ::fstatat(dir, aside.constData(), &captured, AT_SYMLINK_NOFOLLOW) == 0
        && sameObject(captured, own);
    if (ours && ::unlinkat(dir, aside.constData(), 0) == 0)
        return Removal::Removed;
    // When the file is ours, errno still holds the unlinkat error; it has to be saved here because
    // moveAside() can overwrite it.
    error = ours ? errno : ESTALE;
    // Whatever could not be removed keeps its name; if that name was taken meanwhile it stays
    // under the random one rather than replace anything.
    moveAside(dir, aside, name);
    return ours ? Removal::Failed : Removal::Elsewhere;
}

}

// Passing an empty function turns injection off again. The hook applies to every NewFile in the
// process.
void NewFile::setFaultForTesting(FaultFunction fault)
{
    faultFunction() = std::move(fault);
}

void NewFile::setLockGapForTesting(LockGapFunction function)
{
    lockGapFunction() = std::move(function);
}

NewFile::~NewFile()
{
    close();
}

// The source gives up its descriptor; otherwise both destructors would close the same number, and
// the second could hit an unrelated file opened in between.
NewFile::NewFile(NewFile &&other) noexcept
    : m_folder(std::move(other.m_folder)),
      m_folderPath(std::move(other.m_folderPath)),
      m_name(std::move(other.m_name)),
      m_fd(other.m_fd),
      m_error(other.m_error)
{
    other.m_fd = -1;
}

NewFile &NewFile::operator=(NewFile &&other) noexcept
{
    if (this != &other) {
        // Closes the file held so far, which keeps its name on disk, before its descriptor number
        // is overwritten and leaked. The self-assignment test above keeps this from closing the
        // very file being assigned.
        close();
        m_folder = std::move(other.m_folder);
        m_folderPath = std::move(other.m_folderPath);
        m_name = std::move(other.m_name);
        m_fd = other.m_fd;
        m_error = other.m_error;
        other.m_fd = -1;
    }
    return *this;
}

// Gives "/a/b.txt" as folders {"a"} and leaf "b.txt", and "/x" as no folders and leaf "x". Both
// outputs stay empty unless every component is valid.
bool NewFile::splitPath(const QString &path, QList<QByteArray> &folders, QByteArray &leaf)
{
    folders.clear();
    leaf.clear();
    if (!path.startsWith(QLatin1Char('/')) || path.size() < 2)
        return false;
    // The leading slash is dropped first, since splitting it would yield an empty first component.
    // "/a//b" and "/a/" still yield empty ones, which go to validName() like the rest.
    const QList<QByteArray> parts = path.mid(1).toUtf8().split('/');
    for (const QByteArray &part : parts) {
        if (!HeldFile::validName(part))
            return false;
    }
    folders = parts;
    leaf = folders.takeLast();
    return true;
}

// Each folder is opened relative to the one before it, so the walk never hands a whole path to the
// kernel. An empty list answers the root itself, as "/x" needs.
HeldFile NewFile::holdFolder(const QList<QByteArray> &folders)
{
    HeldFile::Fault fault = HeldFile::Fault::None;
    HeldFile current = HeldFile::openRoot(fault);
    if (fault != HeldFile::Fault::None)
        return HeldFile();
    for (const QByteArray &name : folders) {
        HeldFile next = HeldFile::openFolder(current, name, fault);
        if (fault != HeldFile::Fault::None)
            return HeldFile();
        current = std::move(next);
    }
    return current;
}

NewFile NewFile::create(const QString &path, mode_t mode, Status &status)
{
    NewFile file;
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!splitPath(path, folders, leaf)) {
        status = Status::InvalidPath;
        return file;
    }
    file.m_folder = holdFolder(folders);
    if (!file.m_folder.isValid()) {
        status = Status::FolderUnavailable;
        return file;
    }
    // Injected errors are mapped like real ones, so a test can provoke Exists as well as
    // CreateFailed.
    if (const int error = injected(Operation::Create, leaf)) {
        status = file.fail(error == EEXIST ? Status::Exists : Status::CreateFailed, error);
        return file;
    }
    file.m_name = leaf;
    file.m_folderPath = folders.isEmpty()
        ? QStringLiteral("/")
        : QLatin1Char('/') + QString::fromUtf8(folders.join('/'));
    // A clean-up of leftovers can meet the file before it is locked and take it (it holds the
    // lock while it judges): then the name is free again, and the file is made anew.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_EXCL makes the creation fail if the name holds anything at all, so success proves that
        // this call made the file.
        const int fd = ::openat(file.m_folder.descriptor(), leaf.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            const int error = errno;
            // Without this, path() would name a file that belongs to somebody else.
            file.m_name.clear();
            status = file.fail(error == EEXIST ? Status::Exists : Status::CreateFailed, error);
            return file;
        }
        file.m_fd = fd;
        if (const LockGapFunction &gap = lockGapFunction())
            gap(leaf);
        // Waits: a reader or a clean-up that got in before this lock lets go within moments.
        int locked;
        // A signal can interrupt the wait without the lock having been granted, so only EINTR is
        // retried.
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            file.discard();
            status = file.fail(Status::CreateFailed, error);
            return file;
        }
        struct stat own, named;
        // Having the lock does not prove that the name survived the wait. The descriptor's inode
        // is compared with the one the name holds now; only a match makes the file usable.
        if (::fstat(fd, &own) == 0 && ::fstatat(file.m_folder.descriptor(), leaf.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameObject(own, named)) {
            status = Status::Ok;
            return file;
        }
        // Taken away before the lock: not ours to remove by name any more.
        file.close();
    }
    // All eight files were taken away and each descriptor was closed in the loop, so the object
    // ends up closed and nameless, with EAGAIN as its error.
    file.m_name.clear();
    status = file.fail(Status::CreateFailed, EAGAIN);
    return file;
}

QString NewFile::path() const
{
    if (m_name.isEmpty())
        return QString();
    // The root is a special case: folder "/" and name "x" must give "/x", not "//x", while "/a"
    // gives "/a/x".
    const QString name = QString::fromUtf8(m_name);
    return m_folderPath == QLatin1String("/") ? QLatin1Char('/') + name
                                              : m_folderPath + QLatin1Char('/') + name;
}

// Records the error and passes the status through, so callers can return it in one step. A zero
// code becomes EIO, which keeps lastError() nonzero after a failure; later successes do not reset
// it.
NewFile::Status NewFile::fail(Status status, int error)
{
    m_error = error ? error : EIO;
    return status;
}

NewFile::Status NewFile::write(const char *data, qint64 size)
{
    if (m_fd < 0)
        return fail(Status::NotOpen, EBADF);
    if (size < 0)
        return fail(Status::WriteFailed, EINVAL);
    // Asked once per call, not per system call, so an injected failure leaves none of this call's
    // bytes in the file.
    if (const int error = injected(Operation::Write, m_name))
        return fail(Status::WriteFailed, error);
    qint64 done = 0;
    // The kernel may accept fewer bytes than offered: of 10 bytes, a first write of 4 leaves done
    // at 4 and the next offers the remaining 6. A size of 0 skips the loop and gives Ok.
    while (done < size) {
        const ssize_t wrote = ::write(m_fd, data + done, size_t(size - done));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return fail(Status::WriteFailed, errno);
        }
        // No progress without an error would otherwise repeat forever.
        if (wrote == 0)
            return fail(Status::WriteFailed, EIO);
        done += wrote;
    }
    return Status::Ok;
}

// Copies from the source's current position in chunks of up to 1 MiB (1 << 20 bytes) until read()
// gives 0. Short reads are fine, as only the bytes received are passed to write(). The source
// descriptor is not closed.
NewFile::Status NewFile::writeFrom(int sourceDescriptor)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(sourceDescriptor, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(Status::WriteFailed, errno);
        if (got == 0)
            return Status::Ok;
        const Status wrote = write(buffer.constData(), got);
        if (wrote != Status::Ok)
            return wrote;
    }
}

// Makes the file's contents durable, not its name; the name lives in the folder, which is synced
// separately.
NewFile::Status NewFile::sync()
{
    if (m_fd < 0)
        return fail(Status::NotOpen, EBADF);
    if (const int error = injected(Operation::SyncFile, m_name))
        return fail(Status::SyncFailed, error);
    if (::fsync(m_fd) != 0)
        return fail(Status::SyncFailed, errno);
    return Status::Ok;
}

NewFile::Status NewFile::publishAs(const QString &finalName)
{
    if (m_fd < 0)
        return fail(Status::NotOpen, EBADF);
    const QByteArray target = finalName.toUtf8();
    if (!HeldFile::validName(target))
        return fail(Status::InvalidPath, EINVAL);
    // Contents are synced before the final name exists, so a crash cannot leave that name on a
    // file whose data never reached the disk.
    const Status synced = sync();
    if (synced != Status::Ok)
        return synced;

    // Taken from the descriptor, this identity later decides whether the pending name still holds
    // our file.
    struct stat own;
    if (::fstat(m_fd, &own) != 0)
        return fail(Status::PublishFailed, errno);
    if (const int error = injected(Operation::Rename, target))
        return fail(error == EEXIST ? Status::TargetExists : Status::PublishFailed, error);
    // Links the file this object created, whatever its pending name leads to now; an existing
    // final name is never replaced.
    char descriptorPath[32];
    // The longest result fits: 14 characters of prefix, at most 10 digits and the terminator make
    // 25 of the 32 bytes. The entry in /proc is itself a link, so linkat needs AT_SYMLINK_FOLLOW
    // to reach the open file.
    std::snprintf(descriptorPath, sizeof descriptorPath, "/proc/self/fd/%d", m_fd);
    if (::linkat(AT_FDCWD, descriptorPath, m_folder.descriptor(), target.constData(), AT_SYMLINK_FOLLOW)
        != 0) {
        const int error = errno;
        return fail(error == EEXIST ? Status::TargetExists : Status::PublishFailed, error);
    }
    // The file is published from here on. The name switches before the remaining steps so that
    // path() and discard() refer to the final name even if one of them fails.
    const QByteArray pending = m_name;
    m_name = target;
    const int syncError = syncFolder(m_folder, target);
    int removeError = 0;
    const Removal removal = removeOwnName(m_folder.descriptor(), pending, own, removeError);
    // If both steps failed, the sync error is the one reported. A pending name that had already
    // gone counts as success.
    if (syncError)
        return fail(Status::SyncFailed, syncError);
    if (removal == Removal::Elsewhere || removal == Removal::Failed)
        return fail(Status::PendingNameLeft, removeError);
    return Status::Ok;
}

// The file stays open during the removal, so its inode number remains a valid proof of identity.
// The object is closed whatever the outcome, and a second call gives NotOpen.
NewFile::Status NewFile::discard()
{
    if (m_fd < 0)
        return fail(Status::NotOpen, EBADF);
    struct stat own;
    Status status = Status::Ok;
    if (::fstat(m_fd, &own) != 0) {
        status = fail(Status::RemoveFailed, errno);
    } else {
        int error = 0;
        switch (removeOwnName(m_folder.descriptor(), m_name, own, error)) {
        case Removal::Removed:
            break;
        case Removal::Gone:
            status = fail(Status::RemoveFailed, ENOENT);
            break;
        case Removal::Elsewhere:
            status = fail(Status::RemoveFailed, ESTALE); // the name now leads elsewhere: left
            break;
        case Removal::Failed:
            status = fail(Status::RemoveFailed, error);
            break;
        }
    }
    close();
    return status;
}

void NewFile::close()
{
    if (m_fd >= 0) {
        ::close(m_fd); // also releases the flock
        // Marks the object as closed, so repeated calls and the destructor do nothing more.
        m_fd = -1;
    }
}

// Folders cannot be hard-linked, so unlike publishAs() this has to rename by name and check
// identity before and after. The caller supplies device and inode from the folder it filled.
NewFile::Status NewFile::publishFolder(int parentFd, const QByteArray &pendingName, quint64 device,
                                       quint64 inode, const QByteArray &finalName, int *error)
{
    auto failed = [error](Status status, int code) {
        if (error)
            *error = code ? code : EIO;
        return status;
    };
    if (error)
        *error = 0;
    if (parentFd < 0 || !HeldFile::validName(pendingName) || !HeldFile::validName(finalName))
        return failed(Status::InvalidPath, EINVAL);
    auto isHeldFolder = [device, inode](const struct stat &st) {
        return S_ISDIR(st.st_mode) && quint64(st.st_dev) == device && quint64(st.st_ino) == inode;
    };

    // SyncFailed from here up to the rename means that the final name has not been made yet.
    if (const int code = injected(Operation::SyncFile, pendingName))
        return failed(Status::SyncFailed, code);
    // Opened for reading because fsync needs a real descriptor, and without following a link so
    // that only the entry itself can match.
    const int fd = ::openat(parentFd, pendingName.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        // Not a folder, or a link, under the pending name: not the one that was held.
        if (openError == ENOTDIR || openError == ELOOP)
            return failed(Status::PublishFailed, ESTALE);
        return failed(openError == ENOENT ? Status::PublishFailed : Status::SyncFailed, openError);
    }
    struct stat opened;
    int code = 0;
    if (::fstat(fd, &opened) != 0)
        code = errno;
    else if (!isHeldFolder(opened))
        code = ESTALE;
    else if (::fsync(fd) != 0)
        code = errno;
    ::close(fd);
    // ESTALE stands for a wrong folder under the name, which is a publishing failure; other codes
    // come from fstat or fsync.
    if (code)
        return failed(code == ESTALE ? Status::PublishFailed : Status::SyncFailed, code);

    // The name is looked up again because it may have changed hands while fsync was running.
    struct stat named;
    if (::fstatat(parentFd, pendingName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(Status::PublishFailed, errno);
    if (!isHeldFolder(named))
        return failed(Status::PublishFailed, ESTALE);
    if (const int injectedError = injected(Operation::Rename, finalName))
        return failed(injectedError == EEXIST ? Status::TargetExists : Status::PublishFailed, injectedError);
    // There is no fallback for a file system without the no-replace rename: the link used for
    // files does not work on folders, so the answer is then PublishFailed.
    if (::renameat2(parentFd, pendingName.constData(), parentFd, finalName.constData(), RENAME_NOREPLACE) != 0) {
        const int renameError = errno;
        return failed(renameError == EEXIST || renameError == ENOTEMPTY ? Status::TargetExists
                                                                        : Status::PublishFailed,
                      renameError);
    }
    // Somebody may have put another object under the pending name between the check and the
    // rename: it goes back where it came from (or aside, never over a name), and nothing counts
    // as published.
    if (::fstatat(parentFd, finalName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !isHeldFolder(named)) {
        if (::renameat2(parentFd, finalName.constData(), parentFd, pendingName.constData(), RENAME_NOREPLACE) != 0)
            moveAside(parentFd, finalName, asideName());
        DiskWrite::syncFolder(parentFd);
        return failed(Status::PublishFailed, ESTALE);
    }
    // The folder already has its final name here, so a failure concerns only the durability of the
    // rename.
    if (const int syncError = injected(Operation::SyncFolder, finalName))
        return failed(Status::SyncFailed, syncError);
    if (const int syncError = DiskWrite::syncFolder(parentFd))
        return failed(Status::SyncFailed, syncError);
    return Status::Ok;
}

// Follows the steps of publishAs() for a file that no NewFile object owns. It takes no lock, and
// the descriptor stays open and remains the caller's.
NewFile::Status NewFile::publishDescriptor(int folderFd, int descriptor, const QByteArray &pendingName,
                                           const QByteArray &finalName, int *error)
{
    auto failed = [error](Status status, int code) {
        if (error)
            *error = code ? code : EIO;
        return status;
    };
    if (error)
        *error = 0;
    if (folderFd < 0 || descriptor < 0)
        return failed(Status::NotOpen, EBADF);
    if (!HeldFile::validName(pendingName) || !HeldFile::validName(finalName))
        return failed(Status::InvalidPath, EINVAL);
    struct stat own;
    if (::fstat(descriptor, &own) != 0)
        return failed(Status::PublishFailed, errno);
    // Refuses folders, devices and pipes before anything is synced or linked.
    if (!S_ISREG(own.st_mode))
        return failed(Status::PublishFailed, EINVAL);
    if (const int code = injected(Operation::SyncFile, pendingName))
        return failed(Status::SyncFailed, code);
    if (::fsync(descriptor) != 0)
        return failed(Status::SyncFailed, errno);
    if (const int code = injected(Operation::Rename, finalName))
        return failed(code == EEXIST ? Status::TargetExists : Status::PublishFailed, code);
    char descriptorPath[32];
    std::snprintf(descriptorPath, sizeof descriptorPath, "/proc/self/fd/%d", descriptor);
    if (::linkat(AT_FDCWD, descriptorPath, folderFd, finalName.constData(), AT_SYMLINK_FOLLOW) != 0) {
        const int code = errno;
        return failed(code == EEXIST ? Status::TargetExists : Status::PublishFailed, code);
    }
    // An injected error takes the place of the real sync. Either one is kept until the pending
    // name has been dealt with, then reported ahead of a removal problem.
    int syncError = injected(Operation::SyncFolder, finalName);
    if (!syncError)
        syncError = DiskWrite::syncFolder(folderFd);
    int removeError = 0;
    const Removal removal = removeOwnName(folderFd, pendingName, own, removeError);
    if (syncError)
        return failed(Status::SyncFailed, syncError);
    if (removal == Removal::Elsewhere || removal == Removal::Failed)
        return failed(Status::PendingNameLeft, removeError ? removeError : ESTALE);
    return Status::Ok;
}

// No descriptor is handed back and the umask applies to the mode. The last folder on the path must
// already exist, as missing parents are not made.
NewFile::Status NewFile::createFolder(const QString &path, mode_t mode, int *error)
{
    auto failed = [error](Status status, int code) {
        if (error)
            *error = code ? code : EIO;
        return status;
    };
    if (error)
        *error = 0;
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!splitPath(path, folders, leaf))
        return failed(Status::InvalidPath, EINVAL);
    HeldFile folder = holdFolder(folders);
    if (!folder.isValid())
        return failed(Status::FolderUnavailable, ENOENT);
    if (const int code = injected(Operation::Create, leaf))
        return failed(code == EEXIST ? Status::Exists : Status::CreateFailed, code);
    if (::mkdirat(folder.descriptor(), leaf.constData(), mode) != 0) {
        const int code = errno;
        return failed(code == EEXIST ? Status::Exists : Status::CreateFailed, code);
    }
    // The new entry is durable only once its parent is synced. After SyncFailed the folder exists,
    // so calling again with the same path gives Exists.
    if (const int code = syncFolder(folder, leaf))
        return failed(Status::SyncFailed, code);
    return Status::Ok;
}

// The last component only has to be well formed; it is not looked up, so this also works after
// that name was removed.
bool NewFile::syncFolderOf(const QString &path)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!splitPath(path, folders, leaf))
        return false;
    const HeldFile folder = holdFolder(folders);
    return folder.isValid() && DiskWrite::syncFolder(folder.descriptor()) == 0;
}
