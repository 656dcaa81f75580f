#pragma once

#include "next/recovery/SessionBundle.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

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
// Reads a session file held through LockedEvidenceFile (bound 1 GiB) in blocks of 262,144 bytes,
// testing the cancel flag before each; the file's identity is proven every 4 MiB and after the
// last block (its kernel read lease sees any writer in between). Throws `cannotOpen` when it does
// not open or its size differs from `expectedSize` (when not negative), `changed` when it changed
// while read and `shortRead` on an empty read before its end.
void readSessionFileBlocks(const QString &path, qint64 expectedSize, const BundleCancelFlag &cancel,
                           const std::function<void(const QByteArray &block)> &onBlock, const char *cannotOpen,
                           const char *changed, const char *shortRead);
QJsonObject sessionBindingProjection(const QJsonObject &binding);

}
