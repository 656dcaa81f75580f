#pragma once

#include "audio/AudioCloseFiles.h"
#include "audio/NativeAudioCloseTicket.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The outcome "<receipt>.audio-close-outcome" ("native-room-audio-close-attempt-outcome-1") that
// ends every close: written into the exclusive reservation "<receipt>.audio-close-pending",
// verified there and committed by a rename that never replaces.

// "cancelled", "verification_failed", "thread_start_failed", "input_close_failed",
// "interrupted_close".
bool isAllowedAudioCloseReason(const QString &reason);

// The outcome document; an empty reason makes it completed with the two result digests, a reason
// makes it failed with null digests ("audio_close_reason_not_allowlisted" for an unknown reason).
QJsonObject audioCloseOutcomeJson(const QJsonObject &attempt, const QString &closeIntentCiphertextSha256,
                                  const QString &reason, const QJsonValue &resultDigest,
                                  const QJsonValue &resultCiphertextSha256);

// The body of a begun close: verifies the recording, reserves, writes the -3 result and commits
// the outcome. The reservation is made after the verification; a cancellation acts only during the
// verification, and from the reservation on the close runs to its commit. `leases` (when given) receives the leases of a completed
// close and is emptied otherwise.
QJsonObject runAudioClose(const NativeAudioCloseTicket &ticket, const AudioCloseCancel &isCancelled,
                          AudioCloseLeases *leases = nullptr);

// Commits a failed outcome with an allowed reason for a begun close. Never cancels.
QJsonObject commitFailedAudioClose(const NativeAudioCloseTicket &ticket, const QString &reason);

// The road out of a close that was killed: when the session's close attempt was begun before this
// process started, no running close holds it, no outcome exists and the reservation is either
// absent or empty and abandoned (AudioCloseOutput::AbandonedReservation), commits the failed
// outcome "interrupted_close" bound to the attempt on disk and returns it. An existing result file
// stays and is not named. "audio_close_interruption_unproven", "audio_close_outcome_never_overwritten",
// "audio_close_pending_or_existing_never_retried" and the errors of reading the attempt.
QJsonObject commitInterruptedAudioClose(const QString &root, const QJsonObject &preparedSession);

// Proves the committed outcome of a session again from the files on disk and returns it. An empty
// supplied result asks for a failed outcome, a non-empty one for the completed outcome of exactly
// that result. Changes nothing.
QJsonObject verifyAudioCloseOutcome(const QString &root, const QJsonObject &preparedSession,
                                    const QJsonObject &suppliedResult, const AudioCloseCancel &isCancelled);
