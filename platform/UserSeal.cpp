#include "platform/UserSeal.h"

#include "platform/DataLocations.h"

#include <QFile>

#include <atomic>
#include <climits>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(UserSeal::keySize == crypto_secretbox_KEYBYTES, "key size");
static_assert(UserSeal::nonceSize == crypto_secretbox_NONCEBYTES, "nonce size");
static_assert(UserSeal::tagSize == crypto_secretbox_MACBYTES, "tag size");

namespace {

std::atomic<UserSeal::PublishHook> g_publishHook{nullptr};
std::atomic<UserSeal::FolderSyncFault> g_folderSyncFault{nullptr};

// Key folders (device, inode) whose entries this process has seen reach the disk.
std::mutex g_syncedMutex;
std::set<std::pair<dev_t, ino_t>> g_syncedFolders;

bool sodiumReady()
{
    // Function-local statics are initialised once, even when threads race here.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void fail(QString *failure, const char *code)
{
    if (failure)
        *failure = QString::fromLatin1(code);
}

// Closes the descriptor when it leaves scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Key bytes, wiped when they leave scope.
struct Key
{
    unsigned char bytes[UserSeal::keySize];
    Key() { sodium_memzero(bytes, sizeof bytes); }
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
};

enum class KeyRead { Loaded, Missing, Refused, Failed };

const char keyName[] = "user-seal.key";

bool writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

KeyRead readKey(int dirFd, Key &key, QString *failure)
{
    // No following of links, and no blocking on a FIFO planted under the key's name.
    Descriptor fd(::openat(dirFd, keyName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            fail(failure, "user_seal_key_missing");
            return KeyRead::Missing;
        }
        if (errno == ELOOP) {
            fail(failure, "user_seal_key_is_link");
            return KeyRead::Refused;
        }
        fail(failure, "user_seal_key_unreadable");
        return KeyRead::Failed;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        fail(failure, "user_seal_key_unreadable");
        return KeyRead::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(failure, "user_seal_key_not_regular_file");
        return KeyRead::Refused;
    }
    if (st.st_size != UserSeal::keySize) {
        fail(failure, "user_seal_key_wrong_size");
        return KeyRead::Refused;
    }
    // Another account could read the key, or owns it and could change it at will.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        fail(failure, "user_seal_key_unprotected");
        return KeyRead::Refused;
    }
    // One byte of room beyond the key shows a file that grew after fstat.
    unsigned char buffer[UserSeal::keySize + 1];
    size_t total = 0;
    while (total < sizeof buffer) {
        const ssize_t n = ::read(fd.get(), buffer + total, sizeof buffer - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            sodium_memzero(buffer, sizeof buffer);
            fail(failure, "user_seal_key_unreadable");
            return KeyRead::Failed;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    if (total != static_cast<size_t>(UserSeal::keySize)) {
        sodium_memzero(buffer, sizeof buffer);
        fail(failure, "user_seal_key_wrong_size");
        return KeyRead::Refused;
    }
    memcpy(key.bytes, buffer, UserSeal::keySize);
    sodium_memzero(buffer, sizeof buffer);
    return KeyRead::Loaded;
}

QByteArray parentOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

bool syncFolderUserSeal(int fd, const QByteArray &path)
{
    if (const UserSeal::FolderSyncFault fault = g_folderSyncFault.load(std::memory_order_acquire)) {
        if (const int error = fault(path)) {
            errno = error;
            return false;
        }
    }
    return ::fsync(fd) == 0;
}

bool syncFolderOf(const QByteArray &path)
{
    const QByteArray parent = parentOf(path);
    Descriptor fd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && syncFolderUserSeal(fd.get(), parent);
}

// Creates the folder and any missing parents with mode 0700; syncFailed tells a folder that
// was made but whose entry may not be on disk.
bool makeFolders(const QByteArray &path, bool &syncFailed)
{
    syncFailed = false;
    for (int i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        const QByteArray prefix = path.left(i);
        if (prefix.endsWith('/'))
            continue;
        if (::mkdir(prefix.constData(), 0700) == 0) {
            // The umask may have taken bits away; the folder must be exactly 0700.
            if (::chmod(prefix.constData(), 0700) != 0)
                return false;
            if (!syncFolderOf(prefix)) {
                syncFailed = true;
                return false;
            }
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

int openFolder(const QByteArray &path)
{
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Others writing to the folder could swap the key for one they know.
bool folderProtected(const struct stat &st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// Syncs the key folder and its parent once per process, so that a key whose entry is still
// only in memory (a folder sync of an earlier call failed) is never used to seal.
bool keyFolderOnDisk(int dirFd, const struct stat &folder, const QByteArray &path)
{
    const std::pair<dev_t, ino_t> id(folder.st_dev, folder.st_ino);
    {
        std::lock_guard<std::mutex> lock(g_syncedMutex);
        if (g_syncedFolders.count(id))
            return true;
    }
    Descriptor parent(::openat(dirFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!syncFolderUserSeal(dirFd, path) || !parent.valid() || !syncFolderUserSeal(parent.get(), parentOf(path)))
        return false;
    try {
        std::lock_guard<std::mutex> lock(g_syncedMutex);
        g_syncedFolders.insert(id);
    } catch (...) {
        // Not remembered: the next call syncs again.
    }
    return true;
}

// A shared lock on the key folder, taken by a writer of a new key for as long as its temporary
// file exists under the temporary name.
class UserSealFolderShare
{
public:
    explicit UserSealFolderShare(int dirFd) : m_fd(dirFd)
    {
        while (::flock(m_fd, LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    ~UserSealFolderShare() { ::flock(m_fd, LOCK_UN); }
    UserSealFolderShare(const UserSealFolderShare &) = delete;
    UserSealFolderShare &operator=(const UserSealFolderShare &) = delete;

private:
    int m_fd;
};

// Key folders (device, inode) this process has cleared of abandoned temporary files.
std::mutex g_userSealClearedMutex;
std::set<std::pair<dev_t, ino_t>> g_userSealClearedFolders;

bool isTemporaryUserSealKeyName(const char *name)
{
    static const char prefix[] = ".user-seal.key.";
    const size_t length = std::strlen(name);
    const size_t prefixLength = sizeof prefix - 1;
    if (length != prefixLength + 16 + 4 || std::strncmp(name, prefix, prefixLength) != 0
        || std::strcmp(name + prefixLength + 16, ".tmp") != 0)
        return false;
    for (size_t i = prefixLength; i < prefixLength + 16; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Removes the temporary key files that killed writers left (a key never published seals
// nothing; one linked under the key's name is a second name of it). Only while no writer holds
// the folder (an exclusive lock taken without waiting); otherwise a later call tries again.
// Once per key folder and process.
void clearAbandonedUserSealKeyFiles(int dirFd, const struct stat &folder)
{
    const std::pair<dev_t, ino_t> id(folder.st_dev, folder.st_ino);
    {
        std::lock_guard<std::mutex> lock(g_userSealClearedMutex);
        if (g_userSealClearedFolders.count(id))
            return;
    }
    Descriptor exclusive(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!exclusive.valid() || ::flock(exclusive.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    const int listing = ::dup(exclusive.get());
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    std::set<std::string> names;
    try {
        while (const struct dirent *entry = ::readdir(dir)) {
            if (isTemporaryUserSealKeyName(entry->d_name))
                names.insert(entry->d_name);
        }
    } catch (...) {
        // Out of memory: nothing is removed this time.
        ::closedir(dir);
        return;
    }
    ::closedir(dir);
    bool removed = false;
    for (const std::string &name : names) {
        struct stat st{};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && ::unlinkat(dirFd, name.c_str(), 0) == 0)
            removed = true;
    }
    if (removed)
        ::fsync(exclusive.get());
    try {
        std::lock_guard<std::mutex> lock(g_userSealClearedMutex);
        g_userSealClearedFolders.insert(id);
    } catch (...) {
        // Not remembered: the next call looks again.
    }
}

// Writes a fresh key to a temporary file in the folder and publishes it under the key's
// name without ever replacing an existing key. Losing a race to another writer is fine.
bool publishNewKey(int dirFd, const QString &keyFolder, QString *failure)
{
    Key fresh;
    randombytes_buf(fresh.bytes, sizeof fresh.bytes);

    // Held from the temporary file's creation until it is published or removed: while any writer
    // holds it, no clean-up takes a temporary file for an abandoned one.
    UserSealFolderShare share(dirFd);
    QByteArray tempName;
    Descriptor fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        unsigned char tag[8];
        randombytes_buf(tag, sizeof tag);
        tempName = QByteArray(".user-seal.key.")
                   + QByteArray(reinterpret_cast<const char *>(tag), sizeof tag).toHex()
                   + QByteArray(".tmp");
        fd.reset(::openat(dirFd, tempName.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST)
            break;
    }
    if (!fd.valid()) {
        fail(failure, "user_seal_key_not_created");
        return false;
    }
    const bool written = ::fchmod(fd.get(), 0600) == 0
                         && writeAll(fd.get(), fresh.bytes, sizeof fresh.bytes)
                         && ::fsync(fd.get()) == 0
                         && ::close(fd.release()) == 0;
    if (!written) {
        ::unlinkat(dirFd, tempName.constData(), 0);
        fail(failure, "user_seal_key_not_created");
        return false;
    }

    if (const UserSeal::PublishHook hook = g_publishHook.load(std::memory_order_acquire))
        hook(keyFolder);

    bool published = ::renameat2(dirFd, tempName.constData(), dirFd, keyName, RENAME_NOREPLACE) == 0;
    bool lost = !published && errno == EEXIST;
    if (!published && !lost && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without the no-replace rename still refuse to link over a name.
        published = ::linkat(dirFd, tempName.constData(), dirFd, keyName, 0) == 0;
        lost = !published && errno == EEXIST;
        ::unlinkat(dirFd, tempName.constData(), 0);
    } else if (!published) {
        ::unlinkat(dirFd, tempName.constData(), 0);
    }
    if (!published && !lost) {
        fail(failure, "user_seal_key_not_created");
        return false;
    }
    // Whoever published it, the key's name must be on disk before anything is sealed with it.
    if (!syncFolderUserSeal(dirFd, QFile::encodeName(keyFolder))) {
        fail(failure, "user_seal_key_not_synced");
        return false;
    }
    return true;
}

bool loadKey(const QString &keyFolder, bool create, Key &key, QString *failure)
{
    if (keyFolder.isEmpty()) {
        fail(failure, "user_seal_no_key_folder");
        return false;
    }
    const QByteArray path = QFile::encodeName(keyFolder);
    if (!path.startsWith('/')) {
        fail(failure, "user_seal_key_folder_unusable");
        return false;
    }
    Descriptor dir(openFolder(path));
    if (!dir.valid() && errno == ENOENT) {
        if (!create) {
            fail(failure, "user_seal_key_missing");
            return false;
        }
        bool syncFailed = false;
        if (!makeFolders(path, syncFailed)) {
            fail(failure, syncFailed ? "user_seal_key_not_synced" : "user_seal_key_folder_unusable");
            return false;
        }
        dir.reset(openFolder(path));
    }
    if (!dir.valid()) {
        fail(failure, "user_seal_key_folder_unusable");
        return false;
    }
    struct stat folder{};
    if (::fstat(dir.get(), &folder) != 0) {
        fail(failure, "user_seal_key_folder_unusable");
        return false;
    }
    if (!folderProtected(folder)) {
        fail(failure, "user_seal_key_unprotected");
        return false;
    }

    if (create)
        clearAbandonedUserSealKeyFiles(dir.get(), folder);
    KeyRead read = readKey(dir.get(), key, failure);
    if (read == KeyRead::Missing && create) {
        if (!publishNewKey(dir.get(), keyFolder, failure))
            return false;
        // Whichever key was published first is the user's key, ours or a rival's.
        read = readKey(dir.get(), key, failure);
        if (read == KeyRead::Missing)
            fail(failure, "user_seal_key_not_created");
    }
    if (read != KeyRead::Loaded)
        return false;
    if (create && !keyFolderOnDisk(dir.get(), folder, path)) {
        fail(failure, "user_seal_key_not_synced");
        return false;
    }
    return true;
}

}

namespace {
std::optional<QByteArray> sealWithKey(const QByteArray &plaintext, const unsigned char *key, QString *failure);
}

std::optional<QByteArray> UserSeal::seal(const QByteArray &plaintext, QString *failure)
{
    return sealWithKeyFolder(plaintext, DataLocations::userKeyFolder(), failure);
}

std::optional<QByteArray> UserSeal::open(const QByteArray &blob, QString *failure)
{
    return openWithKeyFolder(blob, DataLocations::userKeyFolder(), failure);
}

std::optional<QByteArray> UserSeal::sealWithKeyFolder(const QByteArray &plaintext,
                                                      const QString &keyFolder, QString *failure)
{
    if (!sodiumReady()) {
        fail(failure, "user_seal_unavailable");
        return std::nullopt;
    }
    if (plaintext.size() > maximumPlaintextSize) {
        fail(failure, "user_seal_too_large");
        return std::nullopt;
    }
    Key key;
    if (!loadKey(keyFolder, true, key, failure))
        return std::nullopt;
    return sealWithKey(plaintext, key.bytes, failure);
}

std::unique_ptr<UserSeal::Sealer> UserSeal::Sealer::load(QString *failure)
{
    return loadWithKeyFolder(DataLocations::userKeyFolder(), failure);
}

namespace {

// The key read with loadKey's checks into guarded, locked (kept out of swap) memory that
// sodium_free wipes; null on failure.
unsigned char *loadHeldKey(const QString &keyFolder, bool create, QString *failure)
{
    if (!sodiumReady()) {
        fail(failure, "user_seal_unavailable");
        return nullptr;
    }
    Key key;
    if (!loadKey(keyFolder, create, key, failure))
        return nullptr;
    auto *held = static_cast<unsigned char *>(sodium_malloc(UserSeal::keySize));
    if (!held) {
        fail(failure, "user_seal_out_of_memory");
        return nullptr;
    }
    memcpy(held, key.bytes, UserSeal::keySize);
    sodium_mprotect_readonly(held);
    return held;
}

template<typename Holder>
std::unique_ptr<Holder> holdKey(unsigned char *held, QString *failure, Holder *(*make)(unsigned char *))
{
    if (!held)
        return nullptr;
    Holder *holder = make(held);
    if (!holder) {
        sodium_free(held);
        fail(failure, "user_seal_out_of_memory");
        return nullptr;
    }
    if (failure)
        failure->clear();
    return std::unique_ptr<Holder>(holder);
}

std::optional<QByteArray> openWithKey(const QByteArray &blob, const unsigned char *key, QString *failure);

}

std::unique_ptr<UserSeal::Sealer> UserSeal::Sealer::loadWithKeyFolder(const QString &keyFolder, QString *failure)
{
    return holdKey<Sealer>(loadHeldKey(keyFolder, true, failure), failure,
                           [](unsigned char *key) { return new (std::nothrow) Sealer(key); });
}

std::unique_ptr<UserSeal::Opener> UserSeal::Opener::load(QString *failure)
{
    return loadWithKeyFolder(DataLocations::userKeyFolder(), failure);
}

std::unique_ptr<UserSeal::Opener> UserSeal::Opener::loadWithKeyFolder(const QString &keyFolder, QString *failure)
{
    return holdKey<Opener>(loadHeldKey(keyFolder, false, failure), failure,
                           [](unsigned char *key) { return new (std::nothrow) Opener(key); });
}

UserSeal::Opener::~Opener()
{
    sodium_free(m_key);
}

std::optional<QByteArray> UserSeal::Opener::open(const QByteArray &blob, QString *failure) const
{
    if (blob.size() < overhead) {
        fail(failure, "user_seal_blob_too_short");
        return std::nullopt;
    }
    return openWithKey(blob, m_key, failure);
}

UserSeal::Sealer::~Sealer()
{
    sodium_free(m_key);
}

std::optional<QByteArray> UserSeal::Sealer::seal(const QByteArray &plaintext, QString *failure) const
{
    if (plaintext.size() > maximumPlaintextSize) {
        fail(failure, "user_seal_too_large");
        return std::nullopt;
    }
    return sealWithKey(plaintext, m_key, failure);
}

namespace {

std::optional<QByteArray> sealWithKey(const QByteArray &plaintext, const unsigned char *key, QString *failure)
{
    constexpr int nonceSize = UserSeal::nonceSize;
    QByteArray blob;
    try {
        blob = QByteArray(UserSeal::overhead + plaintext.size(), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        fail(failure, "user_seal_out_of_memory");
        return std::nullopt;
    }
    auto *out = reinterpret_cast<unsigned char *>(blob.data());
    randombytes_buf(out, nonceSize);
    if (crypto_secretbox_easy(out + nonceSize,
                              reinterpret_cast<const unsigned char *>(plaintext.constData()),
                              static_cast<unsigned long long>(plaintext.size()), out, key) != 0) {
        fail(failure, "user_seal_encrypt_failed");
        return std::nullopt;
    }
    if (failure)
        failure->clear();
    return blob;
}

}

std::optional<QByteArray> UserSeal::openWithKeyFolder(const QByteArray &blob, const QString &keyFolder,
                                                      QString *failure)
{
    if (!sodiumReady()) {
        fail(failure, "user_seal_unavailable");
        return std::nullopt;
    }
    if (blob.size() < overhead) {
        fail(failure, "user_seal_blob_too_short");
        return std::nullopt;
    }
    Key key;
    if (!loadKey(keyFolder, false, key, failure))
        return std::nullopt;
    return openWithKey(blob, key.bytes, failure);
}

namespace {

std::optional<QByteArray> openWithKey(const QByteArray &blob, const unsigned char *key, QString *failure)
{
    constexpr int nonceSize = UserSeal::nonceSize;
    const auto *in = reinterpret_cast<const unsigned char *>(blob.constData());
    QByteArray plaintext;
    try {
        plaintext = QByteArray(blob.size() - UserSeal::overhead, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        fail(failure, "user_seal_out_of_memory");
        return std::nullopt;
    }
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plaintext.data()), in + nonceSize,
                                   static_cast<unsigned long long>(blob.size() - nonceSize), in,
                                   key) != 0) {
        UserSeal::wipe(plaintext);
        fail(failure, "user_seal_blob_rejected");
        return std::nullopt;
    }
    if (failure)
        failure->clear();
    return plaintext;
}

}

void UserSeal::wipe(QByteArray &bytes)
{
    // data() detaches a shared buffer, so only this copy is overwritten.
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

void UserSeal::setBeforeKeyPublishForTesting(PublishHook hook)
{
    g_publishHook.store(hook, std::memory_order_release);
}

void UserSeal::setFolderSyncFaultForTesting(FolderSyncFault fault)
{
    g_folderSyncFault.store(fault, std::memory_order_release);
}
