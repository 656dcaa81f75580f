#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVector>

namespace KestrilonNext {

// One row of the plan page's blueprint table, every cell as typed.
struct BlueprintEditorRow
{
    QString key;
    QString type;
    QString templateText;
    QString role;
    QString required;
    QString meaning;
    QString issueKey;
};

// One row of a field table: the key, the value as typed and the chosen information state.
struct FieldEditorRow
{
    QString key;
    QString value;
    QString state;
};

// {key: planFieldEntry(value, state)} over all rows: a value is kept only for "known".
QJsonObject fieldsFromRows(const QVector<FieldEditorRow> &rows);

// Throws KestrilonNext::Error "Required must be true or false" for the first "Required" cell that
// is neither exactly "true" nor exactly "false".
void checkRequiredCells(const QVector<BlueprintEditorRow> &rows);

// The plan object the page saves: title, language "en", purpose, fields, blueprints (scored
// false, issue_key only when the trimmed cell is not empty), use_confirmed, the loaded plan's
// "issues" when it has them, and source_id.
QJsonObject casePlanFromEditor(const QJsonObject &loadedPlan, const QString &title, const QString &purpose,
                               const QVector<FieldEditorRow> &fields, const QVector<BlueprintEditorRow> &blueprints,
                               const QString &sourceId);

// The participant context object the page saves.
QJsonObject participantContextFromEditor(const QVector<FieldEditorRow> &fields, const QString &sourceId);

// A string as its text; any other value as compact JSON.
QString jsonValueText(const QJsonValue &value);

// A reason or review impact of the plan engine in the interface language. Three of them carry
// a state code, field keys or a second sentence, so they are translated by their fixed parts.
QString translatePlanText(const QString &text);

}
