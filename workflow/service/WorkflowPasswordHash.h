#pragma once

#include <QString>

#include <functional>

// Stored forms of workflow passwords. New passwords are stored as Argon2id strings
// ("$argon2id$..."); rows written before that hold the older salted SHA-256 form (64 hex
// digits of SHA-256(password "|" salt)), which still verifies and is then replaced.
namespace WorkflowPasswordHash {

// Argon2id with the interactive limits; empty when it could not be computed. Slow on purpose:
// never on the window's thread.
QString hash(const QString &password);
// Called at the start of every hash(), on the thread that hashes: tests see where the hash runs
// (and may hold it there). Set before any hashing starts.
void setHashObserverForTesting(std::function<void()> observer);

// True only when the password matches the stored hash in one of the two forms; any other
// stored text (including a malformed Argon2id string) never matches.
bool matches(const QString &storedHash, const QString &salt, const QString &password);

// The stored hash is in the older SHA-256 form.
bool isLegacy(const QString &storedHash);

// One Argon2id verification with the interactive limits against a fixed hash of a password
// nobody knows: a sign-in that has no stored hash to verify spends the same time as one that has.
void verifyDecoy(const QString &password);

// How many Argon2id verifications (stored or decoy) this process has run: a refusal's cost is
// told by this count rather than by a clock that other work on the machine moves.
quint64 argon2idVerifications();

// True when matches() on these would run the Argon2id verification itself.
bool verifiesWithArgon2id(const QString &storedHash, const QString &salt);

}
