#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

struct sqlite3;

// A workflow database file for tests: opened with the SQLite C API, brought up
// to date with the embedded migration scripts the way the migration runner
// applies them (each script and its schema_migrations row in one transaction;
// foreign keys off around the hardening script and checked before it commits).
// The connection itself keeps foreign keys on, so every script is also proved
// to leave the references consistent.
class MigrationScriptDatabase
{
public:
    explicit MigrationScriptDatabase(const QString &path);
    ~MigrationScriptDatabase();
    MigrationScriptDatabase(const MigrationScriptDatabase &) = delete;
    MigrationScriptDatabase &operator=(const MigrationScriptDatabase &) = delete;

    bool isOpen() const { return db != nullptr; }
    sqlite3 *handle() const { return db; }
    QString path() const { return filePath; }

    // Runs one or more statements; on failure lastError() holds SQLite's message.
    bool exec(const QString &sql);
    // One prepared statement with positional parameters; every column comes back
    // as text, NULL as a null QString.
    QList<QStringList> rows(const QString &sql, const QVariantList &params = {});
    QString scalar(const QString &sql, const QVariantList &params = {});
    QString lastError() const { return error; }

    static QByteArray scriptText(const QString &fileName);
    bool applyMigration(const QString &fileName);
    // Applies every embedded script up to and including the named one.
    bool applyMigrationsThrough(const QString &lastFileName);
    bool applyAllMigrations();

    // Row count and highest rowid of every workflow table: equal before and
    // after a refused statement when nothing was written.
    QString contentFingerprint();

private:
    sqlite3 *db = nullptr;
    QString filePath;
    QString error;
};
