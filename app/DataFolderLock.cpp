#include "app/DataFolderLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int lockRetrying(int fd)
{
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked;
}

}

DataFolderLock::~DataFolderLock()
{
    release();
}

DataFolderLock::Result DataFolderLock::acquire(const QString& folder)
{
    release();
    m_error.clear();
    const QByteArray folderPath = QFile::encodeName(folder);
    const QByteArray path = QFile::encodeName(folder + QLatin1String(fileName));

    // The folder itself: nobody removes or renames a folder full of recordings by accident, so a
    // lock on it holds whatever happens to the lock file.
    const int folderFd = openRetrying(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return Result::Failed;
    }
    if (lockRetrying(folderFd) != 0) {
        const int error = errno;
        ::close(folderFd);
        if (error == EWOULDBLOCK)
            return Result::HeldElsewhere;
        m_error = QString::fromLocal8Bit(std::strerror(error));
        return Result::Failed;
    }

    // The lock file as well, for programs that know only it. A file removed or replaced between
    // the open and the lock is not the one under the name: opened again until they agree.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never through a link: the lock must be the file in this folder, not one an attacker points at.
        const int fd = openRetrying(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(folderFd);
            return Result::Failed;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_error = QStringLiteral("not a regular file");
            ::close(fd);
            ::close(folderFd);
            return Result::Failed;
        }
        if (lockRetrying(fd) != 0) {
            const int error = errno;
            ::close(fd);
            ::close(folderFd);
            if (error == EWOULDBLOCK)
                return Result::HeldElsewhere;
            m_error = QString::fromLocal8Bit(std::strerror(error));
            return Result::Failed;
        }
        struct stat named {};
        if (::lstat(path.constData(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            m_folderFd = folderFd;
            m_fd = fd;
            return Result::Acquired;
        }
        ::close(fd);
    }
    m_error = QStringLiteral("the lock file keeps changing");
    ::close(folderFd);
    return Result::Failed;
}

void DataFolderLock::release()
{
    // Closing the only descriptor of each open file lets its lock go.
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_fd = -1;
    m_folderFd = -1;
}
