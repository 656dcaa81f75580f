/*
 * Runs one SQL text against a database file through sqliteshell::query.
 */
#include "ClassicTestSupport.h"
#include "tests/SqliteShell.h"

#include <QProcess>

QString sqliteShell(const QString &databasePath, const QString &sql)
{
    return sqliteshell::query(databasePath, sql);
}
