/*
 * Exercises the preparation checklist of an exam through the store's own calls: confirming a step,
 * withdrawing it, reading the confirmations back and clearing them. Apart from the check of the
 * step codes, the tests each open a fresh case file and let makeScene supply the exam, so no state
 * passes from one to the next. Results are checked twice over, through the read call and through
 * raw SQL counts that also see rows the read call would hide. Refusals are compared by their exact
 * text, so rewording an error message breaks these tests.
 */
#include "tests/next/StoreTestSupport.h"
#include "tests/next/store/UndecryptableText.h"

#include <QRegularExpression>

using namespace StoreTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

class tst_StorePreparation : public QObject
{
    Q_OBJECT

private slots:
    void stepCodes();
    void newExamHasNoConfirmations();
    void confirmingTwiceKeepsOneRow();
    void invalidConfirmation_data();
    void invalidConfirmation();
    void withdrawAndConfirmAgain();
    void guidedEvidenceBlocksCheckboxes();
    void onlyDraftExams();
    void clearingDeletesEveryStepAndRaisesRevision();
    void unreadableRowFailsTheWholeRead();
};

void tst_StorePreparation::stepCodes()
{
    // The comparison covers order as well as content, so moving a code fails here just as renaming
    // one does. The codes are also stored, as step_code in the preparations table.
    QCOMPARE(KestrilonNext::preparationStepCodes(),
             QStringList({"identity", "scope", "voluntary_consent", "suitability", "question_comprehension", "equipment"}));
}

void tst_StorePreparation::newExamHasNoConfirmations()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // An untouched exam reads as an empty object, not as six entries set to false. Callers have to
    // treat a missing key as not confirmed.
    QCOMPARE(store->preparationConfirmations(scene.examId), QJsonObject());
}

void tst_StorePreparation::confirmingTwiceKeepsOneRow()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const qlonglong revision = revisionOf(*store, scene.examId);
    store->confirmPreparationStep(scene.examId, QStringLiteral("identity"), QStringLiteral("Examiner A"), true);
    // Puts a few milliseconds between the two confirmations, whose times are kept to the
    // millisecond.
    QTest::qWait(5);
    // The spaces around the name are deliberate: an actor of blanks is refused, but a padded one
    // must come back exactly as typed.
    store->confirmPreparationStep(scene.examId, QStringLiteral("identity"), QStringLiteral(" Examiner B "), true);
    // The second confirmation replaces the row of the first, while the audit keeps both: one row
    // in preparations, two with prepare_identity.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations")), 1LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='prepare_identity'"),
                   {scene.examId}),
             2LL);
    const QJsonObject confirmations = store->preparationConfirmations(scene.examId);
    QCOMPARE(confirmations.keys(), QStringList({"identity"}));
    const QJsonObject identity = confirmations.value(QStringLiteral("identity")).toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever order the store
    // inserts them in.
    QCOMPARE(identity.keys(), QStringList({"actor", "confirmed", "time"}));
    QCOMPARE(identity.value(QStringLiteral("actor")).toString(), QStringLiteral(" Examiner B "));
    QCOMPARE(identity.value(QStringLiteral("confirmed")).toBool(), true);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                .match(identity.value(QStringLiteral("time")).toString())
                .hasMatch());
    // Confirmations do not change the revision.
    QCOMPARE(revisionOf(*store, scene.examId), revision);
}

// Each row spoils one argument and keeps the other valid, so the refusal can come from that
// argument alone. Codes must match whole and in case: "consent" does not stand for
// "voluntary_consent".
void tst_StorePreparation::invalidConfirmation_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("actor");
    QTest::newRow("capital I") << "Identity" << "Examiner A";
    QTest::newRow("consent") << "consent" << "Examiner A";
    QTest::newRow("empty step") << "" << "Examiner A";
    QTest::newRow("spaces actor") << "identity" << "   ";
}

void tst_StorePreparation::invalidConfirmation()
{
    QFETCH(QString, step);
    QFETCH(QString, actor);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    QCOMPARE(messageOf([&] { store->confirmPreparationStep(scene.examId, step, actor, true); }),
             QStringLiteral("Invalid preparation confirmation"));
    // The file is new, so a count over the whole table is enough to show that the refused call
    // wrote no row.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations")), 0LL);
}

void tst_StorePreparation::withdrawAndConfirmAgain()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    store->confirmPreparationStep(scene.examId, QStringLiteral("scope"), QStringLiteral("A"), true);
    store->confirmPreparationStep(scene.examId, QStringLiteral("scope"), QStringLiteral("A"), false);
    // The default of true makes a missing entry fail too: a withdrawn step has to stay in the
    // result with an explicit false.
    QCOMPARE(store->preparationConfirmations(scene.examId).value(QStringLiteral("scope")).toObject()
                 .value(QStringLiteral("confirmed")).toBool(true),
             false);
    store->confirmPreparationStep(scene.examId, QStringLiteral("scope"), QStringLiteral("A"), true);
    QCOMPARE(store->preparationConfirmations(scene.examId).value(QStringLiteral("scope")).toObject()
                 .value(QStringLiteral("confirmed")).toBool(),
             true);
}

void tst_StorePreparation::guidedEvidenceBlocksCheckboxes()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Scene other = makeScene(*store);
    // Confirmed while that is still possible; once the guided review exists no step can be
    // confirmed, and the withdrawal further down needs a true value to turn.
    store->confirmPreparationStep(scene.examId, QStringLiteral("equipment"), QStringLiteral("A"), true);
    {
        // A guided review of this examination among its case's sources.
        StoreTransaction t(*store);
        // The record itself names the exam, while case_id is handed over separately as a column
        // value.
        store->insertRecord(QStringLiteral("sources"),
                            QJsonObject{{QStringLiteral("contract"), QStringLiteral("preparation-review-1")},
                                        {QStringLiteral("exam_id"), scene.examId},
                                        {QStringLiteral("subject_id"), scene.personId},
                                        {QStringLiteral("step"), QStringLiteral("identity")}},
                            {QStringLiteral("case_id")}, {scene.caseId});
        t.commit();
    }
    QVERIFY(store->hasGuidedPreparationEvidence(scene.examId));
    QVERIFY(!store->hasGuidedPreparationEvidence(other.examId));
    // The review covers identity alone, yet it blocks all six codes, equipment included.
    for (const QString &step : KestrilonNext::preparationStepCodes())
        QCOMPARE(messageOf([&] { store->confirmPreparationStep(scene.examId, step, QStringLiteral("A"), true); }),
                 QStringLiteral("This exam uses guided preparation; a legacy checkbox cannot confirm or bypass detailed "
                                "evidence"));
    // Withdrawing stays possible under guided evidence; the block applies to confirming.
    store->confirmPreparationStep(scene.examId, QStringLiteral("equipment"), QStringLiteral("A"), false);
    QCOMPARE(store->preparationConfirmations(scene.examId).value(QStringLiteral("equipment")).toObject()
                 .value(QStringLiteral("confirmed")).toBool(true),
             false);
    // Another examination of another case keeps its checkboxes.
    store->confirmPreparationStep(other.examId, QStringLiteral("identity"), QStringLiteral("A"), true);
}

void tst_StorePreparation::onlyDraftExams()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    forceState(*store, scene.examId, QStringLiteral("ready"));
    QCOMPARE(messageOf([&] {
                 store->confirmPreparationStep(scene.examId, QStringLiteral("identity"), QStringLiteral("A"), true);
             }),
             QStringLiteral("Operation requires a draft exam"));
}

void tst_StorePreparation::clearingDeletesEveryStepAndRaisesRevision()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Scene other = makeScene(*store);
    for (const QString &step : KestrilonNext::preparationStepCodes()) {
        store->confirmPreparationStep(scene.examId, step, QStringLiteral("A"), true);
        store->confirmPreparationStep(other.examId, step, QStringLiteral("A"), true);
    }
    // Both baselines are taken after the confirmations, because confirming a step writes audit
    // rows of its own.
    const qlonglong revision = revisionOf(*store, scene.examId);
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    {
        StoreTransaction t(*store);
        store->clearPreparation(scene.examId);
        t.commit();
    }
    QCOMPARE(store->preparationConfirmations(scene.examId), QJsonObject());
    // Six steps are deleted but the revision rises once, by the call and not by the row.
    QCOMPARE(revisionOf(*store, scene.examId), revision + 1);
    // The other exam keeps its six steps, which shows that the delete is limited to the given
    // exam.
    QCOMPARE(store->preparationConfirmations(other.examId).size(), 6);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
}

void tst_StorePreparation::unreadableRowFailsTheWholeRead()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    store->confirmPreparationStep(scene.examId, QStringLiteral("identity"), QStringLiteral("A"), true);
    store->confirmPreparationStep(scene.examId, QStringLiteral("scope"), QStringLiteral("A"), true);
    // Raw SQL replaces one payload behind the store's back. The identity row stays readable, so a
    // reader that skipped bad rows would still have something to return.
    store->execute(QStringLiteral("UPDATE preparations SET payload=x'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677' "
                                  "WHERE step_code='scope'"));
    // The read has to throw and not return identity alone, since that result would look like an
    // exam whose scope was never confirmed.
    QCOMPARE(messageOf([&] { store->preparationConfirmations(scene.examId); }), keyDoesNotOpenText());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_StorePreparation)

#include "tst_StorePreparation.moc"
