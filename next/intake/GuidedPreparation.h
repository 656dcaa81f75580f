#pragma once

#include <QString>
#include <QStringList>

namespace KestrilonNext {

// What the operator must do and record for a preparation step; any unknown code gets the
// text of "equipment".
QString preparationStepGuidance(const QString &stepCode);

// "confirmed", "deferred", "blocked".
QStringList preparationDecisions();

}
