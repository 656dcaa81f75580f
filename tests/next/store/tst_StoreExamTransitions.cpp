/*
 * Follows an examination through its states: from draft to ready by freezing, into rehearsal and
 * pause, and on to completed, aborted or recovery_required. Shared helpers build a scene, freeze
 * it, start it and record marks; the tests then read state, revision, snapshots, events and audit
 * rows to see what an operation changed. A transition needs the caller's current revision, and
 * starting one also needs a frozen examination whose inputs have not changed since. Temporary
 * database triggers provoke failures in the middle of a write, to show that such an operation
 * leaves nothing half done.
 */
#include "tests/next/PlanTestSupport.h"

#include <QRegularExpression>

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

// The answer expected for pairs of states without a rule of their own, such as completed to
// aborted or recovery_required to rehearsal.
const QString denied = QStringLiteral("Transition denied. Live clinical execution is not enabled.");
// The text messageOf gives for a call that raised no error, so accepted and refused calls can
// share one comparison.
const QString noErrorStoreExamTransitions = QStringLiteral("<no error>");

// The seven states, used for both the starting and the target side of the transition table. A
// state added here adds a row and a column there.
QStringList allStates()
{
    return {"draft", "ready", "rehearsal", "paused", "completed", "aborted", "recovery_required"};
}

// Relies on listRecords putting the newest snapshot last. With no snapshot at all, the chain of
// JSON lookups ends in an empty string instead of a crash.
QString latestSnapshotId(Store &store, const QString &examId)
{
    return store.listRecords(QStringLiteral("snapshots"), examId).last().toObject().value("id").toString();
}

// Reads the stored digest that readFrozenSnapshot requires as its third argument next to the two
// ids.
QString snapshotDigest(Store &store, const QString &snapshotId)
{
    return store.queryRow(QStringLiteral("SELECT digest FROM snapshots WHERE id=?"), {snapshotId}).value(0).toString();
}

void mark(Store &store, const QString &examId, const QString &questionId, const QString &marker, qint64 elapsed)
{
    store.recordRehearsalMark(examId, questionId, marker, elapsed);
}

// The four marks a question needs, in the order they must be recorded. Tests pick them by
// position, so markers[0] opens a question and markers[3] closes it.
const QStringList markers = {"question_onset", "question_offset", "answer_onset", "answer_offset"};

}

// The tests that need an examination beyond draft either walk it there with the shared helpers or
// set the state directly with forceState. The second way skips freezing and preparation, so later
// guards can fail for that reason.
class tst_StoreExamTransitions : public QObject
{
    Q_OBJECT

private slots:
    void transitionTable_data();
    void transitionTable();
    void rehearsalLifecycle();
    void staleRevision();
    void secondActiveRehearsal();
    void concurrentChangeRejected();
    void startRefusedWhenReviewsLapse();
    void plannedExamInputsChangeAfterFreeze();
    void recoveryOnOpen();
    void freezeRefusals();
    void failedWritesLeaveNothing();
    void snapshotContents();
    void guidedPreparationFreeze();
    void plannedSnapshot();
    void assertionReturnsReadyToDraft();
    void readFrozenSnapshot_data();
    void readFrozenSnapshot();
    void marks();
    void markRefusals();
    void completion();
};

void tst_StoreExamTransitions::transitionTable_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("message");
    // Seven states on each side give 49 rows, including the seven pairs that keep the same state.
    for (const QString &from : allStates()) {
        for (const QString &to : allStates()) {
            // Denied is the default and the branches below list the exceptions. Draft to ready
            // stays denied, because freezeExam is the way into ready and not a plain transition.
            QString message = denied;
            // Five of the seven states may be aborted. Completed and aborted are final, so they
            // are left out here and keep the denied message.
            if (to == QLatin1String("aborted") && from != QLatin1String("completed") && from != QLatin1String("aborted"))
                message = noErrorStoreExamTransitions;
            else if (from == QLatin1String("rehearsal") && to == QLatin1String("paused"))
                message = noErrorStoreExamTransitions;
            // Allowed pairs whose guards fail without a frozen, prepared examination.
            else if ((from == QLatin1String("ready") || from == QLatin1String("paused")) && to == QLatin1String("rehearsal"))
                message = QStringLiteral("Preparation is missing or invalidated; preserve a frozen exam and create a new "
                                         "exam if necessary");
            else if (from == QLatin1String("rehearsal") && to == QLatin1String("completed"))
                message = QStringLiteral("Lock a reviewed rehearsal snapshot first");
            // The row name spells out the pair, for example "paused to rehearsal", so a failure
            // shows which transition broke.
            QTest::addRow("%s to %s", qPrintable(from), qPrintable(to)) << from << to << message;
        }
    }
}

void tst_StoreExamTransitions::transitionTable()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    forceState(*store, scene.examId, from);
    // Read after the state was forced and passed on as the expected revision, so that no row can
    // fail for being stale.
    const qlonglong before = revisionOf(*store, scene.examId);
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    QCOMPARE(messageOf([&] { store->transitionExam(scene.examId, to, before); }), message);
    if (message == noErrorStoreExamTransitions) {
        QCOMPARE(stateOf(*store, scene.examId), to);
        QCOMPARE(revisionOf(*store, scene.examId), before + 1);
        // The newest audit row names the state that was entered, for example state_paused after
        // rehearsal to paused.
        QCOMPARE(store->queryRow(QStringLiteral("SELECT action FROM audit ORDER BY id DESC LIMIT 1")).value(0).toString(),
                 QStringLiteral("state_") + to);
    } else {
        // A refusal must change nothing at all: same state, same revision and not a single extra
        // audit row.
        QCOMPARE(stateOf(*store, scene.examId), from);
        QCOMPARE(revisionOf(*store, scene.examId), before);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
    }
}

// Walks one examination from draft to completed with a pause in the middle, then tries to abort
// it. It shows which steps are logged as state changes and that completed cannot be left.
void tst_StoreExamTransitions::rehearsalLifecycle()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    const qlonglong draftRevision = revisionOf(*store, scene.examId);
    freezeManual(*store, scene);
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("ready"));
    QVERIFY(revisionOf(*store, scene.examId) > draftRevision);
    // Freezing makes the examination ready without a state_ready audit row. What it logs is the
    // creation of the snapshot, under the snapshot's id, so a search by examination id would not
    // find it.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='state_ready'")), 0LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='create_snapshots' AND entity_id=?"),
                   {latestSnapshotId(*store, scene.examId)}),
             1LL);

    start(*store, scene.examId);
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("rehearsal"));
    // Three marks are one short of a full question, so the pause falls in the middle of it. The
    // later markAll call carries on from the fourth mark.
    markAll(*store, scene.examId, 3);
    store->transitionExam(scene.examId, QStringLiteral("paused"), revision(*store, scene.examId));
    // Pausing stops the recording of marks; the examination has to be started again before more
    // are accepted.
    QCOMPARE(messageOf([&] { markAll(*store, scene.examId, 1); }),
             QStringLiteral("Only an active rehearsal accepts guided marks"));
    // The same helper starts and resumes, since both are a transition to rehearsal. That is why
    // state_rehearsal appears twice in the list below.
    start(*store, scene.examId);
    markAll(*store, scene.examId);
    store->transitionExam(scene.examId, QStringLiteral("completed"), revision(*store, scene.examId));
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("completed"));
    // The inner query sorts by audit id so that the actions are joined in the order they were
    // written. The freeze does not appear, as it logs no state action.
    QCOMPARE(store->queryRow(QStringLiteral("SELECT group_concat(action) FROM (SELECT action FROM audit WHERE entity_id=? "
                                            "AND action LIKE 'state_%' ORDER BY id)"),
                             {scene.examId})
                 .value(0)
                 .toString(),
             QStringLiteral("state_rehearsal,state_paused,state_rehearsal,state_completed"));
    // The revision passed is the current one, so the refusal is about the completed state and not
    // about a stale caller.
    QCOMPARE(messageOf([&] { store->transitionExam(scene.examId, QStringLiteral("aborted"), revision(*store, scene.examId)); }),
             denied);
}

void tst_StoreExamTransitions::staleRevision()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene);
    // The revision a page would have read before someone else acted. start() raises it by one, so
    // after that call this value is one behind.
    const qlonglong seen = revision(*store, scene.examId);
    start(*store, scene.examId);
    // Two pages acted on what they read earlier: only the first change lands.
    QCOMPARE(messageOf([&] { store->transitionExam(scene.examId, QStringLiteral("paused"), seen); }),
             QStringLiteral("Stale state revision"));
    // Aborting is held to the same revision check as pausing: with an old revision even the way
    // out is refused, and the caller has to read the examination again.
    QCOMPARE(messageOf([&] { store->transitionExam(scene.examId, QStringLiteral("aborted"), seen); }),
             QStringLiteral("Stale state revision"));
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("rehearsal"));
}

void tst_StoreExamTransitions::secondActiveRehearsal()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene first = makeScene(*store);
    const Scene second = makeScene(*store);
    freezeManual(*store, first);
    freezeManual(*store, second);
    start(*store, first.examId);
    // Pausing does not give up the single active slot, so the second examination still cannot
    // start.
    store->transitionExam(first.examId, QStringLiteral("paused"), revision(*store, first.examId));
    QCOMPARE(messageOf([&] { start(*store, second.examId); }), QStringLiteral("Another rehearsal owns the active sequence"));
    // The refused start leaves the second examination ready, so it can be started later without
    // freezing it again.
    QCOMPARE(stateOf(*store, second.examId), QStringLiteral("ready"));
    // The file itself refuses a second one, whatever the checks.
    QCOMPARE(messageOf([&] { forceState(*store, second.examId, QStringLiteral("rehearsal")); }),
             QStringLiteral("Database operation failed (19)"));
    // Aborting the first examination frees the slot, and the same start that was refused above now
    // goes through.
    store->transitionExam(first.examId, QStringLiteral("aborted"), revision(*store, first.examId));
    QCOMPARE(messageOf([&] { start(*store, second.examId); }), noErrorStoreExamTransitions);
}

// Reproduces a lost race on a single connection. The revision given is correct, so the early
// staleness check passes, and the loss can only show in the number of rows the update changed.
void tst_StoreExamTransitions::concurrentChangeRejected()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    const qlonglong before = revisionOf(*store, scene.examId);
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    // The guarded update finds no row to change, as when another writer got there first.
    store->execute(QStringLiteral("CREATE TEMP TRIGGER lost_race BEFORE UPDATE OF state ON exams "
                                  "BEGIN SELECT RAISE(IGNORE); END"));
    // RAISE(IGNORE) in a BEFORE trigger makes SQLite skip the row without an error. The update
    // then succeeds with no row changed, and transitionExam has to turn that into a refusal.
    QCOMPARE(messageOf([&] { store->transitionExam(scene.examId, QStringLiteral("aborted"), before); }),
             QStringLiteral("Concurrent state change rejected"));
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("draft"));
    // No audit row may claim a transition that did not happen.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
}

void tst_StoreExamTransitions::startRefusedWhenReviewsLapse()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene);
    // Adding a source does not touch the examination, which stays ready. It does change what the
    // question reviews were based on, and start() finds that out.
    store->addSource(scene.caseId, source(QStringLiteral("Late report")));
    QCOMPARE(messageOf([&] { start(*store, scene.examId); }),
             QStringLiteral("Question review dependencies changed; preserve the snapshot and create a new exam"));
    // The refused start does not send the examination back to draft. It stays ready with its
    // snapshot, and the message asks for a new examination.
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("ready"));
}

void tst_StoreExamTransitions::plannedExamInputsChangeAfterFreeze()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    freezePlanned(*store, scene);
    const qlonglong frozenRevision = revision(*store, scene.examId);
    // The plan is saved again after the freeze. The difference is not pushed into the frozen
    // examination but comes to light when a start is tried.
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    // A frozen examination keeps its inputs: the save does not touch it.
    QCOMPARE(revision(*store, scene.examId), frozenRevision);
    QCOMPARE(messageOf([&] { start(*store, scene.examId); }),
             QStringLiteral("Case plan or examinee context changed; regenerate drafts (or create a new exam if frozen)"));
}

// Closes the store while a rehearsal is running and opens the file again, as after a program that
// ended in the middle of one. The examination must not simply go on.
void tst_StoreExamTransitions::recoveryOnOpen()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("life.ksnext"));
    auto store = openStore(path);
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene);
    start(*store, scene.examId);
    markAll(*store, scene.examId, 2);
    const qlonglong before = revision(*store, scene.examId);
    // The first store has to be released before the second is opened on the same path; the
    // recovery happens while opening.
    store.reset();
    store = openStore(path);
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("recovery_required"));
    // Opening the file counts as a change of state and raises the revision by one, so a caller
    // that still holds the old number is stale.
    QCOMPARE(revision(*store, scene.examId), before + 1);
    // The two marks recorded before the file was closed are still there and still counted.
    QCOMPARE(store->guidedRehearsalState(scene.examId).value("event_count").toInt(), 2);
    // A recovered examination cannot go back to rehearsal and takes no more marks. Aborting is the
    // one transition the table allows from here.
    QCOMPARE(messageOf([&] { start(*store, scene.examId); }), denied);
    QCOMPARE(messageOf([&] { markAll(*store, scene.examId, 1); }),
             QStringLiteral("Only an active rehearsal accepts guided marks"));
    store->transitionExam(scene.examId, QStringLiteral("aborted"), revision(*store, scene.examId));
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("aborted"));
}

// Meets one obstacle to freezing after another, in the order the checks run: actor, questions,
// preparation, reviews. Each step of the setup removes the obstacle just tested, so the order of
// the lines matters.
void tst_StoreExamTransitions::freezeRefusals()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    // The examination has no questions yet either, so this message shows that the actor is checked
    // first.
    QCOMPARE(messageOf([&] { store->freezeExam(scene.examId, QStringLiteral(" \t")); }), QStringLiteral("Actor required"));
    QCOMPARE(messageOf([&] { store->freezeExam(scene.examId, examiner); }), QStringLiteral("No questions"));
    const QString q1 = store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("First?")));
    const QString q2 = store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Second?")));
    // The questions are neither reviewed nor prepared for, and the preparation message wins, so
    // preparation is checked before the reviews.
    QCOMPARE(messageOf([&] { store->freezeExam(scene.examId, examiner); }),
             QStringLiteral("Preparation is missing or invalidated; preserve a frozen exam and create a new exam if "
                            "necessary"));
    reviewBoth(*store, q1);
    reviewBoth(*store, q2);
    // Five of six steps: the preparation gate names the gap before the step check runs.
    for (const QString &step : KestrilonNext::preparationStepCodes().mid(0, 5))
        store->confirmPreparationStep(scene.examId, step, examiner, true);
    // Both questions are reviewed by now, so the missing sixth step is all that stands in the way.
    QCOMPARE(messageOf([&] { store->freezeExam(scene.examId, examiner); }),
             QStringLiteral("Preparation is missing or invalidated; preserve a frozen exam and create a new exam if "
                            "necessary"));
    // The one step left out above. With it confirmed, the checks get as far as the reviews.
    store->confirmPreparationStep(scene.examId, QStringLiteral("equipment"), examiner, true);
    // A stored approval that no longer matches its payload.
    store->execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"), {QString(64, '0'), q2});
    // One mismatched approval among two questions is enough to refuse the whole freeze.
    QCOMPARE(messageOf([&] { store->freezeExam(scene.examId, examiner); }),
             QStringLiteral("Every wording needs current approval and comprehension review"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM snapshots")), 0LL);
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("draft"));
    // A new review replaces the digest that did not match. The steps are confirmed after the
    // review, and with both in place the freeze goes through.
    reviewBoth(*store, q2);
    confirmPreparation(*store, scene.examId);
    QCOMPARE(messageOf([&] { store->freezeExam(scene.examId, examiner); }), noErrorStoreExamTransitions);
    // The first freeze made the examination ready, so a second one fails the draft requirement and
    // adds no second snapshot.
    QCOMPARE(messageOf([&] { store->freezeExam(scene.examId, examiner); }), QStringLiteral("Operation requires a draft exam"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM snapshots")), 1LL);
}

// Breaks three operations after their first write: a freeze, a mark and a pause. In each case the
// write that had already succeeded must be undone, so the test looks at the rows and the revision,
// not just at the message.
void tst_StoreExamTransitions::failedWritesLeaveNothing()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    store->addManualQuestion(scene.examId, manualQuestion());
    approveAll(*store, scene.examId);
    confirmPreparation(*store, scene.examId);
    const qlonglong before = revisionOf(*store, scene.examId);
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    // The snapshot row is written, then the state change fails.
    store->execute(QStringLiteral("CREATE TEMP TRIGGER refuse_ready BEFORE UPDATE OF state ON exams "
                                  "WHEN NEW.state='ready' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // RAISE(ABORT) reports a constraint error, which is why a failure made by a trigger shows the
    // same code 19 as a broken schema rule.
    QCOMPARE(messageOf([&] { store->freezeExam(scene.examId, examiner); }), QStringLiteral("Database operation failed (19)"));
    // The snapshot was inserted before the update failed, so a count of 0 proves that both belong
    // to one transaction.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM snapshots")), 0LL);
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("draft"));
    QCOMPARE(revisionOf(*store, scene.examId), before);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
    // The trigger would stop every later freeze on this connection, so it has to go before the
    // real one below.
    store->execute(QStringLiteral("DROP TRIGGER refuse_ready"));

    store->freezeExam(scene.examId, examiner);
    start(*store, scene.examId);
    const qlonglong started = revisionOf(*store, scene.examId);
    // The event row is written, then its audit row fails.
    store->execute(QStringLiteral("CREATE TEMP TRIGGER refuse_event_audit BEFORE INSERT ON audit "
                                  "WHEN NEW.action='create_events' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const QString q = currentQuestionIds(*store, scene.examId).first();
    // The mark itself is valid, being the first marker of the first question. The audit row is the
    // one thing that fails.
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, q, markers[0], 10); }),
             QStringLiteral("Database operation failed (19)"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM events")), 0LL);
    QCOMPARE(revisionOf(*store, scene.examId), started);
    store->execute(QStringLiteral("DROP TRIGGER refuse_event_audit"));
    // The state change is written, then its audit row fails.
    store->execute(QStringLiteral("CREATE TEMP TRIGGER refuse_state_audit BEFORE INSERT ON audit "
                                  "WHEN NEW.action='state_paused' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The pause uses the current revision and an allowed pair of states, so the only thing that
    // can stop it is the refused audit row.
    QCOMPARE(messageOf([&] { store->transitionExam(scene.examId, QStringLiteral("paused"), started); }),
             QStringLiteral("Database operation failed (19)"));
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("rehearsal"));
    // The unchanged revision means that the same caller can try the pause again with the number it
    // already holds.
    QCOMPARE(revisionOf(*store, scene.examId), started);
}

// Compares a snapshot part by part with what the store returned before or after the freeze, and
// checks that the digest can be worked out again from the content.
void tst_StoreExamTransitions::snapshotContents()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("life.ksnext"));
    auto store = openStore(path);
    const Scene scene = makeScene(*store);
    // The assertion comes first because storing one clears approvals and step confirmations. Added
    // after them, it would undo the preparation and the freeze would be refused.
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    for (int i = 0; i < 2; ++i)
        store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Question %1?").arg(i)));
    approveAll(*store, scene.examId);
    confirmPreparation(*store, scene.examId);
    // Read before the freeze, since freezing changes the state and revision of the live
    // examination while the snapshot keeps the earlier values.
    const QJsonObject examBefore = store->loadRecord(QStringLiteral("exams"), scene.examId);
    const QJsonArray questionsBefore = store->listRecords(QStringLiteral("questions"), scene.examId);
    // The spaces around the name are deliberate: a blank actor is refused, but a filled one is
    // stored as given, without trimming.
    const QString snapshotId = store->freezeExam(scene.examId, QStringLiteral("  Examiner A "));

    const QString digest = sqlite(path, QStringLiteral("SELECT digest FROM snapshots"));
    const QJsonObject snapshot = store->readFrozenSnapshot(scene.examId, snapshotId, digest);
    // The digest is recomputed from the parsed object and equals the stored one, so it covers the
    // whole snapshot content.
    QCOMPARE(KestrilonNext::jsonDigest(snapshot), digest);
    // QJsonObject returns its keys sorted, so the list is alphabetical. It is exact: a new key in
    // the snapshot makes this fail. A manual examination has no issue_coverage key, unlike the
    // planned one further down.
    QCOMPARE(snapshot.keys(), QStringList({"actor", "assertions", "case", "case_dossier", "exam", "examinee_intake",
                                           "mode", "person", "plan_runs", "preparation_evidence",
                                           "question_review_history", "questions", "sources"}));
    QCOMPARE(snapshot.value("exam").toObject(), examBefore);
    QCOMPARE(snapshot.value("exam").toObject().value("state").toString(), QStringLiteral("draft"));
    QCOMPARE(snapshot.value("questions").toArray(), questionsBefore);
    QCOMPARE(snapshot.value("actor").toString(), QStringLiteral("  Examiner A "));
    QCOMPARE(snapshot.value("mode").toString(), QStringLiteral("rehearsal_only_no_professional_package"));
    QCOMPARE(snapshot.value("person").toObject(), store->loadRecord(QStringLiteral("persons"), scene.personId));
    QCOMPARE(snapshot.value("case").toObject(), store->loadRecord(QStringLiteral("cases"), scene.caseId));
    QCOMPARE(snapshot.value("sources").toArray(), store->listRecords(QStringLiteral("sources"), scene.caseId));
    QCOMPARE(snapshot.value("assertions").toArray().size(), 1);
    // Without a plan the key is still present and holds an empty array.
    QCOMPARE(snapshot.value("plan_runs").toArray(), QJsonArray());
    QCOMPARE(snapshot.value("case_dossier").toObject(), store->caseDossierProjection(scene.caseId, scene.personId, false));
    QCOMPARE(snapshot.value("examinee_intake").toObject(), store->examineeIntakeState(scene.caseId, scene.personId));
    QCOMPARE(snapshot.value("preparation_evidence").toObject(), store->preparationConfirmations(scene.examId));
    // The history is an object keyed by question id. Each of the two questions has an array with
    // two review records.
    const QJsonObject history = snapshot.value("question_review_history").toObject();
    QCOMPARE(history.size(), 2);
    for (const QJsonValue &q : questionsBefore) {
        const QString id = q.toObject().value("id").toString();
        QCOMPARE(history.value(id).toArray(), store->listRecords(QStringLiteral("question_reviews"), id));
        QCOMPARE(history.value(id).toArray().size(), 2);
    }
    // The creation time is stored as text in a fixed form: date, time with three digits of
    // milliseconds, and Z for UTC.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"))
                .match(sqlite(path, QStringLiteral("SELECT created_at FROM snapshots")))
                .hasMatch());
}

void tst_StoreExamTransitions::guidedPreparationFreeze()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    store->addManualQuestion(scene.examId, manualQuestion());
    approveAll(*store, scene.examId);
    // The dependencies are read afresh for each step instead of once before the loop, so each
    // decision is saved against the state that holds at that moment.
    for (const QString &step : KestrilonNext::preparationStepCodes())
        store->savePreparationDecision(scene.examId, step, QStringLiteral("confirmed"), examiner,
                                       QStringLiteral("Checklist 12"), QStringLiteral("Done with the examinee"),
                                       store->preparationDependencies(scene.examId));
    const QString snapshotId = store->freezeExam(scene.examId, examiner);
    const QJsonObject snapshot =
        store->readFrozenSnapshot(scene.examId, snapshotId, snapshotDigest(*store, snapshotId));
    // Private workflow records kept among the sources are frozen with them.
    int reviews = 0;
    // Counts the preparation reviews among the frozen sources. They got there through
    // savePreparationDecision, as addSource refuses this contract.
    for (const QJsonValue &s : snapshot.value("sources").toArray())
        reviews += s.toObject().value("contract").toString() == QLatin1String("preparation-review-1") ? 1 : 0;
    // One review record for each of the six steps. A different number would mean that a decision
    // was lost or frozen twice.
    QCOMPARE(reviews, 6);
    QCOMPARE(snapshot.value("preparation_evidence").toObject().size(), 6);
    start(*store, scene.examId);
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("rehearsal"));
}

void tst_StoreExamTransitions::plannedSnapshot()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    const QString snapshotId = freezePlanned(*store, scene);
    const QJsonObject snapshot =
        store->readFrozenSnapshot(scene.examId, snapshotId, snapshotDigest(*store, snapshotId));
    // Snapshots of planned examinations carry issue_coverage. This plan has none configured, and
    // the snapshot says so in a status instead of leaving the key out.
    QCOMPARE(snapshot.value("issue_coverage").toObject().value("status").toString(),
             QStringLiteral("not_configured_legacy_plan"));
    QCOMPARE(snapshot.value("plan_runs").toArray(), store->listRecords(QStringLiteral("plan_runs"), scene.examId));
    QCOMPARE(snapshot.value("plan_runs").toArray().size(), 1);
    QCOMPARE(snapshot.value("questions").toArray().size(), 4);
    start(*store, scene.examId);
    markAll(*store, scene.examId);
    // A second way to completed beside transitionExam. It takes the current revision too and is
    // called once every mark has been saved.
    store->completeGuidedRehearsal(scene.examId, revision(*store, scene.examId));
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("completed"));
}

void tst_StoreExamTransitions::assertionReturnsReadyToDraft()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    const QString first = freezeManual(*store, scene, 1);
    const qlonglong before = revision(*store, scene.examId);
    // Unlike a new source, which leaves a ready examination ready, a new assertion sends it back
    // to draft.
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("draft"));
    QCOMPARE(revision(*store, scene.examId), before + 1);
    // The assertion cleared the approvals and the confirmed steps, so both have to be done again
    // before the second freeze is accepted.
    approveAll(*store, scene.examId);
    confirmPreparation(*store, scene.examId);
    const QString second = store->freezeExam(scene.examId, examiner);
    // The first snapshot stays; the rehearsal binds to the latest.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM snapshots WHERE exam_id=?"), {scene.examId}), 2LL);
    QCOMPARE(store->guidedRehearsalState(scene.examId).value("snapshot_id").toString(), second);
    QVERIFY(first != second);
}

void tst_StoreExamTransitions::readFrozenSnapshot_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    const QString ids = QStringLiteral("Exact examination and frozen snapshot identifiers are required");
    const QString badDigest = QStringLiteral("Invalid frozen snapshot digest");
    const QString missing = QStringLiteral("Bound frozen snapshot is missing, mismatched or outside the encrypted "
                                           "payload bound");
    // The row name is repeated as a column because the test body chooses its change by that text.
    // Renaming one without the other would leave the arguments unchanged and the row would test
    // nothing.
    QTest::newRow("exact") << "exact" << "<no error>";
    QTest::newRow("blank exam id") << "blank exam id" << ids;
    QTest::newRow("blank snapshot id") << "blank snapshot id" << ids;
    QTest::newRow("long snapshot id") << "long snapshot id" << ids;
    QTest::newRow("upper-case digest") << "upper-case digest" << badDigest;
    QTest::newRow("short digest") << "short digest" << badDigest;
    QTest::newRow("non-hex digest") << "non-hex digest" << badDigest;
    QTest::newRow("unknown exam") << "unknown exam" << "Record not found";
    // The digest is well formed and real but belongs to the other snapshot of the same
    // examination. It passes the format check and fails in the lookup.
    QTest::newRow("other snapshot's digest") << "other snapshot's digest" << missing;
    QTest::newRow("other exam") << "other exam" << missing;
    QTest::newRow("payload as text") << "payload as text" << missing;
    QTest::newRow("payload swapped") << "payload swapped" << "Frozen snapshot content differs from its stored binding";
}

void tst_StoreExamTransitions::readFrozenSnapshot()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    // The examination is frozen twice, with an assertion in between to bring it back to draft.
    // This gives a second real digest and payload that are valid but belong to the other snapshot.
    const QString first = freezeManual(*store, scene, 1);
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    approveAll(*store, scene.examId);
    confirmPreparation(*store, scene.examId);
    const QString second = store->freezeExam(scene.examId, examiner);
    const Scene other = makeScene(*store);
    freezeManual(*store, other, 1);

    QString examId = scene.examId;
    QString snapshotId = second;
    QString digest = snapshotDigest(*store, second);
    // Each branch changes one argument or one stored value and leaves the rest correct, so a
    // message has a single cause. The "exact" row matches no branch and runs with everything
    // intact.
    if (what == QLatin1String("blank exam id"))
        examId = QStringLiteral("  ");
    else if (what == QLatin1String("blank snapshot id"))
        snapshotId.clear();
    else if (what == QLatin1String("long snapshot id"))
        snapshotId = QString(257, 'a');
    else if (what == QLatin1String("upper-case digest"))
        digest = digest.toUpper();
    else if (what == QLatin1String("short digest"))
        digest.chop(1);
    else if (what == QLatin1String("non-hex digest"))
        digest[0] = QLatin1Char('g');
    else if (what == QLatin1String("unknown exam"))
        examId = QStringLiteral("no-such-exam");
    else if (what == QLatin1String("other snapshot's digest"))
        digest = snapshotDigest(*store, first);
    else if (what == QLatin1String("other exam"))
        examId = other.examId;
    else if (what == QLatin1String("payload as text"))
        store->execute(QStringLiteral("UPDATE snapshots SET payload='text' WHERE id=?"), {second});
    else if (what == QLatin1String("payload swapped"))
        store->execute(QStringLiteral("UPDATE snapshots SET payload=(SELECT payload FROM snapshots WHERE id=?) WHERE id=?"),
                       {first, second});
    // In the "payload swapped" row the ids and the digest all match the stored row, so the lookup
    // succeeds. The exchange is noticed only because the digest of the content no longer fits.
    QCOMPARE(messageOf([&] { store->readFrozenSnapshot(examId, snapshotId, digest); }), message);
}

// Records one full question and the start of the next, with refused marks in between, and then
// reads the event rows to see that just the accepted ones were kept.
void tst_StoreExamTransitions::marks()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("life.ksnext"));
    auto store = openStore(path);
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene, 2);
    start(*store, scene.examId);
    const QStringList ids = currentQuestionIds(*store, scene.examId);
    mark(*store, scene.examId, ids[0], markers[0], 0);
    mark(*store, scene.examId, ids[0], markers[1], 1500);
    // Equal times are accepted.
    mark(*store, scene.examId, ids[0], markers[2], 1500);
    mark(*store, scene.examId, ids[0], markers[3], 2000);
    // The guided state already expects the next question's onset.
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, ids[0], markers[3], 2500); }),
             QStringLiteral("Marker must follow the exact frozen question order"));
    // The second question is the right one, but its onset has to be marked before its offset.
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, ids[1], markers[1], 2500); }),
             QStringLiteral("Marker must follow the exact frozen question order"));
    // 1999 is one below the last accepted time of 2000 and is refused; the next line passes with
    // exactly 2000. Time carries on across questions instead of starting again at 0.
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, ids[1], markers[0], 1999); }), QStringLiteral("Reversed event time"));
    mark(*store, scene.examId, ids[1], markers[0], 2000);

    // The sequence runs from 1 to 5 without a gap, so the three refused marks used up no numbers.
    QCOMPARE(sqlite(path, QStringLiteral("SELECT group_concat(sequence||':'||event_type||':'||elapsed_ms, ' ') FROM "
                                         "(SELECT * FROM events ORDER BY sequence)")),
             QStringLiteral("1:question_onset:0 2:question_offset:1500 3:answer_onset:1500 4:answer_offset:2000 "
                            "5:question_onset:2000"));
    QJsonObject event = store->listRecords(QStringLiteral("events"), scene.examId).at(1).toObject();
    // The id is generated, so it is removed before the rest is compared with fixed values.
    event.remove("id");
    // Index 1 is the second event, the question offset at 1500. The outer parentheses keep the
    // commas inside the braces from splitting the arguments of the macro.
    QCOMPARE(event, (QJsonObject{{"question_id", ids[0]}, {"type", "question_offset"}, {"elapsed_ms", 1500},
                                 {"source", "rehearsal_operator_mark"}}));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='create_events'")), 5LL);
}

void tst_StoreExamTransitions::markRefusals()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene, 1);
    const QString q = currentQuestionIds(*store, scene.examId).first();
    // The examination is frozen and ready but not started, so even a correct first mark is
    // refused.
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, q, markers[0], 0); }),
             QStringLiteral("Only active rehearsal can accept marks"));
    // Built before start(), because creating an examination can be refused while a rehearsal is
    // active.
    const Scene other = makeScene(*store);
    const QString foreign = store->addManualQuestion(other.examId, manualQuestion());
    start(*store, scene.examId);
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, foreign, markers[0], 0); }),
             QStringLiteral("Question belongs to another exam"));
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, QStringLiteral("nope"), markers[0], 0); }),
             QStringLiteral("Record not found"));
    // An unknown name, a name with a capital letter and an empty one: marker names are matched
    // exactly.
    for (const QString &bad : {QStringLiteral("recovery_end"), QStringLiteral("Question_onset"), QString()})
        QCOMPARE(messageOf([&] { mark(*store, scene.examId, q, bad, 0); }), QStringLiteral("Invalid marker"));
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, q, markers[0], -1); }), QStringLiteral("Invalid marker"));
    // Beyond 2^53 the event's JSON number could no longer equal its integer column.
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, q, markers[0], (qint64(1) << 53) + 1); }),
             QStringLiteral("Invalid marker"));
    // The limit itself, 9007199254740992, is accepted, while the value one higher was refused just
    // above.
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, q, markers[0], qint64(1) << 53); }), noErrorStoreExamTransitions);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM events")), 1LL);
    QCOMPARE(store->queryRow(QStringLiteral("SELECT elapsed_ms FROM events")).value(0).toLongLong(), qint64(1) << 53);
    // Compared as a double because the value is far too large for toInt. 2^53 is a power of two
    // and so has an exact double.
    QCOMPARE(store->guidedRehearsalState(scene.examId).value("last_elapsed_ms").toDouble(), double(qint64(1) << 53));

    // A case input that changes under a running rehearsal stops it at the next mark.
    store->addSource(scene.caseId, source(QStringLiteral("Late report")));
    // The marker is the next one in order and its time equals the last one, which is allowed. The
    // late source is therefore the only reason for the refusal.
    QCOMPARE(messageOf([&] { mark(*store, scene.examId, q, markers[1], qint64(1) << 53); }),
             QStringLiteral("Question review dependencies changed; stop the rehearsal"));
    // The event recorded before the source was added stays; the refused mark adds none.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM events")), 1LL);
}

void tst_StoreExamTransitions::completion()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("life.ksnext")));
    const Scene scene = makeScene(*store);
    freezeManual(*store, scene, 2);
    start(*store, scene.examId);
    // Two questions with four marks each need 8 events, so 7 leaves exactly one missing. This
    // tests the limit rather than an empty rehearsal.
    markAll(*store, scene.examId, 7);
    QCOMPARE(messageOf([&] {
                 store->transitionExam(scene.examId, QStringLiteral("completed"), revision(*store, scene.examId));
             }),
             QStringLiteral("Every frozen question needs four saved events before completion"));
    // Adds the one mark still missing and does not start over, as the total of 8 shows.
    markAll(*store, scene.examId);
    QCOMPARE(store->listRecords(QStringLiteral("events"), scene.examId).size(), 8);
    // The same transition that was refused with seven events now succeeds. The revision is read
    // again right before the call.
    store->transitionExam(scene.examId, QStringLiteral("completed"), revision(*store, scene.examId));
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("completed"));
}

QTEST_GUILESS_MAIN(tst_StoreExamTransitions)

#include "tst_StoreExamTransitions.moc"
