/*
 * Turns a close ticket into a result document, and separately checks a finished result against the
 * close attempt it names. verifyRoomAudioResult first weighs what the ticket itself reports; only
 * when that is a success does deepVerification read the files, fill a DeepOutcome and collect
 * leases, and the JSON is then built from that outcome. verifyAudioCloseResultBinding works on
 * JSON values alone and tells a caller what disagreed through the code it throws.
 */
#include "audio/RoomAudioResult.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/RoomAudioSession.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"

namespace {

[[noreturn]] void failRoomAudioResult(const char *code)
{
    throw KestrilonNext::Error(QString::fromLatin1(code));
}

// Stops the deep verification; caught by it.
struct DeepVerificationStopped
{
};

// The thrown type carries no text, so which check stopped the verification is not recorded;
// verifyRoomAudioResult reports one code per session kind for all of them.
void requireDeep(bool condition)
{
    if (!condition)
        throw DeepVerificationStopped();
}

struct DeepOutcome
{
    // Set from the ticket's own report before deepVerification runs. The host-clock branch leaves
    // it alone and signals failure by throwing; the other branch also lowers it when the readback
    // fails.
    bool verified = true;
    QString error;
    QString wavSha256;
    QString intentSha256;
};

// Call it only for a ticket that reports success. It ends in one of three ways: normally, by an
// exception, or with out.verified false and a readback code in out.error. Leases added before an
// exception stay in the caller's list.
void deepVerification(const NativeAudioCloseTicket &ticket, const AudioCloseCancel &isCancelled, bool hostClock,
                      DeepOutcome &out, AudioCloseLeases &leases)
{
    requireDeep(!isAudioCloseCancelled(isCancelled));

    const QString receiptPath = preparedSessionFilePath(ticket.root, ticket.session);
    const QString intentPath = receiptPath + QStringLiteral(".audio-intent");
    // Opened before its JSON is read and kept until the end, so the file compared here is the one
    // whose lease is handed on.
    LockedEvidenceFile receipt(receiptPath, AudioCloseFiles::sidecarBound);
    requireDeep(audioCloseJsonEqual(readSessionSidecar(receiptPath), ticket.session));

    if (hostClock) {
        // Must precede the next line, which dereferences the lease.
        requireDeep(ticket.intentLease != nullptr);
        ticket.intentLease->verifyIdentity();
        // The lease must be on this session's intent, not on some other file with the same digest.
        requireDeep(ticket.intentLease->path() == intentPath);
        // Built on the ticket's existing lease instead of opening the path again, so the hold on
        // the intent is carried on from the ticket.
        LockedEvidenceFile intentFile(ticket.intentLease);
        requireDeep(audioCloseJsonEqual(readSessionSidecar(intentPath), ticket.intent));
        // The JSON comparison alone would accept a file rewritten with other bytes but equal
        // content; the digest of the stored bytes does not.
        const QString intentSha256 = intentFile.sha256Hex(isCancelled);
        requireDeep(intentSha256 == ticket.originalIntentCiphertextSha256);
        out.intentSha256 = intentSha256;

        // The expected state comes from the ticket's PCM state and writer summary, not from the
        // files it is about to be checked against.
        const QJsonObject expected = expectedPcmFinalState(ticket.pcm, ticket.writerSummary);
        const QJsonObject observed = verifyClosedRoomAudio(ticket.root, ticket.session, ticket.intent,
                                                           QString::number(ticket.generation), ticket.writerSummary,
                                                           expected, isCancelled, &leases);
        // A missing member yields an undefined value, which never equals a string, so an absent
        // hash fails as well.
        requireDeep(observed.value(QStringLiteral("pcm_sha256")) == QJsonValue(ticket.pcm.pcm_sha256));
        out.wavSha256 = observed.value(QStringLiteral("wav_sha256")).toString();
        intentFile.verifyIdentity();
        leases.push_back(intentFile.holdLease());
    } else {
        const QString wavPath = roomAudioWavPath(ticket.root, ticket.session);
        LockedEvidenceFile intentFile(intentPath, AudioCloseFiles::sidecarBound);
        // The WAV is held before the readback opens it by path and is checked for identity
        // afterwards, so the hash and the lease concern the same file.
        LockedEvidenceFile wav(wavPath, AudioCloseFiles::wavBound);
        requireDeep(audioCloseJsonEqual(readSessionSidecar(intentPath), ticket.intent));
        const RoomAudioReadback readback =
            verifyRoomAudioReadback(wavPath, ticket.intent.value(QStringLiteral("channels")).toInt(),
                                    ticket.intent.value(QStringLiteral("sample_rate")).toInt(), 16, ticket.pcm,
                                    isCancelled);
        // A failed readback is recorded instead of thrown, which lets its specific code reach the
        // result. The checks below still run, and an exception from them replaces that code with
        // the general one.
        out.verified = readback.ok;
        out.error = readback.code;
        out.wavSha256 = readback.ok ? readback.wav_sha256 : QString();
        intentFile.verifyIdentity();
        wav.verifyIdentity();
        leases.push_back(intentFile.holdLease());
        leases.push_back(wav.holdLease());
    }

    receipt.verifyIdentity();
    leases.push_back(receipt.holdLease());
    // Asked once more at the end, so that a cancellation arriving during the reads still prevents
    // a success.
    requireDeep(!isAudioCloseCancelled(isCancelled));
}

}

RoomAudioVerification verifyRoomAudioResult(const NativeAudioCloseTicket &ticket, const AudioCloseCancel &isCancelled)
{
    // Called for its checks only; the returned value is dropped. It stands outside the try block,
    // so its exceptions reach the caller.
    audioCloseTicketJson(ticket);
    const bool hostClock = isNativePreparedSession6(ticket.session);

    DeepOutcome deep;
    // All three conditions must hold before any file is read. Otherwise the lease list stays empty
    // and the result reports the failure.
    deep.verified = ticket.pcm.success && ticket.inputReleased && ticket.closeError.isEmpty();
    // A close error takes precedence over the PCM error when both are present.
    deep.error = ticket.closeError.isEmpty() ? ticket.pcm.error : ticket.closeError;
    RoomAudioVerification verification;
    if (deep.verified) {
        try {
            deepVerification(ticket, isCancelled, hostClock, deep, verification.leases);
        } catch (...) {
            // Cancellation, a failed check and an I/O exception all end here, and the error text
            // set so far is overwritten.
            deep.verified = false;
            deep.error = hostClock ? QStringLiteral("audio_host_observations_failed")
                                   : QStringLiteral("audio_file_verification_failed");
        }
    }
    // Reached, for example, when the PCM state succeeded with no error and closeError is empty but
    // inputReleased is false: nothing above supplied a text, and a failed result must not carry an
    // empty one.
    if (!deep.verified && deep.error.isEmpty())
        deep.error = QStringLiteral("audio_input_not_released");

    // Counts and flags are reported even on failure, but both hashes are blank unless verification
    // passed. The generation is written as decimal text because a double holds integers exactly
    // only up to 2^53.
    QJsonObject result{
        {QStringLiteral("contract"), QStringLiteral("native-room-audio-result-1")},
        {QStringLiteral("session_id"), ticket.session.value(QStringLiteral("session_id"))},
        {QStringLiteral("session_digest"), jsonDigest(ticket.session)},
        {QStringLiteral("intent_digest"), jsonDigest(ticket.intent)},
        {QStringLiteral("generation"), QString::number(ticket.generation)},
        {QStringLiteral("finalized"), true},
        {QStringLiteral("success"), deep.verified},
        {QStringLiteral("input_released"), ticket.inputReleased},
        {QStringLiteral("flushed"), ticket.pcm.flushed},
        {QStringLiteral("data_bytes"), qint64(ticket.pcm.data_bytes)},
        {QStringLiteral("acknowledged_data_bytes"), qint64(ticket.pcm.acknowledged_data_bytes)},
        {QStringLiteral("frames"), qint64(ticket.pcm.frames)},
        {QStringLiteral("file_bytes"), qint64(ticket.pcm.file_bytes)},
        {QStringLiteral("host_stop_request_ms"), ticket.hostStopRequestMs},
        {QStringLiteral("pcm_sha256"), deep.verified ? ticket.pcm.pcm_sha256 : QString()},
        {QStringLiteral("wav_sha256"), deep.verified ? deep.wavSha256 : QString()},
        {QStringLiteral("error"), deep.error},
        {QStringLiteral("source_write_performed"), false},
        {QStringLiteral("professional_ready"), false}};
    if (hostClock) {
        result.insert(QStringLiteral("contract"), QStringLiteral("native-room-audio-result-2"));
        result.insert(QStringLiteral("room_audio_host_clock_required"), true);
        result.insert(QStringLiteral("intent_ciphertext_sha256"),
                      deep.verified ? ticket.originalIntentCiphertextSha256 : QString());
        // An empty summary is stored as null. verifyAudioCloseResultBinding turns null back into
        // an empty object before hashing, so the two forms give the same digest.
        result.insert(QStringLiteral("host_clock_writer_summary"),
                      ticket.writerSummary.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(ticket.writerSummary));
        // Three cases: no summary gives null, a summary with the member gives its value, and a
        // summary without it leaves the key out altogether.
        if (ticket.writerSummary.isEmpty())
            result.insert(QStringLiteral("retained_bytes"), QJsonValue(QJsonValue::Null));
        else if (ticket.writerSummary.contains(QStringLiteral("retained_bytes")))
            result.insert(QStringLiteral("retained_bytes"), ticket.writerSummary.value(QStringLiteral("retained_bytes")));
        result.insert(QStringLiteral("timing"),
                      QStringLiteral("closed_pcm_bytes_and_host_observations_not_sample_or_room_coverage"));
        // These stay false even when success is true, so a successful result does not extend to
        // any of them.
        for (const char *claim : {"caller_acknowledgement_verified", "power_loss_durability_verified",
                                  "sample_time_verified", "speech_timing_verified", "shared_clock_verified",
                                  "device_time_verified", "physical_microphone_state_verified", "authenticated"})
            result.insert(QLatin1String(claim), false);
    }
    verification.result = result;
    return verification;
}

// The checks run from binding to counts to writer summary to success, and the first that fails
// decides the code. A result can therefore be well bound and still be refused for recording a
// failed close.
void verifyAudioCloseResultBinding(const QJsonObject &result, const QJsonObject &preparedSession,
                                   const QJsonObject &attempt, const QString &closeIntentCiphertextSha256,
                                   bool requireSuccess)
{
    const QJsonObject ticket = attempt.value(QStringLiteral("ticket_binding")).toObject();
    const QJsonObject pcm = ticket.value(QStringLiteral("pcm_state")).toObject();
    const bool hostClock = isNativePreparedSession6(preparedSession);
    const auto same = [&](const char *key, const QJsonObject &other) {
        return audioCloseJsonEqual(result.value(QLatin1String(key)), other.value(QLatin1String(key)));
    };

    // The outer contract is -3 for both session kinds; base_contract tells which producer form
    // lies beneath, -2 for host-clock sessions and -1 for the rest. The digest covers the whole
    // attempt, including the ticket_binding that later checks compare with.
    bool bound = result.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-room-audio-result-3"))
        && result.value(QStringLiteral("base_contract"))
            == QJsonValue(hostClock ? QStringLiteral("native-room-audio-result-2")
                                    : QStringLiteral("native-room-audio-result-1"))
        && result.value(QStringLiteral("close_attempt_required")) == QJsonValue(true)
        && result.value(QStringLiteral("close_attempt_digest")) == QJsonValue(jsonDigest(attempt))
        && result.value(QStringLiteral("close_attempt_ciphertext_sha256")) == QJsonValue(closeIntentCiphertextSha256);
    for (const char *key : {"session_id", "session_digest", "intent_digest", "generation", "host_stop_request_ms",
                            "input_released"})
        bound = bound && same(key, ticket);
    // For success and error only the type is checked here; their values are judged at the end.
    bound = bound && result.value(QStringLiteral("finalized")) == QJsonValue(true) && same("flushed", pcm)
        && result.value(QStringLiteral("success")).isBool() && result.value(QStringLiteral("error")).isString()
        && result.value(QStringLiteral("source_write_performed")) == QJsonValue(false)
        && result.value(QStringLiteral("professional_ready")) == QJsonValue(false);
    if (!bound)
        failRoomAudioResult("audio_close_result_binding_invalid");

    // Kept apart from the block above so that a changed count is reported under its own code.
    for (const char *key : {"data_bytes", "acknowledged_data_bytes", "frames", "file_bytes"}) {
        if (!same(key, pcm))
            failRoomAudioResult("audio_close_result_counts_changed");
    }

    if (hostClock) {
        // toObject() gives an empty object for null, so a missing summary must match the digest of
        // an empty object. Other JSON types are refused first, since they would also turn into an
        // empty object.
        const QJsonValue summary = result.value(QStringLiteral("host_clock_writer_summary"));
        if ((!summary.isObject() && !summary.isNull())
            || ticket.value(QStringLiteral("writer_summary_digest")) != QJsonValue(jsonDigest(summary.toObject())))
            failRoomAudioResult("audio_close_writer_summary_changed");
    }

    // An admitted failure ends here when success is not required. A result that claims success
    // goes on to the full check whatever requireSuccess says.
    if (!requireSuccess && result.value(QStringLiteral("success")) != QJsonValue(true))
        return;
    // A success must agree with the ticket, carry an empty error string and hold two well-formed
    // hashes; pcm_sha256 must also equal the one in the ticket.
    if (result.value(QStringLiteral("success")) != QJsonValue(true) || !ticketReportsSuccessfulClose(ticket)
        || result.value(QStringLiteral("error")) != QJsonValue(QString()) || !same("pcm_sha256", pcm)
        || !isSha256HexValue(result.value(QStringLiteral("pcm_sha256"))) || !isSha256HexValue(result.value(QStringLiteral("wav_sha256"))))
        failRoomAudioResult("audio_close_result_not_successful");
    if (hostClock) {
        // The digest must match the ticket and also have the form of a SHA-256, so two equal but
        // malformed values do not pass.
        const QJsonValue intentSha = result.value(QStringLiteral("intent_ciphertext_sha256"));
        if (!audioCloseJsonEqual(intentSha, ticket.value(QStringLiteral("original_intent_ciphertext_sha256")))
            || !isSha256HexValue(intentSha))
            failRoomAudioResult("audio_close_original_ciphertext_changed");
    }
}
