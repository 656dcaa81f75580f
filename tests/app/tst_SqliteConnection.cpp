#include "app/SqliteConnection.h"
#include "app/SqliteSingleAttempt.h"

#include "app/ClassicDatabase.h"
#include "SqliteTestSupport.h"
#include "tests/SqliteShell.h"
#include "tests/SyscallTrace.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <thread>

#include <functional>
#include <utility>

namespace {

// Counts the retry pauses instead of sleeping, and lets a test act at a given pause.
class CountingConnection : public SqliteConnection
{
public:
    using SqliteConnection::SqliteConnection;
    int pauses = 0;
    std::function<void(int)> onPause;

protected:
    void pauseBeforeRetry() override
    {
        ++pauses;
        if (onPause)
            onPause(pauses);
    }
};

QString joined(const SqliteRowSet &rows)
{
    QStringList lines;
    for (const SqliteRow &row : rows)
        lines << row.join(QLatin1Char('|'));
    return lines.join(QLatin1Char(';'));
}

} // namespace

class tst_SqliteConnection : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    QString freshPath()
    {
        return m_dir.filePath(QStringLiteral("db%1.sqlite").arg(++m_counter));
    }

    // t(k, a, b): 1|one|NULL, 2|two|x, NULL|three|y, 4|four|z
    QString sampleDatabase()
    {
        const QString path = freshPath();
        RawConnection raw(path);
        raw.exec(QStringLiteral("CREATE TABLE t(k INTEGER, a TEXT, b TEXT);"
                                "INSERT INTO t VALUES (1,'one',NULL),(2,'two','x'),"
                                "(NULL,'three','y'),(4,'four','z');"
                                "CREATE TABLE u(k INTEGER);"
                                "INSERT INTO u VALUES (1),(2),(3);"));
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        // One classic connection is shared between threads: the engine must be serialized.
        QCOMPARE(sqlite3_threadsafe(), 1);
    }

    void failedOpenLeavesEveryOperationFailing()
    {
        SqliteConnection connection(m_dir.filePath(QStringLiteral("missing/folder/x.db")));
        QVERIFY(!connection.isOpen());
        QVERIFY(connection.prepare(QStringLiteral("SELECT 1")) == nullptr);
        QVERIFY(!connection.execute(QStringLiteral("SELECT 1")));
        SqliteRowSet rows{SqliteRow{QStringLiteral("kept")}};
        QVERIFY(!connection.fetchRows(nullptr, rows, 10));
        QCOMPARE(joined(rows), QStringLiteral("kept"));
        QVERIFY(!connection.stepAndFinalize(nullptr));
        QCOMPARE(connection.close(), SQLITE_OK);
    }

    // strace shows the write-ahead log synced after each write to it, the folder synced after
    // the log was made and after the journal of the change into the log's mode went, before the
    // call returned: an acknowledged commit survives a power cut.
    void commitsAreOnDiskBeforeTheyReturn_data()
    {
        QTest::addColumn<bool>("classic");
        QTest::newRow("connection") << false;
        QTest::newRow("classic database") << true;
    }

    void commitsAreOnDiskBeforeTheyReturn()
    {
        QFETCH(bool, classic);
        const QString childFolder = SyscallTrace::childFolder();
        if (!childFolder.isEmpty()) {
            const QString path = childFolder + QStringLiteral("/Kestrilon.db");
            if (classic) {
                ClassicDatabase database(path);
                QVERIFY(database.createTables());
                QVERIFY(database.insertCustomer(QStringLiteral("Dana Levi"), QStringLiteral("note")));
            } else {
                SqliteConnection connection(path);
                QVERIFY(connection.execute(QStringLiteral("CREATE TABLE x(a);")));
                QVERIFY(connection.execute(QStringLiteral("INSERT INTO x VALUES (1);")));
            }
            SyscallTrace::markReturn(childFolder);
            return;
        }
        const QString folder = m_dir.filePath(QStringLiteral("traced-%1").arg(++m_counter));
        QVERIFY(QDir().mkpath(folder));
        const QString error = SyscallTrace::checkLogCommitsSynced(
            QStringLiteral("commitsAreOnDiskBeforeTheyReturn:") + QString::fromLatin1(QTest::currentDataTag()),
            folder);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (!classic)
            QCOMPARE(sqliteCli(folder + QStringLiteral("/Kestrilon.db"), QStringLiteral("SELECT a FROM x;")),
                     QStringLiteral("1"));
    }

    void openCreatesTheFile()
    {
        const QString path = freshPath();
        {
            SqliteConnection connection(path);
            QVERIFY(connection.isOpen());
            QVERIFY(connection.execute(QStringLiteral("CREATE TABLE x(a);")));
            QCOMPARE(connection.close(), SQLITE_OK);
            QVERIFY(!connection.isOpen());
        }
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT name FROM sqlite_master;")),
                 QStringLiteral("x"));
    }

    // Whatever the umask, a database the connection makes, and its write-ahead log and shared
    // memory file, are the user's alone; an existing database keeps its mode.
    void newDatabaseAndItsLogAreTheUsersAlone()
    {
        const QString path = freshPath();
        const mode_t kept = ::umask(022);
        struct stat database, log, shared;
        bool logSeen = false;
        bool sharedSeen = false;
        {
            SqliteConnection connection(path);
            QVERIFY(connection.execute(QStringLiteral("CREATE TABLE x(a);")));
            QVERIFY(connection.execute(QStringLiteral("BEGIN IMMEDIATE;")));
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO x VALUES (2);")));
            logSeen = ::stat(QFile::encodeName(path + QStringLiteral("-wal")).constData(), &log) == 0;
            sharedSeen = ::stat(QFile::encodeName(path + QStringLiteral("-shm")).constData(), &shared) == 0;
            QVERIFY(connection.execute(QStringLiteral("COMMIT;")));
        }
        ::umask(kept);
        QVERIFY(::stat(QFile::encodeName(path).constData(), &database) == 0);
        QCOMPARE(int(database.st_mode & 07777), 0600);
        QVERIFY(logSeen && sharedSeen);
        QCOMPARE(int(log.st_mode & 07777), 0600);
        QCOMPARE(int(shared.st_mode & 07777), 0600);
        // The last connection to close folds the log into the file and takes both away.
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(path + QStringLiteral("-shm")));

        const QString open = freshPath();
        QVERIFY(QFile(open).open(QIODevice::WriteOnly));
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0640) == 0);
        {
            SqliteConnection connection(open);
            QVERIFY(connection.execute(QStringLiteral("CREATE TABLE x(a);")));
        }
        QVERIFY(::stat(QFile::encodeName(open).constData(), &database) == 0);
        QCOMPARE(int(database.st_mode & 07777), 0640);
    }

    // The file runs with SQLite's write-ahead log, kept in the file for every connection and
    // program that opens it after: a new file and one that was in rollback-journal mode alike.
    void theFileRunsWithTheWriteAheadLog()
    {
        const QString fresh = freshPath();
        {
            SqliteConnection connection(fresh);
            QVERIFY(connection.execute(QStringLiteral("CREATE TABLE x(a);")));
        }
        QCOMPARE(sqliteCli(fresh, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
        const QString older = sampleDatabase();
        QCOMPARE(sqliteCli(older, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("delete"));
        {
            SqliteConnection connection(older);
            QVERIFY(connection.isOpen());
        }
        QCOMPARE(sqliteCli(older, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
        QCOMPARE(sqliteCli(older, QStringLiteral("SELECT group_concat(k) FROM u;")), QStringLiteral("1,2,3"));
    }

    // A rollback-journal file that another connection reads when the connection opens cannot be
    // changed over yet: its statements run as before, and the change is made before the first
    // statement after the read ended.
    void aFileReadElsewhereIsChangedOverOnceTheReadEnds()
    {
        const QString path = sampleDatabase();
        RawConnection reader(path);
        QVERIFY(reader.exec(QStringLiteral("BEGIN; SELECT count(*) FROM t;")));
        CountingConnection connection(path);
        SqliteRowSet rows;
        QVERIFY(connection.fetchRows(connection.prepare(QStringLiteral("SELECT count(*) FROM u")), rows, 1));
        QCOMPARE(joined(rows), QStringLiteral("3"));
        QCOMPARE(connection.pauses, 0);
        QVERIFY(reader.exec(QStringLiteral("COMMIT;")));
        QVERIFY(connection.execute(QStringLiteral("INSERT INTO u VALUES (4);")));
        QCOMPARE(sqliteCli(path, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
    }

    // One connection holds a read open (as a long analytics pass, backup or check does) while
    // another connection of this process and another program save: every save goes through at
    // once, with no retry, and all of them are in the file when the read ends.
    void aLongReadNeverHoldsOffAnotherCopysSave()
    {
        const QString path = sampleDatabase();
        SqliteConnection reading(path);
        sqlite3_stmt *read = reading.prepare(QStringLiteral("SELECT k FROM u ORDER BY k"));
        QVERIFY(read);
        QCOMPARE(sqlite3_step(read), SQLITE_ROW);
        QVERIFY(sqlite3_stmt_busy(read));

        CountingConnection saving(path);
        int saved = 0;
        for (int i = 0; i < 20; ++i) {
            if (saving.execute(QStringLiteral("BEGIN IMMEDIATE;"))
                && saving.execute(QStringLiteral("INSERT INTO u VALUES (%1);").arg(100 + i))
                && saving.execute(QStringLiteral("COMMIT;")))
                ++saved;
            else
                saving.execute(QStringLiteral("ROLLBACK;"));
        }
        QCOMPARE(saved, 20);
        QCOMPARE(saving.pauses, 0);
        // Another program saving in a shell loop while the read is open.
        for (int i = 0; i < 5; ++i) {
            const sqliteshell::Result saved = sqliteshell::run(path, QStringLiteral("INSERT INTO u VALUES (%1);").arg(200 + i));
            QVERIFY2(saved.ok(), qPrintable(saved.text()));
        }
        // The read still sees the file as it was when it began.
        int seen = 1;
        while (sqlite3_step(read) == SQLITE_ROW)
            ++seen;
        QCOMPARE(seen, 3);
        reading.finish(read);
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) FROM u;")), QStringLiteral("28"));
    }

    void fetchRows_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("rows");

        QTest::newRow("no matching row") << "SELECT k, a FROM t WHERE k = 99" << 10 << true << "";
        QTest::newRow("limit 1 on three rows gives two")
            << "SELECT k FROM u ORDER BY k" << 1 << true << "1;2";
        QTest::newRow("limit 2 on three rows gives three")
            << "SELECT k FROM u ORDER BY k" << 2 << true << "1;2;3";
        QTest::newRow("limit equal to the count") << "SELECT k FROM u" << 3 << true << "1;2;3";
        QTest::newRow("limit 0") << "SELECT k FROM u" << 0 << true << "";
        QTest::newRow("negative limit") << "SELECT k FROM u" << -5 << true << "";
        QTest::newRow("NULL in a later column is an empty text")
            << "SELECT k, a, b FROM t WHERE k IN (1, 2) ORDER BY k" << 10 << true
            << "1|one|;2|two|x";
        QTest::newRow("NULL first column ends the reading")
            << "SELECT k, a FROM t ORDER BY rowid" << 10 << true << "1|one;2|two";
        QTest::newRow("NULL first column in the first row") << "SELECT b, a FROM t ORDER BY rowid"
                                                            << 10 << true << "";
        QTest::newRow("aggregate over no rows gives no row")
            << "SELECT max(k) FROM u WHERE k > 100" << 10 << true << "";
        QTest::newRow("aggregate over rows") << "SELECT count(*), sum(k) FROM u" << 10 << true
                                             << "3|6";
    }

    void fetchRows()
    {
        QFETCH(QString, sql);
        QFETCH(int, limit);
        QFETCH(bool, result);
        QFETCH(QString, rows);
        SqliteConnection connection(sampleDatabase());
        SqliteRowSet read{SqliteRow{QStringLiteral("stale")}};
        QCOMPARE(connection.fetchRows(connection.prepare(sql), read, limit), result);
        QCOMPARE(joined(read), rows);
    }

    // The same rows, limit and stops as fetchRows, each handed over in place.
    void forEachRow_data() { fetchRows_data(); }

    void forEachRow()
    {
        QFETCH(QString, sql);
        QFETCH(int, limit);
        QFETCH(bool, result);
        QFETCH(QString, rows);
        // Holding the connection's lock over the rows changes none of them.
        for (const bool holdLock : {false, true}) {
            SqliteConnection connection(sampleDatabase());
            SqliteRowSet visited;
            QCOMPARE(connection.forEachRow(connection.prepare(sql), limit,
                                           [&](sqlite3_stmt *statement) {
                                               SqliteRow row;
                                               for (int c = 0; c < sqlite3_column_count(statement); ++c)
                                                   row << QString::fromUtf8(reinterpret_cast<const char *>(
                                                       sqlite3_column_text(statement, c)));
                                               visited << row;
                                           },
                                           holdLock),
                     result);
            QCOMPARE(joined(visited), rows);
            // The statement was handed back: the same text runs again on this connection.
            SqliteRowSet again;
            QCOMPARE(connection.fetchRows(connection.prepare(sql), again, limit), result);
            QCOMPARE(joined(again), rows);
        }
    }

    void forEachRowHoldsTheLockOnlyWhileReading_data()
    {
        QTest::addColumn<bool>("holdLock");
        QTest::newRow("lock taken per call") << false;
        QTest::newRow("lock held over the rows") << true;
    }

    // Another thread cannot take the connection's lock while a held read hands over its rows,
    // and can as soon as the read ends, whether it ended by the last row or by the limit.
    void forEachRowHoldsTheLockOnlyWhileReading()
    {
        QFETCH(bool, holdLock);
        SqliteConnection connection(sampleDatabase());
        sqlite3_mutex *lock = sqlite3_db_mutex(connection.handle());
        QVERIFY(lock);
        const auto takenElsewhere = [lock] {
            int code = SQLITE_ERROR;
            std::thread other([lock, &code] {
                code = sqlite3_mutex_try(lock);
                if (code == SQLITE_OK)
                    sqlite3_mutex_leave(lock);
            });
            other.join();
            return code == SQLITE_OK;
        };
        for (const int limit : {10, 1}) {
            QList<bool> during;
            QVERIFY(connection.forEachRow(connection.prepare(QStringLiteral("SELECT k FROM u ORDER BY k")), limit,
                                          [&](sqlite3_stmt *) { during << takenElsewhere(); }, holdLock));
            QVERIFY(!during.isEmpty());
            QVERIFY(!during.contains(holdLock));
            QVERIFY(takenElsewhere());
        }
    }

    void forEachRowReportsAFailedLaterStep()
    {
        SqliteConnection connection(sampleDatabase());
        int visits = 0;
        QVERIFY(!connection.forEachRow(
            connection.prepare(QStringLiteral("SELECT CASE WHEN k = 2 THEN "
                                              "abs(-9223372036854775808) ELSE k END FROM u")),
            10, [&](sqlite3_stmt *) { ++visits; }));
        QCOMPARE(visits, 1);
        QVERIFY(!connection.forEachRow(
            connection.prepare(QStringLiteral("SELECT abs(-9223372036854775808)")), 10,
            [&](sqlite3_stmt *) { ++visits; }));
        QCOMPARE(visits, 1);
    }

    void fetchRowsStepsOnceWithoutColumnsOrLimit()
    {
        const QString path = sampleDatabase();
        SqliteConnection connection(path);
        SqliteRowSet rows;
        QVERIFY(connection.fetchRows(connection.prepare(QStringLiteral("INSERT INTO u VALUES (7)")),
                                     rows, 10));
        QVERIFY(connection.fetchRows(
            connection.prepare(QStringLiteral("INSERT INTO u VALUES (8) RETURNING k")), rows, 0));
        QVERIFY(rows.isEmpty());
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(k) FROM u;")),
                 QStringLiteral("1,2,3,7,8"));
    }

    void valuesArriveAsTheEngineRendersThem()
    {
        const QString path = freshPath();
        RawConnection raw(path);
        QVERIFY(raw.exec(QString::fromUtf8(
            "CREATE TABLE v(id INTEGER, i INTEGER, r REAL, s TEXT);"
            "INSERT INTO v VALUES (1, -9223372036854775807, 0.1, 'plain'),"
            "(2, 0, 1.0/3.0, 'שלום עולם'),(3, 42, 1e20, '😀 emoji'),"
            "(4, 7, 100.0, ''),(5, 8, -2.5e-7, 'a|b'),(6, 65535, 0.0, '65535'),"
            "(7, 65536, -0.0, NULL),(8, -1, 1.5, 'x'),(9, 10, 2.0, 'y');")));
        SqliteConnection connection(path);
        SqliteRowSet rows;
        const QString sql = QStringLiteral("SELECT id, i, r, s FROM v ORDER BY id;");
        QVERIFY(connection.fetchRows(connection.prepare(sql), rows, 100));
        QCOMPARE(rows.size(), 9);
        // The shell prints the engine's own rendering of each value.
        const SqliteCliResult cli =
            runSqliteCli(path, sql, {QStringLiteral("-separator"), QStringLiteral("\x1f")});
        QVERIFY2(cli.started && cli.exitCode == 0, qPrintable(cli.errors));
        const QStringList lines = cli.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 9);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(rows.at(i).join(QChar(0x1f)), lines.at(i));
        QCOMPARE(rows.at(1).at(2), QStringLiteral("0.333333333333333"));
        QCOMPARE(rows.at(2).at(3), QString::fromUtf8("😀 emoji"));
        QCOMPARE(rows.at(5).at(1), QStringLiteral("65535"));
        QCOMPARE(rows.at(6).at(1), QStringLiteral("65536"));

        // Shared number texts behave as ordinary strings once changed.
        QString changed = rows.at(8).at(1);
        changed.append(QLatin1Char('0'));
        QCOMPARE(changed, QStringLiteral("100"));
        QCOMPARE(rows.at(8).at(1), QStringLiteral("10"));
    }

    void failedFirstStepLeavesRowsUnchanged()
    {
        SqliteConnection connection(sampleDatabase());
        SqliteRowSet rows{SqliteRow{QStringLiteral("kept")}};
        QVERIFY(!connection.fetchRows(
            connection.prepare(QStringLiteral("SELECT abs(-9223372036854775808)")), rows, 10));
        QCOMPARE(joined(rows), QStringLiteral("kept"));
        QVERIFY(connection.lastErrorMessage().contains(QStringLiteral("overflow")));
    }

    void failedLaterStepKeepsRowsReadSoFar()
    {
        SqliteConnection connection(sampleDatabase());
        SqliteRowSet rows;
        QVERIFY(!connection.fetchRows(
            connection.prepare(QStringLiteral("SELECT CASE WHEN k = 2 THEN "
                                              "abs(-9223372036854775808) ELSE k END FROM u")),
            rows, 10));
        QCOMPARE(joined(rows), QStringLiteral("1"));
    }

    void executeRunsOnlyTheFirstStatement()
    {
        const QString path = freshPath();
        SqliteConnection connection(path);
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE a(x); CREATE TABLE b(x);")));
        QVERIFY(!connection.execute(QStringLiteral("CREATE TABLE a(x); CREATE TABLE c(x);")));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(name) FROM sqlite_master;")),
                 QStringLiteral("a"));
    }

    void textIsBoundWithItsLength()
    {
        const QString path = freshPath();
        SqliteConnection connection(path);
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE n(id INTEGER, x TEXT);")));
        const QString values[] = {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QString(),
                                  QString::fromUtf8("ñ😀")};
        int id = 0;
        for (const QString &value : values) {
            sqlite3_stmt *statement =
                connection.prepare(QStringLiteral("INSERT INTO n VALUES (?1, ?2)"));
            QVERIFY(statement);
            sqlite3_bind_int(statement, 1, ++id);
            QCOMPARE(SqliteConnection::bindText(statement, 2, value), SQLITE_OK);
            QVERIFY(connection.stepAndFinalize(statement));
        }
        // A file created through the UTF-16 open stores its texts as UTF-16.
        QCOMPARE(sqliteCli(path, QStringLiteral("PRAGMA encoding;")), QStringLiteral("UTF-16le"));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(typeof(x) || ':' || "
                                                "hex(x), ' ') FROM n ORDER BY id;")),
                 QStringLiteral("text:610000006200 text: text:F1003DD800DE"));
    }

    void busyPrepareGivesUpAfterTenAttempts()
    {
        const QString path = sampleDatabase();
        RawConnection holder(path);
        QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE; INSERT INTO u VALUES (9);")));
        CountingConnection connection(path);
        QVERIFY(connection.prepare(QStringLiteral("SELECT k FROM u")) == nullptr);
        QCOMPARE(connection.pauses, SqliteConnection::statementAttempts - 1);
        QVERIFY(!connection.execute(QStringLiteral("INSERT INTO u VALUES (10)")));
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK;")));
    }

    void busyPrepareSucceedsOnTheTenthAttempt()
    {
        const QString path = sampleDatabase();
        RawConnection holder(path);
        QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE; INSERT INTO u VALUES (9);")));
        CountingConnection connection(path);
        connection.onPause = [&](int pause) {
            if (pause == 9)
                holder.exec(QStringLiteral("ROLLBACK;"));
        };
        sqlite3_stmt *statement = connection.prepare(QStringLiteral("SELECT count(*) FROM u"));
        QVERIFY(statement);
        QCOMPARE(connection.pauses, 9);
        SqliteRowSet rows;
        QVERIFY(connection.fetchRows(statement, rows, 1));
        QCOMPARE(joined(rows), QStringLiteral("3"));
    }

    void busyFirstStepGivesUpAndKeepsRows()
    {
        const QString path = sampleDatabase();
        CountingConnection connection(path);
        // Under the write-ahead log a writer never turns a read away; another writer is.
        sqlite3_stmt *statement = connection.prepare(QStringLiteral("INSERT INTO u VALUES (10) RETURNING k"));
        QVERIFY(statement);
        RawConnection holder(path);
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE; INSERT INTO u VALUES (9);")));
        SqliteRowSet rows{SqliteRow{QStringLiteral("kept")}};
        QVERIFY(!connection.fetchRows(statement, rows, 10));
        QCOMPARE(connection.pauses, 9);
        QCOMPARE(joined(rows), QStringLiteral("kept"));

        // Released during the retries: the step goes through.
        sqlite3_stmt *insert = connection.prepare(QStringLiteral("INSERT INTO u VALUES (11)"));
        QVERIFY(insert);
        connection.pauses = 0;
        connection.onPause = [&](int pause) {
            if (pause == 3)
                holder.exec(QStringLiteral("ROLLBACK;"));
        };
        QVERIFY(connection.stepAndFinalize(insert));
        QCOMPARE(connection.pauses, 3);
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(k) FROM u;")),
                 QStringLiteral("1,2,3,11"));
    }

    // Under a single attempt a busy statement answers at once, on every connection of the thread
    // that asked and only there; once the scope ends, the retries are back.
    void singleAttemptDoesNotWaitOutABusyDatabase()
    {
        const QString path = sampleDatabase();
        CountingConnection connection(path);
        RawConnection holder(path);
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE; INSERT INTO u VALUES (9);")));
        const quint64 before = SqliteSingleAttempt::retryPausesOnThisThread();
        {
            SqliteSingleAttempt once;
            QVERIFY(!connection.execute(QStringLiteral("INSERT INTO u VALUES (10)")));
            QCOMPARE(sqlite3_errcode(connection.handle()) & 0xff, SQLITE_BUSY);
            QVERIFY(!connection.execute(QStringLiteral("BEGIN IMMEDIATE;")));
            QCOMPARE(connection.pauses, 0);
            // Another thread's statements still wait out the lock.
            int elsewhere = 0;
            std::thread other([&] {
                CountingConnection second(path);
                second.execute(QStringLiteral("INSERT INTO u VALUES (12)"));
                elsewhere = second.pauses;
            });
            other.join();
            QCOMPARE(elsewhere, SqliteConnection::statementAttempts - 1);
        }
        QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), before);
        QVERIFY(!connection.execute(QStringLiteral("INSERT INTO u VALUES (11)")));
        QCOMPARE(connection.pauses, SqliteConnection::statementAttempts - 1);
        QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), before + SqliteConnection::statementAttempts - 1);
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK;")));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(k) FROM u;")), QStringLiteral("1,2,3"));
    }

    void lockedTableIsRetriedThenFails()
    {
        const QString path = sampleDatabase();
        CountingConnection connection(path);
        sqlite3_stmt *reading = connection.prepare(QStringLiteral("SELECT k FROM u"));
        QVERIFY(reading);
        QCOMPARE(sqlite3_step(reading), SQLITE_ROW);
        // Dropping a table that a statement of the same connection still reads: SQLITE_LOCKED.
        QVERIFY(!connection.execute(QStringLiteral("DROP TABLE u")));
        QCOMPARE(sqlite3_errcode(connection.handle()) & 0xff, SQLITE_LOCKED);
        QCOMPARE(connection.pauses, 9);
        sqlite3_finalize(reading);
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) FROM u;")), QStringLiteral("3"));
    }

    // A handed-back statement is compiled once and given out again, reset and unbound; it
    // holds no read or lock in between, and a caller that finalizes one itself is harmless.
    void statementsAreCompiledOncePerConnection()
    {
        const QString path = sampleDatabase();
        SqliteConnection connection(path);
        const QString read = QStringLiteral("SELECT a FROM t WHERE k = ?1 OR ?1 IS NULL ORDER BY a");
        sqlite3_stmt *first = connection.prepare(read);
        QVERIFY(first);
        QCOMPARE(sqlite3_bind_int(first, 1, 2), SQLITE_OK);
        SqliteRowSet rows;
        QVERIFY(connection.fetchRows(first, rows, 1));
        QCOMPARE(joined(rows), QStringLiteral("two"));

        sqlite3_stmt *again = connection.prepare(read);
        QVERIFY(again);
        // Run before: the compiled statement came back, not a new one.
        QCOMPARE(sqlite3_stmt_status(again, SQLITE_STMTSTATUS_RUN, 0), 1);
        QVERIFY(!sqlite3_stmt_busy(again));
        // Unbound: ?1 is NULL, so every row, from the first.
        QVERIFY(connection.fetchRows(again, rows, 10));
        QCOMPARE(joined(rows), QStringLiteral("four;one;three;two"));

        // Stopped after one row, yet another connection may write straight away.
        sqlite3_stmt *partial = connection.prepare(read);
        QVERIFY(connection.fetchRows(partial, rows, 0));
        RawConnection writer(path);
        QVERIFY2(writer.exec(QStringLiteral("BEGIN EXCLUSIVE; INSERT INTO u VALUES (7); COMMIT;")),
                 qPrintable(writer.lastError()));

        // Two of one text at once: both work, one is kept.
        sqlite3_stmt *a = connection.prepare(QStringLiteral("SELECT count(*) FROM u"));
        sqlite3_stmt *b = connection.prepare(QStringLiteral("SELECT count(*) FROM u"));
        QVERIFY(a && b && a != b);
        QVERIFY(connection.fetchRows(a, rows, 1));
        QCOMPARE(joined(rows), QStringLiteral("4"));
        QVERIFY(connection.fetchRows(b, rows, 1));
        QCOMPARE(joined(rows), QStringLiteral("4"));

        // Finalized by its caller: the next prepare compiles afresh and works.
        sqlite3_stmt *own = connection.prepare(QStringLiteral("SELECT k FROM u ORDER BY k"));
        QVERIFY(own);
        sqlite3_finalize(own);
        sqlite3_stmt *fresh = connection.prepare(QStringLiteral("SELECT k FROM u ORDER BY k"));
        QCOMPARE(sqlite3_stmt_status(fresh, SQLITE_STMTSTATUS_RUN, 0), 0);
        QVERIFY(connection.fetchRows(fresh, rows, 10));
        QCOMPARE(joined(rows), QStringLiteral("1;2;3;7"));

        // A failed write leaves its message, and the kept statement works on the next try.
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE once(x INTEGER UNIQUE)")));
        const QString insert = QStringLiteral("INSERT INTO once VALUES (?1)");
        const std::pair<int, bool> inserts[] = {{1, true}, {1, false}, {2, true}};
        for (const auto &insertion : inserts) {
            sqlite3_stmt *statement = connection.prepare(insert);
            QVERIFY(statement);
            sqlite3_bind_int(statement, 1, insertion.first);
            QCOMPARE(connection.stepAndFinalize(statement), insertion.second);
            if (!insertion.second)
                QVERIFY(connection.lastErrorMessage().contains(QStringLiteral("UNIQUE")));
        }
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(x) FROM once;")), QStringLiteral("1,2"));

        // The kept statements go with the connection: the engine closes cleanly.
        QCOMPARE(connection.close(), SQLITE_OK);
    }

    // A statement of another connection is finalized, never kept for this one.
    void anotherConnectionsStatementIsNotKept()
    {
        const QString path = sampleDatabase();
        SqliteConnection mine(path);
        SqliteConnection other(path);
        sqlite3_stmt *foreign = other.prepare(QStringLiteral("SELECT count(*) FROM t"));
        QVERIFY(foreign);
        mine.finish(foreign);
        sqlite3_stmt *own = mine.prepare(QStringLiteral("SELECT count(*) FROM t"));
        QVERIFY(own);
        QCOMPARE(sqlite3_db_handle(own), mine.handle());
        mine.finish(own);
        QCOMPARE(other.close(), SQLITE_OK);
        QCOMPARE(mine.close(), SQLITE_OK);
    }

    void realRetriesWaitAboutNineHundredMilliseconds()
    {
        const QString path = sampleDatabase();
        RawConnection holder(path);
        QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE; INSERT INTO u VALUES (9);")));
        SqliteConnection connection(path);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(connection.prepare(QStringLiteral("SELECT k FROM u")) == nullptr);
        // Nine pauses of 100 ms; only the lower bound is stable on a loaded machine.
        QVERIFY2(timer.elapsed() >= 850, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK;")));
    }
};

QTEST_GUILESS_MAIN(tst_SqliteConnection)
#include "tst_SqliteConnection.moc"
