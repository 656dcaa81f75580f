/*
 * Finds the words for why an input file or the user key was refused. The file is examined from the
 * outside in: what the name is, its size, then its first bytes, and the first finding ends the
 * search.
 */
#include "evidence/InputFileCause.h"

#include "platform/DataLocations.h"
#include "platform/UserSeal.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace InputFileCause {

QString describe(const QString &path, qint64 maximumBytes, const QByteArray &magic, const QString &kind)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (native.isEmpty() || ::lstat(native.constData(), &st) != 0) {
        // An empty name skips lstat, so errno would be stale and ENOENT is supplied instead.
        const int error = native.isEmpty() ? ENOENT : errno;
        if (error == ENOENT)
            return QStringLiteral("%1: no such file").arg(path);
        return QStringLiteral("%1: cannot be examined (%2)").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link; name the file itself").arg(path);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    if (st.st_size > maximumBytes)
        return QStringLiteral("%1 holds %2 bytes, more than the %3 that %4 may hold")
            .arg(path)
            .arg(qint64(st.st_size))
            .arg(maximumBytes)
            .arg(kind);
    // The name may lead elsewhere since lstat: O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a
    // FIFO from blocking the open.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("%1 cannot be read (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray head(magic.size(), '\0');
    qint64 got = 0;
    // A read may return fewer bytes than asked, so this goes on until the header is full, the file
    // ends or an error occurs.
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, size_t(head.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got < magic.size() || head != magic)
        return QStringLiteral("%1 is not %2: it does not begin with the header of one").arg(path, kind);
    return QString();
}

QString userKeyCause()
{
    const QString key = DataLocations::userKeyFolder() + QLatin1Char('/') + UserSeal::keyFileName();
    QString failure;
    // When load leaves no failure text, the last sentence blames a different key or damage.
    if (!UserSeal::Opener::load(&failure) && failure == QLatin1String("user_seal_key_missing"))
        return QStringLiteral("there is no user key at %1: the file was sealed with another data folder's key").arg(key);
    if (!failure.isEmpty())
        return QStringLiteral("the user key at %1 cannot be used (%2)").arg(key, failure);
    return QStringLiteral("the user key at %1 does not open it: it was sealed with another data folder's key, or damaged")
        .arg(key);
}

}
