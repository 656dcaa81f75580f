#pragma once

#include <QString>
#include <QVector>

struct sqlite3;

// One row of a database's sqlite_master, as stored (a NULL sql reads as an empty text).
struct SchemaObject
{
    QString type;
    QString name;
    QString table;
    QString sql;

    bool operator==(const SchemaObject &other) const
    {
        return type == other.type && name == other.name && table == other.table && sql == other.sql;
    }
    bool operator!=(const SchemaObject &other) const { return !(*this == other); }
};

uint qHash(const SchemaObject &object, uint seed = 0);

// The schema of a database this run did not make, read one way for every check. A name that
// begins with "sqlite" earns nothing by itself: a row is SQLite's own only in the exact form
// SQLite writes it (sqlite_sequence, sqlite_stat1 to sqlite_stat4 with their own definitions,
// and the automatic index of a table's UNIQUE or PRIMARY KEY constraint). Every other row,
// whatever its name or letter case, is an object that some program made and must be proven.
namespace SchemaListing {

// Every row of sqlite_master, ordered by type and name. False when the schema cannot be read.
bool allRows(sqlite3 *db, QVector<SchemaObject> &rows);

// Whether 'row' is one SQLite makes itself, judged against the whole listing it came from.
bool sqliteOwn(const SchemaObject &row, const QVector<SchemaObject> &all);

// The rows of allRows() that are not SQLite's own, in the same order.
bool madeObjects(sqlite3 *db, QVector<SchemaObject> &objects);

// The contents of SQLite's own tables against the listing and the ids the format holds: every
// sqlite_sequence row names, once, a table of the listing, and holds an integer counter from 0
// below 'highestId', so the next id it gives is one the format holds; every statistics row names
// a table of the listing and, when it names an index, one of that table. Empty when sound;
// otherwise the first row that is not, as "<internal table> <name>". 'readable' is false (and
// the answer empty) when the contents cannot be read.
QString counterFault(sqlite3 *db, qint64 highestId, bool &readable);

// The row ids SQLite goes on from: in every table of the listing that has row ids, the smallest
// is at least 'lowestId' and the largest below 'highestId', so the next id it gives (one past the
// largest, whatever its counter says) is one the format holds. Empty when sound; otherwise the
// name of the first table, in listing order, that is not. 'readable' is false (and the answer
// empty) when the tables cannot be read.
QString rowIdFault(sqlite3 *db, qint64 lowestId, qint64 highestId, bool &readable);

}
