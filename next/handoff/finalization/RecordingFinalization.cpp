/*
 * Decides whether the save result kept beside a prepared session belongs to the given receipt and
 * whether its numbers support the outcome it claims. The receipt's contract first selects the
 * result contract and the extra proofs that apply; then the sidecar is read and checked, and the
 * first mismatch throws. The three public functions share one inspection and differ in the cancel
 * callback and in whether room audio is proved. A well-formed result that reports a failed
 * recording is returned too, so a caller must look at its success field.
 */
#include "next/handoff/finalization/RecordingFinalization.h"

#include "audio/AudioCloseFiles.h"
#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/StrictEvidenceJson.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"

#include <QJsonValue>

#include <cmath>

namespace KestrilonNext {

namespace {

[[noreturn]] void fail(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

// 2^53 - 1: up to here a double holds each whole number exactly. JSON numbers arrive as doubles,
// so a larger count could already have been rounded to a neighbour.
constexpr double maximumExactInteger = 9007199254740991.0;

// Only a JSON true counts; a missing key, the number 1 or the string "true" gives false.
bool isTrue(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

// Takes whole numbers from 0 to maximumExactInteger; -1, 2.5 and the string "3" are refused.
bool exactCount(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number >= 0 && number <= maximumExactInteger && std::floor(number) == number;
}

// A missing or non-numeric value reads as 0 here, so result fields go through exactCount before
// this is used on them.
double number(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toDouble();
}

void checkCancel(const std::function<bool()> &cancel)
{
    if (!cancel)
        return;
    // Starts as true and stays so when the callback throws: the caller then gets the cancellation
    // error and not the callback's own exception.
    bool stop = true;
    try {
        stop = cancel();
    } catch (...) {
        stop = true;
    }
    if (stop)
        fail("Recording finalization inspection cancelled");
}

}

namespace {

QJsonObject inspect(const QString &sessionsFolder, const QJsonObject &receipt, const std::function<bool()> &cancel,
                    bool proveRoomAudio)
{
    checkCancel(cancel);
    const QString contract = receipt.value(QStringLiteral("contract")).toString();
    const bool six = contract == QLatin1String("native-prepared-session-6");
    if (six) {
        // Narrowed to 32 bits only once it is known to be whole and in range; 1.5 or a string is
        // passed on as 0, outside the range 1 to 2147483647.
        const QJsonValue id = receipt.value(QStringLiteral("session_id"));
        const double value = id.toDouble();
        const qint32 sessionId = id.isDouble() && std::floor(value) == value && value >= 1 && value <= 2147483647.0
            ? qint32(value)
            : 0;
        validatePreparedSessionRecord(receipt, sessionId);
    } else if (receipt.contains(QStringLiteral("room_audio_host_clock_required"))) {
        // For contracts other than 6 the mere presence of the key is refused, even with the value
        // false.
        fail("Historical finalization cannot acquire an audio clock requirement");
    }

    // Contracts 5 and 6 alone can require a source clock; under another contract the flag has no
    // effect.
    const bool sourceClock = (contract == QLatin1String("native-prepared-session-5") || six)
        && isTrue(receipt, "source_clock_required");
    if (sourceClock)
        requireNativeSourceClock(receipt.value(QStringLiteral("source_clock")).toObject());
    // Contract 3 needs only its digest flag, contract 4 also needs room_audio_required, and 5 and
    // 6 need the source clock. A contract 5 receipt without a source clock therefore keeps digest
    // false and is refused below.
    bool digest = false;
    if (sourceClock)
        digest = isTrue(receipt, "recording_content_digest_required");
    else if (contract == QLatin1String("native-prepared-session-3")
             || (contract == QLatin1String("native-prepared-session-4") && isTrue(receipt, "room_audio_required")))
        digest = isTrue(receipt, "recording_content_digest_required");
    // Without a digest only contract 2 passes, and only if it does not ask for one. The
    // finalization flag must be true in both cases.
    if ((!digest
         && (contract != QLatin1String("native-prepared-session-2")
             || isTrue(receipt, "recording_content_digest_required")))
        || !isTrue(receipt, "recording_finalization_required"))
        fail("This historical receipt has no required recording-finalization contract");

    // An unusable id becomes 0, which preparedReceiptPath refuses with its own message before a
    // file is opened.
    const QJsonValue sessionIdValue = receipt.value(QStringLiteral("session_id"));
    const double sessionNumber = sessionIdValue.toDouble();
    const qint64 sessionId = sessionIdValue.isDouble() && std::floor(sessionNumber) == sessionNumber
            && sessionNumber >= 1 && sessionNumber <= 2147483647.0
        ? qint64(sessionNumber)
        : 0;
    const QJsonObject result =
        readSessionSidecar(preparedReceiptPath(sessionsFolder, sessionId) + QStringLiteral(".save-result"));

    // The source clock is tested first because digest is also true whenever it is required at this
    // point.
    const QString expected = sourceClock ? QStringLiteral("native-prepared-save-result-3")
        : digest                         ? QStringLiteral("native-prepared-save-result-2")
                                         : QStringLiteral("native-prepared-save-result-1");
    // session_digest ties the result to the receipt's content, so a result with the right id but
    // made for a different receipt is refused. success and flushed need only be booleans here,
    // since a failed save is a valid result.
    if (result.value(QStringLiteral("contract")) != QJsonValue(expected)
        || result.value(QStringLiteral("session_id")) != sessionIdValue
        || result.value(QStringLiteral("session_digest")) != QJsonValue(jsonDigest(receipt))
        || !isTrue(result, "finalized") || !result.value(QStringLiteral("success")).isBool()
        || !result.value(QStringLiteral("flushed")).isBool()
        || result.value(QStringLiteral("professional_ready")) != QJsonValue(false))
        fail("Recording finalization is invalid or belongs to a different session");

    for (const char *key : {"accepted_chart_records", "accepted_camera_records", "chart_bytes", "camera_bytes",
                            "pending_chart_records", "pending_camera_records"}) {
        if (!exactCount(result.value(QLatin1String(key))))
            fail("Invalid recording finalization count");
    }
    if (!result.value(QStringLiteral("error")).isString())
        fail("Recording finalization error state is unavailable");
    const bool success = isTrue(result, "success");
    const QString error = result.value(QStringLiteral("error")).toString();
    // A failure must carry its reason. A success must be flushed, have nothing pending and match
    // the record sizes exactly: 1000 chart records need 26000 chart bytes, and 300 camera records
    // need 24000 camera bytes.
    if (!success) {
        if (error.isEmpty())
            fail("Failed recording finalization lacks a diagnostic");
    } else if (!isTrue(result, "flushed") || !error.isEmpty() || number(result, "pending_chart_records") != 0
               || number(result, "pending_camera_records") != 0
               || number(result, "chart_bytes") != 26 * number(result, "accepted_chart_records")
               || number(result, "camera_bytes") != 80 * number(result, "accepted_camera_records")) {
        fail("Recording finalization counts/flush do not support success");
    }

    if (digest) {
        if (result.value(QStringLiteral("digest_algorithm")) != QJsonValue(QStringLiteral("sha256"))
            || result.value(QStringLiteral("digest_scope")) != QJsonValue(QStringLiteral("acknowledged_native_file_bytes")))
            fail("Unsupported recording content digest scope");
        for (const char *key : {"chart_sha256", "camera_sha256"}) {
            const QJsonValue value = result.value(QLatin1String(key));
            if (!value.isString())
                fail("Recording content digest is missing");
            const QString text = value.toString();
            // Both digest keys must be present either way: with 64 hexadecimal characters after a
            // success, as empty strings after a failure.
            if (success) {
                if (text.size() != 64)
                    fail("Invalid recording content digest length");
                if (!isSha256HexValue(text))
                    fail("Invalid recording content digest encoding");
            } else if (!text.isEmpty()) {
                fail("Failed recording cannot claim a successful content digest");
            }
        }
    }

    if (sourceClock) {
        if (!isTrue(result, "source_clock_required") || !result.value(QStringLiteral("source_clock_sha256")).isString())
            fail("Required source-clock finalization missing");
        for (const char *key : {"source_clock_bytes", "source_clock_rows", "pending_source_clock"}) {
            if (!exactCount(result.value(QLatin1String(key))))
                fail("Invalid source clock finalization count");
        }
        const QString clockDigest = result.value(QStringLiteral("source_clock_sha256")).toString();
        if (success) {
            // The returned value is dropped; the call is made because it throws when the ticks
            // break its rules.
            readCanonicalTicks(result, QStringLiteral("source_gate_ticks"));
            const double chartRecords = number(result, "accepted_chart_records");
            // One clock row belongs to each accepted chart record, at 72 bytes a row plus 72 more:
            // 1000 records need 1000 rows and 72072 bytes.
            if (!isSha256HexValue(clockDigest) || number(result, "pending_source_clock") != 0
                || number(result, "source_clock_rows") != chartRecords
                || number(result, "source_clock_bytes") != 72 * chartRecords + 72)
                fail("Source clock finalization is incomplete");
        } else if (!clockDigest.isEmpty()) {
            fail("Failed source clock cannot claim a successful digest");
        }
    }

    // Comes after the cheaper checks, so a refused or failed result does not cause the audio
    // evidence to be read.
    if (six && success && proveRoomAudio)
        verifyRoomAudioEvidence(sessionsFolder, receipt, cancel, nullptr);
    // Catches a cancel that came in during the work; the result is then withheld although its
    // checks passed.
    checkCancel(cancel);
    return result;
}

}

QJsonObject inspectRecordingFinalizationCancellable(const QString &sessionsFolder, const QJsonObject &receipt,
                                                    const std::function<bool()> &cancel)
{
    return inspect(sessionsFolder, receipt, cancel, true);
}

QJsonObject inspectRecordingFinalizationAfterRoomAudio(const QString &sessionsFolder, const QJsonObject &receipt,
                                                       const std::function<bool()> &cancel)
{
    return inspect(sessionsFolder, receipt, cancel, false);
}

QJsonObject inspectRecordingFinalization(const QString &sessionsFolder, const QJsonObject &receipt)
{
    // The empty function makes both cancel checks return at once.
    return inspectRecordingFinalizationCancellable(sessionsFolder, receipt, std::function<bool()>());
}

}
