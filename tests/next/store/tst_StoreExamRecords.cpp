/*
 * Checks the rules a store applies to cases, persons, sources, assertions, participant links and
 * examinations, plus the limits its database schema sets on examination states. Most rules come as
 * a table of inputs with the message expected for each; the test body opens a fresh store, makes
 * the call through messageOf and compares the text, where "<no error>" means the call went
 * through. Row counts then show that a refused call left nothing behind. Messages ending in (19)
 * carry SQLite's constraint error code, so there the database refuses the write rather than a
 * check with wording of its own. No test depends on another, because each one that needs a store
 * opens its own.
 */
#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"

using namespace StoreTest;
using KestrilonNext::Store;

namespace {

// Approves a question the way a completed review does: its digest in approved_digest.
void approve(Store &store, const QString &questionId)
{
    // The digest is taken over the record without its approved key, so that key has to go before
    // hashing. With it left in, the stored digest would be one over different content.
    QJsonObject question = store.loadRecord(QStringLiteral("questions"), questionId);
    question.remove(QStringLiteral("approved"));
    store.execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"),
                  {KestrilonNext::jsonDigest(question), questionId});
}

// Counts the questions of one examination that hold some approval digest. It does not compare the
// digest with the question's present wording, so it tells whether approvals were cleared, not
// whether they still match.
qlonglong approvedCount(Store &store, const QString &examId)
{
    return count(store, QStringLiteral("SELECT COUNT(*) FROM questions WHERE exam_id=? AND approved_digest IS NOT NULL"),
                 {examId});
}

}

// Qt Test runs the private slots as tests and calls a slot once for each row built by the slot of
// the same name ending in _data. A new rule usually needs a row there rather than a new slot.
class tst_StoreExamRecords : public QObject
{
    Q_OBJECT

private slots:
    void caseTitleRequired_data();
    void caseTitleRequired();
    void personNeedsNameAndLanguage_data();
    void personNeedsNameAndLanguage();
    void recordsKeepEveryOtherKey();
    void sourceRules_data();
    void sourceRules();
    void assertionRules_data();
    void assertionRules();
    void assertionFromPrivateOrMissingSource();
    void assertionFromAnotherCasesSourceWritesNothing();
    void assertionInvalidatesOpenExaminationsOfItsCase();
    void examWithSetupRules_data();
    void examWithSetupRules();
    void examWithSetupLinksTheExaminee();
    void examWithoutSetupNeedsALink();
    void noExamWhileARehearsalIsActive_data();
    void noExamWhileARehearsalIsActive();
    void linkingTwiceWritesTwoAuditRows();
    void draftRequirement_data();
    void draftRequirement();
    void schemaRefusesUnknownStates();
    void schemaKeepsOneActiveRehearsal();
    void languageNormalisation_data();
    void languageNormalisation();
};

void tst_StoreExamRecords::caseTitleRequired_data()
{
    // The column holds a QJsonValue rather than a string, so that a row can carry a number or no
    // value at all.
    QTest::addColumn<QJsonValue>("title");
    QTest::newRow("three spaces") << QJsonValue(QStringLiteral("   "));
    QTest::newRow("empty") << QJsonValue(QString());
    QTest::newRow("number") << QJsonValue(5);
    // Undefined marks the row in which the record has no title key; the test body then skips the
    // insert.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
}

void tst_StoreExamRecords::caseTitleRequired()
{
    QFETCH(QJsonValue, title);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    QJsonObject record{{QStringLiteral("description"), QStringLiteral("x")}};
    if (!title.isUndefined())
        record.insert(QStringLiteral("title"), title);
    // The same message is expected for a blank, empty, numeric or absent title: a title of the
    // wrong JSON type counts as no title and is not converted to text.
    QCOMPARE(messageOf([&] { store->createCase(record); }), QStringLiteral("Case title is required"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM cases")), 0LL);
}

void tst_StoreExamRecords::personNeedsNameAndLanguage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");
    // A single space is refused like an empty name.
    QTest::newRow("no name") << " " << "en" << "Name is required";
    QTest::newRow("no language") << "Dana" << "" << "Language is required";
    // With both fields empty the name message is expected, which fixes the order of the checks:
    // name first, then language.
    QTest::newRow("neither") << "" << "" << "Name is required";
    QTest::newRow("both") << "Dana" << "he" << "<no error>";
}

void tst_StoreExamRecords::personNeedsNameAndLanguage()
{
    QFETCH(QString, name);
    QFETCH(QString, language);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    QCOMPARE(messageOf([&] { store->createPerson(person(name, language)); }), message);
    // The expected count follows from the message: one person after a call without error, none
    // after a refusal.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM persons")), message == "<no error>" ? 1LL : 0LL);
}

void tst_StoreExamRecords::recordsKeepEveryOtherKey()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    QJsonObject record = person(QStringLiteral("  Dana  "), QStringLiteral("he"));
    // Neither key plays a part in the name and language rules. They are here to show that the
    // store passes on keys it has no rule for instead of dropping them.
    record.insert(QStringLiteral("occupation"), QStringLiteral("driver"));
    record.insert(QStringLiteral("source"), QStringLiteral("operator_entry_unverified"));
    const QString id = store->createPerson(record);
    // The id is the one key the store adds, so the expected record is the input plus that id.
    // Comparing whole objects also catches a key that was added, lost or changed.
    QJsonObject expected = record;
    expected.insert(QStringLiteral("id"), id);
    // Stored exactly as typed, untrimmed.
    QCOMPARE(store->loadRecord(QStringLiteral("persons"), id), expected);
}

void tst_StoreExamRecords::sourceRules_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("message");
    QJsonObject intake = source();
    intake.insert(QStringLiteral("contract"), QStringLiteral("examinee-intake-1"));
    QJsonObject review = source();
    review.insert(QStringLiteral("contract"), QStringLiteral("preparation-review-1"));
    // Differs from the intake contract in letter case alone. The row built from it expects no
    // error, so contract names are compared exactly.
    QJsonObject nearMiss = source();
    nearMiss.insert(QStringLiteral("contract"), QStringLiteral("Examinee-Intake-1"));
    QTest::newRow("intake") << intake << "Use the governed private-workflow evidence API";
    QTest::newRow("review") << review << "Use the governed private-workflow evidence API";
    // This record breaks two rules, a private contract and no reference. The contract message is
    // expected, so that check comes before the one on the reference.
    QTest::newRow("private without reference")
        << QJsonObject{{QStringLiteral("contract"), QStringLiteral("examinee-intake-1")}}
        << "Use the governed private-workflow evidence API";
    // A space and a tab: any reference made up of such whitespace counts as missing, not just an
    // empty string.
    QTest::newRow("blank reference") << source(QStringLiteral(" \t")) << "Source reference is required";
    QTest::newRow("letter case differs") << nearMiss << "<no error>";
    QTest::newRow("plain") << source() << "<no error>";
}

void tst_StoreExamRecords::sourceRules()
{
    QFETCH(QJsonObject, record);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    QCOMPARE(messageOf([&] { store->addSource(caseId, record); }), message);
    // Holds the private contracts to the same standard as a blank reference: the refusal comes
    // before a row is written.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM sources")), message == "<no error>" ? 1LL : 0LL);
}

void tst_StoreExamRecords::assertionRules_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QString>("message");
    // Each record starts as a valid assertion and has one thing changed, so the expected message
    // can have just one cause.
    QJsonObject dossier = assertion();
    dossier.insert(QStringLiteral("contract"), QStringLiteral("case-dossier-entry-1"));
    QJsonObject blank = assertion();
    blank.insert(QStringLiteral("text"), QStringLiteral("  "));
    QJsonObject noStatus = assertion();
    noStatus.remove(QStringLiteral("status"));
    QTest::newRow("dossier contract") << dossier << "Use governed dossier entry saving for structured dossier records";
    QTest::newRow("blank text") << blank << "Assertion text required";
    // Status words are matched exactly: "Reported" is refused while "reported" in the loop below
    // is accepted.
    QTest::newRow("capital status") << assertion("a", "b", "Reported") << "Explicit assertion status required";
    QTest::newRow("no status") << noStatus << "Explicit assertion status required";
    // The five accepted status words. Each becomes a row named after itself, so a failure report
    // shows which word was refused.
    for (const char *status : {"reported", "corroborated", "disputed", "refuted", "unknown"})
        QTest::newRow(status) << assertion("a", "b", QString::fromLatin1(status)) << "<no error>";
}

void tst_StoreExamRecords::assertionRules()
{
    QFETCH(QJsonObject, record);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    QCOMPARE(messageOf([&] { store->addAssertion(scene.caseId, scene.sourceId, record); }), message);
    const bool stored = message == "<no error>";
    // The scene starts with no assertions, and its examination starts at revision 0. A stored
    // assertion therefore makes both numbers 1, and a refused one leaves both at 0.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM assertions")), stored ? 1LL : 0LL);
    // A refused assertion invalidates nothing.
    QCOMPARE(revisionOf(*store, scene.examId), stored ? 1LL : 0LL);
}

void tst_StoreExamRecords::assertionFromPrivateOrMissingSource()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    QString privateId;
    {
        // addSource refuses this contract, as sourceRules shows, so the row is written with
        // insertRecord in a transaction of its own. It is committed within this block, before
        // addAssertion is tried.
        KestrilonNext::StoreTransaction t(*store);
        privateId = store->insertRecord(QStringLiteral("sources"),
                                        QJsonObject{{QStringLiteral("contract"), QStringLiteral("examinee-intake-1")}},
                                        {QStringLiteral("case_id")}, {scene.caseId});
        t.commit();
    }
    QCOMPARE(messageOf([&] { store->addAssertion(scene.caseId, privateId, assertion()); }),
             QStringLiteral("Private workflow evidence is not an allegation/question source"));
    // An id that matches no source ends in the general lookup message, which keeps an unknown
    // source apart from a private one.
    QCOMPARE(messageOf([&] { store->addAssertion(scene.caseId, QStringLiteral("missing"), assertion()); }),
             QStringLiteral("Record not found"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM assertions")), 0LL);
}

// The source exists but belongs to a different case. A constraint in the database refuses the
// pair, and the counts show that the failed call leaves no assertion, no audit row and no new
// revision.
void tst_StoreExamRecords::assertionFromAnotherCasesSourceWritesNothing()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Scene other = makeScene(*store);
    // Counted after both scenes are built, so audit rows written by the setup do not affect the
    // comparison.
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    QCOMPARE(messageOf([&] { store->addAssertion(scene.caseId, other.sourceId, assertion()); }),
             QStringLiteral("Database operation failed (19)"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM assertions")), 0LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
    QCOMPARE(revisionOf(*store, scene.examId), 0LL);
}

// Four examinations are prepared alike: a draft, a completed and a ready one in the same case, and
// a draft in another case. Storing an assertion must reset the draft and the ready one and leave
// the other two as they were.
void tst_StoreExamRecords::assertionInvalidatesOpenExaminationsOfItsCase()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString draft = scene.examId;
    const QString completed = store->createExam(scene.caseId, scene.personId, QJsonObject());
    const QString ready = store->createExam(scene.caseId, scene.personId, QJsonObject());
    const Scene elsewhere = makeScene(*store);
    // Kept for each examination because the setup steps may move the revision themselves. The
    // checks below compare against these values, so they do not rely on a fixed number.
    QMap<QString, qlonglong> revisions;
    for (const QString &exam : {draft, completed, ready, elsewhere.examId}) {
        approve(*store, store->addManualQuestion(exam, manualQuestion()));
        approve(*store, store->addManualQuestion(exam, manualQuestion(QStringLiteral("Did you sell it?"))));
        // The count of 6 further down is the number of step codes walked here; adding a step code
        // changes that expectation.
        for (const QString &step : KestrilonNext::preparationStepCodes())
            store->confirmPreparationStep(exam, step, QStringLiteral("Examiner A"), true);
        revisions[exam] = revisionOf(*store, exam);
    }
    // Gives the ready examination a snapshot without a real freeze, so that the test can show the
    // snapshot surviving the return to draft.
    store->execute(QStringLiteral("INSERT INTO snapshots VALUES('snap',?,'d',x'00','t')"), {ready});
    // The states are forced only now, because the loop above adds questions and confirmations
    // while the examinations are still drafts.
    forceState(*store, completed, QStringLiteral("completed"));
    forceState(*store, ready, QStringLiteral("ready"));

    store->addAssertion(scene.caseId, scene.sourceId, assertion());

    // Both end as drafts one revision higher, with their step confirmations deleted and their
    // approval digests set to null. The questions themselves are not what is cleared.
    for (const QString &exam : {draft, ready}) {
        QCOMPARE(stateOf(*store, exam), QStringLiteral("draft"));
        QCOMPARE(revisionOf(*store, exam), revisions[exam] + 1);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations WHERE exam_id=?"), {exam}), 0LL);
        QCOMPARE(approvedCount(*store, exam), 0LL);
    }
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM snapshots WHERE exam_id=?"), {ready}), 1LL);
    // A completed examination is out of reach of the assertion, and so is a draft of another case:
    // both keep their revision, six confirmations and two approvals.
    for (const QString &exam : {completed, elsewhere.examId}) {
        QCOMPARE(revisionOf(*store, exam), revisions[exam]);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations WHERE exam_id=?"), {exam}), 6LL);
        QCOMPARE(approvedCount(*store, exam), 2LL);
    }
    QCOMPARE(stateOf(*store, completed), QStringLiteral("completed"));
    // A new source changes no examination.
    store->addSource(scene.caseId, source(QStringLiteral("Report 18")));
    // Still one above the starting value and not two: the assertion raised the revision, the added
    // source did not.
    QCOMPARE(revisionOf(*store, draft), revisions[draft] + 1);
}

void tst_StoreExamRecords::examWithSetupRules_data()
{
    QTest::addColumn<QJsonObject>("exam");
    QTest::addColumn<QString>("message");
    const QJsonObject setup = examSetup();
    QTest::newRow("clinical") << QJsonObject{{"mode", "clinical"}, {"setup", setup}}
                              << "Exam setup requires isolated development mode";
    QTest::newRow("no mode") << QJsonObject{{"setup", setup}} << "Exam setup requires isolated development mode";
    // The mode is right here but the setup is a string. The mode message is used for this too, so
    // it does not prove that the mode was the cause.
    QTest::newRow("setup not an object") << QJsonObject{{"mode", "development_rehearsal"}, {"setup", "exam-setup-1"}}
                                         << "Exam setup requires isolated development mode";
    // Mode and shape of the setup are both valid in this row, so the message must come from the
    // checks on the fields inside the setup.
    QJsonObject badCountry = setup;
    badCountry.insert(QStringLiteral("country_code"), QStringLiteral("usa"));
    QTest::newRow("invalid setup") << QJsonObject{{"mode", "development_rehearsal"}, {"setup", badCountry}}
                                   << "Country declaration requires two uppercase letters; it is not legal clearance";
    QTest::newRow("valid") << QJsonObject{{"mode", "development_rehearsal"}, {"title", "Development exam"},
                                          {"setup", setup}}
                           << "<no error>";
}

void tst_StoreExamRecords::examWithSetupRules()
{
    QFETCH(QJsonObject, exam);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    const QString personId = store->createPerson(person());
    QString id;
    // The lambda assigns id only if createExam returns. After a refusal it stays empty, which is
    // why the loading below sits behind the early return.
    QCOMPARE(messageOf([&] { id = store->createExam(caseId, personId, exam); }), message);
    if (message != "<no error>") {
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM exams")), 0LL);
        // createExam with a setup also links the person to the case. A refusal must leave neither
        // the examination nor that link.
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM participants")), 0LL);
        return;
    }
    const QJsonObject loaded = store->loadRecord(QStringLiteral("exams"), id);
    QCOMPARE(loaded.value(QStringLiteral("setup")).toObject(), exam.value(QStringLiteral("setup")).toObject());
    // The input has no state or revision, so draft and 0 are values the store fills in.
    QCOMPARE(loaded.value(QStringLiteral("state")).toString(), QStringLiteral("draft"));
    QCOMPARE(loaded.value(QStringLiteral("revision")).toInt(), 0);
}

// No linkParticipant call is made here: creating an examination with a setup writes the
// participant row itself.
void tst_StoreExamRecords::examWithSetupLinksTheExaminee()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    const QString personId = store->createPerson(person());
    const QJsonObject exam{{"mode", "development_rehearsal"}, {"setup", examSetup()}};
    store->createExam(caseId, personId, exam);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM participants WHERE case_id=? AND person_id=?"),
                   {caseId, personId}),
             1LL);
    // No audit row for the implicit link.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='link_participant'")), 0LL);
    // The link exists by now, so the second examination must cope with it being there already
    // instead of failing on a duplicate.
    store->createExam(caseId, personId, exam);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM exams")), 2LL);
}

// Two ways to run into a database constraint. A known person without a link fails if no setup is
// given, and an unknown person fails even with a setup that would otherwise create the link.
void tst_StoreExamRecords::examWithoutSetupNeedsALink()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    const QString personId = store->createPerson(person());
    QCOMPARE(messageOf([&] { store->createExam(caseId, personId, QJsonObject()); }),
             QStringLiteral("Database operation failed (19)"));
    QCOMPARE(messageOf([&] {
                 store->createExam(caseId, QStringLiteral("nobody"),
                                   QJsonObject{{"mode", "development_rehearsal"}, {"setup", examSetup()}});
             }),
             QStringLiteral("Database operation failed (19)"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM exams")), 0LL);
    // The second call would have had to write the link as well, so this also shows that a failed
    // creation leaves no link behind.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM participants")), 0LL);
}

void tst_StoreExamRecords::noExamWhileARehearsalIsActive_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("message");
    // A paused rehearsal counts as active, so it blocks new examinations just like a running one.
    QTest::newRow("paused") << "paused" << "Stop the active rehearsal before creating an exam";
    QTest::newRow("rehearsal") << "rehearsal" << "Stop the active rehearsal before creating an exam";
    QTest::newRow("completed") << "completed" << "<no error>";
}

void tst_StoreExamRecords::noExamWhileARehearsalIsActive()
{
    QFETCH(QString, state);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene busy = makeScene(*store);
    forceState(*store, busy.examId, state);
    // The new examination is for another case and another person, yet it is still refused: the
    // block applies to the whole store and not to one case.
    const QString caseId = store->createCase(caseRecord(QStringLiteral("Another case")));
    const QString personId = store->createPerson(person());
    QCOMPARE(messageOf([&] {
                 store->createExam(caseId, personId, QJsonObject{{"mode", "development_rehearsal"}, {"setup", examSetup()}});
             }),
             message);
}

// Linking the same pair again is accepted and leaves one participant row, but each successful call
// is logged. The failed call for an unknown person adds nothing to the log, so the count stays at
// 2.
void tst_StoreExamRecords::linkingTwiceWritesTwoAuditRows()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    const QString personId = store->createPerson(person());
    store->linkParticipant(caseId, personId);
    store->linkParticipant(caseId, personId);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM participants")), 1LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='link_participant'"),
                   {caseId}),
             2LL);
    QCOMPARE(messageOf([&] { store->linkParticipant(caseId, QStringLiteral("nobody")); }),
             QStringLiteral("Database operation failed (19)"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='link_participant'")), 2LL);
}

void tst_StoreExamRecords::draftRequirement_data()
{
    QTest::addColumn<QString>("state");
    for (const char *state : {"ready", "rehearsal", "paused", "completed", "aborted", "recovery_required"})
        QTest::newRow(state) << QString::fromLatin1(state);
}

void tst_StoreExamRecords::draftRequirement()
{
    QFETCH(QString, state);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // Run first while the examination is a draft. An error thrown here would end the test, so this
    // line is the check for the allowed case.
    store->requireDraftExam(scene.examId);
    forceState(*store, scene.examId, state);
    QCOMPARE(messageOf([&] { store->requireDraftExam(scene.examId); }), QStringLiteral("Operation requires a draft exam"));
    QCOMPARE(messageOf([&] { store->requireDraftExam(QStringLiteral("unknown")); }), QStringLiteral("Record not found"));
}

void tst_StoreExamRecords::schemaRefusesUnknownStates()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // Covers an unknown word, a known word with a capital letter and an empty value. The schema
    // compares states exactly, so "Draft" is not "draft".
    for (const QString &state : {QStringLiteral("live"), QStringLiteral("Draft"), QString()})
        QCOMPARE(messageOf([&] { forceState(*store, scene.examId, state); }),
                 QStringLiteral("Database operation failed (19)"));
    QCOMPARE(stateOf(*store, scene.examId), QStringLiteral("draft"));
}

void tst_StoreExamRecords::schemaKeepsOneActiveRehearsal()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene first = makeScene(*store);
    const Scene second = makeScene(*store);
    forceState(*store, first.examId, QStringLiteral("rehearsal"));
    // The first examination is in rehearsal, and the second may enter neither active state:
    // rehearsal and paused share one slot in the database.
    for (const QString &state : {QStringLiteral("rehearsal"), QStringLiteral("paused")})
        QCOMPARE(messageOf([&] { forceState(*store, second.examId, state); }),
                 QStringLiteral("Database operation failed (19)"));
    // The holder of the slot may switch from rehearsal to paused, since it does not compete with
    // itself. Once it is completed the slot is free, and the second examination can take it.
    forceState(*store, first.examId, QStringLiteral("paused"));
    forceState(*store, first.examId, QStringLiteral("completed"));
    forceState(*store, second.examId, QStringLiteral("paused"));
    QCOMPARE(stateOf(*store, second.examId), QStringLiteral("paused"));
}

// The two lower-case words become short codes. Other input comes back unchanged, including the
// capitalised "English", an existing code, text outside ASCII and an empty string.
void tst_StoreExamRecords::languageNormalisation_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("english") << "english" << "en";
    QTest::newRow("hebrew") << "hebrew" << "he";
    QTest::newRow("English") << "English" << "English";
    QTest::newRow("fr") << "fr" << "fr";
    QTest::newRow("hebrew word") << QString::fromUtf16(u"\u05E2\u05D1\u05E8\u05D9\u05EA")
                                 << QString::fromUtf16(u"\u05E2\u05D1\u05E8\u05D9\u05EA");
    QTest::newRow("empty") << "" << "";
}

void tst_StoreExamRecords::languageNormalisation()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(KestrilonNext::normalizeDraftLanguage(input), output);
}

// Supplies a main without a GUI application, so the tests run without a display. The class is
// declared with Q_OBJECT in a .cpp file, so the generated moc code has to be included below.
QTEST_GUILESS_MAIN(tst_StoreExamRecords)

#include "tst_StoreExamRecords.moc"
