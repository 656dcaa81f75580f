/*
 * Checks the repositories that store pretest reviews, one row for a question set and one for a
 * question within a set, against SQLite databases. The database tests build a fresh
 * WorkflowTestDatabase, open a repository on its path, drive save and the readers with sample
 * records, and mostly confirm the result a second way through sqliteCli or cliDump, so that
 * matching mistakes in reader and writer would still show. The record's own id steers save: 0
 * inserts and writes the new key back, anything else updates. Refusal tests dump the database
 * before the failing calls and compare it afterwards. The last two tests need no database: one
 * points the repositories at a directory, the other feeds hand-built rows to the readers.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/QuestionPretestReviewRepository.h"
#include "workflow/repositories/QuestionSetPretestReviewRepository.h"

#include <QtTest>

namespace {

// The review id stays at its default of 0, so the first save of this record is an insert. Lock
// fields are left unset too; tests that need them fill them in.
QuestionSetPretestReviewRecord sampleSetReview(int setId = 3)
{
    QuestionSetPretestReviewRecord r;
    r.question_set_id = setId;
    r.review_status = QStringLiteral("in_progress");
    r.reviewed_by = QStringLiteral("examiner.a");
    r.reviewed_at = QStringLiteral("2026-05-01T10:00:00");
    r.notes = QStringLiteral("Started with the examinee");
    return r;
}

// The status 'understood' is accepted for a question but refused for a set, so the two sample
// builders cannot share one status value.
QuestionPretestReviewRecord sampleQuestionReview(int setId, int questionId)
{
    QuestionPretestReviewRecord r;
    r.question_set_id = setId;
    r.question_id = questionId;
    r.review_status = QStringLiteral("understood");
    r.reviewed_by = QStringLiteral("examiner.a");
    // The apostrophes here and in wording_change_note would end a quoted SQL literal, so the round
    // trip holds only if the text reaches SQLite as a value and not as part of the statement.
    r.clarification_notes = QStringLiteral("explained 'remove'");
    r.clarification_reason = QStringLiteral("word unclear");
    r.paraphrase_notes = QStringLiteral("take it out of the room");
    r.operator_notes = QStringLiteral("calm");
    // Set to true because false is what an unfilled record holds; a reader that skipped the column
    // would otherwise pass.
    r.wording_changed_flag = true;
    r.wording_change_note = QStringLiteral("'take' became 'remove'");
    // A null QString, so saving this sample also passes a text field that has no value.
    r.review_exception_reason = QString();
    r.original_question_text = QStringLiteral("Did you take the cash box?");
    r.reviewed_at = QStringLiteral("2026-05-01T10:05:00");
    return r;
}

}

// Qt Test runs the private slots in declaration order and calls a slot once per row of the
// matching _data slot. No test relies on rows left by another, so they can be reordered or run
// singly.
class tst_PretestReviewRepositories : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. If it fails, Qt Test skips the rest, which gives one clear
    // setup message instead of a failure in every test.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // ---- set-level reviews

    void missingSetReviewReadsAsFreshPendingRecord()
    {
        WorkflowTestDatabase db;
        QuestionSetPretestReviewRepository repo(db.path());
        // The record starts out full of foreign values (set 99, id 12, locked), so the checks
        // below prove that the lookup resets it rather than leaving fields alone.
        QuestionSetPretestReviewRecord out = sampleSetReview(99);
        out.question_set_review_id = 12;
        out.is_locked = true;
        // A marker text: a successful call has to leave the error string as it was, so callers
        // cannot use an emptied string as the sign of success.
        QString error = QStringLiteral("untouched");
        // Finding no row counts as success. Callers tell a missing review from a stored one by the
        // id of 0, not by the return value.
        QVERIFY(repo.getByQuestionSet(5, out, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(out.question_set_review_id, 0);
        // The fresh record carries the requested set 5, not the 99 it came in with, which is what
        // makes it ready to save.
        QCOMPARE(out.question_set_id, 5);
        QCOMPARE(out.review_status, QStringLiteral("pending"));
        QVERIFY(!out.is_locked);
        QVERIFY(out.reviewed_by.isEmpty());
        QVERIFY(out.notes.isEmpty());

        // Saving it as it came back inserts the row.
        QVERIFY2(repo.save(out, error), qPrintable(error));
        QVERIFY(out.question_set_review_id > 0);
        // typeof(notes) gives 'text' for an empty string and 'null' for NULL, so the last part of
        // the expected row shows that unset notes are stored as empty text.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT question_set_id||'|'||review_status||'|'||is_locked||'|'||typeof(notes) "
                     "FROM question_set_pretest_reviews_v2;")),
                 QStringLiteral("5|pending|0|text"));
    }

    void setReviewSaveInsertsThenUpdates()
    {
        WorkflowTestDatabase db;
        QuestionSetPretestReviewRepository repo(db.path());
        QuestionSetPretestReviewRecord review = sampleSetReview();
        QString error;
        QVERIFY2(repo.save(review, error), qPrintable(error));
        // The insert wrote the new key into the record. Keeping the same record for the next save
        // is what turns that save into an update.
        const int id = review.question_set_review_id;
        QVERIFY(id > 0);

        review.review_status = QStringLiteral("locked");
        review.is_locked = true;
        review.locked_by = QStringLiteral("examiner.a");
        review.locked_at = QStringLiteral("2026-05-01T11:00:00");
        review.lock_reason = QStringLiteral("complete");
        // Lock and unlock details are filled together although the status says locked. The save
        // accepts the mix, so keeping these fields consistent is up to the caller.
        review.unlocked_by = QStringLiteral("supervisor.b");
        review.unlocked_at = QStringLiteral("2026-05-02T09:00:00");
        review.unlock_reason = QStringLiteral("wording fix");
        review.completion_exception_reason = QStringLiteral("one question skipped");
        QVERIFY2(repo.save(review, error), qPrintable(error));
        QCOMPARE(review.question_set_review_id, id);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_set_pretest_reviews_v2;")),
                 QStringLiteral("1"));

        // Read into a new record, so that the values compared below can only have come from the
        // database.
        QuestionSetPretestReviewRecord read;
        QVERIFY(repo.getByQuestionSet(3, read, error));
        QCOMPARE(read.question_set_review_id, id);
        QCOMPARE(read.review_status, QStringLiteral("locked"));
        QVERIFY(read.is_locked);
        QCOMPARE(read.reviewed_by, review.reviewed_by);
        QCOMPARE(read.reviewed_at, review.reviewed_at);
        QCOMPARE(read.locked_by, review.locked_by);
        QCOMPARE(read.locked_at, review.locked_at);
        QCOMPARE(read.lock_reason, review.lock_reason);
        QCOMPARE(read.unlocked_by, review.unlocked_by);
        QCOMPARE(read.unlocked_at, review.unlocked_at);
        QCOMPARE(read.unlock_reason, review.unlock_reason);
        QCOMPARE(read.completion_exception_reason, review.completion_exception_reason);
        QCOMPARE(read.notes, review.notes);
        // The test sets no creation time and cannot predict it, so only its presence is checked.
        QVERIFY(!read.created_at.isEmpty());
    }

    // An UPDATE that matches no row is not an error in SQLite, so save returns true here. A true
    // result therefore does not prove that a row was written.
    void setReviewOfUnknownIdStoresNothing()
    {
        WorkflowTestDatabase db;
        QuestionSetPretestReviewRepository repo(db.path());
        QuestionSetPretestReviewRecord review = sampleSetReview();
        QString error;
        QVERIFY(repo.save(review, error));
        const QString before = cliDump(db.path());
        QuestionSetPretestReviewRecord ghost = sampleSetReview(8);
        // If the first row got id 1, the ghost gets 41. It also names set 8, which has no review,
        // so a fallback to inserting would succeed and show up in the dump.
        ghost.question_set_review_id = review.question_set_review_id + 40;
        QVERIFY(repo.save(ghost, error));
        QCOMPARE(ghost.question_set_review_id, review.question_set_review_id + 40);
        QCOMPARE(cliDump(db.path()), before);
    }

    // Every row is tried both as an insert and as an update, so the engine text must be the same
    // for the two; the repository's own prefix is added in the test body.
    void setReviewRefusals_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("second");
        QTest::addColumn<QString>("engine");
        // SQLite quotes the CHECK expression in its message, and the test compares the whole text.
        // Changing the status list in the table, even its order or spacing, means changing this
        // string.
        const QString statusCheck = QStringLiteral(
            "CHECK constraint failed: review_status IN ('pending', 'in_progress', 'completed', 'locked')");
        QTest::newRow("empty status") << "" << false << statusCheck;
        QTest::newRow("per-question status") << "understood" << false << statusCheck;
        // The status is a valid one here, leaving the unique set id as the only rule that can
        // refuse the row.
        QTest::newRow("unknown status") << "done" << false << statusCheck;
        QTest::newRow("second review of the set") << "pending" << true
            << "UNIQUE constraint failed: question_set_pretest_reviews_v2.question_set_id";
    }

    void setReviewRefusals()
    {
        QFETCH(QString, status);
        QFETCH(bool, second);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        QuestionSetPretestReviewRepository repo(db.path());
        // Sets 3 and 4 both get a review: the first is the one to collide with, the second is the
        // row that the update half tries to change.
        QuestionSetPretestReviewRecord stored = sampleSetReview(3);
        QuestionSetPretestReviewRecord other = sampleSetReview(4);
        QString error;
        QVERIFY(repo.save(stored, error));
        QVERIFY(repo.save(other, error));
        const QString before = cliDump(db.path());

        // Set 3 is already taken, while 5 is free, so a bad status is refused for its status alone
        // and the duplicate for its set alone.
        QuestionSetPretestReviewRecord fresh = sampleSetReview(second ? 3 : 5);
        fresh.review_status = status;
        QVERIFY(!repo.save(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to insert pretest review: ") + engine);
        // A refused insert leaves the id at 0, so the same record can be corrected and saved again
        // as an insert.
        QCOMPARE(fresh.question_set_review_id, 0);

        // The copy keeps the stored id of set 4's review and so goes down the update path. In the
        // duplicate case it tries to move that review onto set 3.
        QuestionSetPretestReviewRecord edited = other;
        edited.review_status = status;
        if (second)
            edited.question_set_id = 3;
        QVERIFY(!repo.save(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to update pretest review: ") + engine);
        // One comparison covers both refusals, since neither the insert nor the update may leave a
        // trace.
        QCOMPARE(cliDump(db.path()), before);
    }

    // ---- per-question reviews

    void questionReviewRoundTripInInsertOrder()
    {
        WorkflowTestDatabase db;
        QuestionPretestReviewRepository repo(db.path());
        QString error;
        QVector<int> ids;
        // The order 30, 10, 20 is neither ascending nor descending, so a list sorted by question
        // id in either direction would fail the checks below.
        for (int questionId : {30, 10, 20}) {
            QuestionPretestReviewRecord r = sampleQuestionReview(6, questionId);
            QVERIFY2(repo.save(r, error), qPrintable(error));
            ids << r.question_review_id;
        }
        // Question 10 again, but in set 7. The save succeeds because uniqueness covers the pair of
        // set and question, and the row must stay out of set 6's list.
        QuestionPretestReviewRecord elsewhere = sampleQuestionReview(7, 10);
        QVERIFY(repo.save(elsewhere, error));

        QVector<QuestionPretestReviewRecord> list;
        QVERIFY(repo.listByQuestionSet(6, list, error));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0].question_id, 30);
        QCOMPARE(list[1].question_id, 10);
        QCOMPARE(list[2].question_id, 20);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(list[i].question_review_id, ids[i]);
        const QuestionPretestReviewRecord expected = sampleQuestionReview(6, 30);
        QCOMPARE(list[0].review_status, expected.review_status);
        QCOMPARE(list[0].reviewed_by, expected.reviewed_by);
        QCOMPARE(list[0].clarification_notes, expected.clarification_notes);
        QCOMPARE(list[0].clarification_reason, expected.clarification_reason);
        QCOMPARE(list[0].paraphrase_notes, expected.paraphrase_notes);
        QCOMPARE(list[0].operator_notes, expected.operator_notes);
        QVERIFY(list[0].wording_changed_flag);
        QCOMPARE(list[0].wording_change_note, expected.wording_change_note);
        QCOMPARE(list[0].original_question_text, expected.original_question_text);
        QCOMPARE(list[0].reviewed_at, expected.reviewed_at);
        QVERIFY(!list[0].created_at.isEmpty());

        // Taken from the list, so it carries its stored id and the save updates. The flag goes
        // from true to false to show that an update can clear it as well.
        QuestionPretestReviewRecord changed = list[1];
        changed.review_status = QStringLiteral("clarified");
        changed.wording_changed_flag = false;
        QVERIFY(repo.save(changed, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT review_status||'|'||wording_changed_flag FROM question_pretest_reviews_v2 "
                     "WHERE question_review_id=%1;").arg(changed.question_review_id)),
                 QStringLiteral("clarified|0"));
        // Three rows for set 6 plus one for set 7 make 4; the update added none.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_pretest_reviews_v2;")),
                 QStringLiteral("4"));

        // The list still holds three records at this point. A set without reviews has to empty it
        // and still report success.
        QVERIFY(repo.listByQuestionSet(55, list, error));
        QVERIFY(list.isEmpty());
    }

    void questionReviewRefusals_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("second");
        QTest::addColumn<QString>("engine");
        const QString statusCheck = QStringLiteral(
            "CHECK constraint failed: review_status IN ('pending', 'understood', 'not_understood', 'clarified')");
        QTest::newRow("empty status") << "" << false << statusCheck;
        // A status that is valid for a whole set is refused for a single question, the mirror of
        // the 'understood' case in the set-level table.
        QTest::newRow("set-level status") << "completed" << false << statusCheck;
        QTest::newRow("second review of the question") << "pending" << true
            << "UNIQUE constraint failed: question_pretest_reviews_v2.question_set_id, "
               "question_pretest_reviews_v2.question_id";
    }

    void questionReviewRefusals()
    {
        QFETCH(QString, status);
        QFETCH(bool, second);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        QuestionPretestReviewRepository repo(db.path());
        QuestionPretestReviewRecord stored = sampleQuestionReview(6, 1);
        QuestionPretestReviewRecord other = sampleQuestionReview(6, 2);
        QString error;
        QVERIFY(repo.save(stored, error));
        QVERIFY(repo.save(other, error));
        const QString before = cliDump(db.path());

        // Question 1 of set 6 is taken and 3 is free, so again just one rule can refuse each row.
        QuestionPretestReviewRecord fresh = sampleQuestionReview(6, second ? 1 : 3);
        fresh.review_status = status;
        QVERIFY(!repo.save(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to insert question pretest review: ") + engine);
        QCOMPARE(fresh.question_review_id, 0);

        // With the id of question 2's review, this save is an update; the duplicate case tries to
        // renumber it to question 1.
        QuestionPretestReviewRecord edited = other;
        edited.review_status = status;
        if (second)
            edited.question_id = 1;
        QVERIFY(!repo.save(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to update question pretest review: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    void questionReviewOfUnknownIdStoresNothing()
    {
        WorkflowTestDatabase db;
        QuestionPretestReviewRepository repo(db.path());
        QuestionPretestReviewRecord ghost = sampleQuestionReview(6, 1);
        // The table is empty and the id is not 0, so save takes the update path, matches nothing
        // and still returns true.
        ghost.question_review_id = 17;
        QString error;
        QVERIFY(repo.save(ghost, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_pretest_reviews_v2;")),
                 QStringLiteral("0"));
    }

    void storedFlagsAndNullsRead()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Rows written behind the tables' own checks, as an older writer might have left them.
        QVERIFY(raw.exec(QStringLiteral("PRAGMA ignore_check_constraints=ON;")));
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO question_set_pretest_reviews_v2(question_set_id, review_status, is_locked) "
            "VALUES(2, 'completed', 5);")));
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO question_pretest_reviews_v2(question_set_id, question_id, review_status, "
            "wording_changed_flag) VALUES(2, 9, 'pending', 3);")));
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO question_pretest_reviews_v2(question_set_id, question_id, review_status, "
            "created_at) VALUES(2, 10, 'pending', NULL);")));
        QuestionSetPretestReviewRepository sets(db.path());
        QuestionPretestReviewRepository questions(db.path());
        QuestionSetPretestReviewRecord set;
        QVector<QuestionPretestReviewRecord> list;
        QString error;
        QVERIFY(sets.getByQuestionSet(2, set, error));
        // The stored 5 reads as true, so any reader change must keep treating flags other than 1
        // as set. The question flag of 3 is checked the same way further down.
        QVERIFY(set.is_locked);
        QVERIFY(set.locked_by.isEmpty());
        QVERIFY(questions.listByQuestionSet(2, list, error));
        QCOMPARE(list.size(), 2);
        QVERIFY(list[0].wording_changed_flag);
        // The second insert left the flag column out and gave NULL as the creation time; these
        // read as false and as empty text.
        QVERIFY(!list[1].wording_changed_flag);
        QVERIFY(list[1].created_at.isEmpty());
        QVERIFY(list[1].operator_notes.isEmpty());
    }

    void operationsWithoutHandle()
    {
        // The path given to the repositories is a directory, which SQLite cannot open as a
        // database. Construction still goes through, and the failure surfaces in each call with
        // that operation's own message.
        QTemporaryDir dir;
        QuestionSetPretestReviewRepository sets(dir.path());
        QuestionPretestReviewRepository questions(dir.path());
        QuestionSetPretestReviewRecord set = sampleSetReview();
        set.notes = QStringLiteral("keep");
        QString error;
        QVERIFY(!sets.getByQuestionSet(3, set, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare pretest review lookup"));
        // A failed lookup leaves the caller's record alone, unlike a lookup that finds no row,
        // which resets it.
        QCOMPARE(set.notes, QStringLiteral("keep"));
        QVERIFY(!sets.save(set, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare pretest review insert"));
        // The same record now has an id, and the message changes from insert to update, which
        // shows that the choice is made before the statement is prepared.
        set.question_set_review_id = 4;
        QVERIFY(!sets.save(set, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare pretest review update"));

        QuestionPretestReviewRecord q = sampleQuestionReview(3, 1);
        // Starts with one entry so that the emptiness check means something: the list is cleared
        // even when the query fails.
        QVector<QuestionPretestReviewRecord> list{q};
        QVERIFY(!questions.listByQuestionSet(3, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question pretest review list"));
        QVERIFY(list.isEmpty());
        QVERIFY(!questions.save(q, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question pretest review insert"));
        QCOMPARE(q.question_review_id, 0);
        q.question_review_id = 2;
        QVERIFY(!questions.save(q, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question pretest review update"));
    }

    void readersTakeCreatedAtWhenPresent()
    {
        SqliteRow row;
        // Thirteen cells are one short of what both readers need, so they return a default record
        // with id 0 instead of the 1 in the first cell.
        for (int i = 0; i < 13; ++i)
            row << QStringLiteral("1");
        QCOMPARE(QuestionSetPretestReviewRepository::readRow(row).question_set_review_id, 0);
        QCOMPARE(QuestionPretestReviewRepository::readRow(row).question_review_id, 0);
        // The fourteenth cell completes the minimum. It is notes in a set review and reviewed_at
        // in a question review, so the column orders of the two are not interchangeable.
        row << QStringLiteral("x");
        QCOMPARE(QuestionSetPretestReviewRepository::readRow(row).notes, QStringLiteral("x"));
        QCOMPARE(QuestionPretestReviewRepository::readRow(row).reviewed_at, QStringLiteral("x"));
        QVERIFY(QuestionPretestReviewRepository::readRow(row).created_at.isEmpty());
        // The fifteenth cell is optional and is the creation time for both; without it the row is
        // still read.
        row << QStringLiteral("2026-01-01 00:00:00");
        QCOMPARE(QuestionSetPretestReviewRepository::readRow(row).created_at, QStringLiteral("2026-01-01 00:00:00"));
        QCOMPARE(QuestionPretestReviewRepository::readRow(row).created_at, QStringLiteral("2026-01-01 00:00:00"));
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_PretestReviewRepositories)
#include "tst_PretestReviewRepositories.moc"
