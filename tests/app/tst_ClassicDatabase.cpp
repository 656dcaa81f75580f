/*
 * Checks the database class against real files, mostly by writing through one path and reading
 * through another: its own methods, the sqlite3 shell, and a plain connection that plants rows or
 * holds locks. The tests cover tables and lists, ids close to the 32-bit top, all-or-nothing
 * changes, and the exact conversion of stored cells into beat records and chart rows. Each test
 * works on database files of its own in one shared temporary folder. Output values are often
 * preset to something wrong, so that a check can tell "written" from "left alone".
 */
#include "app/ClassicDatabase.h"
#include "app/HrvRecord.h"
#include "app/RecordingGap.h"
#include "app/SqliteConnection.h"

#include "SqliteTestSupport.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <cstring>
#include <thread>

namespace {

// A search that keeps every row: the whole list, newest first.
const ClassicDatabase::RowWanted everyRow = [](int, const QString &, const QString &) { return true; };

// Gives every field a value of its own where it can, so that two swapped columns or byte offsets
// show up as a wrong number instead of passing unnoticed.
HrvRecord sampleRecord()
{
    HrvRecord record;
    record.time = 1200;
    record.t1 = 801;
    record.t2 = 802;
    record.t3 = 803;
    record.t4 = 804;
    record.s = 805;
    record.p1 = 40;
    record.v = 807;
    record.p2 = 808;
    record.hr = 74;
    record.spo2 = 97;
    record.epochTime = 5;
    record.fake = 1;
    // The time-domain fields get 0.25, 1.25, 2.25 and so on. Quarters are exact in binary, so the
    // values survive storage and can be compared for equality.
    float value = 0.25f;
    for (auto field : PulseStatistics::timeDomainFields) {
        record.stats.*field = value;
        value += 1.0f;
    }
    // One negative and one value above 65535, so that a column read as unsigned or as 16 bits
    // would be caught.
    record.stats.nn50Epoch = -7;
    record.stats.nn50Total = 123456;
    value = 100.125f;
    for (auto field : PulseStatistics::frequencyDomainFields) {
        record.stats.*field = value;
        // The values change sign and grow at each step: 100.125, -150.1875, 225.28125 and onwards.
        value *= -1.5f;
    }
    return record;
}

// Reads a float at any byte offset. The record's floats start at odd offsets such as 35, where a
// cast pointer would be misaligned, so the bits are put together first and then copied into the
// float.
float floatAt(const QByteArray &bytes, int offset)
{
    const quint32 bits = qFromLittleEndian<quint32>(bytes.constData() + offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

// The tests share only the folder and the file counter. QTemporaryDir removes the folder with all
// databases when the object goes.
class tst_ClassicDatabase : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    QString freshPath()
    {
        // The counter goes up before use, so the names are Kestrilon1.db, Kestrilon2.db and so on,
        // and no two calls give the same file.
        return m_dir.filePath(QStringLiteral("Kestrilon%1.db").arg(++m_counter));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    // The database's identity is made once and then read back the same by every connection; a
    // copy of the file keeps it, another database has its own; an option that is not one positive
    // integer is no identity.
    void databaseIdentityIsMadeOnce()
    {
        const QString path = freshPath();
        QString first, second, other;
        {
            ClassicDatabase db(path);
            QVERIFY(db.databaseIdentity(first));
            QVERIFY(db.databaseIdentity(second));
        }
        QCOMPARE(second, first);
        QVERIFY(first.toLongLong() > 0);
        // The shell sees one row with a stored integer, although the identity was asked for twice:
        // the second call read the row instead of adding one.
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) || '|' || typeof(value) || '|' || value FROM options "
                                                "WHERE name='database-identity';")),
                 QStringLiteral("1|integer|") + first);
        {
            ClassicDatabase again(path);
            QVERIFY(again.databaseIdentity(second));
            QCOMPARE(second, first);
        }
        {
            ClassicDatabase another(freshPath());
            QVERIFY(another.databaseIdentity(other));
        }
        QVERIFY(other != first);
        ClassicDatabase db(path);
        // The options table accepts a second row of the same name. The value 5 would be a valid
        // identity on its own, but with two rows there is no single answer, so the read has to
        // fail.
        QVERIFY(db.execute(QStringLiteral("INSERT INTO options (name, value) VALUES ('database-identity', 5)")));
        QVERIFY(!db.databaseIdentity(second));
    }

    // The exact lookup of one question or answer row counts over all of a session's rows, past
    // what the capped list reads.
    void exactRowLookupIsNotCapped()
    {
        ClassicDatabase db(freshPath());
        // One transaction around all the inserts saves a commit for each row.
        QVERIFY(db.execute(QStringLiteral("BEGIN")));
        for (int k = 0; k < ClassicDatabase::questionListLimit + 300; ++k) {
            QVERIFY(db.insertSessionQuestion(3, 1000 + k, 5, 2, 0));
            QVERIFY(db.insertSessionAnswer(3, 1000 + k, 5, k % 2 == 0, 1));
        }
        QVERIFY(db.execute(QStringLiteral("COMMIT")));
        // Row k has the time 1000 + k and k ends at the limit plus 299, so this is the time of the
        // last row written, well past what the capped list reads.
        const int last = 1000 + ClassicDatabase::questionListLimit + 299;
        int count = -1;
        QVERIFY(db.countSessionQuestion(3, last, 5, 2, 0, count));
        QCOMPARE(count, 1);
        // A single differing value, here the last one, makes it another row. Finding none is still
        // a successful call with a count of 0.
        QVERIFY(db.countSessionQuestion(3, last, 5, 2, 1, count));
        QCOMPARE(count, 0);
        QVERIFY(db.countSessionQuestion(4, last, 5, 2, 0, count));
        QCOMPARE(count, 0);
        // Answers alternate, true for even k. The last k is the limit plus 299, so expecting false
        // here relies on questionListLimit being even.
        QVERIFY(db.countSessionAnswer(3, last, 5, false, 1, count));
        QCOMPARE(count, 1);
        QVERIFY(db.countSessionAnswer(3, last, 5, true, 1, count));
        QCOMPARE(count, 0);
        // The same row stored again is not refused and counts twice.
        QVERIFY(db.insertSessionQuestion(3, last, 5, 2, 0));
        QVERIFY(db.countSessionQuestion(3, last, 5, 2, 0, count));
        QCOMPARE(count, 2);
    }

    void newFileGetsTheClassicTables()
    {
        const QString path = freshPath();
        {
            ClassicDatabase db(path);
            QVERIFY(db.isOpen());
            QVERIFY(db.createTables());
        }
        // Ordering by the schema's rowid lists the tables in the order they were made. Names
        // starting with sqlite_ are left out because SQLite adds sqlite_sequence on its own for
        // AUTOINCREMENT.
        QCOMPARE(sqliteCli(path, QStringLiteral(
                                     "SELECT group_concat(name, ' ') FROM (SELECT name FROM "
                                     "sqlite_master WHERE type='table' AND name NOT LIKE "
                                     "'sqlite_%' ORDER BY rowid);")),
                 QStringLiteral("customer sessions rawpacket pulse resp sessionquestions "
                                "sessionanswers questions questionsset questionsinset options "
                                "session_recording_gap session_storage_stop"));
        // The two numbers after each type are the NOT NULL flag and the place in the primary key,
        // so "id INTEGER 0 1" is the key column. The name notnull needs quotes because it is a
        // keyword in SQLite.
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(name || ' ' || type || ' ' "
                                                "|| \"notnull\" || ' ' || pk, ', ') FROM "
                                                "pragma_table_info('questions');")),
                 QStringLiteral("id INTEGER 0 1, text varchar(500) 1 0, badflag INTEGER 0 0, "
                                "color varchar(50) 1 0, type varchar(5) 1 0, sn INTEGER 0 0, "
                                "timernext INTEGER 0 0"));
        const QString pulseColumns = sqliteCli(
            path, QStringLiteral("SELECT group_concat(name || ':' || type, ' ') FROM "
                                 "pragma_table_info('pulse');"));
        QVERIFY(pulseColumns.startsWith(QStringLiteral(
            "id:INTEGER sessionID:INTEGER time:INTEGER t1:INTEGER t2:INTEGER t3:INTEGER "
            "t4:INTEGER s:INTEGER p1:INTEGER p2:INTEGER v:INTEGER hr:INTEGER hr_raw:INTEGER "
            "iterval:INTEGER spo2:INTEGER epoch_time:INTEGER fake:INTEGER mean_rr_epoch:REAL")));
        QVERIFY(pulseColumns.contains(
            QStringLiteral("rmssd_total:REAL nn50_epoch:INTEGER nn50_total:INTEGER "
                           "vlf_peak_epoch:REAL")));
        QVERIFY(pulseColumns.endsWith(QStringLiteral("hf_power_nu_total:REAL")));
        // The names are joined by single blanks, so 48 blanks stand for 49 columns. Together with
        // the checks on start, middle and end this notices a column added in between.
        QCOMPARE(pulseColumns.count(QLatin1Char(' ')) + 1, 49);

        // Opening again changes nothing.
        const QString before = cliDump(path);
        { ClassicDatabase again(path); QVERIFY(again.createTables()); }
        QCOMPARE(cliDump(path), before);
        QVERIFY(cliIntegrityOk(path));
    }

    void customers()
    {
        ClassicDatabase db(freshPath());
        QVERIFY(db.insertCustomer(QStringLiteral("Dana"), QStringLiteral("first")));
        QVERIFY(db.insertCustomer(QString::fromUtf8("דנה"), QString()));
        // Ids start at 1 in a fresh file, so the first customer can be addressed without looking
        // the id up.
        QVERIFY(db.updateCustomer(1, QStringLiteral("Dana K"), QStringLiteral("changed")));
        QString name = QStringLiteral("unchanged"), note = QStringLiteral("unchanged");
        QVERIFY(db.customer(1, name, note));
        QCOMPARE(name, QStringLiteral("Dana K"));
        QCOMPARE(note, QStringLiteral("changed"));
        // A customer that does not exist makes the call fail and leaves the caller's strings as
        // they were; they still hold the first customer's data.
        QVERIFY(!db.customer(99, name, note));
        QCOMPARE(name, QStringLiteral("Dana K"));

        // The lists start with an entry to show that results are appended after what is there: 42
        // stays in front and the stored rows follow, newest first.
        QVector<int> ids{42};
        QStringList names{QStringLiteral("earlier")}, notes{QStringLiteral("earlier")};
        QVERIFY(db.customersMatching(everyRow, ids, names, notes));
        QCOMPARE(ids, (QVector<int>{42, 2, 1}));
        QCOMPARE(names.at(1), QString::fromUtf8("דנה"));
        QCOMPARE(notes.at(1), QString());
        QCOMPARE(notes.last(), QStringLiteral("changed"));

        QVERIFY(db.deleteCustomer(1));
        // Because the search appends, the lists have to be emptied before they are used again.
        ids.clear();
        names.clear();
        notes.clear();
        QVERIFY(db.customersMatching(everyRow, ids, names, notes));
        QCOMPARE(ids, QVector<int>{2});
    }

    // One limit wherever a customer's name is stored: the column's declared width, in UTF-16
    // units; a longer name is refused and the stored row stays as it was.
    void customerNameLimit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("stored");
        QTest::newRow("at the limit") << QString(ClassicDatabase::customerNameLimit, QLatin1Char('a')) << true;
        QTest::newRow("one past") << QString(ClassicDatabase::customerNameLimit + 1, QLatin1Char('a')) << false;
        QTest::newRow("300 characters") << QString(300, QLatin1Char('b')) << false;
        // Each Hebrew letter takes two bytes in UTF-8. A limit counted in bytes would refuse this
        // name.
        QTest::newRow("Hebrew at the limit") << QString(ClassicDatabase::customerNameLimit, QChar(0x05D3)) << true;
        // A character outside the basic plane takes two units.
        QTest::newRow("surrogate pair crossing the limit")
            << QString(ClassicDatabase::customerNameLimit - 1, QLatin1Char('c')) + QString::fromUcs4(U"\U0001F600")
            << false;
    }

    void customerNameLimit()
    {
        QFETCH(QString, name);
        QFETCH(bool, stored);
        const QString path = freshPath();
        ClassicDatabase db(path);
        QVERIFY(db.insertCustomer(QStringLiteral("Before"), QStringLiteral("kept")));
        // Insert and update are tried with the same name and have to agree, so neither way gets a
        // longer name into the table.
        QCOMPARE(db.insertCustomer(name, QStringLiteral("new")), stored);
        QCOMPARE(db.updateCustomer(1, name, QStringLiteral("changed")), stored);
        // A stored name leaves two rows, the first customer and the new one; a refused name leaves
        // only the first.
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) FROM customer;")), stored ? QStringLiteral("2")
                                                                                        : QStringLiteral("1"));
        QString got, note;
        QVERIFY(db.customer(1, got, note));
        // Row 1 shows whether the update took effect. A refused name must not let the new note
        // through either, which the next line checks.
        QCOMPARE(got, stored ? name : QStringLiteral("Before"));
        QCOMPARE(note, stored ? QStringLiteral("changed") : QStringLiteral("kept"));
    }

    void findCustomerByName()
    {
        ClassicDatabase db(freshPath());
        QVERIFY(db.insertCustomer(QStringLiteral("Anna"), QString()));
        QVERIFY(db.insertCustomer(QStringLiteral("Ben"), QString()));
        QVERIFY(db.insertCustomer(QStringLiteral("Anna"), QStringLiteral("second")));
        bool ok = false;
        // Two customers are called Anna; the one with the lowest id is answered.
        QCOMPARE(db.findCustomerByName(QStringLiteral("Anna"), &ok), 1);
        QVERIFY(ok);
        // The match is on the exact name, case included. Not finding it gives -1 with ok set to
        // true, which tells a miss from a failed read.
        QCOMPARE(db.findCustomerByName(QStringLiteral("anna"), &ok), -1);
        QVERIFY(ok);
        QCOMPARE(db.findCustomerByName(QStringLiteral("Ann"), &ok), -1);
        // A name with a null character inside is compared only up to that character, so "Ben",
        // null, "x" finds Ben.
        QCOMPARE(db.findCustomerByName(QStringLiteral("Ben") + QChar(0) + QStringLiteral("x")), 2);
        QCOMPARE(db.findCustomerByName(QString()), -1);
    }

    void findCustomerByNameSeesPastTheListLimit()
    {
        const QString path = freshPath();
        { ClassicDatabase create(path); }
        RawConnection raw(path);
        // The recursive query counts from 1 to 3000 in one statement. In an empty table the row
        // ids follow the count, so "person 2999" has the id 2999.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO customer (name, note) SELECT 'person ' || i, '' FROM n;")));
        ClassicDatabase db(path);
        QVector<int> ids;
        QStringList names, notes;
        QVERIFY(db.customersMatching(everyRow, ids, names, notes));
        // The list stops one row past its limit, and that extra row is how a caller learns that
        // the list was cut.
        QCOMPARE(ids.size(), ClassicDatabase::customerListLimit + 1);
        // A customer beyond the capped list is found, so an import does not duplicate it.
        bool ok = false;
        QCOMPARE(db.findCustomerByName(QStringLiteral("person 2999"), &ok), 2999);
        QVERIFY(ok);
    }

    void findCustomerByNameTellsAFailedRead()
    {
        const QString path = freshPath();
        {
            ClassicDatabase made(path);
            QVERIFY(made.insertCustomer(QStringLiteral("Anna"), QString()));
        }
        // Under the write-ahead log only a connection that keeps the file to itself (exclusive
        // locking mode) turns a read away.
        RawConnection holder(path);
        // The INSERT inside the open transaction makes the holder really write, and the ROLLBACK
        // at the end takes it back, so the file keeps only Anna.
        QVERIFY(holder.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO options "
                                           "(name, value) VALUES ('x', 1);")));
        ClassicDatabase db(path);
        // Starts as true so that only a written false passes. The -1 alone could also mean that
        // there is no such customer.
        bool ok = true;
        QCOMPARE(db.findCustomerByName(QStringLiteral("Anna"), &ok), -1);
        QVERIFY(!ok);
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK;")));
    }

    void sessions()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        // The clock is read before and after the inserts, so the check holds even when the second
        // changes in between.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(db.insertSession(7), 1);
        QCOMPARE(db.insertSession(8), 2);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        int customerId = -5, time = -5;
        QVERIFY(db.session(2, customerId, time));
        QCOMPARE(customerId, 8);
        QVERIFY(time >= before && time <= after);
        // As with customers, a missing session fails the call and leaves the customer id of the
        // previous read in place.
        QVERIFY(!db.session(3, customerId, time));
        QCOMPARE(customerId, 8);

        QVERIFY(db.deleteSession(1));
        QVector<int> ids, customerIds, times;
        QVERIFY(db.sessions(ids, customerIds, times));
        QCOMPARE(ids, QVector<int>{2});
        QCOMPARE(customerIds, QVector<int>{8});
    }

    void insertSessionReportsZeroWhenRefused()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        QVERIFY(db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN "
                                          "SELECT RAISE(ABORT, 'read only'); END;")));
        // The customer's insert leaves 1 as the connection's last row id. If insertSession
        // answered that number without looking at the refusal, the result would be 1 and not 0.
        QVERIFY(db.insertCustomer(QStringLiteral("Anna"), QString())); // a row id exists
        QCOMPARE(db.insertSession(1), 0);
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) FROM sessions;")),
                 QStringLiteral("0"));
    }

    // The session id is 32-bit wherever it goes (charts, marks, the window): an id past that is
    // refused, never cut to one that names another session's row.
    void sessionIdThatDoesNotFitIsRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("idAbove");
        QTest::addColumn<int>("expected");
        // AUTOINCREMENT gives the next id after the larger of the stored counter and the table's
        // highest id. The counter 2147483644 therefore leads to 2147483645.
        QTest::newRow("counter below the top") << "UPDATE sqlite_sequence SET seq=2147483644 WHERE name='sessions';" << 0
                                               << 2147483645;
        QTest::newRow("last id that fits") << "UPDATE sqlite_sequence SET seq=2147483645 WHERE name='sessions';" << 0
                                           << 2147483646;
        // The top id itself would leave the table no next id, which a backup's check refuses.
        QTest::newRow("next id is the top") << "UPDATE sqlite_sequence SET seq=2147483646 WHERE name='sessions';" << 0
                                            << 0;
        QTest::newRow("counter at the top") << "UPDATE sqlite_sequence SET seq=2147483647 WHERE name='sessions';" << 0
                                            << 0;
        // The next id would be 4294967297, which is 2^32 + 1. Its lower 32 bits are 1, the id of
        // the session that the test stored first.
        QTest::newRow("counter whose next id cuts to session 1")
            << "UPDATE sqlite_sequence SET seq=4294967296 WHERE name='sessions';" << 0 << 0;
        // Past the highest 64-bit id SQLite itself refuses the insert, and the answer is the same
        // 0.
        QTest::newRow("counter at the 64-bit top")
            << "UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='sessions';" << 0 << 0;
        // Here the counter is harmless but a row with a large id exists, and the higher of the two
        // counts. A check of the counter alone would let 4294967297 through.
        QTest::newRow("row past 32 bits") << "INSERT INTO sessions (id, userID, time) VALUES (4294967296, 1, 1);"
                                             "UPDATE sqlite_sequence SET seq=1 WHERE name='sessions';"
                                          << 0 << 0;
        // The second argument of insertSession is an id that the new one has to lie above,
        // whatever the table holds. INT_MAX leaves nothing above it, and INT_MAX - 1 leaves only
        // the top id, which is not given out.
        QTest::newRow("files above the top id") << QString() << INT_MAX << 0;
        QTest::newRow("files at the last id") << QString() << INT_MAX - 1 << 0;
        QTest::newRow("files just below the last id") << QString() << INT_MAX - 2 << INT_MAX - 1;
    }

    void sessionIdThatDoesNotFitIsRefused()
    {
        QFETCH(QString, change);
        QFETCH(int, idAbove);
        QFETCH(int, expected);
        const QString path = freshPath();
        ClassicDatabase db(path);
        // Besides being the row that must not be hit later, this insert creates the counter's row
        // in sqlite_sequence. The UPDATE statements of the data rows would change nothing without
        // it.
        QCOMPARE(db.insertSession(5), 1);
        if (!change.isEmpty()) {
            const SqliteCliResult changed = runSqliteCli(path, change);
            // Checks that the preparation itself worked; otherwise a refusal could be tested
            // against a file that was never changed.
            QVERIFY2(changed.started && changed.exitCode == 0 && changed.errors.isEmpty(), qPrintable(changed.errors));
        }
        const QString before = sqliteCli(path, QStringLiteral("SELECT id, userID FROM sessions ORDER BY id;"));
        QCOMPARE(db.insertSession(9, idAbove), expected);
        int customerId = 0, time = 0;
        // Session 1 still belongs to customer 5, so no id was cut down to 1 and written over it.
        QVERIFY(db.session(1, customerId, time));
        QCOMPARE(customerId, 5);
        if (expected == 0) {
            // A refused insert leaves the list of sessions exactly as it was.
            QCOMPARE(sqliteCli(path, QStringLiteral("SELECT id, userID FROM sessions ORDER BY id;")), before);
        } else {
            QVERIFY(db.session(expected, customerId, time));
            QCOMPARE(customerId, 9);
        }
    }

    // Customers, questions and sets carry 32-bit ids too (lists, the start dialog, an import's
    // lookup): an insert whose id would not fit is refused and says so, never cut to a stored id.
    void customerQuestionAndSetIdsThatDoNotFitAreRefused_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("oneMoreFits");
        // Tells the caller's two kinds of refusal apart: an id out of range, or any other reason
        // such as a trigger.
        QTest::addColumn<bool>("refusedForRange"); // false: refused by something else
        for (const char *table : {"customer", "questions", "questionsset"}) {
            const QString t = QString::fromLatin1(table);
            const QByteArray tag = QByteArray(table) + ", ";
            // The table holds a single row at this point, so the UPDATE without WHERE moves just
            // that one. Changing an id does not raise the counter, so the highest row decides: the
            // next id is 2147483646, which still fits.
            QTest::newRow(tag + "largest id 2147483645")
                << t << QStringLiteral("UPDATE %1 SET id=2147483645;").arg(t) << true << true;
            // From here the next id would be 2147483647, the top, which is not given out.
            QTest::newRow(tag + "largest id 2147483646")
                << t << QStringLiteral("UPDATE %1 SET id=2147483646;").arg(t) << false << true;
            QTest::newRow(tag + "counter at the top")
                << t << QStringLiteral("UPDATE sqlite_sequence SET seq=2147483647 WHERE name='%1';").arg(t) << false
                << true;
            QTest::newRow(tag + "counter whose next id cuts to 1")
                << t << QStringLiteral("UPDATE sqlite_sequence SET seq=4294967296 WHERE name='%1';").arg(t) << false
                << true;
            // Both values are passed in one arg() call, so %1 and %2 are filled in a single pass.
            // The question table needs a colour and a type because those columns may not be NULL.
            QTest::newRow(tag + "row past 32 bits")
                << t
                << QStringLiteral("INSERT INTO %1 %2; UPDATE sqlite_sequence SET seq=1 WHERE name='%1';")
                       .arg(t, t == QLatin1String("questions")
                                   ? QStringLiteral("(id, text, color, type) VALUES (4294967296, 'Far', 'red', 'R')")
                                   : QStringLiteral("(id, name) VALUES (4294967296, 'Far')"))
                << false << true;
            // The ids are fine in this case, so the insert has to fail without claiming that the
            // id would not fit.
            QTest::newRow(tag + "refused by a trigger")
                << t << QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, 'no'); END;")
                            .arg(t)
                << false << false;
        }
    }

    void customerQuestionAndSetIdsThatDoNotFitAreRefused()
    {
        QFETCH(QString, table);
        QFETCH(QString, change);
        QFETCH(bool, oneMoreFits);
        QFETCH(bool, refusedForRange);
        const QString path = freshPath();
        ClassicDatabase db(path);
        // One call for the three tables, so the steps below are the same for each. Name and flag
        // are passed on, the other values are fixed.
        const auto insert = [&](const QString &name, bool *idWouldNotFit) {
            if (table == QLatin1String("customer"))
                return db.insertCustomer(name, QStringLiteral("note"), idWouldNotFit);
            if (table == QLatin1String("questions"))
                return db.insertQuestion(name, true, QStringLiteral("red"), QStringLiteral("R"), 1, 25, idWouldNotFit);
            return db.insertQuestionSet(name, idWouldNotFit);
        };
        // Starts as true so that a successful insert has to write false, not just leave the flag
        // alone.
        bool idWouldNotFit = true;
        QVERIFY(insert(QStringLiteral("Bob"), &idWouldNotFit));
        QVERIFY(!idWouldNotFit);
        const SqliteCliResult changed = runSqliteCli(path, change);
        QVERIFY2(changed.started && changed.exitCode == 0 && changed.errors.isEmpty(), qPrintable(changed.errors));
        // Counts rows beyond 32 bits before and after. One of the cases plants such a row itself,
        // so the count is compared with the earlier one and not with 0.
        const QString past = QStringLiteral("SELECT count(*) FROM %1 WHERE id > 2147483647;").arg(table);
        const QString pastBefore = sqliteCli(path, past);
        const QString nameColumn = table == QLatin1String("questions") ? QStringLiteral("text") : QStringLiteral("name");
        // With the largest id at 2147483645 one more row goes in as 2147483646. After that the
        // table is in the same state as in the next case, and the insert further down is refused.
        if (oneMoreFits) {
            QVERIFY(insert(QStringLiteral("Alice"), &idWouldNotFit));
            QVERIFY(!idWouldNotFit);
            QCOMPARE(sqliteCli(path, QStringLiteral("SELECT %1 FROM %2 WHERE id=2147483646;").arg(nameColumn, table)),
                     QStringLiteral("Alice"));
        }
        const QString before = sqliteCli(path, QStringLiteral("SELECT id, %1 FROM %2 ORDER BY id;").arg(nameColumn, table));
        // Set to the opposite of what is expected, so the check passes only if the insert writes
        // the flag in both directions.
        idWouldNotFit = !refusedForRange;
        QVERIFY(!insert(QStringLiteral("Mallory"), &idWouldNotFit));
        QCOMPARE(idWouldNotFit, refusedForRange);
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT id, %1 FROM %2 ORDER BY id;").arg(nameColumn, table)), before);
        QCOMPARE(sqliteCli(path, past), pastBefore);
        // Without the flag asked for, the refusal stands alike.
        QVERIFY(!insert(QStringLiteral("Mallory"), nullptr));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) FROM %1 WHERE %2='Mallory';").arg(table, nameColumn)),
                 QStringLiteral("0"));
    }

    // Every table that gives ids, marks, pulses, raw rows, gaps, outages and options as well as the
    // catalogues: the last id that fits is given, and an insert past it is refused and says so,
    // never stored under an id the lists, the backup's check or a 32-bit reader would cut.
    void everyTableRefusesAnIdPastTheTop_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<bool>("fits");
        for (const char *table : {"customer", "sessions", "questions", "questionsset", "questionsinset",
                                  "sessionquestions", "sessionanswers", "pulse", "rawpacket",
                                  "session_recording_gap", "options", "session_device_outage"}) {
            const QByteArray tag = QByteArray(table) + ", ";
            QTest::newRow(tag + "last id that fits") << table << "2147483645" << true;
            // 2147483646 + 1 is the largest 32-bit number. It would fit, but the row after it
            // would not, so it is refused already.
            QTest::newRow(tag + "next id is the top, which leaves no next id") << table << "2147483646" << false;
            QTest::newRow(tag + "counter at the top") << table << "2147483647" << false;
            QTest::newRow(tag + "counter whose next id cuts to 1") << table << "4294967296" << false;
            QTest::newRow(tag + "counter at the 64-bit top") << table << "9223372036854775807" << false;
        }
    }

    void everyTableRefusesAnIdPastTheTop()
    {
        QFETCH(QString, table);
        QFETCH(QString, counter);
        QFETCH(bool, fits);
        const QString path = freshPath();
        ClassicDatabase db(path);
        // Made by the migrations in an office; the same table here.
        QVERIFY(db.execute(QStringLiteral(
            "CREATE TABLE session_device_outage (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER NOT NULL "
            "CHECK (session_id >= 1), chart_row INTEGER NOT NULL CHECK (chart_row >= 0), duration_ms INTEGER "
            "CHECK (duration_ms IS NULL OR duration_ms >= 0), lost_at TEXT NOT NULL);")));
        // writeOption updates a name that exists, and an update takes no new id. A new name on
        // each call makes every write an insert.
        int option = 0;
        // Calls the insert method that belongs to the table and reduces the answers to one bool.
        // Sessions and outages answer the new id, with 0 for a refusal, so those are compared with
        // 0.
        const auto insert = [&](bool *idWouldNotFit) -> bool {
            ClassicDatabase::ChartRow row{};
            row[0] = 7;
            // Only the row and the lost frames are set; the remaining fields keep the defaults of
            // RecordingGap.
            RecordingGap gap;
            gap.chartRow = 40;
            gap.framesLost = 3;
            if (table == QLatin1String("customer"))
                return db.insertCustomer(QStringLiteral("Ann"), QString(), idWouldNotFit);
            if (table == QLatin1String("sessions"))
                return db.insertSession(1, 0, idWouldNotFit) > 0;
            if (table == QLatin1String("questions"))
                return db.insertQuestion(QStringLiteral("Q"), false, QStringLiteral("red"), QStringLiteral("R"), 1, 25,
                                         idWouldNotFit);
            if (table == QLatin1String("questionsset"))
                return db.insertQuestionSet(QStringLiteral("Set"), idWouldNotFit);
            if (table == QLatin1String("questionsinset"))
                return db.addQuestionToSet(1, 1, 1, idWouldNotFit);
            if (table == QLatin1String("sessionquestions"))
                return db.insertSessionQuestion(1, 10, 1, 2, 3, idWouldNotFit);
            if (table == QLatin1String("sessionanswers"))
                return db.insertSessionAnswer(1, 10, 1, true, 2, idWouldNotFit);
            if (table == QLatin1String("pulse"))
                return db.insertPulse(1, 100, 70, 100, sampleRecord(), idWouldNotFit);
            if (table == QLatin1String("rawpacket"))
                return db.insertRawPacket(1, 5, row, idWouldNotFit);
            if (table == QLatin1String("session_recording_gap"))
                return db.insertRecordingGap(1, gap, idWouldNotFit);
            if (table == QLatin1String("options"))
                return db.writeOption(QStringLiteral("option%1").arg(++option), 4, idWouldNotFit);
            return db.insertDeviceOutage(1, 10, idWouldNotFit) > 0;
        };
        bool idWouldNotFit = true;
        // The first insert takes id 1 and creates the counter row, which the UPDATE below needs in
        // order to change anything.
        QVERIFY(insert(&idWouldNotFit));
        QVERIFY(!idWouldNotFit);
        const SqliteCliResult changed = runSqliteCli(
            path, QStringLiteral("UPDATE sqlite_sequence SET seq=%1 WHERE name='%2';").arg(counter, table));
        QVERIFY2(changed.started && changed.exitCode == 0 && changed.errors.isEmpty(), qPrintable(changed.errors));
        const QString ids = QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM %1 ORDER BY id);").arg(table);
        const QString before = sqliteCli(path, ids);
        QCOMPARE(before, QStringLiteral("1"));
        // Holds the opposite of the expected flag: true where the insert should succeed, false
        // where it should be refused.
        idWouldNotFit = fits;
        QCOMPARE(insert(&idWouldNotFit), fits);
        QCOMPARE(idWouldNotFit, !fits);
        // With the counter at 2147483645 the new row gets 2147483646. In the refused cases the
        // table still lists id 1 alone.
        QCOMPARE(sqliteCli(path, ids), fits ? QStringLiteral("1,2147483646") : before);
        // Without the flag asked for, the refusal stands alike.
        if (!fits) {
            QVERIFY(!insert(nullptr));
            QCOMPARE(sqliteCli(path, ids), before);
        }
    }

    // Stop's raw-row fill takes a whole chart or nothing: rows whose ids would pass the top are
    // refused before any is stored, and the last ids that fit are still given.
    void rawRowFillRefusesIdsPastTheTop_data()
    {
        QTest::addColumn<QString>("counter");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("ids");
        // The chart has 1000 rows. After the counter 2147482646 the ids run from 2147482647 to
        // 2147483646, so the last row gets exactly the last id.
        QTest::newRow("the chart's last row takes the last id")
            << "2147482646" << int(ClassicDatabase::RawFill::Stored) << "1000|2147482647|2147483646";
        // One higher and the thousandth row would need 2147483647. The 999 rows before it would
        // fit, but nothing at all is stored.
        QTest::newRow("the chart's last row would pass the last id by one")
            << "2147482647" << int(ClassicDatabase::RawFill::IdsWouldNotFit) << "0||";
        QTest::newRow("an office after 9,900 hours of charts")
            << "2147483000" << int(ClassicDatabase::RawFill::IdsWouldNotFit) << "0||";
        QTest::newRow("counter past 32 bits") << "4294967296" << int(ClassicDatabase::RawFill::IdsWouldNotFit) << "0||";
        QTest::newRow("counter at the 64-bit top")
            << "9223372036854775807" << int(ClassicDatabase::RawFill::IdsWouldNotFit) << "0||";
    }

    void rawRowFillRefusesIdsPastTheTop()
    {
        QFETCH(QString, counter);
        QFETCH(int, result);
        QFETCH(QString, ids);
        const QString path = freshPath();
        // freshPath has just raised the counter, so each data row also gets a chart file of its
        // own.
        const QString chart = m_dir.filePath(QStringLiteral("chart%1").arg(m_counter));
        {
            QFile file(chart);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Exactly 1000 whole rows with every byte set to 1; the content does not matter here,
            // only the number of rows.
            QVERIFY(file.write(QByteArray(1000 * ClassicDatabase::chartRowSize, '\x01'))
                    == 1000 * ClassicDatabase::chartRowSize);
        }
        ClassicDatabase db(path);
        ClassicDatabase::ChartRow row{};
        // A row is stored and deleted again to create the counter row in sqlite_sequence. With
        // AUTOINCREMENT the counter stays when the rows go, so the table is empty but the next id
        // can be set.
        QVERIFY(db.insertRawPacket(1, 0, row));
        QVERIFY(db.execute(QStringLiteral("DELETE FROM rawpacket;")));
        const SqliteCliResult changed =
            runSqliteCli(path, QStringLiteral("UPDATE sqlite_sequence SET seq=%1 WHERE name='rawpacket';").arg(counter));
        QVERIFY2(changed.started && changed.exitCode == 0 && changed.errors.isEmpty(), qPrintable(changed.errors));
        // Starts as -1, so the 0 expected after a refusal has to be written by the call.
        qint64 stored = -1;
        QCOMPARE(int(db.fillRawPacketsFromChart(2, chart, &stored)), result);
        QCOMPARE(stored, result == int(ClassicDatabase::RawFill::Stored) ? 1000 : 0);
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) || '|' || ifnull(min(id), '') || '|' || "
                                                "ifnull(max(id), '') FROM rawpacket;")),
                 ids);
        // After a refusal the counter still has the value it was given, so no ids were used up by
        // a fill that was then undone. After a full fill it stands at the last id.
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name='rawpacket';")),
                 result == int(ClassicDatabase::RawFill::Stored) ? QStringLiteral("2147483646") : counter);
    }

    // Two connections racing for the last ids: each id is given once, none past the top, and the
    // rows are exactly those the inserts answered.
    void racingInsertsNearTheTopNeverCut()
    {
        const QString path = freshPath();
        {
            ClassicDatabase db(path);
            QCOMPARE(db.insertSession(5), 1);
        }
        // Leaves exactly two ids to give out, 2147483645 and 2147483646, for six attempts by two
        // threads.
        const SqliteCliResult changed =
            runSqliteCli(path, QStringLiteral("UPDATE sqlite_sequence SET seq=2147483644 WHERE name='sessions';"));
        QVERIFY2(changed.started && changed.exitCode == 0, qPrintable(changed.errors));
        // One list for each thread, so the threads share no container and need no lock. They are
        // read only after both have been joined.
        QVector<int> answered[2];
        {
            // Each thread has its own connection, so the two meet at the file's locks and not
            // inside one object.
            ClassicDatabase first(path), second(path);
            std::thread a([&] {
                for (int i = 0; i < 3; ++i)
                    answered[0].append(first.insertSession(6));
            });
            std::thread b([&] {
                for (int i = 0; i < 3; ++i)
                    answered[1].append(second.insertSession(7));
            });
            a.join();
            b.join();
            // Whatever a busy moment refused is taken now, one by one, until the ids run out.
            for (int left = 6, id = first.insertSession(8); id != 0 && left > 0; id = first.insertSession(8), --left)
                answered[0].append(id);
        }
        // Starts with the session made at the beginning. Zeros are refusals and are left out, so
        // what remains has to match the table's rows.
        QVector<int> ids{1};
        for (const QVector<int> &list : answered)
            for (int id : list)
                if (id != 0)
                    ids.append(id);
        std::sort(ids.begin(), ids.end());
        // INT_MAX - 2 and INT_MAX - 1 are the two ids that were left. A doubled id or one past the
        // top would make the list longer or different.
        QCOMPARE(ids, (QVector<int>{1, INT_MAX - 2, INT_MAX - 1}));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM sessions ORDER BY id);")),
                 QStringLiteral("1,2147483645,2147483646"));
    }

    // The searches run over the whole table: the 2,600th customer of 2,600 is found, the list is
    // newest first and one row past the limit tells a cut list; a trigger cannot call the test.
    void customerAndSetSearchesCoverTheWholeTable()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        // The rows are counted up from 1 in an empty table, so customer i has the id i, the name
        // "Examinee i" and the note "note i".
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
            "INSERT INTO customer (name, note) SELECT 'Examinee ' || i, 'note ' || i FROM n;")));
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
            "INSERT INTO questionsset (name) SELECT 'Set ' || i FROM n;")));
        // Builds a test that looks in the name and the note. The inner function keeps its own copy
        // of the text, so it stays valid after this call returns.
        const auto containing = [](const QString &text) {
            return [text](int, const QString &name, const QString &note) {
                return name.contains(text) || note.contains(text);
            };
        };
        QVector<int> ids;
        QStringList names, notes;
        QVERIFY(db.customersMatching(containing(QStringLiteral("Examinee 2600")), ids, names, notes));
        QCOMPARE(ids, QVector<int>{2600});
        QCOMPARE(names, QStringList{QStringLiteral("Examinee 2600")});
        QCOMPARE(notes, QStringList{QStringLiteral("note 2600")});
        ids.clear(), names.clear(), notes.clear();
        // Every string contains the empty one, so this search keeps all 2600 rows and runs into
        // the limit.
        QVERIFY(db.customersMatching(containing(QString()), ids, names, notes));
        QCOMPARE(ids.size(), ClassicDatabase::customerListLimit + 1);
        QCOMPARE(ids.first(), 2600);
        // Newest first, the list starts at 2600 and has one row more than the limit, so its last
        // id is 2600 minus the limit.
        QCOMPARE(ids.last(), 2600 - ClassicDatabase::customerListLimit);
        // The oldest is found by its own search.
        ids.clear(), names.clear(), notes.clear();
        QVERIFY(db.customersMatching([](int id, const QString &, const QString &) { return id == 1; }, ids, names,
                                     notes));
        QCOMPARE(ids, QVector<int>{1});
        QVector<int> setIds;
        QStringList setNames;
        // Sets have no note, and the test is handed a null string in its place. The names ending
        // in "00" are Set 100, Set 200 and so on up to Set 2600, which makes 26.
        QVERIFY(db.questionSetsMatching(
            [](int, const QString &name, const QString &note) { return note.isNull() && name.endsWith("00"); }, setIds,
            setNames));
        QCOMPARE(setIds.size(), 26);
        QCOMPARE(setIds.first(), 2600);
        QCOMPARE(setNames.last(), QStringLiteral("Set 100"));
        // Only this object's own statements reach the search's test.
        db.execute(QStringLiteral("CREATE VIEW wanted AS SELECT kestrilon_row_wanted(1, 'a', 'b');"));
        // Whether creating the view succeeds is left open; what counts is that reading it fails,
        // since that would call the function from the schema.
        QVERIFY(!db.execute(QStringLiteral("SELECT * FROM wanted;")));
        // Either the trigger is refused when it is made, or the write that fires it fails. Both
        // keep the function out of reach of triggers.
        QVERIFY(!db.execute(QStringLiteral("CREATE TRIGGER wanted AFTER INSERT ON options BEGIN "
                                           "SELECT kestrilon_row_wanted(1, 'a', 'b'); END;"))
                || !db.writeOption(QStringLiteral("x"), 1));
    }

    // One customer's sessions are found however many sessions others have.
    void customerSessionsAreFoundPastTheSessionList()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        QVERIFY(db.execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25100) "
            "INSERT INTO sessions (userID, time) SELECT 1, 1700000000 + i FROM n;")));
        // These two rows get the highest ids, 25101 and 25102, but the oldest times. That makes
        // the order by time and the order by id differ.
        QVERIFY(db.execute(QStringLiteral("INSERT INTO sessions (userID, time) VALUES (2, 1600000000), (2, 1600000005);")));
        QVERIFY(db.execute(QStringLiteral("INSERT INTO customer (id, name, note) VALUES (1, 'Busy', ''), (2, 'Rare', '');")));
        QVector<int> ids, times;
        QStringList names;
        const auto everyRow = [](int, const QString &, const QString &) { return true; };
        QVERIFY(db.sessionsMatching(everyRow, ids, names, times));
        QCOMPARE(ids.size(), ClassicDatabase::sessionListLimit + 1);
        // The rare customer's rows have the highest ids and still do not appear in the cut list,
        // so newest goes by the session's time and not by its id.
        QVERIFY(!names.contains(QStringLiteral("Rare")));
        // The search runs over the whole table with the names joined in, newest first.
        ids.clear(), names.clear(), times.clear();
        // The test receives the customer's name and note, not those of the session, so sessions
        // can be searched by whom they belong to.
        QVERIFY(db.sessionsMatching([](int, const QString &name, const QString &note) {
            return name == QLatin1String("Rare") && note.isEmpty();
        }, ids, names, times));
        QCOMPARE(ids, (QVector<int>{25102, 25101}));
        QCOMPARE(names, (QStringList{QStringLiteral("Rare"), QStringLiteral("Rare")}));
        // 1600000005 comes before 1600000000, again the newest first.
        QCOMPARE(times, (QVector<int>{1600000005, 1600000000}));
        // A session whose customer is gone has an empty name.
        QVERIFY(db.execute(QStringLiteral("INSERT INTO sessions (id, userID, time) VALUES (30000, 77, 1500000000);")));
        ids.clear(), names.clear(), times.clear();
        QVERIFY(db.sessionsMatching([](int id, const QString &, const QString &) { return id == 30000; }, ids, names, times));
        QCOMPARE(ids, QVector<int>{30000});
        QCOMPARE(names, QStringList{QString()});
        // A search without a test function is refused; it does not count as "keep everything".
        QVERIFY(!db.sessionsMatching(ClassicDatabase::RowWanted(), ids, names, times));
        ids.clear(), times.clear();
        // Asks by customer id and needs no test function. It finds both rows although 25100 newer
        // sessions belong to someone else.
        QVERIFY(db.customerSessionsNewestFirst(2, ids, times));
        QCOMPARE(ids, (QVector<int>{25102, 25101}));
        QCOMPARE(times, (QVector<int>{1600000005, 1600000000}));
    }

    void sessionListIsCappedAtLimitPlusOne()
    {
        const QString path = freshPath();
        { ClassicDatabase create(path); }
        RawConnection raw(path);
        // Customer id, time and row id are all equal to i here, so the ids alone tell which part
        // of the table was read.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
            "INSERT INTO sessions (userID, time) SELECT i, i FROM n;")));
        ClassicDatabase db(path);
        QVector<int> ids, customerIds, times;
        QVERIFY(db.sessions(ids, customerIds, times));
        // The limit plus one row. This list runs from the oldest id upwards, so the cut drops the
        // newest sessions, whereas sessionsMatching drops the oldest.
        QCOMPARE(ids.size(), 25001);
        QCOMPARE(ids.first(), 1);
        QCOMPARE(ids.last(), 25001);
    }

    void sessionReadsConcurrentWithPulseInserts()
    {
        // The HRV worker inserts pulses on the same instance while the window opens sessions:
        // each new session id must be the session's own, not a pulse row's.
        ClassicDatabase db(freshPath());
        // Shared by both threads, hence atomic; the worker looks at it before each insert.
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            const HrvRecord record = sampleRecord();
            int beat = 0;
            while (!stop.load()) {
                ++beat;
                // Load only: the test reads the sessions' ids, not whether each pulse was taken.
                (void)db.insertPulse(1, beat, 70, beat, record);
            }
        });
        // The ids are only collected while the worker runs. A failing check would return from the
        // test at once, and destroying a thread that has not been joined ends the process.
        QVector<int> returned;
        for (int i = 0; i < 150; ++i)
            returned.append(db.insertSession(1));
        // The flag has to be set before join, or the worker would never leave its loop.
        stop = true;
        worker.join();
        QVector<int> ids, customerIds, times;
        QVERIFY(db.sessions(ids, customerIds, times));
        // SQLite keeps the last row id per connection, not per table. If a pulse insert slipped in
        // between a session's insert and the reading of its id, a pulse id would turn up in this
        // list.
        QCOMPARE(returned, ids);
    }

    void questions()
    {
        ClassicDatabase db(freshPath());
        // After the text come the bad flag, the colour, the type, sn and timernext, in the same
        // order in which question() gives them back.
        QVERIFY(db.insertQuestion(QStringLiteral("Did you take it?"), true, QStringLiteral("red"),
                                  QStringLiteral("R"), 3, 15));
        QVERIFY(db.insertQuestion(QStringLiteral("Is today Monday?"), false,
                                  QStringLiteral("blue"), QStringLiteral("N"), 1, 0));
        // Changes every field of the second question, so a column the update missed would still
        // show its old value.
        QVERIFY(db.updateQuestion(2, QStringLiteral("Is it Tuesday?"), true,
                                  QStringLiteral("green"), QStringLiteral("I"), 9, 20));
        QString text, color, type;
        bool badflag = false;
        int sn = 0, timernext = 0;
        QVERIFY(db.question(2, text, badflag, color, type, sn, timernext));
        QCOMPARE(text, QStringLiteral("Is it Tuesday?"));
        QVERIFY(badflag);
        QCOMPARE(color, QStringLiteral("green"));
        QCOMPARE(type, QStringLiteral("I"));
        QCOMPARE(sn, 9);
        QCOMPARE(timernext, 20);
        QVERIFY(!db.question(3, text, badflag, color, type, sn, timernext));

        QVector<int> ids, sns, timernexts;
        QStringList texts, colors, types;
        QVector<bool> badflags;
        const auto keepAll = [](int, const QString &, const QString &) { return true; };
        QVERIFY(db.questionsMatching(keepAll, ids, texts, badflags, colors, types, sns, timernexts));
        QCOMPARE(ids, (QVector<int>{2, 1}));
        // Newest first, question 2 is in front. It was stored with false and shows true because of
        // the update.
        QCOMPARE(badflags, (QVector<bool>{true, true}));
        QCOMPARE(types, (QStringList{QStringLiteral("I"), QStringLiteral("R")}));
    }

    void questionSets()
    {
        ClassicDatabase db(freshPath());
        QVERIFY(db.insertQuestionSet(QStringLiteral("Set A")));
        QVERIFY(db.insertQuestionSet(QStringLiteral("Set B")));
        QVERIFY(db.renameQuestionSet(2, QStringLiteral("Set B2")));
        QString name = QStringLiteral("unchanged");
        // A set that does not exist fails the call and leaves the name untouched.
        QVERIFY(!db.questionSetName(9, name));
        QCOMPARE(name, QStringLiteral("unchanged"));
        QVERIFY(db.questionSetName(2, name));
        QCOMPARE(name, QStringLiteral("Set B2"));

        for (int q = 1; q <= 3; ++q) {
            QVERIFY(db.insertQuestion(QStringLiteral("q%1").arg(q), false, QStringLiteral("c"),
                                      QStringLiteral("t"), q, 0));
        }
        // Set 1 now gets questions 1 and 2, set 2 gets 2 and 3 and loses 3 again. Question 2 is
        // then the only one in set 2 and is also in set 1.
        QVERIFY(db.addQuestionToSet(1, 1, 1));
        QVERIFY(db.addQuestionToSet(1, 2, 2));
        QVERIFY(db.addQuestionToSet(2, 2, 5));
        QVERIFY(db.addQuestionToSet(2, 3, 6));
        QVERIFY(db.removeQuestionFromSet(2, 3));

        // Deleting a question removes it from every set that holds it.
        QVERIFY(db.deleteQuestion(2));
        QVector<int> questionIds, levels;
        QVERIFY(db.questionsInSet(1, questionIds, levels));
        QCOMPARE(questionIds, QVector<int>{1});
        questionIds.clear();
        levels.clear();
        QVERIFY(db.questionsInSet(2, questionIds, levels));
        QVERIFY(questionIds.isEmpty());

        // Deleting a set also takes its entries away, as the empty read of set 1 at the end shows.
        QVERIFY(db.deleteQuestionSet(1));
        QVector<int> setIds;
        QStringList names;
        QVERIFY(db.questionSetsMatching(everyRow, setIds, names));
        QCOMPARE(setIds, QVector<int>{2});
        questionIds.clear();
        QVERIFY(db.questionsInSet(1, questionIds, levels));
        QVERIFY(questionIds.isEmpty());
    }

    void questionSwapExchangesEntries()
    {
        ClassicDatabase db(freshPath());
        QVERIFY(db.insertQuestionSet(QStringLiteral("S")));
        QVERIFY(db.addQuestionToSet(1, 10, 1));
        QVERIFY(db.addQuestionToSet(1, 20, 2));
        QVERIFY(db.addQuestionToSet(1, 30, 3));
        // Both questions are already in the set, so they change places: 10 at level 1 and 20 at
        // level 2 become 20 and 10. The levels stay where they are, and 30 is not touched. A
        // one-way replacement would leave 20 in the set twice.
        QVERIFY(db.replaceQuestionInSet(1, 10, 20));
        QVector<int> questionIds, levels;
        QVERIFY(db.questionsInSet(1, questionIds, levels));
        QCOMPARE(questionIds, (QVector<int>{20, 10, 30}));
        QCOMPARE(levels, (QVector<int>{1, 2, 3}));
    }

    void questionSwapIsAllOrNothing()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        QVERIFY(db.insertQuestionSet(QStringLiteral("S")));
        QVERIFY(db.addQuestionToSet(1, 10, 1));
        QVERIFY(db.addQuestionToSet(1, 20, 2));
        // The second step (20 becomes 10) fails after the first (10 became -1) ran.
        QVERIFY(db.execute(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE UPDATE ON questionsinset WHEN OLD.question = 20 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;")));
        const QString before = cliDump(path);
        // The first step has already written -1 over question 10 when the second one fails. The
        // unchanged dump shows that this was undone as well.
        QVERIFY(!db.replaceQuestionInSet(1, 10, 20));
        QCOMPARE(cliDump(path), before);
        // A non-zero answer means that no transaction is open. One left behind would swallow the
        // next writes into it.
        QVERIFY(sqlite3_get_autocommit(db.handle()));
        QVector<int> questionIds, levels;
        QVERIFY(db.questionsInSet(1, questionIds, levels));
        QCOMPARE(questionIds, (QVector<int>{10, 20}));
    }

    void sessionTimings()
    {
        ClassicDatabase db(freshPath());
        // The values are session, time, question, time to ask and time since the last one. The row
        // of session 2 lies between those of session 1, so a read that ignored the session would
        // show it.
        QVERIFY(db.insertSessionQuestion(1, 100, 5, 3, 12));
        QVERIFY(db.insertSessionQuestion(2, 101, 6, 4, 13));
        QVERIFY(db.insertSessionQuestion(1, 200, 7, 5, 14));
        // For answers the fourth value is the yes or no and the last is the time taken to answer.
        QVERIFY(db.insertSessionAnswer(1, 110, 5, true, 2));
        QVERIFY(db.insertSessionAnswer(1, 210, 7, false, 3));
        QVector<int> times, questionIds, timesToAsk, sinceLast;
        QVERIFY(db.sessionQuestions(1, times, questionIds, timesToAsk, sinceLast));
        QCOMPARE(times, (QVector<int>{100, 200}));
        QCOMPARE(questionIds, (QVector<int>{5, 7}));
        QCOMPARE(timesToAsk, (QVector<int>{3, 5}));
        QCOMPARE(sinceLast, (QVector<int>{12, 14}));
        QVector<int> answerTimes, answerQuestions, timesToAnswer;
        QVector<bool> answers;
        QVERIFY(db.sessionAnswers(1, answerTimes, answerQuestions, answers, timesToAnswer));
        QCOMPARE(answerTimes, (QVector<int>{110, 210}));
        QCOMPARE(answers, (QVector<bool>{true, false}));
        QCOMPARE(timesToAnswer, (QVector<int>{2, 3}));
    }

    void options()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        int value = -1;
        // An option that was never written fails the read and leaves the caller's -1.
        QVERIFY(!db.readOption(QStringLiteral("native-prepared-session-4"), value));
        QCOMPARE(value, -1);
        QVERIFY(db.writeOption(QStringLiteral("native-prepared-session-4"), 1));
        // Writing the same name again changes the value in place; the count below stays at 1.
        QVERIFY(db.writeOption(QStringLiteral("native-prepared-session-4"), 2));
        QVERIFY(db.readOption(QStringLiteral("native-prepared-session-4"), value));
        QCOMPARE(value, 2);
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) || ':' || value FROM options;")),
                 QStringLiteral("1:2"));
    }

    void nullFirstColumnsDoNotEndReads()
    {
        // Rows written by other tools may hold NULL where this program writes numbers; such a
        // row must not hide the rows after it.
        const QString path = freshPath();
        ClassicDatabase db(path);
        RawConnection raw(path);
        // In each table the row with the NULL comes first and a normal one follows. A reader that
        // took the NULL for the end of the rows would return too few.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO sessions (userID, time) VALUES (NULL, 5);"
            "INSERT INTO questionsinset (questionset, question, level) VALUES (1, NULL, 1), "
            "(1, 9, 2);"
            "INSERT INTO sessionquestions (sessionID, time, question) VALUES (1, NULL, 3), "
            "(1, 40, 4);"
            "INSERT INTO sessionanswers (sessionID, time, question, answer) VALUES (1, NULL, 3, 1), "
            "(1, 41, 4, 0);"
            "INSERT INTO rawpacket (sessionID, time, bvp) VALUES (1, NULL, 1), (1, 42, 2);"
            "INSERT INTO options (name, value) VALUES ('blank', NULL);")));

        int customerId = -1, time = -1;
        // A NULL customer id is read as 0 and the call still succeeds, which differs from a
        // session that does not exist.
        QVERIFY(db.session(1, customerId, time));
        QCOMPARE(customerId, 0);
        QCOMPARE(time, 5);

        QVector<int> questionIds, levels;
        QVERIFY(db.questionsInSet(1, questionIds, levels));
        // Both entries are there, the NULL as 0.
        QCOMPARE(questionIds, (QVector<int>{0, 9}));

        QVector<int> times, ids, toAsk, since;
        QVERIFY(db.sessionQuestions(1, times, ids, toAsk, since));
        QCOMPARE(times, (QVector<int>{0, 40}));

        QVector<int> answerTimes, answerIds, toAnswer;
        QVector<bool> answers;
        QVERIFY(db.sessionAnswers(1, answerTimes, answerIds, answers, toAnswer));
        QCOMPARE(answerTimes, (QVector<int>{0, 41}));

        QVector<int> packetTimes;
        QVector<ClassicDatabase::ChartRow> rows;
        QVERIFY(db.rawPackets(1, packetTimes, rows));
        QCOMPARE(packetTimes, (QVector<int>{0, 42}));

        // An option with a NULL value exists: writing it updates instead of adding a twin.
        int value = -1;
        // The option exists, so the read succeeds with 0. A missing option would fail instead.
        QVERIFY(db.readOption(QStringLiteral("blank"), value));
        QCOMPARE(value, 0);
        QVERIFY(db.writeOption(QStringLiteral("blank"), 3));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) || ':' || value FROM options "
                                                "WHERE name = 'blank';")),
                 QStringLiteral("1:3"));
    }

    void lenientConversion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "123" << 123;
        QTest::newRow("blanks and sign") << "  -42" << -42;
        QTest::newRow("plus") << "+7" << 7;
        // Conversion takes the longest number at the start and drops the rest, so "5.9" gives 5
        // and is not rounded.
        QTest::newRow("stops at the first non-digit") << "12abc" << 12;
        QTest::newRow("real text") << "5.9" << 5;
        QTest::newRow("empty") << "" << 0;
        // Text without a number gives 0, the same as empty text; the result does not tell the two
        // apart.
        QTest::newRow("no number") << "abc" << 0;
        // A number too large for an int stops at the nearest end of the range and does not wrap
        // around. The exact minimum in the last row shows that the lowest value itself can still
        // be read.
        QTest::newRow("saturates high") << "99999999999" << INT_MAX;
        QTest::newRow("saturates low") << "-99999999999999999999999" << INT_MIN;
        QTest::newRow("minimum") << "-2147483648" << INT_MIN;
    }

    void lenientConversion()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(ClassicDatabase::lenientInt(text), value);
    }

    void pulseRecordRoundTripAndLayout()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        const HrvRecord record = sampleRecord();
        // Session, time, raw heart rate and interval are passed next to the record, and these are
        // the values that come back. The sample's own time happens to be 1200 as well.
        QVERIFY(db.insertPulse(3, 1200, 75, 1199, record));
        // A copy with p1 at 0, for which the inverse has no value to be calculated from.
        HrvRecord zeroP1 = record;
        zeroP1.p1 = 0;
        zeroP1.fake = 0;
        QVERIFY(db.insertPulse(3, 1260, 76, 1259, zeroP1));
        // A beat of another session, which the read of session 3 must leave out.
        QVERIFY(db.insertPulse(4, 1, 1, 1, record));

        QVector<PulseRecord> records;
        QVERIFY(db.pulseRows(3, records));
        QCOMPARE(records.size(), 2);
        const PulseRecord &read = records.first();
        QCOMPARE(read.time, 1200);
        QCOMPARE(read.iterval, 1199);
        QCOMPARE(read.hrRaw, quint16(75));
        QCOMPARE(read.p1, quint16(40));
        QCOMPARE(read.v, quint16(807));
        QCOMPARE(read.p2, quint16(808));
        QCOMPARE(read.fake, quint8(1));
        // With p1 at 40 the derived inverse is 0.5. It is worked out when reading; the table has
        // no column for it. For p1 at 0 the second record gives 0 rather than an infinite number.
        QCOMPARE(read.inverseP1, 0.5f);
        for (auto field : PulseStatistics::timeDomainFields)
            QCOMPARE(read.stats.*field, record.stats.*field);
        for (auto field : PulseStatistics::frequencyDomainFields)
            QCOMPARE(read.stats.*field, record.stats.*field);
        QCOMPARE(read.stats.nn50Epoch, -7);
        QCOMPARE(read.stats.nn50Total, 123456);
        QCOMPARE(records.at(1).inverseP1, 0.0f);
        QCOMPARE(records.at(1).fake, quint8(0));

        const QByteArray bytes = read.toBytes();
        // The byte layout is fixed and has no padding: a 4-byte time, a 4-byte interval, one byte
        // for fake and then the 16-bit values from offset 9, all little-endian.
        QCOMPARE(bytes.size(), 179);
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 0), 1200);
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 4), 1199);
        QCOMPARE(quint8(bytes.at(8)), quint8(1));
        // The ten values are t1 to t4, s, p1, v, p2, hr and the raw rate. In the bytes v comes
        // before p2, while the table has p2 before v.
        const quint16 shape[10] = {801, 802, 803, 804, 805, 40, 807, 808, 74, 75};
        for (int i = 0; i < 10; ++i)
            QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 9 + 2 * i), shape[i]);
        // The ten 16-bit values end at offset 29. Four zero bytes follow, and spo2 comes at 33.
        QCOMPARE(bytes.mid(29, 4), QByteArray(4, '\0'));
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 33), quint16(97));
        QCOMPARE(floatAt(bytes, 35), 0.25f);
        // The time-domain floats lie four bytes apart from 35, so offset 55 holds the sixth of
        // them, 0.25 + 5 = 5.25. The two nn50 integers come directly after it.
        QCOMPARE(floatAt(bytes, 55), 5.25f);
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 59), -7);
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 63), 123456);
        QCOMPARE(floatAt(bytes, 67), 100.125f);
        // From 67 to 159 in steps of four makes 24 floats for the frequency domain. Twelve zero
        // bytes separate them from the inverse at 175, which ends the record at 179.
        QCOMPARE(floatAt(bytes, 159), record.stats.hfPowerNuTotal);
        QCOMPARE(bytes.mid(163, 12), QByteArray(12, '\0'));
        QCOMPARE(floatAt(bytes, 175), 0.5f);

        const PulseRecord back = PulseRecord::fromBytes(bytes.constData());
        // Comparing the bytes again covers every field at once, including the zero stretches.
        QCOMPARE(back.toBytes(), bytes);
    }

    void pulseValuesAreCutToTheirFields()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        RawConnection raw(path);
        // The plain connection stores numbers that the record's narrow fields cannot hold, which
        // insertPulse could not do with its 16-bit values.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO pulse (sessionID, time, t1, t2, t3, t4, s, p1, p2, v, hr, hr_raw, "
            "iterval, spo2, epoch_time, fake, nn50_epoch, nn50_total) VALUES "
            "(1, 5, 0, 0, 0, 0, 0, 65576, 0, 0, 70000, -1, 9, 0, 0, 7, 0, 0);")));
        QVector<PulseRecord> records;
        QVERIFY(db.pulseRows(1, records));
        QCOMPARE(records.size(), 1);
        // 70000 - 65536 = 4464: only the lower 16 bits are kept. In the same way -1 becomes 65535,
        // and 65576 becomes 40.
        QCOMPARE(records.first().hr, quint16(4464));
        QCOMPARE(records.first().hrRaw, quint16(65535));
        QCOMPARE(records.first().p1, quint16(40));
        // The stored 7 is read as 1, so this field only tells zero from non-zero.
        QCOMPARE(records.first().fake, quint8(1));
        // Worked out from the 40 that is left after cutting, not from the stored 65576.
        QCOMPARE(records.first().inverseP1, 0.5f);
        QCOMPARE(records.first().stats.meanRrEpoch, 0.0f); // NULL statistics read as 0
    }

    void notANumberStatisticsReadBackAsNotANumber()
    {
        // The first record of a session has one interval: SDNN and RMSSD are 0/0.
        const QString path = freshPath();
        ClassicDatabase db(path);
        HrvRecord record = sampleRecord();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        record.stats.sdnnEpoch = nan;
        record.stats.sdnnTotal = nan;
        // The sign is part of the test: a NaN with the sign bit set has to end up as NULL too.
        record.stats.rmssdEpoch = -nan;
        record.stats.rmssdTotal = nan;
        QVERIFY(db.insertPulse(8, 60, 60, 60, record));

        // SQLite keeps a NaN as NULL.
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT typeof(mean_rr_epoch), typeof(sdnn_epoch), "
                                                "typeof(sdnn_total), typeof(rmssd_epoch), "
                                                "typeof(rmssd_total), typeof(vlf_peak_epoch) FROM pulse;")),
                 QStringLiteral("real|null|null|null|null|real"));

        QVector<PulseRecord> records;
        QVERIFY(db.pulseRows(8, records));
        QCOMPARE(records.size(), 1);
        const PulseStatistics &stats = records.first().stats;
        // Only SDNN and RMSSD turn a NULL back into NaN. The means and the frequency values around
        // them keep what was stored.
        QVERIFY(std::isnan(stats.sdnnEpoch));
        QVERIFY(std::isnan(stats.sdnnTotal));
        QVERIFY(std::isnan(stats.rmssdEpoch));
        QVERIFY(std::isnan(stats.rmssdTotal));
        QCOMPARE(stats.meanRrEpoch, record.stats.meanRrEpoch);
        QCOMPARE(stats.meanRrTotal, record.stats.meanRrTotal);
        QCOMPARE(stats.vlfPeakEpoch, record.stats.vlfPeakEpoch);

        // Elsewhere a NULL statistic still reads as 0.
        RawConnection raw(path);
        // The same NULL in two other columns, to show that the way back to NaN depends on the
        // column.
        QVERIFY(raw.exec(QStringLiteral("UPDATE pulse SET mean_rr_total = NULL, lf_power_total = NULL;")));
        records.clear();
        QVERIFY(db.pulseRows(8, records));
        QCOMPARE(records.first().stats.meanRrTotal, 0.0f);
        QCOMPARE(records.first().stats.lfPowerTotal, 0.0f);
        QVERIFY(std::isnan(records.first().stats.sdnnTotal));
    }

    void pulseReadFailsOnUnreadableRows_data()
    {
        QTest::addColumn<QString>("change");
        // Each change hits the row with id 2, the middle one of three, so there are readable rows
        // before and after it. In a beat a NULL time is an error, whereas sessions and raw packets
        // read it as 0.
        QTest::newRow("NULL time") << "UPDATE pulse SET time = NULL WHERE id = 2";
        // An integer outside 32 bits fails the read. One that fits in 32 bits but not in the
        // field, such as 70000, is cut instead.
        QTest::newRow("integer beyond 32 bits") << "UPDATE pulse SET hr = 4294967296 WHERE id = 2";
        QTest::newRow("text in an integer column") << "UPDATE pulse SET t1 = 'abc' WHERE id = 2";
        QTest::newRow("text in a float column") << "UPDATE pulse SET sdnn_total = 'x' WHERE id = 2";
        // A float ends at about 3.4e38, so 1e300 cannot be held, although the column's 64-bit real
        // can store it.
        QTest::newRow("float out of range") << "UPDATE pulse SET lf_power_total = 1e300 WHERE id = 2";
    }

    void pulseReadFailsOnUnreadableRows()
    {
        QFETCH(QString, change);
        const QString path = freshPath();
        ClassicDatabase db(path);
        const HrvRecord record = sampleRecord();
        for (int i = 0; i < 3; ++i)
            QVERIFY(db.insertPulse(1, i, 70, i, record));
        RawConnection raw(path);
        QVERIFY2(raw.exec(change), qPrintable(raw.lastError()));
        // Starts with one empty record. The size of 1 after the failed read shows that the list
        // was neither extended nor emptied.
        QVector<PulseRecord> records(1);
        QVERIFY(!db.pulseRows(1, records));
        QCOMPARE(records.size(), 1); // nothing appended, not even the readable rows
    }

    // The start-up check names exactly the sessions that one pass over every packet finds
    // without a packet; it gives a file the sessionID index, and a session's rows keep their
    // order. While another connection holds the write lock it answers without the index.
    void sessionsWithoutRawPackets()
    {
        const QString path = freshPath();
        // The file is made by the shell, so it has the two tables without any index. The INTEGER
        // column turns '6' and 8.0 into the integers 6 and 8 when they are stored; 9.5 and 'x'
        // cannot be converted and stay as they are.
        QVERIFY(sqliteCli(path, QStringLiteral(
            "CREATE TABLE sessions ('id' INTEGER PRIMARY KEY AUTOINCREMENT, 'userID' INTEGER, 'time' INTEGER);"
            "CREATE TABLE rawpacket ('id' INTEGER PRIMARY KEY AUTOINCREMENT, 'sessionID' INTEGER, "
            "'time' INTEGER, 'bvp' INTEGER, 'gsr' INTEGER, 'temp' INTEGER, 'resp' INTEGER, "
            "'resp2' INTEGER, 'bheg' INTEGER, 'pressure' INTEGER, 'key' INTEGER);"
            "INSERT INTO sessions (id) VALUES (1), (2), (3), (4), (5), (6), (8), (9), (40);"
            // Sessions 2 and 4 interleaved, 6 stored as text and as a real that equals it,
            // 9 only as a real that does not, rows of no session and of a session not listed.
            "INSERT INTO rawpacket (sessionID, time, bvp) VALUES (2, 0, 10), (4, 0, 20), (2, 1, 11), "
            "(NULL, 0, 1), (4, 1, 21), (7, 0, 30), ('6', 0, 40), (8.0, 0, 50), (9.5, 0, 60), "
            "('x', 0, 70), (2, 2, 12), (40, 0, 80);"
            "SELECT 'ok';")).endsWith(QStringLiteral("ok")));
        // The plain query that reads every packet serves as the reference. The NULL has to be
        // excluded, because NOT IN with a NULL in the list is never true and would find no session
        // at all.
        const QString oldCheck = QStringLiteral(
            "SELECT group_concat(id, ' ') FROM (SELECT id FROM sessions WHERE id NOT IN (SELECT "
            "DISTINCT sessionID FROM rawpacket WHERE sessionID IS NOT NULL) ORDER BY id);");
        // Sessions 1, 3 and 5 have no packet, and 9 has only the 9.5, which does not equal it.
        // Session 7 has a packet but is not in the table.
        QCOMPARE(sqliteCli(path, oldCheck), QStringLiteral("1 3 5 9"));

        const QString indexCount = QStringLiteral(
            "SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='rawpacket';");
        ClassicDatabase db(path);
        QVERIFY(db.isOpen());
        QCOMPARE(sqliteCli(path, indexCount), QStringLiteral("0")); // opening alone adds nothing
        // The 99 has to be gone afterwards: this call replaces the list, unlike the searches,
        // which append to it.
        QVector<int> ids{99};
        {
            RawConnection writer(path);
            // BEGIN IMMEDIATE takes the write lock at once, so the index cannot be made. The
            // answer has to be right all the same, since the index only saves time.
            QVERIFY(writer.exec(QStringLiteral("BEGIN IMMEDIATE;")));
            QVERIFY(db.sessionsWithoutRawPackets(ids));
            QCOMPARE(ids, (QVector<int>{1, 3, 5, 9}));
            QVERIFY(writer.exec(QStringLiteral("ROLLBACK;")));
        }
        QCOMPARE(sqliteCli(path, indexCount), QStringLiteral("0"));
        ids = {99};
        // With the lock gone the same call adds the index, and the answer does not change.
        QVERIFY(db.sessionsWithoutRawPackets(ids));
        QCOMPARE(ids, (QVector<int>{1, 3, 5, 9}));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(name, ' ') FROM pragma_index_info("
                                                "(SELECT name FROM sqlite_master WHERE type='index' AND "
                                                "tbl_name='rawpacket'));")),
                 QStringLiteral("sessionID"));
        // A covering index holds all the columns a query needs, so the check for a packet does not
        // have to read the table's rows.
        QVERIFY(sqliteCli(path, QStringLiteral("EXPLAIN QUERY PLAN SELECT 1 FROM rawpacket WHERE sessionID=2;"))
                    .contains(QStringLiteral("USING COVERING INDEX")));

        QVector<int> times;
        QVector<ClassicDatabase::ChartRow> rows;
        // The packets of sessions 2 and 4 were stored in turn. Read through the index, the three
        // rows of session 2 still come in the order in which they were stored.
        QVERIFY(db.rawPackets(2, times, rows));
        QCOMPARE(times, (QVector<int>{0, 1, 2}));
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(int(rows.at(i)[0]), 10 + i);

        // A packet stored later takes its session off the list; a new session without one joins it.
        QVERIFY(db.insertRawPacket(3, 0, ClassicDatabase::ChartRow{}));
        QVERIFY(db.execute(QStringLiteral("INSERT INTO sessions (id) VALUES (41);")));
        QVERIFY(db.sessionsWithoutRawPackets(ids));
        // Session 3 has a packet now and is off the list, and 41 is new on it. Both changes came
        // after the index was made, so it is kept up to date by the writes.
        QCOMPARE(ids, (QVector<int>{1, 5, 9, 41}));
        QCOMPARE(sqliteCli(path, oldCheck), QStringLiteral("1 5 9 41"));
    }

    // Visited one by one, the rows are those of the whole read, in its order; a row that does
    // not read fails the visit as it fails the read.
    // A session's gaps come back in row order with what is unknown kept unknown; another
    // session's stay apart, and a database made before gaps were kept has none to tell.
    void recordingGapsRoundTrip()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        QVERIFY(db.createTables());
        // The fields are the chart row, the frames lost, the lost milliseconds and the cause. The
        // rows 900, 300 and 1200 are stored out of order on purpose.
        QVERIFY(db.insertRecordingGap(3, RecordingGap{900, 599, 9983, RecordingGap::Cause::Reconnection}));
        QVERIFY(db.insertRecordingGap(3, RecordingGap{300, 20, 333, RecordingGap::Cause::CounterJump}));
        // -1 milliseconds stands for an unknown length. It is stored as NULL and read back as -1,
        // so it is not mistaken for a gap of no length.
        QVERIFY(db.insertRecordingGap(3, RecordingGap{1200, 0, -1, RecordingGap::Cause::Reconnection}));
        QVERIFY(db.insertRecordingGap(4, RecordingGap{5, 4, 67, RecordingGap::Cause::CounterJump}));
        // Sessions count from 1 and chart rows from 0, so session 0 and row -1 are both refused.
        QVERIFY(!db.insertRecordingGap(0, RecordingGap{5, 4, 67, RecordingGap::Cause::CounterJump}));
        QVERIFY(!db.insertRecordingGap(3, RecordingGap{-1, 4, 67, RecordingGap::Cause::CounterJump}));
        QVector<RecordingGap> gaps;
        QVERIFY(db.recordingGaps(3, gaps));
        QStringList seen;
        for (const RecordingGap &gap : gaps)
            seen << QStringLiteral("%1 %2 %3 %4").arg(gap.chartRow).arg(gap.framesLost).arg(gap.lostMs).arg(int(gap.cause));
        // Sorted by chart row, not by the order of storing. The last number is the cause: 1 for a
        // counter jump, 2 for a reconnection.
        QCOMPARE(seen, (QStringList{"300 20 333 1", "900 599 9983 2", "1200 0 -1 2"}));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT ifnull(lost_ms, 'NULL') FROM session_recording_gap WHERE chart_row=1200;")),
                 QStringLiteral("NULL"));

        const QString older = freshPath();
        ClassicDatabase plain(older);
        // Dropping the table gives the file the shape it had before gaps were kept, since opening
        // a new file has already made the table.
        QVERIFY(plain.execute(QStringLiteral("DROP TABLE session_recording_gap")));
        // A leftover entry, to show that the call empties the list even when there is no table to
        // read.
        gaps.append(RecordingGap());
        QVERIFY(plain.recordingGaps(3, gaps));
        QVERIFY(gaps.isEmpty());
    }

    // Where a session's writer stopped storing is kept once: a later call (a second tick, a
    // restarted window) cannot move it. Sessions stay apart, and a database made before the
    // table has no stop to tell.
    void storageStopIsKeptOnce()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        QVERIFY(db.createTables());
        // Starts as -2, so the -1 that stands for "no stop" has to be written by the call. The
        // call itself succeeds, because having no stop is a valid answer.
        qint64 row = -2;
        QVERIFY(db.storageStop(3, row));
        QCOMPARE(row, qint64(-1));
        QVERIFY(db.insertStorageStop(3, 2049));
        // The second call also answers true although it changes nothing: the stop is already
        // recorded, and row 2049 stays.
        QVERIFY(db.insertStorageStop(3, 3000));
        // Row 0 is a valid stop, for a session that stored nothing. That is why the absence of a
        // stop is -1 and not 0.
        QVERIFY(db.insertStorageStop(4, 0));
        QVERIFY(!db.insertStorageStop(0, 5));
        QVERIFY(!db.insertStorageStop(5, -1));
        QVERIFY(db.storageStop(3, row));
        QCOMPARE(row, qint64(2049));
        QVERIFY(db.storageStop(4, row));
        QCOMPARE(row, qint64(0));
        QVERIFY(db.storageStop(5, row));
        QCOMPARE(row, qint64(-1));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(session_id || ':' || chart_row, ' ') FROM "
                                                "(SELECT * FROM session_storage_stop ORDER BY session_id);")),
                 QStringLiteral("3:2049 4:0"));

        const QString older = freshPath();
        ClassicDatabase plain(older);
        // Brings back the shape of an older file. The missing table counts as "no stop" and not as
        // a failed read.
        QVERIFY(plain.execute(QStringLiteral("DROP TABLE session_storage_stop")));
        row = 7;
        QVERIFY(plain.storageStop(3, row));
        QCOMPARE(row, qint64(-1));
    }

    // The rows a failed chart cannot carry go: the session's beats at or past the row, no other.
    void pulseRowsFromAChartRowAreRemoved()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        QVERIFY(db.createTables());
        const HrvRecord record = sampleRecord();
        // The times lie just below, at and just above the limit of 870, plus one far beyond it.
        for (int t : {100, 869, 870, 871, 3000})
            QVERIFY(db.insertPulse(1, t, 70, t, record));
        QVERIFY(db.insertPulse(2, 5000, 70, 1, record));
        // The limit itself is included: 870, 871 and 3000 go, 869 stays. Session 2 keeps its beat
        // at 5000 although that is past the limit too.
        QVERIFY(db.deletePulseRowsFrom(1, 870));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(sessionID || ':' || time, ' ') FROM "
                                                "(SELECT sessionID, time FROM pulse ORDER BY id);")),
                 QStringLiteral("1:100 1:869 2:5000"));
    }

    // Uses the same unreadable changes as the whole read, so that both ways of reading are held to
    // the same rules.
    void pulseRowsVisitedOneByOne_data() { pulseReadFailsOnUnreadableRows_data(); }

    void pulseRowsVisitedOneByOne()
    {
        QFETCH(QString, change);
        const QString path = freshPath();
        ClassicDatabase db(path);
        HrvRecord record = sampleRecord();
        for (int i = 0; i < 3; ++i) {
            // Heart rate, raw rate and interval rise while the times fall from 100 to 98. Each row
            // is different, so a visit in another order than the whole read would show.
            record.hr = quint16(60 + i);
            QVERIFY(db.insertPulse(1, 100 - i, 70 + i, i, record));
        }
        QVERIFY(db.insertPulse(2, 5, 80, 1, record));
        QVector<PulseRecord> whole;
        QVERIFY(db.pulseRows(1, whole));
        QCOMPARE(whole.size(), 3);
        QVector<QByteArray> visited;
        // The row is turned into bytes inside the call, so the test does not rely on the record
        // staying valid after the visit.
        QVERIFY(db.forEachPulseRow(1, [&](const PulseRecord &row) { visited.append(row.toBytes()); }));
        QCOMPARE(visited.size(), whole.size());
        for (int i = 0; i < whole.size(); ++i)
            QCOMPARE(visited.at(i), whole.at(i).toBytes());
        int none = 0;
        // A session without beats is a success in which the function is not called once.
        QVERIFY(db.forEachPulseRow(3, [&](const PulseRecord &) { ++none; }));
        QCOMPARE(none, 0);

        RawConnection raw(path);
        QVERIFY2(raw.exec(change), qPrintable(raw.lastError()));
        int seen = 0;
        // Unlike pulseRows, which hands out nothing on failure, the visit has already passed on
        // the first row when it meets the bad second one. A caller has to look at the result
        // before it uses what it gathered.
        QVERIFY(!db.forEachPulseRow(1, [&](const PulseRecord &) { ++seen; }));
        QCOMPARE(seen, 1); // the rows before the bad one were visited, and are to be dropped
        // The bad row belongs to session 1, so the beats of session 2 can still be read.
        QVERIFY(db.forEachPulseRow(2, [&](const PulseRecord &) { ++seen; }));
    }

    // Cells of every stored kind read as their text always read; only a stored integer or a
    // real skips the text, and a real keeps the engine's rendering ("1.0e+20" is 1 as an integer).
    void pulseCellsReadAsTheirText_data()
    {
        // Each row is the assignment part of an UPDATE, followed by what the changed beat should
        // then read as. Cases that change the time keep the stored frequency value, and the other
        // way round the time stays 1200.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("time");
        QTest::addColumn<float>("lfPowerTotal");
        const float stored = sampleRecord().stats.lfPowerTotal;
        QTest::newRow("lowest 32-bit time") << "time = -2147483648" << true << INT_MIN << stored;
        // One past the largest 32-bit number. An integer cell has to fit and is not held at the
        // nearest end, as lenientInt would do.
        QTest::newRow("time past 32 bits") << "time = 2147483648" << false << 0 << stored;
        QTest::newRow("lowest 64-bit time") << "time = -9223372036854775808" << false << 0 << stored;
        // The text of this real begins with "1.0e+20", and reading an integer stops at the point,
        // so the result is 1. The same number written as an integer would be out of range and
        // fail.
        QTest::newRow("real time beyond 64 bits") << "time = 1e20" << true << 1 << stored;
        QTest::newRow("real time") << "time = 12.9" << true << 12 << stored;
        QTest::newRow("text time") << "time = '  -7 apples'" << true << -7 << stored;
        // A blob's bytes are taken as the UTF-16 text itself.
        QTest::newRow("blob time") << "time = X'34003100'" << true << 41 << stored;
        // The two bytes form a single UTF-16 character that is no digit. The case before it has
        // "4" and "1" as two characters of two bytes each and reads as 41.
        QTest::newRow("blob time of one UTF-16 unit") << "time = X'3431'" << false << 0 << stored;
        QTest::newRow("nn50 past 32 bits") << "nn50_total = 3000000000" << false << 0 << stored;
        // Nearest float of the 15-digit rendering (1.0), not of the stored double (1.0000001).
        QTest::newRow("real between two floats")
            << "lf_power_total = 1.000000059604645" << true << 1200 << 1.0f;
        // The REAL column turns the integer into a real, whose text has only 15 digits:
        // 9.22337203685478e+18.
        QTest::newRow("largest integer as real")
            << "lf_power_total = 9223372036854775807" << true << 1200 << 9.22337203685478e18f;
        // The text is not a number as a whole, so the column leaves it as text. The number at its
        // start, 2.5e3, is what gets read.
        QTest::newRow("text real") << "lf_power_total = '2.5e3xyz'" << true << 1200 << 2500.0f;
        QTest::newRow("negative real") << "lf_power_total = -0.375" << true << 1200 << -0.375f;
    }

    void pulseCellsReadAsTheirText()
    {
        QFETCH(QString, change);
        QFETCH(bool, readable);
        QFETCH(int, time);
        QFETCH(float, lfPowerTotal);
        const QString path = freshPath();
        ClassicDatabase db(path);
        QVERIFY(db.insertPulse(1, 1200, 70, 3, sampleRecord()));
        RawConnection raw(path);
        QVERIFY2(raw.exec(QStringLiteral("UPDATE pulse SET %1;").arg(change)), qPrintable(raw.lastError()));
        QVector<PulseRecord> records;
        QCOMPARE(db.pulseRows(1, records), readable);
        if (!readable) {
            // The only row cannot be read, so the list has to stay empty and there is nothing more
            // to compare.
            QVERIFY(records.isEmpty());
            return;
        }
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().time, time);
        // Bit for bit: a float comparison would take neighbouring floats as equal.
        quint32 actualBits = 0, expectedBits = 0;
        // Copying the bits into integers also tells 0.0 from -0.0, which compare as equal floats.
        std::memcpy(&actualBits, &records.first().stats.lfPowerTotal, sizeof actualBits);
        std::memcpy(&expectedBits, &lfPowerTotal, sizeof expectedBits);
        QCOMPARE(actualBits, expectedBits);
        // A column that no case changes, as a sign that the rest of the row was read from its own
        // places.
        QCOMPARE(records.first().t1, quint16(801));
    }

    void rawPacketCellsReadAsTheirText()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        RawConnection raw(path);
        // Three rows that mix all kinds of cells in the integer columns: numbers too large for 32
        // or 16 bits, reals, texts, blobs and NULL. The columns from bvp to pressure are the seven
        // 16-bit words of a chart row, and key is a single byte.
        QVERIFY2(raw.exec(QStringLiteral(
                     "INSERT INTO rawpacket (sessionID, time, bvp, gsr, temp, resp, resp2, bheg, "
                     "pressure, key) VALUES "
                     "(1, 9223372036854775807, 5000000000, -5000000000, NULL, 70000.7, 1e20, "
                     "X'2D3132', '  99x', -1), "
                     "(1, NULL, -1, 65536, 2147483648, -0.5, '+17', X'', 'x', 258), "
                     "(1, -9223372036854775808, 1.5e9, 3e9, -3e9, 123456789012, ' -40', 7, 8, 2.9);")),
                 qPrintable(raw.lastError()));

        // The rows as the text of every cell reads.
        SqliteConnection reference(path);
        SqliteRowSet text;
        QVERIFY(reference.fetchRows(
            reference.prepare(QStringLiteral("SELECT id, time, bvp, gsr, temp, resp, resp2, bheg, "
                                             "pressure, key FROM rawpacket WHERE sessionID=1;")),
            text, 10));
        QCOMPARE(text.size(), 3);

        // The 5 shows that the times are appended, which is why the rows below are compared with
        // an offset of one.
        QVector<int> times{5};
        QVector<ClassicDatabase::ChartRow> rows;
        QVERIFY(db.rawPackets(1, times, rows));
        QCOMPARE(times.size(), 4);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(times.first(), 5);
        for (int r = 0; r < 3; ++r) {
            // In the reference the id is column 0, so the time is column 1, the seven words are
            // columns 2 to 8 and the key is column 9. A word is the converted number cut to 16
            // bits, so the step to int comes first and the cut second.
            QCOMPARE(times.at(1 + r), ClassicDatabase::lenientInt(text.at(r).at(1)));
            for (int word = 0; word < 7; ++word)
                QCOMPARE(qFromLittleEndian<quint16>(rows.at(r).data() + 2 * word),
                         quint16(ClassicDatabase::lenientInt(text.at(r).at(2 + word))));
            QCOMPARE(rows.at(r)[24], quint8(ClassicDatabase::lenientInt(text.at(r).at(9))));
        }
        // A few by hand.
        QCOMPARE(times.at(1), INT_MAX);
        QCOMPARE(times.at(2), 0);
        QCOMPARE(times.at(3), INT_MIN);
        // 5000000000 is first held at INT_MAX, 0x7FFFFFFF, whose lower 16 bits are 0xFFFF. Cutting
        // the stored number directly would give another value.
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(0).data()), quint16(0xFFFF));
        // -5000000000 is held at INT_MIN, 0x80000000, whose lower 16 bits are all zero.
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(0).data() + 2), quint16(0));
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(0).data() + 4), quint16(0));
        // 70000.7 reads as 70000, and 70000 - 65536 leaves 4464.
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(0).data() + 6), quint16(70000 & 0xFFFF));
        // 1e20 again reads as 1, from the start of its text.
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(0).data() + 8), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(0).data() + 12), quint16(99));
        // The lowest byte of -1 is 255.
        QCOMPARE(rows.at(0)[24], quint8(255));
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(1).data() + 4), quint16(0xFFFF));
        // "-0.5" is read up to the point, which leaves zero.
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(1).data() + 6), quint16(0));
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(1).data() + 8), quint16(17));
        QCOMPARE(rows.at(2)[24], quint8(2));
    }

    void rawPacketsRebuildChartRows()
    {
        const QString path = freshPath();
        ClassicDatabase db(path);
        ClassicDatabase::ChartRow row{};
        // The third word is the largest 16-bit value, so a signed step on the way would show as a
        // wrong number.
        const quint16 words[7] = {1, 2, 65535, 4, 5, 6, 7};
        for (int i = 0; i < 7; ++i)
            qToLittleEndian<quint16>(words[i], row.data() + 2 * i);
        row[20] = 0xEE; // not stored
        row[24] = 0x81;
        // Byte 25 is not stored either: there are columns only for the seven words and for the key
        // in byte 24.
        row[25] = 5;
        QVERIFY(db.insertRawPacket(1, 1000, row));
        RawConnection raw(path);
        // Values too wide for their places: 65537 leaves 1, -1 leaves 65535, and the key 258
        // leaves 258 - 256 = 2.
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO rawpacket (sessionID, time, bvp, gsr, "
                                        "temp, resp, resp2, bheg, pressure, key) VALUES "
                                        "(1, 1001, 65537, -1, 0, 0, 0, 0, 0, 258);")));
        QVector<int> times{-1};
        QVector<ClassicDatabase::ChartRow> rows;
        QVERIFY(db.rawPackets(1, times, rows));
        QCOMPARE(times, (QVector<int>{-1, 1000, 1001}));
        QCOMPARE(rows.size(), 2);
        // Starts with all bytes zero, so the comparison also requires that the bytes set at 20 and
        // 25 have not come back.
        ClassicDatabase::ChartRow expected{};
        for (int i = 0; i < 7; ++i)
            qToLittleEndian<quint16>(words[i], expected.data() + 2 * i);
        expected[24] = 0x81;
        QVERIFY(rows.at(0) == expected);
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(1).data()), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(rows.at(1).data() + 2), quint16(65535));
        QCOMPARE(rows.at(1)[24], quint8(2));
        QCOMPARE(rows.at(1)[25], quint8(0));
        QVERIFY(cliIntegrityOk(path));
    }

    void unavailableDatabaseFailsEveryMethod()
    {
        // SQLite creates a missing file but not a missing folder, so the open fails. The object
        // still exists, and its methods have to report the failure in their usual way.
        ClassicDatabase db(m_dir.filePath(QStringLiteral("missing/Kestrilon.db")));
        QVERIFY(!db.isOpen());
        QVERIFY(!db.createTables());
        QVERIFY(!db.insertCustomer(QStringLiteral("a"), QString()));
        // Each kind of answer has its own sign of failure: false, 0 for a new session's id, and -1
        // for a customer that is looked up.
        QCOMPARE(db.insertSession(1), 0);
        QCOMPARE(db.findCustomerByName(QStringLiteral("a")), -1);
        QVector<int> ids, customerIds, times;
        QVERIFY(!db.sessions(ids, customerIds, times));
        QVERIFY(!db.replaceQuestionInSet(1, 2, 3));
        QVERIFY(!db.writeOption(QStringLiteral("x"), 1));
    }
};

QTEST_GUILESS_MAIN(tst_ClassicDatabase)
#include "tst_ClassicDatabase.moc"
