/*
 * Checks how a Store derives the approval state of a question from three things: the stored
 * approval digest, the recorded reviews, and the case data those reviews were bound to. The
 * helpers write reviews and approvals directly, each carrying digests computed at that moment. The
 * tests then change the wording, the sources or the plan and read the state again. A review counts
 * only while its digests still match, and a stored approval is not enough once separate reviews
 * exist.
 */
#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"

using namespace StoreTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

// Digest of the question record without its "approved" field, so that approving a question does
// not change the digest the approval is bound to. Reviews and stored approvals both use it.
QString wordingDigestStoreApprovalState(Store &store, const QString &questionId)
{
    QJsonObject question = store.loadRecord(QStringLiteral("questions"), questionId);
    question.remove(QStringLiteral("approved"));
    return KestrilonNext::jsonDigest(question);
}

// A separate reviewStoreApprovalState as the reviewStoreApprovalState page records it, bound to the current digests.
void reviewStoreApprovalState(Store &store, const QString &examId, const QString &questionId, const QString &kind, const QString &decision)
{
    // Both digests are computed from the state at the time of the call, so a later change to the
    // question or its case leaves this record out of date. The review time is the same in each
    // record, so it cannot settle which of two decisions is the later one.
    const QJsonObject record{{"contract", "question-review-2"}, {"kind", kind}, {"decision", decision},
                             {"reviewer", "Reviewer R"}, {"note", "Read aloud; understood"},
                             {"wording_digest", wordingDigestStoreApprovalState(store, questionId)},
                             {"dependency_digest", store.reviewDependencyDigest(examId, questionId)},
                             {"reviewed_at", "2024-05-01T08:30:00.250Z"}};
    StoreTransaction transaction(store);
    store.insertRecord(QStringLiteral("question_reviews"), record, {QStringLiteral("question_id")}, {questionId});
    transaction.commit();
}

// Sets only the approval column and records no review, so a test can combine a stored approval
// with whatever review history it needs. The digest is that of the wording at the time of the
// call.
void storeApproval(Store &store, const QString &questionId)
{
    store.execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"),
                  {wordingDigestStoreApprovalState(store, questionId), questionId});
}

}

class tst_StoreApprovalState : public QObject
{
    Q_OBJECT

private slots:
    void unreviewedQuestion();
    void bothKindsConfirmed();
    void latestCountedDecisionWins();
    void caseInputChangesStopReviewsCounting();
    void wordingEditStartsANewEpoch();
    void legacyCombinedReview();
    void plannedCaseWithoutDraftsIsNotCurrent();
    void dependencyDigestMembers();
};

// Compares the whole state object, so a key added to it or dropped from it fails here too.
void tst_StoreApprovalState::unreviewedQuestion()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    QCOMPARE(store->questionApprovalState(q),
             (QJsonObject{{"wording", "pending"}, {"comprehension", "pending"}, {"approved", false},
                          {"legacy_combined", false}, {"dependencies_current", true}, {"stored_approval", false},
                          {"latest_separate_decisions", QJsonObject()}}));
    // Without any reviewStoreApprovalState history, the stored approval alone decides.
    storeApproval(*store, q);
    QCOMPARE(store->questionApprovalState(q).value(QStringLiteral("approved")).toBool(), true);
}

// The two kinds are judged separately: confirming the wording leaves comprehension pending, and
// approval is expected after both are confirmed and the approval is stored.
void tst_StoreApprovalState::bothKindsConfirmed()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    reviewStoreApprovalState(*store, scene.examId, q, QStringLiteral("wording"), QStringLiteral("confirmed"));
    QJsonObject state = store->questionApprovalState(q);
    QCOMPARE(state.value(QStringLiteral("wording")).toString(), QStringLiteral("confirmed"));
    QCOMPARE(state.value(QStringLiteral("comprehension")).toString(), QStringLiteral("pending"));
    reviewStoreApprovalState(*store, scene.examId, q, QStringLiteral("comprehension"), QStringLiteral("confirmed"));
    storeApproval(*store, q);
    state = store->questionApprovalState(q);
    QCOMPARE(state.value(QStringLiteral("approved")).toBool(), true);
    // QJsonObject returns its keys sorted, so this order does not depend on which review came
    // first.
    QCOMPARE(state.value(QStringLiteral("latest_separate_decisions")).toObject().keys(),
             QStringList({"comprehension", "wording"}));
    // The inserted record had no "id", so a value here shows that the store adds the id of the
    // review row.
    QVERIFY(!state.value(QStringLiteral("latest_separate_decisions")).toObject().value(QStringLiteral("wording")).toObject()
                 .value(QStringLiteral("id")).toString().isEmpty());
}

// A later rejection overrides an earlier confirmation of the same kind. The stored approval stays
// in place, but the question no longer counts as approved.
void tst_StoreApprovalState::latestCountedDecisionWins()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    reviewStoreApprovalState(*store, scene.examId, q, QStringLiteral("wording"), QStringLiteral("confirmed"));
    reviewStoreApprovalState(*store, scene.examId, q, QStringLiteral("comprehension"), QStringLiteral("confirmed"));
    storeApproval(*store, q);
    reviewStoreApprovalState(*store, scene.examId, q, QStringLiteral("wording"), QStringLiteral("rejected"));
    const QJsonObject state = store->questionApprovalState(q);
    QCOMPARE(state.value(QStringLiteral("wording")).toString(), QStringLiteral("rejected"));
    QCOMPARE(state.value(QStringLiteral("stored_approval")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("approved")).toBool(), false);
}

// Adding a source changes the digest of the case inputs, so both reviews fall back to "pending",
// not "rejected". The stored approval remains and does not help, because separate reviews exist.
void tst_StoreApprovalState::caseInputChangesStopReviewsCounting()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    reviewStoreApprovalState(*store, scene.examId, q, QStringLiteral("wording"), QStringLiteral("confirmed"));
    reviewStoreApprovalState(*store, scene.examId, q, QStringLiteral("comprehension"), QStringLiteral("confirmed"));
    storeApproval(*store, q);
    store->addSource(scene.caseId, source(QStringLiteral("Report 18")));
    QJsonObject state = store->questionApprovalState(q);
    // Stays true because this flag does not follow the added source.
    // plannedCaseWithoutDraftsIsNotCurrent shows a plan without drafts turning it false.
    QCOMPARE(state.value(QStringLiteral("dependencies_current")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("wording")).toString(), QStringLiteral("pending"));
    QCOMPARE(state.value(QStringLiteral("comprehension")).toString(), QStringLiteral("pending"));
    QCOMPARE(state.value(QStringLiteral("stored_approval")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("approved")).toBool(), false);
    // A private record is not a case input.
    const QString before = store->reviewDependencyDigest(scene.examId, q);
    {
        StoreTransaction t(*store);
        // Written to the same table as ordinary sources, and told apart here by its contract
        // value. If it entered the digest, recording an intake would make existing reviews stop
        // counting.
        store->insertRecord(QStringLiteral("sources"), QJsonObject{{"contract", "examinee-intake-1"}},
                            {QStringLiteral("case_id")}, {scene.caseId});
        t.commit();
    }
    QCOMPARE(store->reviewDependencyDigest(scene.examId, q), before);
}

// Going back to the old text does not bring the old review back. The digest includes a count of
// wording edits, so it differs from the first one although the text is the same again.
void tst_StoreApprovalState::wordingEditStartsANewEpoch()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    const QString before = store->reviewDependencyDigest(scene.examId, q);
    reviewStoreApprovalState(*store, scene.examId, q, QStringLiteral("wording"), QStringLiteral("confirmed"));
    // Edited, then edited back to the same text: still a new epoch.
    store->editDraftWording(q, QStringLiteral("Something else"), QString());
    // After this edit the text matches the original. A comparison of the text alone would let the
    // earlier review count once more.
    store->editDraftWording(q, manualQuestion().value(QStringLiteral("text")).toString(), QString());
    QVERIFY(store->reviewDependencyDigest(scene.examId, q) != before);
    QCOMPARE(store->questionApprovalState(q).value(QStringLiteral("wording")).toString(), QStringLiteral("pending"));
}

// An older form of review covers wording and comprehension in one record. It supports an approval
// only as long as no separate review has been recorded.
void tst_StoreApprovalState::legacyCombinedReview()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    {
        StoreTransaction t(*store);
        // This form has no contract, kind or dependency digest. It is bound to the wording alone
        // and carries "understood" in place of a decision.
        store->insertRecord(QStringLiteral("question_reviews"),
                            QJsonObject{{"reviewer", "R"}, {"understood", true}, {"wording_digest", wordingDigestStoreApprovalState(*store, q)},
                                        {"reviewed_at", "2024-05-01T08:30:00.250Z"}},
                            {QStringLiteral("question_id")}, {q});
        t.commit();
    }
    storeApproval(*store, q);
    QJsonObject state = store->questionApprovalState(q);
    QCOMPARE(state.value(QStringLiteral("legacy_combined")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("approved")).toBool(), true);
    // Once a separate reviewStoreApprovalState exists, both separate decisions are needed.
    reviewStoreApprovalState(*store, scene.examId, q, QStringLiteral("wording"), QStringLiteral("confirmed"));
    state = store->questionApprovalState(q);
    // Only the wording has a separate confirmation, so comprehension is still open and the
    // combined record no longer fills the gap.
    QCOMPARE(state.value(QStringLiteral("approved")).toBool(), false);
}

// The question has no reviews and a stored approval, which unreviewedQuestion shows to be enough
// without a plan. The plan is therefore what withdraws the approval here.
void tst_StoreApprovalState::plannedCaseWithoutDraftsIsNotCurrent()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    storeApproval(*store, q);
    {
        StoreTransaction t(*store);
        // Inserted directly, so the case has a plan but no drafts generated from it.
        store->insertRecord(QStringLiteral("case_plans"), QJsonObject{{"title", "Plan"}},
                            {QStringLiteral("case_id"), QStringLiteral("version"), QStringLiteral("source_id")},
                            {scene.caseId, 1, scene.sourceId});
        t.commit();
    }
    const QJsonObject state = store->questionApprovalState(q);
    QCOMPARE(state.value(QStringLiteral("dependencies_current")).toBool(), false);
    QCOMPARE(state.value(QStringLiteral("approved")).toBool(), false);
    QCOMPARE(state.value(QStringLiteral("stored_approval")).toBool(), true);
    // The same condition shows up as an exception for callers that need current drafts, not just a
    // flag to read.
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }),
             QStringLiteral("This case uses a shared plan; generate and review its drafts first"));
}

// Rebuilds the digest by hand to pin its exact make-up. Adding, renaming or dropping a member
// changes each digest, and reviews stored earlier would then stop counting.
void tst_StoreApprovalState::dependencyDigestMembers()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    // Adds an assertion so that this part of the context holds a record; with an empty list,
    // leaving out the content of assertions might go unnoticed.
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    const QJsonObject context{{"case", store->loadRecord(QStringLiteral("cases"), scene.caseId)},
                              {"person", store->loadRecord(QStringLiteral("persons"), scene.personId)},
                              {"sources", store->sharedCaseSources(scene.caseId)},
                              {"assertions", store->listRecords(QStringLiteral("assertions"), scene.caseId)}};
    // Two levels: the case context is hashed first, and that digest is hashed again with the
    // question id and the edit count. The count is 0 because the wording has not been edited,
    // while wordingEditStartsANewEpoch covers the edited case.
    QCOMPARE(store->reviewDependencyDigest(scene.examId, q),
             KestrilonNext::jsonDigest(QJsonObject{{"context", KestrilonNext::jsonDigest(context)},
                                                   {"question_id", q},
                                                   {"wording_edit_epoch", 0}}));
}

QTEST_GUILESS_MAIN(tst_StoreApprovalState)

#include "tst_StoreApprovalState.moc"
