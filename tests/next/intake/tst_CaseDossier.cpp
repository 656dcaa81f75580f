/*
 * Checks dossier entries at three levels: the standalone validator and scope predicate, saving
 * through a Store, and the projection read back from it. Small builders produce a valid entry,
 * which the tests then bend to provoke a particular refusal or side effect. The store-backed tests
 * open a store of their own, build one or more scenes, save entries and then compare ids, table
 * counts, exam revisions or projected fields. Refusals are compared as exact message text, so both
 * the wording and which check fires first are pinned here.
 */
#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/intake/CaseDossier.h"

using namespace StoreTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;
using KestrilonNext::validateCaseDossierEntry;

namespace {

// Baseline entry that passes validation as it stands, which the "valid" row confirms. Equal
// arguments give equal objects, and the duplicate tests depend on that: adding anything variable
// here, such as a timestamp, would make a repeated save look like a new claim.
QJsonObject entry(const QString &sourceId, const QString &text = QStringLiteral("The van left at night"))
{
    // Several fields depend on each other. An "approximate" precision needs a non-empty
    // event_time, related_ids has to be present even when empty, and use_confirmed has to be a
    // JSON boolean. Changing one of these breaks the many tests that start from this object.
    return QJsonObject{
        {"contract", "case-dossier-entry-1"},
        {"kind", "event"},
        {"status", "reported"},
        {"scope", "case_shared"},
        {"source_id", sourceId},
        {"text", text},
        {"time_precision", "approximate"},
        {"event_time", "early May"},
        {"related_ids", QJsonArray()},
        {"use_confirmed", true},
    };
}

// Sets scope and subject_id together because saving refuses either without the other: a shared
// entry with a subject and a private entry without one both fail.
QJsonObject privateEntry(const QString &sourceId, const QString &subject, const QString &text = QStringLiteral("Said he was home"))
{
    QJsonObject e = entry(sourceId, text);
    e.insert(QStringLiteral("scope"), QStringLiteral("participant_private"));
    e.insert(QStringLiteral("subject_id"), subject);
    return e;
}

// Works on a copy, so the caller's base stays usable for further saves. Source, scope and subject
// carry over from the base, which matters because a revision may not change scope or examinee. The
// reason is filled in because an entry with supersedes and a blank reason fails validation.
QJsonObject revise(const QJsonObject &base, const QString &supersedes, const QString &text)
{
    QJsonObject e = base;
    e.insert(QStringLiteral("supersedes"), supersedes);
    e.insert(QStringLiteral("revision_reason"), QStringLiteral("Corrected by the witness"));
    e.insert(QStringLiteral("text"), text);
    return e;
}

// Keeps the projection's own order, so comparing the result checks order as well as membership. A
// projection without an "entries" key yields an empty list, the same as one with no entries.
QStringList entryIds(const QJsonObject &projection)
{
    QStringList ids;
    for (const QJsonValue &value : projection.value(QStringLiteral("entries")).toArray())
        ids << value.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

// The subject_id on the source record is what ties it to one examinee; a shared entry or another
// examinee's entry built on it is refused. The information_status reappears in projections as
// source_information_status.
QString privateSource(Store &store, const QString &caseId, const QString &subject)
{
    QJsonObject record = source(QStringLiteral("Interview notes"));
    record.insert(QStringLiteral("subject_id"), subject);
    record.insert(QStringLiteral("information_status"), QStringLiteral("reported_synthetic"));
    return store.addSource(caseId, record);
}

// A second examinee linked to the scene's case, with a draft examination of their own.
struct Second
{
    QString personId;
    QString examId;
};

// Linking the person to the case is what allows private entries about them; without the link the
// save is refused, as the "private unlinked" row shows. The scene's own examinee and exam are left
// as they were, so tests can compare the two.
Second addSecondExaminee(Store &store, const Scene &scene)
{
    Second second;
    second.personId = store.createPerson(person(QStringLiteral("Avi Cohen")));
    store.linkParticipant(scene.caseId, second.personId);
    second.examId = store.createExam(scene.caseId, second.personId, QJsonObject());
    return second;
}

// Writes the approval straight into the table, giving tests an approved question without an
// approval workflow. The "approved" key is dropped before hashing so that the digest covers the
// question's content and not its approval flag; removing an absent key does nothing.
void approve(Store &store, const QString &questionId)
{
    QJsonObject question = store.loadRecord(QStringLiteral("questions"), questionId);
    question.remove(QStringLiteral("approved"));
    store.execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"),
                  {KestrilonNext::jsonDigest(question), questionId});
}

}

// Qt Test runs the private slots as test functions and pairs a slot ending in _data with the one
// of the same name, so the two have to be renamed together. The class holds no fields, so no state
// passes between tests through it.
class tst_CaseDossier : public QObject
{
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void scopeTest_data();
    void scopeTest();
    void savedRecordCarriesAttribution();
    void sameClaimTwiceWritesOnce();
    void revisionChain();
    void identicalHistoricalClaimIsRefused();
    void saveRefusals_data();
    void saveRefusals();
    void relationsFollowVisibility();
    void activeRehearsalAnywhereBlocksSaving();
    void sharedEntryInvalidatesOpenExamsOfTheCase();
    void privateEntryInvalidatesOnlyItsExaminee();
    void projectionViews();
    void emptyProjection();
    void inconsistentStoredDossierFailsReaders();
};

// Most rows change a single field of a valid entry, so the expected message points at one rule.
// Where a row breaks two rules, the message shows which check comes first.
void tst_CaseDossier::validation_data()
{
    QTest::addColumn<QJsonObject>("submitted");
    QTest::addColumn<QString>("message");
    const QJsonObject ok = entry(QStringLiteral("s1"));
    // Returns an altered copy of the valid entry. An Undefined value removes the key, whereas an
    // empty string keeps it with blank content, so absence and blankness can be tested separately:
    // with("contract", Undefined) has no contract, with("source_id", "") still has a source_id.
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject e = ok;
        if (value.isUndefined())
            e.remove(QLatin1String(key));
        else
            e.insert(QLatin1String(key), value);
        return e;
    };
    // Builds r0 to r20, then a copy without r20, to sit on either side of the limit of 20 related
    // entries. The ids are distinct so that the duplicate check cannot be what refuses the longer
    // list.
    QJsonArray twentyOne;
    for (int i = 0; i < 21; ++i)
        twentyOne.append(QStringLiteral("r%1").arg(i));
    QJsonArray twenty = twentyOne;
    twenty.removeLast();

    QTest::newRow("valid") << ok << "<no error>";
    QTest::newRow("extra key first") << with("notes", QJsonValue(1)) << "Unsupported dossier field";
    // The contract is wrong here too, yet the unsupported field is reported, so key names are
    // checked before values.
    QTest::newRow("extra key with bad values")
        << QJsonObject{{"zz", 1}, {"contract", 5}} << "Unsupported dossier field";
    // The length limit is inclusive: 8000 characters pass and 8001 fail. The baseline has no
    // location, so the other rows also show that the field is optional.
    QTest::newRow("location 8000") << with("location", QString(8000, QLatin1Char('x'))) << "<no error>";
    QTest::newRow("location 8001") << with("location", QString(8001, QLatin1Char('x')))
                                   << "Dossier values require bounded plain text";
    // A value of the wrong type gets the same message as one that is too long.
    QTest::newRow("number location") << with("location", 7) << "Dossier values require bounded plain text";
    // Line feed and tab are the control characters accepted here; a carriage return is refused, so
    // text with Windows line endings does not pass unchanged.
    QTest::newRow("line feed and tab") << with("text", "one\ntwo\tthree") << "<no error>";
    QTest::newRow("carriage return") << with("text", "one\rtwo") << "Unsupported control character in dossier text";
    // Confirmation has to be the boolean true. The string "true" and the number 1 are not
    // converted.
    QTest::newRow("confirmation as text") << with("use_confirmed", "true")
                                          << "Explicit synthetic use and disclosure confirmation required";
    QTest::newRow("confirmation as number") << with("use_confirmed", 1)
                                            << "Explicit synthetic use and disclosure confirmation required";
    // A missing contract shares its message with a missing confirmation, so the text alone does
    // not tell the two apart.
    QTest::newRow("no contract") << with("contract", QJsonValue::Undefined)
                                 << "Explicit synthetic use and disclosure confirmation required";
    QTest::newRow("kind") << with("kind", "rumour") << "Choose an explicit dossier entry kind";
    // Matching is case-sensitive: "Reported" is refused although "reported" is valid.
    QTest::newRow("status") << with("status", "Reported") << "Explicit source/assertion status required";
    QTest::newRow("scope") << with("scope", "private") << "Explicit disclosure scope required";
    // Whitespace alone counts as no text, and an empty source id falls under the same message
    // because claim and source are required together.
    QTest::newRow("blank text") << with("text", "  ") << "One sourced claim is required";
    QTest::newRow("no source") << with("source_id", "") << "One sourced claim is required";
    QTest::newRow("precision") << with("time_precision", "exact") << "Declare event-time precision";
    // With unknown precision the time has to be empty. Three spaces count as empty, and leaving
    // out the key altogether is accepted as well.
    QJsonObject unknownBlank = with("time_precision", "unknown");
    unknownBlank.insert(QStringLiteral("event_time"), QStringLiteral("   "));
    QTest::newRow("unknown with spaces") << unknownBlank << "<no error>";
    QJsonObject unknownMissing = with("time_precision", "unknown");
    unknownMissing.remove(QStringLiteral("event_time"));
    QTest::newRow("unknown without time") << unknownMissing << "<no error>";
    QTest::newRow("approximate without time") << with("event_time", "")
                                              << "Unknown event time must stay empty; otherwise enter the declared time/range";
    // Only the precision is changed, so the baseline's "early May" is still there and contradicts
    // "unknown".
    QJsonObject unknownWithTime = with("time_precision", "unknown");
    QTest::newRow("unknown with time") << unknownWithTime
                                       << "Unknown event time must stay empty; otherwise enter the declared time/range";
    // An absent list and a non-array value both get the limit message, although neither has too
    // many elements.
    QTest::newRow("no related ids") << with("related_ids", QJsonValue::Undefined)
                                    << "At most 20 explicit related entries allowed";
    QTest::newRow("related not array") << with("related_ids", "r1") << "At most 20 explicit related entries allowed";
    QTest::newRow("21 related") << with("related_ids", twentyOne) << "At most 20 explicit related entries allowed";
    QTest::newRow("20 related") << with("related_ids", twenty) << "<no error>";
    // Blank, repeated and non-string ids share one message. The number 1 is not turned into the id
    // "1".
    QTest::newRow("empty related") << with("related_ids", QJsonArray{"r1", ""}) << "Related entries must be distinct IDs";
    QTest::newRow("repeated related") << with("related_ids", QJsonArray{"r1", "r1"}) << "Related entries must be distinct IDs";
    QTest::newRow("numeric related") << with("related_ids", QJsonArray{1}) << "Related entries must be distinct IDs";
    // Changing the kind is enough to fail, since the baseline's related_ids is empty and a
    // contradiction has to name what it contradicts.
    QTest::newRow("bare contradiction") << with("kind", "contradiction")
                                        << "A contradiction must identify at least one scoped dossier entry";
    // The rule runs one way. Superseding an entry needs a reason, and a single space does not
    // count as one, while a reason without supersedes is accepted in the row after this.
    QJsonObject revision = with("supersedes", "old");
    revision.insert(QStringLiteral("revision_reason"), QStringLiteral(" "));
    QTest::newRow("revision without reason") << revision << "Revision reason required; the original entry will be retained";
    QTest::newRow("reason without revision") << with("revision_reason", "because") << "<no error>";
}

void tst_CaseDossier::validation()
{
    QFETCH(QJsonObject, submitted);
    QFETCH(QString, message);
    // Accepted entries are expected to give the text "<no error>", so one string column covers
    // both outcomes.
    QCOMPARE(messageOf([&] { validateCaseDossierEntry(submitted); }), message);
}

// An empty subject asks for the shared view, and a non-empty one for that examinee's view, which
// takes in shared entries as well.
void tst_CaseDossier::scopeTest_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("inScope");
    QTest::newRow("shared, no subject") << QJsonObject{{"scope", "case_shared"}} << "" << true;
    QTest::newRow("shared, subject") << QJsonObject{{"scope", "case_shared"}} << "p1" << true;
    QTest::newRow("private, own") << QJsonObject{{"scope", "participant_private"}, {"subject_id", "p1"}} << "p1" << true;
    QTest::newRow("private, other") << QJsonObject{{"scope", "participant_private"}, {"subject_id", "p1"}} << "p2" << false;
    // Both subjects are empty and therefore equal. A plain comparison would let this private
    // record into the shared view, so the predicate has to rule out an empty subject explicitly.
    QTest::newRow("private, shared view") << QJsonObject{{"scope", "participant_private"}, {"subject_id", ""}} << "" << false;
    // A scope that is not recognised, here through a capital letter, is treated as out of scope
    // and not as shared.
    QTest::newRow("unknown scope") << QJsonObject{{"scope", "Case_shared"}} << "p1" << false;
}

void tst_CaseDossier::scopeTest()
{
    QFETCH(QJsonObject, record);
    QFETCH(QString, subject);
    QFETCH(bool, inScope);
    QCOMPARE(KestrilonNext::isDossierEntryInScope(record, subject), inScope);
}

// Follows one save through the stored payload, the table columns, the audit trail and the
// projection.
void tst_CaseDossier::savedRecordCarriesAttribution()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QJsonObject submitted = entry(scene.sourceId);
    // The spaces around the name are deliberate: the stored actor and the digest are both expected
    // to use the trimmed "Examiner A".
    const QString id = store->saveCaseDossierEntry(scene.caseId, submitted, QStringLiteral("  Examiner A "));
    const QJsonObject stored = store->loadRecord(QStringLiteral("assertions"), id);
    // Rebuilds the digest input by hand: the submitted fields plus case_id and the trimmed actor.
    // The entry time is not part of it; if it were, the same claim saved again later would get a
    // different digest and could not be recognised as a repeat.
    QJsonObject expectedDigestInput = submitted;
    expectedDigestInput.insert(QStringLiteral("case_id"), scene.caseId);
    expectedDigestInput.insert(QStringLiteral("actor"), QStringLiteral("Examiner A"));
    QCOMPARE(stored.value(QStringLiteral("submission_digest")).toString(), KestrilonNext::jsonDigest(expectedDigestInput));
    QCOMPARE(stored.value(QStringLiteral("actor")).toString(), QStringLiteral("Examiner A"));
    // The time itself varies from run to run, so just the UTC suffix is checked.
    QVERIFY(stored.value(QStringLiteral("entered_at")).toString().endsWith(QLatin1Char('Z')));
    // Case and source are also kept as table columns, apart from the payload, and the two copies
    // have to agree with the submission.
    QCOMPARE(store->queryRow(QStringLiteral("SELECT case_id,source_id FROM assertions WHERE id=?"), {id}),
             QVariantList({scene.caseId, scene.sourceId}));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='create_assertions'"), {id}),
             1LL);
    const QJsonObject projected =
        store->caseDossierProjection(scene.caseId, QString(), false).value(QStringLiteral("entries")).toArray().first().toObject();
    // The submitted entry has no source_reference, so the projection has to take it from the
    // source record.
    QCOMPARE(projected.value(QStringLiteral("source_reference")).toString(), QStringLiteral("Report 17"));
    QVERIFY(!projected.contains(QStringLiteral("source_information_status")));
    // The default of true makes a missing key fail as well, so this checks that the flag is
    // present and false.
    QCOMPARE(projected.value(QStringLiteral("historical_superseded")).toBool(true), false);
    // The plain assertion route refuses entries of this contract.
    QCOMPARE(messageOf([&] { store->addAssertion(scene.caseId, scene.sourceId, submitted); }),
             QStringLiteral("Use governed dossier entry saving for structured dossier records"));
}

// Saving is idempotent for an identical claim by the same operator: the second call returns the
// existing id and leaves the assertions, the exam revision and the audit trail as they were.
void tst_CaseDossier::sameClaimTwiceWritesOnce()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString first = store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A"));
    // The baselines are read after the first save because that save itself raises the revision and
    // writes an audit row.
    const qlonglong revision = revisionOf(*store, scene.examId);
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    // " A " trims to "A", so this produces the same digest as the first save.
    QCOMPARE(store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral(" A ")), first);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM assertions")), 1LL);
    QCOMPARE(revisionOf(*store, scene.examId), revision);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
    // Another operator makes it another submission.
    QVERIFY(store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("B")) != first);
}

// A revision adds an entry and keeps the one it replaces. The current view then shows the
// replacement alone, and the history view shows both in the order they were saved.
void tst_CaseDossier::revisionChain()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString first = store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A"));
    // Kept in a variable because the identical object is submitted again further down. That repeat
    // is refused, unlike a repeated plain entry, which returns the existing id: the check that the
    // target is still current takes precedence.
    const QJsonObject revised = revise(entry(scene.sourceId), first, QStringLiteral("The van left at dawn"));
    const QString second = store->saveCaseDossierEntry(scene.caseId, revised, QStringLiteral("A"));
    QCOMPARE(entryIds(store->caseDossierProjection(scene.caseId, QString(), false)), QStringList({second}));
    const QJsonObject withHistory = store->caseDossierProjection(scene.caseId, QString(), true);
    QCOMPARE(entryIds(withHistory), QStringList({first, second}));
    QCOMPARE(withHistory.value(QStringLiteral("entries")).toArray().at(0).toObject()
                 .value(QStringLiteral("historical_superseded")).toBool(),
             true);
    // The same revision again: its target is history by now.
    QCOMPARE(messageOf([&] { store->saveCaseDossierEntry(scene.caseId, revised, QStringLiteral("A")); }),
             QStringLiteral("Only a current entry in this scope can be revised"));
    // An id that does not exist gets the same message as one that has already been superseded.
    QCOMPARE(messageOf([&] {
                 store->saveCaseDossierEntry(scene.caseId, revise(entry(scene.sourceId), QStringLiteral("missing"), QStringLiteral("x")),
                                             QStringLiteral("A"));
             }),
             QStringLiteral("Only a current entry in this scope can be revised"));
}

// Returning the old id, as for a repeated current claim, would hand the caller an entry that is no
// longer in force, so this case is refused instead.
void tst_CaseDossier::identicalHistoricalClaimIsRefused()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString first = store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A"));
    store->saveCaseDossierEntry(scene.caseId, revise(entry(scene.sourceId), first, QStringLiteral("Revised")), QStringLiteral("A"));
    QCOMPARE(messageOf([&] { store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A")); }),
             QStringLiteral("An identical historical entry exists; revise the current entry explicitly"));
    // Two rows are the original and its revision; the refused save added none.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM assertions")), 2LL);
}

// The situation text selects a branch in saveRefusals, so the two have to match exactly. A row
// without a matching branch would save a valid claim and then fail on the message comparison.
void tst_CaseDossier::saveRefusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank actor") << "blank actor" << "Attributed operator required (maximum 512 characters)";
    QTest::newRow("long actor") << "long actor" << "Attributed operator required (maximum 512 characters)";
    QTest::newRow("missing case") << "missing case" << "Record not found";
    QTest::newRow("shared with subject") << "shared with subject"
                                         << "Shared entries must not carry a private subject; private entries require one";
    QTest::newRow("private without subject") << "private without subject"
                                             << "Shared entries must not carry a private subject; private entries require one";
    QTest::newRow("private unlinked") << "private unlinked" << "Link this examinee to the case before entering private context";
    QTest::newRow("missing source") << "missing source" << "Record not found";
    QTest::newRow("private workflow source") << "private workflow source"
                                             << "Private workflow evidence cannot be reused as a dossier/question source";
    QTest::newRow("source of another case") << "source of another case" << "Source must belong to this case";
    QTest::newRow("shared on private source") << "shared on private source"
                                              << "Private source cannot be disclosed to the case or another examinee";
    QTest::newRow("other examinee's source") << "other examinee's source"
                                             << "Private source cannot be disclosed to the case or another examinee";
    QTest::newRow("unknown relation") << "unknown relation" << "Related entry is outside this case/disclosure scope";
    QTest::newRow("scope change") << "scope change" << "Revision cannot change disclosure scope or examinee";
}

// Each row prepares the same store, spoils one aspect of a valid save, and then checks that the
// refusal left neither a new assertion nor a new exam revision behind.
void tst_CaseDossier::saveRefusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // Supplies a person and a source that do exist but belong to a different case, so those rows
    // fail on ownership and not on lookup.
    const Scene other = makeScene(*store);
    const Second second = addSecondExaminee(*store, scene);
    // An existing shared entry serves as a legitimate related id and as a revision target. The
    // baselines below are read after it because this save changes both of them.
    const QString sharedId = store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A"));
    const qlonglong assertions = count(*store, QStringLiteral("SELECT COUNT(*) FROM assertions"));
    const qlonglong revision = revisionOf(*store, scene.examId);

    QString caseId = scene.caseId;
    QString actor = QStringLiteral("A");
    // The text differs from the entry saved above; with the same text and actor the save would
    // count as a repeat and return the existing id.
    QJsonObject e = entry(scene.sourceId, QStringLiteral("Another claim"));
    if (situation == "blank actor") {
        actor = QStringLiteral("  ");
    } else if (situation == "long actor") {
        // One character over the maximum of 512.
        actor = QString(513, QLatin1Char('a'));
    } else if (situation == "missing case") {
        caseId = QStringLiteral("no-case");
    } else if (situation == "shared with subject") {
        e.insert(QStringLiteral("subject_id"), scene.personId);
    } else if (situation == "private without subject") {
        e.insert(QStringLiteral("scope"), QStringLiteral("participant_private"));
    } else if (situation == "private unlinked") {
        e = privateEntry(scene.sourceId, other.personId);
    } else if (situation == "missing source") {
        e.insert(QStringLiteral("source_id"), QStringLiteral("no-source"));
    } else if (situation == "private workflow source") {
        // The source is attached to the right case, so its contract is what causes the refusal. It
        // is committed before the save below, which has to find it.
        StoreTransaction t(*store);
        e.insert(QStringLiteral("source_id"),
                 store->insertRecord(QStringLiteral("sources"), QJsonObject{{"contract", "examinee-intake-1"}},
                                     {QStringLiteral("case_id")}, {scene.caseId}));
        t.commit();
    } else if (situation == "source of another case") {
        e.insert(QStringLiteral("source_id"), other.sourceId);
    } else if (situation == "shared on private source") {
        // The source belongs to this case, but to one examinee, and a shared entry would reveal it
        // to the others.
        e.insert(QStringLiteral("source_id"), privateSource(*store, scene.caseId, scene.personId));
    } else if (situation == "other examinee's source") {
        // The second examinee is linked to the case, so the link check passes and the source's
        // owner decides.
        e = privateEntry(privateSource(*store, scene.caseId, scene.personId), second.personId);
    } else if (situation == "unknown relation") {
        // One valid and one unknown id: a single bad relation refuses the whole entry.
        e.insert(QStringLiteral("related_ids"), QJsonArray{sharedId, QStringLiteral("elsewhere")});
    } else if (situation == "scope change") {
        // The target is current and, being shared, visible to this examinee, so the refusal comes
        // from the change of scope and not from a target that cannot be found.
        e = revise(privateEntry(scene.sourceId, scene.personId), sharedId, QStringLiteral("Now private"));
    }
    QCOMPARE(messageOf([&] { store->saveCaseDossierEntry(caseId, e, actor); }), message);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM assertions")), assertions);
    QCOMPARE(revisionOf(*store, scene.examId), revision);
}

// A relation may point at what readers of the new entry can see for themselves: a private entry
// may name shared entries and those of its own examinee, but a shared one may not name a private
// one.
void tst_CaseDossier::relationsFollowVisibility()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Second second = addSecondExaminee(*store, scene);
    const QString shared = store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A"));
    const QString mine = store->saveCaseDossierEntry(scene.caseId, privateEntry(scene.sourceId, scene.personId), QStringLiteral("A"));
    // Text, source and actor equal those of the previous entry; the differing subject_id is part
    // of the digest, so this is stored as a separate entry.
    const QString theirs = store->saveCaseDossierEntry(scene.caseId, privateEntry(scene.sourceId, second.personId), QStringLiteral("A"));

    QJsonObject contradiction = privateEntry(scene.sourceId, scene.personId, QStringLiteral("Contradicts the log"));
    contradiction.insert(QStringLiteral("kind"), QStringLiteral("contradiction"));
    contradiction.insert(QStringLiteral("related_ids"), QJsonArray{shared, mine});
    QVERIFY(!store->saveCaseDossierEntry(scene.caseId, contradiction, QStringLiteral("A")).isEmpty());

    // The object is reused, so it is still a private contradiction for the first examinee; now it
    // names an entry of the second.
    contradiction.insert(QStringLiteral("text"), QStringLiteral("Contradicts the other account"));
    contradiction.insert(QStringLiteral("related_ids"), QJsonArray{theirs});
    QCOMPARE(messageOf([&] { store->saveCaseDossierEntry(scene.caseId, contradiction, QStringLiteral("A")); }),
             QStringLiteral("Related entry is outside this case/disclosure scope"));

    // Accepting this would expose a private entry's id to everyone who can read the shared view.
    QJsonObject sharedRelation = entry(scene.sourceId, QStringLiteral("Shared, related to a private one"));
    sharedRelation.insert(QStringLiteral("related_ids"), QJsonArray{mine});
    QCOMPARE(messageOf([&] { store->saveCaseDossierEntry(scene.caseId, sharedRelation, QStringLiteral("A")); }),
             QStringLiteral("Related entry is outside this case/disclosure scope"));
}

// The paused exam belongs to a different case from the one being edited, so the block covers the
// whole store, and "paused" counts as active.
void tst_CaseDossier::activeRehearsalAnywhereBlocksSaving()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Scene other = makeScene(*store);
    forceState(*store, other.examId, QStringLiteral("paused"));
    QCOMPARE(messageOf([&] { store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A")); }),
             QStringLiteral("Stop active rehearsal before editing dossier context"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM assertions")), 0LL);
}

// A shared entry changes the context of the case's open exams, so saving it raises their revision
// and withdraws their preparation steps and question approvals. A completed exam and an exam of
// another case keep theirs.
void tst_CaseDossier::sharedEntryInvalidatesOpenExamsOfTheCase()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Second second = addSecondExaminee(*store, scene);
    const QString ready = store->createExam(scene.caseId, scene.personId, QJsonObject());
    const QString completed = store->createExam(scene.caseId, scene.personId, QJsonObject());
    const Scene elsewhere = makeScene(*store);
    QMap<QString, qlonglong> revisions;
    // Gives all five exams an approved question and a confirmed step first, so that the zero
    // counts below prove removal and not mere absence. The revision is read last because it has to
    // include the effect of this setup.
    for (const QString &exam : {scene.examId, second.examId, ready, completed, elsewhere.examId}) {
        approve(*store, store->addManualQuestion(exam, manualQuestion()));
        store->confirmPreparationStep(exam, QStringLiteral("identity"), QStringLiteral("A"), true);
        revisions[exam] = revisionOf(*store, exam);
    }
    // States are forced after the baselines were read, so the comparison for the completed exam
    // also depends on forceState leaving the revision alone.
    forceState(*store, ready, QStringLiteral("ready"));
    forceState(*store, completed, QStringLiteral("completed"));

    store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A"));
    for (const QString &exam : {scene.examId, second.examId, ready}) {
        // Exactly one step per save, even though both a preparation and an approval are withdrawn.
        QCOMPARE(revisionOf(*store, exam), revisions[exam] + 1);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations WHERE exam_id=?"), {exam}), 0LL);
        // Filters on approved_digest, so it checks that the approval is gone and says nothing
        // about whether the question row remains.
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions WHERE exam_id=? AND approved_digest IS NOT NULL"), {exam}),
                 0LL);
    }
    // The state stays: ready examinations remain ready.
    QCOMPARE(stateOf(*store, ready), QStringLiteral("ready"));
    // The completed exam is in the same case and is spared because of its state; the other one is
    // spared because of its case.
    for (const QString &exam : {completed, elsewhere.examId}) {
        QCOMPARE(revisionOf(*store, exam), revisions[exam]);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations WHERE exam_id=?"), {exam}), 1LL);
    }
}

// Narrower than a shared entry: the exam of the examinee concerned is invalidated, while the other
// examinee's exam in the same case keeps its revision, preparation and approval.
void tst_CaseDossier::privateEntryInvalidatesOnlyItsExaminee()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Second second = addSecondExaminee(*store, scene);
    for (const QString &exam : {scene.examId, second.examId}) {
        approve(*store, store->addManualQuestion(exam, manualQuestion()));
        store->confirmPreparationStep(exam, QStringLiteral("identity"), QStringLiteral("A"), true);
    }
    const qlonglong mine = revisionOf(*store, scene.examId);
    const qlonglong theirs = revisionOf(*store, second.examId);
    store->saveCaseDossierEntry(scene.caseId, privateEntry(scene.sourceId, scene.personId), QStringLiteral("A"));
    QCOMPARE(revisionOf(*store, scene.examId), mine + 1);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations WHERE exam_id=?"), {scene.examId}), 0LL);
    QCOMPARE(revisionOf(*store, second.examId), theirs);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations WHERE exam_id=?"), {second.examId}), 1LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions WHERE exam_id=? AND approved_digest IS NOT NULL"),
                   {second.examId}),
             1LL);
}

// Compares three views of the same case: shared only, first examinee and second examinee. Neither
// examinee's view may contain the other's private entry.
void tst_CaseDossier::projectionViews()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Second second = addSecondExaminee(*store, scene);
    const QString src = privateSource(*store, scene.caseId, scene.personId);
    const QString shared = store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A"));
    const QString mine = store->saveCaseDossierEntry(scene.caseId, privateEntry(src, scene.personId), QStringLiteral("A"));
    // This entry rests on the case's ordinary source, so it is the entry's own subject, not its
    // source, that hides it from the first examinee.
    const QString theirs = store->saveCaseDossierEntry(scene.caseId, privateEntry(scene.sourceId, second.personId), QStringLiteral("A"));
    // A plain assertion in the same table is not part of the dossier.
    store->addAssertion(scene.caseId, scene.sourceId, assertion());

    const QJsonObject sharedOnly = store->caseDossierProjection(scene.caseId, QString(), false);
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. The exact
    // comparison also fails if a further key appears in the projection.
    QCOMPARE(sharedOnly.keys(), QStringList({"case_id", "contract", "entries", "history_included", "interpretation", "subject_id"}));
    QCOMPARE(sharedOnly.value(QStringLiteral("contract")).toString(), QStringLiteral("case-dossier-projection-1"));
    QCOMPARE(entryIds(sharedOnly), QStringList({shared}));
    const QJsonObject forMe = store->caseDossierProjection(scene.caseId, scene.personId, false);
    QCOMPARE(entryIds(forMe), QStringList({shared, mine}));
    QCOMPARE(forMe.value(QStringLiteral("subject_id")).toString(), scene.personId);
    // Index 1 is the private entry, whose source was created with an information_status.
    QCOMPARE(forMe.value(QStringLiteral("entries")).toArray().at(1).toObject()
                 .value(QStringLiteral("source_information_status")).toString(),
             QStringLiteral("reported_synthetic"));
    QCOMPARE(entryIds(store->caseDossierProjection(scene.caseId, second.personId, false)), QStringList({shared, theirs}));
    // An unknown examinee is an error and does not fall back to the shared entries.
    QCOMPARE(messageOf([&] { store->caseDossierProjection(scene.caseId, QStringLiteral("nobody"), false); }),
             QStringLiteral("Record not found"));
}

// A case without entries still gives a complete projection with the same six keys, whereas a case
// that does not exist is refused.
void tst_CaseDossier::emptyProjection()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QJsonObject projection = store->caseDossierProjection(scene.caseId, QString(), true);
    QCOMPARE(projection.size(), 6);
    // A missing key would also read as an empty array; the size check above helps to rule that
    // out.
    QCOMPARE(projection.value(QStringLiteral("entries")).toArray(), QJsonArray());
    QCOMPARE(projection.value(QStringLiteral("history_included")).toBool(), true);
    QCOMPARE(projection.value(QStringLiteral("interpretation")).toString(),
             QStringLiteral("Operator-declared claims, not established facts. Declared times are not normalized or "
                            "chronologically sorted. No automatic question construction or contradiction resolution."));
    QCOMPARE(messageOf([&] { store->caseDossierProjection(QStringLiteral("no-case"), QString(), false); }),
             QStringLiteral("Record not found"));
}

// Damages one stored entry step by step and expects reading to fail as a whole instead of skipping
// the bad entry. The steps build on each other: each repairs the previous damage before doing its
// own, so their order cannot be changed freely.
void tst_CaseDossier::inconsistentStoredDossierFailsReaders()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString shared = store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId), QStringLiteral("A"));
    // Goes around the checks made on saving by replacing the payload directly. The table's case_id
    // and source_id columns keep their saved values, so payload and columns can disagree. The id
    // is taken out before writing back because the row is addressed by its id column.
    auto rewrite = [&](const std::function<void(QJsonObject &)> &change) {
        QJsonObject stored = store->loadRecord(QStringLiteral("assertions"), shared);
        stored.remove(QStringLiteral("id"));
        change(stored);
        store->execute(QStringLiteral("UPDATE assertions SET payload=? WHERE id=?"), {store->protectPayload(stored), shared});
    };
    rewrite([&](QJsonObject &o) { o.insert(QStringLiteral("case_id"), QStringLiteral("other")); });
    QCOMPARE(messageOf([&] { store->caseDossierProjection(scene.caseId, QString(), false); }),
             QStringLiteral("Dossier case attribution mismatch"));

    const QString src = privateSource(*store, scene.caseId, scene.personId);
    // Restores the case first, as that mismatch would otherwise be reported again, then puts the
    // shared entry on a private source.
    rewrite([&](QJsonObject &o) {
        o.insert(QStringLiteral("case_id"), scene.caseId);
        o.insert(QStringLiteral("source_id"), src);
    });
    QCOMPARE(messageOf([&] { store->caseDossierProjection(scene.caseId, QString(), false); }),
             QStringLiteral("Dossier source disclosure mismatch"));

    const Scene other = makeScene(*store);
    // The source exists but belongs to another case; the case_id repaired in the previous step
    // stays correct.
    rewrite([&](QJsonObject &o) { o.insert(QStringLiteral("source_id"), other.sourceId); });
    QCOMPARE(messageOf([&] { store->caseDossierProjection(scene.caseId, QString(), false); }),
             QStringLiteral("Dossier source case mismatch"));

    // Puts the original source back so that the relation to an entry that does not exist is the
    // one remaining fault.
    rewrite([&](QJsonObject &o) {
        o.insert(QStringLiteral("source_id"), scene.sourceId);
        o.insert(QStringLiteral("related_ids"), QJsonArray{QStringLiteral("ghost")});
    });
    QCOMPARE(messageOf([&] { store->caseDossierProjection(scene.caseId, QString(), false); }),
             QStringLiteral("Dossier related-entry disclosure mismatch"));
    // Every reader fails, the save included.
    QCOMPARE(messageOf([&] {
                 // The new entry is valid in itself. It is refused because the dossier already
                 // stored is inconsistent, so one damaged entry also stops further saves to the
                 // case.
                 store->saveCaseDossierEntry(scene.caseId, entry(scene.sourceId, QStringLiteral("New")), QStringLiteral("A"));
             }),
             QStringLiteral("Dossier related-entry disclosure mismatch"));
}

// Provides a main function with a core application and no GUI, so no display is needed. The moc
// include after it is required because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_CaseDossier)

#include "tst_CaseDossier.moc"
