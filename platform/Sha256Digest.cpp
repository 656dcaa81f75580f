/*
 * Computes SHA-256 incrementally over one OpenSSL context that the object creates, feeds and
 * frees.
 */
#include "platform/Sha256Digest.h"

#include <openssl/evp.h>

#include <new>

Sha256Digest::Sha256Digest() : m_ctx(EVP_MD_CTX_new())
{
    // The destructor doesn't run when a constructor throws, so the context is freed here first;
    // EVP_MD_CTX_free accepts null.
    if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_ctx);
        throw std::bad_alloc();
    }
}

Sha256Digest::~Sha256Digest()
{
    EVP_MD_CTX_free(m_ctx);
}

void Sha256Digest::addData(const char *data, std::size_t length)
{
    if (length > 0)
        EVP_DigestUpdate(m_ctx, data, length);
}

QString Sha256Digest::hexDigest() const
{
    // Finalizing ends a context, so it runs on a copy and m_ctx can still take data.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, m_ctx) == 1 && EVP_DigestFinal_ex(copy, out, &length) == 1;
    EVP_MD_CTX_free(copy);
    if (!ok)
        throw std::bad_alloc();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), static_cast<int>(length)).toHex());
}

QString Sha256Digest::hexOf(const char *data, std::size_t length)
{
    Sha256Digest d;
    d.addData(data, length);
    return d.hexDigest();
}
