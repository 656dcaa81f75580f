/*
 * Checks how a Store adds, generates and edits draft questions of an exam, and what it must leave
 * untouched when it refuses. Each test opens its own case file in its own Folders, builds a case,
 * source, person and exam, calls the store, and then reads back records, raw columns, the exam
 * revision and audit rows. Refusals are compared by exact message through messageOf, which yields
 * "<no error>" when the call succeeds. Where the public methods would not produce a needed state,
 * tests write rows directly with insertRecord inside a committed StoreTransaction, or with plain
 * SQL.
 */
#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"

using namespace StoreTest;
using KestrilonNext::Error;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

// Compared in full with the generator field of a generated question, so any change to the wording
// stored there has to be made here too. Manual questions must not carry the field at all.
const char generator[] = "template-draft-1; professional review required";

QString hebrew(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// Returns the wording of the exam's questions as listRecords gives them. Superseded rows are left
// out, and the callers compare the list in order, so a change in either the filter or the ordering
// of listRecords shows up here.
QStringList currentTexts(Store &store, const QString &examId)
{
    QStringList texts;
    for (const QJsonValue &value : store.listRecords(QStringLiteral("questions"), examId))
        texts << value.toObject().value(QStringLiteral("text")).toString();
    return texts;
}

// A plan question as a plan run would have left it: a row with a plan_run_id.
QString insertPlanQuestion(Store &store, const QString &examId, int position)
{
    StoreTransaction transaction(store);
    // The plan_run_id is what makes editDraftWording replace the question instead of changing it
    // in place. The exam id and position go both into the record and into the columns named in the
    // call below, so the two must be given the same values.
    const QJsonObject question{{QStringLiteral("text"), QStringLiteral("Plan wording")},
                               {QStringLiteral("type"), QStringLiteral("relevant")},
                               {QStringLiteral("basis"), QStringLiteral("blueprint_a")},
                               {QStringLiteral("plan_run_id"), QStringLiteral("run-1")},
                               {QStringLiteral("exam_id"), examId},
                               {QStringLiteral("position"), position}};
    const QString id = store.insertRecord(QStringLiteral("questions"), question,
                                          {QStringLiteral("exam_id"), QStringLiteral("position")}, {examId, position});
    transaction.commit();
    return id;
}

// Confirms every step code the store knows, so a later check for zero preparations proves that
// confirmations were cleared. With the present codes this gives six rows, a number that
// additionClearsPreparationAndRaisesRevision checks.
void confirmAllSteps(Store &store, const QString &examId)
{
    for (const QString &step : KestrilonNext::preparationStepCodes())
        store.confirmPreparationStep(examId, step, QStringLiteral("Examiner A"), true);
}

// Replaces the setup of an existing exam by rewriting its payload with SQL. This lets a test store
// combinations such as a purpose of "Other" and see how generation itself reacts to them.
void setExamSetup(Store &store, const QString &examId, const QJsonObject &setup)
{
    QJsonObject exam = store.loadRecord(QStringLiteral("exams"), examId);
    // loadRecord returns these fields together with the payload. They are taken out before the
    // payload is protected again, so that it does not hold a second copy that could drift from the
    // row, for instance an old revision.
    for (const char *key : {"id", "state", "revision", "case_id", "person_id"})
        exam.remove(QLatin1String(key));
    exam.insert(QStringLiteral("setup"), setup);
    store.execute(QStringLiteral("UPDATE exams SET payload=? WHERE id=?"), {store.protectPayload(exam), examId});
}

}

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name. Every test declares Folders before the store, so the store is destroyed first
// and its folder is still there when it closes. No state passes from one test to the next.
class tst_StoreDraftQuestions : public QObject
{
    Q_OBJECT

private slots:
    void manualQuestionsTakeTheNextPosition();
    void positionsCountSupersededRows();
    void manualQuestionRules_data();
    void manualQuestionRules();
    void issuePlannedCaseRefusesManualQuestions();
    void additionClearsPreparationAndRaisesRevision();
    void questionsOnlyOnDraftExams();
    void generationLanguages_data();
    void generationLanguages();
    void generationFillsTheTemplateOnce();
    void generationSkipsWhatCannotBeAsked();
    void nothingToAskFabricatesNothing();
    void generatingTwiceIsRefused();
    void generationChecksTheSetup_data();
    void generationChecksTheSetup();
    void generationRefusesPlannedCases();
    void generationIsAllOrNothing();
    void editInPlace();
    void editOfPlanQuestionSupersedes();
    void editRules();
};

void tst_StoreDraftQuestions::manualQuestionsTakeTheNextPosition()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Scene other = makeScene(*store);
    // A question in another exam comes first on purpose. If positions were counted over the whole
    // database, the next question would get 2 instead of the expected 1.
    store->addManualQuestion(other.examId, manualQuestion());
    const QString first = store->addManualQuestion(scene.examId, manualQuestion());
    const QString second = store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Q2"), QStringLiteral("neutral")));
    const QJsonObject a = store->loadRecord(QStringLiteral("questions"), first);
    const QJsonObject b = store->loadRecord(QStringLiteral("questions"), second);
    QCOMPARE(a.value(QStringLiteral("position")).toInt(), 1);
    QCOMPARE(b.value(QStringLiteral("position")).toInt(), 2);
    QCOMPARE(a.value(QStringLiteral("exam_id")).toString(), scene.examId);
    QCOMPARE(a.value(QStringLiteral("approved")).toBool(), false);
    QVERIFY(!a.contains(QStringLiteral("generator")));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='create_questions'"),
                   {first}),
             1LL);
    // A new question has no approval digest in its row, which goes with the approved value of
    // false in the loaded record.
    QVERIFY(store->queryRow(QStringLiteral("SELECT approved_digest FROM questions WHERE id=?"), {first}).value(0).isNull());
}

void tst_StoreDraftQuestions::positionsCountSupersededRows()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    for (int i = 0; i < 5; ++i)
        store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Q%1").arg(i + 1)));
    // Marks the first three of five questions as history. Numbering by the current rows alone
    // would give 2 + 1 = 3, a position already used by a superseded row. Counting all rows gives 5
    // + 1 = 6, and that is what the next addition must get.
    store->execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE exam_id=? AND position<=3"), {scene.examId});
    const QString next = store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Q6")));
    QCOMPARE(store->loadRecord(QStringLiteral("questions"), next).value(QStringLiteral("position")).toInt(), 6);
    QCOMPARE(currentTexts(*store, scene.examId), QStringList({"Q4", "Q5", "Q6"}));
}

// Each row pairs a question with the message its addition must give. The message column is a
// QString, and Qt Test converts the plain literals streamed into it.
void tst_StoreDraftQuestions::manualQuestionRules_data()
{
    QTest::addColumn<QJsonObject>("question");
    QTest::addColumn<QString>("message");
    QJsonObject noBasis = manualQuestion();
    noBasis.insert(QStringLiteral("basis"), QStringLiteral("  "));
    // Text and basis count as missing when they hold only white space, so a space and a line break
    // are refused just like no text.
    QTest::newRow("blank text") << manualQuestion(QStringLiteral(" \n ")) << "Question text required";
    // Question types are matched exactly, with no folding of case: "relevant" is accepted below,
    // while "Relevant" gets the same refusal as an unknown type.
    QTest::newRow("capital type") << manualQuestion(QStringLiteral("Q"), QStringLiteral("Relevant")) << "Invalid question type";
    QTest::newRow("unknown type") << manualQuestion(QStringLiteral("Q"), QStringLiteral("control")) << "Invalid question type";
    QTest::newRow("blank basis") << noBasis << "Question basis required";
    for (const char *type : {"relevant", "comparison", "neutral", "instruction", "identity_confirmation"})
        QTest::newRow(type) << manualQuestion(QStringLiteral("Q"), QString::fromLatin1(type)) << "<no error>";
}

void tst_StoreDraftQuestions::manualQuestionRules()
{
    QFETCH(QJsonObject, question);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    QCOMPARE(messageOf([&] { store->addManualQuestion(scene.examId, question); }), message);
    // One expected message drives both checks below. An accepted question leaves one row and moves
    // the exam from revision 0 to 1, and a refused one leaves no row and revision 0.
    const bool stored = message == "<no error>";
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions")), stored ? 1LL : 0LL);
    QCOMPARE(revisionOf(*store, scene.examId), stored ? 1LL : 0LL);
}

void tst_StoreDraftQuestions::issuePlannedCaseRefusesManualQuestions()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // Stores a plan version straight in case_plans. The version number is passed as a column
    // value, since the test depends on which plan is the latest for the case.
    auto addPlan = [&](int version, const QJsonObject &plan) {
        StoreTransaction transaction(*store);
        store->insertRecord(QStringLiteral("case_plans"), plan,
                            {QStringLiteral("case_id"), QStringLiteral("version"), QStringLiteral("source_id")},
                            {scene.caseId, version, scene.sourceId});
        transaction.commit();
    };
    addPlan(1, QJsonObject{{QStringLiteral("title"), QStringLiteral("Plan")}});
    QCOMPARE(messageOf([&] { store->addManualQuestion(scene.examId, manualQuestion()); }), QStringLiteral("<no error>"));
    // The presence of the issues key decides, not its content: an empty array is already enough to
    // refuse manual questions.
    addPlan(2, QJsonObject{{QStringLiteral("issues"), QJsonArray()}});
    QCOMPARE(messageOf([&] { store->addManualQuestion(scene.examId, manualQuestion()); }),
             QStringLiteral("Issue-planned cases require mapped blueprints; edit the plan and regenerate instead of "
                            "adding untracked manual drafts"));
    // A newer plan without issues opens the case for manual questions again. So the latest version
    // counts, not whether some earlier version had issues; version 2 is still stored at this
    // point.
    addPlan(3, QJsonObject{{QStringLiteral("title"), QStringLiteral("Plan without issues")}});
    QCOMPARE(messageOf([&] { store->addManualQuestion(scene.examId, manualQuestion()); }), QStringLiteral("<no error>"));
}

void tst_StoreDraftQuestions::additionClearsPreparationAndRaisesRevision()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // All steps are confirmed before the question is added, because the confirmations were given
    // for a set of questions that the addition changes. Adding one question must remove all six
    // rows and raise the revision by exactly one.
    confirmAllSteps(*store, scene.examId);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations")), 6LL);
    const qlonglong before = revisionOf(*store, scene.examId);
    store->addManualQuestion(scene.examId, manualQuestion());
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations")), 0LL);
    QCOMPARE(revisionOf(*store, scene.examId), before + 1);
    QCOMPARE(store->preparationConfirmations(scene.examId), QJsonObject());
}

void tst_StoreDraftQuestions::questionsOnlyOnDraftExams()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // The assertion and the question are stored while the exam is still a draft, so that the later
    // calls have something to work on and stop at the state check.
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    const QString question = store->addManualQuestion(scene.examId, manualQuestion());
    forceState(*store, scene.examId, QStringLiteral("ready"));
    const QString message = QStringLiteral("Operation requires a draft exam");
    QCOMPARE(messageOf([&] { store->addManualQuestion(scene.examId, manualQuestion()); }), message);
    // The exam already has a question, so generation would also have a duplicate to complain
    // about. Getting the draft message here shows that the state is checked before existing
    // questions are.
    QCOMPARE(messageOf([&] { store->generateAssertionOnlyDrafts(scene.examId); }), message);
    QCOMPARE(messageOf([&] { store->editDraftWording(question, QStringLiteral("New"), QString()); }), message);
    // An unknown exam id is reported as a missing record, not as an exam in the wrong state.
    QCOMPARE(messageOf([&] { store->addManualQuestion(QStringLiteral("nothing"), manualQuestion()); }),
             QStringLiteral("Record not found"));
}

void tst_StoreDraftQuestions::generationLanguages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    // Built from the default assertion, whose time scope is "last week" and whose action is "drive
    // the car".
    const QString english = QStringLiteral("During last week, did you drive the car?");
    // Only the fixed words of the template change with the language. Time scope and action stay as
    // they were entered, here in English, because generation does not translate.
    const QString hebrewText =
        hebrew(u"\u05D1\u05EA\u05E7\u05D5\u05E4\u05D4 last week, \u05D4\u05D0\u05DD drive the car?");
    QTest::newRow("en") << "en" << english;
    // The language name is accepted with surrounding spaces and in any of the cases tried here,
    // and it selects the same template as the short code.
    QTest::newRow("spaced English") << " English " << english;
    QTest::newRow("ENGLISH") << "ENGLISH" << english;
    QTest::newRow("he") << "he" << hebrewText;
    QTest::newRow("Hebrew") << "Hebrew" << hebrewText;
    QTest::newRow("hebrew word") << hebrew(u"\u05E2\u05D1\u05E8\u05D9\u05EA") << hebrewText;
    // A row without expected text means that generation must refuse the language. The test body
    // branches on this.
    QTest::newRow("fr") << "fr" << QString();
    QTest::newRow("empty") << "" << QString();
}

void tst_StoreDraftQuestions::generationLanguages()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    QJsonObject examinee = person();
    examinee.insert(QStringLiteral("language"), language);
    // Stored directly: an empty language never passes the person checks.
    QString personId;
    {
        StoreTransaction t(*store);
        personId = store->insertRecord(QStringLiteral("persons"), examinee);
        t.commit();
    }
    const QString sourceId = store->addSource(caseId, source());
    store->linkParticipant(caseId, personId);
    // The exam is created with an empty setup, so the examinee's language alone selects the
    // template. Agreement between setup and person is covered by generationChecksTheSetup.
    const QString examId = store->createExam(caseId, personId, QJsonObject());
    const QString assertionId = store->addAssertion(caseId, sourceId, assertion());
    // Refusal rows end here: the exact message is checked, then that no question was stored. The
    // checks after this block would have no id to load.
    if (text.isEmpty()) {
        QCOMPARE(messageOf([&] { store->generateAssertionOnlyDrafts(examId); }),
                 QStringLiteral("Draft language requires clarification: use English/en or Hebrew/he, or enter reviewed "
                                "manual drafts. No automatic translation is performed."));
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions")), 0LL);
        return;
    }
    const QStringList ids = store->generateAssertionOnlyDrafts(examId);
    QCOMPARE(ids.size(), 1);
    const QJsonObject question = store->loadRecord(QStringLiteral("questions"), ids.first());
    QCOMPARE(question.value(QStringLiteral("text")).toString(), text);
    QCOMPARE(question.value(QStringLiteral("type")).toString(), QStringLiteral("relevant"));
    // The basis of a generated question is the id of the assertion it came from, which lets a
    // reader trace the wording back to its source.
    QCOMPARE(question.value(QStringLiteral("basis")).toString(), assertionId);
    QCOMPARE(question.value(QStringLiteral("generator")).toString(), QString::fromLatin1(generator));
}

void tst_StoreDraftQuestions::generationFillsTheTemplateOnce()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // Placeholder-like text inside the values stays as entered, spaces included.
    store->addAssertion(scene.caseId, scene.sourceId, assertion(QStringLiteral(" move %1 crates "), QStringLiteral("%2 May")));
    const QStringList ids = store->generateAssertionOnlyDrafts(scene.examId);
    QCOMPARE(store->loadRecord(QStringLiteral("questions"), ids.first()).value(QStringLiteral("text")).toString(),
             QStringLiteral("During %2 May, did you  move %1 crates ?"));
}

void tst_StoreDraftQuestions::generationSkipsWhatCannotBeAsked()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString kept1 = store->addAssertion(scene.caseId, scene.sourceId, assertion(QStringLiteral("take the van")));
    // An assertion with the status "refuted" is passed over even though it has an action and a
    // time scope.
    store->addAssertion(scene.caseId, scene.sourceId, assertion(QStringLiteral("lie"), QStringLiteral("x"), QStringLiteral("refuted")));
    // A time scope of blanks counts as missing, so there is nothing to put after "During" and the
    // assertion is passed over.
    store->addAssertion(scene.caseId, scene.sourceId, assertion(QStringLiteral("sell it"), QStringLiteral("  ")));
    store->addAssertion(scene.caseId, scene.sourceId, assertion(QStringLiteral(""), QStringLiteral("May")));
    // A dossier entry stored among the assertions never becomes a question here.
    {
        StoreTransaction t(*store);
        QJsonObject entry = assertion(QStringLiteral("open the safe"));
        // The contract value marks the record as a dossier entry. Its action and time scope are
        // otherwise usable, so the contract alone keeps it from becoming a question.
        entry.insert(QStringLiteral("contract"), QStringLiteral("case-dossier-entry-1"));
        store->insertRecord(QStringLiteral("assertions"), entry, {QStringLiteral("case_id"), QStringLiteral("source_id")},
                            {scene.caseId, scene.sourceId});
        t.commit();
    }
    // A disputed assertion is still asked about, unlike a refuted one. It is added last, so the
    // test also shows that skipped records in between neither stop the generation nor change the
    // order of the results.
    const QString kept2 = store->addAssertion(scene.caseId, scene.sourceId,
                                              assertion(QStringLiteral("hide the keys"), QStringLiteral("in June"),
                                                        QStringLiteral("disputed")));
    // Read after all assertions are in place, so that the difference checked below comes from the
    // generation alone.
    const qlonglong revision = revisionOf(*store, scene.examId);
    const QStringList ids = store->generateAssertionOnlyDrafts(scene.examId);
    QCOMPARE(ids.size(), 2);
    QCOMPARE(currentTexts(*store, scene.examId),
             QStringList({"During last week, did you take the van?", "During in June, did you hide the keys?"}));
    QCOMPARE(store->loadRecord(QStringLiteral("questions"), ids.at(0)).value(QStringLiteral("basis")).toString(), kept1);
    QCOMPARE(store->loadRecord(QStringLiteral("questions"), ids.at(1)).value(QStringLiteral("basis")).toString(), kept2);
    // One addition per question, as with manual additions.
    QCOMPARE(revisionOf(*store, scene.examId), revision + 2);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='create_questions'")), 2LL);
}

void tst_StoreDraftQuestions::nothingToAskFabricatesNothing()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString message =
        QStringLiteral("Clarification required: enter a behavioral action and time scope. No questions fabricated.");
    // With no assertions at all, generation must fail with a message and not return an empty list.
    // The second call below expects the same message when an assertion exists but lacks a time
    // scope.
    QCOMPARE(messageOf([&] { store->generateAssertionOnlyDrafts(scene.examId); }), message);
    store->addAssertion(scene.caseId, scene.sourceId, assertion(QStringLiteral("drive"), QString()));
    // These baselines are taken after the assertion is stored, so only the refused generation
    // could move them. It must leave no question, no new revision and no audit row.
    const qlonglong revision = revisionOf(*store, scene.examId);
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    QCOMPARE(messageOf([&] { store->generateAssertionOnlyDrafts(scene.examId); }), message);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions")), 0LL);
    QCOMPARE(revisionOf(*store, scene.examId), revision);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
}

void tst_StoreDraftQuestions::generatingTwiceIsRefused()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    store->generateAssertionOnlyDrafts(scene.examId);
    // Generation does not add to or replace existing questions. The one question from the first
    // call must remain the only one.
    QCOMPARE(messageOf([&] { store->generateAssertionOnlyDrafts(scene.examId); }),
             QStringLiteral("Questions already exist; refusing duplicate generation"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions")), 1LL);
}

void tst_StoreDraftQuestions::generationChecksTheSetup_data()
{
    QTest::addColumn<QString>("setupLanguage");
    QTest::addColumn<QString>("personLanguage");
    QTest::addColumn<QString>("purpose");
    QTest::addColumn<QString>("message");
    const QString hebrewWord = hebrew(u"\u05E2\u05D1\u05E8\u05D9\u05EA");
    // The Hebrew word is accepted as a person's language in generationLanguages, yet it does not
    // match "he" in this comparison. The English names "hebrew" and "he" do match, as the next row
    // shows.
    QTest::newRow("hebrew word against he") << "he" << hebrewWord << "specific_event"
                                            << "Setup and examinee language mismatch; no implicit translation";
    QTest::newRow("hebrew against he") << "hebrew" << "he" << "specific_event" << "<no error>";
    QTest::newRow("English against en") << " English " << "en" << "specific_event" << "<no error>";
    QTest::newRow("fr against en") << "fr" << "en" << "specific_event"
                                   << "Setup and examinee language mismatch; no implicit translation";
    // A valid purpose can still be refused by generation, which handles specific events only. The
    // "Other" row differs: there the setup itself is rejected, with another message.
    QTest::newRow("screening") << "en" << "en" << "employment_screening"
                               << "Assertion-only generation supports specific events only; use a matching scoped plan";
    QTest::newRow("invalid setup") << "en" << "en" << "Other" << "Select an explicit examination purpose";
}

void tst_StoreDraftQuestions::generationChecksTheSetup()
{
    QFETCH(QString, setupLanguage);
    QFETCH(QString, personLanguage);
    QFETCH(QString, purpose);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store, personLanguage);
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    QJsonObject setup = examSetup();
    setup.insert(QStringLiteral("examinee_language"), setupLanguage);
    setup.insert(QStringLiteral("purpose"), purpose);
    // The setup is written after the scene and assertion exist, so the only things that vary
    // between rows are the two languages and the purpose.
    setExamSetup(*store, scene.examId, setup);
    QCOMPARE(messageOf([&] { store->generateAssertionOnlyDrafts(scene.examId); }), message);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions")), message == "<no error>" ? 1LL : 0LL);
}

void tst_StoreDraftQuestions::generationRefusesPlannedCases()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    store->addAssertion(scene.caseId, scene.sourceId, assertion());
    {
        StoreTransaction t(*store);
        // A plan with nothing but a title is enough to refuse generation. Manual additions are
        // more lenient, since they are refused only when the latest plan has an issues key.
        store->insertRecord(QStringLiteral("case_plans"), QJsonObject{{QStringLiteral("title"), QStringLiteral("P")}},
                            {QStringLiteral("case_id"), QStringLiteral("version"), QStringLiteral("source_id")},
                            {scene.caseId, 1, scene.sourceId});
        t.commit();
    }
    QCOMPARE(messageOf([&] { store->generateAssertionOnlyDrafts(scene.examId); }),
             QStringLiteral("Use the shared case plan preview instead of assertion-only generation"));
}

// Makes the guard callback throw partway through a generation and checks that everything already
// written is undone. A dry run in a second database first measures how many guard calls a full
// generation makes, so the failure points follow the code when that number changes.
void tst_StoreDraftQuestions::generationIsAllOrNothing()
{
    Folders folders;
    int budget = -1;  // guard calls allowed before it refuses; -1 for no limit
    // The store keeps calling this guard, which reads budget by reference, so budget is declared
    // first and outlives the store. A budget of 2 lets two calls pass and refuses the third, while
    // -1 enters neither branch and lets the setup below run without limit.
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")), [&] {
        if (budget == 0)
            throw Error(QStringLiteral("Workflow role required"));
        if (budget > 0)
            --budget;
    });
    const Scene scene = makeScene(*store);
    for (const char *action : {"take the van", "sell the crates", "hide the keys"})
        store->addAssertion(scene.caseId, scene.sourceId, assertion(QString::fromLatin1(action)));
    const qlonglong revision = revisionOf(*store, scene.examId);
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));

    // Count the guard calls of a whole generation, on the same scene in another database.
    int calls = 0;
    {
        auto counting = openStore(folders.path(QStringLiteral("probe.ksnext")), [&] { ++calls; });
        const Scene s = makeScene(*counting);
        for (const char *action : {"take the van", "sell the crates", "hide the keys"})
            counting->addAssertion(s.caseId, s.sourceId, assertion(QString::fromLatin1(action)));
        // Drops the guard calls made while the scene and assertions were set up, so that only
        // those of the generation are counted.
        calls = 0;
        QCOMPARE(counting->generateAssertionOnlyDrafts(s.examId).size(), 3);
    }
    // Keeps the budgets below meaningful. With 11 calls they would be 8, 7 and 6, each above zero
    // and below the full number, so the guard is sure to refuse during the generation.
    QVERIFY(calls > 10);

    // Refuse at several points inside the generation, each time after some questions were
    // already inserted; nothing may stay behind.
    for (int allowed : {calls - 3, calls * 2 / 3, calls / 2 + 1}) {
        budget = allowed;
        QCOMPARE(messageOf([&] { store->generateAssertionOnlyDrafts(scene.examId); }),
                 QStringLiteral("Workflow role required"));
        // After a refusal the budget is still 0, and each further guard call would throw. The
        // limit is lifted before the checks so that they can use the same store.
        budget = -1;
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions WHERE exam_id=?"), {scene.examId}), 0LL);
        QCOMPARE(revisionOf(*store, scene.examId), revision);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
    }
    // The retry is not refused as a duplicate.
    QCOMPARE(store->generateAssertionOnlyDrafts(scene.examId).size(), 3);
    // Only the successful run counts: three questions raise the revision by three, and the three
    // refused runs before it add nothing.
    QCOMPARE(revisionOf(*store, scene.examId), revision + 3);
}

void tst_StoreDraftQuestions::editInPlace()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString id = store->addManualQuestion(scene.examId, manualQuestion());
    QJsonObject before = store->loadRecord(QStringLiteral("questions"), id);
    // The digest is taken over the record without its approved flag, because that flag states the
    // result of the approval and is not part of what was approved.
    before.remove(QStringLiteral("approved"));
    // Gives the question a stored approval digest and, below, a full set of confirmations. Without
    // them, the later checks for a null digest and zero preparations would hold even if the edit
    // cleared nothing.
    store->execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"), {KestrilonNext::jsonDigest(before), id});
    confirmAllSteps(*store, scene.examId);
    const qlonglong revision = revisionOf(*store, scene.examId);

    // A question without a plan run is changed in its own row and needs no reason. The one given
    // here must not be stored. The leading spaces of the new wording are kept as entered.
    store->editDraftWording(id, QStringLiteral("  Did you take the van on Monday?"), QStringLiteral("ignored"));
    const QJsonObject after = store->loadRecord(QStringLiteral("questions"), id);
    QCOMPARE(after.value(QStringLiteral("text")).toString(), QStringLiteral("  Did you take the van on Monday?"));
    QCOMPARE(after.value(QStringLiteral("position")).toInt(), 1);
    QCOMPARE(after.value(QStringLiteral("approved")).toBool(), false);
    QVERIFY(!after.contains(QStringLiteral("override_reason")));
    QVERIFY(store->queryRow(QStringLiteral("SELECT approved_digest FROM questions WHERE id=?"), {id}).value(0).isNull());
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions")), 1LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='edit_draft_wording'"), {id}),
             1LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM preparations")), 0LL);
    QCOMPARE(revisionOf(*store, scene.examId), revision + 1);
    // The sealed payload holds neither id nor approval.
    QJsonObject sealed = KestrilonNext::unprotectRecordPayload(
        store->queryRow(QStringLiteral("SELECT payload FROM questions WHERE id=?"), {id}).value(0).toByteArray());
    QVERIFY(!sealed.contains(QStringLiteral("id")));
    QVERIFY(!sealed.contains(QStringLiteral("approved")));
    QCOMPARE(sealed.value(QStringLiteral("exam_id")).toString(), scene.examId);
}

void tst_StoreDraftQuestions::editOfPlanQuestionSupersedes()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString old = insertPlanQuestion(*store, scene.examId, 4);
    // Keeps the stored bytes of the old question, so that the check after the edit can show that
    // only its superseded mark changed and its payload was not written again.
    const QByteArray oldPayload =
        store->queryRow(QStringLiteral("SELECT payload FROM questions WHERE id=?"), {old}).value(0).toByteArray();
    // Changing plan wording needs a reason that is more than blanks. The refusal must come before
    // anything is written, so the row count is still one.
    QCOMPARE(messageOf([&] { store->editDraftWording(old, QStringLiteral("New wording"), QStringLiteral("  ")); }),
             QStringLiteral("Manual plan wording changes require a reason"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions")), 1LL);

    store->editDraftWording(old, QStringLiteral("New wording"), QStringLiteral(" examinee asked "));
    // The old row stays as history with its payload byte for byte the same, and is only marked
    // superseded.
    QCOMPARE(store->queryRow(QStringLiteral("SELECT superseded,payload FROM questions WHERE id=?"), {old}),
             QVariantList({1LL, oldPayload}));
    const QJsonArray current = store->listRecords(QStringLiteral("questions"), scene.examId);
    QCOMPARE(current.size(), 1);
    const QJsonObject replacement = current.first().toObject();
    QVERIFY(replacement.value(QStringLiteral("id")).toString() != old);
    // The replacement takes over position 4 instead of the next free one, so the question keeps
    // its place in the exam. It also keeps the plan run id and names the old question in
    // override_of, which links new wording to old.
    QCOMPARE(replacement.value(QStringLiteral("position")).toInt(), 4);
    QCOMPARE(replacement.value(QStringLiteral("text")).toString(), QStringLiteral("New wording"));
    QCOMPARE(replacement.value(QStringLiteral("override_of")).toString(), old);
    QCOMPARE(replacement.value(QStringLiteral("override_reason")).toString(), QStringLiteral(" examinee asked "));
    QCOMPARE(replacement.value(QStringLiteral("plan_run_id")).toString(), QStringLiteral("run-1"));
    // One edit leaves two audit rows: the edit is recorded under the old id and the creation under
    // the new one.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='edit_draft_wording'"), {old}),
             1LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='create_questions'"),
                   {replacement.value(QStringLiteral("id")).toString()}),
             1LL);
    // History cannot be edited, even in a draft examination.
    QCOMPARE(messageOf([&] { store->editDraftWording(old, QStringLiteral("Again"), QStringLiteral("reason")); }),
             QStringLiteral("Historical drafts cannot be edited"));
}

void tst_StoreDraftQuestions::editRules()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString id = store->addManualQuestion(scene.examId, manualQuestion());
    const qlonglong revision = revisionOf(*store, scene.examId);
    // Wording made of white space only is refused as empty. This check and the unknown id below
    // must leave both the revision and the stored text as they were.
    QCOMPARE(messageOf([&] { store->editDraftWording(id, QStringLiteral(" \t"), QString()); }), QStringLiteral("Empty wording"));
    QCOMPARE(messageOf([&] { store->editDraftWording(QStringLiteral("nothing"), QStringLiteral("x"), QString()); }),
             QStringLiteral("Record not found"));
    QCOMPARE(revisionOf(*store, scene.examId), revision);
    QCOMPARE(currentTexts(*store, scene.examId), QStringList({"Did you take the van?"}));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_StoreDraftQuestions)

#include "tst_StoreDraftQuestions.moc"
