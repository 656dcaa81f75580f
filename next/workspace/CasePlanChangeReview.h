#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace KestrilonNext {

// A generation manifest prepared for comparison: "evaluation" dropped and the plan's blueprints
// indexed by key, so blueprints compare one by one with their position as "sequence".
QJsonObject normalizeManifestForDiff(const QJsonObject &manifest);

// Each element under its key text, given "sequence" = its 1-based position; a later equal key wins.
QJsonObject indexByKey(const QJsonArray &elements, const QString &keyName);

// Appends {"path", "before_present", "after_present", "before", "after"} for every differing leaf;
// objects are walked member by member in sorted name order, anything else is compared whole.
// An undefined QJsonValue stands for an absent value.
void diffJsonByPath(const QString &path, const QJsonValue &before, const QJsonValue &after, QJsonArray &out);

}
