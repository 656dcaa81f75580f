/*
 * Keeps an on-disk journal for one camera close attempt per session: an intent published up front,
 * then a single outcome. beginCameraAttempt publishes the intent; afterwards either
 * failCameraAttempt records a given reason, or finishCameraAttempt writes the host result and
 * records how that went. verifyCameraAttemptOutcome later rereads the journal. These four hold the
 * stored receipt and compare it with the caller's frozen copy, and the last three also rebuild the
 * stored intent from it. Records are built from their inputs alone, without times or random
 * values, so checking means rebuilding and comparing whole objects. Progress is carried by file
 * names sharing one prefix, and a taken name blocks the step instead of being overwritten.
 */
#include "camera/evidence/CameraCloseAttempt.h"

#include "camera/ClockContracts.h"
#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraSealInputs.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/handoff/SessionSidecar.h"

#include <cerrno>
#include <cmath>

#include <sys/stat.h>

namespace {

[[noreturn]] void failCameraCloseAttempt(const char *code)
{
    throw KestrilonNext::Error(QString::fromLatin1(code));
}

const QString sidecarKindCameraCloseAttempt = QStringLiteral("native-session-sidecar-1");
// cameraAttemptPath cuts exactly this many characters off the host result path, so the text must
// stay equal to the ending cameraHostResultPath produces.
const QString resultSuffix = QStringLiteral(".native-camera-host-result");
const QString attemptSuffix = QStringLiteral(".native-camera-host-attempt");

// Answers "taken" unless the system clearly says the name does not exist. lstat does not follow
// links, so a dangling symlink counts as taken, and so does a failed lookup such as EACCES: an
// unreadable folder blocks an attempt rather than looking empty.
bool nameTakenCameraCloseAttempt(const QString &path)
{
    struct stat st;
    return ::lstat(path.toUtf8().constData(), &st) == 0 || errno != ENOENT;
}

// The comparison is strict on type: a missing key, null, the number 1 or the string "true" all
// give false.
bool isTrue(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

// Gives "/a" for "/a/b" and "/" for "/a". A path without any slash also gives "/", because
// lastIndexOf returns -1.
QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Uses the same size bound as writeSealed, so a record this code can write is also within the
// bound for reading it back.
std::unique_ptr<LockedEvidenceFile> hold(const QString &path)
{
    return std::make_unique<LockedEvidenceFile>(path, cameraAttemptFileBound);
}

}

// Swaps the ending of the host result path, so "x.native-camera-host-result" becomes
// "x.native-camera-host-attempt". The pending, outcome and partial names append to this one, which
// keeps a session's journal in the same folder as its result.
QString cameraAttemptPath(const QString &folder, qint64 sessionId)
{
    QString path = cameraHostResultPath(folder, sessionId);
    path.chop(resultSuffix.size());
    return path + attemptSuffix;
}

QString cameraAttemptPendingPath(const QString &folder, qint64 sessionId)
{
    return cameraAttemptPath(folder, sessionId) + QStringLiteral(".pending");
}

QString cameraAttemptOutcomePath(const QString &folder, qint64 sessionId)
{
    return cameraAttemptPath(folder, sessionId) + QStringLiteral(".outcome");
}

QString cameraAttemptPartialPath(const QString &folder, qint64 sessionId)
{
    return cameraAttemptPath(folder, sessionId) + QStringLiteral(".partial");
}

// Checks the receipt and derives the host clock from it. Both the intent builder and
// holdFrozenReceipt go through here, so a receipt that fails these rules stops an operation before
// any journal file is opened.
QJsonObject cameraAttemptHostClock(const QJsonObject &receipt)
{
    const QJsonValue session = receipt.value(QLatin1String("session_id"));
    const double number = session.toDouble();
    if (!session.isDouble() || !std::isfinite(number) || number < 1.0 || number > 2147483647.0
        || std::floor(number) != number)
        failCameraCloseAttempt("camera_attempt_invalid_receipt");
    const QJsonValue contract = receipt.value(QLatin1String("contract"));
    // A version 5 receipt must not carry the room audio clock key at all; even a false value
    // disqualifies it. Version 6 needs that key and room_audio_required to be true.
    const bool version5 = contract == QJsonValue(QStringLiteral("native-prepared-session-5"))
        && !receipt.contains(QLatin1String("room_audio_host_clock_required"));
    const bool version6 = contract == QJsonValue(QStringLiteral("native-prepared-session-6"))
        && isTrue(receipt, "room_audio_host_clock_required") && isTrue(receipt, "room_audio_required");
    // professional_ready has to be present and false. A missing key yields an undefined value,
    // which is not equal to false, so it is refused too.
    if ((!version5 && !version6) || !isTrue(receipt, "source_clock_required")
        || !isTrue(receipt, "recording_content_digest_required") || !isTrue(receipt, "recording_finalization_required")
        || receipt.value(QLatin1String("professional_ready")) != QJsonValue(false))
        failCameraCloseAttempt("camera_attempt_invalid_receipt");
    const QJsonObject clock = buildCameraHostClock(receipt);
    if (!isValidCameraHostClock(clock, int(number)))
        failCameraCloseAttempt("camera_attempt_invalid_clock");
    return clock;
}

// Binds a close request to its receipt. The result depends on the two arguments alone, which is
// what lets readCameraAttemptIntent rebuild a stored intent and compare it. The status text says
// that an intent proves no completion.
QJsonObject buildCameraAttemptIntent(const QJsonObject &receipt, const QJsonObject &request)
{
    const QJsonObject clock = cameraAttemptHostClock(receipt);
    // The request must repeat the session id and the complete clock derived from the receipt, so a
    // request made for another session or another clock cannot be paired with this one.
    if (!hasExactKeys(request, {QStringLiteral("contract"), QStringLiteral("session_id"),
                                QStringLiteral("camera_clock_context"), QStringLiteral("stop_request_ticks"),
                                QStringLiteral("camera_clock_failed")})
        || request.value(QLatin1String("contract")) != QJsonValue(QStringLiteral("native-camera-close-request-1"))
        || request.value(QLatin1String("session_id")) != clock.value(QLatin1String("session_id"))
        || request.value(QLatin1String("camera_clock_context")) != QJsonValue(clock)
        || !request.value(QLatin1String("camera_clock_failed")).isBool())
        failCameraCloseAttempt("camera_attempt_invalid_close_request");
    const bool clockFailed = request.value(QLatin1String("camera_clock_failed")).toBool();
    // Null stop ticks are accepted only together with a failed clock. A failed clock that still
    // supplies ticks has them checked like any other: with an origin of 1000, a stop of 999 is
    // refused and 1000 is accepted.
    if (!(clockFailed && request.value(QLatin1String("stop_request_ticks")).isNull())) {
        const std::uint64_t stop = readCanonicalTicks(request, QStringLiteral("stop_request_ticks"));
        const std::uint64_t origin = cameraOriginTicks(clock);
        if (stop < origin || stop > maximumCameraTicks)
            failCameraCloseAttempt("camera_attempt_invalid_stop_ticks");
    }
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-camera-artifact-attempt-1")},
                       {QStringLiteral("session_id"), clock.value(QLatin1String("session_id"))},
                       {QStringLiteral("session_digest"), jsonDigest(receipt)},
                       {QStringLiteral("camera_clock_context"), clock},
                       {QStringLiteral("context_digest"), jsonDigest(clock)},
                       {QStringLiteral("close_request"), request},
                       {QStringLiteral("status"), QStringLiteral("intent_not_completion")},
                       {QStringLiteral("same_windows_account_required"), true},
                       {QStringLiteral("source_write_performed"), false},
                       {QStringLiteral("professional_ready"), false}};
}

// Closed list of reasons an outcome may carry. finishCameraAttempt produces only the last two
// itself; the helper reasons come in through failCameraAttempt. The empty string is not on the
// list, because it marks completion.
bool isCameraAttemptFailureReason(const QString &reason)
{
    return reason == QLatin1String("helper_timeout") || reason == QLatin1String("helper_failed")
        || reason == QLatin1String("cancelled") || reason == QLatin1String("candidate_preservation_failed");
}

// An empty reason selects the completed form, an allowlisted reason the failed form. In the failed
// form both candidate values are stored as null whatever was passed, so a failure can never point
// at a candidate. Verification calls this same builder, so a change of any field makes stored
// outcomes stop matching.
QJsonObject buildCameraAttemptOutcome(const QJsonObject &intent, const QString &intentSha, const QString &reason,
                                      const QString &candidateDigest, const QString &candidateSha)
{
    if (!reason.isEmpty() && !isCameraAttemptFailureReason(reason))
        failCameraCloseAttempt("camera_attempt_reason_not_allowlisted");
    const bool completed = reason.isEmpty();
    QJsonObject outcome{
        {QStringLiteral("contract"), QStringLiteral("native-camera-artifact-attempt-outcome-1")},
        {QStringLiteral("session_id"), intent.value(QLatin1String("session_id"))},
        {QStringLiteral("session_digest"), intent.value(QLatin1String("session_digest"))},
        {QStringLiteral("context_digest"), intent.value(QLatin1String("context_digest"))},
        {QStringLiteral("intent_digest"), jsonDigest(intent)},
        {QStringLiteral("intent_ciphertext_sha256"), intentSha},
        {QStringLiteral("status"), completed ? QStringLiteral("completed_candidate_preservation")
                                             : QStringLiteral("failed_candidate_preservation")},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("candidate_digest"), completed ? QJsonValue(candidateDigest) : QJsonValue()},
        {QStringLiteral("candidate_ciphertext_sha256"), completed ? QJsonValue(candidateSha) : QJsonValue()},
        {QStringLiteral("candidate_create_returned_before_commit"), completed},
        {QStringLiteral("independent_candidate_read_returned_before_commit"), completed},
        {QStringLiteral("scope"),
         QStringLiteral("historical_precommit_candidate_preservation_not_caller_acknowledgement_or_media_acceptance")},
        {QStringLiteral("same_windows_account_required"), true}};
    // Completed and failed outcomes both carry these as explicit false values, so a reader cannot
    // take a completed preservation for proof of timing, authenticity or acceptance.
    for (const char *key : {"caller_acknowledgement_verified", "power_loss_durability_verified",
                            "directory_namespace_immutable", "source_write_performed", "authenticated",
                            "shared_clock_verified", "pts_verified", "exposure_time_verified", "device_time_verified",
                            "speech_timing_verified", "professional_ready", "media_accepted", "activation_allowed"})
        outcome.insert(QLatin1String(key), false);
    return outcome;
}

QByteArray sealCameraAttemptSidecar(const QJsonObject &record)
{
    return SealedJsonEnvelope::seal(QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                                                {QStringLiteral("kind"), sidecarKindCameraCloseAttempt},
                                                {QStringLiteral("record"), record}});
}

// Exactly three entries are allowed, and each is checked, so an extra key in the envelope is
// refused. The kind check keeps a sealed envelope of another kind from being read as a sidecar.
QJsonObject openCameraAttemptSidecar(const QByteArray &bytes)
{
    const QJsonObject envelope = SealedJsonEnvelope::open(bytes);
    if (envelope.size() != 3 || envelope.value(QLatin1String("contract")) != QJsonValue(SealedJsonEnvelope::contract)
        || envelope.value(QLatin1String("kind")) != QJsonValue(sidecarKindCameraCloseAttempt)
        || !envelope.value(QLatin1String("record")).isObject())
        failCameraCloseAttempt("camera_attempt_protected_envelope_invalid");
    return envelope.value(QLatin1String("record")).toObject();
}

// Reads through the handle already held rather than opening the path again, so the record comes
// from the same file whose identity and digest the callers check later.
QJsonObject readCameraAttemptSidecar(LockedEvidenceFile &file)
{
    const qint64 size = file.size();
    if (size < 1 || !file.seek(0))
        failCameraCloseAttempt("camera_attempt_protected_bytes_incomplete");
    // A short read is an error instead of a partial parse.
    const QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        failCameraCloseAttempt("camera_attempt_protected_bytes_incomplete");
    const QJsonObject record = openCameraAttemptSidecar(bytes);
    // Leaves the handle at position 0 for whatever uses it next; a record is returned only if this
    // succeeds.
    if (!file.seek(0))
        throw LockedEvidenceFile::Error("evidence_rewind_failed");
    return record;
}

// The caller's frozen receipt supplies the session id and so the file to open; the stored record
// must then equal the frozen one in full. The returned struct owns the file handle, so callers
// keep it alive until their last verifyIdentity.
HeldFrozenReceipt holdFrozenReceipt(const QString &folder, const QJsonObject &frozen)
{
    HeldFrozenReceipt held;
    held.clock = cameraAttemptHostClock(frozen);
    held.sessionId = held.clock.value(QLatin1String("session_id")).toInt();
    // The receipt is looked up in the folder that holds the host result, derived from that path
    // rather than taken from the folder argument.
    const QString root = folderOf(cameraHostResultPath(folder, held.sessionId));
    held.file = hold(preparedReceiptPath(root, held.sessionId));
    if (readCameraAttemptSidecar(*held.file) != frozen)
        failCameraCloseAttempt("camera_attempt_frozen_receipt_changed");
    return held;
}

// Trusts nothing in the stored record except its close request, which is fed back through the
// builder with the frozen receipt. Any other altered, missing or extra field shows up as a
// mismatch. A missing close request becomes an empty object, which the builder itself refuses.
QJsonObject readCameraAttemptIntent(LockedEvidenceFile &file, const QJsonObject &frozen)
{
    const QJsonObject record = readCameraAttemptSidecar(file);
    if (record != buildCameraAttemptIntent(frozen, record.value(QLatin1String("close_request")).toObject()))
        failCameraCloseAttempt("camera_attempt_intent_mismatch");
    return record;
}

// An empty query means the operation cannot be cancelled. An exception from the query is replaced
// by a fixed code, so the caller's own exception types do not pass through here.
void checkCameraAttemptCancel(const CameraAttemptCancelQuery &query)
{
    if (!query)
        return;
    bool cancelled = false;
    try {
        cancelled = query();
    } catch (...) {
        failCameraCloseAttempt("camera_attempt_cancel_callback_failed");
    }
    // Stands outside the try block; inside it, the catch would turn an ordinary cancel into a
    // callback failure.
    if (cancelled)
        failCameraCloseAttempt("camera_attempt_cancelled");
}

// Codes are matched by position, so their order matters. The first is also what beginCameraAttempt
// throws for a taken intent name, so callers see one code whether the look or the reservation
// refuses.
const EvidenceOutputFile::Codes CameraAttemptReservation::codes{
    "camera_attempt_pending_or_busy_never_retried",
    "camera_attempt_output_bound",
    "camera_attempt_write_failed_pending_retained",
    "camera_attempt_flush_failed_pending_retained",
    "camera_attempt_rewind_failed",
    "camera_attempt_same_handle_readback_failed",
    "camera_attempt_output_identity_failed",
    "camera_attempt_output_path_changed",
    "camera_attempt_commit_failed_pending_retained",
};

// The readback check opens the sealed bytes again and compares the decoded record, so it covers
// the sealing as well as the write.
void CameraAttemptReservation::writeSealed(const QJsonObject &record)
{
    EvidenceOutputFile::writeSealed(sealCameraAttemptSidecar(record), cameraAttemptFileBound,
                                    [&record](const QByteArray &back) { return openCameraAttemptSidecar(back) == record; });
}

// Publishes the intent, at most one per session. The request and receipt are validated and a
// cancel is honoured before any file is touched. The intent is written under the partial name and
// then committed to its final name.
QJsonObject beginCameraAttempt(const QString &folder, const QJsonObject &frozen, const QJsonObject &request,
                               const CameraAttemptCancelQuery &query)
{
    const QJsonObject intent = buildCameraAttemptIntent(frozen, request);
    checkCameraAttemptCancel(query);
    const HeldFrozenReceipt receipt = holdFrozenReceipt(folder, frozen);
    // An outcome or pending file means an earlier attempt got past its intent, so a new begin is
    // refused even if the intent itself has gone.
    if (nameTakenCameraCloseAttempt(cameraAttemptOutcomePath(folder, receipt.sessionId))
        || nameTakenCameraCloseAttempt(cameraAttemptPendingPath(folder, receipt.sessionId)))
        failCameraCloseAttempt("camera_attempt_existing_journal_never_retried");
    const QString path = cameraAttemptPath(folder, receipt.sessionId);
    // The intent is published under its name only once it is whole; a partial one blocks as an intent.
    if (nameTakenCameraCloseAttempt(path))
        failCameraCloseAttempt("camera_attempt_pending_or_busy_never_retried");
    CameraAttemptReservation reservation(cameraAttemptPartialPath(folder, receipt.sessionId));
    // A second begin may publish its intent between the look above and this reservation; the
    // reservation's name is only free again once that one is published.
    if (nameTakenCameraCloseAttempt(path)) {
        // Nothing has been written through this reservation yet, so it can be given up; the other
        // begin's published intent stands.
        reservation.discardUnwritten();
        failCameraCloseAttempt("camera_attempt_pending_or_busy_never_retried");
    }
    reservation.writeSealed(intent);
    reservation.commitAs(path);
    // Runs after the commit. If the receipt check or the cancel below throws, the intent already
    // has its final name: another begin is refused, but failCameraAttempt can still close the
    // attempt with a reason.
    receipt.file->verifyIdentity();
    checkCameraAttemptCancel(query);
    reservation.close();
    return intent;
}

// Closes a begun attempt without trying to write a host result. It needs a valid intent and no
// outcome yet, and the reason is checked first so that a bad one touches no file.
QJsonObject failCameraAttempt(const QString &folder, const QJsonObject &frozen, const QString &reason)
{
    if (!isCameraAttemptFailureReason(reason))
        failCameraCloseAttempt("camera_attempt_reason_not_allowlisted");
    const HeldFrozenReceipt receipt = holdFrozenReceipt(folder, frozen);
    const auto intentFile = hold(cameraAttemptPath(folder, receipt.sessionId));
    const QJsonObject intent = readCameraAttemptIntent(*intentFile, frozen);
    const QString outcomePath = cameraAttemptOutcomePath(folder, receipt.sessionId);
    if (nameTakenCameraCloseAttempt(outcomePath))
        failCameraCloseAttempt("camera_attempt_outcome_never_overwritten");
    CameraAttemptReservation reservation(cameraAttemptPendingPath(folder, receipt.sessionId));
    const QJsonObject outcome =
        buildCameraAttemptOutcome(intent, intentFile->sha256Hex(), reason, QString(), QString());
    reservation.writeSealed(outcome);
    // Both inputs are checked again between writing and committing, so the outcome gets its final
    // name only if the receipt and intent it was built from are still the same files.
    receipt.file->verifyIdentity();
    intentFile->verifyIdentity();
    reservation.commitAs(outcomePath);
    reservation.close();
    return outcome;
}

// Writes the host result and records what happened. Errors from the preservation step do not reach
// the caller: they become a returned outcome with a failed status, so callers must look at the
// status. Errors before that step, or while writing the outcome itself, are still thrown.
QJsonObject finishCameraAttempt(const QString &folder, const QJsonObject &frozen, const CameraAttemptCancelQuery &query)
{
    const HeldFrozenReceipt receipt = holdFrozenReceipt(folder, frozen);
    const auto intentFile = hold(cameraAttemptPath(folder, receipt.sessionId));
    const QJsonObject intent = readCameraAttemptIntent(*intentFile, frozen);
    const QString outcomePath = cameraAttemptOutcomePath(folder, receipt.sessionId);
    if (nameTakenCameraCloseAttempt(outcomePath))
        failCameraCloseAttempt("camera_attempt_outcome_never_overwritten");
    // The pending name is reserved before the host result is written, so a second finish or fail
    // is stopped before it can act on the same session.
    CameraAttemptReservation reservation(cameraAttemptPendingPath(folder, receipt.sessionId));
    // Computed before the try block because the completed and the failed outcome both need it.
    const QString intentSha = intentFile->sha256Hex();

    std::unique_ptr<LockedEvidenceFile> resultFile;
    QJsonObject outcome;
    bool written = false;
    try {
        const QJsonObject request = intent.value(QLatin1String("close_request")).toObject();
        // Throws inside the try block, so a failed clock ends as an outcome with reason
        // candidate_preservation_failed (or cancelled, if the query says so) and no host result is
        // written.
        if (request.value(QLatin1String("camera_clock_failed")) != QJsonValue(false))
            failCameraCloseAttempt("camera_attempt_failed_clock_never_sealed");
        checkCameraAttemptCancel(query);
        const QJsonObject writtenRecord = writeCameraHostResult(folder, frozen, request, query);
        // The host result now exists and can never be written again: from here on a cancel
        // would only throw away a finished preservation, so it is no longer asked.
        written = true;
        // Held before the independent read and kept until after the commit, so the digest and the
        // identity checks refer to one file.
        resultFile = hold(cameraHostResultPath(folder, receipt.sessionId));
        // The empty callback keeps the read from being cancelled, in line with the rule above.
        const QJsonObject read = readCameraHostResult(folder, frozen, CameraCancelCallback());
        if (read != writtenRecord)
            failCameraCloseAttempt("camera_attempt_independent_candidate_mismatch");
        if (read.value(QLatin1String("close_request")) != intent.value(QLatin1String("close_request")))
            failCameraCloseAttempt("camera_attempt_candidate_request_mismatch");
        outcome = buildCameraAttemptOutcome(intent, intentSha, QString(), jsonDigest(read), resultFile->sha256Hex());
        resultFile->verifyIdentity();
    } catch (...) {
        // Dropping the handle makes the later identity check skip the result, since a failed
        // outcome names no candidate.
        resultFile.reset();
        bool cancelled = false;
        // The caught exception is not inspected; the query is asked again to tell a cancel from a
        // failure. Before the result is written, a query that returns true or throws gives
        // "cancelled". Afterwards the reason is candidate_preservation_failed, whatever the query
        // would say.
        if (!written && query) {
            try {
                cancelled = query();
            } catch (...) {
                cancelled = true;
            }
        }
        outcome = buildCameraAttemptOutcome(intent, intentSha,
                                            cancelled ? QStringLiteral("cancelled")
                                                      : QStringLiteral("candidate_preservation_failed"),
                                            QString(), QString());
    }
    reservation.writeSealed(outcome);
    receipt.file->verifyIdentity();
    intentFile->verifyIdentity();
    if (resultFile)
        resultFile->verifyIdentity();
    reservation.commitAs(outcomePath);
    reservation.close();
    return outcome;
}

// Rebuilds the outcome from the files as they are now and compares it with the stored one. It
// writes nothing, and unlike finishCameraAttempt it reports each problem by throwing. Success
// means the record still matches its inputs, and it may well be a recorded failure, so callers
// must read the status.
QJsonObject verifyCameraAttemptOutcome(const QString &folder, const QJsonObject &frozen,
                                       const CameraAttemptCancelQuery &query)
{
    checkCameraAttemptCancel(query);
    const HeldFrozenReceipt receipt = holdFrozenReceipt(folder, frozen);
    const auto intentFile = hold(cameraAttemptPath(folder, receipt.sessionId));
    const QJsonObject intent = readCameraAttemptIntent(*intentFile, frozen);
    // A pending name means an outcome is still being written or was never committed, so no outcome
    // is accepted while it exists.
    if (nameTakenCameraCloseAttempt(cameraAttemptPendingPath(folder, receipt.sessionId)))
        failCameraCloseAttempt("camera_attempt_pending_unverified");
    const auto outcomeFile = hold(cameraAttemptOutcomePath(folder, receipt.sessionId));
    const QJsonObject outcome = readCameraAttemptSidecar(*outcomeFile);
    const QString intentSha = intentFile->sha256Hex();

    std::unique_ptr<LockedEvidenceFile> resultFile;
    QJsonObject expected;
    // The stored status only chooses how to rebuild; it is not believed. If a completed outcome
    // had its status changed to failed, its empty reason would be refused below. An unknown status
    // with a valid reason would be rebuilt as failed and then differ in the final comparison.
    if (outcome.value(QLatin1String("status")) == QJsonValue(QStringLiteral("completed_candidate_preservation"))) {
        resultFile = hold(cameraHostResultPath(folder, receipt.sessionId));
        const QJsonObject read = readCameraHostResult(folder, frozen, query);
        if (read.value(QLatin1String("close_request")) != intent.value(QLatin1String("close_request")))
            failCameraCloseAttempt("camera_attempt_current_candidate_request_changed");
        // Digest and file hash are taken from the current host result, so a result replaced after
        // the outcome was committed no longer matches.
        expected = buildCameraAttemptOutcome(intent, intentSha, QString(), jsonDigest(read), resultFile->sha256Hex());
    } else {
        const QJsonValue reason = outcome.value(QLatin1String("reason"));
        if (!reason.isString() || !isCameraAttemptFailureReason(reason.toString()))
            failCameraCloseAttempt("camera_attempt_failure_reason_invalid");
        expected = buildCameraAttemptOutcome(intent, intentSha, reason.toString(), QString(), QString());
    }
    if (outcome != expected)
        failCameraCloseAttempt("camera_attempt_outcome_binding_changed");
    // The files are checked again after the comparison, so the answer holds for the files that
    // were held throughout and not for ones swapped in meanwhile.
    receipt.file->verifyIdentity();
    intentFile->verifyIdentity();
    outcomeFile->verifyIdentity();
    if (resultFile)
        resultFile->verifyIdentity();
    // A cancel that arrives during verification wins over a finished comparison, so no outcome is
    // returned.
    checkCameraAttemptCancel(query);
    return outcome;
}
