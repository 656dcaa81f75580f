#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// Keys an "exam-setup-1" object may hold; every one but "planning_confirmed" is text.
QStringList examSetupKeys();
// The nine free-text keys the setup page edits, in key order.
QStringList examSetupTextFieldKeys();
// "specific_event", "employment_screening", "other".
QStringList examPurposeCodes();

// Throws KestrilonNext::Error with the first rule the setup breaks; only reads.
void validateExamSetup(const QJsonObject &setup);

// The object's "purpose" as text when the key is present (empty when not a string),
// otherwise "specific_event".
QString planPurposeOf(const QJsonObject &object);

}
