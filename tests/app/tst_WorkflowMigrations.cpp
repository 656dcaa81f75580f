/*
 * Checks the embedded workflow migration scripts twice over: first as plain resources, then by
 * running them against a database that does not exist yet. The setup slot has to come first,
 * because it points the environment into the temporary directory and registers the resources the
 * other slots read. The run is then judged from outside the runner, by its record table read
 * through the SQLite command line and by its log file. Last, the classic tables are added to the
 * same file and a second run must change nothing.
 */
#include "app/ClassicDatabase.h"
#include "app/LogFile.h"
#include "app/MigrationRunner.h"

#include "SqliteTestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The embedded scripts as the program ships them.
class tst_WorkflowMigrations : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A resource that can't be opened and one that is empty both give an empty array, so callers
    // need only one check for either.
    static QByteArray resourceText(const QString &name)
    {
        QFile file(MigrationRunner::resourcePrefix + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so a build without the
    // scripts stops here with one clear message.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        MigrationRunner::initEmbeddedResources();
        QVERIFY2(QFile::exists(MigrationRunner::resourcePrefix + MigrationRunner::foundationName),
                 "the embedded workflow migration scripts are missing from the build");
    }

    void scriptsAreShippedForTheRunner()
    {
        const QStringList names = MigrationRunner::embeddedMigrationNames();
        // The count is tied to two others below: the applied count, and the log's 62 lines, two
        // for each of 31 scripts. A new script changes all three.
        QCOMPARE(names.size(), 31);
        for (const QString &name : names) {
            const QByteArray text = resourceText(name);
            QVERIFY2(!text.isEmpty(), qPrintable(name));
            // The cast matters where char is signed: byte 0xC3 would be -61 there and pass the
            // comparison.
            for (char c : text)
                QVERIFY2(static_cast<unsigned char>(c) < 0x80, qPrintable(name + " is not ASCII"));
            // The runner wraps each script with its record, so none brings a transaction.
            QVERIFY2(!MigrationRunner::bringsOwnTransaction(text), qPrintable(name));
            QVERIFY2(!MigrationRunner::isBlocked(name, QString::fromUtf8(text)), qPrintable(name));
        }
        // The marker must be the very first bytes; even a blank line before it fails here.
        QVERIFY(resourceText(MigrationRunner::hardeningName)
                    .startsWith("/* WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD */"));
    }

    void emptyDatabaseGetsEveryScript()
    {
        const QString data = m_dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        const QString database = data + QStringLiteral("/Kestrilon.db");
        LogFile log;
        QVERIFY(log.openInFolder(data, QStringLiteral("WorkflowMigrations.log")));
        {
            // The block ends the runner before the log it points to is closed and read back.
            MigrationRunner runner(database, &log);
            QVERIFY(runner.addStandardSources(data));
            const MigrationRunResult result = runner.run();
            QVERIFY2(result.ok, qPrintable(result.message));
            QCOMPARE(result.appliedCount, 31);
            QCOMPARE(result.message, QStringLiteral("Workflow migrations are up to date."));
        }
        log.close();

        QStringList expectedRows;
        QStringList expectedLines;
        for (const QString &name : MigrationRunner::embeddedMigrationNames()) {
            expectedRows << name + QStringLiteral("|:/workflow/migrations/") + name
                                + QStringLiteral("|1");
            expectedLines << QStringLiteral("Applying migration %1 from :/workflow/migrations/%1")
                                 .arg(name)
                          << QStringLiteral("Migration applied successfully: %1").arg(name);
        }
        // Rows come back sorted by name while the expected ones follow the embedded list, so this
        // also requires that list to be in name order.
        QCOMPARE(sqliteCli(database, QStringLiteral("SELECT migration_name, origin, success FROM "
                                                    "schema_migrations ORDER BY "
                                                    "migration_name;"))
                     .split(QLatin1Char('\n')),
                 expectedRows);

        QFile file(data + QStringLiteral("/WorkflowMigrations.log"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.endsWith("\r\n"));
        // The final line ending is cut off first, or the split would add an empty last entry.
        const QStringList lines =
            QString::fromUtf8(bytes.left(bytes.size() - 2)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 62);
        const QRegularExpression stamp(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d (.*)$"));
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = stamp.match(lines.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(lines.at(i)));
            QCOMPARE(match.captured(1), expectedLines.at(i));
        }

        QVERIFY(cliIntegrityOk(database));
        QCOMPARE(sqliteCli(database, QStringLiteral("PRAGMA foreign_key_check;")), QString());

        // The classic tables live in the same file beside the workflow tables.
        {
            ClassicDatabase classic(database);
            QVERIFY(classic.createTables());
            QVERIFY(classic.insertCustomer(QStringLiteral("Dana"), QString()));
        }
        QVERIFY(cliIntegrityOk(database));

        // A second start applies nothing.
        const QString before = cliDump(database);
        // The dump was taken after the classic insert, so the customer row must survive this run
        // as well.
        MigrationRunner again(database, nullptr);
        again.registerEmbeddedMigrations();
        const MigrationRunResult second = again.run();
        QVERIFY(second.ok);
        QCOMPARE(second.appliedCount, 0);
        QCOMPARE(cliDump(database), before);
    }
};

QTEST_GUILESS_MAIN(tst_WorkflowMigrations)
#include "tst_WorkflowMigrations.moc"
