#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// Keys an "exam-setup-1" object may hold; every one but "planning_confirmed" is text.
QStringList examSetupKeys();
// The nine free-text keys the setup page edits, in key order.
QStringList examSetupTextFieldKeys();
// "specific_event", "employment_screening", "other".
QStringList examPurposeCodes();

// The setup the exam setup page builds from its form: contract, purpose, the trimmed actor,
// the confirmation and every free-text key of fieldTexts (trimmed), empty ones included.
QJsonObject examSetupFromForm(const QString &purpose, const QString &actor, bool planningConfirmed,
                              const QMap<QString, QString> &fieldTexts);

// The examination object the page hands to Store::createExam for a setup.
QJsonObject developmentExamObject(const QJsonObject &setup);

// Throws KestrilonNext::Error with the first rule the setup breaks; only reads.
void validateExamSetup(const QJsonObject &setup);

// The object's "purpose" as text when the key is present (empty when not a string),
// otherwise "specific_event".
QString planPurposeOf(const QJsonObject &object);

}
