#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// Direct access to a workflow database behind the service's back, through a connection of
// its own (as another page or program instance would change it).
namespace ServiceTestSupport {

// Runs one or more statements; empty on success, else the engine's message.
QString exec(const QString &databasePath, const QString &sql);
// First column of the first row as text ("" for NULL or no row), with positional values.
QString scalar(const QString &databasePath, const QString &sql, const QVariantList &params = {});
// Adds a user row with the given stored hash and salt and active role rows.
int addUser(const QString &databasePath, const QString &loginName, const QString &displayName,
            const QString &passwordHash, const QString &passwordSalt, bool active,
            const QStringList &roles);
// The older stored form, computed independently: SHA-256 of password "|" salt, lower-case hex.
QString legacyHash(const QString &password, const QString &salt);
// An Argon2id stored hash of `password` with libsodium's lowest limits: a sign-in verifies it through
// the same code as a stored hash with the interactive limits, in a small fraction of the time. For
// tests whose subject is not the cost of the hash.
QString quickHash(const QString &password);

}
