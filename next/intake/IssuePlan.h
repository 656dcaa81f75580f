#pragma once

#include <QJsonObject>
#include <QJsonValue>

namespace KestrilonNext {

// A JSON string whose trimmed text is not empty and whose untrimmed length is at most maximum.
bool isBoundedText(const QJsonValue &value, int maximum);

// The issue list of a case plan and the blueprints' bindings to it. Reads only the plan, and
// tolerates a plan whose "blueprints" is missing or malformed (the plan validation refuses it
// later). Throws KestrilonNext::Error with the first rule that fails.
void validateIssuePlan(const QJsonObject &plan);

}
