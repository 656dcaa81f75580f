/*
 * Checks reservePreparedSession, which binds a classic session to a transfer by storing a
 * reservation row in the options table and then writing a receipt file. The tests cover the
 * contract chosen for a set of requirements, the refusals, a failed receipt write, and changes
 * made by another connection while the start is held at a gate. A reservation is final: once its
 * row is committed, a second start is refused even if no receipt exists. Most tests share one
 * transferred exam and insert a session each, while those that alter the database more deeply make
 * their own folders.
 */
#include "PreparedSessionFixture.h"

#include "evidence/JsonDigest.h"
#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/PreparedSessionStart.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <thread>

using namespace PreparedFixture;
using StoreTest::sqlite;

namespace {

const QString noErrorPreparedSessionStart = QStringLiteral("<no error>");
// The answer to any second start, whether the first one finished or lost its receipt.
const QString reserved = QStringLiteral("This prepared session was already reserved; do not recreate missing evidence");

std::uint64_t zeroClockPreparedSessionStart() { return 0; }

QString reservations(const Session &s)
{
    // Counts the reservations of all sessions, so it only suits a test with a database of its own.
    // In the shared exam the rows of earlier tests remain, and the tests there ask for one exact
    // name instead.
    return sqlite(s.classicDatabase, QStringLiteral("SELECT COUNT(*) FROM options WHERE name LIKE 'native-prepared-session-%'"));
}

// Reads the receipt through the separate command line tool, so the file is also checked by a
// program other than the test. The wait has no time limit.
QString sidecarToolPreparedSessionStart(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json"), {path});
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

}

class tst_PreparedSessionStart : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;

private slots:
    void initTestCase() { m_exam.make(2); }
    void cleanupTestCase() { m_exam.release(); }
    // Runs before every test and points the environment back to the shared exam, which a test with
    // its own folders has left unset.
    void init() { m_exam.useFolders(); }

    // The flags number adds up the bits 1, 2, 4, 8 and 16 in the order named below. For example,
    // 11 is 1+2+8: finalization, digest and source clock.
    void requirements_data()
    {
        QTest::addColumn<int>("flags"); // bits: finalization, digest, room audio, source clock, audio clock
        QTest::addColumn<QString>("result"); // contract number, or the refusal
        QTest::newRow("none") << 0 << "1";
        QTest::newRow("finalization") << 1 << "2";
        QTest::newRow("finalization digest") << 3 << "3";
        QTest::newRow("finalization digest audio") << 7 << "4";
        QTest::newRow("finalization digest clock") << 11 << "5";
        // Room audio does not raise the contract once a source clock is asked for. Both 11 and 15
        // give contract 5, and only the room_audio_required key in the receipt tells them apart.
        QTest::newRow("finalization digest audio clock") << 15 << "5";
        QTest::newRow("all five") << 31 << "6";
        QTest::newRow("audio clock alone") << 16 << "Room audio host clock requires room audio, source clock, content digest and checked finalization";
        // 27 is every requirement but room audio (1+2+8+16), so one missing part is enough to
        // refuse the audio clock.
        QTest::newRow("audio clock without audio") << 27 << "Room audio host clock requires room audio, source clock, content digest and checked finalization";
        QTest::newRow("digest alone") << 2 << "Recording content digest requires checked finalization";
        QTest::newRow("audio without digest") << 5 << "Room audio requires sealed recording finalization";
        QTest::newRow("clock without digest") << 9 << "Source clock requires sealed recording finalization";
        QTest::newRow("clock alone") << 8 << "Source clock requires sealed recording finalization";
    }

    void requirements()
    {
        QFETCH(int, flags);
        QFETCH(QString, result);
        Session s = m_exam.base;
        // A session can be reserved only once and the database is shared by all rows, so each row
        // needs a new session.
        s.sessionId = insertSession(s.classicDatabase, s.customerId);
        PreparedSessionRequirements r;
        r.finalization = flags & 1;
        r.contentDigest = flags & 2;
        r.roomAudio = flags & 4;
        r.sourceClock = flags & 8;
        r.roomAudioHostClock = flags & 16;
        QJsonObject receipt;
        const QString message = failureOf([&] {
            receipt = reservePreparedSession(s.transfer, s.classicDatabase, s.sessionsFolder, s.sessionId, r);
        });
        const QString name = QStringLiteral("native-prepared-session-%1").arg(s.sessionId);
        bool isContract = false;
        // The result column is either a contract number or a message. Text such as "5" converts
        // and leads to the success checks; a message does not convert and leads to the refusal
        // checks.
        const int version = result.toInt(&isContract);
        // A refused set of requirements must leave no trace, neither a row nor a file, so the
        // session stays free for a correct start.
        if (!isContract) {
            QCOMPARE(message, result);
            QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("SELECT COUNT(*) FROM options WHERE name='%1'").arg(name)),
                     QStringLiteral("0"));
            QVERIFY(!QFileInfo::exists(preparedReceiptPath(s.sessionsFolder, s.sessionId)));
            return;
        }
        QCOMPARE(message, noErrorPreparedSessionStart);
        QCOMPARE(receipt.value("contract").toString(), QStringLiteral("native-prepared-session-%1").arg(version));
        // The list starts with the six common keys and grows with the requirements. Flags 11 give
        // ten keys, since the source clock brings two. It is sorted at the end because QJsonObject
        // returns its keys in sorted order.
        QStringList keys{"contract", "professional_ready", "session_id", "session_time", "timing", "transfer"};
        if (r.finalization) keys << "recording_finalization_required";
        if (r.contentDigest) keys << "recording_content_digest_required";
        if (r.roomAudio) keys << "room_audio_required";
        if (r.sourceClock) keys << "source_clock_required" << "source_clock";
        if (r.roomAudioHostClock) keys << "room_audio_host_clock_required";
        keys.sort();
        QCOMPARE(receipt.keys(), keys);
        QCOMPARE(receipt.value("session_id").toInt(), s.sessionId);
        QCOMPARE(receipt.value("session_time").toInt(),
                 sqlite(s.classicDatabase, QStringLiteral("SELECT time FROM sessions WHERE id=%1").arg(s.sessionId)).toInt());
        QCOMPARE(receipt.value("transfer").toObject(), s.transfer);
        // The returned object, the file on disk and the validator must agree, as later steps work
        // from the file and not from the returned value.
        QCOMPARE(readSessionSidecar(preparedReceiptPath(s.sessionsFolder, s.sessionId)), receipt);
        QCOMPARE(failureOf([&] { validatePreparedSessionRecord(receipt, s.sessionId); }), noErrorPreparedSessionStart);
        // The stored type is checked along with the value: SQLite can keep 1 as text or as an
        // integer, and both would print the same.
        QCOMPARE(sqlite(s.classicDatabase,
                        QStringLiteral("SELECT name,value,typeof(value) FROM options WHERE name='%1'").arg(name)),
                 name + QStringLiteral("|1|integer"));
    }

    void secondStartRefused()
    {
        Session s = m_exam.base;
        // This is the one test that reserves the session made with the shared exam. The other
        // tests insert their own, so none of them can meet this reservation.
        reserve(s, allRequirements());
        const QString path = preparedReceiptPath(s.sessionsFolder, s.sessionId);
        // The digest is taken before the second start and compared after it, to show that the
        // refused call did not rewrite the receipt.
        const QByteArray digest = StoreTest::fileSha256(path);
        const QString tool = sidecarToolPreparedSessionStart(path);
        QVERIFY(tool.contains(QStringLiteral("native-prepared-session-6")));
        QVERIFY(tool.contains(QStringLiteral("origin_ticks")));
        QCOMPARE(failureOf([&] {
                     reservePreparedSession(s.transfer, s.classicDatabase, s.sessionsFolder, s.sessionId, allRequirements());
                 }),
                 reserved);
        QCOMPARE(StoreTest::fileSha256(path), digest);
    }

    // The reservation is committed before the receipt is written. When the write fails the row
    // therefore stays, and the next start is refused rather than allowed to replace lost evidence.
    void failedReceiptWriteKeepsTheReservation()
    {
        Session s = m_exam.base;
        s.sessionId = insertSession(s.classicDatabase, s.customerId);
        const QByteArray leaf = QFileInfo(preparedReceiptPath(s.sessionsFolder, s.sessionId)).fileName().toUtf8();
        NewFile::setFaultForTesting([leaf](NewFile::Operation operation, const QByteArray &name) {
            // The receipt is written under a hidden pending name that holds its own.
            return operation == NewFile::Operation::Write && name.contains(leaf) ? ENOSPC : 0;
        });
        const QString message = failureOf([&] {
            reservePreparedSession(s.transfer, s.classicDatabase, s.sessionsFolder, s.sessionId, allRequirements());
        });
        // The fault is global and must be removed before the first comparison, since a failing
        // QCOMPARE returns and would leave it set for the tests that follow.
        NewFile::setFaultForTesting({});
        QCOMPARE(message, QStringLiteral("Evidence write failed; retain partial file"));
        // The partial receipt is kept under its pending name only: nothing torn stands under the
        // receipt's own name.
        QVERIFY(!QFileInfo::exists(preparedReceiptPath(s.sessionsFolder, s.sessionId)));
        // The pending name starts with a dot, so the listing needs QDir::Hidden to find it. Its
        // last part varies, hence the wildcard.
        QCOMPARE(QDir(s.sessionsFolder).entryList({QLatin1Char('.') + QString::fromUtf8(leaf) + QStringLiteral(".pending-*")},
                                                  QDir::Files | QDir::Hidden).size(),
                 1);
        QCOMPARE(sqlite(s.classicDatabase,
                        QStringLiteral("SELECT COUNT(*) FROM options WHERE name='native-prepared-session-%1'").arg(s.sessionId)),
                 QStringLiteral("1"));
        QCOMPARE(failureOf([&] {
                     reservePreparedSession(s.transfer, s.classicDatabase, s.sessionsFolder, s.sessionId, allRequirements());
                 }),
                 reserved);
    }

    // The options counter at the top of its ids: the reservation would take an id the backup check
    // refuses, or one past 32 bits. The start is refused and said, nothing is reserved and no receipt
    // is written; one below it, the last id is given.
    void reservationAtTheTopIdRefused_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("reservationId"); // empty: refused
        // An AUTOINCREMENT table gives out one more than its highest ID so far, which SQLite keeps
        // in sqlite_sequence. The old entry is deleted first because that table has no unique key,
        // and a plain insert would leave two entries for options.
        const QString counter = QStringLiteral("DELETE FROM sqlite_sequence WHERE name='options'; "
                                               "INSERT INTO sqlite_sequence (name, seq) VALUES ('options', %1);");
        QTest::newRow("counter at the highest id") << counter.arg(QStringLiteral("2147483646")) << QString();
        QTest::newRow("counter at the 32-bit top") << counter.arg(QStringLiteral("2147483647")) << QString();
        // Here the counter is not touched directly; a row with the highest 32-bit ID is planted,
        // so the next ID would also lie past the range.
        QTest::newRow("option at the 32-bit top")
            << QStringLiteral("INSERT INTO options (id, name, value) VALUES (2147483647, 'planted', 1);") << QString();
        // The limit from the other side: 2147483645 plus one is 2147483646, the last ID that may
        // be given, and this start succeeds.
        QTest::newRow("counter one below the highest id") << counter.arg(QStringLiteral("2147483645"))
                                                          << QStringLiteral("2147483646");
    }
    void reservationAtTheTopIdRefused()
    {
        QFETCH(QString, plant);
        QFETCH(QString, reservationId);
        // The planted counter would block every later reservation, so this test cannot use the
        // shared exam.
        StoreTest::Folders folders;
        Session s = transferred(folders, 2);
        s.sessionId = insertSession(s.classicDatabase, s.customerId);
        QCOMPARE(sqlite(s.classicDatabase, plant), QString());
        // The dump holds the schema and the rows as text, so comparing it before and after the
        // call shows a change anywhere in the database, not just in options.
        const QString before = sqlite(s.classicDatabase, QStringLiteral(".dump"));
        const QString message = failureOf([&] {
            reservePreparedSession(s.transfer, s.classicDatabase, s.sessionsFolder, s.sessionId, allRequirements());
        });
        const QString name = QStringLiteral("native-prepared-session-%1").arg(s.sessionId);
        if (!reservationId.isEmpty()) {
            QCOMPARE(message, noErrorPreparedSessionStart);
            QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("SELECT id FROM options WHERE name='%1'").arg(name)),
                     reservationId);
            return;
        }
        QCOMPARE(message, QStringLiteral("The original database has no free id left for a new row; nothing was changed."));
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral(".dump")), before);
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("SELECT count(*) FROM options WHERE name='%1'").arg(name)),
                 QStringLiteral("0"));
        QVERIFY(!QFileInfo::exists(preparedReceiptPath(s.sessionsFolder, s.sessionId)));
    }

    // In the first five rows the start fails on its input, the session row or the clock. In the
    // last two the row is inserted and then found wrong when it is checked, so the count of zero
    // afterwards shows that the insert was undone.
    void refusalsBeforeReserving_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("other examinee") << "person" << "Original session/person mismatch";
        QTest::newRow("id 0") << "id0" << "Positive original session ID required";
        QTest::newRow("no session row") << "norow" << "Prepared session binding changed";
        QTest::newRow("transfer edited") << "transfer" << "Prepared transfer receipt is invalid";
        QTest::newRow("clock unavailable") << "clock" << "Host monotonic source clock unavailable";
        QTest::newRow("reservation stored twice") << "twice" << "Prepared session reservation was not stored exactly once";
        QTest::newRow("reservation stored as 2") << "text" << "Prepared session reservation was not stored exactly once";
    }

    void refusalsBeforeReserving()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        Session s = transferred(folders, 1);
        s.sessionId = insertSession(s.classicDatabase, s.customerId);
        QJsonObject transfer = s.transfer;
        qint32 id = s.sessionId;
        // Gives the session to a new customer, the one with the highest ID, while the transfer
        // still belongs to the first examinee.
        if (change == "person")
            sqlite(s.classicDatabase, QStringLiteral("INSERT INTO customer(name) VALUES('B'); UPDATE sessions SET userID=(SELECT max(id) FROM customer)"));
        if (change == "id0") id = 0;
        if (change == "norow") id += 5;
        // Any edit breaks the transfer receipt, even of a field as plain as the actor's name.
        if (change == "transfer") transfer.insert("actor", "Other");
        if (change == "clock") MonotonicClock::setSourceForTesting(zeroClockPreparedSessionStart);
        // The trigger adds a second row with the same name. Its condition holds only for the
        // lowest ID of that name, so the row it adds does not set it off again.
        if (change == "twice")
            sqlite(s.classicDatabase, QStringLiteral("CREATE TRIGGER twice AFTER INSERT ON options WHEN NEW.id=(SELECT min(id) FROM options WHERE name=NEW.name) "
                                                     "BEGIN INSERT INTO options(name,value) VALUES(NEW.name,1); END"));
        // There is still exactly one row, but its value is 2 instead of 1, which must not count as
        // a reservation either.
        if (change == "text")
            sqlite(s.classicDatabase, QStringLiteral("CREATE TRIGGER astext AFTER INSERT ON options BEGIN UPDATE options SET value=2 WHERE id=NEW.id; END"));
        const QString result = failureOf([&] {
            reservePreparedSession(transfer, s.classicDatabase, s.sessionsFolder, id, allRequirements());
        });
        // Done for every row, whether or not the clock was replaced, and before the comparisons,
        // which may leave the function early.
        MonotonicClock::setSourceForTesting(nullptr);
        QCOMPARE(result, message);
        QCOMPARE(reservations(s), QStringLiteral("0"));
        QVERIFY(!QFileInfo::exists(preparedReceiptPath(s.sessionsFolder, s.sessionId)));
    }

    // At stage zero the start does not yet hold the write lock, so another connection can still
    // change the session. The start has to notice this after it goes on, which shows that the
    // examinee is checked against the row after the gate and not from an earlier read.
    void rowChangedWhileHeldAtStageZero()
    {
        Session s = m_exam.base;
        s.sessionId = insertSession(s.classicDatabase, s.customerId);
        auto gate = std::make_shared<SyntheticBindingGate>(0);
        QString message;
        std::atomic<bool> done{false};
        std::thread start([&] {
            message = failureOf([&] {
                reservePreparedSession(s.transfer, s.classicDatabase, s.sessionsFolder, s.sessionId, allRequirements(), gate);
            });
            done.store(true);
        });
        // Waits for either event. A start that fails before it reaches the gate never sets
        // entered, and without done this loop would not end.
        while (!gate->entered.load() && !done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done.load()) {
            // The thread has to be joined before QFAIL returns, because destroying a joinable
            // std::thread ends the program. The join also makes it safe to read message, which the
            // thread writes.
            start.join();
            QFAIL(qPrintable(message));
        }
        {
            // The inner block closes this connection before the gate opens, so the start does not
            // meet it still in use. Both writes must be finished before the gate's own time limit
            // runs out.
            ClassicDatabaseConnection other(s.classicDatabase, false);
            execOrThrow(other, QStringLiteral("INSERT INTO customer(name) VALUES('C')"));
            // lastInsertId is the customer added on the line above, so the session now points to
            // someone the transfer does not know.
            execOrThrow(other, QStringLiteral("UPDATE sessions SET userID=? WHERE id=?"), {other.lastInsertId(), s.sessionId});
        }
        gate->released.store(true);
        start.join();
        QCOMPARE(message, QStringLiteral("Original session/person mismatch"));
        QCOMPARE(sqlite(s.classicDatabase,
                        QStringLiteral("SELECT COUNT(*) FROM options WHERE name='native-prepared-session-%1'").arg(s.sessionId)),
                 QStringLiteral("0"));
    }

    // The counterpart to stage zero: at stage one the start holds the write lock, so the other
    // connection is turned away as busy and the session cannot change between the check and the
    // reservation.
    void stageOneHoldsTheWriteLock()
    {
        Session s = m_exam.base;
        s.sessionId = insertSession(s.classicDatabase, s.customerId);
        auto gate = std::make_shared<SyntheticBindingGate>(1);
        QString message;
        QJsonObject receipt;
        std::atomic<bool> done{false};
        std::thread start([&] {
            message = failureOf([&] {
                receipt = reservePreparedSession(s.transfer, s.classicDatabase, s.sessionsFolder, s.sessionId,
                                                 sourceClockRequirements(), gate);
            });
            done.store(true);
        });
        while (!gate->entered.load() && !done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done.load()) {
            start.join();
            QFAIL(qPrintable(message));
        }
        {
            ClassicDatabaseConnection other(s.classicDatabase, false);
            // Only the other writer fails. The start itself is not disturbed and finishes below
            // with contract 5, the result of sourceClockRequirements.
            QCOMPARE(failureOf([&] { execOrThrow(other, QStringLiteral("UPDATE sessions SET time=1 WHERE id=?"), {s.sessionId}); }),
                     QStringLiteral("The database is busy: another program is writing to it. Nothing was changed; "
                                    "try again in a moment."));
        }
        gate->released.store(true);
        start.join();
        QCOMPARE(message, noErrorPreparedSessionStart);
        QCOMPARE(receipt.value("contract").toString(), QStringLiteral("native-prepared-session-5"));
    }

    // No second thread is needed, because nobody opens the gate and the call has to return by its
    // own time limit. A forgotten gate may delay a start but must not hold the write lock for
    // good.
    void gateNeverReleased()
    {
        Session s = m_exam.base;
        s.sessionId = insertSession(s.classicDatabase, s.customerId);
        auto gate = std::make_shared<SyntheticBindingGate>(1);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(failureOf([&] {
                     reservePreparedSession(s.transfer, s.classicDatabase, s.sessionsFolder, s.sessionId, allRequirements(), gate);
                 }),
                 QStringLiteral("Synthetic session binding gate timed out"));
        // The elapsed time is in milliseconds. Together with entered it shows that the call really
        // waited at the gate for five seconds and did not fail earlier with the same text.
        QVERIFY(timer.elapsed() >= 5000);
        QVERIFY(gate->entered.load());
        // The wait ended before anything was committed, so the session has no reservation.
        QCOMPARE(sqlite(s.classicDatabase,
                        QStringLiteral("SELECT COUNT(*) FROM options WHERE name='native-prepared-session-%1'").arg(s.sessionId)),
                 QStringLiteral("0"));
        // Another stage is not held.
        auto other = std::make_shared<SyntheticBindingGate>(3);
        // The gate is set for stage 3 and asked at stage 0. The call must return at once and leave
        // entered false, so a test that waits for entered is not misled by a stage it did not
        // choose.
        QCOMPARE(failureOf([&] { waitSyntheticBindingGate(other, 0); }), noErrorPreparedSessionStart);
        QVERIFY(!other->entered.load());
    }
};

QTEST_GUILESS_MAIN(tst_PreparedSessionStart)
#include "tst_PreparedSessionStart.moc"
