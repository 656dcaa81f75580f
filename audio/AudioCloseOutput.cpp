#include "audio/AudioCloseOutput.h"

#include "audio/AudioCloseFiles.h"
#include "evidence/KestrilonNextError.h"
#include "platform/NewFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

AudioCloseOutput::FaultFunction &faultFunction()
{
    static AudioCloseOutput::FaultFunction function;
    return function;
}

int injected(AudioCloseOutput::Operation operation, const QByteArray &name, qint64 *length = nullptr)
{
    const AudioCloseOutput::FaultFunction &function = faultFunction();
    return function ? function(operation, name, length) : 0;
}

[[noreturn]] void fail(const char *code)
{
    throw KestrilonNext::Error(QString::fromLatin1(code));
}

QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool writeAll(int fd, const QByteArray &name, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        qint64 length = std::min<qint64>(AudioCloseFiles::readPiece, size - done);
        const int error = injected(AudioCloseOutput::Operation::Write, name, &length);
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
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool syncFolder(const HeldFile &folder, const QByteArray &name)
{
    if (injected(AudioCloseOutput::Operation::SyncFolder, name))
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
    if (const int error = injected(AudioCloseOutput::Operation::Rename, to))
        return error;
    if (::renameat2(folder.descriptor(), from.constData(), folder.descriptor(), to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    if (::linkat(folder.descriptor(), from.constData(), folder.descriptor(), to.constData(), 0) != 0)
        return errno;
    if (::unlinkat(folder.descriptor(), from.constData(), 0) != 0)
        return errno;
    return 0;
}

}

void AudioCloseOutput::setFaultForTesting(FaultFunction fault)
{
    faultFunction() = std::move(fault);
}

AudioCloseOutput::AudioCloseOutput(const QString &path)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!NewFile::splitPath(path, folders, leaf))
        fail("audio_close_pending_or_existing_never_retried");
    m_folder = NewFile::holdFolder(folders);
    if (!m_folder.isValid())
        fail("audio_close_pending_or_existing_never_retried");
    if (injected(Operation::Create, leaf))
        fail("audio_close_pending_or_existing_never_retried");
    const int fd = ::openat(m_folder.descriptor(), leaf.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("audio_close_pending_or_existing_never_retried");
    m_fd = fd;
    m_name = leaf;
    m_path = path;
    m_folderPath = folderOf(path);
    struct stat st;
    // A reader that opened the new name before this lock would see a file still being written;
    // the file stays, empty, and the close cannot go on.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0) {
        close();
        fail("audio_close_pending_or_existing_never_retried");
    }
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
}

AudioCloseOutput::~AudioCloseOutput()
{
    close();
}

void AudioCloseOutput::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void AudioCloseOutput::writeProtected(const QJsonObject &record)
{
    if (m_fd < 0)
        fail("audio_close_write_failed_pending_retained");
    const QByteArray sealed = sealAudioCloseSidecar(record);
    if (sealed.isEmpty() || sealed.size() > AudioCloseFiles::sidecarBound)
        fail("audio_close_output_bound");
    if (!writeAll(m_fd, m_name, sealed.constData(), sealed.size()))
        fail("audio_close_write_failed_pending_retained");
    if (injected(Operation::Flush, m_name) || ::fsync(m_fd) != 0)
        fail("audio_close_flush_failed_pending_retained");
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        fail("audio_close_rewind_failed");

    QByteArray back(sealed.size(), Qt::Uninitialized);
    if (!readAll(m_fd, back.data(), back.size()) || back != sealed)
        fail("audio_close_same_handle_readback_failed");
    if (!audioCloseJsonEqual(openAudioCloseSidecar(back), record))
        fail("audio_close_same_handle_readback_failed");

    verifyOpenFile(sealed.size());
}

void AudioCloseOutput::verifyOpenFile(qint64 expectedSize) const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || quint64(st.st_dev) != m_device
        || quint64(st.st_ino) != m_inode || qint64(st.st_size) != expectedSize || st.st_nlink == 0)
        fail("audio_close_output_identity_failed");

    // Where the descriptor lives now, compared exactly: Linux names are case-sensitive.
    char target[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd);
    const ssize_t length = ::readlink(link.constData(), target, PATH_MAX);
    if (length <= 0 || length >= PATH_MAX || QByteArray(target, int(length)) != m_path.toUtf8())
        fail("audio_close_output_path_changed");
}

void AudioCloseOutput::commitAs(const QString &finalPath)
{
    if (m_fd < 0)
        fail("audio_close_commit_failed_pending_retained");
    QList<QByteArray> folders;
    QByteArray finalName;
    if (!NewFile::splitPath(finalPath, folders, finalName) || folderOf(finalPath) != m_folderPath)
        fail("audio_close_commit_failed_pending_retained");
    if (injected(Operation::Flush, m_name) || ::fsync(m_fd) != 0)
        fail("audio_close_commit_failed_pending_retained");
    struct stat st;
    // Somebody may have put another file under the pending name; never give theirs the final name.
    if (::fstatat(m_folder.descriptor(), m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode)
        fail("audio_close_commit_failed_pending_retained");
    if (renameNoReplace(m_folder, m_name, finalName) != 0)
        fail("audio_close_commit_failed_pending_retained");
    // The outcome name must now lead to the file we wrote; if it does not, nothing is renamed back.
    if (::fstatat(m_folder.descriptor(), finalName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode)
        fail("audio_close_commit_failed_pending_retained");
    m_name = finalName;
    m_path = finalPath;
    if (!syncFolder(m_folder, finalName))
        fail("audio_close_commit_failed_pending_retained");
}
