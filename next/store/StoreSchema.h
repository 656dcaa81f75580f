#pragma once

#include <QJsonArray>
#include <QString>

struct sqlite3;

namespace KestrilonNext {

// The tables, indexes, triggers and views a workspace database of this schema version holds when
// this build made it: the current schema, where a database older than the version that added
// the office tables (3) or the peer reviews (4) may lack those. Empty when 'db' holds exactly
// that; otherwise the first object that differs, as "<type> <name>".
QString storeSchemaDifference(sqlite3 *db, int schemaVersion);

// The first object, as "<type> <name>", where two listings of recoverySchemaListing() differ;
// empty when they are the same.
QString firstSchemaDifference(const QJsonArray &expected, const QJsonArray &present);

}
