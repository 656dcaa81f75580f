#pragma once

#include <QJsonObject>

#include <cstdint>

// The host performance counter (the monotonic clock on this platform); 0 when it cannot be
// read or its value is not positive.
std::uint64_t qpcNow();

// Checks a "native-source-clock-1" object (contract, clock label, a clock id that is a UUID
// other than the nil UUID, canonical "origin_ticks" and "frequency") and returns its frequency.
// Throws std::runtime_error "Invalid source clock contract" or, for a tick text that is not
// canonical, "Invalid source-clock integer encoding". Other members are not looked at.
std::uint64_t requireNativeSourceClock(const QJsonObject &clock);
