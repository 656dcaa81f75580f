/*
 * Builds the pieces of a case plan and checks whole plans and participant contexts, throwing an
 * Error at the first broken rule. Plans and contexts share one field format, a state plus a value
 * that is present only for "known": makePlanField writes it and validatePlanFields enforces it.
 * validateCasePlan works from the outside in, from the issue plan through purpose, title and
 * language to the fields and then each blueprint with its template tokens. The validators change
 * nothing, so a normal return is the sign of success. The building functions check nothing
 * themselves, so what they produce still has to be validated.
 */
#include "next/workspace/CasePlan.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/NextConstants.h"
#include "next/intake/IssuePlan.h"
#include "next/workspace/ExamSetup.h"

#include <QSet>

namespace KestrilonNext {

// Bound to the program-wide constants, so that templates, plans and contexts agree on one list.
const QStringList &participantFieldKeys = examineeContextFieldKeys;
const QRegularExpression &placeholderPattern = templateTokenPattern;

namespace {

constexpr int maximumFieldValue = 512;
constexpr int maximumTitle = 512;
constexpr int maximumBlueprintKey = 64;
constexpr int maximumMeaning = 1024;
constexpr int maximumTemplate = 2048;
constexpr int maximumBlueprints = 100;

// Never returns, so the code after a failed check can rely on the condition it tested.
[[noreturn]] void refuseCasePlan(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// A C0 control character (tab and line feed included) or a double brace would let a value
// break out of its sentence or expand again as a template.
bool isUnsafeKnownValue(const QString &value)
{
    for (const QChar c : value) {
        if (c.unicode() < 0x20)
            return true;
    }
    // Single braces are allowed in a value, unlike in a template: "{a}" passes, "{{a}}" does not.
    return value.contains(QLatin1String("{{")) || value.contains(QLatin1String("}}"));
}

}

QStringList planInformationStates()
{
    return {QStringLiteral("known"),    QStringLiteral("unknown"),        QStringLiteral("not_asked"),
            QStringLiteral("declined"), QStringLiteral("not_applicable"), QStringLiteral("conflicted")};
}

QStringList planBlueprintTypes()
{
    return {QStringLiteral("identity_confirmation"), QStringLiteral("relevant"), QStringLiteral("neutral"),
            QStringLiteral("instruction")};
}

// The limit counts UTF-16 units of the untrimmed text: surrounding spaces use it up, and a
// character outside the basic plane counts as two. Text of nothing but whitespace is refused.
bool isBoundedPlanText(const QJsonValue &value, int limit)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    return !text.trimmed().isEmpty() && text.size() <= limit;
}

QJsonObject makePlanField(const QString &value, const QString &state)
{
    // A value given with any state but "known" is dropped without an error, because
    // validatePlanFields would refuse it: ("red", "declined") is stored as a null value.
    return QJsonObject{
        {QStringLiteral("state"), state},
        {QStringLiteral("value"), state == QLatin1String("known") ? QJsonValue(value) : QJsonValue(QJsonValue::Null)},
    };
}

void appendPlanBlueprint(QJsonArray &blueprints, const QString &key, const QString &type,
                         const QString &templateText, const QString &role, bool required, const QString &meaning)
{
    // "scored" is written as false for each blueprint, the one value validateCasePlan accepts when
    // the member is present.
    blueprints.append(QJsonObject{
        {QStringLiteral("key"), key},
        {QStringLiteral("type"), type},
        {QStringLiteral("template"), templateText},
        {QStringLiteral("role"), role},
        {QStringLiteral("required"), required},
        {QStringLiteral("meaning"), meaning},
        {QStringLiteral("scored"), false},
    });
}

QString casePlanPurpose(const QJsonObject &plan)
{
    return planPurposeOf(plan);
}

void validatePlanFields(const QJsonObject &fields, const QStringList &allowedKeys)
{
    // Object keys are unique, so more fields than allowed keys means that some are unknown;
    // refusing here also bounds the loop. Fewer are fine: no key is mandatory, and an empty object
    // passes.
    if (fields.size() > allowedKeys.size())
        refuseCasePlan("Too many fields");
    const QStringList states = planInformationStates();
    // QJsonObject iterates in ascending key order.
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (!allowedKeys.contains(it.key()) || !it.value().isObject())
            refuseCasePlan("Unknown context/plan field");
        const QJsonObject slot = it.value().toObject();
        // A missing or non-string state becomes empty text, which is not in the list and so is
        // refused below.
        const QString state = slot.value(QStringLiteral("state")).toString();
        if (!states.contains(state))
            refuseCasePlan("Explicit information state required");
        const QJsonValue value = slot.value(QStringLiteral("value"));
        if (state == QLatin1String("known")) {
            if (!isBoundedPlanText(value, maximumFieldValue) || isUnsafeKnownValue(value.toString()))
                refuseCasePlan("Known field needs safe nonempty text; no nested template expansion");
        } else if (!value.isNull() && !value.isUndefined()) {
            // An absent value is as good as null, but an empty string is not: it is refused.
            refuseCasePlan("Unknown/declined/conflicted values must remain null");
        }
    }
}

void validateParticipantContext(const QJsonObject &context)
{
    // The type is tested before the conversion because toObject() would turn a missing member into
    // an empty object, which validatePlanFields accepts.
    const QJsonValue fields = context.value(QStringLiteral("fields"));
    if (!fields.isObject())
        refuseCasePlan("Context fields required");
    validatePlanFields(fields.toObject(), participantFieldKeys);
}

void validateCasePlan(const QJsonObject &plan)
{
    validateIssuePlan(plan);
    const QString purpose = casePlanPurpose(plan);
    if (!examPurposeCodes().contains(purpose))
        refuseCasePlan("Unsupported plan purpose");
    if (!isBoundedPlanText(plan.value(QStringLiteral("title")), maximumTitle))
        refuseCasePlan("Plan title required");
    const QJsonValue language = plan.value(QStringLiteral("language"));
    if (!language.isString() || language.toString() != QLatin1String("en"))
        refuseCasePlan("Shared plan drafts currently support English only");
    // A null version counts as no version.
    if (plan.contains(QStringLiteral("package_version")) && !plan.value(QStringLiteral("package_version")).isNull())
        refuseCasePlan("Professional package activation is not enabled in this development slice");
    const QJsonValue fields = plan.value(QStringLiteral("fields"));
    const QJsonValue blueprintsValue = plan.value(QStringLiteral("blueprints"));
    if (!fields.isObject() || !blueprintsValue.isArray())
        refuseCasePlan("Plan fields and blueprints required");
    // A key found only in participantFieldKeys is refused here, although a template may name it as
    // a token.
    validatePlanFields(fields.toObject(), caseFieldKeys);
    const QJsonArray blueprints = blueprintsValue.toArray();
    if (blueprints.isEmpty() || blueprints.size() > maximumBlueprints)
        refuseCasePlan("Plan requires 1-100 blueprints");

    const QStringList types = planBlueprintTypes();
    // Keys are compared exactly, so "q1" and "Q1" are two different keys.
    QSet<QString> seenKeys;
    for (const QJsonValue &element : blueprints) {
        if (!element.isObject())
            refuseCasePlan("Invalid blueprint");
        const QJsonObject blueprint = element.toObject();
        const QJsonValue key = blueprint.value(QStringLiteral("key"));
        if (!isBoundedPlanText(key, maximumBlueprintKey) || seenKeys.contains(key.toString()))
            refuseCasePlan("Unique nonempty blueprint keys required");
        seenKeys.insert(key.toString());
        if (!types.contains(blueprint.value(QStringLiteral("type")).toString()))
            refuseCasePlan("Comparison construction is not enabled; identity is not a comparison question");
        if (!isBoundedPlanText(blueprint.value(QStringLiteral("meaning")), maximumMeaning)
            || !isBoundedPlanText(blueprint.value(QStringLiteral("template")), maximumTemplate)
            || !blueprint.value(QStringLiteral("required")).isBool())
            refuseCasePlan("Meaning, template and required flag are mandatory");
        // Absent and false both pass; true, null and 0 are refused.
        if (blueprint.contains(QStringLiteral("scored"))) {
            const QJsonValue scored = blueprint.value(QStringLiteral("scored"));
            if (!scored.isBool() || scored.toBool())
                refuseCasePlan("Scoring is not enabled");
        }
        // The role may be absent or empty text, but a null is refused.
        if (blueprint.contains(QStringLiteral("role")) && !blueprint.value(QStringLiteral("role")).isString())
            refuseCasePlan("Role selector must be literal text");
        const QString templateText = blueprint.value(QStringLiteral("template")).toString();
        auto matches = placeholderPattern.globalMatch(templateText);
        while (matches.hasNext()) {
            // Group 1 is the token's name, which may come from either list. Whether the plan's
            // fields hold a value for it is not checked.
            const QString token = matches.next().captured(1);
            if (!caseFieldKeys.contains(token) && !participantFieldKeys.contains(token))
                refuseCasePlan("Unknown template token");
        }
        QString rest = templateText;
        // Works on a copy with the matched placeholders taken out. A brace still left belongs to
        // something the pattern did not recognise, such as an unclosed placeholder, so even one
        // literal brace in a template is refused.
        rest.remove(placeholderPattern);
        if (rest.contains(QLatin1Char('{')) || rest.contains(QLatin1Char('}')))
            refuseCasePlan("Malformed/executable template token");
    }
}

}
