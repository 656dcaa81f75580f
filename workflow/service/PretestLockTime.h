#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// The time a pretest review was locked, as stored. A lock is compared with the questions'
// updated_at (UTC), so it is kept in UTC too and compared as an instant.
namespace PretestLockTime {

// "yyyy-MM-dd HH:mm:ssZ": the instant in UTC; the Z tells it from the local text of older rows.
QString stored(const QDateTime &instant);

// The wall clock a lock is stamped with: the system's, or the one a test set (null: the
// system's again).
QDateTime now();
void setClockForTesting(std::function<QDateTime()> clock);

// The instant a stored lock time stands for; invalid when the text is none. A text without the
// Z was written in local wall-clock time with no zone kept: it is read in this machine's zone
// now, the only one known, and in a repeated hour of a daylight-saving night it may be read an
// hour off.
QDateTime instant(const QString &stored);

// The stored time as a person reads it: local "yyyy-MM-dd HH:mm:ss"; a text that is no time
// stays as it is.
QString shown(const QString &stored);

}
