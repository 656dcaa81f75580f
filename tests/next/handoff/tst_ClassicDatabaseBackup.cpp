/*
 * Exercises the connection to a classic database, the two exact-integer checks, the content digest
 * and the backup into a session folder. Most database tests build a small database in fresh
 * folders, change it through the separate sqlite helper, run the code on a
 * ClassicDatabaseConnection and compare the message from failureOf with the expected one. The
 * backup tests also count the files left in the session folder, because a backup refused after its
 * file was reserved leaves that file behind. Two tests step into a running backup through a hook
 * that is set outside the connection, so they clear it again before they judge the result.
 */
#include "PreparedSessionFixture.h"

#include "next/handoff/ClassicDatabaseAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace PreparedFixture;
using StoreTest::sqlite;

namespace {

// Stands for "nothing was thrown" in comparisons with failureOf, so it has to equal the text that
// helper returns in that case.
const QString noErrorClassicDatabaseBackup = QStringLiteral("<no error>");

// Returns bare file names, so callers join them with the folder before opening one. The pattern
// ends in .db, which keeps SQLite's side files such as -wal and -journal out of the counts.
QStringList backupsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("native-transfer-backup-*.db")}, QDir::Files);
}

// Runs any SQL, not just CREATE TABLE, and spots a failure by the prefix of the helper's output.
// QCOMPARE returns from this function only: after a failure the test is marked as failed, but its
// caller runs on.
void makeTable(const QString &db, const QString &sql)
{
    QCOMPARE(sqlite(db, sql).startsWith(QStringLiteral("<sqlite3 failed")), false);
}

}

class tst_ClassicDatabaseBackup : public QObject
{
    Q_OBJECT

private slots:
    void connectionRefusesBeforeOpening_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link") << "link";
    }

    void connectionRefusesBeforeOpening()
    {
        QFETCH(QString, kind);
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("classic.db"));
        createClassicDatabase(db);
        // The row "missing" creates nothing here, so the path stays without an entry; the other
        // two rows put a folder or a link in its place.
        QString path = folders.path(QStringLiteral("other"));
        if (kind == QLatin1String("folder"))
            QDir().mkpath(path);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(db, path));
        QCOMPARE(failureOf([&] { ClassicDatabaseConnection c(path, true); }),
                 QStringLiteral("An existing local database/file is required"));
    }

    void readOnlyConnectionRefusesWrites()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("classic.db"));
        createClassicDatabase(db);
        ClassicDatabaseConnection reader(db, true);
        ClassicDatabaseConnection writer(db, false);
        // Both connections are open on the same file at once and must still be told apart by name.
        // The pattern is a lower-case UUID without braces.
        QVERIFY(reader.name() != writer.name());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(reader.name()).hasMatch());
        // SQLite prepares an INSERT on a read-only database and refuses it only when it runs,
        // which gives the message for a failed action. The unknown table below already fails while
        // the statement is prepared, hence the other message.
        QCOMPARE(failureOf([&] { execOrThrow(reader, QStringLiteral("INSERT INTO customer(name) VALUES(?)"), {"x"}); }),
                 QStringLiteral("Database action failed; preserve the backup and retry after diagnosis"));
        QCOMPARE(failureOf([&] { execOrThrow(reader, QStringLiteral("SELECT nothing FROM nowhere")); }),
                 QStringLiteral("Database statement unavailable"));
        QCOMPARE(failureOf([&] { execOrThrow(writer, QStringLiteral("INSERT INTO customer(name) VALUES(?)"), {"x"}); }),
                 noErrorClassicDatabaseBackup);
        // A single x shows that the writer's row arrived and the reader's did not; two rows would
        // print two lines.
        QCOMPARE(sqlite(db, QStringLiteral("SELECT name FROM customer")), QStringLiteral("x"));
    }

    // The accepted range is that of a signed 32-bit integer, and the rows stand on both edges and
    // one step beyond each. JSON numbers are doubles, which hold these whole numbers exactly, so
    // 2147483648 is really seen as one too many and not rounded back to the maximum.
    void exactJsonInteger_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<QString>("message");
        const QString bad = QStringLiteral("Invalid exact legacy integer in prepared evidence");
        QTest::newRow("max") << QJsonValue(2147483647.0) << true << noErrorClassicDatabaseBackup;
        QTest::newRow("min") << QJsonValue(-2147483648.0) << false << noErrorClassicDatabaseBackup;
        QTest::newRow("above max") << QJsonValue(2147483648.0) << false << bad;
        QTest::newRow("below min") << QJsonValue(-2147483649.0) << false << bad;
        // The same zero appears twice: the flag positive alone decides whether it is refused.
        QTest::newRow("zero positive") << QJsonValue(0) << true << bad;
        QTest::newRow("zero") << QJsonValue(0) << false << noErrorClassicDatabaseBackup;
        QTest::newRow("text") << QJsonValue(QStringLiteral("12")) << false << bad;
        QTest::newRow("fraction") << QJsonValue(12.5) << false << bad;
        QTest::newRow("boolean") << QJsonValue(true) << false << bad;
        QTest::newRow("null") << QJsonValue() << false << bad;
        QTest::newRow("infinite") << QJsonValue(std::numeric_limits<double>::infinity()) << false << bad;
    }

    void exactJsonInteger()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, positive);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { requireExactJsonInteger(value, positive); }), message);
    }

    // The value comes with the name of its storage class, as SQLite's typeof() reports it, and
    // both have to fit. Text "12" would convert to a number without loss, yet it is refused
    // because it was not stored as an integer.
    void exactSqliteInteger_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<QString>("message");
        const QString bad = QStringLiteral("Invalid exact legacy session integer storage");
        QTest::newRow("integer") << QVariant(qlonglong(12)) << "integer" << true << noErrorClassicDatabaseBackup;
        QTest::newRow("text digits") << QVariant(QStringLiteral("12")) << "text" << true << bad;
        QTest::newRow("real") << QVariant(12.0) << "real" << true << bad;
        // The type says integer but the value is null, so the type name alone must not be enough.
        QTest::newRow("null") << QVariant() << "integer" << false << bad;
        // Cut down to 32 bits, 4294967296 would become 0 and pass as a valid number, so the range
        // has to be checked on the full 64-bit value.
        QTest::newRow("2^32") << QVariant(qlonglong(4294967296LL)) << "integer" << false << bad;
        QTest::newRow("negative positive") << QVariant(qlonglong(-3)) << "integer" << true << bad;
        QTest::newRow("negative time") << QVariant(qlonglong(-3)) << "integer" << false << noErrorClassicDatabaseBackup;
    }

    void exactSqliteInteger()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, type);
        QFETCH(bool, positive);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { requireExactSqliteInteger(value, type, positive); }), message);
    }

    void backupIsVerifiedPrivateAndNew()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("classic.db"));
        const QString sessions = folders.path(QStringLiteral("sessions"));
        QDir().mkpath(sessions);
        createClassicDatabase(db);
        insertCustomer(db);
        // SQLite reserves only names that begin with sqlite_, so both of these are ordinary
        // tables. A LIKE 'sqlite_%' filter would take SQLITEx for an internal one, as the
        // underscore matches any character and case is ignored.
        makeTable(db, QStringLiteral("CREATE TABLE sqlite(x); INSERT INTO sqlite VALUES(1); CREATE TABLE SQLITEx(y)"));
        ClassicDatabaseConnection live(db, false);
        const QString first = backupClassicDatabase(live, sessions);
        const QString second = backupClassicDatabase(live, sessions);
        // A second backup into the same folder gets a file of its own and leaves the first in
        // place.
        QVERIFY(first != second);
        QCOMPARE(backupsIn(sessions).size(), 2);
        QVERIFY(QRegularExpression(QStringLiteral("/native-transfer-backup-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.db$"))
                    .match(first).hasMatch());
        QCOMPARE(sqlite(first, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        QCOMPARE(sqlite(first, QStringLiteral("SELECT name FROM customer")), QStringLiteral("Dana Levi"));
        QCOMPARE(sqlite(first, QStringLiteral("SELECT x FROM sqlite")), QStringLiteral("1"));
        struct stat st;
        QCOMPARE(::stat(first.toUtf8().constData(), &st), 0);
        // The mask drops the file type bits; what remains must be read and write for the owner
        // alone.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // The live connection is left without a transaction.
        QVERIFY(sqlite3_get_autocommit(live.handle()));
        ClassicDatabaseConnection copy(first, true);
        // The digest depends on the content and not on the file, so a copy in another file must
        // give the same value as its source.
        QCOMPARE(databaseContentDigest(copy), databaseContentDigest(live));
    }

    void contentDigestSeesTypeAndValue()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("d.db"));
        // The column has no declared type and therefore no affinity, so the '1' written later
        // stays text. In an INTEGER column SQLite would turn it back into the number 1, and the
        // two digests would have nothing to tell apart.
        makeTable(db, QStringLiteral("CREATE TABLE t(v); INSERT INTO t VALUES(1)"));
        QString integer, text;
        {
            ClassicDatabaseConnection c(db, true);
            integer = databaseContentDigest(c);
        }
        makeTable(db, QStringLiteral("UPDATE t SET v='1'"));
        {
            ClassicDatabaseConnection c(db, true);
            text = databaseContentDigest(c);
        }
        QVERIFY(integer != text);
        QCOMPARE(integer.size(), 64);
    }

    // A table under a name near SQLite's own is content like any other: a change in it changes
    // the digest. SQLite's own counter table stays out, as before.
    void contentDigestSeesTablesNamedNearSqlites_data()
    {
        // The names cover a plain prefix, a character where LIKE's underscore wildcard would
        // match, the reserved prefix itself, and that prefix in capitals.
        QTest::addColumn<QString>("name");
        for (const char *name : {"sqlitenotes", "sqlite0notes", "sqlite_notes", "SQLITE_notes"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void contentDigestSeesTablesNamedNearSqlites()
    {
        QFETCH(QString, name);
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("d.db"));
        // CREATE TABLE refuses names that begin with sqlite_, so the table is created as planted
        // and then renamed in the schema table, where writable_schema permits the edit. The
        // AUTOINCREMENT table is there because it makes SQLite create sqlite_sequence, which the
        // next step changes.
        makeTable(db, QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO t(v) VALUES(1);"
                                     "CREATE TABLE planted(v); INSERT INTO planted VALUES('before');"
                                     "PRAGMA writable_schema=ON; UPDATE sqlite_master SET name='%1', tbl_name='%1', "
                                     "sql='CREATE TABLE \"%1\"(v)' WHERE name='planted';")
                              .arg(name));
        // Proves that the edited schema loads and the row is reachable under the new name, before
        // a digest is taken.
        QCOMPARE(sqlite(db, QStringLiteral("SELECT v FROM \"%1\"").arg(name)), QStringLiteral("before"));
        QString before, after;
        {
            ClassicDatabaseConnection c(db, true);
            before = databaseContentDigest(c);
        }
        // Moves the counter from 1 to 6 and touches no other table, so the digest has to stay the
        // same.
        makeTable(db, QStringLiteral("UPDATE sqlite_sequence SET seq=seq+5"));
        {
            ClassicDatabaseConnection c(db, true);
            QCOMPARE(databaseContentDigest(c), before);
        }
        makeTable(db, QStringLiteral("UPDATE \"%1\" SET v='after'").arg(name));
        {
            ClassicDatabaseConnection c(db, true);
            after = databaseContentDigest(c);
        }
        QVERIFY(after != before);
    }

    void writeDuringBackupIsDetected()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("classic.db"));
        const QString sessions = folders.path(QStringLiteral("sessions"));
        QDir().mkpath(sessions);
        createClassicDatabase(db);
        // At AfterVacuum the copy already exists, so this row reaches the source but not the
        // backup. The second connection closes at the end of the block, and returning 0 lets the
        // backup carry on to its own comparison.
        KestrilonNext::setBackupHookForTesting([&](KestrilonNext::BackupStage stage) {
            if (stage == KestrilonNext::BackupStage::AfterVacuum) {
                ClassicDatabaseConnection other(db, false);
                execOrThrow(other, QStringLiteral("INSERT INTO customer(name) VALUES('late')"));
            }
            return 0;
        });
        ClassicDatabaseConnection live(db, false);
        const QString message = failureOf([&] { backupClassicDatabase(live, sessions); });
        // The hook captures locals by reference and a failing QCOMPARE returns at once, so it is
        // cleared before the first check. Otherwise a later backup could call it after those
        // locals are gone.
        KestrilonNext::setBackupHookForTesting({});
        QCOMPARE(message, QStringLiteral("Source changed during backup; no questions transferred"));
        // The refused copy is not deleted.
        QCOMPARE(backupsIn(sessions).size(), 1);
        QVERIFY(sqlite3_get_autocommit(live.handle()));
    }

    void failedSyncKeepsTheBackup_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("file") << int(KestrilonNext::BackupStage::SyncFile);
        QTest::newRow("folder") << int(KestrilonNext::BackupStage::SyncFolder);
    }

    void failedSyncKeepsTheBackup()
    {
        QFETCH(int, stage);
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("classic.db"));
        const QString sessions = folders.path(QStringLiteral("sessions"));
        QDir().mkpath(sessions);
        createClassicDatabase(db);
        // Reports an I/O error at the chosen stage and 0 at the others, so the backup gets as far
        // as that sync and fails there. The stage travels as an int because the data column holds
        // ints.
        KestrilonNext::setBackupHookForTesting([&](KestrilonNext::BackupStage s) { return int(s) == stage ? EIO : 0; });
        ClassicDatabaseConnection live(db, false);
        const QString message = failureOf([&] { backupClassicDatabase(live, sessions); });
        KestrilonNext::setBackupHookForTesting({});
        QCOMPARE(message, QStringLiteral("Database action failed; preserve the backup and retry after diagnosis"));
        const QStringList kept = backupsIn(sessions);
        QCOMPARE(kept.size(), 1);
        // The sync fails after the copy was written, so the file left behind must be a complete
        // database.
        QCOMPARE(sqlite(QDir(sessions).filePath(kept.first()), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }

    void backupRefusals()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("classic.db"));
        const QString sessions = folders.path(QStringLiteral("sessions"));
        QDir().mkpath(sessions);
        createClassicDatabase(db);
        {
            ClassicDatabaseConnection live(db, false);
            // The two folder refusals come before a file is created, which the count of 0 below
            // confirms.
            QCOMPARE(failureOf([&] { backupClassicDatabase(live, folders.path(QStringLiteral("absent"))); }),
                     QStringLiteral("Choose an existing protected session directory"));
            // A folder reached through a link is refused for the reservation.
            QVERIFY(QFile::link(sessions, folders.path(QStringLiteral("linked"))));
            QCOMPARE(failureOf([&] { backupClassicDatabase(live, folders.path(QStringLiteral("linked"))); }),
                     QStringLiteral("Cannot reserve a new local backup"));
            QCOMPARE(backupsIn(sessions).size(), 0);
        }
        // The doubled quote is SQL escaping: the table's name is bad"name, with one quote inside.
        // This refusal comes after the file was reserved, so one file remains.
        makeTable(db, QStringLiteral("CREATE TABLE \"bad\"\"name\"(x)"));
        ClassicDatabaseConnection live(db, false);
        QCOMPARE(failureOf([&] { backupClassicDatabase(live, sessions); }), QStringLiteral("Unsupported table name"));
        QCOMPARE(backupsIn(sessions).size(), 1);
    }

    // A damaged database is copied as it is: the copy fails its integrity check (read-only, as the
    // backup is opened), stays for inspection, and the live connection is left without a transaction.
    void damagedDatabaseFailsIntegrity_data()
    {
        // Both rows change only the schema text and leave the stored data alone. In the first, the
        // index still holds 1 and 3 from column v while its definition now names w, whose values
        // are 2 and 4. In the second, a stored NULL ends up under a NOT NULL column.
        QTest::addColumn<QString>("damage");
        QTest::newRow("index out of step with its table") << QStringLiteral(
            "CREATE TABLE notes(v, w); CREATE INDEX notes_v ON notes(v); INSERT INTO notes VALUES(1,2),(3,4); "
            "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='CREATE INDEX notes_v ON notes(w)' WHERE name='notes_v'");
        QTest::newRow("not null") << QStringLiteral(
            "CREATE TABLE notes(v INTEGER); INSERT INTO notes VALUES(NULL); PRAGMA writable_schema=ON; "
            "UPDATE sqlite_master SET sql='CREATE TABLE notes(v INTEGER NOT NULL)' WHERE name='notes'");
    }

    void damagedDatabaseFailsIntegrity()
    {
        QFETCH(QString, damage);
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("classic.db"));
        const QString sessions = folders.path(QStringLiteral("sessions"));
        QDir().mkpath(sessions);
        createClassicDatabase(db);
        insertCustomer(db);
        makeTable(db, damage);
        // Makes sure the damage is visible in the source; without it the refusal below would prove
        // nothing.
        QVERIFY(sqlite(db, QStringLiteral("PRAGMA integrity_check")) != QStringLiteral("ok"));
        ClassicDatabaseConnection live(db, false);
        QCOMPARE(failureOf([&] { backupClassicDatabase(live, sessions); }),
                 QStringLiteral("Backup failed integrity verification"));
        const QStringList kept = backupsIn(sessions);
        QCOMPARE(kept.size(), 1);
        const QString backup = QDir(sessions).filePath(kept.first());
        QCOMPARE(sqlite(backup, QStringLiteral("SELECT name FROM customer")), QStringLiteral("Dana Levi"));
        QVERIFY(sqlite(backup, QStringLiteral("PRAGMA integrity_check")) != QStringLiteral("ok"));
        QVERIFY(sqlite3_get_autocommit(live.handle()));
    }

    void rowBoundPerTable()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("rows.db"));
        const QString sessions = folders.path(QStringLiteral("sessions"));
        QDir().mkpath(sessions);
        // The recursion counts from 1 to 2000000, so a and b get 2000000 rows each. Together that
        // is 4000000, and the first backup still passes, which shows that the bound is applied to
        // each table and not to the sum.
        makeTable(db, QStringLiteral("CREATE TABLE a(x INTEGER); CREATE TABLE b(x INTEGER);"
                                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000000) "
                                     "INSERT INTO a SELECT i FROM n; INSERT INTO b SELECT x FROM a"));
        {
            ClassicDatabaseConnection live(db, false);
            QCOMPARE(failureOf([&] { backupClassicDatabase(live, sessions); }), noErrorClassicDatabaseBackup);
        }
        // Row 2000001 in b is one over the bound, while a stays exactly on it.
        makeTable(db, QStringLiteral("INSERT INTO b VALUES(0)"));
        ClassicDatabaseConnection live(db, false);
        QCOMPARE(failureOf([&] { backupClassicDatabase(live, sessions); }),
                 QStringLiteral("Backup verification row bound exceeded"));
        // One file is from the accepted backup, the other was left by the refused one.
        QCOMPARE(backupsIn(sessions).size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_ClassicDatabaseBackup)
#include "tst_ClassicDatabaseBackup.moc"
