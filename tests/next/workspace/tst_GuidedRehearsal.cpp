/*
 * Checks how the store reads and extends the event ledger of a guided rehearsal. A rehearsal
 * freezes its questions in a snapshot, and the operator then marks four moments per question in a
 * fixed order; guidedRehearsalState() compares the ledger with the frozen set and derives the next
 * step from it. The tests build a store, freeze and start an exam, then add marks through the
 * store or alter rows directly with SQL. They read either the state object or the refusal message.
 * Reading the state, adding a mark and completing the exam have separate conditions, so a test may
 * show one refused while another still works.
 */
#include "tests/next/PlanTestSupport.h"

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

// The order of the four marks for one question. The tests use the index as the stage, so
// markers[1] may follow only markers[0] of the same question.
const QStringList markers = {"question_onset", "question_offset", "answer_onset", "answer_offset"};

// An event row written behind the ledger checks, as a damaged or altered file could hold it.
void rawEvent(Store &store, const QString &examId, const QString &questionId, const QString &type, qint64 elapsed)
{
    // COALESCE turns the NULL of an empty ledger into 0, so the first event gets sequence 1 and
    // later ones follow the highest so far.
    const qlonglong sequence =
        store.queryRow(QStringLiteral("SELECT COALESCE(MAX(sequence),0)+1 FROM events WHERE exam_id=?"), {examId})
            .value(0)
            .toLongLong();
    StoreTransaction transaction(store);
    // Question, type and time go into both the payload and the columns, so the row agrees with
    // itself and just its place in the ledger is wrong. Column names and values are matched by
    // position.
    store.insertRecord(QStringLiteral("events"),
                       QJsonObject{{"question_id", questionId}, {"type", type}, {"elapsed_ms", double(elapsed)},
                                   {"source", "rehearsal_operator_mark"}},
                       {QStringLiteral("exam_id"), QStringLiteral("question_id"), QStringLiteral("sequence"),
                        QStringLiteral("event_type"), QStringLiteral("elapsed_ms")},
                       {examId, questionId, sequence, type, qlonglong(elapsed)});
    transaction.commit();
}

struct Rehearsal
{
    Scene scene;
    QString snapshotId;
    // In frozen order: the tests take index 0 as the first question to be marked.
    QStringList questions;
};

// The order matters: the scene supplies the exam, freezing gives it its questions and snapshot,
// and the start comes last. With started set to false the exam is frozen but doesn't accept marks
// yet.
Rehearsal rehearse(Store &store, int questions, bool started = true)
{
    Rehearsal r;
    r.scene = makeScene(store);
    r.snapshotId = freezeManual(store, r.scene, questions);
    r.questions = currentQuestionIds(store, r.scene.examId);
    if (started)
        start(store, r.scene.examId);
    return r;
}

// Gives "<no error>" when the state can be read, so a test can check for success and refusal in
// the same way.
QString stateMessage(Store &store, const QString &examId)
{
    return messageOf([&] { store.guidedRehearsalState(examId); });
}

}

class tst_GuidedRehearsal : public QObject
{
    Q_OBJECT

private slots:
    void emptyLedger();
    void partialLedger();
    void completeLedger();
    void snapshotChecks();
    void emptyFrozenSet();
    void questionSetChecks();
    void ledgerChecks_data();
    void ledgerChecks();
    void guidedMarks();
    void approvalLapseAfterFreeze();
    void plannedDraftsGuardMarks();
    void completion();
};

void tst_GuidedRehearsal::emptyLedger()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const Rehearsal r = rehearse(*store, 3);
    const QJsonObject state = store->guidedRehearsalState(r.scene.examId);
    // Reads the snapshot separately, with the digest from its row, so that the state's digest and
    // current question are compared with the frozen data and not with themselves.
    const QJsonObject snapshot = store->readFrozenSnapshot(
        r.scene.examId, r.snapshotId,
        store->queryRow(QStringLiteral("SELECT digest FROM snapshots WHERE id=?"), {r.snapshotId}).value(0).toString());
    QCOMPARE(state.value("contract").toString(), QStringLiteral("guided-rehearsal-1"));
    QCOMPARE(state.value("exam_id").toString(), r.scene.examId);
    QCOMPARE(state.value("state").toString(), QStringLiteral("rehearsal"));
    QCOMPARE(state.value("revision").toInt(), int(revision(*store, r.scene.examId)));
    QCOMPARE(state.value("snapshot_id").toString(), r.snapshotId);
    QCOMPARE(state.value("snapshot_digest").toString(), KestrilonNext::jsonDigest(snapshot));
    QCOMPARE(state.value("event_count").toInt(), 0);
    QCOMPARE(state.value("question_count").toInt(), 3);
    QCOMPARE(state.value("completed_questions").toInt(), 0);
    QCOMPARE(state.value("all_events_complete"), QJsonValue(false));
    QCOMPARE(state.value("next_marker").toString(), QStringLiteral("question_onset"));
    QCOMPARE(state.value("current_question").toObject(), snapshot.value("questions").toArray().first().toObject());
    // With no events the last time is -1, which keeps an empty ledger apart from one whose last
    // mark is at 0 ms.
    QCOMPARE(state.value("last_elapsed_ms").toDouble(), -1.0);
    QCOMPARE(state.value("professional_ready"), QJsonValue(false));
    QCOMPARE(state.value("timing_source").toString(), QStringLiteral("rehearsal_operator_mark"));
    QCOMPARE(state.value("notice").toString(),
             QStringLiteral("Rehearsal only. Explicit operator marks, not detected speech or device-clock evidence. "
                            "Pause gaps remain in elapsed time. No method timing/recovery thresholds or clinical "
                            "conclusions are implemented."));
    const QJsonArray progress = state.value("progress").toArray();
    QCOMPARE(progress.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject entry = progress.at(i).toObject();
        QCOMPARE(entry.value("question_id").toString(), r.questions.at(i));
        QCOMPARE(entry.value("text").toString(), QStringLiteral("Did you take van %1?").arg(i + 1));
        // Positions count from 1, while the array index starts at 0.
        QCOMPARE(entry.value("position").toInt(), i + 1);
        QCOMPARE(entry.value("complete"), QJsonValue(false));
        // isNull() is false for an absent key, so the four markers must be present with a null
        // value before they are marked.
        for (const QString &marker : markers)
            QVERIFY(entry.value(marker).isNull());
    }
    // The 17 keys are the ones checked above, so a key added to the state fails here until the
    // test covers it.
    QCOMPARE(state.size(), 17);
}

void tst_GuidedRehearsal::partialLedger()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const Rehearsal r = rehearse(*store, 3);
    // Six marks are the four of the first question and two of the second, which leaves
    // answer_onset of the second as the next step.
    markAll(*store, r.scene.examId, 6);
    const QJsonObject state = store->guidedRehearsalState(r.scene.examId);
    QCOMPARE(state.value("event_count").toInt(), 6);
    QCOMPARE(state.value("completed_questions").toInt(), 1);
    QCOMPARE(state.value("next_marker").toString(), QStringLiteral("answer_onset"));
    QCOMPARE(state.value("current_question").toObject().value("id").toString(), r.questions.at(1));
    // The marks lie 1000 ms apart from 1000 on, so the sixth is at 6000.
    QCOMPARE(state.value("last_elapsed_ms").toDouble(), 6000.0);
    const QJsonArray progress = state.value("progress").toArray();
    QCOMPARE(progress.at(0).toObject().value("complete"), QJsonValue(true));
    QCOMPARE(progress.at(0).toObject().value("answer_offset").toDouble(), 4000.0);
    const QJsonObject second = progress.at(1).toObject();
    QCOMPARE(second.value("complete"), QJsonValue(false));
    QCOMPARE(second.value("question_onset").toDouble(), 5000.0);
    QCOMPARE(second.value("question_offset").toDouble(), 6000.0);
    QVERIFY(second.value("answer_onset").isNull());
    QVERIFY(second.value("answer_offset").isNull());
}

void tst_GuidedRehearsal::completeLedger()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const Rehearsal r = rehearse(*store, 2);
    markAll(*store, r.scene.examId);
    const QJsonObject state = store->guidedRehearsalState(r.scene.examId);
    QCOMPARE(state.value("event_count").toInt(), 8);
    QCOMPARE(state.value("all_events_complete"), QJsonValue(true));
    // The default comes back for a value that isn't a string, so this demands an empty string and
    // would fail for a null or missing key.
    QCOMPARE(state.value("next_marker").toString(QStringLiteral("absent")), QString());
    QCOMPARE(state.value("current_question").toObject(), QJsonObject());
    for (const QJsonValue &entry : state.value("progress").toArray())
        QCOMPARE(entry.toObject().value("complete"), QJsonValue(true));
    // One event too many breaks the ledger.
    rawEvent(*store, r.scene.examId, r.questions.last(), markers[0], 9000);
    // The extra row has a later time and a valid marker name, so what is wrong with it is being
    // the ninth event where two questions allow eight.
    QCOMPARE(stateMessage(*store, r.scene.examId), QStringLiteral("Unexpected extra events; independent review required"));
}

void tst_GuidedRehearsal::snapshotChecks()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    // A scene without a frozen snapshot: its exam exists, so the message differs from the one for
    // an unknown id.
    const Scene draft = makeScene(*store);
    QCOMPARE(stateMessage(*store, draft.examId), QStringLiteral("Lock a reviewed rehearsal snapshot first"));
    QCOMPARE(stateMessage(*store, QStringLiteral("no-such-exam")), QStringLiteral("Record not found"));

    const Rehearsal r = rehearse(*store, 1);
    QJsonObject snapshot = store->listRecords(QStringLiteral("snapshots"), r.scene.examId).last().toObject();
    // The listed record carries its row id, which is taken off so that the payload written back
    // differs in the actor alone.
    snapshot.remove("id");
    snapshot.insert("actor", "Someone else");
    // The new payload is properly protected and can be read, but the digest column still belongs
    // to the old content. The comparison of the two is what catches the change.
    store->execute(QStringLiteral("UPDATE snapshots SET payload=? WHERE id=?"),
                   {store->protectPayload(snapshot), r.snapshotId});
    QCOMPARE(stateMessage(*store, r.scene.examId), QStringLiteral("Frozen snapshot integrity mismatch; do not run"));
}

void tst_GuidedRehearsal::emptyFrozenSet()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const Scene scene = makeScene(*store);
    // The digest is computed from this very payload, so the integrity check passes and the empty
    // question list itself is what gets refused.
    const QJsonObject snapshot{{"questions", QJsonArray()}, {"mode", "rehearsal_only_no_professional_package"}};
    StoreTransaction transaction(*store);
    store->insertRecord(QStringLiteral("snapshots"), snapshot,
                        {QStringLiteral("exam_id"), QStringLiteral("digest"), QStringLiteral("created_at")},
                        {scene.examId, KestrilonNext::jsonDigest(snapshot), QStringLiteral("2026-01-01T00:00:00.000Z")});
    transaction.commit();
    // Even with no current questions either.
    QCOMPARE(stateMessage(*store, scene.examId), QStringLiteral("Frozen and current question sets differ; create a new exam"));
}

void tst_GuidedRehearsal::questionSetChecks()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const Rehearsal r = rehearse(*store, 2);
    const QString q = r.questions.last();
    // Approval alone never fails the state.
    store->execute(QStringLiteral("UPDATE questions SET approved_digest=NULL WHERE id=?"), {q});
    QCOMPARE(stateMessage(*store, r.scene.examId), QStringLiteral("<no error>"));

    QJsonObject record = store->loadRecord(QStringLiteral("questions"), q);
    // The id and the approval are taken off the loaded record so that the payload written back
    // differs in its wording.
    record.remove("id");
    record.remove("approved");
    // Kept as raw bytes, so the later restore puts back exactly what was stored.
    const QByteArray original =
        store->queryRow(QStringLiteral("SELECT payload FROM questions WHERE id=?"), {q}).value(0).toByteArray();
    record.insert("text", "Did you take the other van?");
    store->execute(QStringLiteral("UPDATE questions SET payload=? WHERE id=?"), {store->protectPayload(record), q});
    QCOMPARE(stateMessage(*store, r.scene.examId), QStringLiteral("Current wording differs from the frozen snapshot"));
    store->execute(QStringLiteral("UPDATE questions SET payload=? WHERE id=?"), {original, q});
    // With the old payload back the state reads again, which shows that the wording alone caused
    // the refusal.
    QCOMPARE(stateMessage(*store, r.scene.examId), QStringLiteral("<no error>"));

    // A superseded question drops out of the current set, leaving one current question against two
    // frozen ones.
    store->execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE id=?"), {q});
    QCOMPARE(stateMessage(*store, r.scene.examId), QStringLiteral("Frozen and current question sets differ; create a new exam"));
}

void tst_GuidedRehearsal::ledgerChecks_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("marker out of order") << "marker out of order"
                                         << "Events do not follow frozen order; do not guess a continuation";
    QTest::newRow("question out of order") << "question out of order"
                                           << "Events do not follow frozen order; do not guess a continuation";
    QTest::newRow("clock reversed") << "clock reversed" << "Event clock reversed";
    // Two marks at the same millisecond are accepted; the clock may stand still but not run
    // backwards.
    QTest::newRow("equal times") << "equal times" << "<no error>";
}

void tst_GuidedRehearsal::ledgerChecks()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const Rehearsal r = rehearse(*store, 2);
    const QString exam = r.scene.examId;
    if (what == QLatin1String("marker out of order")) {
        // A question_offset as the very first event, without the onset that has to come before it.
        rawEvent(*store, exam, r.questions[0], markers[1], 10);
    } else if (what == QLatin1String("question out of order")) {
        // A valid first marker, but for the second question while the first has no marks.
        rawEvent(*store, exam, r.questions[1], markers[0], 10);
    } else {
        rawEvent(*store, exam, r.questions[0], markers[0], 500);
        // After a mark at 500, a time of 499 is reversed and 500 is accepted. Both clock rows of
        // the table share this branch.
        rawEvent(*store, exam, r.questions[0], markers[1], what == QLatin1String("clock reversed") ? 499 : 500);
    }
    QCOMPARE(stateMessage(*store, exam), message);
}

void tst_GuidedRehearsal::guidedMarks()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const Rehearsal r = rehearse(*store, 2, false);
    const QString exam = r.scene.examId;
    // The last two arguments are the elapsed time and the number of events the caller has seen.
    // The second lets the store detect a request based on an outdated view.
    QCOMPARE(messageOf([&] { store->recordGuidedMark(exam, r.questions[0], markers[0], 0, 0); }),
             QStringLiteral("Only an active rehearsal accepts guided marks"));
    start(*store, exam);
    store->recordGuidedMark(exam, r.questions[0], markers[0], 100, 0);
    // A double click sends the count it saw before the first click landed.
    QCOMPARE(messageOf([&] { store->recordGuidedMark(exam, r.questions[0], markers[0], 100, 0); }),
             QStringLiteral("Stale/duplicate mark request; inspect the saved event ledger"));
    const QString mismatch = QStringLiteral("Mark does not match the exact next frozen question/stage");
    // The count of 1 is correct in both calls, so the stale check passes. The first names the
    // wrong question, the second skips question_offset of the right one.
    QCOMPARE(messageOf([&] { store->recordGuidedMark(exam, r.questions[1], markers[1], 200, 1); }), mismatch);
    QCOMPARE(messageOf([&] { store->recordGuidedMark(exam, r.questions[0], markers[2], 200, 1); }), mismatch);
    // The refused requests left no trace: the ledger still holds the one accepted mark.
    QCOMPARE(store->guidedRehearsalState(exam).value("event_count").toInt(), 1);
    // The mark writer's own checks still apply.
    QCOMPARE(messageOf([&] { store->recordGuidedMark(exam, r.questions[0], markers[1], 99, 1); }),
             QStringLiteral("Reversed event time"));
    // Continues after the existing mark and fills the ledger up to its eight events.
    markAll(*store, exam);
    // The count of 8 is correct, but a complete ledger has no next stage, so no question and
    // marker can match.
    QCOMPARE(messageOf([&] { store->recordGuidedMark(exam, r.questions[1], markers[0], 99999, 8); }), mismatch);
    store->transitionExam(exam, QStringLiteral("paused"), revision(*store, exam));
    // A paused rehearsal keeps its ledger and keeps reporting it.
    const QJsonObject paused = store->guidedRehearsalState(exam);
    QCOMPARE(paused.value("state").toString(), QStringLiteral("paused"));
    QCOMPARE(paused.value("event_count").toInt(), 8);
}

void tst_GuidedRehearsal::approvalLapseAfterFreeze()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const Rehearsal r = rehearse(*store, 1);
    // Clearing the approval doesn't stop the state from being read, as questionSetChecks() shows,
    // but it does stop a new mark.
    store->execute(QStringLiteral("UPDATE questions SET approved_digest=NULL WHERE id=?"), {r.questions[0]});
    QCOMPARE(messageOf([&] { store->recordGuidedMark(r.scene.examId, r.questions[0], markers[0], 0, 0); }),
             QStringLiteral("Question dependencies changed; stop and review instead of continuing"));
    // The refusal comes before anything is written.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM events")), 0LL);
}

void tst_GuidedRehearsal::plannedDraftsGuardMarks()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    freezePlanned(*store, scene);
    start(*store, scene.examId);
    // One mark is made while the context is still unchanged, which is why the request below passes
    // a count of 1.
    markAll(*store, scene.examId, 1);
    // A context save while rehearsing leaves the frozen exam alone but stops its marks.
    saveContext(*store, scene);
    // The state can still be read after the context save. Taking the question and marker from it
    // makes the request correct in every other way, so the changed context is the reason for the
    // refusal.
    const QJsonObject state = store->guidedRehearsalState(scene.examId);
    QCOMPARE(messageOf([&] {
                 store->recordGuidedMark(scene.examId,
                                         state.value("current_question").toObject().value("id").toString(),
                                         state.value("next_marker").toString(), 5000, 1);
             }),
             QStringLiteral("Case plan or examinee context changed; regenerate drafts (or create a new exam if frozen)"));
}

void tst_GuidedRehearsal::completion()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("guided.ksnext")));
    const Rehearsal r = rehearse(*store, 2);
    const QString exam = r.scene.examId;
    // Seven of the eight marks: the last answer_offset is missing, and that is enough to refuse
    // completion.
    markAll(*store, exam, 7);
    QCOMPARE(messageOf([&] { store->completeGuidedRehearsal(exam, revision(*store, exam)); }),
             QStringLiteral("Cannot complete: one or more frozen questions have missing events"));
    markAll(*store, exam);
    // The ledger is complete by now, so the revision, one too low, is what gets refused.
    QCOMPARE(messageOf([&] { store->completeGuidedRehearsal(exam, revision(*store, exam) - 1); }),
             QStringLiteral("Stale state revision"));
    store->completeGuidedRehearsal(exam, revision(*store, exam));
    QCOMPARE(stateOf(*store, exam), QStringLiteral("completed"));
    // A completed exam still reports its ledger state.
    QCOMPARE(store->guidedRehearsalState(exam).value("state").toString(), QStringLiteral("completed"));
}

// The store tests need no widgets, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(tst_GuidedRehearsal)

#include "tst_GuidedRehearsal.moc"
