/*
 * Exercises the startup checks and the system health report of WorkflowService against real SQLite
 * files. The tests build a WorkflowTestDatabase, bring it into a given state with raw SQL, open a
 * service on its path and compare the returned result, the filled report and the startup log with
 * fixed texts. Counts are also taken by separate queries and by the stat program, so the service's
 * own figures do not vouch for themselves. Startup problems come back as warnings on a result that
 * stays ok, whereas a health load fails when its caller stops it or the migration table cannot be
 * read.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace ServiceTestSupport;

namespace {

// A failure comes back as a text in angle brackets with the program's error output, which equals
// no expected value, so the comparison in the caller fails and shows the cause.
QString runWorkflowServiceHealth(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString sqliteShell(const QString &db, const QString &sql)
{
    return sqliteshell::query(db, sql);
}

// QCOMPARE in a helper returns from the helper only: a failed insert marks the test as failed, but
// the calling test runs on. The three-argument arg() fills all places in one pass, so a percent
// sign inside a path is not taken for another place.
void saveSettings(const QString &db, const QString &backup, const QString &attachments,
                  const QString &storage = QString())
{
    QCOMPARE(exec(db, QStringLiteral("INSERT INTO app_settings (examiner_display_name, backup_path, "
                                     "attachment_root_path, local_storage_path) VALUES ('Desk', '%1', '%2', '%3')")
                          .arg(backup, attachments, storage)),
             QString());
}

// Drops what stands before the first " | " of each line. The section runs from field 1 to the end,
// so later separators stay: "x | Startup warnings: a | b" yields "Startup warnings: a | b". A file
// that cannot be opened gives an empty list, which the callers' comparisons catch.
QStringList logLines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QString::fromUtf8(line).section(QStringLiteral(" | "), 1).remove(QLatin1Char('\r'));
    }
    return lines;
}

// Keeps only the permission bits, so a plain owner-only folder gives exactly 0700. -1 stands for a
// failed stat and matches no masked mode.
int folderMode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}

class tst_WorkflowServiceHealth : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before the other tests and skips them all when it fails, so a setup error
    // is reported once instead of in each test.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void freshDatabasePasses()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        // The leftover entry proves that the call empties the caller's list rather than adding to
        // it.
        QStringList warnings{QStringLiteral("stale")};
        const WorkflowResult r = service.runStartupChecks(warnings);
        QVERIFY(r.ok);
        QVERIFY(r.message.isEmpty());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(" | ")));
        QVERIFY(r.warnings.isEmpty());
        // With no storage path configured the log lies in a folder beside the database, and a pass
        // writes exactly one line.
        QCOMPARE(logLines(db.folder() + "/logs/WorkflowStartup.log"),
                 QStringList{"Startup hardening checks passed."});

        SystemHealthReport report;
        QVERIFY(service.loadSystemHealth(report).ok);
        QCOMPARE(report.backupStatus.section('\n', 0, 0),
                 QStringLiteral("Manual database backups only. Automatic scheduling is not enabled."));
        QVERIFY(report.attachmentRoot.isEmpty());
        QVERIFY(report.exportPath.isEmpty());
        QCOMPARE(report.autosaveStatus, QStringLiteral("No autosaves recorded yet."));
        QVERIFY(QFile::exists(QStringLiteral(":/main/res/tarnovelle-logo.png")));
    }

    void folders_data()
    {
        QTest::addColumn<QString>("backup");      // "<tmp>" stands for a fresh temporary folder
        QTest::addColumn<QString>("attachments");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<bool>("backupCreated");
        const QString backupBad = "Configured backup path is not accessible.";
        const QString attachBad = "Configured attachment path does not exist.";
        QTest::newRow("both exist") << "<tmp>/b" << "<tmp>" << QStringList{} << true;
        // Two missing levels and a trailing slash: a backup folder is created together with its
        // parents and gives no warning, unlike a missing attachment root.
        QTest::newRow("missing backup folder is made") << "<tmp>/new/deeper/" << "" << QStringList{} << true;
        QTest::newRow("backup below a file") << "<tmp>/file/b" << "" << QStringList{backupBad} << false;
        // Without a leading slash this is a relative name to a POSIX system; creating it would
        // leave a folder with backslashes in its name in the working directory.
        QTest::newRow("old drive path") << "D:\\Kestrilon\\Backups" << "" << QStringList{backupBad} << false;
        QTest::newRow("relative backup") << "backups" << "" << QStringList{backupBad} << false;
        // An absolute path is still refused when it climbs out through a parent step.
        QTest::newRow("parent component") << "<tmp>/../b" << "" << QStringList{backupBad} << false;
        QTest::newRow("missing attachments not made") << "" << "<tmp>/att" << QStringList{attachBad} << false;
        QTest::newRow("attachments is a file") << "" << "<tmp>/file" << QStringList{attachBad} << false;
        QTest::newRow("relative attachments") << "" << "attachments" << QStringList{attachBad} << false;
        // The backup warning comes before the attachment warning; the test compares the order as
        // well.
        QTest::newRow("two warnings") << "<tmp>/file/b" << "<tmp>/att" << QStringList{backupBad, attachBad} << false;
    }

    void folders()
    {
        QFETCH(QString, backup);
        QFETCH(QString, attachments);
        QFETCH(QStringList, warnings);
        QFETCH(bool, backupCreated);
        QTemporaryDir tmp;
        QFile file(tmp.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        backup.replace("<tmp>", tmp.path());
        attachments.replace("<tmp>", tmp.path());
        WorkflowTestDatabase db;
        saveSettings(db.path(), backup, attachments);
        // The working directory moves to an empty folder before the service is made, so a relative
        // path that was wrongly created would show up there. It goes back before the comparisons,
        // as a failing one leaves the function at once.
        const QString cwd = QDir::currentPath();
        QTemporaryDir elsewhere;
        QDir::setCurrent(elsewhere.path());
        WorkflowService service(db.path());
        QStringList seen;
        QVERIFY(service.runStartupChecks(seen).ok);
        QDir::setCurrent(cwd);
        QCOMPARE(seen, warnings);
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QVERIFY(!QFileInfo::exists(tmp.filePath("att")));
        if (backupCreated) {
            QVERIFY(QFileInfo(backup).isDir());
            if (backup.contains("new"))
                QCOMPARE(folderMode(tmp.filePath("new/deeper")), 0700);
        }
        const QStringList log = logLines(db.folder() + "/logs/WorkflowStartup.log");
        // One run writes one line, however many warnings it found; two are joined as "Startup
        // warnings: Configured backup path is not accessible. | Configured attachment path does
        // not exist."
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first(), warnings.isEmpty() ? QStringLiteral("Startup hardening checks passed.")
                                                 : QStringLiteral("Startup warnings: ") + warnings.join(" | "));
    }

    void missingDatabaseAndPolicies()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        // The file goes after the service was made, so the check has to look at the disk when it
        // runs. The result stays ok even then.
        QVERIFY(QFile::remove(db.path()));
        QStringList warnings;
        QVERIFY(service.runStartupChecks(warnings).ok);
        QCOMPARE(warnings.value(0), QStringLiteral("Workflow database file is missing."));

        WorkflowTestDatabase other;
        QCOMPARE(exec(other.path(), "ALTER TABLE workflow_policy_rules RENAME TO kept_aside"), QString());
        WorkflowService broken(other.path());
        const WorkflowResult r = broken.runStartupChecks(warnings);
        QVERIFY(r.ok);
        // The list still held the missing file warning from the first service, so equality also
        // shows that it was cleared.
        QCOMPARE(warnings, QStringList{"Workflow policy rules could not be loaded."});
        QCOMPARE(r.warnings, warnings);
    }

    void logoResourceMissing()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        Q_CLEANUP_RESOURCE(workflow_service_resources);
        QStringList warnings;
        QVERIFY(service.runStartupChecks(warnings).ok);
        // Registered again before the comparison, because a failing QCOMPARE returns at once and
        // would leave the rest of the run without the logo.
        Q_INIT_RESOURCE(workflow_service_resources);
        QCOMPARE(warnings, QStringList{"Tarnovelle logo resource is missing."});
        QVERIFY(QFile::exists(QStringLiteral(":/main/res/tarnovelle-logo.png")));
    }

    // A caller that no longer waits stops the attachment count part way: the answer is a
    // failure, never a partial count handed out as the fact.
    void aStoppedCountIsNoFact()
    {
        WorkflowTestDatabase db;
        // The recursive query counts from 1 to 50 and adds one attachment for each number, f1 to
        // f50, all pointing into a folder that is not there. They hang on incident 1, the first id
        // in a new database.
        QCOMPARE(exec(db.path(), QStringLiteral(
            "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) VALUES ('C1','T','theft','A');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) INSERT INTO "
            "incident_attachments (incident_id, file_name, storage_reference) SELECT 1, 'f' || i, "
            "'/nonexistent/kestrilon/f' || i FROM n;")),
                 QString());
        WorkflowService service(db.path());
        int asked = 0;
        SystemHealthReport report;
        // The callback answers true once asked exceeds 10, that is at the eleventh question.
        // Exactly 11 calls show that the count asks as it goes and stops asking after the first
        // yes.
        const WorkflowResult stopped = service.loadSystemHealthFacts(report, [&asked] { return ++asked > 10; });
        QVERIFY(!stopped.ok);
        QCOMPARE(asked, 11);
        const WorkflowResult whole = service.loadSystemHealthFacts(report, [] { return false; });
        QVERIFY2(whole.ok, qPrintable(whole.message));
        QCOMPARE(report.missingAttachmentCount, 50);
    }

    // Every count as sqlite3 and stat see them.
    void healthFactsMatchIndependentTools()
    {
        WorkflowTestDatabase db;
        QTemporaryDir files;
        QFile present(files.filePath("present.pdf"));
        QVERIFY(present.open(QIODevice::WriteOnly));
        present.close();
        saveSettings(db.path(), files.filePath("bk"), files.path(), files.filePath("store"));
        // Incident 1 gets a present file, a missing file and a relative reference, and one
        // snapshot; incident 2 gets two snapshots. Foreign keys are switched off before incident 2
        // is deleted, so that its snapshots stay behind as the two orphans. Two sync rows rely on
        // the default status and the third is done, so two are pending.
        QCOMPARE(exec(db.path(), QStringLiteral(
            "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) VALUES ('C1','T','theft','A');"
            "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) VALUES ('C2','T','theft','A');"
            "INSERT INTO incident_attachments (incident_id, file_name, storage_reference) VALUES (1, 'a', '%1');"
            "INSERT INTO incident_attachments (incident_id, file_name, storage_reference) VALUES (1, 'b', '%2');"
            "INSERT INTO incident_attachments (incident_id, file_name, storage_reference) VALUES (1, 'c', 'relative/c.pdf');"
            "INSERT INTO report_snapshots (incident_id, snapshot_html) VALUES (1, '<p/>');"
            "INSERT INTO report_snapshots (incident_id, snapshot_html) VALUES (2, '<p/>');"
            "INSERT INTO report_snapshots (incident_id, snapshot_html) VALUES (2, '<p/>');"
            "INSERT INTO sync_queue (entity_name, operation_type) VALUES ('x', 'upsert');"
            "INSERT INTO sync_queue (entity_name, operation_type) VALUES ('x', 'upsert');"
            "INSERT INTO sync_queue (entity_name, operation_type, status_code) VALUES ('x', 'upsert', 'done');"
            "INSERT INTO workflow_autosaves (incident_id, entity_name, autosave_text, updated_at) VALUES (1, 'f', 't', '2026-12-01 08:00:00');"
            "INSERT INTO workflow_autosaves (incident_id, entity_name, autosave_text, updated_at) VALUES (1, 'g', 't', '2026-12-02 09:30:00');"
            "PRAGMA foreign_keys=OFF; DELETE FROM incidents WHERE incident_id=2;")
                                     .arg(present.fileName(), files.filePath("gone.pdf"))),
                 QString());
        WorkflowService service(db.path());
        SystemHealthReport report;
        const WorkflowResult r = service.loadSystemHealth(report);
        QVERIFY2(r.ok, qPrintable(r.message));

        QCOMPARE(QString::number(report.databaseFileSize), runWorkflowServiceHealth("stat", {"-c", "%s", db.path()}));
        QCOMPARE(QString::number(report.pendingSyncCount),
                 sqliteShell(db.path(), "SELECT COUNT(*) FROM sync_queue WHERE status_code='pending';"));
        // Fixed as a number too, since the service and the shell would also agree on 0 had the
        // inserts gone missing.
        QCOMPARE(report.pendingSyncCount, 2);
        QCOMPARE(QString::number(report.orphanReportSnapshotCount),
                 sqliteShell(db.path(), "SELECT COUNT(*) FROM report_snapshots WHERE incident_id NOT IN (SELECT incident_id FROM incidents);"));
        QCOMPARE(report.orphanReportSnapshotCount, 2);
        QCOMPARE(report.missingAttachmentCount, 2); // the missing file and the relative reference
        QCOMPARE(report.autosaveCount, 2);
        QCOMPARE(report.autosaveStatus, QStringLiteral("Latest autosave: 2026-12-02 09:30:00"));
        QCOMPARE(report.integrityResult, sqliteShell(db.path(), "PRAGMA integrity_check;"));
        QCOMPARE(QString::number(report.migrations.size()), sqliteShell(db.path(), "SELECT COUNT(*) FROM schema_migrations;"));
        QCOMPARE(report.migrations.first().migration_name,
                 sqliteShell(db.path(), "SELECT migration_name FROM schema_migrations ORDER BY migration_name LIMIT 1;"));
        QVERIFY(report.migrations.first().success);
        QCOMPARE(report.databasePath, db.path());
        QCOMPARE(report.attachmentRoot, files.path());
        QCOMPARE(report.exportPath, files.filePath("store"));
        // A configured storage path takes the logs with it; without one they go beside the
        // database, as freshDatabasePasses shows.
        QCOMPARE(report.logsFolderPath, files.filePath("store") + "/logs/");
        QCOMPARE(report.schemaHealth,
                 QStringLiteral("Database integrity check passed.\nDB file size: %1 bytes\n"
                                "Missing attachment files: 2\nOrphan report snapshots: 2")
                     .arg(report.databaseFileSize));
        QCOMPARE(report.backupStatus, QStringLiteral("Configured backup path: %1\nDiagnostics logs: %2")
                                          .arg(files.filePath("bk"), report.logsFolderPath));
        QCOMPARE(report.syncStatus, QStringLiteral("Pending sync queue items: 2\nSynchronization is disabled. "
                                                   "No remote service or transfer is configured."));
        QCOMPARE(report.restoreSafety, QStringLiteral("Restore is staged-only in this phase. Validated backups can "
                                                      "be copied into restore staging without overwriting the live DB."));
    }

    void healthFailsOnlyOnSchemaFacts()
    {
        WorkflowTestDatabase db;
        QCOMPARE(exec(db.path(), "ALTER TABLE schema_migrations RENAME TO elsewhere"), QString());
        WorkflowService service(db.path());
        SystemHealthReport report;
        const WorkflowResult r = service.loadSystemHealth(report);
        // The load fails at the migration query, yet the integrity result and the path are already
        // filled in and remain for the caller to show.
        QVERIFY(!r.ok);
        QVERIFY2(r.message.startsWith(QLatin1String("Failed to prepare migration status query")), qPrintable(r.message));
        QCOMPARE(report.integrityResult, QStringLiteral("ok"));
        QCOMPARE(report.databasePath, db.path());

        // Missing count tables only leave their numbers at 0.
        WorkflowTestDatabase other;
        QCOMPARE(exec(other.path(), "DROP TABLE sync_queue"), QString());
        WorkflowService degraded(other.path());
        // The result stays ok without the table, so a pending count of 0 can mean either an empty
        // queue or an unreadable one.
        QVERIFY(degraded.loadSystemHealth(report).ok);
        QCOMPARE(report.pendingSyncCount, 0);
        QVERIFY(report.syncStatus.startsWith(QLatin1String("Pending sync queue items: 0\n")));
    }
};

QTEST_GUILESS_MAIN(tst_WorkflowServiceHealth)
#include "tst_WorkflowServiceHealth.moc"
