#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

struct evp_md_ctx_st;

// Running SHA-256 through OpenSSL EVP (which uses the CPU's SHA extensions where present).
class Sha256Digest
{
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest &) = delete;
    Sha256Digest &operator=(const Sha256Digest &) = delete;

    void addData(const char *data, std::size_t length);
    void addData(const QByteArray &data) { addData(data.constData(), static_cast<std::size_t>(data.size())); }

    // 64 lower-case hexadecimal characters of everything added so far; adding may go on.
    QString hexDigest() const;

    static QString hexOf(const char *data, std::size_t length);
    static QString hexOf(const QByteArray &data) { return hexOf(data.constData(), static_cast<std::size_t>(data.size())); }

private:
    evp_md_ctx_st *m_ctx;
};
