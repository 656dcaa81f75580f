/*
 * Hands a whole buffer to write() piece by piece, and separately flushes a folder's entries with
 * fsync().
 */
#include "platform/DiskWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace DiskWrite {

bool writeAll(int fd, const char *data, std::uint32_t length, std::uint32_t *written)
{
    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0) {
            // A signal arrived before any byte moved, so the same range is tried again.
            if (errno == EINTR)
                continue;
            *written = done;
            return false;
        }
        // No progress would repeat forever; leaving here makes the final comparison answer false.
        if (n == 0)
            break;
        done += static_cast<std::uint32_t>(n);
    }
    *written = done;
    return done == length;
}

int syncFolder(int folderFd)
{
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno ? errno : EIO;
    int error = 0;
    if (::fsync(fd) != 0)
        error = errno ? errno : EIO;
    ::close(fd);
    return error;
}

}
