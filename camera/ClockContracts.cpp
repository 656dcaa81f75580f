/*
 * Checks the JSON objects that tie camera data to the host's tick counter. A host-clock object is
 * tested for its exact members, its session and its nested source clock; a capture record is then
 * accepted only against such a host clock, whose identifying values it must repeat. Admitting a
 * context for use adds a comparison with the running counter. The validators return false for bad
 * input and turn exceptions into false, while requireNativeSourceClock() throws, so a direct
 * caller has to catch.
 */
#include "camera/ClockContracts.h"

#include "evidence/StrictEvidenceJson.h"
#include "platform/MonotonicClock.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

#include <limits>
#include <stdexcept>

// Returns 0 when there is no usable reading. admitCameraClockContext() then refuses every context,
// because a valid origin is at least 1.
std::uint64_t qpcNow()
{
    const std::uint64_t ticks = MonotonicClock::ticks();
    // The counter is a signed 64-bit quantity; anything beyond its range counts as negative.
    if (ticks == 0 || ticks > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return 0;
    return ticks;
}

// Returns the frequency of a source clock that passes. The id may still be in any form QUuid can
// parse; isValidCameraHostClock() adds the stricter test of its spelling.
std::uint64_t requireNativeSourceClock(const QJsonObject &clock)
{
    const QJsonValue contract = clock.value(QStringLiteral("contract"));
    const QJsonValue label = clock.value(QStringLiteral("clock"));
    if (!contract.isString() || contract.toString() != QLatin1String("native-source-clock-1")
        || !label.isString()
        || label.toString() != QLatin1String("windows_qpc_host_receipt_not_device_time"))
        throw std::runtime_error("Invalid source clock contract");
    const QUuid id = QUuid::fromString(clock.value(QStringLiteral("clock_id")).toString());
    if (id.isNull())
        throw std::runtime_error("Invalid source clock contract");
    // The origin's value is dropped; the call is made for the check it performs.
    readCanonicalTicks(clock, QStringLiteral("origin_ticks"));
    return readCanonicalTicks(clock, QStringLiteral("frequency"));
}

namespace {

const QRegularExpression &tickPattern()
{
    // Static, so the pattern is compiled once and the returned reference stays valid. It refuses a
    // leading zero, a sign and a plain "0".
    static const QRegularExpression pattern(QStringLiteral("^[1-9][0-9]{0,18}$"));
    return pattern;
}

// A tick text of the strict grammar whose value fits a signed 64-bit counter.
bool readBoundedTicks(const QJsonValue &value, std::uint64_t &ticks)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (!tickPattern().match(text).hasMatch())
        return false;
    bool ok = false;
    const qulonglong parsed = text.toULongLong(&ok, 10);
    // Nineteen digits can still exceed the signed range: 9223372036854775807 passes, while
    // 9223372036854775808 matches the pattern and is refused here. `ticks` is written only on
    // success.
    if (!ok || parsed > qulonglong(std::numeric_limits<std::int64_t>::max()))
        return false;
    ticks = parsed;
    return true;
}

}

// The expected names may come in any order, but a missing or an additional member makes the lists
// differ.
bool hasExactKeys(const QJsonObject &object, const QStringList &expected)
{
    QStringList wanted = expected;
    std::sort(wanted.begin(), wanted.end());
    // QJsonObject keeps its names sorted and unique.
    return object.keys() == wanted;
}

// Tests run from the outer object inward, and a failure at any step, thrown or not, ends in false.
bool isValidCameraHostClock(const QJsonObject &hostClock, int sessionId)
{
    try {
        if (sessionId < 1)
            return false;
        if (!hasExactKeys(hostClock, {QStringLiteral("contract"), QStringLiteral("session_id"),
                                      QStringLiteral("session_digest"), QStringLiteral("source_clock")}))
            return false;
        if (hostClock.value(QLatin1String("contract")) != QJsonValue(QStringLiteral("native-camera-host-clock-1")))
            return false;
        const QJsonValue session = hostClock.value(QLatin1String("session_id"));
        // Compared as doubles, so 7.5 is not cut down to session 7.
        if (!session.isDouble() || session.toDouble() != double(sessionId))
            return false;
        static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
        if (!digest.match(hostClock.value(QLatin1String("session_digest")).toString()).hasMatch())
            return false;
        const QJsonValue sourceValue = hostClock.value(QLatin1String("source_clock"));
        if (!sourceValue.isObject())
            return false;
        const QJsonObject source = sourceValue.toObject();
        if (!hasExactKeys(source, {QStringLiteral("contract"), QStringLiteral("clock"), QStringLiteral("origin_ticks"),
                                   QStringLiteral("frequency"), QStringLiteral("clock_id")}))
            return false;
        requireNativeSourceClock(source);
        const QString id = source.value(QLatin1String("clock_id")).toString();
        // Parsing and printing the id again must give the same text, so upper-case digits or
        // surrounding braces are refused although QUuid reads them.
        if (id != QUuid::fromString(id).toString(QUuid::WithoutBraces))
            return false;
        std::uint64_t ticks = 0;
        return readBoundedTicks(source.value(QLatin1String("origin_ticks")), ticks)
            && readBoundedTicks(source.value(QLatin1String("frequency")), ticks);
    } catch (const std::exception &) {
        return false;
    }
}

// The session id is taken from the host clock itself, so this shows that the two objects agree
// with each other, not that they belong to a session the caller has in mind.
bool isValidCameraCaptureHostQpc(const QJsonObject &record, const QJsonObject &hostClock)
{
    try {
        const QJsonValue clockSession = hostClock.value(QLatin1String("session_id"));
        const double session = clockSession.isDouble() ? clockSession.toDouble() : 0.0;
        // The range is tested before the conversion to int, which would be undefined outside it. A
        // fraction such as 7.5 gets past this test but fails inside isValidCameraHostClock(),
        // where it is compared with 7.
        if (!(session >= 1 && session <= double(std::numeric_limits<int>::max()))
            || !isValidCameraHostClock(hostClock, int(session)))
            return false;
        static const QStringList members{
            QStringLiteral("contract"), QStringLiteral("session_id"), QStringLiteral("session_digest"),
            QStringLiteral("source_clock_id"), QStringLiteral("source_clock_origin_ticks"), QStringLiteral("frequency"),
            QStringLiteral("capture_read_completion_ticks"), QStringLiteral("timing"),
            QStringLiteral("shared_clock_verified"), QStringLiteral("exposure_time_verified"),
            QStringLiteral("pts_verified"), QStringLiteral("device_time_verified"),
            QStringLiteral("speech_timing_verified"), QStringLiteral("professional_ready")};
        if (!hasExactKeys(record, members))
            return false;
        if (record.value(QLatin1String("contract")) != QJsonValue(QStringLiteral("native-camera-capture-host-qpc-1")))
            return false;
        const QJsonObject source = hostClock.value(QLatin1String("source_clock")).toObject();
        // JSON values are compared with their type, so the number 1000 does not equal the text
        // "1000".
        if (record.value(QLatin1String("session_id")) != hostClock.value(QLatin1String("session_id"))
            || record.value(QLatin1String("session_digest")) != hostClock.value(QLatin1String("session_digest"))
            || record.value(QLatin1String("source_clock_id")) != source.value(QLatin1String("clock_id"))
            || record.value(QLatin1String("source_clock_origin_ticks")) != source.value(QLatin1String("origin_ticks"))
            || record.value(QLatin1String("frequency")) != source.value(QLatin1String("frequency")))
            return false;
        if (record.value(QLatin1String("timing"))
            != QJsonValue(QStringLiteral("windows_qpc_capture_read_completion_not_exposure_or_pts")))
            return false;
        // Each claim must be present as the boolean false; true, null or the text "false" refuses
        // the record.
        for (const char *claim : {"shared_clock_verified", "exposure_time_verified", "pts_verified",
                                  "device_time_verified", "speech_timing_verified", "professional_ready"}) {
            if (record.value(QLatin1String(claim)) != QJsonValue(false))
                return false;
        }
        std::uint64_t capture = 0;
        if (!readBoundedTicks(record.value(QLatin1String("capture_read_completion_ticks")), capture))
            return false;
        // A capture may complete at the origin tick but not before it: with an origin of 500, 500
        // passes and 499 does not.
        return capture >= readCanonicalTicks(source, QStringLiteral("origin_ticks"));
    } catch (const std::exception &) {
        return false;
    }
}

// A well-formed context is admitted only if its frequency equals that of the local counter, since
// ticks of different rates cannot be compared, and if its origin is not later than the present
// reading.
bool admitCameraClockContext(const QJsonObject &context, int sessionId)
{
    try {
        if (!isValidCameraHostClock(context, sessionId))
            return false;
        const QJsonObject source = context.value(QLatin1String("source_clock")).toObject();
        if (readCanonicalTicks(source, QStringLiteral("frequency")) != MonotonicClock::frequency)
            return false;
        return readCanonicalTicks(source, QStringLiteral("origin_ticks")) <= qpcNow();
    } catch (const std::exception &) {
        return false;
    }
}
