#include "camera/ClockContracts.h"

#include "evidence/StrictEvidenceJson.h"
#include "platform/MonotonicClock.h"

#include <QUuid>

#include <limits>
#include <stdexcept>

std::uint64_t qpcNow()
{
    const std::uint64_t ticks = MonotonicClock::ticks();
    // The counter is a signed 64-bit quantity; anything beyond its range counts as negative.
    if (ticks == 0 || ticks > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return 0;
    return ticks;
}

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
    readCanonicalTicks(clock, QStringLiteral("origin_ticks"));
    return readCanonicalTicks(clock, QStringLiteral("frequency"));
}
