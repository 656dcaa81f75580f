#pragma once

#include <QJsonArray>
#include <QJsonObject>

namespace KestrilonNext {

// The drafting engine "case-plan-draft-1": one decision per blueprint, the filled texts of the
// includable ones, and whether anything blocks the draft. Deterministic and without state;
// throws the plan and context validation errors and nothing else.
QJsonObject evaluateCasePlan(const QJsonObject &plan, const QJsonObject &context);

// One row per field that blocks or omits a question: blocking rows first, each group in
// ascending field-key order. Throws as evaluateCasePlan does.
QJsonArray planInputGaps(const QJsonObject &plan, const QJsonObject &context);

// The unsaved English starting point the plan page offers; it still needs a source and an
// explicit use confirmation before it can be saved.
QJsonObject builtInExamplePlan();

}
