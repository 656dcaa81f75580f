#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "app/ClassicDatabase.h"
#include "app/SqliteConnection.h"
#include "platform/StoredId.h"
#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryTransaction.h"

#include <sqlite3.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

namespace {

struct StoredIdWatchColumn
{
    QString name;
    QString type;
    bool rowIdAlias = false;
};

struct StoredIdWatchTable
{
    QString name;
    bool counted = false; // AUTOINCREMENT: SQLite keeps a counter in sqlite_sequence
    QVector<StoredIdWatchColumn> columns;
};

// Every table of the office file as the program makes it: the workflow tables, the classic
// recording tables beside them and SQLite's record of the migrations.
QVector<StoredIdWatchTable> storedIdWatchTables(const QString &path)
{
    QVector<StoredIdWatchTable> tables;
    // A table without row ids has no id for SQLite to count.
    const QStringList names = sqliteCli(path, QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
        "AND sql NOT LIKE '%WITHOUT ROWID%' ORDER BY name;"))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        StoredIdWatchTable table;
        table.name = name;
        table.counted = sqliteCli(path, QStringLiteral("SELECT sql LIKE '%AUTOINCREMENT%' FROM sqlite_master "
                                                       "WHERE type='table' AND name='%1';").arg(name))
            == QLatin1String("1");
        const QStringList rows = sqliteCli(path, QStringLiteral(
            "SELECT name || '|' || upper(type) || '|' || pk || '|' || "
            "(SELECT count(*) FROM pragma_table_info('%1') WHERE pk>0) FROM pragma_table_info('%1');").arg(name))
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &row : rows) {
            const QStringList parts = row.split(QLatin1Char('|'));
            StoredIdWatchColumn column;
            column.name = parts.value(0);
            column.type = parts.value(1);
            column.rowIdAlias = column.type == QLatin1String("INTEGER") && parts.value(2) == QLatin1String("1")
                && parts.value(3) == QLatin1String("1");
            table.columns.append(column);
        }
        tables.append(table);
    }
    return tables;
}

// A row of the table made of plain values, the k-th of the test (each column's value differs per
// k, so that unique keys hold); the id column is left to SQLite unless `rowId` names one.
QString storedIdWatchInsert(const StoredIdWatchTable &table, int k, const QString &verb = QStringLiteral("INSERT"),
                            qint64 rowId = 0)
{
    QStringList names;
    QStringList values;
    if (rowId != 0) {
        names << QStringLiteral("rowid");
        values << QString::number(rowId);
    }
    for (const StoredIdWatchColumn &column : table.columns) {
        if (column.rowIdAlias)
            continue;
        names << QLatin1Char('"') + column.name + QLatin1Char('"');
        if (column.type.contains(QLatin1String("INT")))
            values << QString::number(1000 + k);
        else if (column.type.contains(QLatin1String("REAL")) || column.type.contains(QLatin1String("FLOA"))
                 || column.type.contains(QLatin1String("DOUB")))
            values << QString::number(k) + QStringLiteral(".5");
        else if (column.type.contains(QLatin1String("BLOB")))
            values << QStringLiteral("x'0%1'").arg(k % 10);
        else
            values << QStringLiteral("'planted %1'").arg(k);
    }
    return QStringLiteral("%1 INTO \"%2\" (%3) VALUES (%4);").arg(verb, table.name, names.join(QLatin1Char(',')),
                                                                  values.join(QLatin1Char(',')));
}

}

// The connection layer's watch, over every table of the file: whatever statement a program
// connection runs, a row whose id does not fit is never kept, and the statement says why.
class tst_StoredIdWatch : public QObject
{
    Q_OBJECT

    // The office file with every table the program makes, without its triggers: the rows planted
    // here are plain values, and the watch does not lean on any trigger.
    QString m_path;
    WorkflowTestDatabase m_db;

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        QVERIFY(m_db.isValid());
        m_path = m_db.path();
        {
            ClassicDatabase classic(m_path);
            QVERIFY(classic.createTables());
        }
        const QStringList triggers = sqliteCli(m_path, QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type='trigger';")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(triggers.size() > 5);
        for (const QString &trigger : triggers)
            QCOMPARE(sqliteCli(m_path, QStringLiteral("DROP TRIGGER \"%1\";").arg(trigger)), QString());
    }

    // Every table, planted one below the top: the last id that fits is given, the next insert is
    // refused — plain, OR REPLACE and inside a careless caller's transaction — and nothing of it
    // stays, not even a row that fitted in the same transaction.
    void everyTableKeepsItsIdsWithinTheTop()
    {
        const QVector<StoredIdWatchTable> tables = storedIdWatchTables(m_path);
        QVERIFY(tables.size() > 60);
        int counted = 0;
        int plain = 0;
        for (const StoredIdWatchTable &table : tables) {
            const QByteArray where = table.name.toUtf8();
            (table.counted ? counted : plain)++;
            // Planted by another program (the sqlite3 tool), one below the top.
            const QString plant = table.counted
                ? QStringLiteral("DELETE FROM sqlite_sequence WHERE name='%1'; "
                                 "INSERT INTO sqlite_sequence(name, seq) VALUES ('%1', 2147483645);").arg(table.name)
                : QStringLiteral("PRAGMA ignore_check_constraints=ON; ") + storedIdWatchInsert(table, 1, QStringLiteral("INSERT"), 2147483645);
            const SqliteCliResult planted = runSqliteCli(m_path, plant);
            QVERIFY2(planted.exitCode == 0, qPrintable(table.name + QStringLiteral(": ") + planted.errors));

            SqliteConnection connection(m_path);
            QVERIFY(connection.execute(QStringLiteral("PRAGMA ignore_check_constraints=ON;")));
            QVERIFY2(connection.execute(storedIdWatchInsert(table, 2)),
                     qPrintable(table.name + QStringLiteral(": ") + connection.lastErrorMessage()));
            QCOMPARE(sqliteCli(m_path, QStringLiteral("SELECT max(rowid) FROM \"%1\";").arg(table.name)),
                     QStringLiteral("2147483646"));
            const QString dumpBefore = cliDump(m_path);

            QVERIFY2(!connection.execute(storedIdWatchInsert(table, 3)), where.constData());
            QCOMPARE(connection.lastErrorMessage(), StoredId::doesNotFitText());
            QVERIFY2(!connection.execute(storedIdWatchInsert(table, 4, QStringLiteral("INSERT OR REPLACE"))),
                     where.constData());
            QCOMPARE(connection.lastErrorMessage(), StoredId::doesNotFitText());
            QCOMPARE(sqlite3_get_autocommit(connection.handle()), 1);

            // A careless caller on the handle itself: a row that fits, then one that does not,
            // then COMMIT. The commit is refused and takes both back.
            const QString fitting = table.name == QLatin1String("audit_log")
                ? QStringLiteral("INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) "
                                 "VALUES ('C-1', 'Careless', 'theft', 'A'); ")
                : QStringLiteral("INSERT INTO audit_log(entity_name, entity_id, action_type) VALUES ('careless', 1, 'seen'); ");
            const QString careless = QStringLiteral("BEGIN; ") + fitting + storedIdWatchInsert(table, 5)
                + QStringLiteral(" COMMIT;");
            QVERIFY2(sqlite3_exec(connection.handle(), careless.toUtf8().constData(), nullptr, nullptr, nullptr)
                         != SQLITE_OK,
                     where.constData());
            QCOMPARE(sqlite3_get_autocommit(connection.handle()), 1);
            QCOMPARE(connection.lastErrorMessage(), StoredId::doesNotFitText());
            QCOMPARE(cliDump(m_path), dumpBefore);
            // Nothing is held: another program writes at once, and the connection goes on.
            QCOMPARE(runSqliteCli(m_path, QStringLiteral("CREATE TABLE lock_probe(x); DROP TABLE lock_probe;")).exitCode, 0);
            // The table as it was, so that the next table's fitting row fits.
            connection.close();
            const SqliteCliResult cleared = runSqliteCli(m_path, QStringLiteral(
                "DELETE FROM \"%1\" WHERE rowid>=2147483645; "
                "UPDATE sqlite_sequence SET seq=(SELECT ifnull(max(rowid), 0) FROM \"%1\") WHERE name='%1';").arg(table.name));
            QVERIFY2(cleared.exitCode == 0, qPrintable(table.name + QStringLiteral(": ") + cleared.errors));
        }
        // Both kinds are met, so neither check is empty.
        QVERIFY(counted > 40);
        QVERIFY(plain > 10);
    }

    // A refusal inside a savepoint that its owner takes back leaves the caller's transaction free
    // to commit; a refusal nobody takes back keeps the whole transaction from committing.
    void aRefusalTakenBackIsForgotten()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("DELETE FROM sqlite_sequence WHERE name='incidents'; "
                                                     "INSERT INTO sqlite_sequence(name, seq) VALUES ('incidents', 2147483646);")),
                 QString());
        {
            RepositoryTransaction outer(connection);
            QVERIFY(outer.begin());
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO audit_log(entity_name, entity_id, action_type) "
                                                      "VALUES ('kept', 1, 'seen');")));
            {
                RepositoryTransaction inner(connection);
                QVERIFY(inner.begin());
                RepositoryStatement s(connection, QStringLiteral(
                    "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) "
                    "VALUES ('C-1', 'Past the top', 'theft', 'A');"));
                QString error;
                QVERIFY(!s.execute(QString(), QStringLiteral("Failed to insert incident"), error));
                QVERIFY(s.idDidNotFit());
                QCOMPARE(error, QStringLiteral("Failed to insert incident: ") + StoredId::doesNotFitText());
            }
            QVERIFY(outer.commit());
        }
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM audit_log WHERE entity_name='kept';")),
                 QStringLiteral("1"));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM incidents;")), QStringLiteral("0"));

        QVERIFY(connection.execute(QStringLiteral("BEGIN IMMEDIATE;")));
        QVERIFY(connection.execute(QStringLiteral("INSERT INTO audit_log(entity_name, entity_id, action_type) "
                                                  "VALUES ('lost', 1, 'seen');")));
        // Run around the statement layer, so only the watch sees it.
        QCOMPARE(sqlite3_exec(connection.handle(), "INSERT INTO incidents (case_number, incident_title, incident_type, "
                                                   "allegation_summary) VALUES ('C-2', 'Past the top', 'theft', 'A');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        QVERIFY(!connection.execute(QStringLiteral("COMMIT;")));
        QCOMPARE(connection.lastErrorMessage(), StoredId::doesNotFitText());
        QCOMPARE(sqlite3_get_autocommit(connection.handle()), 1);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM audit_log WHERE entity_name='lost';")),
                 QStringLiteral("0"));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM incidents;")), QStringLiteral("0"));
        // The next transaction starts clean.
        QVERIFY(connection.execute(QStringLiteral("INSERT INTO audit_log(entity_name, entity_id, action_type) "
                                                  "VALUES ('after', 1, 'seen');")));
    }

    // The watch sits on the connection, so it sees every statement whatever its text: the one way
    // around it is a connection of another kind. Every place that opens a database is known here,
    // with why it needs no watch; a new one fails until it is watched or said to be read-only or
    // another file's.
    void everyConnectionToTheFileIsWatched()
    {
        const QMap<QString, QString> known{
            {"app/SqliteConnection.cpp", "watched: every connection of the program to the office file"},
            {"next/handoff/ClassicDatabaseAccess.cpp", "watched when it writes (the prepared hand-off)"},
            {"platform/HeldDatabase.cpp", "read-only"},
            {"workflow/service/IntegrityCheckRunner.cpp", "read-only"},
            {"workflow/service/WorkflowServiceHealth.cpp", "read-only"},
            {"workflow/service/schema/WorkflowBackupSchema.cpp", "read-only"},
            {"workflow/service/WorkflowServiceBackup.cpp", "page copies by the backup interface, no statement writes rows"},
            {"next/recovery/native/ScopedSqlConnection.cpp", "read-only"},
            {"next/store/DatabaseRecovery.cpp", "read-only"},
            {"next/store/Store.cpp", "the preparation store, another file keyed by text"},
            {"next/store/StoreDatabaseRecovery.cpp", "the preparation store, another file keyed by text"},
            {"next/store/StoreSchema.cpp", "a database in memory"},
        };
        QStringList found;
        const QString root = QStringLiteral(KESTRILON_SOURCE_DIR "/");
        const QRegularExpression opens(QStringLiteral("\\bsqlite3_open(16|_v2)?\\s*\\("));
        for (const char *folder : {"app", "acquisition", "audio", "camera", "classic", "evidence", "hidtap",
                                   "launcher", "next", "platform", "workflow"}) {
            QDirIterator files(root + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                               QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                if (opens.match(QString::fromUtf8(file.readAll())).hasMatch())
                    found << file.fileName().mid(root.size());
            }
        }
        found.sort();
        QStringList listed = known.keys();
        listed.sort();
        QCOMPARE(found, listed);
    }

    // What the watch cannot see: SQLite's upsert and OR IGNORE take an id from an AUTOINCREMENT
    // counter even when they insert nothing, and no hook is told of a counter. Every such
    // statement is known here, with why it cannot move a counter of the file; a new one fails
    // until it is an UPDATE and an insert through the helper, or said to be safe.
    void noStatementMovesACounterUnseen()
    {
        const QMap<QString, QString> known{
            {"app/ClassicRecordingGaps.cpp", "a table without a counter, keyed by the session's own id"},
            {"next/intake/GuidedPreparation.cpp", "the preparation store, another file keyed by text"},
            {"next/store/StorePreparation.cpp", "the preparation store, another file keyed by text"},
            {"next/store/StoreExamRecords.cpp", "the preparation store, another file keyed by text"},
        };
        QStringList found;
        const QString root = QStringLiteral(KESTRILON_SOURCE_DIR "/");
        const QRegularExpression counts(QStringLiteral("\\b(ON\\s+CONFLICT\\b|INSERT\\s+OR\\s+(IGNORE|REPLACE)\\b|"
                                                       "REPLACE\\s+INTO\\b)"),
                                        QRegularExpression::CaseInsensitiveOption);
        for (const char *folder : {"app", "acquisition", "audio", "camera", "classic", "evidence", "hidtap",
                                   "launcher", "next", "platform", "workflow"}) {
            QDirIterator files(root + QLatin1String(folder),
                               {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.sql")}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                if (counts.match(QString::fromUtf8(file.readAll())).hasMatch())
                    found << file.fileName().mid(root.size());
            }
        }
        found.sort();
        QStringList listed = known.keys();
        listed.sort();
        QCOMPARE(found, listed);
    }

    // Temporary tables are no part of the file: their row ids are the program's own business.
    void temporaryTablesAreNotTheFile()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral("CREATE TEMP TABLE scratch(id INTEGER PRIMARY KEY, a TEXT);")));
        QVERIFY(connection.execute(QStringLiteral("INSERT INTO temp.scratch VALUES (4294967296, 'wide');")));
        QVERIFY(connection.execute(QStringLiteral("INSERT INTO temp.scratch(a) VALUES ('next');")));
    }
};

QTEST_GUILESS_MAIN(tst_StoredIdWatch)
#include "tst_StoredIdWatch.moc"
