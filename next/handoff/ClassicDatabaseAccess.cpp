#include "next/handoff/ClassicDatabaseAccess.h"

#include "evidence/KestrilonNextError.h"

#include <QByteArray>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

QString requireExistingLocalFile(const QString &path)
{
    const Error refused(QStringLiteral("An existing local database/file is required"));
    const QByteArray native = path.toUtf8();
    if (native.isEmpty() || native.contains('\0'))
        throw refused;
    const int fd = ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw refused;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char resolved[PATH_MAX + 1];
    ssize_t length = -1;
    if (regular) {
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        length = ::readlink(link.constData(), resolved, PATH_MAX);
    }
    ::close(fd);
    if (!regular || length <= 0 || length >= PATH_MAX || resolved[0] != '/')
        throw refused;
    return QString::fromUtf8(resolved, int(length));
}

}
