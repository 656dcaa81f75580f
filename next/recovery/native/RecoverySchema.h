#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct sqlite3;

namespace KestrilonNext {

// A recovery copy's schema against the one this build makes for it, before anything reads its
// rows: the edition copy against the Store's for the schema version it records, the classic copy
// against the workflow migrations it records (scripts of 'migrationsFolder' first, as for the live
// database) beside the classic recording tables. Throws naming the first object that differs.
void requireRecoverySchema(sqlite3 *db, bool editionDatabase, const QString &migrationsFolder);

// The "migrations" folder beside the classic database the archive was made from.
QString recoveryMigrationsFolder(const QJsonObject &manifest);

// Whether this build reads an edition copy of that "schema_version".
bool recoverySchemaVersionSupported(const QString &version);

}
