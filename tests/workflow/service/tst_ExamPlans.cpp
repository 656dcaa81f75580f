/*
 * Exercises an exam plan from its generation to the launch of its exam, against a real database.
 * Before each test, init() saves a fresh incident workspace and a question set; the tests then
 * generate a plan from those ids, confirm or override its steps, and link an exam to a session.
 * Results are mostly read back with plain SQL, so they show what was stored and not just what the
 * service reported. Triggers that abort an insert force a failure halfway through, to show that
 * the related writes are undone together.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/service/ExamPlanBuilder.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

namespace {

// The second argument is pasted after FROM, so it may be a table name alone or a table with a
// WHERE clause. The count comes back as text, hence the comparisons with "0" and "9".
QString countExamPlans(const QString &path, const QString &sql)
{
    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM ") + sql);
}

}

class tst_ExamPlans : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // Built on the path of m_db, so it has to go first: members are destroyed in reverse order of
    // declaration, and init() resets it before replacing the database.
    std::unique_ptr<WorkflowService> m_service;
    // After the save in init() this holds the stored ids, which the accessors below read. They
    // take the first person and the first issue, so the fixture must supply at least one of each.
    IncidentWorkspaceSnapshot m_s;
    int m_set = 0;

    QString path() const { return m_db->path(); }
    int incident() const { return m_s.incident.incident_id; }
    int person() const { return m_s.casePersons.first().case_person_id; }
    int issueId() const { return m_s.issues.first().issue_id; }

    // Saves a one-question set and returns its id, or 0 if the service refuses it; callers check
    // for a positive id before using it.
    int saveSet(int incidentId, int personId, int issue)
    {
        QuestionSetRecord set;
        set.incident_id = incidentId;
        set.case_person_id = personId;
        set.issue_id = issue;
        set.set_name = QStringLiteral("Cash box v1");
        set.language_code = QStringLiteral("en");
        // The set is saved as a draft, and the tests below generate plans from it without any
        // approval.
        set.operator_status = set.qa_status = QStringLiteral("draft");
        QVector<QuestionRecord> questions{question(QStringLiteral("Did you take the cash box during the night of 3 May?"))};
        const WorkflowResult r = m_service->saveQuestionSet(set, questions, {});
        return r.ok ? set.question_set_id : 0;
    }

    // Reads the stored status because confirmPlanStep takes just the plan's id: the caller's
    // ExamPlanRecord keeps the status it had when the plan was generated.
    QString planStatus(int plan) const
    {
        return scalar(path(), "SELECT plan_status FROM exam_plans WHERE exam_plan_id=?1", {plan});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        // The service goes before the database under it is replaced. With a new database for each
        // test, rows and triggers left by one test can't reach the next.
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        m_service = std::make_unique<WorkflowService>(path());
        m_s = newSnapshot();
        QVERIFY(m_service->saveIncidentWorkspace(m_s, {}, {}, {}).ok);
        m_set = saveSet(incident(), person(), issueId());
        QVERIFY(m_set > 0);
    }

    // Checks the text builders with records from the fixture; neither the service nor the database
    // takes part.
    void builders()
    {
        IncidentIssueRecord i = issue();
        QuestionSetRecord set;
        set.set_name = QStringLiteral("Cash box v1");
        set.version_no = 3;
        QCOMPARE(buildExamPlanSummary(i, set),
                 QStringLiteral("Machine-guided plan for issue 'Cash box removal' using question set 'Cash box v1'. "
                                "Time anchor: the night of 3 May. Location anchor: the office."));
        // Without a target object, the scope step names the act alone: 'took'. The summary above
        // was built while the object was still set.
        i.target_object.clear();
        // The fixture's incident() and person() need their namespace here, because members of this
        // class with the same names hide them. issue() does not, as the member is called
        // issueId().
        const QVector<ExamPlanStepRecord> steps =
            buildExamPlanSteps(WorkspaceFixture::incident(), WorkspaceFixture::person(QStringLiteral("Ann"), QStringLiteral("Archer"), true), i, set);
        QCOMPARE(steps.size(), 9);
        QCOMPARE(steps[0].instruction_text,
                 QStringLiteral("Verify the examinee identity for case C-2026-001 and confirm that Ann Archer is the intended "
                                "subject before proceeding."));
        QCOMPARE(steps[1].instruction_text,
                 QStringLiteral("Read the primary issue aloud, confirm the act under test is 'took', and verify the examinee "
                                "understands the defined scope."));
        QVERIFY(steps[2].instruction_text.contains(QLatin1String("' version 3 and verify")));
        // Indexes start at 0 and sequence numbers at 1, so this is step 9, the one that needs no
        // confirmation.
        QCOMPARE(steps[8].required_confirmation, false);
        QCOMPARE(steps[8].expected_input_type, QStringLiteral("informational"));
        // Steps 5 and 6, suitability and consent, may be overridden; step 1, the identity check,
        // may not.
        QCOMPARE(steps[4].allow_override && steps[5].allow_override && !steps[0].allow_override, true);
    }

    // The number says which of the four ids is wrong. Cases 3 and 4 differ: an unknown set and an
    // existing set that belongs to another incident get different messages.
    void generateRefusals_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message");
        QTest::newRow("incident") << 0 << "Incident was not found.";
        QTest::newRow("person") << 1 << "Selected examinee was not found for exam planning.";
        QTest::newRow("issue") << 2 << "Selected issue was not found for exam planning.";
        QTest::newRow("set missing") << 3 << "Question set was not found.";
        QTest::newRow("set of another incident") << 4 << "Selected question set was not found for exam planning.";
    }

    void generateRefusals()
    {
        QFETCH(int, which);
        QFETCH(QString, message);
        int otherSet = 0;
        // This case needs a set that does exist, so a second incident is saved with its own person
        // and issue.
        if (which == 4) {
            IncidentWorkspaceSnapshot other = newSnapshot();
            other.incident.case_number = QStringLiteral("C-OTHER");
            QVERIFY(m_service->saveIncidentWorkspace(other, {}, {}, {}).ok);
            otherSet = saveSet(other.incident.incident_id, other.casePersons.first().case_person_id,
                               other.issues.first().issue_id);
            QVERIFY(otherSet > 0);
        }
        ExamPlanRecord plan;
        // Both outputs are filled beforehand so that the checks below can tell whether a refused
        // call touched them.
        plan.plan_summary = QStringLiteral("kept");
        QVector<ExamPlanStepRecord> steps(2);
        // 999 serves as an id that is not in the fresh database. Exactly one argument is wrong per
        // row, so the message shows which check refused it.
        const WorkflowResult r = m_service->generateExamPlan(which == 0 ? 999 : incident(), which == 1 ? 999 : person(),
                                                             which == 2 ? 999 : issueId(),
                                                             which == 3 ? 999 : (which == 4 ? otherSet : m_set), plan, steps);
        QCOMPARE(r.message, message);
        QCOMPARE(plan.plan_summary, QStringLiteral("kept"));
        QCOMPARE(steps.size(), 2);
        QCOMPARE(countExamPlans(path(), "exam_plans"), QStringLiteral("0"));
    }

    // Follows one plan through its refusals, its confirmations and one override, up to the point
    // where every required step is decided.
    void generateAndConfirm()
    {
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        const WorkflowResult r = m_service->generateExamPlan(incident(), person(), issueId(), m_set, plan, steps);
        QCOMPARE(r.message, QStringLiteral("Exam plan generated."));
        QCOMPARE(plan.plan_status, QStringLiteral("in_progress"));
        QCOMPARE(plan.strategy_type, QStringLiteral("direct_issue_targeted"));
        // The inner query sorts the steps before they are joined, so the string checks their order
        // as well as their types.
        QCOMPARE(scalar(path(), "SELECT group_concat(sequence_no||':'||step_type, ',') FROM (SELECT * FROM exam_plan_steps "
                                "WHERE exam_plan_id=?1 ORDER BY sequence_no)", {plan.exam_plan_id}),
                 QStringLiteral("1:confirm_identity,2:confirm_issue_scope,3:confirm_question_set,4:confirm_pretest_lock,"
                                "5:confirm_suitability,6:confirm_consent,7:prepare_instrumentation,8:launch_runtime,"
                                "9:review_post_exam_analytics"));
        QCOMPARE(steps.size(), 9);
        QCOMPARE(scalar(path(), "SELECT source_type||'|'||source_detail FROM workflow_source_metadata WHERE entity_name='exam_plans'"),
                 QStringLiteral("exam_planning_engine|direct_issue_targeted"));
        QCOMPARE(scalar(path(), "SELECT action_type||'|'||new_value||'|'||note FROM audit_log WHERE entity_name='exam_plans'"),
                 QStringLiteral("create|direct_issue_targeted|Machine-generated exam plan created."));

        // Five calls that must be refused. The third argument chooses between confirming (true)
        // and overriding (false). Step 1 can't be overridden even with a reason; step 5 can, but a
        // reason of spaces and tabs counts as empty.
        QCOMPARE(m_service->confirmPlanStep(0, 1, true, {}, {}).message, QStringLiteral("Exam plan and step identifiers are required."));
        QCOMPARE(m_service->confirmPlanStep(plan.exam_plan_id, 99999, true, {}, {}).message, QStringLiteral("Exam plan step was not found."));
        QCOMPARE(m_service->confirmPlanStep(999, 1, true, {}, {}).message, QStringLiteral("Exam plan was not found."));
        QCOMPARE(m_service->confirmPlanStep(plan.exam_plan_id, steps[0].exam_plan_step_id, false, "reason", {}).message,
                 QStringLiteral("This exam plan step cannot be overridden."));
        QCOMPARE(m_service->confirmPlanStep(plan.exam_plan_id, steps[4].exam_plan_step_id, false, " \t ", {}).message,
                 QStringLiteral("Override reason is required for this exam plan step."));
        // None of the five refusals left a decision behind.
        QCOMPARE(countExamPlans(path(), "step_confirmations"), QStringLiteral("0"));

        for (int i = 0; i < 2; ++i)
            QVERIFY(m_service->confirmPlanStep(plan.exam_plan_id, steps[i].exam_plan_step_id, true, {}, {}).ok);
        // Starts as true so that the false expected below has to come from the call.
        bool all = true;
        QString detail;
        QVERIFY(m_service->checkRequiredPlanSteps(plan.exam_plan_id, all, detail).ok);
        QCOMPARE(all, false);
        // With steps 1 and 2 confirmed, the message names the next one in order, step 3.
        QCOMPARE(detail, QStringLiteral("Required plan step is still pending: Confirm approved question set"));

        // Decides steps 3 to 8, overriding step 5 (index 4) and confirming the others. The plan
        // turns ready at index 6, which is step 7, and stays ready when the launch step is
        // confirmed by hand at index 7.
        for (int i = 2; i < 8; ++i) {
            const WorkflowResult step = i == 4
                ? m_service->confirmPlanStep(plan.exam_plan_id, steps[i].exam_plan_step_id, false, "  Cold, cleared  ", " n ")
                : m_service->confirmPlanStep(plan.exam_plan_id, steps[i].exam_plan_step_id, true, {}, {});
            QCOMPARE(step.message, i == 4 ? QStringLiteral("Exam plan step override recorded.") : QStringLiteral("Exam plan step confirmed."));
            // The launch step is left to the launch: the plan is ready once the seven before it are.
            QCOMPARE(planStatus(plan.exam_plan_id), i >= 6 ? QStringLiteral("ready") : QStringLiteral("in_progress"));
        }
        // The autosave goes by exam_plan in the singular, while the audit and source rows use the
        // table name exam_plans.
        QCOMPARE(scalar(path(), "SELECT autosave_text FROM workflow_autosaves WHERE entity_name='exam_plan'"),
                 QStringLiteral("Exam plan is now ready for launch."));
        // Reason and notes are stored trimmed: "  Cold, cleared  " becomes "Cold, cleared" and " n
        // " becomes "n".
        QCOMPARE(scalar(path(), "SELECT override_type||'|'||override_reason||'|'||notes||'|'||entity_id FROM workflow_overrides"),
                 QString("exam_plan_step_override|Cold, cleared|n|%1").arg(steps[4].exam_plan_step_id));
        QCOMPARE(scalar(path(), "SELECT status_code FROM exam_plan_steps WHERE exam_plan_step_id=?1", {steps[4].exam_plan_step_id}),
                 QStringLiteral("overridden"));
        // Confirming the overridden step makes the confirmation the newest decision.
        QVERIFY(m_service->confirmPlanStep(plan.exam_plan_id, steps[4].exam_plan_step_id, true, {}, {}).ok);
        QCOMPARE(scalar(path(), "SELECT status_code FROM exam_plan_steps WHERE exam_plan_step_id=?1", {steps[4].exam_plan_step_id}),
                 QStringLiteral("confirmed"));
        QVERIFY(m_service->checkRequiredPlanSteps(plan.exam_plan_id, all, detail).ok);
        // True although step 9 was not confirmed, since that step does not require it.
        QCOMPARE(all, true);
        QCOMPARE(detail, QStringLiteral("All required exam plan steps are confirmed."));
        // One audit row per accepted decision: 2 in the first loop, 6 in the second and 1 for
        // confirming step 5 again.
        QCOMPARE(countExamPlans(path(), "audit_log WHERE entity_name='exam_plan_steps'"), QStringLiteral("9"));
    }

    // Readiness needs the seven steps before the launch; the launch then confirms step 8 itself
    // with the linked exam's time and the launching actor, in the link's own transaction.
    void launchConfirmsTheLaunchStep_data()
    {
        QTest::addColumn<bool>("refuseConfirmation");
        QTest::newRow("launch") << false;
        QTest::newRow("confirmation refused") << true;
    }
    void launchConfirmsTheLaunchStep()
    {
        QFETCH(bool, refuseConfirmation);
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        QVERIFY(m_service->generateExamPlan(incident(), person(), issueId(), m_set, plan, steps).ok);
        // Indexes 0 to 6 are steps 1 to 7; the launch step at index 7 is left pending on purpose.
        for (int i = 0; i < 7; ++i)
            QVERIFY(m_service->confirmPlanStep(plan.exam_plan_id, steps[i].exam_plan_step_id, true, {}, {}).ok);
        bool all = false;
        QString detail;
        QVERIFY(m_service->checkRequiredPlanSteps(plan.exam_plan_id, all, detail).ok);
        QVERIFY2(all, qPrintable(detail));
        QCOMPARE(planStatus(plan.exam_plan_id), QStringLiteral("ready"));
        const int launchStep = steps[7].exam_plan_step_id;
        QCOMPARE(steps[7].step_type, QStringLiteral("launch_runtime"));
        QCOMPARE(countExamPlans(path(), QStringLiteral("step_confirmations WHERE exam_plan_step_id=%1").arg(launchStep)),
                 QStringLiteral("0"));

        // The exam is given no plan id here. What it has in common with the plan is the incident,
        // the person, the issue and the question set.
        ExamRecord exam;
        exam.incident_id = incident();
        exam.case_person_id = person();
        exam.issue_id = issueId();
        exam.question_set_id = m_set;
        exam.exam_status = QStringLiteral("prepared");
        exam.exam_mode = QStringLiteral("workflow_guided");
        QVERIFY(m_service->saveExamRecord(exam).ok);
        // The trigger is created after the seven confirmations, which it would otherwise abort
        // too. From here on, the insert it can stop is the one made by the link.
        if (refuseConfirmation)
            QCOMPARE(exec(path(), "CREATE TRIGGER no_confirm BEFORE INSERT ON step_confirmations BEGIN "
                                  "SELECT RAISE(ABORT, 'confirmation refused'); END;"), QString());
        const WorkflowResult linked = m_service->linkLegacySession(exam.exam_id, 41, exam.row_state);
        if (refuseConfirmation) {
            QVERIFY(!linked.ok);
            // The refused confirmation must take the link with it: the exam has no session and the
            // step is still pending.
            QCOMPARE(scalar(path(), "SELECT ifnull(legacy_session_id,0) FROM kestrilon_exams WHERE exam_id=?1",
                            {exam.exam_id}),
                     QStringLiteral("0"));
            QCOMPARE(scalar(path(), "SELECT status_code FROM exam_plan_steps WHERE exam_plan_step_id=?1", {launchStep}),
                     QStringLiteral("pending"));
            return;
        }
        QVERIFY2(linked.ok, qPrintable(linked.message));
        // The expected name is taken from the confirmation of step 1, so the test does not depend
        // on who runs it.
        const QString actor = scalar(path(), "SELECT confirmed_by FROM step_confirmations WHERE exam_plan_step_id=?1",
                                     {steps[0].exam_plan_step_id});
        QCOMPARE(scalar(path(), "SELECT confirmed_flag||'|'||confirmed_by||'|'||notes FROM step_confirmations "
                                "WHERE exam_plan_step_id=?1", {launchStep}),
                 QStringLiteral("1|%1|Confirmed by the live exam launch (session 41).").arg(actor));
        // SQLite's 'localtime' reads updated_at as UTC and shifts it to local time, the form in
        // which confirmed_at is stored. Comparing inside the query gives 1 when both are the same
        // moment; a missing time would give NULL and fail.
        QCOMPARE(scalar(path(), "SELECT c.confirmed_at=datetime(e.updated_at,'localtime') FROM step_confirmations c, "
                                "kestrilon_exams e WHERE c.exam_plan_step_id=?1 AND e.exam_id=?2",
                        {launchStep, exam.exam_id}),
                 QStringLiteral("1"));
        QCOMPARE(scalar(path(), "SELECT status_code FROM exam_plan_steps WHERE exam_plan_step_id=?1", {launchStep}),
                 QStringLiteral("confirmed"));
        // Exactly one audit entry, so the launch does not record its confirmation twice.
        QCOMPARE(countExamPlans(path(), QStringLiteral("audit_log WHERE entity_name='exam_plan_steps' AND entity_id=%1 AND "
                                              "action_type='confirm'").arg(launchStep)),
                 QStringLiteral("1"));
    }

    // The override, the decision and the plan's state go together.
    void refusedOverrideUndoesDecision()
    {
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        QVERIFY(m_service->generateExamPlan(incident(), person(), issueId(), m_set, plan, steps).ok);
        // The trigger blocks the override table and leaves step_confirmations open, so a decision
        // written outside the shared transaction would survive and be counted below.
        QCOMPARE(exec(path(), "CREATE TRIGGER no_override BEFORE INSERT ON workflow_overrides BEGIN "
                              "SELECT RAISE(ABORT, 'override refused'); END;"), QString());
        // Step 6 allows an override and a reason is given, so the refusal can come from the
        // trigger alone; its text must reach the caller in the message.
        const WorkflowResult r = m_service->confirmPlanStep(plan.exam_plan_id, steps[5].exam_plan_step_id, false, "Counsel", {});
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QLatin1String("override refused")), qPrintable(r.message));
        QCOMPARE(countExamPlans(path(), "step_confirmations"), QStringLiteral("0"));
        QCOMPARE(scalar(path(), "SELECT status_code FROM exam_plan_steps WHERE exam_plan_step_id=?1", {steps[5].exam_plan_step_id}),
                 QStringLiteral("pending"));
        QCOMPARE(countExamPlans(path(), "audit_log WHERE entity_name='exam_plan_steps'"), QStringLiteral("0"));
    }

    void refusedAuditLeavesNoPlan()
    {
        // The WHEN clause limits the trigger to audit rows about exam plans, so audit rows for
        // other entities still go in.
        QCOMPARE(exec(path(), "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log WHEN NEW.entity_name='exam_plans' BEGIN "
                              "SELECT RAISE(ABORT, 'audit refused'); END;"), QString());
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        QVERIFY(!m_service->generateExamPlan(incident(), person(), issueId(), m_set, plan, steps).ok);
        // The caller's records stay as they were too, so no id of a rolled-back plan gets out.
        QCOMPARE(plan.exam_plan_id, 0);
        QVERIFY(steps.isEmpty());
        QCOMPARE(countExamPlans(path(), "exam_plans"), QStringLiteral("0"));
        QCOMPARE(countExamPlans(path(), "exam_plan_steps"), QStringLiteral("0"));
        QCOMPARE(countExamPlans(path(), "workflow_source_metadata WHERE entity_name='exam_plans'"), QStringLiteral("0"));
    }

    void knowledgeStrategy()
    {
        // The issue already has its id from init(), and generateExamPlan gets just that id. The
        // change therefore has to be saved before it can influence the plan.
        m_s.issues[0].issue_type = QStringLiteral("knowledge_issue");
        m_s.issues[0].issue_statement = QStringLiteral("Whether the examinee knows who took the cash box.");
        QVERIFY(m_service->saveIncidentWorkspace(m_s, {}, {}, {}).ok);
        ExamPlanRecord plan;
        QVector<ExamPlanStepRecord> steps;
        QVERIFY(m_service->generateExamPlan(incident(), person(), issueId(), m_set, plan, steps).ok);
        // The unchanged fixture issue gives direct_issue_targeted in generateAndConfirm. Type and
        // statement are changed together here, so this test does not show which of them decides.
        QCOMPARE(plan.strategy_type, QStringLiteral("knowledge_issue_targeted"));
    }
};

QTEST_GUILESS_MAIN(tst_ExamPlans)
#include "tst_ExamPlans.moc"
