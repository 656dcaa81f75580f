// The read-only "exam-workflow-1" projection: every saved fact about one exam as an ordered
// list of steps with the workspace tab that holds each, and one next action.

#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"

#include <QJsonArray>
#include <QJsonObject>

namespace KestrilonNext {

namespace {

// A missing or non-text member reads as an empty string, so a test against a known value simply
// fails and the caller's fallback branch is taken.
QString textOfExamWorkflowState(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// The status is text even where it carries a count, such as "3", while the tab is a number from
// the same numbering as the result's "next_tab".
QJsonObject workflowStep(const QString &step, const QString &status, const QString &detail, int tab)
{
    return QJsonObject{{QStringLiteral("step"), step},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("detail"), detail},
                       {QStringLiteral("tab"), tab}};
}

}

// Appends one step per topic in a fixed order while nextTab and nextAction are overwritten along
// the way, so the last block to set them wins: case plan first, then the legacy preparation
// shortcut, then the exam's own state. Moving a block changes the advice, not just the order of
// the list. A KestrilonNext::Error from the readiness or the rehearsal read is caught and shown as
// an unverified step; one from another read leaves the method and no projection is returned.
QJsonObject Store::examWorkflowState(const QString &examId)
{
    // A named local, so that it lives until the return; an unnamed temporary would end at the
    // semicolon, before the first read.
    const ReadMemoScope memo(*this);
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString state = textOfExamWorkflowState(exam, "state");
    const QString caseId = textOfExamWorkflowState(exam, "case_id");
    const QString personId = textOfExamWorkflowState(exam, "person_id");

    QJsonArray steps;
    // Goes from false to true and never back. It is set by a caught error or by a preparation
    // reason, and decides the result's "status" at the end.
    bool partial = false;
    int nextTab = 5;
    QString nextAction = QStringLiteral("Review the saved case plan and exact participant context.");

    // Only the presence of the key is tested, so even an empty "setup" counts as declared.
    steps.append(workflowStep(
        QStringLiteral("Exam setup"),
        exam.contains(QStringLiteral("setup")) ? QStringLiteral("declared") : QStringLiteral("not_recorded"),
        QStringLiteral("Setup is an operator declaration. Exam Setup creates a NEW exam; it does not rewrite this exam."),
        10));

    // Looked up by case and person, not by exam, so two exams of the same person in the same case
    // ask the same question here.
    steps.append(workflowStep(
        QStringLiteral("Optional examinee intake"), textOfExamWorkflowState(examineeIntakeState(caseId, personId), "status"),
        QStringLiteral("Private case-scoped intake is optional; unknown or declined information is not adverse evidence."),
        14));

    // Only the number of entries leaves this method, not their content. A projection without an
    // entries array counts as 0.
    const int dossierEntries =
        caseDossierProjection(caseId, personId, false).value(QStringLiteral("entries")).toArray().size();
    steps.append(workflowStep(
        QStringLiteral("Case dossier"), QString::number(dossierEntries) + QStringLiteral(" current scoped entries"),
        QStringLiteral("Shared case and exact examinee entries only. Missing entries do not mean there are no case facts."),
        11));

    const QJsonArray questions = listRecords(QStringLiteral("questions"), examId);
    int approved = 0;
    for (const QJsonValue &question : questions) {
        // Approval is asked for by question id instead of being read from the listed record. An
        // answer without "approved" counts as not approved, which keeps approved between 0 and the
        // number of questions.
        if (questionApprovalState(textOfExamWorkflowState(question.toObject(), "id")).value(QStringLiteral("approved")).toBool())
            ++approved;
    }
    const int questionCount = questions.size();
    steps.append(workflowStep(
        QStringLiteral("Question review"),
        QStringLiteral("%1 / %2 current approvals").arg(approved).arg(questionCount),
        QStringLiteral("Wording and comprehension must be reviewed; counts do not validate a methodology."), 6));

    if (listRecords(QStringLiteral("case_plans"), caseId).isEmpty()) {
        steps.append(workflowStep(QStringLiteral("Case plan"), QStringLiteral("legacy_not_configured"),
                                  QStringLiteral("No shared plan recorded. Existing assertion/manual drafts are "
                                                 "preserved; no automatic conversion."),
                                  5));
        // The tab follows from the two counts: no questions gives 2, 3 of 4 approved gives 6, and
        // 4 of 4 gives 13. The legacy shortcut further down may still replace the 13.
        nextTab = questionCount == 0 ? 2 : (approved < questionCount ? 6 : 13);
        nextAction =
            QStringLiteral("Review the existing manual/assertion workflow; a shared case plan is not inferred.");
    } else {
        // A readiness that cannot be computed costs this step its answer, not the whole
        // projection. The call that can fail comes before the append, so the handler adds the only
        // "Case plan" step.
        try {
            const QJsonObject readiness = casePlanReadiness(examId);
            const QString stage = textOfExamWorkflowState(readiness, "stage");
            steps.append(workflowStep(QStringLiteral("Case plan"), stage, textOfExamWorkflowState(readiness, "next_action"), 5));
            nextAction = textOfExamWorkflowState(readiness, "next_action");
            // Each known stage leads to the tab where the missing work is done. An unknown or
            // empty stage falls back to 5, the tab of the case plan step itself.
            if (stage == QLatin1String("issue_mapping_required"))
                nextTab = 12;
            else if (stage == QLatin1String("wording_review_required"))
                nextTab = 6;
            else if (stage == QLatin1String("preparation_required"))
                nextTab = 13;
            else if (stage == QLatin1String("ready_to_freeze_rehearsal"))
                nextTab = 3;
            else
                nextTab = 5;
        } catch (const Error &) {
            partial = true;
            nextTab = 5;
            // The same text serves as the step's detail and as the next action, so it must be set
            // before the append.
            nextAction = QStringLiteral("Case-plan readiness is UNVERIFIED. Inspect the saved plan and exact "
                                        "participant context; no readiness is inferred.");
            steps.append(workflowStep(QStringLiteral("Case plan"), QStringLiteral("UNVERIFIED"), nextAction, 5));
        }
    }

    const QJsonObject preparation = guidedPreparationState(examId);
    const QString mode = textOfExamWorkflowState(preparation, "mode");
    // Only this exact mode counts as guided; any other value, an empty one included, is handled as
    // legacy.
    const bool guided = mode == QLatin1String("guided_evidence");
    int confirmed = 0;
    if (guided) {
        // Guided mode delivers a finished count, whereas the legacy count is made below.
        confirmed = preparation.value(QStringLiteral("confirmed_current_steps")).toInt();
    } else {
        const QJsonObject legacy = preparationConfirmations(examId);
        // Walking the known codes rather than the stored object means that a confirmation saved
        // under another code is not counted, and a code with no entry counts as unconfirmed.
        for (const QString &code : preparationStepCodes()) {
            if (legacy.value(code).toObject().value(QStringLiteral("confirmed")).toBool())
                ++confirmed;
        }
    }
    // Four confirmed steps in guided mode read "guided_evidence | 4 / 6". The tab differs by mode
    // too, 13 for guided evidence and 3 for legacy declarations.
    steps.append(workflowStep(QStringLiteral("Preparation"), QStringLiteral("%1 | %2 / 6").arg(mode).arg(confirmed),
                              QStringLiteral("Legacy checks are declarations, not detailed evidence. Guided "
                                             "confirmations must be current. Navigation never confirms a step."),
                              guided ? 13 : 3));

    // Listed again: the shortcut must not rest on a plan listing taken before the other reads.
    if (!guided && confirmed == 6 && listRecords(QStringLiteral("case_plans"), caseId).isEmpty() && questionCount > 0
        && approved == questionCount) {
        // Replaces the 13 chosen for a case without a plan: with 4 of 4 questions approved and all
        // six legacy steps confirmed, the next tab is 3. The test for more than zero questions
        // matters, since 0 approved of 0 would otherwise pass as fully approved.
        nextTab = 3;
        nextAction = QStringLiteral(
            "Inspect legacy declarations and explicitly lock a rehearsal snapshot; this is not professional approval.");
    }

    // This step is added only when a reason is given, so the list has 11 or 12 entries and the
    // later ones shift by one. Find a step by its name, not by its index. The next tab and action
    // stay as they were.
    if (!textOfExamWorkflowState(preparation, "reason").isEmpty()) {
        partial = true;
        steps.append(workflowStep(QStringLiteral("Preparation dependencies"), QStringLiteral("UNVERIFIED"),
                                  QStringLiteral("Inspect preparation dependencies. No current readiness inferred."),
                                  13));
    }

    if (listRecords(QStringLiteral("snapshots"), examId).isEmpty()) {
        steps.append(workflowStep(QStringLiteral("Frozen rehearsal"), QStringLiteral("not_frozen"),
                                  QStringLiteral("No frozen snapshot. Rehearsal events are not a device recording."), 7));
    } else {
        // Asked for only once a snapshot exists. The step's status is the exam's stored state,
        // while the two numbers come from the rehearsal read; a number missing there prints as 0.
        try {
            const QJsonObject rehearsal = guidedRehearsalState(examId);
            steps.append(workflowStep(
                QStringLiteral("Frozen rehearsal"), state,
                QStringLiteral("%1 / %2 questions have complete rehearsal markers; not recording coverage.")
                    .arg(rehearsal.value(QStringLiteral("completed_questions")).toVariant().toLongLong())
                    .arg(rehearsal.value(QStringLiteral("question_count")).toVariant().toLongLong()),
                7));
        } catch (const Error &) {
            // Unlike a failed case plan, this leaves the next tab and action alone; the state
            // block near the end settles them.
            partial = true;
            steps.append(workflowStep(QStringLiteral("Frozen rehearsal"), QStringLiteral("UNVERIFIED"),
                                      QStringLiteral("Snapshot/event consistency could not be verified. Inspect "
                                                     "rehearsal; do not infer completion."),
                                      7));
        }
    }

    // Listed once and used for the three steps that follow, so the total, the candidates and the
    // latest review describe the same list.
    const QJsonArray analyses = listRecords(QStringLiteral("analyses"), examId);
    steps.append(workflowStep(QStringLiteral("Saved analyses"), QString::number(analyses.size()),
                              QStringLiteral("Versions are separate recordings. Coverage is never combined. Open "
                                             "Signal Analysis to select/import an exact recording."),
                              4));

    int candidates = 0;
    for (const QJsonValue &analysis : analyses) {
        // Counts an analysis only if its source recording carries this exact contract; one without
        // a source recording yields an empty string and is passed over. Three analyses with one
        // such declaration give "3" and "1" in the two steps.
        if (analysis.toObject().value(QStringLiteral("source_recording")).toObject()
                .value(QStringLiteral("native_review_contract")).toString()
            == QLatin1String("native-reviewed-analysis-input-1"))
            ++candidates;
    }
    steps.append(workflowStep(
        QStringLiteral("Saved native analysis candidates"), QString::number(candidates),
        QStringLiteral("Saved native-input declarations only, not qualification or current original-file "
                       "verification. Select the exact recording and inspect its source-bound analysis; candidates and "
                       "recordings are never combined."),
        4));

    int latestReviews = 0;
    QString reviewStatus = QStringLiteral("no_analysis");
    if (!analyses.isEmpty()) {
        // Takes the last list element as the latest analysis, so it relies on the order in which
        // listRecords returns them. An analysis without reviews gives "0 saved reviews", which
        // stays distinct from "no_analysis".
        latestReviews =
            listRecords(QStringLiteral("reviews"), textOfExamWorkflowState(analyses.last().toObject(), "id")).size();
        reviewStatus = QString::number(latestReviews) + QStringLiteral(" saved reviews");
    }
    steps.append(workflowStep(QStringLiteral("Latest analysis review"), reviewStatus,
                              QStringLiteral("Review count applies ONLY to the latest saved analysis; not acceptance, "
                                             "scientific validation or a deception opinion."),
                              4));

    steps.append(workflowStep(QStringLiteral("Development summary"), QStringLiteral("draft_only"),
                              QStringLiteral("Read-only review draft, never a final professional report. Export "
                                             "requires separate explicit acknowledgement."),
                              9));

    // From here the exam's state overrules the earlier advice. In these three states the rehearsal
    // controls come first, whatever the plan, the preparation or the candidates say. A state that
    // no branch names keeps the tab and action chosen above.
    if (state == QLatin1String("rehearsal") || state == QLatin1String("paused")
        || state == QLatin1String("recovery_required")) {
        nextTab = 7;
        nextAction = QStringLiteral("Open rehearsal controls. Preserve the frozen set; use explicit pause/STOP/recovery "
                                    "controls. No automatic resumption.");
    } else if (state == QLatin1String("ready")) {
        // Before the rehearsal starts, a single candidate is enough to lead to the analysis tab
        // instead of the rehearsal tab.
        if (candidates > 0) {
            nextTab = 4;
            nextAction = QStringLiteral("Saved native analysis candidates are available. Select the exact recording on "
                                        "Signal Analysis for independent human review; no latest candidate, "
                                        "original-file verification or rehearsal completion is inferred.");
        } else {
            nextTab = 7;
            nextAction = QStringLiteral("Inspect the frozen rehearsal and current start guards. Changed inputs require "
                                        "preserving this snapshot and creating a new exam; no automatic start.");
        }
    } else if (state == QLatin1String("completed") || state == QLatin1String("aborted")) {
        // Candidates are tested before reviews because latestReviews speaks only for the last
        // analysis, which need not be a native one.
        if (candidates > 0) {
            nextTab = 4;
            nextAction = QStringLiteral("Rehearsal is ") + state
                         + QStringLiteral(". Native analysis candidates exist: explicitly select the exact recording "
                                          "on Signal Analysis before review, opinion or report navigation. No latest "
                                          "native/non-native recording or recording completeness is inferred.");
        } else {
            // Tab 9 needs at least one review on the latest analysis. If only the older of two
            // analyses has been reviewed, the count is 0 and the tab is 4.
            nextTab = (!analyses.isEmpty() && latestReviews != 0) ? 9 : 4;
            nextAction = QStringLiteral("Rehearsal is ") + state
                         + QStringLiteral(". Review/import an exact recording and its independent human review; "
                                          "rehearsal completion is not recording completion.");
        }
    }

    // "state" and "rehearsal_state" carry the same value. The three false entries and "mode" are
    // constants rather than findings, so no combination of steps can turn them.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("exam-workflow-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("state"), state},
        {QStringLiteral("rehearsal_state"), state},
        {QStringLiteral("saved_native_analysis_candidates"), candidates},
        {QStringLiteral("native_candidate_count_is_qualification"), false},
        {QStringLiteral("current_original_files_checked"), false},
        {QStringLiteral("status"), partial ? QStringLiteral("partial_unverified") : QStringLiteral("projected")},
        {QStringLiteral("steps"), steps},
        {QStringLiteral("next_tab"), nextTab},
        {QStringLiteral("next_action"), nextAction},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("mode"), QStringLiteral("synthetic_development")},
    };
}

}
