/*
 * Writes lock times as UTC text, reads them back as instants and shows them in local time. The
 * clock behind now() can be swapped by a test, and one mutex guards both its use and its
 * replacement.
 */
#include "workflow/service/PretestLockTime.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

const QString kFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QMutex clockGuard;
std::function<QDateTime()> &testClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

}

namespace PretestLockTime {

QString stored(const QDateTime &instant)
{
    return instant.toUTC().toString(kFormat) + QLatin1Char('Z');
}

QDateTime now()
{
    // The test clock runs with this mutex held, so it must not call now() or setClockForTesting()
    // itself: the mutex is not recursive.
    QMutexLocker locked(&clockGuard);
    return testClock() ? testClock()() : QDateTime::currentDateTimeUtc();
}

void setClockForTesting(std::function<QDateTime()> clock)
{
    QMutexLocker locked(&clockGuard);
    testClock() = std::move(clock);
}

QDateTime instant(const QString &stored)
{
    if (stored.endsWith(QLatin1Char('Z'))) {
        QDateTime utc = QDateTime::fromString(stored.left(stored.size() - 1), kFormat);
        if (!utc.isValid())
            return QDateTime();
        // Relabels the parsed digits without shifting them: "10:00:00Z" stays 10:00, now in UTC.
        utc.setTimeSpec(Qt::UTC);
        return utc;
    }
    QDateTime local = QDateTime::fromString(stored, kFormat);
    if (!local.isValid())
        return QDateTime();
    local.setTimeSpec(Qt::LocalTime);
    return local;
}

QString shown(const QString &stored)
{
    const QDateTime at = instant(stored);
    return at.isValid() ? at.toLocalTime().toString(kFormat) : stored;
}

}
