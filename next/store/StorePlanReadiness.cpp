/*
 * Works out which single step an exam needs next on its way to a locked rehearsal.
 * casePlanReadiness gathers the generation manifest, its input gaps, the last plan run, the
 * question approvals and the open preparation steps, then picks the first Stage that fits. A later
 * stage is reached only when the earlier conditions are settled, and an exam that has left draft
 * gets one of the two frozen stages. The counts are returned beside the stage, so a caller can
 * show what lies behind it.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"
#include "next/workspace/PlanEvaluation.h"

namespace KestrilonNext {

namespace {

// A missing key or a value that is not a string reads as an empty string, so such a record fails
// the comparisons below instead of throwing.
QString textOfStorePlanReadiness(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Holds plain pointers to string literals, which live as long as the program. The texts are read
// back with fromLatin1, so they must not contain characters beyond Latin-1.
struct Stage
{
    const char *code;
    const char *nextAction;
};

// In the order they are tried.
const Stage frozenInputsChanged{"frozen_inputs_changed",
                                "Preserve this exam and its snapshot. Create a new exam for updated inputs."};
const Stage frozen{"frozen", "This exam is no longer editable. Use the rehearsal controls only; no professional "
                             "execution is enabled."};
const Stage issueMappingRequired{
    "issue_mapping_required",
    "Open Issue Coverage and map every in-scope issue to a relevant blueprint, or explicitly exclude it with a "
    "rationale. No automatic question wording is invented."};
const Stage clarificationRequired{"clarification_required",
                                  "Resolve blocking input rows below. Optional omissions do not need to be filled."};
const Stage generationRequired{"generation_required",
                               "Preview saved versions, inspect Review Changes and generate the exam drafts. Existing "
                               "manual-only drafts require a separate exam."};
const Stage wordingReviewRequired{"wording_review_required",
                                  "Open Questions & Review. Review and confirm wording and comprehension separately "
                                  "for EVERY current question."};
const Stage readyToFreeze{"ready_to_freeze_rehearsal",
                          "Question and preparation checks pass. Enter an examiner name and explicitly lock the "
                          "rehearsal snapshot; this does NOT approve a professional methodology."};
const Stage preparationRequired{"preparation_required",
                                "Open Guided Preparation for detailed evidence (or the legacy preparation page for an "
                                "exam not yet upgraded). Perform/review each remaining step explicitly."};

}

// All figures are worked out even when an early stage will be chosen, because the result reports
// every one of them.
QJsonObject Store::casePlanReadiness(const QString &examId)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QJsonObject generation = buildPlanGenerationManifest(examId);
    const QJsonObject manifest = generation.value(QStringLiteral("manifest")).toObject();
    const QJsonArray rows =
        planInputGaps(manifest.value(QStringLiteral("plan")).toObject(), manifest.value(QStringLiteral("context")).toObject());
    // Gaps not marked blocking are counted as optional by subtraction: 5 rows with 2 blocking
    // leave 3 optional. Only the blocking ones hold an exam back.
    int blocking = 0;
    for (const QJsonValue &row : rows) {
        if (row.toObject().value(QStringLiteral("blocking")).toBool())
            ++blocking;
    }

    const QJsonArray runs = listRecords(QStringLiteral("plan_runs"), examId);
    const QJsonArray questions = listRecords(QStringLiteral("questions"), examId);
    // Only the last run counts. If the runs carry digests A then B and the manifest is back at A,
    // the run is still stale. No run at all is stale too, and testing that first keeps last() off
    // an empty array.
    const bool runStale = runs.isEmpty()
                          || runs.last().toObject().value(QStringLiteral("input_digest"))
                                 != generation.value(QStringLiteral("input_digest"));
    int approved = 0;
    for (const QJsonValue &question : questions) {
        // Approval is asked for question by question through questionApprovalState, not read from
        // the listed record.
        if (questionApprovalState(textOfStorePlanReadiness(question.toObject(), "id")).value(QStringLiteral("approved")).toBool())
            ++approved;
    }

    QJsonArray pending;
    // An exam keeps its preparation evidence in one of two forms. Both branches fill pending with
    // the steps still open, so the stage choice below need not know which form applied.
    if (hasGuidedPreparationEvidence(examId)) {
        for (const QJsonValue &step : guidedPreparationState(examId).value(QStringLiteral("steps")).toArray()) {
            if (textOfStorePlanReadiness(step.toObject(), "status") != QLatin1String("confirmed"))
                pending.append(step.toObject().value(QStringLiteral("step")));
        }
    } else {
        const QJsonObject confirmations = preparationConfirmations(examId);
        for (const QString &code : preparationStepCodes()) {
            // A step with no confirmation comes out as an undefined value, fails isBool and stays
            // pending; so does anything but a real JSON true.
            const QJsonValue confirmed = confirmations.value(code).toObject().value(QStringLiteral("confirmed"));
            if (!confirmed.isBool() || !confirmed.toBool())
                pending.append(code);
        }
    }

    const bool draft = textOfStorePlanReadiness(exam, "state") == QLatin1String("draft");
    // Each branch sets the pointer, so it is never null below. A draft with every issue mapped, 1
    // blocking gap and a stale run gets clarification_required; once the gap is filled it moves to
    // generation_required. Wording review follows when, say, 3 of 4 questions are approved, and
    // preparation is looked at last.
    const Stage *stage = nullptr;
    if (!draft)
        stage = runStale ? &frozenInputsChanged : &frozen;
    else if (!generation.value(QStringLiteral("issue_mapping_gaps")).toArray().isEmpty())
        stage = &issueMappingRequired;
    else if (blocking > 0)
        stage = &clarificationRequired;
    else if (runStale || questions.isEmpty())
        stage = &generationRequired;
    else if (approved != questions.size())
        stage = &wordingReviewRequired;
    else if (pending.isEmpty())
        stage = &readyToFreeze;
    else
        stage = &preparationRequired;

    // current_run_stale is also true when nothing was ever generated, so it does not prove that an
    // earlier run exists.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("case-plan-readiness-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("case_id"), exam.value(QStringLiteral("case_id"))},
        {QStringLiteral("person_id"), exam.value(QStringLiteral("person_id"))},
        {QStringLiteral("stage"), QString::fromLatin1(stage->code)},
        {QStringLiteral("next_action"), QString::fromLatin1(stage->nextAction)},
        {QStringLiteral("issues"), rows},
        {QStringLiteral("blocking_fields"), blocking},
        {QStringLiteral("optional_fields"), rows.size() - blocking},
        {QStringLiteral("current_run_stale"), runStale},
        {QStringLiteral("question_count"), questions.size()},
        {QStringLiteral("approved_count"), approved},
        {QStringLiteral("pending_preparation"), pending},
        {QStringLiteral("input_digest"), generation.value(QStringLiteral("input_digest"))},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("notice"),
         QStringLiteral("Saved inputs only. Read-only guidance, not clinical suitability or professional readiness. "
                        "Source confirmation is version-wide and operator-declared; no automatic disclosure, filling "
                        "or approval.")},
    };
}

}
