#include "platform/HeldFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

HeldFile::Observer *g_observer = nullptr;

HeldFile::Identity identityOf(const struct stat &st)
{
    HeldFile::Identity id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.mode = quint32(st.st_mode);
    id.links = quint64(st.st_nlink);
    id.size = qint64(st.st_size);
    id.modifiedSeconds = qint64(st.st_mtim.tv_sec);
    id.modifiedNanoseconds = qint64(st.st_mtim.tv_nsec);
    id.changedSeconds = qint64(st.st_ctim.tv_sec);
    id.changedNanoseconds = qint64(st.st_ctim.tv_nsec);
    return id;
}

// File systems whose contents another machine can change behind our back; the Windows rule that
// refuses UNC paths and mapped network drives becomes this list.
bool isNetworkFileSystem(unsigned long type)
{
    switch (type) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x73757245UL:  // Coda
    case 0x5346414FUL:  // AFS
    case 0x6B414653UL:  // kAFS
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
    case 0x564CUL:      // NCP
    case 0x0BD00BD0UL:  // Lustre
        return true;
    default:
        return false;
    }
}

// Every descriptor whose open file description holds a read lease, as descriptor + 1 (0: free).
// The signal's own si_fd names the descriptor the lease was taken through, which may be closed
// while duplicates keep the lease alive; so the handler looks at all of them.
constexpr int leasedSlots = 8192;
std::atomic<int> g_leased[leasedSlots];

bool registerLeased(int fd)
{
    for (std::atomic<int> &slot : g_leased) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, fd + 1))
            return true;
    }
    return false;
}

void unregisterLeased(int fd)
{
    for (std::atomic<int> &slot : g_leased) {
        int expected = fd + 1;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

// The lease's break is announced by this signal instead of SIGIO, whose default action would end
// the program. The handler gives every broken lease up at once so that the writer's open() returns
// instead of waiting out /proc/sys/fs/lease-break-time; a lease given up reads as F_UNLCK, which
// is how the holder sees the break.
void onLeaseBreak(int, siginfo_t *, void *)
{
    const int savedErrno = errno;
    for (std::atomic<int> &slot : g_leased) {
        const int value = slot.load();
        // Only a lease that is being broken is given up; a descriptor without one answers F_UNLCK
        // as well and refuses the release harmlessly.
        if (value > 0 && ::fcntl(value - 1, F_GETLEASE) == F_UNLCK)
            ::fcntl(value - 1, F_SETLEASE, F_UNLCK);
    }
    errno = savedErrno;
}

// 0 when the signal cannot be given to leases (another part of the process already handles it).
int leaseBreakSignal()
{
    static const int signal = [] {
        const int chosen = SIGRTMIN + 6;
        if (chosen > SIGRTMAX)
            return 0;
        struct sigaction current;
        if (::sigaction(chosen, nullptr, &current) != 0)
            return 0;
        if ((current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != onLeaseBreak
                                            : current.sa_handler != SIG_DFL)
            return 0;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onLeaseBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(chosen, &action, nullptr) == 0 ? chosen : 0;
    }();
    return signal;
}

void closeQuietly(int fd)
{
    if (fd >= 0) {
        // The descriptor is gone even when close() reports EINTR; never retry.
        ::close(fd);
    }
}

}

bool HeldFile::Identity::isFolder() const { return S_ISDIR(mode); }
bool HeldFile::Identity::isRegularFile() const { return S_ISREG(mode); }
bool HeldFile::Identity::isLink() const { return S_ISLNK(mode); }

HeldFile::Observer::~Observer() = default;
void HeldFile::Observer::described(const Identity &, Identity &) {}
void HeldFile::Observer::describedName(const QByteArray &, Identity &) {}
void HeldFile::Observer::finalPathRead(const Identity &, QByteArray &, int &) {}
void HeldFile::Observer::fileSystemRead(const Identity &, bool &) {}
void HeldFile::Observer::reading(const Identity &, qint64, qint64, int &) {}
void HeldFile::Observer::leasing(const Identity &, int &) {}

void HeldFile::setObserverForTesting(Observer *observer)
{
    g_observer = observer;
}

HeldFile::HeldFile(int fd, Kind kind, const Identity &opened)
    : m_fd(fd), m_kind(kind), m_opened(opened)
{
}

HeldFile::~HeldFile()
{
    close();
}

HeldFile::HeldFile(HeldFile &&other) noexcept
    : m_fd(other.m_fd), m_kind(other.m_kind), m_opened(other.m_opened), m_leased(other.m_leased)
{
    other.m_fd = -1;
    other.m_leased = false;
}

HeldFile &HeldFile::operator=(HeldFile &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_kind = other.m_kind;
        m_opened = other.m_opened;
        m_leased = other.m_leased;
        other.m_fd = -1;
        other.m_leased = false;
    }
    return *this;
}

void HeldFile::close()
{
    if (m_leased)
        unregisterLeased(m_fd);
    m_leased = false;
    closeQuietly(m_fd);
    m_fd = -1;
}

bool HeldFile::validName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/')
        && !name.contains('\0');
}

HeldFile::Fault HeldFile::classify(const Identity &identity, Kind kind)
{
    if (S_ISLNK(identity.mode))
        return Fault::RedirectOrWrongType;
    if (!S_ISDIR(identity.mode) && !S_ISREG(identity.mode))
        return Fault::Unavailable;
    if (S_ISDIR(identity.mode) != (kind == Kind::Folder))
        return Fault::RedirectOrWrongType;
    if (identity.inode == 0)
        return Fault::NoIdentity;
    return Fault::None;
}

HeldFile::Fault HeldFile::open(int parentFd, const QByteArray &name, Kind kind, HeldFile &out)
{
    int fd = -1;
    if (kind == Kind::Folder) {
        // O_PATH with O_NOFOLLOW opens a link itself; describe() then sees it for what it is.
        fd = ::openat(parentFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } else {
        // O_NONBLOCK and O_NOCTTY only matter if the object turned into something other than a
        // regular file after the name was described; describe() refuses it right after.
        fd = ::openat(parentFd, name.constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0)
        return errno == ELOOP ? Fault::RedirectOrWrongType : Fault::Unavailable;

    HeldFile held(fd, kind, Identity());
    Identity now;
    const Fault fault = held.describe(now);
    if (fault != Fault::None)
        return fault;
    held.m_opened = now;

    if (kind == Kind::File) {
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Fault::Busy : Fault::Unavailable;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return Fault::Unavailable;
    }
    out = std::move(held);
    return Fault::None;
}

HeldFile HeldFile::openRoot(Fault &fault)
{
    HeldFile out;
    fault = open(AT_FDCWD, QByteArrayLiteral("/"), Kind::Folder, out);
    return out;
}

HeldFile HeldFile::openFolder(const HeldFile &parent, const QByteArray &name, Fault &fault)
{
    HeldFile out;
    if (!validName(name)) {
        fault = Fault::InvalidName;
        return out;
    }
    if (!parent.isValid() || parent.kind() != Kind::Folder) {
        fault = Fault::Unavailable;
        return out;
    }
    fault = open(parent.m_fd, name, Kind::Folder, out);
    return out;
}

HeldFile HeldFile::openFile(const HeldFile &parent, const QByteArray &name, Fault &fault)
{
    HeldFile out;
    if (!validName(name)) {
        fault = Fault::InvalidName;
        return out;
    }
    if (!parent.isValid() || parent.kind() != Kind::Folder) {
        fault = Fault::Unavailable;
        return out;
    }
    // Look before opening: opening a FIFO would block and opening a device node can act on it.
    Identity named;
    fault = describeName(&parent, name, Kind::File, named);
    if (fault != Fault::None)
        return out;
    fault = open(parent.m_fd, name, Kind::File, out);
    return out;
}

HeldFile HeldFile::adopt(int descriptor, Kind kind, const Identity &opened)
{
    return HeldFile(descriptor, kind, opened);
}

int HeldFile::duplicateDescriptor() const
{
    if (m_fd < 0)
        return -1;
    return ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

HeldFile HeldFile::duplicate(Fault &fault) const
{
    const int fd = duplicateDescriptor();
    if (fd < 0) {
        fault = Fault::Unavailable;
        return HeldFile();
    }
    HeldFile copy(fd, m_kind, m_opened);
    if (!copy.shareLeaseOf(*this)) {
        fault = Fault::Unavailable;
        return HeldFile();
    }
    fault = Fault::None;
    return copy;
}

HeldFile::ReadLease HeldFile::takeReadLease()
{
    if (m_fd < 0 || m_kind != Kind::File || m_leased)
        return ReadLease::Unavailable;
    int injectedError = 0;
    if (g_observer)
        g_observer->leasing(m_opened, injectedError);
    if (injectedError != 0)
        return injectedError == EAGAIN ? ReadLease::Refused : ReadLease::Unavailable;
    const int signal = leaseBreakSignal();
    if (signal == 0 || ::fcntl(m_fd, F_SETSIG, signal) != 0)
        return ReadLease::Unavailable;
    // Known to the handler before the lease exists, or a break could find nobody to give it up.
    if (!registerLeased(m_fd))
        return ReadLease::Unavailable;
    if (::fcntl(m_fd, F_SETLEASE, F_RDLCK) == 0) {
        m_leased = true;
        return ReadLease::Held;
    }
    const int error = errno;
    unregisterLeased(m_fd);
    return error == EAGAIN ? ReadLease::Refused : ReadLease::Unavailable;
}

bool HeldFile::shareLeaseOf(const HeldFile &original)
{
    if (!original.m_leased || m_fd < 0 || m_leased)
        return !original.m_leased;
    if (!registerLeased(m_fd))
        return false;
    m_leased = true;
    return true;
}

bool HeldFile::leaseStands() const
{
    return m_fd >= 0 && ::fcntl(m_fd, F_GETLEASE) == F_RDLCK;
}

HeldFile::Fault HeldFile::describe(Identity &now) const
{
    if (m_fd < 0)
        return Fault::Unavailable;
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return Fault::Unavailable;
    now = identityOf(st);
    if (g_observer)
        g_observer->described(m_opened, now);
    return classify(now, m_kind);
}

HeldFile::Fault HeldFile::describeName(const HeldFile *parent, const QByteArray &name, Kind kind,
                                       Identity &now)
{
    int dirFd = AT_FDCWD;
    if (parent) {
        if (!validName(name))
            return Fault::InvalidName;
        if (!parent->isValid() || parent->kind() != Kind::Folder)
            return Fault::Unavailable;
        dirFd = parent->m_fd;
    } else if (name != "/") {
        return Fault::InvalidName;
    }
    struct stat st;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fault::Unavailable;
    now = identityOf(st);
    if (g_observer)
        g_observer->describedName(name, now);
    return classify(now, kind);
}

HeldFile::Fault HeldFile::finalPath(QByteArray &path, bool checkLocal) const
{
    if (m_fd < 0)
        return Fault::FinalPathUnavailable;
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", m_fd);
    // The kernel builds the name in one page; a longer one fails with ENAMETOOLONG.
    char buffer[4097];
    const ssize_t length = ::readlink(link, buffer, sizeof buffer);
    int error = 0;
    if (length < 0)
        error = errno ? errno : EIO;
    else if (length >= qint64(sizeof buffer))
        error = ENAMETOOLONG;
    path = error ? QByteArray() : QByteArray(buffer, int(length));
    if (g_observer)
        g_observer->finalPathRead(m_opened, path, error);
    if (error || !path.startsWith('/'))
        return Fault::FinalPathUnavailable;
    if (!checkLocal)
        return Fault::None;

    struct statfs fs;
    if (::fstatfs(m_fd, &fs) != 0)
        return Fault::FinalPathUnavailable;
    bool local = !isNetworkFileSystem(static_cast<unsigned long>(fs.f_type));
    if (g_observer)
        g_observer->fileSystemRead(m_opened, local);
    return local ? Fault::None : Fault::NotLocal;
}

bool HeldFile::describeDescriptor(int descriptor, Identity &now)
{
    struct stat st {};
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0)
        return false;
    now = identityOf(st);
    return true;
}

bool HeldFile::isOnLocalFileSystem(int descriptor, const Identity &opened)
{
    struct statfs fs;
    if (descriptor < 0 || ::fstatfs(descriptor, &fs) != 0)
        return false;
    bool local = !isNetworkFileSystem(static_cast<unsigned long>(fs.f_type));
    if (g_observer)
        g_observer->fileSystemRead(opened, local);
    return local;
}

HeldFile::Fault HeldFile::readAt(char *data, qint64 length, qint64 offset) const
{
    if (m_fd < 0 || m_kind != Kind::File || length < 0 || offset < 0)
        return Fault::ReadFailed;
    if (g_observer) {
        int error = 0;
        g_observer->reading(m_opened, offset, length, error);
        if (error)
            return Fault::ReadFailed;
    }
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_fd, data + done, size_t(length - done), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Fault::ReadFailed;
        }
        if (got == 0)
            return Fault::ReadFailed; // the file ended before the bytes we were promised
        done += got;
    }
    return Fault::None;
}

void HeldFile::adviseSequential() const
{
    if (m_fd >= 0 && m_kind == Kind::File)
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}
