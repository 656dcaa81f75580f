#include "tests/next/PlanTestSupport.h"

#include <QRegularExpression>

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

const QString noConfirmation = QStringLiteral("Actor and explicit planning/disclosure confirmation required");

QJsonObject issue(const QString &key, const QString &scope, const QJsonArray &sources, const QString &rationale = QString())
{
    return QJsonObject{{"key", key}, {"title", "Issue " + key}, {"scope_state", scope},
                       {"source_entry_ids", sources}, {"rationale", rationale}};
}

// A current case-shared dossier entry of the case, from the plan source.
QString sharedEntry(Store &store, const PlanScene &scene, const QString &text = QStringLiteral("The tablet left the room"))
{
    return store.saveCaseDossierEntry(scene.caseId,
                                      QJsonObject{{"contract", "case-dossier-entry-1"},
                                                  {"kind", "allegation"},
                                                  {"status", "reported"},
                                                  {"scope", "case_shared"},
                                                  {"source_id", scene.planSourceId},
                                                  {"text", text},
                                                  {"time_precision", "unknown"},
                                                  {"event_time", ""},
                                                  {"related_ids", QJsonArray()},
                                                  {"use_confirmed", true}},
                                      examiner);
}

// The example plan with an issue list; every relevant blueprint bound to "A".
QJsonObject issuePlan(const QString &sourceId, const QJsonArray &issues)
{
    QJsonObject plan = examplePlan(sourceId);
    QJsonArray blueprints;
    for (const QJsonValue &b : plan.value("blueprints").toArray()) {
        QJsonObject blueprint = b.toObject();
        if (blueprint.value("type").toString() == QLatin1String("relevant"))
            blueprint.insert("issue_key", "A");
        blueprints.append(blueprint);
    }
    plan.insert("blueprints", blueprints);
    plan.insert("issues", issues);
    return plan;
}

qlonglong planCount(Store &store, const QString &caseId)
{
    return count(store, QStringLiteral("SELECT COUNT(*) FROM case_plans WHERE case_id=?"), {caseId});
}

// An examination of the scene's examinee with one approved question and six confirmed steps.
QString preparedExam(Store &store, const QString &caseId, const QString &personId)
{
    const QString examId = store.createExam(caseId, personId, QJsonObject{{"title", "Prepared"}});
    const QString question = store.addManualQuestion(examId, manualQuestion());
    reviewBoth(store, question);
    confirmPreparation(store, examId);
    return examId;
}

qlonglong approvals(Store &store, const QString &examId)
{
    return count(store, QStringLiteral("SELECT COUNT(*) FROM questions WHERE exam_id=? AND approved_digest IS NOT NULL"),
                 {examId});
}

qlonglong preparations(Store &store, const QString &examId)
{
    return count(store, QStringLiteral("SELECT COUNT(*) FROM preparations WHERE exam_id=?"), {examId});
}

}

class tst_StorePlanRecords : public QObject
{
    Q_OBJECT

private slots:
    void versionsAndPayload();
    void contextVersionsPerExaminee();
    void planRefusals_data();
    void planRefusals();
    void contextRefusals_data();
    void contextRefusals();
    void issuePlanningHistory();
    void issuePlanDuringRehearsal();
    void planSaveInvalidatesDraftsOnly();
    void contextSaveInvalidatesOneExaminee();
    void failedInvalidationLeavesNothing();
    void transactionMessages();
};

void tst_StorePlanRecords::versionsAndPayload()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("plans.ksnext"));
    auto store = openStore(path);
    const PlanScene scene = makePlanScene(*store);
    QJsonObject plan = examplePlan(scene.planSourceId);
    plan.insert("reviewer_notes", QJsonArray{"kept", 3});
    const QString first = store->saveCasePlan(scene.caseId, plan, QStringLiteral("  Examiner A  "));
    const QString second = savePlan(*store, scene, plan);

    const QJsonObject loaded = store->loadRecord(QStringLiteral("case_plans"), first);
    QCOMPARE(loaded.value("version").toInt(), 1);
    QCOMPARE(store->loadRecord(QStringLiteral("case_plans"), second).value("version").toInt(), 2);
    QCOMPARE(loaded.value("actor").toString(), QStringLiteral("  Examiner A  "));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"))
                .match(loaded.value("created_at").toString())
                .hasMatch());
    QCOMPARE(loaded.value("reviewer_notes"), QJsonValue(QJsonArray{"kept", 3}));
    QCOMPARE(loaded.value("case_id").toString(), scene.caseId);
    QCOMPARE(loaded.value("source_id").toString(), scene.planSourceId);
    // Everything the caller gave is stored as given.
    for (auto it = plan.constBegin(); it != plan.constEnd(); ++it)
        QCOMPARE(loaded.value(it.key()), it.value());
    QCOMPARE(sqlite(path, QStringLiteral("SELECT version||'|'||source_id FROM case_plans ORDER BY version")),
             QStringLiteral("1|%1\n2|%1").arg(scene.planSourceId));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='create_case_plans'")), 2LL);
}

void tst_StorePlanRecords::contextVersionsPerExaminee()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("plans.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    savePlan(*store, scene, examplePlan(scene.planSourceId));
    QString otherSource;
    const QString other = addExaminee(*store, scene.caseId, QStringLiteral("Omer Katz"), &otherSource);
    const QString a1 = saveContext(*store, scene);
    const QString a2 = saveContext(*store, scene);
    const QString b1 = store->saveParticipantContext(scene.caseId, other, contextDocument(otherSource), examiner);
    QCOMPARE(store->loadRecord(QStringLiteral("participant_contexts"), a1).value("version").toInt(), 1);
    QCOMPARE(store->loadRecord(QStringLiteral("participant_contexts"), a2).value("version").toInt(), 2);
    const QJsonObject b = store->loadRecord(QStringLiteral("participant_contexts"), b1);
    QCOMPARE(b.value("version").toInt(), 1);
    QCOMPARE(b.value("person_id").toString(), other);
    QCOMPARE(b.value("actor").toString(), examiner);
    QCOMPARE(b.value("source_id").toString(), otherSource);
}

void tst_StorePlanRecords::planRefusals_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown case") << "unknown case" << "Record not found";
    QTest::newRow("invalid plan") << "invalid plan" << "Plan title required";
    QTest::newRow("blank actor") << "blank actor" << noConfirmation;
    QTest::newRow("use_confirmed text") << "use_confirmed text" << noConfirmation;
    QTest::newRow("use_confirmed 1") << "use_confirmed 1" << noConfirmation;
    QTest::newRow("use_confirmed absent") << "use_confirmed absent" << noConfirmation;
    QTest::newRow("examinee source") << "examinee source" << "Plan requires a shared source in this case";
    QTest::newRow("source of another case") << "source of another case" << "Plan requires a shared source in this case";
    QTest::newRow("private record") << "private record" << "Private workflow notes are not plan-generation sources";
    QTest::newRow("unknown source") << "unknown source" << "Record not found";
    QTest::newRow("issue source not current")
        << "issue source not current"
        << "Issue source must be a CURRENT shared dossier entry in this case; revise the plan after a source revision";
}

void tst_StorePlanRecords::planRefusals()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("plans.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    QString caseId = scene.caseId;
    QString actor = examiner;
    QJsonObject plan = examplePlan(scene.planSourceId);
    if (what == QLatin1String("unknown case"))
        caseId = QStringLiteral("no-such-case");
    else if (what == QLatin1String("invalid plan"))
        plan.remove("title");
    else if (what == QLatin1String("blank actor"))
        actor = QStringLiteral(" \t ");
    else if (what == QLatin1String("use_confirmed text"))
        plan.insert("use_confirmed", "true");
    else if (what == QLatin1String("use_confirmed 1"))
        plan.insert("use_confirmed", 1);
    else if (what == QLatin1String("use_confirmed absent"))
        plan.remove("use_confirmed");
    else if (what == QLatin1String("examinee source"))
        plan.insert("source_id", scene.contextSourceId);
    else if (what == QLatin1String("source of another case")) {
        const QString otherCase = store->createCase(caseRecord(QStringLiteral("Other")));
        plan.insert("source_id", store->addSource(otherCase, source()));
    } else if (what == QLatin1String("private record")) {
        StoreTransaction t(*store);
        plan.insert("source_id", store->insertRecord(QStringLiteral("sources"), QJsonObject{{"contract", "examinee-intake-1"}},
                                                     {QStringLiteral("case_id")}, {scene.caseId}));
        t.commit();
    } else if (what == QLatin1String("unknown source"))
        plan.insert("source_id", QStringLiteral("no-such-source"));
    else if (what == QLatin1String("issue source not current"))
        plan = issuePlan(scene.planSourceId, {issue("A", "in_scope", {"not-an-entry"})});
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    QCOMPARE(messageOf([&] { store->saveCasePlan(caseId, plan, actor); }), message);
    QCOMPARE(planCount(*store, scene.caseId), 0LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
}

void tst_StorePlanRecords::contextRefusals_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("invalid context") << "invalid context" << "Context fields required";
    QTest::newRow("not linked") << "not linked" << "Person is not linked to this case";
    QTest::newRow("blank actor") << "blank actor" << noConfirmation;
    QTest::newRow("use_confirmed text") << "use_confirmed text" << noConfirmation;
    QTest::newRow("case-shared source") << "case-shared source" << "Context source must belong to this exact examinee and case";
    QTest::newRow("another examinee's source")
        << "another examinee's source" << "Context source must belong to this exact examinee and case";
    QTest::newRow("private record") << "private record" << "Private workflow notes are not question-context sources";
    QTest::newRow("unknown source") << "unknown source" << "Record not found";
}

void tst_StorePlanRecords::contextRefusals()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("plans.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    QString personId = scene.personId;
    QString actor = examiner;
    QJsonObject context = contextDocument(scene.contextSourceId);
    if (what == QLatin1String("invalid context"))
        context.remove("fields");
    else if (what == QLatin1String("not linked"))
        personId = store->createPerson(person(QStringLiteral("Unlinked")));
    else if (what == QLatin1String("blank actor"))
        actor = QString();
    else if (what == QLatin1String("use_confirmed text"))
        context.insert("use_confirmed", "true");
    else if (what == QLatin1String("case-shared source"))
        context.insert("source_id", scene.planSourceId);
    else if (what == QLatin1String("another examinee's source")) {
        QString otherSource;
        addExaminee(*store, scene.caseId, QStringLiteral("Omer Katz"), &otherSource);
        context.insert("source_id", otherSource);
    } else if (what == QLatin1String("private record")) {
        StoreTransaction t(*store);
        context.insert("source_id", store->insertRecord(QStringLiteral("sources"),
                                                        QJsonObject{{"contract", "preparation-review-1"},
                                                                    {"subject_id", scene.personId}},
                                                        {QStringLiteral("case_id")}, {scene.caseId}));
        t.commit();
    } else if (what == QLatin1String("unknown source"))
        context.insert("source_id", QStringLiteral("no-such-source"));
    QCOMPARE(messageOf([&] { store->saveParticipantContext(scene.caseId, personId, context, actor); }), message);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM participant_contexts")), 0LL);
}

void tst_StorePlanRecords::issuePlanningHistory()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("plans.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    const QString entry = sharedEntry(*store, scene);
    const QJsonArray ab{issue("A", "in_scope", {entry}), issue("B", "in_scope", {entry})};
    savePlan(*store, scene, issuePlan(scene.planSourceId, ab));

    QCOMPARE(messageOf([&] { savePlan(*store, scene, issuePlan(scene.planSourceId, {issue("A", "in_scope", {entry})})); }),
             QStringLiteral("Retain existing issue keys; exclude an issue explicitly with a rationale instead of "
                            "deleting its scope history"));
    QCOMPARE(messageOf([&] { savePlan(*store, scene, examplePlan(scene.planSourceId)); }),
             QStringLiteral("Existing issue planning cannot be silently removed; preserve its issues and explicit "
                            "exclusions"));
    QCOMPARE(planCount(*store, scene.caseId), 1LL);
    QCOMPARE(messageOf([&] {
                 savePlan(*store, scene,
                          issuePlan(scene.planSourceId, {issue("A", "in_scope", {entry}), issue("B", "in_scope", {entry}),
                                                         issue("C", "in_scope", {entry})}));
             }),
             QStringLiteral("<no error>"));
    QCOMPARE(messageOf([&] {
                 savePlan(*store, scene,
                          issuePlan(scene.planSourceId, {issue("A", "in_scope", {entry}),
                                                         issue("B", "excluded", {}, QStringLiteral("Not alleged")),
                                                         issue("C", "in_scope", {entry})}));
             }),
             QStringLiteral("<no error>"));
    QCOMPARE(planCount(*store, scene.caseId), 3LL);
}

void tst_StorePlanRecords::issuePlanDuringRehearsal()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("plans.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    const QString entry = sharedEntry(*store, scene);
    const Scene elsewhere = makeScene(*store);
    forceState(*store, elsewhere.examId, QStringLiteral("paused"));
    QCOMPARE(messageOf([&] { savePlan(*store, scene, issuePlan(scene.planSourceId, {issue("A", "in_scope", {entry})})); }),
             QStringLiteral("Stop active rehearsal before changing issue planning"));
    QCOMPARE(messageOf([&] { savePlan(*store, scene, examplePlan(scene.planSourceId)); }), QStringLiteral("<no error>"));
}

void tst_StorePlanRecords::planSaveInvalidatesDraftsOnly()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("plans.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    const QString draft = preparedExam(*store, scene.caseId, scene.personId);
    const QString ready = preparedExam(*store, scene.caseId, scene.personId);
    forceState(*store, ready, QStringLiteral("ready"));
    const Scene otherCase = makeScene(*store);
    const QString untouched = preparedExam(*store, otherCase.caseId, otherCase.personId);
    const qlonglong draftRevision = revisionOf(*store, draft);
    const qlonglong readyRevision = revisionOf(*store, ready);
    const qlonglong otherRevision = revisionOf(*store, untouched);

    savePlan(*store, scene, examplePlan(scene.planSourceId));
    QCOMPARE(approvals(*store, draft), 0LL);
    QCOMPARE(preparations(*store, draft), 0LL);
    QCOMPARE(revisionOf(*store, draft), draftRevision + 1);
    QCOMPARE(stateOf(*store, draft), QStringLiteral("draft"));
    QCOMPARE(approvals(*store, ready), 1LL);
    QCOMPARE(preparations(*store, ready), 6LL);
    QCOMPARE(revisionOf(*store, ready), readyRevision);
    QCOMPARE(approvals(*store, untouched), 1LL);
    QCOMPARE(revisionOf(*store, untouched), otherRevision);
}

void tst_StorePlanRecords::contextSaveInvalidatesOneExaminee()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("plans.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    QString otherSource;
    const QString other = addExaminee(*store, scene.caseId, QStringLiteral("Omer Katz"), &otherSource);
    const QString mine = preparedExam(*store, scene.caseId, scene.personId);
    const QString theirs = preparedExam(*store, scene.caseId, other);
    const qlonglong mineRevision = revisionOf(*store, mine);
    const qlonglong theirRevision = revisionOf(*store, theirs);
    saveContext(*store, scene);
    QCOMPARE(approvals(*store, mine), 0LL);
    QCOMPARE(preparations(*store, mine), 0LL);
    QCOMPARE(revisionOf(*store, mine), mineRevision + 1);
    QCOMPARE(approvals(*store, theirs), 1LL);
    QCOMPARE(preparations(*store, theirs), 6LL);
    QCOMPARE(revisionOf(*store, theirs), theirRevision);
}

void tst_StorePlanRecords::failedInvalidationLeavesNothing()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("plans.ksnext"));
    auto store = openStore(path);
    const PlanScene scene = makePlanScene(*store);
    const QString draft = preparedExam(*store, scene.caseId, scene.personId);
    const qlonglong before = revisionOf(*store, draft);
    // The third statement of both saves fails.
    store->execute(QStringLiteral("CREATE TEMP TRIGGER refuse_revision BEFORE UPDATE OF revision ON exams "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QCOMPARE(messageOf([&] { savePlan(*store, scene, examplePlan(scene.planSourceId)); }),
             QStringLiteral("Database operation failed (19)"));
    QCOMPARE(messageOf([&] { saveContext(*store, scene); }), QStringLiteral("Database operation failed (19)"));
    QCOMPARE(planCount(*store, scene.caseId), 0LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM participant_contexts")), 0LL);
    QCOMPARE(approvals(*store, draft), 1LL);
    QCOMPARE(preparations(*store, draft), 6LL);
    QCOMPARE(revisionOf(*store, draft), before);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE action LIKE 'create_case_plans' OR "
                                          "action='create_participant_contexts'")),
             0LL);
    store.reset();
    QCOMPARE(sqlite(path, QStringLiteral("SELECT COUNT(*) FROM case_plans")), QStringLiteral("0"));
}

void tst_StorePlanRecords::transactionMessages()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("plans.ksnext")));
    const PlanScene scene = makePlanScene(*store);
    {
        StoreTransaction open(*store);
        QCOMPARE(messageOf([&] { savePlan(*store, scene, examplePlan(scene.planSourceId)); }),
                 QStringLiteral("Cannot start plan transaction"));
        QCOMPARE(messageOf([&] { saveContext(*store, scene); }), QStringLiteral("Cannot start plan transaction"));
    }
    // A deferred constraint fails only at commit; the save must then leave nothing behind.
    store->execute(QStringLiteral("CREATE TABLE commit_guard(id TEXT REFERENCES cases(id) DEFERRABLE INITIALLY "
                                  "DEFERRED)"));
    store->execute(QStringLiteral("CREATE TRIGGER break_commit AFTER INSERT ON case_plans BEGIN "
                                  "INSERT INTO commit_guard VALUES('no-such-case'); END"));
    QCOMPARE(messageOf([&] { savePlan(*store, scene, examplePlan(scene.planSourceId)); }),
             QStringLiteral("Cannot commit plan transaction"));
    QCOMPARE(planCount(*store, scene.caseId), 0LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM commit_guard")), 0LL);
    QCOMPARE(messageOf([&] { saveContext(*store, scene); }), QStringLiteral("<no error>"));
}

QTEST_GUILESS_MAIN(tst_StorePlanRecords)

#include "tst_StorePlanRecords.moc"
