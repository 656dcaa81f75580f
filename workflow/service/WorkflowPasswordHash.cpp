/*
 * Makes and checks the stored forms of passwords with libsodium. matches() picks its check by the
 * shape of the stored text: the Argon2id prefix leads to argon2idVerify(), 64 lowercase hex digits
 * to the SHA-256 comparison, and other text is refused. Stored and decoy checks share
 * argon2idVerify(), so both are counted in the same place. sodiumReady() has to succeed before any
 * of the library's hashing or comparing runs.
 */
#include "workflow/service/WorkflowPasswordHash.h"

#include "platform/Sha256Digest.h"

#include <sodium.h>

#include <atomic>
#include <functional>

namespace {

std::atomic<quint64> g_argon2idVerifications{0};

int argon2idVerify(const char *stored, const QByteArray &password)
{
    g_argon2idVerifications.fetch_add(1, std::memory_order_relaxed);
    return crypto_pwhash_str_verify(stored, password.constData(),
                                    static_cast<unsigned long long>(password.size()));
}

const char kArgon2idPrefix[] = "$argon2id$";

// Made once with the limits hash() uses, from a random password that was thrown away.
const char kDecoyHash[] =
    "$argon2id$v=19$m=65536,t=2,p=1$tr+RkHZ1R4dIEw7RYyG6JA$hACwxBTSVyPhAE8Wbtz1XhFjaWp1gAEQyd/G0ywN/Vc";

bool sodiumReady()
{
    // The static is initialised once, even with several threads arriving together, and a failure
    // is remembered for the rest of the run. sodium_init() returns 1 when the library was already
    // set up, so 0 and 1 both count as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool isLowerHexDigits(const QString &text, int length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

}

namespace WorkflowPasswordHash {

namespace {
std::function<void()> &hashObserver()
{
    static std::function<void()> observer;
    return observer;
}
}

void setHashObserverForTesting(std::function<void()> observer)
{
    hashObserver() = std::move(observer);
}

QString hash(const QString &password)
{
    if (hashObserver())
        hashObserver()();
    if (!sodiumReady())
        return QString();
    const QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The output string carries its own random salt and limits, so verifying needs no further
    // input. A nonzero return, for instance when the memory cannot be had, becomes an empty string
    // that callers must not store.
    if (crypto_pwhash_str_alg(out, bytes.constData(),
                              static_cast<unsigned long long>(bytes.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return QString();
    const QString result = QString::fromLatin1(out);
    sodium_memzero(out, sizeof out);
    return result;
}

void verifyDecoy(const QString &password)
{
    if (!sodiumReady())
        return;
    const QByteArray bytes = password.toUtf8();
    argon2idVerify(kDecoyHash, bytes);
}

bool verifiesWithArgon2id(const QString &storedHash, const QString &salt)
{
    return !salt.isEmpty() && storedHash.startsWith(QLatin1String(kArgon2idPrefix))
        && storedHash.size() < int(crypto_pwhash_STRBYTES);
}

quint64 argon2idVerifications()
{
    return g_argon2idVerifications.load(std::memory_order_relaxed);
}

bool isLegacy(const QString &storedHash)
{
    return isLowerHexDigits(storedHash, 64);
}

bool matches(const QString &storedHash, const QString &salt, const QString &password)
{
    // An empty salt refuses an Argon2id row too, although that branch does not use the salt.
    if (storedHash.isEmpty() || salt.isEmpty() || !sodiumReady())
        return false;
    if (storedHash.startsWith(QLatin1String(kArgon2idPrefix))) {
        // toLatin1() alters characters it cannot hold, so the text is converted back and compared;
        // an embedded NUL would end the C string early.
        const QByteArray stored = storedHash.toLatin1();
        // The verifier reads a C string of at most crypto_pwhash_STRBYTES bytes.
        if (stored.size() >= int(crypto_pwhash_STRBYTES) || stored.contains('\0')
            || QString::fromLatin1(stored) != storedHash)
            return false;
        const QByteArray bytes = password.toUtf8();
        return argon2idVerify(stored.constData(), bytes) == 0;
    }
    if (!isLegacy(storedHash))
        return false;
    // Password "abc" with salt "x1" is hashed as "abc|x1". The sizes are compared first because
    // sodium_memcmp reads the same number of bytes from both sides, in constant time.
    const QByteArray computed =
        Sha256Digest::hexOf(password.toUtf8() + '|' + salt.toUtf8()).toLatin1();
    const QByteArray stored = storedHash.toLatin1();
    return computed.size() == stored.size()
        && sodium_memcmp(computed.constData(), stored.constData(),
                         static_cast<size_t>(stored.size()))
        == 0;
}

}
