#include "next/recovery/native/RecoverySchema.h"

#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/StoreSchema.h"
#include "workflow/service/schema/WorkflowBackupSchema.h"

#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void failRecoverySchema(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Filled here, in the interface language: the page shows a worker's message as it comes.
[[noreturn]] void failObject(const QString &object)
{
    throw Error(interfaceTextArgs("Recovery schema differs from the current build; do not restore (%1)", {object}));
}

// One text value of a single-row query; null when the query fails or has no row.
QString single(sqlite3 *db, const char *sql, bool *found)
{
    *found = false;
    sqlite3_stmt *statement = nullptr;
    QString value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        *found = true;
        const unsigned char *text = sqlite3_column_text(statement, 0);
        value = text ? QString::fromUtf8(reinterpret_cast<const char *>(text), sqlite3_column_bytes(statement, 0))
                     : QString();
    }
    sqlite3_finalize(statement);
    return value;
}

}

bool recoverySchemaVersionSupported(const QString &version)
{
    static const QStringList supported{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                       QStringLiteral("5")};
    return supported.contains(version);
}

void requireRecoverySchema(sqlite3 *db, bool editionDatabase, const QString &migrationsFolder)
{
    if (!editionDatabase) {
        const WorkflowBackupSchema::Difference differs = WorkflowBackupSchema::compare(db, migrationsFolder);
        if (!differs.object.isEmpty())
            failObject(differs.object);
        if (!differs.reason.isEmpty())
            throw Error(differs.reason);
        return;
    }
    bool found = false;
    if (single(db, "PRAGMA application_id", &found) != QLatin1String("1263750705") || !found)
        failRecoverySchema("Not a Next database snapshot");
    // The version is read from a table whose definition is not yet proven: with the schema
    // distrusted nothing of the file runs, and the comparison below proves the table.
    const QString version = single(db, "SELECT value FROM metadata WHERE key='schema_version'", &found);
    if (!found || !recoverySchemaVersionSupported(version))
        failRecoverySchema("Unsupported Next recovery schema");
    const QString object = storeSchemaDifference(db, version.toInt());
    if (!object.isEmpty())
        failObject(object);
}

QString recoveryMigrationsFolder(const QJsonObject &manifest)
{
    const QString classic = manifest.value(QStringLiteral("original_identities"))
                                .toObject()
                                .value(QStringLiteral("legacy_database"))
                                .toString();
    return classic.isEmpty() ? QString() : QFileInfo(classic).absolutePath() + QStringLiteral("/migrations");
}

}
