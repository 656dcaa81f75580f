/*
 * Exercises ExamPlanRepository against real SQLite files: plans, their ordered steps, and the
 * confirmations that hang on those steps. The tests that need tables build their own
 * WorkflowTestDatabase and open the repository on its path, so no rows pass from one test to the
 * next. Ids flow downward: insertPlan fills in the plan id, replaceSteps stores steps under it,
 * and listSteps must then be called to learn the step ids that confirmations refer to. Results are
 * checked through the repository and also from outside it, with sqliteCli, cliDump or a
 * RawConnection. The last tests cover a database without tables, a path that cannot be opened and
 * rows with too few columns.
 */
#include "app/SqliteConnection.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/ExamPlanRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// The four foreign ids differ by default (1, 2, 3, 4), so a column bound or read in the wrong
// place shows up as a wrong number. The plan's own id and its times are left unset, because
// insertPlan and the database supply them.
ExamPlanRecord samplePlan(int incidentId = 1)
{
    ExamPlanRecord r;
    r.incident_id = incidentId;
    r.case_person_id = 2;
    r.issue_id = 3;
    r.question_set_id = 4;
    r.plan_status = QStringLiteral("draft");
    r.strategy_type = QStringLiteral("targeted_single_issue");
    r.plan_summary = QStringLiteral("One relevant issue, three charts");
    r.timing_profile = QStringLiteral("standard");
    r.repeat_strategy = QStringLiteral("three_charts");
    return r;
}

// Keeps the caller's order and any duplicates, which lets tests pass unsorted or clashing
// sequences. The flags follow parity: odd numbers require confirmation, even ones allow an
// override. So steps({1, 2}) gives step 1 with true/false and step 2 with false/true.
QVector<ExamPlanStepRecord> steps(const QList<int> &sequenceNumbers)
{
    QVector<ExamPlanStepRecord> out;
    for (int n : sequenceNumbers)
        appendPendingPlanStep(out, n, QStringLiteral("review"), QStringLiteral("Step %1").arg(n),
                              QStringLiteral("Do step %1").arg(n), n % 2 == 1, n % 2 == 0,
                              QStringLiteral("checkbox"));
    return out;
}

// The step id must come from listSteps after the steps are stored, since the records built by
// steps() have no id yet. The time is passed in as text so that tests can control the list order
// and create ties.
StepConfirmationRecord confirmation(int stepId, const QString &at)
{
    StepConfirmationRecord c;
    c.exam_plan_step_id = stepId;
    c.confirmed_flag = true;
    c.confirmed_by = QStringLiteral("Noa");
    c.confirmed_at = at;
    c.override_reason = QString();
    c.notes = QStringLiteral("ok");
    return c;
}

}

class tst_ExamPlanRepository : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this slot before the tests, and a failure here stops them all, so a broken setup
    // is reported once with its own message instead of as many unrelated failures.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void planRoundTripNeverMovesItsIds()
    {
        WorkflowTestDatabase db;
        ExamPlanRepository repo(db.path());
        ExamPlanRecord plan = samplePlan();
        // A marker value: a successful insert must leave the caller's error text alone, so callers
        // have to judge by the return value and not by whether the text is empty.
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.insertPlan(plan, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(plan.exam_plan_id > 0);

        ExamPlanRecord read;
        QVERIFY(repo.getPlan(plan.exam_plan_id, read, error));
        QCOMPARE(read.incident_id, 1);
        QCOMPARE(read.question_set_id, 4);
        QCOMPARE(read.plan_summary, plan.plan_summary);
        QCOMPARE(read.repeat_strategy, plan.repeat_strategy);
        // samplePlan sets neither time, so non-empty values here were supplied when the row was
        // stored.
        QVERIFY(!read.created_at.isEmpty());
        QVERIFY(!read.updated_at.isEmpty());

        // The status is a field updatePlan may change. The incident and issue ids are altered in
        // the same record to show that the update ignores them: the row must still hold 1 and 3,
        // not 99 and 98.
        read.plan_status = QStringLiteral("in_progress");
        read.incident_id = 99;
        read.issue_id = 98;
        QVERIFY(repo.updatePlan(read, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT plan_status||'|'||incident_id||'|'||issue_id FROM exam_plans;")),
                 QStringLiteral("in_progress|1|3"));
    }

    void emptyTextsAreStoredNotDefaulted()
    {
        WorkflowTestDatabase db;
        ExamPlanRepository repo(db.path());
        ExamPlanRecord plan = samplePlan();
        // Cleared texts must reach the table as empty strings. In the query below, a NULL in any
        // of the columns would turn the whole concatenation into NULL, and a column default would
        // show up between the brackets.
        plan.plan_status.clear();
        plan.strategy_type.clear();
        plan.plan_summary.clear();
        QString error;
        QVERIFY2(repo.insertPlan(plan, error), qPrintable(error));
        QVector<ExamPlanStepRecord> list(1); // default: status_code empty, confirmation required
        list[0].sequence_no = 1;
        QVERIFY2(repo.replaceSteps(plan.exam_plan_id, list, error), qPrintable(error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT '['||plan_status||']['||strategy_type||']['||plan_summary||']' FROM exam_plans;")),
                 QStringLiteral("[][][]"));
        // Expected text "[]10" reads as an empty status, required_confirmation 1 and
        // allow_override 0, which are the defaults of an ExamPlanStepRecord that had only its
        // sequence number set.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT '['||status_code||']'||required_confirmation||allow_override FROM exam_plan_steps;")),
                 QStringLiteral("[]10"));
    }

    void getPlanOfMissingIdLeavesRecord()
    {
        WorkflowTestDatabase db;
        ExamPlanRepository repo(db.path());
        // The incident id 66 marks the record, so the last check can tell that a failed lookup did
        // not reset or partly fill the caller's output.
        ExamPlanRecord out = samplePlan(66);
        QString error;
        QVERIFY(!repo.getPlan(3, out, error));
        QCOMPARE(error, QStringLiteral("Exam plan was not found."));
        QCOMPARE(out.incident_id, 66);
    }

    void appendPendingPlanStepFillsAStep()
    {
        QVector<ExamPlanStepRecord> list;
        appendPendingPlanStep(list, 7, QStringLiteral("t"), QStringLiteral("title"),
                              QStringLiteral("text"), false, true, QStringLiteral("note"));
        QCOMPARE(list.size(), 1);
        const ExamPlanStepRecord &s = list.first();
        // Both ids stay 0 because the helper only builds a record in memory; the plan id is
        // applied when replaceSteps stores the list.
        QCOMPARE(s.exam_plan_step_id, 0);
        QCOMPARE(s.exam_plan_id, 0);
        QCOMPARE(s.sequence_no, 7);
        QCOMPARE(s.step_title, QStringLiteral("title"));
        QCOMPARE(s.instruction_text, QStringLiteral("text"));
        QCOMPARE(s.required_confirmation, false);
        QCOMPARE(s.allow_override, true);
        QCOMPARE(s.expected_input_type, QStringLiteral("note"));
        QCOMPARE(s.status_code, QStringLiteral("pending"));
    }

    void replaceStepsReplacesStepsAndTheirConfirmations()
    {
        WorkflowTestDatabase db;
        ExamPlanRepository repo(db.path());
        ExamPlanRecord plan = samplePlan();
        ExamPlanRecord other = samplePlan();
        QString error;
        QVERIFY(repo.insertPlan(plan, error));
        QVERIFY(repo.insertPlan(other, error));
        // The steps go in as 5 to 1 and must be listed as 1 to 5, which shows that listSteps
        // orders by sequence number and not by insertion.
        QVERIFY(repo.replaceSteps(plan.exam_plan_id, steps({5, 4, 3, 2, 1}), error));
        QVERIFY(repo.replaceSteps(other.exam_plan_id, steps({1}), error));
        QVector<ExamPlanStepRecord> stored;
        QVERIFY(repo.listSteps(plan.exam_plan_id, stored, error));
        QCOMPARE(stored.size(), 5);
        QCOMPARE(stored.first().sequence_no, 1);
        QCOMPARE(stored.last().sequence_no, 5);
        QCOMPARE(stored.first().exam_plan_id, plan.exam_plan_id);
        QCOMPARE(stored.first().status_code, QStringLiteral("pending"));
        QCOMPARE(stored.first().required_confirmation, true);
        // Index 1 holds sequence number 2, an even step, so steps() gave it allow_override; index
        // 0 is the odd step 1, which requires confirmation.
        QCOMPARE(stored.at(1).allow_override, true);
        for (const ExamPlanStepRecord &s : stored) {
            StepConfirmationRecord c = confirmation(s.exam_plan_step_id, QStringLiteral("2026-01-01 10:00:00"));
            QVERIFY(repo.insertConfirmation(c, error));
        }
        QVector<ExamPlanStepRecord> otherSteps;
        QVERIFY(repo.listSteps(other.exam_plan_id, otherSteps, error));
        // A confirmation on the second plan acts as the control: replacing the first plan's steps
        // must not reach it.
        StepConfirmationRecord kept = confirmation(otherSteps.first().exam_plan_step_id,
                                                   QStringLiteral("2026-01-01 10:00:00"));
        QVERIFY(repo.insertConfirmation(kept, error));

        QVERIFY2(repo.replaceSteps(plan.exam_plan_id, steps({1, 2, 3}), error), qPrintable(error));
        // The same vector is reused and must end at 3 entries, not 5 + 3 = 8, so listSteps
        // replaces the content of its output instead of appending.
        QVERIFY(repo.listSteps(plan.exam_plan_id, stored, error));
        QCOMPARE(stored.size(), 3);
        QVector<StepConfirmationRecord> confirmations;
        QVERIFY(repo.listConfirmations(plan.exam_plan_id, confirmations, error));
        QVERIFY(confirmations.isEmpty());
        // Six confirmations were stored, five for this plan and one for the other. Counting the
        // whole table also catches rows left behind without a step, which a listing by plan could
        // miss.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM step_confirmations;")),
                 QStringLiteral("1"));
        QVERIFY(repo.listConfirmations(other.exam_plan_id, confirmations, error));
        QCOMPARE(confirmations.size(), 1);

        // An empty list is a valid replacement and means that the plan ends up with no steps.
        QVERIFY(repo.replaceSteps(plan.exam_plan_id, {}, error));
        QVERIFY(repo.listSteps(plan.exam_plan_id, stored, error));
        QVERIFY(stored.isEmpty());
    }

    // A failing insert undoes the deletes and the inserts before it: the plan keeps its steps
    // and their confirmations exactly.
    void failedReplacementChangesNothing_data()
    {
        // The column name must match the QFETCH in the test, which QtTest runs once per row. The
        // rows fail at different depths: {1, 1} on the second insert, {1, 2, 3, 4, 5, 3} only
        // after five inserts have succeeded.
        QTest::addColumn<QList<int>>("sequence");
        QTest::newRow("second step repeats the first") << QList<int>{1, 1};
        QTest::newRow("last of six repeats a middle one") << QList<int>{1, 2, 3, 4, 5, 3};
    }

    void failedReplacementChangesNothing()
    {
        QFETCH(QList<int>, sequence);
        WorkflowTestDatabase db;
        ExamPlanRepository repo(db.path());
        ExamPlanRecord plan = samplePlan();
        QString error;
        QVERIFY(repo.insertPlan(plan, error));
        QVERIFY(repo.replaceSteps(plan.exam_plan_id, steps({1, 2, 3, 4, 5}), error));
        QVector<ExamPlanStepRecord> stored;
        QVERIFY(repo.listSteps(plan.exam_plan_id, stored, error));
        StepConfirmationRecord c = confirmation(stored.first().exam_plan_step_id, QStringLiteral("2026-01-01"));
        QVERIFY(repo.insertConfirmation(c, error));
        // The dump is taken after the confirmation is stored, so the later comparison covers steps
        // and confirmations together, including their ids.
        const QString before = cliDump(db.path());

        QVERIFY(!repo.replaceSteps(plan.exam_plan_id, steps(sequence), error));
        // Sequence numbers are unique within a plan, not across plans, as the two columns in
        // SQLite's message show. The repository puts its own prefix in front of that message.
        QCOMPARE(error, QStringLiteral("Failed to insert exam plan step: UNIQUE constraint failed: "
                                       "exam_plan_steps.exam_plan_id, exam_plan_steps.sequence_no"));
        QCOMPARE(cliDump(db.path()), before);
        // The connection is usable again and not left inside a transaction.
        QVERIFY2(repo.replaceSteps(plan.exam_plan_id, steps({1}), error), qPrintable(error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM exam_plan_steps;")),
                 QStringLiteral("1"));
    }

    void replaceStepsOnALockedDatabaseChangesNothing()
    {
        WorkflowTestDatabase db;
        ExamPlanRepository repo(db.path());
        ExamPlanRecord plan = samplePlan();
        QString error;
        QVERIFY(repo.insertPlan(plan, error));
        QVERIFY(repo.replaceSteps(plan.exam_plan_id, steps({1, 2}), error));
        const QString before = cliDump(db.path());
        RawConnection holder(db.path());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything, so the
        // repository's own write on its separate connection finds the database busy.
        QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE;")));
        QVERIFY(!repo.replaceSteps(plan.exam_plan_id, steps({1}), error));
        // A lock is reported with the shared busy text alone, without the "Failed to ..." prefix
        // that other errors carry.
        QCOMPARE(error, QString::fromLatin1(SqliteConnection::busyWriteText()));
        QVERIFY(holder.exec(QStringLiteral("ROLLBACK;")));
        QCOMPARE(cliDump(db.path()), before);
    }

    void setStepStatusAndConfirmations()
    {
        WorkflowTestDatabase db;
        ExamPlanRepository repo(db.path());
        ExamPlanRecord plan = samplePlan();
        QString error;
        QVERIFY(repo.insertPlan(plan, error));
        QVERIFY(repo.replaceSteps(plan.exam_plan_id, steps({1, 2}), error));
        QVector<ExamPlanStepRecord> stored;
        QVERIFY(repo.listSteps(plan.exam_plan_id, stored, error));
        QVERIFY(repo.setStepStatus(stored.at(1).exam_plan_step_id, QStringLiteral("overridden"), error));
        // An update that matches no row still counts as success, so callers cannot use the return
        // value to learn whether the step exists.
        QVERIFY(repo.setStepStatus(12345, QStringLiteral("confirmed"), error));
        QVERIFY(repo.listSteps(plan.exam_plan_id, stored, error));
        QCOMPARE(stored.at(0).status_code, QStringLiteral("pending"));
        QCOMPARE(stored.at(1).status_code, QStringLiteral("overridden"));

        // The three records are inserted in the order early, tieA, tieB, so their ids rise in that
        // order. The two ties share one time but sit on different steps, which makes the id the
        // only thing that can order them, across steps.
        StepConfirmationRecord early = confirmation(stored.at(0).exam_plan_step_id, QStringLiteral("2026-02-01 08:00:00"));
        StepConfirmationRecord tieA = confirmation(stored.at(1).exam_plan_step_id, QStringLiteral("2026-02-01 09:00:00"));
        StepConfirmationRecord tieB = confirmation(stored.at(0).exam_plan_step_id, QStringLiteral("2026-02-01 09:00:00"));
        tieB.confirmed_flag = false;
        tieB.override_reason = QStringLiteral("device fault");
        QVERIFY(repo.insertConfirmation(early, error));
        QVERIFY(repo.insertConfirmation(tieA, error));
        QVERIFY(repo.insertConfirmation(tieB, error));
        QVERIFY(early.step_confirmation_id > 0 && tieB.step_confirmation_id > tieA.step_confirmation_id);
        RawConnection raw(db.path());
        // This row is inserted last and so has the highest id, but it carries the oldest time. It
        // must come out fourth, which shows that time is compared before id.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO step_confirmations(exam_plan_step_id, confirmed_at) VALUES(%1, '2026-01-01 00:00:00');")
                             .arg(stored.at(0).exam_plan_step_id)));

        QVector<StepConfirmationRecord> list;
        QVERIFY(repo.listConfirmations(plan.exam_plan_id, list, error));
        QCOMPARE(list.size(), 4);
        // Newest time first, then the higher id: tieB and tieA at 09:00, early at 08:00, then the
        // raw row from January.
        QCOMPARE(list.at(0).step_confirmation_id, tieB.step_confirmation_id);
        QCOMPARE(list.at(0).confirmed_flag, false);
        QCOMPARE(list.at(0).override_reason, QStringLiteral("device fault"));
        QCOMPARE(list.at(1).step_confirmation_id, tieA.step_confirmation_id);
        QCOMPARE(list.at(1).confirmed_flag, true);
        QCOMPARE(list.at(2).step_confirmation_id, early.step_confirmation_id);
        // Written elsewhere with NULL texts: they read as empty.
        QVERIFY(list.at(3).confirmed_by.isEmpty());
        QVERIFY(list.at(3).notes.isEmpty());
        QVERIFY(list.at(3).override_reason.isEmpty());
    }

    void listPlansNewestFirstAndCutAtLimit()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Creates 1002 plans for incident 1, of which P1 and P2 have the later date and the rest
        // share one date, plus one plan for incident 2 that the listing must leave out.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1002) "
            "INSERT INTO exam_plans(incident_id, case_person_id, issue_id, question_set_id, "
            "plan_summary, created_at) SELECT 1, 1, 1, 1, 'P'||i, "
            "CASE WHEN i <= 2 THEN '2030-01-01 00:00:00' ELSE '2026-01-01 00:00:00' END FROM n;"
            "INSERT INTO exam_plans(incident_id, case_person_id, issue_id, question_set_id, "
            "plan_summary) VALUES (2, 1, 1, 1, 'other');")));
        ExamPlanRepository repo(db.path());
        QVector<ExamPlanRecord> list;
        QString error;
        QVERIFY(repo.listPlans(1, list, error));
        QCOMPARE(list.size(), ExamPlanRepository::planListLimit);
        QCOMPARE(list.at(0).plan_summary, QStringLiteral("P2"));
        QCOMPARE(list.at(1).plan_summary, QStringLiteral("P1"));
        QCOMPARE(list.at(2).plan_summary, QStringLiteral("P1002"));
        // With ties going to the higher id, the order is P2, P1, P1002, P1001 and so on down. P2
        // and P1 plus P1002 to P5 make 2 + 998 = 1000 entries, so P4 and P3 fall past the limit.
        QCOMPARE(list.last().plan_summary, QStringLiteral("P5"));
    }

    void withoutTablesEveryOperationReportsItsPrepareMessage()
    {
        // The directory is declared before the repository, so it is destroyed after it and the
        // database file is no longer in use when the directory is removed.
        QTemporaryDir dir;
        ExamPlanRepository repo(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        ExamPlanRecord plan = samplePlan();
        StepConfirmationRecord c;
        QVector<ExamPlanRecord> plans;
        QVector<ExamPlanStepRecord> stepList;
        QVector<StepConfirmationRecord> confirmations;
        QString error;
        QVERIFY(!repo.insertPlan(plan, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam plan insert: no such table: exam_plans"));
        QVERIFY(!repo.updatePlan(plan, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam plan update: no such table: exam_plans"));
        QVERIFY(!repo.getPlan(1, plan, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam plan lookup: no such table: exam_plans"));
        QVERIFY(!repo.listPlans(1, plans, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam plan list: no such table: exam_plans"));
        QVERIFY(!repo.listSteps(1, stepList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam plan step list: no such table: exam_plan_steps"));
        QVERIFY(!repo.replaceSteps(1, steps({1}), error));
        // The confirmation delete is the first statement replaceSteps prepares, ahead of anything
        // on the steps table, so its message is the one reported.
        QCOMPARE(error, QStringLiteral("Failed to prepare step confirmation delete: no such table: step_confirmations"));
        QVERIFY(!repo.setStepStatus(1, QStringLiteral("confirmed"), error));
        QCOMPARE(error, QStringLiteral("Failed to prepare step status update: no such table: exam_plan_steps"));
        QVERIFY(!repo.insertConfirmation(c, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare step confirmation insert: no such table: step_confirmations"));
        QVERIFY(!repo.listConfirmations(1, confirmations, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare step confirmation list: no such table: step_confirmations"));
    }

    void withoutHandleThePrepareMessagesStandAlone()
    {
        QTemporaryDir dir;
        // The path names a directory, which SQLite cannot open as a database file. With no
        // connection there is no SQLite reason to add, so the messages end without the ": no such
        // table" style of suffix seen above.
        ExamPlanRepository repo(dir.path());
        QString error;
        QVERIFY(!repo.replaceSteps(1, steps({1}), error));
        QCOMPARE(error, QStringLiteral("Failed to prepare step confirmation delete"));
        ExamPlanRecord plan;
        QVERIFY(!repo.getPlan(1, plan, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam plan lookup"));
    }

    void readersNeedTheirColumns()
    {
        SqliteRow row;
        // Ten columns are one short of what the plan and step readers need. Both then return a
        // default record, which is why required_confirmation is true although every column holds
        // "0".
        for (int i = 0; i < 10; ++i)
            row << QStringLiteral("0");
        QCOMPARE(ExamPlanRepository::readStepRow(row).required_confirmation, true);
        QCOMPARE(ExamPlanRepository::readPlanRow(row).exam_plan_id, 0);
        // Still ten columns: the id stays 0 even though column 0 now holds "8", so it is the
        // column count that decides, not the content.
        row[0] = QStringLiteral("8");
        QCOMPARE(ExamPlanRepository::readPlanRow(row).exam_plan_id, 0);
        // The eleventh column makes the row long enough, and both readers now take its values: the
        // plan id becomes 8 and required_confirmation turns false from "0". A step's updated_at
        // remains empty at this length.
        row << QStringLiteral("created");
        QCOMPARE(ExamPlanRepository::readPlanRow(row).exam_plan_id, 8);
        QCOMPARE(ExamPlanRepository::readStepRow(row).required_confirmation, false);
        QVERIFY(ExamPlanRepository::readStepRow(row).updated_at.isEmpty());
        // A confirmation needs seven columns, so with six the id stays 0 despite the "1" in front.
        // The seventh, added next, is the notes text.
        SqliteRow six{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"),
                      QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        QCOMPARE(ExamPlanRepository::readConfirmationRow(six).step_confirmation_id, 0);
        six << QStringLiteral("d");
        QCOMPARE(ExamPlanRepository::readConfirmationRow(six).notes, QStringLiteral("d"));
    }
};

// Supplies a main() with a QCoreApplication and no GUI, which is enough for database tests. The
// .moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ExamPlanRepository)
#include "tst_ExamPlanRepository.moc"
