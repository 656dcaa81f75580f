/*
 * Works out whether a question counts as approved from its stored flag, its review history and
 * digests of the material it rests on, and records new decisions. On the read path a context
 * digest feeds a dependency digest, which is compared with the one kept in each separate review,
 * so changed inputs stop old decisions from counting without rewriting them. The write paths
 * insert a review and update approved_digest in one transaction. While m_readMemo is set, the read
 * methods reuse results stored there instead of computing them again.
 */
#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/StoreTransaction.h"

#include <QDateTime>

namespace KestrilonNext {

namespace {

// Limit in UTF-16 units; the refusal text in reviewQuestion repeats the number, so change both
// together.
constexpr int maximumReviewNote = 4096;

[[noreturn]] void refuseStoreApprovalState(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

QString nowUtcStoreApprovalState()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

}

// Reduces the material behind an exam to one digest. With a plan, the generation manifest supplies
// it; without one, it covers the case, the person, the shared sources and the assertions, so a
// change in any of these gives a different value.
QString Store::reviewContextDigest(const QString &examId)
{
    if (m_readMemo) {
        const auto known = m_readMemo->reviewContext.constFind(examId);
        if (known != m_readMemo->reviewContext.constEnd())
            return known.value();
    }
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString caseId = exam.value(QStringLiteral("case_id")).toString();
    QString context;
    if (caseHasPlan(caseId)) {
        context = buildPlanGenerationManifest(examId).value(QStringLiteral("input_digest")).toString();
    } else {
        const QJsonObject inputs{
            {QStringLiteral("case"), loadRecord(QStringLiteral("cases"), caseId)},
            {QStringLiteral("person"),
             loadRecord(QStringLiteral("persons"), exam.value(QStringLiteral("person_id")).toString())},
            {QStringLiteral("sources"), sharedCaseSources(caseId)},
            {QStringLiteral("assertions"), listRecords(QStringLiteral("assertions"), caseId)},
        };
        context = jsonDigest(inputs);
    }
    // Reached only on success: an exception above leaves no entry, and the next call computes
    // afresh.
    if (m_readMemo)
        m_readMemo->reviewContext.insert(examId, context);
    return context;
}

// Turns the throwing check into a yes or no. Only Error counts as "not current"; other exception
// types pass through to the caller.
bool Store::planDraftsCurrent(const QString &examId)
{
    if (m_readMemo) {
        // Looking up an iterator tells a remembered false from an absent entry, which a plain
        // value() with its default false could not.
        const auto known = m_readMemo->planDraftsCurrent.constFind(examId);
        if (known != m_readMemo->planDraftsCurrent.constEnd())
            return known.value();
    }
    bool current = true;
    try {
        requirePlanDraftsCurrent(examId);
    } catch (const Error &) {
        current = false;
    }
    if (m_readMemo)
        m_readMemo->planDraftsCurrent.insert(examId, current);
    return current;
}

QString Store::reviewDependencyDigest(const QString &examId, const QString &questionId)
{
    // The newline keeps pairs apart: without it "a" with "bc" and "ab" with "c" would share the
    // key "abc". This relies on ids that contain no newline.
    const QString memoKey = examId + QLatin1Char('\n') + questionId;
    if (m_readMemo) {
        const auto known = m_readMemo->dependencyDigests.constFind(memoKey);
        if (known != m_readMemo->dependencyDigests.constEnd())
            return known.value();
    }
    // The epoch is part of the digest, so a review saved at epoch 3 no longer matches at epoch 4,
    // even if the context and question are the same.
    const qlonglong epoch = wordingEditEpoch(questionId);
    const QString context = reviewContextDigest(examId);
    const QString digest = jsonDigest(QJsonObject{
        {QStringLiteral("context"), context},
        {QStringLiteral("question_id"), questionId},
        {QStringLiteral("wording_edit_epoch"), epoch},
    });
    if (m_readMemo)
        m_readMemo->dependencyDigests.insert(memoKey, digest);
    return digest;
}

// Decides afresh from the stored flag and the reviews whose digests still match; the wording and
// comprehension results stay "pending" when no separate review counts.
QJsonObject Store::questionApprovalState(const QString &questionId)
{
    if (m_readMemo) {
        const auto known = m_readMemo->approvalStates.constFind(questionId);
        if (known != m_readMemo->approvalStates.constEnd())
            return known.value();
    }
    QJsonObject question = loadRecord(QStringLiteral("questions"), questionId);
    const bool storedApproval = question.value(QStringLiteral("approved")).toBool();
    // Removed before hashing because the digest must not depend on the approval itself; otherwise
    // approving a question would change its digest and its own reviews would stop matching. The
    // write methods remove it for the same reason.
    question.remove(QStringLiteral("approved"));
    const QString examId = question.value(QStringLiteral("exam_id")).toString();

    QString wording = QStringLiteral("pending");
    QString comprehension = QStringLiteral("pending");
    bool legacyCombined = false;
    bool dependenciesCurrent = true;
    QString dependencyDigest;
    try {
        // The empty Error is only a jump to the handler below, so stale drafts and a failed digest
        // end the same way: dependencies not current, no digest.
        if (!planDraftsCurrent(examId))
            throw Error(QString());
        dependencyDigest = reviewDependencyDigest(examId, questionId);
    } catch (const Error &) {
        dependenciesCurrent = false;
        dependencyDigest.clear();
    }
    const QString wordingDigest = jsonDigest(question);

    bool separateHistory = false;
    QJsonObject latest;
    const QJsonArray reviews = examQuestionReviews(examId, questionId);
    for (const QJsonValue &value : reviews) {
        const QJsonObject review = value.toObject();
        const bool separate = review.value(QStringLiteral("contract")).toString() == QLatin1String("question-review-2");
        // Set before the digest tests, so even an outdated separate review rules out approval on
        // the stored flag alone.
        if (separate)
            separateHistory = true;
        if (review.value(QStringLiteral("wording_digest")).toString() != wordingDigest)
            continue;
        if (separate) {
            // Later entries replace earlier ones of the same kind, so array order decides:
            // "confirmed" followed by "rejected" leaves "rejected". Reviews without the contract
            // hold no dependency digest and are matched on wording only.
            if (dependenciesCurrent && review.value(QStringLiteral("dependency_digest")).toString() == dependencyDigest)
                latest.insert(review.value(QStringLiteral("kind")).toString(), review);
        } else if (review.value(QStringLiteral("understood")).toBool()) {
            legacyCombined = true;
        }
    }
    if (latest.contains(QStringLiteral("wording")))
        wording = latest.value(QStringLiteral("wording")).toObject().value(QStringLiteral("decision")).toString();
    if (latest.contains(QStringLiteral("comprehension")))
        comprehension =
            latest.value(QStringLiteral("comprehension")).toObject().value(QStringLiteral("decision")).toString();

    // Without separate reviews the stored flag decides, provided dependencies are current. With
    // them, both kinds must also be confirmed: wording "confirmed" and comprehension "pending"
    // gives false. legacyCombined is reported but plays no part here.
    const bool approved = storedApproval && dependenciesCurrent
                          && (!separateHistory
                              || (wording == QLatin1String("confirmed") && comprehension == QLatin1String("confirmed")));
    const QJsonObject state{
        {QStringLiteral("wording"), wording},
        {QStringLiteral("comprehension"), comprehension},
        {QStringLiteral("approved"), approved},
        {QStringLiteral("legacy_combined"), legacyCombined},
        {QStringLiteral("dependencies_current"), dependenciesCurrent},
        {QStringLiteral("stored_approval"), storedApproval},
        {QStringLiteral("latest_separate_decisions"), latest},
    };
    if (m_readMemo)
        m_readMemo->approvalStates.insert(questionId, state);
    return state;
}

// Records one decision on one kind, then recomputes the stored approval from both kinds.
void Store::reviewQuestion(const QString &questionId, const QString &kind, const QString &decision,
                           const QString &reviewer, const QString &note)
{
    if (kind != QLatin1String("wording") && kind != QLatin1String("comprehension"))
        refuseStoreApprovalState("Invalid review kind");
    if (decision != QLatin1String("confirmed") && decision != QLatin1String("rejected")
        && decision != QLatin1String("deferred"))
        refuseStoreApprovalState("Invalid review decision");
    if (reviewer.trimmed().isEmpty() || note.trimmed().isEmpty() || note.size() > maximumReviewNote)
        refuseStoreApprovalState("Reviewer and meaningful note required (maximum 4096 characters)");
    QJsonObject question = loadRecord(QStringLiteral("questions"), questionId);
    const QString examId = question.value(QStringLiteral("exam_id")).toString();
    requireDraftExam(examId);
    if (queryRow(QStringLiteral("SELECT superseded FROM questions WHERE id=?"), {questionId}).value(0).toLongLong() != 0)
        refuseStoreApprovalState("Historical question cannot be reviewed");
    // Called directly instead of through planDraftsCurrent, so the caller receives the original
    // Error and its message.
    requirePlanDraftsCurrent(examId);
    question.remove(QStringLiteral("approved"));
    // Both digests must be built just as questionApprovalState builds them, or the new review
    // would not be counted there.
    const QString wordingDigest = jsonDigest(question);
    const QString dependencyDigest = reviewDependencyDigest(examId, questionId);

    StoreTransaction transaction(*this);
    insertRecord(QStringLiteral("question_reviews"),
                 QJsonObject{
                     {QStringLiteral("contract"), QStringLiteral("question-review-2")},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("decision"), decision},
                     {QStringLiteral("reviewer"), reviewer},
                     {QStringLiteral("note"), note},
                     {QStringLiteral("wording_digest"), wordingDigest},
                     {QStringLiteral("dependency_digest"), dependencyDigest},
                     {QStringLiteral("reviewed_at"), nowUtcStoreApprovalState()},
                 },
                 {QStringLiteral("question_id")}, {questionId});
    // Runs after the insert so that the new review is included. Its "approved" field still rests
    // on the flag from before the update below, so only the two decisions are used.
    const QJsonObject state = questionApprovalState(questionId);
    const bool bothConfirmed = state.value(QStringLiteral("wording")).toString() == QLatin1String("confirmed")
                               && state.value(QStringLiteral("comprehension")).toString() == QLatin1String("confirmed");
    // A null digest withdraws approval. If both kinds were confirmed and wording is now
    // "deferred", the column is cleared; confirming wording again restores it while the
    // comprehension review still matches.
    execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"),
            {bothConfirmed ? QVariant(wordingDigest) : QVariant(), questionId});
    clearPreparation(examId);
    // Builds actions such as "question_wording_confirmed".
    appendAudit(questionId, QStringLiteral("question_") + kind + QLatin1Char('_') + decision);
    transaction.commit();
}

// Approves wording and comprehension in one step, for questions that have no separate reviews.
void Store::approveLegacyCombined(const QString &questionId, const QString &reviewer, bool comprehensionConfirmed)
{
    // One separate review is enough to refuse, whatever its decision or digests.
    // questionApprovalState would then require both separate confirmations, so a combined approval
    // could not take effect by itself.
    for (const QJsonValue &review : listRecords(QStringLiteral("question_reviews"), questionId)) {
        if (review.toObject().value(QStringLiteral("contract")).toString() == QLatin1String("question-review-2"))
            refuseStoreApprovalState("Separate review history exists; use explicit wording and comprehension decisions");
    }
    QJsonObject question = loadRecord(QStringLiteral("questions"), questionId);
    const QString examId = question.value(QStringLiteral("exam_id")).toString();
    requireDraftExam(examId);
    if (!comprehensionConfirmed || reviewer.trimmed().isEmpty())
        refuseStoreApprovalState("Reviewer and comprehension confirmation required");
    if (queryRow(QStringLiteral("SELECT superseded FROM questions WHERE id=?"), {questionId}).value(0).toLongLong() != 0)
        refuseStoreApprovalState("Historical draft cannot be approved");
    requirePlanDraftsCurrent(examId);
    question.remove(QStringLiteral("approved"));
    const QString wordingDigest = jsonDigest(question);

    StoreTransaction transaction(*this);
    execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"), {wordingDigest, questionId});
    // The missing contract field is what makes questionApprovalState treat this as a combined
    // review, and "understood" sets its legacy_combined result while the wording digest matches.
    insertRecord(QStringLiteral("question_reviews"),
                 QJsonObject{
                     {QStringLiteral("reviewer"), reviewer},
                     {QStringLiteral("understood"), true},
                     {QStringLiteral("wording_digest"), wordingDigest},
                     {QStringLiteral("reviewed_at"), nowUtcStoreApprovalState()},
                 },
                 {QStringLiteral("question_id")}, {questionId});
    appendAudit(questionId, QStringLiteral("reviewed_wording_and_comprehension"));
    transaction.commit();
}

}
