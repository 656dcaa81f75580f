/*
 * Checks the JSON that examWorkflowState returns for one exam: its state, the tab and action to go
 * to next, and an ordered list of named steps. Each test opens a fresh store, brings an exam to a
 * given point through store calls or directly inserted rows, then projects it and compares the
 * result. Small readers pick steps out by name, so a test can assert on one step or on the whole
 * sequence. The early tests follow an exam from draft to finished; the later ones cover read
 * failures, the absence of writes and the number of SQL statements run.
 */
#include "tests/next/PlanTestSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/intake/ExamineeIntake.h"

#include <sqlite3.h>

using namespace StoreTest;
using namespace PlanTest;

namespace {

// Both texts are compared word for word with next_action, so a wording change in the store has to
// be repeated here. The second is expected once approvals and legacy preparation are both
// complete; the guided preparation test expects the first again at that same point.
const char legacyAction[] = "Review the existing manual/assertion workflow; a shared case plan is not inferred.";
const char freezeAction[] =
    "Inspect legacy declarations and explicitly lock a rehearsal snapshot; this is not professional approval.";

// Returns the first match only, so a duplicated step would go unnoticed here; the tests that
// compare stepNames with a full list catch that.
QJsonObject stepNamed(const QJsonObject &state, const QString &name)
{
    for (const QJsonValue &step : state.value(QStringLiteral("steps")).toArray()) {
        if (step.toObject().value(QStringLiteral("step")).toString() == name)
            return step.toObject();
    }
    // An empty object lets callers chain value() on a missing step and get a default, which then
    // fails their comparison.
    return QJsonObject();
}

// Keeps order and duplicates, so a single list comparison detects a missing, extra, repeated or
// moved step.
QStringList stepNames(const QJsonObject &state)
{
    QStringList names;
    for (const QJsonValue &step : state.value(QStringLiteral("steps")).toArray())
        names << step.toObject().value(QStringLiteral("step")).toString();
    return names;
}

// The default stands in for a missing step as well as for a status that is not a string, so the
// failure message shows "<absent>" instead of an empty text.
QString statusOf(const QJsonObject &state, const QString &name)
{
    return stepNamed(state, name).value(QStringLiteral("status")).toString(QStringLiteral("<absent>"));
}

// Order matters beyond the names: legacyDraftNextTab pairs this list by index with its tab
// numbers, and the unverifiable readiness test inserts a twelfth name at index 6, between
// "Preparation" and "Frozen rehearsal".
QStringList elevenSteps()
{
    return {"Exam setup", "Optional examinee intake", "Case dossier", "Question review", "Case plan", "Preparation",
            "Frozen rehearsal", "Saved analyses", "Saved native analysis candidates", "Latest analysis review",
            "Development summary"};
}

// Holds the members expected to be the same whatever the exam's state. A failing QCOMPARE returns
// from this helper only: the test is marked failed, but the caller carries on with its next line.
void checkFixedMembers(const QJsonObject &state, const QString &examId)
{
    QCOMPARE(state.value(QStringLiteral("contract")).toString(), QStringLiteral("exam-workflow-1"));
    QCOMPARE(state.value(QStringLiteral("exam_id")).toString(), examId);
    QCOMPARE(state.value(QStringLiteral("rehearsal_state")), state.value(QStringLiteral("state")));
    // Comparing with QJsonValue(false) instead of calling toBool() means the member has to be
    // present: a missing one is undefined, which does not equal false, while toBool() would turn
    // it into false.
    QCOMPARE(state.value(QStringLiteral("professional_ready")), QJsonValue(false));
    QCOMPARE(state.value(QStringLiteral("native_candidate_count_is_qualification")), QJsonValue(false));
    QCOMPARE(state.value(QStringLiteral("current_original_files_checked")), QJsonValue(false));
    QCOMPARE(state.value(QStringLiteral("mode")).toString(), QStringLiteral("synthetic_development"));
}

// Inserts the analysis row directly, with no recording file or analysis run behind it. The native
// flag adds just the native_review_contract member, and that alone makes the projection count the
// row as a native candidate. Every row carries the same created_at, so when a test adds several,
// the time cannot tell which is latest; the tests expect the one inserted last.
QString addAnalysis(Store &store, const QString &examId, bool native)
{
    QJsonObject recording{{QStringLiteral("file"), QStringLiteral("session.kchart")}};
    if (native)
        recording.insert(QStringLiteral("native_review_contract"), QStringLiteral("native-reviewed-analysis-input-1"));
    StoreTransaction t(store);
    const QString id = store.insertRecord(QStringLiteral("analyses"), QJsonObject{{"source_recording", recording}},
                                          {QStringLiteral("exam_id"), QStringLiteral("source_digest"),
                                           QStringLiteral("created_at")},
                                          {examId, QString(64, 'a'), QStringLiteral("2026-12-14T00:00:00Z")});
    t.commit();
    return id;
}

// The review hangs on the analysis and not on the exam, so the choice of analysisId decides
// whether "Latest analysis review" counts it.
void addReview(Store &store, const QString &analysisId)
{
    StoreTransaction t(store);
    store.insertRecord(QStringLiteral("reviews"), QJsonObject{{"reviewer", "R"}},
                       {QStringLiteral("analysis_id"), QStringLiteral("created_at")},
                       {analysisId, QStringLiteral("2026-12-14T00:00:00Z")});
    t.commit();
}

// A frozen manual exam taken through its whole rehearsal.
QString completeRehearsal(Store &store, const Scene &scene)
{
    // The order is fixed: the set is frozen before it can start, and both questions are marked
    // before completion. The revision is read only at the completing call, after the start and the
    // marks, so it is the current one.
    freezeManual(store, scene, 2);
    start(store, scene.examId);
    markAll(store, scene.examId);
    store.completeGuidedRehearsal(scene.examId, revision(store, scene.examId));
    return scene.examId;
}

}

// Qt Test runs the private slots in the order declared. A slot ending in _data is not a test
// itself: it fills the table for the slot of the same name, which then runs once for each row.
class tst_ExamWorkflowState : public QObject
{
    Q_OBJECT

private slots:
    void legacyDraftNextTab_data();
    void legacyDraftNextTab();
    void plannedStagesPickTheirPage();
    void unverifiableReadinessIsAStepNotAFailure();
    void guidedPreparationIgnoresLegacyShortcut();
    void frozenLedgerFaultIsUnverified();
    void completedExamFollowsItsAnalyses_data();
    void completedExamFollowsItsAnalyses();
    void activeAndReadyStatesOverride();
    void unguardedReadFailuresPropagate();
    void writesNothing();
    void sharedInputsReadOncePerProjection();
};

void tst_ExamWorkflowState::legacyDraftNextTab_data()
{
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("approved");
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<int>("nextTab");
    QTest::addColumn<QString>("nextAction");
    QTest::addColumn<QString>("approvals");
    QTest::addColumn<QString>("preparation");

    // With no questions the approved count equals the total, 0 of 0, yet this must not pass for a
    // fully approved set: the next tab is 2, not 13.
    QTest::newRow("no questions") << 0 << 0 << false << 2 << legacyAction << "0 / 0 current approvals"
                                  << "legacy_not_upgraded | 0 / 6";
    QTest::newRow("one unapproved") << 2 << 1 << false << 6 << legacyAction << "1 / 2 current approvals"
                                    << "legacy_not_upgraded | 0 / 6";
    // Full approval moves the next tab on from 6 to 13, but the action text stays the same until
    // preparation is complete too.
    QTest::newRow("all approved") << 2 << 2 << false << 13 << legacyAction << "2 / 2 current approvals"
                                  << "legacy_not_upgraded | 0 / 6";
    // Preparation at 6 / 6 does not make up for a missing approval: the open question still sends
    // the user to tab 6.
    QTest::newRow("prepared, one unapproved") << 2 << 1 << true << 6 << legacyAction << "1 / 2 current approvals"
                                              << "legacy_not_upgraded | 6 / 6";
    // The one row where both counts are full, and so the one that expects tab 3 and the freeze
    // text.
    QTest::newRow("approved and prepared") << 2 << 2 << true << 3 << freezeAction << "2 / 2 current approvals"
                                           << "legacy_not_upgraded | 6 / 6";
}

void tst_ExamWorkflowState::legacyDraftNextTab()
{
    QFETCH(int, questions);
    QFETCH(int, approved);
    QFETCH(bool, prepared);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // Approves the first questions and leaves the rest open. With 2 questions and 1 approved, "van
    // 1" is reviewed and "van 2" is not, which gives "1 / 2 current approvals". The number in the
    // text keeps the questions distinct.
    for (int i = 0; i < questions; ++i) {
        const QString id =
            store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Did you take van %1?").arg(i + 1)));
        if (i < approved)
            reviewBoth(*store, id);
    }
    if (prepared)
        confirmPreparation(*store, scene.examId);

    const QJsonObject state = store->examWorkflowState(scene.examId);
    checkFixedMembers(state, scene.examId);
    QCOMPARE(stepNames(state), elevenSteps());
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("projected"));
    QCOMPARE(state.value(QStringLiteral("state")).toString(), QStringLiteral("draft"));
    // The default of -1 keeps a missing next_tab from being read as 0. QTEST takes the expected
    // value from the named column of the current row, which is why nextTab and the text columns
    // are not fetched above.
    QTEST(state.value(QStringLiteral("next_tab")).toInt(-1), "nextTab");
    QTEST(state.value(QStringLiteral("next_action")).toString(), "nextAction");
    QTEST(statusOf(state, QStringLiteral("Question review")), "approvals");
    QTEST(statusOf(state, QStringLiteral("Preparation")), "preparation");
    QCOMPARE(statusOf(state, QStringLiteral("Case plan")), QStringLiteral("legacy_not_configured"));
    QCOMPARE(statusOf(state, QStringLiteral("Exam setup")), QStringLiteral("not_recorded"));
    QCOMPARE(statusOf(state, QStringLiteral("Optional examinee intake")), QStringLiteral("not_recorded"));
    QCOMPARE(statusOf(state, QStringLiteral("Case dossier")), QStringLiteral("0 current scoped entries"));
    QCOMPARE(statusOf(state, QStringLiteral("Frozen rehearsal")), QStringLiteral("not_frozen"));
    QCOMPARE(statusOf(state, QStringLiteral("Saved analyses")), QStringLiteral("0"));
    QCOMPARE(statusOf(state, QStringLiteral("Latest analysis review")), QStringLiteral("no_analysis"));
    QCOMPARE(statusOf(state, QStringLiteral("Development summary")), QStringLiteral("draft_only"));
    // Matched by index with the step names: index 3, "Question review", belongs to tab 6 and index
    // 5, "Preparation", to tab 3. The earlier stepNames comparison has already fixed the count at
    // eleven, so tabs.at(i) stays in range.
    const QList<int> tabs{10, 14, 11, 6, 5, 3, 7, 4, 4, 4, 9};
    const QJsonArray steps = state.value(QStringLiteral("steps")).toArray();
    for (int i = 0; i < steps.size(); ++i)
        QCOMPARE(steps.at(i).toObject().value(QStringLiteral("tab")).toInt(-1), tabs.at(i));
}

void tst_ExamWorkflowState::plannedStagesPickTheirPage()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("plan.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);

    // Asks casePlanReadiness and the projection about the same moment and requires the projection
    // to pass on the stage and next action unchanged. Only the tab is given by hand. The captures
    // are references, so each call sees the store as the preceding step left it.
    auto expectStage = [&](int tab) {
        const QJsonObject readiness = store->casePlanReadiness(scene.examId);
        const QJsonObject state = store->examWorkflowState(scene.examId);
        QCOMPARE(statusOf(state, QStringLiteral("Case plan")), readiness.value(QStringLiteral("stage")).toString());
        QCOMPARE(stepNamed(state, QStringLiteral("Case plan")).value(QStringLiteral("detail")),
                 readiness.value(QStringLiteral("next_action")));
        QCOMPARE(state.value(QStringLiteral("next_action")), readiness.value(QStringLiteral("next_action")));
        QCOMPARE(state.value(QStringLiteral("next_tab")).toInt(-1), tab);
        QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("projected"));
    };
    // Plan and context are saved but no questions exist yet. From here each step unlocks the next,
    // so the order counts: generating leads to tab 6, approving to 13 and confirming preparation
    // to 3.
    expectStage(5);
    generate(*store, scene.examId);
    QCOMPARE(store->casePlanReadiness(scene.examId).value(QStringLiteral("stage")).toString(),
             QStringLiteral("wording_review_required"));
    expectStage(6);
    approveAll(*store, scene.examId);
    QCOMPARE(store->casePlanReadiness(scene.examId).value(QStringLiteral("stage")).toString(),
             QStringLiteral("preparation_required"));
    expectStage(13);
    confirmPreparation(*store, scene.examId);
    QCOMPARE(store->casePlanReadiness(scene.examId).value(QStringLiteral("stage")).toString(),
             QStringLiteral("ready_to_freeze_rehearsal"));
    // A planned case never takes the legacy shortcut, whose tab happens to agree.
    expectStage(3);
}

void tst_ExamWorkflowState::unverifiableReadinessIsAStepNotAFailure()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // A plan without a participant context: neither readiness nor preparation can be verified.
    {
        StoreTransaction t(*store);
        store->insertRecord(QStringLiteral("case_plans"), QJsonObject{{"title", "Plan"}},
                            {QStringLiteral("case_id"), QStringLiteral("version"), QStringLiteral("source_id")},
                            {scene.caseId, 1, scene.sourceId});
        t.commit();
    }
    // messageOf yields "<no error>" when nothing is thrown, so this proves that readiness does
    // fail for this exam. Without it, the UNVERIFIED results below could come from some other
    // cause.
    QVERIFY(messageOf([&] { store->casePlanReadiness(scene.examId); }) != QStringLiteral("<no error>"));
    const QJsonObject state = store->examWorkflowState(scene.examId);
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("partial_unverified"));
    QStringList twelve = elevenSteps();
    // Index 6 places the extra step straight after "Preparation". It is expected here because the
    // preparation dependencies cannot be verified either; in the other tests the list stays at
    // eleven.
    twelve.insert(6, QStringLiteral("Preparation dependencies"));
    QCOMPARE(stepNames(state), twelve);
    const QString unverified = QStringLiteral("Case-plan readiness is UNVERIFIED. Inspect the saved plan and exact "
                                              "participant context; no readiness is inferred.");
    QCOMPARE(statusOf(state, QStringLiteral("Case plan")), QStringLiteral("UNVERIFIED"));
    QCOMPARE(stepNamed(state, QStringLiteral("Case plan")).value(QStringLiteral("detail")).toString(), unverified);
    QCOMPARE(statusOf(state, QStringLiteral("Preparation dependencies")), QStringLiteral("UNVERIFIED"));
    QCOMPARE(stepNamed(state, QStringLiteral("Preparation dependencies")).value(QStringLiteral("tab")).toInt(), 13);
    // The next step is the plan page, with the same text as the step's detail, so the user is led
    // to what could not be verified and not to the question review of a legacy draft.
    QCOMPARE(state.value(QStringLiteral("next_tab")).toInt(-1), 5);
    QCOMPARE(state.value(QStringLiteral("next_action")).toString(), unverified);
    checkFixedMembers(state, scene.examId);
}

void tst_ExamWorkflowState::guidedPreparationIgnoresLegacyShortcut()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    reviewBoth(*store, store->addManualQuestion(scene.examId, manualQuestion()));
    confirmPreparation(*store, scene.examId);
    // Establishes the starting point: one approved question and confirmed legacy preparation take
    // the shortcut to tab 3. The change to 13 further down is therefore due to the guided decision
    // alone.
    QCOMPARE(store->examWorkflowState(scene.examId).value(QStringLiteral("next_tab")).toInt(-1), 3);

    // One guided decision switches the whole Preparation step to guided evidence. The legacy
    // confirmations stop counting, so the status goes from 6 / 6 to 1 / 6, the step's tab from 3
    // to 13, and the freeze action is withdrawn. The dependencies are read at the moment of
    // saving, so the decision is tied to the current inputs.
    store->savePreparationDecision(scene.examId, QStringLiteral("identity"), QStringLiteral("confirmed"),
                                   QStringLiteral("Examiner A"), QStringLiteral("Procedure 12"),
                                   QStringLiteral("Checked the identity card"),
                                   store->preparationDependencies(scene.examId));
    const QJsonObject state = store->examWorkflowState(scene.examId);
    QCOMPARE(statusOf(state, QStringLiteral("Preparation")), QStringLiteral("guided_evidence | 1 / 6"));
    QCOMPARE(stepNamed(state, QStringLiteral("Preparation")).value(QStringLiteral("tab")).toInt(), 13);
    QCOMPARE(state.value(QStringLiteral("next_tab")).toInt(-1), 13);
    QCOMPARE(state.value(QStringLiteral("next_action")).toString(), QString::fromLatin1(legacyAction));
    QCOMPARE(stepNames(state), elevenSteps());
}

void tst_ExamWorkflowState::frozenLedgerFaultIsUnverified()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene, 2);
    QJsonObject state = store->examWorkflowState(scene.examId);
    QCOMPARE(statusOf(state, QStringLiteral("Frozen rehearsal")), QStringLiteral("ready"));
    QCOMPARE(stepNamed(state, QStringLiteral("Frozen rehearsal")).value(QStringLiteral("detail")).toString(),
             QStringLiteral("0 / 2 questions have complete rehearsal markers; not recording coverage."));
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("projected"));

    // Changes the stored digest by plain SQL, so it no longer matches the snapshot while the
    // exam's own state stays untouched. That is why the step turns UNVERIFIED but the next tab
    // remains 7.
    store->execute(QStringLiteral("UPDATE snapshots SET digest=? WHERE exam_id=?"), {QString(64, '0'), scene.examId});
    state = store->examWorkflowState(scene.examId);
    QCOMPARE(statusOf(state, QStringLiteral("Frozen rehearsal")), QStringLiteral("UNVERIFIED"));
    QCOMPARE(stepNamed(state, QStringLiteral("Frozen rehearsal")).value(QStringLiteral("detail")).toString(),
             QStringLiteral("Snapshot/event consistency could not be verified. Inspect rehearsal; do not infer "
                            "completion."));
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("partial_unverified"));
    // Unlike a readiness failure, this one replaces the status of an existing step and adds none.
    QCOMPARE(stepNames(state), elevenSteps());
    QCOMPARE(state.value(QStringLiteral("next_tab")).toInt(-1), 7);
}

void tst_ExamWorkflowState::completedExamFollowsItsAnalyses_data()
{
    QTest::addColumn<QString>("finalState");
    QTest::addColumn<int>("plainAnalyses");
    QTest::addColumn<int>("nativeAnalyses");
    QTest::addColumn<int>("latestReviews");
    QTest::addColumn<int>("nextTab");

    // The rows show what leads to tab 9: the latest analysis has at least one review and no native
    // candidate exists. Every other combination stays on tab 4.
    QTest::newRow("completed, no analysis") << "completed" << 0 << 0 << 0 << 4;
    QTest::newRow("completed, reviewed latest") << "completed" << 2 << 0 << 1 << 9;
    QTest::newRow("completed, unreviewed latest") << "completed" << 2 << 0 << 0 << 4;
    // The latest analysis is reviewed here, which would give tab 9 for a plain one; the native
    // candidate holds the exam on tab 4, since an exact recording must first be chosen.
    QTest::newRow("completed, native candidate") << "completed" << 1 << 1 << 1 << 4;
    // An aborted exam follows its analyses just as a completed one does.
    QTest::newRow("aborted, reviewed latest") << "aborted" << 1 << 0 << 2 << 9;
}

void tst_ExamWorkflowState::completedExamFollowsItsAnalyses()
{
    QFETCH(QString, finalState);
    QFETCH(int, plainAnalyses);
    QFETCH(int, nativeAnalyses);
    QFETCH(int, latestReviews);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    if (finalState == QLatin1String("completed")) {
        completeRehearsal(*store, scene);
    } else {
        freezeManual(*store, scene, 2);
        start(*store, scene.examId);
        // The exam is started first, so the abort ends a running rehearsal. The revision is read
        // after the start, when it is current.
        store->transitionExam(scene.examId, QStringLiteral("aborted"), revision(*store, scene.examId));
    }
    QString latest;
    // Plain analyses come first, then native ones. With 1 of each, i = 0 is plain and i = 1
    // native, so latest ends up as the native one and the reviews below go to it.
    for (int i = 0; i < plainAnalyses + nativeAnalyses; ++i)
        latest = addAnalysis(*store, scene.examId, i >= plainAnalyses);
    for (int i = 0; i < latestReviews && !latest.isEmpty(); ++i)
        addReview(*store, latest);

    const QJsonObject state = store->examWorkflowState(scene.examId);
    QCOMPARE(state.value(QStringLiteral("state")).toString(), finalState);
    QTEST(state.value(QStringLiteral("next_tab")).toInt(-1), "nextTab");
    QCOMPARE(state.value(QStringLiteral("saved_native_analysis_candidates")).toInt(-1), nativeAnalyses);
    QCOMPARE(statusOf(state, QStringLiteral("Saved analyses")), QString::number(plainAnalyses + nativeAnalyses));
    QCOMPARE(statusOf(state, QStringLiteral("Saved native analysis candidates")), QString::number(nativeAnalyses));
    // The wording does not change with the number, so a single review reads "1 saved reviews".
    QCOMPARE(statusOf(state, QStringLiteral("Latest analysis review")),
             latest.isEmpty() ? QStringLiteral("no_analysis") : QString::number(latestReviews) + " saved reviews");
    // The + operators bind tighter than the conditional, so each branch is a complete sentence.
    // The choice rests on native candidates existing at all, not on whether the latest one is
    // native or reviewed.
    const QString expected =
        nativeAnalyses > 0
            ? "Rehearsal is " + finalState
                  + ". Native analysis candidates exist: explicitly select the exact recording on Signal Analysis "
                    "before review, opinion or report navigation. No latest native/non-native recording or recording "
                    "completeness is inferred."
            : "Rehearsal is " + finalState
                  + ". Review/import an exact recording and its independent human review; rehearsal completion is "
                    "not recording completion.";
    QCOMPARE(state.value(QStringLiteral("next_action")).toString(), expected);
    checkFixedMembers(state, scene.examId);
    // The 2 / 2 count applies only to the completed path, where markAll ran; the aborted path ends
    // with no question marked.
    if (finalState == QLatin1String("completed"))
        QCOMPARE(stepNamed(state, QStringLiteral("Frozen rehearsal")).value(QStringLiteral("detail")).toString(),
                 QStringLiteral("2 / 2 questions have complete rehearsal markers; not recording coverage."));
}

void tst_ExamWorkflowState::activeAndReadyStatesOverride()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene, 2);
    QJsonObject state = store->examWorkflowState(scene.examId);
    QCOMPARE(state.value(QStringLiteral("next_tab")).toInt(-1), 7);
    QCOMPARE(state.value(QStringLiteral("next_action")).toString(),
             QStringLiteral("Inspect the frozen rehearsal and current start guards. Changed inputs require preserving "
                            "this snapshot and creating a new exam; no automatic start."));
    // A native candidate moves a ready exam from tab 7 to tab 4. It stays saved for the loop
    // below, which therefore also shows that an active state outranks it.
    addAnalysis(*store, scene.examId, true);
    state = store->examWorkflowState(scene.examId);
    QCOMPARE(state.value(QStringLiteral("next_tab")).toInt(-1), 4);
    QVERIFY(state.value(QStringLiteral("next_action")).toString().startsWith(
        QStringLiteral("Saved native analysis candidates are available.")));

    const QString rehearsalAction = QStringLiteral("Open rehearsal controls. Preserve the frozen set; use explicit "
                                                   "pause/STOP/recovery controls. No automatic resumption.");
    // forceState puts the exam into each state without acting out a pause or a recovery, so only
    // the state itself can account for the result.
    for (const char *active : {"rehearsal", "paused", "recovery_required"}) {
        forceState(*store, scene.examId, QString::fromLatin1(active));
        state = store->examWorkflowState(scene.examId);
        QCOMPARE(state.value(QStringLiteral("next_tab")).toInt(-1), 7);
        QCOMPARE(state.value(QStringLiteral("next_action")).toString(), rehearsalAction);
        QCOMPARE(statusOf(state, QStringLiteral("Frozen rehearsal")), QString::fromLatin1(active));
    }
}

void tst_ExamWorkflowState::unguardedReadFailuresPropagate()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // An unknown exam must raise an error and not come back as an empty or partial projection.
    QCOMPARE(messageOf([&] { store->examWorkflowState(QStringLiteral("no-such-exam")); }),
             QStringLiteral("Record not found"));

    auto intake = [](const QString &reason) {
        return QJsonObject{{"contract", "examinee-intake-1"}, {"reference", "Interview 3"}, {"revision_reason", reason},
                           {"fields", KestrilonNext::defaultIntakeFields()}, {"use_confirmed", true}};
    };
    // Builds a valid chain of two: the first version names no predecessor and the second names v1.
    // The projection has to accept this before the broken third version is added, or the later
    // error would prove little.
    const QString v1 = store->saveExamineeIntake(scene.caseId, scene.personId, intake(QString()), QStringLiteral("A"), QString());
    store->saveExamineeIntake(scene.caseId, scene.personId, intake(QStringLiteral("r")), QStringLiteral("A"), v1);
    QCOMPARE(statusOf(store->examWorkflowState(scene.examId), QStringLiteral("Optional examinee intake")),
             QStringLiteral("operator_declared_private_intake"));
    // Starts from a copy of the first version so that all other members remain plausible. The id
    // is dropped because the new row needs its own, and case_id because it is passed separately as
    // a column.
    QJsonObject forged = store->loadRecord(QStringLiteral("sources"), v1);
    forged.remove(QStringLiteral("id"));
    forged.remove(QStringLiteral("case_id"));
    // A third version whose predecessor is not the one before it.
    forged.insert(QStringLiteral("previous_id"), v1);
    {
        StoreTransaction t(*store);
        store->insertRecord(QStringLiteral("sources"), forged, {QStringLiteral("case_id")}, {scene.caseId});
        t.commit();
    }
    // The error leaves the projection as it is, in contrast to readiness or snapshot problems,
    // which become UNVERIFIED steps. Catching it in the projection would break this rule.
    QCOMPARE(messageOf([&] { store->examWorkflowState(scene.examId); }),
             QStringLiteral("Intake version chain is inconsistent"));
}

void tst_ExamWorkflowState::writesNothing()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    auto store = openStore(path);
    const Scene scene = makeScene(*store);
    // A completed exam with a reviewed analysis gives the projection rows to read in the snapshot,
    // analysis and review parts, so a write in any of these would show up in the dump.
    completeRehearsal(*store, scene);
    addReview(*store, addAnalysis(*store, scene.examId, false));
    const QString before = sqlite(path, QStringLiteral(".dump"));
    // Makes sure the dump really has content; two empty outputs would otherwise compare as equal
    // and the test would prove nothing.
    QVERIFY(before.contains(QStringLiteral("CREATE TABLE exams")));
    const QJsonObject first = store->examWorkflowState(scene.examId);
    // Repeating the call also shows that the result is stable: each projection must equal the
    // first one, member by member.
    for (int i = 0; i < 100; ++i)
        QCOMPARE(store->examWorkflowState(scene.examId), first);
    QCOMPARE(sqlite(path, QStringLiteral(".dump")), before);
}

namespace {

// Shared between the trace callback and statementsOf, which resets it before each run, so counts
// do not add up across calls.
int g_statements = 0;

int countStatement(unsigned, void *, void *, void *)
{
    ++g_statements;
    return 0;
}

// Statements one projection of the exam runs.
int statementsOf(Store &store, const QString &examId, QJsonObject *state = nullptr)
{
    g_statements = 0;
    // The trace reports each run of a statement, so a prepared statement that is reused counts
    // again every time. Tracing covers just the one projection and is switched off straight after
    // it, which keeps the setup calls out of the count.
    sqlite3_trace_v2(store.ownerConnection(), SQLITE_TRACE_STMT, countStatement, nullptr);
    const QJsonObject projected = store.examWorkflowState(examId);
    sqlite3_trace_v2(store.ownerConnection(), 0, nullptr, nullptr);
    if (state)
        *state = projected;
    return g_statements;
}

}

// What every question of the exam shares (its case, examinee, sources, assertions and plan) is
// read once per projection, not once per question; a later projection reads it afresh.
void tst_ExamWorkflowState::sharedInputsReadOncePerProjection()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    store->addSource(scene.caseId, source(QStringLiteral("Report 1")));
    // Only this question gets both reviews; the ones added later stay open. The approved count
    // must therefore stay at 1 while the total grows from 5 to 25.
    const QString first = store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Question 0?")));
    for (const QString &kind : {QStringLiteral("wording"), QStringLiteral("comprehension")})
        store->reviewQuestion(first, kind, QStringLiteral("confirmed"), QStringLiteral("Reviewer R"),
                              QStringLiteral("Read aloud; understood"));
    for (int i = 1; i < 5; ++i)
        store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Question %1?").arg(i)));
    QJsonObject state;
    const int five = statementsOf(*store, scene.examId, &state);
    QCOMPARE(statusOf(state, QStringLiteral("Question review")), QStringLiteral("1 / 5 current approvals"));
    for (int i = 5; i < 25; ++i)
        store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Question %1?").arg(i)));
    // Comparing two sizes cancels the fixed cost of a projection. Twenty more questions may add at
    // most 20 * 5 = 100 statements. Three reads each make 60 and leave some room, but reading the
    // five shared inputs again for each question would add another 100 and exceed the limit.
    const int twentyFive = statementsOf(*store, scene.examId, &state);
    QCOMPARE(statusOf(state, QStringLiteral("Question review")), QStringLiteral("1 / 25 current approvals"));
    // Per question: the question, its wording edits and its reviews.
    QVERIFY2(twentyFive - five <= 20 * 5, qPrintable(QStringLiteral("%1 then %2").arg(five).arg(twentyFive)));

    // A changed case input counts in the next projection.
    store->addSource(scene.caseId, source(QStringLiteral("Report 2")));
    // The approval given earlier no longer counts once the case has a new source, so 1 / 25
    // becomes 0 / 25. This also shows that the shared inputs are not kept from one projection to
    // the next.
    QCOMPARE(statusOf(store->examWorkflowState(scene.examId), QStringLiteral("Question review")),
             QStringLiteral("0 / 25 current approvals"));
}

// Runs the tests with a core application, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ExamWorkflowState)
#include "tst_ExamWorkflowState.moc"
