// Backup files as the workflow backup validation and restore staging inspect them: any bytes
// under a chosen name. Only a file with the SQLite header, a single "ok" from the integrity
// check, the three workflow tables and exactly the schema the program's migrations make for the
// migrations it records passes; the file is never changed and nothing is left beside it.
#include "FuzzSupport.h"

#include "app/MigrationRunner.h"
#include "workflow/migrations/MigrationResources.h"
#include "workflow/service/WorkflowBackupFiles.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace {

QByteArray databaseBytes(const char *sql)
{
    const QString path = Fuzz::workFolder() + QStringLiteral("/seed.db");
    QFile::remove(path);
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, "PRAGMA page_size=512;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const QByteArray bytes = Fuzz::readFile(path);
    QFile::remove(path);
    return bytes;
}

// A workflow database as the program's migrations make it, then changed by 'sql' and written
// with small pages.
QByteArray migratedBytes(const char *sql)
{
    const QString path = Fuzz::workFolder() + QStringLiteral("/migrated.db");
    QFile::remove(path);
    {
        MigrationRunner runner(path, nullptr);
        for (const QString &name : workflowMigrationFileNames())
            runner.registerMigration(name, workflowMigrationResourcePath(name));
        if (!runner.run().ok)
            return QByteArray();
        runner.close();
    }
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA page_size=512; VACUUM;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const QByteArray bytes = Fuzz::readFile(path);
    QFile::remove(path);
    return bytes;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QByteArray sound = databaseBytes(
        "CREATE TABLE schema_migrations (migration_name TEXT PRIMARY KEY, origin TEXT, success INTEGER);"
        "CREATE TABLE incidents (incident_id INTEGER PRIMARY KEY, case_number TEXT);"
        "CREATE TABLE workflow_users (workflow_user_id INTEGER PRIMARY KEY, login_name TEXT);"
        "CREATE UNIQUE INDEX ux_login ON workflow_users (lower(login_name));"
        "INSERT INTO schema_migrations VALUES ('001_workflow_foundation.sql', 'embedded', 1);"
        "INSERT INTO incidents (case_number) VALUES ('C-1');"
        "INSERT INTO workflow_users (login_name) VALUES ('adm');");
    const QByteArray twoTables = databaseBytes(
        "CREATE TABLE schema_migrations (x); CREATE TABLE incidents (x);");
    QByteArray broken = sound;
    if (broken.size() > 1100)
        broken.replace(1024, 64, QByteArray(64, '\xff'));
    return {{QStringLiteral("sound.db"), sound},
            {QStringLiteral("two-tables.db"), twoTables},
            {QStringLiteral("damaged-page.db"), broken},
            {QStringLiteral("truncated.db"), sound.left(sound.size() / 2)},
            {QStringLiteral("header-only.db"), QByteArray("SQLite format 3\0", 16)},
            {QStringLiteral("text.txt"), QByteArray("DatabaseBackup=C:\\x.db\r\n")},
            // SQLite goes on from the largest row id, whatever the counter says: a row at the top
            // 32-bit id leaves none that fits.
            {QStringLiteral("migrated-incident-below-top-id.db"),
             migratedBytes("INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, "
                           "allegation_summary) VALUES (2147483646, 'C-1', 'Examinee', 'theft', 'Summary');"
                           "UPDATE sqlite_sequence SET seq=0 WHERE name='incidents';")},
            {QStringLiteral("migrated-incident-at-top-id.db"),
             migratedBytes("INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, "
                           "allegation_summary) VALUES (2147483647, 'C-1', 'Examinee', 'theft', 'Summary'), "
                           "(-2147483648, 'C-0', 'Another examinee', 'theft', 'Other');"
                           "UPDATE sqlite_sequence SET seq=0 WHERE name='incidents';")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString folder = Fuzz::workFolder() + QStringLiteral("/backup");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/candidate.db");
    QFile::remove(file);
    const QByteArray input = Fuzz::bytes(data, size);
    FUZZ_REQUIRE(Fuzz::writeFile(file, input));
    const QStringList before = Fuzz::listing(folder);

    const bool sound = inspectBackupDatabase(file);

    if (!input.startsWith(QByteArray("SQLite format 3\0", 16)))
        FUZZ_REQUIRE(!sound);
    FUZZ_REQUIRE(Fuzz::readFile(file) == input);
    FUZZ_REQUIRE(Fuzz::listing(folder) == before);
    // The same bytes always get the same verdict.
    FUZZ_REQUIRE(inspectBackupDatabase(file) == sound);
    QFile::remove(file);
    return 0;
}
