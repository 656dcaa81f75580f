/*
 * Runs MigrationRunner on real SQLite files and checks the outcome from outside through sqliteCli,
 * cliDump and raw connections. Each test gets its own data folder from init, registers three small
 * scripts from a test resource, may add or replace scripts in the migrations folder, and then
 * looks at the run's result, the schema_migrations rows and the log. The tests cover where scripts
 * come from and which copy wins, the blocking of destructive scripts, and the undoing of a script
 * that fails, cannot be recorded or meets a lock. The last two data-driven tests call the static
 * text checks directly, without a database.
 */
#include "app/LogFile.h"
#include "app/MigrationRunner.h"

#include "SqliteTestSupport.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString fakePrefix = QStringLiteral(":/fakemigrations/");
// The names carry meaning. The runner insists on 001_workflow_foundation.sql, and
// 002_workflow_schema_hardening.sql is the name under which the tests see a table drop allowed.
// The numbers give the order in which the scripts run.
const QStringList fakeNames = {QStringLiteral("001_workflow_foundation.sql"),
                               QStringLiteral("002_workflow_schema_hardening.sql"),
                               QStringLiteral("003_incident_facts.sql")};

// Counts retry pauses instead of sleeping.
class CountingRunner : public MigrationRunner
{
public:
    using MigrationRunner::MigrationRunner;
    // One count for each wait between two attempts, so the lock tests can check how often the
    // runner tried again.
    int pauses = 0;

protected:
    void pauseBeforeRetry() override { ++pauses; }
};

// Creates the missing parent folders first, because init makes only the data folder and not the
// migrations folder in it. Returns true only if all bytes were taken.
bool writeFileMigrationRunner(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The log's lines without their time stamps; every line must carry one.
QStringList logLines(const QString &path, bool *allStamped)
{
    // An empty log gives no lines and still counts as stamped. A log that cannot be opened also
    // gives no lines but sets the flag to false, so a test that cares has to check the flag as
    // well.
    QFile file(path);
    *allStamped = file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    QStringList lines;
    if (bytes.isEmpty())
        return lines;
    *allStamped = *allStamped && bytes.endsWith("\r\n");
    const QRegularExpression stamp(
        QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d (.*)$"));
    // The last line end is cut off before splitting; otherwise the list would end with an empty
    // entry that has no stamp.
    for (const QString &line : QString::fromUtf8(bytes.left(bytes.size() - 2))
                                   .split(QStringLiteral("\r\n"))) {
        const QRegularExpressionMatch match = stamp.match(line);
        if (!match.hasMatch()) {
            *allStamped = false;
            // A line without a stamp is kept whole, so that a failed comparison shows it.
            lines << line;
        } else {
            lines << match.captured(1);
        }
    }
    return lines;
}

} // namespace

class tst_MigrationRunner : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;
    QString m_data;       // the data folder of the current test
    QString m_database;   // its Kestrilon.db
    QString m_logPath;

    // Ends with a slash, so script names can be appended directly. The runner is expected to
    // report its search folders in the same form.
    QString migrationsFolder() const { return m_data + QStringLiteral("/migrations/"); }

    void registerFakes(MigrationRunner &runner, const QStringList &names = fakeNames)
    {
        for (const QString &name : names)
            runner.registerMigration(name, fakePrefix + name);
    }

    // Builds a new runner for each call, which is gone on return. Tests that look at the runner's
    // connection, its folders or its pauses afterwards build their own instead.
    MigrationRunResult runOnce(const QStringList &names = fakeNames, LogFile *log = nullptr)
    {
        MigrationRunner runner(m_database, log);
        runner.addSearchFolder(migrationsFolder());
        registerFakes(runner, names);
        return runner.run();
    }

    // Gives one text of name@origin@success items, parted by spaces. The inner query sorts the
    // rows because group_concat promises no order of its own. With no rows it yields NULL, which
    // the tests compare with an empty string.
    QString appliedRows()
    {
        return sqliteCli(m_database,
                         QStringLiteral("SELECT group_concat(migration_name || '@' || origin || "
                                        "'@' || success, ' ') FROM (SELECT * FROM "
                                        "schema_migrations ORDER BY migration_name);"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        // Registers the resource by hand, as Qt requires when it is linked in from a static
        // library. The check after it stops the whole run early if the scripts are still not
        // there.
        Q_INIT_RESOURCE(fake_migrations);
        QVERIFY(QFile::exists(fakePrefix + fakeNames.first()));
    }

    // Called before each test function and each data row. The growing number gives every run an
    // untouched folder, so no test depends on the database of another. Neither the database nor
    // the migrations folder exists yet at this point.
    void init()
    {
        m_data = m_dir.filePath(QStringLiteral("data%1").arg(++m_counter));
        QVERIFY(QDir().mkpath(m_data));
        m_database = m_data + QStringLiteral("/Kestrilon.db");
        m_logPath = m_data + QStringLiteral("/WorkflowMigrations.log");
    }

    void firstRunAppliesEveryScriptInOrder()
    {
        LogFile log;
        QVERIFY(log.openInFolder(m_data, QStringLiteral("WorkflowMigrations.log")));
        const MigrationRunResult result = runOnce(fakeNames, &log);
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(result.message, QStringLiteral("Workflow migrations are up to date."));
        QCOMPARE(result.appliedCount, 3);

        // The origin column holds the full resource path of the script, not just its name. The
        // tests with folder scripts expect the absolute file path in its place.
        QCOMPARE(appliedRows(),
                 QStringLiteral("001_workflow_foundation.sql@:/fakemigrations/"
                                "001_workflow_foundation.sql@1 "
                                "002_workflow_schema_hardening.sql@:/fakemigrations/"
                                "002_workflow_schema_hardening.sql@1 "
                                "003_incident_facts.sql@:/fakemigrations/"
                                "003_incident_facts.sql@1"));
        const QString appliedAt =
            sqliteCli(m_database, QStringLiteral("SELECT applied_at FROM schema_migrations "
                                                 "LIMIT 1;"));
        // The database keeps the time with the year first, unlike the day-first stamp that
        // logLines strips from the log.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                     .match(appliedAt)
                     .hasMatch(),
                 qPrintable(appliedAt));
        // The rebuild kept the rows and the stricter definition is in place.
        QCOMPARE(sqliteCli(m_database, QStringLiteral("SELECT title FROM incidents;")),
                 QStringLiteral("first; with a semicolon"));
        QVERIFY(sqliteCli(m_database, QStringLiteral("SELECT sql FROM sqlite_master WHERE name "
                                                     "= 'incidents';"))
                    .contains(QStringLiteral("CHECK")));
        QVERIFY(cliIntegrityOk(m_database));
        QCOMPARE(sqliteCli(m_database, QStringLiteral("PRAGMA foreign_key_check;")), QString());

        bool stamped = false;
        const QStringList lines = logLines(m_logPath, &stamped);
        QVERIFY(stamped);
        QStringList expected;
        for (const QString &name : fakeNames) {
            // Each script logs a line before it runs and another after it succeeds, so three
            // scripts give six lines. In the first text %2%1 joins prefix and name to the resource
            // path.
            expected << QStringLiteral("Applying migration %1 from %2%1").arg(name, fakePrefix)
                     << QStringLiteral("Migration applied successfully: %1").arg(name);
        }
        QCOMPARE(lines, expected);
    }

    void secondRunAppliesNothing()
    {
        QVERIFY(runOnce().ok);
        const QString before = cliDump(m_database);
        LogFile log;
        QVERIFY(log.openInFolder(m_data, QStringLiteral("WorkflowMigrations.log")));
        const MigrationRunResult result = runOnce(fakeNames, &log);
        QVERIFY(result.ok);
        QCOMPARE(result.message, QStringLiteral("Workflow migrations are up to date."));
        QCOMPARE(result.appliedCount, 0);
        // The dump includes schema_migrations, so a second run may not even rewrite the rows or
        // times of scripts already applied. The log stays empty too: a run with nothing to do
        // writes no line.
        QCOMPARE(cliDump(m_database), before);
        bool stamped = false;
        QVERIFY(logLines(m_logPath, &stamped).isEmpty());
    }

    void runsWithoutALog()
    {
        MigrationRunner runner(m_database, nullptr);
        registerFakes(runner);
        // Logging without a log must be a quiet no-op, since run() sends its messages whether or
        // not a log was given.
        runner.log("nowhere");
        QVERIFY(runner.run().ok);
    }

    void unavailableDatabase()
    {
        // SQLite creates a missing database file but not a missing folder, so opening this path
        // fails.
        MigrationRunner runner(m_data + QStringLiteral("/missing/Kestrilon.db"), nullptr);
        registerFakes(runner);
        const MigrationRunResult result = runner.run();
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Migration runner database is not available."));
        QCOMPARE(result.appliedCount, 0);
    }

    void foundationIsRequired()
    {
        // Only the third script is offered. The run must stop before executing it, because it
        // would otherwise build on tables that nobody created.
        const MigrationRunResult result = runOnce({fakeNames.at(2)});
        QVERIFY(!result.ok);
        QCOMPARE(result.message,
                 QStringLiteral("Required migration 001_workflow_foundation.sql was not found."));
        QCOMPARE(appliedRows(), QString());
    }

    void unreadableResourceFailsTheRun_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::newRow("missing") << ":/fakemigrations/nope.sql";
        QTest::newRow("empty") << ":/fakemigrations/empty.sql";
    }

    void unreadableResourceFailsTheRun()
    {
        QFETCH(QString, resource);
        MigrationRunner runner(m_database, nullptr);
        registerFakes(runner);
        // The bad script comes last, yet none of the three before it is applied. The runner has to
        // read all scripts before it executes the first.
        runner.registerMigration(QStringLiteral("004_more.sql"), resource);
        const MigrationRunResult result = runner.run();
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Failed to read resource migration: ") + resource);
        QCOMPARE(appliedRows(), QString());
    }

    void folderScriptRunsAfterTheEmbeddedOnes()
    {
        // Of the three files written here only this one counts: notes.txt has the wrong suffix,
        // and sub/031_below.sql lies in a subfolder, which is not searched. Its lines end with
        // carriage return and line feed to show that such scripts run too.
        const QString extra = migrationsFolder() + QStringLiteral("030_extra.sql");
        QVERIFY(writeFileMigrationRunner(extra, "CREATE TABLE extra (id INTEGER PRIMARY KEY);\r\n"
                                 "INSERT INTO extra VALUES (30);\r\n"));
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("notes.txt"), "not a script"));
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("sub/031_below.sql"),
                          "CREATE TABLE below (a);"));
        LogFile log;
        QVERIFY(log.openInFolder(m_data, QStringLiteral("WorkflowMigrations.log")));
        const MigrationRunResult result = runOnce(fakeNames, &log);
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(result.appliedCount, 4);
        QVERIFY(appliedRows().endsWith(
            QStringLiteral("030_extra.sql@") + QFileInfo(extra).absoluteFilePath() + "@1"));
        QCOMPARE(sqliteCli(m_database, QStringLiteral("SELECT id FROM extra;")),
                 QStringLiteral("30"));
        QCOMPARE(sqliteCli(m_database, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                                      "name = 'below';")),
                 QStringLiteral("0"));
        bool stamped = false;
        const QStringList lines = logLines(m_logPath, &stamped);
        // Four scripts with two lines each make eight, so index 6 is the first line of the fourth
        // script, the one from the folder.
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.at(6), QStringLiteral("Applying migration 030_extra.sql from ")
                                  + QFileInfo(extra).absoluteFilePath());
    }

    void folderScriptOverridesTheEmbeddedOne()
    {
        // Has the same name as an embedded script. The file takes its place instead of running as
        // well, and the recorded origin shows which copy was used. A file dropped into this folder
        // can thus change what a known migration does.
        const QString override = migrationsFolder() + QStringLiteral("003_incident_facts.sql");
        QVERIFY(writeFileMigrationRunner(override, "CREATE TABLE incident_facts (id INTEGER PRIMARY KEY, text "
                                    "TEXT);\nINSERT INTO incident_facts (text) VALUES "
                                    "('from the folder');\n"));
        QVERIFY(runOnce().ok);
        QCOMPARE(sqliteCli(m_database, QStringLiteral("SELECT text FROM incident_facts;")),
                 QStringLiteral("from the folder"));
        QVERIFY(appliedRows().contains(QStringLiteral("003_incident_facts.sql@")
                                       + QFileInfo(override).absoluteFilePath()));
    }

    void firstFolderWinsOverALaterOne()
    {
        const QString second = m_data + QStringLiteral("/second/");
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("030_same.sql"),
                          "CREATE TABLE same_first (a);"));
        QVERIFY(writeFileMigrationRunner(second + QStringLiteral("030_same.sql"), "CREATE TABLE same_second (a);"));
        MigrationRunner runner(m_database, nullptr);
        // The order of these two calls decides: for equal names the script from the folder added
        // first is used and the later one is ignored.
        QVERIFY(runner.addSearchFolder(migrationsFolder()));
        QVERIFY(runner.addSearchFolder(second));
        registerFakes(runner);
        const MigrationRunResult result = runner.run();
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(sqliteCli(m_database, QStringLiteral("SELECT group_concat(name) FROM "
                                                      "sqlite_master WHERE name LIKE 'same_%';")),
                 QStringLiteral("same_first"));
    }

    void emptyFolderFileFailsBeforeAnythingRuns()
    {
        // The capital suffix is deliberate. If only .sql in small letters counted, the file would
        // be skipped and the run would succeed instead of failing on the empty script.
        const QString empty = migrationsFolder() + QStringLiteral("030_empty.SQL");
        QVERIFY(writeFileMigrationRunner(empty, QByteArray()));
        const MigrationRunResult result = runOnce();
        QVERIFY(!result.ok);
        QCOMPARE(result.message,
                 QStringLiteral("Failed to read migration file: ") + QFileInfo(empty).absoluteFilePath());
        // The empty file sorts after the embedded scripts, yet not even the foundation was
        // applied. Folder files, like resources, are read before anything is executed.
        QCOMPARE(appliedRows(), QString());
        QCOMPARE(sqliteCli(m_database, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                                      "name = 'incidents';")),
                 QStringLiteral("0"));
    }

    void missingFolderIsIgnored()
    {
        MigrationRunner runner(m_database, nullptr);
        // Accepts a folder that does not exist, since only the form of the path is judged here.
        // The run then finds no scripts in it and carries on.
        QVERIFY(runner.addSearchFolder(m_data + QStringLiteral("/no/such/folder")));
        registerFakes(runner);
        QVERIFY(runner.run().ok);
    }

    void foldersRelativeToTheWorkingDirectoryAreRefused()
    {
        MigrationRunner runner(m_database, nullptr);
        QVERIFY(!runner.addSearchFolder(QString()));
        QVERIFY(!runner.addSearchFolder(QStringLiteral("migrations")));
        QVERIFY(!runner.addSearchFolder(QStringLiteral("./KestrilonLog/migrations/")));
        QVERIFY(!runner.addSearchFolder(QStringLiteral("../KestrilonLog/migrations/")));
        // An absolute path is refused as well when it contains a . or .. part, even though it
        // would lead to a definite place.
        QVERIFY(!runner.addSearchFolder(m_data + QStringLiteral("/../elsewhere/migrations")));
        QVERIFY(!runner.addSearchFolder(m_data + QStringLiteral("/./migrations")));
        QVERIFY(runner.addSearchFolder(m_data + QStringLiteral("/migrations")));
        // The refused folders left nothing behind, and the accepted one was given its closing
        // slash.
        QCOMPARE(runner.searchFolders(), QStringList{migrationsFolder()});

        // A script beside the working directory is never picked up.
        const QString previous = QDir::currentPath();
        QVERIFY(writeFileMigrationRunner(m_data + QStringLiteral("/cwd/KestrilonLog/migrations/030_cwd.sql"),
                          "CREATE TABLE from_cwd (a);"));
        // The working directory belongs to the whole process. It is set back right after the run
        // and before the checks, because a failing check returns at once.
        QVERIFY(QDir::setCurrent(m_data + QStringLiteral("/cwd")));
        registerFakes(runner);
        const MigrationRunResult result = runner.run();
        QDir::setCurrent(previous);
        QVERIFY(result.ok);
        // Exactly the three registered scripts ran; 030_cwd.sql would have made it four.
        QCOMPARE(result.appliedCount, 3);
    }

    void standardSources()
    {
        MigrationRunner runner(m_database, nullptr);
        QVERIFY(!runner.addStandardSources(QStringLiteral("relative/data")));
        QVERIFY(!runner.addStandardSources(m_data + QStringLiteral("/../data")));
        // A refused data folder must leave the runner untouched: neither a search folder nor an
        // embedded script may have been registered by the two failed calls.
        QVERIFY(runner.searchFolders().isEmpty());
        QVERIFY(runner.registeredMigrations().isEmpty());
        QVERIFY(runner.addStandardSources(m_data));
        QCOMPARE(runner.searchFolders(), QStringList{migrationsFolder()});
        const auto registered = runner.registeredMigrations();
        // Numbers 001 to 031 without a gap. Adding an embedded script means raising this count and
        // changing the last name checked below.
        QCOMPARE(registered.size(), 31);
        const QStringList names = MigrationRunner::embeddedMigrationNames();
        for (int i = 0; i < registered.size(); ++i) {
            QCOMPARE(registered.at(i).first, names.at(i));
            QCOMPARE(registered.at(i).second, QStringLiteral(":/workflow/migrations/") + names.at(i));
        }
        QCOMPARE(names.first(), QStringLiteral("001_workflow_foundation.sql"));
        QCOMPARE(names.last(), QStringLiteral("031_action_verb_base_forms.sql"));
        // The names are compared as text. Text order equals number order only because the numbers
        // have three digits with leading zeros: 10_x would sort before 9_x, but 009_x comes before
        // 010_x.
        QVERIFY(std::is_sorted(names.cbegin(), names.cend()));
    }

    void blockedScriptsChangeNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("lower-case drop column")
            << "030_drop.sql" << QByteArray("alter table incidents drop column title;\n");
        // The permission text alone does not help; it counts only inside the hardening script,
        // which goes by another name.
        QTest::newRow("permission in another script")
            << "030_rebuild.sql"
            << QByteArray("/* WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD */\nDROP TABLE incident_facts;\n");
        QTest::newRow("truncate") << "030_truncate.sql" << QByteArray("TRUNCATE TABLE incident_facts;");
        // The words are looked for in the whole text, comments included, so a harmless script can
        // be blocked. Script authors have to avoid the phrase even in remarks.
        QTest::newRow("in a comment")
            << "030_comment.sql"
            << QByteArray("-- never DROP TABLE here\nCREATE TABLE harmless (a);\n");
        // ALTER TABLE and a separate DROP anywhere in the script are enough together, even though
        // this DROP stands inside a string.
        QTest::newRow("alter with drop") << "030_alter.sql"
                                         << QByteArray("ALTER TABLE incidents RENAME TO x; SELECT ' DROP ';");
    }

    void blockedScriptsChangeNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        // The three usual scripts go in first, so the blocked script is the next one due and the
        // dump taken here is the state that must survive.
        QVERIFY(runOnce().ok);
        const QString before = cliDump(m_database);
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + name, text));
        // Sorts after the blocked script and is harmless by itself. It must not run either: one
        // blocked script ends the whole run.
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("031_after.sql"),
                          "CREATE TABLE after_blocked (a);"));
        LogFile log;
        QVERIFY(log.openInFolder(m_data, QStringLiteral("WorkflowMigrations.log")));
        const MigrationRunResult result = runOnce(fakeNames, &log);
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Migration blocked by safety rules: ") + name);
        QCOMPARE(result.appliedCount, 0);
        QCOMPARE(cliDump(m_database), before);
        bool stamped = false;
        QCOMPARE(logLines(m_logPath, &stamped).last(),
                 QStringLiteral("Migration failed: Migration blocked by safety rules: ") + name);
    }

    void hardeningWithoutPermissionIsBlocked()
    {
        // Replaces the embedded hardening script with one that has the right name but lacks the
        // permission text.
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("002_workflow_schema_hardening.sql"),
                          "DROP TABLE case_persons;"));
        const MigrationRunResult result = runOnce();
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Migration blocked by safety rules: "
                                                "002_workflow_schema_hardening.sql"));
        // The foundation stays applied. Unreadable scripts stop a run before it starts, but here
        // the first script had already been committed when the second was turned down.
        QCOMPARE(result.appliedCount, 1);
        QVERIFY(appliedRows().startsWith(QStringLiteral("001_workflow_foundation.sql@")));
        QVERIFY(!appliedRows().contains(QStringLiteral("002_")));
    }

    // The first three scripts and the last each create the table half, and then meet an error, so
    // any statement left uncommitted or committed too early shows up. The second brings its own
    // BEGIN, which its COMMIT never ends because the error comes first.
    void scriptFailingHalfWayLeavesNoTrace_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("engineMessage");
        QTest::newRow("wrapped by the runner")
            << QByteArray("CREATE TABLE half (a);\nINSERT INTO half VALUES (1);\n"
                          "INSERT INTO nosuch VALUES (1);\nCREATE TABLE never (a);\n")
            << "no such table: nosuch";
        QTest::newRow("with its own transaction")
            << QByteArray("BEGIN TRANSACTION;\nCREATE TABLE half (a);\nINSERT INTO half VALUES "
                          "(1);\nINSERT INTO nosuch VALUES (1);\nCOMMIT;\n")
            << "no such table: nosuch";
        QTest::newRow("syntax error")
            << QByteArray("CREATE TABLE half (a);\nCREATE TABEL broken (a);\n")
            << "near \"TABEL\": syntax error";
        // The rebuilt incidents table demands a title longer than 0 characters, so the empty title
        // is turned down while the script runs.
        QTest::newRow("constraint")
            << QByteArray("CREATE TABLE half (a);\nUPDATE incidents SET title = '';\n")
            << "CHECK constraint failed: length(title) > 0";
    }

    void scriptFailingHalfWayLeavesNoTrace()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, engineMessage);
        QVERIFY(runOnce().ok);
        const QString before = cliDump(m_database);
        // Three scripts surround the error: 030 succeeds, 031 fails and 032 must not be reached.
        // Each script is committed by itself, so the work of 030 stays and the count is 1.
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("030_fine.sql"),
                          "CREATE TABLE fine (a);"));
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("031_half.sql"), text));
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("032_later.sql"),
                          "CREATE TABLE later (a);"));
        LogFile log;
        QVERIFY(log.openInFolder(m_data, QStringLiteral("WorkflowMigrations.log")));
        {
            // Lives in a block of its own, so that the runner is gone before the database is
            // examined and changed from outside further down.
            MigrationRunner runner(m_database, &log);
            QVERIFY(runner.addSearchFolder(migrationsFolder()));
            registerFakes(runner);
            const MigrationRunResult result = runner.run();
            QVERIFY(!result.ok);
            const QString message =
                QStringLiteral("Failed to execute migration 031_half.sql: ") + engineMessage;
            QCOMPARE(result.message, message);
            QCOMPARE(result.appliedCount, 1);
            // No transaction is left open on the runner's idle connection.
            QVERIFY(sqlite3_get_autocommit(runner.handle()));
            bool stamped = false;
            const QStringList lines = logLines(m_logPath, &stamped);
            QVERIFY(stamped);
            QCOMPARE(lines.last(), QStringLiteral("Migration failed: ") + message);
            // Other connections are not kept waiting by the failed run.
            RawConnection other(m_database);
            QVERIFY2(other.exec(QStringLiteral("CREATE TABLE probe (a); DROP TABLE probe;")),
                     qPrintable(other.lastError()));
        }
        QCOMPARE(sqliteCli(m_database, QStringLiteral("SELECT group_concat(name) FROM sqlite_master "
                                                      "WHERE name IN ('half', 'never', 'later', "
                                                      "'fine');")),
                 QStringLiteral("fine"));
        QVERIFY(appliedRows().endsWith(QStringLiteral("030_fine.sql@")
                                       + migrationsFolder() + QStringLiteral("030_fine.sql@1")));
        QVERIFY(!appliedRows().contains(QStringLiteral("031_")));
        QVERIFY(cliIntegrityOk(m_database));

        // Without the earlier script's work the state is the one before the run.
        RawConnection raw(m_database);
        // Takes back by hand what 030 did, both its table and its row. If the dump then equals the
        // earlier one, the failed script left nothing at all.
        QVERIFY(raw.exec(QStringLiteral("DROP TABLE fine; DELETE FROM schema_migrations WHERE "
                                        "migration_name = '030_fine.sql';")));
        QCOMPARE(cliDump(m_database), before);
    }

    void scriptWithItsOwnTransactionIsRecordedAfterIt()
    {
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("030_own.sql"),
                          "BEGIN TRANSACTION;\nCREATE TABLE own (a);\nCOMMIT;\n"));
        // Left open by the script: its row joins that transaction and both commit together.
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("031_open.sql"),
                          "BEGIN;\nCREATE TABLE left_open (a);\n"));
        MigrationRunner runner(m_database, nullptr);
        QVERIFY(runner.addSearchFolder(migrationsFolder()));
        registerFakes(runner);
        const MigrationRunResult result = runner.run();
        QVERIFY2(result.ok, qPrintable(result.message));
        // Three registered scripts plus the two from the folder. The connection is back in
        // autocommit mode, so the runner itself ended the transaction that 031 left open.
        QCOMPARE(result.appliedCount, 5);
        QVERIFY(sqlite3_get_autocommit(runner.handle()));
        QCOMPARE(sqliteCli(m_database, QStringLiteral("SELECT group_concat(name) FROM "
                                                      "sqlite_master WHERE name IN ('own', "
                                                      "'left_open');")),
                 QStringLiteral("own,left_open"));
        QVERIFY(appliedRows().contains(QStringLiteral("031_open.sql@")));
    }

    void failedRecordingUndoesTheScript()
    {
        // A row with success 0: the script runs again and recording it hits the primary key.
        QVERIFY(runOnce(fakeNames.mid(0, 2)).ok);
        RawConnection raw(m_database);
        // The row has success 0, so it does not count as applied. The dump is taken after this
        // insert, because the row has to survive the failed run unchanged.
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO schema_migrations (migration_name, origin, "
                                        "success) VALUES ('003_incident_facts.sql', 'x', 0);")));
        const QString before = cliDump(m_database);
        LogFile log;
        QVERIFY(log.openInFolder(m_data, QStringLiteral("WorkflowMigrations.log")));
        const MigrationRunResult result = runOnce(fakeNames, &log);
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Failed to mark migration as applied."));
        bool stamped = false;
        QCOMPARE(logLines(m_logPath, &stamped).last(),
                 QStringLiteral("Migration tracking failed: Failed to mark migration as applied."));
        // The script itself ran without error, but its work is undone with the failed insert.
        // Otherwise the database would hold a change that no row accounts for, and the next run
        // would repeat it.
        QCOMPARE(cliDump(m_database), before);
    }

    void lockedDatabaseFailsWithoutChanges()
    {
        QVERIFY(runOnce(fakeNames.mid(0, 1)).ok);
        const QString before = cliDump(m_database);
        // Under the write-ahead log only a connection that keeps the file to itself (exclusive
        // locking mode, until it closes) turns a reader away.
        auto holder = std::make_unique<RawConnection>(m_database);
        QVERIFY(holder->exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;")));
        // Writes inside the exclusive transaction, so the holder really owns the file when the
        // runner arrives. The row disappears with the rollback below.
        QVERIFY(holder->exec(QStringLiteral("INSERT INTO incidents (id, title) VALUES (2, 'x');")));
        CountingRunner runner(m_database, nullptr);
        registerFakes(runner);
        const MigrationRunResult result = runner.run();
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Failed to create schema_migrations table."));
        // Pauses lie between attempts, so there is one fewer than attempts: three attempts would
        // make two pauses. The first statement of the run uses them all up and the run ends there.
        QCOMPARE(runner.pauses, SqliteConnection::statementAttempts - 1);
        QVERIFY(holder->exec(QStringLiteral("ROLLBACK;")));
        // The rollback alone is not enough: in exclusive locking mode the connection keeps its
        // lock until it closes, and the dump could not read the file.
        holder.reset();
        QCOMPARE(cliDump(m_database), before);
    }

    void writeLockedDatabaseFailsWithoutChanges()
    {
        // Readable but held for writing by another program: the script cannot start.
        QVERIFY(runOnce(fakeNames.mid(0, 1)).ok);
        const QString before = cliDump(m_database);
        RawConnection holder(m_database);
        // Takes the write lock but still lets others read. The runner can therefore see that 001
        // is applied and gets as far as starting 002, which is why the message differs from that
        // of the fully locked database.
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE;")));
        CountingRunner runner(m_database, nullptr);
        registerFakes(runner);
        const MigrationRunResult result = runner.run();
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Failed to execute migration "
                                                "002_workflow_schema_hardening.sql: database is "
                                                "locked"));
        // A lower bound only, since the failing statement need not be the only one in the run that
        // had to wait.
        QVERIFY(runner.pauses >= SqliteConnection::statementAttempts - 1);
        QVERIFY(sqlite3_get_autocommit(runner.handle()));
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK;")));
        QCOMPARE(cliDump(m_database), before);
    }

    void hardeningRunsWithForeignKeysOffAndRestoresThem()
    {
        MigrationRunner runner(m_database, nullptr);
        registerFakes(runner);
        // With enforcement on, dropping the referenced table inside a transaction would fail.
        QVERIFY(runner.execute(QStringLiteral("PRAGMA foreign_keys=ON;")));
        const MigrationRunResult result = runner.run();
        QVERIFY2(result.ok, qPrintable(result.message));
        SqliteRowSet rows;
        QVERIFY(runner.fetchRows(runner.prepare(QStringLiteral("PRAGMA foreign_keys;")), rows, 1));
        QCOMPARE(rows.value(0).value(0), QStringLiteral("1"));
        QCOMPARE(sqliteCli(m_database, QStringLiteral("PRAGMA foreign_key_check;")), QString());
    }

    void hardeningThatBreaksReferencesIsRolledBack()
    {
        QVERIFY(runOnce(fakeNames.mid(0, 1)).ok);
        const QString before = cliDump(m_database);
        // The rebuild forgets to copy the rows: case_persons would point at nothing.
        QVERIFY(writeFileMigrationRunner(migrationsFolder() + QStringLiteral("002_workflow_schema_hardening.sql"),
                          "/* WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD */\n"
                          "CREATE TABLE incidents_new (id INTEGER PRIMARY KEY, title TEXT NOT NULL);\n"
                          "DROP TABLE incidents;\n"
                          "ALTER TABLE incidents_new RENAME TO incidents;\n"));
        const MigrationRunResult result = runOnce();
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Failed to execute migration "
                                                "002_workflow_schema_hardening.sql: FOREIGN KEY "
                                                "constraint failed"));
        // The broken reference must be noticed before the commit, as the old table and its rows
        // are back.
        QCOMPARE(cliDump(m_database), before);
    }

    // The answer depends on whole statements and not on the words alone. Comments and strings are
    // passed over, letter case does not matter, and the BEGIN and END of a trigger body belong to
    // the trigger. A wrong yes would leave a script unwrapped; a wrong no would put a BEGIN inside
    // another, which SQLite refuses.
    void transactionDetection_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("own");
        QTest::newRow("plain") << QByteArray("CREATE TABLE a (x);") << false;
        QTest::newRow("begin and commit")
            << QByteArray("BEGIN TRANSACTION;\nCREATE TABLE a (x);\nCOMMIT;\n") << true;
        // END is another word for COMMIT in SQLite, so it counts only where it stands as a
        // statement of its own.
        QTest::newRow("lower case") << QByteArray("begin; create table a (x); end;") << true;
        QTest::newRow("after a comment") << QByteArray("-- rules\n/* x */ BEGIN IMMEDIATE;") << true;
        QTest::newRow("in a line comment") << QByteArray("-- BEGIN;\nCREATE TABLE a (x);") << false;
        QTest::newRow("in a block comment") << QByteArray("/* COMMIT; */ CREATE TABLE a (x);")
                                            << false;
        QTest::newRow("in a string") << QByteArray("INSERT INTO t VALUES ('x; BEGIN; COMMIT;');")
                                     << false;
        QTest::newRow("trigger body")
            << QByteArray("CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET x = 1; END;\n"
                          "CREATE TABLE b (x);")
            << false;
        // Rolling back to a savepoint undoes part of the work but leaves the surrounding
        // transaction open, unlike the plain ROLLBACK in the next row.
        QTest::newRow("savepoints") << QByteArray("SAVEPOINT s; CREATE TABLE a (x); ROLLBACK TO s; "
                                                  "ROLLBACK TRANSACTION TO SAVEPOINT s; RELEASE s;")
                                    << false;
        QTest::newRow("rollback") << QByteArray("CREATE TABLE a (x); ROLLBACK;") << true;
        QTest::newRow("last statement without semicolon")
            << QByteArray("CREATE TABLE a (x);\nCOMMIT") << true;
        QTest::newRow("fake foundation") << QByteArray() << false;
    }

    void transactionDetection()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, own);
        // The empty text marks the row that is filled here from the first test script. Its title
        // contains a semicolon, so it also tries the splitting on a script that the other tests
        // really run.
        if (script.isEmpty()) {
            QFile file(fakePrefix + fakeNames.first());
            QVERIFY(file.open(QIODevice::ReadOnly));
            script = file.readAll();
        }
        QCOMPARE(MigrationRunner::bringsOwnTransaction(script), own);
    }

    void safetyRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blocked");
        const QString hardening = QStringLiteral("002_workflow_schema_hardening.sql");
        QTest::newRow("harmless") << "010_x.sql" << "CREATE TABLE a (x);" << false;
        QTest::newRow("drop table") << "010_x.sql" << "drop table a;" << true;
        QTest::newRow("drop column") << "010_x.sql" << "ALTER TABLE a DROP COLUMN b;" << true;
        QTest::newRow("truncate") << "010_x.sql" << "Truncate Table a;" << true;
        // Neither statement is blocked by itself, as the DROP INDEX row below shows for one of
        // them. ALTER TABLE together with a DROP anywhere else in the text is what triggers the
        // rule.
        QTest::newRow("alter and drop apart") << "010_x.sql"
                                              << "ALTER TABLE a ADD c; DROP INDEX i; -- drop " << true;
        QTest::newRow("drop index alone") << "010_x.sql" << "DROP INDEX i;" << false;
        QTest::newRow("drop trigger alone") << "010_x.sql" << "DROP TRIGGER t;" << false;
        QTest::newRow("hardening with permission")
            << hardening << "/* WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD */ DROP TABLE a;" << false;
        // The permission text is found in any letter case and in either kind of comment.
        QTest::newRow("hardening, permission in lower case")
            << hardening << "-- workflow_schema_hardening_allow_rebuild\nDROP TABLE a;" << false;
        QTest::newRow("hardening without permission") << hardening << "DROP TABLE a;" << true;
        // The script name, unlike the permission text, must match exactly: the suffix in capitals
        // is enough to lose the exception.
        QTest::newRow("permission under another name")
            << "002_workflow_schema_hardening.SQL"
            << "/* WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD */ DROP TABLE a;" << true;
    }

    void safetyRules()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, blocked);
        QCOMPARE(MigrationRunner::isBlocked(name, text), blocked);
    }
};

QTEST_GUILESS_MAIN(tst_MigrationRunner)
#include "tst_MigrationRunner.moc"
