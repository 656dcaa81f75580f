/*
 * Checks what loadStatus writes into a SystemHealthStatus, and what it leaves there when it fails.
 * Most tests make their own WorkflowTestDatabase, change it through a second raw connection where
 * needed, then load and compare. The expected migration list is read with the sqlite3 tool, so the
 * repository is not checked against its own query. Fields filled with "stale" beforehand show
 * which values a load replaces.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/SchemaStatusRepository.h"

#include <QDir>
#include <QtTest>

class tst_SchemaStatusRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the other test functions, so a broken setup is
        // reported once with its own text.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void soundDatabaseReportsItsMigrations()
    {
        WorkflowTestDatabase db;
        SchemaStatusRepository repo(db.path());
        SystemHealthStatus status;
        // Old values go in first: a load must replace the text and drop the old row, not append to
        // it. The error text, by contrast, must stay as it was on success.
        status.backup_status = QStringLiteral("stale");
        status.migrations.append(MigrationStatusRow{QStringLiteral("stale"), QString(), true});
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.loadStatus(status, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(status.database_path, db.path());
        QCOMPARE(status.integrity_check_result, QStringLiteral("ok"));
        QCOMPARE(status.integrity_summary, QStringLiteral("Database integrity check passed."));
        QCOMPARE(status.backup_status,
                 QStringLiteral("Manual database backups only. Automatic scheduling is not enabled."));
        QCOMPARE(status.sync_status,
                 QStringLiteral("Synchronization is disabled. No remote service or transfer is configured."));
        const QStringList expected = sqliteCli(db.path(), QStringLiteral(
            "SELECT migration_name||'|'||origin||'|'||success FROM schema_migrations ORDER BY migration_name;"))
                                         .split(QLatin1Char('\n'));
        // Splitting empty output still gives one element, so the count proves that the tool really
        // returned rows before the lists are compared.
        QCOMPARE(expected.size(), 31);
        QStringList got;
        for (const MigrationStatusRow &m : status.migrations)
            got << m.migration_name + QLatin1Char('|') + m.origin + QLatin1Char('|')
                       + QString::number(m.success ? 1 : 0);
        QCOMPARE(got, expected);
        QVERIFY(got.first().startsWith(QStringLiteral("001_")));
    }

    void failedAndNullSuccessAreFalseAndListIsCut()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // The 000_ prefix sorts before 001_, which puts these two rows at indexes 0 and 1 of the
        // list.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO schema_migrations (migration_name, origin, success) VALUES "
            "('000_failed', 'folder', 0), ('000_null', NULL, NULL);")));
        SchemaStatusRepository repo(db.path());
        SystemHealthStatus status;
        QString error;
        QVERIFY(repo.loadStatus(status, error));
        QCOMPARE(status.migrations.size(), 33);
        QCOMPARE(status.migrations.at(0).migration_name, QStringLiteral("000_failed"));
        QCOMPARE(status.migrations.at(0).origin, QStringLiteral("folder"));
        QVERIFY(!status.migrations.at(0).success);
        QCOMPARE(status.migrations.at(1).migration_name, QStringLiteral("000_null"));
        QVERIFY(status.migrations.at(1).origin.isEmpty());
        QVERIFY(!status.migrations.at(1).success);
        QVERIFY(status.migrations.at(2).success);

        // The table now holds 33 + 480 = 513 rows, more than the limit.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<480) "
            "INSERT INTO schema_migrations (migration_name, origin) "
            "SELECT printf('900_extra_%03d', i), 'folder' FROM n;")));
        QVERIFY(repo.loadStatus(status, error));
        QCOMPARE(status.migrations.size(), SchemaStatusRepository::migrationLimit);
        // The cut keeps the front of the name order: 2 planted rows, 31 migrations and 467 extras
        // make 500. The second load must also have dropped the 33 rows already in status.
        QCOMPARE(status.migrations.last().migration_name, QStringLiteral("900_extra_467"));
    }

    void damagedIndexGivesWarnings()
    {
        WorkflowTestDatabase db;
        {
            // The index was built from column a, so it holds 1 and 2, but its rewritten definition
            // names column b. The integrity check then looks for 'x' and 'y' and misses them; only
            // the first message is expected. The inner scope ends this connection before the
            // repository loads the altered schema.
            RawConnection raw(db.path());
            QVERIFY(raw.exec(QStringLiteral(
                "CREATE TABLE probe (a, b); INSERT INTO probe VALUES (1, 'x'), (2, 'y');"
                "CREATE INDEX probe_a ON probe (a); PRAGMA writable_schema=ON;"
                "UPDATE sqlite_master SET sql='CREATE INDEX probe_a ON probe (b)' WHERE name='probe_a';")));
        }
        SchemaStatusRepository repo(db.path());
        SystemHealthStatus status;
        QString error;
        // Damage found by the check is a result, not a failure: the load succeeds and still lists
        // the migrations.
        QVERIFY2(repo.loadStatus(status, error), qPrintable(error));
        QCOMPARE(status.integrity_check_result, QStringLiteral("row 1 missing from index probe_a"));
        QCOMPARE(status.integrity_summary, QStringLiteral("Database integrity check returned warnings."));
        QCOMPARE(status.migrations.size(), 31);
    }

    void missingMigrationTableFailsAfterTheIntegrityFacts()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral("DROP TABLE schema_migrations;")));
        SchemaStatusRepository repo(db.path());
        SystemHealthStatus status;
        QString error;
        QVERIFY(!repo.loadStatus(status, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare migration status query: no such table: schema_migrations"));
        QCOMPARE(status.integrity_check_result, QStringLiteral("ok"));
        QCOMPARE(status.integrity_summary, QStringLiteral("Database integrity check passed."));
        // The load stops at the migration query, so the integrity fields are already filled while
        // the backup text is not yet set.
        QVERIFY(status.backup_status.isEmpty());
        QVERIFY(status.migrations.isEmpty());
    }

    void noHandle()
    {
        QTemporaryDir dir;
        // A directory cannot be opened as a database file. The path is still reported, and the old
        // integrity result is cleared rather than passed off as current.
        SchemaStatusRepository repo(dir.path());
        SystemHealthStatus status;
        status.integrity_check_result = QStringLiteral("stale");
        QString error;
        QVERIFY(!repo.loadStatus(status, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare integrity check"));
        QCOMPARE(status.database_path, dir.path());
        QVERIFY(status.integrity_check_result.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_SchemaStatusRepository)
#include "tst_SchemaStatusRepository.moc"
