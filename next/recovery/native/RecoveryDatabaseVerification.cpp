/*
 * Reduces a database to one logical SHA-256 plus row counts, so that two copies can be compared by
 * content and not by file bytes. The public entry opens a transaction and hands over to the inner
 * pass, which checks integrity, feeds header settings, schema and rows into a single running
 * digest, and commits. In the edition database each payload that is not NULL is also opened on the
 * way. The order of the digest input is part of the result: changing it, or the row encoding,
 * changes the hash of unchanged data.
 */
#include "next/recovery/native/RecoveryDatabaseVerification.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/recovery/native/RecoverySchema.h"
#include "next/recovery/native/ScopedSqlConnection.h"
#include "platform/SchemaListing.h"
#include "platform/Sha256Digest.h"
#include "platform/UserSeal.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

namespace KestrilonNext {

namespace {

[[noreturn]] void failRecoveryDatabaseVerification(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Names come from the database's own schema and cannot be bound as parameters, so inner quotes are
// doubled: a"b becomes "a""b".
QString quotedName(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// SQL NULL becomes a null string, which adds no bytes to the digest.
QString textOf(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

// Expects the caller's open transaction and commits it on success; on a throw the caller rolls
// back. The inner blocks and the loop scope finalise their statements before the commit.
QJsonObject inspect(const ScopedSqlConnection &connection, bool edition, const RecoveryCancelFlag &cancel)
{
    {
        // A sound database answers with exactly one row, "ok". Problems come back as other text or
        // further rows, hence the second next().
        RecoveryStatement integrity = execRecoveryStatement(connection, QStringLiteral("PRAGMA integrity_check"));
        if (!integrity.next() || integrity.value(0).toString() != QLatin1String("ok") || integrity.next())
            failRecoveryDatabaseVerification("Recovery SQLite integrity failed");
    }
    {
        RecoveryStatement relations = execRecoveryStatement(connection, QStringLiteral("PRAGMA foreign_key_check"));
        if (relations.next())
            failRecoveryDatabaseVerification("Recovery SQLite relationships failed");
    }
    if (edition) {
        RecoveryStatement application = execRecoveryStatement(connection, QStringLiteral("PRAGMA application_id"));
        if (!application.next() || application.value(0).toLongLong() != 0x4B534E31)
            failRecoveryDatabaseVerification("Not a Next database snapshot");
        RecoveryStatement schema = execRecoveryStatement(
            connection, QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'"));
        if (!schema.next() || !recoverySchemaVersionSupported(textOf(schema.value(0))))
            failRecoveryDatabaseVerification("Unsupported Next recovery schema");
    }

    Sha256Digest digest;
    // SQLite's own objects only by their exact form: a planted object named "sqlite_..." is read
    // and digested like any other.
    QVector<SchemaObject> listing;
    if (!SchemaListing::madeObjects(connection.handle(), listing))
        failRecoveryDatabaseVerification("Recovery read/snapshot failed");
    QStringList tables;
    {
        // The table exists only once an AUTOINCREMENT table has been created, so its presence is
        // asked first. Reading it brings the counters into the digest: copies that differ only
        // there get different hashes.
        RecoveryStatement sequence = execRecoveryStatement(
            connection,
            QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='sqlite_sequence'"));
        if (!sequence.next())
            failRecoveryDatabaseVerification("Cannot inspect SQLite sequence state");
        if (sequence.value(0).toLongLong() != 0)
            tables.append(QStringLiteral("sqlite_sequence"));
    }
    for (const char *setting : {"application_id", "user_version", "encoding"}) {
        RecoveryStatement header =
            execRecoveryStatement(connection, QStringLiteral("PRAGMA ") + QLatin1String(setting));
        if (!header.next())
            failRecoveryDatabaseVerification("Cannot inspect SQLite header state");
        digest.addData(QByteArray(setting));
        digest.addData(textOf(header.value(0)).toUtf8());
    }
    for (const SchemaObject &object : qAsConst(listing)) {
        // The JSON array keeps the four fields apart, so text cannot move from one to the next and
        // still give the same bytes.
        const QJsonArray row{object.type, object.name, object.table, object.sql};
        digest.addData(QJsonDocument(row).toJson(QJsonDocument::Compact));
        // Only tables have rows to read; indexes, views and triggers are covered by the schema row
        // just digested.
        if (object.type == QLatin1String("table"))
            tables.append(object.name);
    }

    QJsonObject counts;
    qint64 rowTotal = 0;
    qint64 payloads = 0;
    for (const QString &table : tables) {
        throwIfRecoveryCancelled(cancel);
        // A table without rowid cannot be read in a stable order: a read failure, not an SQL fault.
        std::optional<RecoveryStatement> query;
        try {
            query.emplace(execRecoveryStatement(
                connection, QStringLiteral("SELECT * FROM ") + quotedName(table) + QStringLiteral(" ORDER BY rowid")));
        } catch (const Error &) {
            failRecoveryDatabaseVerification("Recovery read/snapshot failed");
        }
        RecoveryStatement &rows = *query;
        // Looked up afresh for each table; -1 means the table has no such column.
        int payloadColumn = -1;
        int digestColumn = -1;
        for (int column = 0; column < rows.columnCount(); ++column) {
            if (rows.columnName(column) == QLatin1String("payload"))
                payloadColumn = column;
            if (rows.columnName(column) == QLatin1String("digest"))
                digestColumn = column;
        }
        const QByteArray tableName = table.toUtf8();
        qint64 count = 0;
        while (rows.next()) {
            throwIfRecoveryCancelled(cancel);
            // The bound covers all tables together: row 2000000 is accepted and row 2000001 fails.
            if (++rowTotal > recoveryRowBound)
                failRecoveryDatabaseVerification("Recovery row bound exceeded");
            QByteArray image;
            {
                QDataStream stream(&image, QIODevice::WriteOnly);
                // QVariant's stream format depends on this version. It stays fixed because the
                // hash is compared with one from an earlier pass.
                stream.setVersion(QDataStream::Qt_5_13);
                for (int column = 0; column < rows.columnCount(); ++column) {
                    stream << rows.value(column);
                    // Checked after each column, so an oversized row stops before its remaining
                    // columns are added.
                    if (image.size() > recoveryRowImageBound)
                        failRecoveryDatabaseVerification("Recovery row exceeds bound");
                }
            }
            if (image.size() > recoveryRowImageBound)
                failRecoveryDatabaseVerification("Recovery row exceeds bound");
            digest.addData(tableName);
            // The length marks where a row ends: a 12-byte image is preceded by "12:". Without it,
            // different splits of the same bytes into rows could hash alike.
            digest.addData(QByteArray::number(image.size()) + ':');
            digest.addData(image);
            if (edition && payloadColumn >= 0) {
                // SQL NULL only: an empty blob is a payload, and an invalid one.
                if (!rows.isNull(payloadColumn)) {
                    const QVariant payload = rows.value(payloadColumn);
                    // Throws if the payload cannot be opened, so one unreadable record fails the
                    // whole inspection.
                    const QJsonObject opened = unprotectRecoveryPayload(payload.toByteArray());
                    ++payloads;
                    // A snapshots table without a digest column fails here instead of skipping the
                    // comparison.
                    if (table == QLatin1String("snapshots")
                        && (digestColumn < 0 || textOf(rows.value(digestColumn)) != jsonDigest(opened)))
                        failRecoveryDatabaseVerification("Frozen recovery snapshot digest mismatch");
                }
            }
            ++count;
        }
        // Empty tables are entered with 0. The row bound keeps counts far below the point where a
        // double loses whole numbers.
        counts.insert(table, double(count));
    }
    execRecoveryStatement(connection, QStringLiteral("COMMIT"));
    return QJsonObject{{QStringLiteral("logical_sha256"), digest.hexDigest()},
                       {QStringLiteral("table_counts"), counts},
                       {QStringLiteral("payloads_decrypted"), double(payloads)},
                       {QStringLiteral("integrity"), QStringLiteral("ok")},
                       {QStringLiteral("read_only"), true}};
}

}

// BEGIN stands outside the try, so a failure to start has nothing to roll back. All later reads
// see one state of the database, which makes counts and hash belong together.
QJsonObject inspectRecoveryDatabase(const ScopedSqlConnection &connection, bool editionDatabase,
                                    const RecoveryCancelFlag &cancel)
{
    execRecoveryStatement(connection, QStringLiteral("BEGIN"));
    try {
        return inspect(connection, editionDatabase, cancel);
    } catch (...) {
        // Statements of the failed pass are finalised by now; the rollback ends the read.
        try {
            // An error from the rollback is swallowed so that the caller receives the one that
            // ended the pass; a failed COMMIT takes this path too.
            execRecoveryStatement(connection, QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
        throw;
    }
}

QJsonObject unprotectRecoveryPayload(const QByteArray &payload)
{
    // Accepts 1 byte up to and including 16 MiB, tested before any decryption work.
    if (payload.isEmpty() || payload.size() > 16777216)
        failRecoveryDatabaseVerification("Invalid encrypted recovery payload bound");
    QString failure;
    std::optional<QByteArray> plain = UserSeal::open(payload, &failure);
    if (!plain) {
        // Gets the first say on the failure text; the general message follows only if this
        // returns.
        SealedJsonEnvelope::throwIfKeyUnprotected(failure);
        failRecoveryDatabaseVerification("The original user account and its user key are required to decrypt this recovery copy");
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*plain, &error);
    // Wiped before the parse result is judged, so the buffer is cleared on the failing path as
    // well.
    UserSeal::wipe(*plain);
    // Valid JSON is not enough: an array at the top level parses without error and is still
    // refused.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        failRecoveryDatabaseVerification("Invalid decrypted recovery payload");
    return document.object();
}

}
