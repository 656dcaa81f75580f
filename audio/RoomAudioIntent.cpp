/*
 * Builds the intent document for a room recording and stores it beside the session's receipt.
 * writeRoomAudioIntent calls buildRoomAudioIntent before it works out a path or writes, so a
 * refused session, authorization, offset or format leaves no file behind. Sessions accepted by
 * isNativePreparedSession6 go further: the stored file is locked, read back, compared and hashed,
 * in that order, so that the digest belongs to bytes held under the lock.
 */
#include "audio/RoomAudioIntent.h"

#include "audio/AudioCloseFiles.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/RoomAudioSession.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"

#include <QUuid>

namespace {

const char *const estimatedTiming = "estimated_host_request_not_verified_speech_or_device_clock";

}

// Each call draws a new UUID for intent_id, so two calls with equal arguments give different
// documents. Build once and pass that object on if it must later compare equal to the stored one.
QJsonObject buildRoomAudioIntent(const QJsonObject &preparedSession, const QJsonObject &format,
                                 qint64 hostRequestMs, bool freshAuthorizationDeclared)
{
    requireProtectedRoomAudioSession(preparedSession);
    if (!freshAuthorizationDeclared)
        throw KestrilonNext::Error(QStringLiteral("Fresh session recording authorization is required"));
    // Both ends are allowed: 0 and hostOffsetBound itself pass, -1 does not.
    if (hostRequestMs < 0 || hostRequestMs > AudioCloseFiles::hostOffsetBound)
        throw KestrilonNext::Error(QStringLiteral("Invalid room audio host offset"));
    validatePreparedRoomAudioFormat(format);

    const QJsonValue sessionId = preparedSession.value(QStringLiteral("session_id"));
    QJsonObject intent{
        {QStringLiteral("contract"), QStringLiteral("native-room-audio-intent-1")},
        {QStringLiteral("session_id"), sessionId},
        {QStringLiteral("session_digest"), jsonDigest(preparedSession)},
        {QStringLiteral("intent_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("fresh_authorization_declared"), true},
        {QStringLiteral("host_request_ms"), hostRequestMs},
        {QStringLiteral("timing"), QLatin1String(estimatedTiming)},
        {QStringLiteral("source_write_performed"), false},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("device_id"), format.value(QStringLiteral("device_id"))},
        {QStringLiteral("device_label"), format.value(QStringLiteral("device_label"))},
        {QStringLiteral("channels"), format.value(QStringLiteral("channels"))},
        {QStringLiteral("sample_rate"), format.value(QStringLiteral("sample_rate"))},
        {QStringLiteral("bits_per_sample"), format.value(QStringLiteral("bits_per_sample"))}};
    // insert() replaces the value under an existing key, so contract and timing set above are
    // overwritten here, while the earlier timing text lives on under legacy_offsets_timing.
    if (isNativePreparedSession6(preparedSession)) {
        intent.insert(QStringLiteral("contract"), QStringLiteral("native-room-audio-intent-2"));
        intent.insert(QStringLiteral("room_audio_host_clock_required"), true);
        intent.insert(QStringLiteral("source_clock"), preparedSession.value(QStringLiteral("source_clock")));
        // The id is read as a double and cast to an integer so that the name carries no fraction
        // or exponent: session 42 gives "audio-42.native-host-clock.jsonl".
        intent.insert(QStringLiteral("host_clock_file"),
                      QStringLiteral("audio-%1.native-host-clock.jsonl").arg(qint64(sessionId.toDouble())));
        intent.insert(QStringLiteral("timing"),
                      QStringLiteral("required_host_buffer_observations_not_sample_or_speech_time"));
        intent.insert(QStringLiteral("legacy_offsets_timing"), QLatin1String(estimatedTiming));
    }
    return intent;
}

RoomAudioIntentAdmission writeRoomAudioIntent(const QString &folder, const QJsonObject &preparedSession,
                                              const QJsonObject &format, qint64 hostRequestMs,
                                              bool freshAuthorizationDeclared)
{
    RoomAudioIntentAdmission admission;
    admission.intent = buildRoomAudioIntent(preparedSession, format, hostRequestMs, freshAuthorizationDeclared);
    admission.path = preparedSessionFilePath(folder, preparedSession) + QStringLiteral(".audio-intent");
    writeSessionSidecar(admission.path, admission.intent);
    // On this return reservation is null and admissionSha256 is empty.
    if (!isNativePreparedSession6(preparedSession))
        return admission;

    admission.reservation = std::make_unique<LockedEvidenceFile>(admission.path, AudioCloseFiles::sidecarBound);
    // The comparison runs after the lock is taken, so it covers the file that stays held. A throw
    // destroys admission and its reservation with it.
    if (!audioCloseJsonEqual(readSessionSidecar(admission.path), admission.intent))
        throw KestrilonNext::Error(QStringLiteral("Audio intent changed before input admission"));
    // Taken over the stored bytes, not the JSON value, because equal JSON can be stored as
    // different bytes.
    admission.admissionSha256 = admission.reservation->sha256Hex();
    admission.reservation->verifyIdentity();
    return admission;
}
