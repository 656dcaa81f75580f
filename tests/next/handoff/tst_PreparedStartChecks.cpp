/*
 * Checks the tests made before a prepared examination starts, by building a transfer or a session
 * row, changing one thing, and comparing the refusal text word for word. A fixture supplies the
 * databases and the receipt; most cases then edit the original database through SQL and call the
 * check inside failureOf. The first half covers the transferred questions, the database path and
 * the state of the preparation. The second half covers how a session row is stored and whether a
 * record still matches it. Each test works in its own temporary folders, so no case depends on
 * another.
 */
#include "PreparedSessionFixture.h"

#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/PreparedStartChecks.h"
#include "tests/next/PlanTestSupport.h"

#include <QFile>
#include <QTest>

using namespace PreparedFixture;
using StoreTest::sqlite;
using KestrilonNext::Store;

namespace {

// Must equal the text failureOf gives when the call raises nothing; it lets success and refusal
// share one message column.
const QString noErrorPreparedStartChecks = QStringLiteral("<no error>");
const QString changed = QStringLiteral("Prepared wording/order/settings changed; do not start");

}

class tst_PreparedStartChecks : public QObject
{
    Q_OBJECT

private slots:
    // Each row makes one edit to a transfer of three questions. The edits to single questions aim
    // at sn=2, so the check has to look past the first question.
    void classicChanges_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        QTest::newRow("unchanged") << "" << noErrorPreparedStartChecks;
        QTest::newRow("text") << "UPDATE questions SET text='Other?' WHERE sn=2" << changed;
        QTest::newRow("color") << "UPDATE questions SET color='#000000' WHERE sn=2" << changed;
        QTest::newRow("type") << "UPDATE questions SET type='C' WHERE sn=2" << changed;
        // 1-badflag flips the flag whichever value it holds, so the row is a real change for 0 and
        // for 1.
        QTest::newRow("badflag") << "UPDATE questions SET badflag=1-badflag WHERE sn=2" << changed;
        QTest::newRow("sn") << "UPDATE questions SET sn=5 WHERE sn=2" << changed;
        QTest::newRow("timernext") << "UPDATE questions SET timernext=3 WHERE sn=2" << changed;
        QTest::newRow("level") << "UPDATE questionsinset SET level=7 WHERE level=1" << changed;
        // Two of the three memberships remain, which is reported as missing questions rather than
        // as changed wording.
        QTest::newRow("membership removed") << "DELETE FROM questionsinset WHERE level=3" << "Prepared questions missing";
        // Copies the membership at level 3 to level 4: the three transferred questions are intact,
        // but the set now has four members.
        QTest::newRow("membership added")
            << "INSERT INTO questionsinset(questionset,question,level) SELECT questionset,question,4 FROM questionsinset WHERE level=3"
            << "Prepared question count changed";
        QTest::newRow("examinee deleted") << "DELETE FROM customer" << "Selected original examinee no longer exists";
    }

    // Runs the check with both values of its last argument. That argument decides whether the
    // preparation is looked at too, so a change in the original database must give the same
    // message either way.
    void classicChanges()
    {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        const Session s = transferred(folders, 3);
        if (!sql.isEmpty())
            QCOMPARE(sqlite(s.classicDatabase, sql), QString());
        // The hash is taken after the edit and compared after both calls, which shows that the
        // check leaves the file as it was, also when it refuses.
        const QByteArray before = StoreTest::fileSha256(s.classicDatabase);
        QCOMPARE(failureOf([&] { verifyTransferForStart(s.transfer, s.classicDatabase, false); }), message);
        QCOMPARE(failureOf([&] { verifyTransferForStart(s.transfer, s.classicDatabase, true); }), message);
        QCOMPARE(StoreTest::fileSha256(s.classicDatabase), before);
    }

    // The copy has the same content, so only its path can tell it apart: a transfer is bound to
    // one database file, not to equal data.
    void copyAtAnotherPathIsAnotherDatabase()
    {
        StoreTest::Folders folders;
        const Session s = transferred(folders, 2);
        const QString copy = folders.path(QStringLiteral("copy.db"));
        QVERIFY(QFile::copy(s.classicDatabase, copy));
        QCOMPARE(failureOf([&] { verifyTransferForStart(s.transfer, copy, false); }),
                 QStringLiteral("Transfer belongs to a different original database"));
        QCOMPARE(failureOf([&] { verifyTransferForStart(s.transfer, folders.path(QStringLiteral("none.db")), false); }),
                 QStringLiteral("An existing local database/file is required"));
    }

    // Freezing the exam again gives a newer snapshot than the one the transfer was made from. The
    // strict check (true) refuses that; the other (false) still passes, because the original
    // database did not change.
    void preparationNoLongerCurrent()
    {
        StoreTest::Folders folders;
        const Session s = transferred(folders, 2);
        {
            // The block ends the Store's life, and with it its hold on the file, before the check
            // reads the same preparation.
            Store store;
            store.open(s.prepDatabase, false);
            StoreTest::forceState(store, s.examId, QStringLiteral("draft"));
            store.freezeExam(s.examId, PlanTest::examiner);
        }
        QCOMPARE(failureOf([&] { verifyTransferForStart(s.transfer, s.classicDatabase, true); }),
                 QStringLiteral("Preparation is no longer current; do not start"));
        QCOMPARE(failureOf([&] { verifyTransferForStart(s.transfer, s.classicDatabase, false); }), noErrorPreparedStartChecks);
        {
            Store store;
            store.open(s.prepDatabase, false);
            StoreTest::forceState(store, s.examId, QStringLiteral("rehearsal"));
        }
        // The strict binding's own refusal passes through (reopening marks the rehearsal for recovery).
        QCOMPARE(failureOf([&] { verifyTransferForStart(s.transfer, s.classicDatabase, true); }),
                 QStringLiteral("Use a frozen READY exam, not an active rehearsal or mutable draft"));
    }

    // The SQL changes the only session row, which has id 1; the id column is the one asked for.
    // Zero and negative times are accepted, while a user id has to be a positive integer.
    void sessionRows_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<qint32>("id");
        QTest::addColumn<QString>("message");
        const QString storage = QStringLiteral("Invalid exact legacy session integer storage");
        QTest::newRow("plain") << "" << 1 << noErrorPreparedStartChecks;
        QTest::newRow("time 0") << "UPDATE sessions SET time=0" << 1 << noErrorPreparedStartChecks;
        QTest::newRow("time negative") << "UPDATE sessions SET time=-5" << 1 << noErrorPreparedStartChecks;
        // A table of an older build without column types keeps what was stored.
        const QString untyped = QStringLiteral("DROP TABLE sessions; CREATE TABLE sessions(id INTEGER PRIMARY KEY AUTOINCREMENT, userID, time);");
        QTest::newRow("userID text") << untyped + "INSERT INTO sessions VALUES(1,'1',5)" << 1 << storage;
        // Without a column type SQLite keeps 5.0 as a real number; a column declared INTEGER would
        // turn it into 5 and hide the case.
        QTest::newRow("time real") << untyped + "INSERT INTO sessions VALUES(1,1,5.0)" << 1 << storage;
        QTest::newRow("untyped integers") << untyped + "INSERT INTO sessions VALUES(1,1,5)" << 1 << noErrorPreparedStartChecks;
        // One more than 2147483647, the largest value a signed 32-bit integer holds.
        QTest::newRow("time 2^31") << "UPDATE sessions SET time=2147483648" << 1 << storage;
        QTest::newRow("userID 0") << "UPDATE sessions SET userID=0" << 1 << storage;
        QTest::newRow("userID NULL") << "UPDATE sessions SET userID=NULL" << 1 << storage;
        QTest::newRow("missing") << "" << 2 << "Prepared session binding changed";
        QTest::newRow("id 0") << "" << 0 << "Positive original session ID required";
    }

    void sessionRows()
    {
        QFETCH(QString, sql);
        QFETCH(qint32, id);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("c.db"));
        createClassicDatabase(db);
        // The first session has to get id 1, because the rows of the data table ask for that id.
        QCOMPARE(insertSession(db, insertCustomer(db)), 1);
        if (!sql.isEmpty())
            QCOMPARE(sqlite(db, sql), QString());
        ClassicDatabaseConnection connection(db, true);
        QCOMPARE(failureOf([&] { readClassicSessionRow(connection, id); }), message);
    }

    // A null time means "use the time really stored"; sessionBinding fills it in, since the value
    // is known only once the row exists.
    void sessionBinding_data()
    {
        QTest::addColumn<QJsonValue>("sessionId");
        QTest::addColumn<QJsonValue>("time");
        QTest::addColumn<QString>("message");
        const QString exact = QStringLiteral("Invalid exact legacy integer in prepared evidence");
        QTest::newRow("matching") << QJsonValue(1) << QJsonValue() << noErrorPreparedStartChecks;
        QTest::newRow("id as text") << QJsonValue(QStringLiteral("1")) << QJsonValue() << exact;
        // 1.5 must be refused, not cut down to 1, which would match the stored session.
        QTest::newRow("id fractional") << QJsonValue(1.5) << QJsonValue() << exact;
        QTest::newRow("other time") << QJsonValue(1) << QJsonValue(12345) << "Prepared session binding changed";
    }

    void sessionBinding()
    {
        QFETCH(QJsonValue, sessionId);
        QFETCH(QJsonValue, time);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("c.db"));
        createClassicDatabase(db);
        const qint32 customer = insertCustomer(db);
        QCOMPARE(insertSession(db, customer), 1);
        // Read back from the database, so the matching row does not depend on which time the
        // fixture wrote.
        const int stored = sqlite(db, QStringLiteral("SELECT time FROM sessions")).toInt();
        const QJsonObject record{{"session_id", sessionId},
                                 {"session_time", time.isUndefined() || time.isNull() ? QJsonValue(stored) : time},
                                 {"transfer", QJsonObject{{"customer_id", customer}}}};
        ClassicDatabaseConnection connection(db, true);
        QCOMPARE(failureOf([&] { verifySessionBinding(connection, record); }), message);
    }
};

QTEST_GUILESS_MAIN(tst_PreparedStartChecks)
#include "tst_PreparedStartChecks.moc"
