#pragma once

#include "audio/AudioCloseFiles.h"
#include "audio/NativeAudioCloseTicket.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The outcome "<receipt>.audio-close-outcome" ("native-room-audio-close-attempt-outcome-1") that
// ends every close: written into the exclusive reservation "<receipt>.audio-close-pending",
// verified there and committed by a rename that never replaces.

// "cancelled", "verification_failed", "thread_start_failed", "input_close_failed".
bool isAllowedAudioCloseReason(const QString &reason);

// The outcome document; an empty reason makes it completed with the two result digests, a reason
// makes it failed with null digests ("audio_close_reason_not_allowlisted" for an unknown reason).
QJsonObject audioCloseOutcomeJson(const QJsonObject &attempt, const QString &closeIntentCiphertextSha256,
                                  const QString &reason, const QJsonValue &resultDigest,
                                  const QJsonValue &resultCiphertextSha256);

// The body of a begun close: verifies the recording, writes the -3 result and commits the outcome.
// Once the reservation exists a cancellation acts only before the result file is created; from
// then on the close runs to its commit. `leases` (when given) receives the leases of a completed
// close and is emptied otherwise.
QJsonObject runAudioClose(const NativeAudioCloseTicket &ticket, const AudioCloseCancel &isCancelled,
                          AudioCloseLeases *leases = nullptr);

// Commits a failed outcome with an allowed reason for a begun close. Never cancels.
QJsonObject commitFailedAudioClose(const NativeAudioCloseTicket &ticket, const QString &reason);

// Proves the committed outcome of a session again from the files on disk and returns it. An empty
// supplied result asks for a failed outcome, a non-empty one for the completed outcome of exactly
// that result. Changes nothing.
QJsonObject verifyAudioCloseOutcome(const QString &root, const QJsonObject &preparedSession,
                                    const QJsonObject &suppliedResult, const AudioCloseCancel &isCancelled);
