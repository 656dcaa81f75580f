#include "tests/next/PlanTestSupport.h"

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::Store;

namespace {

QJsonObject readiness(Store &store, const QString &examId)
{
    return store.casePlanReadiness(examId);
}

QString stage(Store &store, const QString &examId)
{
    return readiness(store, examId).value(QStringLiteral("stage")).toString();
}

QJsonArray allSteps()
{
    return QJsonArray::fromStringList(KestrilonNext::preparationStepCodes());
}

// The example plan with an issue list whose in-scope issue "B" no blueprint covers.
QJsonObject planWithGap(Store &store, const PlanScene &scene)
{
    const QString entry = store.saveCaseDossierEntry(
        scene.caseId,
        QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "event"}, {"status", "reported"},
                    {"scope", "case_shared"}, {"source_id", scene.planSourceId}, {"text", "Tablet missing"},
                    {"time_precision", "unknown"}, {"event_time", ""}, {"related_ids", QJsonArray()},
                    {"use_confirmed", true}},
        examiner);
    QJsonObject plan = examplePlan(scene.planSourceId);
    QJsonArray blueprints;
    for (const QJsonValue &b : plan.value("blueprints").toArray()) {
        QJsonObject blueprint = b.toObject();
        if (blueprint.value("type").toString() == QLatin1String("relevant"))
            blueprint.insert("issue_key", "A");
        blueprints.append(blueprint);
    }
    plan.insert("blueprints", blueprints);
    plan.insert("issues", QJsonArray{QJsonObject{{"key", "A"}, {"title", "Removal"}, {"scope_state", "in_scope"},
                                                 {"source_entry_ids", QJsonArray{entry}}, {"rationale", ""}},
                                     QJsonObject{{"key", "B"}, {"title", "Handover"}, {"scope_state", "in_scope"},
                                                 {"source_entry_ids", QJsonArray{entry}}, {"rationale", ""}}});
    return plan;
}

}

class tst_StorePlanReadiness : public QObject
{
    Q_OBJECT

private slots:
    void noPlan();
    void draftStages();
    void issueGapComesFirst();
    void reportContents();
    void guidedPreparationPending();
    void frozenStages();
    void readsOnly();
};

void tst_StorePlanReadiness::noPlan()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("ready.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    QCOMPARE(messageOf([&] { readiness(*store, scene.examId); }), QStringLiteral("Save a case question plan first"));
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    QCOMPARE(messageOf([&] { readiness(*store, scene.examId); }), QStringLiteral("Save context for this examinee first"));
}

void tst_StorePlanReadiness::draftStages()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("ready.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    QJsonObject fields = courierFields();
    fields.insert("context.role", KestrilonNext::makePlanField(QString(), "unknown"));
    saveContext(*store, scene, fields);
    QCOMPARE(stage(*store, scene.examId), QStringLiteral("clarification_required"));
    QCOMPARE(readiness(*store, scene.examId).value("next_action").toString(),
             QStringLiteral("Resolve blocking input rows below. Optional omissions do not need to be filled."));

    saveContext(*store, scene);
    QJsonObject report = readiness(*store, scene.examId);
    QCOMPARE(report.value("stage").toString(), QStringLiteral("generation_required"));
    QCOMPARE(report.value("current_run_stale"), QJsonValue(true));
    QCOMPARE(report.value("next_action").toString(),
             QStringLiteral("Preview saved versions, inspect Review Changes and generate the exam drafts. Existing "
                            "manual-only drafts require a separate exam."));

    generate(*store, scene.examId);
    report = readiness(*store, scene.examId);
    QCOMPARE(report.value("stage").toString(), QStringLiteral("wording_review_required"));
    QCOMPARE(report.value("question_count").toInt(), 4);
    QCOMPARE(report.value("approved_count").toInt(), 0);
    QCOMPARE(report.value("current_run_stale"), QJsonValue(false));

    const QStringList ids = currentQuestionIds(*store, scene.examId);
    for (int i = 0; i < 3; ++i)
        reviewBoth(*store, ids.at(i));
    QCOMPARE(readiness(*store, scene.examId).value("approved_count").toInt(), 3);
    QCOMPARE(stage(*store, scene.examId), QStringLiteral("wording_review_required"));
    reviewBoth(*store, ids.at(3));
    report = readiness(*store, scene.examId);
    QCOMPARE(report.value("stage").toString(), QStringLiteral("preparation_required"));
    QCOMPARE(report.value("pending_preparation").toArray(), allSteps());

    for (const QString &step : KestrilonNext::preparationStepCodes().mid(0, 5))
        store->confirmPreparationStep(scene.examId, step, examiner, true);
    QCOMPARE(readiness(*store, scene.examId).value("pending_preparation").toArray(), QJsonArray{"equipment"});
    store->confirmPreparationStep(scene.examId, QStringLiteral("equipment"), examiner, true);
    report = readiness(*store, scene.examId);
    QCOMPARE(report.value("stage").toString(), QStringLiteral("ready_to_freeze_rehearsal"));
    QCOMPARE(report.value("next_action").toString(),
             QStringLiteral("Question and preparation checks pass. Enter an examiner name and explicitly lock the "
                            "rehearsal snapshot; this does NOT approve a professional methodology."));

    // Inputs change: the drafts must be generated again.
    saveContext(*store, scene);
    report = readiness(*store, scene.examId);
    QCOMPARE(report.value("stage").toString(), QStringLiteral("generation_required"));
    QCOMPARE(report.value("approved_count").toInt(), 0);
}

void tst_StorePlanReadiness::issueGapComesFirst()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("ready.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, planWithGap(*store, scene));
    QJsonObject fields = courierFields();
    fields.remove("person.name");
    saveContext(*store, scene, fields);
    // A blocking input row too, but the issue gap is named first.
    const QJsonObject report = readiness(*store, scene.examId);
    QCOMPARE(report.value("stage").toString(), QStringLiteral("issue_mapping_required"));
    QCOMPARE(report.value("blocking_fields").toInt(), 1);
    QCOMPARE(report.value("next_action").toString(),
             QStringLiteral("Open Issue Coverage and map every in-scope issue to a relevant blueprint, or explicitly "
                            "exclude it with a rationale. No automatic question wording is invented."));
}

void tst_StorePlanReadiness::reportContents()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("ready.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    QJsonObject fields = courierFields();
    fields.insert("person.residence", KestrilonNext::makePlanField(QString(), "declined"));
    saveContext(*store, scene, fields);
    const QJsonObject report = readiness(*store, scene.examId);
    const QJsonObject generation = store->buildPlanGenerationManifest(scene.examId);
    const QJsonObject manifest = generation.value("manifest").toObject();
    QCOMPARE(report.value("contract").toString(), QStringLiteral("case-plan-readiness-1"));
    QCOMPARE(report.value("exam_id").toString(), scene.examId);
    QCOMPARE(report.value("case_id").toString(), scene.caseId);
    QCOMPARE(report.value("person_id").toString(), scene.personId);
    QCOMPARE(report.value("issues").toArray(), KestrilonNext::planInputGaps(manifest.value("plan").toObject(),
                                                                          manifest.value("context").toObject()));
    QCOMPARE(report.value("blocking_fields").toInt(), 0);
    QCOMPARE(report.value("optional_fields").toInt(), 1);
    QCOMPARE(report.value("input_digest"), generation.value("input_digest"));
    QCOMPARE(report.value("professional_ready"), QJsonValue(false));
    QCOMPARE(report.value("question_count").toInt(), 0);
    QCOMPARE(report.value("notice").toString(),
             QStringLiteral("Saved inputs only. Read-only guidance, not clinical suitability or professional readiness. "
                            "Source confirmation is version-wide and operator-declared; no automatic disclosure, "
                            "filling or approval."));
    QCOMPARE(report.keys().size(), 16);
}

void tst_StorePlanReadiness::guidedPreparationPending()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("ready.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    generate(*store, scene.examId);
    approveAll(*store, scene.examId);
    for (const QString &step : KestrilonNext::preparationStepCodes())
        store->savePreparationDecision(scene.examId, step, QStringLiteral("confirmed"), examiner,
                                       QStringLiteral("Checklist"), QStringLiteral("Performed"),
                                       store->preparationDependencies(scene.examId));
    QCOMPARE(stage(*store, scene.examId), QStringLiteral("ready_to_freeze_rehearsal"));
    // The scope step was saved against inputs that have since changed for that step only:
    // re-save every other step against the new inputs.
    store->addSource(scene.caseId, source(QStringLiteral("Late memo")));
    for (const QString &step : KestrilonNext::preparationStepCodes()) {
        if (step != QLatin1String("scope"))
            store->savePreparationDecision(scene.examId, step, QStringLiteral("confirmed"), examiner,
                                           QStringLiteral("Checklist"), QStringLiteral("Performed again"),
                                           store->preparationDependencies(scene.examId));
    }
    const QJsonObject report = readiness(*store, scene.examId);
    QCOMPARE(report.value("stage").toString(), QStringLiteral("preparation_required"));
    QCOMPARE(report.value("pending_preparation").toArray(), QJsonArray{"scope"});
    QCOMPARE(report.value("next_action").toString(),
             QStringLiteral("Open Guided Preparation for detailed evidence (or the legacy preparation page for an exam "
                            "not yet upgraded). Perform/review each remaining step explicitly."));
}

void tst_StorePlanReadiness::frozenStages()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("ready.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    freezePlanned(*store, scene);
    QJsonObject report = readiness(*store, scene.examId);
    QCOMPARE(report.value("stage").toString(), QStringLiteral("frozen"));
    QCOMPARE(report.value("next_action").toString(),
             QStringLiteral("This exam is no longer editable. Use the rehearsal controls only; no professional execution "
                            "is enabled."));
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    report = readiness(*store, scene.examId);
    QCOMPARE(report.value("stage").toString(), QStringLiteral("frozen_inputs_changed"));
    QCOMPARE(report.value("next_action").toString(),
             QStringLiteral("Preserve this exam and its snapshot. Create a new exam for updated inputs."));
    QCOMPARE(report.value("current_run_stale"), QJsonValue(true));
}

void tst_StorePlanReadiness::readsOnly()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("ready.ksnext"));
    auto store = openStore(path);
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    saveContext(*store, scene);
    generate(*store, scene.examId);
    const QByteArray before = fileSha256(path);
    readiness(*store, scene.examId);
    store->caseIssueCoverage(scene.examId);
    QCOMPARE(messageOf([&] { store->guidedRehearsalState(scene.examId); }),
             QStringLiteral("Lock a reviewed rehearsal snapshot first"));
    QCOMPARE(fileSha256(path), before);
}

QTEST_GUILESS_MAIN(tst_StorePlanReadiness)

#include "tst_StorePlanReadiness.moc"
