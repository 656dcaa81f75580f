/*
 * Checks how a case plan and an examinee context are turned into question decisions, and how
 * inputs that are not available become gap rows. The helpers build a complete plan and context as
 * fresh JSON objects; a test then alters a slot, a blueprint or the issues and looks at
 * evaluateCasePlan, planInputGaps or both. Decisions are expected in blueprint order, the included
 * ones also appear as questions, and the overall state tells whether something still needs
 * clarification. Everything happens on JSON in memory, without a store.
 */
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/workspace/CasePlan.h"
#include "next/workspace/PlanEvaluation.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace KestrilonNext;

namespace {

// Information state of a slot whose value may be put into a question. The tests pair the other
// states with an empty value.
const QString known = QStringLiteral("known");
// This and the next two constants repeat values of the built-in example, which examplePlan()
// compares, so they have to change together with it.
const QString when = QStringLiteral("09:00 and 11:00 on 15 October 2026");
const QString item = QStringLiteral("the demonstration tablet marked DEMO-17");
const QString room = QStringLiteral("the equipment room");

// The built-in example has no source of its own, so one is added here to let the tests follow
// where a decision or gap row got its source from.
QJsonObject plan()
{
    QJsonObject p = builtInExamplePlan();
    p.insert("source_id", "plan-source");
    return p;
}

// With the default role, all four slots are known and the courier blueprint is selected, so this
// context leaves no gaps against plan(). Tests start from it and take something away.
QJsonObject fieldsPlanEvaluation(const QString &role = QStringLiteral("courier"))
{
    return QJsonObject{
        {"person.name", makePlanField("Dana Levi", known)},
        {"person.residence", makePlanField("Haifa", known)},
        {"context.role", makePlanField(role, known)},
        {"context.collection_point", makePlanField("the loading dock", known)},
    };
}

// The source id differs from the one in plan(), which lets a test tell whether a row was
// attributed to the plan or to the context.
QJsonObject context(const QJsonObject &f = fieldsPlanEvaluation())
{
    return QJsonObject{{"fields", f}, {"source_id", "context-source"}};
}

// Replaces one slot of the complete context. An empty slot object means that the key is removed,
// which is how the tests express an absent field.
QJsonObject withField(const QString &key, const QJsonObject &slot)
{
    QJsonObject f = fieldsPlanEvaluation();
    if (slot.isEmpty())
        f.remove(key);
    else
        f.insert(key, slot);
    return context(f);
}

// Keeps the order of the decisions array, so a list of states can be compared position by position
// with the blueprints.
QStringList decisionStates(const QJsonObject &evaluation)
{
    QStringList states;
    for (const QJsonValue &d : evaluation.value("decisions").toArray())
        states.append(d.toObject().value("state").toString());
    return states;
}

// Returns an empty object when no decision has the key. Comparing a text then fails cleanly, but a
// check that something is not contained would pass, so such checks should follow one on a value.
QJsonObject decision(const QJsonObject &evaluation, const QString &key)
{
    for (const QJsonValue &d : evaluation.value("decisions").toArray()) {
        if (d.toObject().value("key").toString() == key)
            return d.toObject();
    }
    return QJsonObject();
}

// Swaps out all blueprints and keeps the example's title, language, fields and source, so the plan
// stays complete around the few questions a test needs.
QJsonObject planWithBlueprints(const QJsonArray &blueprints)
{
    QJsonObject p = plan();
    p.insert("blueprints", blueprints);
    return p;
}

// Returns a marker text when nothing is thrown, so a missing refusal shows up as a differing
// message. Exceptions other than Error are not caught and reach Qt Test.
QString messageOfPlanEvaluation(const QJsonObject &p, const QJsonObject &c)
{
    try {
        evaluateCasePlan(p, c);
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

}

// Qt Test finds the tests through the meta-object, so a new one has to be declared among these
// private slots as well as defined below.
class tst_PlanEvaluation : public QObject
{
    Q_OBJECT

private slots:
    void examplePlan();
    void courierEvaluation();
    void roleSelection_data();
    void roleSelection();
    void declinedOptionalField();
    void unknownRoleBlocksEverySelector();
    void absentSlot();
    void repeatedUnknownKey();
    void requiredAndOptionalShareARow();
    void rowOrder();
    void issueMappingGaps();
    void valuesAreInsertedLiterally();
    void bindingsFollowStoredSlots();
    void invalidInputs();
    void deterministic();
};

void tst_PlanEvaluation::examplePlan()
{
    const QJsonObject example = builtInExamplePlan();
    // keys() returns the names sorted, so the list is alphabetical whatever order the example was
    // built in. It also shows that the example carries no "source_id".
    QCOMPARE(example.keys(), QStringList({"blueprints", "fields", "language", "title"}));
    // The dash is written as its three UTF-8 bytes and decoded explicitly. The space after it also
    // ends the last hex escape, which would otherwise take in following hex digits.
    QCOMPARE(example.value("title").toString(), QString::fromUtf8("Shared equipment inquiry \xE2\x80\x94 synthetic draft"));
    QCOMPARE(example.value("language").toString(), QStringLiteral("en"));
    QCOMPARE(example.value("fields").toObject(),
             (QJsonObject{{"case.time_window", makePlanField(when, known)},
                          {"case.item", makePlanField(item, known)},
                          {"case.location", makePlanField(room, known)}}));
    QStringList keys;
    QStringList roles;
    for (const QJsonValue &b : example.value("blueprints").toArray()) {
        const QJsonObject blueprint = b.toObject();
        keys.append(blueprint.value("key").toString());
        roles.append(blueprint.value("role").toString());
        // Compared as a JSON value because toBool() would also give false for a missing key; here
        // the key has to be present and false.
        QCOMPARE(blueprint.value("scored"), QJsonValue(false));
        // An exact count, so a blueprint that gains or loses a key fails here even if the values
        // checked above are right.
        QCOMPARE(blueprint.keys().size(), 7);
    }
    QCOMPARE(keys, QStringList({"identity-name", "identity-residence", "shared-removal", "custodian-unlock",
                                "reception-entry", "courier-handover"}));
    // An empty role marks a shared blueprint. The first three are shared and the last three each
    // name one role, the same split that the role tests rely on.
    QCOMPARE(roles, QStringList({"", "", "", "key_custodian", "reception_staff", "courier"}));
    const QJsonObject residence = example.value("blueprints").toArray().at(1).toObject();
    // The residence question is optional, which declinedOptionalField() depends on to get an
    // omitted question without blocking the draft.
    QCOMPARE(residence.value("required"), QJsonValue(false));
    QCOMPARE(residence.value("type").toString(), QStringLiteral("identity_confirmation"));
    // The example validates as a plan; saving it still needs a source and confirmation.
    validateCasePlan(example);
    QVERIFY(!example.contains("purpose") && !example.contains("issues") && !example.contains("use_confirmed"));
}

void tst_PlanEvaluation::courierEvaluation()
{
    const QJsonObject evaluation = evaluateCasePlan(plan(), context());
    QCOMPARE(evaluation.value("engine").toString(), QStringLiteral("case-plan-draft-1"));
    QCOMPARE(evaluation.value("state").toString(), QStringLiteral("draft"));
    QCOMPARE(evaluation.value("professional_ready"), QJsonValue(false));
    // Without issues in the plan the key is left out entirely. With issues that are all mapped it
    // is present as an empty array, as issueMappingGaps() shows.
    QVERIFY(!evaluation.contains("issue_mapping_gaps"));
    // Three shared blueprints plus the courier's are included, giving the four questions below.
    // The two for other roles are not applicable, and that does not take the evaluation out of
    // "draft".
    QCOMPARE(decisionStates(evaluation),
             QStringList({"include", "include", "include", "not_applicable", "not_applicable", "include"}));
    QStringList texts;
    for (const QJsonValue &q : evaluation.value("questions").toArray())
        texts.append(q.toObject().value("text").toString());
    // Time, item and location come from the plan, while name, residence and collection point come
    // from the context; the last question draws on both.
    QCOMPARE(texts, QStringList({
                        "Is your name Dana Levi?",
                        "Do you currently live in Haifa?",
                        "Between " + when + ", did you remove " + item + " from " + room + "?",
                        "Between " + when + ", did you receive " + item + " at the loading dock?",
                    }));
    const QJsonObject removal = decision(evaluation, "shared-removal");
    QCOMPARE(removal.value("reason").toString(), QStringLiteral("Shared blueprint; explicit slot values"));
    // A decision records both origins, because its text can mix values from the plan with values
    // from the context.
    QCOMPARE(removal.value("source_id").toString(), QStringLiteral("plan-source"));
    QCOMPARE(removal.value("context_source_id").toString(), QStringLiteral("context-source"));
    QCOMPARE(removal.value("meaning").toString(), QStringLiteral("Direct personal removal, not a presumption of theft"));
    QCOMPARE(removal.value("type").toString(), QStringLiteral("relevant"));
    QVERIFY(!removal.contains("issue_key"));
    // The bindings hold whole slots with their information state, not bare values, and just for
    // the fields this question uses.
    QCOMPARE(removal.value("bindings").toObject(),
             (QJsonObject{{"case.time_window", makePlanField(when, known)},
                          {"case.item", makePlanField(item, known)},
                          {"case.location", makePlanField(room, known)}}));
    QCOMPARE(decision(evaluation, "courier-handover").value("reason").toString(),
             QStringLiteral("Role-specific blueprint selected"));
    const QJsonObject unlock = decision(evaluation, "custodian-unlock");
    QCOMPARE(unlock.value("reason").toString(), QStringLiteral("Known role does not match selector"));
    // A question that does not apply carries neither text nor bindings. The reason compared above
    // proves that the decision was found, so these checks are not passing on an empty object.
    QVERIFY(!unlock.contains("text") && !unlock.contains("bindings"));
    // Two decisions are not applicable here and still produce no gap row: a known role that does
    // not match is an answer, not missing information.
    QCOMPARE(planInputGaps(plan(), context()), QJsonArray());
    // The questions are the include decisions themselves, in blueprint order.
    QCOMPARE(evaluation.value("questions").toArray().at(3).toObject(), decision(evaluation, "courier-handover"));
}

void tst_PlanEvaluation::roleSelection_data()
{
    QTest::addColumn<QJsonObject>("roleSlot");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("evaluationState");
    // The first three blueprints name no role, so they stay included in all rows of this table,
    // whatever happens to the role slot.
    const QStringList roleBlind = {"include", "include", "include"};
    QTest::newRow("key custodian") << makePlanField("key_custodian", known)
                                   << (roleBlind + QStringList{"include", "not_applicable", "not_applicable"})
                                   << QStringLiteral("draft");
    QTest::newRow("reception") << makePlanField("reception_staff", known)
                               << (roleBlind + QStringList{"not_applicable", "include", "not_applicable"})
                               << QStringLiteral("draft");
    // Matching is case-sensitive: "Courier" is a known role that equals no selector. The three
    // role questions become not applicable, and the state remains "draft" because nothing is
    // unknown.
    QTest::newRow("case differs") << makePlanField("Courier", known)
                                  << (roleBlind + QStringList{"not_applicable", "not_applicable", "not_applicable"})
                                  << QStringLiteral("draft");
    // Without a known role it cannot be decided which role question applies, so all three ask for
    // clarification instead of being dropped.
    const QStringList blocked = roleBlind + QStringList{"clarification_required", "clarification_required",
                                                        "clarification_required"};
    // The information state "not_applicable" belongs in this list too. Set on the role slot, it
    // leads to clarification and not to decisions of the same name.
    for (const char *state : {"unknown", "not_applicable", "declined", "not_asked", "conflicted"})
        QTest::newRow(state) << makePlanField(QString(), QString::fromLatin1(state)) << blocked
                             << QStringLiteral("clarification_required");
    // The empty object makes withField() remove the role slot, and a removed slot is expected to
    // behave like one with an unavailable state.
    QTest::newRow("absent") << QJsonObject() << blocked << QStringLiteral("clarification_required");
}

void tst_PlanEvaluation::roleSelection()
{
    QFETCH(QJsonObject, roleSlot);
    QFETCH(QStringList, states);
    QFETCH(QString, evaluationState);
    const QJsonObject evaluation = evaluateCasePlan(plan(), withField("context.role", roleSlot));
    QCOMPARE(decisionStates(evaluation), states);
    QCOMPARE(evaluation.value("state").toString(), evaluationState);
}

void tst_PlanEvaluation::declinedOptionalField()
{
    // A refused answer on the one optional identity question: the question is omitted, but the
    // refusal itself must remain visible.
    const QJsonObject c = withField("person.residence", makePlanField(QString(), "declined"));
    const QJsonObject evaluation = evaluateCasePlan(plan(), c);
    const QJsonObject residence = decision(evaluation, "identity-residence");
    QCOMPARE(residence.value("state").toString(), QStringLiteral("optional_unavailable"));
    QCOMPARE(residence.value("reason").toString(), QStringLiteral("Unavailable input: person.residence"));
    QCOMPARE(evaluation.value("state").toString(), QStringLiteral("draft"));
    // The complete context gives four questions, and omitting the residence question leaves three.
    QCOMPARE(evaluation.value("questions").toArray().size(), 3);

    const QJsonArray rows = planInputGaps(plan(), c);
    QCOMPARE(rows.size(), 1);
    // The row is compared as a whole, so an extra key would fail too. It repeats the decision and
    // reason from the evaluation and is not blocking, because the one question affected is
    // optional.
    QCOMPARE(rows.first().toObject(),
             (QJsonObject{{"field", "person.residence"},
                          {"scope", "examinee_context"},
                          {"information_state", "declined"},
                          {"source_id", "context-source"},
                          {"blocking", false},
                          {"affected_questions",
                           QJsonArray{QJsonObject{{"key", "identity-residence"},
                                                  {"decision", "optional_unavailable"},
                                                  {"reason", "Unavailable input: person.residence"},
                                                  {"required", false}}}},
                          {"next_action", "Optional question omitted. No disclosure is required to continue this "
                                          "draft; retain the recorded refusal or missing-information state."}}));
}

void tst_PlanEvaluation::unknownRoleBlocksEverySelector()
{
    const QJsonObject c = withField("context.role", makePlanField(QString(), "unknown"));
    const QJsonObject evaluation = evaluateCasePlan(plan(), c);
    // All three selectors must give the same reason, including the courier's, although it would
    // have matched the role in the default context.
    for (const char *key : {"custodian-unlock", "reception-entry", "courier-handover"})
        QCOMPARE(decision(evaluation, key).value("reason").toString(),
                 QStringLiteral("Role is not known; do not treat unknown as not applicable"));
    QCOMPARE(evaluation.value("state").toString(), QStringLiteral("clarification_required"));
    const QJsonArray rows = planInputGaps(plan(), c);
    // Gaps are grouped by field, not by question: three blocked decisions that share one cause
    // give a single row listing all three.
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.value("field").toString(), QStringLiteral("context.role"));
    QCOMPARE(row.value("information_state").toString(), QStringLiteral("unknown"));
    QCOMPARE(row.value("blocking"), QJsonValue(true));
    QCOMPARE(row.value("affected_questions").toArray().size(), 3);
    QCOMPARE(row.value("next_action").toString(),
             QStringLiteral("Clarify with an attributable source, or obtain a reviewed plan change. Never guess a "
                            "value. Save a NEW version; then compare, regenerate and review."));
}

void tst_PlanEvaluation::absentSlot()
{
    // Removes a slot that the courier question needs while the role stays known, so the question
    // is selected first and then fails for its missing input.
    const QJsonObject c = withField("context.collection_point", QJsonObject());
    const QJsonObject evaluation = evaluateCasePlan(plan(), c);
    const QJsonObject courier = decision(evaluation, "courier-handover");
    QCOMPARE(courier.value("state").toString(), QStringLiteral("clarification_required"));
    QCOMPARE(courier.value("reason").toString(), QStringLiteral("Unavailable input: context.collection_point"));
    QCOMPARE(evaluation.value("state").toString(), QStringLiteral("clarification_required"));
    const QJsonObject row = planInputGaps(plan(), c).first().toObject();
    // "absent" is reported for a slot that is not there at all, which keeps it apart from a stored
    // slot whose state is "unknown".
    QCOMPARE(row.value("information_state").toString(), QStringLiteral("absent"));
    QCOMPARE(row.value("scope").toString(), QStringLiteral("examinee_context"));
    QCOMPARE(row.value("source_id").toString(), QStringLiteral("context-source"));

    // A case field takes the plan's source; a plan without one leaves the row without it.
    QJsonObject p = plan();
    // The nested object is a copy, so the changed fields have to be inserted into the plan again
    // to take effect.
    QJsonObject f = p.value("fields").toObject();
    f.insert("case.item", makePlanField(QString(), "conflicted"));
    p.insert("fields", f);
    const QJsonObject caseRow = planInputGaps(p, context()).first().toObject();
    QCOMPARE(caseRow.value("scope").toString(), QStringLiteral("shared_case"));
    QCOMPARE(caseRow.value("source_id").toString(), QStringLiteral("plan-source"));
    // The item is used by the shared removal question and by the courier handover. Questions for
    // roles that do not apply are not counted.
    QCOMPARE(caseRow.value("affected_questions").toArray().size(), 2);
    p.remove("source_id");
    // A missing source leads to a missing key, not to an empty text, so a reader of the row can
    // tell that none was recorded.
    QVERIFY(!planInputGaps(p, context()).first().toObject().contains("source_id"));
}

void tst_PlanEvaluation::repeatedUnknownKey()
{
    QJsonArray blueprints;
    // The same placeholder occurs twice in one template, to show where repetitions are kept and
    // where they are merged.
    appendPlanBlueprint(blueprints, "twice", "neutral", "Is it {{case.location}} or {{case.location}}?", "", true, "M");
    QJsonObject p = planWithBlueprints(blueprints);
    p.insert("fields", QJsonObject{{"case.location", makePlanField(QString(), "unknown")}});
    const QJsonObject d = decision(evaluateCasePlan(p, context()), "twice");
    // The reason names the key once per occurrence, so it appears twice here, while the gap row
    // below lists the question just once.
    QCOMPARE(d.value("reason").toString(), QStringLiteral("Unavailable input: case.location, case.location"));
    const QJsonArray rows = planInputGaps(p, context());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().toObject().value("affected_questions").toArray().size(), 1);
}

void tst_PlanEvaluation::requiredAndOptionalShareARow()
{
    // The optional question is placed first, so the row begins with a question that does not block
    // and must still become blocking through the second one.
    QJsonArray blueprints;
    appendPlanBlueprint(blueprints, "optional", "neutral", "Near {{case.location}}?", "", false, "M");
    appendPlanBlueprint(blueprints, "required", "relevant", "In {{case.location}}?", "", true, "M");
    QJsonObject p = planWithBlueprints(blueprints);
    p.insert("fields", QJsonObject{{"case.location", makePlanField(QString(), "not_asked")}});
    const QJsonArray rows = planInputGaps(p, context());
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.value("blocking"), QJsonValue(true));
    // The first seven letters are enough to tell the blocking advice, "Clarify...", from the one
    // that begins "Optional question omitted".
    QCOMPARE(row.value("next_action").toString().left(7), QStringLiteral("Clarify"));
    const QJsonArray affected = row.value("affected_questions").toArray();
    QCOMPARE(affected.size(), 2);
    // Sharing a row does not level the decisions: each question keeps its own state, and they are
    // listed in blueprint order.
    QCOMPARE(affected.at(0).toObject().value("decision").toString(), QStringLiteral("optional_unavailable"));
    QCOMPARE(affected.at(1).toObject().value("decision").toString(), QStringLiteral("clarification_required"));
    QCOMPARE(affected.at(1).toObject().value("required"), QJsonValue(true));
}

void tst_PlanEvaluation::rowOrder()
{
    QJsonObject p = plan();
    // Replaces the plan's fields so that one case value is declined while the other two stay
    // known; the context below adds three more gaps.
    p.insert("fields", QJsonObject{{"case.item", makePlanField(QString(), "declined")},
                                   {"case.location", makePlanField(room, known)},
                                   {"case.time_window", makePlanField(when, known)}});
    QJsonObject f = fieldsPlanEvaluation();
    f.insert("person.residence", makePlanField(QString(), "unknown"));
    f.insert("person.name", makePlanField(QString(), "declined"));
    f.insert("context.collection_point", makePlanField(QString(), "not_asked"));
    QStringList order;
    QList<bool> blocking;
    for (const QJsonValue &row : planInputGaps(p, context(f))) {
        order.append(row.toObject().value("field").toString());
        blocking.append(row.toObject().value("blocking").toBool());
    }
    // Blocking rows first, then the others, each group by field key.
    QCOMPARE(order, QStringList({"case.item", "context.collection_point", "person.name", "person.residence"}));
    QCOMPARE(blocking, (QList<bool>{true, true, true, false}));
}

void tst_PlanEvaluation::issueMappingGaps()
{
    // Builds the same plan in two forms. With false, the blueprints of type "relevant" are
    // dropped, so no question covers issue A; with true they are kept and bound to it.
    auto issuePlan = [](bool bindA) {
        QJsonObject p = plan();
        // Issue B is excluded and no blueprint refers to it in either form. It must not appear
        // among the gaps, since only issues in scope need a question.
        p.insert("issues", QJsonArray{
                               QJsonObject{{"key", "A"}, {"title", "Removal"}, {"scope_state", "in_scope"},
                                           {"source_entry_ids", QJsonArray{"e1"}}, {"rationale", ""}},
                               QJsonObject{{"key", "B"}, {"title", "Unlocking"}, {"scope_state", "excluded"},
                                           {"source_entry_ids", QJsonArray()}, {"rationale", "Not alleged"}},
                           });
        QJsonArray blueprints;
        for (const QJsonValue &b : p.value("blueprints").toArray()) {
            QJsonObject blueprint = b.toObject();
            if (blueprint.value("type").toString() == QLatin1String("relevant")) {
                if (!bindA)
                    continue;
                blueprint.insert("issue_key", "A");
            }
            blueprints.append(blueprint);
        }
        p.insert("blueprints", blueprints);
        return p;
    };
    const QJsonObject gap = evaluateCasePlan(issuePlan(false), context());
    QCOMPARE(gap.value("issue_mapping_gaps").toArray(), QJsonArray{"A"});
    // The unmapped issue alone causes this state, because all inputs of the remaining questions
    // are known. Those two questions are still produced.
    QCOMPARE(gap.value("state").toString(), QStringLiteral("clarification_required"));
    QCOMPARE(gap.value("questions").toArray().size(), 2);
    const QJsonObject mapped = evaluateCasePlan(issuePlan(true), context());
    // Compared as a JSON value so that a missing key would fail: once a plan has issues, an empty
    // array states that none is left unmapped.
    QCOMPARE(mapped.value("issue_mapping_gaps"), QJsonValue(QJsonArray()));
    QCOMPARE(mapped.value("state").toString(), QStringLiteral("draft"));
    QCOMPARE(decision(mapped, "shared-removal").value("issue_key").toString(), QStringLiteral("A"));
}

void tst_PlanEvaluation::valuesAreInsertedLiterally()
{
    // These sequences have a meaning in format strings, QString::arg() or regular-expression
    // replacements. A replacement done in several passes or through such a function could alter
    // them; they have to arrive unchanged, single braces included.
    const QJsonObject c = withField("person.name", makePlanField("{x} %1 $1 \\1", known));
    const QJsonObject evaluation = evaluateCasePlan(plan(), c);
    QCOMPARE(decision(evaluation, "identity-name").value("text").toString(), QStringLiteral("Is your name {x} %1 $1 \\1?"));
}

void tst_PlanEvaluation::bindingsFollowStoredSlots()
{
    // The name equals the one in the default context, so the question text is the same in both
    // evaluations and the added reference is the sole difference.
    QJsonObject slot = makePlanField("Dana Levi", known);
    slot.insert("source_reference", "ID card");
    const QJsonObject c = withField("person.name", slot);
    const QJsonObject evaluation = evaluateCasePlan(plan(), c);
    QCOMPARE(decision(evaluation, "identity-name").value("bindings").toObject(), (QJsonObject{{"person.name", slot}}));
    // Shows that the evaluation's digest covers the provenance of an answer: it changes although
    // no question text does.
    QVERIFY(jsonDigest(evaluation) != jsonDigest(evaluateCasePlan(plan(), context())));
}

void tst_PlanEvaluation::invalidInputs()
{
    QJsonObject p = plan();
    // A title of blanks alone counts as missing, so evaluation must stop at it even though the
    // rest of the plan came from the complete example.
    p.insert("title", "  ");
    p.insert("language", "he");
    QCOMPARE(messageOfPlanEvaluation(p, context()), QStringLiteral("Plan title required"));
    QCOMPARE(messageOfPlanEvaluation(plan(), QJsonObject()), QStringLiteral("Context fields required"));
    // A value containing the closing placeholder marker is refused, whereas the single braces in
    // valuesAreInsertedLiterally() are accepted.
    QCOMPARE(messageOfPlanEvaluation(plan(), withField("person.name", makePlanField("a}}b", known))),
             QStringLiteral("Known field needs safe nonempty text; no nested template expansion"));
    // planInputGaps() must refuse the same plan with the same message, and not return an empty
    // list that would read as "no gaps". The QFAIL is reached only if nothing was thrown.
    try {
        planInputGaps(p, context());
        QFAIL("invalid plan gave input rows");
    } catch (const Error &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Plan title required"));
    }
}

void tst_PlanEvaluation::deterministic()
{
    // Both sides build their inputs anew, so a time stamp, a random id or an unstable order in the
    // result would make the digests differ.
    QCOMPARE(jsonDigest(evaluateCasePlan(plan(), context())), jsonDigest(evaluateCasePlan(plan(), context())));
    QCOMPARE(jsonDigest(builtInExamplePlan()), jsonDigest(builtInExamplePlan()));
}

// Supplies a main() for a test that needs no window system; the moc include below it provides the
// meta-object code for the class declared in this source.
QTEST_GUILESS_MAIN(tst_PlanEvaluation)

#include "tst_PlanEvaluation.moc"
