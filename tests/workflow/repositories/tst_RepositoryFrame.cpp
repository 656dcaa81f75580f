#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"
#include "tests/SyscallTrace.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/store/AnalysisSaveTransaction.h"
#include "workflow/repositories/RepositoryConnection.h"
#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryTransaction.h"

#include <sqlite3.h>

#include <QtTest>

class tst_RepositoryFrame : public QObject
{
    Q_OBJECT

private slots:
    void integerReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "42" << 42;
        QTest::newRow("negative") << "-7" << -7;
        QTest::newRow("plus") << "+3" << 3;
        QTest::newRow("leading digits") << "12abc" << 12;
        QTest::newRow("real text") << "3.9" << 3;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("not a number") << "abc" << 0;
        QTest::newRow("lone sign") << "-" << 0;
        QTest::newRow("above 32 bits") << "4294967296" << 2147483647;
        QTest::newRow("below 32 bits") << "-4294967296" << int(-2147483647 - 1);
        QTest::newRow("huge") << "99999999999999999999999" << 2147483647;
    }

    void integerReading()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(RepositoryValue::toInt(text), value);
        QCOMPARE(RepositoryValue::toBool(text), value != 0);
    }

    // A repository's own connection commits durably: strace shows its write-ahead log synced
    // after the write and the folder synced after the log was made, before the write returned.
    void ownConnectionCommitsAreOnDisk()
    {
        const QString childFolder = SyscallTrace::childFolder();
        if (!childFolder.isEmpty()) {
            RepositoryConnection own(childFolder + QStringLiteral("/workflow.db"));
            QVERIFY(own.ownsConnection());
            QVERIFY(own.connection().execute(QStringLiteral("CREATE TABLE audit_log(entry TEXT);")));
            RepositoryStatement insert(own.connection(), QStringLiteral("INSERT INTO audit_log VALUES ('signed in');"));
            QString error;
            QVERIFY2(insert.execute(QStringLiteral("Failed to prepare"), QStringLiteral("Failed to write"), error),
                     qPrintable(error));
            SyscallTrace::markReturn(childFolder);
            return;
        }
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString error =
            SyscallTrace::checkLogCommitsSynced(QStringLiteral("ownConnectionCommitsAreOnDisk"), folder.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void errorTextCarriesEngineMessage()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        RepositoryStatement bad(connection, QStringLiteral("SELECT x FROM nowhere;"));
        QString error;
        SqliteRowSet rows;
        QVERIFY(!bad.fetch(QStringLiteral("Failed to prepare x"), QStringLiteral("Failed to read x"),
                           5, rows, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare x: no such table: nowhere"));

        SqliteConnection closed(db.path());
        closed.close();
        RepositoryStatement none(closed, QStringLiteral("SELECT 1;"));
        QVERIFY(!none.execute(QStringLiteral("Failed to prepare y"), QStringLiteral("Failed to y"), error));
        QCOMPARE(error, QStringLiteral("Failed to prepare y"));
    }

    // A statement's failure reaches a page as it is made: its own text in the interface
    // language, the engine's message after it as a value.
    void failureReadsInTheInterfaceLanguage()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        RowsTranslator hebrew(1);
        QVERIFY(hebrew.has(QStringLiteral("Failed to read question list")));
        QCoreApplication::installTranslator(&hebrew);
        RepositoryStatement bad(connection, QStringLiteral("SELECT x FROM nowhere;"));
        QString error;
        SqliteRowSet rows;
        const bool fetched = bad.fetch(QStringLiteral("Failed to read question list"), QStringLiteral("Failed to read x"), 5,
                                       rows, error);
        const QString plain = RepositoryStatement::failureText(connection, QStringLiteral("Failed to read question list"));
        QCoreApplication::removeTranslator(&hebrew);
        QVERIFY(!fetched);
        QCOMPARE(error, hebrew.value(QStringLiteral("Failed to read question list")) + QStringLiteral(": no such table: nowhere"));
        QCOMPARE(plain, error);
    }

    void noChangeIsNotGivenAnEngineMessage()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE t(x INTEGER);")));
        RepositoryStatement none(connection, QStringLiteral("INSERT INTO t SELECT 1 WHERE 0;"));
        QString error;
        QVERIFY(none.execute(QString(), QStringLiteral("Failed to insert"), error));
        QCOMPARE(none.changes(), 0);
        QCOMPARE(RepositoryStatement::failureText(connection, QStringLiteral("Failed to insert")),
                 QStringLiteral("Failed to insert"));
    }

    void fetchTellsWhenCut()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QString error;
        SqliteRowSet rows;
        RepositoryStatement exact(connection, QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3) SELECT i FROM n;"));
        QVERIFY(exact.fetch(QString(), QString(), 3, rows, error));
        QCOMPARE(rows.size(), 3);
        QVERIFY(!exact.wasCut());
        RepositoryStatement more(connection, QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4) SELECT i FROM n;"));
        QVERIFY(more.fetch(QString(), QString(), 3, rows, error));
        QCOMPARE(rows.size(), 3);
        QVERIFY(more.wasCut());
    }

    void bindingAndNewId()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral(
            "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c REAL, d BLOB, e INTEGER);")));
        RepositoryStatement insert(connection, QStringLiteral(
            "INSERT INTO t(a, b, c, d, e) VALUES(?1, ?2, ?3, ?4, ?5);"));
        insert.text(QString()).boolean(true).real(0.25).blob(QByteArray("\0x", 2)).optionalId(0);
        QString error;
        QVERIFY2(insert.execute(QString(), QStringLiteral("Failed"), error), qPrintable(error));
        QCOMPARE(insert.lastInsertRowId(), qint64(1));
        QCOMPARE(insert.changes(), 1);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(a)||','||b||','||c||','||hex(d)||','||typeof(e) FROM t;")),
                 QStringLiteral("text,1,0.25,0078,null"));
    }

    void borrowedConnectionIsNotClosed()
    {
        WorkflowTestDatabase db;
        SqliteConnection lent(db.path());
        {
            RepositoryConnection borrowed(lent);
            QVERIFY(!borrowed.ownsConnection());
            QCOMPARE(&borrowed.connection(), &lent);
        }
        QVERIFY(lent.isOpen());
        RepositoryConnection own(db.path());
        QVERIFY(own.ownsConnection());
        QVERIFY(own.connection().isOpen());
    }

    void transactionRollsBackUnlessCommitted()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE t(x INTEGER);")));
        {
            RepositoryTransaction tx(connection);
            QVERIFY(tx.begin());
            QVERIFY(!tx.isSavepoint());
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(1);")));
        }
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM t;")), QStringLiteral("0"));
        {
            RepositoryTransaction tx(connection);
            QVERIFY(tx.begin());
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(2);")));
            QVERIFY(tx.commit());
        }
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT group_concat(x) FROM t;")), QStringLiteral("2"));
    }

    void nestedSaveIsASavepoint()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE t(x INTEGER);")));
        AnalysisSaveTransaction outer(connection);
        QVERIFY(outer.begin());
        QVERIFY(!outer.isSavepoint());
        QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(1);")));
        {
            AnalysisSaveTransaction inner(connection);
            QVERIFY(inner.begin());
            QVERIFY(inner.isSavepoint());
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(2);")));
            // Abandoned: only the inner work is undone and the outer transaction stays open.
        }
        QCOMPARE(sqlite3_get_autocommit(connection.handle()), 0);
        {
            RepositoryTransaction inner(connection);
            QVERIFY(inner.begin());
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(3);")));
            QVERIFY(inner.commit());
        }
        QVERIFY(outer.commit());
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT group_concat(x) FROM t;")), QStringLiteral("1,3"));
    }
};

QTEST_GUILESS_MAIN(tst_RepositoryFrame)
#include "tst_RepositoryFrame.moc"
