#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// The twelve intake topics, in their fixed order.
QStringList intakeFieldCodes();
// not_asked, reported, unknown, declined, not_applicable, disputed.
QStringList intakeInformationStates();
// One fact per field code: {"state": "not_asked", "value": null, "source_reference": "", "purpose": ""}.
QJsonObject defaultIntakeFields();
// A JSON string of at most maximumLength UTF-16 code units, non-blank when required, without
// control characters other than line feed and tab; throws KestrilonNext::Error otherwise.
void checkIntakeText(const QJsonValue &value, int maximumLength, bool required);

}
