#pragma once

#include "evidence/LockedEvidenceFile.h"
#include "evidence/PcmFinalState.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>

// Everything one room-audio close needs, frozen by the examination window when it stops the
// recording. Immutable once built; shared as a pointer to const. Only the intent lease is shared
// by copies.
struct NativeAudioCloseTicket
{
    QString root;                // the sessions folder
    QJsonObject session;         // the prepared-session record
    QJsonObject intent;          // the room-audio intent written for the session
    QJsonObject writerSummary;   // host-clock sessions: RoomAudioController::statusFor of the generation
    PcmFinalState pcm;           // RoomAudioController::stopOwned of the generation
    std::uint64_t generation = 0; // 0 when the input was never opened
    bool inputReleased = false;
    qint64 hostStopRequestMs = 0;
    QString originalIntentCiphertextSha256; // host-clock sessions: the intent's admission digest
    QString closeError;          // "", "audio_intent_lease_failed" or "audio_intent_lease_unavailable"
    std::shared_ptr<LockedEvidenceFile::HeldLease> intentLease; // host-clock sessions; may be empty
};

// The "native-room-audio-close-ticket-1" form of a ticket after its build checks; throws
// KestrilonNext::Error with the user sentences of the checks and of the session and format rules.
QJsonObject audioCloseTicketJson(const NativeAudioCloseTicket &ticket);

// Proves a ticket JSON read back from disk against the session, the intent and the intent's
// ciphertext digest; throws the "audio_close_..." codes.
void validateAudioCloseTicketJson(const QJsonObject &ticketJson, const QJsonObject &preparedSession,
                                  const QJsonObject &intent, const QString &intentCiphertextSha256);

// The input was released without a close error, the PCM writer reports a clean close, and the
// generation is not 0.
bool ticketReportsSuccessfulClose(const QJsonObject &ticketJson);
