/*
 * Exercises how the store saves and reads back examinee intake: which texts and payloads it
 * accepts, how versions chain, and which exams a save invalidates. Small helpers build a valid
 * payload and replace single parts of it, so a refusal can be traced to one change. A store test
 * opens its own store, builds a scene, saves with the id of the version it takes to be current (an
 * empty id for the first), then checks the state object or counts rows. Errors are compared as
 * exact text through messageOf, so rewording a message in the store breaks these tests.
 */
#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/intake/ExamineeIntake.h"

using namespace StoreTest;
using KestrilonNext::Store;

namespace {

// Builds a payload that is accepted as a first version. The default reason is a null QString,
// which QJsonValue stores as an empty string and not as JSON null; that matters because a null
// reason is refused. A later version needs a non-blank reason passed in.
QJsonObject intake(const QString &revisionReason = QString())
{
    return QJsonObject{{"contract", "examinee-intake-1"},
                       {"reference", "Interview 3, room B"},
                       {"revision_reason", revisionReason},
                       {"fields", KestrilonNext::defaultIntakeFields()},
                       {"use_confirmed", true}};
}

// Replaces one fact and leaves the other fields as they were. The payload is taken by value, and
// toObject() returns a copy of the nested object, so the changed fields must be inserted back or
// the edit would be lost.
QJsonObject withFact(QJsonObject payload, const QString &field, const QJsonObject &fact)
{
    QJsonObject fields = payload.value(QStringLiteral("fields")).toObject();
    fields.insert(field, fact);
    payload.insert(QStringLiteral("fields"), fields);
    return payload;
}

// A complete fact with exactly the four permitted keys. Refusal rows start from it and break one
// key at a time, so it must itself stay valid.
QJsonObject reported(const QString &value = QStringLiteral("Dana"))
{
    return QJsonObject{{"state", "reported"}, {"value", value}, {"source_reference", "Interview 3"}, {"purpose", "Addressing"}};
}

}

// Qt Test runs the private slots in declaration order and calls a slot ending in _data first to
// fill the table for its namesake. The tests share no members. Where a store is used, it is
// declared after the folders object and therefore destroyed before it; keep that order.
class tst_ExamineeIntake : public QObject
{
    Q_OBJECT

private slots:
    void fieldCodesAndDefaults();
    void textRule_data();
    void textRule();
    void firstVersion();
    void versionChain();
    void payloadRefusals_data();
    void payloadRefusals();
    void linkAndRehearsalRefusals();
    void saveInvalidatesOnlyTheExamineesOpenExams();
    void examineesHaveIndependentChains();
    void brokenChainIsReported();
    void stateOfAnExamineeWithoutIntake();
};

void tst_ExamineeIntake::fieldCodesAndDefaults()
{
    // The list comparison fixes the order of the codes as well as their spelling. The size check
    // below then rules out extra default fields, which the loop over known codes would not notice.
    const QStringList codes = KestrilonNext::intakeFieldCodes();
    QCOMPARE(codes, QStringList({"preferred_name", "aliases", "birth_information_and_precision",
                                 "identity_verification_reference", "spoken_languages", "reading_comprehension",
                                 "interpreter_and_accessibility", "occupation", "relevant_education",
                                 "relevant_functional_background", "prior_examination_reference",
                                 "contact_purpose_and_restrictions"}));
    const QJsonObject defaults = KestrilonNext::defaultIntakeFields();
    QCOMPARE(defaults.size(), 12);
    // The default value is JSON null while reference and purpose are empty strings. The two are
    // not interchangeable: a payload whose unanswered value is an empty string is refused.
    for (const QString &code : codes)
        QCOMPARE(defaults.value(code).toObject(),
                 (QJsonObject{{"state", "not_asked"}, {"value", QJsonValue::Null}, {"source_reference", ""}, {"purpose", ""}}));
}

// Rows for the bare text rule, without a store. The limit is inclusive: three characters pass with
// a limit of 3 and four do not. The required flag only matters for blank text, and a value that is
// not a string fails even when the text is optional.
void tst_ExamineeIntake::textRule_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("required");
    QTest::addColumn<QString>("message");
    const QString bad = QStringLiteral("Intake text is missing, invalid or too long");
    QTest::newRow("ok") << QJsonValue("abc") << 3 << true << "<no error>";
    QTest::newRow("too long") << QJsonValue("abcd") << 3 << false << bad;
    QTest::newRow("not a string") << QJsonValue(5) << 3 << false << bad;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 3 << false << bad;
    // Two spaces are within the limit of 3, so this row fails only because whitespace does not
    // count as content for a required text.
    QTest::newRow("blank required") << QJsonValue("  ") << 3 << true << bad;
    QTest::newRow("empty optional") << QJsonValue("") << 3 << false << "<no error>";
    // Tab and line feed are the control characters shown to pass; carriage return and escape below
    // get their own message, distinct from the length and type failure.
    QTest::newRow("tab and line feed") << QJsonValue("a\tb\nc") << 10 << true << "<no error>";
    QTest::newRow("carriage return") << QJsonValue("a\rb") << 10 << true << "Unsupported control character in intake text";
    // The literal is split because a hex escape takes as many hex digits as follow it. Written in
    // one piece, the letter b would be read as part of the escape.
    QTest::newRow("escape") << QJsonValue(QStringLiteral("a\x1b" "b")) << 10 << true << "Unsupported control character in intake text";
}

void tst_ExamineeIntake::textRule()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, limit);
    QFETCH(bool, required);
    QFETCH(QString, message);
    QCOMPARE(messageOf([&] { KestrilonNext::checkIntakeText(value, limit, required); }), message);
}

// Saves with an empty predecessor id, which is how a first version is requested, and checks the
// stored record and the summary around it.
void tst_ExamineeIntake::firstVersion()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // The actor is given with surrounding spaces on purpose; the record must hold the trimmed
    // name.
    const QString id = store->saveExamineeIntake(scene.caseId, scene.personId, intake(), QStringLiteral(" Examiner A "), QString());
    const QJsonObject state = store->examineeIntakeState(scene.caseId, scene.personId);
    QCOMPARE(state.value(QStringLiteral("contract")).toString(), QStringLiteral("examinee-intake-state-1"));
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("operator_declared_private_intake"));
    const QJsonObject latest = state.value(QStringLiteral("latest")).toObject();
    QCOMPARE(latest.value(QStringLiteral("id")).toString(), id);
    QCOMPARE(latest.value(QStringLiteral("case_id")).toString(), scene.caseId);
    // The fallback text tells an empty string from an absent or null entry. Without it, toString()
    // would return an empty string in all of these cases and the check would prove nothing.
    QCOMPARE(latest.value(QStringLiteral("previous_id")).toString(QStringLiteral("absent")), QString());
    QCOMPARE(latest.value(QStringLiteral("version")).toInt(), 1);
    QCOMPARE(latest.value(QStringLiteral("subject_id")).toString(), scene.personId);
    QCOMPARE(latest.value(QStringLiteral("actor")).toString(), QStringLiteral("Examiner A"));
    QCOMPARE(latest.value(QStringLiteral("fields")).toObject(), KestrilonNext::defaultIntakeFields());
    // Only states that occur are counted, so twelve default fields give a single entry and no zero
    // entries for the other states.
    QCOMPARE(state.value(QStringLiteral("field_state_counts")).toObject(), (QJsonObject{{"not_asked", 12}}));
    QCOMPARE(state.value(QStringLiteral("versions")).toArray().size(), 1);
    // Private: never a shared case source, only the one creation audit row.
    QCOMPARE(store->sharedCaseSources(scene.caseId).size(), 1);
    // The count helper is compared with a long long literal because QCOMPARE needs both sides to
    // have the same type.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=?"), {id}), 1LL);
}

// Walks a chain from version 1 to version 2. The caller names the version it last loaded, and a
// save is refused when that is no longer the latest, so two editors cannot silently overwrite each
// other.
void tst_ExamineeIntake::versionChain()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString v1 = store->saveExamineeIntake(scene.caseId, scene.personId, intake(), QStringLiteral("A"), QString());
    const QString stale = QStringLiteral("Intake changed; load the current version before saving. Existing data was not overwritten");
    // An empty predecessor is out of date once v1 exists. A reason is supplied here so that the
    // refusal cannot come from the blank-reason rule.
    QCOMPARE(messageOf([&] {
                 store->saveExamineeIntake(scene.caseId, scene.personId, intake(QStringLiteral("x")), QStringLiteral("A"), QString());
             }),
             stale);
    // The predecessor is right this time, but the reason is empty. The first version was accepted
    // with the same payload, so a reason becomes mandatory only when there is something to revise.
    QCOMPARE(messageOf([&] { store->saveExamineeIntake(scene.caseId, scene.personId, intake(), QStringLiteral("A"), v1); }),
             QStringLiteral("Intake text is missing, invalid or too long"));
    const QJsonObject second = withFact(intake(QStringLiteral("Name corrected")), QStringLiteral("preferred_name"), reported());
    const QString v2 = store->saveExamineeIntake(scene.caseId, scene.personId, second, QStringLiteral("A"), v1);
    // Repeats the call that has just succeeded. v1 has been superseded by v2, so the same
    // arguments are now stale and no third version appears in the count below.
    QCOMPARE(messageOf([&] { store->saveExamineeIntake(scene.caseId, scene.personId, second, QStringLiteral("A"), v1); }), stale);
    const QJsonObject state = store->examineeIntakeState(scene.caseId, scene.personId);
    const QJsonArray versions = state.value(QStringLiteral("versions")).toArray();
    QCOMPARE(versions.size(), 2);
    QCOMPARE(versions.at(1).toObject().value(QStringLiteral("previous_id")).toString(), v1);
    QCOMPARE(versions.at(1).toObject().value(QStringLiteral("version")).toInt(), 2);
    QCOMPARE(state.value(QStringLiteral("latest")).toObject().value(QStringLiteral("id")).toString(), v2);
    // One of the twelve fields moved from not_asked to reported, hence 11 and 1. The counts
    // describe the latest version and are not summed over both.
    QCOMPARE(state.value(QStringLiteral("field_state_counts")).toObject(), (QJsonObject{{"not_asked", 11}, {"reported", 1}}));
}

// Each row gives a payload, an actor and the expected message. A few accepted rows sit beside the
// refusals to mark where a limit or rule ends.
void tst_ExamineeIntake::payloadRefusals_data()
{
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QString>("actor");
    QTest::addColumn<QString>("message");
    const QJsonObject ok = intake();
    // Returns a changed copy of the valid payload, so rows do not affect each other. Passing an
    // undefined value drops the key, which is how an absent entry is told apart from a null one.
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject p = ok;
        if (value.isUndefined())
            p.remove(QLatin1String(key));
        else
            p.insert(QLatin1String(key), value);
        return p;
    };
    QJsonObject eleven = KestrilonNext::defaultIntakeFields();
    eleven.remove(QStringLiteral("aliases"));
    // Still has twelve entries, since one known field is swapped for an unknown name. It therefore
    // gets past a check on the number of fields and reaches the check on each fact, as its
    // different message shows.
    QJsonObject renamed = eleven;
    renamed.insert(QStringLiteral("nickname"), KestrilonNext::defaultIntakeFields().value(QStringLiteral("aliases")));
    QJsonObject notObject = KestrilonNext::defaultIntakeFields();
    notObject.insert(QStringLiteral("aliases"), QStringLiteral("none"));

    QTest::newRow("extra key") << with("notes", "x") << "A" << "Unsupported intake field";
    QTest::newRow("contract") << with("contract", "examinee-intake-2") << "A"
                              << "Explicit synthetic private-intake confirmation required";
    // The confirmation must be the JSON boolean; the text "true" does not count as consent to use
    // the data.
    QTest::newRow("confirmation text") << with("use_confirmed", "true") << "A"
                                       << "Explicit synthetic private-intake confirmation required";
    QTest::newRow("blank actor") << ok << " " << "Intake text is missing, invalid or too long";
    // Together with the next row this pins the actor limit: 512 characters are accepted and 513
    // refused.
    QTest::newRow("actor 513") << ok << QString(513, QLatin1Char('a')) << "Intake text is missing, invalid or too long";
    QTest::newRow("actor 512") << ok << QString(512, QLatin1Char('a')) << "<no error>";
    QTest::newRow("reference with return") << with("reference", "a\rb") << "A" << "Unsupported control character in intake text";
    QTest::newRow("reference with tab and line feed") << with("reference", "a\tb\nc") << "A" << "<no error>";
    QTest::newRow("no reference") << with("reference", QJsonValue::Undefined) << "A" << "Intake text is missing, invalid or too long";
    QTest::newRow("reason not text") << with("revision_reason", QJsonValue::Null) << "A"
                                     << "Intake text is missing, invalid or too long";
    QTest::newRow("eleven fields") << with("fields", eleven) << "A"
                                   << "Every intake field requires an explicit state; no silent defaults";
    // An array in place of the object gets the same message as an incomplete set of fields, not a
    // separate type error.
    QTest::newRow("fields array") << with("fields", QJsonArray()) << "A"
                                  << "Every intake field requires an explicit state; no silent defaults";
    QTest::newRow("unknown field") << with("fields", renamed) << "A" << "Unsupported intake fact";
    QTest::newRow("fact not object") << with("fields", notObject) << "A" << "Unsupported intake fact";
    // The key set of a fact is exact: a fifth key is refused here, and leaving out one of the four
    // is refused in the next row.
    QJsonObject fifth = reported();
    fifth.insert(QStringLiteral("note"), QStringLiteral("x"));
    QTest::newRow("fifth key") << withFact(ok, "aliases", fifth) << "A" << "Intake fact requires state/value/source/purpose only";
    QJsonObject missingKey = reported();
    missingKey.remove(QStringLiteral("purpose"));
    QTest::newRow("three keys") << withFact(ok, "aliases", missingKey) << "A"
                                << "Intake fact requires state/value/source/purpose only";
    // States are matched with regard to case, so a capital letter makes the state unknown.
    QJsonObject badState = reported();
    badState.insert(QStringLiteral("state"), QStringLiteral("Reported"));
    QTest::newRow("state") << withFact(ok, "aliases", badState) << "A" << "Explicit intake information state required";
    // A fact that states something needs a purpose and a non-blank value. The blank-value row uses
    // the disputed state to show that the rule is not limited to reported facts.
    QJsonObject noPurpose = reported();
    noPurpose.insert(QStringLiteral("purpose"), QString());
    QTest::newRow("reported without purpose") << withFact(ok, "aliases", noPurpose) << "A"
                                              << "Intake text is missing, invalid or too long";
    QJsonObject disputedBlank = reported(QStringLiteral("  "));
    disputedBlank.insert(QStringLiteral("state"), QStringLiteral("disputed"));
    QTest::newRow("disputed blank value") << withFact(ok, "aliases", disputedBlank) << "A"
                                          << "Intake text is missing, invalid or too long";
    QTest::newRow("value 2049") << withFact(ok, "aliases", reported(QString(2049, QLatin1Char('v')))) << "A"
                                << "Intake text is missing, invalid or too long";
    // For a declined fact even an empty string counts as a value and is refused; only null is
    // accepted. The last row shows that a source reference may still be kept with the refusal to
    // answer.
    QTest::newRow("declined empty value")
        << withFact(ok, "aliases", QJsonObject{{"state", "declined"}, {"value", ""}, {"source_reference", ""}, {"purpose", ""}})
        << "A" << "Unknown/not-asked/declined/not-applicable intake values must remain null";
    QTest::newRow("declined with reference")
        << withFact(ok, "aliases",
                    QJsonObject{{"state", "declined"}, {"value", QJsonValue::Null}, {"source_reference", "Interview"}, {"purpose", ""}})
        << "A" << "<no error>";
}

// Every row runs against its own store, so the row count afterwards reflects this one save.
void tst_ExamineeIntake::payloadRefusals()
{
    QFETCH(QJsonObject, payload);
    QFETCH(QString, actor);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    QCOMPARE(messageOf([&] { store->saveExamineeIntake(scene.caseId, scene.personId, payload, actor, QString()); }), message);
    // The scene brings one source row. An accepted intake adds a second, and a refused one must
    // leave the table as it was.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM sources")), message == "<no error>" ? 2LL : 1LL);
}

// Covers refusals that depend on the store's contents and not on the payload: a person not linked
// to the case, and an exam that is under way.
void tst_ExamineeIntake::linkAndRehearsalRefusals()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString unlinked = store->createPerson(person(QStringLiteral("Avi")));
    QCOMPARE(messageOf([&] { store->saveExamineeIntake(scene.caseId, unlinked, intake(), QStringLiteral("A"), QString()); }),
             QStringLiteral("Link the examinee to this case first"));
    // The paused exam comes from the second scene, yet the save below is for the first. An active
    // rehearsal therefore blocks intake changes beyond the examinee's own exams.
    const Scene other = makeScene(*store);
    forceState(*store, other.examId, QStringLiteral("paused"));
    // Even an invalid payload is refused first for the rehearsal.
    QCOMPARE(messageOf([&] {
                 store->saveExamineeIntake(scene.caseId, scene.personId, QJsonObject(), QStringLiteral("A"), QString());
             }),
             QStringLiteral("Stop active rehearsal before changing examinee intake"));
    // Each of the two scenes contributes one source, so 2 means that neither refused save stored
    // an intake.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM sources")), 2LL);
}

// Sets up four exams: a draft, a ready and a completed one for the examinee, and one for another
// participant in the same case. Saving the intake must touch the first two only.
void tst_ExamineeIntake::saveInvalidatesOnlyTheExamineesOpenExams()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString ready = store->createExam(scene.caseId, scene.personId, QJsonObject());
    const QString completed = store->createExam(scene.caseId, scene.personId, QJsonObject());
    const QString otherPerson = store->createPerson(person(QStringLiteral("Avi")));
    store->linkParticipant(scene.caseId, otherPerson);
    const QString otherExam = store->createExam(scene.caseId, otherPerson, QJsonObject());
    QMap<QString, qlonglong> revisions;
    for (const QString &exam : {scene.examId, ready, completed, otherExam}) {
        // The question is added before the checkbox is confirmed because adding a question deletes
        // the exam's preparation rows.
        const QString q = store->addManualQuestion(exam, manualQuestion());
        QJsonObject loaded = store->loadRecord(QStringLiteral("questions"), q);
        // The approval digest is taken over the question without its approved entry. It is written
        // straight to the table, giving each exam one approval that could be lost.
        loaded.remove(QStringLiteral("approved"));
        store->execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"), {KestrilonNext::jsonDigest(loaded), q});
        store->confirmPreparationStep(exam, QStringLiteral("identity"), QStringLiteral("A"), true);
        // Recorded after the setup calls, so the later comparison measures only what the intake
        // save itself adds.
        revisions[exam] = revisionOf(*store, exam);
    }
    forceState(*store, ready, QStringLiteral("ready"));
    forceState(*store, completed, QStringLiteral("completed"));
    store->saveExamineeIntake(scene.caseId, scene.personId, intake(), QStringLiteral("A"), QString());
    for (const QString &exam : {scene.examId, ready}) {
        // An affected exam gains exactly one revision and loses its preparation rows, because the
        // confirmations were made before the intake changed.
        QCOMPARE(revisionOf(*store, exam), revisions[exam] + 1);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations WHERE exam_id=?"), {exam}), 0LL);
        // Approvals are left alone.
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions WHERE exam_id=? AND approved_digest IS NOT NULL"), {exam}),
                 1LL);
    }
    // The ready exam keeps its state although its preparation has been cleared; the save does not
    // send it back to draft.
    QCOMPARE(stateOf(*store, ready), QStringLiteral("ready"));
    // The completed exam and the other participant's exam keep both their revision and their one
    // preparation row.
    for (const QString &exam : {completed, otherExam}) {
        QCOMPARE(revisionOf(*store, exam), revisions[exam]);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations WHERE exam_id=?"), {exam}), 1LL);
    }
}

// Two people in the same case can each start with an empty predecessor. If the chain belonged to
// the case, the second save would be refused as stale.
void tst_ExamineeIntake::examineesHaveIndependentChains()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString otherPerson = store->createPerson(person(QStringLiteral("Avi")));
    store->linkParticipant(scene.caseId, otherPerson);
    const QString mine = store->saveExamineeIntake(scene.caseId, scene.personId, intake(), QStringLiteral("A"), QString());
    const QString theirs = store->saveExamineeIntake(scene.caseId, otherPerson, intake(), QStringLiteral("A"), QString());
    store->saveExamineeIntake(scene.caseId, scene.personId, intake(QStringLiteral("update")), QStringLiteral("A"), mine);
    QCOMPARE(store->examineeIntakeState(scene.caseId, scene.personId).value(QStringLiteral("versions")).toArray().size(), 2);
    const QJsonObject state = store->examineeIntakeState(scene.caseId, otherPerson);
    QCOMPARE(state.value(QStringLiteral("versions")).toArray().size(), 1);
    QCOMPARE(state.value(QStringLiteral("latest")).toObject().value(QStringLiteral("id")).toString(), theirs);
}

// Reading the state checks the links between versions and reports an error instead of returning a
// doubtful history.
void tst_ExamineeIntake::brokenChainIsReported()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString v1 = store->saveExamineeIntake(scene.caseId, scene.personId, intake(), QStringLiteral("A"), QString());
    store->saveExamineeIntake(scene.caseId, scene.personId, intake(QStringLiteral("r")), QStringLiteral("A"), v1);
    // A version whose predecessor is not the one before it.
    QJsonObject forged = store->loadRecord(QStringLiteral("sources"), v1);
    // The record's own id and case are removed before it is inserted again. The case is supplied
    // separately, as a column name with its value.
    forged.remove(QStringLiteral("id"));
    forged.remove(QStringLiteral("case_id"));
    forged.insert(QStringLiteral("previous_id"), v1);
    {
        KestrilonNext::StoreTransaction t(*store);
        store->insertRecord(QStringLiteral("sources"), forged, {QStringLiteral("case_id")}, {scene.caseId});
        t.commit();
    }
    QCOMPARE(messageOf([&] { store->examineeIntakeState(scene.caseId, scene.personId); }),
             QStringLiteral("Intake version chain is inconsistent"));
}

// Having no intake is a normal state with empty containers and a status of its own. An unknown
// person is an error, as the last check shows.
void tst_ExamineeIntake::stateOfAnExamineeWithoutIntake()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QJsonObject state = store->examineeIntakeState(scene.caseId, scene.personId);
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("not_recorded"));
    QCOMPARE(state.value(QStringLiteral("latest")).toObject(), QJsonObject());
    QCOMPARE(state.value(QStringLiteral("versions")).toArray(), QJsonArray());
    QCOMPARE(state.value(QStringLiteral("field_state_counts")).toObject(), QJsonObject());
    QCOMPARE(state.value(QStringLiteral("notice")).toString(),
             QStringLiteral("Case-scoped reported intake, not verified core identity, clinical suitability, credibility or "
                            "employment ranking. Unknown/refused values are not adverse evidence. No automatic question "
                            "bindings or disclosure."));
    QCOMPARE(messageOf([&] { store->examineeIntakeState(scene.caseId, QStringLiteral("nobody")); }),
             QStringLiteral("Record not found"));
}

// Supplies a main() without GUI support. The moc output is included after it because the Q_OBJECT
// class is defined in a source file and its generated code needs the full class definition.
QTEST_GUILESS_MAIN(tst_ExamineeIntake)

#include "tst_ExamineeIntake.moc"
