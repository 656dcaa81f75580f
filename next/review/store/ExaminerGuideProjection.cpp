/*
 * Works out the one next step to show an examiner for an exam and returns it as a JSON guide. The
 * guide starts with the action the workflow state suggests; a fixed sequence of checks then
 * follows, and the first that applies adjusts the guide and returns it. The order is therefore
 * part of the result: rehearsal and unverified state come before analyses, and analyses before
 * questions, preparation and review. Data comes in only through the ExaminerGuideReads callbacks,
 * which can be bound to a Store. A selection that is not among the exam's analyses, or native
 * evidence that does not hold together, throws Error instead of giving a guide.
 */
#include "next/review/store/ExaminerGuideProjection.h"

#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"

#include <cmath>
#include <limits>

namespace KestrilonNext {

namespace {

const char descriptiveEngine[] = "descriptive-signals-1";
const char nativeReviewContract[] = "native-reviewed-analysis-input-1";
const char attributionContract[] = "native-reviewed-recording-attribution-1";

const char noticeText[] = "Guidance uses saved evidence only. Opening a page never confirms preparation, starts "
                          "recording, approves a question or releases a professional report.";
const char unverifiedWorkflowText[] =
    "One or more saved workflow dependencies are UNVERIFIED. Open Workflow and inspect the affected evidence. Do not "
    "infer readiness or continue automatically.";
const char unsupportedAnalysisText[] =
    "Experimental or unsupported analysis: ordinary review, Office opinion and report guidance are unavailable. No "
    "consistency verification, current original-file check or professional approval has been performed.";
// %1 is the question's position counted from 1, %2 its wording state and %3 its comprehension
// state.
const char reviewQuestionTemplate[] =
    "Review question %1 in the current saved set. Wording: %2; comprehension: %3. Perform and save each required "
    "review explicitly; identity questions are not comparison questions.";
const char savedStateSeparator[] = "\nSaved state: ";
// Starts with a full stop because it directly follows the status word that ends the saved state
// line.
const char preparationStepTail[] =
    ". Record your actual action, evidence reference, limitations and decision; this guide never confirms it for you.";
const char selectCandidateText[] =
    "Select the exact saved analysis explicitly. This examination has native analysis candidates; neither the latest "
    "native nor an unrelated latest non-native recording is selected automatically. Rehearsal state is unchanged; "
    "candidate counts do not verify original files or recording completeness.";
const char selectRecordingText[] =
    "Select or import the exact recording for this examination. Rehearsal completion is not recording coverage. "
    "Missing measurements must not be reconstructed or treated as zero.";
const char selectNativeText[] =
    "Select the exact saved native analysis explicitly. A latest candidate is not a selection or current original-file "
    "check. Rehearsal state is unchanged; no recording completeness or professional qualification is inferred.";
const char reviewAnalysisText[] =
    "Inspect the selected recording's descriptive measures, gaps and limitations, then save an explicit human review. "
    "A deferred, disputed or reanalysis-requested description is not accepted merely because a review exists.";
const char coverageText[] =
    "Some saved questions are absent from the selected analysis. Inspect the exact selected-recording coverage and "
    "document limitations; do not combine unrelated recordings or infer completion. This is not a clinical failure "
    "count.";
const char opinionText[] =
    "Open Office opinion for this exact examination. Manually select the current examiner assignment and this exact "
    "saved analysis, review its evidence, explicitly acknowledge analysis binding and authorship, and save the "
    "examiner's own summary, basis and limitations as a new draft. Navigation does not select, bind or save "
    "anything; no authenticated signature, current original-file verification or professional conclusion is "
    "inferred.";
const char developmentReportText[] =
    "Review the selected analysis and development report, including provenance, missing or partial windows and "
    "separate examiner decisions. Export remains an explicit sensitive-data action, not a final professional report "
    "or truth/deception opinion.";

QString textExaminerGuideProjection(const char *literal)
{
    return QString::fromUtf8(literal);
}

// A missing key or a value that is not text gives an empty string, which equals none of the state
// names compared below.
QString textOfExaminerGuideProjection(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// A JSON number that is a whole int; anything else (absent, text, 2.5, 1e300) is the fallback.
int integerOf(const QJsonObject &object, const char *key, int fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range is checked before the cast because converting a double that does not fit an int is
    // undefined behaviour. 2147483647 passes, while 2147483648 gives the fallback.
    if (!std::isfinite(number) || std::floor(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return fallback;
    return int(number);
}

// Replaces the three keys that make up the action and leaves the rest of the guide alone, so a
// later call overrides an earlier one and extra keys can be added around it.
void decide(QJsonObject &guide, const char *action, int tab, const QString &instruction)
{
    guide.insert(QStringLiteral("action_code"), QString::fromLatin1(action));
    guide.insert(QStringLiteral("target_tab"), tab);
    guide.insert(QStringLiteral("instruction"), instruction);
}

// Only a valid attribution of this very exam that claims neither current files nor readiness.
bool isGuideAttribution(const QJsonObject &attribution, const QString &examId)
{
    // The comparisons are strict about type. A missing flag reads as undefined, which is not equal
    // to false, so an attribution has to state both flags explicitly to pass; leaving one out is a
    // rejection.
    return attribution.value(QStringLiteral("contract")) == QJsonValue(textExaminerGuideProjection(attributionContract))
           && attribution.value(QStringLiteral("source_binding")).isObject()
           && attribution.value(QStringLiteral("source_binding")).toObject().value(QStringLiteral("exam_id"))
                  == QJsonValue(examId)
           && attribution.value(QStringLiteral("current_files_revalidated")) == QJsonValue(false)
           && attribution.value(QStringLiteral("professional_ready")) == QJsonValue(false);
}

}

ExaminerGuideReads ExaminerGuideReads::of(Store &store)
{
    // The callbacks keep this pointer, not a copy of the store, so the store must outlive the
    // returned object and every copy of it.
    Store *s = &store;
    ExaminerGuideReads reads;
    reads.examWorkflowState = [s](const QString &examId) { return s->examWorkflowState(examId); };
    reads.listRecords = [s](const QString &kind, const QString &parentId) { return s->listRecords(kind, parentId); };
    reads.questionApprovalState = [s](const QString &questionId) { return s->questionApprovalState(questionId); };
    reads.guidedPreparationState = [s](const QString &examId) { return s->guidedPreparationState(examId); };
    reads.examReviewSummary = [s](const QString &examId, const QString &analysisId) {
        return s->examReviewSummary(examId, analysisId);
    };
    return reads;
}

ExaminerGuideProjection buildExaminerGuideProjection(Store &store, const QString &examId,
                                                     const QString &selectedAnalysisId)
{
    return buildExaminerGuideProjection(ExaminerGuideReads::of(store), examId, selectedAnalysisId);
}

ExaminerGuideProjection buildExaminerGuideProjection(const ExaminerGuideReads &reads, const QString &examId,
                                                     const QString &selectedAnalysisId)
{
    // Empty means that no analysis was selected; several checks below depend on that difference.
    const QString &s = selectedAnalysisId;
    const QJsonObject workflow = reads.examWorkflowState(examId);
    const QString state = textOfExaminerGuideProjection(workflow, "state");
    // An absent or malformed tab becomes -1, which matches none of the tabs tested below, so the
    // question and preparation checks are then skipped.
    const int workflowTab = integerOf(workflow, "next_tab", -1);

    QJsonObject guide{
        {QStringLiteral("contract"), QStringLiteral("examiner-guide-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("state"), state},
        {QStringLiteral("rehearsal_state"), state},
        {QStringLiteral("status"), textOfExaminerGuideProjection(workflow, "status")},
        {QStringLiteral("read_only"), true},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("automatic_actions"), false},
        {QStringLiteral("notice"), textExaminerGuideProjection(noticeText)},
    };
    // The default answer. It stands whenever a later return is reached without another decide
    // call, for instance for a draft whose questions are all approved.
    decide(guide, "workflow_next_action", workflowTab, textOfExaminerGuideProjection(workflow, "next_action"));

    // 1. Active or interrupted rehearsal: nothing else is looked at.
    if (state == QLatin1String("rehearsal") || state == QLatin1String("paused")
        || state == QLatin1String("recovery_required")) {
        // Only the code changes here; the tab and instruction stay those of the workflow.
        guide.insert(QStringLiteral("action_code"), QStringLiteral("inspect_active_or_interrupted_rehearsal"));
        return guide;
    }

    // 2.
    if (textOfExaminerGuideProjection(workflow, "status") == QLatin1String("partial_unverified")) {
        // Returns before any analysis, question or preparation step is read, so no advice is built
        // on unverified dependencies.
        decide(guide, "inspect_unverified_workflow", 15, textExaminerGuideProjection(unverifiedWorkflowText));
        return guide;
    }

    // An aborted rehearsal is treated like a completed one from here on.
    const bool finished = state == QLatin1String("completed") || state == QLatin1String("aborted");

    // 3. The candidate analysis: the selected one (the last of that id), else the last saved.
    QJsonObject candidate;
    // An unfinished exam without a selection skips this read. The candidate then stays empty, and
    // the engine check below passes over it.
    if (!s.isEmpty() || finished) {
        const QJsonArray analyses = reads.listRecords(QStringLiteral("analyses"), examId);
        if (s.isEmpty()) {
            if (!analyses.isEmpty())
                candidate = analyses.last().toObject();
        } else {
            // There is no early exit, so if two records share the id the later one wins.
            for (const QJsonValue &value : analyses) {
                const QJsonObject analysis = value.toObject();
                if (analysis.value(QStringLiteral("id")) == QJsonValue(s))
                    candidate = analysis;
            }
            // A match always holds at least its id, so an empty candidate can only mean that the
            // id was not found among this exam's analyses.
            if (candidate.isEmpty())
                throw Error(QStringLiteral("Selected analysis does not belong to this exam"));
        }
    }

    // 4.
    if (!candidate.isEmpty() && candidate.value(QStringLiteral("engine")) != QJsonValue(textExaminerGuideProjection(descriptiveEngine))) {
        // A candidate with no engine value lands here too, since undefined differs from the
        // expected name. It need not have been selected: for a finished exam the last saved
        // analysis is enough to stop here, ahead of the choice between native candidates.
        decide(guide, "unsupported_analysis_version", -1, textExaminerGuideProjection(unsupportedAnalysisText));
        guide.insert(QStringLiteral("selected_analysis_id"), candidate.value(QStringLiteral("id")));
        // Written out as false so that a reader of the guide finds an explicit refusal, not an
        // absent key.
        for (const char *flag :
             {"current_original_files_checked", "review_allowed", "office_binding_allowed", "report_export_allowed"})
            guide.insert(QLatin1String(flag), false);
        return guide;
    }

    // 5. The first current question without a current approval.
    if (state == QLatin1String("draft") && (workflowTab == 2 || workflowTab == 6)) {
        const QJsonArray questions = reads.listRecords(QStringLiteral("questions"), examId);
        int position = 0;
        for (const QJsonValue &value : questions) {
            // Counted before the approval test, so approved questions keep their place: with the
            // first two approved and the third not, the guide says question 3.
            ++position;
            const QString questionId = textOfExaminerGuideProjection(value.toObject(), "id");
            const QJsonObject approval = reads.questionApprovalState(questionId);
            // Only a real boolean true skips the question; a missing value counts as not approved.
            // Approval is read one question at a time and reading stops at the first one open.
            if (approval.value(QStringLiteral("approved")) == QJsonValue(true))
                continue;
            const QString wording = textOfExaminerGuideProjection(approval, "wording");
            const QString comprehension = textOfExaminerGuideProjection(approval, "comprehension");
            const QString instruction =
                fillPlaceholders(textExaminerGuideProjection(reviewQuestionTemplate), {QString::number(position), wording, comprehension});
            decide(guide, "review_exact_question", 6, instruction);
            guide.insert(QStringLiteral("question_id"), questionId);
            guide.insert(QStringLiteral("question_position"), position);
            guide.insert(QStringLiteral("wording_state"), wording);
            guide.insert(QStringLiteral("comprehension_state"), comprehension);
            return guide;
        }
    }

    // 6. The first guided preparation step not confirmed.
    if (state == QLatin1String("draft") && workflowTab == 13) {
        // A missing or empty list runs no iteration. As with a list of confirmed steps only, the
        // draft then falls through to the return that keeps the workflow's action.
        const QJsonArray steps = reads.guidedPreparationState(examId).value(QStringLiteral("steps")).toArray();
        for (const QJsonValue &value : steps) {
            const QJsonObject step = value.toObject();
            const QString status = textOfExaminerGuideProjection(step, "status");
            if (status == QLatin1String("confirmed"))
                continue;
            // The text is joined from the step's own instruction, a line with its saved status,
            // and the closing reminder.
            decide(guide, "perform_preparation_step", 13,
                   textOfExaminerGuideProjection(step, "instruction") + textExaminerGuideProjection(savedStateSeparator) + status + textExaminerGuideProjection(preparationStepTail));
            guide.insert(QStringLiteral("preparation_step"), textOfExaminerGuideProjection(step, "step"));
            guide.insert(QStringLiteral("preparation_state"), status);
            return guide;
        }
    }

    // 7.
    if (finished && s.isEmpty() && integerOf(workflow, "saved_native_analysis_candidates", 0) >= 1) {
        // Native candidates exist but none was named, so the guide asks for a choice and does not
        // take the last saved one. A missing candidate count reads as 0 and does not lead here.
        decide(guide, "select_exact_recording", 4, textExaminerGuideProjection(selectCandidateText));
        guide.insert(QStringLiteral("current_original_files_checked"), false);
        return guide;
    }

    // 8, 9.
    const bool nativeSelection =
        state == QLatin1String("ready") && !s.isEmpty()
        && candidate.value(QStringLiteral("source_recording")).toObject().value(QStringLiteral("native_review_contract"))
               == QJsonValue(textExaminerGuideProjection(nativeReviewContract));
    // Past this point the exam is either finished or has a native analysis selected; everything
    // else keeps the workflow's action.
    if (!finished && !nativeSelection)
        return guide;

    // 10.
    const QJsonObject summary = reads.examReviewSummary(examId, s);
    const QJsonObject selected = summary.value(QStringLiteral("selected_analysis")).toObject();
    const QJsonObject attribution = selected.value(QStringLiteral("native_recording_attribution")).toObject();

    // 11, 12.
    if (!attribution.isEmpty()) {
        // An attribution that is present but fails the check stops the guide with an error; it is
        // not handled as if the analysis were non-native.
        if (!isGuideAttribution(attribution, examId))
            throw Error(QStringLiteral("Native guide attribution is unverified"));
        guide.insert(QStringLiteral("saved_native_analysis"), true);
        guide.insert(QStringLiteral("current_original_files_checked"), false);
    } else if (nativeSelection) {
        // The candidate named the native contract, yet the summary carries no attribution for it.
        // The two reads disagree, so no guidance is given.
        throw Error(QStringLiteral("Selected native guide source is unverified"));
    }

    // 13.
    if (selected.isEmpty() || (!attribution.isEmpty() && s.isEmpty())) {
        // Reached with no analysis in the summary, or with a native one that the caller did not
        // select. A non-native analysis from the summary may go on without a selection. The
        // attribution picks the text: empty asks to select or import a recording, present asks for
        // the native analysis.
        decide(guide, "select_exact_recording", 4,
               textExaminerGuideProjection(attribution.isEmpty() ? selectRecordingText : selectNativeText));
        return guide;
    }

    // 14.
    guide.insert(QStringLiteral("selected_analysis_id"), selected.value(QStringLiteral("id")));
    const int missing = integerOf(summary, "questions_missing_from_selected_analysis", 0);
    guide.insert(QStringLiteral("questions_missing_from_selected_analysis"), missing);
    const QJsonArray reviews = selected.value(QStringLiteral("review_history")).toArray();
    // The last entry in the history decides alone. An acceptance followed by another decision no
    // longer counts as accepted, and an empty history gives not_reviewed.
    const QString decision =
        reviews.isEmpty() ? QStringLiteral("not_reviewed") : textOfExaminerGuideProjection(reviews.last().toObject(), "decision");
    guide.insert(QStringLiteral("selected_analysis_review_state"), decision);

    // 15.
    if (decision != QLatin1String("accept_description")) {
        // Comes before the coverage check, so an analysis that is both unaccepted and missing
        // questions asks for its review first.
        decide(guide, "review_selected_analysis", 4, textExaminerGuideProjection(reviewAnalysisText));
        return guide;
    }
    // 16.
    if (missing >= 1) {
        decide(guide, "inspect_selected_recording_coverage", 9, textExaminerGuideProjection(coverageText));
        return guide;
    }
    // 17.
    if (!attribution.isEmpty()
        && summary.value(QStringLiteral("examiner_opinion_draft")).toObject().value(QStringLiteral("analysis_binding_status"))
               != QJsonValue(QStringLiteral("matched"))) {
        // Applies to native analyses only. A missing opinion draft has no binding status and so
        // differs from "matched", which leads here as well. The destination is given by
        // target_name, with the tab set to -1.
        decide(guide, "document_selected_native_opinion", -1, textExaminerGuideProjection(opinionText));
        guide.insert(QStringLiteral("target_name"), QStringLiteral("office_opinion"));
        return guide;
    }
    // 18.
    decide(guide, "review_development_report", 9, textExaminerGuideProjection(developmentReportText));
    return guide;
}

}
