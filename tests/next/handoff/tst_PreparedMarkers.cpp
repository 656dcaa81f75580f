/*
 * Checks that the question and answer rows in the classic database agree with the event journal of
 * the same session. A test reserves a session, writes a journal and matching rows, reads both back
 * and passes them to reconcilePreparedMarkers, which returns a summary or throws at the first
 * difference. Other tests read marker rows directly to probe their value rules and row limit,
 * derive presentations with timings from the journal, or hold the reader at a gate inside its
 * snapshot. One transferred exam of three questions is shared, while the session tests each
 * reserve a session of their own.
 */
#include "PreparedSessionFixture.h"

#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedMarkers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <thread>

using namespace PreparedFixture;
using StoreTest::sqlite;

namespace {

const QString noErrorPreparedMarkers = QStringLiteral("<no error>");
const QString missing = QStringLiteral("Prepared marker is missing from the original database; retain all evidence");
const QString extra = QStringLiteral("Original database contains markers without matching prepared journal evidence");
const QString differs = QStringLiteral("Prepared question identity/order/display position differs between database and journal");

// JSON numbers are doubles, so the id is turned back into an integer for use in SQL. The index q
// is the place in the transfer's mapping, not the classic id.
qint64 legacyId(const Session &s, int q)
{
    return qint64(s.transfer.value("mapping").toArray().at(q).toObject().value("legacy_question_id").toDouble());
}

// The classic window's own markers for the fixture's journal (offsets at 100q+20, answers at 100q+30).
void writeMarkers(const Session &s, int questions)
{
    // Question 1, for example, gets a question row at time 120 and an answer row at 130 with
    // answer 0. Even questions are answered 1 (yes) and odd ones 0 (no), which has to match the
    // answers in the journal.
    for (int q = 0; q < questions; ++q) {
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("INSERT INTO sessionquestions(sessionID,time,question) VALUES(%1,%2,%3);"
                                                          "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(%1,%4,%3,%5)")
                                               .arg(s.sessionId).arg(100 * q + 20).arg(legacyId(s, q)).arg(100 * q + 30)
                                               .arg(q % 2 == 0 ? 1 : 0)),
                 QString());
    }
}

}

// Reserving a session per test keeps the rows apart: they share the classic database and are told
// apart by session id.
class tst_PreparedMarkers : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;

    Session session(const PreparedSessionRequirements &r = sourceClockRequirements()) { return m_exam.reserved(r); }

private slots:
    void initTestCase() { m_exam.make(3); }
    void cleanupTestCase() { m_exam.release(); }
    void init() { m_exam.useFolders(); }

    void markersReconcileWithTheJournal()
    {
        Session s = session();
        writeJournal(s);
        writeMarkers(s, 3);
        // Another session's markers are not read.
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(%1,5,1,7)")
                                               .arg(s.sessionId + 1000)),
                 QString());
        // The database is hashed before and after, to show that reading the markers leaves the
        // file unchanged.
        const QByteArray before = StoreTest::fileSha256(s.classicDatabase);
        const OriginalSessionMarkers markers = readOriginalSessionMarkers(s.classicDatabase, s.receipt);
        QCOMPARE(StoreTest::fileSha256(s.classicDatabase), before);
        QCOMPARE(markers.questionMarkers.size(), 3);
        QCOMPARE(markers.answerMarkers.size(), 3);
        // Question 1 was written at 130 with answer 0, which comes back as an explicit false.
        // Comparing the whole object also rules out further keys.
        QCOMPARE(markers.answerMarkers.at(1).toObject(),
                 (QJsonObject{{"display_position", 130}, {"legacy_question_id", double(legacyId(s, 1))}, {"answer", false}}));
        // A question marker has no answer key; keys() returns the names sorted.
        QCOMPARE(markers.questionMarkers.at(0).toObject().keys(), (QStringList{"display_position", "legacy_question_id"}));
        const QJsonObject journal = readPreparedEventJournal(s.journalPath, s.receipt);
        const QJsonObject reconciliation =
            reconcilePreparedMarkers(s.receipt, journal, markers.questionMarkers, markers.answerMarkers);
        // The whole summary is compared, so a key added, removed or renamed in the contract fails
        // here.
        QCOMPARE(reconciliation, (QJsonObject{{"contract", "native-prepared-marker-reconciliation-1"},
                                              {"status", "matched"},
                                              {"question_markers", 3},
                                              {"answer_markers", 3},
                                              {"journal_status", "operator_stopped_not_a_coverage_certificate"},
                                              {"read_only", true},
                                              {"professional_ready", false}}));
    }

    void markerRows_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        const QString boolean = QStringLiteral("Original answer is not an explicit Boolean");
        const QString identity = QStringLiteral("Invalid original marker identity/position");
        // An answer must be the integer 0 or 1. NULL, fractions and text are refused rather than
        // converted, so 1.5 does not become yes.
        QTest::newRow("answer 2") << "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(1,5,1,2)" << boolean;
        QTest::newRow("answer NULL") << "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(1,5,1,NULL)" << boolean;
        QTest::newRow("answer 1.5") << "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(1,5,1,1.5)" << boolean;
        QTest::newRow("answer text") << "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(1,5,1,'yes')" << boolean;
        QTest::newRow("answer 1") << "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(1,5,1,1)" << noErrorPreparedMarkers;
        // Positions are whole numbers from 0 upwards, and question ids start above 0.
        QTest::newRow("time -1") << "INSERT INTO sessionquestions(sessionID,time,question) VALUES(1,-1,1)" << identity;
        QTest::newRow("time 2.5") << "INSERT INTO sessionquestions(sessionID,time,question) VALUES(1,2.5,1)" << identity;
        QTest::newRow("question 0") << "INSERT INTO sessionquestions(sessionID,time,question) VALUES(1,3,0)" << identity;
        QTest::newRow("question NULL") << "INSERT INTO sessionquestions(sessionID,time,question) VALUES(1,3,NULL)" << identity;
        // With this table gone the question rows can still be read; the second read in the test is
        // the one that fails.
        QTest::newRow("no sessionanswers") << "DROP TABLE sessionanswers" << "Original marker schema unavailable";
    }

    void markerRows()
    {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("c.db"));
        createClassicDatabase(db);
        QCOMPARE(sqlite(db, sql), QString());
        ClassicDatabaseConnection connection(db, true);
        // The flag picks the table: false reads question rows and true reads answer rows. Both are
        // read in turn because a case spoils only one of them, and the first exception gives the
        // message.
        QCOMPARE(failureOf([&] {
                     readOriginalMarkerRows(connection, 1, false);
                     readOriginalMarkerRows(connection, 1, true);
                 }),
                 message);
    }

    void markerLimit()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("c.db"));
        createClassicDatabase(db);
        // The recursive query counts from 1 and stops at 100000, which inserts exactly that many
        // rows for session 1 in one statement.
        QCOMPARE(sqlite(db, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
                                           "INSERT INTO sessionquestions(sessionID,time,question) SELECT 1,i,1 FROM n")),
                 QString());
        ClassicDatabaseConnection connection(db, true);
        // The limit is inclusive: 100000 rows are returned in full, and the one added next, the
        // 100001st, makes the read fail instead of cutting the list short.
        QCOMPARE(readOriginalMarkerRows(connection, 1, false).size(), 100000);
        QCOMPARE(sqlite(db, QStringLiteral("INSERT INTO sessionquestions(sessionID,time,question) VALUES(1,1,1)")), QString());
        ClassicDatabaseConnection again(db, true);
        QCOMPARE(failureOf([&] { readOriginalMarkerRows(again, 1, false); }), QStringLiteral("Original marker limit exceeded"));
    }

    void reconciliationRefusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("question marker missing") << "dropq" << missing;
        QTest::newRow("extra answer row") << "extraa" << extra;
        QTest::newRow("answer 0 against yes") << "flip" << "Prepared answer differs between database and journal";
        QTest::newRow("position off by one") << "position" << differs;
        QTest::newRow("other classic question") << "question" << differs;
    }

    void reconciliationRefusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Session s = session();
        writeJournal(s);
        writeMarkers(s, 3);
        // The journal stays as written and only the marker lists are changed in memory, so the
        // message depends on the marker side alone.
        const QJsonObject journal = readPreparedEventJournal(s.journalPath, s.receipt);
        OriginalSessionMarkers m = readOriginalSessionMarkers(s.classicDatabase, s.receipt);
        if (change == "dropq") m.questionMarkers.removeLast();
        // Repeats the last answer, so four answer markers face three answers in the journal. The
        // extra row is refused although it equals a genuine one.
        if (change == "extraa") m.answerMarkers.append(m.answerMarkers.last());
        if (change == "flip" || change == "position" || change == "question") {
            // The first answer marker belongs to question 0: position 30, answer yes. The flip
            // leaves its identity and position right, so the answer message appears; moving it to
            // 31 or giving it the id of question 1 gives the identity message.
            QJsonObject a = m.answerMarkers.at(0).toObject();
            if (change == "flip") a.insert("answer", false);
            if (change == "position") a.insert("display_position", a.value("display_position").toDouble() + 1);
            if (change == "question") a.insert("legacy_question_id", double(legacyId(s, 1)));
            m.answerMarkers.replace(0, a);
        }
        QCOMPARE(failureOf([&] { reconcilePreparedMarkers(s.receipt, journal, m.questionMarkers, m.answerMarkers); }),
                 message);
    }

    void onsetWithoutOffsetNeedsNoMarker()
    {
        Session s = session();
        NativeSessionEvents events;
        events.open(s.journalPath, s.receipt);
        // The tick argument is 0 in these calls although the receipt has a source clock; the onset
        // read back below still carries host_counter_ticks.
        events.append("question_onset", 0, 10, 100, QString(), 0);
        events.append("question_offset", 0, 20, 200, QString(), 0);
        events.append("answer_selected", 0, 30, 300, "yes", 0);
        events.append("question_onset", 1, 110, 400, QString(), 0);
        events.append("paused", -1, 111, 450, QString(), 0);
        // A second pause without a resume between them is accepted, and both are counted for
        // question 1.
        events.append("paused", -1, 112, 470, QString(), 0);
        events.append("question_offset", 1, 120, 600, QString(), 0);
        events.append("answer_selected", 1, 130, 900, "no", 0);
        events.append("paused", -1, 140, 950, QString(), 0); // outside any presentation
        // Question 2 is shown but never ended. Since markers belong to offsets and answers, the
        // rows of the first two questions are enough for a match.
        events.append("question_onset", 2, 210, 1000, QString(), 0);
        events.stop(220, 1100, 0);
        writeMarkers(s, 2);
        // The writer object still exists at this point; stop() is enough to make the journal
        // readable.
        const QJsonObject journal = readPreparedEventJournal(s.journalPath, s.receipt);
        const OriginalSessionMarkers m = readOriginalSessionMarkers(s.classicDatabase, s.receipt);
        QCOMPARE(reconcilePreparedMarkers(s.receipt, journal, m.questionMarkers, m.answerMarkers).value("answer_markers").toInt(), 2);

        const QJsonObject p = buildPreparedPresentations(s.receipt, journal);
        QCOMPARE(p.value("contract").toString(), QStringLiteral("native-prepared-presentations-1"));
        QCOMPARE(p.value("answered_presentations").toInt(), 2);
        QCOMPARE(p.value("unanswered_presentations").toInt(), 1);
        QCOMPARE(p.value("timing_source").toString(), QStringLiteral("operator_host_clock_including_pauses_not_speech_detection"));
        QCOMPARE(p.value("journal_status").toString(), QStringLiteral("operator_stopped_not_a_coverage_certificate"));
        const QJsonArray list = p.value("presentations").toArray();
        QCOMPARE(list.size(), 3);
        const QJsonObject second = list.at(1).toObject();
        // Presentations are numbered from 1, so the one at index 1 is number 2.
        QCOMPARE(second.value("presentation").toInt(), 2);
        QCOMPARE(second.value("pause_events").toInt(), 2);
        // Host elapsed time from onset to offset: 600 - 400 = 200. The pauses at 450 and 470 are
        // not subtracted.
        QCOMPARE(second.value("control_held_ms").toInt(), 200);
        // Time from offset to answer: 900 - 600 = 300.
        QCOMPARE(second.value("selection_delay_ms").toInt(), 300);
        QCOMPARE(second.value("answer").toString(), QStringLiteral("no"));
        QCOMPARE(second.value("state").toString(), QStringLiteral("answer_selected"));
        QCOMPARE(second.value("legacy_type").toString(), QStringLiteral("N"));
        QCOMPARE(second.value("onset").toObject().keys(),
                 (QStringList{"display_position", "host_counter_ticks", "host_elapsed_ms", "source_clock_id"}));
        const QJsonObject third = list.at(2).toObject();
        // Without an offset the presentation keeps the state of a question still held, has no
        // offset key and counts as unanswered.
        QCOMPARE(third.value("state").toString(), QStringLiteral("question_control_held"));
        // The pause at 950 falls after the answer at 900 and before the onset at 1000, so neither
        // neighbour counts it.
        QCOMPARE(third.value("pause_events").toInt(), 0);
        QVERIFY(!third.contains("offset"));
        QCOMPARE(list.at(0).toObject().value("pause_events").toInt(), 0);
    }

    void snapshotGate()
    {
        Session s = session();
        writeJournal(s);
        // This gate is never released, so the reader has to give up by itself. The timer shows
        // that it waits at least five seconds, and the entered flag that it did reach the gate
        // rather than fail earlier.
        auto gate = std::make_shared<MarkerSnapshotGate>();
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(failureOf([&] { readOriginalSessionMarkers(s.classicDatabase, s.receipt, gate); }),
                 QStringLiteral("Cannot establish a read-only original marker snapshot"));
        QVERIFY(timer.elapsed() >= 5000);
        QVERIFY(gate->entered.load());

        // Released from another thread: both lists come from the state before a write that waits.
        auto held = std::make_shared<MarkerSnapshotGate>();
        writeMarkers(s, 1);
        OriginalSessionMarkers markers;
        // The reader runs in its own thread because it blocks at the gate until this one releases
        // it. The lambda holds references to locals, so it must be joined before they go out of
        // scope.
        std::thread reader([&] { markers = readOriginalSessionMarkers(s.classicDatabase, s.receipt, held); });
        while (!held->entered.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Set only once the reader has entered, so that it is certain to have stopped at the gate
        // first.
        held->released.store(true);
        reader.join();
        // The reader thread fills markers, which may therefore be looked at only after join().
        QCOMPARE(markers.questionMarkers.size(), 1);
        QCOMPARE(markers.answerMarkers.size(), 1);
    }

    void anotherDatabase()
    {
        Session s = session();
        // The session id makes the name unique, which matters because QFile::copy does not
        // overwrite an existing file.
        const QString copy = m_exam.folders->path(QStringLiteral("copy-%1.db").arg(s.sessionId));
        QVERIFY(QFile::copy(s.classicDatabase, copy));
        // The copy has the same bytes and the same session rows, yet it is refused: matching
        // contents do not make it the database that the receipt was issued for.
        QCOMPARE(failureOf([&] { readOriginalSessionMarkers(copy, s.receipt); }),
                 QStringLiteral("Prepared evidence belongs to another original database"));
    }
};

QTEST_GUILESS_MAIN(tst_PreparedMarkers)
#include "tst_PreparedMarkers.moc"
