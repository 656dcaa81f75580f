#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Puts the next id of a table of the office file past the last one the program stores, as another
// program (or an old copy) could have left it, and back again. Through a connection of its own,
// never one of the program's.
namespace StoredIdPlanting {

// The largest row id and the counter of every table, "rowid/counter"; a table an operation put a
// row in shows a change.
QMap<QString, QString> tops(const QString &path);
// The tables whose largest row id or counter differs.
QStringList touched(const QMap<QString, QString> &before, const QMap<QString, QString> &after);

// Plants `table`: its counter at the last id the program stores (AUTOINCREMENT), or its row of
// the largest hidden row id moved there (a table keyed by text; its triggers are taken off for the
// move and put back as they were). A table whose integer key is another table's id is not
// planted (false, empty error): its ids come from that table. Fills `undo` with what puts it back.
bool plant(const QString &path, const QString &table, QString &undo, QString &error);
// Runs what plant() gave back; empty on success, else the reason.
QString unplant(const QString &path, const QString &undo);

// The office file's own backup check on the file as it stands: empty when it passes.
QString backupCheck(const QString &path);

}
