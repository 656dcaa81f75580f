/*
 * Moves a table's highest id to StoredId::highest by writing SQL directly to the database file,
 * and builds the SQL that reverses the move. A test calls plant, runs its operation, and later
 * passes the undo text to unplant; tops taken before and after an operation, compared by touched,
 * show which tables it added to. Each function opens its own connection and closes it on return,
 * so the undo text is the only thing that links plant and unplant.
 */
#include "StoredIdPlanting.h"

#include "platform/StoredId.h"
#include "workflow/service/schema/WorkflowBackupSchema.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>

namespace StoredIdPlanting {

namespace {

struct PlantingConnection
{
    sqlite3 *db = nullptr;
    explicit PlantingConnection(const QString &path, int flags = SQLITE_OPEN_READWRITE)
    {
        // No create flag is passed, so a missing file is an error. After a failure db is null, and
        // column and exec both check for that.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        } else {
            sqlite3_busy_timeout(db, 10000);
        }
    }
    ~PlantingConnection() { sqlite3_close(db); }
    // Returns the first column of each row as text. A failed open or prepare gives an empty list,
    // and a NULL value gives an empty string, so callers use value(0) and test for emptiness.
    QStringList column(const QString &sql) const
    {
        QStringList values;
        sqlite3_stmt *s = nullptr;
        if (db && sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW)
                values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        }
        sqlite3_finalize(s);
        return values;
    }
    QString exec(const QString &sql) const
    {
        if (!db)
            return QStringLiteral("cannot open");
        char *message = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK)
            return QString();
        const QString text = QString::fromUtf8(message ? message : "failed");
        sqlite3_free(message);
        // A script that fails midway leaves its BEGIN IMMEDIATE open; this ends it so that none of
        // its changes stay. When no transaction is open the rollback itself fails, which is
        // ignored. The message was copied above, before it was freed.
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return text;
    }
};

// Quotes a name as an SQL identifier by doubling inner quotes: a"b becomes "a""b".
QString plantingQuoted(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

}

QMap<QString, QString> tops(const QString &path)
{
    QMap<QString, QString> result;
    PlantingConnection c(path, SQLITE_OPEN_READONLY);
    // Tables declared WITHOUT ROWID are left out because they have no rowid column for the query
    // below to read.
    const QStringList tables = c.column(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
        "AND sql NOT LIKE '%WITHOUT ROWID%' ORDER BY name;"));
    for (const QString &table : tables) {
        const QString rowId = c.column(QStringLiteral("SELECT ifnull(max(rowid), 0) FROM %1;").arg(plantingQuoted(table))).value(0);
        // A table without a counter gives an empty second part. A table with top row 12 and
        // counter 15 reads "12/15", one without a counter "12/", and an empty one without a
        // counter "0/".
        const QString counter = c.column(QStringLiteral("SELECT ifnull(max(seq), '') FROM sqlite_sequence WHERE name='%1';")
                                             .arg(table)).value(0);
        result.insert(table, rowId + QLatin1Char('/') + counter);
    }
    return result;
}

QStringList touched(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    QStringList tables;
    // Walks the tables of the later reading only. A table created in between is listed, because
    // its missing earlier value is empty and never equals a text containing "/"; a table dropped
    // in between is not.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value())
            tables << it.key();
    }
    return tables;
}

bool plant(const QString &path, const QString &table, QString &undo, QString &error)
{
    undo.clear();
    error.clear();
    PlantingConnection c(path);
    const QString quoted = plantingQuoted(table);
    const QString top = QString::number(StoredId::highest);
    const bool counted = c.column(QStringLiteral("SELECT sql LIKE '%AUTOINCREMENT%' FROM sqlite_master WHERE type='table' "
                                                 "AND name='%1';").arg(table)).value(0) == QLatin1String("1");
    // With AUTOINCREMENT the next id comes from sqlite_sequence, so raising the counter is enough
    // and no row has to move.
    if (counted) {
        const QStringList old = c.column(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name='%1';").arg(table));
        // Delete and insert are used instead of an update because the table has no counter row
        // until its first insert. The undo text puts back the old value, or just deletes the row
        // if there was none.
        error = c.exec(QStringLiteral("BEGIN IMMEDIATE; DELETE FROM sqlite_sequence WHERE name='%1'; "
                                      "INSERT INTO sqlite_sequence(name, seq) VALUES ('%1', %2); COMMIT;").arg(table, top));
        undo = QStringLiteral("BEGIN IMMEDIATE; DELETE FROM sqlite_sequence WHERE name='%1'; ").arg(table)
            + (old.isEmpty() ? QString() : QStringLiteral("INSERT INTO sqlite_sequence(name, seq) VALUES ('%1', %2); ").arg(table, old.first()))
            + QStringLiteral("COMMIT;");
        return error.isEmpty();
    }
    // An integer key of its own is the row id: it is another table's id, planted there.
    const QStringList keys = c.column(QStringLiteral("SELECT upper(type) FROM pragma_table_info('%1') WHERE pk>0;").arg(table));
    if (keys == QStringList{QStringLiteral("INTEGER")})
        return false;
    // max(rowid) on an empty table yields one NULL row, which column turns into the empty string
    // tested below.
    const QString largest = c.column(QStringLiteral("SELECT max(rowid) FROM %1;").arg(quoted)).value(0);
    if (largest.isEmpty()) {
        error = QStringLiteral("%1 holds no row to move").arg(table);
        return false;
    }
    // The triggers' SQL is read before they are dropped, since dropping them removes it from
    // sqlite_master.
    const QStringList triggers = c.column(QStringLiteral("SELECT sql FROM sqlite_master WHERE type='trigger' AND tbl_name='%1';").arg(table));
    const QStringList names = c.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name='%1';").arg(table));
    QString dropped;
    for (const QString &name : names)
        dropped += QStringLiteral("DROP TRIGGER %1; ").arg(plantingQuoted(name));
    QString restored;
    for (const QString &sql : triggers)
        restored += sql + QStringLiteral("; ");
    const QString move = QStringLiteral("BEGIN IMMEDIATE; %1UPDATE %2 SET rowid=%3 WHERE rowid=%4; %5COMMIT;");
    // The five texts are filled in by a single arg call, so a "%1" inside a trigger's SQL is not
    // taken for a placeholder. With a largest row id of 7, the move sets 7 to top and the undo
    // sets top back to 7; both drop and recreate the triggers within one transaction.
    error = c.exec(move.arg(dropped, quoted, top, largest, restored));
    undo = move.arg(dropped, quoted, largest, top, restored);
    return error.isEmpty();
}

QString unplant(const QString &path, const QString &undo)
{
    PlantingConnection c(path);
    // An empty undo text runs no statement and counts as success, so this can also follow a plant
    // that refused the table before building one.
    return c.exec(undo);
}

QString backupCheck(const QString &path)
{
    PlantingConnection c(path, SQLITE_OPEN_READONLY);
    if (!c.db)
        return QStringLiteral("cannot open");
    return WorkflowBackupSchema::difference(c.db, QDir(path).filePath(QStringLiteral("../no-migrations")));
}

}
