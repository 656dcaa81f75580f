/*
 * Checks the tick source for order and rate, the latter against QElapsedTimer, and swaps in a
 * fixed source that has to be taken out again before the real clock can be read.
 */
#include "platform/MonotonicClock.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

class tst_MonotonicClock : public QObject
{
    Q_OBJECT
private slots:
    void neverGoesBackwards()
    {
        std::uint64_t last = MonotonicClock::ticks();
        QVERIFY(last != 0);
        for (int i = 0; i < 100000; ++i) {
            const std::uint64_t now = MonotonicClock::ticks();
            QVERIFY(now >= last);
            last = now;
        }
    }

    void frequencyMatchesElapsedTime()
    {
        // The timer starts before the first tick reading and is read after the second, so its span
        // encloses the measured ticks.
        QElapsedTimer timer;
        timer.start();
        const std::uint64_t start = MonotonicClock::ticks();
        QThread::msleep(50);
        const std::uint64_t elapsedTicks = MonotonicClock::ticks() - start;
        const qint64 elapsedNs = timer.nsecsElapsed();
        // Both read the same kind of clock; allow scheduling noise only.
        const double seconds = double(elapsedTicks) / double(MonotonicClock::frequency);
        QVERIFY2(seconds >= 0.045, qPrintable(QString::number(seconds)));
        // Subtracting ticks from nanoseconds directly holds only while one tick is one nanosecond;
        // the limit is 20 ms.
        QVERIFY(qAbs(double(elapsedNs) - double(elapsedTicks)) < 20e6);
    }

    void testSourceReplacesClock()
    {
        MonotonicClock::setSourceForTesting([]() -> std::uint64_t { return 42; });
        QCOMPARE(MonotonicClock::ticks(), std::uint64_t(42));
        MonotonicClock::setSourceForTesting(nullptr);
        QVERIFY(MonotonicClock::ticks() > 42);
    }
};

QTEST_GUILESS_MAIN(tst_MonotonicClock)
#include "tst_MonotonicClock.moc"
