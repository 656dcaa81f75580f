/*
 * Builds, writes and reads back the record that marks a session's audio close as begun.
 * beginAudioCloseAttempt checks the ticket against the original intent, refuses a session with
 * traces of an earlier close and writes the record as a protected sidecar. readAudioCloseAttempt
 * takes the ticket out of a stored record, validates it and rebuilds the record from it. Both use
 * audioCloseAttemptJson, so changing its fields makes records already on disk fail the comparison.
 */
#include "audio/AudioCloseAttempt.h"

#include "audio/AudioCloseOutput.h"
#include "audio/OriginalAudioIntent.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"

QJsonObject audioCloseAttemptJson(const QJsonObject &ticketJson, const QString &intentCiphertextSha256)
{
    // The session fields repeat values of the embedded ticket and the others are constants, so
    // ticket and digest alone determine the record. The rebuild in readAudioCloseAttempt depends
    // on that.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-room-audio-close-attempt-1")},
        {QStringLiteral("session_id"), ticketJson.value(QStringLiteral("session_id"))},
        {QStringLiteral("session_digest"), ticketJson.value(QStringLiteral("session_digest"))},
        {QStringLiteral("ticket_binding"), ticketJson},
        {QStringLiteral("audio_intent_ciphertext_sha256"), intentCiphertextSha256},
        {QStringLiteral("status"), QStringLiteral("pending_not_completion")},
        {QStringLiteral("same_windows_account_required"), true},
        {QStringLiteral("source_write_performed"), false},
        {QStringLiteral("professional_ready"), false}};
}

QJsonObject readAudioCloseAttempt(LockedEvidenceFile &closeIntentFile, const QJsonObject &preparedSession,
                                  const OriginalAudioIntent &original, const AudioCloseCancel &isCancelled)
{
    const QJsonObject record = readProtectedAudioCloseSidecar(closeIntentFile, isCancelled);
    const QJsonObject ticketJson = record.value(QStringLiteral("ticket_binding")).toObject();
    validateAudioCloseTicketJson(ticketJson, preparedSession, original.intent, original.intentCiphertextSha256);
    // Comparing the whole record also catches a field outside the ticket that was altered, dropped
    // or added.
    if (!audioCloseJsonEqual(audioCloseAttemptJson(ticketJson, original.intentCiphertextSha256), record))
        throw KestrilonNext::Error(QStringLiteral("audio_close_intent_changed"));
    return record;
}

QJsonObject beginAudioCloseAttempt(const NativeAudioCloseTicket &ticket, const AudioCloseCancel &isCancelled)
{
    throwIfAudioCloseCancelled(isCancelled);
    const QJsonObject ticketJson = audioCloseTicketJson(ticket);
    OriginalAudioIntent original(ticket.root, ticket.session, isCancelled);
    // The ticket carries its own copy of the intent, which has to equal the one just read before
    // anything is written.
    if (!audioCloseJsonEqual(original.intent, ticket.intent))
        throw KestrilonNext::Error(QStringLiteral("audio_close_ticket_intent_changed"));
    validateAudioCloseTicketJson(ticketJson, ticket.session, original.intent, original.intentCiphertextSha256);

    const int sessionId = requireAudioCloseSession(ticket.session);
    for (const QString &path : {audioClosePendingPath(ticket.root, sessionId), audioCloseOutcomePath(ticket.root, sessionId),
                                audioCloseResultPath(ticket.root, sessionId)}) {
        // One taken name is enough to refuse, and a name that cannot be examined counts as taken.
        if (audioCloseNameTaken(path))
            throw KestrilonNext::Error(QStringLiteral("audio_close_existing_attempt_never_retried"));
    }
    const QJsonObject attempt = audioCloseAttemptJson(ticketJson, original.intentCiphertextSha256);
    throwIfAudioCloseCancelled(isCancelled);

    AudioCloseOutput output(audioCloseIntentPath(ticket.root, sessionId));
    output.writeProtected(attempt);
    // Checked after the write and before close(), so an attempt is not completed when the receipt
    // or intent it was validated against has been replaced meanwhile.
    original.receipt->verifyIdentity();
    original.intentFile->verifyIdentity();
    throwIfAudioCloseCancelled(isCancelled);
    output.close();
    return attempt;
}
