#pragma once

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// A new "native-source-clock-1" object: the host monotonic counter (nanoseconds) at this moment,
// its frequency 1,000,000,000 and a fresh clock id. Throws std::runtime_error
// "Host monotonic source clock unavailable".
QJsonObject captureHostSourceClock();

// Checks a "native-prepared-session-1" to "-6" record for the classic session `expectedId`: exact
// ids, the requirement flags of its contract, its source clock and its transfer receipt. Throws
// KestrilonNext::Error, or std::runtime_error from the source-clock rules.
void validatePreparedSessionRecord(const QJsonObject &record, qint32 expectedId);

// The bounds a listed receipt must keep, then validatePreparedSessionRecord for its own id.
void validatePreparedReceiptMetadata(const QJsonObject &record);

// Reads session-<id>.native-prepared from the sessions folder, validates it, and proves it belongs
// to this classic database and still matches its session row.
QJsonObject loadVerifiedPreparedReceipt(const QString &classicDatabase, const QString &sessionsFolder,
                                        qint32 sessionId);

// The "native-recovery-session-identity-1" object of a record whose session row still matches; the
// record's classic database path is not compared with `classicDatabase` (a restored copy).
QJsonObject buildRecoverySessionIdentity(const QString &classicDatabase, const QJsonObject &record);

}

using KestrilonNext::buildRecoverySessionIdentity;
using KestrilonNext::captureHostSourceClock;
using KestrilonNext::loadVerifiedPreparedReceipt;
using KestrilonNext::validatePreparedReceiptMetadata;
using KestrilonNext::validatePreparedSessionRecord;
