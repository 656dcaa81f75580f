/*
 * Records the operator's decision on each preparation step of an exam and works out whether those
 * decisions still hold. preparationDependencies condenses the exam's inputs into one digest, which
 * is stored with every guided decision; when an input changes, the digests differ and the step
 * turns stale. Decisions are kept twice: as review records in "sources", which form the history,
 * and as the current row per step in "preparations". Callers read guidedPreparationState, pass its
 * digest back to savePreparationDecision, and requireGuidedPreparationComplete finally gates on
 * the outcome. An exam without a guided review is judged by its plain confirmations instead.
 */
#include "next/intake/GuidedPreparation.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"
#include "next/store/StoreTransaction.h"

#include <QDateTime>
#include <QJsonArray>

namespace KestrilonNext {

namespace {

// Separates guided reviews from other sources, and guided rows from legacy ones in "preparations",
// since the saved record carries it to both places.
const char reviewContract[] = "preparation-review-1";

QString textOfGuidedPreparation(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

}

QString preparationStepGuidance(const QString &stepCode)
{
    if (stepCode == QLatin1String("identity"))
        return QStringLiteral("Review the selected examinee's identity using your approved procedure. Record the "
                              "evidence reference and limitations; a typed name is not verified identity.");
    if (stepCode == QLatin1String("scope"))
        return QStringLiteral("Review the exam purpose, inquiry scope and issue exclusions with the examinee. Record "
                              "the actual review and unresolved boundaries; do not infer scope from a case title.");
    if (stepCode == QLatin1String("voluntary_consent"))
        return QStringLiteral("Explain the procedure, recording/disclosure arrangements and ability to stop under your "
                              "approved process. Record the actual decision. A procedure reference alone is not "
                              "consent. Use blocked/deferred if unresolved.");
    if (stepCode == QLatin1String("suitability"))
        return QStringLiteral("Record the responsible examiner's session-specific review and limitations, or defer "
                              "for qualified review. This software does not diagnose, determine clinical suitability "
                              "or advise medication changes.");
    if (stepCode == QLatin1String("question_comprehension"))
        return QStringLiteral("Review every current wording and its meaning. Separate wording/comprehension decisions "
                              "for each question remain required; this step cannot replace them. Record "
                              "clarifications without inventing understanding.");
    // Reached by falling through, so a new step code needs its own branch above or it will show
    // the equipment text.
    return QStringLiteral("For this SYNTHETIC rehearsal, document the simulated equipment, clock and storage checks "
                          "and their limitations. No device is connected; do not describe this as verified live "
                          "acquisition or clinical signal quality.");
}

// All three can be saved, but only "confirmed" counts towards completion; the others record an
// open step.
QStringList preparationDecisions()
{
    return {QStringLiteral("confirmed"), QStringLiteral("deferred"), QStringLiteral("blocked")};
}

// Covers what a decision was based on: exam, questions with their approval state, person, case,
// sources, assertions, plan and intake. A change in one of them alters the digest and makes
// earlier guided decisions stale.
QString Store::preparationDependencies(const QString &examId)
{
    const ReadMemoScope memo(*this);
    QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString caseId = textOfGuidedPreparation(exam, "case_id");
    const QString personId = textOfGuidedPreparation(exam, "person_id");
    // State and revision change without the exam's content changing. Saving a decision raises the
    // revision, so if it were part of the digest, confirming "identity" would at once turn the
    // other confirmed steps stale.
    exam.remove(QStringLiteral("state"));
    exam.remove(QStringLiteral("revision"));

    QJsonArray questions;
    // Questions go into an array, so their order influences the digest as well as their content.
    for (const QJsonValue &value : listRecords(QStringLiteral("questions"), examId)) {
        const QJsonObject question = value.toObject();
        const QString questionId = textOfGuidedPreparation(question, "id");
        questions.append(QJsonObject{
            {QStringLiteral("question"), question},
            {QStringLiteral("review"), questionApprovalState(questionId)},
            {QStringLiteral("dependencies"), reviewDependencyDigest(examId, questionId)},
        });
    }
    // Sources come from sharedCaseSources, not from the plain listing used elsewhere here. Guided
    // reviews are themselves stored under "sources", so a list containing them would change the
    // digest with each saved decision.
    QJsonObject dependencies{
        {QStringLiteral("exam"), exam},
        {QStringLiteral("questions"), questions},
        {QStringLiteral("person"), loadRecord(QStringLiteral("persons"), personId)},
        {QStringLiteral("case"), loadRecord(QStringLiteral("cases"), caseId)},
        {QStringLiteral("sources"), sharedCaseSources(caseId)},
        {QStringLiteral("assertions"), listRecords(QStringLiteral("assertions"), caseId)},
    };
    // The key is added only when the case has a plan, so creating the first plan changes the
    // digest too.
    if (!listRecords(QStringLiteral("case_plans"), caseId).isEmpty())
        dependencies.insert(QStringLiteral("plan_input_digest"),
                            buildPlanGenerationManifest(examId).value(QStringLiteral("input_digest")));
    const QJsonObject latestIntake =
        examineeIntakeState(caseId, personId).value(QStringLiteral("latest")).toObject();
    // Only the newest intake version counts. Recording a first intake or a revision changes the
    // digest and so calls for the steps to be reviewed again.
    if (!latestIntake.isEmpty())
        dependencies.insert(QStringLiteral("intake_digest"), jsonDigest(latestIntake));
    return jsonDigest(dependencies);
}

// One review of whatever decision is enough, even a blocked or outdated one. From then on the exam
// is held to guided evidence and cannot fall back to legacy confirmations.
bool Store::hasGuidedPreparationEvidence(const QString &examId)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QJsonArray sources = listRecords(QStringLiteral("sources"), textOfGuidedPreparation(exam, "case_id"));
    for (const QJsonValue &value : sources) {
        const QJsonObject source = value.toObject();
        if (textOfGuidedPreparation(source, "contract") == QLatin1String(reviewContract) && textOfGuidedPreparation(source, "exam_id") == examId)
            return true;
    }
    return false;
}

// Computes the status of each step afresh from the stored rows and the present digest; nothing is
// written.
QJsonObject Store::guidedPreparationState(const QString &examId)
{
    const ReadMemoScope memo(*this);
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const bool guided = hasGuidedPreparationEvidence(examId);
    QString digest;
    QString reason;
    // Failing to build the digest, for instance through an inconsistent intake chain, does not
    // fail the call. The message becomes "reason", the digest stays empty and all steps report
    // "unverified". Errors raised outside this block still reach the caller.
    try {
        digest = preparationDependencies(examId);
    } catch (const Error &error) {
        digest.clear();
        reason = QString::fromUtf8(error.what());
    }
    const QJsonObject rows = preparationConfirmations(examId);
    const QJsonArray sources = listRecords(QStringLiteral("sources"), textOfGuidedPreparation(exam, "case_id"));

    QJsonArray steps;
    int counted = 0;
    for (const QString &code : preparationStepCodes()) {
        const QJsonObject current = rows.value(code).toObject();
        QJsonArray history;
        for (const QJsonValue &value : sources) {
            const QJsonObject source = value.toObject();
            if (textOfGuidedPreparation(source, "contract") != QLatin1String(reviewContract) || textOfGuidedPreparation(source, "exam_id") != examId
                || textOfGuidedPreparation(source, "step") != code)
                continue;
            // A review naming another person than the exam does aborts the whole state instead of
            // being skipped, so it cannot appear in this examinee's history.
            if (source.value(QStringLiteral("subject_id")) != exam.value(QStringLiteral("person_id")))
                throw Error(QStringLiteral("Preparation attribution mismatch"));
            history.append(source);
        }
        const bool guidedRow = textOfGuidedPreparation(current, "contract") == QLatin1String(reviewContract);
        // Fresh means a guided row whose stored digest equals the present one. The empty reason is
        // tested first so that a failed digest cannot match a row that lacks one.
        const bool fresh = reason.isEmpty() && guidedRow && textOfGuidedPreparation(current, "dependency_digest") == digest;
        QString status;
        // The order matters: an unknown digest outranks everything, then a missing row, then a
        // legacy row, then staleness. Only a fresh guided row shows its own decision, so a
        // "confirmed" step whose question wording has since changed reads "stale".
        if (!reason.isEmpty())
            status = QStringLiteral("unverified");
        else if (current.isEmpty())
            status = QStringLiteral("missing");
        else if (!guidedRow)
            status = guided ? QStringLiteral("legacy_confirmation_requires_guided_review")
                            : QStringLiteral("legacy_operator_declaration");
        else if (!fresh)
            status = QStringLiteral("stale");
        else
            status = textOfGuidedPreparation(current, "decision");
        if (guided && fresh && textOfGuidedPreparation(current, "decision") == QLatin1String("confirmed"))
            ++counted;
        steps.append(QJsonObject{
            {QStringLiteral("step"), code},
            {QStringLiteral("instruction"), preparationStepGuidance(code)},
            {QStringLiteral("status"), status},
            {QStringLiteral("current"), current},
            {QStringLiteral("history"), history},
        });
    }
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("guided-preparation-state-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("mode"), guided ? QStringLiteral("guided_evidence") : QStringLiteral("legacy_not_upgraded")},
        {QStringLiteral("dependency_digest"), digest},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("steps"), steps},
        {QStringLiteral("confirmed_current_steps"), counted},
        {QStringLiteral("ready_to_freeze_rehearsal"), guided && counted == preparationStepCodes().size()},
        {QStringLiteral("notice"),
         QStringLiteral("Operator declarations only, not authenticated signatures, actual consent verification, "
                        "device/clinical readiness or professional approval. Historical notes are sensitive. All six "
                        "steps require current guided evidence after this exam adopts the contract.")},
    };
}

// Stores one decision and makes it the current one for its step. The expected digest is the
// dependency_digest the operator saw in guidedPreparationState; the returned id is that of the
// review record in "sources".
QString Store::savePreparationDecision(const QString &examId, const QString &step, const QString &decision,
                                       const QString &actor, const QString &reference, const QString &note,
                                       const QString &expectedDependencyDigest)
{
    requireDraftExam(examId);
    if (!preparationStepCodes().contains(step) || !preparationDecisions().contains(decision))
        throw Error(QStringLiteral("Choose a valid step and explicit preparation decision"));
    // Limits apply to the text as entered, while the trimmed form is what gets stored.
    if (actor.trimmed().isEmpty() || reference.trimmed().isEmpty() || note.trimmed().isEmpty() || actor.size() > 512
        || reference.size() > 1024 || note.size() > 4096)
        throw Error(QStringLiteral("Operator, evidence reference and meaningful note required within their text "
                                   "limits"));
    const QString digest = preparationDependencies(examId);
    // Refuses a decision made on outdated inputs. The empty check also turns away a digest taken
    // from a state whose computation had failed.
    if (expectedDependencyDigest.isEmpty() || expectedDependencyDigest != digest)
        throw Error(QStringLiteral("Preparation inputs changed; refresh, perform/review the step again and save "
                                   "explicitly"));

    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    QJsonObject record{
        {QStringLiteral("contract"), QString::fromLatin1(reviewContract)},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("subject_id"), exam.value(QStringLiteral("person_id"))},
        {QStringLiteral("step"), step},
        {QStringLiteral("decision"), decision},
        {QStringLiteral("actor"), actor.trimmed()},
        {QStringLiteral("reference"), reference.trimmed()},
        {QStringLiteral("note"), note.trimmed()},
        {QStringLiteral("dependency_digest"), digest},
    };
    // Taken before the time is added, so that repeating a submission gives the same digest. As the
    // texts are already trimmed, "ok" and " ok " count as the same note.
    const QString submission = jsonDigest(record);
    record.insert(QStringLiteral("submission_digest"), submission);
    record.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    record.insert(QStringLiteral("confirmed"), decision == QLatin1String("confirmed"));

    StoreTransaction transaction(*this, QStringLiteral("Cannot start preparation transaction"),
                                 QStringLiteral("Cannot commit preparation review"));
    // Only the current row of the step is compared. Saving A twice reuses one review, but A, then
    // B, then A again creates three, because the row holds B when A returns.
    const QJsonObject current = preparationConfirmations(examId).value(step).toObject();
    QString reviewId;
    if (textOfGuidedPreparation(current, "submission_digest") == submission && !textOfGuidedPreparation(current, "review_source_id").isEmpty()) {
        // The same submission against the same inputs: the earlier review stands.
        reviewId = textOfGuidedPreparation(current, "review_source_id");
        // The stored review replaces the fresh record, so its original time is written back to the
        // row.
        record = loadRecord(QStringLiteral("sources"), reviewId);
    } else {
        reviewId = insertRecord(QStringLiteral("sources"), record, {QStringLiteral("case_id")},
                                {textOfGuidedPreparation(exam, "case_id")});
    }
    // A loaded review may bring these keys along, while a new record does not have them. Removing
    // them gives the row the same shape on both paths, with review_source_id as its link to the
    // history.
    record.remove(QStringLiteral("id"));
    record.remove(QStringLiteral("case_id"));
    record.insert(QStringLiteral("review_source_id"), reviewId);
    // Values are bound by position without column names, so their order must follow the table's
    // columns. The earlier row is replaced, and its review remains in "sources".
    execute(QStringLiteral("INSERT OR REPLACE INTO preparations VALUES(?,?,?)"),
            {examId, step, protectPayload(record)});
    // The revision rises even for a repeated submission. The other steps stay fresh because the
    // digest leaves the revision out.
    execute(QStringLiteral("UPDATE exams SET revision=revision+1 WHERE id=?"), {examId});
    appendAudit(examId, QStringLiteral("guided_preparation_") + step + QLatin1Char('_') + decision);
    transaction.commit();
    return reviewId;
}

// Returns normally when preparation is complete and throws otherwise. Which rule applies depends
// on whether the exam has a guided review.
void Store::requireGuidedPreparationComplete(const QString &examId)
{
    if (hasGuidedPreparationEvidence(examId)) {
        if (!guidedPreparationState(examId).value(QStringLiteral("ready_to_freeze_rehearsal")).toBool())
            throw Error(QStringLiteral("All six preparation steps require current detailed confirmed evidence; legacy "
                                       "checkboxes, blocked/deferred or stale records cannot bypass guided "
                                       "preparation"));
        return;
    }
    // Legacy path: each step needs a row whose "confirmed" is the JSON value true, and no digest
    // is compared. Saving intake for a draft or ready exam deletes these rows, so the steps then
    // count as missing here.
    const QJsonObject rows = preparationConfirmations(examId);
    for (const QString &code : preparationStepCodes()) {
        const QJsonValue confirmed = rows.value(code).toObject().value(QStringLiteral("confirmed"));
        if (!confirmed.isBool() || !confirmed.toBool())
            throw Error(QStringLiteral("Preparation is missing or invalidated; preserve a frozen exam and create a "
                                       "new exam if necessary"));
    }
}

}
