// The exam plan tab over a seeded incident, driven through its buttons as an operator would:
// a generated plan confirmed step by step until the service calls it ready (read with the
// sqlite3 shell), a reasoned override, the stored plan as the tab shows it, the refusals and
// missing selections with the database unchanged, codes outside the label tables, and a plan
// that cannot be loaded.
#include "ExamTabTest.h"
#include "ExamTestSupport.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkspaceFixture.h"
#include "evidence/InterfaceLanguage.h"
#include "workflow/exam/ui/ExamPlanTab.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using namespace ExamTestSupport;

namespace {

// Answers the override question as the test says, and writes it down.
class PlanAskUser : public RecordingAskUser
{
public:
    // init() sets this back to true before each test. False plays the operator who cancels the
    // dialog.
    bool accept = true;
    // Handed back unchanged, blanks included, so a test can tell whether the code behind the
    // dialog trims the reason or refuses a blank one.
    QString answer;

    // Builds one line from the fixed word "text", the title, the label, the initial text and
    // "multi" or "single", joined by bars. An empty initial text leaves two bars side by side,
    // which is why kOverrideQuestion ends in "||multi".
    bool askTextOver(QWidget *, const QString &title, const QString &label, const QString &initialText, bool multiLine,
                     QString &text) override
    {
        asked << QStringLiteral("text|") + title + QLatin1Char('|') + label + QLatin1Char('|') + initialText
                + (multiLine ? QStringLiteral("|multi") : QStringLiteral("|single"));
        // On a cancel the caller's text stays as it was passed in, so the return value alone says
        // that there is no answer.
        if (accept)
            text = answer;
        return accept;
    }
};

// The line askTextOver() writes for the override question, to be compared whole. A changed word in
// the title or the label, a prefilled text or a single-line field makes the comparison fail.
const char kOverrideQuestion[] =
    "text|Override Step|Record why this step is being overridden. This will remain visible in governance and audit "
    "views.||multi";

} // namespace

// Each test builds its own ExamPlanTab over the incident that init() seeds, presses buttons found
// by object name, and then compares three things: what m_ask wrote down, what the widgets show,
// and what the database holds. The service, the seeded ids in m_full and snapshot() are inherited,
// not declared here.
class tst_ExamPlanTab : public FullIncidentTabTest
{
    Q_OBJECT

    PlanAskUser m_ask;

    // As the page does: every change hands the tab the reloaded incident.
    void reloadOnChange(ExamPlanTab &tab)
    {
        // The tab is also the context object, so the connection ends with the tab and the captured
        // reference cannot outlive it. Sender and receiver share a thread, so the slot runs inside
        // the emit: by the time press() returns, the tab already shows the reloaded incident.
        // Tests that leave this out keep the tab on the snapshot they gave it.
        connect(&tab, &ExamPlanTab::examPlanChanged, &tab, [this, &tab]() { tab.setWorkspace(snapshot()); });
    }
    // The object names used here and in the helpers below are a contract with the tab. The other
    // helpers use the found widget at once, so a name passed to them must exist in the tab.
    static QTableWidget *steps(QWidget *tab) { return tab->findChild<QTableWidget *>(QStringLiteral("examPlanSteps")); }
    static QString label(QWidget *tab, const char *name) { return tab->findChild<QLabel *>(QLatin1String(name))->text(); }
    static QComboBox *combo(QWidget *tab, const char *name) { return tab->findChild<QComboBox *>(QLatin1String(name)); }
    // click() does nothing on a disabled button. The tests that expect a "Select a plan step" box
    // therefore also need the button to stay enabled while no step is selected.
    static void press(QWidget *tab, const char *name) { tab->findChild<QPushButton *>(QLatin1String(name))->click(); }
    static QString detail(QWidget *tab)
    {
        return tab->findChild<QPlainTextEdit *>(QStringLiteral("examPlanStepDetail"))->toPlainText();
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase() makes Qt Test skip the test functions, so a broken database
        // setup is reported once, with its reason, and not as a row of unrelated failures.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        // m_ask belongs to the test object and outlives a single test. Lines or answers left from
        // the previous test would otherwise turn up in the exact list comparisons of the next one.
        m_ask.asked.clear();
        m_ask.accept = true;
        m_ask.answer.clear();
        seedFullIncident();
    }

    // Qt Test calls this after a failed test as well, so the next init() does not start with the
    // old database open. The tabs on a test's stack are gone by then.
    void cleanup() { closeDatabase(); }

    // The check a user can run: nine steps; steps 1-8 confirmed make the plan ready.
    void generatedPlanConfirmedUntilReady()
    {
        ExamPlanTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        // Connected after the first setWorkspace() and before the spy. From here on every change
        // the tab reports brings back the stored plan, so the later steps work on what the service
        // wrote and not on the tab's first snapshot.
        reloadOnChange(tab);
        // The ids are kept as item data. The three combos must already stand on the seeded
        // examinee, issue and question set, because the generate button below is pressed without
        // choosing anything.
        QCOMPARE(combo(&tab, "examPlanExaminee")->currentData().toInt(), m_full.examineeId);
        QCOMPARE(combo(&tab, "examPlanIssue")->currentData().toInt(), m_full.issueId);
        QCOMPARE(combo(&tab, "examPlanQuestionSet")->currentData().toInt(), m_full.questionSetId);
        QSignalSpy changed(&tab, &ExamPlanTab::examPlanChanged);

        press(&tab, "examPlanGenerate");
        // Comparing the whole list also proves that generating asks no question first: this notice
        // is the one box the operator sees.
        QCOMPARE(m_ask.asked, QStringList{"inform|Exam Plan|Machine-led exam plan generated. Confirm each required step "
                                          "before workflow launch."});
        QCOMPARE(changed.count(), 1);
        // The highest id is the newest plan. The next check makes sure it is not the seeded one;
        // otherwise the rest of the test would run over the old plan and prove nothing about the
        // generated one.
        const QString plan = sql("SELECT max(exam_plan_id) FROM exam_plans");
        QVERIFY(plan.toInt() != m_full.examPlanId);
        // The tab must move on to the new plan by itself once the incident is reloaded, although
        // the older plan is still in the table.
        QCOMPARE(tab.currentPlan().exam_plan_id, plan.toInt());
        // The earlier plan stays stored.
        QCOMPARE(sql("SELECT count(*) FROM exam_plans"), QStringLiteral("2"));
        QCOMPARE(sql("SELECT count(*) FROM exam_plan_steps WHERE exam_plan_id=" + plan), QStringLiteral("9"));
        // A fresh plan counts as in progress even before its first confirmation.
        QCOMPARE(sql("SELECT plan_status FROM exam_plans WHERE exam_plan_id=" + plan), QStringLiteral("in_progress"));
        QCOMPARE(steps(&tab)->rowCount(), 9);
        // The cells are step number, title, status, confirmation required, override allowed and
        // latest confirmation. The detail text in storedPlanAsShown() spells out the two yes/no
        // values for the same step.
        QCOMPARE(row(steps(&tab), 0),
                 (QStringList{"1", "Confirm examinee identity", "pending", "Yes", "No", "No confirmation recorded yet."}));
        // The ninth step has "No" for required, which is why eight confirmations are enough to
        // make the plan ready. The sixth cell is left out of the comparison.
        QCOMPARE(row(steps(&tab), 8).mid(0, 5),
                 (QStringList{"9", "Review post-exam analytics", "pending", "No", "No"}));
        // The readiness line names a required step that is still open; with nothing confirmed yet
        // that is the first one.
        QCOMPARE(label(&tab, "examPlanStatus"),
                 QStringLiteral("Plan status: In progress\nReadiness: Required plan step is still pending: Confirm "
                                "examinee identity"));

        // Drops the notice from generating, so that the empty list after the loop shows that
        // confirming a step opens no box.
        m_ask.asked.clear();
        // Rows 0 to 7 are steps 1 to 8. Each press reloads the tab through reloadOnChange(), so
        // the row is selected anew in every round instead of trusting the selection to survive.
        for (int i = 0; i < 8; ++i) {
            steps(&tab)->selectRow(i);
            press(&tab, "examPlanConfirmStep");
        }
        QCOMPARE(m_ask.asked, QStringList());
        // One signal from generating plus eight from confirming makes nine; the spy was set up
        // before the generate button was pressed.
        QCOMPARE(changed.count(), 9);
        QCOMPARE(sql("SELECT plan_status FROM exam_plans WHERE exam_plan_id=" + plan), QStringLiteral("ready"));
        // Comparing the complete output of the query means that there is exactly one autosave row
        // for this plan, holding the final message.
        QCOMPARE(sql("SELECT autosave_text FROM workflow_autosaves WHERE entity_name='exam_plan' AND entity_id=" + plan),
                 QStringLiteral("Exam plan is now ready for launch."));
        // The flag tells a confirmation from an override, which is stored with 0 as
        // overrideWithReason() shows. Eight rows with 1 mean that no step got through as an
        // override or was stored twice.
        QCOMPARE(sql("SELECT count(*) FROM step_confirmations c JOIN exam_plan_steps s USING (exam_plan_step_id) WHERE "
                     "s.exam_plan_id=" + plan + " AND c.confirmed_flag=1"),
                 QStringLiteral("8"));
        QCOMPARE(tab.currentPlan().exam_plan_id, plan.toInt());
        QCOMPARE(label(&tab, "examPlanStatus"),
                 QStringLiteral("Plan status: Ready\nReadiness: All required exam plan steps are confirmed."));
        // The time is set while the test runs, so it is read back from the database and put into
        // the expected text. Sequence number 8 is table row 7.
        const QString at = sql("SELECT confirmed_at FROM step_confirmations c JOIN exam_plan_steps s USING "
                               "(exam_plan_step_id) WHERE s.exam_plan_id=" + plan + " AND s.sequence_no=8");
        QCOMPARE(row(steps(&tab), 7).mid(2),
                 (QStringList{"confirmed", "Yes", "No", "Confirmed by Rick Reviewer at " + at}));
        // The optional last step stays open: readiness does not depend on it, and becoming ready
        // does not close it.
        QCOMPARE(row(steps(&tab), 8).at(2), QStringLiteral("pending"));
    }

    void storedPlanAsShown()
    {
        ExamPlanTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        QCOMPARE(tab.currentPlan().exam_plan_id, m_full.examPlanId);
        QCOMPARE(steps(&tab)->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(steps(&tab)->rowCount(), 9);
        // The seeded incident has one confirmation with an override reason, on step 5, so this
        // query gives a single time that can be built into the expected cell.
        const QString at = sql("SELECT confirmed_at FROM step_confirmations WHERE override_reason <> ''");
        QCOMPARE(row(steps(&tab), 4).mid(1),
                 (QStringList{"Confirm suitability state", "overridden", "Yes", "Yes",
                              "Overridden by Rick Reviewer at " + at
                                  + " | Reason: Examinee reported a cold; cleared by nurse."}));
        // The query needs no plan id because just the seeded plan is stored at this point.
        QCOMPARE(label(&tab, "examPlanSummary"), sql("SELECT plan_summary FROM exam_plans"));
        // A theft issue is a direct issue.
        QCOMPARE(sql("SELECT strategy_type FROM exam_plans"), QStringLiteral("direct_issue_targeted"));
        // The stored codes appear as words: direct_issue_targeted reads "Targeted direct issue".
        QCOMPARE(label(&tab, "examPlanStrategy"),
                 QStringLiteral("Strategy: Targeted direct issue\nTiming profile: Baseline, then targeted runs\nRepeat "
                                "strategy: Repeat relevant questions across multiple runs"));
        // No row has been selected yet, so the detail field must hold the hint and not the first
        // step.
        QCOMPARE(detail(&tab), QStringLiteral("Select a machine-generated plan step to review the instruction, "
                                              "confirmation requirement, and latest operator action."));
        steps(&tab)->selectRow(0);
        // Compared from the start up to the examinee's name only; the instruction goes on after
        // that. The text is printed on failure so that a changed label is easy to spot.
        QVERIFY2(detail(&tab).startsWith(QStringLiteral("Step: Confirm examinee identity\nStatus: confirmed\nRequired "
                                                        "confirmation: yes\nOperator override allowed: no\nExpected "
                                                        "input: Yes / No\n\nInstruction:\nVerify the examinee identity "
                                                        "for case C-2026-001 and confirm that Ann Archer is")),
                 qPrintable(detail(&tab)));
        // An operator-edited instruction is shown as stored.
        QCOMPARE(sql("UPDATE exam_plan_steps SET instruction_text='Check the passport.' WHERE sequence_no=1"), QString());
        // The row was changed behind the tab's back. Without this press the tab would still show
        // the instruction it loaded earlier. The step is then selected again to fill the detail
        // field from the fresh data.
        press(&tab, "examPlanReload");
        steps(&tab)->selectRow(0);
        QVERIFY(detail(&tab).contains(QStringLiteral("\n\nInstruction:\nCheck the passport.\n\nLatest confirmation:\n")));
        QVERIFY(m_ask.asked.isEmpty());
    }

    void overrideWithReason()
    {
        ExamPlanTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        reloadOnChange(tab);
        // Row 5 is the step with sequence number 6, the number used in the query below.
        steps(&tab)->selectRow(5);
        // The blanks around the reason must be gone in both tables that store it, while the
        // semicolon inside the sentence has to survive.
        m_ask.answer = QStringLiteral("  Consent form was read aloud; signature follows.  ");
        QSignalSpy changed(&tab, &ExamPlanTab::examPlanChanged);
        press(&tab, "examPlanOverrideStep");
        QCOMPARE(m_ask.asked, QStringList{QLatin1String(kOverrideQuestion)});
        QCOMPARE(changed.count(), 1);
        // Sequence numbers start again in each plan, so the plan id is needed to find the step.
        const QString step = sql("SELECT exam_plan_step_id FROM exam_plan_steps WHERE sequence_no=6 AND exam_plan_id="
                                 + QString::number(m_full.examPlanId));
        // The newest row is taken, so confirmations the step may already have do not matter. An
        // override is stored as a confirmation row with flag 0 and a reason.
        QCOMPARE(sql("SELECT confirmed_flag || '|' || override_reason || '|' || notes FROM step_confirmations WHERE "
                     "exam_plan_step_id=" + step + " ORDER BY step_confirmation_id DESC LIMIT 1"),
                 QStringLiteral("0|Consent form was read aloud; signature follows.|Exam plan step overridden from "
                                "workflow shell."));
        // The same reason goes into the general override table as well, keyed by the step and not
        // by the plan, so the two records must agree.
        QCOMPARE(sql("SELECT override_type || '|' || override_reason FROM workflow_overrides WHERE "
                     "entity_name='exam_plan_steps' AND entity_id=" + step),
                 QStringLiteral("exam_plan_step_override|Consent form was read aloud; signature follows."));
        QCOMPARE(row(steps(&tab), 5).at(2), QStringLiteral("overridden"));
    }

    // The setup column is a small language read by badInput(). One word changes the snapshot
    // ("unsaved", "nocandidate", "noset", "noplan"); a pair such as "step5 blank" selects a step
    // with its first half and sets the dialog answer with its second.
    void badInput_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QStringList>("asked");
        const QString select = QStringLiteral(
            "inform|Exam Plan|Select an examinee, issue, and question set before generating an exam plan.");
        QTest::newRow("generate, incident unsaved") << "unsaved" << QByteArray("examPlanGenerate") << QStringList{select};
        QTest::newRow("generate, no examinee candidate")
            << "nocandidate" << QByteArray("examPlanGenerate") << QStringList{select};
        QTest::newRow("generate, no question set") << "noset" << QByteArray("examPlanGenerate") << QStringList{select};
        QTest::newRow("confirm without a step")
            << "" << QByteArray("examPlanConfirmStep") << QStringList{"inform|Exam Plan|Select a plan step to confirm."};
        QTest::newRow("confirm without a plan") << "noplan" << QByteArray("examPlanConfirmStep")
                                                << QStringList{"inform|Exam Plan|Select a plan step to confirm."};
        QTest::newRow("override without a step")
            << "" << QByteArray("examPlanOverrideStep")
            << QStringList{"inform|Exam Plan|Select a step before recording an override."};
        QTest::newRow("blank override reason")
            << "step5 blank" << QByteArray("examPlanOverrideStep")
            << QStringList{kOverrideQuestion, "warn|Exam Plan|Override reason is required."};
        // Cancelling leaves the question as the only entry: no warning follows, unlike the blank
        // reason above.
        QTest::newRow("override cancelled") << "step5 cancel" << QByteArray("examPlanOverrideStep")
                                            << QStringList{kOverrideQuestion};
        // Step 1 does not allow an override, but the refusal comes after the reason was asked for,
        // so both lines are expected in this order.
        QTest::newRow("override of step 1")
            << "step1 reason" << QByteArray("examPlanOverrideStep")
            << QStringList{kOverrideQuestion, "warn|Exam Plan|This exam plan step cannot be overridden."};
    }

    void badInput()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, button);
        QFETCH(QStringList, asked);
        ExamPlanTab tab(m_service.get(), nullptr, &m_ask);
        IncidentWorkspaceSnapshot s = snapshot();
        // The setups below edit the snapshot in memory and never the database, so this dump can be
        // compared as it is once the button has been pressed.
        const QString before = dump();
        // Id 0 stands for an incident that was never saved.
        if (setup == QLatin1String("unsaved"))
            s.incident.incident_id = 0;
        if (setup == QLatin1String("nocandidate")) {
            for (CasePersonRecord &person : s.casePersons)
                person.is_examinee_candidate = false;
        }
        if (setup == QLatin1String("noset")) {
            // The list and the selected id are cleared together, so that the snapshot has no
            // question set and does not point to a missing one either. The "noplan" setup does the
            // same for plans.
            s.questionSets.clear();
            s.selectedQuestionSetId = 0;
        }
        if (setup == QLatin1String("noplan")) {
            s.examPlans.clear();
            s.selectedExamPlanId = 0;
        }
        tab.setWorkspace(s);
        if (setup == QLatin1String("unsaved")) {
            // Every combo is filled: only the unsaved incident is missing.
            QVERIFY(combo(&tab, "examPlanExaminee")->count() > 0 && combo(&tab, "examPlanIssue")->count() > 0
                    && combo(&tab, "examPlanQuestionSet")->count() > 0);
            QCOMPARE(label(&tab, "examPlanSummary"),
                     QStringLiteral("Save the incident first, then generate a machine-led exam plan from the selected "
                                    "examinee, issue, and question set."));
        }
        if (setup == QLatin1String("noplan")) {
            QCOMPARE(steps(&tab)->rowCount(), 0);
            QCOMPARE(label(&tab, "examPlanStatus"),
                     QStringLiteral("Required launch steps will stay blocked until their confirmations are recorded "
                                    "here."));
        }
        // "step5" means table row 4 and "step1" row 0. The other setups leave the table without a
        // selection.
        if (setup.startsWith(QLatin1String("step5")))
            steps(&tab)->selectRow(4);
        if (setup.startsWith(QLatin1String("step1")))
            steps(&tab)->selectRow(0);
        // The ending of the setup word decides the answer. A setup that ends in neither "cancel"
        // nor "blank" accepts the dialog with a usable reason, so "step1 reason" is refused for
        // the step and not for the text.
        m_ask.accept = !setup.endsWith(QLatin1String("cancel"));
        m_ask.answer = setup.endsWith(QLatin1String("blank")) ? QStringLiteral(" \n\t ")
                                                               : QStringLiteral("Identity known to the office.");
        // With "noplan" the table has no rows, so row 0 is read only when there is one. The same
        // guard is used for the comparison at the end.
        const QStringList tableBefore = steps(&tab)->rowCount() ? row(steps(&tab), 0) : QStringList();
        QSignalSpy changed(&tab, &ExamPlanTab::examPlanChanged);
        press(&tab, button.constData());
        QCOMPARE(m_ask.asked, asked);
        QCOMPARE(changed.count(), 0);
        // The dump shows that a refused action left no trace, not even a half-written confirmation
        // or override.
        QCOMPARE(dump(), before);
        QCOMPARE(steps(&tab)->rowCount() ? row(steps(&tab), 0) : QStringList(), tableBefore);
    }

    // Codes the label tables do not know: step status reads "pending", the rest as stored.
    void codesOutsideTheTables()
    {
        const QString plan = QString::number(m_full.examPlanId);
        // Both updates run in one shell call, before the tab exists, so the tab meets the unknown
        // codes on its first load.
        QCOMPARE(sql("UPDATE exam_plan_steps SET status_code='skipped', expected_input_type='free_text' WHERE "
                     "sequence_no=2 AND exam_plan_id=" + plan + "; UPDATE exam_plans SET plan_status='archived', "
                     "timing_profile='single_run' WHERE exam_plan_id=" + plan),
                 QString());
        ExamPlanTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(snapshot());
        QCOMPARE(row(steps(&tab), 1).at(2), QStringLiteral("pending"));
        // Only the part up to "Readiness: " is fixed here; what readiness says about an archived
        // plan is left open.
        QVERIFY(label(&tab, "examPlanStatus").startsWith(QStringLiteral("Plan status: archived\nReadiness: ")));
        QVERIFY(label(&tab, "examPlanStrategy").contains(QStringLiteral("\nTiming profile: single_run\n")));
        steps(&tab)->selectRow(1);
        QVERIFY(detail(&tab).contains(QStringLiteral("Status: pending\n")));
        QVERIFY(detail(&tab).contains(QStringLiteral("Expected input: free_text\n")));
    }

    void unavailablePlan()
    {
        ExamPlanTab tab(m_service.get(), nullptr, &m_ask);
        IncidentWorkspaceSnapshot s = snapshot();
        tab.setWorkspace(s);
        // The tab first has to show a real plan. Without these nine rows the empty table further
        // down could simply be a table that was never filled.
        QCOMPARE(steps(&tab)->rowCount(), 9);
        // No plan has this id, while the rest of the snapshot stays valid, so loading the plan is
        // the one thing that goes wrong.
        s.selectedExamPlanId = 987654;
        tab.setWorkspace(s);
        // Just the beginning is compared, because the reason after the colon is the service's own
        // text. It is printed if the check fails.
        QVERIFY2(label(&tab, "examPlanSummary").startsWith(QStringLiteral("Exam plan is unavailable: ")),
                 qPrintable(label(&tab, "examPlanSummary")));
        QCOMPARE(label(&tab, "examPlanStatus"),
                 QStringLiteral("Generate a new plan if the prior plan could not be loaded."));
        QCOMPARE(label(&tab, "examPlanStrategy"), QString());
        QCOMPARE(steps(&tab)->rowCount(), 0);
        QCOMPARE(detail(&tab), QString());
        // The steps of the earlier plan must not be reachable any more: the button asks for a
        // selection instead of confirming something that is no longer on screen.
        press(&tab, "examPlanConfirmStep");
        QCOMPARE(m_ask.asked, QStringList{"inform|Exam Plan|Select a plan step to confirm."});
    }

    // Without a plan the primary issue is preselected; persons who are no examinee candidates
    // are not offered; sets read "name (vversion)".
    void contextChoices()
    {
        IncidentWorkspaceSnapshot s = snapshot();
        s.examPlans.clear();
        s.selectedExamPlanId = 0;
        // The copy becomes the primary issue and the first one is set to active, so the primary
        // issue comes last in the list. A tab that merely picked the first entry would show the
        // seeded issue and fail; 4242 can be chosen by status alone.
        IncidentIssueRecord second = s.issues.first();
        s.issues.first().status_code = QStringLiteral("active");
        second.issue_id = 4242;
        second.issue_title = QStringLiteral("Second issue");
        second.status_code = QStringLiteral("primary");
        s.issues << second;
        ExamPlanTab tab(m_service.get(), nullptr, &m_ask);
        tab.setWorkspace(s);
        QCOMPARE(combo(&tab, "examPlanIssue")->currentData().toInt(), 4242);
        QCOMPARE(combo(&tab, "examPlanExaminee")->count(), 1);
        QCOMPARE(combo(&tab, "examPlanExaminee")->currentText(), QStringLiteral("Ann Archer"));
        // The expected text is put together by SQL from the stored name and version, so it follows
        // the fixture if that changes.
        const QString set = sql("SELECT set_name || ' (v' || version_no || ')' FROM question_sets_v2");
        QCOMPARE(combo(&tab, "examPlanQuestionSet")->currentText(), set);
        QCOMPARE(label(&tab, "examPlanSummary"),
                 QStringLiteral("No exam plan exists yet. Generate one to create a machine-led sequence of prelaunch "
                                "instructions and confirmations."));
    }

    // A confirmation the database refuses: the warning carries the reason, the plan shown and
    // the database stay as they were, and the page is not told of a change.
    void databaseRefusal()
    {
        ExamPlanTab tab(m_service.get(), nullptr, &m_ask);
        IncidentWorkspaceSnapshot s = snapshot();
        tab.setWorkspace(s);
        // The trigger is created after the tab has loaded and before the dump is taken, so the
        // dump already contains it and the final comparison shows nothing but the effect of the
        // button.
        QCOMPARE(sql("CREATE TRIGGER frozen BEFORE INSERT ON step_confirmations "
                     "BEGIN SELECT RAISE(ABORT, 'confirmations are frozen'); END;"),
                 QString());
        const QString before = dump();
        steps(&tab)->selectRow(8);
        const QStringList shown = row(steps(&tab), 8);
        QSignalSpy changed(&tab, &ExamPlanTab::examPlanChanged);
        press(&tab, "examPlanConfirmStep");
        QCOMPARE(m_ask.asked.size(), 1);
        // The start and the end of the warning are fixed, the middle is not: the database's own
        // words must reach the operator, whatever the layers between put in front of them.
        QVERIFY2(m_ask.asked.first().startsWith(QStringLiteral("warn|Exam Plan|"))
                     && m_ask.asked.first().endsWith(QStringLiteral("confirmations are frozen")),
                 qPrintable(m_ask.asked.first()));
        QCOMPARE(changed.count(), 0);
        // Anything the service wrote along with the refused confirmation must have been rolled
        // back for the two dumps to match.
        QCOMPARE(dump(), before);
        QCOMPARE(row(steps(&tab), 8), shown);
    }

    // A page that drops the tab when told of the new plan must not bring the program down;
    // nothing is shown over a tab that is gone.
    void destroyedFromTheChangeSignal()
    {
        // Created on the heap because the slot below deletes it. The raw pointer is captured by
        // value, and the guarded pointer watches the same object to show that it is gone.
        auto *tab = new ExamPlanTab(m_service.get(), nullptr, &m_ask);
        tab->setWorkspace(snapshot());
        QPointer<ExamPlanTab> watch(tab);
        // The slot deletes the sender while its own emit is still on the stack. After the signal
        // the tab may therefore touch no member before it has checked that it still exists.
        connect(tab, &ExamPlanTab::examPlanChanged, this, [tab]() { delete tab; });
        press(tab, "examPlanGenerate");
        QVERIFY(watch.isNull());
        // The notice that generatedPlanConfirmedUntilReady() receives must stay away here, yet the
        // new plan remains stored beside the seeded one, as the next line checks.
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(sql("SELECT count(*) FROM exam_plans"), QStringLiteral("2"));
    }
};

// Creates the application object that widgets need and runs the private slots. The moc file is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_ExamPlanTab)
#include "tst_ExamPlanTab.moc"
