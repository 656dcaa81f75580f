#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace KestrilonNext {

// An id list typed into one cell: split at commas, parts that are empty before trimming
// dropped, the rest trimmed. A part of blanks only stays, empty, so the Store refuses it
// instead of the page silently mending it.
QJsonArray parseEntryIdList(const QString &text);
// The strings joined with ", ".
QString joinEntryIdList(const QJsonArray &ids);

// One row of the issue table: key, title, scope state, entry ids, rationale (missing cells empty).
using IssueEditorRow = QVector<QString>;

// One row of the blueprint binding table.
struct IssueBindingRow
{
    bool hasKeyCell = false;
    QString key;
    QString issueKey;
};

// The new plan version from the loaded one and the editor: the stored identity members dropped,
// "issues" rebuilt from the rows, each blueprint's "issue_key" from its binding row. The plan
// itself is validated by the Store. Throws KestrilonNext::Error when the binding rows no longer
// match the loaded blueprints.
QJsonObject issuePlanFromEditor(const QJsonObject &loadedPlan, const QVector<IssueEditorRow> &issues,
                                const QVector<IssueBindingRow> &bindings);

}
