/*
 * Turns the rows typed on the plan page into the JSON objects to be saved, and turns JSON values
 * and engine messages into display text. The plan and the participant context share fieldsFromRows
 * for their field tables. checkRequiredCells has to run before casePlanFromEditor, which does not
 * call it, and no plan validator is called here either.
 */
#include "next/workspace/CasePlanForm.h"

#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/workspace/CasePlan.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace KestrilonNext {

// If two rows have the same key, the later one replaces the earlier without an error.
QJsonObject fieldsFromRows(const QVector<FieldEditorRow> &rows)
{
    QJsonObject fields;
    for (const FieldEditorRow &row : rows)
        fields.insert(row.key, planFieldEntry(row.value, row.state));
    return fields;
}

void checkRequiredCells(const QVector<BlueprintEditorRow> &rows)
{
    for (const BlueprintEditorRow &row : rows) {
        if (row.required != QLatin1String("true") && row.required != QLatin1String("false"))
            throw Error(QStringLiteral("Required must be true or false"));
    }
}

QJsonObject casePlanFromEditor(const QJsonObject &loadedPlan, const QString &title, const QString &purpose,
                               const QVector<FieldEditorRow> &fields, const QVector<BlueprintEditorRow> &blueprints,
                               const QString &sourceId)
{
    QJsonArray blueprintArray;
    for (const BlueprintEditorRow &row : blueprints) {
        // A "required" cell that is not exactly "true" becomes false here, so "True" would make
        // the question optional had checkRequiredCells not thrown on it first.
        QJsonObject blueprint{{QStringLiteral("key"), row.key},
                              {QStringLiteral("type"), row.type},
                              {QStringLiteral("template"), row.templateText},
                              {QStringLiteral("role"), row.role},
                              {QStringLiteral("required"), row.required == QLatin1String("true")},
                              {QStringLiteral("meaning"), row.meaning},
                              {QStringLiteral("scored"), false}};
        if (!row.issueKey.trimmed().isEmpty())
            blueprint.insert(QStringLiteral("issue_key"), row.issueKey.trimmed());
        blueprintArray.append(blueprint);
    }
    QJsonObject plan{{QStringLiteral("title"), title},
                     {QStringLiteral("language"), QStringLiteral("en")},
                     {QStringLiteral("purpose"), purpose},
                     {QStringLiteral("fields"), fieldsFromRows(fields)},
                     {QStringLiteral("blueprints"), blueprintArray},
                     {QStringLiteral("use_confirmed"), true},
                     {QStringLiteral("source_id"), sourceId}};
    // The editor rows hold just an issue key, not the issues themselves, so the loaded ones are
    // carried over; otherwise saving would drop them.
    if (loadedPlan.contains(QStringLiteral("issues")))
        plan.insert(QStringLiteral("issues"), loadedPlan.value(QStringLiteral("issues")));
    return plan;
}

QJsonObject participantContextFromEditor(const QVector<FieldEditorRow> &fields, const QString &sourceId)
{
    return QJsonObject{{QStringLiteral("fields"), fieldsFromRows(fields)},
                       {QStringLiteral("use_confirmed"), true},
                       {QStringLiteral("source_id"), sourceId}};
}

QString jsonValueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Wrapped in an array, since QJsonDocument holds only objects and arrays.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts off the array brackets again: 5 is written as "[5]" and returned as "5", and null as
    // "null".
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// The override sentence is stripped first and the shorter rest is translated by recursion, so "Not
// included: " with a state code still reaches its own branch. With the prefix tested first, the
// whole override sentence would be taken for part of the state code.
QString translatePlanText(const QString &text)
{
    static const QString overrideSuffix =
        QStringLiteral(". Manual override retained; a NEW draft run replaces it, preserving its history");
    if (text.size() > overrideSuffix.size() && text.endsWith(overrideSuffix))
        return interfaceTextArgs("%1. Manual override retained; a NEW draft run replaces it, preserving its history",
                                 {translatePlanText(text.left(text.size() - overrideSuffix.size()))});
    static const QString notIncluded = QStringLiteral("Not included: ");
    if (text.startsWith(notIncluded))
        return interfaceTextArgs("Not included: %1", {trInterfaceText(text.mid(notIncluded.size()))});
    static const QString unavailable = QStringLiteral("Unavailable input: ");
    // The rest is inserted as it stands, unlike the state code above, which is translated.
    if (text.startsWith(unavailable))
        return interfaceTextArgs("Unavailable input: %1", {text.mid(unavailable.size())});
    return trInterfaceText(text);
}

}
