#pragma once

#include <QJsonArray>
#include <QString>

struct sqlite3;

namespace KestrilonNext {

// The tables, indexes, triggers and views a workspace database of this schema version holds when
// this build made it: the current schema, where a database older than the version that added
// the office tables (3) or the peer reviews (4) may lack those. Empty when 'db' holds exactly
// that, with counters SQLite keeps that storeCounterFault() accepts; otherwise the first object
// that differs, as "<type> <name>" (a counter as "sqlite_sequence <table>").
QString storeSchemaDifference(sqlite3 *db, int schemaVersion);

// The contents of SQLite's own tables (the audit counter, statistics) against the objects of the
// database and the 64-bit ids it holds: empty when sound, otherwise the row, as
// "<internal table> <name>". Throws "Recovery validation query failed" when they cannot be read.
QString storeCounterFault(sqlite3 *db);

// The first object, as "<type> <name>", where two listings of recoverySchemaListing() differ;
// empty when they are the same.
QString firstSchemaDifference(const QJsonArray &expected, const QJsonArray &present);

}
