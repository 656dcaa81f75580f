/*
 * Lets SQLite read a database through a descriptor by registering a VFS derived from the default
 * one. openReadOnly() writes the descriptor number into a URI; the VFS recognises that name by its
 * prefix and serves it from a duplicate, while other names go to the default VFS. registered()
 * fills the shared g_base and g_vfs once, and has to succeed before a connection can use them. The
 * other functions inspect what stands beside a database and who may write to its folder.
 */
#include "platform/HeldDatabase.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kVfsName[] = "kestrilon-held-descriptor";
const char kPrefix[] = "/kestrilon-held-descriptor/";

sqlite3_vfs *g_base = nullptr;
sqlite3_vfs g_vfs;

// The main database file of such a connection: reads through a duplicate of the caller's
// descriptor; nothing is ever written, locked or synced (the connection is immutable).
struct HeldDescriptorFile
{
    // Must stay the first member: SQLite passes a sqlite3_file pointer, and the casts below rely
    // on both structures starting at the same address.
    sqlite3_file base;
    int fd;
};

int heldClose(sqlite3_file *file)
{
    auto *held = reinterpret_cast<HeldDescriptorFile *>(file);
    if (held->fd >= 0)
        ::close(held->fd);
    held->fd = -1;
    return SQLITE_OK;
}

// Uses pread() because the duplicate shares its file position with the caller's descriptor, which
// must not move.
int heldRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    auto *held = reinterpret_cast<HeldDescriptorFile *>(file);
    char *to = static_cast<char *>(buffer);
    int done = 0;
    while (done < amount) {
        const ssize_t got = ::pread(held->fd, to + done, size_t(amount - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SQLITE_IOERR_READ;
        if (got == 0)
            break;
        done += int(got);
    }
    if (done < amount) {
        // SQLite requires the unread tail to be zeroed on a short read. Asking for 100 bytes at
        // offset 4050 of a 4096-byte file reads 46 and clears 54.
        std::memset(to + done, 0, size_t(amount - done));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int heldWrite(sqlite3_file *, const void *, int, sqlite3_int64)
{
    return SQLITE_IOERR_WRITE;
}

int heldTruncate(sqlite3_file *, sqlite3_int64)
{
    return SQLITE_IOERR_TRUNCATE;
}

int heldSync(sqlite3_file *, int)
{
    return SQLITE_OK;
}

int heldFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    struct stat st;
    if (::fstat(reinterpret_cast<HeldDescriptorFile *>(file)->fd, &st) != 0)
        return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}

int heldLock(sqlite3_file *, int)
{
    return SQLITE_OK;
}

int heldCheckReservedLock(sqlite3_file *, int *reserved)
{
    *reserved = 0;
    return SQLITE_OK;
}

// SQLITE_NOTFOUND tells SQLite that the opcode is not handled here.
int heldFileControl(sqlite3_file *, int, void *)
{
    return SQLITE_NOTFOUND;
}

int heldSectorSize(sqlite3_file *)
{
    return 4096;
}

int heldDeviceCharacteristics(sqlite3_file *)
{
    return SQLITE_IOCAP_IMMUTABLE;
}

// Version 1 has no shared-memory or memory-mapping methods, hence the null entries at the end.
// heldLock fills both the lock and the unlock slot.
const sqlite3_io_methods kHeldMethods = {
    1,
    heldClose,
    heldRead,
    heldWrite,
    heldTruncate,
    heldSync,
    heldFileSize,
    heldLock,
    heldLock,
    heldCheckReservedLock,
    heldFileControl,
    heldSectorSize,
    heldDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Accepts the prefix followed by a non-negative number: "/kestrilon-held-descriptor/7" gives 7,
// while a trailing "7x" or "-1" is refused. A null name, which SQLite uses for temporary files,
// also answers false and so reaches the default VFS.
bool heldName(const char *name, int &descriptor)
{
    const std::size_t prefix = sizeof kPrefix - 1;
    if (!name || std::strncmp(name, kPrefix, prefix) != 0)
        return false;
    bool ok = false;
    descriptor = QByteArray(name + prefix).toInt(&ok);
    return ok && descriptor >= 0;
}

// The name stands for a descriptor, not for a place in the file system: kept as it is.
int heldFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    int descriptor;
    if (!heldName(name, descriptor))
        return g_base->xFullPathname(g_base, name, size, out);
    const std::size_t length = std::strlen(name);
    // The extra byte is the terminating NUL, which has to fit as well.
    if (length + 1 > std::size_t(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

int heldOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    int descriptor;
    if (!heldName(name, descriptor))
        return g_base->xOpen(g_base, name, file, flags, outFlags); // SQLite's own temporary files
    // SQLite calls xClose after a failed open if pMethods is set, so it is cleared before the
    // first failing return.
    file->pMethods = nullptr;
    if (!(flags & SQLITE_OPEN_MAIN_DB) || (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)))
        return SQLITE_CANTOPEN;
    struct stat st;
    // The connection gets a descriptor of its own, so heldClose() leaves the caller's open.
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return SQLITE_CANTOPEN;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return SQLITE_CANTOPEN;
    }
    auto *held = reinterpret_cast<HeldDescriptorFile *>(file);
    held->fd = fd;
    held->base.pMethods = &kHeldMethods;
    if (outFlags)
        *outFlags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}

int heldAccess(sqlite3_vfs *, const char *name, int flags, int *result)
{
    int descriptor;
    if (heldName(name, descriptor)) {
        *result = 0; // no journal, -wal or -shm file belongs to a held descriptor
        return SQLITE_OK;
    }
    return g_base->xAccess(g_base, name, flags, result);
}

bool registered()
{
    // The outcome of the first call is final: a failure is not retried, and threads arriving
    // meanwhile wait for it.
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        if (sqlite3_initialize() != SQLITE_OK)
            return;
        g_base = sqlite3_vfs_find(nullptr);
        if (!g_base)
            return;
        // Starting from a copy keeps the default VFS's remaining methods and its private data.
        g_vfs = *g_base;
        g_vfs.zName = kVfsName;
        g_vfs.pNext = nullptr;
        // SQLite allocates this many bytes per file, and heldOpen() may pass that memory to the
        // default VFS, so it has to fit the larger of the two structures.
        g_vfs.szOsFile = std::max<int>(g_base->szOsFile, int(sizeof(HeldDescriptorFile)));
        g_vfs.xOpen = heldOpen;
        g_vfs.xFullPathname = heldFullPathname;
        g_vfs.xAccess = heldAccess;
        // The 0 leaves the process's default VFS in place; only connections that name kVfsName
        // come here.
        ok = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
    });
    return ok;
}

}

namespace HeldDatabase {

sqlite3 *openReadOnly(int descriptor)
{
    struct stat st;
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || !registered())
        return nullptr;
    // Descriptor 7 becomes "file:/kestrilon-held-descriptor/7?immutable=1"; SQLite removes the
    // scheme and the query before the VFS sees the name.
    const QByteArray uri = QByteArray("file:") + kPrefix + QByteArray::number(descriptor) + "?immutable=1";
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, kVfsName)
            != SQLITE_OK
        || !distrust(db)) {
        // A failed open can still return a handle that must be released; closing null does
        // nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

bool distrust(sqlite3 *db)
{
    if (!db)
        return false;
    // Both start at the opposite of the wanted value, so success also needs SQLite to report back
    // that the setting took effect.
    int trusted = 1;
    int defensive = 0;
    return sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) == SQLITE_OK && trusted == 0
        && sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) == SQLITE_OK && defensive == 1;
}

QByteArray journalBeside(int folderFd, const QByteArray &name)
{
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QByteArray beside = name + suffix;
        struct stat st;
        // Only ENOENT proves absence. After another error, such as a denied lookup, the name is
        // reported as if it existed.
        if (::fstatat(folderFd, beside.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return beside;
    }
    return QByteArray();
}

namespace {

// The folder part of a path, held O_PATH; -1 when it cannot be opened as a folder.
int openFolderOf(const QString &path, QByteArray &leaf)
{
    const QByteArray native = QFile::encodeName(path);
    // "x.db" gives folder "." and leaf "x.db", "/x.db" gives "/", and "/a/x.db" gives "/a".
    const int slash = native.lastIndexOf('/');
    leaf = slash < 0 ? native : native.mid(slash + 1);
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : native.left(slash);
    return ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}

QString journalBeside(const QString &path)
{
    QByteArray leaf;
    const int folder = openFolderOf(path, leaf);
    if (folder < 0)
        return QString();
    const QByteArray found = journalBeside(folder, leaf);
    ::close(folder);
    return QFile::decodeName(found);
}

FolderTrust folderTrust(int folderFd)
{
    struct stat st;
    if (folderFd < 0 || ::fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode))
        return FolderTrust::Unavailable;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return FolderTrust::NotOwned;
    // The sticky bit earns no exception: a root-owned folder with mode 1777 is OpenToOthers, as is
    // one with 0775, while 0755 passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return FolderTrust::OpenToOthers;
    return FolderTrust::Trusted;
}

FolderTrust folderTrustOf(const QString &path)
{
    QByteArray leaf;
    const int folder = openFolderOf(path, leaf);
    if (folder < 0)
        return FolderTrust::Unavailable;
    const FolderTrust trust = folderTrust(folder);
    ::close(folder);
    return trust;
}

}
