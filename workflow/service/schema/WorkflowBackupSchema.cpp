/*
 * Decides whether a backup database has the schema this program would have made itself. compare()
 * reads the names of the backup's recorded migrations, picks a script for each, and replays those
 * scripts into a temporary database through build(), which also makes the classic tables in a
 * second one. The backup's own objects are then checked against both listings, first for strangers
 * and then for gaps, and last come its counters and row ids. Built results are kept for the life
 * of the process under a hash of the scripts, behind a mutex.
 */
#include "workflow/service/schema/WorkflowBackupSchema.h"

#include "app/ClassicDatabase.h"
#include "app/MigrationRunner.h"
#include "evidence/InterfaceText.h"
#include "platform/SchemaListing.h"
#include "platform/StoredId.h"
#include "workflow/migrations/MigrationResources.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

#include <sqlite3.h>

#include <sys/stat.h>

namespace {

using Listing = QVector<SchemaObject>;

// The text call must come before the byte count, so that the count is of the UTF-16 form SQLite
// has just made. Two bytes make one unit: "abc" gives 6 bytes and a length of 3. A NULL column
// gives a null string.
QString columnText(sqlite3_stmt *statement, int column)
{
    const void *text = sqlite3_column_text16(statement, column);
    return text ? QString::fromUtf16(static_cast<const char16_t *>(text),
                                     sqlite3_column_bytes16(statement, column) / 2)
                : QString();
}

// Every object but SQLite's own, those proven by their exact form.
bool listing(sqlite3 *db, Listing &objects)
{
    return SchemaListing::madeObjects(db, objects);
}

// Read-only mode makes a missing file an error instead of creating an empty database. The handle
// is closed on the failure path too, since SQLite can hand one back even when opening fails, and
// closing a null one does nothing.
bool listingOf(const QString &path, Listing &objects)
{
    sqlite3 *db = nullptr;
    const bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
            == SQLITE_OK
        && listing(db, objects);
    sqlite3_close(db);
    return ok;
}

// lstat looks at the entry itself, so a symbolic link is not a regular file here, and compare()
// then turns to the embedded script of that name.
bool regularFile(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// What the program makes: the recorded migrations (a data folder script before the embedded one
// of its name), and apart the classic tables with the index the program adds to them. Built
// once per set of scripts in a private folder.
struct Expected
{
    QString error;
    Listing migrations;
    QSet<SchemaObject> classic;
};

Expected build(const QList<QPair<QString, QString>> &scripts)
{
    Expected expected;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        expected.error = QStringLiteral("The backup's schema could not be compared.");
        return expected;
    }
    const QString migrated = folder.filePath(QStringLiteral("migrated.db"));
    {
        MigrationRunner runner(migrated, nullptr);
        for (const auto &script : scripts)
            runner.registerMigration(script.first, script.second);
        const MigrationRunResult result = runner.run();
        // close() comes before listingOf() opens the same file through a connection of its own.
        runner.close();
        if (!result.ok || !listingOf(migrated, expected.migrations)) {
            expected.error = QStringLiteral("The backup's schema could not be compared.");
            return expected;
        }
    }
    const QString classic = folder.filePath(QStringLiteral("classic.db"));
    {
        ClassicDatabase database(classic);
        QVector<int> unused;
        if (!database.createTables() || !database.sessionsWithoutRawPackets(unused)) {
            expected.error = QStringLiteral("The backup's schema could not be compared.");
            return expected;
        }
    }
    Listing objects;
    if (!listingOf(classic, objects)) {
        expected.error = QStringLiteral("The backup's schema could not be compared.");
        return expected;
    }
    // The classic objects go into a set because compare() only asks whether a present one is among
    // them; a missing one is no difference.
    for (const SchemaObject &object : qAsConst(objects))
        expected.classic.insert(object);
    return expected;
}

QString objectName(const SchemaObject &object)
{
    return object.type + QLatin1Char(' ') + object.name;
}

}

namespace WorkflowBackupSchema {

QString difference(sqlite3 *backup, const QString &migrationsFolder)
{
    return compare(backup, migrationsFolder).reason;
}

Difference compare(sqlite3 *backup, const QString &migrationsFolder)
{
    const QString unreadable = QStringLiteral("The backup's schema could not be compared.");
    QStringList applied;
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(backup,
                               "SELECT migration_name FROM schema_migrations WHERE success=1 "
                               "ORDER BY migration_name",
                               -1, &statement, nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(statement);
            return {unreadable, QString()};
        }
        int code;
        // A row that still arrives once the list is past the limit ends the loop with SQLITE_ROW
        // in code, and the test below then refuses the backup as it does a failed step.
        while ((code = sqlite3_step(statement)) == SQLITE_ROW && applied.size() <= MigrationRunner::appliedNamesLimit)
            applied << columnText(statement, 0);
        sqlite3_finalize(statement);
        if (code != SQLITE_DONE)
            return {unreadable, QString()};
    }

    MigrationRunner::initEmbeddedResources();
    const QStringList embedded = workflowMigrationFileNames();
    // The name comes from the backup and becomes part of a path below. The pattern admits no
    // slash, so 001_init.sql passes while ../001_init.sql is refused before any file is looked up.
    static const QRegularExpression scriptName(QStringLiteral("^[0-9]{3}_[A-Za-z0-9_]+\\.sql$"));
    QList<QPair<QString, QString>> scripts;
    QCryptographicHash key(QCryptographicHash::Sha256);
    for (const QString &name : qAsConst(applied)) {
        if (!scriptName.match(name).hasMatch())
            return {fillPlaceholders(QStringLiteral("The backup records a migration this program does not have (%1)."),
                                     {name.left(80)}),
                    QString()};
        const QString local = migrationsFolder + QLatin1Char('/') + name;
        QString source;
        if (!migrationsFolder.isEmpty() && regularFile(local))
            source = local;
        else if (embedded.contains(name))
            source = workflowMigrationResourcePath(name);
        else
            return {fillPlaceholders(QStringLiteral("The backup records a migration this program does not have (%1)."),
                                     {name}),
                    QString()};
        QFile script(source);
        if (!script.open(QIODevice::ReadOnly))
            return {unreadable, QString()};
        const QByteArray text = script.readAll();
        // Each script adds its name, its size and its text, parted by zero bytes, so that
        // different sets do not run together into the same input. A 12-byte script 001_a.sql adds
        // the name, a zero, 12, a zero and the 12 bytes. Editing a script in the folder therefore
        // gives a new key.
        key.addData(name.toUtf8() + '\0' + QByteArray::number(text.size()) + '\0' + text);
        scripts.append({name, source});
    }

    static QMutex guard;
    static QHash<QByteArray, Expected> built;
    Expected expected;
    {
        // The lock stays held while build() runs, so a second caller with the same scripts waits
        // and then finds the result instead of building it again.
        QMutexLocker locked(&guard);
        const QByteArray digest = key.result();
        auto found = built.constFind(digest);
        if (found == built.constEnd()) {
            expected = build(scripts);
            // A failed build is not kept, so the next call tries again.
            if (expected.error.isEmpty())
                built.insert(digest, expected);
        } else {
            expected = *found;
        }
    }
    if (!expected.error.isEmpty())
        return {expected.error, QString()};

    Listing present;
    if (!listing(backup, present))
        return {unreadable, QString()};
    QSet<SchemaObject> made;
    for (const SchemaObject &object : qAsConst(expected.migrations))
        made.insert(object);
    QSet<QString> presentNames;
    for (const SchemaObject &object : qAsConst(present)) {
        presentNames.insert(object.type + QLatin1Char(' ') + object.name);
        if (!made.contains(object) && !expected.classic.contains(object))
            return {fillPlaceholders(
                        QStringLiteral("The backup's schema holds an object the program does not make (%1)."),
                        {objectName(object)}),
                    objectName(object)};
    }
    // Only the migrations' objects are required. The listing is walked, not the set, so the first
    // gap named follows the listing's order.
    for (const SchemaObject &object : qAsConst(expected.migrations)) {
        if (!present.contains(object))
            return {fillPlaceholders(
                        QStringLiteral("The backup's schema lacks an object the program makes (%1)."),
                        {objectName(object)}),
                    objectName(object)};
    }
    // The program and the classic tables hold every id as a 32-bit integer, and their inserts stop at
    // StoredId::highest: a counter or a row past it is none they made, and the next id it gives
    // would be one they cut, or none at all.
    const qint64 nextIdBound = StoredId::highest + 1;
    // An empty answer alone is no pass: readable must also have become true, or the backup is
    // reported as one that could not be compared.
    bool readable = false;
    const QString counter = SchemaListing::counterFault(backup, nextIdBound, readable);
    if (!readable)
        return {unreadable, QString()};
    if (!counter.isEmpty())
        return {fillPlaceholders(
                    QStringLiteral("The backup's SQLite counters hold a value the program does not make (%1)."),
                    {counter}),
                counter};
    // SQLite's next id is one past the largest row id, whatever the counter says; the program
    // makes ids from 1 only, so a row below that is none of its own either.
    const QString table = SchemaListing::rowIdFault(backup, 1, nextIdBound, readable);
    if (!readable)
        return {unreadable, QString()};
    if (!table.isEmpty()) {
        const QString object = QStringLiteral("table ") + table;
        return {fillPlaceholders(QStringLiteral("The backup holds a row id the program does not make, or one "
                                                "that leaves no next id the program can store (%1)."),
                                 {object}),
                object};
    }
    // Both strings empty is the one result that means the schemas match; difference() passes on
    // the empty reason.
    return {};
}

}
