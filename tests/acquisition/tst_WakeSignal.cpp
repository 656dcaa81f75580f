#include "acquisition/WakeSignal.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

class tst_WakeSignal : public QObject
{
    Q_OBJECT

private slots:
    void conditionAlreadyTrueReturnsAtOnce()
    {
        WakeSignal signal;
        signal.notify(); // nobody asleep: nothing to wake, nothing kept that matters
        QElapsedTimer timer;
        timer.start();
        // Waiting out the time would take minutes; the bound only keeps a loaded machine from failing.
        QVERIFY(signal.waitFor(120s, [] { return true; }));
        QVERIFY(timer.elapsed() < 30000);
    }

    void timesOutWhileTheConditionStaysFalse()
    {
        WakeSignal signal;
        int tests = 0;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!signal.waitFor(60ms, [&] {
            ++tests;
            return false;
        }));
        QVERIFY(timer.elapsed() >= 60);
        QVERIFY(tests >= 2); // tested before sleeping and again at the end
    }

    void notifiesFromOtherThreadsWakeTheSleeper_data()
    {
        QTest::addColumn<int>("wakers");
        QTest::newRow("one waker") << 1;
        QTest::newRow("three wakers") << 3;
    }

    // Two threads hand a token back and forth many times, each sleeping with a long timeout
    // until the token is its own; a notify() lost between a sleeper's test and its sleep would
    // leave that sleeper asleep until its timeout, and the turn would fail.
    void notifiesFromOtherThreadsWakeTheSleeper()
    {
        QFETCH(int, wakers);
        constexpr int turns = 50000;
        WakeSignal toConsumer;
        WakeSignal toProducer;
        std::atomic<int> handed{0};   // tokens handed to the consumer
        std::atomic<int> taken{0};    // tokens it took
        std::atomic<int> timeouts{0};
        std::atomic<bool> stop{false};

        std::thread consumer([&] {
            for (int t = 1; t <= turns && !stop.load(); ++t) {
                if (!toConsumer.waitFor(10s, [&] { return handed.load() >= t; })) {
                    ++timeouts;
                    stop = true;
                    break;
                }
                taken.store(t);
                toProducer.notify();
            }
        });
        std::vector<std::thread> producers;
        std::atomic<int> next{1};
        for (int w = 0; w < wakers; ++w) {
            producers.emplace_back([&] {
                for (;;) {
                    const int t = next.fetch_add(1);
                    if (t > turns || stop.load())
                        return;
                    // Each token goes out only once the previous one was taken.
                    if (!toProducer.waitFor(10s, [&] { return taken.load() >= t - 1 || stop.load(); })) {
                        ++timeouts;
                        stop = true;
                        return;
                    }
                    handed.store(t);
                    toConsumer.notify();
                }
            });
        }
        for (std::thread& p : producers)
            p.join();
        consumer.join();
        QCOMPARE(timeouts.load(), 0);
        QCOMPARE(taken.load(), turns);
    }
};

QTEST_GUILESS_MAIN(tst_WakeSignal)
#include "tst_WakeSignal.moc"
