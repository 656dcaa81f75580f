/*
 * Checks issue planning in two layers: validateIssuePlan on bare JSON, and a real store that
 * resolves issue sources and reports coverage. The table tests build small plans with issue, bp
 * and plan and compare the resulting message. The store tests start from coverageCase and
 * coveragePlan, save the plan, then the participant context, then generate and review questions,
 * reading caseIssueCoverage between steps. That order matters, because the report's status depends
 * on which of these steps have been done and on whether the named dossier entries are still
 * current.
 */
#include "tests/next/PlanTestSupport.h"

#include "next/intake/IssuePlan.h"

#include <functional>

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

// Stands for "nothing was thrown" in the comparisons with messageOf, so accepted and refused plans
// can share one expected-message column.
const QString passes = QStringLiteral("<no error>");
const QString onlyRelevant = QStringLiteral("Only relevant blueprints may bind to a declared in-scope issue");
const QString keyTitle = QStringLiteral("Unique issue key and nonempty title required");
const QString rationaleBound = QStringLiteral("Bounded issue rationale required");
const QString idsRule = QStringLiteral("Issue source IDs must be distinct bounded strings");
const QString sourceCheck = QStringLiteral("Issue source must be a CURRENT shared dossier entry in this case; revise the "
                                           "plan after a source revision");

// The defaults form an issue that is valid by itself: in scope, one source and an empty rationale.
// A row can then spoil a single member. "e1" names no stored entry, which is enough for
// validateIssuePlan because it is given just the plan; the store tests pass real entry ids.
QJsonObject issue(const QString &key, const QString &scope = QStringLiteral("in_scope"),
                  const QJsonArray &sources = QJsonArray{"e1"}, const QString &rationale = QString())
{
    return QJsonObject{{"key", key}, {"title", "Issue " + key}, {"scope_state", scope},
                       {"source_entry_ids", sources}, {"rationale", rationale}};
}

QJsonObject bp(const QString &key, const QString &type, const QJsonValue &issueKey = QJsonValue::Undefined)
{
    QJsonObject b{{"key", key}, {"type", type}};
    // Undefined leaves the member out, while "" inserts an empty binding. The validator treats the
    // two differently: a plan without issues accepts the first and refuses the second.
    if (!issueKey.isUndefined())
        b.insert("issue_key", issueKey);
    return b;
}

QJsonObject plan(const QJsonArray &issues, const QJsonArray &blueprints)
{
    return QJsonObject{{"issues", issues}, {"blueprints", blueprints}};
}

QString validation(const QJsonObject &p)
{
    return messageOf([&] { KestrilonNext::validateIssuePlan(p); });
}

// The entry is case_shared, the scope an issue source must have. Callers that revise an entry add
// supersedes and revision_reason to this object before saving it.
QJsonObject dossierEntry(const QString &sourceId, const QString &text)
{
    return QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "allegation"}, {"status", "disputed"},
                       {"scope", "case_shared"}, {"source_id", sourceId}, {"text", text},
                       {"time_precision", "unknown"}, {"event_time", ""}, {"related_ids", QJsonArray()},
                       {"use_confirmed", true}};
}

// A case plan over the example's facts: issue A covered by two relevant blueprints, issue X
// excluded, and whatever the test adds.
struct CoverageCase
{
    PlanScene scene;
    QString entry1;
    QString entry2;
    QString entry3;
};

// The three entries play fixed parts in coveragePlan: entry1 is the source of issue A, entry2 that
// of the excluded issue X, and entry3 is named by neither, so it is free for a test's own issue or
// for the unmapped list.
CoverageCase coverageCase(Store &store)
{
    CoverageCase c;
    c.scene = makePlanScene(store);
    c.entry1 = store.saveCaseDossierEntry(c.scene.caseId, dossierEntry(c.scene.planSourceId, "Tablet missing"), examiner);
    c.entry2 = store.saveCaseDossierEntry(c.scene.caseId, dossierEntry(c.scene.planSourceId, "Door found open"), examiner);
    c.entry3 = store.saveCaseDossierEntry(c.scene.caseId, dossierEntry(c.scene.planSourceId, "Van seen"), examiner);
    return c;
}

QJsonObject coveragePlan(const CoverageCase &c, const QJsonArray &extraIssues = QJsonArray(),
                         const QJsonArray &extraBlueprints = QJsonArray())
{
    // The example plan supplies the remaining members; its blueprints and issues are replaced
    // below. Extra issues and blueprints must agree with each other, since nothing here checks
    // them before the plan is saved.
    QJsonObject p = examplePlan(c.scene.planSourceId);
    QJsonArray blueprints;
    // This blueprint comes first, so after generation the current question ids hold identity at
    // index 0, "take" at 1 and "hide" at 2. The tests below pick questions by these positions.
    KestrilonNext::appendPlanBlueprint(blueprints, "identity-name", "identity_confirmation",
                                       "Is your name {{person.name}}?", "", true, "Identity only");
    KestrilonNext::appendPlanBlueprint(blueprints, "take", "relevant", "Did you take {{case.item}}?", "", true,
                                       "Taking");
    KestrilonNext::appendPlanBlueprint(blueprints, "hide", "relevant", "Did you hide {{case.item}}?", "", true,
                                       "Hiding");
    QJsonArray bound;
    // Iterating yields copies of the JSON values, so the binding is set on a copy and collected in
    // a second array. The identity blueprint passes through unbound, because a binding on anything
    // but a relevant blueprint is refused.
    for (const QJsonValue &b : blueprints) {
        QJsonObject blueprint = b.toObject();
        if (blueprint.value("type").toString() == QLatin1String("relevant"))
            blueprint.insert("issue_key", "A");
        bound.append(blueprint);
    }
    // Extras are added after the loop that binds to A, so they keep the issue_key the test gave
    // them.
    for (const QJsonValue &b : extraBlueprints)
        bound.append(b);
    p.insert("blueprints", bound);
    QJsonArray issues{issue("A", "in_scope", {c.entry1}), issue("X", "excluded", {c.entry2}, "Not alleged")};
    for (const QJsonValue &i : extraIssues)
        issues.append(i);
    p.insert("issues", issues);
    return p;
}

// An unknown key gives an empty object. Its coverage_state then reads as an empty string, so a
// comparison with a named state fails instead of passing by accident.
QJsonObject issueOf(const QJsonObject &report, const QString &key)
{
    for (const QJsonValue &i : report.value("issues").toArray()) {
        if (i.toObject().value("key").toString() == key)
            return i.toObject();
    }
    return QJsonObject();
}

// Asks the store for a new report at each call, so a result reflects changes made just before it.
QString coverageOf(Store &store, const QString &examId, const QString &key)
{
    return issueOf(store.caseIssueCoverage(examId), key).value("coverage_state").toString();
}

}

class tst_IssuePlan : public QObject
{
    Q_OBJECT

private slots:
    void boundedText();
    void validation_data();
    void validation();
    void fiftyIssues();
    void sourceCurrency();
    void legacyPlan();
    void coverageProgress();
    void coverageDetails();
    void coverageStates_data();
    void coverageStates();
    void unverifiedInputs();
    void revisedSource();
};

void tst_IssuePlan::boundedText()
{
    using KestrilonNext::isBoundedText;
    // Surrounding blanks count towards the length but not as content: " a " is three characters,
    // so it fits a limit of 3 and fails a limit of 2, while " " fits its limit and still fails for
    // being blank. The last three cases show that a number, an array and an absent member are not
    // converted to text.
    QVERIFY(isBoundedText(QJsonValue(" a "), 3));
    QVERIFY(!isBoundedText(QJsonValue(" a "), 2));
    QVERIFY(!isBoundedText(QJsonValue(" "), 2));
    QVERIFY(!isBoundedText(QJsonValue(64), 100));
    QVERIFY(!isBoundedText(QJsonValue(QJsonArray{"a"}), 100));
    QVERIFY(!isBoundedText(QJsonValue(QJsonValue::Undefined), 100));
}

void tst_IssuePlan::validation_data()
{
    QTest::addColumn<QJsonObject>("plan");
    QTest::addColumn<QString>("message");
    // A valid binding to A, reused so that a row about a faulty issue has no second fault in its
    // blueprints.
    const QJsonArray relevantA{bp("r", "relevant", "A")};

    // Without an "issues" member the plan is accepted as one that does not use issue planning,
    // even when its blueprints are malformed. The exception is a blueprint that carries issue_key:
    // its mere presence counts, so "" is refused too.
    QTest::newRow("no issues, no binding") << QJsonObject{{"blueprints", QJsonArray{bp("r", "relevant")}}} << passes;
    QTest::newRow("no issues, empty binding")
        << QJsonObject{{"blueprints", QJsonArray{bp("r", "relevant", "")}}}
        << QStringLiteral("Issue bindings require an explicit issue list");
    QTest::newRow("no issues, blueprints malformed") << QJsonObject{{"blueprints", "x"}} << passes;
    QTest::newRow("no issues, non-object blueprint") << QJsonObject{{"blueprints", QJsonArray{1}}} << passes;
    const QString count = QStringLiteral("Issue plan requires 1-50 explicit issues");
    // Once the member is present it must be an array of 1 to 50 issues. An empty array, an object
    // and null are therefore refused, rather than read as a plan without issues.
    QTest::newRow("empty list") << plan(QJsonArray(), relevantA) << count;
    QTest::newRow("object list") << QJsonObject{{"issues", QJsonObject()}, {"blueprints", relevantA}} << count;
    QTest::newRow("null list") << QJsonObject{{"issues", QJsonValue::Null}} << count;
    QTest::newRow("issue not object") << plan(QJsonArray{"A"}, relevantA) << QStringLiteral("Issue must be an object");
    // This issue has two faults, an extra member and a numeric key. Expecting the message about
    // the field fixes the order: members are checked before the key's value.
    QJsonObject noted = issue("A");
    noted.insert("notes", "x");
    noted.insert("key", 5);
    QTest::newRow("extra member before key") << plan(QJsonArray{noted}, relevantA)
                                             << QStringLiteral("Unsupported issue field");
    // Keys are compared with case, so "A" and "a" are two issues, each with its own blueprint.
    // Repeating "A" exactly is refused in the next row.
    QTest::newRow("keys differ by case")
        << plan(QJsonArray{issue("A"), issue("a")}, QJsonArray{bp("r", "relevant", "A"), bp("s", "relevant", "a")})
        << passes;
    QTest::newRow("repeated key") << plan(QJsonArray{issue("A"), issue("A")}, relevantA) << keyTitle;
    QTest::newRow("key 65") << plan(QJsonArray{issue(QString(65, 'k'))}, relevantA) << keyTitle;
    QTest::newRow("key blanks") << plan(QJsonArray{issue("   ")}, relevantA) << keyTitle;
    QJsonObject numeric = issue("A");
    numeric.insert("key", 7);
    QTest::newRow("numeric key") << plan(QJsonArray{numeric}, relevantA) << keyTitle;
    // The limit lies between the two lengths: 513 characters are refused and 512 pass. The object
    // can be reused because each row keeps its own copy of the plan.
    QJsonObject longTitle = issue("A");
    longTitle.insert("title", QString(513, 't'));
    QTest::newRow("title 513") << plan(QJsonArray{longTitle}, relevantA) << keyTitle;
    longTitle.insert("title", QString(512, 't'));
    QTest::newRow("title 512") << plan(QJsonArray{longTitle}, relevantA) << passes;
    QJsonObject noTitle = issue("A");
    noTitle.remove("title");
    QTest::newRow("no title") << plan(QJsonArray{noTitle}, relevantA) << keyTitle;
    QTest::newRow("scope other") << plan(QJsonArray{issue("A", "maybe")}, relevantA)
                                 << QStringLiteral("Issue scope must be in_scope or excluded");
    // An in-scope issue may have an empty rationale but not a missing one, so the member must be
    // there as text even when there is nothing to say.
    QJsonObject noRationale = issue("A");
    noRationale.remove("rationale");
    QTest::newRow("in scope without rationale") << plan(QJsonArray{noRationale}, relevantA) << rationaleBound;
    QTest::newRow("in scope empty rationale") << plan(QJsonArray{issue("A")}, relevantA) << passes;
    QTest::newRow("rationale 2001") << plan(QJsonArray{issue("A", "in_scope", {"e1"}, QString(2001, 'r'))}, relevantA)
                                    << rationaleBound;
    // The {} argument passes an empty source list and not the default "e1". An excluded issue
    // meets the same 2000-character limit as an in-scope one, and must also have a rationale that
    // is not blank, as the next row shows.
    QTest::newRow("excluded rationale 2001")
        << plan(QJsonArray{issue("A"), issue("B", "excluded", {}, QString(2001, 'r'))}, relevantA) << rationaleBound;
    QTest::newRow("excluded blank rationale") << plan(QJsonArray{issue("A"), issue("B", "excluded", {}, "  ")}, relevantA)
                                              << QStringLiteral("Excluded issue requires an explicit rationale");
    QJsonArray many;
    // Fills the list with e0 to e20, which is 21 ids. They are all different, so the length is the
    // sole fault, and removing the last leaves 20, the largest list accepted here.
    for (int i = 0; i < 21; ++i)
        many.append(QStringLiteral("e%1").arg(i));
    const QString list = QStringLiteral("Issue requires a bounded source-entry list");
    QTest::newRow("21 sources") << plan(QJsonArray{issue("A", "in_scope", many)}, relevantA) << list;
    many.removeLast();
    QTest::newRow("20 sources") << plan(QJsonArray{issue("A", "in_scope", many)}, relevantA) << passes;
    QJsonObject stringSources = issue("A");
    stringSources.insert("source_entry_ids", "e1");
    QTest::newRow("sources as text") << plan(QJsonArray{stringSources}, relevantA) << list;
    // These three rows have a list of acceptable length but a bad id in it: one given twice, one
    // of 65 characters and one that is a number. They share a message that differs from the one
    // about the list itself.
    QTest::newRow("repeated source") << plan(QJsonArray{issue("A", "in_scope", {"e1", "e1"})}, relevantA) << idsRule;
    QTest::newRow("source 65") << plan(QJsonArray{issue("A", "in_scope", {QString(65, 'e')})}, relevantA) << idsRule;
    QTest::newRow("numeric source") << plan(QJsonArray{issue("A", "in_scope", {3})}, relevantA) << idsRule;
    // An empty list passes the length check, so this refusal comes from the scope: an in-scope
    // issue needs a source, while an excluded one with a rationale may do without, as the row
    // after this shows.
    QTest::newRow("in scope without sources") << plan(QJsonArray{issue("A", "in_scope", {})}, relevantA)
                                              << QStringLiteral("An in-scope issue needs at least one explicit shared "
                                                                "dossier source entry");
    QTest::newRow("excluded without sources")
        << plan(QJsonArray{issue("A"), issue("B", "excluded", {}, "Not alleged")}, relevantA) << passes;
    // With issues present, a relevant blueprint must have a binding that is a string. A missing
    // one and the number 1 give the same message, whereas a string that matches no issue, even "
    // ", gets the message about declared in-scope issues.
    QTest::newRow("relevant unbound") << plan(QJsonArray{issue("A")}, QJsonArray{bp("r", "relevant")})
                                      << QStringLiteral("Every relevant blueprint needs an issue binding when issue "
                                                        "planning is enabled");
    QTest::newRow("relevant numeric binding") << plan(QJsonArray{issue("A")}, QJsonArray{bp("r", "relevant", 1)})
                                              << QStringLiteral("Every relevant blueprint needs an issue binding when "
                                                                "issue planning is enabled");
    // The same message covers both sides of a wrong binding: a blueprint type that may not bind,
    // here neutral or identity, and a target that is excluded or not in the list.
    QTest::newRow("neutral bound") << plan(QJsonArray{issue("A")}, QJsonArray{bp("n", "neutral", "A")}) << onlyRelevant;
    QTest::newRow("identity bound")
        << plan(QJsonArray{issue("A")}, QJsonArray{bp("i", "identity_confirmation", "A")}) << onlyRelevant;
    QTest::newRow("bound to excluded")
        << plan(QJsonArray{issue("A"), issue("B", "excluded", {}, "No")}, QJsonArray{bp("r", "relevant", "B")})
        << onlyRelevant;
    QTest::newRow("bound to unlisted") << plan(QJsonArray{issue("A")}, QJsonArray{bp("r", "relevant", "Z")})
                                       << onlyRelevant;
    QTest::newRow("blank binding") << plan(QJsonArray{issue("A")}, QJsonArray{bp("r", "relevant", "  ")})
                                   << onlyRelevant;
    // Issue B has no blueprint and the plan still passes. Validation leaves that gap open, and the
    // coverage report shows it later as mapping_gap.
    QTest::newRow("unbound in-scope issue") << plan(QJsonArray{issue("A"), issue("B")}, relevantA) << passes;
    QTest::newRow("neutral without binding")
        << plan(QJsonArray{issue("A")}, QJsonArray{bp("r", "relevant", "A"), bp("n", "neutral")}) << passes;
}

void tst_IssuePlan::validation()
{
    QFETCH(QJsonObject, plan);
    QFETCH(QString, message);
    // The leading :: is needed because inside the class the plain name finds this test slot and
    // not the helper at namespace scope.
    QCOMPARE(::validation(plan), message);
}

void tst_IssuePlan::fiftyIssues()
{
    QJsonArray issues;
    // Gives I0 to I49, exactly 50 issues, with a single blueprint bound to I0. The upper bound is
    // thus tested with 49 issues unbound, and adding I50 makes 51 and is refused.
    for (int i = 0; i < 50; ++i)
        issues.append(issue(QStringLiteral("I%1").arg(i)));
    QCOMPARE(::validation(plan(issues, QJsonArray{bp("r", "relevant", "I0")})), passes);
    issues.append(issue(QStringLiteral("I50")));
    QCOMPARE(::validation(plan(issues, QJsonArray{bp("r", "relevant", "I0")})),
             QStringLiteral("Issue plan requires 1-50 explicit issues"));
}

void tst_IssuePlan::sourceCurrency()
{
    // Declared before the store, so it is destroyed after it; the store's file lies under a path
    // this object supplies. The other store tests keep the same order.
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("issues.ksnext")));
    const CoverageCase c = coverageCase(*store);
    // A plan without issues names no sources, so there is nothing to look up and the check passes.
    QCOMPARE(messageOf([&] { store->checkIssueSourcesCurrent(c.scene.caseId, QJsonObject{{"title", "No issues"}}); }),
             passes);
    QCOMPARE(messageOf([&] { store->checkIssueSourcesCurrent(c.scene.caseId, coveragePlan(c)); }), passes);
    // An entry private to an examinee is not a shared source, even of this case.
    const QString privateEntry = store->saveCaseDossierEntry(
        c.scene.caseId,
        QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "context"}, {"status", "reported"},
                    {"scope", "participant_private"}, {"subject_id", c.scene.personId},
                    {"source_id", c.scene.contextSourceId}, {"text", "Told us privately"}, {"time_precision", "unknown"},
                    {"event_time", ""}, {"related_ids", QJsonArray()}, {"use_confirmed", true}},
        examiner);
    // Issue P is excluded and has a rationale, so its form is valid and only the private source is
    // wrong. Excluding an issue does not spare its sources from the check.
    QJsonObject p = coveragePlan(c, QJsonArray{issue("P", "excluded", {privateEntry}, "Private")});
    QCOMPARE(messageOf([&] { store->checkIssueSourcesCurrent(c.scene.caseId, p); }), sourceCheck);
    // Saving the plan runs into the same refusal, so a plan with such a source does not get
    // stored.
    QCOMPARE(messageOf([&] { savePlan(*store, c.scene, p); }), sourceCheck);
    // An entry of another case.
    const CoverageCase other = coverageCase(*store);
    // These entries are shared and current, but in their own case. The check takes the case id
    // into account as well as the scope.
    QCOMPARE(messageOf([&] { store->checkIssueSourcesCurrent(c.scene.caseId, coveragePlan(other)); }), sourceCheck);
}

void tst_IssuePlan::legacyPlan()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("issues.ksnext")));
    const CoverageCase c = coverageCase(*store);
    // Coverage is read from a saved plan, so asking before there is one raises an error instead of
    // giving an empty report.
    QCOMPARE(messageOf([&] { store->caseIssueCoverage(c.scene.examId); }), QStringLiteral("Save a case question plan first"));
    const QString planId = savePlan(*store, c.scene, examplePlan(c.scene.planSourceId));
    const QJsonObject report = store->caseIssueCoverage(c.scene.examId);
    // Comparing the whole object also proves what is absent: a plan without issues gets no run or
    // draft members, just the fixed notice, its own status and an empty issue list.
    QCOMPARE(report, (QJsonObject{{"contract", "case-issue-coverage-1"},
                                  {"exam_id", c.scene.examId},
                                  {"plan_id", planId},
                                  {"professional_ready", false},
                                  {"notice", "Engineering linkage only: a mapped/approved question is not proof of "
                                             "complete methodology, established facts, actual speech or clinical "
                                             "validity. Shared issue sources only; excluded/role-inapplicable issues "
                                             "remain explicit."},
                                  {"status", "not_configured_legacy_plan"},
                                  {"issues", QJsonArray()}}));
}

void tst_IssuePlan::coverageProgress()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("issues.ksnext")));
    const CoverageCase c = coverageCase(*store);
    savePlan(*store, c.scene, coveragePlan(c));
    saveContext(*store, c.scene);
    QJsonObject report = store->caseIssueCoverage(c.scene.examId);
    QCOMPARE(report.value("status").toString(), QStringLiteral("generation_required"));
    QCOMPARE(report.value("current_run_matches"), QJsonValue(false));
    QCOMPARE(report.value("draft_state").toString(), QStringLiteral("draft"));
    // The fallback "absent" separates an empty reason from a missing one. Here the member has to
    // exist and be empty, since nothing went wrong and the questions are simply not generated yet.
    QCOMPARE(report.value("reason").toString(QStringLiteral("absent")), QString());
    QCOMPARE(coverageOf(*store, c.scene.examId, "A"), QStringLiteral("generation_required"));
    QCOMPARE(coverageOf(*store, c.scene.examId, "X"), QStringLiteral("excluded_with_rationale"));

    generate(*store, c.scene.examId);
    // Two included blueprints, one current question: generate again.
    const QStringList ids = currentQuestionIds(*store, c.scene.examId);
    // Changes the row directly, so the inputs still match the run and the report's status stays
    // current. Issue A nevertheless falls back, because "hide" no longer has a current question
    // while "take" does. Report status and issue state are separate answers.
    store->execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE id=?"), {ids.last()});
    QCOMPARE(store->caseIssueCoverage(c.scene.examId).value("status").toString(), QStringLiteral("current"));
    QCOMPARE(coverageOf(*store, c.scene.examId, "A"), QStringLiteral("generation_required"));

    saveContext(*store, c.scene);
    generate(*store, c.scene.examId);
    const QStringList fresh = currentQuestionIds(*store, c.scene.examId);
    QCOMPARE(fresh.size(), 3);
    // Index 1 is "take". One reviewed question out of two leaves A waiting; reviewing index 2,
    // "hide", completes it. The identity question at index 0 stays unreviewed and does not hold A
    // back, as it is bound to no issue.
    reviewBoth(*store, fresh.at(1));
    QCOMPARE(coverageOf(*store, c.scene.examId, "A"), QStringLiteral("question_review_required"));
    reviewBoth(*store, fresh.at(2));
    report = store->caseIssueCoverage(c.scene.examId);
    QCOMPARE(issueOf(report, "A").value("coverage_state").toString(),
             QStringLiteral("mapped_questions_reviewed_not_professional_validation"));
    // The counts cover every issue in the plan, one for A and one for X, and states that no issue
    // is in are left out rather than listed with zero.
    QCOMPARE(report.value("coverage_state_counts").toObject(),
             (QJsonObject{{"mapped_questions_reviewed_not_professional_validation", 1}, {"excluded_with_rationale", 1}}));
    QCOMPARE(report.value("status").toString(), QStringLiteral("current"));
}

void tst_IssuePlan::coverageDetails()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("issues.ksnext")));
    const CoverageCase c = coverageCase(*store);
    const QString planId = savePlan(*store, c.scene, coveragePlan(c));
    saveContext(*store, c.scene);
    generate(*store, c.scene.examId);
    const QStringList ids = currentQuestionIds(*store, c.scene.examId);
    // An edited plan question keeps its blueprint and counts as a manual override.
    store->editDraftWording(ids.at(2), QStringLiteral("Did you conceal the tablet?"), QStringLiteral("Plainer verb"));
    // A hand-written row with a blueprint's basis never counts.
    {
        // The row is given the basis "take" on purpose, the key of a real blueprint. The question
        // count of 2 below would become 3 if questions were matched by that text.
        StoreTransaction t(*store);
        store->insertRecord(QStringLiteral("questions"),
                            QJsonObject{{"text", "Did you take it?"}, {"type", "relevant"}, {"basis", "take"}},
                            {QStringLiteral("exam_id"), QStringLiteral("position")}, {c.scene.examId, 40});
        t.commit();
    }
    const QJsonObject report = store->caseIssueCoverage(c.scene.examId);
    QCOMPARE(report.value("plan_id").toString(), planId);
    const QJsonObject a = issueOf(report, "A");
    // The plan's own issue members must come back unchanged. The expected values come from
    // building the plan again, which works because coveragePlan gives the same issues for the same
    // fixture.
    for (const char *key : {"key", "title", "scope_state", "source_entry_ids", "rationale"})
        QCOMPARE(a.value(QLatin1String(key)),
                 coveragePlan(c).value("issues").toArray().first().toObject().value(QLatin1String(key)));
    const QJsonObject source = a.value("source_entries").toArray().first().toObject();
    // The exact comparison also shows that the entry's text "Tablet missing" is not copied into
    // the report; it gives the kind, the claim status and a reference to the source.
    QCOMPARE(source, (QJsonObject{{"id", c.entry1}, {"state", "current_shared"}, {"kind", "allegation"},
                                  {"claim_status", "disputed"}, {"source_reference", "Incident report 4"}}));
    const QJsonArray blueprints = a.value("blueprints").toArray();
    QCOMPARE(blueprints.size(), 2);
    QCOMPARE(blueprints.at(0).toObject(), (QJsonObject{{"key", "take"}, {"selection", "include"},
                                                       {"reason", "Shared blueprint; explicit slot values"}}));
    const QJsonArray questions = a.value("current_questions").toArray();
    QCOMPARE(questions.size(), 2);
    const QJsonObject take = questions.at(0).toObject();
    // Questions follow the order of the blueprints, so "take" is first and has id 1 of the list,
    // after the identity question. Its wording shows the {{case.item}} slot filled in.
    QCOMPARE(take.value("id").toString(), ids.at(1));
    QCOMPARE(take.value("blueprint_key").toString(), QStringLiteral("take"));
    QCOMPARE(take.value("wording").toString(),
             QStringLiteral("Did you take the demonstration tablet marked DEMO-17?"));
    QCOMPARE(take.value("issue_key_at_generation").toString(), QStringLiteral("A"));
    QCOMPARE(take.value("manual_override"), QJsonValue(false));
    QCOMPARE(take.value("current_review").toObject(), store->questionApprovalState(ids.at(1)));
    const QJsonObject hide = questions.at(1).toObject();
    QCOMPARE(hide.value("wording").toString(), QStringLiteral("Did you conceal the tablet?"));
    // Rewording replaces the text but keeps the question under issue A. The flag marks the change,
    // while the untouched "take" question remains false.
    QCOMPARE(hide.value("manual_override"), QJsonValue(true));
    QCOMPARE(a.value("coverage_state").toString(), QStringLiteral("question_review_required"));
    // Entries listed by no issue; one listed only by the excluded issue is not among them.
    QCOMPARE(report.value("unmapped_shared_dossier_entry_ids").toArray(), QJsonArray{c.entry3});
    QCOMPARE(report.value("unmapped_notice").toString(),
             QStringLiteral("Unmapped context is not automatically a required question. The examiner must consider "
                            "relevance; no raw claim text or private entries are copied into this projection."));
}

void tst_IssuePlan::coverageStates_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("state");
    // The first column chooses the setup in coverageStates and the second is the state to expect.
    // Four rows look at issue B; the last looks at X, for which B is just filler.
    QTest::newRow("mapping gap") << "mapping gap" << "mapping_gap";
    QTest::newRow("clarification") << "clarification" << "clarification_required";
    QTest::newRow("role not applicable") << "role not applicable" << "no_applicable_blueprint_for_declared_context";
    QTest::newRow("optional omitted") << "optional omitted" << "optional_questions_omitted_due_to_unavailable_input";
    QTest::newRow("excluded wins over a missing source") << "excluded wins" << "excluded_with_rationale";
}

void tst_IssuePlan::coverageStates()
{
    QFETCH(QString, what);
    QFETCH(QString, state);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("issues.ksnext")));
    const CoverageCase c = coverageCase(*store);
    // Stays empty for the mapping gap and for the excluded issue, so in those rows B is listed
    // with no blueprint bound to it.
    QJsonArray blueprints;
    QJsonObject fields = courierFields();
    if (what == QLatin1String("clarification")) {
        KestrilonNext::appendPlanBlueprint(blueprints, "where", "relevant", "Were you at {{context.collection_point}}?",
                                           "", true, "Presence");
        // The blueprint needs a collection point and the field is taken out altogether, so the
        // examiner has to supply it before B can be covered.
        fields.remove("context.collection_point");
    } else if (what == QLatin1String("role not applicable")) {
        // "key_custodian" limits the blueprint to a role that the courier context does not have.
        // The issue then counts as having no applicable blueprint, which differs from a gap where
        // none was written.
        KestrilonNext::appendPlanBlueprint(blueprints, "unlock", "relevant", "Did you unlock {{case.location}}?",
                                           "key_custodian", true, "Unlocking");
    } else if (what == QLatin1String("optional omitted")) {
        // Two things differ from the clarification row: the flag is false, making the question
        // optional, and the residence is declined rather than missing. The question is left out
        // and no clarification is asked for.
        KestrilonNext::appendPlanBlueprint(blueprints, "live", "relevant", "Do you live in {{person.residence}}?", "",
                                           false, "Residence");
        fields.insert("person.residence", KestrilonNext::makePlanField(QString(), "declined"));
    }
    QJsonArray bound;
    // These blueprints go to B and not to A, so the state read for B depends on the one variation
    // chosen above.
    for (const QJsonValue &b : blueprints) {
        QJsonObject blueprint = b.toObject();
        blueprint.insert("issue_key", "B");
        bound.append(blueprint);
    }
    savePlan(*store, c.scene, coveragePlan(c, QJsonArray{issue("B", "in_scope", {c.entry3})}, bound));
    saveContext(*store, c.scene, fields);
    if (what == QLatin1String("excluded wins")) {
        // X's only entry is revised after the plan was saved.
        QJsonObject revision = dossierEntry(c.scene.planSourceId, "Door found open at nine");
        // The revision has to come after the plan is saved, since a plan naming a superseded entry
        // is refused. From here X points at an entry that is no longer current, yet its exclusion
        // still decides the state.
        revision.insert("supersedes", c.entry2);
        revision.insert("revision_reason", "Time added");
        store->saveCaseDossierEntry(c.scene.caseId, revision, examiner);
        const QJsonObject x = issueOf(store->caseIssueCoverage(c.scene.examId), "X");
        QCOMPARE(x.value("coverage_state").toString(), state);
        // For an entry that is no longer usable the report gives its id and the state alone,
        // without kind, claim status or reference.
        QCOMPARE(x.value("source_entries").toArray().first().toObject(),
                 (QJsonObject{{"id", c.entry2}, {"state", "missing_or_superseded_or_outside_shared_scope"}}));
        return;
    }
    const QJsonObject b = issueOf(store->caseIssueCoverage(c.scene.examId), "B");
    QCOMPARE(b.value("coverage_state").toString(), state);
    // The blueprint is still listed although it produced no question, so the reader can see what B
    // depends on. The mapping gap has none to list.
    if (what != QLatin1String("mapping gap"))
        QCOMPARE(b.value("blueprints").toArray().size(), 1);
}

void tst_IssuePlan::unverifiedInputs()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("issues.ksnext")));
    const CoverageCase c = coverageCase(*store);
    savePlan(*store, c.scene, coveragePlan(c));
    // No participant context: the drafting inputs cannot be built.
    const QJsonObject report = store->caseIssueCoverage(c.scene.examId);
    // The report is still returned when the inputs cannot be built; the error's text becomes the
    // reason, and the run is reported as not matching.
    QCOMPARE(report.value("status").toString(), QStringLiteral("unverified"));
    QCOMPARE(report.value("reason").toString(), QStringLiteral("Save context for this examinee first"));
    QCOMPARE(report.value("current_run_matches"), QJsonValue(false));
    QVERIFY(!report.contains("draft_state"));
    QCOMPARE(issueOf(report, "A").value("coverage_state").toString(), QStringLiteral("unverified"));
    // Exclusion is a decision recorded in the plan, so X keeps its state without a context, while
    // A cannot be judged.
    QCOMPARE(issueOf(report, "X").value("coverage_state").toString(), QStringLiteral("excluded_with_rationale"));
    for (const QJsonValue &b : issueOf(report, "A").value("blueprints").toArray()) {
        QCOMPARE(b.toObject().value("selection").toString(), QStringLiteral("unverified"));
        QVERIFY(!b.toObject().contains("reason"));
    }
}

void tst_IssuePlan::revisedSource()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("issues.ksnext")));
    const CoverageCase c = coverageCase(*store);
    savePlan(*store, c.scene, coveragePlan(c));
    saveContext(*store, c.scene);
    // The revision gets an id of its own, and the saved plan goes on naming the old one. Both the
    // plan and the context are saved by now, so the changed source is the sole reason for the
    // report becoming unverified.
    QJsonObject revision = dossierEntry(c.scene.planSourceId, "Tablet missing since Monday");
    revision.insert("supersedes", c.entry1);
    revision.insert("revision_reason", "Date added");
    const QString revised = store->saveCaseDossierEntry(c.scene.caseId, revision, examiner);
    QJsonObject report = store->caseIssueCoverage(c.scene.examId);
    QCOMPARE(report.value("status").toString(), QStringLiteral("unverified"));
    QCOMPARE(report.value("reason").toString(), sourceCheck);
    // A gets a more exact state than the report as a whole, telling the examiner that its source
    // has to be replaced.
    QCOMPARE(issueOf(report, "A").value("coverage_state").toString(), QStringLiteral("source_revision_required"));
    // No issue names the new id yet, so it appears among the unmapped entries until the plan is
    // updated.
    QCOMPARE(report.value("unmapped_shared_dossier_entry_ids").toArray().contains(revised), true);
    // The examiner saves a new version naming the current entry.
    QJsonObject p = coveragePlan(c);
    // QJsonArray and QJsonObject hold values, so each level taken out here is a copy. The changed
    // issue must be put back into the array and the array into the plan, or the old source id
    // would be saved again.
    QJsonArray issues = p.value("issues").toArray();
    QJsonObject a = issues.at(0).toObject();
    a.insert("source_entry_ids", QJsonArray{revised});
    issues.replace(0, a);
    p.insert("issues", issues);
    QCOMPARE(messageOf([&] { savePlan(*store, c.scene, p); }), passes);
    report = store->caseIssueCoverage(c.scene.examId);
    // A new plan version is enough to clear the unverified status, with no second saving of the
    // context. Questions have not been generated in this test, so that is the next step reported.
    QCOMPARE(report.value("status").toString(), QStringLiteral("generation_required"));
    QCOMPARE(issueOf(report, "A").value("coverage_state").toString(), QStringLiteral("generation_required"));
}

QTEST_GUILESS_MAIN(tst_IssuePlan)

#include "tst_IssuePlan.moc"
