/*
 * Writes a new file whose final name appears only once its bytes are complete. writeNewOutputFile
 * checks the destination, settles old pending files, writes and syncs a uniquely named pending
 * file, reads it back through readWholeRegularFile and then publishes it. Its refusals throw an
 * Error with a code from the caller's NewOutputCodes, so one writer serves several kinds of
 * output. The only changeable global state is the test hook, guarded by a mutex.
 */
#include "next/review/NewOutputFile.h"

#include "evidence/KestrilonNextError.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace KestrilonNext {

namespace {

std::mutex hookMutex;
std::function<void(const QString &)> beforePublication;

[[noreturn]] void refuse(const char *code)
{
    throw Error(QString::fromLatin1(code));
}

bool isCancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

// With copies set, the pending pattern goes to settleCopiesIn. Otherwise a pending or removal name
// is settled only when it is a regular file with at least two links, so its bytes still have
// another name.
void settleOutputLeftovers(const QString &folder, bool copies)
{
    static const QRegularExpression pending(
        QStringLiteral("^.+\\.part-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    if (copies) {
        LeftoverFile::settleCopiesIn(folder, pending);
        return;
    }
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that can't be opened just ends the clean-up; the write itself goes on.
    if (folderFd < 0)
        return;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QByteArray native = QFile::encodeName(name);
        if (!pending.match(name).hasMatch() && !LeftoverFile::isRemovalName(native))
            continue;
        struct stat seen {};
        if (::fstatat(folderFd, native.constData(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)
            || seen.st_nlink < 2)
            continue;
        // Protected: should the other name go meanwhile, this one is all that is left, and stays.
        LeftoverFile::settle(folderFd, native, {{quint64(seen.st_dev), quint64(seen.st_ino)}}, -1);
    }
    ::close(folderFd);
}

}

void setBeforePublicationHookForTesting(std::function<void(const QString &)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    beforePublication = std::move(hook);
}

// Tests the kind twice: lstat turns away a link or device without opening it, and fstat compares
// device and inode, so a file swapped in between is noticed. 'bytes' is left empty for every
// answer but Ok. The size plus one is cast to int, so 'limit' must stay below 2147483647.
WholeFileRead readWholeRegularFile(const QString &path, qint64 minimum, qint64 limit, QByteArray *bytes)
{
    bytes->clear();
    const QByteArray name = QFile::encodeName(path);
    struct stat before;
    if (name.isEmpty() || ::lstat(name.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return WholeFileRead::NotRegular;
    // O_NONBLOCK keeps open from waiting if the name has become a FIFO since lstat.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return WholeFileRead::OutOfBound;
    struct stat held;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_ino != before.st_ino
        || held.st_dev != before.st_dev) {
        ::close(fd);
        return WholeFileRead::NotRegular;
    }
    if (held.st_size < minimum || held.st_size > limit) {
        ::close(fd);
        return WholeFileRead::OutOfBound;
    }
    // One byte more than the size found, so that a file that grew is seen.
    bytes->resize(int(held.st_size + 1));
    qint64 done = 0;
    bool failed = false;
    // For a file of 100 bytes the buffer holds 101. An unchanged file gives 100 and then end of
    // file; one that grew fills the last byte and fails the comparison of done below.
    for (;;) {
        const ssize_t got = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (got == 0)
            break;
        done += got;
        if (done == bytes->size())
            break;
    }
    struct stat after;
    // The modification time also catches a rewrite that kept the same length.
    if (::fstat(fd, &after) != 0 || after.st_size != held.st_size || after.st_mtim.tv_sec != held.st_mtim.tv_sec
        || after.st_mtim.tv_nsec != held.st_mtim.tv_nsec)
        failed = true;
    ::close(fd);
    if (failed || done != held.st_size) {
        bytes->clear();
        return WholeFileRead::ReadFailed;
    }
    bytes->resize(int(done));
    return WholeFileRead::Ok;
}

void writeNewOutputFile(const QString &path, const QByteArray &bytes, const std::atomic<bool> *cancel,
                        const NewOutputCodes &codes, const std::function<void(const QString &)> &verify)
{
    if (isCancelled(cancel))
        refuse(codes.cancelled);
    // The folder as the kernel names it (a home folder reached through a link is normal); the
    // name itself is never followed.
    const QFileInfo chosen(path);
    const QString leaf = chosen.fileName();
    if (path.isEmpty() || !chosen.isAbsolute() || leaf.isEmpty() || leaf == QLatin1String(".")
        || leaf == QLatin1String(".."))
        refuse(codes.destination);
    const QString folder = QFileInfo(chosen.path()).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        refuse(codes.destination);
    const QString finalPath = QDir(folder).filePath(leaf);
    struct stat existing;
    // lstat counts a dangling link as a taken name. Only ENOENT means free; any other error
    // refuses too.
    if (::lstat(QFile::encodeName(finalPath).constData(), &existing) == 0 || errno != ENOENT)
        refuse(codes.destination);

    settleOutputLeftovers(folder, codes.leftoversAreCopies);
    // The suffix must keep matching the pattern in settleOutputLeftovers, or later writes won't
    // recognise the file.
    const QString pendingPath =
        finalPath + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(pendingPath, 0600, status);
    if (status != NewFile::Status::Ok || !file.isOpen())
        refuse(codes.destination);
    if (file.write(bytes) != NewFile::Status::Ok || file.sync() != NewFile::Status::Ok) {
        file.close();
        refuse(codes.partial);
    }

    QByteArray readBack;
    // Read by name, not through the open descriptor, to test what the pending name really holds.
    // The limit is the exact length, so a longer file is reported as a mismatch; the minimum of 0
    // lets empty output pass.
    const WholeFileRead read = readWholeRegularFile(pendingPath, 0, qint64(bytes.size()), &readBack);
    if (read == WholeFileRead::NotRegular) {
        file.close();
        refuse(codes.reopenFailed);
    }
    if (read != WholeFileRead::Ok || readBack != bytes) {
        file.close();
        refuse(codes.reopenMismatch);
    }
    if (verify) {
        try {
            verify(pendingPath);
        } catch (...) {
            file.close();
            throw;
        }
    }
    if (isCancelled(cancel)) {
        file.discard();
        refuse(codes.cancelled);
    }
    {
        std::function<void(const QString &)> hook;
        {
            std::lock_guard<std::mutex> lock(hookMutex);
            // Copied under the lock but called outside it, so a hook may itself replace the hook
            // without a deadlock.
            hook = beforePublication;
        }
        if (hook)
            hook(pendingPath);
    }
    status = file.publishAs(leaf);
    // The name was free at the lstat above but may have been taken since; this answer is the one
    // that decides.
    if (status == NewFile::Status::TargetExists) {
        file.discard();
        refuse(codes.destination);
    }
    if (status != NewFile::Status::Ok && status != NewFile::Status::PendingNameLeft) {
        // A failed folder sync leaves the complete file under its final name, not reported as
        // written; anything else leaves no final name and the pending file is ours to remove.
        if (status != NewFile::Status::SyncFailed)
            file.discard();
        else
            file.close();
        refuse(codes.partial);
    }
    file.close();
    if (isCancelled(cancel))
        refuse(codes.cancelled);
}

}
