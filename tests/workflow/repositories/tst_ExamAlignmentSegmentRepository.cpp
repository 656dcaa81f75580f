/*
 * Tests that ExamAlignmentSegmentRepository replaces all segments of one exam and lists them back
 * in a fixed order. Segments come from a small builder, and results are checked both through
 * listByExam and by reading the database file from outside with sqliteCli. Other tests lend the
 * repository a connection with an open RepositoryTransaction, to show that the caller alone
 * decides whether a replacement is kept. The remaining ones pin the error texts for a table that
 * is missing or too narrow.
 */
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/ExamAlignmentSegmentRepository.h"
#include "workflow/repositories/RepositoryTransaction.h"

#include <sqlite3.h>

#include <QDir>
#include <QtTest>

namespace {

// Builds a segment whose text fields hold fixed, distinct values, so that a swapped column shows
// up in the comparison. Passing 0 for the event or the sequence number means "none" and is stored
// as NULL.
ExamAlignmentSegmentRecord segment(int eventId, int sequenceNo, int start, int end)
{
    ExamAlignmentSegmentRecord r;
    r.exam_id = 999; // never stored: the exam id argument is
    r.event_id = eventId;
    r.chart_id = 2;
    r.sequence_no = sequenceNo;
    r.segment_type = QStringLiteral("response_window");
    r.start_package_no = start;
    r.end_package_no = end;
    r.timing_confidence = QStringLiteral("device_clock");
    r.source_type = QStringLiteral("analysis_run");
    r.segment_json = QStringLiteral("{\"k\":1}");
    return r;
}

// Returns the stored rows as exam:start pairs in row id order, so "1:100,1:10,2:1" shows both the
// owner and the insertion order of three rows.
QString stored(const QString &path)
{
    return sqliteCli(path, QStringLiteral(
        "SELECT group_concat(exam_id||':'||start_package_no, ',') FROM "
        "(SELECT * FROM exam_alignment_segments ORDER BY exam_alignment_segment_id);"));
}

}

// The tests share no state: those that need a database or a directory create their own, so they
// can run alone or in any order.
class tst_ExamAlignmentSegmentRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void replaceStoresUnderTheExamArgumentAndLists()
    {
        WorkflowTestDatabase db;
        ExamAlignmentSegmentRepository repo(db.path());
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.replaceForExam(1, {segment(5, 2, 100, 200), segment(0, 0, 10, 20)}, error));
        QVERIFY(repo.replaceForExam(2, {segment(6, 1, 1, 2)}, error));
        // Success leaves the error string as it was, so callers must go by the returned flag and
        // not by the text.
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(stored(db.path()), QStringLiteral("1:100,1:10,2:1"));
        // Picks the row built with event 0 and sequence 0. Both became NULL, while chart 2 stayed
        // an integer.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(event_id)||typeof(chart_id)||typeof(sequence_no) FROM "
                     "exam_alignment_segments WHERE start_package_no=10;")),
                 QStringLiteral("nullintegernull"));

        // The list starts with a foreign record, which must be gone after the call.
        QVector<ExamAlignmentSegmentRecord> list{segment(1, 1, 1, 1)};
        QVERIFY(repo.listByExam(1, list, error));
        QCOMPARE(list.size(), 2);
        // Inserted second but listed first, because its NULL sequence counts as 0 and sorts before
        // 2. The NULLs read back as 0.
        QCOMPARE(list.at(0).start_package_no, 10);
        QCOMPARE(list.at(0).event_id, 0);
        QCOMPARE(list.at(0).sequence_no, 0);
        const ExamAlignmentSegmentRecord &s = list.at(1);
        QVERIFY(s.exam_alignment_segment_id > 0);
        QCOMPARE(s.exam_id, 1);
        QCOMPARE(s.event_id, 5);
        QCOMPARE(s.chart_id, 2);
        QCOMPARE(s.sequence_no, 2);
        QCOMPARE(s.segment_type, QStringLiteral("response_window"));
        QCOMPARE(s.start_package_no, 100);
        QCOMPARE(s.end_package_no, 200);
        QCOMPARE(s.timing_confidence, QStringLiteral("device_clock"));
        QCOMPARE(s.source_type, QStringLiteral("analysis_run"));
        QCOMPARE(s.segment_json, QStringLiteral("{\"k\":1}"));
        QVERIFY(!s.created_at.isEmpty());
        QVERIFY(!s.updated_at.isEmpty());

        // A second replacement drops the earlier rows of that exam only.
        QVERIFY(repo.replaceForExam(1, {segment(7, 3, 300, 400)}, error));
        // Exam 2's row was not touched and keeps its lower id, so it now comes before the new row
        // of exam 1.
        QCOMPARE(stored(db.path()), QStringLiteral("2:1,1:300"));
        // An empty list is a valid replacement and simply deletes the exam's rows.
        QVERIFY(repo.replaceForExam(1, {}, error));
        QCOMPARE(stored(db.path()), QStringLiteral("2:1"));
    }

    void emptyTextsAreStoredNotDefaulted()
    {
        WorkflowTestDatabase db;
        ExamAlignmentSegmentRepository repo(db.path());
        ExamAlignmentSegmentRecord r = segment(1, 1, 1, 2);
        r.timing_confidence.clear();
        r.source_type.clear();
        r.segment_json.clear();
        QString error;
        QVERIFY(repo.replaceForExam(1, {r}, error));
        // Cleared strings are bound as empty text, so the column defaults do not step in. A NULL
        // in any of the three would turn up either as an empty result or as the type "null".
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT '['||timing_confidence||']['||source_type||']'||typeof(segment_json) "
                     "FROM exam_alignment_segments;")),
                 QStringLiteral("[][]text"));
    }

    void listOrder()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // NULL sequence sorts as 0; then event, start packet, row id.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO exam_alignment_segments(exam_id, event_id, sequence_no, segment_type, "
            "start_package_no, end_package_no) VALUES"
            "(1, 9, 2, 'a', 50, 60),"   // 1
            "(1, 3, NULL, 'b', 70, 80),"// 2
            "(1, 3, 0, 'c', 10, 20),"   // 3
            "(1, 1, 2, 'd', 90, 95),"   // 4
            "(1, 9, 2, 'e', 50, 55),"   // 5
            "(2, 1, 0, 'f', 1, 2);")));
        ExamAlignmentSegmentRepository repo(db.path());
        QVector<ExamAlignmentSegmentRecord> list;
        QString error;
        QVERIFY(repo.listByExam(1, list, error));
        QStringList order;
        for (const ExamAlignmentSegmentRecord &r : list)
            order << r.segment_type;
        // Rows c and b have sequence 0 and event 3, so start 10 goes before 70. Of the three with
        // sequence 2, d leads with event 1. Rows a and e tie up to start 50 and fall back to row
        // id; their end packets, 60 and 55, play no part.
        QCOMPARE(order, QStringList({"c", "b", "d", "a", "e"}));
        // Row b was inserted without these two columns, so the fallback values appear.
        QCOMPARE(list.at(1).timing_confidence, QStringLiteral("reconstructed"));
        QCOMPARE(list.at(1).source_type, QStringLiteral("analytics_reconstruction"));
    }

    // Inside the caller's transaction a failing insert takes the whole replacement (and the
    // caller's own earlier writes) back with the caller's rollback.
    void failingInsertRollsBackWithTheCaller_data()
    {
        QTest::addColumn<bool>("savepoint");
        QTest::newRow("caller began the transaction") << false;
        QTest::newRow("caller already inside one (savepoint)") << true;
    }

    void failingInsertRollsBackWithTheCaller()
    {
        QFETCH(bool, savepoint);
        WorkflowTestDatabase db;
        {
            // The block ends this repository before the dump is taken, so the starting rows are
            // already committed when the lender opens the file.
            ExamAlignmentSegmentRepository own(db.path());
            QString error;
            QVERIFY(own.replaceForExam(1, {segment(1, 1, 5, 6), segment(2, 2, 7, 8)}, error));
        }
        const QString before = cliDump(db.path());

        SqliteConnection lender(db.path());
        QVERIFY(lender.execute(QStringLiteral("PRAGMA foreign_keys=ON;")));
        // With a transaction already open, RepositoryTransaction must use a savepoint, since
        // SQLite does not nest BEGIN.
        if (savepoint)
            QVERIFY(lender.execute(QStringLiteral("BEGIN IMMEDIATE;")));
        {
            // Never committed, so leaving the block rolls back the audit row, the delete and the
            // first insert together.
            RepositoryTransaction transaction(lender);
            QVERIFY(transaction.begin());
            QCOMPARE(transaction.isSavepoint(), savepoint);
            QVERIFY(lender.execute(QStringLiteral(
                "INSERT INTO audit_log(entity_name, entity_id, action_type) VALUES('analysis', 1, 'run');")));
            ExamAlignmentSegmentRepository repo(lender);
            // The first record passes because its event 0 is stored as NULL, which a foreign key
            // does not check.
            QString error;
            // The second record names an event that does not exist.
            QVERIFY(!repo.replaceForExam(1, {segment(0, 1, 11, 12), segment(4040, 2, 13, 14)}, error));
            QCOMPARE(error, QStringLiteral("Failed to insert exam alignment segment: FOREIGN KEY constraint failed"));
            // The repository itself undid nothing: its delete and first insert are visible here.
            QVector<ExamAlignmentSegmentRecord> inside;
            QVERIFY(repo.listByExam(1, inside, error));
            // The two original segments are deleted and only the one starting at packet 11 went in
            // before the failure.
            QCOMPARE(inside.size(), 1);
            QCOMPARE(inside.first().start_package_no, 11);
        }
        if (savepoint) {
            // Rolling back to the savepoint leaves the outer transaction open. Committing it
            // afterwards shows that nothing of the failed work was still pending in it.
            QCOMPARE(sqlite3_get_autocommit(lender.handle()), 0);
            QVERIFY(lender.execute(QStringLiteral("COMMIT;")));
        }
        QCOMPARE(cliDump(db.path()), before);
    }

    void successfulReplacementCommitsWithTheCaller()
    {
        WorkflowTestDatabase db;
        SqliteConnection lender(db.path());
        RepositoryTransaction transaction(lender);
        QVERIFY(transaction.begin());
        // Working on the lent connection puts the writes into the caller's transaction; a
        // repository on the path would not see it.
        ExamAlignmentSegmentRepository repo(lender);
        QString error;
        QVERIFY(repo.replaceForExam(3, {segment(0, 1, 1, 2)}, error));
        // The check reads from outside the lender's connection, where uncommitted rows are
        // invisible, hence 0 until the commit.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM exam_alignment_segments;")),
                 QStringLiteral("0"));
        QVERIFY(transaction.commit());
        QCOMPARE(stored(db.path()), QStringLiteral("3:1"));
    }

    void withoutTableThePrepareMessages()
    {
        QTemporaryDir dir;
        ExamAlignmentSegmentRepository repo(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        QVector<ExamAlignmentSegmentRecord> list{segment(1, 1, 1, 1)};
        QString error;
        QVERIFY(!repo.listByExam(1, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam alignment segment list: no such table: exam_alignment_segments"));
        QVERIFY(list.isEmpty());
        // The delete comes first in a replacement, so a missing table is reported as a delete
        // failure and not as an insert failure.
        QVERIFY(!repo.replaceForExam(1, {segment(1, 1, 1, 1)}, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam alignment segment delete: no such table: exam_alignment_segments"));
    }

    void insertPrepareFailureAfterTheDelete()
    {
        // A table without the inserted columns: the delete runs, the insert cannot be prepared.
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("narrow.db"));
        {
            RawConnection raw(path);
            QVERIFY(raw.exec(QStringLiteral("CREATE TABLE exam_alignment_segments(exam_id INTEGER);"
                                            "INSERT INTO exam_alignment_segments VALUES(1);")));
        }
        // The delete needs exam_id alone, which this table has. The error then names event_id, the
        // first column of the insert that is lacking.
        ExamAlignmentSegmentRepository repo(path);
        QString error;
        QVERIFY(!repo.replaceForExam(1, {segment(1, 1, 1, 1)}, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam alignment segment insert: "
                                       "table exam_alignment_segments has no column named event_id"));
    }
};

QTEST_GUILESS_MAIN(tst_ExamAlignmentSegmentRepository)
#include "tst_ExamAlignmentSegmentRepository.moc"
