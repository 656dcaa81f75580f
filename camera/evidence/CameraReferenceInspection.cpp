/*
 * Builds a JSON report on one closed session's camera evidence. The session number and host clock
 * in the receipt are validated first, then the eight input files are opened and kept open while
 * the sealed host result is read, a held reference is built from it and every file is hashed. This
 * order matters: opening the files before reading the seal keeps them held through all later
 * comparisons. The first failing step throws, so a returned report means every step was passed.
 */
#include "camera/evidence/CameraReferenceInspection.h"

#include "camera/ClockContracts.h"
#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraCaptureHostAudit.h"
#include "camera/evidence/CameraHelperOutputs.h"
#include "camera/evidence/HeldCameraReference.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/handoff/SessionSidecar.h"

#include <cmath>
#include <memory>

namespace {

[[noreturn]] void failCameraReferenceInspection(const char *code)
{
    throw KestrilonNext::Error(QString::fromLatin1(code));
}

// Strips the root and its slash, so root "/srv/s" turns "/srv/s/a.json" into "a.json". The root
// "/" already ends in the separator; adding another would give "//", which a path such as
// "/a.json" does not start with. A path outside the root comes back unchanged.
QString relativeTo(const QString &root, const QString &path)
{
    const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

} // namespace

// Only builds paths and opens nothing. The session number is narrowed to int without a check, so
// the caller must have limited it to 1..2147483647 beforehand.
std::vector<ProtectedInput> cameraProtectedInputs(const QString &root, qint64 sessionId)
{
    const QString receipt = KestrilonNext::preparedReceiptPath(root, sessionId);
    // An empty base for "/" makes the later joins give "/camera-v1-7.jsonl" and not
    // "//camera-v1-7.jsonl".
    const QString base = root == QLatin1String("/") ? QString() : root;
    const int id = int(sessionId);
    const QString media = base + QLatin1Char('/') + CameraHelperOutputs::mediaFolderName(id) + QLatin1Char('/');
    const QStringList names = CameraHelperOutputs::fileNames(id);
    // The last four rows take their names by position from CameraHelperOutputs::fileNames and
    // repeat its bounds as literals, so a change of order or bound there has to be made here too.
    return {{receipt, QStringLiteral("protected_prepared_session"), 16777216},
            {receipt + QStringLiteral(".save-result"), QStringLiteral("protected_native_save_result"), 16777216},
            {cameraHostResultPath(root, sessionId), QStringLiteral("existing_candidate1"), 16777216},
            {base + QStringLiteral("/camera-v1-%1.jsonl").arg(id), QStringLiteral("native_camera_sidecar"), 268435456},
            {media + names.at(0), QStringLiteral("dense_capture_jsonl"), 67108864},
            {media + names.at(1), QStringLiteral("encoded_bytes_not_decoded"), 1073741824},
            {media + names.at(2), QStringLiteral("helper_metadata"), 65536},
            {media + names.at(3), QStringLiteral("helper_close_claim"), 65536}};
}

// The size is stored as a double because JSON numbers are doubles; it stays exact, since the
// largest bound in the list, 1073741824, is far below 2^53.
QJsonObject protectedInputEntry(const QString &root, const ProtectedInput &input, qint64 bytes, const QString &sha256)
{
    return QJsonObject{{QStringLiteral("file"), relativeTo(root, input.path)},
                       {QStringLiteral("role"), input.role},
                       {QStringLiteral("bytes"), double(bytes)},
                       {QStringLiteral("sha256"), sha256}};
}

// Despite its name this overload returns the inspection report, not a clock. The clock comes from
// the one-argument overload called below, so the call is not recursive.
QJsonObject buildCameraHostClock(const QString &root, const QJsonObject &receipt, const CameraCancelCallback &cancel)
{
    throwIfCameraCaptureCancelled(cancel);
    const QJsonValue sessionValue = receipt.value(QStringLiteral("session_id"));
    // A missing or non-numeric value becomes 0 and fails the checks; 1.5 fails the floor test, and
    // the upper limit keeps the later narrowing to int lossless.
    const double number = sessionValue.toDouble(0);
    if (!sessionValue.isDouble() || std::floor(number) != number || number < 1 || number > 2147483647.0)
        failCameraReferenceInspection("camera_reference_invalid_session");
    const qint64 session = qint64(number);

    cameraHostResultPath(root, session);
    const QJsonObject hostClock = buildCameraHostClock(receipt);
    if (!isValidCameraHostClock(hostClock, int(session)))
        failCameraReferenceInspection("camera_reference_invalid_context");

    const std::vector<ProtectedInput> inputs = cameraProtectedInputs(root, session);
    // Owns the open files until the function returns or throws. It is filled in the order of the
    // inputs list, which the hashing loop relies on when it pairs both by index.
    std::vector<std::unique_ptr<LockedEvidenceFile>> held;
    for (const ProtectedInput &input : inputs) {
        throwIfCameraCaptureCancelled(cancel);
        held.push_back(std::make_unique<LockedEvidenceFile>(input.path, input.bound));
    }

    const QJsonObject seal = readCameraHostResult(root, receipt, cancel);
    // The host clock carries a digest of the receipt, so comparing it whole ties the seal to this
    // receipt and not merely to the same session number.
    if (seal.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-camera-artifact-seal-1"))
        || seal.value(QStringLiteral("camera_clock_context")) != QJsonValue(hostClock))
        failCameraReferenceInspection("camera_reference_candidate_context_changed");
    const std::uint64_t gate = readCanonicalTicks(seal, QStringLiteral("source_gate_ticks"));
    const QJsonObject closeRequest = seal.value(QStringLiteral("close_request")).toObject();

    HeldCameraReference reference(root, hostClock, closeRequest, gate, cancel);
    throwIfCameraCaptureCancelled(cancel);
    reference.recheck();

    QJsonArray entries;
    // Each file's identity is verified just before its size and digest are taken. The cancel
    // callback goes into the hashing as well, because the video alone may reach 1073741824 bytes.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        throwIfCameraCaptureCancelled(cancel);
        held[i]->verifyIdentity();
        entries.append(protectedInputEntry(root, inputs[i], held[i]->size(), held[i]->sha256Hex(cancel)));
    }
    // The second recheck and identity pass come after all the hashing, so the digests lie between
    // two checks and a file hashed early is looked at again at the end.
    throwIfCameraCaptureCancelled(cancel);
    reference.recheck();
    for (const auto &file : held)
        file->verifyIdentity();

    const QJsonObject consistency = reference.document();
    // The status is copied from the reference audit; if it were absent, Qt would leave the key out
    // of the report. The true flags are constants, justified only because every earlier step has
    // returned without throwing.
    QJsonObject document{
        {"contract", "native-camera-reference-inspection-1"},
        {"status", consistency.value(QStringLiteral("reference_audit")).toObject().value(QStringLiteral("status"))},
        {"session_id", double(session)},
        {"session_digest", jsonDigest(receipt)},
        {"context_digest", jsonDigest(hostClock)},
        {"inputs", entries},
        {"reference_consistency", consistency},
        {"candidate_contract_unchanged", true},
        {"candidate1_current_byte_consistency_checked", true},
        {"protected_expectation_inputs_held_during_inspection", true},
        {"scope", "read_only_reinspection_of_held_candidate1_bytes_and_explicit_native_capture_references"},
        {"read_only", true}};
    // These stay false whatever the input: the report states outright what it does not claim, and
    // a passed inspection must not be read as granting any of them.
    for (const char *key : {"source_write_performed", "handle_lifetime_transferred", "runtime_attempt_outcome_checked",
                            "native_source_clock_bytes_checked", "directory_namespace_immutable", "encoded_video_decoded",
                            "authenticated", "shared_clock_verified", "pts_verified", "exposure_time_verified",
                            "device_time_verified", "speech_timing_verified", "full_capture_coverage_verified",
                            "media_accepted", "activation_allowed", "professional_ready"})
        document.insert(QLatin1String(key), false);
    return document;
}
