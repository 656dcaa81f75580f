/*
 * Turns the newest plan of a case and the newest context of an examinee into question drafts, and
 * later tells whether those drafts still match their inputs. A manifest gathers the inputs, the
 * engine name and the evaluation result, and its digest ties the steps together: the caller hands
 * back the digest it previewed, generation rebuilds the manifest and compares, and the run is
 * stored under that digest. The currency check rebuilds the manifest once more and compares it
 * with the last stored run. Whatever enters the manifest therefore decides when drafts go stale.
 */
#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/intake/PrivateWorkflowRecords.h"
#include "next/workspace/CasePlan.h"
#include "next/workspace/ExamSetup.h"
#include "next/workspace/PlanEvaluation.h"
#include "next/workspace/PlanTransaction.h"

namespace KestrilonNext {

namespace {

// Part of the manifest and so of its digest: changing this text makes the currency check refuse
// the runs stored under the old name.
const char engineName[] = "case-plan-draft-1";
// Written on each question but not into the manifest, so changing it leaves input_digest as it
// was.
const char generatorLabelStorePlanRuns[] = "case-plan-draft-1; rehearsal only";

[[noreturn]] void refuseStorePlanRuns(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// A missing key or a value that is not a string gives an empty string, so the comparisons below
// see absence as "".
QString textOfStorePlanRuns(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Only a JSON true counts. A missing key, the number 1 or the string "true" is read as not
// confirmed.
bool isUseConfirmed(const QJsonObject &document)
{
    const QJsonValue confirmed = document.value(QStringLiteral("use_confirmed"));
    return confirmed.isBool() && confirmed.toBool();
}

// Matches the whole word after trimming and lowercasing: " English " passes, while "en-US" does
// not.
bool isEnglish(const QString &language)
{
    const QString normalized = language.trimmed().toLower();
    return normalized == QLatin1String("en") || normalized == QLatin1String("english");
}

}

// Every precondition is checked before anything is evaluated, and each failed one throws, so a
// returned object means the inputs fit together. The result is the evaluation itself, extended
// with the manifest, its digest and the ids of the plan and context used.
QJsonObject Store::buildPlanGenerationManifest(const QString &examId)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString caseId = textOfStorePlanRuns(exam, "case_id");
    const QString personId = textOfStorePlanRuns(exam, "person_id");

    // The highest version wins, so saving a newer plan changes the manifest and with it the digest
    // of the next build.
    const QVariantList planRow = queryRow(
        QStringLiteral("SELECT id FROM case_plans WHERE case_id=? ORDER BY version DESC LIMIT 1"), {caseId});
    if (planRow.isEmpty())
        refuseStorePlanRuns("Save a case question plan first");
    const QVariantList contextRow =
        queryRow(QStringLiteral("SELECT id FROM participant_contexts WHERE case_id=? AND person_id=? "
                                "ORDER BY version DESC LIMIT 1"),
                 {caseId, personId});
    if (contextRow.isEmpty())
        refuseStorePlanRuns("Save context for this examinee first");
    const QJsonObject plan = loadRecord(QStringLiteral("case_plans"), planRow.first().toString());
    const QJsonObject context = loadRecord(QStringLiteral("participant_contexts"), contextRow.first().toString());

    checkIssueSourcesCurrent(caseId, plan);
    if (!isUseConfirmed(plan) || !isUseConfirmed(context))
        refuseStorePlanRuns("Use approval missing");
    const QJsonObject planSource = loadRecord(QStringLiteral("sources"), textOfStorePlanRuns(plan, "source_id"));
    const QJsonObject contextSource = loadRecord(QStringLiteral("sources"), textOfStorePlanRuns(context, "source_id"));
    if (isPrivateWorkflowRecord(planSource) || isPrivateWorkflowRecord(contextSource))
        refuseStorePlanRuns("Private workflow evidence cannot enter the generation manifest");
    // The plan is shared by the case, so its source must name no subject; the context is personal,
    // so its source must name exactly this examinee.
    if (textOfStorePlanRuns(planSource, "case_id") != caseId || !textOfStorePlanRuns(planSource, "subject_id").isEmpty()
        || textOfStorePlanRuns(contextSource, "case_id") != caseId || textOfStorePlanRuns(contextSource, "subject_id") != personId)
        refuseStorePlanRuns("Source scope mismatch");
    if (!isEnglish(textOfStorePlanRuns(loadRecord(QStringLiteral("persons"), personId), "language")))
        refuseStorePlanRuns("Plan and examinee language must match English; no implicit translation");

    // An exam without a setup counts as "specific_event" and can only use a plan of that purpose.
    const bool hasSetup = exam.contains(QStringLiteral("setup"));
    const QJsonObject setup = exam.value(QStringLiteral("setup")).toObject();
    const QString examPurpose = hasSetup ? textOfStorePlanRuns(setup, "purpose") : QStringLiteral("specific_event");
    if (examPurpose != casePlanPurpose(plan))
        refuseStorePlanRuns("Exam and plan purpose mismatch; no automatic conversion between case and screening plans");
    if (hasSetup) {
        validateExamSetup(setup);
        if (!isEnglish(textOfStorePlanRuns(setup, "examinee_language")))
            refuseStorePlanRuns("Setup language must match this English-only drafting engine; no implicit translation");
    }

    // The evaluation is copied into the manifest before generation receives its extra keys below.
    // The manifest therefore holds neither itself nor its own digest.
    QJsonObject generation = evaluateCasePlan(plan, context);
    QJsonObject manifest{
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("person_id"), personId},
        {QStringLiteral("case_id"), caseId},
        {QStringLiteral("plan"), plan},
        {QStringLiteral("context"), context},
        {QStringLiteral("plan_source"), planSource},
        {QStringLiteral("context_source"), contextSource},
        {QStringLiteral("engine"), QString::fromLatin1(engineName)},
        {QStringLiteral("evaluation"), generation},
    };
    // The setup and the dossier are added only when there is something to add, so their absence
    // leaves no empty key in the digested manifest.
    if (hasSetup)
        manifest.insert(QStringLiteral("exam_setup"), exam.value(QStringLiteral("setup")));
    const QJsonObject dossier = caseDossierProjection(caseId, personId, false);
    if (!dossier.value(QStringLiteral("entries")).toArray().isEmpty())
        manifest.insert(QStringLiteral("case_dossier"), dossier);

    generation.insert(QStringLiteral("manifest"), manifest);
    // The digest covers the evaluation as well as the inputs, so a changed evaluation result also
    // makes an earlier preview stale.
    generation.insert(QStringLiteral("input_digest"), jsonDigest(manifest));
    generation.insert(QStringLiteral("plan_id"), plan.value(QStringLiteral("id")));
    generation.insert(QStringLiteral("context_id"), context.value(QStringLiteral("id")));
    return generation;
}

// Works from a freshly built manifest and uses the caller's digest only to prove that the preview
// showed the same content.
QString Store::generatePlanDrafts(const QString &examId, const QString &previewDigest)
{
    requireDraftExam(examId);
    const QJsonObject generation = buildPlanGenerationManifest(examId);
    if (textOfStorePlanRuns(generation, "input_digest") != previewDigest)
        refuseStorePlanRuns("Preview is stale; preview again before generating");
    // Asking again with unchanged inputs returns the stored run and writes nothing, so repeating a
    // request creates no duplicate questions.
    const QVariantList existing =
        queryRow(QStringLiteral("SELECT id FROM plan_runs WHERE exam_id=? AND input_digest=?"), {examId, previewDigest});
    if (!existing.isEmpty())
        return existing.first().toString();
    // Only the first run is held back by live questions, since they cannot have come from a plan
    // run. Once a run exists, a later one may supersede its questions.
    if (listRecords(QStringLiteral("plan_runs"), examId).isEmpty()
        && !listRecords(QStringLiteral("questions"), examId).isEmpty())
        refuseStorePlanRuns("Existing manual/assertion drafts are preserved; create another exam for the shared plan");

    // The writes up to the commit belong together: superseding the old questions without storing
    // the new ones would leave the exam with no live question.
    PlanTransaction transaction(*this);
    const QString runId = insertRecord(QStringLiteral("plan_runs"), generation,
                                       {QStringLiteral("exam_id"), QStringLiteral("plan_id"),
                                        QStringLiteral("context_id"), QStringLiteral("input_digest")},
                                       {examId, textOfStorePlanRuns(generation, "plan_id"), textOfStorePlanRuns(generation, "context_id"),
                                        previewDigest});
    // Must run before the loop, because it marks every question of the exam and would otherwise
    // supersede the new ones too.
    execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE exam_id=?"), {examId});
    // Positions of superseded rows are never reused, so every position names one wording.
    qlonglong position =
        queryRow(QStringLiteral("SELECT COALESCE(MAX(position),0) FROM questions WHERE exam_id=?"), {examId})
            .value(0)
            .toLongLong();
    for (const QJsonValue &value : generation.value(QStringLiteral("questions")).toArray()) {
        const QJsonObject decision = value.toObject();
        // With a highest stored position of 5 the new questions get 6, 7 and so on; an exam
        // without questions starts at 1.
        ++position;
        // The run id and digest sit inside the payload, so the digest that a question's approval
        // is compared with covers them too.
        QJsonObject question{
            {QStringLiteral("text"), decision.value(QStringLiteral("text"))},
            {QStringLiteral("type"), decision.value(QStringLiteral("type"))},
            {QStringLiteral("basis"), decision.value(QStringLiteral("key"))},
            {QStringLiteral("meaning"), decision.value(QStringLiteral("meaning"))},
            {QStringLiteral("bindings"), decision.value(QStringLiteral("bindings"))},
            {QStringLiteral("plan_run_id"), runId},
            {QStringLiteral("plan_digest"), previewDigest},
            {QStringLiteral("generator"), QString::fromLatin1(generatorLabelStorePlanRuns)},
            {QStringLiteral("exam_id"), examId},
            {QStringLiteral("position"), position},
        };
        if (decision.contains(QStringLiteral("issue_key")))
            question.insert(QStringLiteral("issue_key"), decision.value(QStringLiteral("issue_key")));
        insertRecord(QStringLiteral("questions"), question, {QStringLiteral("exam_id"), QStringLiteral("position")},
                     {examId, position});
    }
    // New wording voids earlier preparation confirmations; this also raises the exam's revision
    // within the same transaction.
    clearPreparation(examId);
    transaction.commit();
    return runId;
}

// Returns quietly when the drafts may be used and throws otherwise. The rebuild can also throw on
// its own, for instance when a use approval has been withdrawn.
void Store::requirePlanDraftsCurrent(const QString &examId)
{
    const QJsonArray runs = listRecords(QStringLiteral("plan_runs"), examId);
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    // An exam with no run passes only while its case has no plan; saving a plan makes generation
    // compulsory for it.
    if (runs.isEmpty()) {
        if (caseHasPlan(textOfStorePlanRuns(exam, "case_id")))
            refuseStorePlanRuns("This case uses a shared plan; generate and review its drafts first");
        return;
    }
    const QJsonObject generation = buildPlanGenerationManifest(examId);
    // Runs are listed in rowid order, so the last entry is the one to compare.
    const QJsonObject latest = runs.last().toObject();
    if (latest.value(QStringLiteral("input_digest")) != generation.value(QStringLiteral("input_digest")))
        refuseStorePlanRuns("Case plan or examinee context changed; regenerate drafts (or create a new exam if frozen)");
    // The state comes from the evaluation saved in the run's payload.
    if (textOfStorePlanRuns(latest, "state") != QLatin1String("draft"))
        refuseStorePlanRuns("Resolve required clarifications and generate a new draft before approval");
}

}
