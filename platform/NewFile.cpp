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

NewFile::FaultFunction &faultFunction()
{
    static NewFile::FaultFunction function;
    return function;
}

int injected(NewFile::Operation operation, const QByteArray &name)
{
    const NewFile::FaultFunction &function = faultFunction();
    return function ? function(operation, name) : 0;
}

int syncFolder(const HeldFile &folder, const QByteArray &nameForFaults)
{
    if (const int error = injected(NewFile::Operation::SyncFolder, nameForFaults))
        return error;
    return DiskWrite::syncFolder(folder.descriptor());
}

bool sameObject(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray asideName()
{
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
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // Without the no-replace rename: a link never replaces either (files only).
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0)
        return errno;
    return ::unlinkat(folder, from.constData(), 0) == 0 ? 0 : errno;
}

enum class Removal { Removed, Elsewhere, Gone, Failed };

// Removes 'name' only if it is the file 'own'. Checking the name and then unlinking it would
// act on whatever another process put there in between, so the entry is first moved to a fresh
// random name (an atomic capture of what the name held), checked there by inode, and removed if
// ours; anything else goes back under its name.
Removal removeOwnName(const HeldFile &folder, const QByteArray &name, const struct stat &own, int &error)
{
    error = injected(NewFile::Operation::Remove, name);
    if (error)
        return Removal::Failed;
    const int dir = folder.descriptor();
    QByteArray aside;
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
    if (error)
        return error == ENOENT ? Removal::Gone : Removal::Failed;

    struct stat captured;
    const bool ours = ::fstatat(dir, aside.constData(), &captured, AT_SYMLINK_NOFOLLOW) == 0
        && sameObject(captured, own);
    if (ours && ::unlinkat(dir, aside.constData(), 0) == 0)
        return Removal::Removed;
    error = ours ? errno : ESTALE;
    // Whatever could not be removed keeps its name; if that name was taken meanwhile it stays
    // under the random one rather than replace anything.
    moveAside(dir, aside, name);
    return ours ? Removal::Failed : Removal::Elsewhere;
}

// renameat2(RENAME_NOREPLACE); where the file system lacks it, a hard link (which never replaces
// either) followed by removing the old name does the same for a file.
int renameNoReplace(const HeldFile &fromFolder, const QByteArray &from, const HeldFile &toFolder,
                    const QByteArray &to, bool isFolder)
{
    if (const int error = injected(NewFile::Operation::Rename, to))
        return error;
    if (::renameat2(fromFolder.descriptor(), from.constData(), toFolder.descriptor(),
                    to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if ((error != EINVAL && error != ENOSYS) || isFolder)
        return error;
    if (::linkat(fromFolder.descriptor(), from.constData(), toFolder.descriptor(), to.constData(), 0)
        != 0)
        return errno;
    if (::unlinkat(fromFolder.descriptor(), from.constData(), 0) != 0)
        return errno;
    return 0;
}

}

void NewFile::setFaultForTesting(FaultFunction fault)
{
    faultFunction() = std::move(fault);
}

NewFile::~NewFile()
{
    close();
}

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

bool NewFile::splitPath(const QString &path, QList<QByteArray> &folders, QByteArray &leaf)
{
    folders.clear();
    leaf.clear();
    if (!path.startsWith(QLatin1Char('/')) || path.size() < 2)
        return false;
    const QList<QByteArray> parts = path.mid(1).toUtf8().split('/');
    for (const QByteArray &part : parts) {
        if (!HeldFile::validName(part))
            return false;
    }
    folders = parts;
    leaf = folders.takeLast();
    return true;
}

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
    if (const int error = injected(Operation::Create, leaf)) {
        status = file.fail(error == EEXIST ? Status::Exists : Status::CreateFailed, error);
        return file;
    }
    const int fd = ::openat(file.m_folder.descriptor(), leaf.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        status = file.fail(error == EEXIST ? Status::Exists : Status::CreateFailed, error);
        return file;
    }
    file.m_fd = fd;
    file.m_name = leaf;
    file.m_folderPath = folders.isEmpty()
        ? QStringLiteral("/")
        : QLatin1Char('/') + QString::fromUtf8(folders.join('/'));
    // A reader that got in between creation and this lock would read a file still being written.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        file.discard();
        status = file.fail(Status::CreateFailed, error);
        return file;
    }
    status = Status::Ok;
    return file;
}

QString NewFile::path() const
{
    if (m_name.isEmpty())
        return QString();
    const QString name = QString::fromUtf8(m_name);
    return m_folderPath == QLatin1String("/") ? QLatin1Char('/') + name
                                              : m_folderPath + QLatin1Char('/') + name;
}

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
    if (const int error = injected(Operation::Write, m_name))
        return fail(Status::WriteFailed, error);
    qint64 done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(m_fd, data + done, size_t(size - done));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return fail(Status::WriteFailed, errno);
        }
        if (wrote == 0)
            return fail(Status::WriteFailed, EIO);
        done += wrote;
    }
    return Status::Ok;
}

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
    const Status synced = sync();
    if (synced != Status::Ok)
        return synced;

    struct stat own;
    if (::fstat(m_fd, &own) != 0)
        return fail(Status::PublishFailed, errno);
    if (const int error = injected(Operation::Rename, target))
        return fail(error == EEXIST ? Status::TargetExists : Status::PublishFailed, error);
    // Links the file this object created, whatever its pending name leads to now; an existing
    // final name is never replaced.
    char descriptorPath[32];
    std::snprintf(descriptorPath, sizeof descriptorPath, "/proc/self/fd/%d", m_fd);
    if (::linkat(AT_FDCWD, descriptorPath, m_folder.descriptor(), target.constData(), AT_SYMLINK_FOLLOW)
        != 0) {
        const int error = errno;
        return fail(error == EEXIST ? Status::TargetExists : Status::PublishFailed, error);
    }
    const QByteArray pending = m_name;
    m_name = target;
    const int syncError = syncFolder(m_folder, target);
    int removeError = 0;
    const Removal removal = removeOwnName(m_folder, pending, own, removeError);
    if (syncError)
        return fail(Status::SyncFailed, syncError);
    if (removal == Removal::Elsewhere || removal == Removal::Failed)
        return fail(Status::PendingNameLeft, removeError);
    return Status::Ok;
}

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
        switch (removeOwnName(m_folder, m_name, own, error)) {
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
        m_fd = -1;
    }
}

NewFile::Status NewFile::publish(const QString &from, const QString &to, int *error)
{
    auto failed = [error](Status status, int code) {
        if (error)
            *error = code ? code : EIO;
        return status;
    };
    if (error)
        *error = 0;
    QList<QByteArray> fromFolders, toFolders;
    QByteArray fromName, toName;
    if (!splitPath(from, fromFolders, fromName) || !splitPath(to, toFolders, toName))
        return failed(Status::InvalidPath, EINVAL);
    HeldFile fromFolder = holdFolder(fromFolders);
    HeldFile toFolder = holdFolder(toFolders);
    if (!fromFolder.isValid() || !toFolder.isValid())
        return failed(Status::FolderUnavailable, ENOENT);

    struct stat source;
    if (::fstatat(fromFolder.descriptor(), fromName.constData(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(Status::PublishFailed, errno);
    const bool isFolder = S_ISDIR(source.st_mode);
    if (!isFolder && !S_ISREG(source.st_mode))
        return failed(Status::PublishFailed, EINVAL);

    if (const int code = injected(Operation::SyncFile, fromName))
        return failed(Status::SyncFailed, code);
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
        | (isFolder ? O_DIRECTORY : 0);
    const int fd = ::openat(fromFolder.descriptor(), fromName.constData(), flags);
    if (fd < 0)
        return failed(Status::SyncFailed, errno);
    struct stat opened;
    int code = 0;
    if (::fstat(fd, &opened) != 0)
        code = errno;
    else if (opened.st_dev != source.st_dev || opened.st_ino != source.st_ino)
        code = ESTALE;
    else if (::fsync(fd) != 0)
        code = errno;
    ::close(fd);
    if (code)
        return failed(code == ESTALE ? Status::PublishFailed : Status::SyncFailed, code);

    if (const int renameError = renameNoReplace(fromFolder, fromName, toFolder, toName, isFolder))
        return failed(renameError == EEXIST || renameError == ENOTEMPTY ? Status::TargetExists
                                                                        : Status::PublishFailed,
                      renameError);
    if (const int syncError = syncFolder(toFolder, toName))
        return failed(Status::SyncFailed, syncError);
    if (!fromFolder.opened().sameObject(toFolder.opened())) {
        if (const int syncError = syncFolder(fromFolder, fromName))
            return failed(Status::SyncFailed, syncError);
    }
    return Status::Ok;
}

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
    if (const int code = syncFolder(folder, leaf))
        return failed(Status::SyncFailed, code);
    return Status::Ok;
}

bool NewFile::syncFolderOf(const QString &path)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!splitPath(path, folders, leaf))
        return false;
    const HeldFile folder = holdFolder(folders);
    return folder.isValid() && DiskWrite::syncFolder(folder.descriptor()) == 0;
}
