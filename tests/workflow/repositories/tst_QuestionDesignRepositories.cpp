/*
 * Checks the question set and question repositories against a real SQLite schema, both by what
 * they hand back and by what is actually stored. Records go in through a repository, and the
 * result is read back either through the same repository or through sqliteCli and cliDump, so a
 * mistake shared by its write and read paths can still show. Tests that need tables create their
 * own WorkflowTestDatabase; those about a missing handle pass a folder path instead. Exact error
 * texts are compared, so rewording a repository message or a schema constraint means changing this
 * code too. The table-driven tests pair a _data slot with the slot of the same name.
 */
#include "app/SqliteConnection.h"
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/QuestionRepository.h"
#include "workflow/repositories/QuestionSetRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// The id is left at its default so that insert() can fill it. The defaults (1, 2, 3) are the same
// incident, person and issue that the version tests look up. The values satisfy the schema's
// checks, so a refusal can be traced to the one field a test spoils.
QuestionSetRecord sampleSet(int version = 1, int incident = 1, int person = 2, int issue = 3)
{
    QuestionSetRecord r;
    r.incident_id = incident;
    r.case_person_id = person;
    r.issue_id = issue;
    r.set_name = QStringLiteral("Cash box, single issue");
    r.exam_type = QStringLiteral("single_issue");
    r.technique_name = QStringLiteral("zone comparison");
    r.language_code = QStringLiteral("en");
    r.version_no = version;
    r.scope_statement = QStringLiteral("Friday evening only");
    r.pretest_summary = QStringLiteral("To be reviewed");
    r.operator_status = QStringLiteral("draft");
    r.qa_status = QStringLiteral("draft");
    return r;
}

// An empty text argument selects the generated wording, so this helper cannot build a question
// without text; the test for that case clears the field afterwards. The sequence number appears in
// text and label, which keeps questions of one set distinguishable.
QuestionRecord sampleQuestion(int setId, int sequence, const QString &text = QString())
{
    QuestionRecord r;
    r.question_set_id = setId;
    r.sequence_no = sequence;
    r.question_type = QStringLiteral("relevant");
    r.question_text = text.isEmpty() ? QStringLiteral("Did you take the cash box? (%1)").arg(sequence) : text;
    r.short_label = QStringLiteral("R%1").arg(sequence);
    r.operational_definition = QStringLiteral("take = remove from the office");
    r.time_anchor_text = QStringLiteral("Friday");
    r.location_anchor_text = QStringLiteral("back office");
    r.target_issue_code = QStringLiteral("I-1");
    return r;
}

// "id:number" of every question of a set, by id.
QString numbering(const QString &path, int setId)
{
    // The sorting sits in the inner query because an ORDER BY next to group_concat would sort only
    // its single result row. Questions 1, 2 and 3 renumbered in reverse give "1:3,2:2,3:1".
    return sqliteCli(path, QStringLiteral(
        "SELECT group_concat(question_id||':'||sequence_no, ',') FROM "
        "(SELECT * FROM questions_v2 WHERE question_set_id=%1 ORDER BY question_id);").arg(setId));
}

}

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. A test runs once per row and builds its database again each time, so ids and row
// counts do not depend on other rows or tests.
class tst_QuestionDesignRepositories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt Test runs initTestCase first and skips the remaining tests if it fails, so a broken
        // schema setup is reported once instead of as a failure in every test.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // ---- question sets

    void setRoundTrip()
    {
        WorkflowTestDatabase db;
        QuestionSetRepository repo(db.path());
        QuestionSetRecord set = sampleSet(2);
        // These two fields are set here and expected to be empty after get(). Code that needs the
        // source of a set cannot take it from a record read this way.
        set.source_type = QStringLiteral("generated");
        set.source_detail = QStringLiteral("draft generator");
        // The marker shows that a successful call leaves the error text alone. Callers must
        // therefore go by the returned bool, since an old message can still be in the string after
        // a success.
        QString error = QStringLiteral("untouched");
        QVERIFY2(repo.insert(set, error), qPrintable(error));
        QCOMPARE(error, QStringLiteral("untouched"));
        // insert() takes the record by reference and writes the new id into it; the later get,
        // update and remove depend on that id.
        QVERIFY(set.question_set_id > 0);

        QuestionSetRecord read;
        QVERIFY(repo.get(set.question_set_id, read, error));
        QCOMPARE(read.question_set_id, set.question_set_id);
        QCOMPARE(read.incident_id, 1);
        QCOMPARE(read.case_person_id, 2);
        QCOMPARE(read.issue_id, 3);
        QCOMPARE(read.set_name, set.set_name);
        QCOMPARE(read.technique_name, set.technique_name);
        QCOMPARE(read.version_no, 2);
        QCOMPARE(read.pretest_summary, set.pretest_summary);
        QCOMPARE(read.qa_status, QStringLiteral("draft"));
        // The timestamp was not set before the insert, so a non-empty value must have been
        // supplied on the way into the database.
        QVERIFY(!read.created_at.isEmpty());
        QVERIFY(read.source_type.isEmpty());
        QVERIFY(read.source_detail.isEmpty());

        read.operator_status = QStringLiteral("approved");
        // clear() leaves a null QString, which must be stored as an empty text and not as SQL
        // NULL. The typeof() in the query below tells the two apart, and a NULL would also turn
        // the whole || expression into NULL instead of "approved|[]|text".
        read.scope_statement.clear();
        QVERIFY2(repo.update(read, error), qPrintable(error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT operator_status||'|['||scope_statement||']|'||typeof(scope_statement) "
                     "FROM question_sets_v2;")),
                 QStringLiteral("approved|[]|text"));

        QVERIFY(repo.remove(set.question_set_id, error));
        // A failed get() must not reset the caller's record, so it carries a marker name that has
        // to survive the lookup of the removed id.
        QuestionSetRecord kept;
        kept.set_name = QStringLiteral("keep");
        QVERIFY(!repo.get(set.question_set_id, kept, error));
        QCOMPARE(error, QStringLiteral("Question set was not found."));
        QCOMPARE(kept.set_name, QStringLiteral("keep"));
    }

    void removingASetLeavesItsQuestions()
    {
        // Removing a set does not cascade: its question row stays behind with a question_set_id
        // that no set has. Whoever wants the questions gone has to remove them separately.
        WorkflowTestDatabase db;
        QuestionSetRepository sets(db.path());
        QuestionRepository questions(db.path());
        QuestionSetRecord set = sampleSet();
        QString error;
        QVERIFY(sets.insert(set, error));
        QuestionRecord q = sampleQuestion(set.question_set_id, 1);
        QVERIFY(questions.insert(q, error));
        QVERIFY(sets.remove(set.question_set_id, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM questions_v2;")),
                 QStringLiteral("1"));
    }

    void setRefusals_data()
    {
        // "field" is a key for the spoil lambda and not always a column name, as
        // "qa_status_unknown" shows. "engine" is SQLite's own text, which the repository appends
        // to its prefix.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("engine");
        // A default-constructed record has a version the schema refuses, so callers have to choose
        // one, for instance through nextVersionNo().
        QTest::newRow("default version 0") << "version_no" << "CHECK constraint failed: version_no >= 1";
        QTest::newRow("empty language") << "language_code"
            << "CHECK constraint failed: length(language_code) BETWEEN 1 AND 10";
        QTest::newRow("empty operator status") << "operator_status"
            << "CHECK constraint failed: operator_status IN ('draft', 'reviewed', 'approved')";
        QTest::newRow("empty qa status") << "qa_status"
            << "CHECK constraint failed: qa_status IN ('draft', 'reviewed', 'approved')";
        QTest::newRow("unknown qa status") << "qa_status_unknown"
            << "CHECK constraint failed: qa_status IN ('draft', 'reviewed', 'approved')";
        QTest::newRow("empty name") << "set_name"
            << "CHECK constraint failed: length(set_name) BETWEEN 1 AND 200";
        QTest::newRow("long scope") << "scope_statement"
            << "CHECK constraint failed: length(scope_statement) <= 500";
    }

    void setRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        QuestionSetRepository repo(db.path());
        QuestionSetRecord stored = sampleSet();
        QString error;
        QVERIFY(repo.insert(stored, error));
        // The dump is compared again at the end, so a partly applied insert or update would show
        // up wherever in the database it landed.
        const QString before = cliDump(db.path());
        // Breaks one field per data row, so the constraint named in the message is the one under
        // test. The last branch covers the scope statement with 501 characters, one more than the
        // limit of 500.
        auto spoil = [&](QuestionSetRecord &r) {
            if (field == QLatin1String("version_no"))
                r.version_no = QuestionSetRecord().version_no;
            else if (field == QLatin1String("language_code"))
                r.language_code.clear();
            else if (field == QLatin1String("operator_status"))
                r.operator_status.clear();
            else if (field == QLatin1String("qa_status"))
                r.qa_status.clear();
            else if (field == QLatin1String("qa_status_unknown"))
                r.qa_status = QStringLiteral("final");
            else if (field == QLatin1String("set_name"))
                r.set_name.clear();
            else
                r.scope_statement = QString(501, QLatin1Char('s'));
        };
        // Version 5 keeps the new set clear of the stored version 1. With the same version, the
        // uniqueness rule would be broken as well and could hide the check being tested.
        QuestionSetRecord fresh = sampleSet(5);
        spoil(fresh);
        QVERIFY(!repo.insert(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to insert question set: ") + engine);
        // The id stays 0 after a refused insert, so a record can still be recognised as not
        // stored.
        QCOMPARE(fresh.question_set_id, 0);
        // The copy carries the stored id, so update() addresses an existing row and the refusal
        // comes from the constraint, not from a missing row.
        QuestionSetRecord edited = stored;
        spoil(edited);
        QVERIFY(!repo.update(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to update question set: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    void secondSetOfSamePurposeAndVersionIsRefused()
    {
        WorkflowTestDatabase db;
        QuestionSetRepository repo(db.path());
        QuestionSetRecord first = sampleSet(1);
        QString error;
        QVERIFY(repo.insert(first, error));
        // Only the name differs from the first set. Uniqueness covers incident, person, issue and
        // version, so a new name does not make room for a second set.
        QuestionSetRecord second = sampleSet(1);
        second.set_name = QStringLiteral("Another draft");
        QVERIFY(!repo.insert(second, error));
        QCOMPARE(error, QStringLiteral(
            "Failed to insert question set: UNIQUE constraint failed: question_sets_v2.incident_id, "
            "question_sets_v2.case_person_id, question_sets_v2.issue_id, question_sets_v2.version_no"));
        // Any part of the purpose differing makes it a different set.
        QuestionSetRecord otherIssue = sampleSet(1, 1, 2, 4);
        QVERIFY2(repo.insert(otherIssue, error), qPrintable(error));
    }

    void nextVersionNo_data()
    {
        // The expected number is the highest stored version of exactly this incident, person and
        // issue, plus one. Versions 1 and 3 give 4, so the gap at 2 is not filled, and a purpose
        // without sets starts at 1.
        QTest::addColumn<int>("incident");
        QTest::addColumn<int>("person");
        QTest::addColumn<int>("issue");
        QTest::addColumn<int>("expected");
        // Stored: versions 1 and 3 of (1, 2, 3), version 7 of (1, 2, 4) and of (9, 2, 3).
        QTest::newRow("purpose with 1 and 3") << 1 << 2 << 3 << 4;
        QTest::newRow("other issue") << 1 << 2 << 4 << 8;
        // Incident 1 and issue 3 do have sets, but for person 2. The answer 1 shows that all three
        // parts have to match.
        QTest::newRow("other person") << 1 << 5 << 3 << 1;
        QTest::newRow("other incident") << 9 << 2 << 3 << 8;
        QTest::newRow("no sets at all") << 2 << 2 << 2 << 1;
    }

    void nextVersionNo()
    {
        QFETCH(int, incident);
        QFETCH(int, person);
        QFETCH(int, issue);
        QFETCH(int, expected);
        WorkflowTestDatabase db;
        QuestionSetRepository repo(db.path());
        QString error;
        for (const QuestionSetRecord &proto :
             {sampleSet(1, 1, 2, 3), sampleSet(3, 1, 2, 3), sampleSet(7, 1, 2, 4), sampleSet(7, 9, 2, 3)}) {
            // insert() writes the new id into its argument, and the elements of the initializer
            // list are const, so a copy is needed.
            QuestionSetRecord r = proto;
            QVERIFY2(repo.insert(r, error), qPrintable(error));
        }
        // A start value that can never be a version proves that the call really writes its output.
        int version = -5;
        QVERIFY(repo.nextVersionNo(incident, person, issue, version, error));
        QCOMPARE(version, expected);
    }

    void nextVersionNoFailureLeavesOne()
    {
        // A folder cannot be opened as a database, so the lookup fails while being prepared. The
        // output is then 1, the same number an unused purpose gets, so a caller has to check the
        // returned bool before using it.
        QTemporaryDir dir;
        QuestionSetRepository none(dir.path());
        int version = 42;
        QString error;
        QVERIFY(!none.nextVersionNo(1, 2, 3, version, error));
        QCOMPARE(version, 1);
        QCOMPARE(error, QStringLiteral("Failed to prepare question set version lookup"));

        // The highest version at the top of the integer range has no successor.
        WorkflowTestDatabase db;
        QuestionSetRepository repo(db.path());
        // 2147483647 is the largest 32-bit int. The row itself is accepted, but its successor
        // would not fit the int output, so the call must fail instead of wrapping to a negative
        // version.
        QuestionSetRecord top = sampleSet(2147483647);
        QVERIFY(repo.insert(top, error));
        version = 42;
        error.clear();
        QVERIFY(!repo.nextVersionNo(1, 2, 3, version, error));
        QCOMPARE(version, 1);
        QCOMPARE(error, QStringLiteral("Failed to read question set version"));
    }

    void setListIsNewestFirst()
    {
        WorkflowTestDatabase db;
        QuestionSetRepository repo(db.path());
        QString error;
        // Ids are kept in order of insertion, so ids[0] belongs to version 1 and ids[3] to version
        // 4.
        QVector<int> ids;
        for (int v = 1; v <= 4; ++v) {
            QuestionSetRecord r = sampleSet(v);
            QVERIFY(repo.insert(r, error));
            ids << r.question_set_id;
        }
        // A set of incident 8, which must not appear in the list for incident 1.
        QuestionSetRecord elsewhere = sampleSet(1, 8);
        QVERIFY(repo.insert(elsewhere, error));
        // Sets inserted this quickly would mostly share one timestamp, so the times are written
        // directly. The WHERE clause matters: the CASE has no ELSE, so the set of incident 8 would
        // otherwise get NULL as its creation time.
        RawConnection raw(db.path());
        // Sets 1 and 4 share a second; set 2 is the newest, set 3 the oldest.
        QVERIFY(raw.exec(QStringLiteral(
            "UPDATE question_sets_v2 SET created_at = CASE question_set_id "
            "WHEN %1 THEN '2026-03-01 10:00:00' WHEN %2 THEN '2026-03-02 10:00:00' "
            "WHEN %3 THEN '2026-02-01 10:00:00' WHEN %4 THEN '2026-03-01 10:00:00' END "
            "WHERE incident_id=1;").arg(ids[0]).arg(ids[1]).arg(ids[2]).arg(ids[3])));
        // The list starts with one record to show that the call replaces its content; appending
        // would give five entries instead of four.
        QVector<QuestionSetRecord> list{sampleSet()};
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 4);
        QCOMPARE(list[0].question_set_id, ids[1]);
        // Sets 4 and 1 have the same time, and the higher id comes first. The full order is
        // therefore 2, 4, 1, 3.
        QCOMPARE(list[1].question_set_id, ids[3]);
        QCOMPARE(list[2].question_set_id, ids[0]);
        QCOMPARE(list[3].question_set_id, ids[2]);
        QCOMPARE(list[0].created_at, QStringLiteral("2026-03-02 10:00:00"));
        // An incident without sets is a success with an empty list, not an error. The four earlier
        // entries have to be gone.
        QVERIFY(repo.listByIncident(77, list, error));
        QVERIFY(list.isEmpty());
    }

    // ---- questions

    void questionRoundTripAndOrder()
    {
        WorkflowTestDatabase db;
        QuestionRepository repo(db.path());
        QString error;
        // New questions count as scored and active unless the caller says otherwise, which is why
        // the samples below switch off one flag at a time.
        QuestionRecord defaults;
        QVERIFY(defaults.is_scored);
        QVERIFY(defaults.is_active);
        QuestionRecord third = sampleQuestion(5, 3);
        third.is_scored = false;
        QuestionRecord first = sampleQuestion(5, 1);
        QuestionRecord second = sampleQuestion(5, 2);
        second.is_active = false;
        QuestionRecord foreign = sampleQuestion(6, 1);
        // Pointers let insert() write the ids into the named records. Looping over copies would
        // leave those ids at 0 and make the comparisons below meaningless.
        for (QuestionRecord *q : {&third, &first, &second, &foreign})
            QVERIFY2(repo.insert(*q, error), qPrintable(error));
        // Rows come in order of id, which is the order of insertion: third, first, second. "01" is
        // unscored but active, "11" has both flags and "10" is scored but inactive, so swapped
        // columns would be noticed.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(is_scored||is_active, ',') FROM "
                     "(SELECT * FROM questions_v2 WHERE question_set_id=5 ORDER BY question_id);")),
                 QStringLiteral("01,11,10"));

        QVector<QuestionRecord> list;
        QVERIFY(repo.listBySet(5, list, error));
        QCOMPARE(list.size(), 3);
        // Sorted by sequence number although inserted as 3, 1, 2. The inactive second question is
        // listed too, so filtering is left to the caller, and the question of set 6 is left out.
        QCOMPARE(list[0].question_id, first.question_id);
        QCOMPARE(list[1].question_id, second.question_id);
        QCOMPARE(list[2].question_id, third.question_id);
        QVERIFY(!list[1].is_active);
        QVERIFY(list[1].is_scored);
        QVERIFY(!list[2].is_scored);
        QCOMPARE(list[0].operational_definition, first.operational_definition);
        QCOMPARE(list[0].target_issue_code, QStringLiteral("I-1"));
        QVERIFY(!list[0].created_at.isEmpty());
        QVERIFY(list[0].source_type.isEmpty());

        // A copy is needed because the next listBySet() call refills the list.
        QuestionRecord reworded = list[0];
        reworded.question_text = QStringLiteral("Did you remove the cash box?");
        QVERIFY(repo.update(reworded, error));
        QVERIFY(repo.remove(third.question_id, error));
        QVERIFY(repo.listBySet(5, list, error));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].question_text, QStringLiteral("Did you remove the cash box?"));
    }

    void questionRefusals_data()
    {
        // "field" again selects a branch of the spoil lambda. The overlong cases lie one character
        // past their limits: 301 against 300 and 101 against 100.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("engine");
        QTest::newRow("number 0") << "sequence_no" << "CHECK constraint failed: sequence_no >= 1";
        QTest::newRow("301 characters") << "question_text"
            << "CHECK constraint failed: length(question_text) BETWEEN 1 AND 300";
        QTest::newRow("empty text") << "question_text_empty"
            << "CHECK constraint failed: length(question_text) BETWEEN 1 AND 300";
        QTest::newRow("long label") << "short_label" << "CHECK constraint failed: length(short_label) <= 100";
        QTest::newRow("number taken") << "taken"
            << "UNIQUE constraint failed: questions_v2.question_set_id, questions_v2.sequence_no";
    }

    void questionRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        QuestionRepository repo(db.path());
        // Two questions are stored so that the "taken" case works for both calls: number 1 belongs
        // to q1, and it is refused to a new question as well as to q2 when q2 is updated.
        QuestionRecord q1 = sampleQuestion(1, 1);
        QuestionRecord q2 = sampleQuestion(1, 2);
        QString error;
        QVERIFY(repo.insert(q1, error));
        QVERIFY(repo.insert(q2, error));
        const QString before = cliDump(db.path());
        auto spoil = [&](QuestionRecord &r) {
            if (field == QLatin1String("sequence_no"))
                r.sequence_no = 0;
            else if (field == QLatin1String("question_text"))
                r.question_text = QString(301, QLatin1Char('q'));
            else if (field == QLatin1String("question_text_empty"))
                r.question_text.clear();
            else if (field == QLatin1String("short_label"))
                r.short_label = QString(101, QLatin1Char('l'));
            else
                r.sequence_no = 1;
        };
        // Number 3 is free, so without the spoiled field this insert would go through.
        QuestionRecord fresh = sampleQuestion(1, 3);
        spoil(fresh);
        QVERIFY(!repo.insert(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to insert question: ") + engine);
        QCOMPARE(fresh.question_id, 0);
        // Editing q2 and not q1 matters for "taken": q1 already has number 1, so setting it again
        // would break nothing.
        QuestionRecord edited = q2;
        spoil(edited);
        QVERIFY(!repo.update(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to update question: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    void renumbering_data()
    {
        QTest::addColumn<QVector<int>>("start");  // numbers of q1..qn before
        QTest::addColumn<QVector<int>>("order");  // indexes into q1..qn, in the new order
        // Indexes 2, 0, 1 mean q3, q1, q2, so q3 gets number 1, q1 gets 2 and q2 gets 3.
        QTest::newRow("last to front") << QVector<int>{1, 2, 3} << QVector<int>{2, 0, 1};
        // A number must be unique within its set. Writing the final numbers row by row would
        // already fail at the first one, because q2 would get 1 while q1 still has it.
        QTest::newRow("swap") << QVector<int>{1, 2, 3} << QVector<int>{1, 0, 2};
        QTest::newRow("reverse") << QVector<int>{1, 2, 3, 4} << QVector<int>{3, 2, 1, 0};
        QTest::newRow("already in order") << QVector<int>{1, 2, 3} << QVector<int>{0, 1, 2};
        // The old numbers play no part in the result: q3 goes from 2 to 1, q1 from 5 to 2 and q2
        // from 9 to 3.
        QTest::newRow("close gaps") << QVector<int>{5, 9, 2} << QVector<int>{2, 0, 1};
        // q2 can take the free number 1, but q3 then needs 2, which q1 holds until it moves to 3
        // itself. A number beyond the count can thus collide as well.
        QTest::newRow("numbers beyond the count") << QVector<int>{2, 3, 4} << QVector<int>{1, 2, 0};
    }

    void renumbering()
    {
        QFETCH(QVector<int>, start);
        QFETCH(QVector<int>, order);
        WorkflowTestDatabase db;
        QuestionRepository repo(db.path());
        QString error;
        QVector<QuestionRecord> questions;
        for (int number : start) {
            QuestionRecord q = sampleQuestion(7, number);
            QVERIFY2(repo.insert(q, error), qPrintable(error));
            questions << q;
        }
        // Same number in another set. It must neither get in the way of the renumbering nor be
        // changed by it.
        QuestionRecord otherSet = sampleQuestion(8, 1);
        QVERIFY(repo.insert(otherSet, error));
        RawConnection raw(db.path());
        // Moves the stamps far into the past, because a renumbering within the same second as the
        // insert could not be told apart from it.
        QVERIFY(raw.exec(QStringLiteral("UPDATE questions_v2 SET updated_at='2000-01-01 00:00:00';")));

        QVector<QuestionRecord> reordered;
        for (int index : order)
            reordered << questions.at(index);
        // Keeps the old numbers for the comparison further down. After a successful call the
        // caller's records still hold them, so code that goes on using the records has to reload
        // the list.
        const QVector<QuestionRecord> copy = reordered;
        QVERIFY2(repo.updateSequenceNo(reordered, error), qPrintable(error));

        QVector<QuestionRecord> list;
        QVERIFY(repo.listBySet(7, list, error));
        QCOMPARE(list.size(), reordered.size());
        for (int i = 0; i < list.size(); ++i) {
            QCOMPARE(list.at(i).question_id, reordered.at(i).question_id);
            QCOMPARE(list.at(i).sequence_no, i + 1);
        }
        // The vector's records are not touched.
        for (int i = 0; i < reordered.size(); ++i)
            QCOMPARE(reordered.at(i).sequence_no, copy.at(i).sequence_no);
        // The count must equal the whole set, so even a question that keeps its number gets a new
        // stamp, as in the "already in order" row.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT count(*) FROM questions_v2 WHERE question_set_id=7 AND updated_at>'2000-01-01 00:00:00';")),
                 QString::number(start.size()));
        QCOMPARE(numbering(db.path(), 8), QStringLiteral("%1:1").arg(otherSet.question_id));
    }

    void renumberingIsAllOrNothing()
    {
        WorkflowTestDatabase db;
        QuestionRepository repo(db.path());
        QString error;
        QVector<QuestionRecord> qs;
        for (int n = 1; n <= 3; ++n) {
            QuestionRecord q = sampleQuestion(4, n);
            QVERIFY(repo.insert(q, error));
            qs << q;
        }
        const QString before = cliDump(db.path());
        // q2 is left out but keeps number 2, which the new order gives to q1.
        QVERIFY(!repo.updateSequenceNo({qs[2], qs[0]}, error));
        QCOMPARE(error, QStringLiteral(
            "Failed to reorder questions: UNIQUE constraint failed: questions_v2.question_set_id, "
            "questions_v2.sequence_no"));
        // q3 was to get number 1, which alone would have been possible. The unchanged dump shows
        // that this part is undone along with the rest.
        QCOMPARE(cliDump(db.path()), before);
        // The repository stays usable afterwards.
        QVERIFY2(repo.updateSequenceNo({qs[2], qs[1], qs[0]}, error), qPrintable(error));
        QCOMPARE(numbering(db.path(), 4), QStringLiteral("%1:3,%2:2,%3:1")
                                              .arg(qs[0].question_id).arg(qs[1].question_id).arg(qs[2].question_id));
    }

    void renumberingWaitsOutThenReportsALockedDatabase()
    {
        WorkflowTestDatabase db;
        QuestionRepository repo(db.path());
        QString error;
        QuestionRecord a = sampleQuestion(4, 1);
        QuestionRecord b = sampleQuestion(4, 2);
        QVERIFY(repo.insert(a, error));
        QVERIFY(repo.insert(b, error));
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write of its own, so the
        // repository's connection cannot start writing until the rollback.
        RawConnection holder(db.path());
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE;")));
        QVERIFY(!repo.updateSequenceNo({b, a}, error));
        // The expected text comes from SqliteConnection itself, so a new wording there does not
        // need a change here.
        QCOMPARE(error, QString::fromLatin1(SqliteConnection::busyWriteText()));
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK;")));
        QCOMPARE(numbering(db.path(), 4), QStringLiteral("%1:1,%2:2").arg(a.question_id).arg(b.question_id));
    }

    void emptyRenumberingRunsNothing()
    {
        // A folder path gives no usable handle, and operationsWithoutHandle() shows the same call
        // failing for one question. Success with an untouched error therefore means that an empty
        // order returns before the database is used.
        QTemporaryDir dir;
        QuestionRepository none(dir.path());
        QString error = QStringLiteral("untouched");
        QVERIFY(none.updateSequenceNo({}, error));
        QCOMPARE(error, QStringLiteral("untouched"));
    }

    void operationsWithoutHandle()
    {
        QTemporaryDir dir;
        QuestionSetRepository sets(dir.path());
        QuestionRepository questions(dir.path());
        QuestionSetRecord set = sampleSet();
        QuestionRecord q = sampleQuestion(1, 1);
        // Both lists start with an entry to show that a failed list call still empties them. Old
        // rows must not pass for a result.
        QVector<QuestionSetRecord> setList{set};
        QVector<QuestionRecord> questionList{q};
        QString error;
        QVERIFY(!sets.insert(set, error));
        // Without a handle there is no engine text to add, so the message ends after the
        // repository's own words.
        QCOMPARE(error, QStringLiteral("Failed to prepare question set insert"));
        QVERIFY(!sets.update(set, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question set update"));
        QVERIFY(!sets.remove(1, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question set delete"));
        QVERIFY(!sets.get(1, set, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question set lookup"));
        QVERIFY(!sets.listByIncident(1, setList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question set list"));
        QVERIFY(setList.isEmpty());
        QVERIFY(!questions.insert(q, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question insert"));
        QVERIFY(!questions.update(q, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question update"));
        QVERIFY(!questions.remove(1, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question delete"));
        QVERIFY(!questions.listBySet(1, questionList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question list"));
        QVERIFY(questionList.isEmpty());
        QVERIFY(!questions.updateSequenceNo({q}, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question reorder"));
    }

    void readersTakeOptionalTrailingColumns()
    {
        // Twelve values are too few and give a record with id 0, which is how a short row is
        // recognised. Thirteen are enough, with created_at left empty, and a fourteenth fills it.
        SqliteRow set;
        for (int i = 0; i < 12; ++i)
            set << QStringLiteral("4");
        QCOMPARE(QuestionSetRepository::readRow(set).question_set_id, 0);
        set << QStringLiteral("draft");
        QCOMPARE(QuestionSetRepository::readRow(set).version_no, 4);
        QVERIFY(QuestionSetRepository::readRow(set).created_at.isEmpty());
        set << QStringLiteral("2026-01-01 00:00:00");
        QCOMPARE(QuestionSetRepository::readRow(set).created_at, QStringLiteral("2026-01-01 00:00:00"));

        // Ten values are too few here. Eleven are accepted and leave is_active at its default of
        // true; the last two values supply is_active and created_at.
        SqliteRow question;
        for (int i = 0; i < 10; ++i)
            question << QStringLiteral("3");
        QCOMPARE(QuestionRepository::readRow(question).question_id, 0);
        question << QStringLiteral("0");
        QuestionRecord q = QuestionRepository::readRow(question);
        QCOMPARE(q.sequence_no, 3);
        QVERIFY(!q.is_scored);
        QVERIFY(q.is_active);
        question << QStringLiteral("0") << QStringLiteral("2026-01-01 00:00:00");
        q = QuestionRepository::readRow(question);
        QVERIFY(!q.is_active);
        QCOMPARE(q.created_at, QStringLiteral("2026-01-01 00:00:00"));
    }
};

// Provides a main() with a QCoreApplication, so the tests run without a display. The .moc include
// has to follow because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_QuestionDesignRepositories)
#include "tst_QuestionDesignRepositories.moc"
