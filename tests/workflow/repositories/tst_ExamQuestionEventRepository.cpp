/*
 * Tests ExamQuestionEventRepository against real SQLite databases: storing asked questions,
 * attaching answers to them later, listing and deleting them by exam. A test builds records with
 * ask(), writes them through the repository, then checks the result either by reading back through
 * listByExam or by querying the file directly with SQL, so a mistake shared by the repository's
 * write and read sides still shows. Most tests open the repository by path; two lend it an open
 * connection, to cover foreign keys and transactions owned by the caller. The tests share no
 * database, so they do not depend on their order.
 */
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/ExamQuestionEventRepository.h"
#include "workflow/repositories/RepositoryTransaction.h"

#include <QDir>
#include <QtTest>

namespace {

// Builds an ask that has no answer yet: answer_text, answered_at and answered_package_no keep
// their defaults. The legacy question id is derived from the question id, so question 8 gives 308
// and a mix-up of the two columns shows up in the round trip.
ExamQuestionEventRecord ask(int examId, int questionId, int sequenceNo)
{
    ExamQuestionEventRecord r;
    r.exam_id = examId;
    r.legacy_session_id = 21;
    r.chart_id = 2;
    r.question_id = questionId;
    r.legacy_question_id = 300 + questionId;
    r.sequence_no = sequenceNo;
    r.issue_id = 4;
    r.question_type = QStringLiteral("relevant");
    r.actual_wording_used = QStringLiteral("Did you take the cash box?");
    r.asked_at = QStringLiteral("2026-03-04 10:00:00");
    r.operator_marker_time = QStringLiteral("2026-03-04 10:00:01");
    r.asked_package_no = 1200;
    r.marker_package_no = 1210;
    r.capture_state = QStringLiteral("captured");
    r.capture_note = QStringLiteral("clean");
    return r;
}

// Condenses the table to one string of id:answer:package entries in row order, for example
// "1::null,2:No:1300". A NULL answer text would print as "-", so the empty middle part in the
// expected strings also proves that unanswered rows hold an empty text. The ordered subquery gives
// group_concat its rows by event_id.
QString answers(const QString &path)
{
    return sqliteCli(path, QStringLiteral(
        "SELECT group_concat(event_id||':'||COALESCE(answer_text,'-')||':'||"
        "COALESCE(answered_package_no,'null'), ',') FROM (SELECT * FROM exam_question_events "
        "ORDER BY event_id);"));
}

}

// QtTest runs the private slots as test functions. Adding a slot here is enough to add a test; no
// list has to be kept elsewhere.
class tst_ExamQuestionEventRepository : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before the tests, and a failure here skips them, so a broken database
    // setup is reported once with its own message instead of as many unrelated failures.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void insertAndListRoundTrip()
    {
        WorkflowTestDatabase db;
        ExamQuestionEventRepository repo(db.path());
        ExamQuestionEventRecord r = ask(1, 8, 3);
        // The marker text shows that a successful call leaves the caller's error string alone, so
        // callers must go by the return value and not by an empty error.
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(r.event_id > 0);
        // The list starts with an unrelated entry. A size of 1 after the call proves that
        // listByExam replaces the content instead of appending to it.
        QVector<ExamQuestionEventRecord> list{ask(9, 9, 9)};
        QVERIFY(repo.listByExam(1, list, error));
        QCOMPARE(list.size(), 1);
        const ExamQuestionEventRecord &e = list.first();
        QCOMPARE(e.event_id, r.event_id);
        QCOMPARE(e.exam_id, 1);
        QCOMPARE(e.legacy_session_id, 21);
        QCOMPARE(e.chart_id, 2);
        QCOMPARE(e.question_id, 8);
        QCOMPARE(e.legacy_question_id, 308);
        QCOMPARE(e.sequence_no, 3);
        QCOMPARE(e.issue_id, 4);
        QCOMPARE(e.question_type, r.question_type);
        QCOMPARE(e.actual_wording_used, r.actual_wording_used);
        // The answer side of an ask that was just inserted reads back as empty texts and package
        // number 0.
        QVERIFY(e.answer_text.isEmpty());
        QCOMPARE(e.asked_at, r.asked_at);
        QVERIFY(e.answered_at.isEmpty());
        QCOMPARE(e.operator_marker_time, r.operator_marker_time);
        QCOMPARE(e.asked_package_no, 1200);
        QCOMPARE(e.answered_package_no, 0);
        QCOMPARE(e.marker_package_no, 1210);
        QCOMPARE(e.capture_state, QStringLiteral("captured"));
        QCOMPARE(e.capture_note, QStringLiteral("clean"));
        // The record never set the two timestamps, so they are filled in while storing.
        QVERIFY(!e.created_at.isEmpty());
        QVERIFY(!e.updated_at.isEmpty());
    }

    // Ids and package numbers of 0 mean "none" and become NULL in the table, while sequence_no
    // keeps its 0 and the texts are stored as empty strings.
    void zeroOptionalValuesAreStoredAsNull()
    {
        WorkflowTestDatabase db;
        ExamQuestionEventRepository repo(db.path());
        ExamQuestionEventRecord r;
        r.exam_id = 5;
        QString error;
        QVERIFY2(repo.insert(r, error), qPrintable(error));
        // One string covers eight typeof results, then the sequence number, the bracketed capture
        // state and the type of the answer text. The empty brackets show that the repository
        // writes the empty state explicitly, since the column default would give "captured".
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(legacy_session_id)||typeof(chart_id)||typeof(question_id)||"
                     "typeof(legacy_question_id)||typeof(issue_id)||typeof(asked_package_no)||"
                     "typeof(answered_package_no)||typeof(marker_package_no)||'|'||sequence_no||'|['||"
                     "capture_state||']'||typeof(answer_text) FROM exam_question_events;")),
                 QStringLiteral("nullnullnullnullnullnullnullnull|0|[]text"));
        QVector<ExamQuestionEventRecord> list;
        QVERIFY(repo.listByExam(5, list, error));
        // Reading turns NULL back into 0, so the caller gets the same value it stored.
        QCOMPARE(list.first().question_id, 0);
        QCOMPARE(list.first().asked_package_no, 0);
    }

    // An answer is matched by exam, question and sequence number together. Four asks are stored:
    // two with the same key, one that differs in sequence and one that differs in exam. The last
    // two must stay unanswered throughout.
    void answersLandOnTheNewestUnansweredAsk()
    {
        WorkflowTestDatabase db;
        ExamQuestionEventRepository repo(db.path());
        ExamQuestionEventRecord older = ask(1, 8, 3);
        ExamQuestionEventRecord newer = ask(1, 8, 3);
        ExamQuestionEventRecord otherSequence = ask(1, 8, 4);
        ExamQuestionEventRecord otherExam = ask(2, 8, 3);
        QString error;
        for (ExamQuestionEventRecord *r : {&older, &newer, &otherSequence, &otherExam})
            QVERIFY(repo.insert(*r, error));

        // Both older and newer match this key; the row inserted later takes the answer.
        QVERIFY(repo.recordAnswer(1, 8, 3, QStringLiteral("No"), 1300,
                                  QStringLiteral("2026-03-04 10:00:05"), error));
        QCOMPARE(answers(db.path()),
                 QStringLiteral("%1::null,%2:No:1300,%3::null,%4::null")
                     .arg(older.event_id).arg(newer.event_id).arg(otherSequence.event_id)
                     .arg(otherExam.event_id));
        // The newer ask is now answered, so the same key falls through to the older one. Package
        // number 0 is stored as NULL here too, which is why the expected text reads "Yes:null".
        QVERIFY(repo.recordAnswer(1, 8, 3, QStringLiteral("Yes"), 0,
                                  QStringLiteral("2026-03-04 10:00:09"), error));
        QCOMPARE(answers(db.path()),
                 QStringLiteral("%1:Yes:null,%2:No:1300,%3::null,%4::null")
                     .arg(older.event_id).arg(newer.event_id).arg(otherSequence.event_id)
                     .arg(otherExam.event_id));
        // With both matching asks answered, a third answer finds no row. The call still returns
        // true, so success does not mean that an answer was stored; only the unchanged dump shows
        // that nothing was written.
        const QString before = cliDump(db.path());
        QVERIFY(repo.recordAnswer(1, 8, 3, QStringLiteral("Third"), 5,
                                  QStringLiteral("2026-03-04 10:00:10"), error));
        QCOMPARE(cliDump(db.path()), before);

        QVector<ExamQuestionEventRecord> list;
        QVERIFY(repo.listByExam(1, list, error));
        // The first entry is the older ask: it shares sequence 3 with the newer one and has the
        // lower row id. Its NULL package number reads as 0.
        QCOMPARE(list.first().answered_package_no, 0);
        QCOMPARE(list.first().answered_at, QStringLiteral("2026-03-04 10:00:09"));
    }

    // Whether an ask counts as answered depends on its answer time, not on its answer text. The
    // first answer comes with an empty time, so the row still matches and the second answer
    // overwrites both text and package number.
    void anEmptyAnswerTimeStaysMatchable()
    {
        WorkflowTestDatabase db;
        ExamQuestionEventRepository repo(db.path());
        ExamQuestionEventRecord r = ask(1, 8, 3);
        QString error;
        QVERIFY(repo.insert(r, error));
        QVERIFY(repo.recordAnswer(1, 8, 3, QStringLiteral("first"), 1, QString(), error));
        QVERIFY(repo.recordAnswer(1, 8, 3, QStringLiteral("second"), 2,
                                  QStringLiteral("2026-03-04 10:00:05"), error));
        QCOMPARE(answers(db.path()), QStringLiteral("%1:second:2").arg(r.event_id));
    }

    // Question 0 is stored as NULL, and in SQL NULL is not equal to 0. An answer for question 0
    // therefore matches nothing, and the call returns true without changing the database.
    void anAskWithoutQuestionNeverTakesAnAnswer()
    {
        WorkflowTestDatabase db;
        ExamQuestionEventRepository repo(db.path());
        ExamQuestionEventRecord r = ask(1, 0, 3);
        QString error;
        QVERIFY(repo.insert(r, error));
        const QString before = cliDump(db.path());
        QVERIFY(repo.recordAnswer(1, 0, 3, QStringLiteral("No"), 9, QStringLiteral("t"), error));
        QCOMPARE(cliDump(db.path()), before);
    }

    void listOrdersBySequenceThenRowAndStopsAtLimit()
    {
        WorkflowTestDatabase db;
        ExamQuestionEventRepository repo(db.path());
        QString error;
        QList<int> ids;
        // Inserting the sequences 2, 1, 2, 1 separates the two sort keys. Sequence 1 belongs to
        // the second and fourth row and sequence 2 to the first and third, so the expected order
        // of insert positions is 1, 3, 0, 2.
        for (int sequence : {2, 1, 2, 1}) {
            ExamQuestionEventRecord r = ask(1, 8, sequence);
            QVERIFY(repo.insert(r, error));
            ids << r.event_id;
        }
        QVector<ExamQuestionEventRecord> list;
        QVERIFY(repo.listByExam(1, list, error));
        QCOMPARE(list.size(), 4);
        QCOMPARE(list.at(0).event_id, ids.at(1));
        QCOMPARE(list.at(1).event_id, ids.at(3));
        QCOMPARE(list.at(2).event_id, ids.at(0));
        QCOMPARE(list.at(3).event_id, ids.at(2));

        // Fills exam 3 in a single statement with sequence numbers 1 to 10002, giving only exam_id
        // and sequence_no so that the remaining columns take their defaults.
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10002) "
            "INSERT INTO exam_question_events(exam_id, sequence_no) SELECT 3, i FROM n;")));
        QVERIFY(repo.listByExam(3, list, error));
        QCOMPARE(list.size(), ExamQuestionEventRepository::listLimit);
        // The list is cut at its end: the lowest sequence numbers are kept and 10001 and 10002 are
        // dropped.
        QCOMPARE(list.last().sequence_no, 10000);
        // Written elsewhere: NULL texts and the column default read back as stored.
        QCOMPARE(list.first().capture_state, QStringLiteral("captured"));
        QVERIFY(list.first().question_type.isEmpty());
    }

    void removeByExamDeletesOnlyThatExam()
    {
        WorkflowTestDatabase db;
        ExamQuestionEventRepository repo(db.path());
        ExamQuestionEventRecord a = ask(1, 8, 1);
        ExamQuestionEventRecord b = ask(1, 8, 2);
        ExamQuestionEventRecord c = ask(2, 8, 1);
        QString error;
        QVERIFY(repo.insert(a, error));
        QVERIFY(repo.insert(b, error));
        QVERIFY(repo.insert(c, error));
        QVERIFY(repo.removeByExam(1, error));
        // Removing an exam that has no events is a success, not an error.
        QVERIFY(repo.removeByExam(77, error));
        // group_concat would list an id per remaining row, so the single "2" proves both that the
        // rows of exam 1 are gone and that the other exam kept its one row.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT group_concat(exam_id) FROM exam_question_events;")),
                 QStringLiteral("2"));
    }

    // With foreign keys on (as the analysis-run saver has them), a dangling reference is
    // refused with SQLite's text and nothing is stored.
    void foreignKeyRefusalOnALentConnection()
    {
        WorkflowTestDatabase db;
        SqliteConnection lender(db.path());
        QVERIFY(lender.execute(QStringLiteral("PRAGMA foreign_keys=ON;")));
        ExamQuestionEventRepository repo(lender);
        // Question and issue are 0 and so stored as NULL, which SQLite does not check against a
        // parent row. Exam 4242 was never created in this test.
        ExamQuestionEventRecord r = ask(4242, 0, 1);
        r.issue_id = 0;
        // A preset id shows that a refused insert does not overwrite event_id in the caller's
        // record.
        r.event_id = 6;
        QString error;
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to insert exam question event: FOREIGN KEY constraint failed"));
        QCOMPARE(r.event_id, 6);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM exam_question_events;")),
                 QStringLiteral("0"));
    }

    void lentConnectionWritesJoinTheLendersTransaction()
    {
        WorkflowTestDatabase db;
        SqliteConnection lender(db.path());
        {
            // The guard is declared before the repository in this scope, so C++ destroys the
            // repository first and rolls back afterwards.
            RepositoryTransaction transaction(lender);
            QVERIFY(transaction.begin());
            ExamQuestionEventRepository repo(lender);
            ExamQuestionEventRecord r = ask(1, 8, 1);
            QString error;
            QVERIFY(repo.insert(r, error));
            QVERIFY(repo.recordAnswer(1, 8, 1, QStringLiteral("No"), 3, QStringLiteral("t"), error));
            QVector<ExamQuestionEventRecord> list;
            // The list runs on the same connection, so it sees the insert and the answer although
            // neither is committed.
            QVERIFY(repo.listByExam(1, list, error));
            QCOMPARE(list.size(), 1);
            QCOMPARE(list.first().answer_text, QStringLiteral("No"));
            // Not committed: destroying the guard rolls back.
        }
        // The repository is gone by now, but the lent connection must still be open: the
        // repository borrows it and does not close it.
        QVERIFY(lender.isOpen());
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM exam_question_events;")),
                 QStringLiteral("0"));
    }

    void withoutTableThePrepareMessages()
    {
        QTemporaryDir dir;
        // The path names a database without any tables, so each statement already fails while it
        // is being prepared. The messages consist of a fixed text per operation followed by
        // SQLite's own reason.
        ExamQuestionEventRepository repo(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        ExamQuestionEventRecord r = ask(1, 1, 1);
        QVector<ExamQuestionEventRecord> list{r};
        QString error;
        const QString tail = QStringLiteral(": no such table: exam_question_events");
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam question event insert") + tail);
        QVERIFY(!repo.recordAnswer(1, 1, 1, QString(), 0, QString(), error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam question event answer update") + tail);
        QVERIFY(!repo.listByExam(1, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam question event list") + tail);
        // The list went in with one record. It is emptied even when the call fails, so a caller
        // cannot mistake old entries for a result.
        QVERIFY(list.isEmpty());
        QVERIFY(!repo.removeByExam(1, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam question event delete") + tail);

        // A directory cannot be opened as a database. Without a handle there is no SQLite reason
        // to append, and the fixed text stands alone.
        ExamQuestionEventRepository noHandle(dir.path());
        QVERIFY(!noHandle.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam question event insert"));
    }

    void textKeepsEmbeddedNul()
    {
        WorkflowTestDatabase db;
        ExamQuestionEventRepository repo(db.path());
        ExamQuestionEventRecord r = ask(1, 8, 1);
        // The note is three characters long with a NUL in the middle. If the text were bound or
        // read up to its terminator, only "a" would come back.
        r.capture_note = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QString error;
        QVERIFY(repo.insert(r, error));
        QVector<ExamQuestionEventRecord> list;
        QVERIFY(repo.listByExam(1, list, error));
        QCOMPARE(list.first().capture_note, r.capture_note);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ExamQuestionEventRepository)
#include "tst_ExamQuestionEventRepository.moc"
