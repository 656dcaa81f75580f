/*
 * Translates between the issue plan editor and the plan's JSON: entry id lists to and from one
 * line of text, and table rows into a new plan version that starts as a copy of the loaded one.
 */
#include "next/intake/IssuePlanForm.h"

#include "evidence/KestrilonNextError.h"

#include <QStringList>

namespace KestrilonNext {

QJsonArray parseEntryIdList(const QString &text)
{
    QJsonArray ids;
    // "a,,b" gives a and b, but "a, ,b" gives a, an empty id and b, because trimming comes after
    // the split has dropped empty parts.
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids.append(part.trimmed());
    return ids;
}

QString joinEntryIdList(const QJsonArray &ids)
{
    QStringList parts;
    for (const QJsonValue &id : ids)
        parts.append(id.toString());
    return parts.join(QStringLiteral(", "));
}

QJsonObject issuePlanFromEditor(const QJsonObject &loadedPlan, const QVector<IssueEditorRow> &issues,
                                const QVector<IssueBindingRow> &bindings)
{
    QJsonObject plan = loadedPlan;
    for (const char *key : {"id", "case_id", "version", "actor", "created_at"})
        plan.remove(QLatin1String(key));

    QJsonArray issueArray;
    for (const IssueEditorRow &row : issues) {
        auto cell = [&row](int column) { return column < row.size() ? row.at(column).trimmed() : QString(); };
        issueArray.append(QJsonObject{{QStringLiteral("key"), cell(0)},
                                      {QStringLiteral("title"), cell(1)},
                                      {QStringLiteral("scope_state"), cell(2)},
                                      {QStringLiteral("source_entry_ids"), parseEntryIdList(cell(3))},
                                      {QStringLiteral("rationale"), cell(4)}});
    }
    plan.insert(QStringLiteral("issues"), issueArray);

    QJsonArray blueprints = plan.value(QStringLiteral("blueprints")).toArray();
    // Rows and blueprints are paired by position, so the counts must agree first; the key check in
    // the loop then catches a changed order.
    if (bindings.size() != blueprints.size())
        throw Error(QStringLiteral("Blueprint binding table changed unexpectedly; reload the plan"));
    for (int i = 0; i < blueprints.size(); ++i) {
        QJsonObject blueprint = blueprints.at(i).toObject();
        const IssueBindingRow &row = bindings.at(i);
        if (!row.hasKeyCell || row.key != blueprint.value(QStringLiteral("key")).toString())
            throw Error(QStringLiteral("Blueprint identity changed; reload the plan"));
        const QString issueKey = row.issueKey.trimmed();
        // An empty choice removes the member instead of storing "", because validateIssuePlan goes
        // by the presence of issue_key.
        if (issueKey.isEmpty())
            blueprint.remove(QStringLiteral("issue_key"));
        else
            blueprint.insert(QStringLiteral("issue_key"), issueKey);
        // The loop changed a copy, so it must be written back into the array.
        blueprints.replace(i, blueprint);
    }
    plan.insert(QStringLiteral("blueprints"), blueprints);
    return plan;
}

}
