/*
 * Turns a begun close attempt into a sealed outcome record beside the prepared receipt, and later
 * proves such a record again. The writing paths share one order: open the locked evidence files,
 * check that they belong together, reserve the pending name, write the outcome there, check file
 * identities, then rename it to the outcome name. runAudioClose also verifies the recording and
 * writes the result file, commitFailedAudioClose records a reason its caller names, and
 * commitInterruptedAudioClose ends an attempt left by an earlier process. verifyAudioCloseOutcome
 * rebuilds the expected record from disk and compares. Nothing is kept in memory between calls;
 * the files carry the state.
 */
#include "audio/AudioCloseOutcome.h"

#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutput.h"
#include "audio/OriginalAudioIntent.h"
#include "audio/RoomAudioResult.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/RoomAudioSession.h"

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void failAudioCloseOutcome(const char *code)
{
    throw KestrilonNext::Error(QString::fromLatin1(code));
}

// The attempt must still carry exactly the ticket the caller holds.
void requireUnchangedSinceBegin(const NativeAudioCloseTicket &ticket, const OriginalAudioIntent &original,
                                const QJsonObject &attempt)
{
    // The intent is compared with the copy read from disk and the whole ticket with the binding
    // stored in the attempt, so a ticket altered on either side stops the close before anything is
    // reserved.
    if (!audioCloseJsonEqual(original.intent, ticket.intent)
        || !audioCloseJsonEqual(attempt.value(QStringLiteral("ticket_binding")).toObject(), audioCloseTicketJson(ticket)))
        failAudioCloseOutcome("audio_close_ticket_changed_after_begin");
}

// A close attempt that no close works on any more: begun before this process started, and not held
// by the locked read every running close keeps on it. "audio_close_interruption_unproven".
void requireAbandonedCloseAttempt(const QString &path, qint64 startedNs)
{
    const QByteArray native = path.toUtf8();
    // O_NOFOLLOW makes a link at this name fail to open, and O_NONBLOCK keeps the open from
    // waiting for a writer should the name belong to a FIFO.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        failAudioCloseOutcome("audio_close_interruption_unproven");
    struct stat st;
    // The lock is tried only on a regular file that is old enough. The comparison is strict: with
    // a process start of 5000, a change time of 4999 passes and 5000 does not. LOCK_NB turns a
    // lock held by a running close into a refusal instead of a wait.
    const bool abandoned = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
        && AudioCloseOutput::changeTimeNs(st) < startedNs
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing drops the probe's lock; nothing else of this process holds the file yet.
    ::close(fd);
    // The verdict is thrown only after the descriptor is closed; throwing earlier would leak it
    // together with the exclusive lock.
    if (!abandoned)
        failAudioCloseOutcome("audio_close_interruption_unproven");
}

// Chooses the reason from the ticket stored in the attempt. If that ticket reports a successful
// input close, the failure is put down to verification; otherwise the input close is blamed,
// whatever exception led here.
QString failureReason(const QJsonObject &attempt)
{
    return ticketReportsSuccessfulClose(attempt.value(QStringLiteral("ticket_binding")).toObject())
        ? QStringLiteral("verification_failed")
        : QStringLiteral("input_close_failed");
}

}

// A new reason has to be added here first: audioCloseOutcomeJson refuses to write one that is not
// listed, and verifyAudioCloseOutcome refuses a stored one.
bool isAllowedAudioCloseReason(const QString &reason)
{
    return reason == QLatin1String("cancelled") || reason == QLatin1String("verification_failed")
        || reason == QLatin1String("thread_start_failed") || reason == QLatin1String("input_close_failed")
        || reason == QLatin1String("interrupted_close");
}

// The record depends on the arguments alone, which lets verifyAudioCloseOutcome rebuild it and
// compare it whole. Adding, dropping or renaming a member here therefore makes outcomes already on
// disk fail that comparison.
QJsonObject audioCloseOutcomeJson(const QJsonObject &attempt, const QString &closeIntentCiphertextSha256,
                                  const QString &reason, const QJsonValue &resultDigest,
                                  const QJsonValue &resultCiphertextSha256)
{
    if (!reason.isEmpty() && !isAllowedAudioCloseReason(reason))
        failAudioCloseOutcome("audio_close_reason_not_allowlisted");
    // An empty reason is the only sign of completion. With a reason given, both result arguments
    // are ignored and written as null.
    const bool completed = reason.isEmpty();
    QJsonObject outcome{
        {QStringLiteral("contract"), QStringLiteral("native-room-audio-close-attempt-outcome-1")},
        {QStringLiteral("session_id"), attempt.value(QStringLiteral("session_id"))},
        {QStringLiteral("session_digest"), attempt.value(QStringLiteral("session_digest"))},
        {QStringLiteral("ticket_binding_digest"), jsonDigest(attempt.value(QStringLiteral("ticket_binding")).toObject())},
        {QStringLiteral("close_intent_digest"), jsonDigest(attempt)},
        {QStringLiteral("close_intent_ciphertext_sha256"), closeIntentCiphertextSha256},
        {QStringLiteral("status"), completed ? QStringLiteral("completed_result_preservation")
                                             : QStringLiteral("failed_result_preservation")},
        {QStringLiteral("reason"), reason.isEmpty() ? QString(QLatin1String("")) : reason},
        {QStringLiteral("audio_result_digest"), completed ? resultDigest : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("audio_result_ciphertext_sha256"),
         completed ? resultCiphertextSha256 : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("producer_returned_before_commit"), completed},
        {QStringLiteral("independent_result_read_returned_before_commit"), completed},
        {QStringLiteral("scope"),
         QStringLiteral("historical_precommit_audio_result_preservation_not_caller_acknowledgement_or_media_acceptance")},
        {QStringLiteral("same_windows_account_required"), true}};
    // These members say outright what the outcome does not establish. They take part in the
    // comparison of the whole record like any other member.
    for (const char *claim : {"caller_acknowledgement_verified", "power_loss_durability_verified",
                              "directory_namespace_immutable", "source_write_performed", "authenticated",
                              "shared_clock_verified", "sample_time_verified", "pts_verified", "exposure_time_verified",
                              "device_time_verified", "speech_timing_verified", "professional_ready", "media_accepted",
                              "activation_allowed"})
        outcome.insert(QLatin1String(claim), false);
    return outcome;
}

// Exceptions from the verification and from writing the result become a failed outcome and a
// normal return, so callers must read the status. Errors before the verification, and those from
// the reservation, the outcome write, the identity checks or the commit, are thrown.
QJsonObject runAudioClose(const NativeAudioCloseTicket &ticket, const AudioCloseCancel &isCancelled,
                          AudioCloseLeases *leases)
{
    // Cleared first, so that a throw from any later step cannot leave the caller holding leases of
    // an earlier close.
    if (leases)
        leases->clear();
    // This object and closeIntent live until the function returns, so the identity checks before
    // the commit use the same objects the attempt was read through.
    OriginalAudioIntent original(ticket.root, ticket.session, isCancelled);
    const int sessionId = requireAudioCloseSession(ticket.session);
    LockedEvidenceFile closeIntent(audioCloseIntentPath(ticket.root, sessionId), AudioCloseFiles::sidecarBound);
    const QJsonObject attempt = readAudioCloseAttempt(closeIntent, ticket.session, original, isCancelled);
    requireUnchangedSinceBegin(ticket, original, attempt);

    const QString resultPath = audioCloseResultPath(ticket.root, sessionId);
    // A result file without an outcome blocks a second run as well. A leftover reservation is not
    // looked for here; creating the pending file below refuses it.
    if (audioCloseNameTaken(audioCloseOutcomePath(ticket.root, sessionId)) || audioCloseNameTaken(resultPath))
        failAudioCloseOutcome("audio_close_existing_result_never_retried");

    // The long verification runs before the reservation exists: the close attempt already keeps a
    // second close out, and a close killed while it verifies leaves no reservation behind.
    const QString closeIntentSha256 = closeIntent.sha256Hex();

    AudioCloseLeases collected;
    std::unique_ptr<LockedEvidenceFile> resultFile;
    // Empty means that nothing has failed so far; the check after the reservation relies on this
    // to decide whether a result is written.
    QJsonObject outcome;
    QJsonObject result;
    RoomAudioVerification produced;
    try {
        throwIfAudioCloseCancelled(isCancelled);
        produced = verifyRoomAudioResult(ticket, isCancelled);
        const QString expectedContract = isNativePreparedSession6(ticket.session)
            ? QStringLiteral("native-room-audio-result-2")
            : QStringLiteral("native-room-audio-result-1");
        if (produced.result.value(QStringLiteral("contract")) != QJsonValue(expectedContract))
            failAudioCloseOutcome("audio_close_unexpected_producer_contract");

        // The producer's contract moves to base_contract and the -3 contract takes its place: a
        // result-2 document keeps "native-room-audio-result-2" there. Digest and ciphertext hash
        // then tie the result to this one attempt.
        result = produced.result;
        result.insert(QStringLiteral("base_contract"), produced.result.value(QStringLiteral("contract")));
        result.insert(QStringLiteral("contract"), QStringLiteral("native-room-audio-result-3"));
        result.insert(QStringLiteral("close_attempt_required"), true);
        result.insert(QStringLiteral("close_attempt_digest"), jsonDigest(attempt));
        result.insert(QStringLiteral("close_attempt_ciphertext_sha256"), closeIntentSha256);
        // The last argument stays false while the result may still report failure; the true form
        // runs only after success has been seen.
        verifyAudioCloseResultBinding(result, ticket.session, attempt, closeIntentSha256, false);
        // Last point at which a cancellation can still turn the close into a failed one.
        throwIfAudioCloseCancelled(isCancelled);
    } catch (...) {
        // The caller's check is asked again instead of looking at the exception, so a verification
        // error that coincides with a cancellation is recorded as cancelled. The producer's leases
        // are dropped because a failed close hands none out.
        produced.leases.clear();
        outcome = audioCloseOutcomeJson(attempt, closeIntentSha256,
                                        isAudioCloseCancelled(isCancelled) ? QStringLiteral("cancelled")
                                                                           : failureReason(attempt),
                                        QJsonValue(), QJsonValue());
    }

    // From here on a cancellation never leaves the reservation without an outcome.
    AudioCloseOutput pending(audioClosePendingPath(ticket.root, sessionId));

    if (outcome.isEmpty()) {
        // The result file is written under its final name: no cancellation acts after this.
        try {
            {
                // The writer is closed and destroyed before the file is opened again, so the
                // comparison below reads through a new handle and not the one that wrote the data.
                AudioCloseOutput output(resultPath);
                output.writeProtected(result);
                output.close();
            }
            resultFile = std::make_unique<LockedEvidenceFile>(resultPath, AudioCloseFiles::sidecarBound);
            if (!audioCloseJsonEqual(readProtectedAudioCloseSidecar(*resultFile, AudioCloseCancel()), result))
                failAudioCloseOutcome("audio_close_independent_result_changed");
            verifyAudioCloseResultBinding(result, ticket.session, attempt, closeIntentSha256, false);

            // Only a JSON true counts. A missing member or the text "true" ends in a failed
            // outcome, with the result file left on disk and not named by it.
            if (result.value(QStringLiteral("success")) == QJsonValue(true)) {
                verifyAudioCloseResultBinding(result, ticket.session, attempt, closeIntentSha256, true);
                const QString resultSha256 = resultFile->sha256Hex();
                outcome = audioCloseOutcomeJson(attempt, closeIntentSha256, QString(), jsonDigest(result),
                                                resultSha256);
                collected = std::move(produced.leases);
            } else {
                outcome = audioCloseOutcomeJson(attempt, closeIntentSha256, failureReason(attempt), QJsonValue(),
                                                QJsonValue());
            }
        } catch (...) {
            // The result file may already exist at this point. It stays, and the failed outcome
            // carries null digests in place of its own.
            collected.clear();
            outcome = audioCloseOutcomeJson(attempt, closeIntentSha256, failureReason(attempt), QJsonValue(),
                                            QJsonValue());
        }
    }
    const bool completed = outcome.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("completed_result_preservation"));
    if (!completed)
        collected.clear();

    pending.writeProtected(outcome);
    // Identities are checked after the outcome is written and just before it gets its final name,
    // so that the check covers the whole time the files were relied on. A throw here leaves no
    // committed outcome.
    original.receipt->verifyIdentity();
    original.intentFile->verifyIdentity();
    closeIntent.verifyIdentity();
    if (resultFile)
        resultFile->verifyIdentity();
    // A completed outcome is built only after resultFile was opened and compared, so the pointer
    // is set here. The attempt and the result join the leases that came from the verification.
    if (completed) {
        collected.push_back(closeIntent.holdLease());
        collected.push_back(resultFile->holdLease());
    }
    // Leases are handed over before the commit and taken back if it throws, so a failed commit
    // leaves the caller with an empty list.
    if (leases)
        *leases = std::move(collected);
    try {
        pending.commitAs(audioCloseOutcomePath(ticket.root, sessionId));
    } catch (...) {
        if (leases)
            leases->clear();
        throw;
    }
    pending.close();
    return outcome;
}

QJsonObject commitFailedAudioClose(const NativeAudioCloseTicket &ticket, const QString &reason)
{
    // This check must come before the record is built: an empty reason would pass
    // audioCloseOutcomeJson and produce a completed outcome with null digests. It is not on the
    // list, so it is refused here.
    if (!isAllowedAudioCloseReason(reason))
        failAudioCloseOutcome("audio_close_reason_not_allowlisted");
    OriginalAudioIntent original(ticket.root, ticket.session, AudioCloseCancel());
    const int sessionId = requireAudioCloseSession(ticket.session);
    LockedEvidenceFile closeIntent(audioCloseIntentPath(ticket.root, sessionId), AudioCloseFiles::sidecarBound);
    const QJsonObject attempt = readAudioCloseAttempt(closeIntent, ticket.session, original, AudioCloseCancel());
    requireUnchangedSinceBegin(ticket, original, attempt);
    const QString outcomePath = audioCloseOutcomePath(ticket.root, sessionId);
    // Looked at before the reservation, so a close that already has its outcome does not gain a
    // new pending file. A result file does not stop this path.
    if (audioCloseNameTaken(outcomePath))
        failAudioCloseOutcome("audio_close_outcome_never_overwritten");
    AudioCloseOutput pending(audioClosePendingPath(ticket.root, sessionId));
    const QJsonObject outcome = audioCloseOutcomeJson(attempt, closeIntent.sha256Hex(), reason, QJsonValue(), QJsonValue());
    pending.writeProtected(outcome);
    original.receipt->verifyIdentity();
    original.intentFile->verifyIdentity();
    closeIntent.verifyIdentity();
    pending.commitAs(outcomePath);
    pending.close();
    return outcome;
}

QJsonObject commitInterruptedAudioClose(const QString &root, const QJsonObject &preparedSession)
{
    const int sessionId = requireAudioCloseSession(preparedSession);
    const qint64 startedNs = AudioCloseOutput::processStartNs();
    // Without a known start time nothing can be shown to be older than this process.
    if (startedNs <= 0)
        failAudioCloseOutcome("audio_close_interruption_unproven");
    // Has to run before closeIntent is opened below: flock locks conflict between separate opens
    // even inside one process, so this function's own locked read could make the abandoned attempt
    // look busy.
    requireAbandonedCloseAttempt(audioCloseIntentPath(root, sessionId), startedNs);

    OriginalAudioIntent original(root, preparedSession, AudioCloseCancel());
    LockedEvidenceFile closeIntent(audioCloseIntentPath(root, sessionId), AudioCloseFiles::sidecarBound);
    // No ticket survives from the killed process, so unlike the other two writers this one has
    // nothing to compare with the attempt and relies on readAudioCloseAttempt alone.
    const QJsonObject attempt = readAudioCloseAttempt(closeIntent, preparedSession, original, AudioCloseCancel());
    const QString outcomePath = audioCloseOutcomePath(root, sessionId);
    if (audioCloseNameTaken(outcomePath))
        failAudioCloseOutcome("audio_close_outcome_never_overwritten");
    const QString pendingPath = audioClosePendingPath(root, sessionId);
    // A close killed while verifying left no reservation, so one is created; a close killed later
    // left one, which is taken over under the start-time condition. If the name appears between
    // check and creation, creating it new fails.
    std::unique_ptr<AudioCloseOutput> pending = audioCloseNameTaken(pendingPath)
        ? std::make_unique<AudioCloseOutput>(pendingPath, AudioCloseOutput::AbandonedReservation{startedNs})
        : std::make_unique<AudioCloseOutput>(pendingPath);
    const QJsonObject outcome = audioCloseOutcomeJson(attempt, closeIntent.sha256Hex(),
                                                      QStringLiteral("interrupted_close"), QJsonValue(), QJsonValue());
    pending->writeProtected(outcome);
    original.receipt->verifyIdentity();
    original.intentFile->verifyIdentity();
    closeIntent.verifyIdentity();
    pending->commitAs(outcomePath);
    pending->close();
    return outcome;
}

QJsonObject verifyAudioCloseOutcome(const QString &root, const QJsonObject &preparedSession,
                                    const QJsonObject &suppliedResult, const AudioCloseCancel &isCancelled)
{
    throwIfAudioCloseCancelled(isCancelled);
    OriginalAudioIntent original(root, preparedSession, isCancelled);
    const int sessionId = requireAudioCloseSession(preparedSession);
    LockedEvidenceFile closeIntent(audioCloseIntentPath(root, sessionId), AudioCloseFiles::sidecarBound);
    const QJsonObject attempt = readAudioCloseAttempt(closeIntent, preparedSession, original, isCancelled);
    // A commit renames the pending file away, so a name still present means a close that is
    // running or stopped before its commit. It is refused even when an outcome exists.
    if (audioCloseNameTaken(audioClosePendingPath(root, sessionId)))
        failAudioCloseOutcome("audio_close_pending_unverified");

    LockedEvidenceFile outcomeFile(audioCloseOutcomePath(root, sessionId), AudioCloseFiles::sidecarBound);
    const QJsonObject stored = readProtectedAudioCloseSidecar(outcomeFile, isCancelled);
    const QString closeIntentSha256 = closeIntent.sha256Hex(isCancelled);

    const QString resultPath = audioCloseResultPath(root, sessionId);
    std::unique_ptr<LockedEvidenceFile> resultFile;
    QJsonObject expected;
    if (suppliedResult.isEmpty()) {
        const QJsonValue reason = stored.value(QStringLiteral("reason"));
        // The stored reason is fed back into the expected record, so it must be vetted first; an
        // empty one would make that record a completed one. The comparison then proves the other
        // members, not why the close failed.
        if (stored.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("failed_result_preservation"))
            || !reason.isString() || !isAllowedAudioCloseReason(reason.toString()))
            failAudioCloseOutcome("audio_close_diagnostics_require_failed_outcome");
        // A failed close may have left a result file. It is opened only for the identity check at
        // the end, and its content is not compared.
        if (audioCloseNameTaken(resultPath))
            resultFile = std::make_unique<LockedEvidenceFile>(resultPath, AudioCloseFiles::sidecarBound);
        expected = audioCloseOutcomeJson(attempt, closeIntentSha256, reason.toString(), QJsonValue(), QJsonValue());
    } else {
        if (stored.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("completed_result_preservation")))
            failAudioCloseOutcome("audio_close_result_has_no_completed_outcome");
        resultFile = std::make_unique<LockedEvidenceFile>(resultPath, AudioCloseFiles::sidecarBound);
        if (!audioCloseJsonEqual(readProtectedAudioCloseSidecar(*resultFile, isCancelled), suppliedResult))
            failAudioCloseOutcome("audio_close_supplied_result_changed");
        verifyAudioCloseResultBinding(suppliedResult, preparedSession, attempt, closeIntentSha256, true);
        // The JSON digest comes from the supplied result, just shown equal to the stored one,
        // while the ciphertext hash comes from the file on disk.
        expected = audioCloseOutcomeJson(attempt, closeIntentSha256, QString(), jsonDigest(suppliedResult),
                                         resultFile->sha256Hex(isCancelled));
    }
    // Comparing whole records also catches extra or missing members, which checking single fields
    // would miss.
    if (!audioCloseJsonEqual(stored, expected))
        failAudioCloseOutcome("audio_close_outcome_binding_changed");

    original.receipt->verifyIdentity();
    original.intentFile->verifyIdentity();
    closeIntent.verifyIdentity();
    outcomeFile.verifyIdentity();
    if (resultFile)
        resultFile->verifyIdentity();
    // Asked once more so that a cancellation during the last checks is not answered with a proven
    // outcome.
    throwIfAudioCloseCancelled(isCancelled);
    return stored;
}
