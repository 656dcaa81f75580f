#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// The fifteen keys a submitted "case-dossier-entry-1" entry may hold.
QStringList caseDossierEntryKeys();

// Throws KestrilonNext::Error with the first rule the submitted entry breaks; reads nothing
// but the object.
void validateCaseDossierEntry(const QJsonObject &entry);

// A shared entry is in every examinee's scope; a private one only in its own examinee's.
bool isDossierEntryInScope(const QJsonObject &entry, const QString &subjectId);

}
