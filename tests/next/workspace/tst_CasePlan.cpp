/*
 * Pins down the rules for case plans, participant contexts and their field slots by calling the
 * validators and comparing the error text in full, so a change of wording fails here as much as a
 * change of rule. Most cases are table rows that hold a JSON input next to the message it must
 * give. The helpers build input that is valid by default and then bend one part of it, so a
 * message can be traced to that part. A few rows carry two faults on purpose and fix the order in
 * which the checks run.
 */
#include "evidence/KestrilonNextError.h"
#include "evidence/NextConstants.h"
#include "next/workspace/CasePlan.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>

using namespace KestrilonNext;

namespace {

// Stands for "nothing was thrown", so accepted and refused input share one column type. Being
// non-empty, it cannot be mistaken for an Error whose text is empty.
const QString passes = QStringLiteral("<no error>");

// Runs the call and turns its outcome into a string. Only Error is caught; any other exception
// leaves the helper and is not reported as a validation message.
template <typename Call>
QString messageOfCasePlan(Call &&call)
{
    try {
        call();
    } catch (const Error &error) {
        // The text is copied into a QString here because the pointer from what() is not to be used
        // after the exception object is gone.
        return QString::fromUtf8(error.what());
    }
    return passes;
}

// The defaults make a blueprint that passes. It leaves out role, scored and issue_key, so the
// "valid" row also proves that these may be absent.
QJsonObject blueprint(const QString &key = QStringLiteral("b1"), const QString &type = QStringLiteral("neutral"),
                      const QString &templateText = QStringLiteral("Is today {{case.time_window}}?"))
{
    return QJsonObject{{"key", key}, {"type", type}, {"template", templateText},
                       {"meaning", "Orientation"}, {"required", true}};
}

// Accepted as it stands, without purpose, package_version or issues. Its blueprint must stay valid
// too, or rows that expect a plan-level message could fail for another reason.
QJsonObject basePlan()
{
    return QJsonObject{
        {"title", "Van inquiry"},
        {"language", "en"},
        {"fields", QJsonObject{{"case.time_window", makePlanField(QStringLiteral("last week"), QStringLiteral("known"))}}},
        {"blueprints", QJsonArray{blueprint()}},
    };
}

using Edit = std::function<void(QJsonObject &)>;

// Each call edits a plan built afresh, so a change made for one row cannot reach the next.
QJsonObject edited(const Edit &edit)
{
    QJsonObject plan = basePlan();
    edit(plan);
    return plan;
}

// Swaps the whole array for this one blueprint and keeps the rest of the plan valid, so a refusal
// comes from the blueprint itself.
QJsonObject withBlueprint(const QJsonObject &first)
{
    QJsonObject plan = basePlan();
    plan.insert("blueprints", QJsonArray{first});
    return plan;
}

// Undefined means "take the key out", while QJsonValue::Null stores a real JSON null. The rows
// need both, because a missing scored is accepted and a null one is refused.
QJsonObject blueprintWith(const char *key, const QJsonValue &value)
{
    QJsonObject b = blueprint();
    if (value.isUndefined())
        b.remove(QLatin1String(key));
    else
        b.insert(QLatin1String(key), value);
    return b;
}

// Writes state and value exactly as given, unlike makePlanField, which replaces the value with
// null unless the state is "known". That allows contradictory slots such as "declined" with an
// empty text. Without a second argument the value key is left out altogether.
QJsonObject slot(const QString &state, const QJsonValue &value = QJsonValue::Undefined)
{
    QJsonObject s{{"state", state}};
    if (!value.isUndefined())
        s.insert("value", value);
    return s;
}

}

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot without that ending, which then runs once per row, so the two names must change together.
class tst_CasePlan : public QObject
{
    Q_OBJECT

private slots:
    void constants();
    void fieldSlotsAndBlueprints();
    void boundedText_data();
    void boundedText();
    void planFields_data();
    void planFields();
    void participantContext_data();
    void participantContext();
    void casePlan_data();
    void casePlan();
    void hundredBlueprints();
};

void tst_CasePlan::constants()
{
    // QStringList equality includes order, so moving a key fails as well as adding one. The list
    // lengths matter further down: four entries are too many for the three case keys, five for the
    // four participant keys.
    QCOMPARE(caseFieldKeys, QStringList({"case.time_window", "case.item", "case.location"}));
    QCOMPARE(participantFieldKeys,
             QStringList({"person.name", "person.residence", "context.role", "context.collection_point"}));
    QCOMPARE(planInformationStates(),
             QStringList({"known", "unknown", "not_asked", "declined", "not_applicable", "conflicted"}));
    QVERIFY(placeholderPattern.match(QStringLiteral("{{case.item}}")).hasMatch());
    // Capture group 1 is the key without its braces.
    QCOMPARE(placeholderPattern.match(QStringLiteral("a {{person.name}} b")).captured(1), QStringLiteral("person.name"));
    // Each token breaks one rule: a capital letter, a blank instead of the dot, a second dot, no
    // dot, one closing brace short, a leading digit, and an underscore directly after the dot.
    // Underscores further in are fine, as in context.collection_point. The token is passed as the
    // message so a failure names it.
    for (const char *bad : {"{{Case.item}}", "{{case item}}", "{{case.item.x}}", "{{caseitem}}", "{{case.item}",
                            "{{1case.item}}", "{{case._item}}"})
        QVERIFY2(!placeholderPattern.match(QString::fromLatin1(bad)).hasMatch(), bad);
}

void tst_CasePlan::fieldSlotsAndBlueprints()
{
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
    // without them the commas in the initializer would split into further QCOMPARE arguments.
    QCOMPARE(makePlanField(QStringLiteral("x"), QStringLiteral("known")),
             (QJsonObject{{"state", "known"}, {"value", "x"}}));
    // The "x" is dropped and an explicit null stored, which is the form validatePlanFields accepts
    // for states other than "known".
    QCOMPARE(makePlanField(QStringLiteral("x"), QStringLiteral("declined")),
             (QJsonObject{{"state", "declined"}, {"value", QJsonValue::Null}}));
    // Only the exact spelling carries a value.
    QCOMPARE(makePlanField(QStringLiteral("x"), QStringLiteral("Known")).value("value"), QJsonValue(QJsonValue::Null));
    QCOMPARE(planFieldEntry(QStringLiteral("y"), QStringLiteral("known")), makePlanField("y", "known"));

    QJsonArray blueprints;
    // Appends to the array it is given. The result also has "scored" set to false, which the
    // caller does not pass and which the plan validator accepts.
    appendPlanBlueprint(blueprints, "k", "relevant", "T {{case.item}}", "", false, "M");
    QCOMPARE(blueprints.size(), 1);
    QCOMPARE(blueprints.first().toObject(),
             (QJsonObject{{"key", "k"}, {"type", "relevant"}, {"template", "T {{case.item}}"}, {"role", ""},
                          {"required", false}, {"meaning", "M"}, {"scored", false}}));

    // The default applies only when purpose is absent. A value of the wrong type gives an empty
    // string instead, so it does not pass for "specific_event"; the "numeric purpose" row expects
    // the same refusal from the validator.
    QCOMPARE(casePlanPurpose(QJsonObject()), QStringLiteral("specific_event"));
    QCOMPARE(casePlanPurpose(QJsonObject{{"purpose", "other"}}), QStringLiteral("other"));
    QCOMPARE(casePlanPurpose(QJsonObject{{"purpose", 3}}), QString());
}

// Values are QJsonValue rather than QString so that wrong types, null and absence can be tried as
// well as text.
void tst_CasePlan::boundedText_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("bounded");
    QTest::newRow("text") << QJsonValue("abc") << 3 << true;
    QTest::newRow("too long") << QJsonValue("abcd") << 3 << false;
    // Four units against a limit of three: the length is taken before trimming, although only two
    // characters are not blank.
    QTest::newRow("blanks count untrimmed") << QJsonValue(" ab ") << 3 << false;
    // Well within the limit, yet refused, because text made of blanks alone counts as having no
    // content.
    QTest::newRow("blank") << QJsonValue("   ") << 10 << false;
    QTest::newRow("empty") << QJsonValue("") << 10 << false;
    // Other JSON types are not converted: 5 is refused rather than read as the text "5".
    QTest::newRow("number") << QJsonValue(5) << 10 << false;
    QTest::newRow("bool") << QJsonValue(true) << 10 << false;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 10 << false;
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 10 << false;
    // UTF-16 code units: one character outside the basic plane counts twice.
    QTest::newRow("surrogate pair") << QJsonValue(QString::fromUtf8("\xF0\x9F\x98\x80")) << 1 << false;
}

void tst_CasePlan::boundedText()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, limit);
    QFETCH(bool, bounded);
    QCOMPARE(isBoundedPlanText(value, limit), bounded);
}

// The rows follow the order of the checks: number of entries, key and slot shape, state, and last
// the value that goes with the state.
void tst_CasePlan::planFields_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("message");
    const QString known = QStringLiteral("known");
    const QString unsafe = QStringLiteral("Known field needs safe nonempty text; no nested template expansion");
    const QString mustBeNull = QStringLiteral("Unknown/declined/conflicted values must remain null");

    QTest::newRow("empty map") << QJsonObject() << passes;
    // All four keys are unknown and none holds an object, yet the count is reported, since four
    // exceeds the three case keys.
    QTest::newRow("four entries, before keys are looked at")
        << QJsonObject{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}} << QStringLiteral("Too many fields");
    // A real participant key, but not in the list this test hands to the validator. It gives the
    // same message as a slot that is not an object, so the text alone does not tell the two apart.
    QTest::newRow("examinee field in a plan")
        << QJsonObject{{"person.name", makePlanField("Dana", known)}} << QStringLiteral("Unknown context/plan field");
    QTest::newRow("slot not an object") << QJsonObject{{"case.item", "tablet"}}
                                        << QStringLiteral("Unknown context/plan field");
    // States are matched by exact spelling; "Known" is not folded to "known".
    QTest::newRow("capital state") << QJsonObject{{"case.item", slot("Known", "x")}}
                                   << QStringLiteral("Explicit information state required");
    QTest::newRow("missing state") << QJsonObject{{"case.item", QJsonObject{{"value", "x"}}}}
                                   << QStringLiteral("Explicit information state required");
    QTest::newRow("numeric state") << QJsonObject{{"case.item", QJsonObject{{"state", 1}}}}
                                   << QStringLiteral("Explicit information state required");
    QTest::newRow("known blanks") << QJsonObject{{"case.item", slot(known, "   ")}} << unsafe;
    QTest::newRow("known number") << QJsonObject{{"case.item", slot(known, 12)}} << unsafe;
    QTest::newRow("known missing value") << QJsonObject{{"case.item", slot(known)}} << unsafe;
    // Blanks around the text are tolerated; only a value with nothing else in it fails, as in the
    // "known blanks" row.
    QTest::newRow("known with blanks around") << QJsonObject{{"case.item", slot(known, "  tablet  ")}} << passes;
    // 512 is the last accepted length and 513 the first refused.
    QTest::newRow("known 512") << QJsonObject{{"case.item", slot(known, QString(512, 'x'))}} << passes;
    QTest::newRow("known 513") << QJsonObject{{"case.item", slot(known, QString(513, 'x'))}} << unsafe;
    QTest::newRow("line feed") << QJsonObject{{"case.item", slot(known, "a\nb")}} << unsafe;
    QTest::newRow("tab") << QJsonObject{{"case.item", slot(known, "a\tb")}} << unsafe;
    // The string starts from QChar(0) because a C literal would end at the nul. It would then be
    // empty and be refused for that, leaving the control character untested.
    QTest::newRow("nul") << QJsonObject{{"case.item", slot(known, QString(QChar(0)) + "ab")}} << unsafe;
    QTest::newRow("unit separator") << QJsonObject{{"case.item", slot(known, QString("a") + QChar(0x1f))}} << unsafe;
    // Double braces mark placeholders in templates, so a value holding either pair is refused and
    // cannot bring in a token of its own. Single braces stay ordinary text.
    QTest::newRow("double open") << QJsonObject{{"case.item", slot(known, "a {{b")}} << unsafe;
    QTest::newRow("double close") << QJsonObject{{"case.item", slot(known, "a }} b")}} << unsafe;
    QTest::newRow("single braces") << QJsonObject{{"case.item", slot(known, "a { b } c")}} << passes;
    QTest::newRow("declined null") << QJsonObject{{"case.item", slot("declined", QJsonValue::Null)}} << passes;
    // For a state other than "known", a missing value and an explicit null are equal. An empty
    // string or false is still a value and is refused.
    QTest::newRow("declined absent") << QJsonObject{{"case.item", slot("declined")}} << passes;
    QTest::newRow("declined empty text") << QJsonObject{{"case.item", slot("declined", "")}} << mustBeNull;
    QTest::newRow("not_asked value") << QJsonObject{{"case.item", slot("not_asked", "x")}} << mustBeNull;
    QTest::newRow("not_applicable value") << QJsonObject{{"case.item", slot("not_applicable", false)}} << mustBeNull;
    QTest::newRow("extra slot keys kept") << QJsonObject{{"case.item", QJsonObject{{"state", "unknown"}, {"note", 1}}}}
                                          << passes;
    // Keys are visited in ascending order: case.item before case.location.
    QTest::newRow("first failing key wins")
        << QJsonObject{{"case.location", slot("Known")}, {"case.item", slot(known, "")}} << unsafe;
}

// The allowed keys are an argument of validatePlanFields. Passing the case list here is what makes
// person.name an unknown field.
void tst_CasePlan::planFields()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QString, message);
    QCOMPARE(messageOfCasePlan([&] { validatePlanFields(fields, caseFieldKeys); }), message);
}

// The slots here follow the rules tested above, but are read from the "fields" member and checked
// against the participant keys.
void tst_CasePlan::participantContext_data()
{
    QTest::addColumn<QJsonObject>("context");
    QTest::addColumn<QString>("message");
    const QString known = QStringLiteral("known");
    QJsonObject all;
    for (const QString &key : participantFieldKeys)
        all.insert(key, makePlanField("v", known));
    QTest::newRow("all four") << QJsonObject{{"fields", all}} << passes;
    QTest::newRow("a subset") << QJsonObject{{"fields", QJsonObject{{"context.role", makePlanField("", "unknown")}}}}
                              << passes;
    // The fifth key is also not a participant key, but the count is checked first and decides the
    // message.
    QJsonObject five = all;
    five.insert("case.item", makePlanField("v", known));
    QTest::newRow("five entries") << QJsonObject{{"fields", five}} << QStringLiteral("Too many fields");
    QTest::newRow("case field in a context")
        << QJsonObject{{"fields", QJsonObject{{"case.item", makePlanField("v", known)}}}}
        << QStringLiteral("Unknown context/plan field");
    QTest::newRow("no fields") << QJsonObject{{"use_confirmed", true}} << QStringLiteral("Context fields required");
    // An empty array does not stand in for an empty object, although an empty object is accepted
    // in the row below.
    QTest::newRow("fields an array") << QJsonObject{{"fields", QJsonArray()}} << QStringLiteral("Context fields required");
    QTest::newRow("nothing else checked")
        << QJsonObject{{"fields", QJsonObject()}, {"use_confirmed", "no"}, {"source_id", 4}} << passes;
}

void tst_CasePlan::participantContext()
{
    QFETCH(QJsonObject, context);
    QFETCH(QString, message);
    QCOMPARE(messageOfCasePlan([&] { validateParticipantContext(context); }), message);
}

// Rows with two faults fix the order of checks: issues before purpose, title before language,
// unknown token before malformed token. Moving a check in the validator shows up here.
void tst_CasePlan::casePlan_data()
{
    QTest::addColumn<QJsonObject>("plan");
    QTest::addColumn<QString>("message");
    const QString types = QStringLiteral("Comparison construction is not enabled; identity is not a comparison question");
    const QString mandatory = QStringLiteral("Meaning, template and required flag are mandatory");
    const QString keys = QStringLiteral("Unique nonempty blueprint keys required");
    const QString malformed = QStringLiteral("Malformed/executable template token");

    QTest::newRow("valid") << basePlan() << passes;
    for (const char *purpose : {"specific_event", "employment_screening", "other"})
        QTest::newRow(purpose) << edited([=](QJsonObject &p) { p.insert("purpose", purpose); }) << passes;
    // Only whole names count: "screening" is refused even though it is part of
    // "employment_screening".
    QTest::newRow("unknown purpose") << edited([](QJsonObject &p) { p.insert("purpose", "screening"); })
                                     << QStringLiteral("Unsupported plan purpose");
    QTest::newRow("numeric purpose") << edited([](QJsonObject &p) { p.insert("purpose", 1); })
                                     << QStringLiteral("Unsupported plan purpose");
    // Both the purpose and the empty issue list are wrong, and the issue message must win.
    QTest::newRow("issue error before purpose")
        << edited([](QJsonObject &p) {
               p.insert("purpose", "bogus");
               p.insert("issues", QJsonArray());
           })
        << QStringLiteral("Issue plan requires 1-50 explicit issues");
    QTest::newRow("no title") << edited([](QJsonObject &p) { p.remove("title"); }) << QStringLiteral("Plan title required");
    QTest::newRow("title 513") << edited([](QJsonObject &p) { p.insert("title", QString(513, 't')); })
                               << QStringLiteral("Plan title required");
    QTest::newRow("title 512") << edited([](QJsonObject &p) { p.insert("title", QString(512, 't')); }) << passes;
    QTest::newRow("title error before language")
        << edited([](QJsonObject &p) {
               p.insert("title", " ");
               p.insert("language", "he");
           })
        << QStringLiteral("Plan title required");
    const QString english = QStringLiteral("Shared plan drafts currently support English only");
    // Only the exact code "en" is accepted, with no folding of case, no language names and no
    // default when it is absent.
    QTest::newRow("language EN") << edited([](QJsonObject &p) { p.insert("language", "EN"); }) << english;
    QTest::newRow("language english") << edited([](QJsonObject &p) { p.insert("language", "english"); }) << english;
    QTest::newRow("no language") << edited([](QJsonObject &p) { p.remove("language"); }) << english;
    const QString package = QStringLiteral("Professional package activation is not enabled in this development slice");
    // Null counts as no package. The empty string and 0 are refused, so the test is for any value
    // other than null, not for one that looks empty.
    QTest::newRow("null package") << edited([](QJsonObject &p) { p.insert("package_version", QJsonValue::Null); })
                                  << passes;
    QTest::newRow("empty package") << edited([](QJsonObject &p) { p.insert("package_version", ""); }) << package;
    QTest::newRow("zero package") << edited([](QJsonObject &p) { p.insert("package_version", 0); }) << package;
    const QString shape = QStringLiteral("Plan fields and blueprints required");
    QTest::newRow("no fields") << edited([](QJsonObject &p) { p.remove("fields"); }) << shape;
    QTest::newRow("blueprints object") << edited([](QJsonObject &p) { p.insert("blueprints", QJsonObject()); }) << shape;
    // Plan fields are limited to the case keys. A participant key is refused here although a
    // template may refer to it, as the "every known key usable" row shows.
    QTest::newRow("field error") << edited([](QJsonObject &p) {
        p.insert("fields", QJsonObject{{"person.name", makePlanField("x", "known")}});
    }) << QStringLiteral("Unknown context/plan field");
    QTest::newRow("no blueprints") << edited([](QJsonObject &p) { p.insert("blueprints", QJsonArray()); })
                                   << QStringLiteral("Plan requires 1-100 blueprints");
    QTest::newRow("blueprint not object") << edited([](QJsonObject &p) { p.insert("blueprints", QJsonArray{1}); })
                                          << QStringLiteral("Invalid blueprint");
    QTest::newRow("duplicate key") << edited([](QJsonObject &p) {
        p.insert("blueprints", QJsonArray{blueprint("k"), blueprint("k")});
    }) << keys;
    // Keys are compared untrimmed, so "k" and "k " are two different keys.
    QTest::newRow("keys differ by a trailing blank") << edited([](QJsonObject &p) {
        p.insert("blueprints", QJsonArray{blueprint("k"), blueprint("k ")});
    }) << passes;
    QTest::newRow("key 64") << withBlueprint(blueprint(QString(64, 'k'))) << passes;
    QTest::newRow("key 65") << withBlueprint(blueprint(QString(65, 'k'))) << keys;
    // A wrong type, an overlong key and a duplicate share one message.
    QTest::newRow("numeric key") << withBlueprint(blueprintWith("key", 5)) << keys;
    QTest::newRow("comparison type") << withBlueprint(blueprint("b", "comparison")) << types;
    QTest::newRow("missing type") << withBlueprint(blueprintWith("type", QJsonValue::Undefined)) << types;
    for (const char *type : {"identity_confirmation", "relevant", "neutral", "instruction"})
        QTest::newRow(type) << withBlueprint(blueprint("b", type)) << passes;
    // The flag must be a JSON boolean; the text "true" is not converted.
    QTest::newRow("required as text") << withBlueprint(blueprintWith("required", "true")) << mandatory;
    QTest::newRow("no meaning") << withBlueprint(blueprintWith("meaning", QJsonValue::Undefined)) << mandatory;
    QTest::newRow("meaning 1025") << withBlueprint(blueprintWith("meaning", QString(1025, 'm'))) << mandatory;
    QTest::newRow("template 2049") << withBlueprint(blueprintWith("template", QString(2049, 't'))) << mandatory;
    // A template needs no placeholder at all: plain text of 2048 units passes.
    QTest::newRow("template 2048") << withBlueprint(blueprintWith("template", QString(2048, 't'))) << passes;
    QTest::newRow("scored false") << withBlueprint(blueprintWith("scored", false)) << passes;
    QTest::newRow("scored true") << withBlueprint(blueprintWith("scored", true)) << QStringLiteral("Scoring is not enabled");
    // Only an absent flag or a real false passes. 0 and null are refused, though loose code might
    // treat them as false.
    QTest::newRow("scored 0") << withBlueprint(blueprintWith("scored", 0)) << QStringLiteral("Scoring is not enabled");
    QTest::newRow("scored null") << withBlueprint(blueprintWith("scored", QJsonValue::Null))
                                 << QStringLiteral("Scoring is not enabled");
    // An empty role is valid while null is not, so a writer with no role to give must use "" or
    // leave the key out.
    QTest::newRow("empty role") << withBlueprint(blueprintWith("role", "")) << passes;
    QTest::newRow("null role") << withBlueprint(blueprintWith("role", QJsonValue::Null))
                               << QStringLiteral("Role selector must be literal text");
    // The base plan fills only case.time_window, yet all seven tokens pass. The validator checks
    // that a token names a known key, not that the plan holds a value for it.
    QTest::newRow("every known key usable")
        << withBlueprint(blueprintWith("template", "{{case.time_window}} {{case.item}} {{case.location}} "
                                                   "{{person.name}} {{person.residence}} {{context.role}} "
                                                   "{{context.collection_point}}"))
        << passes;
    // A well-formed token with an unlisted key has its own message, apart from the one for braces
    // that do not form a token.
    QTest::newRow("unknown token") << withBlueprint(blueprintWith("template", "Did {{person.age}} matter?"))
                                   << QStringLiteral("Unknown template token");
    QTest::newRow("upper-case token") << withBlueprint(blueprintWith("template", "Is {{Person.name}} you?")) << malformed;
    QTest::newRow("missing closing brace") << withBlueprint(blueprintWith("template", "Is {{person.name} you?"))
                                           << malformed;
    QTest::newRow("single brace") << withBlueprint(blueprintWith("template", "Is {x} you?")) << malformed;
    // A valid token sits inside, but one brace is left over on each side, and that is enough to
    // refuse the template.
    QTest::newRow("triple braces") << withBlueprint(blueprintWith("template", "{{{person.name}}}")) << malformed;
    QTest::newRow("blank inside") << withBlueprint(blueprintWith("template", "{{ person.name }}")) << malformed;
    QTest::newRow("unknown token before malformed")
        << withBlueprint(blueprintWith("template", "{{person.age}} {x")) << QStringLiteral("Unknown template token");
    QTest::newRow("other keys stay unchecked")
        << edited([](QJsonObject &p) {
               p.insert("use_confirmed", "maybe");
               p.insert("source_id", 7);
               p.insert("custom", QJsonArray{1});
           })
        << passes;
    // The base plan has no issues member, so a blueprint that names an issue has nothing to bind
    // to.
    QTest::newRow("issue_key without issue list") << withBlueprint(blueprintWith("issue_key", "A"))
                                                  << QStringLiteral("Issue bindings require an explicit issue list");
}

void tst_CasePlan::casePlan()
{
    QFETCH(QJsonObject, plan);
    QFETCH(QString, message);
    QCOMPARE(messageOfCasePlan([&] { validateCasePlan(plan); }), message);
}

// Tests both sides of the upper limit. The keys b0 to b99 are all different, so the rule on unique
// keys cannot cause the refusal.
void tst_CasePlan::hundredBlueprints()
{
    QJsonObject plan = basePlan();
    QJsonArray blueprints;
    for (int i = 0; i < 100; ++i)
        blueprints.append(blueprint(QStringLiteral("b%1").arg(i)));
    plan.insert("blueprints", blueprints);
    QCOMPARE(messageOfCasePlan([&] { validateCasePlan(plan); }), passes);
    blueprints.append(blueprint(QStringLiteral("b100")));
    // The plan holds its own copy of the array, so the appended entry counts only after this
    // second insert, which brings the plan to 101.
    plan.insert("blueprints", blueprints);
    QCOMPARE(messageOfCasePlan([&] { validateCasePlan(plan); }), QStringLiteral("Plan requires 1-100 blueprints"));
}

// Runs under QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_CasePlan)

#include "tst_CasePlan.moc"
