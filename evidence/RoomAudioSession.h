#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

// Rules on a prepared session and its room-audio format that the capture, the close and the
// evidence reader share. Failures throw KestrilonNext::Error with the user sentence.

// The session must require protected room audio: "native-prepared-session-4", or -5/-6 with the
// source clock required; room audio, content digest and finalization required; the host-clock
// requirement present exactly for -6.
void requireProtectedRoomAudioSession(const QJsonObject &preparedSession);

bool isNativePreparedSession6(const QJsonObject &preparedSession);

// channels 1 or 2, sample_rate 44100 or 48000, bits_per_sample 16, a whole device_id, a
// device_label that is not blank.
void validatePreparedRoomAudioFormat(const QJsonObject &format);

// A finite, non-negative, whole JSON number not above `bound`; else "Invalid room audio count or time".
qint64 requireJsonWholeNumber(const QJsonObject &object, const QString &key, qint64 bound);

// The session's "session_id" when it is a JSON number holding a whole number from 1 to INT_MAX;
// 0 otherwise (missing, text, fraction, zero or negative).
int positiveSessionId(const QJsonObject &preparedSession);

// Whether a room-audio cancellation check asks to stop: an empty check never does, a check that
// throws counts as a request.
bool audioCancelRequested(const std::function<bool()> &cancel);

// Throws "Audio verification cancelled; retain pending evidence" when the check answers true or throws.
void checkAudioVerificationCancel(const std::function<bool()> &cancel);
