/*
 * Turns intake editor rows into a JSON object keyed by code, stopping at the first row whose state
 * and value contradict each other.
 */
#include "next/intake/IntakeForm.h"

#include "evidence/KestrilonNextError.h"

namespace KestrilonNext {

QJsonObject intakeFieldsFromRows(const QVector<IntakeFormRow> &rows)
{
    QJsonObject fields;
    for (const IntakeFormRow &row : rows) {
        const bool carriesValue = row.state == QLatin1String("reported") || row.state == QLatin1String("disputed");
        // Blanks alone pass this check and are then stored as null.
        if (!carriesValue && !row.value.trimmed().isEmpty())
            throw Error(QStringLiteral("Clear the value when marking a fact unknown/not asked/declined/not applicable; "
                                       "no hidden retained value"));
        // insert replaces an existing key, so of two rows with the same code the later one is
        // kept.
        fields.insert(row.code, QJsonObject{{QStringLiteral("state"), row.state},
                                            {QStringLiteral("value"), carriesValue ? QJsonValue(row.value) : QJsonValue()},
                                            {QStringLiteral("source_reference"), row.sourceReference},
                                            {QStringLiteral("purpose"), row.purpose}});
    }
    return fields;
}

}
