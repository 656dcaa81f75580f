/*
 * Decides whether a prepared session and its audio format are fit for protected room audio. The
 * checks read the JSON strictly: a flag must be a JSON true and a count a whole JSON number, with
 * no conversion from text. The require and validate functions throw through failRoomAudioSession,
 * while positiveSessionId and audioCancelRequested report by return value.
 */
#include "evidence/RoomAudioSession.h"

#include "evidence/KestrilonNextError.h"

#include <QJsonValue>

#include <cmath>

namespace {

[[noreturn]] void failRoomAudioSession(const char *message)
{
    throw KestrilonNext::Error(QString::fromLatin1(message));
}

bool isTrue(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

}

bool isNativePreparedSession6(const QJsonObject &preparedSession)
{
    return preparedSession.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-prepared-session-6"));
}

void requireProtectedRoomAudioSession(const QJsonObject &preparedSession)
{
    const QJsonValue contract = preparedSession.value(QStringLiteral("contract"));
    const bool four = contract == QJsonValue(QStringLiteral("native-prepared-session-4"));
    const bool six = isNativePreparedSession6(preparedSession);
    // Only contract 4 passes without source_clock_required; an unknown contract fails here with
    // the same message as a missing flag.
    if (!four) {
        const bool five = contract == QJsonValue(QStringLiteral("native-prepared-session-5"));
        if ((!five && !six) || !isTrue(preparedSession, "source_clock_required"))
            failRoomAudioSession("This session does not require protected room audio");
    }
    if (!isTrue(preparedSession, "room_audio_required") || !isTrue(preparedSession, "recording_content_digest_required")
        || !isTrue(preparedSession, "recording_finalization_required"))
        failRoomAudioSession("This session does not require protected room audio");
    // Contract 6 needs the flag set to true. For 4 and 5 the key must be absent, so even a false
    // value is refused.
    const bool hostClock = six ? isTrue(preparedSession, "room_audio_host_clock_required")
                               : !preparedSession.contains(QStringLiteral("room_audio_host_clock_required"));
    if (!hostClock)
        failRoomAudioSession("Room audio host-clock requirement cannot be downgraded or retrofitted");
}

qint64 requireJsonWholeNumber(const QJsonObject &object, const QString &key, qint64 bound)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        failRoomAudioSession("Invalid room audio count or time");
    const double number = value.toDouble();
    // The floor comparison refuses fractions such as 2.5. With the range known, the cast below
    // cannot overflow.
    if (!std::isfinite(number) || number < 0.0 || std::floor(number) != number || number > double(bound))
        failRoomAudioSession("Invalid room audio count or time");
    return static_cast<qint64>(number);
}

void validatePreparedRoomAudioFormat(const QJsonObject &format)
{
    // The bounds decide which message appears: a sample rate of 96000 already fails here as an
    // invalid count, while 32000 gets through to the unsupported format below.
    const qint64 channels = requireJsonWholeNumber(format, QStringLiteral("channels"), 2);
    const qint64 sampleRate = requireJsonWholeNumber(format, QStringLiteral("sample_rate"), 48000);
    const qint64 bits = requireJsonWholeNumber(format, QStringLiteral("bits_per_sample"), 16);
    if ((channels != 1 && channels != 2) || (sampleRate != 44100 && sampleRate != 48000) || bits != 16)
        failRoomAudioSession("Unsupported prepared room audio format");
    // Called for its check alone; the value is not needed here.
    requireJsonWholeNumber(format, QStringLiteral("device_id"), 4294967294LL);
    const QJsonValue label = format.value(QStringLiteral("device_label"));
    if (!label.isString() || label.toString().trimmed().isEmpty())
        failRoomAudioSession("Room microphone label required");
}

int positiveSessionId(const QJsonObject &preparedSession)
{
    const QJsonValue value = preparedSession.value(QStringLiteral("session_id"));
    const int id = value.toInt(0);
    // toInt(0) already yields 0 for text, for 3.5 and for numbers beyond int, so these fail at id
    // >= 1.
    return value.isDouble() && id >= 1 && value.toDouble() == double(id) ? id : 0;
}

bool audioCancelRequested(const std::function<bool()> &cancel)
{
    if (!cancel)
        return false;
    try {
        return cancel();
    } catch (...) {
        return true;
    }
}

void checkAudioVerificationCancel(const std::function<bool()> &cancel)
{
    if (audioCancelRequested(cancel))
        failRoomAudioSession("Audio verification cancelled; retain pending evidence");
}
