#pragma once

#include "audio/AudioCloseFiles.h"
#include "audio/NativeAudioCloseTicket.h"

#include <QJsonObject>
#include <QString>

class LockedEvidenceFile;
class OriginalAudioIntent;

// The close attempt "<receipt>.audio-close-intent" ("native-room-audio-close-attempt-1"): written
// once when a close begins, it embeds the ticket JSON and blocks every later begin of the session.

QJsonObject audioCloseAttemptJson(const QJsonObject &ticketJson, const QString &intentCiphertextSha256);

// Reads the attempt from the locked close-intent file and proves it rebuilds from its own ticket
// JSON and the original intent ("audio_close_intent_changed").
QJsonObject readAudioCloseAttempt(LockedEvidenceFile &closeIntentFile, const QJsonObject &preparedSession,
                                  const OriginalAudioIntent &original, const AudioCloseCancel &isCancelled);

// Writes the attempt of the ticket and returns it. Refuses a session whose pending, outcome or
// result file exists ("audio_close_existing_attempt_never_retried") or whose attempt exists
// ("audio_close_pending_or_existing_never_retried").
QJsonObject beginAudioCloseAttempt(const NativeAudioCloseTicket &ticket, const AudioCloseCancel &isCancelled);
