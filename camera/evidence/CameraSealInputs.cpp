/*
 * Turns a prepared receipt into a host clock context and measures the other session records
 * against it. The context comes first, because the close request and save result checks both
 * compare with it and take the earliest allowed tick from its source clock. Each check stops at
 * the first violated rule by throwing, so a normal return means the whole record was accepted.
 */
#include "camera/evidence/CameraSealInputs.h"

#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/Sha256Hex.h"
#include "evidence/StrictEvidenceJson.h"
#include "platform/StrictPath.h"

#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace {

[[noreturn]] void failCameraSealInputs(const char *code)
{
    throw KestrilonNext::Error(QString::fromLatin1(code));
}

// This is 2^53 - 1. Above it neighbouring integers can share one double, for example 2^53 + 1 is
// read as 2^53, so a larger number may not be the one that was written.
constexpr double safeIntegerLimit = 9007199254740991.0;

// Strict on type: a missing key, 1 or the string "true" all compare unequal to a JSON true.
bool isTrueCameraSealInputs(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

// The key must be present. Reading it with toBool() would turn a missing flag into false and let
// it pass.
bool isFalse(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)) == QJsonValue(false);
}

// "/" is accepted on its own; any other root must pass StrictPath with the limits 2 and 32699.
bool rootIsStrict(const QString &root)
{
    return root == QLatin1String("/") || StrictPath::check(root, 2, 32699) == StrictPath::Problem::None;
}

}

// The digest covers the whole receipt, so the context belongs to that exact receipt. A field
// missing from the receipt is left out of the context as well, which is for the later validity
// check to judge.
QJsonObject buildCameraHostClock(const QJsonObject &preparedReceipt)
{
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-camera-host-clock-1")},
                       {QStringLiteral("session_id"), preparedReceipt.value(QLatin1String("session_id"))},
                       {QStringLiteral("session_digest"), jsonDigest(preparedReceipt)},
                       {QStringLiteral("source_clock"), preparedReceipt.value(QLatin1String("source_clock"))}};
}

QJsonObject cameraHostClockFromReceipt(const QJsonObject &receipt)
{
    const QJsonValue session = receipt.value(QLatin1String("session_id"));
    const QJsonValue contract = receipt.value(QLatin1String("contract"));
    // Version 5 must not contain the room audio clock key at all, so even a false value there is
    // refused, while version 6 needs both room audio flags to be true.
    const bool version5 = contract == QJsonValue(QStringLiteral("native-prepared-session-5"))
        && !receipt.contains(QLatin1String("room_audio_host_clock_required"));
    const bool version6 = contract == QJsonValue(QStringLiteral("native-prepared-session-6"))
        && isTrueCameraSealInputs(receipt, "room_audio_host_clock_required") && isTrueCameraSealInputs(receipt, "room_audio_required");
    if (!version5 && !version6)
        failCameraSealInputs("camera_seal_invalid_prepared_receipt");
    // A value that is not a number reads as 0 and is refused, as are 7.5 and 2147483648. The
    // conversion to int further down depends on this range.
    const double number = session.toDouble();
    if (!session.isDouble() || !std::isfinite(number) || number < 1.0 || number > 2147483647.0
        || std::floor(number) != number)
        failCameraSealInputs("camera_seal_invalid_prepared_receipt");
    if (!isTrueCameraSealInputs(receipt, "source_clock_required") || !isTrueCameraSealInputs(receipt, "recording_content_digest_required")
        || !isTrueCameraSealInputs(receipt, "recording_finalization_required") || !isFalse(receipt, "professional_ready"))
        failCameraSealInputs("camera_seal_invalid_prepared_receipt");
    const QJsonObject context = buildCameraHostClock(receipt);
    if (!isValidCameraHostClock(context, int(number)))
        failCameraSealInputs("camera_seal_invalid_clock_context");
    return context;
}

std::uint64_t cameraOriginTicks(const QJsonObject &context)
{
    return readCanonicalTicks(context.value(QLatin1String("source_clock")).toObject(), QStringLiteral("origin_ticks"));
}

// Accepts exactly the five listed keys, so an unknown extra field fails just like a missing one.
// The embedded context must equal the given one in full, which also ties the request to the
// receipt digest inside it.
void checkCameraCloseRequest(const QJsonObject &request, const QJsonObject &context)
{
    if (!hasExactKeys(request, {QStringLiteral("camera_clock_context"), QStringLiteral("camera_clock_failed"),
                                QStringLiteral("contract"), QStringLiteral("session_id"),
                                QStringLiteral("stop_request_ticks")}))
        failCameraSealInputs("camera_seal_invalid_close_request");
    if (request.value(QLatin1String("contract")) != QJsonValue(QStringLiteral("native-camera-close-request-1"))
        || request.value(QLatin1String("session_id")) != context.value(QLatin1String("session_id"))
        || request.value(QLatin1String("camera_clock_context")) != QJsonValue(context)
        || !isFalse(request, "camera_clock_failed"))
        failCameraSealInputs("camera_seal_invalid_close_request");
    const std::uint64_t stop = readCanonicalTicks(request, QStringLiteral("stop_request_ticks"));
    const std::uint64_t origin = cameraOriginTicks(context);
    // Both ends are inclusive: with an origin of 1000, a stop at 1000 passes and one at 999 fails.
    if (stop < origin || stop > maximumCameraTicks)
        failCameraSealInputs("camera_seal_invalid_stop_ticks");
}

// Works from identity to detail: first the save must belong to this receipt and have finished
// successfully, then its counters must agree with one another, and last the gate must fit the
// clock.
std::uint64_t checkPreparedSaveResult(const QJsonObject &save, const QJsonObject &receipt, const QJsonObject &context)
{
    // The error field has to be present as an empty string; a missing or null one is refused,
    // because neither is a string.
    const QJsonValue error = save.value(QLatin1String("error"));
    if (save.value(QLatin1String("contract")) != QJsonValue(QStringLiteral("native-prepared-save-result-3"))
        || save.value(QLatin1String("session_id")) != receipt.value(QLatin1String("session_id"))
        || save.value(QLatin1String("session_digest")) != QJsonValue(jsonDigest(receipt))
        || !isTrueCameraSealInputs(save, "finalized") || !isTrueCameraSealInputs(save, "success") || !isTrueCameraSealInputs(save, "flushed")
        || !isFalse(save, "professional_ready") || !isTrueCameraSealInputs(save, "source_clock_required")
        || !error.isString() || !error.toString().isEmpty()
        || save.value(QLatin1String("digest_algorithm")) != QJsonValue(QStringLiteral("sha256"))
        || save.value(QLatin1String("digest_scope")) != QJsonValue(QStringLiteral("acknowledged_native_file_bytes")))
        failCameraSealInputs("camera_seal_native_finalization_mismatch");

    // The order is fixed by the checks below, which use positions: 0 and 1 are the record counts,
    // 2 and 3 their byte totals, 4, 5 and 8 the pending counts, 6 and 7 the source clock rows and
    // bytes. A new name in the middle would shift them.
    static const char *const counters[] = {"accepted_chart_records", "accepted_camera_records", "chart_bytes",
                                           "camera_bytes", "pending_chart_records", "pending_camera_records",
                                           "source_clock_rows", "source_clock_bytes", "pending_source_clock"};
    qint64 values[9];
    for (int i = 0; i < 9; ++i) {
        // Zero is a valid count, so the reader is not asked for a positive number; it lets
        // negative ones through, and they are refused here under their own code.
        values[i] = readJsonSafeInteger(save, QLatin1String(counters[i]), false);
        if (values[i] < 0)
            failCameraSealInputs("camera_seal_native_count_invalid");
    }
    const qint64 charts = values[0];
    const qint64 cameras = values[1];
    // Nothing may be pending, and sizes must follow from the counts: 26 bytes per chart record, 80
    // per camera record, one clock row per chart record and 72 bytes per row plus 72 more. Ten
    // charts and four camera records therefore need 260, 320, 10 and 792; with no records at all
    // the clock bytes are still 72. The products stay small enough to be exact as doubles.
    if (charts > 500000 || cameras > 500000 || values[4] != 0 || values[5] != 0 || values[8] != 0
        || double(values[2]) != 26.0 * double(charts) || double(values[3]) != 80.0 * double(cameras)
        || values[6] != charts || double(values[7]) != 72.0 * double(charts) + 72.0
        || !isSha256HexValue(save.value(QLatin1String("chart_sha256")))
        || !isSha256HexValue(save.value(QLatin1String("camera_sha256")))
        || !isSha256HexValue(save.value(QLatin1String("source_clock_sha256"))))
        failCameraSealInputs("camera_seal_native_count_or_digest_mismatch");

    const std::uint64_t gate = readCanonicalTicks(save, QStringLiteral("source_gate_ticks"));
    const std::uint64_t origin = cameraOriginTicks(context);
    // The gate may equal the origin but not precede it, the same lower limit as for the stop
    // ticks.
    if (gate < origin || gate > maximumCameraTicks)
        failCameraSealInputs("camera_seal_native_gate_invalid");
    return gate;
}

// A missing key reads as 0 but fails the type test, so it cannot pass for a real zero. Once the
// checks are through, the cast to qint64 loses nothing.
qint64 readJsonSafeInteger(const QJsonObject &object, const QString &key, bool positiveRequired)
{
    const QJsonValue value = object.value(key);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number
        || std::fabs(number) > safeIntegerLimit || (positiveRequired && number <= 0.0))
        throw std::runtime_error("camera_capture_invalid_integer");
    return static_cast<qint64>(number);
}

QString checkCameraSealRoot(const QString &root)
{
    if (!rootIsStrict(root))
        failCameraSealInputs("camera_seal_invalid_root");
    return root;
}

// Uses the same path rule as checkCameraSealRoot, so both accept the same roots and differ only in
// the exception their callers receive.
QString checkClosedCameraRoot(const QString &root)
{
    if (!rootIsStrict(root))
        throw LockedEvidenceFile::Error("closed_camera_invalid_root");
    return root;
}
