#pragma once

#include <QJsonObject>
#include <QStringList>
#include <QtGlobal>

// What the two camera checks of a recorded prepared session accept from their inspections, apart
// from widgets: the contract and the non-qualification flags each payload must carry, and the
// counts of its one-line outcome. The texts are the English sources of the interface table.
namespace CameraEvidenceCheckRules {

enum class Check { CameraReferences, RecordedVideo };

struct Texts
{
    const char *progress;
    const char *success;
    const char *failure;
    const char *property;            // the status label's boolean property
    const char *selectionChangedCode;
    const char *incompleteCode;
    const char *countsCode;
};

const Texts &textsOf(Check check);

// The integer under `key`, -1 when it is missing or not an integer.
qint64 countOf(const QJsonObject &object, const char *key);

// The contract and every required flag of the inspection hold.
bool requiredFieldsHold(Check check, const QJsonObject &payload);

// The success text's values (%1 …) when the count rule holds; empty when it does not.
QStringList successArguments(Check check, const QJsonObject &payload);

}
