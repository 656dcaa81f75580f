#pragma once

#include <QJsonObject>
#include <QStringList>

#include <cstdint>

// The host performance counter (the monotonic clock on this platform); 0 when it cannot be
// read or its value is not positive.
std::uint64_t qpcNow();

// Checks a "native-source-clock-1" object (contract, clock label, a clock id that is a UUID
// other than the nil UUID, canonical "origin_ticks" and "frequency") and returns its frequency.
// Throws std::runtime_error "Invalid source clock contract" or, for a tick text that is not
// canonical, "Invalid source-clock integer encoding". Other members are not looked at.
std::uint64_t requireNativeSourceClock(const QJsonObject &clock);

// True when the object's member names are exactly `expected` (in any order, no repeats counted).
bool hasExactKeys(const QJsonObject &object, const QStringList &expected);

// A "native-camera-host-clock-1" object for `sessionId`: exactly its four members, the session
// as a JSON number, a lower-case hexadecimal digest, and a source clock with exactly its five
// members, a lower-case clock id without braces and ticks of at most 2^63 - 1. Never throws.
bool isValidCameraHostClock(const QJsonObject &hostClock, int sessionId);

// A "native-camera-capture-host-qpc-1" record bound to `hostClock`: exactly its fourteen members,
// every claim false, and capture ticks not before the clock's origin. Never throws.
bool isValidCameraCaptureHostQpc(const QJsonObject &record, const QJsonObject &hostClock);

// Admission of a camera clock context when a session begins: valid for the session, taken on
// this host's counter frequency, and with an origin that is not in the future.
bool admitCameraClockContext(const QJsonObject &context, int sessionId);
