#pragma once

#include <QString>

struct sqlite3;

// The schema of a workflow database this run did not make (a backup), against the one the
// program's own migrations make for the migrations it records: every table, index, trigger and
// view must be one of those, word for word, and none of those may be missing. The classic
// recording tables may stand beside them (each, when present, exactly as the program makes it).
// Only SQLite's own rows are left out, each proven by its exact form (SchemaListing), and the
// counters SQLite keeps and the largest row id of every table must give ids that fit the 32-bit
// ids the program holds, and no row id may lie below the first id it makes.
namespace WorkflowBackupSchema {

// Empty when the schema is the program's; otherwise the reason, naming the first object (or
// migration) that differs. 'migrationsFolder' is the data folder's "migrations" folder, whose
// scripts replace the embedded ones of their names as they do for the live database.
QString difference(sqlite3 *backup, const QString &migrationsFolder);

// The same comparison, with the first object that differs apart, as "<type> <name>" (empty when
// the reason is not about one object: an unknown migration, an unreadable schema).
struct Difference
{
    QString reason;
    QString object;
};
Difference compare(sqlite3 *backup, const QString &migrationsFolder);

}
