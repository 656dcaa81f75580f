/*
 * Opens a SQLite file and builds its schema from the embedded migration scripts. Statements go
 * through exec() and rows(), which both clear "error" first and set it on failure; the migration
 * methods read it to learn how a step went. applyMigrationsThrough() compares the script names
 * with the newest one recorded in schema_migrations and hands those still to run to
 * applyMigration(), which runs each in its own transaction.
 */
#include "MigrationScriptDatabase.h"

#include "workflow/migrations/MigrationResources.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// Matched by exact file name: if the script is renamed without this constant, it runs with foreign
// keys on and without the check before the commit.
const char kHardeningScript[] = "002_workflow_schema_hardening.sql";

} // namespace

// A failed open does not throw: db stays null, isOpen() is false and the reason is in lastError().
MigrationScriptDatabase::MigrationScriptDatabase(const QString &path)
    : filePath(path)
{
    initWorkflowMigrationResources();
    const QByteArray utf8 = path.toUtf8();
    if (sqlite3_open_v2(utf8.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite normally hands out a handle even when opening fails. The message has to be read
        // from it before it is closed.
        error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        db = nullptr;
        return;
    }
    // SQLite keeps this setting per connection, not in the file, so it is set on every open.
    exec(QStringLiteral("PRAGMA foreign_keys=ON;"));
}

MigrationScriptDatabase::~MigrationScriptDatabase()
{
    if (db)
        sqlite3_close(db);
}

// When one of several statements fails, those before it stay in effect unless the caller has
// opened a transaction.
bool MigrationScriptDatabase::exec(const QString &sql)
{
    error.clear();
    if (!db) {
        error = QStringLiteral("database not open");
        return false;
    }
    char *message = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_exec(db, utf8.constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        error = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(db));
        // SQLite allocated the message, so it must be released with sqlite3_free(), which accepts
        // null.
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Only the first statement in sql is run. An empty result can mean no rows or a failure, and rows
// read before a failure are still returned, so check lastError().
QList<QStringList> MigrationScriptDatabase::rows(const QString &sql, const QVariantList &params)
{
    error.clear();
    QList<QStringList> result;
    if (!db) {
        error = QStringLiteral("database not open");
        return result;
    }
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
        return result;
    }
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &value = params.at(i);
        // SQLite counts parameters from 1: params.at(0) belongs to ?1.
        const int index = i + 1;
        // Tested before the types, so that a null value of any type is stored as NULL and not as 0
        // or empty text.
        if (value.isNull()) {
            sqlite3_bind_null(stmt, index);
        } else if (value.type() == QVariant::ByteArray) {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take a copy; the byte array is gone before the
            // statement is stepped.
            sqlite3_bind_blob(stmt, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
        } else if (value.type() == QVariant::Int || value.type() == QVariant::LongLong) {
            sqlite3_bind_int64(stmt, index, value.toLongLong());
        } else {
            // Remaining types, doubles and booleans among them, are bound as text.
            const QByteArray text = value.toString().toUtf8();
            sqlite3_bind_text(stmt, index, text.constData(), text.size(), SQLITE_TRANSIENT);
        }
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        QStringList row;
        const int columns = sqlite3_column_count(stmt);
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                row << QString();
            } else {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                // The length is asked for after the text, since sqlite3_column_text() may convert
                // the value and change its size.
                row << QString::fromUtf8(text, sqlite3_column_bytes(stmt, c));
            }
        }
        result << row;
    }
    if (rc != SQLITE_DONE)
        error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return result;
}

// Returns a null string for no row, for a NULL value and for a failure; only the failure sets
// lastError().
QString MigrationScriptDatabase::scalar(const QString &sql, const QVariantList &params)
{
    const QList<QStringList> result = rows(sql, params);
    if (result.isEmpty() || result.first().isEmpty())
        return QString();
    return result.first().first();
}

QByteArray MigrationScriptDatabase::scriptText(const QString &fileName)
{
    initWorkflowMigrationResources();
    QFile file(workflowMigrationResourcePath(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool MigrationScriptDatabase::applyMigration(const QString &fileName)
{
    const QByteArray script = scriptText(fileName);
    if (script.isEmpty()) {
        error = QStringLiteral("missing embedded script ") + fileName;
        return false;
    }
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (migration_name TEXT PRIMARY KEY, "
                             "applied_at TEXT DEFAULT CURRENT_TIMESTAMP, origin TEXT, success INTEGER DEFAULT 1);")))
        return false;

    const bool hardening = fileName == QLatin1String(kHardeningScript);
    if (hardening && !exec(QStringLiteral("PRAGMA foreign_keys=OFF;")))
        return false;

    // Keeps the first failure, because each later exec() or rows() overwrites "error".
    QString failure;
    if (!exec(QStringLiteral("BEGIN;"))) {
        failure = error;
    } else if (!exec(QString::fromUtf8(script))) {
        failure = fileName + QStringLiteral(": ") + error;
    } else {
        // rows() is used for its bound parameters. An INSERT returns no rows either way, so only
        // "error" tells whether it worked.
        rows(QStringLiteral("INSERT INTO schema_migrations (migration_name, origin, success) VALUES (?1, ?2, 1);"),
             {fileName, workflowMigrationResourcePath(fileName)});
        if (!error.isEmpty())
            failure = error;
    }
    if (failure.isEmpty() && hardening) {
        // Returns one row per broken reference: table, rowid, parent table and key number, joined
        // to something like "child|7|parent|0". It runs before COMMIT so that the script can still
        // be undone.
        const QList<QStringList> violations = rows(QStringLiteral("PRAGMA foreign_key_check;"));
        if (!error.isEmpty())
            failure = error;
        else if (!violations.isEmpty())
            failure = QStringLiteral("foreign key violation in ") + violations.first().join(QLatin1Char('|'));
    }
    if (failure.isEmpty() && !exec(QStringLiteral("COMMIT;")))
        failure = error;
    // Autocommit is off only while a transaction is open. After a failed BEGIN, or when SQLite has
    // already rolled back by itself, there is nothing to undo.
    if (!failure.isEmpty() && !sqlite3_get_autocommit(db))
        exec(QStringLiteral("ROLLBACK;"));
    if (hardening)
        exec(QStringLiteral("PRAGMA foreign_keys=ON;"));
    // The statements above have reset "error"; this restores the real cause, or leaves it empty on
    // success.
    error = failure;
    return failure.isEmpty();
}

bool MigrationScriptDatabase::applyMigrationsThrough(const QString &lastFileName)
{
    const QStringList names = workflowMigrationFileNames();
    if (!names.contains(lastFileName)) {
        error = QStringLiteral("unknown script ") + lastFileName;
        return false;
    }
    // A new file has no schema_migrations table yet. The query then fails, scalar() returns a null
    // string, and every script name sorts after it.
    const QString applied = scalar(QStringLiteral(
        "SELECT COALESCE(MAX(migration_name), '') FROM schema_migrations WHERE success = 1;"));
    for (const QString &name : names) {
        // Names are compared as text, so their order rests on the zero-padded number in front: 002
        // sorts before 010, while a plain 2 would not.
        if (name <= applied)
            continue;
        if (!applyMigration(name))
            return false;
        if (name == lastFileName)
            break;
    }
    return true;
}

bool MigrationScriptDatabase::applyAllMigrations()
{
    // constLast() requires at least one embedded script.
    return applyMigrationsThrough(workflowMigrationFileNames().constLast());
}

// Gives text such as "a=3/7 b=0/0": table a has 3 rows and a highest rowid of 7, table b is empty.
// The values inside the rows are not part of it.
QString MigrationScriptDatabase::contentFingerprint()
{
    QStringList parts;
    const QList<QStringList> tables = rows(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' "
        "AND name NOT IN ('sqlite_sequence', 'schema_migrations') ORDER BY name;"));
    for (const QStringList &table : tables) {
        const QString name = table.first();
        const QList<QStringList> stats = rows(QStringLiteral("SELECT COUNT(*), COALESCE(MAX(rowid), 0) FROM \"%1\";").arg(name));
        // The "?" stands for a table whose query failed, for instance one declared WITHOUT ROWID.
        parts << name + QLatin1Char('=') + (stats.isEmpty() ? QStringLiteral("?") : stats.first().join(QLatin1Char('/')));
    }
    return parts.join(QLatin1Char(' '));
}
