// The examiner guide over real edition databases: each rule from the saved state that leads to
// it, the guide's refusals, and a database that a hundred guides leave byte for byte unchanged.
#include "tests/next/AnalysisTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/intake/GuidedPreparation.h"
#include "next/review/store/ExaminerGuideProjection.h"
#include "next/store/NativeOwnerRead.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <functional>

using namespace StoreTest;
using KestrilonNext::ExaminerGuideReads;
using KestrilonNext::buildExaminerGuideProjection;

namespace {

// The expected result of guideFailure where the guide must be built without an error.
const QString noError = QStringLiteral("<no error>");
// The messages are written out here and not taken from the program, so a changed wording there
// shows up as a failed comparison.
const QString notOfThisExam = QStringLiteral("Selected analysis does not belong to this exam");
const QString attributionUnverified = QStringLiteral("Native guide attribution is unverified");
const QString nativeSourceUnverified = QStringLiteral("Selected native guide source is unverified");
const QString ownerReadFailure = QStringLiteral("Native owner read is unavailable or changed");

// The instruction texts are copied in full for the same reason. Several rules share an action
// code, for example select_exact_recording, and then the text tells which rule answered.
const QString rehearsalControls = QStringLiteral(
    "Open rehearsal controls. Preserve the frozen set; use explicit pause/STOP/recovery controls. No automatic "
    "resumption.");
const QString unverifiedWorkflowText = QStringLiteral(
    "One or more saved workflow dependencies are UNVERIFIED. Open Workflow and inspect the affected evidence. Do not "
    "infer readiness or continue automatically.");
const QString selectRecording = QStringLiteral(
    "Select or import the exact recording for this examination. Rehearsal completion is not recording coverage. "
    "Missing measurements must not be reconstructed or treated as zero.");
const QString selectCandidate = QStringLiteral(
    "Select the exact saved analysis explicitly. This examination has native analysis candidates; neither the latest "
    "native nor an unrelated latest non-native recording is selected automatically. Rehearsal state is unchanged; "
    "candidate counts do not verify original files or recording completeness.");
const QString selectNative = QStringLiteral(
    "Select the exact saved native analysis explicitly. A latest candidate is not a selection or current original-file "
    "check. Rehearsal state is unchanged; no recording completeness or professional qualification is inferred.");
const QString reviewAnalysis = QStringLiteral(
    "Inspect the selected recording's descriptive measures, gaps and limitations, then save an explicit human review. "
    "A deferred, disputed or reanalysis-requested description is not accepted merely because a review exists.");
const QString coverage = QStringLiteral(
    "Some saved questions are absent from the selected analysis. Inspect the exact selected-recording coverage and "
    "document limitations; do not combine unrelated recordings or infer completion. This is not a clinical failure "
    "count.");
const QString developmentReport = QStringLiteral(
    "Review the selected analysis and development report, including provenance, missing or partial windows and "
    "separate examiner decisions. Export remains an explicit sensitive-data action, not a final professional report "
    "or truth/deception opinion.");
const QString unsupported = QStringLiteral(
    "Experimental or unsupported analysis: ordinary review, Office opinion and report guidance are unavailable. No "
    "consistency verification, current original-file check or professional approval has been performed.");
const QString notice = QStringLiteral(
    "Guidance uses saved evidence only. Opening a page never confirms preparation, starts recording, approves a "
    "question or releases a professional report.");
// Begins with a full stop because it follows directly on the saved state, as in "Saved state:
// missing".
const QString preparationTail = QStringLiteral(
    ". Record your actual action, evidence reference, limitations and decision; this guide never confirms it for you.");

// One edition database of its own per scenario.
struct Edition
{
    // The order of these members matters, as they are initialised from top to bottom: the folder
    // gives the path, the path opens the store and the scene is made in the store. Destruction
    // runs the other way, so the store is closed before folders goes.
    Folders folders;
    QString path = folders.path(QStringLiteral("case.ksnext"));
    std::unique_ptr<Store> store = openStore(path);
    Scene scene = makeScene(*store);

    // Returns the ids of all questions of the exam, not just of those added by this call. The
    // texts differ by number: a count of 3 gives van 1, van 2 and van 3.
    QStringList addQuestions(int count)
    {
        for (int i = 0; i < count; ++i)
            store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Did you take van %1?").arg(i + 1)));
        return AnalysisTest::questionIds(*store, scene.examId);
    }
    // Takes the draft exam to the ready state with this number of questions, which complete()
    // needs as its starting point.
    void freeze(int questions = 2) { PlanTest::freezeManual(*store, scene, questions); }
    // Needs a frozen exam. The revision is read after the marks are saved, because completing is
    // asked for against the revision that holds at that moment.
    void complete()
    {
        PlanTest::start(*store, scene.examId);
        PlanTest::markAll(*store, scene.examId);
        store->completeGuidedRehearsal(scene.examId, PlanTest::revision(*store, scene.examId));
    }
    // An ordinary descriptive analysis of a recording over the given questions (all when empty).
    QJsonObject analysisOver(QStringList ids = QStringList())
    {
        // No ids means full coverage. A caller that wants a question to be missing from the
        // analysis passes a shorter list.
        if (ids.isEmpty())
            ids = AnalysisTest::questionIds(*store, scene.examId);
        // The counter gives every call a file of its own: the first writes recording-1.json, the
        // next recording-2.json.
        const QString file = folders.path(QStringLiteral("recording-%1.json").arg(++m_files));
        // A recording that cannot be written gives an empty object in place of an analysis.
        if (!RecordingTest::writeJson(file, RecordingTest::regularRecording(ids, 2, 20, 3)))
            return QJsonObject();
        return KestrilonNext::analyzeRecordingFile(file, ids);
    }
    QString save(const QJsonObject &analysis) { return store->saveAnalysis(scene.examId, analysis); }
    // A saved row whose engine the ordinary save refuses, as a newer program version would leave it.
    QString saveRaw(const QJsonObject &analysis)
    {
        KestrilonNext::StoreTransaction transaction(*store);
        // Writes the row without going through saveAnalysis, so the engine is not checked. The
        // column names and the values are matched by position: exam_id gets the exam of the scene,
        // source_digest and created_at the two texts after it.
        const QString id = store->insertRecord(QStringLiteral("analyses"), analysis,
                                               {QStringLiteral("exam_id"), QStringLiteral("source_digest"),
                                                QStringLiteral("created_at")},
                                               {scene.examId, QStringLiteral("digest"), QStringLiteral("2026-01-01")});
        transaction.commit();
        return id;
    }
    // Can be called several times for one analysis. The reviews add up and the guide goes by the
    // last one, which reviewRules relies on.
    void review(const QString &analysisId, const QString &decision)
    {
        store->reviewAnalysis(analysisId, decision, QStringLiteral("Read every window"), QStringLiteral("Reviewer R"));
    }
    // An empty id stands for no selection; the guide then works from what is saved for the exam.
    QJsonObject guide(const QString &selected = QString())
    {
        return buildExaminerGuideProjection(*store, scene.examId, selected);
    }

private:
    // Number of recordings written so far, used for the file names in analysisOver.
    int m_files = 0;
};

// Marks an ordinary analysis as a native one. The contract name alone makes the workflow count it
// as a candidate, but the real summary refuses such a claim, so a test that goes past the count
// has to replace the summary read.
QJsonObject nativeCandidate(QJsonObject analysis)
{
    QJsonObject recording = analysis.value(QStringLiteral("source_recording")).toObject();
    recording.insert(QStringLiteral("native_review_contract"), QStringLiteral("native-reviewed-analysis-input-1"));
    // The recording was taken out as a copy, so it has to be put back for the change to count.
    analysis.insert(QStringLiteral("source_recording"), recording);
    return analysis;
}

// An attribution of the shape the summary carries for a native reviewed recording.
QJsonObject attributionOf(const QString &examId)
{
    // Holds the four things the guide checks: the contract, the exam in the binding and the two
    // flags, both of them a real JSON false. attributionChecks breaks them one at a time.
    return QJsonObject{{"contract", "native-reviewed-recording-attribution-1"},
                       {"source_binding", QJsonObject{{"exam_id", examId}, {"snapshot_id", "s"}}},
                       {"current_files_revalidated", false},
                       {"professional_ready", false}};
}

// The Store's reads with the summary's selected analysis given the attribution and the opinion
// draft given the binding status (nothing is changed where they are empty).
ExaminerGuideReads withSummary(Store &store, const QJsonObject &attribution, const QString &bindingStatus = QString())
{
    // The reads are a set of replaceable functions. One is exchanged here and the others still go
    // to the store, so the store has to outlive the returned object.
    ExaminerGuideReads reads = ExaminerGuideReads::of(store);
    // Copied before the replacement; a lambda that called reads.examReviewSummary itself would
    // have no way back to the store.
    const auto original = reads.examReviewSummary;
    // Captured by value because the function is returned and used after this call has ended, when
    // the parameters no longer exist.
    reads.examReviewSummary = [=](const QString &examId, const QString &analysisId) {
        QJsonObject summary = original(examId, analysisId);
        QJsonObject selected = summary.value("selected_analysis").toObject();
        if (!attribution.isEmpty())
            selected.insert("native_recording_attribution", attribution);
        summary.insert("selected_analysis", selected);
        // An empty status leaves the draft as the store gave it, which is the "no draft" row of
        // nativeOpinionAndReport.
        if (!bindingStatus.isEmpty()) {
            QJsonObject opinion = summary.value("examiner_opinion_draft").toObject();
            opinion.insert("analysis_binding_status", bindingStatus);
            summary.insert("examiner_opinion_draft", opinion);
        }
        return summary;
    };
    return reads;
}

// The single place through which the tests turn a refusal into text; a call that succeeds gives
// the text of noError.
QString guideFailure(const std::function<void()> &call)
{
    return messageOf(call);
}

}

// Each test brings a database to a saved state, asks for the guide and compares its action code,
// page and text. The order runs from the rule that comes first, an active rehearsal, through
// questions and preparation to the analysis, its review and the report. States that are awkward to
// save are made by exchanging one function in ExaminerGuideReads, while the rest of the reads stay
// on the real store.
class tst_ExaminerGuideProjection : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the smallest guide: the keys that are there when no rule adds its own.
    void defaultKeysOfADraftExam()
    {
        Edition e;
        const QJsonObject workflow = e.store->examWorkflowState(e.scene.examId);
        const QJsonObject guide = e.guide();
        // No questions: the workflow points at page 2, and with nothing to review its text stands.
        QCOMPARE(workflow.value("next_tab").toInt(), 2);
        QCOMPARE(guide.value("contract").toString(), QStringLiteral("examiner-guide-1"));
        QCOMPARE(guide.value("exam_id").toString(), e.scene.examId);
        QCOMPARE(guide.value("state").toString(), QStringLiteral("draft"));
        QCOMPARE(guide.value("rehearsal_state").toString(), QStringLiteral("draft"));
        QCOMPARE(guide.value("status").toString(), QStringLiteral("projected"));
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("workflow_next_action"));
        // Page and text are compared with the workflow and not with fixed values, because this
        // action passes both on unchanged.
        QCOMPARE(guide.value("target_tab"), workflow.value("next_tab"));
        QCOMPARE(guide.value("instruction"), workflow.value("next_action"));
        QCOMPARE(guide.value("read_only"), QJsonValue(true));
        // Compared as a JSON value on purpose: toBool() gives false for a missing key too, so it
        // could not tell an absent flag from one that is set to false.
        QCOMPARE(guide.value("professional_ready"), QJsonValue(false));
        QCOMPARE(guide.value("automatic_actions"), QJsonValue(false));
        QCOMPARE(guide.value("notice").toString(), notice);
        // The twelve keys compared above are the whole guide. A key added to the default guide has
        // to be added here as well.
        QCOMPARE(guide.size(), 12);
    }

    // Rule 1 comes before every other: even a foreign selection is not looked at.
    void activeOrInterruptedRehearsal_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("rehearsal") << "rehearsal";
        QTest::newRow("paused") << "paused";
        QTest::newRow("recovery_required") << "recovery_required";
    }
    // The three states share one answer, and the guide still reports which of them it found.
    void activeOrInterruptedRehearsal()
    {
        QFETCH(QString, state);
        Edition e;
        e.freeze();
        PlanTest::start(*e.store, e.scene.examId);
        // Starting already gives the rehearsal state; the other two are put into the database
        // directly.
        if (state != QLatin1String("rehearsal"))
            forceState(*e.store, e.scene.examId, state);
        // This id would be refused with notOfThisExam if it were looked at, so getting a guide at
        // all shows that the rehearsal rule answers first.
        const QJsonObject guide = e.guide(QStringLiteral("not-an-analysis-of-this-exam"));
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("inspect_active_or_interrupted_rehearsal"));
        QCOMPARE(guide.value("target_tab").toInt(), 7);
        QCOMPARE(guide.value("instruction").toString(), rehearsalControls);
        QCOMPARE(guide.value("rehearsal_state").toString(), state);
        // The unknown id must not be repeated in the guide as if it had been accepted.
        QVERIFY(!guide.contains("selected_analysis_id"));
    }

    // A shared plan without the examinee's context: readiness and preparation are unverified.
    void unverifiedWorkflow_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("tab");
        QTest::newRow("draft") << "draft" << "inspect_unverified_workflow" << 15;
        QTest::newRow("ready") << "ready" << "inspect_unverified_workflow" << 15;
        QTest::newRow("completed") << "completed" << "inspect_unverified_workflow" << 15;
        // The dependencies are just as unverified in this row, but the rehearsal rule comes
        // earlier and sends the examiner to page 7 instead of 15.
        QTest::newRow("rehearsal") << "rehearsal" << "inspect_active_or_interrupted_rehearsal" << 7;
    }
    void unverifiedWorkflow()
    {
        QFETCH(QString, state);
        QFETCH(QString, action);
        QFETCH(int, tab);
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        // Edition makes manual questions, while this case needs an exam with a shared plan, so the
        // store and scene are set up by hand.
        const PlanTest::PlanScene scene = PlanTest::makePlanScene(*store);
        // The context is left out on purpose. staleStepBeforeAConfirmedOne saves it after the plan
        // and gets a workflow that can go on.
        PlanTest::savePlan(*store, scene, PlanTest::examplePlan(scene.planSourceId));
        forceState(*store, scene.examId, state);
        // Checks the starting point, so that a failure further down belongs to the guide and not
        // to the set-up.
        QCOMPARE(store->examWorkflowState(scene.examId).value("status").toString(), QStringLiteral("partial_unverified"));
        const QJsonObject guide = buildExaminerGuideProjection(*store, scene.examId, QString());
        QCOMPARE(guide.value("action_code").toString(), action);
        QCOMPARE(guide.value("target_tab").toInt(), tab);
        QCOMPARE(guide.value("status").toString(), QStringLiteral("partial_unverified"));
        // In the rehearsal row the instruction is that of the rehearsal controls, which
        // activeOrInterruptedRehearsal compares.
        if (tab == 15)
            QCOMPARE(guide.value("instruction").toString(), unverifiedWorkflowText);
    }

    void selectionOfAnotherExam_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("draft") << "draft";
        QTest::newRow("ready") << "ready";
        QTest::newRow("completed") << "completed";
    }
    // The refusal must not depend on how far the exam has come, so the same three selections are
    // tried in each state.
    void selectionOfAnotherExam()
    {
        QFETCH(QString, state);
        Edition e;
        e.freeze();
        const QString own = e.save(e.analysisOver());
        // A second exam of the same case with an analysis of its own.
        const QString otherExam = e.store->createExam(e.scene.caseId, e.scene.personId, QJsonObject{{"title", "Other"}});
        // Made from the question ids of the first exam but saved under the second. The exam the
        // row is saved for decides, not the questions inside it.
        const QString foreign = e.store->saveAnalysis(otherExam, e.analysisOver());
        forceState(*e.store, e.scene.examId, state);
        QCOMPARE(guideFailure([&] { e.guide(foreign); }), notOfThisExam);
        // An id that was not saved at all gets the same message as one of another exam.
        QCOMPARE(guideFailure([&] { e.guide(QStringLiteral("0123456789abcdef0123456789abcdef")); }), notOfThisExam);
        // The counterpart: with the same state and call, an analysis of this exam is accepted.
        QCOMPARE(guideFailure([&] { e.guide(own); }), noError);
    }

    void unsupportedAnalysisVersion()
    {
        Edition e;
        e.freeze();
        e.complete();
        const QJsonObject descriptive = e.analysisOver();
        const QString descriptiveId = e.save(descriptive);
        // The copy differs from the descriptive analysis in its engine alone, so nothing else can
        // cause the different answer.
        QJsonObject experimental = descriptive;
        experimental.insert("engine", "descriptive-signals-2");
        // Saved after the descriptive one, which makes it the last row and so the one that counts
        // when nothing is selected.
        const QString experimentalId = e.saveRaw(experimental);

        // The last saved analysis decides without any selection.
        const QJsonObject guide = e.guide();
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("unsupported_analysis_version"));
        // -1 means that there is no page to open.
        QCOMPARE(guide.value("target_tab").toInt(), -1);
        QCOMPARE(guide.value("instruction").toString(), unsupported);
        QCOMPARE(guide.value("selected_analysis_id").toString(), experimentalId);
        // The keys have to be present and false; a reader of the guide must not have to guess from
        // a missing key.
        for (const char *flag :
             {"current_original_files_checked", "review_allowed", "office_binding_allowed", "report_export_allowed"})
            QCOMPARE(guide.value(QLatin1String(flag)), QJsonValue(false));
        // document_selected_native_opinion also has page -1 but names its target. Here there is
        // none at all.
        QVERIFY(!guide.contains("target_name"));
        // Selecting the row explicitly does not get round the rule.
        QCOMPARE(e.guide(experimentalId).value("action_code").toString(),
                 QStringLiteral("unsupported_analysis_version"));

        // An explicit selection of the descriptive one goes on to the review rules.
        const QJsonObject selected = e.guide(descriptiveId);
        // The unsupported row is still the latest, but the selection takes its place. The
        // descriptive analysis has no review yet, so the review is asked for.
        QCOMPARE(selected.value("action_code").toString(), QStringLiteral("review_selected_analysis"));
        QCOMPARE(selected.value("selected_analysis_id").toString(), descriptiveId);
    }

    // Of two saved rows with the selected id (a copied row), the last one is the candidate.
    void lastRowOfTheSelectedIdDecides()
    {
        Edition e;
        e.freeze();
        const QJsonObject descriptive = e.analysisOver();
        const QString id = e.save(descriptive);
        QJsonObject experimental = descriptive;
        experimental.insert("engine", "experimental");
        // The store gives each saved row its own id, so the double is added to the list that the
        // guide reads and not to the database.
        ExaminerGuideReads reads = ExaminerGuideReads::of(*e.store);
        const auto list = reads.listRecords;
        // The captures are references, which is enough because the guide is built while all of
        // them are still in scope.
        reads.listRecords = [&](const QString &kind, const QString &parent) {
            QJsonArray rows = list(kind, parent);
            if (kind == QLatin1String("analyses")) {
                // The same id as the saved row, with the unsupported engine as the one thing that
                // tells the two apart.
                experimental.insert("id", id);
                // Placed behind the saved row: a guide that stopped at the first match would find
                // the descriptive engine and give another action.
                rows.append(experimental);
            }
            return rows;
        };
        QCOMPARE(buildExaminerGuideProjection(reads, e.scene.examId, id).value("action_code").toString(),
                 QStringLiteral("unsupported_analysis_version"));
    }

    void exactQuestion_data()
    {
        // The position counts from 1, as the examiner sees it. Both states of a row are equal
        // because PlanTest::reviewBoth saves the same decision for wording and comprehension.
        QTest::addColumn<int>("approved");
        QTest::addColumn<QString>("rejectThird");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("wording");
        QTest::addColumn<QString>("comprehension");
        QTest::newRow("first pending") << 0 << "" << 1 << "pending" << "pending";
        // Approved questions are passed over: with questions 1 and 2 approved, the first one still
        // open is number 3.
        QTest::newRow("third after two approved") << 2 << "" << 3 << "pending" << "pending";
        // A rejected question is open as well; what counts is that it is not approved.
        QTest::newRow("third rejected") << 2 << "rejected" << 3 << "rejected" << "rejected";
        QTest::newRow("third deferred") << 2 << "deferred" << 3 << "deferred" << "deferred";
    }
    void exactQuestion()
    {
        QFETCH(int, approved);
        QFETCH(QString, rejectThird);
        QFETCH(int, position);
        QFETCH(QString, wording);
        QFETCH(QString, comprehension);
        Edition e;
        const QStringList ids = e.addQuestions(3);
        // Approves from the front, so the open question is at a known place.
        for (int i = 0; i < approved; ++i)
            PlanTest::reviewBoth(*e.store, ids.at(i));
        if (!rejectThird.isEmpty())
            PlanTest::reviewBoth(*e.store, ids.at(2), rejectThird);
        // Page 6 in the workflow is what leads to the question rule, so it is checked before the
        // guide is.
        QCOMPARE(e.store->examWorkflowState(e.scene.examId).value("next_tab").toInt(), 6);
        const QJsonObject guide = e.guide();
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("review_exact_question"));
        QCOMPARE(guide.value("target_tab").toInt(), 6);
        // The list counts from 0 and the position from 1: position 3 is ids.at(2).
        QCOMPARE(guide.value("question_id").toString(), ids.at(position - 1));
        QCOMPARE(guide.value("question_position").toInt(), position);
        QCOMPARE(guide.value("wording_state").toString(), wording);
        QCOMPARE(guide.value("comprehension_state").toString(), comprehension);
        // The first arg() fills in the position. The one with two values then replaces %2 and %3
        // in a single pass.
        QCOMPARE(guide.value("instruction").toString(),
                 QStringLiteral("Review question %1 in the current saved set. Wording: %2; comprehension: %3. Perform "
                                "and save each required review explicitly; identity questions are not comparison "
                                "questions.")
                     .arg(position)
                     .arg(wording, comprehension));
    }

    // A workflow that names page 6 while every question is approved: the guide goes on to its default.
    void everyQuestionApprovedGoesOn()
    {
        // Two approved questions would normally lead to page 13, as preparationStep shows, so page
        // 6 has to be put into the workflow by hand.
        Edition e;
        e.addQuestions(2);
        PlanTest::approveAll(*e.store, e.scene.examId);
        ExaminerGuideReads reads = ExaminerGuideReads::of(*e.store);
        const auto workflow = reads.examWorkflowState;
        reads.examWorkflowState = [&](const QString &examId) {
            QJsonObject state = workflow(examId);
            // Sends the guide into the question rule although there is no open question for it to
            // name.
            state.insert("next_tab", 6);
            return state;
        };
        const QJsonObject guide = buildExaminerGuideProjection(reads, e.scene.examId, QString());
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("workflow_next_action"));
        // The default takes its page from the workflow, so the 6 put in above comes out again.
        QCOMPARE(guide.value("target_tab").toInt(), 6);
    }

    void preparationStep()
    {
        Edition e;
        e.addQuestions(2);
        PlanTest::approveAll(*e.store, e.scene.examId);
        // Page 13 is reached when the questions exist and are approved; without approval the
        // workflow stays at page 6.
        QCOMPARE(e.store->examWorkflowState(e.scene.examId).value("next_tab").toInt(), 13);

        // Nothing saved: the first step is missing.
        QJsonObject guide = e.guide();
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("perform_preparation_step"));
        QCOMPARE(guide.value("target_tab").toInt(), 13);
        QCOMPARE(guide.value("preparation_step").toString(), QStringLiteral("identity"));
        QCOMPARE(guide.value("preparation_state").toString(), QStringLiteral("missing"));
        // The guidance comes from the program and the frame around it is spelled out here. So this
        // checks how the text is put together, not the guidance itself.
        QCOMPARE(guide.value("instruction").toString(),
                 KestrilonNext::preparationStepGuidance("identity") + "\nSaved state: missing" + preparationTail);

        // A deferred step before a confirmed one is chosen with its saved decision.
        const auto decide = [&](Store &store, const QString &examId, const QString &step, const QString &decision) {
            // The dependencies are read at the moment of saving, so the decision belongs to the
            // present state of the case. Reading them earlier could save a decision that is
            // already stale.
            store.savePreparationDecision(examId, step, decision, "Examiner A", "Procedure 12", "Checked against the file",
                                          store.preparationDependencies(examId));
        };
        // A deferral is a saved decision but does not settle the step. The guide must come back to
        // it even though a later step is confirmed, and must show "deferred" where it showed
        // "missing" before.
        decide(*e.store, e.scene.examId, "identity", "deferred");
        decide(*e.store, e.scene.examId, "scope", "confirmed");
        guide = e.guide();
        QCOMPARE(guide.value("preparation_step").toString(), QStringLiteral("identity"));
        QCOMPARE(guide.value("preparation_state").toString(), QStringLiteral("deferred"));
        QCOMPARE(e.guide().value("instruction").toString(),
                 KestrilonNext::preparationStepGuidance("identity") + "\nSaved state: deferred" + preparationTail);
        const auto confirm = [&](const QString &step) { decide(*e.store, e.scene.examId, step, "confirmed"); };

        // All six confirmed: the workflow default.
        for (const QString &step : KestrilonNext::preparationStepCodes())
            confirm(step);
        // Read after the confirmations, because they change what the workflow points to. The new
        // decision for "identity" has taken the place of the deferral.
        const QJsonObject workflow = e.store->examWorkflowState(e.scene.examId);
        guide = e.guide();
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("workflow_next_action"));
        QCOMPARE(guide.value("target_tab"), workflow.value("next_tab"));
        QCOMPARE(guide.value("instruction"), workflow.value("next_action"));
    }

    // On an exam planned from a shared plan, a new case source leaves the question reviews current
    // but every saved preparation step stale: the stale step before a confirmed one is chosen.
    void staleStepBeforeAConfirmedOne()
    {
        // Uses a planned exam because a new source leaves its question reviews current, so the
        // workflow stays on the preparation page.
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const PlanTest::PlanScene scene = PlanTest::makePlanScene(*store);
        PlanTest::savePlan(*store, scene, PlanTest::examplePlan(scene.planSourceId));
        // Without the context the workflow would be partial_unverified and the guide would stop at
        // that rule.
        PlanTest::saveContext(*store, scene);
        PlanTest::generate(*store, scene.examId);
        PlanTest::approveAll(*store, scene.examId);
        const auto confirm = [&](const QString &step) {
            store->savePreparationDecision(scene.examId, step, "confirmed", "Examiner A", "Procedure 12",
                                           "Checked against the file", store->preparationDependencies(scene.examId));
        };
        // The order of the next three calls is the test: this confirmation depends on the case as
        // it is before the new source, the one for "scope" on the case after it.
        confirm("identity");
        store->addSource(scene.caseId, source(QStringLiteral("Report 18")));
        confirm("scope");
        const QJsonObject workflow = store->examWorkflowState(scene.examId);
        // Shows that the question reviews have survived the new source. Had they become stale too,
        // the workflow would point back to the questions.
        QCOMPARE(workflow.value("next_tab").toInt(), 13);
        const QJsonObject guide = buildExaminerGuideProjection(*store, scene.examId, QString());
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("perform_preparation_step"));
        QCOMPARE(guide.value("preparation_step").toString(), QStringLiteral("identity"));
        // The step was confirmed, but against dependencies that have changed since. It therefore
        // counts as open and is named before "scope".
        QCOMPARE(guide.value("preparation_state").toString(), QStringLiteral("stale"));
        QCOMPARE(guide.value("target_tab").toInt(), 13);
    }

    void finishedExamWithNativeCandidates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("candidates");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("tab");
        // With native candidates the guide asks for a choice, however many there are; one
        // candidate is not taken by itself either, as the next row shows.
        QTest::newRow("completed, 2 candidates") << "completed" << 2 << "select_exact_recording" << 4;
        QTest::newRow("aborted, 1 candidate") << "aborted" << 1 << "select_exact_recording" << 4;
        // No candidates: the summary decides; the latest analysis has no review.
        QTest::newRow("completed, 0 candidates") << "completed" << 0 << "review_selected_analysis" << 4;
    }
    void finishedExamWithNativeCandidates()
    {
        QFETCH(QString, state);
        QFETCH(int, candidates);
        QFETCH(QString, action);
        QFETCH(int, tab);
        Edition e;
        e.freeze();
        e.complete();
        // The exam is completed already, so this makes a difference in the aborted row.
        forceState(*e.store, e.scene.examId, state);
        // An ordinary analysis is saved in every row. It must not be counted as a candidate, and
        // with no candidates it is the one the guide takes.
        QString last = e.save(e.analysisOver());
        for (int i = 0; i < candidates; ++i)
            last = e.save(nativeCandidate(e.analysisOver()));
        // With two candidates three analyses are saved, and the workflow must count two.
        QCOMPARE(e.store->examWorkflowState(e.scene.examId).value("saved_native_analysis_candidates").toInt(), candidates);
        const QJsonObject guide = e.guide();
        QCOMPARE(guide.value("action_code").toString(), action);
        QCOMPARE(guide.value("target_tab").toInt(), tab);
        if (candidates > 0) {
            QCOMPARE(guide.value("instruction").toString(), selectCandidate);
            QCOMPARE(guide.value("current_original_files_checked"), QJsonValue(false));
            // A candidate is no selection, so no id may appear that could be read as one.
            QVERIFY(!guide.contains("selected_analysis_id"));
        } else {
            // Without candidates the latest analysis stands in for the selection, and the guide
            // says which one it used.
            QCOMPARE(guide.value("selected_analysis_id").toString(), last);
            QCOMPARE(guide.value("selected_analysis_review_state").toString(), QStringLiteral("not_reviewed"));
        }
    }

    // The exam is completed but has nothing to review. The action code and page are those of the
    // native candidates, and the text tells the two cases apart.
    void completedExamWithoutAnalysis()
    {
        Edition e;
        e.freeze();
        e.complete();
        const QJsonObject guide = e.guide();
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("select_exact_recording"));
        QCOMPARE(guide.value("target_tab").toInt(), 4);
        QCOMPARE(guide.value("instruction").toString(), selectRecording);
        // The key is left out and not set to false, because no analysis has been looked at.
        QVERIFY(!guide.contains("saved_native_analysis"));
    }

    // A ready exam whose selection is not a native reviewed input keeps the workflow's guidance.
    void readyExamWithOrdinarySelection()
    {
        Edition e;
        e.freeze();
        const QString id = e.save(e.analysisOver());
        // The analysis is accepted and complete, so on a completed exam it would lead to the
        // report. That the exam is ready and not completed is what keeps the review rules away.
        e.review(id, "accept_description");
        const QJsonObject workflow = e.store->examWorkflowState(e.scene.examId);
        const QJsonObject guide = e.guide(id);
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("workflow_next_action"));
        QCOMPARE(guide.value("target_tab"), workflow.value("next_tab"));
        QCOMPARE(guide.value("instruction"), workflow.value("next_action"));
        // The selection was checked but had no part in the answer, so it is not named.
        QVERIFY(!guide.contains("selected_analysis_id"));
    }

    void reviewRules_data()
    {
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<bool>("dropQuestion");
        QTest::addColumn<QString>("reviewState");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("instruction");
        QTest::newRow("no review") << QStringList() << false << "not_reviewed" << "review_selected_analysis" << 4
                                   << reviewAnalysis;
        QTest::newRow("deferred") << QStringList{"defer"} << false << "defer" << "review_selected_analysis" << 4
                                  << reviewAnalysis;
        // The last decision counts: an earlier acceptance does not hold once a new analysis has
        // been asked for.
        QTest::newRow("accepted, then reanalysis asked")
            << QStringList{"accept_description", "request_reanalysis"} << false << "request_reanalysis"
            << "review_selected_analysis" << 4 << reviewAnalysis;
        // Coverage is looked at after acceptance. Without a review the same gap would still lead
        // to the review first.
        QTest::newRow("accepted, one question missing") << QStringList{"accept_description"} << true
                                                        << "accept_description" << "inspect_selected_recording_coverage"
                                                        << 9 << coverage;
        // The other direction: an acceptance replaces an earlier disagreement.
        QTest::newRow("accepted, complete") << QStringList{"disagree", "accept_description"} << false
                                            << "accept_description" << "review_development_report" << 9
                                            << developmentReport;
    }
    void reviewRules()
    {
        QFETCH(QStringList, decisions);
        QFETCH(bool, dropQuestion);
        QFETCH(QString, reviewState);
        QFETCH(QString, action);
        QFETCH(int, tab);
        QFETCH(QString, instruction);
        Edition e;
        // Three questions, so that the analysis still covers two when one is dropped.
        e.freeze(3);
        e.complete();
        // Taken before the analysis is made, so the list can be shortened while the exam keeps all
        // its questions.
        QStringList ids = AnalysisTest::questionIds(*e.store, e.scene.examId);
        if (dropQuestion)
            ids.removeFirst();
        const QString id = e.save(e.analysisOver(ids));
        e.save(e.analysisOver()); // a later analysis: the selection, not the latest, is read
        // Saved in the order of the row, since the last decision is the one that counts.
        for (const QString &decision : decisions)
            e.review(id, decision);
        const QJsonObject guide = e.guide(id);
        QCOMPARE(guide.value("action_code").toString(), action);
        QCOMPARE(guide.value("target_tab").toInt(), tab);
        QCOMPARE(guide.value("instruction").toString(), instruction);
        // The later analysis covers every question and has no review, so reading it by mistake
        // would change the id, the review state and the number of missing questions.
        QCOMPARE(guide.value("selected_analysis_id").toString(), id);
        QCOMPARE(guide.value("selected_analysis_review_state").toString(), reviewState);
        // The number is there in every row, also while a review is still to be made. Three saved
        // questions and two analysed ones give 1.
        QCOMPARE(guide.value("questions_missing_from_selected_analysis").toInt(), dropQuestion ? 1 : 0);
        // The native keys belong to an attributed recording and stay out of the guide for an
        // ordinary one.
        QVERIFY(!guide.contains("saved_native_analysis"));
        QVERIFY(!guide.contains("target_name"));
    }

    // The attribution the summary carries is checked before anything is said about it.
    void attributionChecks_data()
    {
        // A change that starts with a minus removes the key named after it; the others are matched
        // in the test. The empty one leaves the attribution valid.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("valid") << "" << noError;
        QTest::newRow("files revalidated") << "current_files_revalidated=true" << attributionUnverified;
        QTest::newRow("revalidation key missing") << "-current_files_revalidated" << attributionUnverified;
        // The text "false" is not the JSON value false. The flag must be checked with its type, or
        // this row would pass.
        QTest::newRow("revalidation as text") << "current_files_revalidated=false text" << attributionUnverified;
        QTest::newRow("professional ready") << "professional_ready=true" << attributionUnverified;
        QTest::newRow("readiness key missing") << "-professional_ready" << attributionUnverified;
        QTest::newRow("other contract") << "contract" << attributionUnverified;
        QTest::newRow("other exam") << "exam" << attributionUnverified;
        // Without a binding there is no exam to compare, which counts as unverified and not as a
        // match.
        QTest::newRow("binding missing") << "-source_binding" << attributionUnverified;
    }
    void attributionChecks()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        Edition e;
        e.freeze();
        e.complete();
        const QString id = e.save(e.analysisOver());
        // Accepted in every row, so the attribution is the one thing that differs.
        e.review(id, "accept_description");
        QJsonObject attribution = attributionOf(e.scene.examId);
        // For "-professional_ready", mid(1) gives "professional_ready", the key to remove.
        if (change.startsWith('-'))
            attribution.remove(change.mid(1));
        else if (change == "current_files_revalidated=true")
            attribution.insert("current_files_revalidated", true);
        else if (change == "current_files_revalidated=false text")
            attribution.insert("current_files_revalidated", "false");
        else if (change == "professional_ready=true")
            attribution.insert("professional_ready", true);
        else if (change == "contract")
            attribution.insert("contract", "native-reviewed-recording-attribution-2");
        else if (change == "exam")
            attribution.insert("source_binding", QJsonObject{{"exam_id", "another-exam"}});
        // No binding status is given, as the attribution has to be checked before the opinion
        // comes into it.
        const ExaminerGuideReads reads = withSummary(*e.store, attribution);
        // Declared outside the lambda so that the guide can still be examined after the call whose
        // failure is being compared.
        QJsonObject guide;
        QCOMPARE(guideFailure([&] { guide = buildExaminerGuideProjection(reads, e.scene.examId, id); }), message);
        if (message == noError) {
            QCOMPARE(guide.value("saved_native_analysis"), QJsonValue(true));
            // Even a valid attribution tells of saved evidence: the guide must say that the
            // original files have not been checked now.
            QCOMPARE(guide.value("current_original_files_checked"), QJsonValue(false));
        }
    }

    void nativeOpinionAndReport_data()
    {
        QTest::addColumn<QString>("binding");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("tab");
        // Just this status opens the way to the report; the next three rows all lead back to the
        // opinion.
        QTest::newRow("matched") << "matched" << "review_development_report" << 9;
        QTest::newRow("different") << "different" << "document_selected_native_opinion" << -1;
        QTest::newRow("stale") << "stale" << "document_selected_native_opinion" << -1;
        QTest::newRow("no draft") << "" << "document_selected_native_opinion" << -1;
    }
    void nativeOpinionAndReport()
    {
        QFETCH(QString, binding);
        QFETCH(QString, action);
        QFETCH(int, tab);
        Edition e;
        e.freeze();
        e.complete();
        const QString id = e.save(e.analysisOver());
        e.review(id, "accept_description");
        // The analysis is saved as an ordinary one. The attribution and the binding status are
        // added when the summary is read, so no natively recorded session is needed.
        const QJsonObject guide =
            buildExaminerGuideProjection(withSummary(*e.store, attributionOf(e.scene.examId), binding), e.scene.examId, id);
        QCOMPARE(guide.value("action_code").toString(), action);
        QCOMPARE(guide.value("target_tab").toInt(), tab);
        QCOMPARE(guide.value("saved_native_analysis"), QJsonValue(true));
        // A target is named where there is no page number to open, and nowhere else in these rows.
        QCOMPARE(guide.contains("target_name"), tab == -1);
        if (tab == -1)
            QCOMPARE(guide.value("target_name").toString(), QStringLiteral("office_opinion"));
    }

    // With no selection, an attributed latest analysis is never taken as the selection.
    void nativeLatestIsNotASelection()
    {
        // The counterpart of the row without candidates in finishedExamWithNativeCandidates, where
        // an ordinary latest analysis is taken without being selected.
        Edition e;
        e.freeze();
        e.complete();
        e.save(e.analysisOver());
        // The saved analysis carries no native contract, so the workflow counts no candidate. The
        // guide gets as far as the summary and finds the attribution there.
        const QJsonObject guide =
            buildExaminerGuideProjection(withSummary(*e.store, attributionOf(e.scene.examId)), e.scene.examId, QString());
        QCOMPARE(guide.value("action_code").toString(), QStringLiteral("select_exact_recording"));
        QCOMPARE(guide.value("target_tab").toInt(), 4);
        // This is the text of the rule after the summary. selectCandidate would mean that the
        // count of candidates had answered.
        QCOMPARE(guide.value("instruction").toString(), selectNative);
        QVERIFY(!guide.contains("selected_analysis_id"));
    }

    // A ready exam's native selection must come back attributed from the summary.
    void readyNativeSelectionWithoutAttribution()
    {
        // The exam stays ready. A native selection is looked at in this state, unlike the ordinary
        // one in readyExamWithOrdinarySelection.
        Edition e;
        e.freeze();
        // Gives the replaced read below an analysis whose summary the store is willing to build.
        const QString plainId = e.save(e.analysisOver());
        const QString id = e.save(nativeCandidate(e.analysisOver()));
        ExaminerGuideReads reads = ExaminerGuideReads::of(*e.store);
        // Counts the calls, to show that the refusal comes after the summary has been read.
        int summaries = 0;
        reads.examReviewSummary = [&](const QString &examId, const QString &analysisId) {
            ++summaries;
            // The real summary refuses the half-made native claim; the guide must not pass it on
            // unattributed either.
            QJsonObject plain = e.store->examReviewSummary(examId, plainId);
            // Carries the id that was asked for and an empty history, but no attribution. The id
            // fits, so its absence is the reason left for refusing.
            QJsonObject selected{{"id", analysisId}, {"review_history", QJsonArray()}};
            plain.insert("selected_analysis", selected);
            return plain;
        };
        QCOMPARE(guideFailure([&] { buildExaminerGuideProjection(reads, e.scene.examId, id); }), nativeSourceUnverified);
        // Exactly one read: none would mean that the guide refused without looking, two that it
        // asked again.
        QCOMPARE(summaries, 1);
        // Through the Store itself the summary's own refusal passes unchanged.
        const QString direct = guideFailure([&] { e.guide(id); });
        // The wording belongs to the store and is not fixed here. It has to be a refusal, and
        // another one than the guide's own.
        QVERIFY2(direct != noError && direct != nativeSourceUnverified, qPrintable(direct));
    }

    // Failures of the reads pass through unchanged; no partial projection.
    void readFailuresPassThrough()
    {
        Edition e;
        // An unknown exam is refused by the workflow read. Comparing the two messages shows that
        // the guide adds nothing to it and puts no text of its own in its place.
        QCOMPARE(guideFailure([&] { e.store->examWorkflowState("no-such-exam"); }),
                 guideFailure([&] { buildExaminerGuideProjection(*e.store, "no-such-exam", QString()); }));
        ExaminerGuideReads reads = ExaminerGuideReads::of(*e.store);
        // The return type is written out because the body has no return statement to take it from.
        reads.listRecords = [](const QString &, const QString &) -> QJsonArray {
            throw KestrilonNext::Error(QStringLiteral("Cannot list records"));
        };
        e.addQuestions(1);
        // The text must arrive exactly as it was thrown.
        QCOMPARE(guideFailure([&] { buildExaminerGuideProjection(reads, e.scene.examId, QString()); }),
                 QStringLiteral("Cannot list records"));
    }

    // Workflow fields of an unexpected type are read as absent, never as a page.
    void oddWorkflowFields_data()
    {
        // The column holds JSON values, so that one table can carry a text, numbers and an absent
        // field.
        QTest::addColumn<QJsonValue>("nextTab");
        QTest::addColumn<int>("tab");
        QTest::newRow("text") << QJsonValue("6") << -1;
        // Must not be rounded or cut to 6, which would open the question page.
        QTest::newRow("fraction") << QJsonValue(6.5) << -1;
        // Far outside the range of an int, so it has to be rejected before it is converted.
        QTest::newRow("huge") << QJsonValue(1e300) << -1;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << -1;
        // JSON numbers are doubles, so 6.0 is the ordinary page 6 and must still be accepted.
        QTest::newRow("whole") << QJsonValue(6.0) << 6;
    }
    void oddWorkflowFields()
    {
        QFETCH(QJsonValue, nextTab);
        QFETCH(int, tab);
        Edition e;
        // One question without a review, so that page 6 has something to lead to.
        e.addQuestions(1);
        ExaminerGuideReads reads = ExaminerGuideReads::of(*e.store);
        const auto workflow = reads.examWorkflowState;
        reads.examWorkflowState = [&](const QString &examId) {
            QJsonObject state = workflow(examId);
            // Removed first in every row; the absent row then simply puts nothing back.
            state.remove("next_tab");
            if (!nextTab.isUndefined())
                state.insert("next_tab", nextTab);
            return state;
        };
        const QJsonObject guide = buildExaminerGuideProjection(reads, e.scene.examId, QString());
        // The default of -99 keeps a missing target_tab, or one that is not a number, from passing
        // as the expected -1.
        QCOMPARE(guide.value("target_tab").toInt(-99), tab);
        // Page 6 leads on to the open question. With a field that was read as absent the guide
        // falls back to its default.
        QCOMPARE(guide.value("action_code").toString(),
                 tab == 6 ? QStringLiteral("review_exact_question") : QStringLiteral("workflow_next_action"));
    }

    // A hundred guides, direct and through the isolated owner read, change nothing in the file.
    void hundredGuidesWriteNothing()
    {
        // Completed, with an accepted analysis, so that the selected guides run through all the
        // rules down to the report.
        Edition e;
        e.freeze(3);
        e.complete();
        const QString id = e.save(e.analysisOver());
        e.review(id, "accept_description");
        // The dump compares the contents and the digest the bytes. The digest would also notice a
        // rewrite that leaves the contents alone.
        const QString before = sqlite(e.path, ".dump");
        const QByteArray digest = fileSha256(e.path);
        // A failing sqlite3 could give the same error text before and after, and the comparison at
        // the end would then pass without having compared a database.
        QVERIFY(!before.startsWith("<sqlite3 failed"));
        QJsonObject first;
        // Fifty rounds of two guides make the hundred. Odd rounds pass the selection and even ones
        // none, so both ways through the guide are covered.
        for (int i = 0; i < 50; ++i) {
            const QJsonObject direct = e.guide(i % 2 ? id : QString());
            const QJsonObject isolated =
                KestrilonNext::NativeOwnerRead::readExaminerGuide(*e.store, e.scene.examId, i % 2 ? id : QString());
            // The isolated read must give the same guide as the direct call, key for key.
            QCOMPARE(isolated, direct);
            // Round 1 is the first with a selection. The later odd rounds are compared with it, so
            // a guide that changed from one call to the next would be noticed.
            if (i == 1)
                first = direct;
            if (i % 2)
                QCOMPARE(direct, first);
        }
        // Makes sure that the compared guides were complete ones and not the same early answer
        // fifty times.
        QCOMPARE(first.value("action_code").toString(), QStringLiteral("review_development_report"));
        QCOMPARE(sqlite(e.path, ".dump"), before);
        QCOMPARE(fileSha256(e.path), digest);
        // A journal or write-ahead log left beside the database would be the trace of a write that
        // the digest of the main file does not show.
        QVERIFY(!QFile::exists(e.path + "-journal"));
        QVERIFY(!QFile::exists(e.path + "-wal"));
    }
};

// These tests draw nothing, so an application without a GUI is enough and they run without a
// display.
QTEST_GUILESS_MAIN(tst_ExaminerGuideProjection)
#include "tst_ExaminerGuideProjection.moc"
