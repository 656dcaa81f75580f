#pragma once

#include <QString>

// A new password's stored form, made off the window's thread (Argon2id is slow on purpose) before
// the save that stores it: prepare() runs on any thread; the service's saves take the result only
// for the very password it was made from, and hash anew otherwise.
class PreparedPassword
{
public:
    PreparedPassword() = default;
    PreparedPassword(const PreparedPassword &) = default;
    PreparedPassword &operator=(const PreparedPassword &) = default;
    // Overwrites the password and the hash before letting them go.
    ~PreparedPassword();

    // The hash and a fresh salt of `password`; nothing is prepared for an empty password or when
    // the hash could not be computed (the save then says so).
    static PreparedPassword prepare(const QString &password);

    // Made from exactly this password, and holds a hash.
    bool isFor(const QString &password) const { return !m_hash.isEmpty() && m_password == password; }
    QString hash() const { return m_hash; }
    QString salt() const { return m_salt; }

private:
    QString m_password;
    QString m_hash;
    QString m_salt;
};
