/*
 * Decides whether a prepared-session receipt is well formed and still matches a classic database,
 * and makes new host clock records. The functions that take or load a receipt go through
 * validatePreparedSessionRecord, which ties the allowed flags to the contract version. Loading by
 * id then compares the database path and checks the session row, while the recovery identity
 * checks the row only.
 */
#include "next/handoff/PreparedSessionReceipt.h"

#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/PreparedStartChecks.h"
#include "next/handoff/PreparedTransfer.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QUuid>

#include <cmath>
#include <stdexcept>

namespace KestrilonNext {

namespace {

[[noreturn]] void failPreparedSessionReceipt(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

// Only a JSON true counts: a missing key, 1 or the text "true" gives false.
bool isTrue(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)) == QJsonValue(true);
}

// The record's "session_id" as an integer when it is an integral number, else `otherwise`.
qint32 integralOr(const QJsonValue &value, qint32 otherwise)
{
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined in C++. 7.0 gives 7, while 7.5, "7" and 3000000000 give the fallback.
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number || number < -2147483648.0
        || number > 2147483647.0)
        return otherwise;
    return qint32(number);
}

}

QJsonObject captureHostSourceClock()
{
    const std::uint64_t origin = qpcNow();
    const std::uint64_t frequency = MonotonicClock::frequency;
    // Zero stands for a counter that could not be read, so no clock record is made from it.
    if (origin == 0 || frequency == 0)
        throw std::runtime_error("Host monotonic source clock unavailable");
    // The ticks are written as text because a JSON number is held as a double, exact only up to
    // 2^53. A nanosecond count passes that after about 104 days.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("origin_ticks"), QString::number(origin)},
        {QStringLiteral("frequency"), QString::number(frequency)},
        {QStringLiteral("clock_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
    };
}

// The contract version fixes the flags. Version 1 has neither finalization nor digest, 2 has
// finalization only, and 3 to 6 need both. Version 4 also needs room audio, 5 needs a source clock
// with room audio optional, and 6 needs every flag, including the room audio host clock.
void validatePreparedSessionRecord(const QJsonObject &record, qint32 expectedId)
{
    if (expectedId < 1)
        failPreparedSessionReceipt("Positive integral prepared session ID required");
    if (requireExactJsonInteger(record.value(QStringLiteral("session_id")), true) != expectedId)
        failPreparedSessionReceipt("Positive integral prepared session ID required");
    requireExactJsonInteger(record.value(QStringLiteral("session_time")), false);

    const QString contract = record.value(QStringLiteral("contract")).toString();
    const bool contractText = record.value(QStringLiteral("contract")).isString();
    const auto is = [&](int version) {
        return contractText && contract == QStringLiteral("native-prepared-session-%1").arg(version);
    };
    if (is(6)) {
        if (!isTrue(record, "room_audio_host_clock_required") || !isTrue(record, "room_audio_required")
            || !isTrue(record, "source_clock_required") || !isTrue(record, "recording_content_digest_required")
            || !isTrue(record, "recording_finalization_required")
            || record.value(QStringLiteral("professional_ready")) != QJsonValue(false))
            failPreparedSessionReceipt("Room audio host clock requires the complete immutable session contract");
    } else if (record.contains(QStringLiteral("room_audio_host_clock_required"))) {
        failPreparedSessionReceipt("Historical receipt cannot acquire an inferred room audio host clock");
    }

    // False for versions 1 to 4 whatever their flags say, which sends a record carrying either
    // source clock key to the rejection below.
    const bool sourceClock = (is(5) || is(6)) && isTrue(record, "source_clock_required");
    if (sourceClock) {
        requireNativeSourceClock(record.value(QStringLiteral("source_clock")).toObject());
        if (!record.value(QStringLiteral("source_clock")).isObject())
            throw std::runtime_error("Invalid source clock contract");
    } else if (record.contains(QStringLiteral("source_clock_required"))
               || record.contains(QStringLiteral("source_clock"))) {
        failPreparedSessionReceipt("Historical receipt cannot acquire an inferred source clock");
    }

    const bool roomAudio = (is(4) || sourceClock) && isTrue(record, "room_audio_required");
    const bool finalization = isTrue(record, "recording_finalization_required");
    const bool digest = isTrue(record, "recording_content_digest_required");
    // Each group is one permitted combination. A version 2 record with the digest flag fails, as
    // does a version 5 record without its source clock, because no group accepts it.
    const bool shape = (is(1) && !finalization && !digest) || (is(2) && finalization && !digest)
        || ((is(3) || roomAudio) && finalization && digest) || (sourceClock && finalization && digest);
    if (!shape)
        failPreparedSessionReceipt("Wrong prepared session evidence or recording-finalization contract");
    // Room audio must be either in force or not mentioned: a version 3 record with the key set to
    // false is refused.
    if (!roomAudio && record.contains(QStringLiteral("room_audio_required")))
        failPreparedSessionReceipt("Wrong prepared session evidence or recording-finalization contract");

    validateTransferReceipt(record.value(QStringLiteral("transfer")).toObject());
}

void validatePreparedReceiptMetadata(const QJsonObject &record)
{
    const QJsonObject transfer = record.value(QStringLiteral("transfer")).toObject();
    const QJsonValue questions = transfer.value(QStringLiteral("binding")).toObject().value(QStringLiteral("questions"));
    const QJsonValue mapping = transfer.value(QStringLiteral("mapping"));
    // A value that is not an array counts as 0 questions and fails. These bounds come first, so an
    // oversized list is refused before the full validation runs.
    const int count = questions.toArray().size();
    if (!questions.isArray() || count < 1 || count > 1000 || !mapping.isArray()
        || mapping.toArray().size() != count)
        failPreparedSessionReceipt("Bounded prepared receipt metadata required");
    if (record.value(QStringLiteral("professional_ready")) != QJsonValue(false))
        failPreparedSessionReceipt("Receipt metadata is not professional qualification");
    // The fallback -1 fails the positive id check, so a record without a usable id cannot pass by
    // matching itself.
    validatePreparedSessionRecord(record, integralOr(record.value(QStringLiteral("session_id")), -1));
}

QJsonObject loadVerifiedPreparedReceipt(const QString &classicDatabase, const QString &sessionsFolder,
                                        qint32 sessionId)
{
    const QJsonObject record = readSessionSidecar(preparedReceiptPath(sessionsFolder, sessionId));
    // The id inside the record must equal the one asked for, so a receipt stored under another
    // session's file name is refused.
    validatePreparedSessionRecord(record, sessionId);
    const QJsonValue legacy = record.value(QStringLiteral("transfer")).toObject().value(QStringLiteral("legacy_database"));
    if (!legacy.isString() || legacy.toString() != requireExistingLocalFile(classicDatabase))
        failPreparedSessionReceipt("Prepared evidence belongs to another original database");
    ClassicDatabaseConnection connection(classicDatabase, true);
    verifySessionBinding(connection, record);
    return record;
}

QJsonObject buildRecoverySessionIdentity(const QString &classicDatabase, const QJsonObject &record)
{
    // The record is checked against its own id, as the caller supplies none; a missing id becomes
    // 0 and is rejected.
    validatePreparedSessionRecord(record, integralOr(record.value(QStringLiteral("session_id")), 0));
    {
        // The block closes the connection before the result is built.
        ClassicDatabaseConnection connection(classicDatabase, true);
        verifySessionBinding(connection, record);
    }
    // The digest is taken over the whole record, so the identity stands for this exact receipt: a
    // change to any field gives another digest.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-recovery-session-identity-1")},
        {QStringLiteral("session_digest"), jsonDigest(record)},
        {QStringLiteral("read_only"), true},
        {QStringLiteral("recovery_only"), true},
        {QStringLiteral("activation_allowed"), false},
        {QStringLiteral("professional_ready"), false},
    };
}

}
