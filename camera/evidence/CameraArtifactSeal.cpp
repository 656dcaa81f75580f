/*
 * Builds a record of a session's input files, with sizes and SHA-256 digests, and stores it as a
 * sealed result. The CameraArtifactSeal constructor does the gathering: it checks the request,
 * opens receipt, save result and sidecar in turn, takes the media inventory and keeps them all as
 * members so that verifyHeld can check them again. writeCameraHostResult stores that record
 * through a partial file and reads it back; readCameraHostResult gathers everything anew and
 * demands an equal record. Failures leave as exceptions carrying a code, and cancellation is
 * polled between the steps.
 */
#include "camera/evidence/CameraArtifactSeal.h"

#include "evidence/EvidenceOutputFile.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/handoff/SessionSidecar.h"

#include <QJsonArray>

#include <sys/stat.h>

namespace {

[[noreturn]] void fail(const char *code)
{
    throw KestrilonNext::Error(QString::fromLatin1(code));
}

const QString sidecarKind = QStringLiteral("native-session-sidecar-1");

// The root "/" is dropped before joining, so the result is "/name" and not "//name".
QString joined(const QString &root, const QString &name)
{
    return (root == QLatin1String("/") ? QString() : root) + QLatin1Char('/') + name;
}

// toInt gives 0 for a missing or fractional number, and cameraHostResultPath refuses 0.
int sessionOf(const QJsonObject &context)
{
    return context.value(QLatin1String("session_id")).toInt();
}

QByteArray sealHostResult(const QJsonObject &record)
{
    return SealedJsonEnvelope::seal(QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                                                {QStringLiteral("kind"), sidecarKind},
                                                {QStringLiteral("record"), record}});
}

QJsonObject openHostResultBytes(const QByteArray &bytes)
{
    const QJsonObject envelope = SealedJsonEnvelope::open(bytes);
    // The member count together with the three checks rules out additional members. The envelope
    // must mirror what sealHostResult writes, so the two change together.
    if (envelope.size() != 3 || envelope.value(QLatin1String("contract")) != QJsonValue(SealedJsonEnvelope::contract)
        || envelope.value(QLatin1String("kind")) != QJsonValue(sidecarKind)
        || !envelope.value(QLatin1String("record")).isObject())
        fail("camera_seal_protected_envelope_mismatch");
    return envelope.value(QLatin1String("record")).toObject();
}

bool nameTaken(const QString &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link also counts as taken. An error
    // other than ENOENT, such as a denied directory, counts as taken too: only a name known to be
    // absent may be written.
    return ::lstat(path.toUtf8().constData(), &st) == 0 || errno != ENOENT;
}

QJsonObject nativeInput(LockedEvidenceFile &file, const QString &name, const char *role,
                        const CameraCancelCallback &adapter)
{
    // JSON numbers are doubles, which hold sizes exactly up to 2^53.
    return QJsonObject{{QStringLiteral("file"), name},
                       {QStringLiteral("role"), QLatin1String(role)},
                       {QStringLiteral("bytes"), double(file.size())},
                       {QStringLiteral("sha256"), file.sha256Hex(adapter)}};
}

// The codes are matched by position, so their order must follow the members of
// EvidenceOutputFile::Codes; several steps share one code.
const EvidenceOutputFile::Codes hostResultCodes{
    "camera_seal_new_result_unavailable",
    "camera_seal_result_bound",
    "camera_seal_write_failed_partial_retained",
    "camera_seal_flush_failed_partial_retained",
    "camera_seal_write_failed_partial_retained",
    "camera_seal_independent_bytes_changed",
    "camera_seal_write_failed_partial_retained",
    "camera_seal_write_failed_partial_retained",
    "camera_seal_commit_failed_partial_retained",
};

}

// An empty callback means the work cannot be cancelled.
void throwIfCameraSealCancelled(const CameraCancelCallback &cancel)
{
    if (!cancel)
        return;
    bool cancelled = false;
    try {
        cancelled = cancel();
    } catch (...) {
        // Whatever the callback throws is replaced by one code. The cancelled case is raised after
        // the try block, since in here it would be caught and reported as a callback failure.
        fail("camera_seal_cancel_callback_failed");
    }
    if (cancelled)
        fail("camera_seal_cancelled");
}

QString cameraHostResultPath(const QString &root, qint64 sessionId)
{
    // Session 7 gives "session-7.native-camera-host-result" under the checked root; 0 and negative
    // ids are refused first.
    if (sessionId <= 0)
        fail("camera_seal_invalid_session");
    return joined(checkCameraSealRoot(root), QStringLiteral("session-%1.native-camera-host-result").arg(sessionId));
}

QString cameraHostResultPartialPath(const QString &root, qint64 sessionId)
{
    return cameraHostResultPath(root, sessionId) + QStringLiteral(".partial");
}

// Reads from the start whatever the current position and requires the full size, so an empty or
// short file fails before its envelope is opened. The final rewind lets the same held file be read
// again from its beginning.
QJsonObject openCameraSealSidecar(LockedEvidenceFile &file)
{
    const qint64 size = file.size();
    if (size < 1 || !file.seek(0))
        fail("camera_seal_protected_input_incomplete");
    const QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        fail("camera_seal_protected_input_incomplete");
    const QJsonObject record = openHostResultBytes(bytes);
    if (!file.seek(0))
        throw LockedEvidenceFile::Error("evidence_rewind_failed");
    return record;
}

CameraArtifactSeal::CameraArtifactSeal(const QString &root, const QJsonObject &frozen, const QJsonObject &request,
                                       const CameraCancelCallback &cancel)
{
    // Context and request are checked before any file is opened, so a request that does not match
    // costs no reading.
    const QJsonObject context = cameraHostClockFromReceipt(frozen);
    checkCameraCloseRequest(request, context);
    const int sessionId = sessionOf(context);
    throwIfCameraSealCancelled(cancel);

    const QString receiptPath = preparedReceiptPath(root, sessionId);
    m_receipt = std::make_unique<LockedEvidenceFile>(receiptPath, cameraSealFileBound);
    // The comparison is by JSON content: the receipt on disk must still hold exactly the record
    // the caller froze.
    if (openCameraSealSidecar(*m_receipt) != frozen)
        fail("camera_seal_frozen_receipt_changed");
    throwIfCameraSealCancelled(cancel);

    m_saveResult = std::make_unique<LockedEvidenceFile>(receiptPath + QStringLiteral(".save-result"), cameraSealFileBound);
    const std::uint64_t gate = checkPreparedSaveResult(openCameraSealSidecar(*m_saveResult), frozen, context);
    // The gate may equal the stop request but not follow it: with a stop at 500, a gate of 500
    // passes and 501 fails.
    if (gate > readCanonicalTicks(request, QStringLiteral("stop_request_ticks")))
        fail("camera_seal_source_gate_after_stop_request");
    throwIfCameraSealCancelled(cancel);

    const QString sidecarName = QStringLiteral("camera-v1-%1.jsonl").arg(sessionId);
    m_sidecar = std::make_unique<LockedEvidenceFile>(joined(root, sidecarName), 268435456);
    if (m_sidecar->size() == 0)
        fail("camera_seal_native_camera_sidecar_empty");

    // Cancels by throwing instead of returning true, so a cancellation during hashing or the
    // inventory surfaces with this code's own error. The callback is captured by value and does
    // not depend on the caller's reference.
    const CameraCancelCallback adapter = [cancel]() {
        throwIfCameraSealCancelled(cancel);
        return false;
    };
    m_inventory = std::make_unique<ClosedCameraMediaInventory>(root, context, gate, adapter);

    // The order receipt, save result, sidecar is part of the record. Since arrays compare in
    // order, changing it would make results already stored fail in readCameraHostResult.
    QJsonArray inputs;
    const QString receiptName = QStringLiteral("session-%1.native-prepared").arg(sessionId);
    throwIfCameraSealCancelled(cancel);
    inputs.append(nativeInput(*m_receipt, receiptName, "protected_prepared_session", adapter));
    throwIfCameraSealCancelled(cancel);
    inputs.append(nativeInput(*m_saveResult, receiptName + QStringLiteral(".save-result"),
                              "protected_native_save_result", adapter));
    throwIfCameraSealCancelled(cancel);
    inputs.append(nativeInput(*m_sidecar, sidecarName, "native_camera_sidecar_bytes_only", adapter));

    // readCameraHostResult rebuilds this and compares it whole, so a member that varies between
    // runs, such as a time of writing, would make stored results unreadable. The gate is written
    // as text because a JSON number loses exactness above 2^53.
    m_record = QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-camera-artifact-seal-1")},
        {QStringLiteral("status"), QStringLiteral("protected_byte_preservation_candidate_not_activation")},
        {QStringLiteral("session_id"), context.value(QLatin1String("session_id"))},
        {QStringLiteral("session_digest"), jsonDigest(frozen)},
        {QStringLiteral("context_digest"), jsonDigest(context)},
        {QStringLiteral("camera_clock_context"), context},
        {QStringLiteral("close_request"), request},
        {QStringLiteral("source_gate_ticks"), QString::number(gate)},
        {QStringLiteral("native_inputs"), inputs},
        {QStringLiteral("media"), m_inventory->record()},
        {QStringLiteral("scope"), QStringLiteral("native-protected-known-file-bytes-and-helper-claims-only")},
        {QStringLiteral("same_windows_account_required"), true},
        {QStringLiteral("runtime_attempt_outcome_checked"), false},
        {QStringLiteral("native_save_result_claim_checked"), true}};
    // What the seal does not establish is stated as false instead of being left out. These members
    // take part in the comparison on reading, so adding or removing one also invalidates stored
    // results.
    for (const char *key : {"native_source_clock_bytes_checked", "native_camera_sidecar_checked", "encoded_video_decoded",
                            "directory_namespace_immutable", "source_write_performed", "authenticated",
                            "shared_clock_verified", "pts_verified", "exposure_time_verified", "device_time_verified",
                            "speech_timing_verified", "professional_ready"})
        m_record.insert(QLatin1String(key), false);

    throwIfCameraSealCancelled(cancel);
    // Repeated after all the hashing, so that the record stands only if the files still pass their
    // identity check at the end.
    verifyHeld();
}

void CameraArtifactSeal::verifyHeld() const
{
    m_receipt->verifyIdentity();
    m_saveResult->verifyIdentity();
    m_sidecar->verifyIdentity();
    m_inventory->verifyHeld();
}

QJsonObject writeCameraHostResult(const QString &root, const QJsonObject &frozen, const QJsonObject &request,
                                  const CameraCancelCallback &cancel)
{
    const QJsonObject context = cameraHostClockFromReceipt(frozen);
    const QString path = cameraHostResultPath(root, sessionOf(context));
    const QString partial = path + QStringLiteral(".partial");
    // A partial file of an earlier try counts as a result: it is never taken over or replaced.
    if (nameTaken(path) || nameTaken(partial))
        fail("camera_seal_existing_result_never_overwritten");

    // Gathers and hashes all the inputs before an output file exists, so a failure here leaves
    // nothing behind that would block a later try.
    CameraArtifactSeal seal(checkCameraSealRoot(root), frozen, request, cancel);
    throwIfCameraSealCancelled(cancel);
    seal.verifyHeld();
    const QJsonObject record = seal.record();
    // Sealed and measured before the partial file is created, for the same reason.
    const QByteArray bytes = sealHostResult(record);
    if (bytes.isEmpty() || bytes.size() > cameraSealFileBound)
        fail("camera_seal_result_bound");

    {
        // The block ends the output object's life before the result is opened again below.
        EvidenceOutputFile output(partial, hostResultCodes);
        // The first callback unseals the bytes handed back to it and compares them with the
        // record; the second allows cancellation during the write.
        output.writeSealed(
            bytes, cameraSealFileBound,
            [&record](const QByteArray &back) { return openHostResultBytes(back) == record; },
            [&cancel]() { throwIfCameraSealCancelled(cancel); });
        // The final name is used only once writeSealed has returned without throwing.
        output.commitAs(path);
    }

    // Opens the committed file afresh and checks first its raw bytes, then the record inside them.
    // Nothing here removes the file if a check fails, so a later call would stop at nameTaken.
    LockedEvidenceFile result(path, cameraSealFileBound);
    if (result.read(result.size()) != bytes)
        fail("camera_seal_independent_bytes_changed");
    if (!result.seek(0))
        throw LockedEvidenceFile::Error("evidence_rewind_failed");
    if (openCameraSealSidecar(result) != record)
        fail("camera_seal_independent_reopen_mismatch");
    // The inputs are checked once more after the write, so the record is returned only if they
    // held throughout.
    seal.verifyHeld();
    result.verifyIdentity();
    return record;
}

QJsonObject readCameraHostResult(const QString &root, const QJsonObject &frozen, const CameraCancelCallback &cancel)
{
    const QJsonObject context = cameraHostClockFromReceipt(frozen);
    LockedEvidenceFile result(cameraHostResultPath(root, sessionOf(context)), cameraSealFileBound);
    throwIfCameraSealCancelled(cancel);
    const QJsonObject stored = openCameraSealSidecar(result);
    // These bindings are compared before the inputs are hashed, so a result of another session or
    // receipt fails early and with its own code.
    if (stored.value(QLatin1String("contract")) != QJsonValue(QStringLiteral("native-camera-artifact-seal-1"))
        || stored.value(QLatin1String("session_id")) != context.value(QLatin1String("session_id"))
        || stored.value(QLatin1String("session_digest")) != QJsonValue(jsonDigest(frozen)))
        fail("camera_seal_stored_binding_mismatch");

    // The stored close request is fed back in, because the rebuilt record must contain the same
    // one. If it is missing it becomes an empty object, which the constructor then checks like any
    // other request.
    CameraArtifactSeal fresh(checkCameraSealRoot(root), frozen,
                             stored.value(QLatin1String("close_request")).toObject(), cancel);
    // One comparison covers sizes, digests, media and claims, so a single changed input byte shows
    // up as a different digest.
    if (fresh.record() != stored)
        fail("camera_seal_stored_bytes_or_claims_changed");
    fresh.verifyHeld();
    result.verifyIdentity();
    throwIfCameraSealCancelled(cancel);
    return fresh.record();
}
