#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>

namespace KestrilonNext {

// One row of the intake editor as typed.
struct IntakeFormRow
{
    QString code;
    QString state;
    QString value;
    QString sourceReference;
    QString purpose;
};

// The "fields" object of an intake version from the editor's rows. Only reported and disputed
// facts carry a value; any other state with a visible value is refused, so that nothing is kept
// behind a state that says it is absent. Throws KestrilonNext::Error.
QJsonObject intakeFieldsFromRows(const QVector<IntakeFormRow> &rows);

}
