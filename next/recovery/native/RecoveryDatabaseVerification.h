#pragma once

#include "next/recovery/native/RecoveryFilePrimitives.h"

#include <QByteArray>
#include <QJsonObject>

namespace KestrilonNext {

class ScopedSqlConnection;

constexpr qint64 recoveryRowBound = 2000000;
constexpr qint64 recoveryRowImageBound = 33554432;

// Reads a whole database through a read-only connection in one transaction: integrity and
// relationships, row counts per table and one logical SHA-256 over header settings, schema and
// every row. For the edition database every sealed payload is opened and every frozen snapshot's
// digest re-proved. Answers {"logical_sha256", "table_counts", "payloads_decrypted",
// "integrity": "ok", "read_only": true}. Nothing is written.
QJsonObject inspectRecoveryDatabase(const ScopedSqlConnection &connection, bool editionDatabase,
                                    const RecoveryCancelFlag &cancel);

// Opens one sealed record payload of the edition database as a JSON object.
QJsonObject unprotectRecoveryPayload(const QByteArray &payload);

}
