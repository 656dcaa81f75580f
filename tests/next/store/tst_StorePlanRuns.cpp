/*
 * Checks how a Store turns a saved case plan and examinee context into a generation manifest, a
 * stored plan run and drafted questions. Preview and generation are two steps tied by a digest:
 * buildPlanGenerationManifest computes it from the stored inputs, and generatePlanDrafts must be
 * given the same value back or it refuses as stale. requirePlanDraftsCurrent then tells whether
 * the questions of an exam still rest on those inputs. Each test function opens its own store and
 * builds a scene before it saves a plan and a context, so the tests share nothing but the
 * constants and helpers at the top. Refusals are compared by their exact message text, with "<no
 * error>" standing for a call that went through.
 */
#include "tests/next/PlanTestSupport.h"

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

// Expected once a newer plan version is saved after a run, even when its content is identical,
// because the comparison is by digest and not by wording.
const QString changed =
    QStringLiteral("Case plan or examinee context changed; regenerate drafts (or create a new exam if frozen)");
// Expected in two places for a run that ended in clarification_required: from the currency check
// of the exam and from an attempt to review one of its questions.
const QString clarify = QStringLiteral("Resolve required clarifications and generate a new draft before approval");
// Expected as soon as the case has a plan but the exam has no run, whether or not a context or
// manual questions exist.
const QString noRun = QStringLiteral("This case uses a shared plan; generate and review its drafts first");

// Stores a plan or context version directly, past the checks of the save operations, as an
// older or damaged file could hold it.
QString rawVersion(Store &store, const QString &kind, const QJsonObject &document, const QStringList &columns,
                   const QVariantList &values)
{
    StoreTransaction transaction(store);
    const QString id = store.insertRecord(kind, document, columns, values);
    transaction.commit();
    return id;
}

// Rebuilds the manifest on each call, so two calls compare the stored inputs at two moments. A
// missing key would give an empty string rather than an error, which is why manifestContents also
// checks the digest against the manifest itself.
QString inputDigest(Store &store, const QString &examId)
{
    return store.buildPlanGenerationManifest(examId).value(QStringLiteral("input_digest")).toString();
}

// Starts from the complete examSetup() and replaces just two fields, so that a refusal in a test
// can be traced to the purpose or the language and not to an incomplete setup.
QJsonObject examWithSetup(const QString &purpose, const QString &language)
{
    QJsonObject setup = examSetup();
    setup.insert("purpose", purpose);
    setup.insert("examinee_language", language);
    return QJsonObject{{"title", "Set up"}, {"mode", "development_rehearsal"}, {"setup", setup}};
}

// Relies on listRecords leaving out superseded questions: manualDraftsArePreserved expects 4 texts
// from an exam that also still holds superseded rows.
QStringList texts(Store &store, const QString &examId)
{
    QStringList list;
    for (const QJsonValue &q : store.listRecords(QStringLiteral("questions"), examId))
        list.append(q.toObject().value("text").toString());
    return list;
}

}

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself but supplies the rows for the slot of the same name. The class has no fields, so a
// test can be moved or run alone.
class tst_StorePlanRuns : public QObject
{
    Q_OBJECT

private slots:
    void manifestContents();
    void manifestRefusals_data();
    void manifestRefusals();
    void digestFollowsInputs();
    void generation();
    void staleAndRepeatedGeneration();
    void positionsAfterSupersededRows();
    void manualDraftsArePreserved();
    void clarificationRun();
    void draftsCurrentStates();
    void failedGenerationLeavesNothing();
};

void tst_StorePlanRuns::manifestContents()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("runs.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    const QString planId = savePlan(*store, scene, examplePlan(scene.planSourceId));
    const QString contextId = saveContext(*store, scene);
    const QJsonObject generation = store->buildPlanGenerationManifest(scene.examId);
    const QJsonObject manifest = generation.value("manifest").toObject();
    // QJsonObject returns its keys sorted, so this list must stay alphabetical. Comparing the
    // whole list also proves that case_dossier and exam_setup are absent, not empty, when the case
    // has no dossier entry and the exam no setup.
    QCOMPARE(manifest.keys(), QStringList({"case_id", "context", "context_source", "engine", "evaluation", "exam_id",
                                           "person_id", "plan", "plan_source"}));
    // The manifest embeds whole records, ids included, and not just references. That is what makes
    // a new version with equal content count as a different input.
    QCOMPARE(manifest.value("plan").toObject(), store->loadRecord(QStringLiteral("case_plans"), planId));
    QCOMPARE(manifest.value("context").toObject(), store->loadRecord(QStringLiteral("participant_contexts"), contextId));
    QCOMPARE(manifest.value("plan_source").toObject(), store->loadRecord(QStringLiteral("sources"), scene.planSourceId));
    QCOMPARE(manifest.value("context_source").toObject(),
             store->loadRecord(QStringLiteral("sources"), scene.contextSourceId));
    QCOMPARE(manifest.value("engine").toString(), QStringLiteral("case-plan-draft-1"));
    QCOMPARE(manifest.value("exam_id").toString(), scene.examId);
    QCOMPARE(manifest.value("person_id").toString(), scene.personId);
    QCOMPARE(manifest.value("case_id").toString(), scene.caseId);
    // The digest covers the manifest alone and sits beside it, since a digest cannot be part of
    // the data it is computed from.
    QCOMPARE(generation.value("input_digest").toString(), KestrilonNext::jsonDigest(manifest));
    QCOMPARE(generation.value("plan_id").toString(), planId);
    QCOMPARE(generation.value("context_id").toString(), contextId);
    // The generation is the evaluation with the four keys added.
    QJsonObject evaluation = generation;
    for (const char *key : {"manifest", "input_digest", "plan_id", "context_id"})
        evaluation.remove(QLatin1String(key));
    QCOMPARE(evaluation, manifest.value("evaluation").toObject());
    // Evaluating the embedded plan and context again gives the same result, so the evaluation
    // depends on nothing outside these two records and can be repeated from a stored manifest.
    QCOMPARE(evaluation,
             KestrilonNext::evaluateCasePlan(manifest.value("plan").toObject(), manifest.value("context").toObject()));
    // Reading changes nothing and does not depend on the time of the call.
    QCOMPARE(inputDigest(*store, scene.examId), generation.value("input_digest").toString());
}

// The "what" column repeats the row name because manifestRefusals picks its setup by comparing
// that text. A new row whose text matches no branch there ends in the last else, with a valid plan
// and context saved, so its text and the branches must be changed together.
void tst_StorePlanRuns::manifestRefusals_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("no plan") << "no plan" << "Save a case question plan first";
    QTest::newRow("no context") << "no context" << "Save context for this examinee first";
    QTest::newRow("use approval") << "use approval" << "Use approval missing";
    QTest::newRow("private source") << "private source" << "Private workflow evidence cannot enter the generation manifest";
    QTest::newRow("scope") << "scope" << "Source scope mismatch";
    QTest::newRow("hebrew examinee") << "hebrew examinee"
                                     << "Plan and examinee language must match English; no implicit translation";
    // Pairs with the row above: the stored language is "English " with a capital and a trailing
    // blank, and it must still count as English.
    QTest::newRow("english with capital and blank") << "english with capital and blank" << "<no error>";
    QTest::newRow("screening setup, event plan")
        << "screening setup, event plan"
        << "Exam and plan purpose mismatch; no automatic conversion between case and screening plans";
    QTest::newRow("screening setup and plan") << "screening setup and plan" << "<no error>";
    // An exam without a setup is still held to a purpose. The unchanged example plan passes for
    // such an exam, while the same plan turned to employment_screening is refused.
    QTest::newRow("no setup, screening plan")
        << "no setup, screening plan"
        << "Exam and plan purpose mismatch; no automatic conversion between case and screening plans";
    QTest::newRow("setup language") << "setup language"
                                    << "Setup language must match this English-only drafting engine; no implicit "
                                       "translation";
    QTest::newRow("stored plan no longer valid") << "stored plan no longer valid" << "Plan title required";
    QTest::newRow("issue source superseded")
        << "issue source superseded"
        << "Issue source must be a CURRENT shared dossier entry in this case; revise the plan after a source revision";
}

// Builds one scene per row in three steps: the exam and its setup, then the plan document, then
// the saves or raw inserts that bring in the defect. Apart from that defect the inputs are kept
// valid, so the expected message can have only one cause.
void tst_StorePlanRuns::manifestRefusals()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("runs.ksnext")));
    QJsonObject exam{{"title", "Plan exam"}};
    // The prefix covers both screening rows. They share this exam and differ in the plan, which is
    // switched to the same purpose further down for one of them only.
    if (what.startsWith(QLatin1String("screening setup")))
        exam = examWithSetup(QStringLiteral("employment_screening"), QStringLiteral("English"));
    else if (what == QLatin1String("setup language"))
        exam = examWithSetup(QStringLiteral("specific_event"), QStringLiteral("he"));
    const PlanScene scene = makePlanScene(*store, exam);
    QJsonObject plan = examplePlan(scene.planSourceId);
    if (what == QLatin1String("screening setup and plan") || what == QLatin1String("no setup, screening plan"))
        plan.insert("purpose", "employment_screening");

    // The order of these names fixes the order of the values given to rawVersion: case_id,
    // version, source_id goes with {scene.caseId, 1, scene.planSourceId}. The two lists are
    // matched by position, so a change to one needs the same change in the other.
    const QStringList planColumns = {QStringLiteral("case_id"), QStringLiteral("version"), QStringLiteral("source_id")};
    const QStringList contextColumns = {QStringLiteral("case_id"), QStringLiteral("person_id"), QStringLiteral("version"),
                                        QStringLiteral("source_id")};
    if (what == QLatin1String("no plan")) {
        saveContext(*store, scene);
    } else if (what == QLatin1String("no context")) {
        savePlan(*store, scene, plan);
    } else if (what == QLatin1String("use approval")) {
        // Inserted raw so that the missing confirmation has to be noticed when the manifest is
        // built, and not when the plan is saved.
        plan.remove("use_confirmed");
        rawVersion(*store, QStringLiteral("case_plans"), plan, planColumns, {scene.caseId, 1, scene.planSourceId});
        saveContext(*store, scene);
    } else if (what == QLatin1String("private source")) {
        savePlan(*store, scene, plan);
        StoreTransaction t(*store);
        // The source lies in the same case and names the same examinee, so a mismatch of scope
        // cannot be the reason for the refusal. What is left is its intake contract.
        const QString privateSource = store->insertRecord(
            QStringLiteral("sources"), QJsonObject{{"contract", "examinee-intake-1"}, {"subject_id", scene.personId}},
            {QStringLiteral("case_id")}, {scene.caseId});
        t.commit();
        rawVersion(*store, QStringLiteral("participant_contexts"), contextDocument(privateSource), contextColumns,
                   {scene.caseId, scene.personId, 1, privateSource});
    } else if (what == QLatin1String("scope")) {
        savePlan(*store, scene, plan);
        // The context cites the plan's source here, where a context from saveContext cites
        // scene.contextSourceId.
        rawVersion(*store, QStringLiteral("participant_contexts"), contextDocument(scene.planSourceId), contextColumns,
                   {scene.caseId, scene.personId, 1, scene.planSourceId});
    } else if (what == QLatin1String("stored plan no longer valid")) {
        // The expected message is about the plan's content, which shows that a stored plan is
        // validated again when it is read for generation.
        plan.remove("title");
        rawVersion(*store, QStringLiteral("case_plans"), plan, planColumns, {scene.caseId, 1, scene.planSourceId});
        saveContext(*store, scene);
    } else if (what == QLatin1String("issue source superseded")) {
        QJsonObject entry{{"contract", "case-dossier-entry-1"}, {"kind", "event"}, {"status", "reported"},
                          {"scope", "case_shared"}, {"source_id", scene.planSourceId}, {"text", "Seen leaving"},
                          {"time_precision", "unknown"}, {"event_time", ""}, {"related_ids", QJsonArray()},
                          {"use_confirmed", true}};
        const QString first = store->saveCaseDossierEntry(scene.caseId, entry, examiner);
        QJsonArray blueprints;
        // Iterating yields copies of the JSON values, so the changed blueprints are collected in a
        // new array and put back into the plan. Only those of type "relevant" are tied to issue
        // "A".
        for (const QJsonValue &b : plan.value("blueprints").toArray()) {
            QJsonObject blueprint = b.toObject();
            if (blueprint.value("type").toString() == QLatin1String("relevant"))
                blueprint.insert("issue_key", "A");
            blueprints.append(blueprint);
        }
        plan.insert("blueprints", blueprints);
        plan.insert("issues", QJsonArray{QJsonObject{{"key", "A"}, {"title", "Removal"}, {"scope_state", "in_scope"},
                                                     {"source_entry_ids", QJsonArray{first}}, {"rationale", ""}}});
        savePlan(*store, scene, plan);
        saveContext(*store, scene);
        // The order matters: the plan is saved while the entry it cites is current, and only then
        // is the entry superseded. The plan was therefore valid when saved and became outdated
        // through a later change to the dossier.
        entry.insert("text", "Seen leaving at ten");
        entry.insert("supersedes", first);
        entry.insert("revision_reason", "Time clarified");
        store->saveCaseDossierEntry(scene.caseId, entry, examiner);
    } else {
        savePlan(*store, scene, plan);
        saveContext(*store, scene);
        if (what == QLatin1String("hebrew examinee") || what == QLatin1String("english with capital and blank")) {
            // The examinee record is read as stored; replace it behind the store's back.
            const QString language = what.startsWith(QLatin1String("hebrew")) ? QStringLiteral("he")
                                                                               : QStringLiteral("English ");
            // Runs after the saves, so the plan and context were accepted with the original
            // language. The payload goes through protectPayload because the raw UPDATE bypasses
            // the store's own writing of records.
            store->execute(QStringLiteral("UPDATE persons SET payload=? WHERE id=?"),
                           {store->protectPayload(person(QStringLiteral("Dana Levi"), language)), scene.personId});
        }
    }
    QCOMPARE(messageOf([&] { store->buildPlanGenerationManifest(scene.examId); }), message);
    if (message != QLatin1String("<no error>")) {
        // The digest of 64 letters "a" is not the one for these inputs, yet the message is the
        // same as above and not the one about a stale preview. Inputs are thus checked before
        // digests are compared. Rows without an error skip this call, since there the made-up
        // digest would be refused as stale.
        QCOMPARE(messageOf([&] { store->generatePlanDrafts(scene.examId, QString(64, 'a')); }), message);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM plan_runs")), 0LL);
    }
}

void tst_StorePlanRuns::digestFollowsInputs()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("runs.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    // Gathers one digest per state of the inputs: the start, a second context, a second plan and a
    // shared dossier entry, four in all. The set comparison further down then shows that no two
    // are equal, not merely that neighbours differ.
    QStringList digests{inputDigest(*store, scene.examId)};
    // A new version with the same content is still a new input.
    saveContext(*store, scene);
    digests.append(inputDigest(*store, scene.examId));
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    digests.append(inputDigest(*store, scene.examId));
    // Checked before the first entry is saved, because the key appears in the manifest only once
    // there is something in the dossier for this examinee.
    QVERIFY(!store->buildPlanGenerationManifest(scene.examId).value("manifest").toObject().contains("case_dossier"));
    store->saveCaseDossierEntry(scene.caseId,
                                QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "context"},
                                            {"status", "reported"}, {"scope", "case_shared"},
                                            {"source_id", scene.planSourceId}, {"text", "Room was unlocked"},
                                            {"time_precision", "unknown"}, {"event_time", ""},
                                            {"related_ids", QJsonArray()}, {"use_confirmed", true}},
                                examiner);
    digests.append(inputDigest(*store, scene.examId));
    const QJsonObject manifest = store->buildPlanGenerationManifest(scene.examId).value("manifest").toObject();
    QCOMPARE(manifest.value("case_dossier").toObject(), store->caseDossierProjection(scene.caseId, scene.personId, false));
    // A private entry of another examinee is outside this examinee's projection.
    QString otherSource;
    const QString other = addExaminee(*store, scene.caseId, QStringLiteral("Omer Katz"), &otherSource);
    store->saveCaseDossierEntry(scene.caseId,
                                QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "context"},
                                            {"status", "reported"}, {"scope", "participant_private"},
                                            {"subject_id", other}, {"source_id", otherSource}, {"text", "Private"},
                                            {"time_precision", "unknown"}, {"event_time", ""},
                                            {"related_ids", QJsonArray()}, {"use_confirmed", true}},
                                examiner);
    // Compared with the last digest gathered, the one taken after the shared entry. Adding another
    // examinee and their private entry must not make this examinee's preview stale.
    QCOMPARE(inputDigest(*store, scene.examId), digests.last());
    QCOMPARE(QSet<QString>(digests.begin(), digests.end()).size(), digests.size());

    // The setup is part of the inputs of an examination that has one.
    const QString setupExam = store->createExam(scene.caseId, scene.personId,
                                                examWithSetup(QStringLiteral("specific_event"), QStringLiteral("en")));
    const QJsonObject withSetup = store->buildPlanGenerationManifest(setupExam).value("manifest").toObject();
    QCOMPARE(withSetup.value("exam_setup").toObject(),
             examWithSetup(QStringLiteral("specific_event"), QStringLiteral("en")).value("setup").toObject());
}

void tst_StorePlanRuns::generation()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("runs.ksnext"));
    auto store = openStore(path);
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    // Confirmed beforehand so that the empty checklist at the end proves that generation cleared
    // it. The revision is read after this step, which keeps the confirmation out of the count.
    store->confirmPreparationStep(scene.examId, QStringLiteral("identity"), examiner, true);
    const qlonglong before = revisionOf(*store, scene.examId);
    const QJsonObject preview = store->buildPlanGenerationManifest(scene.examId);
    const QString runId = store->generatePlanDrafts(scene.examId, preview.value("input_digest").toString());

    const QJsonObject run = store->loadRecord(QStringLiteral("plan_runs"), runId);
    QJsonObject stored = run;
    // Loading adds the id to the document. Without it the stored run must equal the preview
    // exactly, so what was previewed is what is kept.
    stored.remove("id");
    QCOMPARE(stored, preview);
    // The run also holds its references and digest in table columns. Reading them directly guards
    // against columns that disagree with the stored document.
    QCOMPARE(sqlite(path, QStringLiteral("SELECT exam_id||'|'||plan_id||'|'||context_id||'|'||input_digest FROM plan_runs")),
             QStringList({scene.examId, preview.value("plan_id").toString(), preview.value("context_id").toString(),
                          preview.value("input_digest").toString()})
                 .join('|'));
    const QJsonArray questions = store->listRecords(QStringLiteral("questions"), scene.examId);
    QCOMPARE(questions.size(), 4);
    const QJsonArray decisions = preview.value("questions").toArray();
    // Questions and decisions are paired by index, so this also checks that drafts are stored in
    // the order of the evaluation. Positions start at 1, giving 1 to 4 in a fresh exam.
    for (int i = 0; i < questions.size(); ++i) {
        const QJsonObject q = questions.at(i).toObject();
        const QJsonObject d = decisions.at(i).toObject();
        QCOMPARE(q.value("text"), d.value("text"));
        QCOMPARE(q.value("type"), d.value("type"));
        QCOMPARE(q.value("basis"), d.value("key"));
        QCOMPARE(q.value("meaning"), d.value("meaning"));
        QCOMPARE(q.value("bindings"), d.value("bindings"));
        QCOMPARE(q.value("plan_run_id").toString(), runId);
        QCOMPARE(q.value("plan_digest"), preview.value("input_digest"));
        QCOMPARE(q.value("generator").toString(), QStringLiteral("case-plan-draft-1; rehearsal only"));
        QCOMPARE(q.value("position").toInt(), i + 1);
        QCOMPARE(q.value("approved"), QJsonValue(false));
        QVERIFY(!q.contains("issue_key"));
        // The total catches a field that is added to drafted questions without a check here. A new
        // field means raising this number and adding its comparison above.
        QCOMPARE(q.keys().size(), 12);
    }
    // The preparation checklist starts again.
    QCOMPARE(store->preparationConfirmations(scene.examId), QJsonObject());
    // The whole generation counts as one revision step, although it stores four questions and a
    // run and clears the checklist.
    QCOMPARE(revisionOf(*store, scene.examId), before + 1);
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }), QStringLiteral("<no error>"));

    // In a draft exam the same digest would simply return the existing run. The refusal here shows
    // that the exam state is tested before that shortcut.
    forceState(*store, scene.examId, QStringLiteral("ready"));
    QCOMPARE(messageOf([&] { store->generatePlanDrafts(scene.examId, preview.value("input_digest").toString()); }),
             QStringLiteral("Operation requires a draft exam"));
}

void tst_StorePlanRuns::staleAndRepeatedGeneration()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("runs.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    const QString previewed = inputDigest(*store, scene.examId);
    // Makes the digest taken just before outdated. The refusal must then leave neither a run nor
    // questions behind.
    saveContext(*store, scene, courierFields(QStringLiteral("key_custodian")));
    QCOMPARE(messageOf([&] { store->generatePlanDrafts(scene.examId, previewed); }),
             QStringLiteral("Preview is stale; preview again before generating"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM plan_runs")), 0LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions")), 0LL);

    const QString current = inputDigest(*store, scene.examId);
    const QString first = store->generatePlanDrafts(scene.examId, current);
    const QStringList ids = currentQuestionIds(*store, scene.examId);
    const qlonglong revisionAfter = revisionOf(*store, scene.examId);
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    // Repeating a generation with unchanged inputs returns the id of the first run and writes
    // nothing: question ids, revision and audit count all stay as they were.
    QCOMPARE(store->generatePlanDrafts(scene.examId, current), first);
    QCOMPARE(currentQuestionIds(*store, scene.examId), ids);
    QCOMPARE(revisionOf(*store, scene.examId), revisionAfter);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
    // Index 3 is the fourth draft. Its wording belongs to the key_custodian context, the one saved
    // last, and not to the context of the refused preview.
    QCOMPARE(texts(*store, scene.examId).at(3),
             QStringLiteral("Between 09:00 and 11:00 on 15 October 2026, did you unlock the equipment room for another "
                            "person?"));
}

void tst_StorePlanRuns::positionsAfterSupersededRows()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("runs.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    generate(*store, scene.examId);
    // Current questions at 1 to 3, a superseded one at 5.
    store->execute(QStringLiteral("UPDATE questions SET superseded=1, position=5 WHERE exam_id=? AND position=4"),
                   {scene.examId});
    // The new context version changes the digest. Without it the second generation would return
    // the existing run and add no rows.
    saveContext(*store, scene, courierFields(QStringLiteral("courier")));
    generate(*store, scene.examId);
    // Numbering goes on from the highest position of all rows, superseded ones included: 5 + 1 =
    // 6, then up to 9 for four drafts. The inner SELECT is there for the order, as group_concat
    // has none of its own.
    QCOMPARE(sqlite(store->databasePath(), QStringLiteral("SELECT group_concat(position) FROM (SELECT position FROM "
                                                          "questions WHERE superseded=0 ORDER BY position)")),
             QStringLiteral("6,7,8,9"));
    // One row was superseded by hand above, and the second generation superseded the three that
    // were still current: 1 + 3 = 4.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM questions WHERE superseded=1")), 4LL);
}

void tst_StorePlanRuns::manualDraftsArePreserved()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("runs.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    // Added while the exam has no run. That is the condition for the refusal below, which keeps a
    // first generation from replacing questions written by hand.
    store->addManualQuestion(scene.examId, manualQuestion());
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    const QString message =
        QStringLiteral("Existing manual/assertion drafts are preserved; create another exam for the shared plan");
    QCOMPARE(messageOf([&] { generate(*store, scene.examId); }), message);
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }), noRun);

    // With one run, generation is open whatever the current questions are.
    const QString second = store->createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Second"}});
    generate(*store, second);
    // Together with the insert below this leaves a manual question at position 50 as the only
    // current one, while the exam already has a run.
    store->execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE exam_id=?"), {second});
    StoreTransaction t(*store);
    store->insertRecord(QStringLiteral("questions"), manualQuestion(), {QStringLiteral("exam_id"), QStringLiteral("position")},
                        {second, 50});
    t.commit();
    saveContext(*store, scene, courierFields(QStringLiteral("reception_staff")));
    QCOMPARE(messageOf([&] { generate(*store, second); }), QStringLiteral("<no error>"));
    // Only the four new drafts are listed, so the manual question was superseded like a drafted
    // one. The protection of manual drafts ends with the first run of an exam.
    QCOMPARE(texts(*store, second).size(), 4);
}

void tst_StorePlanRuns::clarificationRun()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("runs.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    QJsonObject fields = courierFields();
    // Takes away a value that one of the four questions needs. Generation still succeeds and
    // stores the other three, and the gap is recorded in the state of the run.
    fields.remove("context.collection_point");
    saveContext(*store, scene, fields);
    const QString runId = generate(*store, scene.examId);
    QCOMPARE(store->loadRecord(QStringLiteral("plan_runs"), runId).value("state").toString(),
             QStringLiteral("clarification_required"));
    // Only what could be drafted is stored.
    QCOMPARE(texts(*store, scene.examId).size(), 3);
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }), clarify);
    const QString question = currentQuestionIds(*store, scene.examId).first();
    // The block applies to review as well as to the exam-wide check, even though this question was
    // drafted completely.
    QCOMPARE(messageOf([&] { reviewBoth(*store, question); }), clarify);
}

void tst_StorePlanRuns::draftsCurrentStates()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("runs.ksnext")));
    // Checked before any plan is saved. An exam with manual questions and no shared plan has
    // nothing to be out of date with and passes.
    const Scene manual = makeScene(*store);
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(manual.examId); }), QStringLiteral("<no error>"));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    // There is no context yet, but the message is about the missing run and not the missing
    // context. The check looks for a run before it rebuilds the inputs.
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }), noRun);
    saveContext(*store, scene);
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }), noRun);
    generate(*store, scene.examId);
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }), QStringLiteral("<no error>"));
    // Same content in a new version, which is enough to make the drafts outdated. Generating again
    // below makes them current.
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }), changed);
    generate(*store, scene.examId);
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }), QStringLiteral("<no error>"));
    // Inputs that stop validating end the check with their own message.
    store->execute(QStringLiteral("UPDATE persons SET payload=? WHERE id=?"),
                   {store->protectPayload(person(QStringLiteral("Dana Levi"), QStringLiteral("fr"))), scene.personId});
    QCOMPARE(messageOf([&] { store->requirePlanDraftsCurrent(scene.examId); }),
             QStringLiteral("Plan and examinee language must match English; no implicit translation"));
}

void tst_StorePlanRuns::failedGenerationLeavesNothing()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("runs.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    generate(*store, scene.examId);
    const QStringList before = currentQuestionIds(*store, scene.examId);
    const qlonglong revisionBefore = revisionOf(*store, scene.examId);
    // Gives the next generation a new digest, so that it really tries to insert. Saving a context
    // also raises the exam revision by one, so the later comparison has to use revisionSaved and
    // not revisionBefore.
    saveContext(*store, scene, courierFields(QStringLiteral("key_custodian")));
    const qlonglong revisionSaved = revisionOf(*store, scene.examId);
    QCOMPARE(revisionSaved, revisionBefore + 1);
    // The third new question cannot be inserted.
    store->execute(QStringLiteral("CREATE TEMP TRIGGER third_question BEFORE INSERT ON questions "
                                  "WHEN NEW.position=7 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // 19 is SQLite's constraint error code, which RAISE(ABORT) reports.
    QCOMPARE(messageOf([&] { generate(*store, scene.examId); }), QStringLiteral("Database operation failed (19)"));
    QCOMPARE(currentQuestionIds(*store, scene.examId), before);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM plan_runs")), 1LL);
    QCOMPARE(revisionOf(*store, scene.examId), revisionSaved);
    store->execute(QStringLiteral("DROP TRIGGER third_question"));
    // The same call succeeds once the trigger is gone, so the failed attempt left no open
    // transaction or half-written run in the way. The count of 2 is the first run plus this one.
    QCOMPARE(messageOf([&] { generate(*store, scene.examId); }), QStringLiteral("<no error>"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM plan_runs")), 2LL);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_StorePlanRuns)

#include "tst_StorePlanRuns.moc"
