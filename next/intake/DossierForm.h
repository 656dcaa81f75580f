#pragma once

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// The dossier page's form as typed: choices as their codes, texts untrimmed.
struct DossierForm
{
    QString kind;
    QString status;
    QString scope;
    QString sourceId;
    QString timePrecision;
    QString eventTime;
    QString reportedTime;
    QString location;
    QString related;
    QString revisionReason;
    QString text;
    // The entry being revised; empty for a new claim.
    QString supersedes;
    // The selected examinee; a private entry is about them.
    QString examineeId;
    bool confirmed = false;
};

// The "case-dossier-entry-1" object that the page hands to the Store. Builds only; the Store
// validates it.
QJsonObject dossierEntryFromForm(const DossierForm &form);

}
