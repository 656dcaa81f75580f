#pragma once

#include "next/recovery/SessionBundle.h"

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// The inventory of one recorded session (its journal and the journal's ".media" folder) as the
// manifest of a session bundle, without "created_at". Only reads; every failure is a
// KestrilonNext::Error with the user message.

QJsonObject buildSessionBundleManifest(const QString &journalPath, const QJsonObject &binding,
                                       const BundleCancelFlag &cancel);
QString bundleMemberSourcePath(const QString &journalPath, const QString &member);
// Every member is read through LockedEvidenceFile, bound 1 GiB.
QString sessionFileSha256(const QString &path, const BundleCancelFlag &cancel);
QJsonObject readMediaMetadata(const QString &path);
QJsonObject sessionBindingProjection(const QJsonObject &binding);

}
