#pragma once

#include "audio/AudioCloseFiles.h"
#include "audio/NativeAudioCloseTicket.h"

#include <QJsonObject>
#include <QString>

// The result "<receipt>.audio-result" of a room-audio close: "native-room-audio-result-1" (legacy
// sessions) or "-2" (host-clock sessions) as produced from a ticket, "-3" when bound to a close
// attempt.

struct RoomAudioVerification
{
    QJsonObject result;     // the producer result (-1 or -2)
    AudioCloseLeases leases; // on the files the verification read
};

// Builds the producer result of a ticket. Throws only for the ticket's own checks
// (audioCloseTicketJson); a failure or cancellation inside the deep verification of the files
// yields "success" false with an error text instead.
RoomAudioVerification verifyRoomAudioResult(const NativeAudioCloseTicket &ticket, const AudioCloseCancel &isCancelled);

// Proves a -3 result against its close attempt and the close-intent digest; with success required
// (or claimed), also that it records a proved successful close. Throws the "audio_close_..." codes.
void verifyAudioCloseResultBinding(const QJsonObject &result, const QJsonObject &preparedSession,
                                   const QJsonObject &attempt, const QString &closeIntentCiphertextSha256,
                                   bool requireSuccess);
