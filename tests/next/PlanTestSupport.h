/*
 * Sets up a case with a plan and drives one examination through the store up to a marked
 * rehearsal. makePlanScene creates the records and returns their ids, which the later helpers
 * take. freezePlanned saves plan and context, generates drafts, reviews them, confirms the
 * preparation and freezes; freezeManual does the same with hand-written questions in place of a
 * plan. After either one, start moves the examination into rehearsal and markAll records its
 * events. Progress lives in the store, and the helpers read it back whenever they need it.
 */
#pragma once

// Shared by the plan, review and rehearsal tests: a case run from a shared plan, and the steps
// that take one of its examinations from draft to a frozen, rehearsable state.

#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/workspace/CasePlan.h"
#include "next/workspace/PlanEvaluation.h"

namespace PlanTest {

using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;
using StoreTest::messageOf;

const QString examiner = QStringLiteral("Examiner A");

// A case with a shared plan source, one examinee linked to it with a context source of their
// own, and one draft examination of that examinee.
struct PlanScene
{
    QString caseId;
    QString personId;
    QString planSourceId;
    QString contextSourceId;
    QString examId;
};

// Answers the person's id and writes the source's id through `contextSourceId`, which must not be
// null. The person is created first because both the participant link and the source's subject_id
// need that id.
inline QString addExaminee(Store &store, const QString &caseId, const QString &name, QString *contextSourceId)
{
    const QString personId = store.createPerson(StoreTest::person(name, QStringLiteral("en")));
    store.linkParticipant(caseId, personId);
    *contextSourceId = store.addSource(caseId, QJsonObject{{"reference", QStringLiteral("Interview notes of ") + name},
                                                           {"subject_id", personId},
                                                           {"information_status", "reported_synthetic"}});
    return personId;
}

inline PlanScene makePlanScene(Store &store, const QJsonObject &exam = QJsonObject{{"title", "Plan exam"}})
{
    PlanScene scene;
    scene.caseId = store.createCase(StoreTest::caseRecord(QStringLiteral("Equipment room")));
    // The plan source names no subject_id, since it belongs to the case as a whole; the context
    // source made by addExaminee names its examinee.
    scene.planSourceId = store.addSource(
        scene.caseId, QJsonObject{{"reference", "Incident report 4"}, {"information_status", "operator_declared_synthetic"}});
    scene.personId = addExaminee(store, scene.caseId, QStringLiteral("Dana Levi"), &scene.contextSourceId);
    scene.examId = store.createExam(scene.caseId, scene.personId, exam);
    return scene;
}

// The built-in example made savable.
inline QJsonObject examplePlan(const QString &sourceId)
{
    // Works on a copy, and insert() replaces a value already there, so the confirmation and the
    // given source win over whatever the example holds.
    QJsonObject plan = KestrilonNext::builtInExamplePlan();
    plan.insert("use_confirmed", true);
    plan.insert("source_id", sourceId);
    return plan;
}

// Only the role can be varied; the other three fields stay fixed, so two contexts built with
// different roles differ in that field alone.
inline QJsonObject courierFields(const QString &role = QStringLiteral("courier"))
{
    using KestrilonNext::makePlanField;
    const QString known = QStringLiteral("known");
    return QJsonObject{
        {"person.name", makePlanField("Dana Levi", known)},
        {"person.residence", makePlanField("Haifa", known)},
        {"context.role", makePlanField(role, known)},
        {"context.collection_point", makePlanField("the loading dock", known)},
    };
}

inline QJsonObject contextDocument(const QString &sourceId, const QJsonObject &fields = courierFields())
{
    return QJsonObject{{"fields", fields}, {"use_confirmed", true}, {"source_id", sourceId}};
}

inline QString savePlan(Store &store, const PlanScene &scene, const QJsonObject &plan)
{
    return store.saveCasePlan(scene.caseId, plan, examiner);
}

// Pairs the examinee with their own context source from the scene. For a second examinee, fill
// another PlanScene with the ids that addExaminee gives.
inline QString saveContext(Store &store, const PlanScene &scene, const QJsonObject &fields = courierFields())
{
    return store.saveParticipantContext(scene.caseId, scene.personId, contextDocument(scene.contextSourceId, fields),
                                        examiner);
}

// Previews and generates as the plan page does.
inline QString generate(Store &store, const QString &examId)
{
    // The digest of the manifest is passed straight back to the generation, with no write in
    // between that could change the inputs. To generate from an outdated preview, a test keeps an
    // older digest and calls the store itself.
    const QString digest =
        store.buildPlanGenerationManifest(examId).value(QStringLiteral("input_digest")).toString();
    return store.generatePlanDrafts(examId, digest);
}

// Ids come in the order in which listRecords returns the questions of this examination; without
// questions the list is empty.
inline QStringList currentQuestionIds(Store &store, const QString &examId)
{
    QStringList ids;
    for (const QJsonValue &question : store.listRecords(QStringLiteral("questions"), examId))
        ids.append(question.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

// Records two separate reviews per question, wording and comprehension, under the same decision.
// The notes are fixed, so they read as favourable even when another decision is passed.
inline void reviewBoth(Store &store, const QString &questionId, const QString &decision = QStringLiteral("confirmed"))
{
    store.reviewQuestion(questionId, QStringLiteral("wording"), decision, QStringLiteral("Reviewer R"),
                         QStringLiteral("Read aloud; wording is neutral"));
    store.reviewQuestion(questionId, QStringLiteral("comprehension"), decision, QStringLiteral("Reviewer R"),
                         QStringLiteral("Examinee restated it correctly"));
}

inline void approveAll(Store &store, const QString &examId)
{
    // The ids are collected before the first review, so reviewing does not disturb the loop.
    // Questions added afterwards need another call.
    for (const QString &id : currentQuestionIds(store, examId))
        reviewBoth(store, id);
}

// The six legacy checklist steps, confirmed.
inline void confirmPreparation(Store &store, const QString &examId)
{
    for (const QString &step : KestrilonNext::preparationStepCodes())
        store.confirmPreparationStep(examId, step, examiner, true);
}

// Plan, context, drafts, reviews and preparation of the scene's examination; then frozen.
inline QString freezePlanned(Store &store, const PlanScene &scene)
{
    // The order matters: drafts are generated from the saved plan and context, and approveAll
    // reviews just the questions that exist when it runs.
    savePlan(store, scene, examplePlan(scene.planSourceId));
    saveContext(store, scene);
    generate(store, scene.examId);
    approveAll(store, scene.examId);
    confirmPreparation(store, scene.examId);
    return store.freezeExam(scene.examId, examiner);
}

// A case without a plan: hand-written questions, reviewed and prepared, then frozen.
inline QString freezeManual(Store &store, const StoreTest::Scene &scene, int questions = 2)
{
    // The texts differ by number, "van 1" and "van 2" for the default count, so no two questions
    // are alike.
    for (int i = 0; i < questions; ++i)
        store.addManualQuestion(scene.examId, StoreTest::manualQuestion(QStringLiteral("Did you take van %1?").arg(i + 1)));
    approveAll(store, scene.examId);
    confirmPreparation(store, scene.examId);
    return store.freezeExam(scene.examId, examiner);
}

inline qlonglong revision(Store &store, const QString &examId)
{
    return StoreTest::revisionOf(store, examId);
}

inline void start(Store &store, const QString &examId)
{
    // Reads the revision immediately before the transition, so earlier writes to the examination
    // do not leave the caller with an old number.
    store.transitionExam(examId, QStringLiteral("rehearsal"), revision(store, examId));
}

// Marks every remaining event of the rehearsal in frozen order, one second apart.
inline void markAll(Store &store, const QString &examId, int limit = -1)
{
    // A negative limit runs until all events are complete, and 0 records nothing. A positive limit
    // is the most marks this call adds, on top of those already recorded.
    for (int done = 0; limit < 0 || done < limit; ++done) {
        // Read afresh on each pass, because a mark moves the current question, the next marker and
        // the event count that the following mark must carry.
        const QJsonObject state = store.guidedRehearsalState(examId);
        if (state.value(QStringLiteral("all_events_complete")).toBool())
            return;
        // The count gives the time as well: the first mark is at 1000 ms, and a call that finds 5
        // events goes on at 6000. Marking in several calls thus yields the same times as marking
        // in one.
        const qlonglong count = state.value(QStringLiteral("event_count")).toInt();
        store.recordGuidedMark(examId,
                               state.value(QStringLiteral("current_question")).toObject().value(QStringLiteral("id")).toString(),
                               state.value(QStringLiteral("next_marker")).toString(), 1000 * (count + 1), count);
    }
}

}
