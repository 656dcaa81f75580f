#pragma once

#include <QByteArray>
#include <QString>

#include <climits>
#include <memory>
#include <optional>

// Seals data so that only the current user can open it: stands in for the Windows
// data protection of the user account. A blob is a random 24-byte nonce followed by the
// libsodium secretbox (16-byte tag, then the ciphertext) under a 32-byte key kept in
// <key folder>/user-seal.key (mode 0600, folder 0700), created on first sealing.
//
// Nothing here throws: a failure is an empty optional, and callers supply their own
// message. When `failure` is given it receives a short code naming the cause, for logs, and
// is cleared on success. Every function may run on any thread; the key is read from its file
// on each call, except by a Sealer or an Opener, which hold the key they read.
//
// As ssh treats a private key, a key file that grants its group or others any permission or
// belongs to another account, or a key folder that its group or others may write to or that
// belongs to another account, is refused ("user_seal_key_unprotected") and never changed.
// A key is used for sealing only once its folder entry is known to be on disk: the folder is
// synced after a key is published and once per process before an existing key is first used,
// and a failed sync is a failure ("user_seal_key_not_synced").
class UserSeal
{
public:
    static constexpr int keySize = 32;
    static constexpr int nonceSize = 24;
    static constexpr int tagSize = 16;
    // Bytes a blob has beyond its plaintext.
    static constexpr int overhead = nonceSize + tagSize;
    // The largest QByteArray: its block holds a header and a terminating NUL beside the data,
    // and must stay below 2 GiB.
    static constexpr int maximumBlobSize = INT_MAX - int(sizeof(QArrayData)) - 1;
    // Larger plaintexts are refused with "user_seal_too_large".
    static constexpr int maximumPlaintextSize = maximumBlobSize - overhead;

    static QString keyFileName() { return QStringLiteral("user-seal.key"); }

    // With the key of DataLocations::userKeyFolder(). seal() creates the key when there is
    // none yet; open() never creates one.
    static std::optional<QByteArray> seal(const QByteArray &plaintext, QString *failure = nullptr);
    static std::optional<QByteArray> open(const QByteArray &blob, QString *failure = nullptr);

    // The same with the key kept in keyFolder.
    static std::optional<QByteArray> sealWithKeyFolder(const QByteArray &plaintext,
                                                       const QString &keyFolder,
                                                       QString *failure = nullptr);
    static std::optional<QByteArray> openWithKeyFolder(const QByteArray &blob,
                                                       const QString &keyFolder,
                                                       QString *failure = nullptr);

    // The user key read once, with the same checks and first-use creation as seal(), and held
    // in locked memory that is wiped when the object goes: for a writer that seals a record
    // every few milliseconds, where reading the key file each time would cost more than the
    // sealing. Every blob still gets its own random nonce. A key file changed or removed after
    // load() does not affect an existing object.
    class Sealer
    {
    public:
        static std::unique_ptr<Sealer> load(QString *failure = nullptr);
        static std::unique_ptr<Sealer> loadWithKeyFolder(const QString &keyFolder, QString *failure = nullptr);
        ~Sealer();
        Sealer(const Sealer &) = delete;
        Sealer &operator=(const Sealer &) = delete;

        std::optional<QByteArray> seal(const QByteArray &plaintext, QString *failure = nullptr) const;

    private:
        explicit Sealer(unsigned char *key) : m_key(key) {}
        unsigned char *m_key;
    };

    // The user key read once for opening, with the same checks as open() (it is never
    // created), held in locked memory that is wiped when the object goes: for a reader that
    // opens many blobs. A key file changed or removed after load() does not affect an existing
    // object.
    class Opener
    {
    public:
        static std::unique_ptr<Opener> load(QString *failure = nullptr);
        static std::unique_ptr<Opener> loadWithKeyFolder(const QString &keyFolder, QString *failure = nullptr);
        ~Opener();
        Opener(const Opener &) = delete;
        Opener &operator=(const Opener &) = delete;

        std::optional<QByteArray> open(const QByteArray &blob, QString *failure = nullptr) const;

    private:
        explicit Opener(unsigned char *key) : m_key(key) {}
        unsigned char *m_key;
    };

    // Overwrites the bytes of a buffer that held a secret (detaching it first).
    static void wipe(QByteArray &bytes);

    // Runs after a new key has been written to its temporary file and before it is
    // published, so that tests can publish a competing key first. nullptr removes it.
    using PublishHook = void (*)(const QString &keyFolder);
    static void setBeforeKeyPublishForTesting(PublishHook hook);

    // Consulted before every folder sync: a nonzero errno makes the sync of that folder fail
    // (fault injection). nullptr removes it.
    using FolderSyncFault = int (*)(const QByteArray &folder);
    static void setFolderSyncFaultForTesting(FolderSyncFault fault);
};
