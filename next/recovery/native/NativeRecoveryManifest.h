#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// What a native recovery archive holds ("native-recovery-manifest-1"): the examination and prepared
// session, the original paths, both database verifications, the member files with size and
// SHA-256, and the inspection of the staged copy the archive was made from.
namespace NativeRecoveryManifestFormat {
extern const QString contract;   // "native-recovery-manifest-1"
extern const QString protection; // "original_windows_account_dpapi"
extern const QString editionMember; // "next/database.ksnext"
extern const QString classicMember; // "legacy/database.db"
constexpr int minimumFiles = 3;
constexpr int maximumFiles = 32;
constexpr qint64 maximumMemberBytes = 1073741824LL;
constexpr qint64 maximumTotalBytes = 2147483648LL;
}

// The 18 file names that belong to prepared session N, in their fixed order.
QStringList nativeSessionArtifactNames(qint64 sessionId);
// What an interrupted camera close of session N leaves beside those files: the close attempt's
// intent and the host result, each under the name it is written under before it takes its own
// (as far as it was written). They belong to the session and are carried under these names.
QStringList nativeSessionLeftoverNames(qint64 sessionId);
// The four camera media files of session N, as member paths.
QStringList nativeCameraMediaMemberPaths(qint64 sessionId);
// The closed set of member paths of an archive of session N.
bool isNativeRecoveryMemberPath(const QString &path, qint64 sessionId);
// Throws the first rule the manifest breaks; reads no file.
void validateNativeRecoveryManifest(const QJsonObject &manifest);

}
