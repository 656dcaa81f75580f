/*
 * Pins down how reviews of a question turn into its approval and what takes that approval away
 * again. A question counts as approved once its wording and its comprehension are both confirmed;
 * the store then keeps the digest of the wording in approved_digest, and questionApprovalState
 * weighs that digest against the reviews and the inputs they were made on. The tests drive
 * reviewQuestion and the older approveLegacyCombined, then change wording, sources, assertions or
 * plan context and look at the state again. They also fix the side effects on checklist, revision
 * and audit, and show that a failed review is rolled back whole.
 */
#include "tests/next/PlanTestSupport.h"

#include <QRegularExpression>

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

// One message answers for a blank reviewer, a blank note and a note that is too long, so the rows
// below share it.
const QString noteRule = QStringLiteral("Reviewer and meaningful note required (maximum 4096 characters)");

// Computes the digest that an approval is expected to store. The approved flag is taken out first
// because it depends on the stored digest; left in, it would make the digest change with the very
// approval it is compared to.
QString wordingDigestStoreQuestionReviews(Store &store, const QString &questionId)
{
    QJsonObject question = store.loadRecord(QStringLiteral("questions"), questionId);
    question.remove(QStringLiteral("approved"));
    return KestrilonNext::jsonDigest(question);
}

// Reads the column itself and not the derived flag. SQL NULL becomes the text "<null>", since a
// null QVariant would otherwise turn into an empty string and look the same as an empty digest.
QString storedApproval(Store &store, const QString &questionId)
{
    const QVariant value =
        store.queryRow(QStringLiteral("SELECT approved_digest FROM questions WHERE id=?"), {questionId}).value(0);
    return value.isNull() ? QStringLiteral("<null>") : value.toString();
}

// Supplies a valid reviewer and note, so that callers vary only the kind and the decision.
void reviewStoreQuestionReviews(Store &store, const QString &questionId, const QString &kind, const QString &decision)
{
    store.reviewQuestion(questionId, kind, decision, QStringLiteral("Reviewer R"), QStringLiteral("Checked aloud"));
}

}

class tst_StoreQuestionReviews : public QObject
{
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void confirmAndWithdraw();
    void reviewRecordAndSideEffects();
    void auditActions_data();
    void auditActions();
    void wordingEditReturnsToPending();
    void caseInputsStopReviewsCounting();
    void stalePlanDrafts();
    void planReviewsFollowTheManifest();
    void legacyCombined();
    void legacyRefusals();
    void failedReviewLeavesNothing();
};

// Rows that expect "<no error>" are accepted reviews; the others name the message of the refusal.
// Kinds and decisions are matched in exact case, and "combined" and "approved" are not among them.
void tst_StoreQuestionReviews::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("decision");
    QTest::addColumn<QString>("reviewer");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("message");
    const QString note = QStringLiteral("Understood");
    QTest::newRow("kind capital") << "Wording" << "confirmed" << "R" << note << "Invalid review kind";
    QTest::newRow("kind other") << "combined" << "confirmed" << "R" << note << "Invalid review kind";
    QTest::newRow("decision capital") << "wording" << "Confirmed" << "R" << note << "Invalid review decision";
    QTest::newRow("decision approved") << "comprehension" << "approved" << "R" << note << "Invalid review decision";
    // Everything is wrong in this row, reviewer and note included, so the expected message fixes
    // which check comes first: the kind.
    QTest::newRow("kind before decision") << "x" << "y" << "" << "" << "Invalid review kind";
    QTest::newRow("blank reviewer") << "wording" << "confirmed" << "  " << note << noteRule;
    QTest::newRow("spaces note") << "wording" << "confirmed" << "R" << "   " << noteRule;
    // The limit is inclusive: 4097 characters are refused here and 4096 pass in the next row.
    QTest::newRow("note 4097") << "wording" << "confirmed" << "R" << QString(4097, 'n') << noteRule;
    QTest::newRow("note 4096") << "wording" << "confirmed" << "R" << QString(4096, 'n') << "<no error>";
    // The trailing blank brings the note to 4095 + 1 = 4096 characters, so it fits even when the
    // blank is counted. The padded reviewer is accepted as well.
    QTest::newRow("note 4095 and blanks") << "wording" << "deferred" << " R " << QString(4095, 'n') + " " << "<no error>";
}

void tst_StoreQuestionReviews::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, decision);
    QFETCH(QString, reviewer);
    QFETCH(QString, note);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    QCOMPARE(messageOf([&] { store->reviewQuestion(q, kind, decision, reviewer, note); }), message);
    // A refused call must leave the table empty, and an accepted one must leave exactly one row.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM question_reviews")),
             message == QLatin1String("<no error>") ? 1LL : 0LL);
}

// Follows approved_digest through a series of decisions: it is set when the second of the two
// kinds is confirmed, and goes back to NULL as soon as either kind is rejected or deferred.
void tst_StoreQuestionReviews::confirmAndWithdraw()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("reviews.ksnext"));
    auto store = openStore(path);
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    // Taken before the reviews, so the later comparisons also show that reviewing does not change
    // what the digest covers.
    const QString digest = wordingDigestStoreQuestionReviews(*store, q);

    reviewStoreQuestionReviews(*store, q, QStringLiteral("wording"), QStringLiteral("confirmed"));
    // Wording alone is not enough; the column stays NULL until comprehension is confirmed too.
    QCOMPARE(storedApproval(*store, q), QStringLiteral("<null>"));
    reviewStoreQuestionReviews(*store, q, QStringLiteral("comprehension"), QStringLiteral("confirmed"));
    QCOMPARE(storedApproval(*store, q), digest);
    // The same value is read by file path and not through the store object, so it must have
    // reached the database file.
    QCOMPARE(sqlite(path, QStringLiteral("SELECT approved_digest FROM questions")), digest);
    QJsonObject state = store->questionApprovalState(q);
    QCOMPARE(state.value("approved"), QJsonValue(true));
    QCOMPARE(state.value("stored_approval"), QJsonValue(true));

    reviewStoreQuestionReviews(*store, q, QStringLiteral("wording"), QStringLiteral("rejected"));
    QCOMPARE(storedApproval(*store, q), QStringLiteral("<null>"));
    state = store->questionApprovalState(q);
    QCOMPARE(state.value("wording").toString(), QStringLiteral("rejected"));
    // Rejecting the wording leaves the decision on comprehension in place, which is why one new
    // wording confirmation is enough further down.
    QCOMPARE(state.value("comprehension").toString(), QStringLiteral("confirmed"));
    QCOMPARE(state.value("approved"), QJsonValue(false));

    // A later confirmation of the withdrawn kind restores the approval.
    reviewStoreQuestionReviews(*store, q, QStringLiteral("wording"), QStringLiteral("confirmed"));
    QCOMPARE(storedApproval(*store, q), digest);
    // Deferring withdraws the approval just as rejecting does, though the state reports it under
    // its own name.
    reviewStoreQuestionReviews(*store, q, QStringLiteral("comprehension"), QStringLiteral("deferred"));
    QCOMPARE(storedApproval(*store, q), QStringLiteral("<null>"));
    QCOMPARE(store->questionApprovalState(q).value("comprehension").toString(), QStringLiteral("deferred"));
}

void tst_StoreQuestionReviews::reviewRecordAndSideEffects()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    // Fills the checklist first; without this the later check that a review empties it would pass
    // for nothing.
    confirmPreparation(*store, scene.examId);
    const qlonglong before = revisionOf(*store, scene.examId);
    // Taken before the review, because the record has to carry the digest of the inputs as they
    // were when the decision was made.
    const QString dependency = store->reviewDependencyDigest(scene.examId, q);
    store->reviewQuestion(q, QStringLiteral("comprehension"), QStringLiteral("deferred"), QStringLiteral(" Reviewer R "),
                          QStringLiteral(" Needs an interpreter "));

    const QJsonArray reviews = store->listRecords(QStringLiteral("question_reviews"), q);
    QCOMPARE(reviews.size(), 1);
    QJsonObject record = reviews.first().toObject();
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"))
                .match(record.value("reviewed_at").toString())
                .hasMatch());
    // The id and the time differ on each run. They are checked on their own and removed, so the
    // rest can be compared as a whole object and an extra field would fail too.
    const QString id = record.value("id").toString();
    record.remove("id");
    record.remove("reviewed_at");
    // Reviewer and note come back with their outer blanks: blanks matter to the check for
    // emptiness but are not cut from what is stored.
    QCOMPARE(record, (QJsonObject{{"contract", "question-review-2"}, {"kind", "comprehension"}, {"decision", "deferred"},
                                  {"reviewer", " Reviewer R "}, {"note", " Needs an interpreter "},
                                  {"wording_digest", wordingDigestStoreQuestionReviews(*store, q)}, {"dependency_digest", dependency}}));
    // The state hands out the stored decision with its id, so a caller can trace the current state
    // back to one review row.
    QCOMPARE(store->questionApprovalState(q).value("latest_separate_decisions").toObject().value("comprehension")
                 .toObject()
                 .value("id")
                 .toString(),
             id);
    // A reviewStoreQuestionReviews empties the legacy checklist and raises the revision.
    QCOMPARE(store->preparationConfirmations(scene.examId), QJsonObject());
    QCOMPARE(revisionOf(*store, scene.examId), before + 1);
    // This audit entry belongs to the new review row and carries its id. The entry named after
    // kind and decision is filed under the question's id; auditActions checks that one.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='create_question_reviews'"),
                   {id}),
             1LL);

    forceState(*store, scene.examId, QStringLiteral("ready"));
    QCOMPARE(messageOf([&] { reviewStoreQuestionReviews(*store, q, QStringLiteral("wording"), QStringLiteral("confirmed")); }),
             QStringLiteral("Operation requires a draft exam"));
    // Back to draft before the question is marked as superseded, so that the mark is the only
    // reason left to refuse.
    forceState(*store, scene.examId, QStringLiteral("draft"));
    store->execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE id=?"), {q});
    QCOMPARE(messageOf([&] { reviewStoreQuestionReviews(*store, q, QStringLiteral("wording"), QStringLiteral("confirmed")); }),
             QStringLiteral("Historical question cannot be reviewed"));
    QCOMPARE(messageOf([&] { reviewStoreQuestionReviews(*store, QStringLiteral("missing"), QStringLiteral("wording"),
                                    QStringLiteral("confirmed")); }),
             QStringLiteral("Record not found"));
    // Only the deferred review from the start is there; the three refusals added no row.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM question_reviews")), 1LL);
}

void tst_StoreQuestionReviews::auditActions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("decision");
    // Two kinds times three decisions give six rows, which together are the accepted values of
    // both arguments.
    for (const char *kind : {"wording", "comprehension"}) {
        for (const char *decision : {"confirmed", "rejected", "deferred"})
            QTest::addRow("%s %s", kind, decision) << QString::fromLatin1(kind) << QString::fromLatin1(decision);
    }
}

void tst_StoreQuestionReviews::auditActions()
{
    QFETCH(QString, kind);
    QFETCH(QString, decision);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    reviewStoreQuestionReviews(*store, q, kind, decision);
    // Other actions may have been logged for the question before, so the newest entry is taken.
    // For wording and confirmed the expected action is question_wording_confirmed.
    QCOMPARE(store->queryRow(QStringLiteral("SELECT action FROM audit WHERE entity_id=? ORDER BY id DESC LIMIT 1"), {q})
                 .value(0)
                 .toString(),
             QStringLiteral("question_%1_%2").arg(kind, decision));
}

void tst_StoreQuestionReviews::wordingEditReturnsToPending()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    reviewBoth(*store, q);
    // The present text is handed back unchanged to the edit, so a result of pending cannot come
    // from a different wording.
    const QString text = store->loadRecord(QStringLiteral("questions"), q).value("text").toString();
    // Back to the same text: the epoch alone moves on.
    store->editDraftWording(q, text, QString());
    // Reviews are tied to a dependency digest, and planReviewsFollowTheManifest shows
    // wording_edit_epoch as a part of it. An edit therefore makes earlier reviews stop counting
    // even when the text ends up the same.
    const QJsonObject state = store->questionApprovalState(q);
    QCOMPARE(state.value("wording").toString(), QStringLiteral("pending"));
    QCOMPARE(state.value("comprehension").toString(), QStringLiteral("pending"));
    QCOMPARE(state.value("approved"), QJsonValue(false));
}

// Shows two strengths of change for an exam without a plan. A new source makes the reviews stop
// counting but leaves the stored digest alone, while a new assertion clears the digest as well.
void tst_StoreQuestionReviews::caseInputsStopReviewsCounting()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    reviewBoth(*store, q);
    store->addSource(scene.caseId, source(QStringLiteral("Report 18")));
    QJsonObject state = store->questionApprovalState(q);
    // This flag stays true although the reviews no longer count, so it cannot be read as a sign
    // that they do. It turns false in stalePlanDrafts, where generated drafts fall behind their
    // inputs.
    QCOMPARE(state.value("dependencies_current"), QJsonValue(true));
    QCOMPARE(state.value("wording").toString(), QStringLiteral("pending"));
    // Here stored_approval and approved part ways: the digest is still in the column, but with
    // both kinds pending the question is not approved. Code that looked at the column alone would
    // get this wrong.
    QCOMPARE(state.value("stored_approval"), QJsonValue(true));
    QCOMPARE(state.value("approved"), QJsonValue(false));
    // Reviewing again on the new inputs restores the approval, so the step with the assertion
    // starts from an approved question.
    reviewBoth(*store, q);
    QCOMPARE(store->questionApprovalState(q).value("approved"), QJsonValue(true));
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    state = store->questionApprovalState(q);
    QCOMPARE(state.value("stored_approval"), QJsonValue(false));
    QCOMPARE(state.value("approved"), QJsonValue(false));
}

void tst_StoreQuestionReviews::stalePlanDrafts()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    // Plan and context have to be saved before generate, since the drafts are made from both and
    // are later checked against them.
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    generate(*store, scene.examId);
    const QString q = currentQuestionIds(*store, scene.examId).first();
    reviewBoth(*store, q);
    QCOMPARE(store->questionApprovalState(q).value("approved"), QJsonValue(true));
    // A new context version: the run no longer matches the inputs.
    saveContext(*store, scene);
    const QJsonObject state = store->questionApprovalState(q);
    // The drafts come from a run on the earlier context, so both decisions fall back to pending
    // and the question cannot be reviewed until drafts are generated anew.
    QCOMPARE(state.value("dependencies_current"), QJsonValue(false));
    QCOMPARE(state.value("wording").toString(), QStringLiteral("pending"));
    QCOMPARE(state.value("comprehension").toString(), QStringLiteral("pending"));
    QCOMPARE(state.value("approved"), QJsonValue(false));
    QCOMPARE(messageOf([&] { reviewStoreQuestionReviews(*store, q, QStringLiteral("wording"), QStringLiteral("confirmed")); }),
             QStringLiteral("Case plan or examinee context changed; regenerate drafts (or create a new exam if frozen)"));
    // Two refusals could apply, the changed context and the existing separate reviews. The
    // expected text shows that the review history is the one reported.
    QCOMPARE(messageOf([&] { store->approveLegacyCombined(q, QStringLiteral("R"), true); }),
             QStringLiteral("Separate review history exists; use explicit wording and comprehension decisions"));
}

void tst_StoreQuestionReviews::planReviewsFollowTheManifest()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    generate(*store, scene.examId);
    const QString q = currentQuestionIds(*store, scene.examId).first();
    // No wording edit has been made to this question, so its epoch is still zero.
    const qlonglong epoch = 0;
    const QString input = store->buildPlanGenerationManifest(scene.examId).value("input_digest").toString();
    // Spells out the whole input of the digest for a planned exam: the manifest's input digest,
    // the question and its edit epoch. Because the question id is part of it, a review made for
    // one question cannot match another. Adding or renaming a field changes the digest and makes
    // stored reviews stop counting.
    QCOMPARE(store->reviewDependencyDigest(scene.examId, q),
             KestrilonNext::jsonDigest(QJsonObject{{"context", input}, {"question_id", q}, {"wording_edit_epoch", epoch}}));
    reviewBoth(*store, q);
    // A case source outside the manifest does not touch reviews under a plan.
    store->addSource(scene.caseId, source(QStringLiteral("Unrelated memo")));
    // Without a plan an added source sets the reviews to pending, as caseInputsStopReviewsCounting
    // shows. Under a plan only what feeds the manifest's input digest matters.
    QCOMPARE(store->questionApprovalState(q).value("approved"), QJsonValue(true));
}

// The older approval settles both kinds with one call. It sets the same approved_digest as two
// separate confirmations would, but writes a shorter record and leaves checklist and revision
// alone.
void tst_StoreQuestionReviews::legacyCombined()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    confirmPreparation(*store, scene.examId);
    const qlonglong before = revisionOf(*store, scene.examId);
    store->approveLegacyCombined(q, QStringLiteral(" Reviewer R "), true);
    QCOMPARE(storedApproval(*store, q), wordingDigestStoreQuestionReviews(*store, q));
    const QJsonObject state = store->questionApprovalState(q);
    QCOMPARE(state.value("legacy_combined"), QJsonValue(true));
    QCOMPARE(state.value("approved"), QJsonValue(true));
    // The older record has no contract, kind, decision or dependency digest. It does store the
    // wording digest, which ties it to the reviewed text.
    QJsonObject row = store->listRecords(QStringLiteral("question_reviews"), q).first().toObject();
    row.remove("id");
    row.remove("reviewed_at");
    QCOMPARE(row, (QJsonObject{{"reviewer", " Reviewer R "}, {"understood", true},
                               {"wording_digest", wordingDigestStoreQuestionReviews(*store, q)}}));
    // The legacy checklist stays.
    QCOMPARE(store->preparationConfirmations(scene.examId).size(), 6);
    // Unlike reviewQuestion, which raises the revision by one, this call leaves it as it was.
    QCOMPARE(revisionOf(*store, scene.examId), before);
    QCOMPARE(store->queryRow(QStringLiteral("SELECT action FROM audit WHERE entity_id=? ORDER BY id DESC LIMIT 1"), {q})
                 .value(0)
                 .toString(),
             QStringLiteral("reviewed_wording_and_comprehension"));
    // Once a separate reviewStoreQuestionReviews exists, the separate decisions decide.
    reviewStoreQuestionReviews(*store, q, QStringLiteral("wording"), QStringLiteral("confirmed"));
    // Only the wording has a separate decision now. The older approval no longer stands in for
    // comprehension, so a question that was approved before loses its approval through a
    // confirmation.
    QCOMPARE(store->questionApprovalState(q).value("approved"), QJsonValue(false));
    QCOMPARE(messageOf([&] { store->approveLegacyCombined(q, QStringLiteral("R"), true); }),
             QStringLiteral("Separate review history exists; use explicit wording and comprehension decisions"));
}

void tst_StoreQuestionReviews::legacyRefusals()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    const QString confirmation = QStringLiteral("Reviewer and comprehension confirmation required");
    // A missing confirmation of understanding and a blank reviewer share one message.
    QCOMPARE(messageOf([&] { store->approveLegacyCombined(q, QStringLiteral("R"), false); }), confirmation);
    QCOMPARE(messageOf([&] { store->approveLegacyCombined(q, QStringLiteral("   "), true); }), confirmation);
    forceState(*store, scene.examId, QStringLiteral("aborted"));
    QCOMPARE(messageOf([&] { store->approveLegacyCombined(q, QStringLiteral("R"), true); }),
             QStringLiteral("Operation requires a draft exam"));
    // Draft again, so the refusal that follows is due to the superseded mark and not to the state.
    forceState(*store, scene.examId, QStringLiteral("draft"));
    store->execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE id=?"), {q});
    QCOMPARE(messageOf([&] { store->approveLegacyCombined(q, QStringLiteral("R"), true); }),
             QStringLiteral("Historical draft cannot be approved"));
    // Counted before the planned case is set up: the four refusals so far wrote neither a review
    // row nor a digest.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM question_reviews")), 0LL);
    QCOMPARE(storedApproval(*store, q), QStringLiteral("<null>"));

    // A planned case without drafts refuses it through the plan guard.
    const PlanScene planned = makePlanScene(*store);
    // A manual question and a saved plan, but no call to generate: the exam falls under the plan
    // while no drafts of that plan exist.
    const QString manual = store->addManualQuestion(planned.examId, manualQuestion());
    savePlan(*store, planned, examplePlan(planned.planSourceId));
    QCOMPARE(messageOf([&] { store->approveLegacyCombined(manual, QStringLiteral("R"), true); }),
             QStringLiteral("This case uses a shared plan; generate and review its drafts first"));
}

// Lets the last write of a review fail and checks that the earlier ones are undone with it. Review
// row, approval, emptied checklist and revision belong to one transaction; if they did not, a
// question could end up approved without an audit entry.
void tst_StoreQuestionReviews::failedReviewLeavesNothing()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("reviews.ksnext")));
    const Scene scene = makeScene(*store);
    const QString q = store->addManualQuestion(scene.examId, manualQuestion());
    // With the wording confirmed, the comprehension review is the one that would set the approval,
    // which gives the rollback something to undo.
    reviewStoreQuestionReviews(*store, q, QStringLiteral("wording"), QStringLiteral("confirmed"));
    // Has to follow the first review, because a review empties the checklist.
    confirmPreparation(*store, scene.examId);
    const qlonglong before = revisionOf(*store, scene.examId);
    // The reviewStoreQuestionReviews row is written and the approval set; then the final audit row fails.
    store->execute(QStringLiteral("CREATE TEMP TRIGGER refuse_review_audit BEFORE INSERT ON audit "
                                  "WHEN NEW.action LIKE 'question_comprehension_%' BEGIN SELECT RAISE(ABORT, 'x'); END"));
    // RAISE(ABORT) makes SQLite report SQLITE_CONSTRAINT, which is the 19 in the message.
    QCOMPARE(messageOf([&] { reviewStoreQuestionReviews(*store, q, QStringLiteral("comprehension"), QStringLiteral("confirmed")); }),
             QStringLiteral("Database operation failed (19)"));
    // The one row left is the wording review from before the trigger; the comprehension row is
    // gone again.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM question_reviews")), 1LL);
    QCOMPARE(storedApproval(*store, q), QStringLiteral("<null>"));
    // Six steps and the old revision show that the emptying of the checklist was rolled back too.
    QCOMPARE(store->preparationConfirmations(scene.examId).size(), 6);
    QCOMPARE(revisionOf(*store, scene.examId), before);
    // The legacy approval: its audit row fails after the approval and the row were written.
    const QString other = store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Other?")));
    store->execute(QStringLiteral("CREATE TEMP TRIGGER refuse_legacy_audit BEFORE INSERT ON audit "
                                  "WHEN NEW.action='reviewed_wording_and_comprehension' BEGIN SELECT RAISE(ABORT, 'x'); END"));
    // A new question is needed here, since the first one has separate reviews and would be refused
    // before any write. The first trigger is still active but does not match this action.
    QCOMPARE(messageOf([&] { store->approveLegacyCombined(other, QStringLiteral("R"), true); }),
             QStringLiteral("Database operation failed (19)"));
    QCOMPARE(storedApproval(*store, other), QStringLiteral("<null>"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM question_reviews WHERE question_id=?"), {other}), 0LL);
}

QTEST_GUILESS_MAIN(tst_StoreQuestionReviews)

#include "tst_StoreQuestionReviews.moc"
