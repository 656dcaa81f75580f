#pragma once

#include "next/recovery/SessionBundle.h"

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// Creating and restoring protected session bundles; verifying is verifySessionBundle. Sources are
// only read, outputs are written under pending names and published by renames that never replace
// a name; a failed or cancelled operation leaves nothing behind. Failures are KestrilonNext::Error.

QJsonObject writeSessionBundle(const QString &journalPath, const QJsonObject &binding, const QString &destination,
                               const BundleCancelFlag &cancel, const BundleProgress &progress = BundleProgress());
// Stages a plaintext copy in a hidden ".next-session-restore-XXXXXX" folder of the parent and, once
// it is proven, renames it (never replacing) to "next-session-restore-XXXXXX", answered as
// "staged_folder".
QJsonObject restoreSessionBundle(const QString &bundlePath, const QString &parentFolder, bool consent,
                                 const BundleCancelFlag &cancel, const BundleProgress &progress = BundleProgress());
QString bundleMemberRestorePath(const QString &stagingFolder, const QString &member);

}
