/*
 * Exercises guided preparation, in which six steps of an exam are each backed by a saved review
 * instead of a checkbox. A save passes the digest of the exam's current inputs; the store refuses
 * an outdated digest and records the accepted one in the review. When the state is read, a step's
 * status depends on its latest decision and on whether that digest still matches. The tests save
 * decisions, change inputs, and follow the effect through guidedPreparationState, which reports,
 * and requireGuidedPreparationComplete, which throws. Some rows are inserted directly to reach
 * conditions the normal calls do not produce here.
 */
#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/intake/ExamineeIntake.h"
#include "next/intake/GuidedPreparation.h"

using namespace StoreTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

// Expected once an exam has at least one saved review. Which of the two gate messages appears
// shows which set of rules the store applied, so the tests compare the full text.
const char guidedGate[] = "All six preparation steps require current detailed confirmed evidence; legacy checkboxes, "
                          "blocked/deferred or stale records cannot bypass guided preparation";
const char legacyGate[] = "Preparation is missing or invalidated; preserve a frozen exam and create a new exam if necessary";
// Expected when the digest passed to a save is not the current one, including an empty digest.
const char inputsChanged[] = "Preparation inputs changed; refresh, perform/review the step again and save explicitly";

// Saves with a digest read at the moment of the call, so the inputs are never out of date here.
// Tests of outdated digests must call the store directly. The actor carries spaces that the store
// trims.
QString save(Store &store, const QString &examId, const QString &step, const QString &decision = QStringLiteral("confirmed"),
             const QString &note = QStringLiteral("Checked the identity card against the file"))
{
    return store.savePreparationDecision(examId, step, decision, QStringLiteral(" Examiner A "),
                                         QStringLiteral("Procedure 12"), note, store.preparationDependencies(examId));
}

// Finds a step by its code, so callers do not depend on its position. An unknown code gives an
// empty object, and comparisons on its entries then fail instead of crashing.
QJsonObject stepOf(const QJsonObject &state, const QString &step)
{
    for (const QJsonValue &value : state.value(QStringLiteral("steps")).toArray()) {
        if (value.toObject().value(QStringLiteral("step")).toString() == step)
            return value.toObject();
    }
    return QJsonObject();
}

// Keeps the order of the steps array, so comparing the result checks both the statuses and the
// order of the steps.
QStringList statuses(const QJsonObject &state)
{
    QStringList list;
    for (const QJsonValue &value : state.value(QStringLiteral("steps")).toArray())
        list << value.toObject().value(QStringLiteral("status")).toString();
    return list;
}

// The default of six matches the number of preparation steps; a smaller count serves tests in
// which one step differs from the rest.
QStringList repeated(const QString &text, int times = 6)
{
    QStringList list;
    for (int i = 0; i < times; ++i)
        list << text;
    return list;
}

}

// Each test opens its own store and shares nothing with the others, so the slots can be run
// singly. saveRefusals_data fills the table for saveRefusals.
class tst_GuidedPreparation : public QObject
{
    Q_OBJECT

private slots:
    void guidanceTexts();
    void newExamIsMissingEverything();
    void legacyCheckboxesOnly();
    void firstReviewAdoptsGuidedMode();
    void savedReviewRecord();
    void identicalSaveReusesTheReview();
    void secondDecisionAddsHistory();
    void inputChangesMakeStepsStale();
    void deferredAndBlockedNeverCount();
    void allSixCurrentConfirmationsAreReady();
    void saveRefusals_data();
    void saveRefusals();
    void intakeEntersTheDependencies();
    void reviewsOfAnotherExamineeAreRefused();
    void plannedCaseWithoutContextCannotBeVerified();
    void dependencyObjectContents();
};

void tst_GuidedPreparation::guidanceTexts()
{
    using KestrilonNext::preparationStepGuidance;
    QCOMPARE(preparationStepGuidance(QStringLiteral("identity")),
             QStringLiteral("Review the selected examinee's identity using your approved procedure. Record the evidence "
                            "reference and limitations; a typed name is not verified identity."));
    QCOMPARE(preparationStepGuidance(QStringLiteral("voluntary_consent")),
             QStringLiteral("Explain the procedure, recording/disclosure arrangements and ability to stop under your approved "
                            "process. Record the actual decision. A procedure reference alone is not consent. Use "
                            "blocked/deferred if unresolved."));
    // An unknown code falls back to the equipment text instead of failing. A newly added step
    // without a text of its own would therefore show the wrong guidance silently, which the check
    // for distinct texts below would reveal.
    QCOMPARE(preparationStepGuidance(QStringLiteral("unknown")), preparationStepGuidance(QStringLiteral("equipment")));
    QVERIFY(preparationStepGuidance(QStringLiteral("equipment")).startsWith(QStringLiteral("For this SYNTHETIC rehearsal")));
    // Duplicates collapse in a set, so a size of 6 proves that every step has its own wording.
    QSet<QString> distinct;
    for (const QString &step : KestrilonNext::preparationStepCodes())
        distinct.insert(preparationStepGuidance(step));
    QCOMPARE(distinct.size(), 6);
}

// The starting point: no checkbox and no review. The mode is still the legacy one, and so is the
// gate message.
void tst_GuidedPreparation::newExamIsMissingEverything()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QJsonObject state = store->guidedPreparationState(scene.examId);
    QCOMPARE(state.value(QStringLiteral("contract")).toString(), QStringLiteral("guided-preparation-state-1"));
    QCOMPARE(state.value(QStringLiteral("exam_id")).toString(), scene.examId);
    QCOMPARE(state.value(QStringLiteral("mode")).toString(), QStringLiteral("legacy_not_upgraded"));
    QCOMPARE(state.value(QStringLiteral("dependency_digest")).toString(), store->preparationDependencies(scene.examId));
    QCOMPARE(state.value(QStringLiteral("dependency_digest")).toString().size(), 64);
    // The fallbacks in these checks are deliberately different from the expected values: absent,
    // -1 and true. An entry left out of the state would otherwise look like an empty reason, a
    // zero count or a false flag.
    QCOMPARE(state.value(QStringLiteral("reason")).toString(QStringLiteral("absent")), QString());
    QCOMPARE(statuses(state), repeated(QStringLiteral("missing")));
    QCOMPARE(state.value(QStringLiteral("confirmed_current_steps")).toInt(-1), 0);
    QCOMPARE(state.value(QStringLiteral("ready_to_freeze_rehearsal")).toBool(true), false);
    const QJsonObject identity = stepOf(state, QStringLiteral("identity"));
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. It also rules out
    // additional entries.
    QCOMPARE(identity.keys(), QStringList({"current", "history", "instruction", "status", "step"}));
    QCOMPARE(identity.value(QStringLiteral("instruction")).toString(),
             KestrilonNext::preparationStepGuidance(QStringLiteral("identity")));
    QVERIFY(!store->hasGuidedPreparationEvidence(scene.examId));
    QCOMPARE(messageOf([&] { store->requireGuidedPreparationComplete(scene.examId); }), QString::fromLatin1(legacyGate));
}

// An exam without any review is still judged by its checkboxes. The gate accepts them, but the
// guided state does not count them as confirmed evidence.
void tst_GuidedPreparation::legacyCheckboxesOnly()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QStringList steps = KestrilonNext::preparationStepCodes();
    // The gate is tried before each checkbox, that is with zero to five confirmed, so no
    // incomplete number is enough.
    for (int i = 0; i < steps.size(); ++i) {
        QCOMPARE(messageOf([&] { store->requireGuidedPreparationComplete(scene.examId); }), QString::fromLatin1(legacyGate));
        store->confirmPreparationStep(scene.examId, steps.at(i), QStringLiteral("A"), true);
    }
    const QJsonObject state = store->guidedPreparationState(scene.examId);
    QCOMPARE(statuses(state), repeated(QStringLiteral("legacy_operator_declaration")));
    // The two answers differ on purpose: six checkboxes satisfy the gate on the next lines, while
    // the guided count stays 0 and the ready flag stays false.
    QCOMPARE(state.value(QStringLiteral("confirmed_current_steps")).toInt(), 0);
    QCOMPARE(state.value(QStringLiteral("ready_to_freeze_rehearsal")).toBool(), false);
    QCOMPARE(messageOf([&] { store->requireGuidedPreparationComplete(scene.examId); }), QStringLiteral("<no error>"));
    // A withdrawn checkbox fails the legacy gate again.
    store->confirmPreparationStep(scene.examId, QStringLiteral("suitability"), QStringLiteral("A"), false);
    QCOMPARE(messageOf([&] { store->requireGuidedPreparationComplete(scene.examId); }), QString::fromLatin1(legacyGate));
}

// A single review moves the whole exam to guided rules. Checkboxes that would have satisfied the
// gate a moment earlier no longer do.
void tst_GuidedPreparation::firstReviewAdoptsGuidedMode()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // All six are ticked first, so the refusal after the review can only come from the change of
    // mode and not from an unticked step.
    for (const QString &step : KestrilonNext::preparationStepCodes())
        store->confirmPreparationStep(scene.examId, step, QStringLiteral("A"), true);
    save(*store, scene.examId, QStringLiteral("identity"));
    QVERIFY(store->hasGuidedPreparationEvidence(scene.examId));
    const QJsonObject state = store->guidedPreparationState(scene.examId);
    QCOMPARE(state.value(QStringLiteral("mode")).toString(), QStringLiteral("guided_evidence"));
    // Only identity has a review. The other five keep their checkbox rows but are labelled as
    // needing a review, which differs from the label used before the exam adopted guided mode.
    QCOMPARE(statuses(state), QStringList() << QStringLiteral("confirmed")
                                            << repeated(QStringLiteral("legacy_confirmation_requires_guided_review"), 5));
    QCOMPARE(state.value(QStringLiteral("confirmed_current_steps")).toInt(), 1);
    QCOMPARE(messageOf([&] { store->requireGuidedPreparationComplete(scene.examId); }), QString::fromLatin1(guidedGate));
    // Checkboxes can no longer confirm a step.
    QCOMPARE(messageOf([&] {
                 store->confirmPreparationStep(scene.examId, QStringLiteral("scope"), QStringLiteral("A"), true);
             }),
             QStringLiteral("This exam uses guided preparation; a legacy checkbox cannot confirm or bypass detailed evidence"));
}

// Follows one deferred decision into the places it is written: the review in sources, the step's
// current row, the exam revision and the audit.
void tst_GuidedPreparation::savedReviewRecord()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // Digest and revision are read before the save, since both are compared again afterwards: the
    // revision must move and the digest must not.
    const QString digest = store->preparationDependencies(scene.examId);
    const qlonglong revision = revisionOf(*store, scene.examId);
    const QString id = store->savePreparationDecision(scene.examId, QStringLiteral("scope"), QStringLiteral("deferred"),
                                                      QStringLiteral(" Examiner A "), QStringLiteral(" Procedure 12 "),
                                                      QStringLiteral(" Scope not yet agreed "), digest);
    const QJsonObject review = store->loadRecord(QStringLiteral("sources"), id);
    // The entries that make up the submission digest, with the texts already trimmed. The time and
    // the confirmed flag are outside it, so saving the same decision at another moment gives the
    // same digest.
    QJsonObject nine{{"contract", "preparation-review-1"}, {"exam_id", scene.examId}, {"subject_id", scene.personId},
                     {"step", "scope"}, {"decision", "deferred"}, {"actor", "Examiner A"}, {"reference", "Procedure 12"},
                     {"note", "Scope not yet agreed"}, {"dependency_digest", digest}};
    for (auto it = nine.constBegin(); it != nine.constEnd(); ++it)
        QCOMPARE(review.value(it.key()), it.value());
    QCOMPARE(review.value(QStringLiteral("submission_digest")).toString(), KestrilonNext::jsonDigest(nine));
    // Derived from the decision: deferred is a valid, stored outcome but not a confirmation. The
    // fallback of true makes an absent flag fail.
    QCOMPARE(review.value(QStringLiteral("confirmed")).toBool(true), false);
    QCOMPARE(review.value(QStringLiteral("case_id")).toString(), scene.caseId);
    // The trailing Z marks the time as UTC.
    QVERIFY(review.value(QStringLiteral("time")).toString().endsWith(QLatin1Char('Z')));
    // The step's pointer row: the review without id and case, naming its source row.
    const QJsonObject current = store->preparationConfirmations(scene.examId).value(QStringLiteral("scope")).toObject();
    QJsonObject expected = review;
    expected.remove(QStringLiteral("id"));
    expected.remove(QStringLiteral("case_id"));
    expected.insert(QStringLiteral("review_source_id"), id);
    QCOMPARE(current, expected);
    QCOMPARE(revisionOf(*store, scene.examId), revision + 1);
    // The action name is built from the step and the decision, and the audit row belongs to the
    // exam, not to the review.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='guided_preparation_scope_deferred'"),
                   {scene.examId}),
             1LL);
    // The review is private and the revision stays out of the digest: the inputs are unchanged.
    QCOMPARE(store->sharedCaseSources(scene.caseId).size(), 1);
    // If a review fed into the digest, saving one step would at once make every step saved earlier
    // stale, and six current steps could never be reached.
    QCOMPARE(store->preparationDependencies(scene.examId), digest);
    QCOMPARE(stepOf(store->guidedPreparationState(scene.examId), QStringLiteral("scope")).value(QStringLiteral("status")).toString(),
             QStringLiteral("deferred"));
}

// Saving the same decision twice with unchanged inputs returns the existing review. The attempt
// still leaves a trace in the revision and the audit.
void tst_GuidedPreparation::identicalSaveReusesTheReview()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString first = save(*store, scene.examId, QStringLiteral("identity"));
    const QString firstTime =
        store->loadRecord(QStringLiteral("sources"), first).value(QStringLiteral("time")).toString();
    const qlonglong revision = revisionOf(*store, scene.examId);
    // Lets the clock move on, so a rewritten timestamp would differ from the first one and be
    // caught below.
    QTest::qWait(5);
    QCOMPARE(save(*store, scene.examId, QStringLiteral("identity")), first);
    const QJsonObject step = stepOf(store->guidedPreparationState(scene.examId), QStringLiteral("identity"));
    QCOMPARE(step.value(QStringLiteral("history")).toArray().size(), 1);
    QCOMPARE(step.value(QStringLiteral("current")).toObject().value(QStringLiteral("time")).toString(), firstTime);
    // The revision was read after the first save, so the 1 belongs to the repeated save alone. The
    // audit likewise holds two rows, one for each call.
    QCOMPARE(revisionOf(*store, scene.examId), revision + 1);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='guided_preparation_identity_confirmed'")), 2LL);
    // One source from the scene plus one review; a second review would make it 3.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM sources")), 2LL);
}

// A changed decision is a new review even though the inputs are the same. The older one stays in
// the history, and the step follows the newer.
void tst_GuidedPreparation::secondDecisionAddsHistory()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString first = save(*store, scene.examId, QStringLiteral("identity"), QStringLiteral("blocked"));
    const QString second = save(*store, scene.examId, QStringLiteral("identity"));
    QVERIFY(first != second);
    const QJsonObject step = stepOf(store->guidedPreparationState(scene.examId), QStringLiteral("identity"));
    const QJsonArray history = step.value(QStringLiteral("history")).toArray();
    QCOMPARE(history.size(), 2);
    // History runs from oldest to newest, and the current row names the last entry as its source.
    QCOMPARE(history.at(0).toObject().value(QStringLiteral("id")).toString(), first);
    QCOMPARE(history.at(1).toObject().value(QStringLiteral("id")).toString(), second);
    QCOMPARE(step.value(QStringLiteral("current")).toObject().value(QStringLiteral("review_source_id")).toString(), second);
    QCOMPARE(step.value(QStringLiteral("status")).toString(), QStringLiteral("confirmed"));
}

// Shows two ways in which confirmed steps stop counting. A new source leaves their rows in place
// but stale, while a new question removes the rows altogether.
void tst_GuidedPreparation::inputChangesMakeStepsStale()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // Read before anything is saved. It is still the current digest after the six saves and
    // becomes outdated only when the source is added.
    const QString oldDigest = store->preparationDependencies(scene.examId);
    for (const QString &step : KestrilonNext::preparationStepCodes())
        save(*store, scene.examId, step);
    QCOMPARE(messageOf([&] { store->requireGuidedPreparationComplete(scene.examId); }), QStringLiteral("<no error>"));

    store->addSource(scene.caseId, source(QStringLiteral("Report 18")));
    const QJsonObject state = store->guidedPreparationState(scene.examId);
    QCOMPARE(statuses(state), repeated(QStringLiteral("stale")));
    QCOMPARE(state.value(QStringLiteral("confirmed_current_steps")).toInt(), 0);
    // Staleness is worked out when the state is read: all six rows are still stored although none
    // of them counts any more.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations")), 6LL);
    QCOMPARE(messageOf([&] { store->requireGuidedPreparationComplete(scene.examId); }), QString::fromLatin1(guidedGate));
    const qlonglong revision = revisionOf(*store, scene.examId);
    // The arguments are otherwise valid, so the old digest alone causes the refusal. The unchanged
    // revision shows that a refused save leaves the exam alone.
    QCOMPARE(messageOf([&] {
                 store->savePreparationDecision(scene.examId, QStringLiteral("identity"), QStringLiteral("confirmed"),
                                                QStringLiteral("A"), QStringLiteral("R"), QStringLiteral("N"), oldDigest);
             }),
             QString::fromLatin1(inputsChanged));
    QCOMPARE(revisionOf(*store, scene.examId), revision);
    // The helper reads the new digest, so this save succeeds and adds a second identity review
    // beside the stale one.
    save(*store, scene.examId, QStringLiteral("identity"));
    QCOMPARE(stepOf(store->guidedPreparationState(scene.examId), QStringLiteral("identity")).value(QStringLiteral("status")).toString(),
             QStringLiteral("confirmed"));

    // Deleted pointer rows read as missing; the reviews stay as history.
    store->addManualQuestion(scene.examId, manualQuestion());
    const QJsonObject afterQuestion = store->guidedPreparationState(scene.examId);
    QCOMPARE(statuses(afterQuestion), repeated(QStringLiteral("missing")));
    // One review from before the new source and one from after it. Because reviews survive the
    // loss of the current rows, the exam also stays in guided mode and cannot fall back to
    // checkboxes.
    QCOMPARE(stepOf(afterQuestion, QStringLiteral("identity")).value(QStringLiteral("history")).toArray().size(), 2);
    QCOMPARE(afterQuestion.value(QStringLiteral("mode")).toString(), QStringLiteral("guided_evidence"));
}

// Deferred and blocked are current, recorded decisions, yet they do not count towards readiness.
// With two such steps out of six the count is 4, and the gate stays closed.
void tst_GuidedPreparation::deferredAndBlockedNeverCount()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QStringList steps = KestrilonNext::preparationStepCodes();
    for (const QString &step : steps)
        save(*store, scene.examId, step, step == QLatin1String("scope") ? QStringLiteral("deferred")
                                         : step == QLatin1String("equipment") ? QStringLiteral("blocked")
                                                                              : QStringLiteral("confirmed"));
    const QJsonObject state = store->guidedPreparationState(scene.examId);
    // The list follows the step order, with scope second and equipment last. It would fail if the
    // steps were reordered.
    QCOMPARE(statuses(state), QStringList({"confirmed", "deferred", "confirmed", "confirmed", "confirmed", "blocked"}));
    QCOMPARE(state.value(QStringLiteral("confirmed_current_steps")).toInt(), 4);
    QCOMPARE(state.value(QStringLiteral("ready_to_freeze_rehearsal")).toBool(), false);
    QCOMPARE(messageOf([&] { store->requireGuidedPreparationComplete(scene.examId); }), QString::fromLatin1(guidedGate));
}

// Readiness needs all six steps confirmed against the present inputs. The second half shows that
// five renewed steps and one stale one are not enough.
void tst_GuidedPreparation::allSixCurrentConfirmationsAreReady()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QStringList steps = KestrilonNext::preparationStepCodes();
    for (const QString &step : steps)
        save(*store, scene.examId, step);
    QJsonObject state = store->guidedPreparationState(scene.examId);
    QCOMPARE(state.value(QStringLiteral("confirmed_current_steps")).toInt(), 6);
    QCOMPARE(state.value(QStringLiteral("ready_to_freeze_rehearsal")).toBool(), true);

    // Five current and one stale: save five again after a change.
    store->addSource(scene.caseId, source(QStringLiteral("Report 18")));
    // Stops before index 5, which leaves equipment, the last step, on the digest from before the
    // added source.
    for (int i = 0; i < 5; ++i)
        save(*store, scene.examId, steps.at(i));
    state = store->guidedPreparationState(scene.examId);
    QCOMPARE(stepOf(state, QStringLiteral("equipment")).value(QStringLiteral("status")).toString(), QStringLiteral("stale"));
    QCOMPARE(state.value(QStringLiteral("confirmed_current_steps")).toInt(), 5);
    QCOMPARE(state.value(QStringLiteral("ready_to_freeze_rehearsal")).toBool(), false);
}

// The step and decision rows share one message and the text rows another. Each refused row has a
// single fault, so the message identifies the rule that caught it.
void tst_GuidedPreparation::saveRefusals_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("decision");
    QTest::addColumn<QString>("actor");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("message");
    const QString choose = QStringLiteral("Choose a valid step and explicit preparation decision");
    const QString limits = QStringLiteral("Operator, evidence reference and meaningful note required within their text limits");
    // Steps and decisions are matched with regard to case, as this row and the next one show.
    QTest::newRow("step") << "Identity" << "confirmed" << "A" << "R" << "N" << choose;
    QTest::newRow("decision") << "identity" << "Confirmed" << "A" << "R" << "N" << choose;
    QTest::newRow("approved") << "identity" << "approved" << "A" << "R" << "N" << choose;
    QTest::newRow("blank note") << "identity" << "confirmed" << "A" << "R" << "   " << limits;
    QTest::newRow("blank reference") << "identity" << "confirmed" << "A" << "" << "N" << limits;
    // The limits are inclusive where the accepted rows mark them: an actor of 512 characters and a
    // note of 4096 pass, and one more character is refused. A blank text fails like one that is
    // too long.
    QTest::newRow("actor 513") << "identity" << "confirmed" << QString(513, QLatin1Char('a')) << "R" << "N" << limits;
    QTest::newRow("actor 512") << "identity" << "confirmed" << QString(512, QLatin1Char('a')) << "R" << "N" << "<no error>";
    QTest::newRow("reference 1025") << "identity" << "confirmed" << "A" << QString(1025, QLatin1Char('r')) << "N" << limits;
    QTest::newRow("note 4097") << "identity" << "confirmed" << "A" << "R" << QString(4097, QLatin1Char('n')) << limits;
    QTest::newRow("note 4096") << "identity" << "confirmed" << "A" << "R" << QString(4096, QLatin1Char('n')) << "<no error>";
}

// Each row is tried once with a current digest. Refused rows then go on to two further refusals,
// which need a draft exam with nothing saved in it.
void tst_GuidedPreparation::saveRefusals()
{
    QFETCH(QString, step);
    QFETCH(QString, decision);
    QFETCH(QString, actor);
    QFETCH(QString, reference);
    QFETCH(QString, note);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString digest = store->preparationDependencies(scene.examId);
    QCOMPARE(messageOf([&] { store->savePreparationDecision(scene.examId, step, decision, actor, reference, note, digest); }),
             message);
    const bool saved = message == "<no error>";
    // The scene brings one source and no preparation row. A successful save adds one of each, and
    // a refused save adds neither.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM sources")), saved ? 2LL : 1LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations")), saved ? 1LL : 0LL);
    // The accepted rows stop here.
    if (saved)
        return;
    // Valid arguments with an empty digest: leaving the digest out is treated as outdated inputs
    // and does not switch the check off.
    QCOMPARE(messageOf([&] {
                 store->savePreparationDecision(scene.examId, QStringLiteral("identity"), QStringLiteral("confirmed"),
                                                QStringLiteral("A"), QStringLiteral("R"), QStringLiteral("N"), QString());
             }),
             QString::fromLatin1(inputsChanged));
    // The row's faulty arguments are used again, but the exam is no longer a draft. Getting the
    // draft message shows that the exam's state is checked before the step, decision and text
    // limits.
    forceState(*store, scene.examId, QStringLiteral("ready"));
    QCOMPARE(messageOf([&] { store->savePreparationDecision(scene.examId, step, decision, actor, reference, note, digest); }),
             QStringLiteral("Operation requires a draft exam"));
}

// Intake is part of what a reviewer relied on, so saving one must change the digest and make
// earlier reviews stale.
void tst_GuidedPreparation::intakeEntersTheDependencies()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString before = store->preparationDependencies(scene.examId);
    const QJsonObject payload{{"contract", "examinee-intake-1"}, {"reference", "Interview 3"}, {"revision_reason", ""},
                              {"fields", KestrilonNext::defaultIntakeFields()}, {"use_confirmed", true}};
    store->saveExamineeIntake(scene.caseId, scene.personId, payload, QStringLiteral("A"), QString());
    // The intake save also raises the exam's revision, but the digest leaves the revision out, so
    // that alone could not explain the difference.
    QVERIFY(store->preparationDependencies(scene.examId) != before);
    // The private intake is not counted among the shared sources.
    QCOMPARE(store->sharedCaseSources(scene.caseId).size(), 1);
}

// A review names both an exam and a subject, and the subject must be the exam's own examinee. A
// single mismatch makes the whole state unreadable instead of being skipped.
void tst_GuidedPreparation::reviewsOfAnotherExamineeAreRefused()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    save(*store, scene.examId, QStringLiteral("identity"));
    {
        StoreTransaction t(*store);
        store->insertRecord(QStringLiteral("sources"),
                            QJsonObject{{"contract", "preparation-review-1"}, {"exam_id", scene.examId},
                                        {"subject_id", QStringLiteral("someone-else")}, {"step", "scope"}},
                            {QStringLiteral("case_id")}, {scene.caseId});
        t.commit();
    }
    QCOMPARE(messageOf([&] { store->guidedPreparationState(scene.examId); }), QStringLiteral("Preparation attribution mismatch"));
}

// Covers a case that has a plan while the examinee has no saved context. The inputs cannot be
// summarised then, so nothing can be called current or stale.
void tst_GuidedPreparation::plannedCaseWithoutContextCannotBeVerified()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // Saved while the digest can still be computed. It puts the exam in guided mode and gives
    // identity a confirmation that must lose its effect below.
    save(*store, scene.examId, QStringLiteral("identity"));
    {
        StoreTransaction t(*store);
        // The lists pair column names with values by position, while the object holds the rest of
        // the record.
        store->insertRecord(QStringLiteral("case_plans"), QJsonObject{{"title", "Plan"}},
                            {QStringLiteral("case_id"), QStringLiteral("version"), QStringLiteral("source_id")},
                            {scene.caseId, 1, scene.sourceId});
        t.commit();
    }
    // Reading the state does not throw. It carries the explanation in reason, leaves the digest
    // empty and marks every step unverified, including the identity step confirmed earlier.
    const QJsonObject state = store->guidedPreparationState(scene.examId);
    QCOMPARE(state.value(QStringLiteral("reason")).toString(), QStringLiteral("Save context for this examinee first"));
    QCOMPARE(state.value(QStringLiteral("dependency_digest")).toString(QStringLiteral("absent")), QString());
    QCOMPARE(statuses(state), repeated(QStringLiteral("unverified")));
    QCOMPARE(state.value(QStringLiteral("ready_to_freeze_rehearsal")).toBool(), false);
    // The helper asks for the digest while preparing its arguments, before the save itself can
    // run. The message must equal the reason shown in the state.
    QCOMPARE(messageOf([&] { save(*store, scene.examId, QStringLiteral("scope")); }),
             state.value(QStringLiteral("reason")).toString());
    // The gate keeps to its general guided message and does not pass on the specific reason.
    QCOMPARE(messageOf([&] { store->requireGuidedPreparationComplete(scene.examId); }), QString::fromLatin1(guidedGate));
}

// Pins exactly what enters the digest. Adding, dropping or renaming an entry in the store changes
// the digest, makes saved reviews stale, and must be matched here.
void tst_GuidedPreparation::dependencyObjectContents()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // One question and one assertion are added first, so that those two lists are not empty and
    // the shape of their entries is really compared.
    const QString question = store->addManualQuestion(scene.examId, manualQuestion());
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    // Rebuilt independently from the records the Store hands out.
    QJsonObject exam = store->loadRecord(QStringLiteral("exams"), scene.examId);
    // State and revision change as the exam is worked on, and each saved decision raises the
    // revision. Left in, they would make every review stale as soon as it was saved.
    exam.remove(QStringLiteral("state"));
    exam.remove(QStringLiteral("revision"));
    // No intake and no plan exist in this scene, and no entry stands for them. The sources are the
    // shared ones only, so private reviews stay out.
    const QJsonObject expected{
        {"exam", exam},
        {"questions", QJsonArray{QJsonObject{{"question", store->loadRecord(QStringLiteral("questions"), question)},
                                             {"review", store->questionApprovalState(question)},
                                             {"dependencies", store->reviewDependencyDigest(scene.examId, question)}}}},
        {"person", store->loadRecord(QStringLiteral("persons"), scene.personId)},
        {"case", store->loadRecord(QStringLiteral("cases"), scene.caseId)},
        {"sources", store->sharedCaseSources(scene.caseId)},
        {"assertions", store->listRecords(QStringLiteral("assertions"), scene.caseId)},
    };
    QCOMPARE(store->preparationDependencies(scene.examId), KestrilonNext::jsonDigest(expected));
    // State and revision stay out of it.
    const QString digest = store->preparationDependencies(scene.examId);
    // Changes the revision directly in the table, so no other input moves with it. The state's
    // exclusion rests on the rebuilt object above.
    store->execute(QStringLiteral("UPDATE exams SET revision=revision+7 WHERE id=?"), {scene.examId});
    QCOMPARE(store->preparationDependencies(scene.examId), digest);
}

// Supplies a main() without GUI support; the generated moc code follows because it needs the class
// defined above.
QTEST_GUILESS_MAIN(tst_GuidedPreparation)

#include "tst_GuidedPreparation.moc"
