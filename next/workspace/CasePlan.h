#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// Field keys of a participant context, in their fixed order: "person.name", "person.residence",
// "context.role", "context.collection_point". A context may hold any subset of them. The case
// field keys of a plan are `caseFieldKeys` (evidence/NextConstants.h).
extern const QStringList &participantFieldKeys;
// {{group.name}}: capture 1 is the field key.
extern const QRegularExpression &placeholderPattern;

// known, unknown, not_asked, declined, not_applicable, conflicted.
QStringList planInformationStates();
// identity_confirmation, relevant, neutral, instruction.
QStringList planBlueprintTypes();

// A JSON string whose trimmed text is not empty and whose untrimmed length is at most limit.
bool isBoundedPlanText(const QJsonValue &value, int limit);

// {"state": state, "value": the text when the state is exactly "known", otherwise null}.
QJsonObject makePlanField(const QString &value, const QString &state);
inline QJsonObject planFieldEntry(const QString &value, const QString &state)
{
    return makePlanField(value, state);
}

// Appends {key, type, template, role, required, meaning, scored: false}.
void appendPlanBlueprint(QJsonArray &blueprints, const QString &key, const QString &type,
                         const QString &templateText, const QString &role, bool required, const QString &meaning);

// The plan's "purpose" as text when present (a non-text value reads as empty), otherwise
// "specific_event".
QString casePlanPurpose(const QJsonObject &plan);

// The validators read only their argument and throw KestrilonNext::Error with the first rule
// that fails.
void validatePlanFields(const QJsonObject &fields, const QStringList &allowedKeys);
void validateParticipantContext(const QJsonObject &context);
void validateCasePlan(const QJsonObject &plan);

}
