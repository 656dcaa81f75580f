#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Seals data so that only the current user can open it: stands in for the Windows
// data protection of the user account. A blob is a random 24-byte nonce followed by the
// libsodium secretbox (16-byte tag, then the ciphertext) under a 32-byte key kept in
// <key folder>/user-seal.key (mode 0600, folder 0700), created on first sealing.
//
// Nothing here throws: a failure is an empty optional, and callers supply their own
// message. When `failure` is given it receives a short code naming the cause, for logs.
// Every function may run on any thread; the key is read from its file on each call.
class UserSeal
{
public:
    static constexpr int keySize = 32;
    static constexpr int nonceSize = 24;
    static constexpr int tagSize = 16;
    // Bytes a blob has beyond its plaintext.
    static constexpr int overhead = nonceSize + tagSize;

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

    // Overwrites the bytes of a buffer that held a secret (detaching it first).
    static void wipe(QByteArray &bytes);

    // Runs after a new key has been written to its temporary file and before it is
    // published, so that tests can publish a competing key first. nullptr removes it.
    using PublishHook = void (*)(const QString &keyFolder);
    static void setBeforeKeyPublishForTesting(PublishHook hook);
};
