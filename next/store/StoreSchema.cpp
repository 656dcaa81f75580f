/*
 * Checks the objects in an open database against a listing made by running the bundled schema in a
 * memory database. storeSchemaDifference() takes that reference from currentSchema(), drops what
 * an older database may lack, compares through firstSchemaDifference(), and goes on to
 * storeCounterFault() only when the listings agree. The reference is built once behind a mutex and
 * reused by later calls.
 */
#include "next/store/StoreSchema.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/DatabaseRecovery.h"
#include "platform/SchemaListing.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <sqlite3.h>

#include <limits>

namespace KestrilonNext {

namespace {

// The listing of a fresh database made from the schema resource, once.
QJsonArray currentSchema()
{
    static QMutex guard;
    static QJsonArray made;
    QMutexLocker locked(&guard);
    // An empty listing counts as not made, so after a call that threw the next one tries again.
    if (!made.isEmpty())
        return made;
    QFile resource(QStringLiteral(":/next/schema.sql"));
    if (!resource.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Missing schema resource"));
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, so it is closed here too.
        sqlite3_close(db);
        throw Error(QStringLiteral("Missing schema resource"));
    }
    // The statements as the Store runs them when it makes a database.
    for (const QString &statement : QString::fromUtf8(resource.readAll()).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // SkipEmptyParts keeps a part that holds only a line break, such as the one after the last
        // semicolon.
        if (statement.trimmed().isEmpty())
            continue;
        if (sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            throw Error(QStringLiteral("Missing schema resource"));
        }
    }
    // The handle is a plain pointer, so it must be closed before an exception travels on.
    try {
        made = recoverySchemaListing(db);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
    return made;
}

QString described(const QJsonValue &row)
{
    const QJsonArray columns = row.toArray();
    return columns.at(0).toString() + QLatin1Char(' ') + columns.at(1).toString();
}

}

QString firstSchemaDifference(const QJsonArray &expected, const QJsonArray &present)
{
    // Extra or altered objects are reported before absent ones. Rows are compared whole, so a
    // difference in one column is enough.
    for (const QJsonValue &row : present) {
        if (!expected.contains(row))
            return described(row);
    }
    for (const QJsonValue &row : expected) {
        if (!present.contains(row))
            return described(row);
    }
    return QString();
}

QString storeSchemaDifference(sqlite3 *db, int schemaVersion)
{
    // A version 3 database may lack only the peer reviews; a version 2 database may lack all four
    // tables.
    QStringList later;
    if (schemaVersion < 4)
        later << QStringLiteral("office_peer_reviews");
    if (schemaVersion < 3)
        later << QStringLiteral("office_examiners") << QStringLiteral("office_assignments")
              << QStringLiteral("office_opinions");
    const QJsonArray present = recoverySchemaListing(db);
    QJsonArray expected;
    for (const QJsonValue &row : currentSchema()) {
        // An object of a table a later version added: expected only where the database has it.
        if (later.contains(row.toArray().at(2).toString()) && !present.contains(row))
            continue;
        expected.append(row);
    }
    const QString differs = firstSchemaDifference(expected, present);
    return differs.isEmpty() ? storeCounterFault(db) : differs;
}

QString storeCounterFault(sqlite3 *db)
{
    bool readable = false;
    const QString fault = SchemaListing::counterFault(db, std::numeric_limits<qint64>::max(), readable);
    if (!readable)
        throw Error(QStringLiteral("Recovery validation query failed"));
    return fault;
}

}
