/*
 * Builds small SQLite files with the sqlite3 program, alters them by SQL and checks what
 * SchemaListing reports about them. Each test passes its change to fixture, which returns the path
 * of a new file, opens that path read-only through Database and hands the connection to the call
 * under test. madeObjects must list planted schema rows beside the genuine ones, while
 * counterFault and rowIdFault return the name of what does not fit, or an empty string. Their
 * readable flag tells "nothing wrong" from "could not be read", so the tests check both results.
 */
#include "platform/HeldDatabase.h"
#include "platform/SchemaListing.h"
#include "tests/SqliteShell.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <limits>

namespace {

// The statements run by the sqlite3 program, as a person editing a copy would; empty on success.
QString sqliteTool(const QString &path, const QString &sql)
{
    // With -bail the shell stops at the first statement that fails, so later statements do not run
    // on a half-made database.
    const sqliteshell::Result result = sqliteshell::run(path, sql, {QStringLiteral("-bail")});
    return result.ok() ? QString() : result.text();
}

// A small database as a program makes it: an AUTOINCREMENT table with a UNIQUE constraint (a
// counter and an automatic index), an index, a trigger, and statistics.
const char *const schemaListingFixture =
    "CREATE TABLE audit_log(audit_id INTEGER PRIMARY KEY AUTOINCREMENT, entity TEXT UNIQUE, note TEXT);"
    "CREATE TABLE incidents(incident_id INTEGER PRIMARY KEY AUTOINCREMENT, incident_title TEXT);"
    "CREATE INDEX ix_audit_note ON audit_log(note);"
    "CREATE TRIGGER trg_incident AFTER INSERT ON incidents BEGIN SELECT 1; END;"
    "INSERT INTO audit_log(entity, note) VALUES ('a', 'x'), ('b', 'y');"
    "INSERT INTO incidents(incident_title) VALUES ('Genuine');"
    "ANALYZE;";

// Writes a trigger straight into the schema table, which SQLite permits only with writable_schema
// on; CREATE TRIGGER would refuse a name that begins with "sqlite_". The marker %1 stands twice,
// in the name column and inside the definition, and one call of arg() fills both, so the two
// agree. The root page is 0 because a trigger has no pages of its own.
const char *const plantTrigger =
    "PRAGMA writable_schema=ON; INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) VALUES "
    "('trigger', '%1', 'audit_log', 0, 'CREATE TRIGGER \"%1\" AFTER INSERT ON audit_log BEGIN "
    "DELETE FROM audit_log; UPDATE incidents SET incident_title=''Forged''; END');";

// Owns one read-only connection for the length of a test. The handle is null when the open or
// HeldDatabase::distrust failed, so a test checks handle() before it relies on it. Keep one object
// to a connection, since the destructor closes it.
class Database
{
public:
    explicit Database(const QString &path)
    {
        // distrust comes before the handle is given out, so no query of a test runs on a
        // connection without it. Opening does not yet read the file's content: a file that is no
        // database still gets past this point and fails at its first query.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
            || !HeldDatabase::distrust(m_db)) {
            // SQLite usually hands back a connection even when the open fails, and it must be
            // closed too. Closing a null one does nothing, which the destructor also relies on.
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~Database() { sqlite3_close(m_db); }
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// Gives "type name" for each object and keeps the order of the input, so a comparison of the lists
// also checks the sorting.
QStringList names(const QVector<SchemaObject> &objects)
{
    QStringList out;
    for (const SchemaObject &object : objects)
        out << object.type + QLatin1Char(' ') + object.name;
    return out;
}

}

class tst_SchemaListing : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Makes a new database and then runs the planted SQL on it in a second run of sqlite3, which
    // reads the finished schema from the file. An empty argument leaves the database as made. On
    // failure the tool's message is logged and an empty path returned, which callers must check
    // before opening.
    QString fixture(const QString &planted)
    {
        // The count lasts across the test functions and data rows, which share m_dir: db1.sqlite,
        // db2.sqlite and so on. Without it a later fixture would run CREATE TABLE on an existing
        // file and fail.
        static int count = 0;
        const QString path = m_dir.filePath(QStringLiteral("db%1.sqlite").arg(++count));
        const QString made = sqliteTool(path, QString::fromLatin1(schemaListingFixture));
        if (!made.isEmpty()) {
            qWarning() << made;
            return QString();
        }
        const QString changed = planted.isEmpty() ? QString() : sqliteTool(path, planted);
        if (!changed.isEmpty()) {
            qWarning() << changed;
            return QString();
        }
        return path;
    }

private slots:
    // What SQLite makes itself stays out; everything a program made is listed, in order.
    void genuineDatabaseListsOnlyMadeObjects()
    {
        const QString path = fixture(QString());
        QVERIFY(!path.isEmpty());
        Database db(path);
        QVERIFY(db.handle());
        QVector<SchemaObject> all;
        QVERIFY(SchemaListing::allRows(db.handle(), all));
        // These three come from AUTOINCREMENT, ANALYZE and UNIQUE in the fixture. Finding them in
        // allRows shows that madeObjects leaves them out by choice and not because they are
        // absent.
        QVERIFY(names(all).contains(QStringLiteral("table sqlite_sequence")));
        QVERIFY(names(all).contains(QStringLiteral("table sqlite_stat1")));
        QVERIFY(names(all).contains(QStringLiteral("index sqlite_autoindex_audit_log_1")));
        QVector<SchemaObject> made;
        QVERIFY(SchemaListing::madeObjects(db.handle(), made));
        // The order is by type and then by name: index, table, trigger, with audit_log before
        // incidents.
        QCOMPARE(names(made), (QStringList{QStringLiteral("index ix_audit_note"), QStringLiteral("table audit_log"),
                                           QStringLiteral("table incidents"),
                                           QStringLiteral("trigger trg_incident")}));
        bool readable = false;
        // The fixture leaves the counters at 2 for audit_log and 1 for incidents, far below the
        // limit. readable starts as false, so the check after this shows that the call set it.
        QCOMPARE(SchemaListing::counterFault(db.handle(), std::numeric_limits<qint32>::max(), readable), QString());
        QVERIFY(readable);
    }

    // Rows planted by hand under names near SQLite's own: each is listed as a made object, so a
    // comparison with the expected schema names it.
    void plantedRowsAreListed_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("listed");
        const QString trigger = QString::fromLatin1(plantTrigger);
        // A filter such as LIKE 'sqlite_%' would drop every one of these names: its underscore
        // matches any character, as the "w" in "sqlitewipe" or the "0" in "sqlite0x", and it
        // ignores letter case. The last name has the form of an automatic index, but the row is a
        // trigger.
        for (const char *name : {"sqlite_planted_wipe", "sqlitewipe", "sqlite0x", "sqlite_x", "SQLITE_x",
                                 "sqlite_autoindex_audit_log_9"})
            QTest::newRow(name) << trigger.arg(QLatin1String(name))
                                << QStringLiteral("trigger ") + QLatin1String(name);
        QTest::newRow("statistics table in another letter case")
            << "PRAGMA writable_schema=ON; UPDATE sqlite_master SET name='Sqlite_stat1', tbl_name='Sqlite_stat1', "
               "sql='CREATE TABLE Sqlite_stat1(tbl,idx,stat)' WHERE name='sqlite_stat1';"
            << "table Sqlite_stat1";
        // The name is SQLite's own and only the definition differs, by the column x. So a name
        // alone does not keep a table out of the list; its definition counts as well.
        QTest::newRow("counter table with a column of its own")
            << "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE TABLE sqlite_sequence(name,seq,x)' "
               "WHERE name='sqlite_sequence';"
            << "table sqlite_sequence";
        QTest::newRow("view under SQLite's statistics name")
            << "PRAGMA writable_schema=ON; INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) VALUES "
               "('view', 'sqlite_stat4', 'sqlite_stat4', 0, 'CREATE VIEW sqlite_stat4 AS SELECT 1');"
            << "view sqlite_stat4";
        QTest::newRow("automatic index name as a trigger")
            << "PRAGMA writable_schema=ON; UPDATE sqlite_master SET type='trigger' "
               "WHERE name='sqlite_autoindex_audit_log_1';"
            << "trigger sqlite_autoindex_audit_log_1";
        // The name still says audit_log while the row now belongs to incidents. An automatic index
        // is passed over only when its name fits its table.
        QTest::newRow("automatic index of another table")
            << "PRAGMA writable_schema=ON; UPDATE sqlite_master SET tbl_name='incidents' "
               "WHERE name='sqlite_autoindex_audit_log_1';"
            << "index sqlite_autoindex_audit_log_1";
        // SQLite stores no SQL text for its automatic indexes, so a definition marks this row as
        // made by someone else, although name, type and table fit together.
        QTest::newRow("index named like an automatic one, with a definition")
            << "PRAGMA writable_schema=ON; INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) VALUES "
               "('index', 'sqlite_autoindex_incidents_1', 'incidents', 0, "
               "'CREATE INDEX sqlite_autoindex_incidents_1 ON incidents(incident_title)');"
            << "index sqlite_autoindex_incidents_1";
    }

    void plantedRowsAreListed()
    {
        QFETCH(QString, planted);
        QFETCH(QString, listed);
        const QString path = fixture(planted);
        QVERIFY(!path.isEmpty());
        Database db(path);
        QVERIFY(db.handle());
        QVector<SchemaObject> made;
        QVERIFY(SchemaListing::madeObjects(db.handle(), made));
        // Only the planted row is looked for, since the fixture's own objects are in the list too.
        QVERIFY2(names(made).contains(listed), qPrintable(names(made).join(QLatin1String(", "))));
    }

    // The counters SQLite keeps, against the ids a format holds (here 32-bit ones).
    void counters_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("fault");
        // The limit is 2147483647. A counter of 2147483646 gives 2147483647 as the next id, which
        // still fits; one more and the next id would be 2147483648.
        QTest::newRow("one below the highest id") << "UPDATE sqlite_sequence SET seq=2147483646 WHERE name='audit_log';"
                                                  << QString();
        // The table already holds a row with id 1, yet a counter of 0 passes: counters are judged
        // by themselves here, and the rows are left to rowIdFault.
        QTest::newRow("zero") << "UPDATE sqlite_sequence SET seq=0 WHERE name='incidents';" << QString();
        QTest::newRow("at the highest id: the next one does not fit")
            << "UPDATE sqlite_sequence SET seq=2147483647 WHERE name='audit_log';"
            << "sqlite_sequence audit_log";
        // 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits, so the value has
        // to be compared in 64 bits.
        QTest::newRow("past 32 bits") << "UPDATE sqlite_sequence SET seq=4294967296 WHERE name='incidents';"
                                      << "sqlite_sequence incidents";
        QTest::newRow("64-bit top") << "UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='audit_log';"
                                    << "sqlite_sequence audit_log";
        QTest::newRow("negative") << "UPDATE sqlite_sequence SET seq=-1 WHERE name='audit_log';"
                                  << "sqlite_sequence audit_log";
        // The columns of sqlite_sequence have no declared type, so '7' stays text. The stored type
        // must be integer; a value that merely reads as a small number is named.
        QTest::newRow("text") << "UPDATE sqlite_sequence SET seq='7' WHERE name='audit_log';"
                              << "sqlite_sequence audit_log";
        QTest::newRow("real") << "UPDATE sqlite_sequence SET seq=2.5 WHERE name='audit_log';"
                              << "sqlite_sequence audit_log";
        QTest::newRow("null") << "UPDATE sqlite_sequence SET seq=NULL WHERE name='audit_log';"
                              << "sqlite_sequence audit_log";
        // Nothing in sqlite_sequence keeps names unique. The value 5 would fit, so the repeated
        // name alone is the fault.
        QTest::newRow("second row for one table")
            << "INSERT INTO sqlite_sequence(name, seq) VALUES ('audit_log', 5);" << "sqlite_sequence audit_log";
        QTest::newRow("counter for a table the file lacks")
            << "INSERT INTO sqlite_sequence(name, seq) VALUES ('sessions', 9223372036854775807);"
            << "sqlite_sequence sessions";
        // Table names are compared letter by letter here, although SQLite itself ignores case in
        // them. The result repeats the spelling found in the counter row.
        QTest::newRow("counter under another letter case")
            << "UPDATE sqlite_sequence SET name='AUDIT_LOG' WHERE name='audit_log';" << "sqlite_sequence AUDIT_LOG";
        QTest::newRow("statistics for a table the file lacks")
            << "INSERT INTO sqlite_stat1(tbl, idx, stat) VALUES ('elsewhere', NULL, '1');" << "sqlite_stat1 elsewhere";
        // Both names exist in the file, but ix_audit_note is an index of audit_log. The pair is
        // checked and not just each name.
        QTest::newRow("statistics naming another table's index")
            << "INSERT INTO sqlite_stat1(tbl, idx, stat) VALUES ('incidents', 'ix_audit_note', '1 1');"
            << "sqlite_stat1 incidents";
        // A null index is how ANALYZE records a table that has no index, so this row is in order.
        QTest::newRow("statistics of a table without an index") << "INSERT INTO sqlite_stat1(tbl, idx, stat) "
                                                                   "VALUES ('incidents', NULL, '1');"
                                                                << QString();
    }

    void counters()
    {
        QFETCH(QString, change);
        QFETCH(QString, fault);
        const QString path = fixture(change);
        QVERIFY(!path.isEmpty());
        Database db(path);
        QVERIFY(db.handle());
        bool readable = false;
        QCOMPARE(SchemaListing::counterFault(db.handle(), std::numeric_limits<qint32>::max(), readable), fault);
        QVERIFY(readable);
    }

    // A 64-bit format takes any counter that leaves it a next id.
    void wideCounters()
    {
        const QString path = fixture(QStringLiteral("UPDATE sqlite_sequence SET seq=4294967296 WHERE name='audit_log';"));
        QVERIFY(!path.isEmpty());
        Database db(path);
        bool readable = false;
        // The same 4294967296 is a fault under the 32-bit limit; only the limit passed in differs.
        QCOMPARE(SchemaListing::counterFault(db.handle(), std::numeric_limits<qint64>::max(), readable), QString());
        QVERIFY(readable);
        const QString top =
            fixture(QStringLiteral("UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='audit_log';"));
        Database full(top);
        // 9223372036854775807 is the largest 64-bit integer, so even the widest format has no next
        // id after it.
        QCOMPARE(SchemaListing::counterFault(full.handle(), std::numeric_limits<qint64>::max(), readable),
                 QStringLiteral("sqlite_sequence audit_log"));
        QVERIFY(readable);
    }

    // SQLite's next id is one past the largest row id, whatever its counter says: a table whose
    // rows leave no next id the format holds, or hold one below its first id, is named.
    void rowIds_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("fault");
        QTest::newRow("as made") << QString() << QString();
        // Changing an id by UPDATE does not move the counter, which stays at 1, so only a look at
        // the rows finds this. The fault is the bare table name, without the "sqlite_sequence"
        // that counterFault puts before it.
        QTest::newRow("row at the top id")
            << "UPDATE incidents SET incident_id=2147483647;" << "incidents";
        QTest::newRow("row past 32 bits, counter left alone")
            << "UPDATE audit_log SET audit_id=4294967296 WHERE entity='a';" << "audit_log";
        QTest::newRow("row one below the top") << "UPDATE incidents SET incident_id=2147483646;" << QString();
        // The largest id here is still 1, so the next one would fit; the row is named because
        // -2147483648 lies below the first id, 1. Both ends of the range have to be looked at.
        QTest::newRow("row at the bottom id")
            << "INSERT INTO incidents VALUES (-2147483648, 'Another examinee');" << "incidents";
        QTest::newRow("row at id 0") << "UPDATE audit_log SET audit_id=0 WHERE entity='b';" << "audit_log";
        QTest::newRow("hidden row id of a table without an id column")
            << "CREATE TABLE notes(note TEXT); INSERT INTO notes(rowid, note) VALUES (2147483647, 'x');" << "notes";
        // A column called rowid hides the real row id under that name. Reading it would give the
        // harmless '1', while the real id, reached as _rowid_, is 2147483647.
        QTest::newRow("row id under a column's name")
            << "CREATE TABLE odd(rowid TEXT, note TEXT); INSERT INTO odd(_rowid_, rowid) VALUES (2147483647, '1');"
            << "odd";
        // With rowid, _rowid_ and oid all taken by columns, no name is left by which a query could
        // reach the real row id. The table is named because its ids cannot be checked, though its
        // one row has id 1.
        QTest::newRow("every row id name taken by a column")
            << "CREATE TABLE odd(rowid INTEGER, _rowid_ INTEGER, oid INTEGER); INSERT INTO odd VALUES (1, 1, 1);"
            << "odd";
        // Inside a quoted SQL name a double quote is written twice, so the table is called a "b.
        // The query must quote it that way, while the fault gives the plain name.
        QTest::newRow("table name that needs quoting")
            << "CREATE TABLE \"a \"\"b\"(x); INSERT INTO \"a \"\"b\"(rowid, x) VALUES (2147483647, 1);"
            << "a \"b";
        // Such a table has no row ids, and its key is an ordinary value: even the largest 64-bit
        // integer in it is no fault.
        QTest::newRow("table without row ids")
            << "CREATE TABLE k(a INTEGER PRIMARY KEY, b) WITHOUT ROWID; INSERT INTO k VALUES (9223372036854775807, 1);"
            << QString();
        // With no rows there is no smallest or largest id to compare, and that counts as in order,
        // not as unreadable.
        QTest::newRow("empty table") << "DELETE FROM incidents;" << QString();
    }

    void rowIds()
    {
        QFETCH(QString, change);
        QFETCH(QString, fault);
        const QString path = fixture(change);
        QVERIFY(!path.isEmpty());
        Database db(path);
        QVERIFY(db.handle());
        bool readable = false;
        // Ids must lie from 1 up to the 32-bit limit, and the largest must leave room for one
        // more.
        QCOMPARE(SchemaListing::rowIdFault(db.handle(), 1, std::numeric_limits<qint32>::max(), readable), fault);
        QVERIFY(readable);
    }

    // A 64-bit format keeps every row id but the very last.
    void wideRowIds()
    {
        const QString path = fixture(QStringLiteral("UPDATE incidents SET incident_id=4294967296;"));
        QVERIFY(!path.isEmpty());
        Database db(path);
        bool readable = false;
        QCOMPARE(SchemaListing::rowIdFault(db.handle(), 1, std::numeric_limits<qint64>::max(), readable), QString());
        QVERIFY(readable);
        const QString top = fixture(QStringLiteral("UPDATE incidents SET incident_id=9223372036854775807;"));
        Database full(top);
        QCOMPARE(SchemaListing::rowIdFault(full.handle(), 1, std::numeric_limits<qint64>::max(), readable),
                 QStringLiteral("incidents"));
        QVERIFY(readable);
    }

    // A careless caller: no connection, or a file that is no database, lists nothing and says so.
    void unreadableSchema()
    {
        QVector<SchemaObject> rows;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("not-a-database"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The bytes lack the header with which an SQLite file begins, so the first query on the
        // connection fails.
        file.write(QByteArray(4096, 'x'));
        file.close();
        Database db(path);
        QVERIFY(db.handle());
        QVERIFY(!SchemaListing::allRows(db.handle(), rows));
        QVERIFY(!SchemaListing::madeObjects(db.handle(), rows));
        // Starts as true, so the check below shows that the call cleared it; the empty fault alone
        // would look the same as a database in order.
        bool readable = true;
        QCOMPARE(SchemaListing::counterFault(db.handle(), 100, readable), QString());
        QVERIFY(!readable);
        readable = true;
        QCOMPARE(SchemaListing::rowIdFault(db.handle(), 1, 100, readable), QString());
        QVERIFY(!readable);
    }
};

QTEST_GUILESS_MAIN(tst_SchemaListing)
#include "tst_SchemaListing.moc"
