/*
 * Fixes which files a session's archive may hold and judges a manifest against that list from its
 * JSON alone. The name builders derive the session's paths from its number, the path test accepts
 * just those and the two database members, and the validator applies that test to each inventory
 * entry. The session number is therefore settled before the inventory is looked at. The first
 * broken rule ends validation with an exception. Matching the listed sizes and hashes to real
 * bytes is left to the qualification of a restored folder.
 */
#include "next/recovery/native/NativeRecoveryManifest.h"

#include "evidence/KestrilonNextError.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace KestrilonNext {

namespace NativeRecoveryManifestFormat {
const QString contract = QStringLiteral("native-recovery-manifest-1");
const QString protection = QStringLiteral("original_windows_account_dpapi");
const QString editionMember = QStringLiteral("next/database.ksnext");
const QString classicMember = QStringLiteral("legacy/database.db");
}

using namespace NativeRecoveryManifestFormat;

namespace {

[[noreturn]] void failNativeRecoveryManifest(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Accepts exactly 64 lowercase hex digits. The \A and \z anchors cover the whole string, where a $
// would let a trailing newline through. Digests are later compared as plain text, so an uppercase
// one is refused here.
bool isHexDigest(const QJsonValue &value)
{
    static const QRegularExpression hex(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    return value.isString() && hex.match(value.toString()).hasMatch();
}

// The type test comes first because toBool() answers false for a missing or non-boolean value;
// without it an absent flag would pass as an explicit false.
bool isFalse(const QJsonValue &value)
{
    return value.isBool() && !value.toBool();
}

bool isTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

// Checks form, not truth: the counts and the logical hash are compared with the restored databases
// in qualifyIsolatedRecovery.
bool validVerificationShape(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    return object.value(QStringLiteral("integrity")) == QJsonValue(QStringLiteral("ok"))
        && isTrue(object.value(QStringLiteral("read_only")))
        && object.value(QStringLiteral("table_counts")).isObject()
        && isHexDigest(object.value(QStringLiteral("logical_sha256")));
}

}

// For session 5 the list starts with "5", "cam5" and "session-5.native-prepared". The path test
// prefixes these names with "native/", so adding or renaming one changes which archives validate.
QStringList nativeSessionArtifactNames(qint64 sessionId)
{
    const QString n = QString::number(sessionId);
    const QString prepared = QStringLiteral("session-") + n + QStringLiteral(".native-prepared");
    return QStringList{n,
                       QStringLiteral("cam") + n,
                       prepared,
                       prepared + QStringLiteral(".events"),
                       prepared + QStringLiteral(".save-result"),
                       QStringLiteral("session-") + n + QStringLiteral(".native-source-clock"),
                       prepared + QStringLiteral(".audio-intent"),
                       prepared + QStringLiteral(".audio-result"),
                       prepared + QStringLiteral(".audio-close-intent"),
                       prepared + QStringLiteral(".audio-close-pending"),
                       prepared + QStringLiteral(".audio-close-outcome"),
                       QStringLiteral("session-") + n + QStringLiteral(".native-camera-host-result"),
                       QStringLiteral("session-") + n + QStringLiteral(".native-camera-host-attempt"),
                       QStringLiteral("session-") + n + QStringLiteral(".native-camera-host-attempt.outcome"),
                       QStringLiteral("session-") + n + QStringLiteral(".native-camera-host-attempt.pending"),
                       QStringLiteral("audio-") + n + QStringLiteral(".native.wav"),
                       QStringLiteral("audio-") + n + QStringLiteral(".native-host-clock.jsonl"),
                       QStringLiteral("camera-v1-") + n + QStringLiteral(".jsonl")};
}

QStringList nativeSessionLeftoverNames(qint64 sessionId)
{
    const QString n = QString::number(sessionId);
    return QStringList{QStringLiteral("session-") + n + QStringLiteral(".native-camera-host-attempt.partial"),
                       QStringLiteral("session-") + n + QStringLiteral(".native-camera-host-result.partial")};
}

QStringList nativeCameraMediaMemberPaths(qint64 sessionId)
{
    const QString n = QString::number(sessionId);
    const QString base = QStringLiteral("native/camera-media-") + n + QStringLiteral("/session-") + n;
    return QStringList{base + QStringLiteral("_face.mp4"), base + QStringLiteral("_face.jsonl"),
                       base + QStringLiteral("_face_meta.json"), base + QStringLiteral("_recording-receipt.json")};
}

// Characters and endings that could lead outside the folder or name another file on Windows are
// refused before the closed list is consulted. mid(7) drops "native/":
// "native/session-5.native-prepared" is looked up as "session-5.native-prepared". The match is
// exact in case and number, so a file of session 6 is refused for session 5.
bool isNativeRecoveryMemberPath(const QString &path, qint64 sessionId)
{
    if (sessionId < 1)
        return false;
    if (path.contains(QLatin1Char(':')) || path.contains(QLatin1Char('\\')) || path.startsWith(QLatin1Char('/'))
        || path.contains(QLatin1String("..")) || path.endsWith(QLatin1Char('.')) || path.endsWith(QLatin1Char(' ')))
        return false;
    if (path == editionMember || path == classicMember)
        return true;
    if (path.startsWith(QLatin1String("native/"))
        && (nativeSessionArtifactNames(sessionId).contains(path.mid(7))
            || nativeSessionLeftoverNames(sessionId).contains(path.mid(7))))
        return true;
    return nativeCameraMediaMemberPaths(sessionId).contains(path);
}

void validateNativeRecoveryManifest(const QJsonObject &manifest)
{
    const QJsonValue camera = manifest.value(QStringLiteral("computer_camera_directory_present"));
    if (manifest.value(QStringLiteral("contract")) != QJsonValue(contract)
        || manifest.value(QStringLiteral("protection")) != QJsonValue(protection)
        || !isFalse(manifest.value(QStringLiteral("activation_allowed")))
        || !isFalse(manifest.value(QStringLiteral("professional_ready")))
        || !isTrue(manifest.value(QStringLiteral("full_databases_included")))
        || !manifest.value(QStringLiteral("databases")).isObject() || !camera.isBool())
        failNativeRecoveryManifest("Unsupported native recovery contract");

    const QJsonValue sessionValue = manifest.value(QStringLiteral("session_id"));
    // The upper limit is 2^53, up to which a double holds every whole number. The range is tested
    // before the cast because converting a double outside the range of qint64 is undefined; a
    // failed test leaves 0.
    const double sessionNumber = sessionValue.toDouble(0);
    // Read as an integer and as a number, the two must agree (3.5 and 1e300 fail).
    const qint64 sessionId = (sessionValue.isDouble() && std::isfinite(sessionNumber)
                              && sessionNumber >= 1 && sessionNumber <= 9007199254740992.0)
        ? qint64(sessionNumber) : 0;
    // 3.5 is cut to 3 and no longer equals its source, while 1e300 has already become 0.
    if (sessionId < 1 || double(sessionId) != sessionNumber
        || manifest.value(QStringLiteral("exam_id")).toString().isEmpty())
        failNativeRecoveryManifest("Invalid recovery selection");

    const QJsonObject databases = manifest.value(QStringLiteral("databases")).toObject();
    if (!validVerificationShape(databases.value(QStringLiteral("next")))
        || !validVerificationShape(databases.value(QStringLiteral("legacy"))))
        failNativeRecoveryManifest("Invalid recovery database verification shape");

    // A missing or mistyped list reads as an empty array and fails the lower limit. That minimum
    // matches the three members required further down: both databases and the receipt.
    const QJsonArray files = manifest.value(QStringLiteral("files")).toArray();
    if (files.size() < minimumFiles || files.size() > maximumFiles)
        failNativeRecoveryManifest("Invalid recovery inventory count");

    QSet<QString> seen;
    qint64 total = 0;
    for (const QJsonValue &value : files) {
        const QJsonObject entry = value.toObject();
        const QJsonValue pathValue = entry.value(QStringLiteral("path"));
        const QString path = pathValue.toString();
        const QString folded = path.toCaseFolded();
        const QJsonValue size = entry.value(QStringLiteral("size"));
        // A size that is not a number becomes -1 and falls out of range; fractions are caught by
        // the floor comparison.
        const double bytes = size.toDouble(-1);
        if (!pathValue.isString() || !isNativeRecoveryMemberPath(path, sessionId) || seen.contains(folded)
            || !size.isDouble() || !std::isfinite(bytes) || bytes < 0 || bytes > double(maximumMemberBytes)
            || std::floor(bytes) != bytes || !isHexDigest(entry.value(QStringLiteral("sha256"))))
            failNativeRecoveryManifest("Unsafe/duplicate/invalid native recovery file");
        // The rule runs one way only. The flag may be true with no media file listed, since the
        // folder can exist and be empty.
        if (path.startsWith(QLatin1String("native/camera-media-")) && !camera.toBool())
            failNativeRecoveryManifest("Camera media presence flag mismatch");
        seen.insert(folded);
        total += qint64(bytes);
        // Testing the sum after each entry keeps it far from overflow: one member adds at most 1
        // GiB to a total that was still within 2 GiB.
        if (total > maximumTotalBytes)
            failNativeRecoveryManifest("Native archive size bound exceeded");
    }

    const QString receipt = QStringLiteral("native/session-") + QString::number(sessionId)
        + QStringLiteral(".native-prepared");
    const QJsonValue totalBytes = manifest.value(QStringLiteral("total_bytes"));
    // The lookups fold their keys because the set holds folded paths. The declared total must
    // equal the sum just built, so entries of 10, 20 and 30 bytes need a total of 60.
    if (!seen.contains(editionMember.toCaseFolded()) || !seen.contains(classicMember.toCaseFolded())
        || !seen.contains(receipt.toCaseFolded()) || !totalBytes.isDouble() || totalBytes.toDouble() != double(total))
        failNativeRecoveryManifest("Recovery inventory lacks database/identity or total");

    const QJsonObject originals = manifest.value(QStringLiteral("original_identities")).toObject();
    for (const char *key : {"next_database", "legacy_database", "receipt"}) {
        const QString path = originals.value(QLatin1String(key)).toString();
        if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
            failNativeRecoveryManifest("Original recovery identity unavailable");
    }

    // Only the form is tested here. The qualification compares the value with the digest of the
    // restored receipt.
    if (!isHexDigest(manifest.value(QStringLiteral("session_digest"))))
        failNativeRecoveryManifest("Invalid recovery session digest");
}

}
